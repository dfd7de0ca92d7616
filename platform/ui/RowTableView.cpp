/*
 * Shows a scrolling list whose rows come from a delegate, with widgets just for rows in sight, or
 * none where the delegate draws the rows itself. Changes to the rows edit m_rows, the selection
 * and the shown bounds, then call layoutRows, which takes widgets from rows leaving sight and
 * gives them to rows coming in, through one pool per kind of row. The shown bounds must cover each
 * row that holds a widget, since lookups and restyling walk nothing else. Row tops are worked out
 * lazily from the first row down. A drawn row gets a widget when the pointer reaches it, and mouse
 * events are then handed on to that widget.
 */
#include "platform/ui/RowTableView.h"

#include "platform/ui/BandedStyle.h"
#include "platform/ui/UiClock.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <memory>
#include <utility>

namespace {

constexpr double kFadeStep = 1.0 / 60.0;

// A press made on the device's behalf stamps the device's last press with
// its own time; a copy timed zero would make Qt take the next real press
// for a first click and never report the double-click.
void keepTimestamp(QMouseEvent& copy, const QMouseEvent& original)
{
    copy.setTimestamp(original.timestamp());
}

// Presses on a row's own controls (a button) never reach the table; this
// selects the row first, as a click beside them would. A row's text field is
// the row's to the pointer unless it is being edited: presses, drags,
// double-clicks and context menus on it are the table's (else a row could be
// dragged or opened only beside its name), and a click on the field of a row
// that was already selected begins editing once no double-click followed.
// Return ends the editing and gives the focus back to the list, where the
// keys of commands (undo) work again.
class RowPressFilter final : public QObject {
public:
    // Owned by the table. dequeue makes one filter for each row widget it creates, so the state
    // below belongs to the fields of a single row.
    explicit RowPressFilter(RowTableView* table)
        : QObject(table), m_table(table)
    {
        m_editTimer.setSingleShot(true);
        connect(&m_editTimer, &QTimer::timeout, this, [this] { beginEditing(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (auto* field = qobject_cast<QLineEdit*>(watched))
            return fieldEvent(*field, event);
        if (event->type() != QEvent::MouseButtonPress)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Only a plain left press selects. The event is passed on in either case, so the button
        // still works, and a row that is already selected is left alone, which keeps a selection
        // of several rows whole.
        if (mouse->button() != Qt::LeftButton || mouse->modifiers() != Qt::NoModifier)
            return false;
        const int row = rowOf(qobject_cast<QWidget*>(watched));
        if (row >= 0 && !m_table->isRowSelected(row))
            m_table->selectRowAsClicked(row);
        return false;
    }

private:
    int rowOf(QWidget* widget) const
    {
        // Climbs from the control to the widget the table knows as a row. The result is -1 for a
        // control whose row widget has gone back to the pool, so callers have to check it.
        for (; widget; widget = widget->parentWidget())
            if (const int row = m_table->rowForView(widget); row >= 0)
                return row;
        return -1;
    }

    // Focus alone does not mean editing: Qt focuses a clickable field just before it delivers the
    // press, and m_focusedByPress marks that case until the press has been judged.
    bool isEditing(const QLineEdit& field) const { return field.hasFocus() && &field != m_focusedByPress; }

    static bool isEditable(const QLineEdit& field)
    {
        return field.isEnabled() && !field.isReadOnly() && (field.focusPolicy() & Qt::ClickFocus);
    }

    bool fieldEvent(QLineEdit& field, QEvent* event)
    {
        // Returning true keeps the event from the field; returning false lets the field handle it
        // as usual. While the field is being edited its mouse events are its own.
        switch (event->type()) {
        case QEvent::FocusIn:
            // Qt focuses a clickable field before its press is delivered;
            // that press decides whether editing begins.
            m_focusedByPress = static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason ? &field : nullptr;
            return false;
        case QEvent::FocusOut: {
            // An edit the window's deactivation interrupted resumes when
            // the user comes back to it.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            const bool interrupted = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
            // Remembered only for a real edit that a window change or a popup broke off. Any other
            // loss of focus clears it, so the next press on the field is the row's again.
            m_leftWhileEditing = interrupted && m_focusedByPress != &field ? &field : nullptr;
            if (m_focusedByPress == &field)
                m_focusedByPress = nullptr;
            return false;
        }
        case QEvent::KeyPress:
            return keyPress(field, static_cast<QKeyEvent*>(event));
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            if (isEditing(field))
                return false;
            // In a window that is not active, Qt makes the pressed field the
            // window's focus widget without focusing it; the window's
            // activation would then focus it as an edit and the press could
            // no longer drag the row.
            const bool focusOnActivation = !field.hasFocus() && field.window()->focusWidget() == &field;
            if (focusOnActivation && m_leftWhileEditing == &field)
                return false;
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The second press of a double-click arrives while the timer from the first release
            // still runs; stopping it here is what keeps a double-click from starting an edit.
            m_editTimer.stop();
            m_pendingEdit = nullptr;
            if (field.hasFocus() || focusOnActivation)
                m_table->setFocus(Qt::MouseFocusReason);
            m_focusedByPress = nullptr;
            const int row = rowOf(&field);
            const bool single = event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton
                                && mouse->modifiers() == Qt::NoModifier;
            m_pressed = &field;
            // Must be settled before forwardMouse, which lets the table select the row. Asked
            // afterwards, the first click on an unselected row would already count as a click on a
            // selected one and begin editing.
            m_clickMayEdit = single && row >= 0 && m_table->isRowSelected(row) && isEditable(field);
            m_pressPosition = mouse->position();
            forwardMouse(field, mouse);
            return true;
        }
        case QEvent::MouseMove: {
            // Moves and the release follow the field that took the press; without such a press
            // they are left to the field.
            if (m_pressed != &field || isEditing(field))
                return false;
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Once the pointer has gone as far as a drag needs, the click no longer edits, even if
            // the pointer comes back before the release.
            if ((mouse->position() - m_pressPosition).manhattanLength() >= QApplication::startDragDistance())
                m_clickMayEdit = false;
            forwardMouse(field, mouse);
            return true;
        }
        case QEvent::MouseButtonRelease: {
            if (m_pressed != &field || isEditing(field))
                return false;
            m_pressed = nullptr;
            forwardMouse(field, static_cast<QMouseEvent*>(event));
            if (m_clickMayEdit) {
                m_pendingEdit = &field;
                // Editing waits for the full double-click interval, and beginEditing then checks
                // again that it still makes sense.
                m_editTimer.start(QApplication::doubleClickInterval());
            }
            m_clickMayEdit = false;
            return true;
        }
        case QEvent::ContextMenu: {
            if (isEditing(field))
                return false;
            auto* menu = static_cast<QContextMenuEvent*>(event);
            QWidget* viewport = m_table->viewport();
            // The position is turned into the viewport's coordinates, since the table finds the
            // clicked row from there; the global position stays as it was.
            QContextMenuEvent forwarded(menu->reason(), viewport->mapFromGlobal(field.mapToGlobal(menu->pos())), menu->globalPos(),
                                        menu->modifiers());
            QCoreApplication::sendEvent(viewport, &forwarded);
            return true;
        }
        default:
            return false;
        }
    }

    bool keyPress(QLineEdit& field, QKeyEvent* event)
    {
        // The event sent to the field below passes through this filter again. m_inKey lets it
        // through that second time, where it would otherwise be sent round without end.
        if (m_inKey || (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) || !field.hasFocus())
            return false;
        // The field commits first (its editingFinished), then lets the focus go.
        m_inKey = true;
        QCoreApplication::sendEvent(&field, event);
        m_inKey = false;
        // If the commit has already moved the focus elsewhere, it is left there.
        if (field.hasFocus())
            m_table->setFocus(Qt::OtherFocusReason);
        event->accept();
        return true;
    }

    void forwardMouse(QLineEdit& field, QMouseEvent* event)
    {
        QWidget* viewport = m_table->viewport();
        // Sent to the viewport, not to the table, so it takes the same way through viewportEvent
        // as a press made beside the field. Buttons, modifiers and the global position are kept,
        // so the table sees the same gesture.
        QMouseEvent forwarded(event->type(), viewport->mapFromGlobal(field.mapToGlobal(event->position())), event->scenePosition(),
                              event->globalPosition(), event->button(), event->buttons(), event->modifiers(),
                              event->pointingDevice());
        keepTimestamp(forwarded, *event);
        QCoreApplication::sendEvent(viewport, &forwarded);
    }

    void beginEditing()
    {
        QLineEdit* field = m_pendingEdit;
        m_pendingEdit = nullptr;
        // Much can happen while the timer runs: the field may have been deleted (the QPointer is
        // then null), hidden by scrolling or made read-only, and its row may have been deselected.
        // In each case the edit is dropped.
        if (!field || !field->isVisible() || !isEditable(*field))
            return;
        const int row = rowOf(field);
        if (row < 0 || !m_table->isRowSelected(row))
            return;
        // The reason matters: with a mouse reason the FocusIn handler would mark the field as
        // focused by a press, and isEditing would stay false. The cursor then goes where the click
        // was, as m_pressPosition is in the field's own coordinates.
        field->setFocus(Qt::OtherFocusReason);
        field->setCursorPosition(field->cursorPositionAt(m_pressPosition.toPoint()));
    }

    RowTableView* m_table;
    QTimer m_editTimer;
    QPointer<QLineEdit> m_pendingEdit;
    QPointer<QLineEdit> m_pressed;
    QPointer<QLineEdit> m_focusedByPress;
    QPointer<QLineEdit> m_leftWhileEditing;
    QPointF m_pressPosition;
    bool m_clickMayEdit = false;
    bool m_inKey = false;
};

} // namespace

double RowTableDelegate::heightOfRow(RowTableView& table, int)
{
    return table.rowHeight();
}

RowTableView::RowTableView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(int(m_rowHeight));
    drawInBands(verticalScrollBar());
    // The area lays out its bars again after every change of range, one
    // queued pass per change; rows changed many times in one turn ask for
    // one pass, as a view that lays out lazily would.
    if (disconnect(verticalScrollBar(), SIGNAL(rangeChanged(int,int)), this, SLOT(_q_showOrHideScrollBars()))) {
        // Both lambdas share this flag. The first change of range sets it and queues one pass;
        // later changes find it set and return. It is cleared before the layout runs, so a change
        // of range made by that layout queues a pass of its own. If disconnect finds no such
        // connection, Qt's own handling stays in place.
        auto pending = std::make_shared<bool>(false);
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this, pending] {
            if (std::exchange(*pending, true))
                return;
            QMetaObject::invokeMethod(
                this,
                [this, pending] {
                    *pending = false;
                    QMetaObject::invokeMethod(this, "_q_showOrHideScrollBars", Qt::DirectConnection);
                },
                Qt::QueuedConnection);
        });
    }
}

