// Mouse events, click counting, tracking sessions, and recorded drags
// replayed on the fake clock.
#include "platform/foundation/UndoManager.h"
#include "platform/ui/EventRecorder.h"
#include "platform/ui/LayerHostWidget.h"
#include "tests/support/UiTestSupport.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// Starts a session on every left press, as the bars' drag loops do: periodic
// events from the first drag on, every 0.05 s.
class DragHost final : public LayerHostWidget {
public:
    // The callbacks in the order they ran, across all sessions of this host. Presses are not
    // logged here, just kept in their own list.
    QStringList log;
    std::vector<MouseEvent> presses, drags, periodics, releases;
    int finishes = 0;
    int cancels = 0;
    // Not owned. Like trackedLayer, it is read when a press begins the session, so a test sets it
    // before pressing.
    UndoManager* undo = nullptr;
    std::shared_ptr<GraphicsLayer> trackedLayer;
    std::function<void(const MouseEvent&)> onDrag;

protected:
    void mouseDown(const MouseEvent& e) override
    {
        presses.push_back(e);
        TrackingSession s;
        // The callbacks hold a bare this, so they may run only while the host's members are alive.
        s.dragged = [this](const MouseEvent& d) {
            // Checked before the event is stored, so it is true for the first drag alone. The list
            // is not emptied between sessions, so a host starts its periodic events here once.
            if (drags.empty())
                startPeriodicEvents(0, 0.05);
            drags.push_back(d);
            log << QStringLiteral("dragged");
            // Runs after the drag is stored and logged, so the hook can already see it in the
            // lists.
            if (onDrag)
                onDrag(d);
        };
        s.periodic = [this](const MouseEvent& p) {
            periodics.push_back(p);
            log << QStringLiteral("periodic");
        };
        s.released = [this](const MouseEvent& r) {
            releases.push_back(r);
            log << QStringLiteral("released");
        };
        s.cancelled = [this] {
            ++cancels;
            log << QStringLiteral("cancelled");
        };
        s.finish = [this] {
            ++finishes;
            log << QStringLiteral("finish");
        };
        s.undoManager = undo;
        s.layer = trackedLayer;
        // Hands over the callbacks by move; the local session is not to be used after this.
        beginTracking(std::move(s));
    }
};

// button is the one that changed and buttons are those held afterwards, as Qt reports them. The
// position is in the widget's coordinates, with y downwards.
void send(QWidget& w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons,
          Qt::KeyboardModifiers mods = {})
{
    QMouseEvent e(type, pos, w.mapToGlobal(pos), button, buttons, mods);
    QCoreApplication::sendEvent(&w, &e);
}

void press(QWidget& w, QPointF pos, Qt::KeyboardModifiers mods = {})
{
    send(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, mods);
}
// No button changes during a move, so the left one appears just among those held.
void move(QWidget& w, QPointF pos) { send(w, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton); }
void release(QWidget& w, QPointF pos) { send(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton); }

struct TrackingTest : ::testing::Test {
    // Declared before the host, so the fake clock is in place before the host is built and
    // outlives it.
    FakeClock clock;
    DragHost host;
    void SetUp() override
    {
        host.resize(200, 100);
        host.show();
        processEvents();
    }
};

} // namespace

TEST_F(TrackingTest, ClickCountsCycleOneToThreeAndReset)
{
    const QPointF p(50, 50);
    // Four clicks 0.1 s apart count 1, 2, 3 and then 1 again, as the count goes no higher than
    // three.
    for (int i = 0; i < 4; ++i) {
        press(host, p);
        release(host, p);
        clock.advance(0.1);
    }
    clock.advance(5);  // too late for a double click
    press(host, p);
    release(host, p);
    // The clock has not moved since the last click, so distance is all that can keep this from
    // being a double click.
    press(host, p + QPointF(30, 0));  // too far away
    release(host, p + QPointF(30, 0));
    std::vector<int> counts;
    for (const MouseEvent& e : host.presses)
        counts.push_back(e.clickCount);
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 1, 1, 1}));
}

