// The workspaces strip and the workspace settings sheet offscreen: fitting,
// depth, overflow, drags, closing, and the statements the sheet runs.

#include "WindowTestSupport.h"

#include "platform/foundation/UndoManager.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Painter.h"
#include "platform/ui/UiClock.h"
#include "project/document/DocumentController.h"
#include "project/document/Workspace.h"
#include "project/shell/ApplicationScripting.h"
#include "project/window/ClockControl.h"
#include "project/window/WorkspaceSettingsPanel.h"
#include "project/window/WorkspacesArea.h"
#include "tests/support/UiTestSupport.h"

#include <QApplication>
#include <QMenu>

#include <optional>

#include <gtest/gtest.h>

namespace {

void installScripting()
{
    // The flag lasts for the whole process, so tests can each call this in any order and only the
    // first call installs anything.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    ApplicationScripting::install([] { return std::static_pointer_cast<DocumentBase>(Document::document()); }, nullptr,
                                  nullptr);
}

// Gives each test its own window and a strip of known width. The fixture member is built before
// SetUp runs, with zeroed durations, so slides need no waiting unless a test asks for running
// ones.
struct StripFixture : ::testing::Test {
    WindowFixture f;
    WorkspacesArea* area = nullptr;

    void SetUp() override
    {
        // The cast is unchecked: the assertion below it catches a null area, not one of another
        // type.
        area = static_cast<WorkspacesArea*>(f.window->workspacesArea().get());
        ASSERT_TRUE(area);
        setTabViewWidth(1000);
    }
    void setTabViewWidth(double width)
    {
        // The add button's room comes on top of the width, so the tabs themselves get exactly the
        // width asked for. Frames are only worth reading after the layout update that follows.
        area->view()->resize(int(width + WorkspacesArea::AddButtonRoom), int(WindowController::StripHeight));
        area->updateLayout();
    }
    // Workspaces named W1... until there are n.
    void fill(qsizetype n)
    {
        // The document's own first workspace counts towards n but keeps its name, which is why
        // tests comparing names set W1 themselves. Each new one goes in at the end: with one
        // present, the next is W2 at index 1. Nothing is removed if there are already n or more.
        while (f.document->countOfWorkspaces() < n) {
            auto w = Workspace::workspace();
            w->setName(QStringLiteral("W%1").arg(f.document->countOfWorkspaces() + 1));
            f.document->insertWorkspaces({w}, IndexSet(f.document->countOfWorkspaces()));
        }
    }
    QStringList tabNames() const
    {
        QStringList names;
        for (const auto& tab : area->tabs())
            names.append(tab->workspace()->name());
        return names;
    }
    QStringList menuNames() const
    {
        QStringList names;
        for (QAction* item : area->moreButton()->menu()->actions())
            names.append(item->text());
        return names;
    }
    // Depth order runs from back to front, so the last entry is the tab drawn on top.
    WorkspacesAreaTab* topTab() const { return area->tabsInDepthOrder().back(); }
    // A point in the strip's host over the middle of tab `i`.
    QPointF over(std::size_t i, double dx = 0) const
    {
        // The frame is read at the time of the call, so a point taken before a layout change or a
        // reorder may lie over another tab afterwards.
        const QRectF frame = area->tabs().at(i)->frame();
        return QPointF(frame.center().x() + dx, 12);
    }
    LayerHostWidget& host() { return *area->areaView(); }
};

}  // namespace

