#include "platform/ui/RowTableView.h"

#include "tests/support/UiTestSupport.h"

#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Item {
    QString name;
    bool group = false;
    double height = 20;
};
using ItemPtr = std::shared_ptr<Item>;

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

    QLineEdit* field;
    ItemPtr item;
    qint64 style = -1;
};

class Delegate final : public RowTableDelegate {
public:
    int numberOfRows(RowTableView&) override { return int(items.size()); }
    QString identifierForRow(RowTableView&, int row) override { return items[row]->group ? "group" : "cell"; }
    double heightOfRow(RowTableView&, int row) override { return items[row]->height; }
    bool isGroupRow(RowTableView&, int row) override { return items[row]->group; }
    void didAddRow(RowTableView&, QWidget* view, int row) override
    {
        ++added;
        if (auto* cell = dynamic_cast<Cell*>(view))
            cell->item = items[row];
    }
    void didRemoveRow(RowTableView&, QWidget* view, int) override
    {
        ++removed;
        if (auto* cell = dynamic_cast<Cell*>(view))
            cell->item = nullptr;
    }
    void doubleClicked(RowTableView&, int row) override { doubleClickedRow = row; }
    void contextMenuRequested(RowTableView& table, int row, const QPoint&) override
    {
        contextRow = row;
        clickedDuringMenu = table.clickedRow();
    }

    QList<ItemPtr> items;
    int added = 0;
    int removed = 0;
    int doubleClickedRow = -1;
    int contextRow = -2;
    int clickedDuringMenu = -2;
};

QList<ItemPtr> makeItems(int count)
{
    QList<ItemPtr> items;
    for (int i = 0; i < count; ++i)
        items.push_back(std::make_shared<Item>(Item{QString::number(i)}));
    return items;
}

class RowTableViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        table.setDelegate(&delegate);
        table.registerRowFactory("cell", [this] {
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
                EXPECT_EQ(cell->item, delegate.items[row]) << "row " << row;
                EXPECT_EQ(cell->geometry(), table.rectOfRow(row));
            }
        });
        EXPECT_GT(placed, 0);
    }

    void click(int row, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(table.viewport(), Qt::LeftButton, modifiers, table.rectOfRow(row).center() + QPoint(0, 0));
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
    EXPECT_LE(made, 6);
    EXPECT_EQ(table.rectOfRow(4).top(), 3 * 20 + 45);
    expectViewsMatchRows();

    const int before = made;
    for (int step = 0; step < 50; ++step)
        table.scrollRowToVisible(step * 20);
    table.scrollRowToVisible(999);
    EXPECT_LE(made, before + 1) << "scrolling makes no new widgets";
    int placed = 0;
    table.enumerateAvailableRowViews([&](QWidget*, int) { ++placed; });
    EXPECT_EQ(delegate.added - delegate.removed, placed) << "every widget taken off a row was told so";
    expectViewsMatchRows();
    EXPECT_EQ(table.rowAtPoint(QPoint(5, table.rectOfRow(999).center().y())), 999);
    EXPECT_EQ(table.rowAtPoint(QPoint(5, table.rectOfRow(999).bottom() + 5)), -1);
}

TEST_F(RowTableViewTest, SelectionByClicksSkipsGroupRowsAndFollowsRowChanges)
{
    delegate.items = makeItems(4);
    delegate.items[1]->group = true;
    table.reloadData();

    click(1);
    EXPECT_TRUE(table.selectedRowIndexes().isEmpty()) << "group rows are not selectable";
    click(2);
    EXPECT_EQ(table.selectedRowIndexes(), IndexSet({2}));
    click(3, Qt::ControlModifier);
    EXPECT_EQ(table.selectedRowIndexes(), IndexSet({3})) << "single selection";

    table.setAllowsMultipleSelection(true);
    click(0);
    click(3, Qt::ShiftModifier);
    EXPECT_EQ(table.selectedRowIndexes(), IndexSet({0, 2, 3}));
    click(2, Qt::ControlModifier);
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
    EXPECT_EQ(table.selectedRowIndexes(), IndexSet({1, 4}));
    delegate.items.move(4, 0);
    table.moveRow(4, 0);
    EXPECT_EQ(table.selectedRowIndexes(), IndexSet({0, 2}));
    delegate.items.removeAt(0);
    table.removeRows(IndexSet({0}), false);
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
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, table.viewport()->mapToGlobal(local));
    QCoreApplication::sendEvent(table.viewport(), &event);
    EXPECT_EQ(delegate.contextRow, 2);
    EXPECT_EQ(delegate.clickedDuringMenu, 2);
    EXPECT_EQ(table.clickedRow(), -1);
    EXPECT_EQ(table.selectedRowIndexes(), IndexSet({0})) << "a contextual click leaves the selection";

    QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, table.rectOfRow(1).center());
    EXPECT_EQ(delegate.doubleClickedRow, 1);
}

TEST_F(RowTableViewTest, IdentityDiffEndsWithTheResultInEveryCase)
{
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
        table.reloadData();
        applyIdentityDiff(delegate.items, result, table);
        EXPECT_EQ(delegate.items, result);
        EXPECT_EQ(table.numberOfRows(), result.size());
        clock.advance(RowTableView::kFadeDuration + 0.05);
        if (!result.isEmpty())
            expectViewsMatchRows();
    }
}

TEST_F(RowTableViewTest, InsertedRowsFadeInAndRemovedRowsFadeOut)
{
    delegate.items = makeItems(2);
    table.reloadData();
    QWidget* leaving = table.viewAtRow(0);

    QList<ItemPtr> result = {delegate.items[1], std::make_shared<Item>(Item{"new"})};
    const int removedBefore = delegate.removed;
    applyIdentityDiff(delegate.items, result, table);
    QWidget* arriving = table.viewAtRow(1);
    ASSERT_TRUE(arriving);
    auto* fadeIn = qobject_cast<QGraphicsOpacityEffect*>(arriving->graphicsEffect());
    ASSERT_TRUE(fadeIn);
    EXPECT_EQ(fadeIn->opacity(), 0.0);
    EXPECT_TRUE(leaving->isVisible()) << "a removed row stays while it fades";
    EXPECT_EQ(delegate.removed, removedBefore);

    clock.advance(0.1);
    EXPECT_GT(fadeIn->opacity(), 0.2);
    EXPECT_LT(fadeIn->opacity(), 0.8);
    clock.advance(0.15);
    EXPECT_FALSE(arriving->graphicsEffect());
    EXPECT_FALSE(leaving->isVisible());
    EXPECT_EQ(delegate.removed, removedBefore + 1);
    EXPECT_EQ(clock.activeTimerCount(), 0u);

    // Without durations nothing waits.
    UiClock::setDurationsZeroed(true);
    result = {delegate.items[0]};
    applyIdentityDiff(delegate.items, result, table);
    UiClock::setDurationsZeroed(false);
    EXPECT_EQ(delegate.removed, removedBefore + 2);
    EXPECT_EQ(clock.activeTimerCount(), 0u);
}

} // namespace
