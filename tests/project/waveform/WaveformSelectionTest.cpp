// Selecting on the waveform and the playhead: snapping, the drag loop, the
// selection with its handles and menu, the playback bar, and the bar's
// presses, hand tool and cursor. Presses go through the waveform view as its
// host receives them; time runs on a fake clock.

#include "platform/foundation/UndoManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ShapeLayer.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Arrangement.h"
#include "project/document/Automation.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/PlaybackInstructions.h"
#include "project/document/Shape.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformLabel.h"
#include "project/waveform/WaveformPlaybackBar.h"
#include "project/waveform/WaveformSelectionLayers.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/ContentArea.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/UiTestSupport.h"

#include <QKeyEvent>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Type = MouseEvent::Type;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Command = Qt::ControlModifier;
constexpr auto Option = Qt::AltModifier;
constexpr auto Control = Qt::MetaModifier;

// A document with one stereo layer of `seconds` of a 48 kHz 100 Hz sine,
// shown 1024 points wide (the ruler), eight seconds in view from 0: one
// point is 1/128 s.
struct SelectionFixture {
    FakeClock clock;
    WindowFixture window;
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();
    std::shared_ptr<Layer> layer;
    QPointF last;

    explicit SelectionFixture(double seconds = 30)
    {
        QString key;
        const int frames = int(48000 * seconds);
        QByteArray data(int(sizeof(float)) * frames, 0);
        auto* samples = reinterpret_cast<float*>(data.data());
        for (int i = 0; i < frames; ++i)
            samples[i] = float(0.5 * std::sin(2 * M_PI * 100 * i / 48000.0 + 0.3));
        assets->addAssetData(data, 48000, &key);
        layer = DocumentTest::makeLayer(2);
        layer->arrangement()->setAssetController(assets);
        for (int c = 0; c < 2; ++c) {
            auto edit = DocumentTest::makeEdit(0, seconds);
            edit->setAssetKey(key);
            layer->objectInChannelsAtIndex(c)->insertEdits({edit}, IndexSet(0));
        }
        ws()->insertLayers({layer}, IndexSet(0));
        ws()->setCurrentLayer(layer);
        // The edits' title bars would take the presses these tests make.
        bar().setShowEdits(false);
        // Fixed, so that no layout pass changes the scale under a test.
        view()->setFixedSize(1054, 300);
        processEvents();
        show(0, 8);
        view()->commit();
    }
    WaveformBar& bar()
    {
        return *dynamic_cast<WaveformBar*>(window.window->contentArea()->barForClassName("WaveformBar"));
    }
    WaveformWaveformView* view() { return bar().waveformView(); }
    std::shared_ptr<Document> doc() { return window.document; }
    std::shared_ptr<Workspace> ws() { return window.document->currentWorkspace(); }
    std::shared_ptr<Stream> stream() { return std::dynamic_pointer_cast<Stream>(window.document->stream()); }
    void show(double location, double length)
    {
        ws()->setSuspendWaveformDisplayLocationQuantizing(true);
        ws()->setWaveformDisplayLength(length);
        ws()->setWaveformDisplayLocation(location);
        ws()->setSuspendWaveformDisplayLocationQuantizing(false);
    }
    // The view's point over time t at height y (y-up host points).
    QPointF at(double t, double y = 150) { return QPointF(15 + bar().positionForLocation(t), y); }
    void press(QPointF p, Qt::KeyboardModifiers m = {}, int clicks = 1)
    {
        last = p;
        view()->dispatchMouseEvent(mouseEvent(Type::LeftMouseDown, p, clicks, m));
    }
    void drag(QPointF p, Qt::KeyboardModifiers m = {})
    {
        MouseEvent e = mouseEvent(Type::LeftMouseDragged, p, 0, m);
        e.deltaX = p.x() - last.x();
        e.deltaY = last.y() - p.y();  // downwards
        last = p;
        view()->dispatchMouseEvent(e);
    }
    void release(Qt::KeyboardModifiers m = {}) { view()->dispatchMouseEvent(mouseEvent(Type::LeftMouseUp, last, 1, m)); }
    void tick(int n = 1) { clock.advance(0.05 * n); }
    std::shared_ptr<Label> addLabel(const QString& type, double location, double length = 0,
                                    const std::shared_ptr<Layer>& to = nullptr)
    {
        auto label = Label::labelWithProperties({{"type", type}, {"location", location}, {"length", length}});
        const auto target = to ? to : layer;
        target->insertLabels({label}, IndexSet(IndexSet::Index(target->labels().size())));
        return label;
    }
    void select(double location, double length) { ws()->setSelectionRange({location, length}); }
    _NSDoubleRange selection() { return ws()->selectionRange(); }
};