TEST_F(StripFixture, FittingAndOverflow)
{
    f.document->currentWorkspace()->setName(QStringLiteral("W1"));
    ASSERT_EQ(area->tabs().size(), 1u);
    EXPECT_DOUBLE_EQ(area->tabs()[0]->frame().width(), 256);
    fill(7);
    ASSERT_EQ(area->tabs().size(), 7u);
    // Neighbouring tabs overlap by 12, so seven tabs fill 1000 when 7w - 6 * 12 = 1000, giving w =
    // 1072 / 7, about 153.14. A single tab stops at 256 instead of filling the strip.
    EXPECT_NEAR(area->tabs()[0]->frame().width(), 1072.0 / 7, 1e-9);
    EXPECT_EQ(area->moreButton()->superlayer(), nullptr);
    fill(8);
    // The eighth workspace adds no tab. The last tab now stands for W7 and W8 together, so the
    // menu lists both and its button sits inside that tab.
    ASSERT_EQ(area->tabs().size(), 7u);
    EXPECT_EQ(menuNames(), QStringList({"W7", "W8"}));
    EXPECT_EQ(area->moreButton()->superlayer(), area->tabs().back().get());

    // The current overflow workspace shows in the last tab, on top, checked.
    f.document->setCurrentWorkspace(f.document->objectInWorkspacesAtIndex(7));
    EXPECT_EQ(area->tabs().back()->workspace()->name(), QStringLiteral("W8"));
    EXPECT_EQ(topTab(), area->tabs().back().get());
    QMenu* menu = area->moreButton()->menu();
    // The menu is not popped up here, so the signal is emitted by hand to let the check marks be
    // brought up to date before they are read.
    emit menu->aboutToShow();
    EXPECT_TRUE(menu->actions().at(1)->isChecked());
    EXPECT_FALSE(menu->actions().at(0)->isChecked());

    // One with its own tab: only the depth changes.
    f.document->setCurrentWorkspace(f.document->objectInWorkspacesAtIndex(2));
    // The last tab keeps W8 although W3 is now current: it changes its workspace only when one
    // without a tab of its own is chosen.
    EXPECT_EQ(area->tabs().back()->workspace()->name(), QStringLiteral("W8"));
    EXPECT_EQ(topTab(), area->tabs()[2].get());
    // Depth: left of the current from the left, right of it from the right.
    std::vector<std::size_t> depth;
    // Translates the tab pointers into strip indices, backmost first. With index 2 current, 0 and
    // 1 rise from the left, 6 down to 3 from the right, and 2 ends on top.
    for (WorkspacesAreaTab* tab : area->tabsInDepthOrder())
        for (std::size_t i = 0; i < area->tabs().size(); ++i)
            if (area->tabs()[i].get() == tab)
                depth.push_back(i);
    EXPECT_EQ(depth, (std::vector<std::size_t>{0, 1, 6, 5, 4, 3, 2}));

    // The menu's choice makes its workspace current.
    menu->actions().at(0)->trigger();
    EXPECT_EQ(f.document->currentWorkspace()->name(), QStringLiteral("W7"));
}

TEST_F(StripFixture, ClicksHoverAndTheCloseButton)
{
    f.document->currentWorkspace()->setName(QStringLiteral("W1"));
    // One workspace never shows a close button.
    area->mouseMoved(over(0));
    EXPECT_TRUE(area->tabs()[0]->closeButton()->isHidden());
    fill(3);
    area->mouseMoved(over(1));
    EXPECT_FALSE(area->tabs()[1]->closeButton()->isHidden());
    EXPECT_TRUE(area->tabs()[0]->closeButton()->isHidden());
    area->mouseMoved(QPointF(-100, 12));
    EXPECT_TRUE(area->tabs()[1]->closeButton()->isHidden());

    pressDragRelease(host(), over(1), {});
    EXPECT_EQ(f.document->currentWorkspace()->name(), QStringLiteral("W2"));

    // Closing: without undo at once, with undo asked, Cancel keeps.
    installScripting();
    // Answers at once from inside present(), so the outcome of a close can be checked right after
    // the click. In this test 1001 keeps the workspace and 1000 lets it close.
    struct Presenter : AlertPresenter {
        int answer = 1001;
        int asked = 0;
        void present(const Alert&, QWidget*, std::function<void(int)> completion) override
        {
            ++asked;
            completion(answer);
        }
    } presenter;
    AlertPresenter::setShared(&presenter);
    auto closeTab = [&](std::size_t i) {
        // The pointer hovers first because the close button stays hidden until then. The click
        // point is derived from the tab's current frame, as earlier closes shift the remaining
        // tabs.
        area->mouseMoved(over(i));
        const QRectF tab = area->tabs().at(i)->frame();
        const QPointF button(tab.x() + 14 + 8, 1 + 2 + 8);
        pressDragRelease(host(), button, {});
    };
    // The change gives this workspace something to undo, which is what makes closing it ask.
    f.document->objectInWorkspacesAtIndex(2)->setNumberOfChannels(2);
    closeTab(2);
    EXPECT_EQ(presenter.asked, 1);
    EXPECT_EQ(f.document->countOfWorkspaces(), 3);
    presenter.answer = 1000;
    closeTab(2);
    EXPECT_EQ(f.document->countOfWorkspaces(), 2);
    closeTab(0);  // renamed above, so it has undo too
    EXPECT_EQ(presenter.asked, 3);
    EXPECT_EQ(tabNames(), QStringList{"W2"});
    // The presenter is a local object, so the shared pointer must be cleared before it goes out of
    // scope.
    AlertPresenter::setShared(nullptr);
}