RowTableView::~RowTableView()
{
    // The timer's callback holds this table's pointer, so it must not outlive the table.
    if (m_fadeTimer)
        UiClock::shared().stopTimer(m_fadeTimer);
}

void RowTableView::setDelegate(RowTableDelegate* delegate)
{
    // The rows stay as they are until reloadData asks the new delegate for its own.
    m_delegate = delegate;
}

void RowTableView::registerRowFactory(const QString& identifier, std::function<QWidget*()> factory)
{
    // A new factory for a known identifier serves only widgets made from now on; pooled ones are
    // used up first.
    m_factories[identifier] = std::move(factory);
}

void RowTableView::setRowHeight(double height)
{
    // Rows keep the height they were given when they were made. A new height reaches them with the
    // next reloadData.
    m_rowHeight = height;
    verticalScrollBar()->setSingleStep(std::max(1, int(height)));
}

RowTableView::Row RowTableView::makeRow(int index)
{
    // A Row owns nothing: copying one copies the pointer to its widget, as moveRow does.
    static_assert(std::is_trivially_copyable_v<Row>);
    Row row;
    if (!m_delegate)
        return row;
    // The row stores a small number in place of the identifier. A negative height counts as 0, and
    // layoutRows gives a row of height 0 no widget.
    row.kind = kindOf(m_delegate->identifierForRow(*this, index));
    row.height = std::max(0.0, m_delegate->heightOfRow(*this, index));
    row.group = m_delegate->isGroupRow(*this, index);
    return row;
}

void RowTableView::reloadData()
{
    // The widgets go back to the pool before the rows are cleared, since only the rows know them
    // and their kind. layoutRows can then hand the same widgets out again.
    for (int i = std::max(0, m_shownFirst); i < std::min(m_shownEnd, int(m_rows.size())); ++i)
        if (m_rows[i].view)
            recycle(m_rows[i], i);
    m_rows.clear();
    m_shownFirst = m_shownEnd = 0;
    m_topsValid = 0;
    m_contentHeight = 0;
    const int count = m_delegate ? std::max(0, m_delegate->numberOfRows(*this)) : 0;
    for (int i = 0; i < count; ++i) {
        const Row row = makeRow(i);
        m_contentHeight += row.height;
        m_rows.append(row);
    }
    // The selection is kept by index, not by content: selected indexes past the new end and those
    // that are now group rows are dropped.
    IndexSet kept;
    for (auto index : m_selection)
        if (index < count && !m_rows[index].group)
            kept.addIndex(index);
    if (m_anchor >= count)
        m_anchor = -1;
    // An index may now stand for another row, so there is no earlier selection to compare with,
    // and changedSelection gives none during this notification. If the kept indexes equal the old
    // ones, nobody is told.
    setSelection(kept, true, Before::Unknown);
    layoutRows();
}

