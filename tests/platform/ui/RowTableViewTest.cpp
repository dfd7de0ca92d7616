/*
 * Drives a table that keeps widgets for the rows in sight and asks its delegate for everything
 * else. The tests change the delegate's item list first and then tell the table of the same
 * change, or reload it, because the table asks back by index into that list. Cells remember the
 * item they were given, so after scrolling, inserting, moving or removing, the helpers can compare
 * what stands on screen with positions worked out from the items alone. Fades run on a fake clock
 * that the tests move forward themselves.
 */
#include "platform/ui/RowTableView.h"

#include "tests/support/UiTestSupport.h"

#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

// Handled through shared pointers, so an item is recognised by being the same object and not by
// its name. At the default height of 20, five rows fill the fixture's 100 pixel table.
struct Item {
    QString name;
    bool group = false;
    double height = 20;
};
using ItemPtr = std::shared_ptr<Item>;

// Row widget that records what the table did to it. The delegate sets item when the widget is put
// on a row and clears it when it is taken off, so a stale or missing notice shows up as the wrong
// item.
class Cell final : public QWidget, public RowTableCell {
public:
    Cell()
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        field = new QLineEdit(this);
        layout->addWidget(field);
    }
    void setBackgroundStyle(qint64 value) override { style = value; }

    // Fills the cell, so a press on it tests that a child widget taking the mouse still selects
    // the row. Owned by the cell.
    QLineEdit* field;
    ItemPtr item;
    // The tests expect 1 on a selected row and 0 on others; -1 means the table has not styled this
    // cell yet.
    qint64 style = -1;
};

// Both the table's data and the record of its calls. Rows are plain indexes into items, without
// range checks, so items and table must agree whenever the table may ask.
class Delegate final : public RowTableDelegate {
public:
    int numberOfRows(RowTableView&) override { return int(items.size()); }
    QString identifierForRow(RowTableView&, int row) override { return items[row]->group ? "group" : "cell"; }
    double heightOfRow(RowTableView&, int row) override { return items[row]->height; }
    bool isGroupRow(RowTableView&, int row) override { return items[row]->group; }
    void didAddRow(RowTableView&, QWidget* view, int row) override
    {
        ++added;
        // Group rows hold a label instead of a cell; for them the cast gives null and only the
        // count changes.
        if (auto* cell = dynamic_cast<Cell*>(view))
            cell->item = items[row];
    }
    void didRemoveRow(RowTableView&, QWidget* view, int) override
    {
        ++removed;
        // Cleared so that a widget reused without a new didAddRow would be caught holding no item.
        if (auto* cell = dynamic_cast<Cell*>(view))
            cell->item = nullptr;
    }
    void doubleClicked(RowTableView&, int row) override { doubleClickedRow = row; }
    // Copied during the call, because changedSelection answers nothing once the change is over.
    void selectionDidChange(RowTableView& table) override { told.push_back(table.changedSelection()); }
    bool drawsRows(RowTableView&) override { return draws; }
    void drawRow(RowTableView&, QPainter&, int row, const QRect& rect, bool selected) override
    {
        drawn.push_back({row, rect, selected});
    }
    void contextMenuRequested(RowTableView& table, int row, const QPoint&) override
    {
        contextRow = row;
        // Read inside the request, as clickedRow goes back to -1 when the menu is done.
        clickedDuringMenu = table.clickedRow();
    }

    QList<ItemPtr> items;
    int added = 0;
    int removed = 0;
    int doubleClickedRow = -1;
    // Starts at -2 because -1 is a real answer meaning no row; so a request that never came can be
    // told from one beside the rows.
    int contextRow = -2;
    int clickedDuringMenu = -2;
    bool draws = false;
    struct Drawn {
        int row;
        QRect rect;
        bool selected;
    };
    // One entry for each drawRow call, added up until a test clears it.
    std::vector<Drawn> drawn;
    std::vector<std::optional<IndexSet>> told;  // changedSelection at each change
};

QList<ItemPtr> makeItems(int count)
{
    QList<ItemPtr> items;
    for (int i = 0; i < count; ++i)
        items.push_back(std::make_shared<Item>(Item{QString::number(i)}));
    return items;
}

