#pragma once
// A one-column list whose rows are widgets: a factory per identifier makes
// them, only for the rows in sight, and rows scrolled away give theirs back
// for reuse. Rows have their own heights; group rows cannot be selected.
// Updates between beginUpdates and endUpdates act one after the other on
// the rows as they stand, like the model changes they mirror; the rows are
// laid out once at the end. Layout reaches only the rows in sight: a row's
// place is worked out when something asks for it, and the content's height
// is kept as rows come and go, so a change costs the same in a long list.
// Inserted and removed rows can fade (0.2 s on the UiClock).

#include "platform/foundation/BlockList.h"
#include "platform/foundation/IndexSet.h"

#include <QAbstractScrollArea>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <algorithm>
#include <climits>
#include <limits>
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
    // Selects `row` alone as a click on it does: a press on a row's own
    // control, which never reaches the table, is a click all the same.
    void selectRowAsClicked(int row);
    void deselectAll();
    bool isRowSelected(int row) const { return m_selection.containsIndex(row); }
    // The row of a context-menu press while it is handled, else -1.
    int clickedRow() const { return m_clickedRow; }
    // What changed the selection, while the change is told: a left click
    // (its press, or its release on several selected rows), a key, or code.
    enum class SelectionCause { Code, Click, Keyboard };
    SelectionCause selectionCause() const { return m_selectionCause; }
    // While a change is told: the rows it selected or deselected, in the
    // rows' present indexes; none when unknown (the rows were read again),
    // and then every row may have changed.
    std::optional<IndexSet> changedSelection() const;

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
    // Small plain data, kept in blocks, so that a change in a long list
    // moves a few hundred rows' bytes; the tops, worked out again from a
    // change on, are kept apart.
    struct Row {
        QWidget* view = nullptr;
        double height = 0;
        // Flags for the next layout; older ones (the row was out of sight
        // then) mean nothing.
        quint32 pass = 0;
        quint16 kind = 0;  // its identifier, in m_kinds
        bool group : 1 = false;
        bool fadeIn : 1 = false;
        bool wanted : 1 = false;  // a drawn row that has its widget
    };
    struct Fade {
        QPointer<QWidget> view;
        double start = 0;
        bool in = true;
        quint32 kind = 0;   // fading out: its pool
        int row = -1;       // fading out: the row it was on
    };

    Row makeRow(int index);
    void layoutRows();
    // Works out the tops of the first `count` rows.
    void ensureTops(std::size_t count) const { extendTops(count, std::numeric_limits<double>::infinity()); }
    // Works out tops until a row ends below `y` (or every row's); the rows
    // that start above `y` are then all known.
    void ensureTopsThrough(double y) const { extendTops(m_rows.size(), y); }
    // Tops on from the known ones, up to row `count` and while rows start
    // at or above `y`.
    void extendTops(std::size_t count, double y) const;
    void invalidateTops(std::size_t from) { m_topsValid = std::min(m_topsValid, from); }
    // The first row, among those known, that ends below `y`.
    int firstRowEndingBelow(double y) const;
    bool flagsCurrent(const Row& row) const { return row.pass == m_layoutPass; }
    void recycle(Row& row, int index, bool hide = true);
    QWidget* dequeue(quint32 kind);
    quint16 kindOf(const QString& identifier);
    void placeView(Row& row, int index, const QRect& frame);
    void startFade(QWidget* view, bool in, quint32 kind, int row);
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
    // What the delegate is told the selection was: the old one, the new one
    // (rows removed: the rest kept theirs), or unknown (rows read again).
    enum class Before { Current, Same, Unknown };
    void setSelection(IndexSet selection, bool notify = true, Before before = Before::Current);
    void removeRowsFromSelection(const IndexSet& rows);
    int contentHeight() const;

    RowTableDelegate* m_delegate = nullptr;
    std::map<QString, std::function<QWidget*()>> m_factories;
    // The identifiers rows have had, and an idle widget pool per identifier.
    std::vector<QString> m_kinds;
    std::vector<std::vector<QWidget*>> m_pool;
    BlockList<Row> m_rows;
    mutable std::vector<double> m_tops;   // the rows' tops, below m_topsValid
    mutable std::size_t m_topsValid = 0;  // rows whose top is known
    mutable double m_contentHeight = 0;   // the rows' heights summed
    // Every row with a widget lies in [m_shownFirst, m_shownEnd): the rows
    // in sight at the last layout, shifted with the changes since.
    int m_shownFirst = 0;
    int m_shownEnd = 0;
    quint32 m_layoutPass = 1;
    std::unordered_set<QWidget*> m_placed;  // the widgets standing on rows
    std::vector<Fade> m_fades;
    quint64 m_fadeTimer = 0;
    IndexSet m_selection;
    const IndexSet* m_selectionBefore = nullptr;  // while a change is told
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
// goes. The items are pointers or smart pointers; `displayed` may be a
// BlockList, `result` any list of the same items.
namespace RowTableDetail {

// The list with its part between `head` rows and `tail` rows replaced.
template <typename List>
List spliced(const List& list, qsizetype head, qsizetype tail, const List& middle)
{
    List out;
    if constexpr (requires { out.reserve(head); })
        out.reserve(head + middle.size() + tail);
    for (qsizetype i = 0; i < head; ++i)
        out.push_back(list[i]);
    for (const auto& item : middle)
        out.push_back(item);
    for (qsizetype i = qsizetype(list.size()) - tail; i < qsizetype(list.size()); ++i)
        out.push_back(list[i]);
    return out;
}

// By place: lists in blocks have no iterator arithmetic.
template <typename List>
void removeAt(List& list, qsizetype i)
{
    if constexpr (requires { list.begin() + i; })
        list.erase(list.begin() + i);
    else
        list.removeAt(i);
}

template <typename List, typename T>
void insertAt(List& list, qsizetype i, const T& item)
{
    if constexpr (requires { list.begin() + i; })
        list.insert(list.begin() + i, item);
    else
        list.insert(i, item);
}

}  // namespace RowTableDetail

