// Edits on the waveform: the boxes' layout, bars, handles, name and popover
// button; the fade curves; the corner handles' trims and fades; the title
// bars' clicks, moves, hold-to-drag and menu; dragging edits out; and real
// audio trimmed and faded by handle drags against sox. Presses go through
// the waveform view as its host receives them; time runs on a fake clock.

#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DragBridge.h"
#include "platform/ui/Painter.h"
#include "platform/ui/Popover.h"
#include "project/arrangement/QBLAudioArrangement.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementFadeTables.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/popovers/EditPopoverContent.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformEditLayers.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/ColorTable.h"
#include "project/window/ContentArea.h"
#include "project/window/WindowController.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/OwnXvfb.h"
#include "tests/support/TestProcess.h"
#include "tests/support/UiTestSupport.h"

#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QPainterPath>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

using Type = MouseEvent::Type;
using EditPtr = std::shared_ptr<Edit>;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Command = Qt::ControlModifier;

// A document window whose waveform area is 1024 points wide and `height`
// high (the ruler at x = 15), eight seconds in view from 0: one point is
// 1/128 s. Its current layer has `channels` empty channels.
struct EditFixture {
    FakeClock clock;
    WindowFixture window;
    std::shared_ptr<Layer> layer;
    QPointF last;

    explicit EditFixture(int channels = 2, double height = 250, int width = 1024)
    {
        layer = DocumentTest::makeLayer(channels);
        ws()->insertLayers({layer}, IndexSet(0));
        ws()->setCurrentLayer(layer);
        view()->setFixedSize(width + 30, int(height) + 50);
        processEvents();
        show(0, 8);
        commit();
    }
    WaveformBar& bar() { return *dynamic_cast<WaveformBar*>(window.window->contentArea()->barForClassName("WaveformBar")); }
    WaveformWaveformView* view() { return bar().waveformView(); }
    std::shared_ptr<Workspace> ws() { return window.document->currentWorkspace(); }
    UndoManager& undo() { return *ws()->undoManager(); }
    void commit() { view()->commit(); }
    void show(double location, double length)
    {
        ws()->setSuspendWaveformDisplayLocationQuantizing(true);
        ws()->setWaveformDisplayLength(length);
        ws()->setWaveformDisplayLocation(location);
        ws()->setSuspendWaveformDisplayLocationQuantizing(false);
    }
    EditPtr add(int channel, double location, double length, double fadeIn = 0, double fadeOut = 0,
                const std::shared_ptr<Layer>& to = nullptr)
    {
        auto edit = DocumentTest::makeEdit(location, length);
        edit->setStartFadeLength(fadeIn);
        edit->setEndFadeLength(fadeOut);
        const auto c = (to ? to : layer)->objectInChannelsAtIndex(channel);
        undo().disableUndoRegistration();
        c->insertEdits({edit}, IndexSet(IndexSet::Index(c->countOfEdits())));
        undo().enableUndoRegistration();
        commit();
        return edit;
    }
    WaveformEdit& box(const EditPtr& edit)
    {
        commit();
        const auto b = bar().waveformEditForEdit(edit.get());
        EXPECT_TRUE(b);
        return *b;
    }
    // The host point at `p` of `layer`'s own coordinates.
    QPointF at(const GraphicsLayer& layer, QPointF p) { return layer.convertPointToLayer(p, nullptr); }
    QPointF handlePoint(const EditPtr& edit, WaveformEditHandle::Corner corner)
    {
        WaveformEdit& b = box(edit);
        const bool top = corner == WaveformEditHandle::Corner::TopLeft || corner == WaveformEditHandle::Corner::TopRight;
        const bool left = corner == WaveformEditHandle::Corner::TopLeft || corner == WaveformEditHandle::Corner::BottomLeft;
        WaveformEditBar& on = top ? static_cast<WaveformEditBar&>(*b.topBar()) : *b.bottomBar();
        const auto& handle = left ? on.startHandle() : on.endHandle();
        // On its grip image.
        return at(*handle, QPointF(left ? 10.5 : 9.5, 10));
    }
    QPointF titlePoint(const EditPtr& edit, double x = 60) { return at(*box(edit).bottomBar(), QPointF(x, 11)); }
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
    // A handle dragged so that its edge moves `dx` points (the handle sits
    // one point inside its bar), unsnapped, released.
    void dragHandle(const EditPtr& edit, WaveformEditHandle::Corner corner, double dx, Qt::KeyboardModifiers atPress = {},
                    Qt::KeyboardModifiers during = {})
    {
        const bool left = corner == WaveformEditHandle::Corner::TopLeft || corner == WaveformEditHandle::Corner::BottomLeft;
        const QPointF from = handlePoint(edit, corner);
        // The dragged edge follows the handle's outer edge, which is one
        // point inside the bar's.
        const double fix = left ? -1 : 1;
        press(from, atPress);
        drag(from + QPointF((dx + fix) / 2, 0), atPress | during | Qt::MetaModifier);
        drag(from + QPointF(dx + fix, 0), atPress | during | Qt::MetaModifier);
        release(atPress | during);
        commit();
    }
    void click(QPointF p, Qt::KeyboardModifiers m = {}, int clicks = 1)
    {
        press(p, m, clicks);
        release(m);
    }
    // A drag by `dx` points from `from` (Control: no snapping), released.
    void dragBy(QPointF from, double dx, Qt::KeyboardModifiers m = {})
    {
        press(from, m);
        drag(from + QPointF(dx / 2, 0), m | Qt::MetaModifier);
        drag(from + QPointF(dx, 0), m | Qt::MetaModifier);
        release(m);
        commit();
    }
};

// The colour of a pixel of the layer's own drawing, (x, y) y-up points.
QColor pixel(const GraphicsLayer& layer, double x, double y)
{
    const QImage image = layer.renderImage(1);
    return image.pixelColor(int(x), int(image.height() - 1 - y));
}

bool near(const QColor& a, const QColor& b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

}  // namespace

// ---- boxes

