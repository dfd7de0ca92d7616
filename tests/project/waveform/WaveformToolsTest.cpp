// The zoom tool, channel choice on the amplitude ruler and the tool cursors.
// Presses go through the waveform view as its host receives them.

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UndoManager.h"
#include "project/arrangement/QBLAudioArrangement.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Automation.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Shape.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/DragBridge.h"
#include "project/waveform/WaveformBarLayers.h"
#include "project/waveform/WaveformBarTitle.h"
#include "project/waveform/WaveformEditLayers.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformViews.h"
#include "project/waveform/WaveformWaveform.h"
#include "project/window/ContentArea.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestProcess.h"
#include "tests/support/UiTestSupport.h"
#include "tests/project/arrangement/ArrangementTestSupport.h"
#include "project/arrangement/QBLAudioArrangementAsset.h"
#include "project/arrangement/QBLWaveform.h"
#include "project/core/QBLError.h"
#include "project/document/Asset.h"
#include "project/window/BarCursors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QKeyEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Type = MouseEvent::Type;
// These three stand for the keys in the tests below; Qt maps ControlModifier to the Command key on
// macOS.
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Command = Qt::ControlModifier;
constexpr auto Option = Qt::AltModifier;

// One layer of `channels` channels of 30 s of silence at 48 kHz, shown 1024
// points wide from 0, eight seconds in view: one point is 1/128 s.
struct ToolsFixture {
    // Members are built in this order and destroyed in reverse, so the clock exists before the
    // window does and outlives it.
    FakeClock clock;
    WindowFixture window;
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();
    std::shared_ptr<Layer> layer;
    // The point of the latest press or drag. drag() measures its deltas from it and release() lets
    // the button go there, so a press has to come before either of them.
    QPointF last;

    // Each channel's audio is one edit, or with `pieces` three: 0-2, 2-4 and 4-30 s.
    explicit ToolsFixture(int channels = 2, bool pieces = false)
    {
        // One asset holds 30 s of zero floats, 48000 * 30 * 4 = 5,760,000 bytes, and every edit of
        // the fixture refers to it by the same key.
        QString key;
        assets->addAssetData(QByteArray(int(sizeof(float)) * 48000 * 30, 0), 48000, &key);
        layer = DocumentTest::makeLayer(channels);
        layer->arrangement()->setAssetController(assets);
        for (int c = 0; c < channels; ++c) {
            QList<std::shared_ptr<Edit>> edits;
            for (const auto& [start, end] : pieces ? std::vector<std::pair<double, double>>{{0, 2}, {2, 4}, {4, 30}}
                                                   : std::vector<std::pair<double, double>>{{0, 30}}) {
                // The 2-4 s piece, for example, becomes makeEdit(2, 2, 2): location, length, and
                // the start once more as third argument.
                auto edit = DocumentTest::makeEdit(start, end - start, start);
                edit->setAssetKey(key);
                edits.append(edit);
            }
            // A Range is a start and a count, not a start and an end: three pieces give {0, 3},
            // the indexes 0, 1 and 2.
            layer->objectInChannelsAtIndex(c)->insertEdits(edits, IndexSet(IndexSet::Range{0, IndexSet::Index(edits.size())}));
        }
        ws()->insertLayers({layer}, IndexSet(0));
        ws()->setCurrentLayer(layer);
        bar().setShowEdits(false);
        // 1054 points leave 1024 for the time axis after 15 at either side; at() adds the left 15
        // back. The numbers in the tests rest on this width, for 1024 / 8 s is 128 points per
        // second.
        view()->setFixedSize(1054, 300);
        // The pending layout events run first, so that the visible range is set on a view that
        // already has its final size; the commit afterwards brings the layers up to date before a
        // test reads them.
        processEvents();
        show(0, 8);
        view()->commit();
    }
    WaveformBar& bar()
    {
        return *dynamic_cast<WaveformBar*>(window.window->contentArea()->barForClassName("WaveformBar"));
    }
    WaveformWaveformView* view() { return bar().waveformView(); }
    std::shared_ptr<Workspace> ws() { return window.document->currentWorkspace(); }
    // Sets the visible range to exactly these seconds. Quantizing is suspended around both setters
    // and turned on again at the end, because the pencil tests need starts that lie between
    // samples, such as 1 + 0.3 / 48000.
    void show(double location, double length)
    {
        ws()->setSuspendWaveformDisplayLocationQuantizing(true);
        ws()->setWaveformDisplayLength(length);
        ws()->setWaveformDisplayLocation(location);
        ws()->setSuspendWaveformDisplayLocationQuantizing(false);
    }
    // Turns a time into a point of the view under the range shown at the moment of the call. After
    // a zoom the same time gives another point, so points must not be kept across a change of
    // range. The default y of 150 is half the view's height.
    QPointF at(double t, double y = 150) { return QPointF(15 + bar().positionForLocation(t), y); }
    void press(QPointF p, Qt::KeyboardModifiers m = {}, int clicks = 1)
    {
        last = p;
        view()->dispatchMouseEvent(mouseEvent(Type::LeftMouseDown, p, clicks, m));
    }
    void drag(QPointF p, Qt::KeyboardModifiers m = {})
    {
        // y grows upwards in these points while deltaY counts downwards, hence the swapped
        // subtraction: a drag from y 150 to y 200 has a deltaY of -50. The deltas are taken before
        // `last` moves on to the new point.
        MouseEvent e = mouseEvent(Type::LeftMouseDragged, p, 0, m);
        e.deltaX = p.x() - last.x();
        e.deltaY = last.y() - p.y();
        last = p;
        view()->dispatchMouseEvent(e);
    }
    // The button goes up where the last press or drag was, with a click count of 1 even when the
    // press carried 2.
    void release(Qt::KeyboardModifiers m = {}) { view()->dispatchMouseEvent(mouseEvent(Type::LeftMouseUp, last, 1, m)); }
    // A double click takes two calls, the first with a count of 1 and the second with 2, as the
    // host would send them.
    void click(QPointF p, Qt::KeyboardModifiers m = {}, int clicks = 1)
    {
        press(p, m, clicks);
        release(m);
    }
    double location() { return ws()->waveformDisplayLocation(); }
    double length() { return ws()->waveformDisplayLength(); }
};

}  // namespace

TEST(WaveformTools, MagnifyClicksAndBands)
{
    ToolsFixture f;
    f.bar().setCursorMode("magnify");
    ASSERT_EQ(f.bar().cursorMode(), "magnify");

    // A click zooms in about the clicked time, Option out.
    f.click(f.at(2));
    // One click divides the visible length by 1.5, so 8 s become 5.33 s; with Option it
    // multiplies, so 8 s become 12 s.
    EXPECT_NEAR(f.length(), 8 / 1.5, 1e-3);
    EXPECT_NEAR(f.bar().locationForPosition(f.at(2).x() - 15), 2, 0.02) << "the clicked time stays under the pointer";
    f.show(0, 8);
    f.click(f.at(4), Option);
    EXPECT_NEAR(f.length(), 12, 1e-3);

    // Option double click: out on the first click, everything on the second.
    f.show(2, 8);
    // The range starts at 2 s, not 0, so that the location of 0 expected after the second click
    // proves the whole workspace is shown and is not just left over.
    f.click(f.at(4), Option, 1);
    EXPECT_NEAR(f.length(), 12, 1e-3);
    // The first click of the pair has already zoomed out to 12 s; the count of 2 replaces that
    // with the full length from 0.
    f.click(f.at(4), Option, 2);
    EXPECT_NEAR(f.location(), 0, 1e-9);
    EXPECT_NEAR(f.length(), f.ws()->length(), 1e-3);

    // Command press without a move: the band shows and hides, nothing else.
    f.show(0, 8);
    const auto& band = f.bar().zoomRangeLayer();
    // Opacity is what shows and hides the band: 1 from the press on, 0 after the release. The
    // range must come out unchanged to 1e-9, so a press without a move may not count as an empty
    // band.
    f.press(f.at(2), Command);
    EXPECT_EQ(band->opacity(), 1);
    f.release(Command);
    EXPECT_EQ(band->opacity(), 0);
    EXPECT_NEAR(f.location(), 0, 1e-9);
    EXPECT_NEAR(f.length(), 8, 1e-9);

    // A band dragged leftwards from 5 s to 3 s shows 3 s to 5 s.
    f.press(f.at(5), Command);
    f.drag(f.at(4), Command);
    f.drag(f.at(3), Command);
    // Two seconds at 128 points each make a band 256 points wide, whichever way it was dragged.
    EXPECT_NEAR(band->frame().width(), 2 * 128, 1);
    f.release(Command);
    EXPECT_NEAR(f.location(), 3, 0.01);
    EXPECT_NEAR(f.length(), 2, 0.01);

    // Dragged back onto its start: the workspace's minimum length.
    f.show(0, 8);
    f.press(f.at(5), Command);
    f.drag(f.at(6), Command);
    f.drag(f.at(5), Command);
    f.release(Command);
    // The band has moved and come back to zero width, which differs from never having moved: it
    // does zoom, but to a small positive length and not to 0. The bounds leave the exact minimum
    // to the workspace.
    EXPECT_GT(f.length(), 0);
    EXPECT_LT(f.length(), 0.1);
}

