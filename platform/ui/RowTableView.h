#pragma once
// A one-column list whose rows are widgets: a factory per identifier makes
// them, only for the rows in sight, and rows scrolled away give theirs back
// for reuse. Rows have their own heights; group rows cannot be selected.
// Updates between beginUpdates and endUpdates act one after the other on
// the rows as they stand, like the model changes they mirror; the rows are
// laid out once at the end. Inserted and removed rows can fade (0.2 s on
// the UiClock).

#include "platform/foundation/IndexSet.h"

#include <QAbstractScrollArea>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

class QKeyEvent;
class QMimeData;
class QPainter;
class RowTableView;

// What a row widget implements to draw itself against the selection.
class RowTableCell {
public:
    // 0 light (unselected), 1 dark (selected), as PopoverButton's styles.
    virtual void setBackgroundStyle(qint64 style) = 0;

protected:
    ~RowTableCell() = default;
};

class RowTableDelegate {
public:
    virtual ~RowTableDelegate() = default;

    virtual int numberOfRows(RowTableView& table) = 0;
    // The factory that makes the row's widget.
    virtual QString identifierForRow(RowTableView& table, int row) = 0;
    // Points; the table's rowHeight() unless overridden.
    virtual double heightOfRow(RowTableView& table, int row);
    virtual bool isGroupRow(RowTableView&, int) { return false; }

    // A widget was placed on a row / taken off one (scrolled away, its row
    // removed, the table reloaded); the row is its index at that moment.
    virtual void didAddRow(RowTableView&, QWidget*, int) {}
    virtual void didRemoveRow(RowTableView&, QWidget*, int) {}
    virtual void selectionDidChange(RowTableView&) {}
    virtual void doubleClicked(RowTableView&, int) {}
    // Keys the table leaves (it moves the selection with the arrows, Home,
    // End and selects all with Ctrl+A); true when the key was used.
    virtual bool keyPressed(RowTableView&, QKeyEvent*) { return false; }
    // A press on selected rows moved far enough: start a drag of `rows`
    // (startDrag) and answer whether one started.
    virtual bool beginDrag(RowTableView&, const IndexSet&) { return false; }
    // A context-menu press on `row` (-1 below the rows). clickedRow()
    // answers `row` until this returns.
    virtual void contextMenuRequested(RowTableView&, int, const QPoint&) {}

    // Drawn rows: rows in sight are drawn by drawRow, and get their widget
    // only when wanted: under the pointer, pressed, fading in, or asked
    // for by viewAtRow. A row keeps its widget until it leaves sight.
    virtual bool drawsRows(RowTableView&) { return false; }
    // Draws the row in `rect` (viewport coordinates) over the selection.
    virtual void drawRow(RowTableView&, QPainter&, int, const QRect&, bool) {}
};

class RowTableView : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr double kFadeDuration = 0.2;

    explicit RowTableView(QWidget* parent = nullptr);
    ~RowTableView() override;

    // Not owned; set before the first reload.
    void setDelegate(RowTableDelegate* delegate);
    RowTableDelegate* delegate() const { return m_delegate; }
    // The table owns what the factory makes.
    void registerRowFactory(const QString& identifier, std::function<QWidget*()> factory);

    double rowHeight() const { return m_rowHeight; }
    void setRowHeight(double height);
    bool allowsMultipleSelection() const { return m_multiple; }
    void setAllowsMultipleSelection(bool allows) { m_multiple = allows; }

    int numberOfRows() const { return int(m_rows.size()); }
    // Reads every row from the delegate again; the selection is kept where
    // rows remain.
    void reloadData();
    void noteHeightOfRowsChanged(const IndexSet& rows);

    void beginUpdates();
    void endUpdates();
    // Indexes of the rows as they stand before the call.
    void removeRows(const IndexSet& rows, bool fade);
    // Indexes the new rows take after the call.
    void insertRows(const IndexSet& rows, bool fade);
    void moveRow(int from, int to);

    const IndexSet& selectedRowIndexes() const { return m_selection; }
    int selectedRow() const;
    // Group rows are left out; extend adds to the selection.
    void selectRowIndexes(const IndexSet& rows, bool extend);
    void deselectAll();
    bool isRowSelected(int row) const { return m_selection.containsIndex(row); }
    // The row of a context-menu press while it is handled, else -1.
    int clickedRow() const { return m_clickedRow; }
    // What changed the selection, while the change is told: a left click
    // (its press, or its release on several selected rows), a key, or code.
    enum class SelectionCause { Code, Click, Keyboard };
    SelectionCause selectionCause() const { return m_selectionCause; }

    // In viewport coordinates; -1 outside the rows.
    int rowAtPoint(const QPoint& point) const;
    QRect rectOfRow(int row) const;
    // The widget on the row when it has one (made then if need be, the row
    // scrolled into sight).
    QWidget* viewAtRow(int row, bool makeIfNecessary = false);
    // Repaints the row (a drawn row shows its object's change).
    void updateRow(int row);
    // The row a placed widget stands on, else -1.
    int rowForView(const QWidget* view) const;
    void scrollRowToVisible(int row);
    // Every widget placed on a row, with its row.
    void enumerateAvailableRowViews(const std::function<void(QWidget*, int)>& body);

    // The picture a drag of `rows` shows: the rows' widgets stacked.
    virtual QPixmap dragImageForRows(const IndexSet& rows);
    // Runs a drag of the rows' data from this table (the platform's drag
    // loop); answers the action the target took.
    Qt::DropAction startDrag(QMimeData* data, const IndexSet& rows, Qt::DropActions actions);

    QSize sizeHint() const override;

