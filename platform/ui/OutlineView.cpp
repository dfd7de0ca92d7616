/*
 * Shows a tree of QObject items as the flat rows of a RowTableView. m_nodes lists the visible
 * items in preorder, each with its parent and level, and a row number is an index into it.
 * Expanding, collapsing, inserting and removing edit m_nodes first and then report the same range
 * to the table, whose callbacks look rows up there. The data source supplies the children and
 * either cell widgets or drawn cells; released cells with an identifier wait in a pool for
 * makeCell. A drag over the view records a target in validateDrop, which the indicator and
 * acceptDrop then use.
 */
#include "platform/ui/OutlineView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

// One row: the cells of the visible columns side by side, the outline
// column indented, with the disclosure triangle before it.
class OutlineRowWidget final : public QWidget, public RowTableCell {
public:
    explicit OutlineRowWidget(OutlineView* outline)
        : m_outline(outline)
    {
    }

    // Fills the row for an item. While the source is asked for each visible column's cell,
    // makeCell can hand back the cells the row already has; those not taken up are released at the
    // end.
    void setNode(QObject* item, int level, bool expandable, bool expanded)
    {
        const bool relayout = level != m_level;
        m_item = item;
        m_level = level;
        m_expandable = expandable;
        m_expanded = expanded;
        // The row's cells are offered first: a row shown again for an item
        // of the same kind keeps them where they are.
        std::vector<QWidget*> own;
        own.reserve(m_cells.size());
        for (auto& [identifier, cell] : m_cells)
            own.push_back(cell);
        const auto before = m_cells;
        m_cells.clear();
        if (OutlineDataSource* source = m_outline->dataSource()) {
            // Points at a local vector, so it has to be reset before this method returns. makeCell
            // takes the cells it hands out from this list.
            m_outline->m_ownCells = &own;
            m_outline->m_fillingRow = this;
            for (const auto& column : m_outline->columns()) {
                if (column.hidden)
                    continue;
                QWidget* cell = source->viewForColumn(*m_outline, column.identifier, item);
                if (!cell)
                    continue;
                // A source may return one of the row's cells without going through makeCell. Left
                // in the list, it would be released below while still in use.
                own.erase(std::remove(own.begin(), own.end(), cell), own.end());
                if (cell->parentWidget() != this)
                    cell->setParent(this);
                m_cells.push_back({column.identifier, cell});
                if (auto* styled = dynamic_cast<RowTableCell*>(cell))
                    styled->setBackgroundStyle(m_style);
                // setParent and releaseCell both leave a cell hidden; one that stayed in place is
                // usually visible already.
                if (cell->isHidden())
                    cell->show();
            }
            m_outline->m_ownCells = nullptr;
            m_outline->m_fillingRow = nullptr;
        }
        for (QWidget* cell : own)
            m_outline->releaseCell(cell);
        // With the same level, and the same cells in the same columns, the old geometry still
        // holds and the layout is skipped.
        if (relayout || m_cells != before)
            layoutCells();
        update();
    }
    // Changes the triangle alone; the cells are neither asked for again nor moved.
    void setDisclosure(bool expandable, bool expanded)
    {
        m_expandable = expandable;
        m_expanded = expanded;
        update();
    }
    void clearCells()
    {
        for (auto& [identifier, cell] : m_cells)
            delete cell;
        m_cells.clear();
        m_item = nullptr;
    }
    // Off its row: reusable cells let their items go and stay for the next
    // item; the others are deleted.
    void releaseItem()
    {
        m_item = nullptr;
        for (auto it = m_cells.begin(); it != m_cells.end();) {
            if (OutlineView::cellIdentifier(it->second).isEmpty()) {
                delete it->second;
                it = m_cells.erase(it);
                continue;
            }
            if (auto* cell = dynamic_cast<OutlineCell*>(it->second))
                cell->setObjectValue(nullptr);
            ++it;
        }
    }
    QWidget* cell(const QString& identifier) const
    {
        for (const auto& [id, cell] : m_cells)
            if (id == identifier)
                return cell;
        return nullptr;
    }
    void setBackgroundStyle(qint64 style) override
    {
        // Kept as well as passed on, so that cells which setNode adds later start with the row's
        // current style.
        m_style = style;
        for (auto& [identifier, cell] : m_cells)
            if (auto* styled = dynamic_cast<RowTableCell*>(cell))
                styled->setBackgroundStyle(style);
        update();
    }
    QRect disclosureRect() const { return m_disclosure; }

protected:
    void resizeEvent(QResizeEvent*) override { layoutCells(); }
    void paintEvent(QPaintEvent*) override
    {
        if (!m_expandable || m_disclosure.isEmpty())
            return;
        QPainter painter(this);
        OutlineView::drawDisclosure(painter, palette(), m_disclosure, m_expanded, m_style);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (m_expandable && event->button() == Qt::LeftButton && m_disclosure.contains(event->position().toPoint())) {
            // The row is looked up at the press because rows inserted or removed above change its
            // number.
            const int row = m_outline->rowForView(this);
            if (row >= 0)
                m_outline->toggle(row);
            event->accept();
            return;
        }
        // An ignored press goes on to the parent widget, so clicks beside the triangle can still
        // reach the table.
        event->ignore();
    }

private:
    void layoutCells()
    {
        // The call also sets m_disclosure, which painting and hit testing use until the next
        // layout.
        for (const auto& [identifier, frame] : m_outline->cellFrames(m_level, size(), &m_disclosure))
            if (QWidget* c = cell(identifier))
                c->setGeometry(frame);
    }