TEST(WaveformTools, RulerClicksChooseChannels)
{
    ToolsFixture f;
    WaveformBar& bar = f.bar();
    const QRectF ruler = bar.verticalRulerLayer()->frame();
    // Lanes of the active rectangle {0, 25, w, h - 50}, channel 0 on top.
    const double laneHeight = (ruler.height() - 50) / 2;
    // y counts from the bottom, so channel 0 on top has the larger y. With a ruler 300 high, lanes
    // are 125 high and their centres lie at 300 - 25 - 62.5 = 212.5 and 25 + 62.5 = 87.5.
    const QPointF top(ruler.x() + 5, ruler.y() + ruler.height() - 25 - laneHeight / 2);
    const QPointF bottom(top.x(), ruler.y() + 25 + laneHeight / 2);
    const auto indexes = [&] { return f.layer->selectionRangeChannelIndexes(); };

    // Channel 0 is selected before clicking on channel 1's lane, so a click that wrongly took
    // effect would show.
    f.layer->setSelectionRangeChannelIndexes(IndexSet(0));
    bar.setAllowSeparateChannelSelection(false);
    f.click(bottom);
    EXPECT_EQ(indexes(), IndexSet(0)) << "nothing without separate selection";

    bar.setAllowSeparateChannelSelection(true);
    struct Case {
        QPointF point;
        Qt::KeyboardModifiers modifiers;
        IndexSet expected;
    };
    IndexSet both(IndexSet::Range{0, 2});
    // The rows depend on their order, for each click starts from the selection the row before
    // left. A plain click replaces the selection, Shift adds and does not remove when repeated,
    // and Command toggles except where that would leave no channel.
    const Case cases[] = {
        {bottom, {}, IndexSet(1)},
        {top, {}, IndexSet(0)},
        {bottom, Shift, both},
        {bottom, Shift, both},
        {top, Command, IndexSet(1)},
        {bottom, Command, IndexSet(1)},  // the last channel stays
        {top, Command, both},
        {QPointF(top.x(), ruler.y() + 10), {}, both},  // below the active rectangle
    };
    // The loop keeps one fixture throughout on purpose; a fresh one per row would lose the
    // selection the next row builds on.
    for (const Case& c : cases) {
        f.click(c.point, c.modifiers);
        EXPECT_EQ(indexes(), c.expected) << c.point.y() << " " << int(c.modifiers);
    }
}

TEST(WaveformTools, MagnifyCursorsFollowKeys)
{
    ToolsFixture f;
    WaveformBar& bar = f.bar();
    // The pointer is moved over the waveform before the mode changes, since the view's cursor is
    // the one for the place where the pointer is.
    f.view()->dispatchMouseEvent(mouseEvent(Type::MouseMoved, f.at(3), 0));
    bar.setCursorMode("magnify");
    // Cursors made from pixmaps all report the same shape, so the shape alone could not tell zoom
    // in from zoom out. The cache key can, and it is equal only when both cursors share one
    // pixmap's data.
    const auto same = [](const QCursor& a, const QCursor& b) {
        return a.shape() == b.shape() && a.pixmap().cacheKey() == b.pixmap().cacheKey();
    };
    EXPECT_TRUE(same(f.view()->cursor(), BarCursors::zoomInCursor()));
    const auto keys = [&](Qt::KeyboardModifiers m) {
        // Qt reports a modifier key's own modifier flipped; Meta is none of these.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Meta, m);
        // The event lives on the stack and is passed by address, so observers may use it only
        // while post() runs. The cursor is read straight after, which needs them to have reacted
        // by then.
        NotificationCenter::defaultCenter().post("flagsChanged", &key);
        return f.view()->cursor();
    };
    // With Command held the tool draws a band, and a cross takes the place of the magnifier;
    // releasing the keys must bring the zoom-in cursor back.
    EXPECT_EQ(keys(Command).shape(), Qt::CrossCursor);
    EXPECT_TRUE(same(keys(Option), BarCursors::zoomOutCursor()));
    EXPECT_TRUE(same(keys({}), BarCursors::zoomInCursor()));
}

// ---- drops

namespace {

// Both channels are cut into 0-2, 2-4 and 4-30 s, so edit(c, 1) is the 2-4 s piece that the tests
// drag about.
struct DropFixture : ToolsFixture {
    DropFixture() : ToolsFixture(2, true) {}
    // The widget point over time t in lane `lane` of two (0 on top).
    QPointF point(double t, int lane)
    {
        // The lanes' frame is in layer coordinates with y upwards, so the upper lane's middle is
        // at 0.75 of the height. Drag points arrive in widget coordinates, hence the conversion at
        // the end.
        const QRectF r = bar().foregroundRangesLayer()->frame();
        return view()->widgetPointFromLayer(QPointF(at(t).x(), r.y() + r.height() * (lane == 0 ? 0.75 : 0.25)));
    }
    DropInfo info(const std::shared_ptr<Pasteboard>& pasteboard, QPointF point, Qt::KeyboardModifiers m = {})
    {
        // The operation mask is derived from the same modifiers the drop carries, so the two can't
        // contradict each other.
        DropInfo i;
        i.pasteboard = pasteboard;
        i.point = point;
        i.modifiers = m;
        i.operationMask = DragBridge::operationMaskForModifiers(m);
        return i;
    }
    // A whole drag: entered, updated, performed, ended.
    bool drop(DropInfo i)
    {
        // Follows the order a host uses. A refused update ends the drag without performing it, and
        // a false from prepareForDragOperation skips the perform; draggingEnded is sent on every
        // path, so the bar is ready for the next drag.
        WaveformBar& b = bar();
        b.draggingEntered(i);
        if (b.draggingUpdated(i) == DragOperation::None) {
            b.draggingEnded();
            return false;
        }
        const bool done = b.prepareForDragOperation(i) && b.performDragOperation(i);
        b.draggingEnded();
        return done;
    }
    // Drags `edits` out by their title bar and drops them at `point` while
    // the drag runs, as the platform's drag would.
    bool dragEditsTo(const QList<std::shared_ptr<Edit>>& edits, QPointF point, Qt::KeyboardModifiers m = {})
    {
        // beginDragWithEdits hands over to the starter, which here runs the whole drop at once in
        // place of a platform drag, reading what the bar has put on the drag pasteboard. `done`
        // stays false if the starter is never called, so a drag that does not begin counts as a
        // failed drop.
        bool done = false;
        const auto previous = WaveformBar::setEditDragStarter([&](WaveformBar&, const WaveformBar::EditDrag&) {
            done = drop(info(Pasteboard::drag(), point, m));
        });
        // Needs at least one edit, as the drag starts from the first one: 0.1 s inside its left
        // end, at y 250 in its title bar.
        bar().beginDragWithEdits(edits, mouseEvent(Type::LeftMouseDown, at(edits.first()->location() + 0.1, 250), 1));
        // The starter is static and shared by all bars, and this one refers to locals of this
        // call, so it has to be replaced before returning.
        WaveformBar::setEditDragStarter(previous);
        return done;
    }
    std::vector<std::pair<double, double>> spans(int c)
    {
        // Start and end of each edit of channel c. Rounding to milliseconds allows == on values
        // that went through point conversions, and sorting makes the result independent of the
        // order in which the channel keeps its edits.
        std::vector<std::pair<double, double>> v;
        for (const auto& e : layer->objectInChannelsAtIndex(c)->edits())
            v.emplace_back(std::round(e->location() * 1000) / 1000, std::round(e->end() * 1000) / 1000);
        std::sort(v.begin(), v.end());
        return v;
    }
    std::shared_ptr<Edit> edit(int c, int i) { return layer->objectInChannelsAtIndex(c)->editAt(i); }
    std::shared_ptr<Pasteboard> labelDescription(const QString& type, const QString& part)
    {
        // A pasteboard with one label template: `type` is the kind of label and `part` the place
        // on it that goes to the drop point, such as "location", "start" or "end". Neither is
        // checked here, so tests can pass nonsense.
        auto pasteboard = std::make_shared<Pasteboard>("test.drop");
        pasteboard->addItem({{"com.kestrelle.sonavel.labelDescription",
                              PropertyList::write(QVariantMap{{"type", type}, {"part", part}})}});
        return pasteboard;
    }
};

using Spans = std::vector<std::pair<double, double>>;

}  // namespace