signals:
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Row {
        QWidget* view = nullptr;
        QString identifier;
        double height = 0;
        double top = 0;
        bool group = false;
        bool fadeIn = false;
        bool wanted = false;  // a drawn row that has its widget
    };
    struct Fade {
        QPointer<QWidget> view;
        double start = 0;
        bool in = true;
        QString identifier; // fading out: its pool
        int row = -1;       // fading out: the row it was on
    };

    Row makeRow(int index);
    void layoutRows();
    void updateTops();
    void recycle(Row& row, int index, bool hide = true);
    QWidget* dequeue(const QString& identifier);
    void placeView(Row& row, int index, const QRect& frame);
    void startFade(QWidget* view, bool in, const QString& identifier, int row);
    void stepFades();
    void endFade(Fade& fade);
    void applyStyle(QWidget* view, bool selected);
    void enableUpdates(QWidget* view) const;
    bool drawsRows();
    // Gives a drawn row in sight its widget; whether it has one.
    bool wantView(int row);
    // A press on a drawn row goes to the widget it gets, as a press on a
    // row with a widget would (coming back to the table when ignored);
    // whether it was forwarded. The rest of the press follows it.
    bool forwardToNewView(QMouseEvent* event);
    // Sends a copy at the target's point; whether it was accepted.
    bool sendMouse(QWidget* target, QMouseEvent* event);
    void setSelection(IndexSet selection, bool notify = true);
    void removeRowsFromSelection(const IndexSet& rows);
    int contentHeight() const;

    RowTableDelegate* m_delegate = nullptr;
    std::map<QString, std::function<QWidget*()>> m_factories;
    std::map<QString, std::vector<QWidget*>> m_pool;
    std::vector<Row> m_rows;
    std::unordered_set<QWidget*> m_placed;  // the widgets standing on rows
    std::vector<Fade> m_fades;
    quint64 m_fadeTimer = 0;
    IndexSet m_selection;
    double m_rowHeight = 17;
    bool m_multiple = false;
    int m_updateLevel = 0;
    int m_clickedRow = -1;
    int m_anchor = -1;
    int m_pressRow = -1;
    QPoint m_pressPoint;
    bool m_pendingSingle = false;
    bool m_dragging = false;
    QPointer<QWidget> m_forwardTarget;  // the widget that took a forwarded press
    bool m_forwarding = false;          // an event is being forwarded
    bool m_forwardReturned = false;     // it came back to the table, ignored
    SelectionCause m_selectionCause = SelectionCause::Code;
};

// The animated refresh of a list shown in a RowTableView: `displayed` (the
// table's data) becomes `result`, compared by object identity, inside one
// table update: rows gone are removed, new ones inserted at their result
// index, and the rest moved into place, each fading where it appears or
// goes. The items are pointers or smart pointers.
template <typename List>
void applyIdentityDiff(List& displayed, const List& result, RowTableView& table)
{
    using T = typename List::value_type;
    auto key = [](const T& item) { return static_cast<const void*>(std::to_address(item)); };
    table.beginUpdates();
    std::unordered_set<const void*> wanted;
    wanted.reserve(std::size_t(result.size()));
    for (const T& item : result)
        wanted.insert(key(item));
    IndexSet removed;
    List kept;
    kept.reserve(displayed.size());
    for (int i = 0; i < int(displayed.size()); ++i) {
        if (wanted.count(key(displayed[i])))
            kept.push_back(displayed[i]);
        else
            removed.addIndex(i);
    }
    displayed = std::move(kept);
    if (!removed.isEmpty())
        table.removeRows(removed, true);

    // New items at their result indexes, the others filling the remaining
    // places in their shown order: what inserting one at a time gives.
    std::unordered_set<const void*> shown;
    shown.reserve(std::size_t(displayed.size()));
    for (const T& item : displayed)
        shown.insert(key(item));
    IndexSet inserted;
    List merged;
    merged.reserve(result.size());
    qsizetype next = 0;
    for (int i = 0; i < int(result.size()); ++i) {
        if (shown.count(key(result[i])) && next < displayed.size()) {
            merged.push_back(displayed[next++]);
            continue;
        }
        merged.push_back(result[i]);
        inserted.addIndex(i);
    }
    displayed = std::move(merged);
    if (!inserted.isEmpty())
        table.insertRows(inserted, true);

    for (int i = 0; i < int(result.size()); ++i) {
        if (key(displayed[i]) == key(result[i]))
            continue;
        int from = i + 1;
        while (from < int(displayed.size()) && key(displayed[from]) != key(result[i]))
            ++from;
        if (from == int(displayed.size()))
            continue;
        T item = displayed[from];
        displayed.erase(displayed.begin() + from);
        displayed.insert(displayed.begin() + i, item);
        table.moveRow(from, i);
    }
    table.endUpdates();
}