TEST_F(TrackingTest, RecordedDragReplaysIntoASession)
{
    // Record: a click, then press again, drag right, then down and out of
    // the view, hold still for 0.3 s, release.
    EventRecorder recorder;
    host.setRecorder(&recorder);
    press(host, {50, 50});
    release(host, {50, 50});
    clock.advance(0.1);
    // Same place and 0.1 s after the first click, so this press counts as the second. The later
    // drags are expected to carry that count.
    press(host, {50, 50}, Qt::ShiftModifier);
    clock.advance(0.1);
    move(host, {120, 50});
    clock.advance(0.1);
    move(host, {250, 70});
    clock.advance(0.3);
    release(host, {250, 70});
    // The recorder is a local while the host belongs to the fixture and outlives it, so it is
    // detached here.
    host.setRecorder(nullptr);
    // Two presses, two moves and two releases. The periodic events that ran during the drag are
    // not recorded.
    ASSERT_EQ(recorder.lines().size(), 6);
    EXPECT_EQ(host.finishes, 2);

    // Replay into a fresh host.
    DragHost replayed;
    replayed.resize(200, 100);
    replayed.show();
    EventReplayer replayer(replayed, recorder.lines());
    EXPECT_EQ(replayer.skippedLines(), 0);
    const double start = clock.now();
    replayer.start();
    // The recording lasts 0.6 s (0.1 + 0.1 + 0.1 + 0.3), so one second plays all of it.
    clock.advance(1.0);
    EXPECT_TRUE(replayer.isFinished());

    ASSERT_EQ(replayed.presses.size(), 2u);
    EXPECT_EQ(replayed.presses[1].clickCount, 2);
    EXPECT_TRUE(replayed.presses[1].isShiftKeyDown());
    ASSERT_EQ(replayed.drags.size(), 2u);
    EXPECT_EQ(replayed.drags[0].deltaX, 70);
    EXPECT_EQ(replayed.drags[0].deltaY, 0);
    // Each delta is the step from the event before: 250 - 120 across and 70 - 50 down, not the
    // distance from the press.
    EXPECT_EQ(replayed.drags[1].deltaX, 130);
    EXPECT_EQ(replayed.drags[1].deltaY, 20);  // downwards is positive
    // The host is 100 high, so 70 from the top becomes 30 from the bottom; x 250 lies beyond its
    // width of 200 and is not clamped.
    EXPECT_EQ(replayed.drags[1].point, QPointF(250, 30));  // y-up, outside the view
    EXPECT_EQ(replayed.drags[1].clickCount, 2);

    // Periodic events every 0.05 s from the first drag (at +0.2 s) to the
    // release (at +0.6 s), each at the pointer's last place.
    ASSERT_GE(replayed.periodics.size(), 8u);
    // Events at +0.20, +0.25 and so on to +0.55 make eight. A ninth falls due at +0.60 together
    // with the release, and either order is accepted.
    ASSERT_LE(replayed.periodics.size(), 9u);
    for (std::size_t i = 0; i < replayed.periodics.size(); ++i) {
        EXPECT_NEAR(replayed.periodics[i].timestamp, start + 0.2 + 0.05 * double(i), 1e-9);
    }
    // The pointer stood still from +0.3 s on, so the last events repeat the place of the second
    // drag.
    EXPECT_EQ(replayed.periodics.back().point, QPointF(250, 30));
    ASSERT_EQ(replayed.releases.size(), 2u);
    EXPECT_EQ(replayed.finishes, 2);
    EXPECT_EQ(replayed.cancels, 0);
    EXPECT_EQ(replayed.log.mid(replayed.log.size() - 2), QStringList({"released", "finish"}));
    // No periodic event after the release.
    const auto periodicsAtEnd = replayed.periodics.size();
    // Room for twenty more periods, so a timer left running would show.
    clock.advance(1.0);
    EXPECT_EQ(replayed.periodics.size(), periodicsAtEnd);
}