TEST(WaveformToolsDrops, LabelsAndShapes)
{
    DropFixture f;
    WaveformBar& bar = f.bar();
    // The layer comes back as its base type; the cast gives access to patternType() and
    // channelIndexes().
    auto* dropBar = static_cast<WaveformDropBar*>(bar.dropBarLayer().get());

    // The pattern shows on entry only; the first update leaves the plain line.
    DropInfo region = f.info(f.labelDescription("region", "end"), f.point(3, 0));
    // The steps are called one by one instead of through drop(), because the indicator has to be
    // looked at between them.
    bar.draggingEntered(region);
    EXPECT_EQ(dropBar->patternType(), std::optional<QString>("region"));
    EXPECT_EQ(bar.draggingUpdated(region), DragOperation::Copy);
    EXPECT_EQ(dropBar->patternType(), std::nullopt);
    EXPECT_FALSE(dropBar->isHidden());
    ASSERT_TRUE(bar.performDragOperation(region));
    bar.draggingEnded();
    EXPECT_TRUE(dropBar->isHidden());
    ASSERT_EQ(f.layer->countOfLabels(), 1);
    const auto label = f.layer->objectInLabelsAtIndex(0);
    EXPECT_NEAR(label->end(), 3, 1e-6) << "the end part ends at the drop";
    // 32 points at 128 points per second are 0.25 s, so this region runs from 2.75 s to 3 s. A new
    // region's length thus depends on the zoom.
    EXPECT_NEAR(label->length(), 32.0 / 128, 1e-6) << "32 points long";

    // Outside the visible range: refused.
    DropInfo outside = f.info(f.labelDescription("marker", "location"), f.view()->widgetPointFromLayer(QPointF(5, 150)));
    EXPECT_FALSE(f.drop(outside));
    // Hostile descriptions add nothing.
    EXPECT_FALSE(f.drop(f.info(f.labelDescription("bogus", "location"), f.point(3, 0))));
    EXPECT_FALSE(f.drop(f.info(f.labelDescription("region", "middle"), f.point(3, 0))));
    EXPECT_EQ(f.layer->countOfLabels(), 1);

    // A shape at 10 s: a fader named after it, "scalar" from 10 s to 13 s, 0 to 1.
    f.show(6, 8);
    const auto shapes = Shape::shapesFromResource();
    ASSERT_FALSE(shapes.isEmpty());
    const QString type = QString::fromLatin1(Shape::pasteboardType);
    auto pasteboard = std::make_shared<Pasteboard>("test.drop");
    pasteboard->addItem({{type, shapes.first()->pasteboardPropertyListForType(type)}});
    // Taken before the drop: the new effect is appended, so the old count is its index.
    const qsizetype effects = f.layer->countOfEffects();
    ASSERT_TRUE(f.drop(f.info(pasteboard, f.point(10, 1))));
    ASSERT_EQ(f.layer->countOfEffects(), effects + 1);
    const auto effect = f.layer->objectInEffectsAtIndex(effects);
    EXPECT_EQ(effect->name(), shapes.first()->title());
    ASSERT_EQ(effect->countOfAutomations(), 1);
    const auto* automation = dynamic_cast<Automation*>(effect->objectInAutomationsAtIndex(0).get());
    ASSERT_TRUE(automation);
    EXPECT_EQ(automation->parameterKey(), "scalar");
    // Location passes through points, 1/128 s or about 0.008 s each, hence the wide tolerance; the
    // length of 3 s does not and is compared tightly.
    EXPECT_NEAR(automation->location(), 10, 0.01);
    EXPECT_NEAR(automation->length(), 3, 1e-9);
    EXPECT_EQ(automation->minimum(), 0);
    EXPECT_EQ(automation->maximum(), 1);
}