QPointF startHead(SelectionFixture& f) { return QPointF(std::floor(f.bar().positionForLocation(f.selection().location)) + 8, 15); }
QPointF endHead(SelectionFixture& f)
{
    return QPointF(std::floor(f.bar().positionForLocation(f.selection().location + f.selection().length)) + 22, 15);
}

}  // namespace

// ---- snapping

TEST(WaveformSelection, SnappingTable)
{
    SelectionFixture f;
    WaveformBar& bar = f.bar();
    const double point = 8.0 / 1024;  // seconds per point
    f.addLabel("marker", 4);
    auto other = DocumentTest::makeLayer(1);
    f.ws()->insertLayers({other}, IndexSet(1));
    f.addLabel("cue", 6, 0, other);
    f.stream()->setLocation(2);

    struct Case {
        const char* name;
        QString snap;
        QStringList ids;
        double length;  // seconds in view
        double t;
        double expected;
        bool allLayers = false;
    };
    const Case cases[] = {
        {"empty identifiers", "hard", {}, 8, 3.5, 3.5},
        {"soft at 10 points", "soft", {"marker"}, 8, 4 - 10 * point, 4},
        {"soft at 10.5 points", "soft", {"marker"}, 8, 4 - 10.5 * point, 4 - 10.5 * point},
        {"soft at 10 points zoomed out", "soft", {"marker"}, 16, 4 + 20 * point, 4},
        {"soft at 10.5 points zoomed out", "soft", {"marker"}, 16, 4 + 21 * point, 4 + 21 * point},
        {"hard beyond the view", "hard", {"marker"}, 1, 20, 4},
        {"halfway goes to the lower", "hard", {"marker", "playback"}, 8, 3, 2},
        {"other layers ignored", "hard", {"cue"}, 8, 5.5, 5.5},
        {"other layers with all layers", "hard", {"cue"}, 8, 5.5, 6, true},
        {"off", "off", {"marker"}, 8, 3.99, 3.99},
    };
    for (const Case& c : cases) {
        bar.setSnap(c.snap);
        for (const QString& id : bar.snapIdentifiers().values())
            bar.removeSnapIdentifiersObject(id);
        for (const QString& id : c.ids)
            bar.addSnapIdentifiersObject(id);
        bar.setSnapToAllLayers(c.allLayers);
        f.show(0, c.length);
        bar.prepareSnapping();
        EXPECT_DOUBLE_EQ(bar.snappedLocationForLocation(c.t), c.expected) << c.name;
        bar.concludeSnapping();
    }

    // The play position is taken when snapping is prepared.
    bar.setSnap("hard");
    bar.removeSnapIdentifiersObject("marker");
    bar.removeSnapIdentifiersObject("cue");
    bar.addSnapIdentifiersObject("playback");
    bar.prepareSnapping();
    f.stream()->setLocation(7);
    EXPECT_DOUBLE_EQ(bar.snappedLocationForLocation(6.5), 2);
    bar.concludeSnapping();
    EXPECT_DOUBLE_EQ(bar.snappedLocationForLocation(6.5), 6.5) << "no landmarks outside a drag";

    // Fades and automations are told apart by their effect.
    f.layer->insertEffects({Shape::shape()->fadeEffect(1, 1)}, IndexSet(0));
    auto effect = Effect::effect();
    effect->setSettings({{"class", "InvertPhaseAudioProcessor"}});
    auto automation = Automation::automation();
    automation->setLocation(5);
    automation->setLength(1);
    effect->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
    f.layer->insertEffects({effect}, IndexSet(1));
    bar.removeSnapIdentifiersObject("playback");
    bar.addSnapIdentifiersObject("fade");
    bar.prepareSnapping();
    EXPECT_DOUBLE_EQ(bar.snappedLocationForLocation(2.3), 2);
    EXPECT_DOUBLE_EQ(bar.snappedLocationForLocation(5.3), 2) << "an automation needs \"automation\"";
    bar.removeSnapIdentifiersObject("fade");
    bar.addSnapIdentifiersObject("automation");
    bar.prepareSnapping();
    EXPECT_DOUBLE_EQ(bar.snappedLocationForLocation(2.3), 5) << "a fade needs \"fade\"";
    bar.concludeSnapping();

    // Zero crossings: no distance limit, nothing when off.
    bar.setSnap("soft");
    bar.addSnapIdentifiersObject("zeroCross");
    const double z = bar.snappedToZeroForLocation(1.0021);
    EXPECT_NEAR(z, 1 + (M_PI - 0.3) / (200 * M_PI), 1.0 / 48000);
    f.show(1, 0.001);  // ten points are far less than the distance
    EXPECT_EQ(bar.snappedToZeroForLocation(1.0021), z);
    bar.setSnap("off");
    EXPECT_EQ(bar.snappedToZeroForLocation(1.0021), 1.0021);

    // A grid that cannot be made takes no part.
    bar.setSnap("hard");
    f.doc()->setTimeFormat(16);
    f.ws()->setMetadataValue(0, "tempo");
    double major = 0, minor = 0;
    ASSERT_FALSE(f.ws()->getMajorTimeInterval(&major, &minor));
    bar.removeSnapIdentifiersObject("automation");
    bar.addSnapIdentifiersObject("grid");
    bar.addSnapIdentifiersObject("marker");
    bar.prepareSnapping();
    EXPECT_DOUBLE_EQ(bar.snappedLocationForLocation(3.7), 4);
    bar.concludeSnapping();
}