void RowTableView::beginUpdates()
{
    ++m_updateLevel;
}

void RowTableView::endUpdates()
{
    // Pairs may nest, and only the outermost end lays out. An end without a begin is ignored, so
    // the level does not go below 0.
    if (m_updateLevel > 0 && --m_updateLevel == 0)
        layoutRows();
}

void RowTableView::removeRows(const IndexSet& rows, bool fade)
{
    const bool fades = fade && isVisible() && !UiClock::durationsZeroed();
    // The shown rows' bounds less the rows removed below them.
    const auto removedBelow = [&rows](int bound) {
        // Counts the removed rows that lie before a bound. Removing 2, 3 and 8 with rows 5 to 9
        // shown (bounds 5 and 10) takes 2 off the first bound and 3 off the second, which leaves 3
        // and 7: the four shown rows that remain.
        int below = 0;
        for (const IndexSet::Range& range : rows.ranges()) {
            if (bound <= 0 || range.location >= IndexSet::Index(bound))
                break;
            below += int(std::min(range.end(), IndexSet::Index(bound)) - range.location);
        }
        return below;
    };
    const int shownFirst = m_shownFirst - removedBelow(m_shownFirst);
    const int shownEnd = m_shownEnd - removedBelow(m_shownEnd);
    // The rows give up their widgets in order, then each run goes at once,
    // from the last: the blocks it touches shift, not the rows after it.
    const qsizetype count = m_rows.size();
    const auto& ranges = rows.ranges();
    for (const IndexSet::Range& range : ranges) {
        const qsizetype from = std::min(qsizetype(range.location), count);
        const qsizetype to = std::min(qsizetype(range.end()), count);
        qsizetype index = from;
        // Each row is still under its old index here, which is the one the delegate hears when a
        // widget is taken away.
        m_rows.visit(from, to, [&](Row& row) {
            m_contentHeight -= row.height;
            if (row.view && fades) {
                QWidget* view = row.view;
                // A fading widget belongs to no row any more, but it is not in the pool yet
                // either, so no other row can take it. It is lowered so that the rows closing up
                // pass over it; endFade later tells the delegate and returns it to the pool.
                row.view = nullptr;
                m_placed.erase(view);
                view->lower();
                startFade(view, false, row.kind, int(index));
            } else if (row.view) {
                recycle(row, int(index));
            }
            ++index;
            return true;
        });
    }
    for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
        const qsizetype from = std::min(qsizetype(range->location), count);
        const qsizetype to = std::min(qsizetype(range->end()), count);
        if (from < to)
            m_rows.remove(from, to - from);
    }
    // Tops above the first removed row stay valid, so a change far down in a long table costs
    // little.
    if (!rows.isEmpty())
        invalidateTops(rows.firstIndex());
    m_shownFirst = shownFirst;
    m_shownEnd = shownEnd;
    // Comes after the shown bounds are set, because setSelection walks them to restyle the
    // widgets.
    removeRowsFromSelection(rows);
    layoutRows();
    // Rows drawn without a widget have nothing else that repaints them
    // when rows come or go above them.
    if (drawsRows())
        viewport()->update();
}

void RowTableView::insertRows(const IndexSet& rows, bool fade)
{
    IndexSet selection = m_selection;
    // Indexes are those after the insertion, so rows go in from the first;
    // one past the end appends. Each shifts the block it lands in.
    std::vector<std::size_t> places;
    places.reserve(std::size_t(rows.count()));
    // With 3 rows in the table, inserting at 1 and 9 gives the places 1 and 4: the second is cut
    // to the end of a table that already counts the first new row.
    for (auto index : rows)
        places.push_back(std::min(std::size_t(index), std::size_t(m_rows.size()) + places.size()));
    // Empty rows go in at each place before the delegate is asked about one of them, so the
    // indexes it is given already fit the finished table.
    for (std::size_t k = 0; k < places.size(); ++k)
        m_rows.insert(qsizetype(places[k]), Row());
    for (const std::size_t place : places) {
        const int at = int(place);
        const Row made = makeRow(at);
        Row& row = m_rows[qsizetype(place)];
        row = made;
        row.fadeIn = fade;
        // Stamped with the current pass, so the wish to fade in holds only for the next layout. A
        // row inserted out of sight therefore does not fade in when it is scrolled to later.
        row.pass = m_layoutPass;
        m_contentHeight += row.height;
        selection.shiftIndexesStartingAtIndex(at, 1);
        if (m_anchor >= at)
            ++m_anchor;
        // With rows 10 to 19 shown, an insertion at 10 moves the bounds to 11 and 21, while one at
        // 15 only moves the end to 21.
        if (at <= m_shownFirst) {
            ++m_shownFirst;
            ++m_shownEnd;
        } else if (at < m_shownEnd) {
            ++m_shownEnd;
        }
    }
    if (!places.empty())
        invalidateTops(places.front());
    // The same rows are selected under new indexes, so the delegate is not told.
    setSelection(selection, false);
    layoutRows();
    // Rows drawn without a widget have nothing else that repaints them
    // when rows come or go above them.
    if (drawsRows())
        viewport()->update();
}

void RowTableView::moveRow(int from, int to)
{
    const int count = int(m_rows.size());
    if (from < 0 || to < 0 || from >= count || to >= count || from == to)
        return;
    // Out and in again: the blocks at both ends shift, not the rows between.
    const Row moved = m_rows[from];
    // `to` is the row's index after the move, counted with the row already taken out.
    m_rows.removeAt(from);
    m_rows.insert(to, moved);
    invalidateTops(std::size_t(std::min(from, to)));
    // The shown rows as a removal at `from` and an insertion at `to`; a
    // moved row keeps its widget, so the rows it went to count as shown.
    m_shownFirst -= from < m_shownFirst ? 1 : 0;
    m_shownEnd -= from < m_shownEnd ? 1 : 0;
    if (to <= m_shownFirst) {
        ++m_shownFirst;
        ++m_shownEnd;
    } else if (to < m_shownEnd) {
        ++m_shownEnd;
    }
    // A widget that moves out of sight with its row is covered by the bounds until the next
    // layout; that pass walks them and takes the widget back. Outside the bounds it would never be
    // found.
    if (m_rows[to].view) {
        m_shownFirst = std::min(m_shownFirst, to);
        m_shownEnd = std::max(m_shownEnd, to + 1);
    }
    IndexSet selection = m_selection;
    const bool selected = selection.containsIndex(from);
    // Shifting down by one overwrites the index of the row taken out, and shifting up makes room
    // where it goes in. With 2 and 5 selected, moving 2 to 4 leaves 4 after the first shift and 5
    // after the second; adding 4 gives 4 and 5.
    selection.shiftIndexesStartingAtIndex(from + 1, -1);
    selection.shiftIndexesStartingAtIndex(to, 1);
    if (selected)
        selection.addIndex(to);
    if (m_anchor == from)
        m_anchor = to;
    setSelection(selection, false);
    layoutRows();
}

