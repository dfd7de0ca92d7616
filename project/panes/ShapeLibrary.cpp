/*
 * Builds a grouped, searchable table of shapes and lets its rows be dragged out. Setting the view
 * or changing the search text leads to updateWithAnimation, which collects the matching shapes and
 * their headers and hands the new list to the table together with the displayed one. The delegate
 * methods answer by row number from that displayed list, so it and the table must stay in step. A
 * drag passes through writeRows, which can still refuse it before it starts.
 */
#include "project/panes/ShapeLibrary.h"

#include "platform/foundation/Pasteboard.h"
#include "project/core/QBLExtension.h"
#include "project/document/Shape.h"

#include <QPainter>
#include <QVBoxLayout>

#include <optional>

QBL_REGISTER_CLASS(ShapeLibrary, LibraryController);

// ---- ShapeLibraryTableView

QPixmap ShapeLibraryTableView::dragImageForRows(const IndexSet& rows)
{
    const QPixmap standard = RowTableView::dragImageForRows(rows);
    int right = 0;
    for (const IndexSet::Index row : rows) {
        // A row without a view, or with one of another class, gives null here and adds nothing to
        // the width.
        auto* cell = dynamic_cast<LibraryRow*>(viewAtRow(int(row), false));
        // right() is the last pixel inside the field, hence the added one: a field at x 24 with
        // width 100 has right() 123 and ends at 124.
        if (QLineEdit* field = cell ? cell->textField() : nullptr)
            right = std::max(right, field->geometry().right() + 1);
    }
    const double ratio = standard.devicePixelRatio();
    // The width is in logical units but a pixmap is sized in device pixels: 124 at ratio 2 makes
    // 248. The standard image's height is in device pixels already.
    QPixmap image(QSize(int(std::lround(right * ratio)), standard.height()));
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    // If no text field was found the width is 0 and the pixmap is null, and a painter cannot begin
    // on that.
    if (!image.isNull()) {
        QPainter painter(&image);
        painter.drawPixmap(QPointF(0, 0), standard);
    }
    return image;
}

// ---- ShapeLibrary

ShapeLibrary::ShapeLibrary() = default;

ShapeLibrary::~ShapeLibrary()
{
    // The table may already be gone with its view, which the QPointer shows as null. One that is
    // still there must not keep a pointer to this delegate.
    if (m_table)
        m_table->setDelegate(nullptr);
}

RowTableView* ShapeLibrary::table()
{
    view();
    return m_table;
}

QLineEdit* ShapeLibrary::searchField()
{
    view();
    return m_searchField;
}

QWidget* ShapeLibrary::loadView()
{
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);
    m_searchField = LibraryRows::addSearchField(view, QStringLiteral("ShapeLibrary_search"));
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(6, 0, 6, 0);
    searchRow->addWidget(m_searchField);
    column->addLayout(searchRow);
    m_table = new ShapeLibraryTableView(view);
    m_table->setRowHeight(LibraryRows::rowHeight(view->font(), 20));
    m_table->setAllowsMultipleSelection(true);
    m_table->registerRowFactory(LibraryRows::groupIdentifier, [] { return new LibraryGroupRow; });
    // identifierForRow returns these two identifiers, so each needs its factory here.
    m_table->registerRowFactory(cellIdentifier, LibraryRows::factory(cellClass));
    m_table->setDelegate(this);
    column->addWidget(m_table, 1);
    connect(m_searchField, &QLineEdit::textChanged, this, [this] { searchTextChanged(); });
    return view;
}

void ShapeLibrary::setView(QWidget* view)
{
    LibraryController::setView(view);
    if (view)
        updateWithAnimation(false);
}

void ShapeLibrary::updateWithAnimation(bool animated)
{
    if (!m_table)
        return;
    const QString text = m_searchField->text();
    const QStringList words = text.isEmpty() ? QStringList() : QBLExtension::searchWords(text);
    // An empty word list matches everything. All words must be in the same field: "red arrow" does
    // not match the title "Arrow" in the group "Red".
    const auto all = [&words](const QString& field) {
        for (const QString& word : words)
            if (!QBLExtension::containsCaseDiacriticInsensitive(field, word))
                return false;
        return true;
    };
    QList<LibraryItemPtr> rows;
    // Being optional, it differs from an empty group name, so a first shape with an empty group
    // gets its header too.
    std::optional<QString> group;
    for (const auto& shape : Shape::library()) {
        if (!text.isEmpty() && !all(shape->title()) && !all(shape->group()))
            continue;
        if (!group || *group != shape->group()) {
            group = shape->group();
            rows.append(m_items.header(shape.get(), *group));
        }
        rows.append(m_items.item(shape.get(), [&shape](LibraryItem& item) { item.shape = shape; }));
    }
    m_items.sweep();
    applyRows(m_displayedRows, rows, *m_table, animated);
}

bool ShapeLibrary::writeRows(const IndexSet& rows, Pasteboard& pasteboard) const
{
    std::vector<std::shared_ptr<Shape>> shapes;
    for (const IndexSet::Index row : rows) {
        // value() gives a null pointer for a row outside the list, so an outdated row number
        // refuses the whole write.
        const LibraryItemPtr item = m_displayedRows.value(qsizetype(row));
        if (!item || !item->shape)
            return false;
        shapes.push_back(item->shape);
    }
    if (shapes.empty())
        return false;
    return pasteboard.writeObjects(shapes);
}

bool ShapeLibrary::isOwnRow(QObject* delegate) const
{
    return delegate && delegate->inherits("ShapeLibraryCellView");
}

int ShapeLibrary::numberOfRows(RowTableView&)
{
    return int(m_displayedRows.size());
}

QString ShapeLibrary::identifierForRow(RowTableView&, int row)
{
    const LibraryItemPtr item = m_displayedRows.value(row);
    return item && item->isHeader() ? LibraryRows::groupIdentifier : cellIdentifier;
}

bool ShapeLibrary::isGroupRow(RowTableView&, int row)
{
    const LibraryItemPtr item = m_displayedRows.value(row);
    return item && item->isHeader();
}

void ShapeLibrary::didAddRow(RowTableView&, QWidget* view, int row)
{
    LibraryRows::show(view, m_displayedRows.value(row).get());
}

void ShapeLibrary::didRemoveRow(RowTableView&, QWidget* view, int)
{
    LibraryRows::show(view, nullptr);
}

bool ShapeLibrary::beginDrag(RowTableView& table, const IndexSet& rows)
{
    // The pasteboard is filled before the drag runs; if nothing could be written, no drag starts.
    if (!writeRows(rows, *Pasteboard::drag()))
        return false;
    LibraryRows::runDrag(table, rows);
    return true;
}