// A 200 by 100 table, shown with no rows yet; a test fills delegate.items and calls reloadData.
// The clock is declared before the table and so outlives it.
class RowTableViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        table.setDelegate(&delegate);
        table.registerRowFactory("cell", [this] {
            // Counts cells really built, so a test can tell reuse from making new ones. Labels for
            // group rows are not counted.
            ++made;
            return new Cell;
        });
        table.registerRowFactory("group", [] { return new QLabel("group"); });
        table.resize(200, 100);
        table.show();
    }

    // Every placed widget shows the item of its own row.
    void expectViewsMatchRows()
    {
        int placed = 0;
        table.enumerateAvailableRowViews([&](QWidget* view, int row) {
            ++placed;
            if (auto* cell = dynamic_cast<Cell*>(view)) {
                // Compares the pointers, so two items of the same name do not pass for each other.
                EXPECT_EQ(cell->item, delegate.items[row]) << "row " << row;
                EXPECT_EQ(cell->geometry(), table.rectOfRow(row));
            }
        });
        // Guards against passing with nothing checked, which also means that a table without rows
        // must not be handed to this helper.
        EXPECT_GT(placed, 0);
    }

    void click(int row, Qt::KeyboardModifiers modifiers = {})
    {
        // The row has to be in sight, since the point is taken from its present place in the
        // viewport.
        QTest::mouseClick(table.viewport(), Qt::LeftButton, modifiers, table.rectOfRow(row).center() + QPoint(0, 0));
    }

    // The rows' tops as the items give them, one past the end last.
    std::vector<int> expectedTops() const
    {
        // Holds one entry more than there are rows, so a row's lower edge is the next entry.
        // Heights of 20, 45 and 20 give 0, 20, 65 and 85.
        std::vector<int> tops{0};
        for (const ItemPtr& item : delegate.items)
            tops.push_back(tops.back() + int(item->height));
        return tops;
    }

    // Every row stands where the items put it, the scroll range ends at the
    // last row, and exactly the rows in sight hold widgets, each its own
    // row's; no widget is left standing elsewhere.
    void expectLaidOutAsTheItems()
    {
        const std::vector<int> tops = expectedTops();
        const int value = table.verticalScrollBar()->value();
        const int height = table.viewport()->height();
        // The range is what does not fit: 400 rows of 20 in a 100 high viewport would scroll to
        // 7900. Rows that all fit leave it at 0.
        EXPECT_EQ(table.verticalScrollBar()->maximum(), std::max(0, tops.back() - height));
        for (int row = 0; row < int(delegate.items.size()); ++row)
            ASSERT_EQ(table.rectOfRow(row).top(), tops[row] - value) << "row " << row;
        int inSight = 0;
        for (int row = 0; row < int(delegate.items.size()); ++row) {
            // A row counts if any part of it shows. Scrolled by 30 in a 100 high viewport with
            // rows of 20, row 1 (20 to 40) and row 6 (120 to 140) count, while row 0 and row 7 do
            // not. A row of height 0 never does.
            const bool shown = tops[row] < value + height && tops[row + 1] > value && delegate.items[row]->height > 0;
            inSight += shown ? 1 : 0;
            if (shown) {
                // For a first row cut off at the top this point lies above the viewport, and the
                // table must still find the row.
                EXPECT_EQ(table.rowAtPoint(QPoint(5, tops[row] - value)), row);
                if (!delegate.draws) {
                    EXPECT_TRUE(table.viewAtRow(row)) << "row " << row;
                }
            } else {
                // Without its second argument viewAtRow does not make a widget, so asking here
                // does not disturb what is being checked.
                EXPECT_EQ(table.viewAtRow(row), nullptr) << "row " << row;
            }
        }
        if (!delegate.draws) {
            int standing = 0;
            // Looks at the viewport's children directly, past what the table reports. Widgets kept
            // hidden for reuse are not counted; one left visible on no row makes the sum too high.
            for (QWidget* child : table.viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                standing += child->isVisibleTo(table.viewport()) ? 1 : 0;
            EXPECT_EQ(standing, inSight);
            expectViewsMatchRows();
        }
    }

    FakeClock clock;
    RowTableView table;
    Delegate delegate;
    int made = 0;
};