// ---- the drag loop

TEST(WaveformSelection, DragLoopTable)
{
    SelectionFixture f;
    WaveformBar& bar = f.bar();
    f.addLabel("marker", 4);
    bar.setSnap("soft");
    bar.addSnapIdentifiersObject("marker");
    bar.addSnapIdentifiersObject("zeroCross");
    const double point = 8.0 / 1024;

    std::vector<double> got;
    bool finished = false;
    const auto run = [&](double location, quint64 options, bool zoom = false) {
        got.clear();
        finished = false;
        f.press(f.at(location));
        bar.dragHandleAtLocation(location, 0, 0, options, zoom, [&](double t, const MouseEvent&) { got.push_back(t); },
                                 [&] { finished = true; });
    };

    // 1: snapped per event and to a zero crossing at release.
    run(2, 1);
    f.drag(f.at(4 + 5 * point));
    EXPECT_DOUBLE_EQ(got.back(), 4);
    f.drag(f.at(4.5));
    f.release();
    EXPECT_EQ(got.size(), 3u);
    EXPECT_NEAR(got.back(), 4.5, 0.006) << "a zero crossing near the last place";
    EXPECT_TRUE(finished);
    EXPECT_FALSE(bar.snapLocations()) << "concluded";

    // 1 | 4: no zero crossing; Control: no snap for that event nor at release.
    run(2, 5);
    f.drag(f.at(4 + 5 * point));
    f.release();
    EXPECT_EQ(got, std::vector<double>{4});
    run(2, 1);
    f.drag(f.at(4 + 5 * point), Control);
    f.release(Control);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0], 4 + 5 * point, 1e-9);

    // 2: the starting place is no landmark; without 1 nothing snaps.
    run(4, 3);
    f.drag(f.at(4 + 5 * point));
    EXPECT_NEAR(got.back(), 4 + 5 * point, 1e-9);
    f.release(Control);
    run(2, 0);
    f.drag(f.at(4 + 5 * point));
    f.release();
    EXPECT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0], 4 + 5 * point, 1e-9);

    // Vertical moves call nothing; autoscroll only after a step, 5 % of the
    // span per 100 points per tick, both ways.
    f.show(8, 8);
    run(10, 0);
    f.drag(QPointF(f.at(10).x(), 100));
    EXPECT_TRUE(got.empty());
    f.drag(QPointF(-85, 100));  // 100 points left of the ruler
    f.tick();
    EXPECT_DOUBLE_EQ(f.ws()->waveformDisplayLocation(), 8) << "no step yet, no autoscroll";
    f.drag(f.at(9));  // periodic events from here, the first at once
    f.drag(QPointF(-85, 100));
    f.tick();
    double before = f.ws()->waveformDisplayLocation();
    f.tick();
    // The workspace keeps its location on its pixel grid.
    EXPECT_NEAR(before - f.ws()->waveformDisplayLocation(), 0.4, 1.0 / 128);
    EXPECT_NEAR(got.back(), f.ws()->waveformDisplayLocation(), 1.0 / 128);
    f.drag(QPointF(15 + 1024 + 200, 100));
    before = f.ws()->waveformDisplayLocation();
    f.tick();
    EXPECT_NEAR(f.ws()->waveformDisplayLocation() - before, 0.8, 1.0 / 128);
    EXPECT_NEAR(got.back(), f.ws()->waveformDisplayLocation() + 8, 0.01);
    f.release();
    const std::size_t count = got.size();
    f.tick(3);
    EXPECT_EQ(got.size(), count) << "the ticks stop with the drag";

    // Command with vertical movement zooms about the handle and latches.
    f.show(0, 8);
    run(2, 0, true);
    f.drag(f.at(3));
    f.drag(QPointF(f.at(3).x(), 120), Command);  // downwards: deltaY > 0
    EXPECT_NEAR(f.ws()->waveformDisplayLength(), 8 * 0.92, 1e-6);
    EXPECT_NEAR(f.bar().positionForLocation(3), 3 * 128, 0.5) << "the handle stays in place";
    const std::size_t latched = got.size();
    f.drag(f.at(5));
    f.tick(2);
    f.release();
    EXPECT_EQ(got.size(), latched);

    // At time 0 the handler sees times below 0; Escape ends the loop through
    // its finish.
    run(1, 0);
    f.drag(f.at(0.5));
    f.drag(QPointF(-85, 100));
    f.tick();
    EXPECT_LT(got.back(), 0);
    f.view()->cancelTracking();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(f.view()->isTracking());
}

