#pragma once
// The rows of the label, effect and shape libraries and the layers pane's
// automation rows. Each shows one object, follows it, and opens it in the
// window's popover from its button; the libraries and the layers pane make
// them by class name. The label and shape rows also show the key
// equivalents of the commands they stand for, and follow those commands, so
// a shortcut recorded anywhere shows at once.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/RowTableView.h"
#include "project/panes/LayersTableCells.h"
#include "project/panes/LibraryRows.h"
#include "project/popovers/PopoverRowView.h"

#include <QVariantMap>

#include <memory>

class Automation;
class EffectsCollection;
class QBLCommand;
class QLabel;
class QLineEdit;
class Shape;

namespace LibraryCommands {
// The application's commands with this identifier, in hierarchy order.
QList<QBLCommand*> commandsWithIdentifier(const QString& identifier);
// The first of them; none when the application has no such command.
QBLCommand* commandWithIdentifier(const QString& identifier);
// A label-library entry's key text: "abbreviation:shortcut" for every
// command its "commands" name that has a shortcut, joined by two blanks.
QString keyEquivalentText(const QVariantMap& labelDescription);
}  // namespace LibraryCommands

// What the library rows share: an image, the name's field, the popover
// button, and the selection's colours.
class LibraryCellView : public PopoverRowView, public LibraryRow, public RowTableCell {
    Q_OBJECT
public:
    explicit LibraryCellView(QWidget* parent = nullptr);

    QLineEdit* textField() const override { return m_textField; }
    QLabel* imageView() const { return m_imageView; }
    void setBackgroundStyle(qint64 style) override;
    qint64 backgroundStyle() const { return m_style; }

protected:
    // A row given another object: its popover closes and the pointer counts
    // as out until it enters again.
    void beginObjectChange();
    // Text colours for the style; subclasses colour their other texts here.
    virtual void applyStyle();
    void changeEvent(QEvent* event) override;
    // The field's width fitted to its text.
    int fittedWidth(const QWidget* field, const QString& text) const;

    QLineEdit* m_textField = nullptr;
    QLabel* m_imageView = nullptr;
    qint64 m_style = 0;
};

class LabelLibraryCellView : public LibraryCellView {
    Q_OBJECT
public:
    explicit LabelLibraryCellView(QWidget* parent = nullptr);
    ~LabelLibraryCellView() override;

    QVariantMap labelDescription() const { return m_description; }
    // An equal entry changes nothing; another one's commands are observed
    // in place of the old one's.
    void setLabelDescription(const QVariantMap& description) override;
    QLabel* keyEquivalentText() const { return m_keyEquivalentText; }
    QPixmap image() const override;
    void update();
    void openPopover() override;
    // Commands observed now (tests).
    int observedCommandCount() const { return m_observedCommands; }

protected:
    void clearPopoverContent(ViewController& content) override;
    std::vector<std::pair<QWidget*, QRect>> framesForLayout() override;
    void applyStyle() override;

private:
    QVariantMap m_description;
    QLabel* m_keyEquivalentText = nullptr;
    ObservationSet m_observations;
    int m_observedCommands = 0;
};

class EffectLibraryCellView : public LibraryCellView {
    Q_OBJECT
public:
    explicit EffectLibraryCellView(QWidget* parent = nullptr);
    ~EffectLibraryCellView() override;

    std::shared_ptr<EffectsCollection> collection() const { return m_collection; }
    void setCollection(const std::shared_ptr<EffectsCollection>& collection) override;
    // A plug-in that cannot be used: its name greyed, its reason after it
    // (as much as fits) and in the tool tip, no popover.
    QLabel* reasonText() const { return m_reasonText; }
    void update();
    void abortEditing() override;
    void openPopover() override;

protected:
    void clearPopoverContent(ViewController& content) override;
    std::vector<std::pair<QWidget*, QRect>> framesForLayout() override;
    void applyStyle() override;

private:
    std::shared_ptr<EffectsCollection> m_collection;
    QLabel* m_reasonText = nullptr;
    ObservationSet m_observations;
};

class ShapeLibraryCellView : public LibraryCellView {
    Q_OBJECT
public:
    static constexpr int ImageSize = 16;
    explicit ShapeLibraryCellView(QWidget* parent = nullptr);
    ~ShapeLibraryCellView() override;

    std::shared_ptr<Shape> shape() const { return m_shape; }
    void setShape(const std::shared_ptr<Shape>& shape) override;
    QLabel* keyEquivalentText() const { return m_keyEquivalentText; }
    void update();
    // Only the shortcut's text (its command changed).
    void updateKeyEquivalent();
    void openPopover() override;

protected:
    void clearPopoverContent(ViewController& content) override;
    std::vector<std::pair<QWidget*, QRect>> framesForLayout() override;
    void applyStyle() override;
    bool event(QEvent* event) override;

private:
    void updateImage();

    std::shared_ptr<Shape> m_shape;
    QLabel* m_keyEquivalentText = nullptr;
    ObservationSet m_observations;
    qreal m_imageRatio = 0;
};

class LayersTableAutomationCellView : public LayersTableCellView {
    Q_OBJECT
public:
    using LayersTableCellView::LayersTableCellView;
    ~LayersTableAutomationCellView() override;

    std::shared_ptr<Automation> automation() const { return m_automation; }
    // Observes the automation's name anew every time, the same one too.
    void setItem(QObject* item) override;
    void update();
    void openPopover() override;

protected:
    void nameChanged(const QString& name) override;
    void clearPopoverContent(ViewController& content) override;

private:
    std::shared_ptr<Automation> m_automation;
    ObservationSet m_observations;
};