int RowTableView::selectedRow() const
{
    return m_selection.isEmpty() ? -1 : int(m_selection.firstIndex());
}

void RowTableView::selectRowIndexes(const IndexSet& rows, bool extend)
{
    IndexSet selection = extend ? m_selection : IndexSet();
    for (auto index : rows) {
        // Group rows and indexes past the end are passed over. Without multiple selection each
        // accepted row replaces the one before it, even when extending, so the last one stays.
        if (index >= IndexSet::Index(m_rows.size()) || m_rows[index].group)
            continue;
        if (!m_multiple)
            selection.removeAllIndexes();
        selection.addIndex(index);
    }
    if (!rows.isEmpty())
        m_anchor = int(rows.lastIndex());
    setSelection(selection);
}

void RowTableView::deselectAll()
{
    setSelection(IndexSet());
}

void RowTableView::setSelection(IndexSet selection, bool notify, Before before)
{
    if (selection == m_selection)
        return;
    // The new selection is in place before widgets are restyled and the delegate is called, so
    // both already see it. Only rows whose state flipped are restyled.
    const IndexSet old = std::exchange(m_selection, std::move(selection));
    for (int i = std::max(0, m_shownFirst); i < std::min(m_shownEnd, int(m_rows.size())); ++i)
        if (m_rows[i].view && old.containsIndex(i) != m_selection.containsIndex(i))
            applyStyle(m_rows[i].view, m_selection.containsIndex(i));
    // The ground behind selected rows is painted by the viewport, not by the row widgets, so it
    // has to repaint as well.
    viewport()->update();
    if (!notify)
        return;
    // What changedSelection compares with: the old selection, the new one (so that nothing counts
    // as changed), or nothing at all.
    const IndexSet* previous = before == Before::Current ? &old : before == Before::Same ? &m_selection : nullptr;
    // The pointer leads to a local variable and is good only while the delegate and the signal are
    // served. A change made from inside a notification puts its own pointer here and gives the
    // outer one back afterwards.
    const IndexSet* outer = std::exchange(m_selectionBefore, previous);
    if (m_delegate)
        m_delegate->selectionDidChange(*this);
    emit selectionChanged();
    m_selectionBefore = outer;
}

std::optional<IndexSet> RowTableView::changedSelection() const
{
    // There is an answer only during a notification whose earlier selection is known. It holds the
    // rows that were added and those that were dropped: from 1 and 2 to 2 and 3 it gives 1 and 3.
    if (!m_selectionBefore)
        return std::nullopt;
    IndexSet added = m_selection;
    added.removeIndexes(*m_selectionBefore);
    IndexSet changed = *m_selectionBefore;
    changed.removeIndexes(m_selection);
    changed.addIndexes(added);
    return changed;
}

void RowTableView::removeRowsFromSelection(const IndexSet& rows)
{
    IndexSet selection = m_selection;
    const auto list = rows.toList();
    // From the last row to the first, so that the indexes still to come keep their meaning. With
    // 1, 4 and 6 selected, removing 2 and 4 gives 1 and 5 after the first step and 1 and 4 after
    // the second. The delegate is told only if a selected row was among those removed.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        selection.shiftIndexesStartingAtIndex(*it + 1, -1);
        if (m_anchor == int(*it))
            m_anchor = -1;
        else if (m_anchor > int(*it))
            --m_anchor;
    }
    // The selection before, in the rows' new indexes, is the new one.
    setSelection(selection, selection.count() != m_selection.count(), Before::Same);
}

// Rounded up so that the last part of a point can be scrolled to: 100.4 gives 101. The small
// allowance keeps a sum such as 100.0000001 at 100.
int RowTableView::contentHeight() const
{
    // The sum kept through changes may be a rounding off the rows' own.
    return m_rows.empty() ? 0 : int(std::ceil(std::max(0.0, m_contentHeight) - 1e-6));
}

void RowTableView::extendTops(std::size_t count, double y) const
{
    const std::size_t rowCount = std::size_t(m_rows.size());
    count = std::min(count, rowCount);
    // m_tops holds good values for the first m_topsValid rows, and the work goes on from there. It
    // stops at `count` rows or at the first row that starts beyond y: with rows 20 high and y 50
    // the tops 0, 20 and 40 are stored and three rows are valid.
    std::size_t i = m_topsValid;
    if (i >= count)
        return;
    double top = i == 0 ? 0 : m_tops[i - 1] + m_rows[qsizetype(i) - 1].height;
    if (top > y)
        return;
    m_tops.resize(rowCount);
    i = std::size_t(m_rows.visit(qsizetype(i), qsizetype(count), [&, k = i](const Row& row) mutable {
        if (top > y)
            return false;
        m_tops[k++] = top;
        top += row.height;
        return true;
    }));
    m_topsValid = i;
    // Once each row has been added up, the fresh sum replaces the running one and clears the
    // rounding errors that insertions and removals left in it.
    if (i == rowCount)
        m_contentHeight = top;
}

int RowTableView::firstRowEndingBelow(double y) const
{
    // A binary search over the valid tops, so the caller must first have worked them out as far as
    // y. A row that ends exactly at y is passed over: with rows 20 high, y 20 gives row 1. If no
    // valid row ends below y, the result is m_topsValid.
    std::size_t low = 0;
    std::size_t high = m_topsValid;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (m_tops[middle] + m_rows[middle].height <= y)
            low = middle + 1;
        else
            high = middle;
    }
    return int(low);
}

void RowTableView::enableUpdates(QWidget* view) const
{
    // A row made while the hidden viewport's updates were off keeps them off
    // once the viewport's come back, and would never paint.
    if (!view->updatesEnabled() && viewport()->updatesEnabled())
        view->setUpdatesEnabled(true);
}

void RowTableView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    for (QWidget* view : m_placed)
        enableUpdates(view);
}