    OutlineView* m_outline;
    QObject* m_item = nullptr;
    int m_level = 0;
    bool m_expandable = false;
    bool m_expanded = false;
    qint64 m_style = 0;
    QRect m_disclosure;
    // In the order of the visible columns, without those for which the source gave no cell.
    std::vector<std::pair<QString, QWidget*>> m_cells;
};

// Frames are relative to the row's top left. A column with width 0 takes what the fixed ones
// leave. Were kIndentation 16 and kDisclosureWidth 20, a row 300 wide at level 1 with an outline
// column of width 0 and a second of 60 would get the triangle at x 16, the outline cell at 36 with
// width 204, and the second cell at 240.
std::vector<std::pair<QString, QRect>> OutlineView::cellFrames(int level, QSize size, QRect* disclosure) const
{
    std::vector<std::pair<QString, QRect>> frames;
    int fixed = 0;
    for (const auto& column : m_columns)
        if (!column.hidden && column.width > 0)
            fixed += column.width;
    int x = 0;
    *disclosure = QRect();
    for (const auto& column : m_columns) {
        if (column.hidden)
            continue;
        int width = column.width;
        if (column.identifier == m_outlineColumn) {
            const int indent = level * kIndentation;
            *disclosure = QRect(x + indent, 0, kDisclosureWidth, size.height());
            // A fixed outline column gives up the room for indentation and triangle from its own
            // width, so the columns after it start at the same x on every level. A flexible one
            // has that room counted as fixed instead.
            x += indent + kDisclosureWidth;
            if (width > 0)
                width = std::max(0, width - indent - kDisclosureWidth);
            else
                fixed += indent + kDisclosureWidth;
        }
        if (width <= 0)
            width = std::max(0, size.width() - fixed);
        frames.push_back({column.identifier, QRect(x, 0, width, size.height())});
        x += width;
    }
    return frames;
}

// Shared by row widgets and drawn rows, so both look alike. The triangle has a fixed size around
// the centre of the rectangle, pointing down when expanded and right when not. Style 1 is a
// selected row.
void OutlineView::drawDisclosure(QPainter& painter, const QPalette& palette, const QRect& rect, bool expanded, qint64 style)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect).center();
    QPainterPath path;
    if (expanded) {
        path.moveTo(c.x() - 4, c.y() - 2);
        path.lineTo(c.x() + 4, c.y() - 2);
        path.lineTo(c.x(), c.y() + 3);
    } else {
        path.moveTo(c.x() - 2, c.y() - 4);
        path.lineTo(c.x() + 3, c.y());
        path.lineTo(c.x() - 2, c.y() + 4);
    }
    path.closeSubpath();
    const QColor text = palette.color(style == 1 ? QPalette::HighlightedText : QPalette::Text);
    QColor fill = text;
    fill.setAlphaF(style == 1 ? 0.9f : 0.55f);
    painter.fillPath(path, fill);
    painter.restore();
}