template <typename List, typename Result>
void applyIdentityDiff(List& displayed, const Result& result, RowTableView& table)
{
    using T = typename List::value_type;
    auto key = [](const T& item) { return static_cast<const void*>(std::to_address(item)); };
    // Only the part between the rows that stand as they are is compared:
    // a change that moves one row looks at the rows it passed. The table
    // reads `displayed` during each of its calls, so the list is kept as
    // the rows stand at each step.
    const qsizetype rsize = qsizetype(result.size());
    qsizetype head = 0;
    while (head < qsizetype(displayed.size()) && head < rsize && key(displayed[head]) == key(result[head]))
        ++head;
    qsizetype tail = 0;
    while (tail < qsizetype(displayed.size()) - head && tail < rsize - head
           && key(displayed[qsizetype(displayed.size()) - 1 - tail]) == key(result[rsize - 1 - tail]))
        ++tail;
    if (head == qsizetype(displayed.size()) && head == rsize)
        return;
    // Sorted keys, searched by halves: long lists without a node per item.
    auto sortedKeys = [&](const auto& list, qsizetype from, qsizetype to) {
        std::vector<const void*> keys;
        keys.reserve(std::size_t(to - from));
        for (qsizetype i = from; i < to; ++i)
            keys.push_back(key(list[i]));
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    auto contains = [](const std::vector<const void*>& keys, const void* k) {
        return std::binary_search(keys.begin(), keys.end(), k);
    };
    const qsizetype rend = rsize - tail;
    table.beginUpdates();

    const std::vector<const void*> wanted = sortedKeys(result, head, rend);
    IndexSet removed;
    List kept;
    for (qsizetype i = head; i < qsizetype(displayed.size()) - tail; ++i) {
        if (contains(wanted, key(displayed[i])))
            kept.push_back(displayed[i]);
        else
            removed.addIndex(IndexSet::Index(i));
    }
    if (!removed.isEmpty()) {
        displayed = RowTableDetail::spliced(displayed, head, tail, kept);
        table.removeRows(removed, true);
    }

    // New items at their result indexes, the others filling the remaining
    // places in their shown order: what inserting one at a time gives.
    const qsizetype dend = qsizetype(displayed.size()) - tail;
    const std::vector<const void*> shown = sortedKeys(displayed, head, dend);
    IndexSet inserted;
    List merged;
    if constexpr (requires { merged.reserve(head); })
        merged.reserve(rend - head);
    qsizetype next = head;
    for (qsizetype i = head; i < rend; ++i) {
        if (contains(shown, key(result[i])) && next < dend) {
            merged.push_back(displayed[next++]);
            continue;
        }
        merged.push_back(result[i]);
        inserted.addIndex(IndexSet::Index(i));
    }
    if (!inserted.isEmpty()) {
        displayed = RowTableDetail::spliced(displayed, head, tail, merged);
        table.insertRows(inserted, true);
    }

    // Moves: the longest run of rows already in result order stays; each
    // other row goes, in result order, right after its result predecessor.
    // A row that moved far is one move, not one per row it passed.
    const int n = int(rend - head);
    std::vector<std::pair<const void*, int>> target;
    target.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i)
        target.emplace_back(key(result[head + i]), i);
    std::sort(target.begin(), target.end());
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        const auto it = std::lower_bound(target.begin(), target.end(), std::make_pair(key(displayed[head + k]), INT_MIN));
        order[std::size_t(k)] = it->second;
    }
    std::vector<bool> stays(static_cast<std::size_t>(n), false);
    {
        std::vector<int> tails;
        std::vector<int> previous(static_cast<std::size_t>(n), -1);
        for (int k = 0; k < n; ++k) {
            auto it = std::lower_bound(tails.begin(), tails.end(), order[std::size_t(k)],
                                       [&](int t, int value) { return order[std::size_t(t)] < value; });
            if (it != tails.begin())
                previous[std::size_t(k)] = *(it - 1);
            if (it == tails.end())
                tails.push_back(k);
            else
                *it = k;
        }
        for (int k = tails.empty() ? -1 : tails.back(); k >= 0; k = previous[std::size_t(k)])
            stays[std::size_t(order[std::size_t(k)])] = true;
    }
    // In the part, `count` rows long at the moment.
    auto indexOf = [&](const void* item, int count) {
        for (qsizetype k = head; k < head + count; ++k)
            if (key(displayed[k]) == item)
                return int(k);
        return -1;
    };
    for (int i = 0; i < n; ++i) {
        if (stays[std::size_t(i)])
            continue;
        const int from = indexOf(key(result[head + i]), n);
        T item = displayed[from];
        RowTableDetail::removeAt(displayed, from);
        const int to = i == 0 ? int(head) : indexOf(key(result[head + i - 1]), n - 1) + 1;
        RowTableDetail::insertAt(displayed, to, item);
        if (from != to)
            table.moveRow(from, to);
    }
    table.endUpdates();
}