// ---- the selection

TEST(WaveformSelection, OverlayBlinksTintsLanesAndHides)
{
    SelectionFixture f;
    std::shared_ptr<WaveformSelectionRange> range;
    for (const auto& l : f.bar().foregroundRangesLayer()->sublayers())
        if (auto r = std::dynamic_pointer_cast<WaveformSelectionRange>(l))
            range = r;
    ASSERT_TRUE(range);
    f.select(2, 0);
    EXPECT_TRUE(range->isInsertionPoint());
    EXPECT_FALSE(range->isBlinking()) << "motion off: a steady line";
    {
        const ScopedDurations running(false);
        f.select(2.5, 0);
        f.select(2, 0);
        EXPECT_TRUE(range->isBlinking());
        EXPECT_EQ(range->frame(), QRectF(256, 0, 1, range->frame().height()));
        LayerHostWidget* host = f.bar().waveformView();
        host->commit();
        const bool state = range->insertionPointState();
        f.clock.advance(0.55);
        EXPECT_EQ(range->insertionPointState(), state);
        f.clock.advance(0.02);
        EXPECT_NE(range->insertionPointState(), state);
        // A blink shows or hides the line drawn once: nothing is drawn again,
        // and only the line's column is repainted.
        EXPECT_FALSE(range->needsDisplay());
        EXPECT_EQ(range->opacity(), range->insertionPointState() ? 1 : 0);
        host->commit();
        EXPECT_FALSE(host->lastDamage().isEmpty());
        EXPECT_LE(host->lastDamage().boundingRect().width(), 3);
        f.select(2, 1);
        EXPECT_FALSE(range->isBlinking()) << "the timer lives only while the selection is empty";
    }
    EXPECT_EQ(range->frame(), QRectF(256, 0, 128, range->frame().height()));
    f.select(6, 10);  // partly outside the view
    EXPECT_EQ(range->frame().right(), 1024);
    f.ws()->setHasSelectedEdits(true);
    EXPECT_TRUE(range->isHidden());
    EXPECT_TRUE(f.bar().waveformView()->rootLayer()->sublayers().size() > 0);
    f.ws()->setHasSelectedEdits(false);
    EXPECT_FALSE(range->isHidden());

    // Lanes: with separate channels a drag in the upper lane selects lane 0.
    f.bar().setAllowSeparateChannelSelection(true);
    f.press(f.at(1, 250));
    f.drag(f.at(3, 250));
    f.release();
    EXPECT_EQ(f.layer->selectionRangeChannelIndexes(), IndexSet(0));
    f.press(f.at(1, 150));  // the boundary takes both
    f.drag(f.at(3, 150));
    f.release();
    EXPECT_EQ(f.layer->selectionRangeChannelIndexes(), (IndexSet{0, 1}));
    f.bar().setAllowSeparateChannelSelection(false);
    f.press(f.at(1, 250));
    f.drag(f.at(3, 250));
    f.release();
    EXPECT_TRUE(f.layer->selectionRangeChannelIndexes().isEmpty());
}

TEST(WaveformSelection, RubberBandTable)
{
    SelectionFixture f;
    WaveformBar& bar = f.bar();
    bar.setSnap("soft");
    bar.addSnapIdentifiersObject("zeroCross");
    // A fresh selection: anchor and end go to zero crossings at release, the
    // anchor even with Control held.
    f.press(f.at(1.0021), Control);
    f.drag(f.at(2.0021), Control);
    f.release(Control);
    EXPECT_NE(f.selection().location, 1.0021);
    EXPECT_NEAR(f.selection().location, 1.0021, 0.006);
    EXPECT_NEAR(f.selection().location + f.selection().length, 2.0021, 1e-6) << "Control at the press: no end snap";
    bar.removeSnapIdentifiersObject("zeroCross");

    struct Case {
        const char* name;
        double press;
        Qt::KeyboardModifiers modifiers;
        double start, end;
    };
    const Case cases[] = {
        {"Shift before the middle moves the start", 2.5, Shift, 2.5, 6},
        {"Shift after the middle moves the end", 5, Shift, 2, 5},
        {"Shift with Option inside flips", 5, Shift | Option, 5, 6},
        {"Shift with Option before the middle inside flips", 2.5, Shift | Option, 2, 2.5},
        {"Shift outside ignores Option", 7, Shift | Option, 2, 7},
    };
    for (const Case& c : cases) {
        f.select(2, 4);
        f.press(f.at(c.press), c.modifiers);
        f.release(c.modifiers);
        EXPECT_NEAR(f.selection().location, c.start, 1e-9) << c.name;
        EXPECT_NEAR(f.selection().location + f.selection().length, c.end, 1e-9) << c.name;
    }

    // The rubber band scrolls from its first event, to the scrolled start.
    f.show(4, 8);
    f.press(f.at(6));
    f.drag(QPointF(-85, 150));
    f.tick(2);  // three periodic events: the first at the press
    EXPECT_NEAR(f.ws()->waveformDisplayLocation(), 2.8, 3.0 / 128);
    f.release();
    EXPECT_NEAR(f.selection().location, f.ws()->waveformDisplayLocation(), 0.02);
    EXPECT_NEAR(f.selection().location + f.selection().length, 6, 1e-9);
    EXPECT_FALSE(bar.snapLocations());
}