void OutlineView::drawRow(RowTableView&, QPainter& painter, int row, const QRect& rect, bool selected)
{
    if (!m_dataSource)
        return;
    const Node& node = m_nodes[size_t(row)];
    const qint64 style = selected ? 1 : 0;
    QRect disclosure;
    const auto frames = cellFrames(node.level, rect.size(), &disclosure);
    // The frames start at the row's origin, so the painter moves there once for the triangle and
    // the cells.
    painter.translate(rect.topLeft());
    if (!disclosure.isEmpty() && m_dataSource->isItemExpandable(*this, node.item))
        drawDisclosure(painter, palette(), disclosure, m_expanded.contains(node.item), style);
    for (const auto& [identifier, frame] : frames) {
        painter.save();
        m_dataSource->drawCell(*this, painter, identifier, node.item, frame, style);
        painter.restore();
    }
}

namespace {

// The line between rows or the box around a row a drop would go to.
class DropIndicator final : public QWidget {
public:
    using QWidget::QWidget;
    // True draws the box around a row, false the line between rows.
    bool onto = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = palette().color(QPalette::Highlight);
        painter.setPen(QPen(color, 2));
        if (onto)
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        else
            painter.drawLine(QPointF(4, height() / 2.0), QPointF(width(), height() / 2.0));
    }
};

} // namespace

OutlineView::OutlineView(QWidget* parent)
    : RowTableView(parent)
{
    // The view is its own delegate: the table's callbacks arrive in didAddRow, drawRow, keyPressed
    // and the others below.
    RowTableView::setDelegate(this);
    registerRowFactory(QStringLiteral("outlineRow"), [this] { return new OutlineRowWidget(this); });
    auto* indicator = new DropIndicator(viewport());
    // Otherwise the indicator, lying over the rows, would take the mouse events meant for them.
    indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    indicator->hide();
    m_dropIndicator = indicator;
    new DragBridge::DropTarget(
        viewport(),
        [this](DropInfo& info) {
            // The pointer's place gives a proposal, validateDrop records it and asks the source,
            // and only then is the indicator updated, because the source may have chosen another
            // target with setDropItem.
            const auto [item, child] = proposedDrop(info.point);
            const quint64 operation = validateDrop(info, item, child);
            m_dropShown = operation != DragOperation::None;
            updateDropIndicator();
            return operation;
        },
        [this](DropInfo& info) { return acceptDrop(info); },
        [this] {
            m_dropShown = false;
            updateDropIndicator();
        });
}

OutlineView::~OutlineView()
{
    m_cellPool.clear();
    // Rows are deleted by the table; their cells must not call back into us.
    enumerateAvailableRowViews([](QWidget* view, int) { static_cast<OutlineRowWidget*>(view)->clearCells(); });
}

// Only stores the columns. Rows already filled keep their cells until they are filled again, for
// example through reloadData.
void OutlineView::setColumns(const std::vector<Column>& columns, const QString& outlineColumn)
{
    m_columns = columns;
    m_outlineColumn = outlineColumn;
}

void OutlineView::setColumnHidden(const QString& identifier, bool hidden)
{
    for (auto& column : m_columns)
        if (column.identifier == identifier)
            column.hidden = hidden;
    enumerateAvailableRowViews([this](QWidget*, int row) { refreshRow(row); });
}

// Appends the item and, below expanded items only, its descendants in preorder. The item itself
// comes first even when collapsed, so callers whose item already has a row skip the first entry.
// Null children are left out. The source's tree must have no cycle through expanded items, or this
// would not end.
void OutlineView::appendSubtree(std::vector<Node>& into, QObject* item, QObject* parent, int level)
{
    into.push_back({item, parent, level});
    if (!m_dataSource || !m_expanded.contains(item))
        return;
    const int count = m_dataSource->numberOfChildrenOfItem(*this, item);
    for (int i = 0; i < count; ++i)
        if (QObject* child = m_dataSource->childOfItem(*this, i, item))
            appendSubtree(into, child, item, level + 1);
}

// m_expanded is left alone, so items that were open before are open again. A null item asks the
// source for the top level.
void OutlineView::reloadData()
{
    m_nodes.clear();
    if (m_dataSource) {
        const int count = m_dataSource->numberOfChildrenOfItem(*this, nullptr);
        for (int i = 0; i < count; ++i)
            if (QObject* child = m_dataSource->childOfItem(*this, i, nullptr))
                appendSubtree(m_nodes, child, nullptr, 0);
    }
    RowTableView::reloadData();
}