TEST(WaveformEdit, BoxLayoutTable)
{
    EditFixture f;
    f.show(2, 4);  // 256 points per second, 2...6 s
    struct Case {
        const char* name;
        double start, length;
        QRectF frame;
    };
    const Case cases[] = {
        {"ends at the visible start", 1, 1, QRectF(-21, 125, 21, 125)},
        {"starts at the visible end", 6, 1, QRectF(1024, 125, 21, 125)},
        {"wholly before", 0, 1.5, QRectF()},
        {"wholly after", 6.5, 1, QRectF()},
        {"inside", 3, 0.5, QRectF(256, 125, 128, 125)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = f.add(0, c.start, c.length);
        // Out of view an edit has no box.
        if (c.frame.isNull())
            EXPECT_EQ(f.bar().waveformEditForEdit(e.get()), nullptr);
        else
            EXPECT_EQ(f.box(e).frame(), c.frame);
    }

    // Far left: the box begins 21 points out, its fade-in overlay's range
    // begins further left, and a fade-in ending before -21 is not visible.
    const auto far = f.add(1, 0, 3, 0.5, 0.25);
    WaveformEdit& b = f.box(far);
    EXPECT_EQ(b.frame(), QRectF(-21, 0, 277, 125));
    EXPECT_EQ(b.startFade()->frame(), QRectF(0, 21, 1, 83));
    EXPECT_EQ(b.startFade()->realRange().location, -512 + 21);
    EXPECT_EQ(b.startFade()->realRange().length, 129);
    // The fade-out: 64 points before the end, its overlay from there on.
    EXPECT_EQ(b.topBar()->frame(), QRectF(0, 103, 277 - 64, 22));
    EXPECT_EQ(b.endFade()->frame(), QRectF(277 - 65, 21, 65, 83));
    EXPECT_EQ(b.endFade()->realRange().location, 0);
    EXPECT_EQ(b.endFade()->realRange().length, 65);
    // The limits keep 42 points between the fades at this zoom.
    EXPECT_DOUBLE_EQ(b.maximumStartFadeEndLocation(), 3 - 0.25 - 42.0 / 256);
    EXPECT_DOUBLE_EQ(b.minimumEndFadeStartLocation(), 0.5 + 42.0 / 256);
    // The box takes no click itself.
    EXPECT_EQ(b.hitTest(b.frame().center()), nullptr);
}

// Only edits in view have a box: one scrolled into view gets its box, which
// takes clicks, drags and its popover button; scrolled out, the box goes.
TEST(WaveformEdit, AnEditScrolledIntoViewTakesClicksDragsAndItsPopover)
{
    EditFixture f(1);
    const auto shown = f.add(0, 1, 1);
    const auto far = f.add(0, 20, 2);
    ASSERT_NE(f.bar().waveformEditForEdit(shown.get()), nullptr);
    EXPECT_EQ(f.bar().waveformEditForEdit(far.get()), nullptr);
    // The wheel scrolls ten points a step.
    const auto wheel = [&](double dx) {
        MouseEvent e = mouseEvent(Type::ScrollWheel, QPointF(500, 100), 0, {});
        e.deltaX = dx;
        f.view()->dispatchMouseEvent(e);
        f.commit();
    };
    for (int i = 0; i < 300 && f.ws()->waveformDisplayLocation() < 17; ++i)
        wheel(-10);
    ASSERT_GE(f.ws()->waveformDisplayLocation(), 17);
    ASSERT_LT(f.ws()->waveformDisplayLocation(), 20);
    EXPECT_EQ(f.bar().waveformEditForEdit(shown.get()), nullptr);

    f.click(f.titlePoint(far));
    EXPECT_TRUE(far->isSelected());
    f.dragBy(f.titlePoint(far), 64);
    EXPECT_NEAR(far->location(), 20.5, 1e-9);

    WaveformEditBottomBar& bottom = *f.box(far).bottomBar();
    bottom.setMouseOver(true);
    f.commit();
    Popover* popover = f.window.window->popover();
    f.click(f.at(*bottom.popoverButton(), QPointF(7, 7)));
    ASSERT_TRUE(popover->isShown());
    auto* content = qobject_cast<EditPopoverContent*>(popover->contentViewController().get());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->edit(), far);
    // Its box stays while the popover shows, whatever the scroll.
    f.show(0, 8);
    f.commit();
    EXPECT_NE(f.bar().waveformEditForEdit(far.get()), nullptr);
    popover->performClose(nullptr);

    // The next scroll drops the far box; the near one is back in its
    // place and takes a click.
    wheel(-10);
    for (int i = 0; i < 300 && f.ws()->waveformDisplayLocation() > 0; ++i)
        wheel(10);
    EXPECT_EQ(f.bar().waveformEditForEdit(far.get()), nullptr);
    ASSERT_EQ(f.bar().editLayers().size(), 1u);
    f.click(f.titlePoint(shown));
    EXPECT_TRUE(shown->isSelected());
    EXPECT_FALSE(far->isSelected());
}

TEST(WaveformEdit, LanesHideShortBoxesAndFollowShowEdits)
{
    {
        EditFixture f(4, 180);
        const auto e = f.add(0, 1, 2);
        EXPECT_TRUE(f.box(e).isHidden());
        EXPECT_EQ(f.box(e).frame().height(), 45);
    }
    EditFixture f(3, 180);
    const auto top = f.add(0, 1, 2);
    const auto bottom = f.add(2, 1, 2);
    EXPECT_FALSE(f.box(top).isHidden());
    EXPECT_EQ(f.box(top).frame(), QRectF(128, 120, 256, 60));
    EXPECT_EQ(f.box(bottom).frame().y(), 0);
    f.bar().setShowEdits(false);
    EXPECT_TRUE(f.box(top).isHidden());
    EXPECT_EQ(f.box(top).hitTest(f.box(top).frame().center()), nullptr);
    f.bar().setShowEdits(true);
    EXPECT_FALSE(f.box(top).isHidden());
}

// A box keeps its lane from one change of its layer's channels to the next:
// channels coming, moving and going move the boxes whose channels stay.
TEST(WaveformEdit, BoxesFollowTheirLanesAsTheLayersChannelsChange)
{
    EditFixture f(2, 240);
    const auto a = f.add(0, 1, 2);
    const auto b = f.add(1, 1, 2);
    const auto channelA = f.layer->objectInChannelsAtIndex(0);
    ASSERT_EQ(f.box(a).frame(), QRectF(128, 120, 256, 120));
    ASSERT_EQ(f.box(b).frame(), QRectF(128, 0, 256, 120));
    struct Step {
        const char* name;
        std::function<void()> change;
        double aY, bY, height;
    };
    const Step steps[] = {
        {"a channel inserted above both", [&] { f.layer->insertChannels({Channel::channel()}, IndexSet(0)); }, 80, 0, 80},
        {"a's channel moved below b's", [&] { f.layer->moveChannels({channelA}, IndexSet(2)); }, 0, 80, 80},
        {"the inserted channel removed", [&] { f.layer->removeChannelsAtIndexes(IndexSet(0)); }, 0, 120, 120},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        EXPECT_EQ(f.box(a).frame(), QRectF(128, s.aY, 256, s.height));
        EXPECT_EQ(f.box(b).frame(), QRectF(128, s.bY, 256, s.height));
    }
}