TEST(WaveformSelection, HandlesTable)
{
    SelectionFixture f;
    WaveformBar& bar = f.bar();
    struct Case {
        const char* name;
        bool end;
        double to;
        Qt::KeyboardModifiers modifiers;
        double start, length;
    };
    const Case cases[] = {
        {"start", false, 1, {}, 1, 3},
        {"start past the end", false, 6, {}, 4, 0},
        {"end", true, 5, {}, 2, 3},
        {"end before the start", true, 1, {}, 2, 0},
        {"start with Shift moves all", false, 3, Shift, 3, 2},
        {"end with Shift moves all", true, 5, Shift, 3, 2},
    };
    for (const Case& c : cases) {
        f.select(2, 2);
        const QPointF head = c.end ? endHead(f) : startHead(f);
        f.press(head);
        ASSERT_TRUE(f.view()->isTracking()) << c.name;
        f.drag(QPointF(head.x() + (c.to - (c.end ? 4 : 2)) * 128, 15), c.modifiers);
        f.release(c.modifiers);
        // The handle stands half a point right of its time.
        EXPECT_NEAR(f.selection().location, c.start, 0.5 / 128 + 1e-9) << c.name;
        EXPECT_NEAR(f.selection().length, c.length, 0.5 / 128 + 1e-9) << c.name;
    }
    // A locked start refuses to move, also with Shift; its dot shows.
    f.select(2, 2);
    f.ws()->setSelectionRangeStartLocked(true);
    auto* start = dynamic_cast<WaveformSelectionBar*>(bar.waveformView()->rootLayer()->hitTest(startHead(f)));
    ASSERT_TRUE(start);
    EXPECT_EQ(start->lockLayer()->opacity(), 1);
    for (const Qt::KeyboardModifiers m : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Shift)}) {
        const QPointF head = startHead(f);
        f.press(head);
        f.drag(QPointF(head.x() + 128, 15), m);
        f.release(m);
        EXPECT_EQ(f.selection().location, 2);
    }
    f.ws()->setSelectionRangeSmartLockEnabled(true);
    EXPECT_TRUE(start->lockLayer()->animationForKey("pulse"));
    f.ws()->setSelectionRangeSmartLockEnabled(false);
    EXPECT_FALSE(start->lockLayer()->animationForKey("pulse"));
    f.ws()->setSelectionRangeStartLocked(false);

    // Hidden with selected edits or out of view; a hidden head takes no press.
    f.ws()->setHasSelectedEdits(true);
    EXPECT_TRUE(start->isHidden());
    EXPECT_NE(bar.waveformView()->rootLayer()->hitTest(startHead(f)), start);
    f.ws()->setHasSelectedEdits(false);

    // A double click opens the selection popover when its content exists;
    // without it nothing opens, and a click on the head then drags.
    Popover* popover = f.window.window->popover();
    f.press(startHead(f), {}, 2);
    f.release();
    if (popover->isShown()) {
        EXPECT_EQ(popover->delegate(), start);
        const auto before = f.selection();
        f.press(startHead(f));
        EXPECT_FALSE(popover->isShown()) << "a second click closes";
        EXPECT_FALSE(f.view()->isTracking()) << "and starts no drag";
        f.release();
        EXPECT_EQ(f.selection().location, before.location);
    } else {
        EXPECT_EQ(popover->delegate(), nullptr);
    }
}

