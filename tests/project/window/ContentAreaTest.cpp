/*
 * Checks how the content area stacks, animates, scrolls and saves its bars by driving a window's
 * real bars with mouse and wheel events. Stack wraps the fixture's area and turns stack positions,
 * which run downwards, into points of the widget that gets the event, which run upwards. Tests
 * that wait for an animation hold a FakeClock and move it on themselves, so frames in mid-flight
 * can be checked.
 */
#include "WindowTestSupport.h"

#include "platform/foundation/UserDefaults.h"
#include "project/window/Bar.h"
#include "project/window/BarResizeView.h"
#include "project/window/BarTitle.h"
#include "project/window/ContentArea.h"
#include "project/window/FrameView.h"
#include "tests/support/UiTestSupport.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

struct Stack {
    // Holds references into the fixture's window, so the fixture must outlive it.
    explicit Stack(WindowFixture& f) : area(*f.window->contentArea()), stack(*area.stackView()) {}
    Bar& bar(const char* name) { return *area.barForClassName(QString::fromLatin1(name)); }
    QRectF frame(const char* name) { return stack.frame(bar(name).barView()); }
    QStringList order()
    {
        QStringList names;
        for (Bar* b : area.orderedBars())
            names.append(b->className());
        return names;
    }
    // A point of `host` (y-up) at stack y (y-down).
    QPointF at(QWidget* host, double stackY, double x = 100)
    {
        // Finds the host's top edge in the stack and flips around its height. For the 5-high strip
        // at 139, stack y 100.4 becomes 5 - (100.4 - 139) = 43.6, a point above the strip.
        const QPointF origin = host->mapTo(&stack, QPointF(0, 0));
        return QPointF(x, host->height() - (stackY - origin.y()));
    }
    // Must stay declared before stack, which the constructor initialises from it.
    ContentArea& area;
    FrameView& stack;
};

}  // namespace

TEST(ContentArea, BarsStackInLayoutOrderAndAnimateWhenExpanded)
{
    // Declared before the window, so it is in place before an animation can start and is destroyed
    // after the window.
    FakeClock clock;
    WindowFixture f(false);
    Stack s(f);
    QStringList creation;
    for (const auto& b : s.area.bars())
        creation.append(b->className());
    EXPECT_EQ(creation, ContentArea::creationOrder());
    EXPECT_EQ(s.order(), ContentArea::defaultOrder());
    const double width = s.stack.boundsSize().width();
    // Expanded bars are their content plus the 22-high title: 120 + 22 and 280 + 22. The four
    // collapsed bars are 22 each, so the stack is 142 + 302 + 88 = 532 high.
    EXPECT_EQ(s.frame("OverviewBar"), QRectF(0, 0, width, 142));
    EXPECT_EQ(s.frame("WaveformBar"), QRectF(0, 142, width, 302));
    EXPECT_EQ(s.frame("SmartEditsBar"), QRectF(0, 444, width, 22));
    EXPECT_FALSE(s.bar("SmartEditsBar").resizeView()->isVisibleTo(&s.stack));
    EXPECT_TRUE(s.bar("OverviewBar").resizeView()->isVisibleTo(&s.stack));
    // The strip straddles the bar's edge at 142: 3 points above it and 2 below.
    EXPECT_EQ(s.stack.frame(s.bar("OverviewBar").resizeView()), QRectF(0, 139, width, 5));
    EXPECT_EQ(s.stack.boundsSize().height(), 142 + 302 + 4 * 22);

    // Expanding: 0.25 s, and every bar below moves down by the content height.
    s.bar("SmartEditsBar").setExpanded(true);
    EXPECT_EQ(s.frame("SmartEditsBar").height(), 22);
    clock.advance(0.125);
    // Half of the duration; the height is only asked to lie strictly between the ends, so the test
    // does not depend on the easing.
    const double mid = s.frame("SmartEditsBar").height();
    EXPECT_GT(mid, 22);
    EXPECT_LT(mid, 202);
    clock.advance(0.2);
    EXPECT_EQ(s.frame("SmartEditsBar"), QRectF(0, 444, width, 202));
    EXPECT_EQ(s.frame("ChannelsBar").y(), 646);
    EXPECT_EQ(s.area.justExpandedBar(), &s.bar("SmartEditsBar"));
    EXPECT_TRUE(f.document->isDocumentEdited());
    EXPECT_EQ(s.area.scrollAnimation(), nullptr);  // it stays in view: no scroll

    // A layout names some bars: they come first, the rest follow in creation order.
    s.area.setLayout({{"contentAreaBars", QVariantList{QVariantMap{{"class", "LoopBar"}, {"expanded", true}},
                                                        QVariantMap{{"class", "NoBar"}},
                                                        QVariantMap{{"class", 5}},
                                                        QVariantMap{{"class", "OverviewBar"}, {"contentHeight", 130}}}}});
    EXPECT_EQ(s.order(), (QStringList{"LoopBar", "OverviewBar", "ChannelsBar", "DestinationBar", "SmartEditsBar",
                                      "WaveformBar"}));
    EXPECT_EQ(s.frame("LoopBar"), QRectF(0, 0, width, 262));  // at once
    EXPECT_EQ(s.frame("OverviewBar"), QRectF(0, 262, width, 152));
}

