// Working in the destination bar through its waveform view's events: the
// cursor, presses by mode, wheel and pinch, snapping and the two drags, and
// the title strip with its settings popover, over sox-made files in a real
// window.

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Popover.h"
#include "project/bars/DestinationBar.h"
#include "project/bars/DestinationBarPopoverContent.h"
#include "project/bars/DestinationBarTitle.h"
#include "project/bars/DestinationLayers.h"
#include "project/bars/DestinationRulers.h"
#include "project/bars/DestinationViews.h"
#include "project/window/BarCursorModeButton.h"
#include "project/document/Asset.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/PlaybackInstructions.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/jobs/ImportOperation.h"
#include "project/window/ContentArea.h"
#include "project/window/PopoverContent.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/OwnXvfb.h"
#include "tests/support/TestProcess.h"
#include "tests/support/UiTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QRegularExpression>
#include <QKeyEvent>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

QString destinationTestFile(const QString& name);

namespace {

constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Option = Qt::AltModifier;
constexpr auto Command = Qt::ControlModifier;
constexpr auto Control = Qt::MetaModifier;

// The samples of a file's first channel, as sox decodes them.
std::vector<float> samplesOf(const QString& file)
{
    QProcess sox;
    sox.start(QStandardPaths::findExecutable("sox"), {file, "-t", "f32", "-c", "1", "-"});
    sox.waitForFinished(60000);
    const QByteArray bytes = sox.readAllStandardOutput();
    std::vector<float> samples(std::size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// Whether t lies within a sample of a change of sign.
bool isZeroCrossing(const std::vector<float>& samples, double rate, double t)
{
    const auto i = qint64(std::llround(t * rate));
    for (qint64 k = std::max<qint64>(1, i - 1); k <= i + 1 && k < qint64(samples.size()); ++k)
        if ((samples[std::size_t(k - 1)] < 0) != (samples[std::size_t(k)] < 0))
            return true;
    return false;
}

// Workspace "One" (current) with layer "A" (a sine); workspace "Two" with
// "C" (a square wave, the destination) and "D" (a sine). The waveform area
// is 500 x 200 points from host (15, 25); both views show 0-2 s.
struct EditFixture : WindowFixture {
    FakeClock clock;
    std::shared_ptr<Workspace> one, two;
    std::shared_ptr<Layer> a, c, d;

    EditFixture()
    {
        if (!std::make_shared<ImportOperation>())
            qFatal("no import job");
        document->importItems({QUrl::fromLocalFile(destinationTestFile("stereo.wav")),
                               QUrl::fromLocalFile(destinationTestFile("third.wav"))},
                              {});
        if (!waitUntil(
                [&] {
                    if (document->countOfAssets() < 2)
                        return false;
                    for (qsizetype i = 0; i < document->countOfAssets(); ++i)
                        if (document->objectInAssetsAtIndex(i)->operation())
                            return false;
                    return true;
                },
                60000))
            qFatal("imports did not finish");
        one = document->currentWorkspace();
        two = Workspace::workspace();
        document->insertWorkspaces({two}, IndexSet(1));
        a = addLayer(one, "stereo");
        c = addLayer(two, "third");
        d = addLayer(two, "stereo");
        two->setCurrentLayer(c);
        document->setDestinationLayer(c);
        bar().setExpanded(true);
        QCoreApplication::processEvents();
        view()->resize(530, 250);
        for (const auto& ws : {one, two}) {
            ws->setWaveformDisplayLocation(0);
            ws->setWaveformDisplayLength(2);
            ws->setSelectionRange({0, 0});
        }
        settle();
    }
    std::shared_ptr<Layer> addLayer(const std::shared_ptr<Workspace>& ws, const QString& asset)
    {
        auto layer = Layer::layer();
        ws->insertLayers({layer}, IndexSet(ws->countOfLayers()));
        for (qsizetype i = 0; i < document->countOfAssets(); ++i)
            if (document->objectInAssetsAtIndex(i)->name().startsWith(asset))
                layer->addAsset(document->objectInAssetsAtIndex(i), 0);
        return layer;
    }
    DestinationBar& bar() { return *dynamic_cast<DestinationBar*>(window->contentArea()->barForClassName("DestinationBar")); }
    DestinationWaveformView* view() { return bar().waveformView(); }
    void settle()
    {
        QCoreApplication::processEvents();
        view()->commit();
    }
    std::shared_ptr<Label> addLabel(const std::shared_ptr<Layer>& layer, const QString& type, double location)
    {
        auto label = Label::labelWithProperties({{"type", type}, {"location", location}, {"length", 0.0}});
        layer->insertLabels({label}, IndexSet(layer->countOfLabels()));
        return label;
    }
    // The host point over time t of the 0-2 s view.
    static QPointF at(double t, double y = 100) { return QPointF(15 + t * 250, y); }
    void send(MouseEvent::Type type, QPointF point, Qt::KeyboardModifiers modifiers = {}, int clicks = 1,
              QPointF delta = {})
    {
        MouseEvent e = mouseEvent(type, point, clicks, modifiers);
        e.deltaX = delta.x();
        e.deltaY = delta.y();
        view()->dispatchMouseEvent(e);
    }
    void press(QPointF p, Qt::KeyboardModifiers m = {}, int clicks = 1) { send(MouseEvent::Type::LeftMouseDown, p, m, clicks); }
    void drag(QPointF p, Qt::KeyboardModifiers m = {}, QPointF delta = {1, 0})
    {
        send(MouseEvent::Type::LeftMouseDragged, p, m, 1, delta);
    }
    void release(QPointF p, Qt::KeyboardModifiers m = {}) { send(MouseEvent::Type::LeftMouseUp, p, m); }
    void move(QPointF p, Qt::KeyboardModifiers m = {}) { send(MouseEvent::Type::MouseMoved, p, m); }
    void wheel(double dx, double dy, Qt::KeyboardModifiers m, MouseEvent::Phase phase = MouseEvent::Phase::None,
               QPointF p = at(1))
    {
        MouseEvent e = mouseEvent(MouseEvent::Type::ScrollWheel, p, 0, m);
        e.deltaX = dx;
        e.deltaY = dy;
        e.phase = phase;
        e.hasPreciseScrollingDeltas = phase != MouseEvent::Phase::None;
        view()->dispatchMouseEvent(e);
    }
    void show(double location, double length)
    {
        two->setSuspendWaveformDisplayLocationQuantizing(true);
        two->setWaveformDisplayLocation(location);
        two->setWaveformDisplayLength(length);
        two->setSuspendWaveformDisplayLocationQuantizing(false);
    }
    _NSDoubleRange selection() const { return two->selectionRange(); }
    void snapTo(const QString& mode, const QStringList& identifiers)
    {
        bar().setSnap(mode);
        for (const QString& id : bar().snapIdentifiers().values())
            bar().removeSnapIdentifiersObject(id);
        for (const QString& id : identifiers)
            bar().addSnapIdentifiersObject(id);
    }
};

}  // namespace

// ---- the cursor

TEST(DestinationEditing, CursorByModeAndKeysOnlyOverTheWaveformOfAnExpandedBar)
{
    EditFixture f;
    DestinationBar& bar = f.bar();
    const auto shape = [&] { return f.view()->cursor().shape(); };
    f.view()->setCursor(Qt::WaitCursor);
    bar.setExpanded(false);
    f.move(EditFixture::at(1));
    EXPECT_EQ(shape(), Qt::WaitCursor);
    bar.setExpanded(true);
    f.view()->resize(530, 250);
    f.move(EditFixture::at(1));
    EXPECT_EQ(shape(), Qt::IBeamCursor);
    bar.setCursorMode("shift");
    EXPECT_EQ(shape(), Qt::OpenHandCursor);
    bar.setCursorMode("magnify");
    EXPECT_EQ(f.view()->cursor(), DestinationBar::zoomCursor(false));
    EXPECT_NE(DestinationBar::zoomCursor(false), DestinationBar::zoomCursor(true));
    // The keys alone, through "flagsChanged".
    const auto keys = [](Qt::KeyboardModifiers modifiers) {
        // Not a modifier key: Qt reports the modifiers of those as toggled.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, modifiers);
        NotificationCenter::defaultCenter().post("flagsChanged", &key);
    };
    keys(Option);
    EXPECT_EQ(f.view()->cursor(), DestinationBar::zoomCursor(true));
    keys(Option | Command);
    EXPECT_EQ(shape(), Qt::CrossCursor);
    keys(Command);
    EXPECT_EQ(shape(), Qt::CrossCursor);
    keys({});
    EXPECT_EQ(f.view()->cursor(), DestinationBar::zoomCursor(false));
    // Over the ruler nothing changes.
    f.view()->setCursor(Qt::WaitCursor);
    f.move(QPointF(300, 10));
    keys(Option);
    EXPECT_NE(shape(), Qt::CrossCursor);
    EXPECT_NE(f.view()->cursor(), DestinationBar::zoomCursor(true));
}

// ---- presses

TEST(DestinationEditing, MagnifyPresses)
{
    EditFixture f;
    DestinationBar& bar = f.bar();
    bar.setCursorMode("magnify");
    const auto ws = f.two;
    // A click zooms in about the clicked time.
    f.press(EditFixture::at(0.5));
    f.release(EditFixture::at(0.5));
    EXPECT_NEAR(ws->waveformDisplayLength(), 2 / 1.5, 1e-9);
    EXPECT_NEAR(*bar.locationForPosition(0.5 * 250), 0.5, 1e-6);
    // Option zooms out, an Option double click shows everything.
    f.press(EditFixture::at(0.5), Option);
    EXPECT_NEAR(ws->waveformDisplayLength(), 2, 1e-9);
    f.press(EditFixture::at(0.5), Option, 2);
    EXPECT_EQ(ws->waveformDisplayLocation(), 0);
    EXPECT_EQ(ws->waveformDisplayLength(), ws->length());

    // Command: a zoom-range drag; a press and release alone changes nothing.
    f.show(0, 2);
    f.press(EditFixture::at(0.5), Command);
    f.release(EditFixture::at(0.5), Command);
    EXPECT_EQ(ws->waveformDisplayLocation(), 0);
    EXPECT_EQ(ws->waveformDisplayLength(), 2);
    f.press(EditFixture::at(0.5), Command);
    f.drag(EditFixture::at(1.5), Command);
    EXPECT_EQ(bar.foregroundRangesLayer()->sublayers().back()->opacity(), 1);
    f.release(EditFixture::at(1.5), Command);
    const double location = ws->waveformDisplayLocation(), length = ws->waveformDisplayLength();
    EXPECT_NEAR(location, 0.5, 1e-6);
    EXPECT_NEAR(length, 1, 1e-6);
    // Leftwards: the same range.
    f.show(0, 2);
    f.press(EditFixture::at(1.5), Command);
    f.drag(EditFixture::at(0.5), Command);
    f.release(EditFixture::at(0.5), Command);
    EXPECT_DOUBLE_EQ(ws->waveformDisplayLocation(), location);
    EXPECT_DOUBLE_EQ(ws->waveformDisplayLength(), length);
    // A cancelled drag zooms as its release would have.
    f.show(0, 2);
    f.press(EditFixture::at(0.5), Command);
    f.drag(EditFixture::at(1), Command);
    f.view()->cancelTracking();
    EXPECT_NEAR(ws->waveformDisplayLength(), 0.5, 1e-6);
    EXPECT_EQ(bar.foregroundRangesLayer()->sublayers().back()->opacity(), 0);
    // The other display was never touched.
    EXPECT_EQ(f.one->waveformDisplayLength(), 2);
}

TEST(DestinationEditing, NormalAndShiftPresses)
{
    EditFixture f;
    DestinationBar& bar = f.bar();
    const auto ws = f.two;
    ws->setSelectionRange({0.2, 0.1});
    // Command does nothing in either mode.
    f.press(EditFixture::at(1), Command);
    f.drag(EditFixture::at(1.5), Command);
    f.release(EditFixture::at(1.5), Command);
    bar.setCursorMode("shift");
    f.press(EditFixture::at(1), Command);
    f.drag(EditFixture::at(1.5), Command, {125, 0});
    f.release(EditFixture::at(1.5), Command);
    EXPECT_EQ(f.selection(), (_NSDoubleRange{0.2, 0.1}));
    EXPECT_EQ(ws->waveformDisplayLocation(), 0);
    bar.setCursorMode("normal");

    // A triple click selects everything; a double click between labels.
    f.press(EditFixture::at(1), {}, 3);
    EXPECT_EQ(f.selection(), (_NSDoubleRange{0, ws->length()}));
    f.addLabel(f.c, "marker", 0.5);
    f.addLabel(f.c, "region", 1.25);
    f.press(EditFixture::at(1), {}, 2);
    EXPECT_NEAR(f.selection().location, 0.5, 1e-9);
    EXPECT_NEAR(f.selection().length, 0.75, 1e-9);
    f.press(EditFixture::at(0.25), {}, 2);
    EXPECT_EQ(f.selection().location, 0);
    EXPECT_NEAR(f.selection().length, 0.5, 1e-9);

    // The hand moves the view and the zero offset.
    bar.setCursorMode("shift");
    f.show(1, 1);
    ws->setWaveformDisplayScalar(2);
    f.press(EditFixture::at(1));
    EXPECT_EQ(f.view()->cursor().shape(), Qt::ClosedHandCursor);
    f.drag(EditFixture::at(0.9), {}, {-50, 10});
    f.release(EditFixture::at(0.9));
    EXPECT_NEAR(ws->waveformDisplayLocation(), 1.1, 1e-6);
    EXPECT_NEAR(ws->waveformDisplayZeroOffset(), 10 / (2 * -50.0), 1e-6);
    EXPECT_EQ(f.view()->cursor().shape(), Qt::OpenHandCursor);

    // The band in the shift mode moves the selection by its grab point.
    f.show(0, 2);
    f.snapTo("off", {});
    ws->setSelectionRange({0.5, 0.5});
    f.press(EditFixture::at(0.75));
    EXPECT_EQ(f.view()->cursor().shape(), Qt::ClosedHandCursor);
    f.drag(EditFixture::at(1.0));
    f.release(EditFixture::at(1.0));
    EXPECT_NEAR(f.selection().location, 0.75, 1e-9);
    EXPECT_NEAR(f.selection().length, 0.5, 1e-9);
    EXPECT_EQ(f.view()->cursor().shape(), Qt::OpenHandCursor);
}

// ---- wheel and pinch

TEST(DestinationEditing, WheelAndPinchTables)
{
    EditFixture f;
    const auto ws = f.two;
    using P = MouseEvent::Phase;
    struct Row {
        const char* name;
        double dx, dy;
        Qt::KeyboardModifiers keys;
        P phase;
        double location, length, scalar, zero;  // after, from 1 s shown from 0.5, scalar 2
    };
    // Length per point: 1 / 500.
    const Row rows[] = {
        {"gesture option shift: scalar", 0, 100, Option | Shift, P::Changed, 0.5, 1, 2 - 0.2, 0},
        {"gesture option command: shorter about the pointer", 100, 0, Option | Command, P::Changed, 0.5 + 0.05, 0.9, 2, 0},
        {"gesture option: longer", 100, 0, Option, P::Changed, -1, 1.1, 2, 0},
        {"gesture plain: scrolls", 50, 0, {}, P::Changed, 0.5 - 0.1, 1, 2, 0},
        {"gesture shift: zero offset", 0, 40, Shift, P::Began, 0.5, 1, 2, 40 / (2 * -100.0)},
        {"wheel option command", 1, 0, Option | Command, P::None, 0.5 + 0.05, 0.9, 2, 0},
        {"wheel option: longer, then scalar", 1, 1, Option, P::None, -1, 1.1, 2 - 0.2, 0},
        {"wheel plain: scrolls and offsets", 1, 1, {}, P::None, 0.5 - 0.02, 1, 2, 1 / (2 * -10.0)},
    };
    for (const Row& r : rows) {
        f.show(0.5, 1);
        ws->setWaveformDisplayScalar(2);
        ws->setWaveformDisplayZeroOffset(0);
        // The pointer at the view's middle (1 s).
        f.wheel(r.dx, r.dy, r.keys, r.phase, EditFixture::at(0.5 + 0.5 * 0.5 * 2 / 1));
        if (r.location >= 0) {
            EXPECT_NEAR(ws->waveformDisplayLocation(), r.location, 1e-6) << r.name;
        }
        EXPECT_NEAR(ws->waveformDisplayLength(), r.length, 1e-6) << r.name;
        EXPECT_NEAR(ws->waveformDisplayScalar(), r.scalar, 1e-5) << r.name;
        EXPECT_NEAR(ws->waveformDisplayZeroOffset(), r.zero, 1e-6) << r.name;
        EXPECT_FALSE(ws->suspendWaveformDisplayLocationQuantizing()) << r.name;
    }

    // Pinch: Shift scales, Command zooms about the pointer, else the focus.
    const auto pinch = [&](double m, Qt::KeyboardModifiers keys) {
        MouseEvent e = mouseEvent(MouseEvent::Type::Magnify, EditFixture::at(1), 0, keys);
        e.magnification = m;
        f.view()->dispatchMouseEvent(e);
    };
    f.show(0.5, 1);
    ws->setWaveformDisplayScalar(2);
    pinch(0.5, Shift);
    EXPECT_FLOAT_EQ(ws->waveformDisplayScalar(), 3);
    EXPECT_EQ(ws->waveformDisplayLength(), 1);
    pinch(0.5, Command);
    EXPECT_NEAR(ws->waveformDisplayLength(), 0.5, 1e-9);
    EXPECT_NEAR(ws->waveformDisplayLocation(), 0.75, 1e-6);  // 1 s stays under the pointer
    f.show(0.5, 1);
    pinch(-1, {});
    EXPECT_NEAR(ws->waveformDisplayLength(), 2, 1e-9);

    // Trackpad scrolling while playing: "centered" holds, "paged" scrolls.
    const auto stream = std::dynamic_pointer_cast<Stream>(f.document->stream());
    ASSERT_TRUE(stream);
    stream->playWithInstructions(PlaybackInstructions::instructions());
    ASSERT_TRUE(waitUntil([&] { return stream->isPlaying(); }));
    f.show(0.5, 1);
    f.bar().setAutoscroll("centered");
    f.wheel(50, 0, {}, P::Changed);
    EXPECT_EQ(ws->waveformDisplayLocation(), 0.5);
    f.bar().setAutoscroll("paged");
    f.wheel(50, 0, {}, P::Changed);
    EXPECT_NEAR(ws->waveformDisplayLocation(), 0.4, 1e-6);
    stream->stopPlayback();

    // Real wheel events: momentum moves nothing; Option with Control goes on
    // to the content area.
    const auto send = [&](QPoint pixels, QPoint angle, Qt::KeyboardModifiers keys, Qt::ScrollPhase phase) {
        const QPointF p(265, 150);
        QWheelEvent event(p, f.view()->mapToGlobal(p), pixels, angle, Qt::NoButton, keys, phase, false);
        QCoreApplication::sendEvent(f.view(), &event);
        return event.isAccepted();
    };
    f.show(0.5, 1);
    ws->setWaveformDisplayZeroOffset(0);
    send({-40, 0}, {-120, 0}, {}, Qt::ScrollMomentum);
    EXPECT_EQ(ws->waveformDisplayLocation(), 0.5);
    EXPECT_FALSE(send({}, {0, -120}, Qt::AltModifier | Qt::MetaModifier, Qt::NoScrollPhase));
    EXPECT_EQ(ws->waveformDisplayLocation(), 0.5);
    EXPECT_EQ(ws->waveformDisplayZeroOffset(), 0);
    EXPECT_TRUE(send({}, {0, -120}, {}, Qt::NoScrollPhase));
    EXPECT_NE(ws->waveformDisplayZeroOffset(), 0);
}

// ---- snapping

TEST(DestinationEditing, SnappingTable)
{
    EditFixture f;
    DestinationBar& bar = f.bar();
    // 2 s over 500 points: a point is 4 ms.
    f.addLabel(f.c, "marker", 1.0);
    f.addLabel(f.c, "cue", 0.5);
    f.addLabel(f.d, "marker", 1.5);  // another layer
    f.addLabel(f.a, "marker", 0.25);  // another workspace
    bar.removeLabelTypesObject("cue");  // not shown, still a target
    // The current workspace's zoom plays no part.
    f.one->setWaveformDisplayLength(0.5);
    struct Case {
        const char* name;
        QString snap;
        QStringList identifiers;
        bool allLayers;
        double t, expected;
    };
    const Case cases[] = {
        {"off follows", "off", {"marker"}, false, 1.02, 1.02},
        {"soft at 5 points", "soft", {"marker"}, false, 1.02, 1.0},
        {"soft not at 15 points", "soft", {"marker"}, false, 1.06, 1.06},
        {"hard always", "hard", {"marker"}, false, 1.3, 1.0},
        {"type not shown still snaps", "hard", {"cue"}, false, 0.6, 0.5},
        {"other layer ignored", "hard", {"marker"}, false, 1.45, 1.0},
        {"other layer with all layers", "hard", {"marker"}, true, 1.45, 1.5},
        {"other workspace never", "hard", {"marker"}, true, 0.3, 1.0},
        {"tie: the earlier wins", "hard", {"marker", "cue"}, false, 0.75, 0.5},
        {"type off", "hard", {"region"}, false, 0.75, 0.75},
    };
    for (const Case& c : cases) {
        f.snapTo(c.snap, c.identifiers);
        bar.setSnapToAllLayers(c.allLayers);
        bar.prepareSnapping();
        EXPECT_DOUBLE_EQ(bar.snappedLocationForLocation(c.t), c.expected) << c.name;
        bar.concludeSnapping();
    }
    EXPECT_FALSE(bar.snapLocations());
    // Targets: sorted and distinct.
    f.addLabel(f.c, "marker", 1.0);
    f.snapTo("hard", {"marker", "cue"});
    bar.prepareSnapping();
    EXPECT_EQ(*bar.snapLocations(), (std::vector<double>{0.5, 1.0}));
    bar.concludeSnapping();
    // A time unit of zero never wins.
    f.snapTo("hard", {"timeUnit"});
    bar.prepareSnapping();
    const double unit = bar.snapTimeUnit();
    if (unit > 0) {
        EXPECT_NEAR(std::remainder(bar.snappedLocationForLocation(0.7777), unit), 0, 1e-9);
    }
    bar.concludeSnapping();

    // The grid this bar draws: the destination workspace's, at its zoom,
    // while another workspace is current and zoomed otherwise.
    f.snapTo("hard", {"grid"});
    f.one->setWaveformDisplayLength(0.01);
    f.two->setWaveformDisplayViewWidth(1000);  // as its waveform bar left it
    f.show(0, 2);
    double major = 0, minor = 0;
    ASSERT_TRUE(f.two->getMajorTimeInterval(&major, &minor));
    bar.prepareSnapping();
    const double snapped = bar.snappedLocationForLocation(0.77);
    bar.concludeSnapping();
    EXPECT_NEAR(std::remainder(snapped - f.two->rulerGridOffset(), major), 0, 1e-9);
    bool drawn = false;
    for (const GridLine& line : f.two->grid().value_or(QList<GridLine>()))
        drawn = drawn || std::abs(line.location - snapped) < 1e-9;
    EXPECT_TRUE(drawn) << snapped;
}

TEST(DestinationEditing, SelectionDrag)
{
    EditFixture f;
    DestinationBar& bar = f.bar();
    const auto square = samplesOf(destinationTestFile("third.wav"));
    const double rate = 48000;
    f.addLabel(f.c, "marker", 1.0);
    f.snapTo("soft", {"marker", "zeroCross"});

    // A new selection: both ends on zero crossings; the drag snaps to the
    // marker 5 points away, not with Control on that event.
    f.press(EditFixture::at(0.4));
    EXPECT_EQ(f.selection().length, 0);
    f.drag(EditFixture::at(1.02), Control);
    EXPECT_NEAR(f.selection().location + f.selection().length, 1.02, 1e-9);
    f.drag(EditFixture::at(1.02));
    EXPECT_DOUBLE_EQ(f.selection().location + f.selection().length, 1.0);
    f.release(EditFixture::at(1.02));
    const _NSDoubleRange s = f.selection();
    EXPECT_NE(s.location, 0.4);
    EXPECT_NEAR(s.location, 0.4, 0.005);
    EXPECT_TRUE(isZeroCrossing(square, rate, s.location)) << s.location;
    EXPECT_TRUE(isZeroCrossing(square, rate, s.location + s.length)) << s.location + s.length;
    EXPECT_FALSE(bar.snapLocations());

    // Control at the press: no zero crossing at the end.
    f.press(EditFixture::at(0.4), Control);
    f.drag(EditFixture::at(0.6), Control);
    f.release(EditFixture::at(0.6));
    EXPECT_NEAR(f.selection().location, 0.4, 1e-9);
    EXPECT_NEAR(f.selection().length, 0.2, 1e-9);

    // Press and release alone: empty at the (zero-crossing) time.
    f.snapTo("soft", {});
    f.press(EditFixture::at(0.3));
    f.release(EditFixture::at(0.3));
    EXPECT_EQ(f.selection(), (_NSDoubleRange{0.3, 0}));

    // Extending: after the middle moves the end, before it the start;
    // Option inside moves the far edge. The anchor keeps its place.
    f.snapTo("soft", {"zeroCross"});
    const auto extend = [&](double t, Qt::KeyboardModifiers keys) {
        f.two->setSelectionRange({0.4, 0.4});
        f.press(EditFixture::at(t), Shift | keys);
        f.release(EditFixture::at(t), Shift | keys);
        return f.selection();
    };
    _NSDoubleRange e = extend(1.0, {});
    EXPECT_EQ(e.location, 0.4);
    EXPECT_NEAR(e.location + e.length, 1.0, 0.005);
    e = extend(0.2, {});
    EXPECT_NEAR(e.location, 0.2, 0.005);
    EXPECT_EQ(e.location + e.length, 0.8);
    e = extend(0.7, Option);  // inside, after the middle: the start moves
    EXPECT_NEAR(e.location, 0.7, 0.005);
    EXPECT_EQ(e.location + e.length, 0.8);
    e = extend(0.5, Option);  // inside, before it: the end moves
    EXPECT_EQ(e.location, 0.4);
    EXPECT_NEAR(e.location + e.length, 0.5, 0.005);

    // "off": the pointer exactly, no zero crossing even with it on.
    f.snapTo("off", {"marker", "zeroCross"});
    f.press(EditFixture::at(0.4));
    f.drag(EditFixture::at(1.02));
    f.release(EditFixture::at(1.02));
    EXPECT_NEAR(f.selection().location, 0.4, 1e-9);
    EXPECT_NEAR(f.selection().length, 0.62, 1e-9);

    // Past the end: 5 % of the view per 0.05 s for each 100 points.
    f.press(EditFixture::at(0.4));
    f.drag(QPointF(515 + 100, 100));
    f.clock.advance(0);  // the first at once
    EXPECT_NEAR(f.two->waveformDisplayLocation(), 0.1, 1e-9);
    f.clock.advance(0.05);
    EXPECT_NEAR(f.two->waveformDisplayLocation(), 0.2, 1e-9);
    EXPECT_NEAR(f.selection().location + f.selection().length, 2.2, 1e-9);
    f.release(QPointF(615, 100));
    f.clock.advance(0.1);
    EXPECT_NEAR(f.two->waveformDisplayLocation(), 0.2, 1e-9);
}

TEST(DestinationEditing, HandleDrag)
{
    EditFixture f;
    DestinationBar& bar = f.bar();
    f.addLabel(f.c, "marker", 1.0);
    f.snapTo("hard", {"marker"});
    std::vector<double> calls;
    const auto handler = [&](double t) { calls.push_back(t); };

    // Press and release without a move: the handler is never called.
    bar.dragHandleAtLocation(1.0, 0, handler);
    f.release(EditFixture::at(1));
    EXPECT_TRUE(calls.empty());

    // A handle never snaps back to where it started.
    f.addLabel(f.c, "marker", 0.5);
    bar.dragHandleAtLocation(1.0, 0, handler);
    f.drag(EditFixture::at(0.9));
    EXPECT_EQ(calls.back(), 0.5);
    // Control on an event: no snap; the offset is taken off.
    f.drag(EditFixture::at(0.9), Control);
    EXPECT_NEAR(calls.back(), 0.9, 1e-9);
    f.release(EditFixture::at(0.9), Control);
    calls.clear();

    // The release decides the zero crossing.
    f.snapTo("soft", {"zeroCross"});
    const auto square = samplesOf(destinationTestFile("third.wav"));
    bar.dragHandleAtLocation(1.0, 0, handler);
    f.drag(EditFixture::at(0.7), Control);
    f.release(EditFixture::at(0.7));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(isZeroCrossing(square, 48000, calls.back()));
    calls.clear();
    bar.dragHandleAtLocation(1.0, 0, handler);
    f.drag(EditFixture::at(0.7));
    f.release(EditFixture::at(0.7), Control);
    EXPECT_EQ(calls.size(), 1u);
    calls.clear();

    // Past the end the view scrolls and the handle follows.
    bar.dragHandleAtLocation(1.0, 10, handler);
    f.drag(QPointF(600, 100));  // outside: nothing yet, no periodic events
    f.clock.advance(0.1);
    EXPECT_TRUE(calls.empty());
    f.drag(EditFixture::at(1.5));
    f.drag(QPointF(515 + 200, 100));
    f.clock.advance(0);
    EXPECT_NEAR(f.two->waveformDisplayLocation(), 0.2, 1e-9);
    EXPECT_NEAR(calls.back(), 2.2 - 10 * 2.0 / 500, 1e-9);
    f.release(QPointF(715, 100), Control);
    calls.clear();

    // Command with vertical moves zooms about the handle by 8 % and latches.
    f.show(0, 2);
    bar.dragHandleAtLocation(1.0, 0, handler);
    f.drag(EditFixture::at(1.0), Command, {0, 5});
    EXPECT_NEAR(f.two->waveformDisplayLength(), 2 * 0.92, 1e-9);
    EXPECT_NEAR(bar.positionForLocation(1.0), 250, 1e-6);
    f.drag(EditFixture::at(1.0), Command, {0, -5});
    EXPECT_NEAR(f.two->waveformDisplayLength(), 2 * 0.92 * 1.08, 1e-9);
    f.drag(EditFixture::at(0.5), {}, {-100, 0});
    EXPECT_TRUE(calls.empty());
    f.release(EditFixture::at(0.5));
    EXPECT_TRUE(calls.empty());
}

// ---- the title strip and the popover

TEST(DestinationEditing, TitleStripModeButtons)
{
    EditFixture f;
    DestinationBar& bar = f.bar();
    auto* title = dynamic_cast<DestinationBarTitle*>(bar.title());
    ASSERT_TRUE(title);
    const QPointF shift = title->shiftButton().frame().center();
    const QPointF magnify = title->magnifyButton().frame().center();
    EXPECT_EQ(title->shiftButton().frame().topLeft(), QPointF(25, 4));
    EXPECT_EQ(title->magnifyButton().frame().topLeft(), QPointF(46, 4));
    const auto click = [&](QPointF p) {
        title->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, p));
        title->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, p));
    };
    const auto opacities = [&] { return std::pair(title->shiftButton().opacity(), title->magnifyButton().opacity()); };
    EXPECT_EQ(opacities(), std::pair(0.0, 0.0));
    click(shift);
    EXPECT_EQ(bar.cursorMode(), "shift");
    EXPECT_TRUE(title->shiftButton().isSelected());
    EXPECT_EQ(opacities(), std::pair(1.0, 0.0));
    click(shift);
    EXPECT_EQ(bar.cursorMode(), "normal");
    click(shift);
    click(magnify);
    EXPECT_EQ(bar.cursorMode(), "magnify");
    EXPECT_FALSE(title->shiftButton().isSelected());
    EXPECT_TRUE(title->magnifyButton().isSelected());
    // Hover over the strip.
    title->dispatchMouseEvent(mouseEvent(MouseEvent::Type::MouseMoved, QPointF(200, 10)));
    EXPECT_TRUE(title->isMouseInBar());
    EXPECT_EQ(opacities(), std::pair(0.33, 1.0));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(title, &leave);
    EXPECT_FALSE(title->isMouseInBar());
    EXPECT_EQ(opacities(), std::pair(0.0, 1.0));
    // A mode set elsewhere.
    bar.setCursorMode("shift");
    EXPECT_TRUE(title->shiftButton().isSelected());
    EXPECT_FALSE(title->magnifyButton().isSelected());
    EXPECT_EQ(opacities(), std::pair(1.0, 0.0));
}