TEST(WaveformSelection, ContextMenuCarriesTheEditCommands)
{
    SelectionFixture f;
    f.select(2, 2);
    // A left press falls through the overlay to the waveform. Hit tests
    // read the event being dispatched, so the press is made current: what
    // an earlier test dispatched last (a right press) would take the hit.
    MouseEvent::setCurrent(mouseEvent(Type::LeftMouseDown, f.at(3)));
    GraphicsLayer* hit = f.view()->rootLayer()->hitTest(f.at(3));
    EXPECT_TRUE(dynamic_cast<LayerMouseResponder*>(hit) && !dynamic_cast<WaveformSelectionRange*>(hit));
    MouseEvent right = mouseEvent(Type::RightMouseDown, f.at(3));
    right.buttons = Qt::RightButton;
    MouseEvent::setCurrent(right);
    QMenu* menu = f.bar().menuForEvent(right);
    ASSERT_TRUE(menu);
    int items = 0;
    for (QAction* a : menu->actions())
        items += !a->isSeparator();
    EXPECT_EQ(items, 9);
    emit menu->aboutToShow();
    EXPECT_TRUE(menu->actions().front()->isEnabled());
    // Delete through the menu removes the selected second.
    const double before = f.layer->arrangement()->range().length;
    menu->actions()[6]->trigger();
    EXPECT_NEAR(f.layer->arrangement()->range().length, before - 2, 1e-6);
    EXPECT_EQ(f.bar().menuForEvent(mouseEvent(Type::RightMouseDown, QPointF(5, 5))), nullptr);
}

// ---- the playhead

TEST(WaveformSelection, PlaybackBarTable)
{
    SelectionFixture f;
    WaveformBar& bar = f.bar();
    auto* playhead = dynamic_cast<WaveformPlaybackBar*>(
        bar.waveformView()->rootLayer()->hitTest(QPointF(15.5, 284)));
    ASSERT_TRUE(playhead);

    // Paged: the page turns after 9.7 s of a 10 s view, and for a playhead
    // left of the view; not once the end is in view.
    f.show(0, 10);
    f.stream()->setLocation(9.69);
    playhead->playbackUpdate();
    EXPECT_DOUBLE_EQ(f.ws()->waveformDisplayLocation(), 0);
    f.stream()->setLocation(9.71);
    playhead->playbackUpdate();
    EXPECT_NEAR(f.ws()->waveformDisplayLocation(), 9.41, 0.01);
    f.stream()->setLocation(5);
    playhead->playbackUpdate();
    EXPECT_NEAR(f.ws()->waveformDisplayLocation(), 4.7, 0.01);
    f.show(20, 10);
    f.stream()->setLocation(29.9);
    playhead->playbackUpdate();
    EXPECT_DOUBLE_EQ(f.ws()->waveformDisplayLocation(), 20);
    f.stream()->setLocation(31);
    playhead->playbackUpdate();
    EXPECT_TRUE(playhead->isHidden()) << "run out of the view";

    // Show flags.
    f.show(0, 8);
    f.stream()->setLocation(1);
    EXPECT_FALSE(playhead->isHidden());
    bar.setShowPlaybackWhenStopped(false);
    EXPECT_TRUE(playhead->isHidden());
    bar.setShowPlaybackWhenStopped(true);
    bar.setShowPlaybackHead(false);
    EXPECT_TRUE(playhead->headLayer()->isHidden());
    EXPECT_NE(bar.waveformView()->rootLayer()->hitTest(QPointF(15.5 + 128, 284)), playhead);
    bar.setShowPlaybackHead(true);

    // Dragging the head: paused during the drag, edges rounded to whole
    // samples inside the view.
    f.show(1.00001, 8);
    f.stream()->setLocation(3);
    const QPointF head(std::floor(bar.positionForLocation(3)) + 15.5, 284);
    f.press(head);
    EXPECT_TRUE(f.view()->isTracking());
    f.drag(QPointF(15, 284));
    EXPECT_DOUBLE_EQ(f.stream()->location(), std::ceil(1.00001 * 48000) / 48000);
    f.drag(QPointF(15 + 1024, 284));
    EXPECT_DOUBLE_EQ(f.stream()->location(), std::floor(9.00001 * 48000) / 48000);
    f.release();

    // Option on the head scrubs at the distance over 100 points, capped.
    f.show(0, 8);
    f.stream()->setLocation(3);
    const QPointF grip(std::floor(bar.positionForLocation(3)) + 15.5, 284);
    f.press(grip, Option);
    EXPECT_TRUE(f.stream()->scrubEnabled());
    f.drag(grip - QPointF(50, 0), Option);
    EXPECT_DOUBLE_EQ(f.stream()->scrubRate(), -0.5);
    f.release(Option);
    EXPECT_FALSE(f.stream()->scrubEnabled());
    // Escape ends a scrub as a release does.
    f.press(grip, Option);
    f.view()->cancelTracking();
    EXPECT_FALSE(f.stream()->scrubEnabled());
    EXPECT_FALSE(f.stream()->isPlaying());
}