TEST(WaveformToolsDrops, ShiftSnapsTheIndicatorAndDropsLabelsOnZeroCrossings)
{
    DropFixture f;
    WaveformBar& bar = f.bar();
    // A 10 Hz sox sine: zero crossings every 50 ms, at 3 s and 3.25 s among them.
    int status = 0;
    // -R makes sox repeatable, and raw 32 bit floats without a header are what addAssetData takes.
    // The 30 s match the silent asset, so the edits still lie inside their audio once their key is
    // changed.
    const QByteArray sine =
        runToolForOutput("sox", {"-R", "-n", "-r", "48000", "-c", "1", "-t", "f32", "-", "synth", "30", "sine", "10"}, &status);
    ASSERT_EQ(status, 0);
    QString key;
    f.assets->addAssetData(sine, 48000, &key);
    // All pieces in both channels get the sine in place of the silence, where every sample is zero
    // and no crossing would stand out.
    for (int c = 0; c < 2; ++c)
        for (const auto& edit : f.layer->objectInChannelsAtIndex(c)->edits())
            edit->setAssetKey(key);
    // 3.03 s is 0.3 of a period past the crossing at 3 s, where the sine is near 0.95. Marker and
    // zero crossing therefore give clearly different times, and the checks can tell which one was
    // used.
    auto marker = Label::labelWithProperties({{"type", "marker"}, {"location", 3.03}});
    f.layer->insertLabels({marker}, IndexSet(0));
    bar.setSnap("soft");
    bar.addSnapIdentifiersObject("marker");
    bar.addSnapIdentifiersObject("zeroCross");
    const double sample = 1.0 / 48000;

    struct Case {
        const char* type;
        const char* part;
        double start, end;
    };
    // The pointer will be at 3.012 s, 12 ms from the crossing at 3 s and 38 ms from the one at
    // 3.05 s. Counted from the marker at 3.03 s, 3.05 s would be the nearer, so an expected 3
    // means the label is placed from the pointer. The region's 32 points add 0.25 s, which ends on
    // a crossing too.
    const Case cases[] = {{"cue", "location", 3, 3}, {"region", "start", 3, 3.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        DropInfo info = f.info(f.labelDescription(c.type, c.part), f.point(3.012, 0), Shift);
        bar.draggingEntered(info);
        ASSERT_EQ(bar.draggingUpdated(info), DragOperation::Copy);
        // positionForLocation(3.03) is 387.84; rounded down and with 15 for the margin and a half
        // to centre the line on its point, the indicator stands at 402.5.
        EXPECT_DOUBLE_EQ(bar.dropBarLayer()->position().x(), std::floor(bar.positionForLocation(3.03)) + 15.5)
            << "the indicator shows the marker it snapped to";
        ASSERT_TRUE(bar.performDragOperation(info));
        bar.draggingEnded();
        // New labels go to the end, after the marker and whatever the case before has dropped.
        const auto label = f.layer->objectInLabelsAtIndex(f.layer->countOfLabels() - 1);
        EXPECT_EQ(label->type(), c.type);
        EXPECT_NEAR(label->start(), c.start, 2 * sample) << "the zero crossing, not the marker";
        EXPECT_NEAR(label->end(), c.end, 2 * sample);
    }
}

TEST(WaveformToolsDrops, ArrangementsMoveCopyOverlayAndRipple)
{
    // Appends a label and returns the same object the layer holds, so its location can be read
    // again after the drop and after the undo.
    const auto addLabel = [](DropFixture& f, const QString& type, double location, double length = 0) {
        auto label = Label::labelWithProperties({{"type", type}, {"location", location}, {"length", length}});
        f.layer->insertLabels({label}, IndexSet(IndexSet::Index(f.layer->countOfLabels())));
        return label;
    };
    // One drag of the listed edits to time t in a lane. `top` and `bottom` are the sorted spans
    // expected in channels 0 and 1, and `ripple` tells whether the labels after the drop move
    // along.
    struct Case {
        const char* name;
        QList<std::pair<int, int>> edits;  // channel, index
        double t;
        int lane;
        Qt::KeyboardModifiers modifiers;
        Spans top, bottom;
        bool ripple;
    };
    // Moving 2-4 s to 6 s leaves a gap at 2-4, cuts 4-30 at 6 and pushes its rest to 8-32. Command
    // cuts and pushes nothing, so 6-8 lies over 4-30. In the ripple row the drop at 1 s cuts 0-2,
    // whose second half goes to 3-4, and 4-30 goes to 6-32, with the gap now at 4-6.
    const Case cases[] = {
        {"one channel later: a gap in that channel only", {{0, 1}}, 6, 0, {},
         {{0, 2}, {4, 6}, {6, 8}, {8, 32}}, {{0, 2}, {2, 4}, {4, 30}}, false},
        {"mono onto the lower lane goes into channel 1", {{0, 1}}, 6, 1, {},
         {{0, 2}, {4, 30}}, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 32}}, false},
        {"Option copies", {{0, 1}}, 6, 0, Option,
         {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 32}}, {{0, 2}, {2, 4}, {4, 30}}, false},
        {"Command overlays", {{0, 1}, {1, 1}}, 6, 0, Command,
         {{0, 2}, {4, 30}, {6, 8}}, {{0, 2}, {4, 30}, {6, 8}}, false},
        {"all channels earlier ripple", {{0, 1}, {1, 1}}, 1, 0, {},
         {{0, 1}, {1, 3}, {3, 4}, {6, 32}}, {{0, 1}, {1, 3}, {3, 4}, {6, 32}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each row, since the expected spans start from the uncut 0-2, 2-4 and
        // 4-30 s.
        DropFixture f;
        // Four labels around the ripple row's drop at 1 s: one after it, one exactly on it, a
        // locked one after it, and a region from 0.5 s to 1.5 s that spans it.
        const auto point = addLabel(f, "marker", 1.5);
        const auto atDrop = addLabel(f, "marker", 1);
        const auto locked = addLabel(f, "marker", 1.5);
        locked->setValueForUndefinedKey(true, "locked");
        const auto range = addLabel(f, "region", 0.5, 1);
        QList<std::shared_ptr<Edit>> edits;
        for (const auto& [channel, index] : c.edits)
            edits.append(f.edit(channel, index));
        UndoManager* undo = f.ws()->undoManager();
        // Clears what the setup registered, so that the single undo below can revert nothing but
        // the drop.
        undo->removeAllActions();
        ASSERT_TRUE(f.dragEditsTo(edits, f.point(c.t, c.lane), c.modifiers));
        EXPECT_EQ(f.spans(0), c.top);
        EXPECT_EQ(f.spans(1), c.bottom);
        // The ripple is as long as the dragged piece, 2 s. In the other rows the drop is at 6 s,
        // after all four labels, and nothing may move.
        const double r = c.ripple ? 2 : 0;
        EXPECT_NEAR(point->location(), 1.5 + r, 1e-6);
        EXPECT_NEAR(atDrop->location(), 1 + r, 1e-6) << "a point label at the drop moves, never grows";
        EXPECT_EQ(atDrop->length(), 0);
        EXPECT_NEAR(locked->location(), 1.5, 1e-9);
        // The drop falls inside the region, so it grows: its end goes from 1.5 s to 3.5 s with the
        // audio it covers.
        EXPECT_NEAR(range->end(), 1.5 + r, 1e-6);
        // One drop, one undo.
        undo->undo();
        EXPECT_EQ(f.spans(0), (Spans{{0, 2}, {2, 4}, {4, 30}}));
        EXPECT_NEAR(point->location(), 1.5, 1e-9);
    }
}

TEST(WaveformToolsDrops, HostileArrangementsAreRefusedOrClipped)
{
    DropFixture f;
    // Builds a pasteboard holding `channels` channels with one 1 s edit each. A null key stands
    // for the fixture's own asset; any other string is used as it is, even if no asset has it.
    const auto arrangementWith = [&](int channels, const QString& key) {
        auto a = Arrangement::arrangement();
        for (int c = 0; c < channels; ++c) {
            auto channel = Channel::channel();
            auto e = DocumentTest::makeEdit(0, 1);
            e->setAssetKey(key.isNull() ? f.edit(0, 0)->assetKey() : key);
            channel->insertEdits({e}, IndexSet(0));
            a->insertChannels({channel}, IndexSet(IndexSet::Index(c)));
        }
        const QString type = QString::fromLatin1(Arrangement::pasteboardType);
        auto pasteboard = std::make_shared<Pasteboard>("test.drop");
        pasteboard->addItem({{type, a->pasteboardPropertyListForType(type)}});
        return pasteboard;
    };
    // Audio this document lacks: nothing changes.
    EXPECT_FALSE(f.drop(f.info(arrangementWith(1, "no-such-key"), f.point(6, 0))));
    EXPECT_EQ(f.spans(0), (Spans{{0, 2}, {2, 4}, {4, 30}}));
    // Three channels onto two: the third is left out.
    ASSERT_TRUE(f.drop(f.info(arrangementWith(3, {}), f.point(6, 0))));
    // The drop inserts 1 s at 6 s: 4-30 is cut into 4-6 and a rest that moves to 7-31. These
    // numbers also depend on the refused drop before having changed nothing.
    EXPECT_EQ(f.spans(0), (Spans{{0, 2}, {2, 4}, {4, 6}, {6, 7}, {7, 31}}));
    EXPECT_EQ(f.spans(1), (Spans{{0, 2}, {2, 4}, {4, 6}, {6, 7}, {7, 31}}));

    // An edit equal to the dragged one stays when the dragged one moves.
    DropFixture g;
    // A second object with the same properties as the dragged edit, placed after the three pieces
    // at index 3. Taking the dragged edit out by its values could remove this one; contains()
    // compares pointers, so it finds the twin itself and not its equal.
    auto twin = std::make_shared<Edit>();
    twin->setProperties(g.edit(1, 1)->properties());
    g.layer->objectInChannelsAtIndex(1)->insertEdits({twin}, IndexSet(3));
    ASSERT_TRUE(g.dragEditsTo({g.edit(1, 1)}, g.point(6, 1)));
    EXPECT_TRUE(g.layer->objectInChannelsAtIndex(1)->edits().contains(twin));
}

// ---- the title strip

