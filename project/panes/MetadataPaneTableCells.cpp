/*
 * Provides the row views of the metadata table, with a cell class or a configured variant for each
 * known value type. cellForValueType picks the maker from factories(), setItem binds the cell to a
 * MetadataItem, and from then on each valueChanged signal calls update(), which shows the stored
 * value in the cell's control. Edits run the other way: the control's handler turns the input into
 * a QVariant and calls setValue on the item. framesForLayout places the title, the control and the
 * space for the popover button, so whatever alters a control's fitted width has to call
 * updateFrames afterwards.
 */
#include "project/panes/MetadataPaneTableCells.h"

#include "project/panes/PaneRowCell.h"

#include "platform/ui/PopoverButton.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLMIDINoteFormatter.h"
#include "project/core/QBLNumberText.h"
#include "project/document/MetadataItem.h"
#include "project/popovers/MetadataPopoverContent.h"
#include "project/popovers/MetadataValues.h"

#include <QEvent>
#include <QActionGroup>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>
#include <QGuiApplication>
#include <QDebug>

#include <algorithm>
#include <functional>

namespace {

using namespace MetadataValues;

// Rounds down to whole pixels: an 18 high title in a row of 35 starts at 8.
int rowCentreTop(const QWidget& row, int height)
{
    return (row.height() - height) / 2;
}

// The image cell's placeholder: a dashed rounded rectangle.
class NoImageView : public QWidget {
public:
    NoImageView(double radius, QWidget* parent) : QWidget(parent), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Lightness runs from 0 to 255, so a window colour in the lower half counts as dark.
        const bool dark = palette().color(QPalette::Window).lightness() < 128;
        QPen pen(dark ? palette().color(QPalette::Mid) : QColor(Qt::lightGray), 2);
        pen.setDashPattern({2.5, 1});  // 5 on, 2 off at a width of 2
        painter.setPen(pen);
        // The pen is centred on the outline and reaches 1 to each side; the inset of 2 keeps the
        // stroke inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), m_radius, m_radius);
    }

private:
    double m_radius;
};

// ---- the field cells