TEST(ContentArea, ExpandingBelowTheVisiblePartScrollsItIntoView)
{
    FakeClock clock;
    WindowFixture f(false);
    Stack s(f);
    f.window->contentView()->setBoundsSize({1200, 500});
    const double visible = s.area.scrollView()->viewport()->height();
    // 24 and 22 points of the height are taken by other parts of the window, leaving 454.
    // SmartEditsBar starts at 444 and ends at 646 when open, so it does not fit.
    ASSERT_EQ(visible, 500 - 24 - 22);
    s.bar("SmartEditsBar").setExpanded(true);
    // Runs past the 0.25 s of the expansion; the scroll animation is looked for only after that.
    clock.advance(0.3);
    ASSERT_NE(s.area.scrollAnimation(), nullptr);
    EXPECT_EQ(s.area.scrollAnimation()->startY(), 0);
    // 646 - 454 = 192 brings the bar's bottom edge to the bottom of the visible part and no
    // further.
    EXPECT_EQ(s.area.scrollAnimation()->endY(), 646 - visible);
    clock.advance(0.3);
    EXPECT_EQ(s.area.scrollView()->verticalScrollBar()->value(), int(646 - visible));
}

TEST(ContentArea, ResizeStripsKeepTheMinimumAndMarkTheDocument)
{
    WindowFixture f;
    Stack s(f);
    Bar& overview = s.bar("OverviewBar");
    BarResizeView* strip = overview.resizeView();
    struct Case {
        double pointerY;  // stack y, the grab 2 points up from the strip's bottom
        double height;
    };
    // The grab offset of 2 is added back and the title's 22 taken off: 201.6 + 2 - 22 = 181.6,
    // which becomes the whole height 182. 100.4 gives 80.4 and 10 gives -10, both raised to the
    // minimum of 100.
    const Case cases[] = {{100.4, 100}, {10, 100}, {201.6, 182}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointerY);
        f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
        strip->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, QPointF(50, 2)));
        strip->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDragged, s.at(strip, c.pointerY)));
        strip->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, QPointF(50, 2)));
        EXPECT_EQ(overview.contentHeight(), c.height);
        EXPECT_EQ(s.frame("OverviewBar").height(), c.height + 22);
        EXPECT_EQ(s.frame("WaveformBar").y(), c.height + 22);
        EXPECT_TRUE(f.document->isDocumentEdited());
    }
    // A still click still marks the document.
    f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    strip->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, QPointF(50, 2)));
    strip->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, QPointF(50, 2)));
    EXPECT_TRUE(f.document->isDocumentEdited());
    EXPECT_EQ(overview.layout().value("contentHeight").toDouble(), 182);
}