TEST(WaveformTools, TitleButtonsToggleToolsAndShowPencilAvailability)
{
    ToolsFixture f;
    WaveformBar& bar = f.bar();
    auto* title = dynamic_cast<WaveformBarTitle*>(bar.title());
    ASSERT_TRUE(title) << "the bar makes its registered title";
    // The button frames come from the layout, so it has to have run before they are read or
    // clicked.
    title->rootLayer()->layoutIfNeeded();
    EXPECT_EQ(title->magnifyButton().frame().topLeft(), QPointF(46, 4));
    // A full click on the middle of a button, sent to the title view and not to the waveform view.
    const auto pressOn = [&](const BarCursorModeButton& button) {
        title->dispatchMouseEvent(mouseEvent(Type::LeftMouseDown, button.frame().center(), 1));
        title->dispatchMouseEvent(mouseEvent(Type::LeftMouseUp, button.frame().center(), 1));
    };
    // Eight seconds on 1024 points: too far out to draw.
    EXPECT_DOUBLE_EQ(title->shiftButton().opacity(), 0.33);
    EXPECT_DOUBLE_EQ(title->pencilButton().opacity(), 0.07);
    pressOn(title->magnifyButton());
    EXPECT_EQ(bar.cursorMode(), "magnify");
    EXPECT_DOUBLE_EQ(title->magnifyButton().opacity(), 1);
    EXPECT_TRUE(title->magnifyButton().isSelected());
    // A second press on the selected tool's button goes back to the normal cursor.
    pressOn(title->magnifyButton());
    EXPECT_EQ(bar.cursorMode(), "normal");
    pressOn(title->shiftButton());
    EXPECT_EQ(bar.cursorMode(), "shift");
    pressOn(title->pencilButton());
    EXPECT_EQ(bar.cursorMode(), "shift") << "pencil refused while zoomed out";
    // Zoomed in to a sample per point, the pencil is available.
    f.show(1, 1000.0 / 48000);
    EXPECT_DOUBLE_EQ(title->pencilButton().opacity(), 0.33);
    // The document's command reaches the buttons too.
    bar.setCursorMode("normal");
    EXPECT_DOUBLE_EQ(title->shiftButton().opacity(), 0.33);
}

TEST(WaveformTools, TitleButtonsTakeADarkPalettesTint)
{
    ToolsFixture f;
    auto* title = dynamic_cast<WaveformBarTitle*>(f.bar().title());
    ASSERT_TRUE(title);
    // Starts from the widget's own palette and changes just the ground and text roles, so the
    // remaining colours stay as they were.
    QPalette dark = title->palette();
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    dark.setColor(QPalette::WindowText, QColor(220, 220, 220));
    dark.setColor(QPalette::Button, QColor(60, 60, 60));
    dark.setColor(QPalette::ButtonText, QColor(220, 220, 220));
    title->setPalette(dark);
    processEvents();
    title->commit();
    // The hand, unselected at a third of its opacity, shows lighter than
    // the strip's ground.
    const QImage image = title->grab().toImage();
    // The frame is in layer coordinates; the grabbed image uses widget coordinates, so it is
    // converted before pixels are looked up.
    const QRect hand = title->widgetRectFromLayer(title->shiftButton().frame()).toAlignedRect();
    // The ground is sampled 30 pixels to the right of the hand, at its middle row, which needs
    // that spot to be free of other buttons.
    const int ground = qGray(image.pixel(hand.right() + 30, hand.center().y()));
    // The lightest pixel is taken and not an average, because the glyph covers only part of its
    // frame. The margin of 20 grey levels keeps slight blending at the edges from passing as a
    // tint.
    int lightest = 0;
    for (int y = hand.top(); y <= hand.bottom(); ++y)
        for (int x = hand.left(); x <= hand.right(); ++x)
            lightest = std::max(lightest, qGray(image.pixel(x, y)));
    EXPECT_GT(lightest, ground + 20) << "ground " << ground;
}

// ---- the pencil

namespace {

// A layer of silence, mono unless asked, shown 1000 samples from 1 s over
// 1024 points.
struct PencilFixture : ToolsFixture {
    ArrangementTest::AssetFolder folder;
    // Holds the first edit's key while a test swaps in one that has no asset.
    QString edit0Key;
    explicit PencilFixture(int channels = 1) : ToolsFixture(channels)
    {
        // The drawing is written to this folder when the pencil is left. EXPECT is used because
        // gtest's ASSERT macros return from the function, which a constructor does not allow.
        EXPECT_TRUE(assets->setAssetDirectory(folder.url()));
        show(1, 1000.0 / 48000);
    }
    std::shared_ptr<QBLAudioArrangementDataAsset> pencilAsset(int channel = 0)
    {
        // Null when the pencil has no edit for this channel, as happens when it is not drawing, or
        // when the edit's asset is not one that holds its data in memory.
        const auto& edits = bar().pencilEditingEdits();
        return edits.size() <= channel
                   ? nullptr
                   : std::dynamic_pointer_cast<QBLAudioArrangementDataAsset>(assets->assetForKey(edits[channel]->assetKey()));
    }
    std::vector<float> samples(int channel = 0)
    {
        // Copies the drawing's floats, so a result kept from earlier does not change with later
        // strokes. Without an asset it is empty and fails a comparison with the expected 1000
        // samples.
        const auto asset = pencilAsset(channel);
        if (!asset)
            return {};
        const auto* v = reinterpret_cast<const float*>(asset->data().constData());
        return std::vector<float>(v, v + asset->data().size() / 4);
    }
    // The point over sample i of the pencil range at fraction `f` of the height.
    QPointF over(int i, double f)
    {
        // Sample 0 is at 1 s. The fraction runs from the bottom of all lanes together to their
        // top, so in mono 0.75 draws 2 * 0.75 - 1 = 0.5, while in stereo the same 0.5 needs 0.875
        // in the upper lane or 0.375 in the lower.
        const QRectF r = bar().foregroundRangesLayer()->frame();
        return QPointF(at(1 + i / 48000.0).x(), r.y() + f * r.height());
    }
};

}  // namespace

TEST(WaveformToolsPencil, EntryStrokesUndoAndCancel)
{
    PencilFixture f;
    WaveformBar& bar = f.bar();
    // A start between two samples widens to whole samples.
    f.show(1 + 0.3 / 48000, 999.0 / 48000);
    bar.setCursorMode("pencil");
    ASSERT_EQ(bar.cursorMode(), "pencil");
    ASSERT_TRUE(bar.isPencilEditing());
    processEvents();  // the entry's undo group closes with its event
    EXPECT_TRUE(f.ws()->waveformDisplayHold());
    ASSERT_EQ(f.samples().size(), 1000u);
    EXPECT_NEAR(bar.pencilEditingEdits()[0]->location(), 1, 1e-12);
    // The pencil's edit is the very object in the channel, not a copy, so strokes change what the
    // channel plays.
    EXPECT_EQ(f.layer->objectInChannelsAtIndex(0)->editAt(0), bar.pencilEditingEdits()[0]);
    UndoManager* undo = f.ws()->undoManager();

    // One click, one sample, one undo.
    f.click(f.over(100, 0.75));
    std::vector<float> expected(1000, 0.0f);
    expected[100] = 0.5f;
    EXPECT_EQ(f.samples(), expected);
    // The undo takes back the stroke alone and stays in the pencil. That works because
    // processEvents() closed the entry's undo group before the click opened its own.
    undo->undo();
    EXPECT_EQ(f.samples(), std::vector<float>(1000, 0.0f));
    undo->redo();
    EXPECT_EQ(f.samples(), expected);

    // A fast drag fills the skipped samples with the new value both ways;
    // outside the lane the stroke pauses.
    f.press(f.over(200, 0.5));
    f.drag(f.over(300, 1.0));
    f.drag(QPointF(f.over(10, 0).x(), 5));  // below the lane: skipped
    f.drag(f.over(250, 0.25));
    f.release();
    for (int i = 201; i <= 249; ++i)
        expected[size_t(i)] = 1.0f;
    expected[200] = 0;
    for (int i = 250; i <= 299; ++i)
        expected[size_t(i)] = -0.5f;
    expected[300] = 1.0f;
    EXPECT_EQ(f.samples(), expected);

    // Vertical scalar 2: the top of the lane draws 0.5 (the display holds
    // its scalar, so it is set before entry).
    undo->removeAllActions();
    bar.setCursorMode("normal");
    EXPECT_FALSE(bar.isPencilEditing());
    f.ws()->setWaveformDisplayScalar(2);
    f.show(1, 1000.0 / 48000);
    bar.setCursorMode("pencil");
    ASSERT_TRUE(bar.isPencilEditing());
    processEvents();
    // At scalar 2 the value is halved: (2 * 0.999 - 1) / 2 is 0.499, within the tolerance of 0.5.
    f.click(f.over(10, 0.999));  // the very edge belongs to the ruler above
    f.click(f.over(11, 0.5));
    EXPECT_NEAR(f.samples()[10], 0.5f, 0.002);
    EXPECT_FLOAT_EQ(f.samples()[11], 0.0f);

    // Undo of the entry: the tool goes back to normal, the channel to its
    // edits, nothing is written; redo brings the tool back.
    const auto filesBefore = f.folder.files();
    // Undoes the clicks and then the entry, and stops as soon as the pencil is left, so the steps
    // before it stay done. canUndo() ends the loop if the entry can't be undone, which the checks
    // then report.
    while (bar.isPencilEditing() && undo->canUndo())
        undo->undo();
    EXPECT_EQ(bar.cursorMode(), "normal");
    EXPECT_FALSE(f.ws()->waveformDisplayHold());
    EXPECT_EQ(f.folder.files(), filesBefore);
    // One redo repeats the entry alone; the two clicks come after it in the history.
    undo->redo();
    EXPECT_EQ(bar.cursorMode(), "pencil");
    EXPECT_TRUE(bar.isPencilEditing());
}