TEST_F(StripFixture, DraggingReorders)
{
    fill(4);
    f.document->objectInWorkspacesAtIndex(0)->setName(QStringLiteral("W1"));
    FakeClock clock;
    // Overrides the fixture's zeroed durations, so a slide stays in progress until the fake clock
    // is advanced.
    std::optional<ScopedDurations> running(std::in_place, false);  // slides take their time here
    const double w = area->tabs()[0]->frame().width();
    // Past the right neighbour's middle + 12: it slides one place left.
    const QPointF start = over(0);
    host().dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, start));
    // Taking the 12 overlap, the neighbour's middle lies at 1.5w - 12 and the dragged right edge
    // at w + dx. Here the edge reaches 1.5w - 13, one short of the middle, so nothing moves; the
    // next drag reaches 1.5w + 1, one past the middle plus 12, and the tabs swap.
    host().dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDragged, start + QPointF(w / 2 - 12 - 1, 0)));
    EXPECT_EQ(tabNames(), QStringList({"W1", "W2", "W3", "W4"}));
    host().dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDragged, start + QPointF(w / 2 + 1, 0)));
    EXPECT_EQ(tabNames(), QStringList({"W2", "W1", "W3", "W4"}));
    // Index 0 is now W2, the tab that gave way, not the one under the pointer.
    EXPECT_TRUE(area->tabs()[0]->isMoving());
    // Goes slightly beyond the slide's length so that the end of the animation is surely reached.
    clock.advance(WorkspacesArea::SlideDuration + 0.05);
    EXPECT_FALSE(area->tabs()[0]->isMoving());
    EXPECT_DOUBLE_EQ(area->tabs()[0]->frame().x(), 0);
    host().dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, start + QPointF(w / 2 + 1, 0)));
    // The earlier checks read the strip's tabs, which reorder during the drag; this one reads the
    // document, which must agree once the button is released.
    QStringList order;
    for (const auto& workspace : f.document->workspaces())
        order.append(workspace->name());
    EXPECT_EQ(order, QStringList({"W2", "W1", "W3", "W4"}));

    running.reset();
    // A drop in place changes nothing.
    pressDragRelease(host(), over(2), {over(2, 5), over(2)});
    order.clear();
    for (const auto& workspace : f.document->workspaces())
        order.append(workspace->name());
    EXPECT_EQ(order, QStringList({"W2", "W1", "W3", "W4"}));
}

TEST_F(StripFixture, TheMoreButtonTabNeverGivesWay)
{
    fill(9);
    ASSERT_EQ(area->tabs().size(), 7u);
    // Both the tab and its workspace are kept for comparison, since the tab could stay in place
    // and yet be given another workspace.
    const auto last = area->tabs().back();
    const auto lastWorkspace = last->workspace();
    const QPointF start = over(5);
    const double w = area->tabs()[5]->frame().width();
    host().dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, start));
    // A full tab width is about twice the distance that makes an ordinary neighbour slide, so only
    // the last tab's special role keeps it in place.
    host().dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDragged, start + QPointF(w, 0)));
    EXPECT_EQ(area->tabs().back(), last);
    host().dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, start + QPointF(w, 0)));
    EXPECT_EQ(area->tabs().back()->workspace(), lastWorkspace);
}