TEST_F(RowTableViewTest, MakesWidgetsOnlyForRowsInSightAndReusesThem)
{
    delegate.items = makeItems(1000);
    delegate.items[3]->height = 45;
    table.reloadData();
    // Few widgets for 1000 rows: with row 3 at 45, the first four rows already take 105 pixels.
    EXPECT_LE(made, 6);
    // Row 4 begins below the visible part, yet its place is known without a widget.
    EXPECT_EQ(table.rectOfRow(4).top(), 3 * 20 + 45);
    expectViewsMatchRows();

    const int before = made;
    // Goes down to row 980 in jumps of 20 rows, far enough that no row stays in sight from one
    // step to the next.
    for (int step = 0; step < 50; ++step)
        table.scrollRowToVisible(step * 20);
    table.scrollRowToVisible(999);
    EXPECT_LE(made, before + 1) << "scrolling makes no new widgets";
    int placed = 0;
    table.enumerateAvailableRowViews([&](QWidget*, int) { ++placed; });
    // Each widget now on a row was added once more than it was removed, so the difference must be
    // the number placed.
    EXPECT_EQ(delegate.added - delegate.removed, placed) << "every widget taken off a row was told so";
    expectViewsMatchRows();
    EXPECT_EQ(table.rowAtPoint(QPoint(5, table.rectOfRow(999).center().y())), 999);
    // Below the last row there is nothing to hit, and the answer is -1 rather than the nearest
    // row.
    EXPECT_EQ(table.rowAtPoint(QPoint(5, table.rectOfRow(999).bottom() + 5)), -1);
}

TEST_F(RowTableViewTest, SelectionByClicksSkipsGroupRowsAndFollowsRowChanges)
{
    delegate.items = makeItems(4);
    // Row 1 becomes the group row that clicks and ranges have to leave out.
    delegate.items[1]->group = true;
    table.reloadData();

    click(1);
    EXPECT_TRUE(table.selectedRowIndexes().isEmpty()) << "group rows are not selectable";
    click(2);
    EXPECT_EQ(table.selectedRowIndexes(), IndexSet({2}));
    click(3, Qt::ControlModifier);
    // Control would add the row if several were allowed; in a single selection it replaces.
    EXPECT_EQ(table.selectedRowIndexes(), IndexSet({3})) << "single selection";

    table.setAllowsMultipleSelection(true);
    click(0);
    click(3, Qt::ShiftModifier);
    // The range runs from the row clicked before, 0, to 3 and leaves out the group row in between.
    EXPECT_EQ(table.selectedRowIndexes(), IndexSet({0, 2, 3}));
    click(2, Qt::ControlModifier);
    // Control on a row already selected takes it out and leaves the others.
    EXPECT_EQ(table.selectedRowIndexes(), IndexSet({0, 3}));
    EXPECT_EQ(dynamic_cast<Cell*>(table.viewAtRow(0))->style, 1);
    EXPECT_EQ(dynamic_cast<Cell*>(table.viewAtRow(2))->style, 0);

    // A press on a row's own text field selects the row.
    QTest::mouseClick(dynamic_cast<Cell*>(table.viewAtRow(2))->field, Qt::LeftButton);
    EXPECT_EQ(table.selectedRowIndexes(), IndexSet({2}));

    // The selection stays on its items through inserts, moves and removals.
    table.selectRowIndexes(IndexSet({0, 3}), false);
    const ItemPtr first = delegate.items[0];
    const ItemPtr last = delegate.items[3];
    delegate.items.insert(0, std::make_shared<Item>(Item{"new"}));
    table.insertRows(IndexSet({0}), false);
    // An insertion at the top pushes both selected rows down by one.
    EXPECT_EQ(table.selectedRowIndexes(), IndexSet({1, 4}));
    delegate.items.move(4, 0);
    table.moveRow(4, 0);
    // The selected last row goes from 4 to 0, which pushes the first item from 1 to 2.
    EXPECT_EQ(table.selectedRowIndexes(), IndexSet({0, 2}));
    delegate.items.removeAt(0);
    table.removeRows(IndexSet({0}), false);
    // Row 0 was selected and is gone with its selection; the first item moves up from 2 to 1.
    EXPECT_EQ(table.selectedRowIndexes(), IndexSet({1}));
    EXPECT_EQ(delegate.items[1], first);
    Q_UNUSED(last);
    expectViewsMatchRows();
}

