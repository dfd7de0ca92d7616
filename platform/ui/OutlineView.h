#pragma once
// A tree shown as the rows of a RowTableView: the items are the data
// source's objects (QObject*, never owned; the root is nullptr), each row one
// visible item with its level and parent. Rows hold one cell per column,
// made by the data source; the outline column is indented by level and
// carries the disclosure triangle of expandable items.
//
// Changes come as the model's do: insertItems and removeItems name child
// indexes under a parent, after the model changed (insertion) or as the rows
// stand (removal); rows that are not visible are not touched, and the data
// source is asked again when a parent is expanded. Expanding and collapsing
// by the user or by code tell the data source; expanding an expanded item
// tells nothing.
//
// Drops: the point proposes an item and a child index (-1: onto the item);
// validation may retarget with setDropItem, and acceptance gets what it left.

#include "platform/ui/DragBridge.h"
#include "platform/ui/RowTableView.h"

#include <QSet>
#include <QString>

#include <map>
#include <vector>

class OutlineView;

// A cell the outline hands from item to item: rows scrolled away keep their
// cells for the next items, and a cell taken off every row is given none,
// so it keeps no object alive.
class OutlineCell {
public:
    virtual void setObjectValue(QObject* item) = 0;

protected:
    ~OutlineCell() = default;
};

class OutlineDataSource {
public:
    virtual ~OutlineDataSource() = default;
    virtual int numberOfChildrenOfItem(OutlineView& outline, QObject* item) = 0;
    virtual QObject* childOfItem(OutlineView& outline, int index, QObject* item) = 0;
    virtual bool isItemExpandable(OutlineView& outline, QObject* item) = 0;
    // The cell of `column` for the item; the row owns it. None: an empty place.
    // Reusable cells come from makeCell (the data source makes one when it
    // answers none, naming it with setCellIdentifier); others are deleted
    // when their row leaves.
    virtual QWidget* viewForColumn(OutlineView& outline, const QString& column, QObject* item) = 0;

    virtual void itemDidExpand(OutlineView&, QObject*) {}
    virtual void itemDidCollapse(OutlineView&, QObject*) {}
    virtual void selectionDidChange(OutlineView&) {}
    // Keys the outline leaves; true when used.
    virtual bool keyPressed(OutlineView&, QKeyEvent*) { return false; }
    virtual void contextMenuRequested(OutlineView&, int, const QPoint&) {}

    // Writes the dragged items (row order) to the drag pasteboard; false
    // starts no drag.
    virtual bool writeItems(OutlineView&, const QList<QObject*>&) { return false; }
    // The operation a drop would perform (DragOperation::None refuses).
    virtual quint64 validateDrop(OutlineView&, DropInfo&, QObject*, int) { return DragOperation::None; }
    // Whether the model changed.
    virtual bool acceptDrop(OutlineView&, DropInfo&, QObject*, int) { return false; }

    // Drawn cells: rows in sight are drawn with drawCell and get their cell
    // widgets only when wanted (see RowTableDelegate::drawsRows). The data
    // source then repaints a row (updateItem) when what it draws changes.
    virtual bool drawsCells(OutlineView&) { return false; }
    // Draws the item's cell of `column` in `rect`; `style` as the cells'
    // background style (1 selected).
    virtual void drawCell(OutlineView&, QPainter&, const QString&, QObject*, const QRect&, qint64) {}
};

class OutlineView : public RowTableView, private RowTableDelegate {
    Q_OBJECT
public:
    static constexpr int kIndentation = 14;
    static constexpr int kDisclosureWidth = 14;

    explicit OutlineView(QWidget* parent = nullptr);
    using RowTableView::numberOfRows;
    ~OutlineView() override;

    void setDataSource(OutlineDataSource* source) { m_dataSource = source; }
    OutlineDataSource* dataSource() const { return m_dataSource; }

    struct Column {
        QString identifier;
        int width = 0;  // points; 0 takes what the others leave
        bool hidden = false;
    };
    void setColumns(const std::vector<Column>& columns, const QString& outlineColumn);
    const std::vector<Column>& columns() const { return m_columns; }
    void setColumnHidden(const QString& identifier, bool hidden);