TEST(DestinationEditing, SettingsPopover)
{
    EditFixture f;
    DestinationBar& bar = f.bar();
    auto* title = bar.title();
    title->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, title->settingsButton().frame().center()));
    title->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, title->settingsButton().frame().center()));
    Popover* popover = f.window->popover();
    ASSERT_TRUE(popover->isShown());
    auto* content = qobject_cast<DestinationBarPopoverContent*>(popover->contentViewController().get());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->bar(), &bar);
    EXPECT_EQ(content->snappingPopup->currentData(), "soft");

    const auto clean = [&] { f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared); };
    // Each control writes its property and marks the document.
    clean();
    content->snappingPopup->setCurrentIndex(content->snappingPopup->findData("hard"));
    emit content->snappingPopup->activated(content->snappingPopup->currentIndex());
    EXPECT_EQ(bar.snap(), "hard");
    EXPECT_TRUE(bar.snapIdentifiers().isEmpty());
    EXPECT_TRUE(f.document->isDocumentEdited());
    for (QCheckBox* box : {content->rectifiedButton, content->rulerButton, content->gridButton,
                           content->backgroundLayersButton}) {
        clean();
        box->click();
        EXPECT_TRUE(f.document->isDocumentEdited());
    }
    EXPECT_TRUE(bar.rectified());
    EXPECT_FALSE(bar.showRuler());
    EXPECT_FALSE(bar.showGrid());
    EXPECT_FALSE(bar.showBackgroundLayers());
    content->snappingLayersPopup->setCurrentIndex(1);
    emit content->snappingLayersPopup->activated(1);
    EXPECT_TRUE(bar.snapToAllLayers());
    content->waveformStylePopup->setCurrentIndex(content->waveformStylePopup->findData("line"));
    emit content->waveformStylePopup->activated(content->waveformStylePopup->currentIndex());
    EXPECT_EQ(bar.waveformStyle(), "line");
    for (QCheckBox* box : content->snapButtons)
        if (box->property("representedObject") == "grid")
            box->click();
    EXPECT_TRUE(bar.memberOfSnapIdentifiers("grid"));
    // A display box off hides those labels at once.
    f.addLabel(f.c, "marker", 1.0);
    ASSERT_EQ(bar.labelLayers().size(), 1u);
    EXPECT_FALSE(bar.labelLayers().front()->isHidden());
    for (QCheckBox* box : content->displayLabelButtons)
        if (box->property("representedObject") == "marker")
            box->click();
    EXPECT_FALSE(bar.memberOfLabelTypes("marker"));
    EXPECT_TRUE(bar.labelLayers().front()->isHidden());
    // Followed while shown.
    bar.setShowRuler(true);
    EXPECT_TRUE(content->rulerButton->isChecked());
    bar.addLabelTypesObject("marker");
    bool markerShown = false;
    for (QCheckBox* box : content->displayLabelButtons)
        markerShown = markerShown || (box->property("representedObject") == "marker" && box->isChecked());
    EXPECT_TRUE(markerShown);
    // A type with no item selects none.
    bar.setWaveformType("QBLPeakWaveformOfNoKind");
    content->waveformTypePopup->removeItem(content->waveformTypePopup->findData(bar.waveformType()));
    content->update();
    EXPECT_EQ(content->waveformTypePopup->currentIndex(), -1);

    // Escape closes.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(content->waveformTypePopup, &escape);
    EXPECT_TRUE(waitUntil([&] { return !popover->isShown(); }));
    EXPECT_EQ(content->bar(), nullptr);
}