void RowTableView::layoutRows()
{
    // Between beginUpdates and endUpdates nothing is laid out; the outermost endUpdates makes up
    // for it.
    if (m_updateLevel > 0)
        return;
    const int height = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(std::max(1, height));
    bar->setRange(0, std::max(0, contentHeight() - height));
    // Read only after setRange, which pulls the value back when the content has shrunk. With 1000
    // points of content in a viewport of 300 the bar goes to 700; if the content falls to 500, a
    // value of 700 becomes 200.
    const double top = bar->value();
    const double bottom = top + height;
    // Only the rows in sight and those that were are visited: the others
    // hold no widget, and flags left on them belong to an older pass.
    ensureTopsThrough(bottom);
    const int first = firstRowEndingBelow(top);
    int end = first;
    while (end < int(m_topsValid) && m_tops[end] < bottom)
        ++end;
    const auto inSight = [&](int i) { return i >= first && i < end && m_rows[i].height > 0; };
    // Rows leaving sight give their widgets back without hiding them, so
    // rows coming into sight in the same pass take them as they stand;
    // only what is left over is hidden at the end.
    std::vector<QWidget*> leaving;
    for (int i = std::max(0, m_shownFirst); i < std::min(m_shownEnd, int(m_rows.size())); ++i) {
        Row& row = m_rows[i];
        if (row.view && !inSight(i)) {
            leaving.push_back(row.view);
            recycle(row, i, false);
        }
    }
    m_shownFirst = first;
    m_shownEnd = end;
    const bool drawn = drawsRows();
    // Without mouse tracking Qt reports moves only while a button is held, and drawn rows would
    // not get their widgets on hover.
    if (drawn && !viewport()->hasMouseTracking())
        viewport()->setMouseTracking(true);
    const bool fades = isVisible() && !UiClock::durationsZeroed();
    const int width = viewport()->width();
    for (int i = first; i < end; ++i) {
        Row& row = m_rows[i];
        if (!inSight(i))
            continue;
        // Wishes from an older pass are dropped, such as those of a row that was inserted out of
        // sight and is scrolled to only now.
        if (!flagsCurrent(row)) {
            row.fadeIn = false;
            row.wanted = false;
        }
        // A drawn row fades in as a widget.
        if (drawn && row.fadeIn && fades)
            row.wanted = true;
        // A drawn row that nobody asked a widget for is left to paintEvent.
        if (drawn && !row.wanted && !row.view) {
            row.fadeIn = false;
            continue;
        }
        const QRect frame(0, int(std::round(m_tops[i] - top)), width, int(std::round(row.height)));
        if (!row.view)
            placeView(row, i, frame);
        else if (row.view->geometry() != frame)
            row.view->setGeometry(frame);
    }
    // Flags set before this pass are out of date from here on; wantView and insertRows stamp
    // theirs with the new number.
    ++m_layoutPass;
    // A leaving widget that another row took in this pass is in m_placed again and stays shown.
    for (QWidget* view : leaving)
        if (!m_placed.count(view))
            view->hide();
}

void RowTableView::placeView(Row& row, int index, const QRect& frame)
{
    if (row.view)
        return;
    row.view = dequeue(row.kind);
    // Without a factory for its kind the row simply stays empty.
    if (!row.view)
        return;
    m_placed.insert(row.view);
    if (row.view->geometry() != frame)
        row.view->setGeometry(frame);
    // Size, style and content are set before the widget is shown, so a new row does not first
    // appear with its old or empty content.
    applyStyle(row.view, m_selection.containsIndex(index));
    if (m_delegate)
        m_delegate->didAddRow(*this, row.view, index);
    enableUpdates(row.view);
    if (row.view->isHidden())
        row.view->show();
    if (row.fadeIn && flagsCurrent(row))
        startFade(row.view, true, row.kind, index);
    row.fadeIn = false;
}

quint16 RowTableView::kindOf(const QString& identifier)
{
    // A table has few identifiers.
    const auto it = std::find(m_kinds.begin(), m_kinds.end(), identifier);
    if (it != m_kinds.end())
        return quint16(it - m_kinds.begin());
    // A kind is the index into both m_kinds and m_pool, so the two must grow together. Rows store
    // the number, so an entry must not be removed or moved.
    m_kinds.push_back(identifier);
    m_pool.emplace_back();
    return quint16(m_kinds.size() - 1);
}

QWidget* RowTableView::dequeue(quint32 kind)
{
    auto& pool = m_pool[kind];
    // The widget returned last is taken first. During a layout that is one which has just left
    // sight and is still visible, so it need not be hidden and shown again.
    if (!pool.empty()) {
        QWidget* view = pool.back();
        pool.pop_back();
        return view;
    }
    const auto factory = m_factories.find(m_kinds[kind]);
    if (factory == m_factories.end() || !factory->second)
        return nullptr;
    QWidget* view = factory->second();
    if (!view)
        return nullptr;
    view->setParent(viewport());
    auto* filter = new RowPressFilter(this);
    // Only the children that exist now are watched. A control that the row adds later gets no
    // filter, and a press on it would not select the row.
    for (QWidget* child : view->findChildren<QWidget*>())
        child->installEventFilter(filter);
    return view;
}

void RowTableView::recycle(Row& row, int index, bool hide)
{
    QWidget* view = row.view;
    // The row lets go of the widget before the delegate is called, so a lookup made from there no
    // longer finds it under this row.
    row.view = nullptr;
    row.wanted = false;
    m_placed.erase(view);
    // A fade still running on the widget is cut off along with its effect; otherwise the next row
    // to use the widget would start half transparent and go on fading.
    for (auto it = m_fades.begin(); it != m_fades.end();) {
        if (it->view == view) {
            view->setGraphicsEffect(nullptr);
            it = m_fades.erase(it);
        } else {
            ++it;
        }
    }
    if (hide)
        view->hide();
    if (m_delegate)
        m_delegate->didRemoveRow(*this, view, index);
    m_pool[row.kind].push_back(view);
}

void RowTableView::startFade(QWidget* view, bool in, quint32 kind, int row)
{
    Fade fade{view, UiClock::shared().now(), in, kind, row};
    // With durations switched off the end state is reached at once, and a widget fading out still
    // goes through endFade to the pool.
    if (UiClock::durationsZeroed()) {
        endFade(fade);
        return;
    }
    // setGraphicsEffect hands the effect to the widget, and setting null later deletes it.
    auto* effect = new QGraphicsOpacityEffect(view);
    effect->setOpacity(in ? 0.0 : 1.0);
    view->setGraphicsEffect(effect);
    m_fades.push_back(fade);
    // One timer serves every running fade; stepFades stops it when none is left.
    if (!m_fadeTimer)
        m_fadeTimer = UiClock::shared().startTimer(kFadeStep, kFadeStep, [this] { stepFades(); });
}