TEST(WaveformSelection, PlayingMovesTheHeadAndAStripClickPausesJumpsAndResumes)
{
    SelectionFixture f;
    WaveformBar& bar = f.bar();
    auto* playhead = dynamic_cast<WaveformPlaybackBar*>(bar.waveformView()->rootLayer()->hitTest(QPointF(15.5, 284)));
    ASSERT_TRUE(playhead);
    bar.setAutoscroll("centered");
    f.stream()->playWithInstructions(PlaybackInstructions::instructions());
    ASSERT_TRUE(waitUntil([&] { return f.stream()->isPlaying(); }));
    EXPECT_TRUE(playhead->hasTimer());
    f.stream()->setLocation(6);
    f.clock.advance(1.0 / 30);
    EXPECT_NEAR(f.ws()->waveformDisplayLocation(), f.stream()->location() - 4, 0.1);
    EXPECT_LE(playhead->position().x(), 0.5 * 1024 + 15.5);

    // A press in the strip pauses, jumps, follows and resumes.
    bar.setAutoscroll("paged");
    f.show(0, 8);
    f.press(QPointF(15 + 2 * 128, 290));
    EXPECT_FALSE(f.stream()->isPlaying());
    EXPECT_NEAR(f.stream()->location(), 2, 1e-6);
    f.drag(QPointF(15 + 3 * 128, 290));
    EXPECT_NEAR(f.stream()->location(), 3, 1e-6);
    f.release();
    EXPECT_TRUE(f.stream()->isPlaying());
    // An Option scrub from the head while playing, ended by hiding the
    // window, turns scrubbing off and plays on.
    const QPointF grip(std::floor(bar.positionForLocation(f.stream()->location())) + 15.5, 284);
    if (bar.waveformView()->rootLayer()->hitTest(grip) == playhead) {
        f.press(grip, Option);
        EXPECT_TRUE(f.stream()->scrubEnabled());
        f.window.window->hide();
        EXPECT_FALSE(f.stream()->scrubEnabled());
        EXPECT_TRUE(f.stream()->isPlaying());
    }
    f.stream()->pause();
    EXPECT_FALSE(playhead->hasTimer());
}

// ---- the edited mark

// The selection, its locks and the playhead live only in memory: presses
// that change them leave a saved document unedited, with nothing to undo,
// so closing or quitting asks nothing. The visible span is saved with the
// workspace: zooming is a change.
TEST(WaveformSelection, SelectingAndMovingThePlayheadLeaveASavedDocumentUnedited)
{
    SelectionFixture f;
    QTemporaryDir dir;
    bool done = false, failed = true;
    f.doc()->saveToURL(QUrl::fromLocalFile(dir.filePath("Selection.sonavel")), DocumentBase::SaveOperation::SaveAs,
                       [&](const PlatformError* error) {
                           done = true;
                           failed = error != nullptr;
                       });
    ASSERT_TRUE(waitUntil([&] { return done; }, 60000));
    ASSERT_FALSE(failed);
    processEvents();
    ASSERT_FALSE(f.doc()->isDocumentEdited());
    const UndoManager& undo = *f.ws()->undoManager();
    const quint64 registered = undo.changeCount();

    f.press(f.at(2));
    f.drag(f.at(3));
    f.drag(f.at(4));
    f.release();
    processEvents();
    EXPECT_NEAR(f.selection().length, 2, 0.01) << "dragged";
    f.press(f.at(6), Shift);
    f.release(Shift);
    processEvents();
    EXPECT_NEAR(f.selection().length, 4, 0.01) << "extended";
    f.ws()->setSelectionRangeSmartLockEnabled(true);
    f.press(f.at(5));
    f.release();
    processEvents();
    EXPECT_EQ(f.selection().length, 0) << "an insertion point";
    f.press(QPointF(15 + 2 * 128, 290));
    f.drag(QPointF(15 + 3 * 128, 290));
    f.release();
    processEvents();
    EXPECT_NEAR(f.stream()->location(), 3, 1e-6) << "the playhead moved";
    EXPECT_FALSE(f.doc()->isDocumentEdited());
    EXPECT_EQ(undo.changeCount(), registered) << "nothing to undo";

    f.doc()->zoomInIncrementHorizontal();
    processEvents();
    EXPECT_TRUE(f.doc()->isDocumentEdited());
}

// ---- tools, cursors and layer moves