namespace {

// The largest difference between two runs of samples, or infinity when their sizes differ.
double largestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return INFINITY;
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::abs(double(a[i]) - double(b[i])));
    return d;
}

}  // namespace

TEST(WaveformToolsPencil, RectifiedValuesAndStrokesLeavingTheirLane)
{
    {
        // Rectified with a zero offset above 0: the offset plays no part, the
        // lane's bottom draws 0 and its top 1 / scalar.
        PencilFixture f;
        WaveformBar& bar = f.bar();
        bar.setRectified(true);
        // Scalar and offset are set before the pencil is chosen, because the display holds them
        // while drawing.
        f.ws()->setWaveformDisplayScalar(2);
        f.ws()->setWaveformDisplayZeroOffset(0.4f);
        ASSERT_FLOAT_EQ(f.ws()->waveformDisplayZeroOffset(), 0.4f);
        f.show(1, 1000.0 / 48000);
        bar.setCursorMode("pencil");
        ASSERT_TRUE(bar.isPencilEditing());
        processEvents();
        // Rectified, a value is the fraction divided by the scalar. Sample 20 is at 10 / 20 *
        // 0.998 + 0.001 = 0.5 and draws 0.25; the ends at 0.001 and 0.999 draw almost 0 and 0.5.
        // An offset of 0.4 taken into account would shift them well past the tolerance.
        f.press(f.over(10, 0.001));
        for (int i = 11; i <= 30; ++i)
            f.drag(f.over(i, (i - 10) / 20.0 * 0.998 + 0.001));
        f.release();
        const std::vector<float> drawn = f.samples();
        EXPECT_NEAR(drawn[10], 0, 0.002);
        EXPECT_NEAR(drawn[20], 0.25, 0.002);
        EXPECT_NEAR(drawn[30], 0.5, 0.002);
        EXPECT_GE(*std::min_element(drawn.begin(), drawn.end()), 0.0f);
        EXPECT_LE(*std::max_element(drawn.begin(), drawn.end()), 0.5f);
    }
    {
        // Stereo: a stroke pressed in the top lane pauses over the lower lane
        // and below the waveform, and on coming back fills from where it
        // left off; the other channel is never touched.
        PencilFixture f(2);
        WaveformBar& bar = f.bar();
        bar.setCursorMode("pencil");
        ASSERT_TRUE(bar.isPencilEditing());
        processEvents();
        const std::vector<float> silence(1000, 0.0f);
        GraphicsLayer* waveform = nullptr;
        // The bar may show further waveform layers; the one drawing this fixture's layer is
        // wanted. The pointer is borrowed from the bar's list.
        for (const auto& l : bar.waveformLayers())
            if (const auto* w = dynamic_cast<WaveformWaveform*>(l.get()); w && w->layer() == f.layer)
                waveform = l.get();
        ASSERT_TRUE(waveform);
        // The commit clears the waveform's pending redraw, so needsDisplay() after the press can
        // only come from the stroke.
        f.view()->commit();
        ASSERT_FALSE(waveform->needsDisplay());
        // Samples 100-150 get 0.5. The points at 300 in the lower lane and at 350 below the
        // waveform draw nothing, so the stroke resumes from 150: the point at 400 has height
        // 0.625, which is -0.5 in the upper lane, and fills 151-400.
        f.press(f.over(100, 0.875));
        EXPECT_TRUE(waveform->needsDisplay()) << "the drawing shows as it is drawn";
        f.drag(f.over(150, 0.875));
        f.drag(f.over(300, 0.25));
        f.drag(QPointF(f.over(350, 0).x(), 5));
        f.drag(f.over(400, 0.625));
        f.release();
        std::vector<float> expected = silence;
        // The end of a fill is exclusive, so 151 and 401 stand for the last samples 150 and 400.
        std::fill(expected.begin() + 100, expected.begin() + 151, 0.5f);
        std::fill(expected.begin() + 151, expected.begin() + 401, -0.5f);
        EXPECT_LT(largestDifference(f.samples(0), expected), 1e-5);
        EXPECT_EQ(f.samples(1), silence);
        // The lower lane's stroke is its own.
        f.press(f.over(500, 0.375));
        f.drag(f.over(510, 0.375));
        f.release();
        EXPECT_NEAR(f.samples(1)[505], 0.5, 1e-5);
        EXPECT_LT(largestDifference(f.samples(0), expected), 1e-5);
        // The strokes are undone in reverse, the lower lane's first; each one takes its own undo
        // although they touch different channels.
        f.ws()->undoManager()->undo();
        EXPECT_EQ(f.samples(1), silence);
        f.ws()->undoManager()->undo();
        EXPECT_EQ(f.samples(0), silence);
    }
}