TEST_F(RowTableViewTest, ClickedRowAnswersDuringAContextMenuOnly)
{
    delegate.items = makeItems(3);
    table.reloadData();
    table.selectRowIndexes(IndexSet({0}), false);
    const QPoint local = table.rectOfRow(2).center();
    // Sent straight to the viewport and handled within sendEvent, so the checks below see the
    // finished request.
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, table.viewport()->mapToGlobal(local));
    QCoreApplication::sendEvent(table.viewport(), &event);
    EXPECT_EQ(delegate.contextRow, 2);
    EXPECT_EQ(delegate.clickedDuringMenu, 2);
    EXPECT_EQ(table.clickedRow(), -1);
    // Row 2 was clicked while row 0 stays selected.
    EXPECT_EQ(table.selectedRowIndexes(), IndexSet({0})) << "a contextual click leaves the selection";

    QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, table.rectOfRow(1).center());
    // QTest leaves the button down after a double click; later tests' moves would drag.
    QTest::mouseRelease(table.viewport(), Qt::LeftButton, {}, table.rectOfRow(1).center());
    EXPECT_EQ(delegate.doubleClickedRow, 1);
}

TEST_F(RowTableViewTest, IdentityDiffEndsWithTheResultInEveryCase)
{
    // The numbers are positions in a common pool, so a number found in both lists is the same item
    // object, kept or moved, and not an equal copy.
    struct Case {
        const char* name;
        std::vector<int> shown;
        std::vector<int> result;
    };
    const std::vector<Case> cases = {
        {"insert into empty", {}, {0, 1, 2}},
        {"remove all", {0, 1, 2}, {}},
        {"remove middle", {0, 1, 2, 3}, {0, 3}},
        {"insert between", {0, 3}, {0, 1, 2, 3}},
        {"reverse", {0, 1, 2, 3}, {3, 2, 1, 0}},
        {"mixed", {0, 1, 2, 3, 4}, {4, 5, 2, 0, 6}},
    };
    const auto pool = makeItems(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<ItemPtr> result;
        delegate.items.clear();
        for (int i : c.shown)
            delegate.items.push_back(pool[i]);
        for (int i : c.result)
            result.push_back(pool[i]);
        // The items were exchanged without telling the table, so it must read them anew before the
        // diff starts from them.
        table.reloadData();
        // Changes delegate.items step by step and tells the table along the way, so both end at
        // the result together.
        applyIdentityDiff(delegate.items, result, table);
        EXPECT_EQ(delegate.items, result);
        EXPECT_EQ(table.numberOfRows(), result.size());
        // Goes past the end of the fades, so rows on their way out are gone before the widgets are
        // compared.
        clock.advance(RowTableView::kFadeDuration + 0.05);
        // With no rows there is no widget, and the helper insists on at least one.
        if (!result.isEmpty())
            expectViewsMatchRows();
    }
}

TEST_F(RowTableViewTest, InsertedRowsFadeInAndRemovedRowsFadeOut)
{
    delegate.items = makeItems(2);
    table.reloadData();
    QWidget* leaving = table.viewAtRow(0);

    // Row 0 leaves, row 1 moves up to 0 and a new item arrives at 1, so one diff starts both kinds
    // of fade.
    QList<ItemPtr> result = {delegate.items[1], std::make_shared<Item>(Item{"new"})};
    const int removedBefore = delegate.removed;
    applyIdentityDiff(delegate.items, result, table);
    QWidget* arriving = table.viewAtRow(1);
    ASSERT_TRUE(arriving);
    auto* fadeIn = qobject_cast<QGraphicsOpacityEffect*>(arriving->graphicsEffect());
    ASSERT_TRUE(fadeIn);
    // Still fully transparent, because the fake clock has not moved since the insertion.
    EXPECT_EQ(fadeIn->opacity(), 0.0);
    EXPECT_TRUE(leaving->isVisible()) << "a removed row stays while it fades";
    // The delegate hears of the removal when the fade ends and not when the row goes, as the
    // widget still shows the item.
    EXPECT_EQ(delegate.removed, removedBefore);

    clock.advance(0.1);
    // Wide bounds: they ask for a fade well under way without fixing its curve.
    EXPECT_GT(fadeIn->opacity(), 0.2);
    EXPECT_LT(fadeIn->opacity(), 0.8);
    clock.advance(0.15);
    // 0.25 in all is past the fade's end. The effect has been taken off the widget, so fadeIn must
    // not be used from here on.
    EXPECT_FALSE(arriving->graphicsEffect());
    EXPECT_FALSE(leaving->isVisible());
    EXPECT_EQ(delegate.removed, removedBefore + 1);
    // A finished fade has to stop its timer, or the table would go on ticking with nothing to
    // animate.
    EXPECT_EQ(clock.activeTimerCount(), 0u);

    // Without durations nothing waits.
    {
        // Holds for this block; the clock is not advanced here, so the removal below must be
        // complete when the call returns.
        const ScopedDurations instant(true);
        result = {delegate.items[0]};
        applyIdentityDiff(delegate.items, result, table);
    }
    EXPECT_EQ(delegate.removed, removedBefore + 2);
    EXPECT_EQ(clock.activeTimerCount(), 0u);
}