// The row after the last visible descendant. With levels 0, 1, 2, 1, 0 the end is 4 for row 0 and
// 3 for row 1.
int OutlineView::subtreeEnd(int row) const
{
    const int level = m_nodes[size_t(row)].level;
    int end = row + 1;
    while (end < int(m_nodes.size()) && m_nodes[size_t(end)].level > level)
        ++end;
    return end;
}

// Steps over whole subtrees to reach the child. With levels 0, 1, 1, 0, top-level child 1 is at
// row 3, and index 2 gives 4, the place for appending. An index past the last child gives the end
// of the parent's range, and a parent without a row gives -1.
int OutlineView::rowOfChild(QObject* parent, int index) const
{
    int row = 0;
    int end = int(m_nodes.size());
    if (parent) {
        const int parentRow = rowForItem(parent);
        if (parentRow < 0)
            return -1;
        row = parentRow + 1;
        end = subtreeEnd(parentRow);
    }
    for (int i = 0; i < index && row < end; ++i)
        row = subtreeEnd(row);
    return std::min(row, end);
}

// Rebuilds everything below the item from the source; its own row stays and only gets its triangle
// refreshed. An item without a row is left alone.
void OutlineView::reloadItem(QObject* item)
{
    const int row = rowForItem(item);
    if (row < 0)
        return;
    const int end = subtreeEnd(row);
    beginUpdates();
    if (end > row + 1) {
        IndexSet gone;
        gone.addIndexesInRange({IndexSet::Index(row + 1), IndexSet::Index(end - row - 1)});
        // The nodes go before the table is told, since a row the table then shows is looked up in
        // m_nodes by its new number.
        m_nodes.erase(m_nodes.begin() + row + 1, m_nodes.begin() + end);
        removeRows(gone, false);
    }
    std::vector<Node> subtree;
    appendSubtree(subtree, item, m_nodes[size_t(row)].parent, m_nodes[size_t(row)].level);
    if (subtree.size() > 1) {
        m_nodes.insert(m_nodes.begin() + row + 1, subtree.begin() + 1, subtree.end());
        IndexSet added;
        added.addIndexesInRange({IndexSet::Index(row + 1), IndexSet::Index(subtree.size() - 1)});
        insertRows(added, false);
    }
    endUpdates();
    refreshRow(row);
}

// The source must already hold the new children, as each index is its place after the insertion.
// Children of a collapsed or absent parent get no rows.
void OutlineView::insertItems(const IndexSet& indexes, QObject* parent, bool fade)
{
    if (!m_dataSource || indexes.isEmpty())
        return;
    if (parent) {
        const int parentRow = rowForItem(parent);
        if (parentRow < 0)
            return;
        if (!m_expanded.contains(parent)) {
            refreshRow(parentRow);  // it may have become expandable
            return;
        }
    }
    const int level = parent ? levelForItem(parent) + 1 : 0;
    beginUpdates();
    // Relies on ascending indexes. For {1, 2}, child 1 goes in first, and child 2 is then placed
    // behind it.
    for (const IndexSet::Index index : indexes) {
        QObject* child = m_dataSource->childOfItem(*this, int(index), parent);
        if (!child)
            continue;
        const int row = rowOfChild(parent, int(index));
        if (row < 0)
            continue;
        std::vector<Node> subtree;
        appendSubtree(subtree, child, parent, level);
        m_nodes.insert(m_nodes.begin() + row, subtree.begin(), subtree.end());
        IndexSet rows;
        rows.addIndexesInRange({IndexSet::Index(row), IndexSet::Index(subtree.size())});
        insertRows(rows, fade);
    }
    endUpdates();
}

// The indexes count the children as they were before the removal and are resolved through m_nodes,
// so the source is not asked for children it may have dropped.
void OutlineView::removeItems(const IndexSet& indexes, QObject* parent, bool fade)
{
    if (indexes.isEmpty())
        return;
    if (parent && (rowForItem(parent) < 0 || !m_expanded.contains(parent))) {
        if (const int parentRow = rowForItem(parent); parentRow >= 0)
            refreshRow(parentRow);
        return;
    }
    beginUpdates();
    const auto list = indexes.toList();
    // From the last to the first, so the remaining indexes stay right. Removing {0, 2} from the
    // front would turn child 2 into child 1 before its turn.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const int row = rowOfChild(parent, int(*it));
        // Found anew each time because the range shrinks. rowOfChild gives this end for an index
        // past the last child, which is then skipped.
        const int end = parent ? subtreeEnd(rowForItem(parent)) : int(m_nodes.size());
        if (row < 0 || row >= end)
            continue;
        const int last = subtreeEnd(row);
        // A target inside the removed rows is forgotten, so that a later drop or indicator update
        // does not use the item.
        for (int r = row; r < last; ++r)
            if (m_nodes[size_t(r)].item == m_dropItem)
                m_dropItem = nullptr;
        m_nodes.erase(m_nodes.begin() + row, m_nodes.begin() + last);
        IndexSet rows;
        rows.addIndexesInRange({IndexSet::Index(row), IndexSet::Index(last - row)});
        removeRows(rows, fade);
    }
    endUpdates();
    // Losing its last child may have made the parent no longer expandable.
    if (parent)
        refreshRow(rowForItem(parent));
}