void RowTableView::stepFades()
{
    const double now = UiClock::shared().now();
    // Ended fades are gathered first and finished after the loop, because endFade calls the
    // delegate, and a call from there back into the table could change m_fades during the walk.
    std::vector<Fade> ended;
    for (auto it = m_fades.begin(); it != m_fades.end();) {
        const double t = (now - it->start) / kFadeDuration;
        if (!it->view || t >= 1) {
            ended.push_back(*it);
            it = m_fades.erase(it);
            continue;
        }
        // A quarter of the way through, a widget fading in has opacity 0.25 and one fading out
        // 0.75.
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(it->view->graphicsEffect()))
            effect->setOpacity(it->in ? t : 1 - t);
        ++it;
    }
    for (Fade& fade : ended)
        endFade(fade);
    if (m_fades.empty() && m_fadeTimer) {
        UiClock::shared().stopTimer(m_fadeTimer);
        m_fadeTimer = 0;
    }
}

void RowTableView::endFade(Fade& fade)
{
    if (!fade.view)
        return;
    fade.view->setGraphicsEffect(nullptr);
    // A row that faded in keeps its widget. One that faded out is hidden, reported to the delegate
    // under the index it had before its removal, and returned to the pool.
    if (fade.in)
        return;
    fade.view->hide();
    if (m_delegate)
        m_delegate->didRemoveRow(*this, fade.view, fade.row);
    m_pool[fade.kind].push_back(fade.view);
}

void RowTableView::applyStyle(QWidget* view, bool selected)
{
    if (auto* cell = dynamic_cast<RowTableCell*>(view))
        cell->setBackgroundStyle(selected ? 1 : 0);
}

int RowTableView::rowAtPoint(const QPoint& point) const
{
    // The point is in the viewport's coordinates; the scroll value turns it into a place in the
    // content. Points above the first row or below the last give -1.
    const double y = point.y() + verticalScrollBar()->value();
    if (y < 0)
        return -1;
    ensureTopsThrough(y);
    const int row = firstRowEndingBelow(y);
    return row < int(m_topsValid) && m_tops[row] <= y ? row : -1;
}

QRect RowTableView::rectOfRow(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return {};
    // Needs the tops of the rows above, so asking for a row far down works them out that far. The
    // result is in the viewport's coordinates and may lie outside it.
    ensureTops(std::size_t(row) + 1);
    const Row& r = m_rows[row];
    return QRect(0, int(std::round(m_tops[row] - verticalScrollBar()->value())), viewport()->width(),
                 int(std::round(r.height)));
}

QWidget* RowTableView::viewAtRow(int row, bool makeIfNecessary)
{
    if (row < 0 || row >= int(m_rows.size()))
        return nullptr;
    if (!m_rows[row].view && makeIfNecessary) {
        // Asking for a widget scrolls the table, since only rows in sight hold one. A drawn row
        // must also be marked as wanted or layoutRows would pass it over. Between beginUpdates and
        // endUpdates no layout runs, so the result can still be null.
        scrollRowToVisible(row);
        if (drawsRows()) {
            m_rows[row].wanted = true;
            m_rows[row].pass = m_layoutPass;
        }
        layoutRows();
    }
    return m_rows[row].view;
}

void RowTableView::updateRow(int row)
{
    const QRect rect = rectOfRow(row);
    if (rect.bottom() >= 0 && rect.top() < viewport()->height())
        viewport()->update(rect);
}

bool RowTableView::drawsRows()
{
    return m_delegate && m_delegate->drawsRows(*this);
}

bool RowTableView::wantView(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return false;
    Row& r = m_rows[row];
    if (r.view)
        return true;
    if (!drawsRows() || m_updateLevel > 0)
        return false;
    ensureTops(std::size_t(row) + 1);
    const double top = verticalScrollBar()->value();
    const double rowTop = m_tops[row];
    // Unlike viewAtRow this does not scroll: a row out of sight gets no widget.
    if (!(rowTop < top + viewport()->height() && rowTop + r.height > top && r.height > 0))
        return false;
    r.wanted = true;
    r.pass = m_layoutPass;
    layoutRows();
    // Still false when the row's kind has no factory to make a widget.
    return r.view != nullptr;
}

bool RowTableView::forwardToNewView(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    const int row = rowAtPoint(point);
    // Only for a press on a drawn row that can get a widget now. In other cases the table handles
    // the event itself.
    if (row < 0 || m_rows[row].view || !drawsRows() || !wantView(row))
        return false;
    // Ignored there, it comes back up through the row to the table, which
    // then handles it as a press on a row with a widget.
    QWidget* target = viewport()->childAt(point);
    if (!target)
        return false;
    // While the press is being sent, mousePressEvent uses these flags to note that it came back
    // unhandled. The target is kept for the moves and the release only if it did not. Either way
    // the press has been dealt with, so the result is true.
    m_forwarding = true;
    m_forwardReturned = false;
    sendMouse(target, event);
    m_forwarding = false;
    m_forwardTarget = m_forwardReturned ? nullptr : target;
    return true;
}

bool RowTableView::sendMouse(QWidget* target, QMouseEvent* event)
{
    const QPointF local = target->mapFrom(viewport(), event->position());
    QMouseEvent forwarded(event->type(), local, event->scenePosition(), event->globalPosition(), event->button(),
                          event->buttons(), event->modifiers(), event->pointingDevice());
    keepTimestamp(forwarded, *event);
    QCoreApplication::sendEvent(target, &forwarded);
    return forwarded.isAccepted();
}