// Layout reaches only the rows in sight; changes out of sight, moves across
// the view and rows of other heights still leave every row where it
// belongs once it is asked for or scrolled to.
TEST_F(RowTableViewTest, ChangesAnywhereLeaveRowsAndScrollRangeRight)
{
    // Mixed heights, one row of height 0 and one group row, so that a place worked out as index
    // times 20 would be wrong.
    delegate.items = makeItems(400);
    for (int i = 0; i < 400; i += 7)
        delegate.items[i]->height = 33;
    delegate.items[5]->height = 0;
    delegate.items[9]->group = true;
    table.reloadData();
    expectLaidOutAsTheItems();

    auto item = [](const char* name, double height) { return std::make_shared<Item>(Item{name, false, height}); };
    auto insert = [&](int at, ItemPtr it) {
        // Items first, then the table, which may ask for the new row's height at once. The same
        // order holds for the other helpers.
        delegate.items.insert(at, it);
        table.insertRows(IndexSet(at), false);
    };
    auto remove = [&](int at, int count) {
        delegate.items.remove(at, count);
        // The range is given as a first row and a count, with indexes as they were before the
        // removal.
        table.removeRows(IndexSet(IndexSet::Range{IndexSet::Index(at), IndexSet::Index(count)}), false);
    };
    auto move = [&](int from, int to) {
        // The second index is where the row stands after the move, for the list and the table
        // alike.
        delegate.items.move(from, to);
        table.moveRow(from, to);
    };
    // Indexes as the rows stand after the insertion, one past the end last.
    auto insertScattered = [&](std::initializer_list<int> rows) {
        IndexSet indexes;
        for (const int at : rows) {
            // The rows must be given in rising order, since each insertion shifts those behind it.
            // Inserting at 0, 2, 3, 90 and size + 4 ends exactly at the end, because four rows
            // have been added by then.
            delegate.items.insert(std::min(at, int(delegate.items.size())), item("scattered", 31));
            indexes.addIndex(IndexSet::Index(at));
        }
        table.insertRows(indexes, false);
    };
    auto removeScattered = [&](std::initializer_list<int> rows) {
        IndexSet indexes;
        // Back to front, so that removing a row does not shift those still to be removed. The
        // table gets the indexes as they stood before.
        for (auto it = std::rbegin(rows); it != std::rend(rows); ++it) {
            delegate.items.remove(*it);
            indexes.addIndex(IndexSet::Index(*it));
        }
        table.removeRows(indexes, false);
    };
    struct Step {
        const char* name;
        std::function<void()> change;
        int scrollTo;  // -1 stays
    };
    // The steps build on one another: each starts from the rows and scroll position the one before
    // left, so their order matters.
    const std::vector<Step> steps = {
        {"insert far below", [&] { insert(300, item("far", 50)); }, -1},
        {"remove far below", [&] { remove(200, 5); }, -1},
        {"move far to far", [&] { move(250, 380); }, -1},
        {"insert in sight", [&] { insert(1, item("near", 27)); }, -1},
        {"move a shown row out of sight", [&] { move(0, 350); }, -1},
        {"move a far row into sight", [&] { move(300, 2); }, -1},
        {"scrolled to the middle", [] {}, 200},
        {"insert above the view", [&] { insert(10, item("above", 40)); }, -1},
        {"remove above and in sight", [&] { remove(150, 60); }, -1},
        {"scrolled to the end", [] {}, 10000},
        {"remove the rows at the end", [&] { remove(int(delegate.items.size()) - 20, 20); }, -1},
        {"batched", [&] {
             // Inside a batch, indexes count from the state the earlier changes left: after the
             // insertion at 0, row 1 is the row that was first before.
             table.beginUpdates();
             insert(0, item("a", 20));
             move(1, 100);
             remove(50, 3);
             table.endUpdates();
         }, -1},
        {"back to the top", [] {}, 0},
        {"insert scattered, in sight and past the end", [&] { insertScattered({0, 2, 3, 90, int(delegate.items.size()) + 4}); }, -1},
        {"remove scattered", [&] { removeScattered({1, 3, 4, 80, 200}); }, -1},
        // Rows are kept in blocks of 256 from a reload: changes at their edges.
        {"reloaded long", [&] {
             // Replaces everything the earlier steps built up with 1000 fresh rows, of which each
             // fifth is 26 high.
             delegate.items = makeItems(1000);
             for (int i = 0; i < 1000; i += 5)
                 delegate.items[i]->height = 26;
             table.reloadData();
         }, -1},
        {"insert at a block's first and last", [&] { insertScattered({255, 257, 512}); }, -1},
        {"remove across a block edge", [&] { remove(250, 12); }, -1},
        {"move from one block to another", [&] { move(10, 700); }, -1},
        {"scrolled past an edge", [] {}, 510},
        {"remove a block's worth and more above the view", [&] { remove(100, 300); }, -1},
        {"remove in sight across an edge", [&] { removeScattered({200, 201, 255, 256, 300}); }, -1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // Cut to the last row, so a large number such as 10000 means the end whatever the count is
        // by then.
        if (step.scrollTo >= 0)
            table.scrollRowToVisible(std::min(step.scrollTo, table.numberOfRows() - 1));
        // Checked before the layout, which walks the items by index and asks the table for the
        // same rows.
        ASSERT_EQ(table.numberOfRows(), delegate.items.size());
        expectLaidOutAsTheItems();
    }
    int placed = 0;
    table.enumerateAvailableRowViews([&](QWidget*, int) { ++placed; });
    EXPECT_EQ(delegate.added - delegate.removed, placed) << "every widget taken off a row was told so";
}

TEST_F(RowTableViewTest, DrawnRowsScrolledIntoSightAreDrawnInTheirPlaces)
{
    // From here the table paints rows through drawRow and holds no widgets for them unless asked.
    delegate.draws = true;
    delegate.items = makeItems(300);
    for (int i = 0; i < 300; i += 3)
        delegate.items[i]->height = 31;
    table.reloadData();
    // Changes far below the view, then a scroll to them.
    delegate.items.insert(250, std::make_shared<Item>(Item{"new", false, 44}));
    table.insertRows(IndexSet(250), false);
    // Takes a row from above the view to below the insertion, so the rows from 11 to 260 all move
    // up by one.
    delegate.items.move(10, 260);
    table.moveRow(10, 260);
    table.selectRowIndexes(IndexSet(255), false);
    table.scrollRowToVisible(255);
    expectLaidOutAsTheItems();
    // Drops what earlier paints recorded, so the entries below all belong to the scrolled
    // position.
    delegate.drawn.clear();
    // Grabbing paints the viewport at once, without waiting for the event loop.
    table.viewport()->grab();
    const std::vector<int> tops = expectedTops();
    const int value = table.verticalScrollBar()->value();
    ASSERT_FALSE(delegate.drawn.empty());
    bool sawSelected = false;
    for (const auto& d : delegate.drawn) {
        EXPECT_EQ(d.rect.top(), tops[d.row] - value) << "row " << d.row;
        EXPECT_EQ(d.rect.height(), int(delegate.items[d.row]->height)) << "row " << d.row;
        EXPECT_EQ(d.selected, d.row == 255);
        sawSelected = sawSelected || d.selected;
    }
    // Without this the loop would pass even if the selected row had not been drawn at all.
    EXPECT_TRUE(sawSelected);
    // A drawn row asked for its widget gets it in its place.
    QWidget* view = table.viewAtRow(200, true);
    ASSERT_TRUE(view);
    // Row 200 lies above the view, which was scrolled to 255; its widget still has to stand where
    // the row is.
    EXPECT_EQ(view->geometry(), table.rectOfRow(200));
    EXPECT_EQ(dynamic_cast<Cell*>(view)->item, delegate.items[200]);
}

// The keys move the selection to rows never laid out, scroll them into
// sight, and the selected row's widget shows it.
TEST_F(RowTableViewTest, KeysReachRowsOutOfSight)
{
    delegate.items = makeItems(500);
    for (int i = 0; i < 500; i += 4)
        delegate.items[i]->height = 26;
    // The last row is a group row, so End has to stop one short of it.
    delegate.items[499]->group = true;
    table.reloadData();
    table.setFocus();
    table.selectRowIndexes(IndexSet(0), false);
    delegate.items.insert(300, std::make_shared<Item>(Item{"new", false, 38}));
    table.insertRows(IndexSet(300), false);

    QTest::keyClick(&table, Qt::Key_End);
    // The insertion at 300 made it 501 rows and pushed the group row to 500, which leaves 499 as
    // the last one that can be selected.
    EXPECT_EQ(table.selectedRow(), 499) << "the last selectable row";
    expectLaidOutAsTheItems();
    ASSERT_TRUE(table.viewAtRow(499));
    // The widget was placed by the key press itself, so it must take on the selected look on
    // arrival.
    EXPECT_EQ(dynamic_cast<Cell*>(table.viewAtRow(499))->style, 1);
    QTest::keyClick(&table, Qt::Key_Up);
    EXPECT_EQ(table.selectedRow(), 498);
    QTest::keyClick(&table, Qt::Key_Home);
    EXPECT_EQ(table.selectedRow(), 0);
    // Home also scrolls: the first row was far out of sight after End.
    EXPECT_EQ(table.verticalScrollBar()->value(), 0);
    // A row selected out of sight shows as selected once it comes into it.
    table.selectRowIndexes(IndexSet(300), false);
    table.scrollRowToVisible(300);
    ASSERT_TRUE(table.viewAtRow(300));
    EXPECT_EQ(dynamic_cast<Cell*>(table.viewAtRow(300))->item->name, QStringLiteral("new"));
    // Selected while it had no widget, so the style has to be given when the cell is placed.
    EXPECT_EQ(dynamic_cast<Cell*>(table.viewAtRow(300))->style, 1);
    QTest::keyClick(&table, Qt::Key_Down);
    EXPECT_EQ(table.selectedRow(), 301);
    expectLaidOutAsTheItems();
}

} // namespace