void OutlineView::expandItem(QObject* item)
{
    if (!item || m_expanded.contains(item) || !m_dataSource || !m_dataSource->isItemExpandable(*this, item))
        return;
    // Before appendSubtree, which goes only into items in this set. An item without a row is
    // marked all the same and shows its children once it becomes visible.
    m_expanded.insert(item);
    const int row = rowForItem(item);
    if (row >= 0) {
        std::vector<Node> subtree;
        appendSubtree(subtree, item, m_nodes[size_t(row)].parent, m_nodes[size_t(row)].level);
        // A size of 1 is the item alone, whose row is already there.
        if (subtree.size() > 1) {
            m_nodes.insert(m_nodes.begin() + row + 1, subtree.begin() + 1, subtree.end());
            IndexSet added;
            added.addIndexesInRange({IndexSet::Index(row + 1), IndexSet::Index(subtree.size() - 1)});
            beginUpdates();
            insertRows(added, false);
            endUpdates();
        }
        refreshRow(row);
    }
    // Told last, when nodes and rows agree again, so the source may query or change the view from
    // here.
    m_dataSource->itemDidExpand(*this, item);
}

void OutlineView::collapseItem(QObject* item)
{
    if (!item || !m_expanded.contains(item))
        return;
    // Only this item is taken out. Expanded descendants stay in the set and open again with it.
    m_expanded.remove(item);
    const int row = rowForItem(item);
    if (row >= 0) {
        const int end = subtreeEnd(row);
        if (end > row + 1) {
            IndexSet gone;
            gone.addIndexesInRange({IndexSet::Index(row + 1), IndexSet::Index(end - row - 1)});
            m_nodes.erase(m_nodes.begin() + row + 1, m_nodes.begin() + end);
            beginUpdates();
            removeRows(gone, false);
            endUpdates();
        }
        refreshRow(row);
    }
    if (m_dataSource)
        m_dataSource->itemDidCollapse(*this, item);
}

void OutlineView::toggle(int row)
{
    QObject* item = itemAtRow(row);
    if (isItemExpanded(item))
        collapseItem(item);
    else
        expandItem(item);
}

// A linear search through the visible items. Null, or an item under a collapsed ancestor, gives
// -1.
int OutlineView::rowForItem(QObject* item) const
{
    if (!item)
        return -1;
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (m_nodes[i].item == item)
            return int(i);
    return -1;
}

QObject* OutlineView::itemAtRow(int row) const
{
    return row >= 0 && row < int(m_nodes.size()) ? m_nodes[size_t(row)].item : nullptr;
}

int OutlineView::levelForRow(int row) const
{
    return row >= 0 && row < int(m_nodes.size()) ? m_nodes[size_t(row)].level : -1;
}

QList<QObject*> OutlineView::selectedItems() const
{
    QList<QObject*> items;
    for (const IndexSet::Index row : selectedRowIndexes())
        if (QObject* item = itemAtRow(int(row)))
            items.append(item);
    return items;
}

// Null when the row has no widget, as with drawn rows, or has no cell for the column.
QWidget* OutlineView::viewAtColumn(int row, const QString& column, bool makeIfNecessary)
{
    auto* view = static_cast<OutlineRowWidget*>(viewAtRow(row, makeIfNecessary));
    return view ? view->cell(column) : nullptr;
}

// Brings the triangle up to date without asking the source for cells again. A row without a widget
// is repainted through updateRow instead.
void OutlineView::refreshRow(int row)
{
    if (row < 0)
        return;
    auto* view = static_cast<OutlineRowWidget*>(viewAtRow(row));
    if (!view) {
        updateRow(row);  // a drawn row
        return;
    }
    const Node& node = m_nodes[size_t(row)];
    const bool expandable = m_dataSource && m_dataSource->isItemExpandable(*this, node.item);
    view->setDisclosure(expandable, m_expanded.contains(node.item));
}

