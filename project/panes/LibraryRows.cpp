/*
 * Keeps the identity of library rows across refreshes, brings a table to a new row list, and makes
 * and fills the row widgets. A refresh asks LibraryItemCache for its items, sweeps out those no
 * longer asked for, and hands the list to applyRows(), which compares items by address. Widgets
 * come from factories registered by class name, and LibraryRows::show() passes an item's content
 * to one. PlainLibraryRow draws its name itself and keeps a hidden line edit, which takes the name
 * late and is shown only for editing.
 */
#include "project/panes/LibraryRows.h"

#include "platform/ui/FirstWindow.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Label.h"
#include "project/document/Shape.h"
#include "project/shell/EffectsCollection.h"
#include "project/window/NamedImages.h"

#include "platform/ui/DragBridge.h"

#include <QCursor>
#include <QFontMetrics>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

// ---- LibraryItemCache

LibraryItemPtr LibraryItemCache::item(const void* key, const std::function<void(LibraryItem&)>& fill)
{
    // The lookup adds a blank entry for a new key. `fill` runs only when the item is made, so a
    // kept item is not filled again when its model changes.
    Entry& entry = m_items[key];
    if (!entry.item) {
        entry.item = std::make_shared<LibraryItem>();
        fill(*entry.item);
    }
    entry.used = true;
    return entry.item;
}

LibraryItemPtr LibraryItemCache::header(const void* opener, const QString& text)
{
    Entry& entry = m_headers[opener];
    // A changed text gets a new object instead of an edit in place, so the comparison by identity
    // sees a different row.
    if (!entry.item || entry.item->header != text) {
        entry.item = std::make_shared<LibraryItem>();
        entry.item->header = text;
    }
    entry.used = true;
    return entry.item;
}

void LibraryItemCache::sweep()
{
    // An item asked for since the last sweep survives with its mark lowered; if the next refresh
    // does not ask for it, the next sweep erases it. The sweep must therefore come after all of a
    // refresh's requests. Erased items live on while a displayed list holds them.
    for (auto* map : {&m_items, &m_headers}) {
        for (auto it = map->begin(); it != map->end();) {
            if (!it->second.used) {
                it = map->erase(it);
                continue;
            }
            it->second.used = false;
            ++it;
        }
    }
}

void LibraryItemCache::clear()
{
    m_items.clear();
    m_headers.clear();
}

// ---- refreshes

bool isLargeChange(const QList<LibraryItemPtr>& displayed, const QList<LibraryItemPtr>& result)
{
    constexpr qsizetype Limit = 256;
    // Going from 10 rows to 300 is a difference of 290, so the lists need not be compared.
    if (std::abs(result.size() - displayed.size()) > Limit)
        return true;
    QHash<const LibraryItem*, qsizetype> shown;
    shown.reserve(displayed.size());
    for (qsizetype i = 0; i < displayed.size(); ++i)
        shown.insert(displayed[i].get(), i);
    qsizetype changed = 0;
    // Counts rows that are new (-1 matches no index) or stand at another index. One row inserted
    // above 300 others shifts them all, and the count passes the limit at the 257th; one added at
    // the end counts as 1.
    for (qsizetype i = 0; i < result.size(); ++i)
        if (shown.value(result[i].get(), -1) != i && ++changed > Limit)
            return true;
    return false;
}

void applyRows(QList<LibraryItemPtr>& displayed, const QList<LibraryItemPtr>& result, RowTableView& table,
               bool animated)
{
    if (animated && !isLargeChange(displayed, result)) {
        applyIdentityDiff(displayed, result, table);
        return;
    }
    // The list is replaced before the reload, so whatever reads it during the reload finds the new
    // rows.
    displayed = result;
    table.reloadData();
}

// ---- LibraryRow

void LibraryRow::abortEditing()
{
    if (QLineEdit* field = textField())
        field->clearFocus();
}

// ---- LibraryRows

namespace {

std::map<QString, std::function<QWidget*()>>& rowClasses()
{
    // Made on first use, so a row class may register from a static initializer in any file,
    // whatever order those run in.
    static std::map<QString, std::function<QWidget*()>> classes;
    return classes;
}

}  // namespace

void LibraryRows::registerRowClass(const QString& className, std::function<QWidget*()> factory)
{
    rowClasses()[className] = std::move(factory);
}

QWidget* LibraryRows::make(const QString& className)
{
    const auto it = rowClasses().find(className);
    // An empty factory, or one that returns null, also falls through to the plain row, so callers
    // always get a widget.
    if (it != rowClasses().end() && it->second)
        if (QWidget* row = it->second())
            return row;
    return new PlainLibraryRow;
}

std::function<QWidget*()> LibraryRows::factory(const QString& className)
{
    // The name is looked up when the factory is called, so a class registered after this still
    // counts.
    return [className] { return make(className); };
}