// A wide bar is drawn with a short middle whose column is repeated: the
// pixels must be those of drawing every column, at whole and fractional
// widths, scales 1 and 2, top and bottom, plain and selected.
TEST(WaveformEdit, AWideBarGivesThePixelsOfDrawingEveryColumn)
{
    EditFixture f;
    const auto e = f.add(0, 0.5, 1);
    WaveformEdit& box = f.box(e);
    const auto draw = [](WaveformEditBar& bar, double scale, bool once) {
        WaveformEditBar::setDrawsMiddleOnce(once);
        const QRectF b = bar.bounds();
        QImage image(int(std::ceil(b.width() * scale - 1e-6)), int(std::ceil(b.height() * scale - 1e-6)),
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter qp(&image);
        qp.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        qp.setTransform(QTransform(scale, 0, 0, -scale, -b.x() * scale, (b.y() + b.height()) * scale));
        Painter painter(qp, scale);
        bar.drawInContext(painter);
        qp.end();
        WaveformEditBar::setDrawsMiddleOnce(true);
        return image;
    };
    for (const bool selected : {false, true}) {
        e->setSelected(selected);
        for (WaveformEditBar* bar : {static_cast<WaveformEditBar*>(box.topBar().get()),
                                     static_cast<WaveformEditBar*>(box.bottomBar().get())})
            for (const double width : {40.0, 61.5, 100.25, 333.7, 1741.5})
                for (const double scale : {1.0, 2.0}) {
                    SCOPED_TRACE(testing::Message() << (selected ? "selected " : "") << width << " at " << scale);
                    bar->setBounds(QRectF(0, 0, width, bar->bounds().height()));
                    EXPECT_EQ(draw(*bar, scale, true), draw(*bar, scale, false));
                }
    }
}

TEST(WaveformEdit, BarsHandlesNameButtonColourAndLock)
{
    const auto old = ColorTable::setHook([](qsizetype i) { return i == 2 ? QColor::fromHsvF(0.6f, 0.9f, 0.5f) : QColor(); });
    EditFixture f;
    // 30 points wide: no handles; a 12-point top bar: a half circle.
    const auto narrow = f.add(0, 0.5, 30.0 / 128, 9.0 / 128, 9.0 / 128);
    WaveformEdit& n = f.box(narrow);
    EXPECT_FALSE(n.bottomBar()->startHandle());
    EXPECT_EQ(n.topBar()->bounds().width(), 12);
    const QPainterPath halfCircle = n.topBar()->barPath();
    EXPECT_TRUE(halfCircle.contains(QPointF(6, 21)));
    EXPECT_FALSE(halfCircle.contains(QPointF(1.5, 20)));

    // Fades 30 points apart: the fade handles hide, the trim handles stay.
    const auto e = f.add(0, 2, 1, 49.0 / 128, 49.0 / 128);
    WaveformEdit& b = f.box(e);
    EXPECT_EQ(b.topBar()->bounds().width(), 30);
    EXPECT_FALSE(b.topBar()->startHandle());
    EXPECT_FALSE(b.bottomBar()->startHandle()->isHidden());
    EXPECT_EQ(b.bottomBar()->endHandle()->frame(), QRectF(128 - 21, 1, 20, 20));

    // The name: 68 points leave none beside a visible button, 20 without it.
    const auto named = f.add(1, 2, 68.0 / 128);
    named->setName("Take");
    WaveformEditBottomBar& bottom = *f.box(named).bottomBar();
    f.commit();
    EXPECT_EQ(bottom.text()->frame(), QRectF(23, 3, 20, 15));
    EXPECT_EQ(bottom.text()->string(), "Take");
    bottom.setMouseOver(true);
    f.commit();
    EXPECT_EQ(bottom.popoverButton()->opacity(), 1);
    EXPECT_TRUE(bottom.text()->isHidden());
    // Under 64 points the button hides unless the box runs off the right.
    const auto small = f.add(1, 4, 60.0 / 128);
    EXPECT_TRUE(f.box(small).bottomBar()->popoverButton()->isHidden());
    const auto offRight = f.add(1, 8 - 40.0 / 128, 1);
    EXPECT_FALSE(f.box(offRight).bottomBar()->popoverButton()->isHidden());
    EXPECT_EQ(f.box(offRight).bottomBar()->popoverButton()->position(), QPointF(32, 11));

    // Colours: a table colour less 0.6 saturation; past the table a light grey.
    e->setColorIndex(2);
    EXPECT_TRUE(near(b.topBar()->fillColor(), QColor::fromHsvF(0.6f, 0.3f, 0.9f, 0.85f), 1));
    e->setColorIndex(40);
    EXPECT_TRUE(near(b.topBar()->fillColor(), QColor::fromHsvF(0, 0, 0.9f, 0.85f), 1));
    // Selecting darkens the gradient only.
    f.commit();
    const QColor plain = pixel(*b.bottomBar(), 64, 3);
    e->setSelected(true);
    f.commit();
    const QColor chosen = pixel(*b.bottomBar(), 64, 3);
    EXPECT_LT(chosen.value(), plain.value() - 40);
    EXPECT_EQ(b.bottomBar()->fillColor(), b.topBar()->fillColor());

    // Locking: grips hide, the bottom handles show their locks.
    e->setLocked(true);
    EXPECT_TRUE(b.bottomBar()->endHandle()->imageLayer()->isHidden());
    EXPECT_FALSE(b.bottomBar()->startHandle()->lockLayer()->isHidden());
    EXPECT_FALSE(b.bottomBar()->startHandle()->lockLayer()->contents().isNull());
    // Handles first shown while locked show it too.
    e->setStartFadeLength(0);
    f.commit();
    ASSERT_TRUE(b.topBar()->startHandle());
    EXPECT_FALSE(b.topBar()->startHandle()->isHidden());
    EXPECT_TRUE(b.topBar()->startHandle()->imageLayer()->isHidden());
    e->setLocked(false);
    EXPECT_TRUE(b.bottomBar()->startHandle()->lockLayer()->isHidden());
    EXPECT_FALSE(b.topBar()->startHandle()->imageLayer()->isHidden());

    // Another layer current: dimmed, no handles.
    auto other = DocumentTest::makeLayer(2);
    f.ws()->insertLayers({other}, IndexSet(1));
    f.ws()->setCurrentLayer(other);
    f.commit();
    EXPECT_EQ(b.bottomBar()->opacity(), 0.3);
    EXPECT_EQ(b.startFade()->opacity(), 0.3);
    EXPECT_TRUE(b.bottomBar()->startHandle()->isHidden());
    f.ws()->setCurrentLayer(f.layer);
    f.commit();
    EXPECT_EQ(b.bottomBar()->opacity(), 1);
    EXPECT_FALSE(b.bottomBar()->startHandle()->isHidden());
    ColorTable::setHook(old);
}

TEST(WaveformEdit, PopoverButtonOpensTheEditInspectorAndClosesIt)
{
    EditFixture f;
    const auto e = f.add(0, 1, 2);
    const auto twin = f.add(1, 1, 2);
    WaveformEditBottomBar& bottom = *f.box(e).bottomBar();
    Popover* popover = f.window.window->popover();
    bottom.setMouseOver(true);
    f.commit();
    const QPointF button = f.at(*bottom.popoverButton(), QPointF(7, 7));
    f.click(button);
    ASSERT_TRUE(popover->isShown());
    auto* content = qobject_cast<EditPopoverContent*>(popover->contentViewController().get());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->edit(), e);
    EXPECT_EQ(content->actionEdits(), (QList<EditPtr>{e, twin}));
    // The pointer leaving keeps the button while its popover shows.
    bottom.setMouseOver(false);
    EXPECT_EQ(bottom.popoverButton()->opacity(), 1);
    // A second click closes.
    f.click(button);
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(content->edit(), nullptr);
    EXPECT_EQ(bottom.popoverButton()->opacity(), 0);

    // Open, then the layer stops being current: closed.
    bottom.setMouseOver(true);
    f.commit();
    f.click(button);
    ASSERT_TRUE(popover->isShown());
    auto other = DocumentTest::makeLayer(1);
    f.ws()->insertLayers({other}, IndexSet(1));
    f.ws()->setCurrentLayer(other);
    EXPECT_FALSE(popover->isShown());
    f.ws()->setCurrentLayer(f.layer);
    f.commit();

    // While another opener's popover shows, the click does nothing.
    struct Other : PopoverDelegate {
        void popoverWillClose(Popover& p) override { p.setDelegate(nullptr); }
    } opener;
    PopoverRequest request;
    request.popover = popover;
    request.opener = &opener;
    request.className = QStringLiteral("EditPopoverContent");
    request.view = f.view();
    ASSERT_TRUE(togglePopover(request));
    f.click(f.at(*bottom.popoverButton(), QPointF(7, 7)));
    EXPECT_EQ(popover->delegate(), &opener);
    popover->performClose(nullptr);
}