bool RowTableView::viewportEvent(QEvent* event)
{
    // The row under the pointer gets its widget, for its hover and controls.
    if (event->type() == QEvent::MouseMove && drawsRows()) {
        const int row = rowAtPoint(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (row >= 0 && !m_rows[row].view)
            wantView(row);
    }
    return QAbstractScrollArea::viewportEvent(event);
}

int RowTableView::rowForView(const QWidget* view) const
{
    if (!view)
        return -1;
    // Looks only within the shown bounds, so they must cover each row that has a widget.
    for (int i = std::max(0, m_shownFirst); i < std::min(m_shownEnd, int(m_rows.size())); ++i)
        if (m_rows[i].view == view)
            return i;
    return -1;
}

void RowTableView::scrollRowToVisible(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    ensureTops(std::size_t(row) + 1);
    const Row& r = m_rows[row];
    QScrollBar* bar = verticalScrollBar();
    // The rows may have changed since the last layout, and setValue would be cut to the old range.
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
    // Scrolls no further than needed. In a viewport of 300 at the top of the content, a row 20
    // high that starts at 400 gives 120, which puts its lower edge at the bottom of the viewport.
    const double rowTop = m_tops[row];
    if (rowTop < bar->value())
        bar->setValue(int(rowTop));
    else if (rowTop + r.height > bar->value() + viewport()->height())
        bar->setValue(int(std::ceil(rowTop + r.height - viewport()->height())));
}

void RowTableView::enumerateAvailableRowViews(const std::function<void(QWidget*, int)>& body)
{
    for (int i = std::max(0, m_shownFirst); i < std::min(m_shownEnd, int(m_rows.size())); ++i)
        if (m_rows[i].view)
            body(m_rows[i].view, i);
}

QPixmap RowTableView::dragImageForRows(const IndexSet& rows)
{
    // The rows with widgets, and drawn rows in sight as they are drawn.
    const bool drawn = drawsRows();
    // The first loop picks the rows and adds up their heights, as the image needs its size before
    // it can be painted. The rows are stacked without gaps, even if others lie between them in the
    // table.
    std::vector<int> shown;
    int height = 0;
    for (auto index : rows) {
        if (index >= IndexSet::Index(m_rows.size()))
            continue;
        const int row = int(index);
        const QRect rect = rectOfRow(row);
        const bool inSight = rect.bottom() >= 0 && rect.top() < viewport()->height();
        if (!m_rows[row].view && !(drawn && inSight))
            continue;
        shown.push_back(row);
        height += m_rows[row].view ? m_rows[row].view->height() : rect.height();
    }
    const qreal ratio = devicePixelRatioF();
    // Made in device pixels so that it stays sharp on dense screens, and at least one row high so
    // that it is not empty when none of the rows can be shown.
    QPixmap image(QSize(viewport()->width(), std::max(height, int(m_rowHeight))) * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    int y = 0;
    for (const int row : shown) {
        if (QWidget* view = m_rows[row].view) {
            // Unselected, as drawn rows are: the selection's light text
            // would vanish without the selection's ground behind it.
            const bool selected = isRowSelected(row);
            if (selected)
                applyStyle(view, false);
            // DrawChildren alone leaves out the widget's own background, so the image stays
            // transparent around the content.
            view->render(&painter, QPoint(0, y), QRegion(), QWidget::DrawChildren);
            if (selected)
                applyStyle(view, true);
            y += view->height();
            continue;
        }
        const QRect rect(0, y, viewport()->width(), rectOfRow(row).height());
        painter.save();
        // A row without a widget is in the list only if drawsRows said yes, which needs a
        // delegate, so the pointer is set here.
        m_delegate->drawRow(*this, painter, row, rect, false);
        painter.restore();
        y += rect.height();
    }
    return image;
}

Qt::DropAction RowTableView::startDrag(QMimeData* data, const IndexSet& rows, Qt::DropActions actions)
{
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(dragImageForRows(rows));
    const QRect first = rectOfRow(int(rows.firstIndex()));
    // Keeps the pointer at the spot where it took hold of the rows: pressed at y 130 with the
    // first row starting at 120, the image hangs 10 points above it.
    drag->setHotSpot(m_pressPoint - first.topLeft());
    // Returns only when the drag is over; events go on being handled meanwhile, so the rows may
    // have changed by then.
    return drag->exec(actions);
}

QSize RowTableView::sizeHint() const
{
    return {200, 200};
}

void RowTableView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QColor fill = palette().color(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
    // Only the selected rows in sight: tops below them are not worked out.
    const double scrolled = verticalScrollBar()->value();
    ensureTopsThrough(scrolled);
    const int firstInSight = firstRowEndingBelow(scrolled);
    // Starts at the first selected row that is not above the viewport and stops at the first one
    // below it, so a large selection costs no more than the part in sight.
    for (auto index = m_selection.indexGreaterThanOrEqualToIndex(IndexSet::Index(firstInSight));
         index != IndexSet::NotFound && index < IndexSet::Index(m_rows.size());
         index = m_selection.indexGreaterThanIndex(index)) {
        const QRect rect = rectOfRow(int(index));
        if (rect.top() >= viewport()->height())
            break;
        if (rect.bottom() >= 0)
            painter.fillRect(rect, fill);
    }
    if (!drawsRows() || m_rows.empty())
        return;
    const QRect area = event->rect();
    const int first = std::max(0, rowAtPoint(QPoint(0, std::max(0, area.top()))));
    for (int i = first; i < int(m_rows.size()); ++i) {
        const QRect rect = rectOfRow(i);
        if (rect.top() > area.bottom())
            break;
        // Rows with a widget paint themselves.
        if (m_rows[i].view || rect.height() <= 0 || rect.bottom() < area.top())
            continue;
        // Whatever pen, font or clip the delegate sets is undone before the next row. The
        // selection's ground is already painted, so drawRow draws on top of it.
        painter.save();
        m_delegate->drawRow(*this, painter, i, rect, m_selection.containsIndex(i));
        painter.restore();
    }
}

void RowTableView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    layoutRows();
}

void RowTableView::scrollContentsBy(int dx, int dy)
{
    // The rows in sight move together with the pixels; layout then only
    // fills the rows that came into sight.
    viewport()->scroll(dx, dy);
    layoutRows();
    viewport()->update();
}

namespace {

// The cause of selection changes until the handler returns.
class SelectionCauseScope {
public:
    SelectionCauseScope(RowTableView::SelectionCause& cause, RowTableView::SelectionCause now) : m_cause(cause)
    {
        m_cause = now;
    }
    // Goes back to Code and not to the cause set before, so changes made outside a handler count
    // as the program's own.
    ~SelectionCauseScope() { m_cause = RowTableView::SelectionCause::Code; }

private:
    RowTableView::SelectionCause& m_cause;
};

}  // namespace

void RowTableView::mousePressEvent(QMouseEvent* event)
{
    // While a press is being forwarded, arriving here means the new widget did not take it, so the
    // table handles it after all. Otherwise a press on a drawn row is first offered to a widget
    // made for it.
    if (m_forwarding)
        m_forwardReturned = true;
    else if (forwardToNewView(event))
        return;
    const SelectionCauseScope cause(m_selectionCause, SelectionCause::Click);
    const QPoint point = event->position().toPoint();
    const int row = rowAtPoint(point);
    m_pressRow = row;
    m_pressPoint = point;
    m_pendingSingle = false;
    m_dragging = false;
    // Other buttons only record where they were pressed; the selection stays as it is.
    if (event->button() != Qt::LeftButton)
        return;
    if (row < 0) {
        deselectAll();
        return;
    }
    if (m_rows[row].group)
        return;
    const auto modifiers = event->modifiers();
    if (m_multiple && (modifiers & Qt::ControlModifier)) {
        IndexSet selection = m_selection;
        if (selection.containsIndex(row))
            selection.removeIndex(row);
        else
            selection.addIndex(row);
        m_anchor = row;
        setSelection(selection);
        return;
    }
    if (m_multiple && (modifiers & Qt::ShiftModifier) && m_anchor >= 0) {
        IndexSet selection;
        // The anchor stays where it is, so the next shift-click starts from the same row: from
        // anchor 3 a click on 6 selects 3 to 6, and one on 1 then selects 1 to 3.
        for (int i = std::min(m_anchor, row); i <= std::max(m_anchor, row); ++i)
            if (!m_rows[i].group)
                selection.addIndex(i);
        setSelection(selection);
        return;
    }
    if (m_selection.containsIndex(row) && m_selection.count() > 1) {
        // Several selected rows may be about to be dragged together.
        m_pendingSingle = true;
        return;
    }
    // Reached by a plain press on a row that is not part of a larger selection; the row becomes
    // the starting point for later shift-clicks.
    m_anchor = row;
    setSelection(IndexSet(row));
}

void RowTableView::selectRowAsClicked(int row)
{
    if (row < 0 || row >= int(m_rows.size()) || m_rows[row].group)
        return;
    const SelectionCauseScope cause(m_selectionCause, SelectionCause::Click);
    m_anchor = row;
    setSelection(IndexSet(row));
}

void RowTableView::mouseMoveEvent(QMouseEvent* event)
{
    // The press was taken by a widget made for it, so the moves that follow are that widget's too
    // and must not start a drag of rows.
    if (m_forwardTarget && !m_forwarding) {
        m_forwarding = true;
        sendMouse(m_forwardTarget, event);
        m_forwarding = false;
        return;
    }
    if (!(event->buttons() & Qt::LeftButton) || m_pressRow < 0 || m_dragging)
        return;
    if ((event->position().toPoint() - m_pressPoint).manhattanLength() < QApplication::startDragDistance())
        return;
    // Set before the delegate is called, since startDrag handles events until the drop and a
    // further move could otherwise begin a second drag. A press that left its row unselected
    // starts no drag.
    m_dragging = true;
    m_pendingSingle = false;
    if (m_delegate && m_selection.containsIndex(m_pressRow))
        m_delegate->beginDrag(*this, m_selection);
}

void RowTableView::mouseReleaseEvent(QMouseEvent* event)
{
    // The rest of a press handed to a drawn row's new widget goes there.
    if (m_forwardTarget && !m_forwarding) {
        // The target is let go before the release is sent, so the table is ready for a new press
        // whatever the widget does in answer. The QPointer goes null if the widget is deleted.
        QPointer<QWidget> target = m_forwardTarget;
        m_forwardTarget = nullptr;
        m_forwarding = true;
        sendMouse(target, event);
        m_forwarding = false;
        return;
    }
    const SelectionCauseScope cause(m_selectionCause, SelectionCause::Click);
    // No drag came of the press, so a click on one of several selected rows now selects that row
    // alone. The index is checked again because rows may have gone since the press.
    if (m_pendingSingle && m_pressRow >= 0 && m_pressRow < int(m_rows.size())) {
        m_anchor = m_pressRow;
        setSelection(IndexSet(m_pressRow));
    }
    m_pendingSingle = false;
    m_pressRow = -1;
    m_dragging = false;
}

void RowTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!m_forwarding && forwardToNewView(event))
        return;
    // Qt sends a double-click in place of the second press, so the usual handling of a press has
    // to run here as well.
    mousePressEvent(event);
    const int row = rowAtPoint(event->position().toPoint());
    if (event->button() == Qt::LeftButton && row >= 0 && m_delegate)
        m_delegate->doubleClicked(*this, row);
}