void LibraryRows::show(QWidget* view, const LibraryItem* item)
{
    if (auto* group = qobject_cast<LibraryGroupRow*>(view)) {
        group->setText(item ? item->header : QString());
        return;
    }
    // LibraryRow is no QObject, so this needs dynamic_cast to get from the widget to its other
    // base.
    auto* row = dynamic_cast<LibraryRow*>(view);
    if (!row)
        return;
    // All three are emptied because the widget does not tell which kind it held; this also makes a
    // plain row drop its collection.
    if (!item) {
        row->setShape(nullptr);
        row->setCollection(nullptr);
        row->setLabelDescription({});
        return;
    }
    if (item->shape)
        row->setShape(item->shape);
    else if (item->collection)
        row->setCollection(item->collection);
    else if (item->entry >= 0)
        row->setLabelDescription(item->description);
}

void LibraryRows::runDrag(RowTableView& table, const IndexSet& rows)
{
    const QRect first = table.rectOfRow(int(rows.firstIndex()));
    const QPoint pointer = table.viewport()->mapFromGlobal(QCursor::pos());
    // The offset is the pointer's place within the first row: a pointer at (50, 130) over a row
    // starting at (0, 120) gives (50, 10).
    DragBridge::runDrag(&table, table.dragImageForRows(rows), pointer - first.topLeft());
}

QLineEdit* LibraryRows::addSearchField(QWidget* view, const QString& placeholderKey)
{
    auto* field = new QLineEdit(view);
    field->setPlaceholderText(QBLLocalizedString(placeholderKey));
    FirstWindow::enableClearButton(field);
    return field;
}

int LibraryRows::rowHeight(const QFont& font, int designed)
{
    // With a designed height of 17, a font 20 high gives 22, while one 14 high needs only 16 and
    // keeps 17.
    return std::max(designed, QFontMetrics(font).height() + 2);
}

// ---- LibraryGroupRow

QFont LibraryGroupRow::textFont(QFont font)
{
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

LibraryGroupRow::LibraryGroupRow(QWidget* parent) : QWidget(parent), m_text(new QLabel(this))
{
    m_text->setFont(textFont(m_text->font()));
    m_text->setTextFormat(Qt::PlainText);
    // Clicks on the text go to the row beneath it.
    m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LibraryGroupRow::setText(const QString& text)
{
    m_text->setText(text);
}

QColor LibraryGroupRow::backgroundColor(const QPalette& palette)
{
    const QColor base = palette.color(QPalette::Base);
    // The band is lightened on a dark list and darkened on a light one, so it stands out in both.
    return base.lightness() < 128 ? base.lighter(135) : base.darker(108);
}

void LibraryGroupRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor(palette()));
}

void LibraryGroupRow::resizeEvent(QResizeEvent* event)
{
    m_text->setGeometry(6, 0, std::max(0, width() - 12), height());
    QWidget::resizeEvent(event);
}

// ---- PlainLibraryRow

PlainLibraryRow::PlainLibraryRow(QWidget* parent)
    : QWidget(parent), m_imageView(new QLabel(this)), m_field(new QLineEdit(this))
{
    m_imageView->hide();
    m_imageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The name is drawn; the field holds it and shows only while edited.
    m_field->hide();
    m_field->setFrame(false);
    m_field->setReadOnly(true);
    m_field->setTextMargins(0, 0, 0, 0);
    // Line edits also report the end of an edit on losing focus. An abort is told apart by
    // m_aborting, and a second report, such as the one from hiding the focused field, finds the
    // field no longer visible.
    QObject::connect(m_field, &QLineEdit::editingFinished, this, [this] {
        if (m_aborting || !m_field->isVisible())
            return;
        endEditing();
        // Called after the field is hidden: the nameChanged handler ignores news while the field
        // shows, and so can take up a rename made by this callback.
        if (!m_field->isReadOnly() && titleChanged)
            titleChanged();
    });
}

void PlainLibraryRow::setName(const QString& name, bool editable)
{
    // Rows are filled again on every reload; an unchanged row stays as it is.
    if (name == this->name() && editable == isEditable())
        return;
    // A new name ends a running edit first, so that what was typed is not reported as a title.
    if (m_field->isVisible())
        abortEditing();
    m_pendingName = std::make_pair(name, editable);
    layoutFields();
    update();
}

QString PlainLibraryRow::name() const { return m_pendingName ? m_pendingName->first : m_field->text(); }

bool PlainLibraryRow::isEditable() const { return m_pendingName ? m_pendingName->second : !m_field->isReadOnly(); }

void PlainLibraryRow::updateField() const
{
    if (!m_pendingName)
        return;
    // Copied out before the reset, which destroys the stored pair.
    const auto [name, editable] = *m_pendingName;
    m_pendingName.reset();
    m_field->setText(name);
    // Shows the start of a name too long for the field.
    m_field->setCursorPosition(0);
    m_field->setReadOnly(!editable);
}

QLineEdit* PlainLibraryRow::textField() const
{
    updateField();
    return m_field;
}