TEST(WorkspacesAreaTab, LongNamesShortenWithinTheRoom)
{
    const QFontMetricsF metrics = Painter::fontMetrics(WorkspacesAreaTab::titleFont());
    const struct {
        const char* name;
        double room;
        bool shortened;
    } cases[] = {
        {"A very long workspace name that cannot fit", 100, true},
        {"Mixdown", 200, false},
        {"Wide", 1, false},  // four characters stay whole
    };
    for (const auto& c : cases) {
        const QString title = WorkspacesAreaTab::titleForWidth(QString::fromUtf8(c.name), c.room);
        EXPECT_EQ(title.endsWith(QStringLiteral("...")), c.shortened) << c.name;
        if (c.shortened) {
            EXPECT_LE(metrics.horizontalAdvance(title), c.room) << c.name;
            // Without its three dots the title must be an untouched beginning of the name.
            EXPECT_TRUE(QString::fromUtf8(c.name).startsWith(title.chopped(3))) << c.name;
        } else {
            EXPECT_EQ(title, QString::fromUtf8(c.name));
        }
    }
}

// ---- the settings sheet

TEST(WorkspaceSettings, StatementsAddressTheirOwnWorkspace)
{
    installScripting();
    WindowFixture f;
    auto second = Workspace::workspace();
    f.document->insertWorkspaces({second}, IndexSet(1));
    auto panel = std::dynamic_pointer_cast<WorkspaceSettingsPanel>(ViewController::create(QStringLiteral("WorkspaceSettingsPanel")));
    ASSERT_TRUE(panel);
    panel->setWorkspace(second);
    panel->view();
    // Another document in front: the panel still names its own.
    auto other = Document::document();
    // Adding this document moves the fixture's own to second place, hence "document 2" in the
    // statements. It has to happen before the table is built, as the statements are composed
    // there.
    DocumentController::shared().addDocument(other);
    const struct {
        QString statement;
        QString expected;
    } cases[] = {
        {panel->nameStatement(QStringLiteral("Mixdown")), QStringLiteral("set name of workspace 2 of document 2 to \"Mixdown\"")},
        {panel->channelsStatement(2), QStringLiteral("set number of channels of workspace 2 of document 2 to 2")},
        {panel->rulerGridOffsetStatement(1.5), QStringLiteral("set ruler offset of workspace 2 of document 2 to 1.500000")},
        {panel->rulerGridOffsetStatement(std::nan("")), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.statement, c.expected);

    // Names arrive literally, quotes and backslashes too.
    const QString tricky = QStringLiteral("Say \"hi\" \\\" & end");
    panel->nameText()->setText(tricky);
    panel->nameChanged();
    EXPECT_EQ(second->name(), tricky);
    // Were the edited workspace current, its new name would differ from the first one's; equality
    // shows that the panel changed its own workspace without bringing it forward.
    EXPECT_EQ(f.document->currentWorkspace()->name(), f.document->objectInWorkspacesAtIndex(0)->name());
    // Looks the entry up by its stored value, so the test does not depend on the order of the
    // popup's rows.
    panel->channelsPopup()->setCurrentIndex(panel->channelsPopup()->findData(2));
    panel->channelsChanged();
    EXPECT_EQ(second->numberOfChannels(), 2u);

    // A rename elsewhere shows at once.
    second->setName(QStringLiteral("Elsewhere"));
    EXPECT_EQ(panel->nameText()->text(), QStringLiteral("Elsewhere"));
    second->setRulerGridOffset(2.0);
    EXPECT_DOUBLE_EQ(panel->rulerGridOffsetText()->doubleValue(), 2.0);
    // The fixture closes only its own document, so the extra one is closed here.
    other->close();
    panel->setWorkspace(nullptr);
}

TEST_F(StripFixture, ReferenceImageWithOverflow)
{
    QApplication::setActiveWindow(f.window.get());
    f.document->currentWorkspace()->setName(QStringLiteral("Mixdown"));
    fill(9);
    f.document->objectInWorkspacesAtIndex(3)->setName(QStringLiteral("A workspace with a rather long name"));
    // Puts the current tab, the long name and the hovered tab next to each other at indices 2, 3
    // and 4, so that one image covers all three together with the overflow button.
    f.document->setCurrentWorkspace(f.document->objectInWorkspacesAtIndex(2));
    area->mouseMoved(over(4));
    host().commit();
    EXPECT_TRUE(compareWithReference(host().grab().toImage(), QStringLiteral("workspaces-strip-overflow")));
}