TEST(WaveformToolsPencil, ExitWritesSamplesSummariesAndAnAsset)
{
    PencilFixture f;
    WaveformBar& bar = f.bar();
    bar.setCursorMode("pencil");
    ASSERT_TRUE(bar.isPencilEditing());
    // Sample 0 becomes 0.5 and samples 1-299 become -0.5, so the first 256 samples contain both a
    // positive and a negative extreme for the summary check.
    f.press(f.over(0, 0.75));
    f.drag(f.over(299, 0.25));
    f.release();
    const std::vector<float> drawn = f.samples();
    const qsizetype assetsBefore = f.window.document->countOfAssets();
    // A copy of the pointer is kept, because the pencil's list of edits is of use only while it
    // draws. The key is read after leaving, when it names the written file.
    const auto edit = bar.pencilEditingEdits()[0];
    bar.setCursorMode("normal");
    ASSERT_FALSE(bar.isPencilEditing());
    EXPECT_FALSE(f.ws()->waveformDisplayHold());
    const QString key = edit->assetKey();
    ASSERT_TRUE(QFile::exists(f.folder.path(key)));
    for (const char* summary : {"QBLMinMaxWaveform", "QBLMagnitudeWaveform", "QBLRMSWaveform", "QBLMeanWaveform"})
        EXPECT_TRUE(QFile::exists(f.folder.path(key + "." + summary))) << summary;
    // sox reads the file back as the drawn values.
    const QString dat = runToolForOutput("sox", {"-t", "raw", "-e", "floating-point", "-b", "32", "-L", "-r", "48000", "-c", "1",
                                           f.folder.path(key), "-t", "dat", "-"});
    QStringList values;
    for (const QString& line : dat.split('\n', Qt::SkipEmptyParts))
        if (!line.startsWith(';'))
            values.append(line.split(' ', Qt::SkipEmptyParts).value(1));
    ASSERT_EQ(values.size(), qsizetype(drawn.size()));
    // Every 97th sample is compared, 11 of the 1000 from 0 to 970, which takes in both drawn
    // levels and the silence after them.
    for (size_t i = 0; i < drawn.size(); i += 97)
        EXPECT_NEAR(values[qsizetype(i)].toDouble(), drawn[i], 1e-6) << i;
    // The minmax summary's first block: the block's extremes.
    const auto table = f.assets->waveformForKey(key + ".QBLMinMaxWaveform");
    ASSERT_TRUE(table);
    float top = 0, bottom = 0;
    // Reads one value at block 0; the comparison shows that this block covers 256 samples.
    table->getPositiveValues(&top, 0, 1);
    table->getNegativeValues(&bottom, 0, 1);
    EXPECT_NEAR(top, *std::max_element(drawn.begin(), drawn.begin() + 256), 1e-3);
    EXPECT_NEAR(bottom, *std::min_element(drawn.begin(), drawn.begin() + 256), 1e-3);
    // One new asset with the drawing at 0.
    ASSERT_EQ(f.window.document->countOfAssets(), assetsBefore + 1);
    // The asset is appended, so the earlier count is its index. Its edit starts at 0, although the
    // drawing sits at 1 s in the layer.
    const auto asset = f.window.document->objectInAssetsAtIndex(assetsBefore);
    ASSERT_EQ(asset->countOfChannels(), 1);
    EXPECT_EQ(asset->objectInChannelsAtIndex(0)->editAt(0)->location(), 0);
    EXPECT_EQ(asset->objectInChannelsAtIndex(0)->editAt(0)->assetKey(), key);
    EXPECT_TRUE(asset->details().contains("date"));
}

TEST(WaveformToolsPencil, AFailingWriteKeepsThePencil)
{
    PencilFixture f;
    WaveformBar& bar = f.bar();
    bar.setCursorMode("pencil");
    ASSERT_TRUE(bar.isPencilEditing());
    processEvents();
    f.click(f.over(100, 0.75));  // a drawing to keep
    // The folder is gone (permissions would not stop root).
    const QString moved = f.folder.path() + "-away";
    // With its folder renamed the write can't succeed. The folder has to come back under its old
    // name for the second attempt at the end.
    ASSERT_TRUE(QDir().rename(f.folder.path(), moved));
    int alerts = 0;
    // The hook refers to the local counter and is global, so it is removed as soon as the mode
    // change has returned. It is there to count the alerts in place of showing them.
    QBLError::setAlertHook([&](const QBLError&) { ++alerts; });
    bar.setCursorMode("normal");
    QBLError::setAlertHook({});
    ASSERT_TRUE(QDir().rename(moved, f.folder.path()));
    EXPECT_EQ(bar.cursorMode(), "pencil");
    EXPECT_TRUE(bar.isPencilEditing());
    // The mode, the editing state and the asset must all survive the failure; the second try then
    // shows that the pencil can still be left normally.
    EXPECT_TRUE(f.pencilAsset());
    EXPECT_GE(alerts, 1);
    bar.setCursorMode("normal");
    EXPECT_FALSE(bar.isPencilEditing());
}

TEST(WaveformToolsPencil, RefusalsAndASaveCommitsFirst)
{
    PencilFixture f;
    WaveformBar& bar = f.bar();
    // Audio that cannot be read (its asset is gone): the tool stays.
    f.edit0Key = f.layer->objectInChannelsAtIndex(0)->editAt(0)->assetKey();
    // A key without an asset makes the audio unreadable. The entry must then fail before it
    // touches the channel, which still has its single edit.
    f.layer->objectInChannelsAtIndex(0)->editAt(0)->setAssetKey("missing");
    bar.setCursorMode("pencil");
    EXPECT_EQ(bar.cursorMode(), "normal");
    EXPECT_FALSE(bar.isPencilEditing());
    EXPECT_EQ(f.layer->objectInChannelsAtIndex(0)->countOfEdits(), 1) << "nothing changed";
    f.layer->objectInChannelsAtIndex(0)->editAt(0)->setAssetKey(f.edit0Key);

    // A save while drawing writes the drawing first.
    bar.setCursorMode("pencil");
    ASSERT_TRUE(bar.isPencilEditing());
    f.click(f.over(5, 0.75));
    const qsizetype assetsBefore = f.window.document->countOfAssets();
    // Sends the signal without a real save. The checks follow at once, so the drawing has to be
    // committed before the signal returns.
    emit f.window.document->willSave();
    EXPECT_EQ(bar.cursorMode(), "normal");
    EXPECT_FALSE(bar.isPencilEditing());
    EXPECT_EQ(f.window.document->countOfAssets(), assetsBefore + 1);
    // The first edit is now the committed drawing, and its key names a file on disk.
    EXPECT_TRUE(QFile::exists(f.folder.path(f.layer->objectInChannelsAtIndex(0)->editAt(0)->assetKey())));

    // Closing the document while drawing, unsaved, drops the drawing quietly.
    bar.setCursorMode("pencil");
    ASSERT_TRUE(bar.isPencilEditing());
    f.click(f.over(6, 0.75));
    int alerts = 0;
    QBLError::setAlertHook([&](const QBLError&) { ++alerts; });
    // The hook stays in place until both the document is closed and the window destroyed, so an
    // alert from either step is counted.
    f.window.document->close();
    f.window.window.reset();
    QBLError::setAlertHook({});
    EXPECT_EQ(alerts, 0);
}

