// The zoom tool, channel choice on the amplitude ruler and the tool cursors.
// Presses go through the waveform view as its host receives them.

#include "platform/foundation/NotificationCenter.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/ContentArea.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/UiTestSupport.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Type = MouseEvent::Type;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Command = Qt::ControlModifier;
constexpr auto Option = Qt::AltModifier;

// One layer of `channels` channels of 30 s of silence at 48 kHz, shown 1024
// points wide from 0, eight seconds in view: one point is 1/128 s.
struct ToolsFixture {
    FakeClock clock;
    WindowFixture window;
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();
    std::shared_ptr<Layer> layer;
    QPointF last;

    explicit ToolsFixture(int channels = 2)
    {
        QString key;
        assets->addAssetData(QByteArray(int(sizeof(float)) * 48000 * 30, 0), 48000, &key);
        layer = DocumentTest::makeLayer(channels);
        layer->arrangement()->setAssetController(assets);
        for (int c = 0; c < channels; ++c) {
            auto edit = DocumentTest::makeEdit(0, 30);
            edit->setAssetKey(key);
            layer->objectInChannelsAtIndex(c)->insertEdits({edit}, IndexSet(0));
        }
        ws()->insertLayers({layer}, IndexSet(0));
        ws()->setCurrentLayer(layer);
        bar().setShowEdits(false);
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
    std::shared_ptr<Workspace> ws() { return window.document->currentWorkspace(); }
    void show(double location, double length)
    {
        ws()->setSuspendWaveformDisplayLocationQuantizing(true);
        ws()->setWaveformDisplayLength(length);
        ws()->setWaveformDisplayLocation(location);
        ws()->setSuspendWaveformDisplayLocationQuantizing(false);
    }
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
        e.deltaY = last.y() - p.y();
        last = p;
        view()->dispatchMouseEvent(e);
    }
    void release(Qt::KeyboardModifiers m = {}) { view()->dispatchMouseEvent(mouseEvent(Type::LeftMouseUp, last, 1, m)); }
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
    EXPECT_NEAR(f.length(), 8 / 1.5, 1e-3);
    EXPECT_NEAR(f.bar().locationForPosition(f.at(2).x() - 15), 2, 0.02) << "the clicked time stays under the pointer";
    f.show(0, 8);
    f.click(f.at(4), Option);
    EXPECT_NEAR(f.length(), 12, 1e-3);

    // Option double click: out on the first click, everything on the second.
    f.show(2, 8);
    f.click(f.at(4), Option, 1);
    EXPECT_NEAR(f.length(), 12, 1e-3);
    f.click(f.at(4), Option, 2);
    EXPECT_NEAR(f.location(), 0, 1e-9);
    EXPECT_NEAR(f.length(), f.ws()->length(), 1e-3);

    // Command press without a move: the band shows and hides, nothing else.
    f.show(0, 8);
    const auto& band = f.bar().zoomRangeLayer();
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
    const QPointF top(ruler.x() + 5, ruler.y() + ruler.height() - 25 - laneHeight / 2);
    const QPointF bottom(top.x(), ruler.y() + 25 + laneHeight / 2);
    const auto indexes = [&] { return f.layer->selectionRangeChannelIndexes(); };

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
    for (const Case& c : cases) {
        f.click(c.point, c.modifiers);
        EXPECT_EQ(indexes(), c.expected) << c.point.y() << " " << int(c.modifiers);
    }
}

TEST(WaveformTools, MagnifyCursorsFollowKeys)
{
    ToolsFixture f;
    WaveformBar& bar = f.bar();
    f.view()->dispatchMouseEvent(mouseEvent(Type::MouseMoved, f.at(3), 0));
    bar.setCursorMode("magnify");
    const Qt::CursorShape zoomIn = f.view()->cursor().shape();
    const auto keys = [&](Qt::KeyboardModifiers m) {
        // Qt reports a modifier key's own modifier flipped; Meta is none of these.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Meta, m);
        NotificationCenter::defaultCenter().post("flagsChanged", &key);
        return f.view()->cursor().shape();
    };
    EXPECT_EQ(keys(Command), Qt::CrossCursor);
    const Qt::CursorShape zoomOut = keys(Option);
    EXPECT_NE(zoomOut, Qt::CrossCursor);
    EXPECT_NE(zoomOut, zoomIn);
    EXPECT_EQ(keys({}), zoomIn);
}