TEST(WaveformEdit, ReferenceImagesOfBoxesOnTwoLayers)
{
    const auto old = ColorTable::setHook([](qsizetype i) {
        const QColor table[] = {QColor(200, 60, 50), QColor(60, 120, 200), QColor(80, 170, 90)};
        return i >= 0 && i < 3 ? table[i] : QColor();
    });
    EditFixture f(2, 260, 640);
    f.show(0, 10);  // 64 points per second
    auto background = DocumentTest::makeLayer(2);
    f.ws()->insertLayers({background}, IndexSet(1));
    const auto behind = f.add(1, 6.5, 3, 0.5, 0.5, background);
    behind->setColorIndex(2);
    // Every fade type once at each end; one selected, one locked, one narrow.
    const QStringList types = QBLAudioArrangementFadeTables::names();
    const struct {
        int channel;
        double location, length;
        int in, out;
        qint64 color;
    } boxes[] = {{0, 0.5, 2.5, 3, 0, 0}, {0, 3.5, 2, 1, 2, 1}, {0, 6, 3.5, 4, 5, 2},
                 {1, 0.5, 2.5, 6, 7, 7}, {1, 3.2, 0.4, 0, 0, 1}, {1, 4, 2, 5, 4, 0}};
    QList<EditPtr> edits;
    for (const auto& b : boxes) {
        auto e = f.add(b.channel, b.location, b.length, b.length > 1 ? 0.8 : 0, b.length > 1 ? 0.6 : 0);
        e->setStartFadeType(types.at(b.in));
        e->setEndFadeType(types.at(b.out));
        e->setColorIndex(b.color);
        e->setName(QString("Take %1").arg(edits.size() + 1));
        edits.append(e);
    }
    edits[1]->setSelected(true);
    edits[2]->setLocked(true);
    DocumentTest::endTurn();
    f.commit();
    EXPECT_TRUE(compareWithReference(f.view()->grab().toImage(), "waveform-edit-boxes", 2));
    // The other layer current: these dim, its box shows its handles.
    f.ws()->setCurrentLayer(background);
    DocumentTest::endTurn();
    f.commit();
    EXPECT_TRUE(compareWithReference(f.view()->grab().toImage(), "waveform-edit-boxes-background", 2));
    ColorTable::setHook(old);
}

// ---- fade curves

TEST(WaveformEditFade, CurvesTable)
{
    const double H = 100;
    const auto first = [](const QPainterPath& p) { return p.elementAt(0); };
    // Linear, fully visible: one line from the bottom left to the top right.
    QPainterPath linear = waveformFadePath("linear", false, false, 101, H, 0, 101);
    ASSERT_EQ(linear.elementCount(), 2);
    EXPECT_EQ(QPointF(first(linear)), QPointF(0.5, 0));
    EXPECT_EQ(QPointF(linear.elementAt(1)), QPointF(100.5, H));
    // Its first 50 points scrolled off: it starts near half height.
    EXPECT_NEAR(first(waveformFadePath("linear", false, false, 51, H, -50, 101)).y, H / 2, 1);
    // The level fades: their step at 70.8 % and 50.1 % of the height.
    EXPECT_EQ(waveformFadePath("-3dB", false, false, 101, H, 0, 101).elementAt(1).y, 70 - 0.5);
    EXPECT_EQ(waveformFadePath("-6dB", false, false, 101, H, 0, 101).elementAt(1).y, 50 - 0.5);
    // Length 0: only the edge, at the overlay's left for both ends.
    const QPainterPath edge = waveformFadePath("linear", true, true, 1, H, 0, 1);
    ASSERT_EQ(edge.elementCount(), 2);
    EXPECT_EQ(QPointF(edge.elementAt(1)), QPointF(0.5, H));
    EXPECT_EQ(waveformFadePath("easeIn", false, true, 1, H, 0, 1).elementAt(0).x, 0.5);
    // A name without a table draws no curve.
    EXPECT_TRUE(waveformFadePath("wobble", false, false, 101, H, 0, 101).isEmpty());

    // Every table type: each column is the table read with m = N - 2, and
    // the fade-out is the fade-in mirrored.
    for (const QString& type : {QString("power"), QString("easeIn"), QString("easeOut"), QString("easeInOut")}) {
        SCOPED_TRACE(type.toStdString());
        const QList<float>& T = QBLAudioArrangementFadeTables::table(type).values();
        const double m = double(T.size() - 2);
        const QPainterPath in = waveformFadePath(type, false, false, 200, H, 0, 201);
        const QPainterPath out = waveformFadePath(type, true, false, 200, H, 0, 201);
        ASSERT_EQ(in.elementCount(), 201);
        ASSERT_EQ(out.elementCount(), 201);
        for (int x = 0; x <= 200; ++x) {
            const double fi = x / 201.0 * m;
            const int k = int(fi);
            EXPECT_NEAR(in.elementAt(x).y, (T[k] + (fi - k) * (T[k + 1] - T[k])) * H, 1e-4);
            if (x > 0) {
                EXPECT_NEAR(out.elementAt(x).y, in.elementAt(201 - x).y, 1e-9);
            }
        }
    }
}