TEST(WaveformToolsPencil, ASaveWhileDrawingStoresTheDrawingForTheReopenedPackage)
{
    // Playback is compared sample by sample across the joins at 1 s, where the drawn edit begins,
    // and at its end, so the anti-click setting is off for as long as this scope lives.
    DocumentTest::DefaultsScope defaults{QVariantMap{{QString::fromLatin1(QBLAudioArrangement::EditAntiClickKey), false}}};
    WindowFixture f;
    auto& bar = *dynamic_cast<WaveformBar*>(f.window->contentArea()->barForClassName("WaveformBar"));
    QTemporaryDir dir;
    // Saving reports through a callback, so this waits for it, at most a minute. `failed` starts
    // as true and a timeout returns false, so a save counts as good only after a callback without
    // an error.
    const auto save = [&](DocumentBase::SaveOperation operation) {
        bool finished = false, failed = true;
        f.document->saveToURL(QUrl::fromLocalFile(dir.filePath("Pencil.sonavel")), operation, [&](const PlatformError* error) {
            finished = true;
            failed = error != nullptr;
        });
        return waitUntil([&] { return finished; }, 60000) && !failed;
    };
    // Two seconds of a sox sine in the package's asset folder.
    ASSERT_TRUE(save(DocumentBase::SaveOperation::SaveAs));
    int status = 0;
    const QByteArray sine = runToolForOutput(
        "sox", {"-R", "-n", "-r", "48000", "-c", "1", "-t", "f32", "-", "synth", "2", "sine", "1000", "gain", "-6"}, &status);
    ASSERT_EQ(status, 0);
    // 2 s at 48000 samples of 4 bytes; the offsets used at the end rely on exactly this length.
    ASSERT_EQ(sine.size(), 96000 * 4);
    // The audio goes straight into the package's asset folder, which the SaveAs above has created,
    // and is closed before it is registered so that its bytes are on disk.
    QFile file(dir.filePath("Pencil.sonavel/assets/SINE.00"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(sine);
    file.close();
    QString key;
    ASSERT_TRUE(f.document->assetController()->addAssetAtURL(QUrl::fromLocalFile(file.fileName()), 48000, 32, true, 0, &key));
    const auto ws = f.document->currentWorkspace();
    auto layer = DocumentTest::makeLayer(1, "Sine");
    auto edit = DocumentTest::makeEdit(0, 2);
    edit->setAssetKey(key);
    layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
    ws->insertLayers({layer}, IndexSet(ws->countOfLayers()));
    ws->setCurrentLayer(layer);
    bar.setShowEdits(false);
    bar.waveformView()->setFixedSize(1054, 300);
    processEvents();
    ws->setSuspendWaveformDisplayLocationQuantizing(true);
    ws->setWaveformDisplayLength(1000.0 / 48000);
    ws->setWaveformDisplayLocation(1);
    ws->setSuspendWaveformDisplayLocationQuantizing(false);
    bar.waveformView()->commit();

    bar.setCursorMode("pencil");
    ASSERT_TRUE(bar.isPencilEditing());
    processEvents();
    const QRectF r = bar.foregroundRangesLayer()->frame();
    // The same mapping as the pencil fixture's, which can't be used here because this test needs a
    // document saved as a package.
    const auto over = [&](int i, double height) {
        return QPointF(15 + bar.positionForLocation(1 + i / 48000.0), r.y() + height * r.height());
    };
    // Sets sample 100 to 0.5 and samples 101-300 to -0.5, counted from the visible start at 1 s.
    bar.waveformView()->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, over(100, 0.75), 1));
    bar.waveformView()->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDragged, over(300, 0.25)));
    bar.waveformView()->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, over(300, 0.25), 1));

    // The test does not leave the pencil itself; the save has to do so and write the drawing
    // first.
    ASSERT_TRUE(save(DocumentBase::SaveOperation::Save));
    EXPECT_EQ(bar.cursorMode(), "normal");
    EXPECT_FALSE(bar.isPencilEditing());

    // A second document reads the package from disk, so what is compared below has really been
    // stored and does not come from the first one's memory.
    auto reopened = Document::document();
    ASSERT_TRUE(reopened->readFromURL(QUrl::fromLocalFile(dir.filePath("Pencil.sonavel"))));
    // The layer was inserted after the existing ones, so it is the last.
    const auto again = reopened->currentWorkspace()->layers().last();
    ASSERT_EQ(again->countOfChannels(), 1);
    std::vector<float> played(96000);
    ASSERT_TRUE(again->objectInChannelsAtIndex(0)->getAudio(played.data(), played.size(), {0, 2}));
    std::vector<float> expected(reinterpret_cast<const float*>(sine.constData()),
                                reinterpret_cast<const float*>(sine.constData()) + 96000);
    // The visible start at 1 s is sample 48000, so drawn samples 100 and 101-300 are 48100 and
    // 48101-48300 of the whole. The rest must still be the sine.
    expected[48100] = 0.5f;
    std::fill(expected.begin() + 48101, expected.begin() + 48301, -0.5f);
    EXPECT_LT(largestDifference(played, expected), 1e-5);
    reopened->close();
}

// ---- reference images

namespace {

// The images one above the other on white.
QImage stacked(const QList<QImage>& images)
{
    // The result is as wide as the widest image and as high as all together; a narrower one leaves
    // white at its right.
    int width = 0, height = 0;
    for (const QImage& image : images) {
        width = std::max(width, image.width());
        height += image.height();
    }
    QImage out(width, height, QImage::Format_ARGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    int y = 0;
    for (const QImage& image : images) {
        p.drawImage(0, y, image);
        y += image.height();
    }
    return out;
}

}  // namespace

TEST(WaveformToolsImages, TitleStripInEachModeAndADrawnStaircase)
{
    PencilFixture f;
    WaveformBar& bar = f.bar();
    auto* title = dynamic_cast<WaveformBarTitle*>(bar.title());
    ASSERT_TRUE(title);
    // A fixed width makes the strip independent of the window's layout, as the reference image
    // requires.
    title->resize(300, title->height());
    QList<QImage> strips;
    // The pencil comes last because the rest of the test draws with it, and this fixture's zoom is
    // close enough for it to be accepted.
    for (const char* mode : {"normal", "shift", "magnify", "pencil"}) {
        bar.setCursorMode(mode);
        ASSERT_EQ(bar.cursorMode(), mode);
        processEvents();
        title->commit();
        strips.append(title->grab().toImage());
    }
    EXPECT_TRUE(compareWithReference(stacked(strips), "waveform-title-modes", 2));

    // Still in pencil mode: up, down and up again over 300 samples, the
    // view committed after each event as the window does.
    const QRectF r = f.view()->widgetRectFromLayer(bar.foregroundRangesLayer()->frame());
    // The shot spans samples 80 to 420, 20 more on either side than the stroke from 100 to 400.
    const int left = int(f.over(80, 0).x()), right = int(f.over(420, 0).x());
    // Committing before the grab is what draws pending changes, so calls whose image is dropped
    // still matter: they make the view redraw after each event.
    const auto shot = [&] {
        f.view()->commit();
        return f.view()->grab(QRect(left, int(r.top()), right - left, int(r.height()))).toImage();
    };
    shot();
    f.press(f.over(100, 0.5));
    shot();
    // In mono the heights 0.8, 0.3 and 0.6 draw 0.6, -0.4 and 0.2, filling samples 101-200,
    // 201-300 and 301-400 as three steps.
    for (const auto& [i, height] : {std::pair{200, 0.8}, {300, 0.3}, {400, 0.6}}) {
        f.drag(f.over(i, height));
        shot();
    }
    f.release();
    const QImage drawn = shot();
    EXPECT_TRUE(compareWithReference(drawn, "waveform-pencil-staircase", 2));
    // What the strokes redrew piece by piece is what a whole redraw draws.
    for (const auto& l : bar.waveformLayers())
        l->setNeedsDisplay();
    // Both images come from the same run, so they must be equal to the pixel, without the
    // tolerance used for the reference.
    EXPECT_TRUE(shot() == drawn);
}

TEST(WaveformToolsImages, DropBarOverTwoOfThreeLanes)
{
    ToolsFixture f(3, true);
    WaveformBar& bar = f.bar();
    // Two channels of edits dropped on the middle lane: the lower two lanes.
    auto a = Arrangement::arrangement();
    for (int c = 0; c < 2; ++c) {
        auto channel = Channel::channel();
        auto e = DocumentTest::makeEdit(0, 1);
        e->setAssetKey(f.layer->objectInChannelsAtIndex(0)->editAt(0)->assetKey());
        channel->insertEdits({e}, IndexSet(0));
        a->insertChannels({channel}, IndexSet(IndexSet::Index(c)));
    }
    const QString type = QString::fromLatin1(Arrangement::pasteboardType);
    auto pasteboard = std::make_shared<Pasteboard>("test.drop");
    pasteboard->addItem({{type, a->pasteboardPropertyListForType(type)}});
    const QRectF lanes = bar.foregroundRangesLayer()->frame();
    DropInfo info;
    info.pasteboard = pasteboard;
    // Half the height of three lanes is the middle of lane 1, so the two dropped channels take
    // lanes 1 and 2.
    info.point = f.view()->widgetPointFromLayer(QPointF(f.at(3).x(), lanes.y() + lanes.height() / 2));
    bar.draggingEntered(info);
    ASSERT_EQ(bar.draggingUpdated(info), DragOperation::Generic);
    const auto* dropBar = static_cast<WaveformDropBar*>(bar.dropBarLayer().get());
    // The range is a start of 1 and a count of 2: channels 1 and 2, with the top lane left out.
    EXPECT_EQ(dropBar->channelIndexes(), IndexSet(IndexSet::Range{1, 2}));
    f.view()->commit();
    const int x = int(f.at(3).x());
    // Taken before draggingEnded, which hides the bar: 60 points across, centred on the drop time,
    // over the view's full height.
    const QImage shot = f.view()->grab(QRect(x - 30, 0, 60, f.view()->height())).toImage();
    bar.draggingEnded();
    EXPECT_TRUE(compareWithReference(shot, "waveform-drop-bar-two-of-three", 2));
}