// ---- pixels

TEST(DestinationEditingPixels, ZoomRangeBandMidDrag)
{
    EditFixture f;
    f.bar().setShowGrid(false);
    f.bar().setShowRuler(false);
    f.bar().setCursorMode("magnify");
    f.press(EditFixture::at(0.4), Command);
    f.drag(EditFixture::at(1.6), Command);
    f.settle();
    const QImage image = f.view()->grab().toImage();
    // Widget row 30 is above every waveform; over the white ground 0.5 grey
    // at alpha 0.5 gives 0.75 white.
    const QRgb inside = image.pixel(int(EditFixture::at(1.0).x()), 30);
    const QRgb outside = image.pixel(int(EditFixture::at(1.8).x()), 30);
    EXPECT_NEAR(qRed(outside), 255, 2);
    EXPECT_NEAR(qRed(inside), 191, 2);
    EXPECT_NEAR(qGreen(inside), 191, 2);
    f.release(EditFixture::at(1.6), Command);
}

// ---- under an X server

// Real events of an X server: the end handle dragged past the ruler's end
// scrolls the view and, released, ends on a zero crossing (every 5 ms of the
// probe's square wave); a wheel step with Alt and Super (Option and
// Control) scrolls the content area and leaves the bar's view alone.
TEST(DestinationEditing, AnXServersHandleDragAndContentAreaWheel)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "needs Xvfb and xdotool";
    OwnXvfb server;
    ASSERT_FALSE(server.display().isEmpty());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server.display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(DESTINATION_PROBE), {});
    ASSERT_TRUE(probe.waitForStarted());
    QStringList lines;
    const auto read = [&] {
        probe.waitForReadyRead(50);
        while (probe.canReadLine())
            lines << QString::fromUtf8(probe.readLine()).trimmed();
    };
    const auto lastOf = [&](const QString& kind) {
        const QStringList all = lines.filter(QRegularExpression(QStringLiteral("^") + kind + QStringLiteral(" ")));
        return all.isEmpty() ? QStringList() : all.last().split(' ');
    };
    ASSERT_TRUE(waitUntil([&] { return read(), !lastOf(QStringLiteral("scroll")).isEmpty(); }, 60000))
        << lines.join('\n').toStdString();
    const QStringList ready = lastOf(QStringLiteral("ready"));
    ASSERT_EQ(ready.size(), 6);
    const auto xdotool = [&](const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("xdotool"), arguments);
        tool.waitForFinished();
    };
    const int rulerEnd = ready[3].toInt();
    // A move inside the ruler first: the scrolling starts with the first
    // move of the handle.
    // Each step is awaited in the probe's output rather than slept on, so
    // a loaded machine drags the same way.
    const qsizetype selections = lines.filter(QRegularExpression(QStringLiteral("^selection "))).size();
    xdotool({"mousemove", ready[1], ready[2], "mousedown", "1", "mousemove", QString::number(rulerEnd - 50), ready[2]});
    const bool moved = waitUntil([&] {
        read();
        return lines.filter(QRegularExpression(QStringLiteral("^selection "))).size() > selections;
    }, 20000);
    xdotool({"mousemove", QString::number(rulerEnd + 100), ready[2]});
    const bool scrolled = moved && waitUntil([&] {
        read();
        const QStringList s = lastOf(QStringLiteral("state"));
        return s.size() == 3 && s[1].toDouble() > 0;
    }, 20000);
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(moved) << "the handle followed the first move\n" << lines.join('\n').toStdString();
    ASSERT_TRUE(scrolled) << lines.join('\n').toStdString();
    // The release snaps the end.
    ASSERT_TRUE(waitUntil([&] { return read(), lines.contains(QStringLiteral("released")); }, 30000))
        << lines.join('\n').toStdString();
    const QStringList state = lastOf(QStringLiteral("state"));
    const QStringList selection = lastOf(QStringLiteral("selection"));
    ASSERT_EQ(state.size(), 3);
    ASSERT_EQ(selection.size(), 3);
    EXPECT_GT(state[1].toDouble(), 0) << "the view scrolled";
    const double end = selection[1].toDouble() + selection[2].toDouble();
    EXPECT_EQ(selection[1].toDouble(), 0.5);
    EXPECT_GT(end, state[1].toDouble() + state[2].toDouble() - 0.05) << "the end followed the view";
    EXPECT_NEAR(std::remainder(end, 0.005), 0, 1.0 / 48000) << end;

    const int before = lastOf(QStringLiteral("scroll"))[1].toInt();
    const qsizetype states = lines.filter(QRegularExpression(QStringLiteral("^state "))).size();
    const QString wheel = before > 0 ? QStringLiteral("4") : QStringLiteral("5");
    xdotool({"mousemove", ready[4], ready[5], "keydown", "alt", "keydown", "super", "click", wheel, "keyup", "super",
             "keyup", "alt"});
    EXPECT_TRUE(waitUntil([&] { return read(), lastOf(QStringLiteral("scroll"))[1].toInt() != before; }, 10000))
        << lines.join('\n').toStdString();
    waitUntil([&] { return read(), false; }, 300);
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^state "))).size(), states);
    probe.closeWriteChannel();
    probe.waitForFinished();
}