void PlainLibraryRow::setShape(const std::shared_ptr<Shape>& shape)
{
    m_imageView->hide();
    setName(shape ? shape->title() : QString(), false);
}

void PlainLibraryRow::setLabelDescription(const QVariantMap& description)
{
    const QString type = description.value(QStringLiteral("type")).toString();
    // A range type "x" asks for the image "Label_x_start", any other for "Label_x_location".
    const QString image = QStringLiteral("Label_%1_%2")
                              .arg(type, Label::isRangeLabelForType(type) ? QStringLiteral("start")
                                                                         : QStringLiteral("location"));
    const QImage picture = namedImage(image, devicePixelRatioF());
    m_imageView->setPixmap(QPixmap::fromImage(picture));
    m_imageView->setVisible(!picture.isNull());
    setName(type.isEmpty() ? QString() : QBLLocalizedString(QStringLiteral("QBLAudioLabel_type_") + type), false);
    // setName() returns early for an unchanged name, yet the icon may have changed and the name
    // must move with it.
    layoutFields();
}

void PlainLibraryRow::setCollection(const std::shared_ptr<EffectsCollection>& collection)
{
    // The same collection keeps its connection, and only the name and whether it may be edited are
    // checked again.
    if (collection && collection == m_collection) {
        setName(collection->name(), collection->isCustom());
        return;
    }
    // A row is reused for other items; without this the former collection could still rename it.
    QObject::disconnect(m_nameConnection);
    m_collection = collection;
    m_imageView->hide();
    if (collection)
        m_nameConnection = QObject::connect(collection.get(), &EffectsCollection::nameChanged, this, [this] {
            // A name that changes during an edit does not overwrite what is being typed.
            if (m_collection && !m_field->isVisible())
                setName(m_collection->name(), m_collection->isCustom());
        });
    setName(collection ? collection->name() : QString(), collection && collection->isCustom());
}

void PlainLibraryRow::beginEditing()
{
    // Whether the field is read-only is known only once the waiting name has been handed over.
    updateField();
    if (m_field->isReadOnly())
        return;
    layoutFields();
    m_field->show();
    m_field->setFocus(Qt::MouseFocusReason);
    m_field->selectAll();
    update();
}

void PlainLibraryRow::endEditing()
{
    m_field->hide();
    layoutFields();
    update();
}

void PlainLibraryRow::abortEditing()
{
    // Raised before focus is cleared, since losing focus reports a finished edit that would call
    // titleChanged. The collection's own name replaces the typed text before that.
    m_aborting = true;
    updateField();
    if (m_collection)
        m_field->setText(m_collection->name());
    m_field->clearFocus();
    m_field->hide();
    m_aborting = false;
    layoutFields();
    update();
}

void PlainLibraryRow::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The hidden field keeps its place, so its geometry tells whether the name was hit. Elsewhere
    // the double-click goes to the base class.
    if (isEditable() && m_field->geometry().contains(event->position().toPoint())) {
        beginEditing();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void PlainLibraryRow::setBackgroundStyle(qint64 style)
{
    if (style == m_style)
        return;
    m_style = style;
    update();
}

void PlainLibraryRow::paintEvent(QPaintEvent*)
{
    const QString name = this->name();
    // While shown, the field draws the text itself, and a second copy would lie under it.
    if (m_field->isVisible() || name.isEmpty())
        return;
    QPainter painter(this);
    painter.setFont(m_field->font());
    painter.setPen(palette().color(m_style == 1 ? QPalette::HighlightedText : QPalette::Text));
    painter.drawText(m_field->geometry().adjusted(1, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, name);
}

void PlainLibraryRow::resizeEvent(QResizeEvent* event)
{
    layoutFields();
    QWidget::resizeEvent(event);
}

void PlainLibraryRow::layoutFields()
{
    int x = 6;
    // isHidden() and not isVisible(), which is also false while the row itself is not yet on
    // screen, when the icon must still get its room.
    if (!m_imageView->pixmap().isNull() && !m_imageView->isHidden()) {
        const QSize size = m_imageView->pixmap().deviceIndependentSize().toSize();
        m_imageView->setGeometry(x, (height() - size.height()) / 2, size.width(), size.height());
        x += size.width() + 4;
    }
    // Fitted to the name (spanning the row while edited), so the name's
    // right edge is the field's.
    const int room = std::max(0, width() - x - 4);
    // Measured from name(), as the field may still hold an older text. With an icon 16 wide, x is
    // 6 + 16 + 4 = 26; a row 200 wide leaves a room of 170, and a name 80.3 wide gets 81 + 6 = 87.
    // A longer name is cut to the room.
    const int fitted = int(std::ceil(QFontMetricsF(m_field->font()).horizontalAdvance(name()))) + 6;
    const int fieldHeight = std::min(height(), m_field->sizeHint().height());
    m_field->setGeometry(x, (height() - fieldHeight) / 2, m_field->isVisible() ? room : std::min(room, fitted),
                         fieldHeight);
}