    void reloadData();
    // The item's row and, when expanded, its children read again.
    void reloadItem(QObject* item);
    // `parent`'s children at `indexes` (as they are now in the model).
    void insertItems(const IndexSet& indexes, QObject* parent, bool fade);
    // `parent`'s children at `indexes` (as the rows stand).
    void removeItems(const IndexSet& indexes, QObject* parent, bool fade);

    bool isItemExpanded(QObject* item) const { return m_expanded.contains(item); }
    void expandItem(QObject* item);
    void collapseItem(QObject* item);

    // -1 when the item has no visible row.
    int rowForItem(QObject* item) const;
    QObject* itemAtRow(int row) const;
    int levelForRow(int row) const;
    int levelForItem(QObject* item) const { return levelForRow(rowForItem(item)); }
    QList<QObject*> selectedItems() const;

    // During validation: where the drop goes.
    void setDropItem(QObject* item, int childIndex);
    QObject* dropItem() const { return m_dropItem; }
    int dropChildIndex() const { return m_dropChildIndex; }
    // The proposal a point in the viewport makes.
    std::pair<QObject*, int> proposedDrop(QPointF point) const;
    // Runs validation and, when it passes, acceptance for a drop at the
    // proposal (tests and fuzzers call this without a drag).
    quint64 validateDrop(DropInfo& info, QObject* item, int childIndex);
    bool acceptDrop(DropInfo& info);

    // The column cell of the row's widget, when in sight.
    QWidget* viewAtColumn(int row, const QString& column, bool makeIfNecessary = false);
    // Repaints the item's row.
    void updateItem(QObject* item) { updateRow(rowForItem(item)); }

    // A free cell made earlier under `identifier`, the one the row being
    // filled had first; nullptr when there is none.
    QWidget* makeCell(const QString& identifier);
    static void setCellIdentifier(QWidget* cell, const QString& identifier);
    static QString cellIdentifier(const QWidget* cell);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class OutlineRowWidget;
    struct Node {
        QObject* item = nullptr;
        QObject* parent = nullptr;
        int level = 0;
    };

    // RowTableDelegate
    int numberOfRows(RowTableView&) override { return int(m_nodes.size()); }
    QString identifierForRow(RowTableView&, int) override { return QStringLiteral("outlineRow"); }
    void didAddRow(RowTableView&, QWidget* view, int row) override;
    void didRemoveRow(RowTableView&, QWidget* view, int row) override;
    void selectionDidChange(RowTableView&) override;
    bool keyPressed(RowTableView&, QKeyEvent* event) override;
    bool beginDrag(RowTableView&, const IndexSet& rows) override;
    void contextMenuRequested(RowTableView&, int row, const QPoint& point) override;
    bool drawsRows(RowTableView&) override { return m_dataSource && m_dataSource->drawsCells(*this); }
    void drawRow(RowTableView&, QPainter& painter, int row, const QRect& rect, bool selected) override;

    // The frames of the visible columns' cells in a row of `size` at
    // `level`, and the disclosure triangle's.
    std::vector<std::pair<QString, QRect>> cellFrames(int level, QSize size, QRect* disclosure) const;
    static void drawDisclosure(QPainter& painter, const QPalette& palette, const QRect& rect, bool expanded, qint64 style);

    void appendSubtree(std::vector<Node>& into, QObject* item, QObject* parent, int level);
    int subtreeEnd(int row) const;  // one past the item's last descendant row
    int rowOfChild(QObject* parent, int index) const;  // the row the child has or would take
    void refreshRow(int row);
    void toggle(int row);
    void updateDropIndicator();
    void releaseCell(QWidget* cell);  // off its row, into the pool

    OutlineDataSource* m_dataSource = nullptr;
    std::vector<Column> m_columns;
    QString m_outlineColumn;
    std::vector<Node> m_nodes;
    QSet<QObject*> m_expanded;
    QObject* m_dropItem = nullptr;
    int m_dropChildIndex = -1;
    bool m_dropShown = false;
    QWidget* m_dropIndicator = nullptr;
    // Free cells by identifier, hidden on the row they last stood on.
    std::map<QString, std::vector<QPointer<QWidget>>> m_cellPool;
    // The cells of the row being filled, offered first.
    std::vector<QWidget*>* m_ownCells = nullptr;
    QWidget* m_fillingRow = nullptr;
};