TEST_F(TrackingTest, EveryCancelRunsFinishOnce)
{
    auto layer = GraphicsLayer::layer();
    // The layer has to be in the host's tree, since one case ends the session by taking it out.
    host.rootLayer()->addSublayer(layer);
    struct Case {
        const char* name;
        std::function<void(DragHost&)> cancel;
    };
    const Case cases[] = {
        {"escape",
         [](DragHost& h) {
             QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(&h, &key);
         }},
        {"lost grab",
         [](DragHost& h) {
             QEvent ungrab(QEvent::UngrabMouse);
             QCoreApplication::sendEvent(&h, &ungrab);
         }},
        {"widget hidden", [](DragHost& h) { h.hide(); }},
        {"layer gone", [&layer](DragHost&) { layer->removeFromSuperlayer(); }},
        {"another session begun", [](DragHost& h) { h.beginTracking(TrackingSession{}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one host, so what the previous one changed is restored first: it may
        // have hidden the host or removed the layer.
        host.show();
        if (!layer->superlayer())
            host.rootLayer()->addSublayer(layer);
        host.trackedLayer = layer;
        host.finishes = host.cancels = 0;
        // Begins the session with trackedLayer, which must be set by now; the move then makes it a
        // running drag.
        press(host, {50, 50});
        move(host, {60, 50});
        c.cancel(host);
        // A cancel calls both callbacks once each, cancelled and finish, so clean-up placed in
        // finish runs whichever way a drag ends.
        EXPECT_EQ(host.cancels, 1);
        EXPECT_EQ(host.finishes, 1);
        clock.advance(0.2);
        // In the last case an empty session has taken over. This release ends that one, so
        // isTracking is false there too, while the counts of the old session stay as they were.
        release(host, {60, 50});  // reaches no cancelled session
        EXPECT_EQ(host.finishes, 1);
        EXPECT_FALSE(host.isTracking());
    }
    // The widget going away ends its session too.
    auto doomed = std::make_unique<DragHost>();
    doomed->resize(100, 100);
    doomed->show();
    press(*doomed, {10, 10});
    int finished = 0;
    doomed->log.clear();
    ASSERT_TRUE(doomed->isTracking());
    // Replaces the session the press began, whose callbacks write to members of the host being
    // destroyed. This one touches only the local counter, which outlives the widget.
    TrackingSession s;
    s.finish = [&finished] { ++finished; };
    doomed->beginTracking(std::move(s));
    doomed.reset();
    EXPECT_EQ(finished, 1);
}

TEST_F(TrackingTest, TheSessionsUndoGroupMakesTheDragOneStep)
{
    UndoManager undo;
    host.undo = &undo;
    int value = 0;
    host.onDrag = [&](const MouseEvent&) {
        // Each drag registers its own undo with the value before it: 0, 1, 2, 3 and 4 over the
        // five moves.
        const int old = value;
        undo.registerUndo(&value, [&value, old] { value = old; });
        ++value;
    };
    press(host, {10, 10});
    for (int x = 20; x <= 60; x += 10) {
        move(host, {double(x), 10});
        processEvents();  // per-event groups would close here
    }
    release(host, {60, 10});
    processEvents();
    EXPECT_EQ(value, 5);
    undo.undo();
    // One undo runs all five steps, the newest first, back through 4, 3, 2 and 1 to 0. Separate
    // groups would have stopped at 4.
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(undo.canUndo());
}

TEST(MouseEventTest, WheelAndPinchAreNormalizedOnce)
{
    const QPointF at(10, 10);
    // Qt reports 120 for one notch of a wheel, so -120 and 240 become -1 and 2. With no pixel
    // delta the event is not a precise one.
    const QWheelEvent wheel(at, at, QPoint(), QPoint(-120, 240), Qt::NoButton, Qt::AltModifier, Qt::NoScrollPhase, false);
    const std::optional<MouseEvent> classic = MouseEvent::fromWheel(wheel, at, 1.5);
    ASSERT_TRUE(classic);
    EXPECT_FALSE(classic->hasPreciseScrollingDeltas);
    EXPECT_EQ(classic->phase, MouseEvent::Phase::None);
    EXPECT_EQ(classic->deltaX, -1);
    EXPECT_EQ(classic->deltaY, 2);
    EXPECT_TRUE(classic->isOptionKeyDown());

    // A pixel delta is passed on unscaled and marks the event as precise.
    const QWheelEvent touch(at, at, QPoint(3, -4), QPoint(), Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate, false);
    const std::optional<MouseEvent> gesture = MouseEvent::fromWheel(touch, at, 0);
    ASSERT_TRUE(gesture);
    EXPECT_TRUE(gesture->hasPreciseScrollingDeltas);
    EXPECT_EQ(gesture->phase, MouseEvent::Phase::Changed);
    EXPECT_EQ(gesture->deltaX, 3);
    EXPECT_EQ(gesture->deltaY, -4);

    const QWheelEvent momentum(at, at, QPoint(3, 4), QPoint(), Qt::NoButton, Qt::NoModifier, Qt::ScrollMomentum, false);
    // Momentum events give no MouseEvent at all, so callers must check the result before using it.
    EXPECT_FALSE(MouseEvent::fromWheel(momentum, at, 0));

    // Text lines carry every field.
    MouseEvent e = *gesture;
    e.modifiers = Modifier::Command | Modifier::Option;
    const std::optional<MouseEvent> back = MouseEvent::fromLine(e.toLine());
    ASSERT_TRUE(back);
    // Comparing the text of both covers each field that toLine writes, without naming them one by
    // one.
    EXPECT_EQ(back->toLine(), e.toLine());
    EXPECT_TRUE(back->isCommandKeyDown());
    EXPECT_FALSE(back->isControlKeyDown());
}

TEST(MouseEventTest, OneModifierTable)
{
    EXPECT_EQ(modifierFlags(Qt::ControlModifier), quint64(1) << 20);  // Command
    EXPECT_EQ(modifierFlags(Qt::AltModifier), quint64(1) << 19);      // Option
    EXPECT_EQ(modifierFlags(Qt::MetaModifier), quint64(1) << 18);     // Control
    // The way back uses the same bits: 17 is Shift, and 20 returns to Qt's ControlModifier.
    EXPECT_EQ(modifiersFromFlags((quint64(1) << 17) | (quint64(1) << 20)), Qt::ShiftModifier | Qt::ControlModifier);
}

TEST_F(TrackingTest, OnlyTheButtonThatBeganTheDragEndsIt)
{
    press(host, QPointF(10, 10));
    move(host, QPointF(20, 10));
    // A right click in the middle of the left drag.
    send(host, QEvent::MouseButtonPress, QPointF(20, 10), Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    // The left button is still among those held; the release must be judged by the button that
    // changed.
    send(host, QEvent::MouseButtonRelease, QPointF(20, 10), Qt::RightButton, Qt::LeftButton);
    EXPECT_TRUE(host.isTracking());
    move(host, QPointF(30, 10));
    // One drag before the right click and one after it; the click itself adds none.
    EXPECT_EQ(host.drags.size(), 2u);
    release(host, QPointF(30, 10));
    EXPECT_FALSE(host.isTracking());
    ASSERT_EQ(host.releases.size(), 1u);
    EXPECT_EQ(host.releases[0].type, MouseEvent::Type::LeftMouseUp);
    EXPECT_EQ(host.finishes, 1);
    EXPECT_EQ(host.cancels, 0);
}

TEST(MouseEventTest, ShiftWithAVerticalWheelStepScrollsSideways)
{
    // X servers send Shift with the wheel as vertical steps.
    const QPointF at(10, 10);
    const QWheelEvent shifted(at, at, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::ShiftModifier, Qt::NoScrollPhase, false);
    const std::optional<MouseEvent> sideways = MouseEvent::fromWheel(shifted, at, 0);
    ASSERT_TRUE(sideways);
    // One vertical notch of -120 becomes -1 across, and nothing is left in the vertical delta.
    EXPECT_EQ(sideways->deltaX, -1);
    EXPECT_EQ(sideways->deltaY, 0);
    const QWheelEvent both(at, at, QPoint(), QPoint(120, -120), Qt::NoButton, Qt::ShiftModifier, Qt::NoScrollPhase, false);
    // With a horizontal step present the axes are not swapped, so the vertical -120 stays a deltaY
    // of -1.
    EXPECT_EQ(MouseEvent::fromWheel(both, at, 0)->deltaY, -1) << "a horizontal step already: kept";
}

namespace {

class TrackingRectHost final : public LayerHostWidget {
public:
    QStringList calls;

protected:
    void mouseEntered(const MouseEvent&) override { calls << "entered"; }
    void mouseExited(const MouseEvent&) override { calls << "exited"; }
    void mouseMoved(const MouseEvent&) override { calls << "moved"; }
};

}  // namespace

TEST(LayerHostTest, ThePointerEntersAndLeavesATrackingRectangle)
{
    TrackingRectHost host;
    host.resize(100, 100);
    host.setTrackingRect(QRectF(10, 10, 50, 50));
    // Builds the events itself and passes them to the host's dispatcher, so no Qt mouse event or
    // shown window is needed.
    const auto send = [&](MouseEvent::Type type, QPointF point) {
        MouseEvent e;
        e.type = type;
        e.point = point;
        host.dispatchMouseEvent(e);
    };
    send(MouseEvent::Type::MouseMoved, {5, 5});
    send(MouseEvent::Type::MouseMoved, {20, 20});
    send(MouseEvent::Type::MouseMoved, {30, 30});
    EXPECT_TRUE(host.isMouseInsideTrackingRect());
    // Leaves the rectangle, which spans 10 to 60 both ways. It logs "exited" but no "moved", as a
    // drag is not a plain move.
    send(MouseEvent::Type::LeftMouseDragged, {80, 80});  // drags count too
    send(MouseEvent::Type::MouseMoved, {20, 20});
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&host, &leave);
    // The pointer is already outside after the first Leave, so the second adds no further
    // "exited".
    QCoreApplication::sendEvent(&host, &leave);
    // Crossing inwards reports "entered" before the "moved" of the same event, so the point (20,
    // 20) gives two entries each time.
    EXPECT_EQ(host.calls, QStringList({"moved", "entered", "moved", "moved", "exited", "entered", "moved", "exited"}));
    EXPECT_FALSE(host.isMouseInsideTrackingRect());
}