// The row must already be in m_nodes, which is why every change edits the nodes first.
void OutlineView::didAddRow(RowTableView&, QWidget* view, int row)
{
    const Node& node = m_nodes[size_t(row)];
    const bool expandable = m_dataSource && m_dataSource->isItemExpandable(*this, node.item);
    static_cast<OutlineRowWidget*>(view)->setNode(node.item, node.level, expandable, m_expanded.contains(node.item));
}

void OutlineView::didRemoveRow(RowTableView&, QWidget* view, int)
{
    static_cast<OutlineRowWidget*>(view)->releaseItem();
}

namespace {
const char* const kCellIdentifier = "outlineCellIdentifier";
}

// The identifier marks a cell as reusable. Without one, a cell is deleted when it is released or
// its row goes away.
void OutlineView::setCellIdentifier(QWidget* cell, const QString& identifier)
{
    if (cell)
        cell->setProperty(kCellIdentifier, identifier);
}

QString OutlineView::cellIdentifier(const QWidget* cell)
{
    return cell ? cell->property(kCellIdentifier).toString() : QString();
}

// Looks first among the cells of the row being filled, then in the pool, where a free cell on that
// same row is preferred to the one released last. Null means the source has to create the cell; a
// cell found may still show its former item's state.
QWidget* OutlineView::makeCell(const QString& identifier)
{
    if (m_ownCells) {
        for (auto it = m_ownCells->begin(); it != m_ownCells->end(); ++it) {
            if (cellIdentifier(*it) == identifier) {
                QWidget* cell = *it;
                m_ownCells->erase(it);
                return cell;
            }
        }
    }
    auto found = m_cellPool.find(identifier);
    if (found == m_cellPool.end())
        return nullptr;
    auto& pool = found->second;
    // A free cell standing on the row being filled saves moving one across
    // rows, which costs more than the whole filling of the row.
    if (m_fillingRow) {
        for (auto it = pool.begin(); it != pool.end(); ++it) {
            if (*it && (*it)->parentWidget() == m_fillingRow) {
                QWidget* cell = *it;
                pool.erase(it);
                return cell;
            }
        }
    }
    // Entries can be null, because a pooled cell remains a child of its old row and is deleted
    // along with it.
    while (!pool.empty()) {
        QPointer<QWidget> cell = pool.back();
        pool.pop_back();
        if (cell)
            return cell;
    }
    return nullptr;
}

void OutlineView::releaseCell(QWidget* cell)
{
    const QString identifier = cellIdentifier(cell);
    if (identifier.isEmpty()) {
        delete cell;
        return;
    }
    // Lets go of the item, so that a waiting cell does not refer to one that may be deleted
    // meanwhile.
    if (auto* reusable = dynamic_cast<OutlineCell*>(cell))
        reusable->setObjectValue(nullptr);
    // The cell keeps its parent row and would otherwise still be seen there.
    cell->hide();
    m_cellPool[identifier].push_back(cell);
}

void OutlineView::selectionDidChange(RowTableView&)
{
    if (m_dataSource)
        m_dataSource->selectionDidChange(*this);
}

// The source has the first say. Left and Right then work only with exactly one row selected, and
// count as handled even if the item can't open or close.
bool OutlineView::keyPressed(RowTableView&, QKeyEvent* event)
{
    if (m_dataSource && m_dataSource->keyPressed(*this, event))
        return true;
    const int row = selectedRow();
    if (row < 0 || selectedRowIndexes().count() != 1)
        return false;
    if (event->key() == Qt::Key_Right) {
        expandItem(itemAtRow(row));
        return true;
    }
    if (event->key() == Qt::Key_Left) {
        collapseItem(itemAtRow(row));
        return true;
    }
    return false;
}

void OutlineView::keyPressEvent(QKeyEvent* event)
{
    RowTableView::keyPressEvent(event);
}

void OutlineView::contextMenuRequested(RowTableView&, int row, const QPoint& point)
{
    if (m_dataSource)
        m_dataSource->contextMenuRequested(*this, row, point);
}

