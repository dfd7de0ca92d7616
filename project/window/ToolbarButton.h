#pragma once
// The command buttons of the document window's toolbar: one drawn button
// view, one controller base whose default action toggles a popover content
// in the window's one popover, and the nine buttons. Popover contents that
// the toolbar opens derive from ToolbarButtonPopoverContent.

#include "platform/ui/Popover.h"
#include "platform/ui/ViewController.h"
#include "project/window/PopoverContent.h"
#include "project/window/DrawnWidget.h"
#include "project/window/Toolbar.h"

#include <QPointer>
#include <QVariantMap>

#include <memory>

class Document;
#include <QMenu>
class QProgressIndicatorWidget;
class ToolbarArea;
class ToolbarButton;
class WindowController;

// Every controller of the toolbar: bound to the area, and through its window
// controller to the document; nullptr unbinds.
class ToolbarControl {
public:
    virtual ~ToolbarControl() = default;
    virtual void setToolbarArea(ToolbarArea* area) = 0;
};

// What a toolbar control opens: a popover content with a document.
class ToolbarButtonPopoverContent : public PopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(ToolbarButtonPopoverContent)
    std::shared_ptr<Document> document() const { return m_document; }
    // Subclasses move their observations along.
    void setDocument(const std::shared_ptr<Document>& document) override;

protected:
    std::shared_ptr<Document> m_document;
};

// The toolbar's toggle: togglePopover below `view` with the document as the
// request's (replacing instead of toggling when `secondClickCloses` is
// false).
std::shared_ptr<ToolbarButtonPopoverContent> togglePopover(Popover* popover, PopoverDelegate* opener,
                                                           const QString& className, QWidget* view,
                                                           const std::shared_ptr<Document>& document,
                                                           bool secondClickCloses = true);
// What every opener that hands over a document does when its popover
// closes: the content lets the document go.
void popoverContentWillClose(Popover& popover);

// Draws the toolbar's vector icons by name ("Toolbar_save", ...), centred in
// `rect` (y-up), in `color` (PaletteColors::glyph of the button's palette).
void drawToolbarIcon(class Painter& painter, const QString& name, const QRectF& rect, const QColor& color);

class ToolbarButtonView : public DrawnWidget {
    Q_OBJECT
public:
    explicit ToolbarButtonView(ToolbarButton* button, QSize size, const QString& iconName);
    ToolbarButton* button() const { return m_button; }
    QString iconName() const { return m_iconName; }
    void setIconName(const QString& name);
    bool isHighlighted() const { return m_highlighted; }
    // The import button's menu; a press pops it up below the button.
    QMenu* menu() const { return m_menu; }
    void setMenu(QMenu* menu) { m_menu = menu; }

protected:
    void mouseDown(const MouseEvent& event) override;

private:
    void setHighlighted(bool highlighted);
    void draw(Painter& painter, const QRectF& bounds);

    QPointer<ToolbarButton> m_button;
    QString m_iconName;
    bool m_highlighted = false;
    QPointer<QMenu> m_menu;
};

class ToolbarButton : public ViewController, public ToolbarControl, public PopoverDelegate {
    Q_OBJECT
public:
    QBL_CLASS(ToolbarButton)
    ToolbarArea* toolbarArea() const { return m_toolbarArea; }
    void setToolbarArea(ToolbarArea* area) override { m_toolbarArea = area; }
    WindowController* windowController() const;
    std::shared_ptr<Document> document() const;
    virtual QString popoverClassName() const { return {}; }
    // What a click does; the popover toggle by default.
    virtual void action();
    void popoverWillClose(Popover& popover) override;
    ToolbarButtonView* buttonView() { return static_cast<ToolbarButtonView*>(view()); }

protected:
    virtual QSize viewSize() const { return {28, 23}; }
    virtual QString iconName() const = 0;
    QWidget* loadView() override;

private:
    QPointer<ToolbarArea> m_toolbarArea;
};

class PlaybackButton : public ToolbarButton {
    Q_OBJECT
public:
    QBL_CLASS(PlaybackButton)
    QString popoverClassName() const override { return QStringLiteral("ToolbarButtonPlaybackPopoverContent"); }

protected:
    QString iconName() const override { return QStringLiteral("Toolbar_playback"); }
};

class VarispeedButton : public ToolbarButton {
    Q_OBJECT
public:
    QBL_CLASS(VarispeedButton)
    QString popoverClassName() const override { return QStringLiteral("ToolbarButtonVarispeedPopoverContent"); }

protected:
    QString iconName() const override { return QStringLiteral("Toolbar_varispeed"); }
};

class VolumeButton : public ToolbarButton {
    Q_OBJECT
public:
    QBL_CLASS(VolumeButton)
    QString popoverClassName() const override { return QStringLiteral("ToolbarButtonVolumePopoverContent"); }

protected:
    QString iconName() const override { return QStringLiteral("Toolbar_volume"); }
};

class AnalyzeButton : public ToolbarButton {
    Q_OBJECT
public:
    QBL_CLASS(AnalyzeButton)
    // {} without a selection; else start, end and the current layer's
    // selected channels.
    static QVariantMap instructionsFor(const Document& document);
    // Starts the current layer's analysis with those instructions.
    void action() override;

protected:
    QString iconName() const override { return QStringLiteral("Toolbar_analyze"); }
};

class ImportButton : public ToolbarButton {
    Q_OBJECT
public:
    QBL_CLASS(ImportButton)
    void action() override {}
    // The menu's entries: the same action by name, from the item.
    void import(const QString& action);
    // Opens the signal-generation content (never closes it on a second choice).
    void generate();

protected:
    QString iconName() const override { return QStringLiteral("Toolbar_import"); }
    void awakeFromNib() override;
};

class PreferencesButton : public ToolbarButton {
    Q_OBJECT
public:
    QBL_CLASS(PreferencesButton)
    void action() override;

protected:
    QString iconName() const override { return QStringLiteral("Toolbar_preferences"); }
};

class SaveButton : public ToolbarButton {
    Q_OBJECT
public:
    QBL_CLASS(SaveButton)
    void setToolbarArea(ToolbarArea* area) override;
    void action() override;
    QWidget* indicator() const { return m_indicator; }

protected:
    QString iconName() const override { return QStringLiteral("Toolbar_save"); }
    void awakeFromNib() override;

private:
    void savingChanged();
    QPointer<QWidget> m_indicator;
    QMetaObject::Connection m_saving;
};

class SourcesButton : public ToolbarButton {
    Q_OBJECT
public:
    QBL_CLASS(SourcesButton)
    void action() override;

protected:
    QSize viewSize() const override { return {34, 23}; }
    QString iconName() const override { return QStringLiteral("Toolbar_sources"); }
};

class DetailsButton : public ToolbarButton {
    Q_OBJECT
public:
    QBL_CLASS(DetailsButton)
    void action() override;

protected:
    QString iconName() const override { return QStringLiteral("Toolbar_details"); }
};