TEST(WaveformSelection, NormalToolClicks)
{
    SelectionFixture f;
    f.addLabel("marker", 2);
    f.addLabel("region", 4, 1);
    // The label layers' own presses are not this test's: out of the way.
    for (const auto& l : f.bar().labelLayers())
        l->setHidden(true);
    struct Case {
        const char* name;
        double t;
        int clicks;
        double start, end;
    };
    const Case cases[] = {
        {"between labels", 3, 2, 2, 4},
        {"on a boundary skips it", 4, 2, 2, 5},
        {"after the last label", 6, 2, 5, 30},
        {"three clicks select all", 3, 3, 0, 30},
    };
    for (const Case& c : cases) {
        f.press(f.at(c.t), {}, c.clicks);
        f.release();
        EXPECT_NEAR(f.selection().location, c.start, 1e-6) << c.name;
        EXPECT_NEAR(f.selection().location + f.selection().length, c.end, 1e-6) << c.name;
    }
    // Command plays from the click, before 0 from 0, any click count.
    f.show(1, 8);
    f.press(QPointF(15 + 64, 150), Command, 2);
    f.release(Command);
    EXPECT_TRUE(waitUntil([&] { return f.stream()->isPlaying(); }));
    EXPECT_NEAR(f.stream()->location(), 1.5, 0.2);
    f.stream()->pause();
    f.show(0, 8);
    f.press(QPointF(15, 150), Command);
    f.release(Command);
    EXPECT_TRUE(f.stream()->isPlaying());
    EXPECT_NEAR(f.stream()->location(), 0, 0.2);
    f.stream()->pause();
}

TEST(WaveformSelection, HandToolAndLayerMoves)
{
    SelectionFixture f;
    WaveformBar& bar = f.bar();
    bar.setCursorMode("shift");
    f.show(4, 8);
    f.ws()->setWaveformDisplayScalar(2);
    f.press(f.at(6));
    f.drag(f.at(6) + QPointF(128, -10));
    f.release();
    EXPECT_NEAR(f.ws()->waveformDisplayLocation(), 3, 1e-6) << "dragging right shows earlier audio";
    EXPECT_FLOAT_EQ(f.ws()->waveformDisplayZeroOffset(), float(0 + 10 / (2.0f * -50.0f)));
    EXPECT_FALSE(f.ws()->suspendWaveformDisplayLocationQuantizing());

    // Command moves the current layer, one undo for the whole drag.
    f.show(0, 8);
    UndoManager* undo = f.ws()->undoManager();
    undo->removeAllActions();
    f.press(f.at(2), Command);
    for (int i = 1; i <= 5; ++i)
        f.drag(f.at(2 + 0.5 * i), Command);
    f.release(Command);
    EXPECT_NEAR(f.layer->location(), 2.5, 1e-4);
    undo->undo();
    EXPECT_NEAR(f.layer->location(), 0, 1e-9);
    EXPECT_FALSE(undo->canUndo());

    // With Shift the layers starting before it go along and stop together at 0.
    auto early = DocumentTest::makeLayer(1);
    auto edit = DocumentTest::makeEdit(1, 2);
    early->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
    f.ws()->insertLayers({early}, IndexSet(1));
    f.layer->setLocation(3);
    f.press(f.at(4), Command | Shift);
    f.drag(f.at(0.5), Command | Shift);
    f.release(Command | Shift);
    EXPECT_NEAR(early->location(), 0, 1e-4);
    EXPECT_NEAR(f.layer->location(), 2, 1e-4);
}

TEST(WaveformSelection, CursorsFollowModeLayerAndKeys)
{
    SelectionFixture f;
    WaveformBar& bar = f.bar();
    f.view()->dispatchMouseEvent(mouseEvent(Type::MouseMoved, f.at(3), 0));
    EXPECT_EQ(f.view()->cursor().shape(), Qt::IBeamCursor);
    bar.setCursorMode("shift");
    EXPECT_EQ(f.view()->cursor().shape(), Qt::OpenHandCursor);
    bar.setCursorMode("normal");
    // A key change updates the cursor without a move.
    f.view()->setCursor(Qt::ArrowCursor);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    NotificationCenter::defaultCenter().post("flagsChanged", &key);
    EXPECT_EQ(f.view()->cursor().shape(), Qt::IBeamCursor);
    // Collapsed, the cursor is left alone.
    bar.setExpanded(false);
    f.view()->setCursor(Qt::ArrowCursor);
    bar.updateCursor();
    EXPECT_EQ(f.view()->cursor().shape(), Qt::ArrowCursor);
}

TEST(WaveformSelection, ReferenceImageOfALaneSelectionWithLocksAndThePlayhead)
{
    SelectionFixture f(4);
    f.view()->setFixedSize(430, 200);  // the ruler 400 points: 50 a second
    processEvents();
    f.show(0, 8);
    f.bar().setAllowSeparateChannelSelection(true);
    f.select(1, 2.5);
    f.layer->setSelectionRangeChannelIndexes(IndexSet(1));
    f.ws()->setSelectionRangeStartLocked(true);
    f.ws()->setSelectionRangeEndLocked(true);
    f.stream()->setLocation(2);
    f.view()->commit();
    EXPECT_TRUE(compareWithReference(f.view()->grab().toImage(), "waveform-selection-lane-locks-playhead", 2));
}