TEST_F(RowTableViewTest, SelectionChangesTellTheRowsTheyTurnedAndRestyleThem)
{
    delegate.items = makeItems(1000);
    table.setAllowsMultipleSelection(true);
    table.reloadData();
    // Every placed cell is styled as its row's selection.
    auto expectStyles = [&] {
        // Goes through the placed rows only; rows out of sight are checked when they scroll in, by
        // the tests above.
        table.enumerateAvailableRowViews([&](QWidget* view, int row) {
            if (auto* cell = dynamic_cast<Cell*>(view)) {
                EXPECT_EQ(cell->style, table.isRowSelected(row) ? 1 : 0) << "row " << row;
            }
        });
    };
    struct Step {
        const char* name;
        std::function<void()> change;
        // An empty set and no value differ: the first says that no row now in the table was
        // turned, the second that the rows were read anew and none can be named.
        std::optional<IndexSet> changed;
    };
    auto remove = [&](int row) {
        delegate.items.remove(row);
        table.removeRows(IndexSet(row), false);
    };
    // Each step starts from the selection the one before left. Going from 2 and 4 to 2 and 900
    // tells 4 and 900, since row 2 stays selected.
    const std::vector<Step> steps = {
        {"one row", [&] { table.selectRowIndexes(IndexSet(2), false); }, IndexSet(2)},
        {"another added", [&] { table.selectRowIndexes(IndexSet(4), true); }, IndexSet(4)},
        {"a far row instead", [&] { table.selectRowIndexes(IndexSet{2, 900}, false); }, IndexSet{4, 900}},
        {"a selected row removed", [&] { remove(2); }, IndexSet()},
        {"read again, fewer rows", [&] {
             // After the removal the far selected row stands at 899, so cutting the list to 500
             // takes it away and the selection changes.
             delegate.items.resize(500);
             table.reloadData();
         }, std::nullopt},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        delegate.told.clear();
        step.change();
        // Exactly one notice for a change, even where several rows turn.
        ASSERT_EQ(delegate.told.size(), 1u);
        EXPECT_EQ(delegate.told.front(), step.changed);
        expectStyles();
    }
    EXPECT_EQ(table.changedSelection(), std::nullopt) << "outside a change";
    // Shifted by a removal above without a change of its rows: not told.
    table.selectRowIndexes(IndexSet(10), false);
    // Forgets the notice for the selection just made, so that anything recorded next comes from
    // the removal.
    delegate.told.clear();
    remove(0);
    EXPECT_TRUE(delegate.told.empty());
    // The same item is still selected, one row higher, from 10 to 9.
    EXPECT_EQ(table.selectedRowIndexes(), IndexSet(9));
    expectStyles();
}