class TextCell final : public MetadataPaneTableFieldCellView {
public:
    TextCell() : MetadataPaneTableFieldCellView(true) {}
    void update() override
    {
        // The base fills in the text, then the field's read-only state is set either way, because
        // setItem can bind the same row to another item. valueTextChanged checks this state too
        // and writes nothing while it is on.
        MetadataPaneTableFieldCellView::update();
        if (item())
            valueText()->setReadOnly(item()->isReadOnly());
    }

protected:
    QString textForValue(const QVariant& value) const override
    {
        return value.typeId() == QMetaType::QString ? value.toString() : QString();
    }
    QVariant valueForText(const QString& text) const override
    {
        // Emptying the field stores an invalid value, not an empty string, so the pane's
        // "utilized" filter sees the item as unset.
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
};

class IntegerCell final : public MetadataPaneTableFieldCellView {
public:
    IntegerCell() : MetadataPaneTableFieldCellView(true) {}

protected:
    QString textForValue(const QVariant& value) const override
    {
        const auto n = integerOf(value);
        return n ? QString::number(*n) : QString();
    }
    QVariant valueForText(const QString& text) const override
    {
        // The result is always a valid number, unlike in TextCell, where empty text clears the
        // item.
        int64_t n = 0;
        QBLReadInteger(text, &n);
        return qint64(n);
    }
};

class RealCell final : public MetadataPaneTableFieldCellView {
public:
    RealCell() : MetadataPaneTableFieldCellView(true) {}

protected:
    QString textForValue(const QVariant& value) const override
    {
        const auto d = realOf(value);
        // The precision is capped at 17 while still a quint64, before it is narrowed to int. A
        // precision of 3 shows 0.5 as "0.500"; without an item no decimals are shown.
        const int precision = int(std::min<quint64>(item() ? item()->precision() : 0, 17));
        return d ? QString::asprintf("%.*f", precision, *d) : QString();
    }
    QVariant valueForText(const QString& text) const override
    {
        double d = 0;
        QBLReadDecimal(text, &d);
        return d;
    }
};

class MIDINoteCell final : public MetadataPaneTableFieldCellView {
public:
    MIDINoteCell() : MetadataPaneTableFieldCellView(true) {}

protected:
    QString textForValue(const QVariant& value) const override
    {
        const auto n = integerOf(value);
        return n ? QBLMIDINoteFormatter().stringForObjectValue(*n) : QString();
    }
    QVariant valueForText(const QString& text) const override
    {
        // Stays invalid unless the formatter fills it in, and storing an invalid value clears the
        // item.
        QVariant value;
        QBLMIDINoteFormatter().getObjectValue(&value, text);
        return value;
    }
};

class DateCell final : public MetadataPaneTableFieldCellView {
public:
    explicit DateCell(bool time) : MetadataPaneTableFieldCellView(true), m_time(time) {}

protected:
    // Used both for showing and for reading, so text the cell has shown can be read back
    // unchanged.
    QString format() const { return m_time ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd"); }
    QString textForValue(const QVariant& value) const override
    {
        const auto date = dateOf(value);
        if (!date) {
            // An unset value is normal and shows an empty field silently; only a value that is
            // present but no date is logged.
            if (value.isValid() && item())
                qWarning().noquote() << QStringLiteral("found %1 metadata not a date: %2 = %3")
                                            .arg(m_time ? "time" : "date", item()->key(), value.toString());
            return {};
        }
        return date->toString(format());
    }
    QVariant valueForText(const QString& text) const override
    {
        if (text.isEmpty())
            return {};
        if (m_time) {
            // The whole pattern has to match: "09:05:00" is read, "9:05" gives an invalid time and
            // so clears the value.
            const QTime time = QTime::fromString(text, format());
            // The time of day on the value's own day (today without one).
            const auto old = item() ? dateOf(item()->value()) : std::nullopt;
            return time.isValid() ? QVariant(QDateTime(old ? old->date() : QDate::currentDate(), time)) : QVariant();
        }
        const QDate date = QDate::fromString(text, format());
        // startOfDay is the first moment that exists on that day, which is not midnight where a
        // clock change skips it. Any time of day in the old value is dropped.
        return date.isValid() ? QVariant(date.startOfDay()) : QVariant();
    }

private:
    bool m_time;
};

// Display-only field cells.
class ShownCell final : public MetadataPaneTableFieldCellView {
public:
    // Passes false for editable, so valueTextChanged returns before it would ask for valueForText;
    // that is why this class does not override it.
    explicit ShownCell(std::function<QString(const QVariant&)> show)
        : MetadataPaneTableFieldCellView(false), m_show(std::move(show)) {}

protected:
    QString textForValue(const QVariant& value) const override { return m_show(value); }

private:
    std::function<QString(const QVariant&)> m_show;
};

QString umidText(const QVariant& value)
{
    // Other types and empty arrays give an empty field instead of a lone "0x".
    if (value.typeId() != QMetaType::QByteArray || value.toByteArray().isEmpty())
        return {};
    return QStringLiteral("0x") + hexText(value.toByteArray(), false);
}

QString descriptorsText(const QVariant& value)
{
    QStringList words;
    // Entries that are not strings are passed over, so "a", 3, "b" is shown as "a, b".
    for (const QVariant& word : listOf(value))
        if (word.typeId() == QMetaType::QString)
            words.append(word.toString());
    return words.join(QStringLiteral(", "));
}

QString firstOf(const QVariant& value, std::initializer_list<const char*> keys)
{
    // The order of the keys is their preference. For a history value, original_filename is shown
    // only when parent_filename gives no text.
    for (const char* key : keys) {
        const QString entry = stringIn(value, QString::fromLatin1(key));
        if (!entry.isEmpty())
            return entry;
    }
    return {};
}

QString trackListText(const QVariant& value)
{
    // An empty list, or a value that yields none, shows nothing instead of a zero. One track takes
    // the singular word, and 3 tracks give "3" with the plural.
    const qsizetype count = listOf(value).size();
    if (count == 0)
        return {};
    if (count == 1)
        return QStringLiteral("1 ") + QBLLocalizedString(QStringLiteral("MetadataPaneTable_trackListCellView_track"));
    return QStringLiteral("%1 %2").arg(count).arg(QBLLocalizedString(QStringLiteral("MetadataPaneTable_trackListCellView_tracks")));
}

using Factory = std::function<MetadataPaneTableCellView*()>;

const QHash<QString, Factory>& factories()
{
    // Built on first use and then shared by all lookups. The keys are the class names from
    // classNameForValueType, the same strings the table uses as row identifiers.
    static const QHash<QString, Factory> table = [] {
        QHash<QString, Factory> t;
        auto add = [&](const char* type, Factory f) { t.insert(MetadataPaneTableCellView::classNameForValueType(QString::fromLatin1(type)), std::move(f)); };
        add("text", [] { return new TextCell; });
        add("integer", [] { return new IntegerCell; });
        add("real", [] { return new RealCell; });
        add("midiNote", [] { return new MIDINoteCell; });
        add("date", [] { return new DateCell(false); });
        add("time", [] { return new DateCell(true); });
        add("boolean", [] { return new MetadataPaneTableBooleanCell; });
        add("image", [] { return new MetadataPaneTableImageCell; });
        add("umid", [] { return new ShownCell(umidText); });
        add("descriptors", [] { return new ShownCell(descriptorsText); });
        add("fileSet", [] { return new ShownCell([](const QVariant& v) { return firstOf(v, {"family_name"}); }); });
        add("history", [] {
            return new ShownCell([](const QVariant& v) { return firstOf(v, {"parent_filename", "original_filename"}); });
        });
        add("speed", [] {
            return new ShownCell([](const QVariant& v) { return firstOf(v, {"current_speed", "master_speed"}); });
        });
        add("trackList", [] { return new ShownCell(trackListText); });
        add("instrument", [] { return new MetadataPaneTableInstrumentCell; });
        // These types share one class, which fills its pop-up according to the type. The string is
        // captured by value because the factory outlives the loop.
        for (const char* type : {"musicalKey", "musicalScale", "playbackType", "genreCode"}) {
            const QString valueType = QString::fromLatin1(type);
            add(type, [valueType] { return new MetadataPaneTablePopupCell(valueType); });
        }
        return t;
    }();
    return table;
}

}  // namespace

// ---- base

MetadataPaneTableCellView::MetadataPaneTableCellView(QWidget* parent) : PopoverRowView(parent)
{
    m_titleText = new QLabel(this);
    // A title that happens to contain markup is shown literally.
    m_titleText->setTextFormat(Qt::PlainText);
    // Has to follow the label's creation, since it writes to the label's palette.
    setBackgroundStyle(0);
}

MetadataPaneTableCellView::~MetadataPaneTableCellView() = default;

QString MetadataPaneTableCellView::classNameForValueType(const QString& valueType)
{
    // The table's row identifiers and the keys of factories() both come from here, so they cannot
    // drift apart; "date" becomes "MetadataPaneTable_dateCellView".
    return QStringLiteral("MetadataPaneTable_%1CellView").arg(valueType);
}

MetadataPaneTableCellView* MetadataPaneTableCellView::cellForValueType(const QString& valueType)
{
    // An unknown type yields the plain cell, so the result is never null.
    const auto it = factories().constFind(classNameForValueType(valueType));
    return it != factories().cend() ? (*it)() : new MetadataPaneTableCellView;
}

void MetadataPaneTableCellView::setItem(const std::shared_ptr<MetadataItem>& item)
{
    // Binding the same item again must not connect a second observer.
    if (item == m_item)
        return;
    // The old observation is found by the item's address, so it has to go before m_item is
    // replaced.
    if (m_item)
        m_observations.removeAll(m_item.get());
    m_item = item;
    // The hover state belonged to the row's previous item.
    setMouseIn(false);
    if (!m_item)
        return;
    fitTitle();
    update();
    // The callback holds a guarded pointer, so a signal that arrives after the cell has gone does
    // nothing.
    QPointer<MetadataPaneTableCellView> self(this);
    m_observations.connect(m_item.get(), &MetadataItem::valueChanged, [self] {
        if (self)
            self->update();
    });
    // Comes after update(), which may have changed the control's fitted width.
    updateFrames(false);
}

void MetadataPaneTableCellView::openPopover()
{
    // The lambda keeps its own reference, so the popover gets the item that was shown when it was
    // opened even if the row is bound to another one.
    const auto item = m_item;
    if (!item)
        return;
    showContent(QStringLiteral("MetadataPopoverContent"), [item](ViewController& content) {
        if (auto* metadata = dynamic_cast<MetadataPopoverContent*>(&content))
            metadata->setItem(item);
    });
}

void MetadataPaneTableCellView::clearPopoverContent(ViewController& content)
{
    if (auto* metadata = dynamic_cast<MetadataPopoverContent*>(&content))
        metadata->setItem(nullptr);
}

void MetadataPaneTableCellView::changeEvent(QEvent* event)
{
    PopoverRowView::changeEvent(event);
    // The title's colour is a copy taken from the cell's palette and would stay at the old theme.
    // Applying the remembered style again copies it afresh.
    if (event->type() == QEvent::PaletteChange)
        setBackgroundStyle(m_style);
}

void MetadataPaneTableCellView::setBackgroundStyle(qint64 style)
{
    m_style = style;
    QPalette palette = m_titleText->palette();
    // Style 1 takes the colour for highlighted text, any other style the normal one. The this-> is
    // needed because the local variable hides the palette() method.
    palette.setColor(QPalette::WindowText, this->palette().color(style == 1 ? QPalette::HighlightedText : QPalette::Text));
    m_titleText->setPalette(palette);
    popoverButton()->setBackgroundStyle(style);
}

void MetadataPaneTableCellView::fitTitle()
{
    PaneCells::fitText(*m_titleText, m_item ? m_item->title() : QString(), titleWidth());
}

void MetadataPaneTableCellView::resizeEvent(QResizeEvent* event)
{
    PopoverRowView::resizeEvent(event);
    // The title's width depends on the row's width, so the text is fitted again after each resize.
    fitTitle();
}

int MetadataPaneTableCellView::titleWidth() const
{
    // The title takes two fifths of the row within limits: in a row 100 wide, 40 is raised to 60.
    // std::clamp requires TitleWidth to be at least 60.
    return std::clamp(int(width() * 0.4), 60, int(TitleWidth));
}

QRect MetadataPaneTableCellView::valueFrame() const
{
    const QRect button = popoverButton()->geometry();
    const int x = Left + titleWidth() + 6;
    // Reaches to the right edge of the popover button, button included; framesForLayout takes the
    // button's part off where needed. The 1 is added because QRect::right() is the last pixel
    // inside: a button at 300 and 20 wide has right() 319 and ends at 320. A very narrow row gives
    // width 0, not a negative one.
    return QRect(x, 0, std::max(0, button.right() + 1 - x), height());
}

std::vector<std::pair<QWidget*, QRect>> MetadataPaneTableCellView::framesForLayout()
{
    std::vector<std::pair<QWidget*, QRect>> frames;
    frames.emplace_back(m_titleText, QRect(Left, rowCentreTop(*this, 18), titleWidth(), 18));
    QWidget* control = valueControl();
    if (!control)
        return frames;
    QRect frame = valueFrame();
    const QRect button = popoverButton()->geometry();
    // A control that narrows for the button uses the full width until the mouse enters or the
    // popover opens; the others leave the space free all the time. Either way 6 stay between them:
    // with the button at 300 and the frame at 150, the control is 144 wide.
    if (narrowsForButton() && (mouseIn() || isPopoverOpen()))
        frame.setWidth(std::max(0, button.left() - 6 - frame.left()));
    else if (!narrowsForButton())
        frame.setWidth(std::max(0, button.left() - 6 - frame.left()));
    // At least 22 high, but 2 short of the row at top and bottom: in a row of 35 a size hint of 40
    // is cut to 31.
    const int height = std::min(frame.height() - 4, std::max(control->sizeHint().height(), 22));
    // The label type is what marks a control as a picture. In a row of 84 the square has sides of
    // 80, or less if the frame is narrower.
    if (qobject_cast<QLabel*>(control)) {  // a square as high as the row
        const int side = std::max(0, std::min(frame.height() - 4, frame.width()));
        frames.emplace_back(control, QRect(frame.left(), 2, side, side));
    }
    else if (const QVariant fitted = control->property("fittedWidth"); fitted.isValid())
        frames.emplace_back(control, QRect(frame.left(), rowCentreTop(*this, height), std::min(fitted.toInt(), frame.width()), height));
    else
        frames.emplace_back(control, QRect(frame.left(), rowCentreTop(*this, height), frame.width(), height));
    return frames;
}

void MetadataPaneTableCellView::fitPopup(QWidget& popup, const QString& title)
{
    const QFontMetrics metrics(QGuiApplication::font());
    // Only stores the width as a property, which framesForLayout reads and limits to the space
    // available. The caller has to follow with updateFrames for it to take effect.
    popup.setProperty("fittedWidth", std::min(metrics.horizontalAdvance(title) + 27, int(PopupWidthLimit)));
}

// ---- field

MetadataPaneTableFieldCellView::MetadataPaneTableFieldCellView(bool editable, QWidget* parent)
    : MetadataPaneTableCellView(parent), m_editable(editable)
{
    m_valueText = new QLineEdit(this);
    m_valueText->setReadOnly(!editable);
    if (!editable)
        m_valueText->setFrame(false);
    // editingFinished also comes when the field merely loses focus. The modified flag is set only
    // by the user's typing, so passing through a field does not write its value back.
    connect(m_valueText, &QLineEdit::editingFinished, this, [this] {
        if (m_valueText->isModified())
            valueTextChanged();
    });
}

// The field outlives this part of the cell: losing focus as QWidget's
// destructor deletes it would otherwise call back into a destroyed cell.
MetadataPaneTableFieldCellView::~MetadataPaneTableFieldCellView()
{
    m_valueText->disconnect(this);
}

void MetadataPaneTableFieldCellView::update()
{
    if (item()) {
        // setText resets the modified flag, so showing a value is not mistaken for an edit. The
        // cursor goes to the start so that long text shows its beginning.
        m_valueText->setText(textForValue(item()->value()));
        m_valueText->setCursorPosition(0);
    }
}

void MetadataPaneTableFieldCellView::valueTextChanged()
{
    // Cleared before the value is stored, so that a second editingFinished, from losing focus
    // after Return, does not store it again.
    m_valueText->setModified(false);
    if (!m_editable || !item() || m_valueText->isReadOnly())
        return;
    item()->setValue(valueForText(m_valueText->text()));
    // A value equal to the old one signals nothing: show it again as stored.
    update();
}

// ---- boolean

MetadataPaneTableBooleanCell::MetadataPaneTableBooleanCell(QWidget* parent) : MetadataPaneTableCellView(parent)
{
    m_valueButton = new QCheckBox(this);
    // clicked comes from the user only; setChecked in update() does not emit it, so showing a
    // value cannot write it back.
    connect(m_valueButton, &QCheckBox::clicked, this, [this](bool on) {
        if (item())
            item()->setValue(on);
    });
}

void MetadataPaneTableBooleanCell::update()
{
    // No item, no value or one that is not a number shows as unchecked; any number except 0 shows
    // as checked.
    const auto n = item() ? integerOf(item()->value()) : std::nullopt;
    m_valueButton->setChecked(n && *n != 0);
}

// ---- pop-ups

MetadataPaneTablePopupCell::MetadataPaneTablePopupCell(const QString& valueType, QWidget* parent)
    : MetadataPaneTableCellView(parent), m_valueType(valueType)
{
    m_valuePopup = new QComboBox(this);
    MetadataValues::addValueItems(*m_valuePopup, valueType);
    // activated is not emitted by the setCurrentIndex in update(), so showing a value does not
    // store it.
    connect(m_valuePopup, &QComboBox::activated, this, [this] { valuePopupChanged(); });
}

void MetadataPaneTablePopupCell::update()
{
    if (!item())
        return;
    m_valuePopup->setCurrentIndex(MetadataValues::valueItemIndex(*m_valuePopup, m_valueType, item()->value()));
    fitPopup(*m_valuePopup, m_valuePopup->currentText());
    updateFrames(false);
}

void MetadataPaneTablePopupCell::valuePopupChanged()
{
    if (!item())
        return;
    item()->setValue(MetadataValues::valueOfItem(*m_valuePopup, m_valueType, m_valuePopup->currentIndex()));
    // An equal value brings no signal and therefore no update(), so the width is fitted here as
    // well.
    fitPopup(*m_valuePopup, m_valuePopup->currentText());
    updateFrames(false);
}

// ---- instrument

MetadataPaneTableInstrumentCell::MetadataPaneTableInstrumentCell(QWidget* parent) : MetadataPaneTableCellView(parent)
{
    m_valuePopup = new QToolButton(this);
    m_valuePopup->setPopupMode(QToolButton::InstantPopup);
    m_valuePopup->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* menu = new QMenu(m_valuePopup);
    for (const Category& category : instrumentCategories()) {
        // A category without instruments can be chosen itself, so it becomes a plain action; the
        // others open a submenu.
        if (category.instruments.isEmpty()) {
            menu->addAction(category.title);
            continue;
        }
        QMenu* submenu = menu->addMenu(category.title);
        for (const QString& instrument : category.instruments)
            submenu->addAction(instrument);
    }
    m_valuePopup->setMenu(menu);
    // The top menu's signal also covers actions chosen in its submenus, so one connection is
    // enough.
    connect(menu, &QMenu::triggered, this, [this](QAction* action) { valuePopupChanged(action); });
}

void MetadataPaneTableInstrumentCell::update()
{
    if (!item())
        return;
    const QVariant value = item()->value();
    // Only the part after the last ">" is shown: "Strings>Violin" reads "Violin", and a bare
    // category is shown whole. An unset or empty value shows "--".
    const QString title = value.typeId() == QMetaType::QString && !value.toString().isEmpty()
                              ? value.toString().section(QLatin1Char('>'), -1)
                              : QStringLiteral("--");
    m_valuePopup->setText(title);
    fitPopup(*m_valuePopup, title);
    updateFrames(false);
}

void MetadataPaneTableInstrumentCell::valuePopupChanged(QAction* chosen)
{
    if (!item() || !chosen)
        return;
    QMenu* top = m_valuePopup->menu();
    // Actions are compared by pointer, not by text, so an instrument listed under two categories
    // is still traced to the right one. A top-level choice is stored as its bare title.
    if (top->actions().contains(chosen)) {
        item()->setValue(chosen->text());
        return;
    }
    for (QAction* categoryAction : top->actions())
        if (QMenu* submenu = categoryAction->menu(); submenu && submenu->actions().contains(chosen)) {
            // Stores category and instrument joined by ">", the form update() takes apart again.
            item()->setValue(QStringLiteral("%1>%2").arg(categoryAction->text(), chosen->text()));
            return;
        }
}

// ---- image

MetadataPaneTableImageCell::MetadataPaneTableImageCell(QWidget* parent) : MetadataPaneTableCellView(parent)
{
    // framesForLayout recognises the picture by its being a QLabel and makes its frame square.
    m_imageView = new QLabel(this);
    m_imageView->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_noImageView = new NoImageView(7, this);
}

void MetadataPaneTableImageCell::update()
{
    // Decoded once at the row's size, whatever the view's frame is yet.
    MetadataValues::showImage(*m_imageView, *m_noImageView, item() ? item()->value() : QVariant(), ImageSide);
}

void MetadataPaneTableImageCell::resizeEvent(QResizeEvent* event)
{
    MetadataPaneTableCellView::resizeEvent(event);
    // The placeholder is not among the frames of framesForLayout, so it is placed here. Its side
    // is the row's height less 4, or the value frame's width less 30 if that is smaller: a row of
    // 84 with a frame of 90 gives 60.
    const int side = std::max(0, std::min(height() - 4, valueFrame().width() - 30));
    m_noImageView->setGeometry(valueFrame().left(), 2, side, side);
}