// Returns false, with no drag started, when there is no source or it declines to write the items.
bool OutlineView::beginDrag(RowTableView&, const IndexSet& rows)
{
    if (!m_dataSource)
        return false;
    QList<QObject*> items;
    for (const IndexSet::Index row : rows)
        items.append(itemAtRow(int(row)));
    if (!m_dataSource->writeItems(*this, items))
        return false;
    const QRect first = rectOfRow(int(rows.firstIndex()));
    const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos());
    // The offset is the pointer's place within the first dragged row: with the pointer at (50,
    // 130) and the row at (0, 120) it is (50, 10).
    DragBridge::runDrag(this, dragImageForRows(rows), pointer - first.topLeft());
    return true;
}

// Gives a parent and a child index, or the item under the pointer and -1 for a drop onto it. In a
// row 24 high with its top at 100, y below 106 means before it, 118 and beyond after it, and the
// rest onto it. Outside the rows the target is the start or end of the top level.
std::pair<QObject*, int> OutlineView::proposedDrop(QPointF point) const
{
    const int row = rowAtPoint(point.toPoint());
    if (row < 0) {
        const int count = int(std::count_if(m_nodes.begin(), m_nodes.end(), [](const Node& n) { return n.level == 0; }));
        return {nullptr, point.y() < 0 ? 0 : count};
    }
    const Node& node = m_nodes[size_t(row)];
    const QRect rect = rectOfRow(row);
    const double quarter = rect.height() / 4.0;
    // The child index of the row's item among its parent's rows.
    auto indexInParent = [&] {
        // Counts the siblings before the row, stepping over their subtrees.
        int index = 0;
        const int first = node.parent ? rowForItem(node.parent) + 1 : 0;
        for (int r = first; r < row; r = subtreeEnd(r))
            ++index;
        return index;
    };
    if (point.y() < rect.top() + quarter)
        return {node.parent, indexInParent()};
    if (point.y() >= rect.bottom() + 1 - quarter) {
        // Below an open item with visible children, the next row is its first child, so the gap
        // belongs to the item and not to its parent.
        if (m_expanded.contains(node.item) && subtreeEnd(row) > row + 1)
            return {node.item, 0};
        return {node.parent, indexInParent() + 1};
    }
    return {node.item, -1};
}

void OutlineView::setDropItem(QObject* item, int childIndex)
{
    m_dropItem = item;
    m_dropChildIndex = childIndex;
}

quint64 OutlineView::validateDrop(DropInfo& info, QObject* item, int childIndex)
{
    // Recorded before the source is asked, so that a call of setDropItem from its validateDrop
    // replaces the proposal instead of being overwritten.
    setDropItem(item, childIndex);
    if (!m_dataSource)
        return DragOperation::None;
    return m_dataSource->validateDrop(*this, info, item, childIndex);
}

bool OutlineView::acceptDrop(DropInfo& info)
{
    // Uses the target last recorded, not the pointer's place at the drop, so the items go where
    // the indicator stood.
    return m_dataSource && m_dataSource->acceptDrop(*this, info, m_dropItem, m_dropChildIndex);
}

void OutlineView::updateDropIndicator()
{
    if (!m_dropShown) {
        m_dropIndicator->hide();
        return;
    }
    auto* indicator = static_cast<DropIndicator*>(m_dropIndicator);
    const int width = viewport()->width();
    // A negative index with an item means onto that item; without an item it is treated as index 0
    // of the top level.
    if (m_dropChildIndex < 0 && m_dropItem) {
        const int row = rowForItem(m_dropItem);
        if (row < 0) {
            indicator->hide();
            return;
        }
        indicator->onto = true;
        indicator->setGeometry(rectOfRow(row));
    } else {
        int row = rowOfChild(m_dropItem, std::max(0, m_dropChildIndex));
        if (row < 0) {
            indicator->hide();
            return;
        }
        // Past the last row the line goes under that row's bottom edge, and in an empty view at 0.
        const int y = row < int(m_nodes.size()) ? rectOfRow(row).top() : (m_nodes.empty() ? 0 : rectOfRow(int(m_nodes.size()) - 1).bottom() + 1);
        const int level = m_dropItem ? levelForItem(m_dropItem) + 1 : 0;
        const int x = level * kIndentation;
        indicator->onto = false;
        // Six high and centred on the gap: for y = 48 it covers 45 to 50, and the line drawn at
        // half the height falls on 48.
        indicator->setGeometry(x, y - 3, width - x, 6);
    }
    // Row widgets created since the last update may lie above it.
    indicator->raise();
    indicator->show();
    indicator->update();
}
