#pragma once
// The popover of one action of the action library: its shortcut, its
// favourite mark, and running, duplicating, copying or saving its script
// (as the tell block it runs in). A factory action is read-only; a custom
// action's name, script and background flag are edited here, the script
// stored when the focus leaves it and before a run.

#include "project/shell/interface/Action.h"
#include "project/window/PopoverContent.h"

#include <QPointer>

class QAbstractButton;
class QBLCommandControl;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;
class ScriptHighlighter;

class ActionPopoverContent : public PopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(ActionPopoverContent)
    static QString favoritesKey() { return QStringLiteral("favoriteActionKeys"); }
    // The keys of "favoriteActionKeys" (strings only; none when missing).
    static QStringList favoriteKeys();

    ActionPtr action() const { return m_action; }
    virtual void setAction(const ActionPtr& action);
    bool isFavorite() const;

    void update() override;
    void toggleFavorite();
    virtual void run();
    void duplicate();
    void copyScriptToClipboard();
    void saveAsScript();

    QBLCommandControl* commandControl() { view(); return m_commandControl; }
    QToolButton* favoriteButton() { view(); return m_favoriteButton; }
    // The image name the favourite button shows now.
    QString favoriteImageName() const;

protected:
    // The shortcut and favourite row, then the subclass's part, then the
    // buttons.
    QWidget* contentView(QWidget* middle);
    void awakeFromNib() override;

    ActionPtr m_action;

private:
    QBLCommandControl* m_commandControl = nullptr;
    QToolButton* m_favoriteButton = nullptr;
};

class FactoryActionPopoverContent : public ActionPopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(FactoryActionPopoverContent)
    void update() override;
    QLabel* titleText() { view(); return m_title; }
    QLabel* descriptionText() { view(); return m_description; }

protected:
    QWidget* loadView() override;

private:
    QLabel* m_title = nullptr;
    QLabel* m_description = nullptr;
};

class CustomActionPopoverContent : public ActionPopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(CustomActionPopoverContent)
    CustomActionPopoverContent();
    ~CustomActionPopoverContent() override;

    void setAction(const ActionPtr& action) override;
    void update() override;
    void run() override;
    void nameChanged();
    void backgroundChanged();
    // The script view's text becomes the action's script.
    void scriptDidEndEditing();

    QLineEdit* nameText() { view(); return m_name; }
    QPlainTextEdit* scriptText() { view(); return m_script; }
    QCheckBox* backgroundButton() { view(); return m_background; }
    ScriptHighlighter* highlighter() { view(); return m_highlighter; }

protected:
    QWidget* loadView() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_name = nullptr;
    QPlainTextEdit* m_script = nullptr;
    QCheckBox* m_background = nullptr;
    ScriptHighlighter* m_highlighter = nullptr;
    QMetaObject::Connection m_nameConnection;
};