TEST(WaveformEditFade, DrawsTheRampAndRedrawsOnlyWhatChanged)
{
    // The counts below are of drawings made here, not shown from the looks
    // an earlier run of this test kept.
    GraphicsLayer::forgetUnusedDrawings();
    EditFixture f;
    // A linear fade-in 100 points long.
    const auto e = f.add(0, 1, 3, 100.0 / 128, 50.0 / 128);
    const auto other = f.add(1, 1, 3, 100.0 / 128, 50.0 / 128);
    WaveformEdit& b = f.box(e);
    const auto& in = *b.startFade();
    EXPECT_EQ(in.frame(), QRectF(0, 21, 101, 83));
    // Pixel probes: dark on the ramp, clear above it.
    const double H = in.bounds().height();
    const QImage drawn = in.renderImage(1);
    int darkest = -1;
    for (int row = 0; row < drawn.height(); ++row)
        if (drawn.pixelColor(50, row).alpha() > (darkest < 0 ? 100 : drawn.pixelColor(50, darkest).alpha()))
            darkest = row;
    ASSERT_GE(darkest, 0);
    EXPECT_NEAR(drawn.height() - 1 - darkest, 49.5 / 100 * H, 2);
    EXPECT_EQ(pixel(in, 20, H - 5).alpha(), 0);

    f.commit();
    // The other edit's fades look the same: they show the same drawings,
    // none of their own.
    EXPECT_EQ(f.box(other).startFade()->displayCount(), 0);
    EXPECT_EQ(f.box(other).endFade()->displayCount(), 0);
    const int inCount = in.displayCount(), outCount = b.endFade()->displayCount();
    const int otherCount = f.box(other).startFade()->displayCount();
    e->setStartFadeType("easeIn");
    f.commit();
    EXPECT_EQ(in.displayCount(), inCount + 1);
    EXPECT_EQ(b.endFade()->displayCount(), outCount);
    EXPECT_EQ(f.box(other).startFade()->displayCount(), otherCount);
    // A layout that hands it the same range costs nothing.
    b.setNeedsLayout();
    f.commit();
    EXPECT_EQ(in.displayCount(), inCount + 1);
}

// ---- handles