TEST(DestinationEditingPixels, SelectedModeButtonIsTintedBlue)
{
    EditFixture f;
    DestinationBar& bar = f.bar();
    auto* title = dynamic_cast<DestinationBarTitle*>(bar.title());
    ASSERT_TRUE(title);
    // The darkest pixel of the magnify button: its glyph's ink.
    const auto ink = [&] {
        title->commit();
        const QImage image = title->grab().toImage();
        const QRect r = title->widgetRectFromLayer(title->magnifyButton().frame()).toAlignedRect();
        QRgb darkest = qRgb(255, 255, 255);
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (qRed(image.pixel(x, y)) + qGreen(image.pixel(x, y)) < qRed(darkest) + qGreen(darkest))
                    darkest = image.pixel(x, y);
        return darkest;
    };
    bar.setCursorMode("magnify");
    const QRgb blue = ink();
    // The glyph's strokes are thinner than a pixel here, so its ink is the
    // filter's blue over the strip: the same hue, lighter.
    const QColor filter = BarCursorModeButton::colorizeFilter().color0;
    EXPECT_NEAR(QColor(blue).hue(), filter.hue(), 2);
    EXPECT_GT(QColor(blue).saturation(), 150);
    EXPECT_NEAR(qBlue(blue), filter.blue(), 8);
    // Not selected and the pointer away: not shown at all.
    bar.setCursorMode("normal");
    const QRgb none = ink();
    EXPECT_GT(qRed(none), 200);
    EXPECT_GT(qGreen(none), 200);
}