TEST(ContentArea, TitlesCollapseAndReorderBars)
{
    FakeClock clock;
    WindowFixture f(false);
    Stack s(f);
    BarTitle* title = s.bar("OverviewBar").title();
    // The triangle and a double click flip the bar.
    pressDragRelease(*title, QPointF(8, 11), {});
    EXPECT_FALSE(s.bar("OverviewBar").isExpanded());
    pressDragRelease(*title, QPointF(200, 11), {}, 2);
    EXPECT_TRUE(s.bar("OverviewBar").isExpanded());
    clock.advance(0.5);
    EXPECT_EQ(s.frame("OverviewBar").height(), 142);

    // Dragged down past the middle of the next bar: swapped at once, the
    // others slide; the snapshot follows at half opacity.
    f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    title->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, QPointF(200, 11)));
    // The press is at stack y 11, so this moves 4 points and is not yet past another bar.
    title->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDragged, s.at(title, 15)));
    EXPECT_EQ(s.order(), ContentArea::defaultOrder());
    // 294 is just past 293, the middle of WaveformBar at 142 + 302 / 2, so this one move swaps the
    // bars.
    title->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDragged, s.at(title, 142 + 152)));
    EXPECT_EQ(s.order().mid(0, 2), (QStringList{"WaveformBar", "OverviewBar"}));
    // The order is already new but the frame has yet to move, since the clock stands still.
    EXPECT_EQ(s.frame("WaveformBar").y(), 142);  // sliding
    clock.advance(0.3);
    EXPECT_EQ(s.frame("WaveformBar").y(), 0);
    EXPECT_EQ(s.stack.frame(s.bar("WaveformBar").resizeView()).y(), 299);
    title->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, s.at(title, 142 + 152)));
    clock.advance(0.3);
    EXPECT_EQ(s.frame("OverviewBar").y(), 302);
    EXPECT_EQ(s.bar("OverviewBar").barView()->graphicsEffect(), nullptr);
    EXPECT_TRUE(f.document->isDocumentEdited());

    // Dropped back where it was: the document is not marked.
    f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    title->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, QPointF(200, 11)));
    // OverviewBar starts at 302 here. 100 is above the middle of WaveformBar at 151, and 320 is
    // below the 293 its middle has when it stands second, so the pointer crosses it both ways.
    title->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDragged, s.at(title, 100)));
    title->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDragged, s.at(title, 320)));
    title->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, s.at(title, 320)));
    clock.advance(0.6);
    EXPECT_EQ(s.order().mid(0, 2), (QStringList{"WaveformBar", "OverviewBar"}));
    EXPECT_FALSE(f.document->isDocumentEdited());
    EXPECT_EQ(f.window->layout().value("contentAreaBars").toList().first().toMap().value("class"), "WaveformBar");
}

TEST(ContentArea, TheWheelScrollsOnlyWithOptionAndControl)
{
    WindowFixture f;
    Stack s(f);
    // Low enough that the 532-high stack does not fit; without a scroll range the wheel checks
    // would prove nothing.
    f.window->contentView()->setBoundsSize({1200, 400});
    ContentAreaScrollView* view = s.area.scrollView();
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    auto wheel = [&](Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(QPointF(50, 50), view->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &event);
    };
    wheel(Qt::NoModifier);
    wheel(Modifier::Option);
    EXPECT_EQ(bar->value(), 0);
    wheel(Modifier::Option | Modifier::Control);
    EXPECT_GT(bar->value(), 0);

    // The scroll-bar default, also when set from another thread.
    UserDefaults::standard().setValue(QStringLiteral("contentAreaScrollbarVisible"), true);
    processEvents();
    EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // join() makes sure the value is set before the events are processed, which then carry the
    // change over to this thread.
    std::thread([] { UserDefaults::standard().setValue(QStringLiteral("contentAreaScrollbarVisible"), false); }).join();
    processEvents();
    EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // The defaults are shared by the process, so the key is removed to keep the setting from
    // reaching other tests.
    UserDefaults::standard().removeValue(QStringLiteral("contentAreaScrollbarVisible"));
}