TEST(WaveformEditHandles, DragTable)
{
    using C = WaveformEditHandle::Corner;
    const double p = 1.0 / 128;  // one point
    struct Case {
        const char* name;
        C corner;
        double dx;  // points
        Qt::KeyboardModifiers press, during;
        // A: 1...5 s, fade-in 0.5, fade-out 0.5; before: 0...1; after: 5...6.
        double start, end, fadeIn, fadeOut, assetStart;
        double beforeEnd, beforeFadeOut, afterStart, afterFadeIn;
    };
    const double gap = 42 * p;
    const Case cases[] = {
        {"fade-in past the fade-out stops 42 points before it", C::TopLeft, 800, {}, {}, 1, 5, 4.5 - gap - 1, 0.5, 0, 1, 0, 5, 0},
        {"fade-in left of the start: 0", C::TopLeft, -200, {}, {}, 1, 5, 0, 0.5, 0, 1, 0, 5, 0},
        {"fade-in with Command grows the neighbour", C::TopLeft, 64, Command, {}, 1, 5, 1, 0.5, 0, 1.5, 0.5, 5, 0},
        {"crossfade left of the centre: splice at the centre", C::TopLeft, -100, Command, Shift, 1.25, 5, 0, 0.5, 0.25, 1.25, 0, 5, 0},
        {"fade-out with Command moves the neighbour's start", C::TopRight, -64, Command, {}, 1, 5, 0.5, 1, 0, 1, 0, 4.5, 0.5},
        {"start trim keeps audio and fade-in length", C::BottomLeft, 64, {}, {}, 1.5, 5, 0.5, 0.5, 0.5, 1, 0, 5, 0},
        {"start trim with Shift keeps the fade-in end", C::BottomLeft, 32, {}, Shift, 1.25, 5, 0.25, 0.5, 0.25, 1, 0, 5, 0},
        {"end trim with Command: the next start follows", C::BottomRight, 64, Command, {}, 1, 5.5, 0.5, 0.5, 0, 1, 0, 5.5, 0},
        {"end trim with Command and Shift: the next fade-in grows", C::BottomRight, 64, Command, Shift, 1, 5.5, 0.5, 1, 0, 1, 0, 5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditFixture f(1);
        const auto before = f.add(0, 0, 1);
        const auto a = f.add(0, 1, 4, 0.5, 0.5);
        const auto after = f.add(0, 5, 1);
        f.dragHandle(a, c.corner, c.dx, c.press, c.during);
        EXPECT_NEAR(a->start(), c.start, 1e-9);
        EXPECT_NEAR(a->end(), c.end, 1e-9);
        EXPECT_NEAR(a->startFadeLength(), c.fadeIn, 1e-9);
        EXPECT_NEAR(a->endFadeLength(), c.fadeOut, 1e-9);
        EXPECT_NEAR(a->assetStart(), c.assetStart, 1e-9);
        EXPECT_NEAR(before->end(), c.beforeEnd, 1e-9);
        EXPECT_NEAR(before->endFadeLength(), c.beforeFadeOut, 1e-9);
        EXPECT_NEAR(after->start(), c.afterStart, 1e-9);
        EXPECT_NEAR(after->startFadeLength(), c.afterFadeIn, 1e-9);
    }
}

// A background layer's boxes show no handles and have none; once their
// layer is current the handles are there, in place under the name and
// button, and trim.
TEST(WaveformEditHandles, MadeWhenTheirLayerBecomesCurrent)
{
    EditFixture f(1);
    auto other = DocumentTest::makeLayer(1);
    f.ws()->insertLayers({other}, IndexSet(1));
    f.ws()->setCurrentLayer(other);
    f.commit();
    const auto e = f.add(0, 1, 2);
    WaveformEdit& b = f.box(e);
    for (const WaveformEditBar* on : {static_cast<WaveformEditBar*>(b.topBar().get()), static_cast<WaveformEditBar*>(b.bottomBar().get())})
        EXPECT_FALSE(on->startHandle() || on->endHandle());

    f.ws()->setCurrentLayer(f.layer);
    f.commit();
    WaveformEditBottomBar& bottom = *b.bottomBar();
    ASSERT_TRUE(bottom.startHandle() && bottom.endHandle() && b.topBar()->startHandle() && b.topBar()->endHandle());
    EXPECT_EQ(bottom.startHandle()->frame(), QRectF(1, 1, 20, 20));
    EXPECT_EQ(bottom.endHandle()->frame(), QRectF(256 - 21, 1, 20, 20));
    EXPECT_EQ(b.topBar()->endHandle()->frame(), QRectF(256 - 21, 1, 20, 20));
    EXPECT_EQ(bottom.sublayers().size(), 4u);
    EXPECT_EQ(bottom.sublayers()[0], bottom.startHandle());
    EXPECT_EQ(bottom.sublayers()[1], bottom.endHandle());
    EXPECT_EQ(bottom.endHandle()->edit(), e);
    f.dragHandle(e, WaveformEditHandle::Corner::BottomRight, -64);
    EXPECT_NEAR(e->end(), 2.5, 1e-9);

    // Current elsewhere again: they stay, hidden.
    f.ws()->setCurrentLayer(other);
    f.commit();
    EXPECT_TRUE(bottom.startHandle()->isHidden());
    EXPECT_TRUE(b.topBar()->endHandle()->isHidden());
}

TEST(WaveformEditHandles, LocksNarrowNeighboursShiftMidDragAndOneUndo)
{
    EditFixture f(1);
    const auto before = f.add(0, 0, 30.0 / 128);  // 30 points: narrow
    const auto a = f.add(0, 30.0 / 128, 4, 0.5, 0.5);
    // A narrow neighbour holds a Command trim at 0.
    f.dragHandle(a, WaveformEditHandle::Corner::BottomLeft, 64, Command);
    EXPECT_DOUBLE_EQ(a->start(), 30.0 / 128);
    // A locked edit refuses and registers nothing.
    a->setLocked(true);
    const int undoable = f.undo().canUndo();
    f.dragHandle(a, WaveformEditHandle::Corner::TopLeft, 40);
    EXPECT_EQ(a->startFadeLength(), 0.5);
    EXPECT_EQ(f.undo().canUndo(), undoable);
    a->setLocked(false);

    // Shift pressed mid-drag switches to the crossfade; one undo restores
    // every property either mode touched.
    const QPointF from = f.handlePoint(a, WaveformEditHandle::Corner::TopLeft);
    const double start = a->start(), fade = a->startFadeLength(), asset = a->assetStart();
    f.press(from);
    f.drag(from + QPointF(-10, 0), Qt::MetaModifier);
    f.drag(from + QPointF(-20, 0), Qt::MetaModifier | Shift);
    f.release();
    EXPECT_LT(a->startFadeLength(), fade);
    EXPECT_NE(a->start(), start);
    f.undo().undo();
    EXPECT_DOUBLE_EQ(a->start(), start);
    EXPECT_DOUBLE_EQ(a->startFadeLength(), fade);
    EXPECT_DOUBLE_EQ(a->assetStart(), asset);
    EXPECT_DOUBLE_EQ(a->end(), 30.0 / 128 + 4);
}

TEST(WaveformEditHandles, ANeighbourOfTwoActionEditsChangesOnce)
{
    EditFixture f(1);
    // b overlaps the ends of both selected edits a1 and a2... as their
    // follower: a1 1...3, a2 1.5...3 (selected), n 2.5...5.
    const auto a1 = f.add(0, 1, 2);
    const auto a2 = f.add(0, 1.5, 1.5);
    const auto n = f.add(0, 2.5, 2.5);
    a1->setSelected(true);
    a2->setSelected(true);
    f.dragHandle(a1, WaveformEditHandle::Corner::BottomRight, 32, Command);
    EXPECT_DOUBLE_EQ(a1->end(), 3.25);
    EXPECT_DOUBLE_EQ(n->start(), 2.75);
    EXPECT_DOUBLE_EQ(n->assetStart(), 0.25);
}

// ---- title bars

TEST(WaveformEditBar, ClickRules)
{
    struct Case {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        int clicks;
        bool separate, clickedSelected;
        bool clicked, twin, other;  // after the click
    };
    const Case cases[] = {
        {"plain click selects the match, unselects others", {}, 1, false, false, true, true, false},
        {"plain click on a selected edit of a larger selection", {}, 1, false, true, true, true, false},
        {"Shift adds", Shift, 1, false, false, true, true, true},
        {"Command toggles off", Command, 1, false, true, false, false, true},
        {"separate selection: only the clicked edit", {}, 1, true, false, true, false, false},
        {"separate selection, double click: the match too", {}, 2, true, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditFixture f;
        const auto e = f.add(0, 1, 2);
        const auto twin = f.add(1, 1, 2);
        const auto other = f.add(0, 4, 2);
        auto otherLayer = DocumentTest::makeLayer(1);
        f.ws()->insertLayers({otherLayer}, IndexSet(1));
        const auto elsewhere = f.add(0, 1, 1, 0, 0, otherLayer);
        elsewhere->setSelected(true);
        other->setSelected(true);
        if (c.clickedSelected) {
            e->setSelected(true);
            twin->setSelected(true);
        }
        f.bar().setAllowSeparateChannelSelection(c.separate);
        f.click(f.titlePoint(e), c.modifiers, c.clicks);
        EXPECT_EQ(e->isSelected(), c.clicked);
        EXPECT_EQ(twin->isSelected(), c.twin);
        EXPECT_EQ(other->isSelected(), c.other);
        EXPECT_TRUE(elsewhere->isSelected());
    }
    // No clicks in the other tools.
    EditFixture f;
    const auto e = f.add(0, 1, 2);
    for (const char* mode : {"shift", "magnify"}) {
        f.bar().setCursorMode(mode);
        f.click(f.titlePoint(e));
        EXPECT_FALSE(e->isSelected()) << mode;
        EXPECT_EQ(f.bar().menuForEvent(mouseEvent(Type::RightMouseDown, f.titlePoint(e))), nullptr);
    }
}

TEST(WaveformEditBar, MovesTheGroupHoldsToDragOutAndLockedDoesNotMove)
{
    EditFixture f(1);
    QList<QList<EditPtr>> started;
    const auto old = WaveformBar::setEditDragStarter([&](WaveformBar& bar, const WaveformBar::EditDrag&) {
        started.append(bar.draggedEdits());
    });
    const auto a = f.add(0, 1, 1);
    const auto b = f.add(0, 3, 1);
    a->setSelected(true);
    b->setSelected(true);
    // Dragged left by 2 s: the group stops when the first reaches 0.
    const QPointF from = f.titlePoint(b, 40);
    f.press(from);
    f.drag(from + QPointF(-128, 0), Qt::MetaModifier);
    f.drag(from + QPointF(-200, 0), Qt::MetaModifier);
    f.drag(from + QPointF(-256, 0), Qt::MetaModifier);
    f.release();
    EXPECT_DOUBLE_EQ(a->location(), 0);
    EXPECT_DOUBLE_EQ(b->location(), 2);
    // One undo puts both back.
    f.undo().undo();
    EXPECT_DOUBLE_EQ(a->location(), 1);
    EXPECT_DOUBLE_EQ(b->location(), 3);
    EXPECT_TRUE(started.isEmpty());

    // Locked: no move; held still for half a second, the edits drag out.
    b->setLocked(true);
    f.commit();
    f.dragBy(f.titlePoint(b, 40), 64);
    EXPECT_DOUBLE_EQ(b->location(), 3);
    f.press(f.titlePoint(b, 40));
    f.clock.advance(0.45);
    EXPECT_TRUE(started.isEmpty());
    f.clock.advance(0.1);
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started.first(), (QList<EditPtr>{a, b}));
    EXPECT_FALSE(f.view()->isTracking());
    EXPECT_TRUE(f.bar().draggedEdits().isEmpty());
    WaveformBar::setEditDragStarter(old);
}

TEST(WaveformEditBar, MenuCommands)
{
    EditFixture f;
    const auto menuFor = [&](const EditPtr& e) {
        QMenu* menu = f.bar().menuForEvent(mouseEvent(Type::RightMouseDown, f.titlePoint(e)));
        EXPECT_TRUE(menu);
        emit menu->aboutToShow();
        return menu;
    };
    const auto item = [](QMenu* menu, const QString& action, const QVariant& data = {}) -> QAction* {
        std::function<QAction*(QMenu*)> find = [&](QMenu* m) -> QAction* {
            for (QAction* a : m->actions()) {
                if (a->menu())
                    if (QAction* found = find(a->menu()))
                        return found;
                if (a->property("sonavelAction").toString() == action && (!data.isValid() || a->data() == data))
                    return a;
            }
            return nullptr;
        };
        return find(menu);
    };
    const auto a = f.add(0, 1, 2);
    const auto b = f.add(1, 2, 3);
    a->setSelected(true);
    b->setSelected(true);

    // Lock and unlock enabling; colour tag 3 with its title.
    QMenu* menu = menuFor(a);
    EXPECT_TRUE(item(menu, "lock:")->isEnabled());
    EXPECT_FALSE(item(menu, "unlock:")->isEnabled());
    const QVariantList titles = UserDefaults::standard().arrayForKey("colorTitles");
    ASSERT_GT(titles.size(), 3);
    EXPECT_EQ(item(menu, "changeColor:", qint64(3))->text(), titles.at(3).toString());
    item(menu, "changeColor:", qint64(3))->trigger();
    EXPECT_EQ(a->colorIndex(), 3);
    EXPECT_EQ(b->colorIndex(), 3);
    item(menu, "changeEndFadeType:", QString("easeIn"))->trigger();
    EXPECT_EQ(b->endFadeType(), "easeIn");
    item(menu, "lock:")->trigger();
    menu = menuFor(a);
    EXPECT_FALSE(item(menu, "lock:")->isEnabled());
    EXPECT_TRUE(item(menu, "unlock:")->isEnabled());
    item(menu, "unlock:")->trigger();
    {
        // A short stored list: the item past it keeps its title.
        const QString before = item(menu, "changeColor:", qint64(5))->text();
        DocumentTest::DefaultsScope shortList{{{"colorTitles", QVariantList{"Red", "Blue"}}}};
        menu = menuFor(a);
        EXPECT_EQ(item(menu, "changeColor:", qint64(1))->text(), "Blue");
        EXPECT_EQ(item(menu, "changeColor:", qint64(5))->text(), before);
    }
    a->setSelected(false);
    b->setSelected(false);

    // Copy with separate editing: two channels, the first empty.
    f.bar().setAllowSeparateChannelEditing(true);
    item(menuFor(b), "copy:")->trigger();
    const auto copied = f.window.document->pasteboard()->readObjects<Arrangement>();
    ASSERT_EQ(copied.size(), 1u);
    ASSERT_EQ(copied.front()->countOfChannels(), 2);
    EXPECT_EQ(copied.front()->channelAt(0)->countOfEdits(), 0);
    EXPECT_EQ(copied.front()->channelAt(1)->countOfEdits(), 1);
    f.bar().setAllowSeparateChannelEditing(false);

    // Duplicate of 1-3 and 2-5 s (the first clicked): the copies at 5-7 and 6-9.
    a->setSelected(true);
    b->setSelected(true);
    item(menuFor(a), "duplicate:")->trigger();
    ASSERT_EQ(f.layer->objectInChannelsAtIndex(0)->countOfEdits(), 2);
    EXPECT_DOUBLE_EQ(f.layer->objectInChannelsAtIndex(0)->editAt(1)->location(), 5);
    EXPECT_DOUBLE_EQ(f.layer->objectInChannelsAtIndex(1)->editAt(1)->location(), 6);

    // removeOthers leaves only the action edits; deleteOthers closes the gaps.
    for (const bool close : {false, true}) {
        EditFixture g;
        g.add(0, 1, 2);
        g.add(1, 2, 3);
        g.add(0, 4, 1);
        const auto d = g.add(0, 6, 1);
        QMenu* m = g.bar().menuForEvent(mouseEvent(Type::RightMouseDown, g.titlePoint(d)));
        ASSERT_TRUE(m);
        emit m->aboutToShow();
        item(m, close ? "deleteOthers:" : "removeOthers:")->trigger();
        EXPECT_EQ(g.layer->objectInChannelsAtIndex(0)->documentEdits(), QList<EditPtr>{d});
        EXPECT_EQ(g.layer->objectInChannelsAtIndex(1)->countOfEdits(), 0);
        EXPECT_DOUBLE_EQ(d->location(), close ? 6 - 2 - 1 : 6);
    }
}

// ---- dragging out

TEST(WaveformEditDrag, ArrangementFrameAndOperationMask)
{
    EditFixture f;
    f.show(0, 8);
    const auto a = f.add(0, 1, 300.0 / 128 / 2);
    const auto b = f.add(0, 4, 1);
    const auto c = f.add(1, 1, 1);
    f.commit();
    const MouseEvent event = mouseEvent(Type::LeftMouseDown, f.titlePoint(a));
    const WaveformBar::EditDrag drag = f.bar().editDragForEdits({a, b, c}, event);
    ASSERT_TRUE(drag.arrangement);
    ASSERT_EQ(drag.arrangement->countOfChannels(), 2);
    ASSERT_EQ(drag.arrangement->channelAt(0)->countOfEdits(), 2);
    // In the reverse of the given order within a channel, places kept.
    EXPECT_DOUBLE_EQ(drag.arrangement->channelAt(0)->editAt(0)->location(), 4);
    EXPECT_DOUBLE_EQ(drag.arrangement->channelAt(0)->editAt(1)->location(), 1);
    EXPECT_DOUBLE_EQ(drag.arrangement->channelAt(1)->editAt(0)->location(), 1);
    // Boxes over 1...5 s on both lanes: 512 x 250 points -> 64 high.
    EXPECT_EQ(drag.frame.height(), 64);
    EXPECT_NEAR(drag.frame.width(), 512.0 * 64 / 250, 1e-9);
    EXPECT_EQ(drag.frame.topLeft(), event.point - QPointF(0, 58));
    EXPECT_FALSE(drag.image.isNull());
    // The current layer's waveform is drawn into the boxes: the first box's
    // body (left quarter, under its title bar) is not one plain colour.
    {
        const QImage& image = drag.image;
        const int w = image.width(), h = image.height();
        const QRgb body = image.pixel(w / 16, h * 15 / 100);
        bool drawn = false;
        for (int y = h * 10 / 100; y < h * 40 / 100 && !drawn; ++y)
            drawn = image.pixel(w / 8, y) != body;
        EXPECT_TRUE(drawn);
    }
    // 300 x 100 points of boxes: 192 wide.
    {
        EditFixture g(2, 200);
        const auto e = g.add(0, 1, 300.0 / 128);
        const auto twin = g.add(1, 1, 300.0 / 128);
        const auto d = g.bar().editDragForEdits({e}, mouseEvent(Type::LeftMouseDown, g.titlePoint(e)));
        EXPECT_EQ(d.frame.size(), QSizeF(192, 64));
    }
    EXPECT_EQ(WaveformBar::draggingSourceOperationMask(true), DragOperation::Generic);
    EXPECT_EQ(WaveformBar::draggingSourceOperationMask(false), DragOperation::None);
    // An edit out of view: no image, the drag still goes.
    const auto far = f.add(0, 20, 1);
    EXPECT_TRUE(f.bar().editDragForEdits({far}, event).image.isNull());
    EXPECT_TRUE(f.bar().editDragForEdits({far}, event).arrangement);
}

// ---- real audio

TEST(WaveformEditAudio, TrimmedAndFadedByHandlesRendersLikeSox)
{
    DocumentTest::DefaultsScope defaults{QVariantMap{{QString::fromLatin1(QBLAudioArrangement::EditAntiClickKey), false}}};
    QTemporaryDir dir;
    const QString in = dir.filePath("in.wav");
    const QString sox = QStandardPaths::findExecutable("sox");
    ASSERT_FALSE(sox.isEmpty());
    ASSERT_EQ(runTool(sox, {"-R", "-n", "-r", "44100", "-c", "1", "-b", "32", "-e", "floating-point", in, "synth", "4",
                              "sine", "440", "gain", "-3"}),
              0);
    // The file through sox's `effects`, as raw floats.
    const auto raw = [&in, &sox](const QStringList& effects) {
        int status = 0;
        const QByteArray bytes = runToolForOutput(sox, QStringList{in, "-t", "f32", "-"} + effects, &status);
        EXPECT_EQ(status, 0);
        return bytes;
    };
    EditFixture f(1);
    auto assets = std::make_shared<QBLAudioArrangementAssetController>();
    QString key;
    assets->addAssetData(raw({}), 44100, &key);
    f.layer->arrangement()->setAssetController(assets);
    const auto e = f.add(0, 0, 4);
    e->setAssetKey(key);
    f.commit();
    const auto render = [&](double from, double to) {
        const auto frames = uint64_t(std::llround((to - from) * 44100));
        std::vector<float> out(frames);
        EXPECT_TRUE(f.layer->objectInChannelsAtIndex(0)->getAudio(out.data(), frames, {from, to - from}));
        return out;
    };
    // The start handle dragged 64 points right: 0.5 s trimmed, in place.
    f.dragHandle(e, WaveformEditHandle::Corner::BottomLeft, 64);
    ASSERT_DOUBLE_EQ(e->start(), 0.5);
    const QByteArray trimmed = raw({"trim", "0.5"});
    const std::vector<float> got = render(0.5, 4);
    ASSERT_EQ(got.size() * sizeof(float), std::size_t(trimmed.size()));
    EXPECT_EQ(std::memcmp(got.data(), trimmed.constData(), std::size_t(trimmed.size())), 0);

    // A linear fade-in dragged to 1 s (from the new start).
    f.dragHandle(e, WaveformEditHandle::Corner::TopLeft, 128);
    ASSERT_DOUBLE_EQ(e->startFadeLength(), 1);
    const QByteArray faded = raw({"trim", "0.5", "fade", "t", "1"});
    const std::vector<float> fadedGot = render(0.5, 4);
    const auto* expected = reinterpret_cast<const float*>(faded.constData());
    ASSERT_EQ(fadedGot.size() * sizeof(float), std::size_t(faded.size()));
    double worst = 0;
    for (std::size_t i = 0; i < fadedGot.size(); ++i)
        worst = std::max(worst, double(std::abs(fadedGot[i] - expected[i])));
    EXPECT_LT(worst, 1e-4);
}

// ---- a real drag under X

TEST(WaveformEditDrag, HoldingATitleBarOfAnXServerDragsTheEditsToATargetOfTheProgramOnly)
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "needs Xvfb and xdotool";
    OwnXvfb server;
    ASSERT_FALSE(server.display().isEmpty());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", server.display());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.remove("QT_SCALE_FACTOR");
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(WAVEFORM_EDIT_DRAG_PROBE), {});
    ASSERT_TRUE(probe.waitForStarted());
    QStringList lines;
    const auto read = [&] {
        probe.waitForReadyRead(50);
        while (probe.canReadLine())
            lines << QString::fromUtf8(probe.readLine()).trimmed();
    };
    const auto all = [&](const QString& kind) { return lines.filter(QRegularExpression("^" + kind + " ")); };
    ASSERT_TRUE(waitUntil([&] { return read(), !all("ready").isEmpty(); }, 60000)) << lines.join('\n').toStdString();
    const QStringList ready = all("ready").last().split(' ');
    const auto xdotool = [&](const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start("xdotool", arguments);
        tool.waitForFinished();
    };
    // Held still on the title bar: after half a second the edits drag; over
    // the target they drop as a two-channel arrangement.
    xdotool({"mousemove", ready[1], ready[2], "mousedown", "1", "sleep", "0.9"});
    ASSERT_TRUE(waitUntil([&] { return read(), all("dragging").filter("1").size() == 1; }, 10000))
        << lines.join('\n').toStdString();
    for (int step = 1; step <= 8; ++step) {
        const auto along = [&](int from, int to) { return QString::number(from + (to - from) * step / 8); };
        xdotool({"mousemove", along(ready[1].toInt(), ready[3].toInt()), along(ready[2].toInt(), ready[4].toInt()), "sleep",
                 "0.05"});
    }
    xdotool({"sleep", "0.2", "mouseup", "1"});
    ASSERT_TRUE(waitUntil([&] { return read(), !all("dropped").isEmpty(); }, 10000)) << lines.join('\n').toStdString();
    EXPECT_EQ(all("dropped").last(), "dropped 2 1 1 1.000");
    ASSERT_TRUE(waitUntil([&] { return read(), all("dragging").filter("0").size() == 1; }, 10000));

    // Dropped on the root window: nothing takes it.
    xdotool({"mousemove", ready[1], ready[2], "mousedown", "1", "sleep", "0.9"});
    ASSERT_TRUE(waitUntil([&] { return read(), all("dragging").filter("1").size() == 2; }, 10000))
        << lines.join('\n').toStdString();
    for (const char* to : {"1100 500", "1250 700", "1300 900"}) {
        const QStringList xy = QString(to).split(' ');
        xdotool({"mousemove", xy[0], xy[1], "sleep", "0.05"});
    }
    xdotool({"sleep", "0.2", "mouseup", "1"});
    ASSERT_TRUE(waitUntil([&] { return read(), all("dragging").filter("0").size() == 2; }, 10000))
        << lines.join('\n').toStdString();
    waitUntil([&] { return read(), false; }, 300);
    EXPECT_EQ(all("dropped").size(), 1);
    probe.closeWriteChannel();
    probe.waitForFinished();
}