void RowTableView::contextMenuEvent(QContextMenuEvent* event)
{
    int row = -1;
    // A menu opened by key has no row under the pointer to go by, so it is for the first selected
    // row, or -1 without one.
    if (event->reason() == QContextMenuEvent::Keyboard)
        row = selectedRow();
    else
        row = rowAtPoint(viewport()->mapFrom(this, mapFromGlobal(event->globalPos())));
    // Good only while the delegate handles the request. The selection is not changed, so the
    // clicked row may lie outside it.
    m_clickedRow = row;
    if (m_delegate)
        m_delegate->contextMenuRequested(*this, row, event->globalPos());
    m_clickedRow = -1;
    event->accept();
}

void RowTableView::keyPressEvent(QKeyEvent* event)
{
    const SelectionCauseScope cause(m_selectionCause, SelectionCause::Keyboard);
    const int count = int(m_rows.size());
    // Steps over group rows in the given direction and gives -1 if no other row is left that way.
    auto selectable = [&](int from, int step) {
        for (int i = from; i >= 0 && i < count; i += step)
            if (!m_rows[i].group)
                return i;
        return -1;
    };
    int target = -1;
    switch (event->key()) {
    case Qt::Key_Up:
        // Up goes on from the first selected row and Down from the last. With 4 and 5 selected and
        // row 3 a group, Up gives 2. With nothing selected, Up begins at the last row and Down at
        // the first.
        target = selectable(m_selection.isEmpty() ? count - 1 : int(m_selection.firstIndex()) - 1, -1);
        break;
    case Qt::Key_Down:
        target = selectable(m_selection.isEmpty() ? 0 : int(m_selection.lastIndex()) + 1, 1);
        break;
    case Qt::Key_Home:
        target = selectable(0, 1);
        break;
    case Qt::Key_End:
        target = selectable(count - 1, -1);
        break;
    default:
        if (m_multiple && event->matches(QKeySequence::SelectAll)) {
            IndexSet all;
            for (int i = 0; i < count; ++i)
                if (!m_rows[i].group)
                    all.addIndex(i);
            setSelection(all);
            return;
        }
        // The delegate sees a key only if it is neither one of the four above nor the select-all
        // shortcut; what it does not handle goes to the scroll area.
        if (m_delegate && m_delegate->keyPressed(*this, event))
            return;
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // At either end there is nowhere to go, and the selection stays as it is.
    if (target < 0)
        return;
    // With shift the new row is added to those selected, so the selection grows at the end the key
    // points to.
    if (m_multiple && (event->modifiers() & Qt::ShiftModifier))
        selectRowIndexes(IndexSet(target), true);
    else
        selectRowIndexes(IndexSet(target), false);
    scrollRowToVisible(target);
}
