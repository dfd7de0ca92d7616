#pragma once
// The cells of the layers pane's outline. The name cells show an icon, the
// object's name (a double click edits it in a field) and the row's popover
// button; the check box cell switches the object on and off, with Option
// soloing a layer and Command switching every layer to the clicked state.
// Cells draw their icon, name and box themselves: the outline shows many
// rows and scrolls them in and out, and widgets per row cost far more to
// lay out and paint. The field exists only while a name is edited.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/OutlineView.h"
#include "platform/ui/RowTableView.h"
#include "project/popovers/PopoverRowView.h"

#include <QPixmap>
#include <QPointer>

#include <functional>
#include <memory>

class Effect;
class Layer;
class QLineEdit;

// The base of the name cells (the automation row's too).
class LayersTableCellView : public PopoverRowView, public RowTableCell, public OutlineCell {
    Q_OBJECT
public:
    explicit LayersTableCellView(QWidget* parent = nullptr);

    // What a name cell shows: the cells' own and what a drawn row draws.
    struct Look {
        QString imageName;
        QString text;
        QColor pill;         // behind a layer's row; invalid: none
        bool underlined = false;
        bool tapped = false; // the name in orange
        bool unavailable = false; // an effect whose plug-in is missing: the name greyed
        bool waiting = false;     // one a scan under way may still list: greyed and slanted
    };
    // The look of the row object's cell.
    static Look lookOf(QObject* item);
    // Draws a cell's look in `rect` (painter coordinates) as the cell
    // paints itself; `textRight` is where the name is cut, in the rect.
    static void drawLook(QPainter& painter, const QWidget& context, const QRect& rect, const Look& look,
                         qint64 backgroundStyle, int textRight);
    // The name's right edge in a cell of `width` without its button.
    static int textRightWithoutButton(int width) { return width - ButtonMargin - 6; }

    virtual void setItem(QObject* item) { (void)item; }
    // Reused for another object: its popover closes and the pointer counts
    // as out until the cell shows again.
    void setObjectValue(QObject* item) override;
    void setBackgroundStyle(qint64 style) override;
    qint64 backgroundStyle() const { return m_style; }
    // The named template image shown before the name, in the name's colour.
    void setImageName(const QString& name);
    const QString& imageName() const { return m_imageName; }
    const QPixmap& image() const { return m_image; }
    // The name shown.
    const QString& text() const { return m_text; }
    void setText(const QString& text);
    // Drawn underlined (a tapped effect).
    void setUnderlined(bool underlined);
    bool isEditable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }
    // The field that edits the name, over it while editing, made on demand.
    QLineEdit* textField();
    bool isEditing() const;
    // Shows the field over the name with the name selected (editable cells).
    void beginEditing();
    // Where the name is drawn and the field stands (cell coordinates).
    QRect textRect() const;
    // The name moves with the button's room; the field too while editing.
    void updateFrames(bool animated) override;

protected:
    // The field's text was edited.
    virtual void nameChanged(const QString& name) { (void)name; }
    // The style the field and button take: the cell's own unless overridden.
    virtual qint64 contentStyle() const { return m_style; }
    // The colour of the name; every restyling applies it again.
    virtual QColor nameColor() const;
    void applyContentStyle();
    void applyImage();
    void endEditing();
    virtual Look look() const;
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    std::vector<std::pair<QWidget*, QRect>> framesForLayout() override;

private:
    QLineEdit* m_textField = nullptr;
    QString m_text;
    QString m_imageName;
    QPixmap m_image;
    bool m_editable = true;
    bool m_underlined = false;
    // What the image view shows now.
    QString m_shownImage;
    QColor m_shownInk;
    qreal m_shownRatio = 0;
    qint64 m_style = 0;
};

class LayersTableLayerCellView : public LayersTableCellView {
    Q_OBJECT
public:
    using LayersTableCellView::LayersTableCellView;
    ~LayersTableLayerCellView() override;
    void setItem(QObject* item) override;
    std::shared_ptr<Layer> layer() const { return m_layer; }
    void update();
    void openPopover() override;
    // The pill's colour; invalid without one (no colour, or past the table).
    QColor pillColor() const;

protected:
    void nameChanged(const QString& name) override;
    qint64 contentStyle() const override;
    void clearPopoverContent(ViewController& content) override;
    Look look() const override;

private:
    std::shared_ptr<Layer> m_layer;
    ObservationSet m_observations;
};

class LayersTableEffectCellView : public LayersTableCellView {
    Q_OBJECT
public:
    using LayersTableCellView::LayersTableCellView;
    ~LayersTableEffectCellView() override;
    void setItem(QObject* item) override;
    std::shared_ptr<Effect> effect() const { return m_effect; }
    void update();
    void openPopover() override;
    void popoverWillClose(Popover& popover) override;

protected:
    void nameChanged(const QString& name) override;
    QColor nameColor() const override;
    void clearPopoverContent(ViewController& content) override;
    Look look() const override;

private:
    std::shared_ptr<Effect> m_effect;
    ObservationSet m_observations;
};

// Name cells made by class name: the automation row's class
// ("LayersTableAutomationCellView") registers from a library above the
// panes; without it the stand-in below shows the automation's name.
namespace LayersTableCells {
void registerCellClass(const QString& className, std::function<LayersTableCellView*()> factory);
LayersTableCellView* make(const QString& className);
}  // namespace LayersTableCells

// Until the automation rows get their own cell: the automation's name.
class LayersTableAutomationStandInCellView : public LayersTableCellView {
    Q_OBJECT
public:
    using LayersTableCellView::LayersTableCellView;
    void setItem(QObject* item) override;

protected:
    void nameChanged(const QString& name) override;

private:
    QPointer<QObject> m_automation;
};

class LayersTableEnabledCellView : public QWidget, public RowTableCell, public OutlineCell {
    Q_OBJECT
public:
    explicit LayersTableEnabledCellView(QWidget* parent = nullptr);
    ~LayersTableEnabledCellView() override;
    void setItem(QObject* item);
    void setObjectValue(QObject* item) override { setItem(item); }
    QObject* item() const { return m_item; }
    bool isChecked() const { return m_on; }
    void setBackgroundStyle(qint64) override {}
    // The box's action, with the modifiers held now.
    void enabledChanged(bool on);
    // Where the box is drawn and takes clicks (cell coordinates).
    QRect boxRect() const;
    static QRect boxRect(const QWidget& context, const QRect& cell);
    // Whether the row object is on, as its box shows it.
    static bool isOn(QObject* item);
    // Draws a box in a cell's `rect` as the cell paints itself.
    static void drawBox(QPainter& painter, const QWidget& context, const QRect& rect, bool on, bool pressed);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void update();

    QPointer<QObject> m_item;
    std::shared_ptr<QObject> m_keep;  // the row object, alive while shown
    ObservationSet m_observations;
    bool m_on = false;
    bool m_pressed = false;
};
