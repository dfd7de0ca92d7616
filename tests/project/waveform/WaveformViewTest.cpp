// What the waveform bar shows of its window onto the workspace and how it
// moves it: the bound rulers, the footer's read-outs and padlocks, the
// crosshairs, the zoom slider and commands, the focus of a zoom, the wheel
// and pinch, and the settings popover.

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Painter.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ShapeLayer.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformBarPopoverContent.h"
#include "project/waveform/WaveformCrosshairs.h"
#include "project/waveform/WaveformLocationPopover.h"
#include "project/waveform/WaveformLocationTexts.h"
#include "project/waveform/WaveformRulers.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/ContentArea.h"
#include "project/window/PopoverContent.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/OwnXvfb.h"
#include "tests/support/UiTestSupport.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QCheckBox>
#include <QComboBox>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadioButton>
#include <QSet>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A document whose one stereo layer plays `seconds` of a 48 kHz asset.
struct ViewFixture : WindowFixture {
    // The layer's arrangement is given this controller, and both of its edits name the asset by
    // the key that adding it returned.
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();

    // The second argument goes to the window fixture. The padlock test passes false there, because
    // it needs a pulse that takes time to run.
    explicit ViewFixture(double seconds = 20, bool zeroDurations = true) : WindowFixture(zeroDurations)
    {
        QString key;
        // Frames are truncated to a whole number: 20 s gives 960000, and the 0.0005 s of the tiny
        // workspace still gives 24.
        const int frames = int(48000 * seconds);
        // The asset is silence, one zeroed float a frame. The call fills in the key, so it has to
        // come before the edits that use it.
        assets->addAssetData(QByteArray(int(sizeof(float)) * frames, 0), 48000, &key);
        auto layer = DocumentTest::makeLayer(2);
        layer->arrangement()->setAssetController(assets);
        // Both channels play the same asset over the same time, each through an edit of its own,
        // so the edits' ends lie at 0 and `seconds` in both lanes.
        for (int c = 0; c < 2; ++c) {
            auto edit = DocumentTest::makeEdit(0, seconds);
            edit->setAssetKey(key);
            layer->objectInChannelsAtIndex(c)->insertEdits({edit}, IndexSet(0));
        }
        workspace()->insertLayers({layer}, IndexSet(0));
        workspace()->setCurrentLayer(layer);
        // Clears the change count after the set-up, so that a test which asks whether the document
        // is edited sees its own changes and not those of this constructor.
        document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    }
    // The result of the cast is dereferenced unchecked, so this holds only while the content area
    // has its waveform bar.
    WaveformBar& bar() { return *dynamic_cast<WaveformBar*>(window->contentArea()->barForClassName("WaveformBar")); }
    std::shared_ptr<Workspace> workspace() { return document->currentWorkspace(); }
    std::shared_ptr<Stream> stream() { return std::dynamic_pointer_cast<Stream>(document->stream()); }
    void show(double location, double length)
    {
        // With quantizing suspended the view takes the exact seconds asked for, which the expected
        // values of the tests start from. The flag is put back at once, as the zoom and wheel
        // tests check that it is false after each step.
        workspace()->setSuspendWaveformDisplayLocationQuantizing(true);
        workspace()->setWaveformDisplayLength(length);
        workspace()->setWaveformDisplayLocation(location);
        workspace()->setSuspendWaveformDisplayLocationQuantizing(false);
    }
    // The pointer moved to `point` (y-up) of the waveform view.
    void moveTo(QPointF point)
    {
        // The event goes straight to the view's own dispatch, so the pointer tests need neither a
        // shown window nor a real pointer.
        bar().waveformView()->dispatchMouseEvent(mouseEvent(MouseEvent::Type::MouseMoved, point, 0));
    }
    // The waveform view's point over time t, `fraction` up the waveform area.
    QPointF pointAt(double t, double fraction)
    {
        // Positions for times count from the left edge of the waveform area, so the area's own
        // origin is added to get a point of the view. A fraction of 0 is the bottom and 1 the top;
        // with two lanes, 0.75 is the middle of the upper one.
        const QRectF area = bar().foregroundRangesLayer()->frame();
        return QPointF(area.x() + bar().positionForLocation(t), area.y() + fraction * area.height());
    }
};

}  // namespace

TEST(WaveformView, TheTimeRulerGivesEveryWorkspaceItsWidthAndTheLevelFormatRelabels)
{
    ViewFixture f;
    WaveformBar& bar = f.bar();
    // This one is in the document before the resize and is not the current workspace, so it shows
    // that the width reaches workspaces which are not on view.
    auto other = Workspace::workspace();
    f.document->insertWorkspaces({other}, IndexSet(1));
    WaveformHorizontalRuler* ruler = bar.timeRuler();
    bar.waveformView()->resize(900, 300);  // the ruler follows the view, 15 points in on each side
    // 900 less 15 points on each side leaves 870.
    EXPECT_EQ(ruler->bounds().width(), 870);
    for (const auto& ws : f.document->workspaces())
        EXPECT_EQ(ws->waveformDisplayViewWidth(), 870);
    // No resize follows this insertion, so the width has to be handed over by the insertion
    // itself.
    auto added = Workspace::workspace();
    f.document->insertWorkspaces({added}, IndexSet(2));
    EXPECT_EQ(added->waveformDisplayViewWidth(), 870) << "a workspace inserted later";

    WaveformVerticalRuler* levels = bar.amplitudeRuler();
    // Drawing first clears the pending redraw. Without it the check for a needed redraw below
    // would pass whether or not the new format asked for one.
    levels->displayIfNeeded();
    f.document->setDepthFormat(11);
    EXPECT_EQ(levels->rulerTextFormat(), 11u);
    EXPECT_TRUE(levels->needsDisplay());
    // Channels' abbreviations and the zoom redraw it too.
    levels->displayIfNeeded();
    f.workspace()->currentLayer()->objectInChannelsAtIndex(1)->setAbbreviation(QStringLiteral("Rt"));
    EXPECT_TRUE(levels->needsDisplay());

    // The count is above zero before the bar is detached, which gives the zeros below their
    // meaning: observations were held and have been let go.
    EXPECT_GT(ruler->observationCount(), 0u);
    bar.setContentArea(nullptr);
    EXPECT_EQ(ruler->observationCount(), 0u);
    EXPECT_EQ(levels->observationCount(), 0u);
    EXPECT_EQ(bar.xLocationText()->observationCount(), 0u);
}

TEST(WaveformView, TheFooterHidesTheSelectionReadOutsThatDoNotFit)
{
    ViewFixture f;
    WaveformBar& bar = f.bar();
    WaveformFooterView& footer = *bar.footerView();
    // Wide enough for every read-out, so the positions measured here are the full layout that the
    // narrower widths below are compared with.
    footer.resize(1000, 22);
    bar.layoutLocationTexts();
    // A read-out takes its greatest width, not that of its present text, plus a gap of 12, rounded
    // to whole points. A width of 80.4 would take 92. Text that changes as the pointer moves
    // therefore shifts nothing after it.
    const auto step = [](LocationTextLayer* text) { return std::round(text->maximumWidth() + 12); };
    const double afterY = step(bar.xLocationText()) + step(bar.yLocationText());
    EXPECT_EQ(bar.footerDivider()->position().x(), afterY);
    EXPECT_EQ(bar.selectionStartText()->position().x(), afterY + 13) << "no padlock while unlocked";
    EXPECT_EQ(bar.selectionStartLock()->opacity(), 0);
    // Where E's step ends and L begins: the divider, 13 points of space, then S and E.
    const double afterE = afterY + 13 + step(bar.selectionStartText()) + step(bar.selectionEndText());
    EXPECT_EQ(bar.selectionLengthText()->position().x(), afterE);
    EXPECT_FALSE(bar.selectionLengthText()->isHidden());

    // The zoom controls' left edge (the slider's, left of the button) is
    // the limit: L alone does not fit...
    const QWidget* slider = footer.zoomSlider();
    // The slider counts only if it would be visible once the footer is. Asking with isVisibleTo
    // gives that answer even while the window itself has not been shown.
    const int controlsLeft = slider && slider->isVisibleTo(&footer) ? std::min(slider->x(), footer.zoomOrientationButton()->x())
                                                                    : footer.zoomOrientationButton()->x();
    // The controls' distance from the right edge, taken to stay the same at other widths. A footer
    // of `limit` plus this margin then has its controls begin at `limit`, which is how the two
    // widths below are chosen.
    const int buttonMargin = 1000 - controlsLeft;
    // (a resize lays the footer out, with the button already in its place)
    footer.resize(int(afterE + step(bar.selectionLengthText()) / 2) + buttonMargin, 22);
    // The limit falls halfway through L's step, so L is cut while S and E still end before it.
    EXPECT_TRUE(bar.selectionLengthText()->isHidden());
    EXPECT_FALSE(bar.selectionStartText()->isHidden());
    EXPECT_FALSE(bar.selectionEndText()->isHidden());
    // ...then neither do S and E, which go together.
    footer.resize(int(afterE) - 1 + buttonMargin, 22);
    // The limit is now one point short of the end of E's step. S alone would still have room, yet
    // it goes too.
    EXPECT_TRUE(bar.selectionStartText()->isHidden());
    EXPECT_TRUE(bar.selectionEndText()->isHidden());

    // A locked start puts its padlock first; the level format's width moves
    // everything after Y.
    footer.resize(1000, 22);
    EXPECT_FALSE(bar.selectionStartText()->isHidden());
    f.workspace()->setSelectionRangeStartLocked(true);
    EXPECT_EQ(bar.selectionStartLock()->opacity(), 1);
    EXPECT_EQ(bar.selectionEndLock()->opacity(), 0);
    // 13 points after the divider come the 9 that the padlock takes, then the text.
    EXPECT_EQ(bar.selectionStartText()->position().x(), afterY + 13 + 9);
    f.document->setDepthFormat(11);
    // The steps are measured again because the new format changes Y's greatest width. The check
    // after it makes sure that the width really differed, as otherwise a layout that had not moved
    // would pass.
    EXPECT_EQ(bar.footerDivider()->position().x(), step(bar.xLocationText()) + step(bar.yLocationText()));
    EXPECT_NE(bar.footerDivider()->position().x(), afterY);
}

TEST(WaveformView, TheSmartLockPulsesBothPadlocks)
{
    ViewFixture f(20, false);
    // The clock is set up before the lock is enabled, so that the pulse starts at a known time and
    // the opacities can be asked for at exact offsets from it.
    FakeClock clock;
    WaveformBar& bar = f.bar();
    f.workspace()->setSelectionRangeSmartLockEnabled(true);
    for (GraphicsLayer* lock : {bar.selectionStartLock(), bar.selectionEndLock()}) {
        EXPECT_EQ(lock->opacity(), 1) << "shown though neither end is locked";
        ASSERT_TRUE(lock->animationForKey(QStringLiteral("pulse")));
        // Half opacity at both 0.25 s and 0.75 s fits a pulse that fades for half a second and
        // returns in the next half.
        EXPECT_NEAR(lock->presentationOpacity(clock.now() + 0.25), 0.5, 0.01);
        EXPECT_NEAR(lock->presentationOpacity(clock.now() + 0.75), 0.5, 0.01) << "on its way back";
    }
    // Switching the smart lock off has to take the animation away as well, or the padlocks would
    // go on pulsing.
    f.workspace()->setSelectionRangeSmartLockEnabled(false);
    EXPECT_FALSE(bar.selectionStartLock()->animationForKey(QStringLiteral("pulse")));
    EXPECT_FALSE(bar.selectionEndLock()->animationForKey(QStringLiteral("pulse")));
}

TEST(WaveformView, PointerReadOutsAndCrosshairs)
{
    ViewFixture f;
    WaveformBar& bar = f.bar();
    bar.waveformView()->resize(800, 300);
    f.show(0, 10);
    bar.setShowCrosshairs(true);
    XLocationText& x = *bar.xLocationText();
    YLocationText& y = *bar.yLocationText();
    // No pointer has been over the view yet, so there is no location to show.
    EXPECT_EQ(x.string(), QStringLiteral("X: --"));

    // The upper lane's top quarter: v = 0.5 of the lane, -6 dB.
    f.moveTo(f.pointAt(2, 0.875));
    EXPECT_EQ(x.string(), QStringLiteral("X: 0:00:02.000"));
    // Half of full scale is 20 x log10(0.5) = -6.02 dB. The upper lane spans 0.5 to 1 of the area
    // with its zero line at 0.75, so (0.875 - 0.75) / 0.25 = 0.5.
    EXPECT_EQ(y.string(), QStringLiteral("Y: -6.02 dB"));
    EXPECT_FALSE(bar.crosshairsLayer()->isHidden());
    f.moveTo(f.pointAt(2, 0.125));  // the lower lane's bottom quarter: -0.5
    EXPECT_EQ(y.string(), QStringLiteral("Y: -6.02 dB"));
    // The text gives the magnitude in dB, which is the same above and below the zero line. The
    // sign can be seen only in the value.
    EXPECT_FLOAT_EQ(y.value(), -0.5f);

    // Measured from the selection's end, a pointer before it reads negative.
    f.workspace()->setSelectionRange({5, 3});
    bar.setXLocationReference(QStringLiteral("selectionEnd"));
    f.moveTo(f.pointAt(2, 0.5));
    // The selection starts at 5 s and lasts 3 s, so it ends at 8 s, and 2 - 8 = -6.
    EXPECT_EQ(x.string(), QStringLiteral("X: -0:00:06.000"));

    // The same value again does not format again.
    x.setString(QStringLiteral("kept"));
    // The text set by hand is a marker: had either call formatted the location again, it would
    // have been overwritten.
    x.setLocation(x.location());
    x.setEnabled(true);
    EXPECT_EQ(x.string(), QStringLiteral("kept"));

    // Outside the waveform area: both off, the crosshairs hidden.
    f.moveTo(QPointF(2, 2));
    // Two points from the view's corner lies in the margin around the waveform area, so neither
    // axis has a value.
    EXPECT_EQ(x.string(), QStringLiteral("X: --"));
    EXPECT_EQ(y.string(), QStringLiteral("Y: --"));
    EXPECT_TRUE(bar.crosshairsLayer()->isHidden());

    // A layer without channels has no level to read.
    f.workspace()->currentLayer()->removeChannelsAtIndexes(IndexSet(IndexSet::Range{0, 2}));
    f.moveTo(f.pointAt(2, 0.5));
    // Time needs no channel, so X still reads, and still from the selection's end at 8 s. Only the
    // level is lost with the lanes.
    EXPECT_EQ(x.string(), QStringLiteral("X: -0:00:06.000"));
    EXPECT_EQ(y.string(), QStringLiteral("Y: --"));
}

TEST(WaveformView, TheLocationPopoverKeepsItsSizeForLocations)
{
    ViewFixture f;
    WaveformLocationPopover& popover = *f.bar().locationPopover();
    // Three whole lines high, whatever they say.
    const QSizeF plain = popover.popover().contentSize();
    EXPECT_EQ(plain.width(), 86);
    EXPECT_GE(plain.height(), 64);
    EXPECT_TRUE(popover.popover().passesMouseEvents());
    popover.setTitle(QStringLiteral("A marker with a rather long name"));
    // A long title widens the popover but adds no line, so the height stays.
    const QSizeF titled = popover.popover().contentSize();
    EXPECT_GT(titled.width(), 86);
    EXPECT_EQ(titled.height(), plain.height());
    popover.setLocation(QStringLiteral("0:00:00.000 and a great deal more text than any title"));
    // The size follows the title and not the location. Otherwise the popover would change its
    // width under the pointer as the time in it runs on.
    EXPECT_EQ(popover.popover().contentSize(), titled);
}

TEST(WaveformView, CrosshairsMatchTwoStrokedLinesAtEveryScale)
{
    for (const double scale : {1.0, 2.0}) {
        auto root = GraphicsLayer::layer();
        root->setBounds(QRectF(0, 0, 100, 80));
        auto crosshairs = std::make_shared<WaveformCrosshairs>();
        // Anchored at its corner, the layer covers the root exactly, so its points are the root's
        // points and can be compared with lines drawn by hand.
        crosshairs->setAnchorPoint(QPointF(0, 0));
        crosshairs->setBounds(QRectF(0, 0, 100, 80));
        crosshairs->setContentsScale(scale);
        // A point between pixels, so that the rounding is tested too: the expected lines below
        // start from 40 and 30.
        crosshairs->setPoint(QPointF(40.7, 30.2));
        root->addSublayer(crosshairs);
        const QImage actual = root->renderImage(scale);

        QImage expected(actual.size(), QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        QPainter p(&expected);
        // The steps build y-up coordinates on a y-down image: scale to device pixels, move the
        // origin down to the bottom at 80, then flip. In another order the 80 would be measured in
        // the wrong unit or direction.
        p.scale(scale, scale);
        p.translate(0, 80);
        p.scale(1, -1);
        Painter painter(p, scale);
        QPainterPath lines;
        // Half a device pixel, which puts each line's centre in the middle of a pixel. At scale 1
        // the upright line covers 40 to 41 and the level one 29 to 30; at scale 2 they cover 40 to
        // 40.5 and 29.5 to 30.
        const double half = 0.5 / scale;
        lines.moveTo(0, 30 - half);
        lines.lineTo(100, 30 - half);
        lines.moveTo(40 + half, 0);
        lines.lineTo(40 + half, 80);
        // One stroke of both lines: the crossing covered once (QPainter's own
        // stroke would cover it twice).
        QPainterPathStroker stroker;
        // One device pixel at either scale. With flat caps the lines end exactly at the edges of
        // the layer.
        stroker.setWidth(1 / scale);
        stroker.setCapStyle(Qt::FlatCap);
        painter.fillPath(stroker.createStroke(lines).simplified(), WaveformCrosshairs::color());
        p.end();
        // The largest difference found in any of the four 8-bit components of any pixel, alpha
        // included. One stray pixel is enough to fail, while 2 steps of 255 are left for rounding.
        int worst = 0;
        for (int row = 0; row < actual.height(); ++row)
            for (int col = 0; col < actual.width(); ++col) {
                const QRgb a = actual.pixel(col, row), e = expected.pixel(col, row);
                for (int shift : {0, 8, 16, 24})
                    worst = std::max(worst, std::abs(int((a >> shift) & 255) - int((e >> shift) & 255)));
            }
        EXPECT_LE(worst, 2) << "scale " << scale;
    }
}

TEST(WaveformView, ZoomStepsAndTheFocusOfAZoom)
{
    ViewFixture f;
    WaveformBar& bar = f.bar();
    const auto ws = f.workspace();
    f.show(0, 15);
    bar.zoomInIncrementHorizontal();
    // One step divides or multiplies the length by 1.5: 15 / 1.5 = 10 and 15 x 1.5 = 22.5. The
    // second is longer than the 20 s of audio, so zooming out does not stop at the end of the
    // layer.
    EXPECT_DOUBLE_EQ(ws->waveformDisplayLength(), 10);
    f.show(0, 15);
    bar.zoomOutIncrementHorizontal();
    EXPECT_DOUBLE_EQ(ws->waveformDisplayLength(), 22.5);
    bar.zoomInMaximumHorizontal();
    // The shortest view, one millisecond.
    EXPECT_DOUBLE_EQ(ws->waveformDisplayLength(), 0.001);

    // The edits' ends (0 and 20 s) are candidates; they are kept out of
    // view or shown off where they would matter.
    bar.setShowEdits(false);
    // One zoom from the same starting view. The selection is given as start and length, so {12, 1}
    // lies outside 0 to 10 s and cannot take the focus.
    struct Case {
        const char* what;
        _NSDoubleRange selection;
        double playhead;
        bool playing;
        double location;  // of a 0...10 s view zoomed to 5 s
    };
    // The focus keeps its share of the view. A playhead at 2 s is 0.2 along the 10 s view, so the
    // 5 s view starts at 2 - 0.2 x 5 = 1. A focus at the centre, 5 s, gives 5 - 0.5 x 5 = 2.5. In
    // the first case the playhead at 9 s is in view as well and would give 4.5, which shows that
    // the selection went before it.
    const Case cases[] = {
        {"the selection's middle at the centre", {4, 2}, 9, false, 2.5},
        {"the stopped playhead keeps its place", {12, 1}, 2, false, 1},
        {"a playing playhead is no candidate", {12, 1}, 2, true, 2.5},
        {"nothing in view: the centre", {12, 1}, 15, false, 2.5},
    };
    for (const Case& c : cases) {
        f.show(0, 10);
        ws->setSelectionRange(c.selection);
        f.stream()->setLocation(c.playhead);
        f.stream()->setPlaying(c.playing);
        // The length is set through the bar, which picks the focus and moves the location. The
        // fixture's show() sets the workspace directly and does neither.
        bar.setWaveformDisplayLength(5);
        EXPECT_DOUBLE_EQ(ws->waveformDisplayLocation(), c.location) << c.what;
        EXPECT_DOUBLE_EQ(ws->waveformDisplayLength(), 5) << c.what;
        // Quantizing must be back on after the zoom, or later moves of the view would go
        // unquantized.
        EXPECT_FALSE(ws->suspendWaveformDisplayLocationQuantizing()) << c.what;
        f.stream()->setPlaying(false);
    }
    // A later candidate wins only when nearer by more than the ranks differ:
    // a marker at 6 s (rank 4/6 with the edits' ends after it) beats the
    // playhead at 1 s (rank 3/6) and the selection far out of view.
    auto marker = Label::labelOfType(QStringLiteral("marker"));
    // The marker is 1 s from the view's centre at 5 s and the playhead 4 s, so the marker gains
    // more by nearness than the 1/6 it loses in rank. The view starts at 6 - 0.6 x 5 = 3; the
    // playhead would have given 0.5.
    marker->setLocation(6);
    ws->currentLayer()->insertLabels({marker}, IndexSet(0));
    f.show(0, 10);
    ws->setSelectionRange({12, 1});
    f.stream()->setLocation(1);
    bar.setWaveformDisplayLength(5);
    EXPECT_DOUBLE_EQ(ws->waveformDisplayLocation(), 6 - 0.6 * 5);
    // Hidden label types are no candidates.
    bar.removeLabelTypesObject(QStringLiteral("marker"));
    // The view is put back to 0 to 10 s, as the zoom before left it at 3 to 8 s. With the marker
    // gone the playhead takes the focus, and the view starts at 0.5.
    f.show(0, 10);
    bar.setWaveformDisplayLength(5);
    EXPECT_DOUBLE_EQ(ws->waveformDisplayLocation(), 1 - 0.1 * 5);
}

TEST(WaveformView, TheZoomSliderAndItsOrientation)
{
    ViewFixture f(100);
    WaveformBar& bar = f.bar();
    const auto ws = f.workspace();
    QBLSlider& slider = *bar.zoomSlider();
    f.show(0, 100);
    // The whole 100 s is in view, which is the slider's low end.
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 0);
    EXPECT_TRUE(slider.isEnabled());
    slider.setValue(QBLSlider::steps / 2);  // as a user's move
    // The slider is logarithmic between the 100 s of the workspace and the shortest view of 0.001
    // s. Its middle is their geometric mean, sqrt(100 x 0.001) = 0.316 s, and not some 50 s.
    EXPECT_NEAR(ws->waveformDisplayLength(), std::sqrt(100000.0) / 1000, 1e-9);
    EXPECT_NEAR(slider.doubleValue(), 0.5, 1e-6) << "the model's value shown back";

    // A held display may not be zoomed, so the slider follows the hold both ways.
    ws->setWaveformDisplayHold(true);
    EXPECT_FALSE(slider.isEnabled());
    ws->setWaveformDisplayHold(false);
    EXPECT_TRUE(slider.isEnabled());

    // The orientation switch, clicked twice.
    WaveformZoomOrientation& button = *bar.footerView()->zoomOrientationButton();
    const MouseEvent click = mouseEvent(MouseEvent::Type::LeftMouseDown, QPointF(11, 11));
    // The switch acts on the press: the release is not sent until after these checks.
    button.dispatchMouseEvent(click);
    EXPECT_TRUE(bar.isZoomSliderVertical());
    EXPECT_FALSE(button.arrows()->transform().isIdentity());
    ws->setWaveformDisplayScalar(8);
    // The vertical scale is logarithmic too, from 1 to 128. 8 is 2 to the 3rd and 128 is 2 to the
    // 7th, so the slider stands at 3/7.
    EXPECT_NEAR(slider.doubleValue(), std::log10(8.0) / std::log10(128.0), 1e-5);
    slider.setValue(QBLSlider::steps);
    EXPECT_FLOAT_EQ(ws->waveformDisplayScalar(), 128);
    button.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, QPointF(11, 11)));
    // A second press soon after the first arrives with a click count of 2. It has to switch back
    // like a single click, or quick clicking would lose every other one.
    button.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, QPointF(11, 11), 2));
    EXPECT_FALSE(bar.isZoomSliderVertical());
    EXPECT_TRUE(button.arrows()->transform().isIdentity());
}

// Qt fills no ground under a widget marked opaque, so one that leaves a
// pixel unpainted, or only partly covered, shows whatever the window held
// there before: rendered over two grounds, each must give one picture at
// every size and scale.
TEST(WaveformView, EveryOpaqueWidgetOfTheWindowCoversItselfAcrossResizes)
{
    ViewFixture f;
    f.window->resize(1000, 600);
    f.window->show();
    processEvents();
    // Class names of the widgets that were really rendered, compared with a list at the end.
    QSet<QString> checked;
    // The narrowest leaves toolbar items behind its extension button.
    for (const QSize size : {QSize(1000, 600), QSize(1300, 700), QSize(1240, 670), QSize(900, 520), QSize(520, 420)}) {
        f.window->resize(size);
        processEvents();
        // Makes sure that this width does push items out of the toolbar. Qt gives its extension
        // button this object name.
        if (size.width() < 600) {
            const auto* more = f.window->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button"));
            EXPECT_TRUE(more && more->isVisible());
        }
        for (QWidget* widget : f.window->findChildren<QWidget*>()) {
            // A widget without the opaque mark has its ground filled by Qt and so is not at issue.
            // Hidden and empty ones have no picture to compare.
            if (!widget->isVisible() || !widget->testAttribute(Qt::WA_OpaquePaintEvent) || widget->size().isEmpty())
                continue;
            const QString name = QString::fromLatin1(widget->metaObject()->className());
            checked.insert(name);
            for (const double ratio : {1.0, 2.0}) {
                const auto over = [&](const QColor& ground) {
                    // The image holds the widget's size in device pixels and is told its ratio, so
                    // the widget paints in its usual points at both scales.
                    QImage image(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
                    image.setDevicePixelRatio(ratio);
                    image.fill(ground);
                    // The flags leave out DrawWindowBackground. With it, render() would fill the
                    // ground first and cover up the gaps this test looks for.
                    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
                    return image;
                };
                // The grounds are far apart in each colour component, 1 against 254 in red for
                // instance. A pixel left one tenth uncovered still differs by about 25, so partly
                // covered edges show up as well as bare ones.
                const QImage a = over(QColor(1, 254, 3)), b = over(QColor(254, 1, 252));
                // Counts the differing pixels. The post-increment lets the first of them alone set
                // the point that the message reports.
                int showing = 0;
                QPoint first(-1, -1);
                for (int y = 0; y < a.height(); ++y)
                    for (int x = 0; x < a.width(); ++x)
                        if (a.pixel(x, y) != b.pixel(x, y) && showing++ == 0)
                            first = QPoint(x, y);
                EXPECT_EQ(showing, 0) << name.toStdString() << " at " << size.width() << "x" << size.height()
                                      << ", scale " << ratio << ": first at " << first.x() << "," << first.y();
            }
        }
    }
    // The loop above passes over whatever is hidden or not marked opaque, so it could succeed
    // without looking at anything. These five must have been among the widgets rendered.
    for (const char* name :
         {"Toolbar", "WorkspacesAreaView", "WaveformFooterView", "WaveformWaveformView", "DetailsAreaView"})
        EXPECT_TRUE(checked.contains(QString::fromLatin1(name))) << name;
}

TEST(WaveformView, AnEmptyOrTinyWorkspaceLeavesTheSliderAtAFiniteValue)
{
    // Half a millisecond is shorter than the shortest view of 0.001 s, so the range the horizontal
    // slider maps would run backwards. Its value must still lie within 0 to 1.
    ViewFixture f(0.0005);
    WaveformBar& bar = f.bar();
    bar.updateZoomSlider();
    EXPECT_TRUE(std::isfinite(bar.zoomSlider()->doubleValue()));
    EXPECT_GE(bar.zoomSlider()->doubleValue(), 0);
    EXPECT_LE(bar.zoomSlider()->doubleValue(), 1);
    f.workspace()->currentLayer()->removeChannelsAtIndexes(IndexSet(IndexSet::Range{0, 2}));
    // Without channels the workspace has no length, which the next check depends on.
    ASSERT_EQ(f.workspace()->length(), 0);
    EXPECT_FALSE(bar.zoomSlider()->isEnabled()) << "horizontal over nothing";
    // The vertical scale does not depend on the length, so there is still something to zoom.
    bar.setZoomSliderVertical(true);
    EXPECT_TRUE(bar.zoomSlider()->isEnabled());
}

TEST(WaveformView, WheelAndGestureModifiers)
{
    ViewFixture f;
    WaveformBar& bar = f.bar();
    const auto ws = f.workspace();
    // The ruler's width in points. The view shows 10 s across it, so one point of scrolling is 10
    // / width seconds.
    const double width = bar.timeRuler()->bounds().width();
    bar.setShowEdits(false);
    ws->setSelectionRange({15, 0});  // out of view: zooms keep the centre
    // Beyond the view's end at 12 s as well, so that neither selection nor playhead draws a zoom
    // away from the centre.
    f.stream()->setLocation(19);
    using P = MouseEvent::Phase;
    const auto Option = Modifier::Option, Shift = Modifier::Shift, Command = Modifier::Command,
               Control = Modifier::Control;
    struct Case {
        const char* what;
        // The phase tells a trackpad's swipe from a wheel: None stands for a wheel's step and
        // sends no precise deltas.
        P phase;
        Qt::KeyboardModifiers modifiers;
        double dx, dy;
        double location, length;
        float scalar, offset;
    };
    // From a view of 2...12 s at scale 4, offset 0.2; the pointer at 4.5 s.
    const double step = 10 / width;
    // In numbers: Shift moves the offset by 10 / -400 to 0.175, and Option with Shift takes the
    // scale to 3.96. Option alone lengthens the view by 1 % about its middle at 7 s, from 1.95 s
    // for 10.1 s. With Command the pointer at 4.5 s stays in place instead: 2.5 s lie before it,
    // which become 2.475, so the view starts at 2.025 s and lasts 9.9 s.
    const Case cases[] = {
        {"swipe", P::Changed, {}, 10, 10, 2 - 10 * step, 10, 4, 0.2f},
        {"swipe with Shift", P::Changed, Shift, 10, 10, 2, 10, 4, float(0.2 + 10 / (4 * -100.0))},
        {"swipe with Option and Shift", P::Changed, Option | Shift, 10, 10, 2, 10, float(4 - 4 * 0.01), 0.2f},
        {"swipe with Option", P::Changed, Option, 10, 10, 7 - 5 * 1.01, 10 * 1.01, 4, 0.2f},
        {"swipe with Option and Command", P::Began, Option | Command, 10, 0, 4.5 - 2.5 * 0.99, 10 * 0.99, 4, 0.2f},
        {"wheel", P::None, {}, 1, 1, 2 - 10 * step, 10, 4, float(0.2 + 1 / (4 * -10.0))},
        {"wheel with Option", P::None, Option, 1, 1, 7 - 5 * 1.1, 11, float(4 - 0.4), 0.2f},
        {"wheel with Option and Control", P::None, Option | Control, 1, 1, 2, 10, 4, 0.2f},
    };
    for (const Case& c : cases) {
        // Scale, offset and view are all set again for each case, since a case may change any of
        // them and the expected values count from these.
        ws->setWaveformDisplayScalar(4);
        ws->setWaveformDisplayZeroOffset(0.2f);
        f.show(2, 10);
        MouseEvent e = mouseEvent(MouseEvent::Type::ScrollWheel, f.pointAt(4.5, 0.5), 0, c.modifiers);
        e.phase = c.phase;
        e.deltaX = c.dx;
        e.deltaY = c.dy;
        // A wheel's step weighs more than a swipe's point. One step sideways scrolls as far as ten
        // points, one step up moves the offset by 1 / -40, and with Option a step changes length
        // and scale by 10 %, to 11 s and 3.6. With Option and Control together nothing moves.
        e.hasPreciseScrollingDeltas = c.phase != P::None;
        bar.waveformView()->dispatchMouseEvent(e);
        EXPECT_NEAR(ws->waveformDisplayLocation(), c.location, 1e-9) << c.what;
        EXPECT_NEAR(ws->waveformDisplayLength(), c.length, 1e-9) << c.what;
        EXPECT_FLOAT_EQ(ws->waveformDisplayScalar(), c.scalar) << c.what;
        EXPECT_FLOAT_EQ(ws->waveformDisplayZeroOffset(), c.offset) << c.what;
        // The case with phase Began is followed by no end, so a flag held until the end of the
        // gesture would stay set.
        EXPECT_FALSE(ws->suspendWaveformDisplayLocationQuantizing()) << c.what << ": a gesture that never ends";
    }

    // A pinch: out by the magnification, about the pointer with Command;
    // with Shift the vertical scale.
    f.show(2, 10);
    MouseEvent pinch = mouseEvent(MouseEvent::Type::Magnify, f.pointAt(4.5, 0.5), 0, Command);
    pinch.magnification = 0.5;
    bar.waveformView()->dispatchMouseEvent(pinch);
    // A magnification of 0.5 shortens the view by half. The 2.5 s before the pointer become 1.25,
    // so the view starts at 3.25 s.
    EXPECT_NEAR(ws->waveformDisplayLength(), 5, 1e-9);
    EXPECT_NEAR(ws->waveformDisplayLocation(), 4.5 - 2.5 * 0.5, 1e-9);
    // The same event is sent again with Shift in place of Command: the scale grows by half, from 4
    // to 6.
    pinch.modifiers = Shift;
    ws->setWaveformDisplayScalar(4);
    bar.waveformView()->dispatchMouseEvent(pinch);
    EXPECT_FLOAT_EQ(ws->waveformDisplayScalar(), 6);

}

namespace {

// Opens the settings without a popover around them. The bar is set before the view is asked for,
// so that the controls have its values to show. The view itself is not used here; asking for it
// makes the controls that the tests then reach through the content.
std::shared_ptr<WaveformBarPopoverContent> settingsOf(WaveformBar& bar)
{
    auto content = std::make_shared<WaveformBarPopoverContent>();
    content->setBar(&bar);
    content->view();
    return content;
}

// An invalid variant stands for no selection, so a test can tell it from an item that holds a
// value.
QVariant shown(QComboBox* box) { return box->currentIndex() < 0 ? QVariant() : box->currentData(); }

// Acts as a user's choice. Changing the index in code does not send Qt's activated signal, so the
// content is told of the change by hand. Data that no item holds gives index -1, which clears the
// box.
void choose(WaveformBarPopoverContent& content, QComboBox* box, const QVariant& data)
{
    box->setCurrentIndex(box->findData(data));
    content.itemChanged(box);
}

}  // namespace

TEST(WaveformView, TheSettingsPopoverShowsAndWritesTheBarsSettings)
{
    ViewFixture f;
    WaveformBar& bar = f.bar();
    bar.setMaximumScrubRate(0.5);
    auto content = settingsOf(bar);
    // The popup's items hold whole percents while the bar holds a factor: 0.5 is shown as 50, and
    // choosing 200 writes 2.0.
    EXPECT_EQ(shown(content->maximumScrubRatePopup), QVariant(50));
    choose(*content, content->maximumScrubRatePopup, 200);
    EXPECT_EQ(bar.maximumScrubRate(), 2.0);
    // Rounded, not truncated: 0.29 x 100 is 28.999...
    content->maximumScrubRatePopup->addItem(QStringLiteral("0.29"), 29);
    bar.setMaximumScrubRate(0.29);
    // The controls are read from the bar again by hand. Truncated, the rate would give 28, for
    // which there is no item of this test's, and the box would not show 29.
    content->update();
    EXPECT_EQ(shown(content->maximumScrubRatePopup), QVariant(29));
    bar.setMaximumScrubRate(0.3);
    content->update();
    EXPECT_FALSE(shown(content->maximumScrubRatePopup).isValid()) << "no item for the value: none selected";

    choose(*content, content->snappingLayersPopup, 1);
    EXPECT_TRUE(bar.snapToAllLayers());
    choose(*content, content->snappingLayersPopup, 0);
    EXPECT_FALSE(bar.snapToAllLayers());
    choose(*content, content->waveformStylePopup, QStringLiteral("outline"));
    EXPECT_EQ(bar.waveformStyle(), QStringLiteral("outline"));
    content->itemChanged(content.get());  // no control of its own: nothing
    EXPECT_EQ(bar.waveformStyle(), QStringLiteral("outline"));

    // The markers' box takes "marker" out of the shown types and marks the document.
    f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    QCheckBox* markers = content->displayLabelButtons.at(0);
    // The click below has to take the type out, so the box must start out checked.
    ASSERT_TRUE(markers->isChecked());
    markers->click();
    EXPECT_FALSE(bar.memberOfLabelTypes(QStringLiteral("marker")));
    EXPECT_TRUE(f.document->isDocumentEdited());
    QCheckBox* zeroCrossings = content->snapButtons.at(0);
    zeroCrossings->click();
    // Compared with the box itself rather than with true or false, so the check does not depend on
    // whether zero crossings are on at the start.
    EXPECT_EQ(bar.memberOfSnapIdentifiers(QStringLiteral("zeroCross")), zeroCrossings->isChecked());

    // The menu's toggles show at once; a layout's waveform style only when
    // the popover opens again.
    bar.setShowRuler(false);
    EXPECT_FALSE(content->rulerButton->isChecked());
    // The bar's present layout with one entry replaced, so that setting it changes nothing but the
    // style.
    QVariantMap layout = bar.layout();
    layout.insert(QStringLiteral("waveformStyle"), QStringLiteral("filled"));
    bar.setLayout(layout);
    // The open popover still shows the style chosen in it, while a second one made now reads the
    // bar and shows the new style.
    EXPECT_EQ(shown(content->waveformStylePopup), QVariant(QStringLiteral("outline")));
    EXPECT_EQ(shown(settingsOf(bar)->waveformStylePopup), QVariant(QStringLiteral("filled")));

    // The scrub style is the user's, shown in any document's popover.
    const QVariant saved = UserDefaults::standard().value(QStringLiteral("scrubberStyle"));
    // The button's id is the value stored. The popover of a second document, opened afterwards,
    // picks it up from the user defaults.
    content->scrubStyleMatrix->button(2)->click();
    EXPECT_EQ(UserDefaults::standard().integerForKey(QStringLiteral("scrubberStyle")), 2);
    ViewFixture other;
    EXPECT_TRUE(settingsOf(other.bar())->scrubStyleMatrix->button(2)->isChecked());
    // The user defaults outlive this test, so the earlier value is put back for whatever reads
    // them next.
    UserDefaults::standard().setValue(QStringLiteral("scrubberStyle"), saved);

    // Detached, it follows the bar no more.
    content->setBar(nullptr);
    // The box was left unchecked by the change above. If the content still observed the bar, this
    // would check it.
    bar.setShowRuler(true);
    EXPECT_FALSE(content->rulerButton->isChecked());
}

TEST(WaveformView, EscapeClosesTheSettingsAndKeepsEveryChange)
{
    ViewFixture f;
    WaveformBar& bar = f.bar();
    // The window's own popover, so that the checks below see the one the content is shown in and
    // closes.
    Popover* popover = f.window->popover();
    PopoverRequest request;
    request.popover = popover;
    request.className = QStringLiteral("WaveformBarPopoverContent");
    request.view = bar.waveformView();
    // Hands the content its bar, as settingsOf() does in the tests without a popover. The cast
    // relies on the class name in the request, which names a content of that kind.
    request.configure = [&bar](ViewController& content) { static_cast<BarPopoverContent&>(content).setBar(&bar); };
    auto content = std::dynamic_pointer_cast<WaveformBarPopoverContent>(togglePopover(request));
    ASSERT_TRUE(content);
    EXPECT_TRUE(popover->isShown());
    EXPECT_TRUE(content->rulerButton->isChecked());
    // The change is written to the bar at the click. Cancelling afterwards closes the popover and
    // takes nothing back.
    content->rulerButton->click();
    EXPECT_TRUE(content->cancelOperation());
    EXPECT_FALSE(popover->isShown());
    EXPECT_FALSE(bar.showRuler());
}

TEST(WaveformView, ReferenceImagesOfTheFooterAndTheSettings)
{
    ViewFixture f;
    WaveformBar& bar = f.bar();
    f.workspace()->setSelectionRange({1.5, 2.25});
    // With both ends locked, each padlock is drawn and moves the text behind it.
    f.workspace()->setSelectionRangeStartLocked(true);
    f.workspace()->setSelectionRangeEndLocked(true);
    WaveformFooterView& footer = *bar.footerView();
    footer.resize(640, 22);
    // The texts are laid out for the new width and the layers committed before the grab, so that
    // the picture shows the final positions.
    bar.layoutLocationTexts();
    footer.commit();
    EXPECT_TRUE(compareWithReference(footer.grab().toImage(), QStringLiteral("waveform-footer-padlocks"), 2));

    const QVariant saved = UserDefaults::standard().value(QStringLiteral("scrubberStyle"));
    // Fixed before the settings are made, because they show the user's stored style and the
    // picture would otherwise vary with it. The stored value is put back at the end.
    UserDefaults::standard().setValue(QStringLiteral("scrubberStyle"), qint64(1));
    auto content = settingsOf(bar);
    EXPECT_TRUE(compareWithReference(content->view()->grab().toImage(), QStringLiteral("waveform-settings"), 2));
    UserDefaults::standard().setValue(QStringLiteral("scrubberStyle"), saved);
}

namespace {

// The four numbers of one "state" line of the probe, in the order in which it prints them.
struct ViewState {
    double location = 0, length = 0, scalar = 0, offset = 0;
};

}  // namespace

TEST(WaveformView, WheelClicksOfAnXServerMoveZoomAndShiftTheView)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "needs Xvfb and xdotool";
    // Declared before the probe, so it is destroyed after it: the display lasts as long as the
    // program drawing on it.
    OwnXvfb server;
    ASSERT_FALSE(server.display().isEmpty());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server.display());
    // The probe has to be a real client of this server, whatever platform the tests themselves run
    // on. Without a scale factor, the points it prints are also the pixels that xdotool moves by.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(WAVEFORM_WHEEL_PROBE), {});
    ASSERT_TRUE(probe.waitForStarted());
    QStringList lines;
    // Waits up to 50 ms for output and takes over whole lines only. A line that has arrived in
    // part stays in the process's buffer until the rest comes.
    const auto read = [&] {
        probe.waitForReadyRead(50);
        while (probe.canReadLine())
            lines << QString::fromUtf8(probe.readLine()).trimmed();
    };
    const auto stateLines = [&] { return lines.filter(QRegularExpression(QStringLiteral("^state "))); };
    // The comma runs read() before each look at the lines. The first state line means that the
    // probe is up and its view has been set.
    ASSERT_TRUE(waitUntil([&] { return read(), !stateLines().isEmpty(); }, 60000)) << lines.join('\n').toStdString();
    // The line is "ready", the pointer's x and y, and the ruler's width. If none has come,
    // value(0) is an empty string, which splits into one part and fails the size check.
    const QStringList ready = lines.filter(QRegularExpression(QStringLiteral("^ready "))).value(0).split(' ');
    ASSERT_EQ(ready.size(), 4);
    const double width = ready[3].toDouble();
    const auto last = [&] {
        const QStringList v = stateLines().last().split(' ');
        return ViewState{v[1].toDouble(), v[2].toDouble(), v[3].toDouble(), v[4].toDouble()};
    };
    // Runs in the probe's environment so that it reaches the same server, and returns when the
    // tool has finished, which keeps the inputs in order.
    const auto xdotool = [&](const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("xdotool"), arguments);
        tool.waitForFinished();
    };
    xdotool({QStringLiteral("mousemove"), ready[1], ready[2]});
    // Each click, and the state once the view has taken it.
    const auto click = [&](const QString& modifier, const QString& button, int changes) {
        // Counts the lines before the click and waits for the given number of new ones, so that an
        // old state is not taken for the result. A zoom prints two, as the caller's count shows.
        // If the wait runs out, the last known state is returned and the caller's checks fail on
        // it.
        const qsizetype before = stateLines().size();
        QStringList arguments;
        // The modifier goes down before the click and up after it in a single run of the tool, so
        // it is held for the whole click and does not leak into the next.
        if (!modifier.isEmpty())
            arguments << QStringLiteral("keydown") << modifier;
        arguments << QStringLiteral("click") << button;
        if (!modifier.isEmpty())
            arguments << QStringLiteral("keyup") << modifier;
        xdotool(arguments);
        waitUntil([&] { return read(), stateLines().size() >= before + changes; }, 10000);
        return last();
    };

    // A wheel step down: dy -1 moves the zero line up by 1 / (10 x scale).
    ViewState s = click({}, QStringLiteral("5"), 1);
    // The scale is 4 here, so the offset goes from 0.2 to 0.225. X numbers a wheel's step down as
    // button 5 and a step up as button 4.
    EXPECT_NEAR(s.offset, 0.2 + 1 / 40.0, 1e-6);
    EXPECT_NEAR(s.location, 2, 1e-9);
    // With Shift the step scrolls in time by ten steps of a point: dx -1.
    s = click(QStringLiteral("shift"), QStringLiteral("5"), 1);
    EXPECT_NEAR(s.location, 2 + 10 * 10 / width, 1e-6);
    EXPECT_NEAR(s.length, 10, 1e-9);
    // With Alt (Option) it zooms in time: the server's Alt turns the step
    // sideways, dx +1, 10 % longer about the view's middle.
    const double middle = s.location + 5;
    s = click(QStringLiteral("alt"), QStringLiteral("4"), 2);
    // 10 s become 11 s, so half of the view is 5.5 s on each side of the middle, which stays where
    // it was.
    EXPECT_NEAR(s.length, 11, 1e-6);
    EXPECT_NEAR(s.location, middle - 5.5, 1e-6);
    // The probe's input is closed, then its exit awaited, so that it is gone before the server is.
    probe.closeWriteChannel();
    probe.waitForFinished();
}

// Real drags under an X server: a selection drag held 100 points left of the
// ruler scrolls and selects to the scrolled start; an Alt-drag on the
// playhead's grip scrubs at the distance dragged until the release.
TEST(WaveformView, DragsOfAnXServerScrollTheSelectionAndScrub)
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
    probe.start(QStringLiteral(WAVEFORM_WHEEL_PROBE), {QStringLiteral("--playhead")});
    ASSERT_TRUE(probe.waitForStarted());
    QStringList lines;
    const auto read = [&] {
        probe.waitForReadyRead(50);
        while (probe.canReadLine())
            lines << QString::fromUtf8(probe.readLine()).trimmed();
    };
    // The newest line of one kind, split into its words, or an empty list while there is none. The
    // word itself is part 0, so the numbers start at 1.
    const auto lastOf = [&](const QString& kind) {
        const QStringList all = lines.filter(QRegularExpression(QStringLiteral("^") + kind + QStringLiteral(" ")));
        return all.isEmpty() ? QStringList() : all.last().split(' ');
    };
    ASSERT_TRUE(waitUntil([&] { return read(), !lastOf(QStringLiteral("state")).isEmpty(); }, 60000))
        << lines.join('\n').toStdString();
    const QStringList ready = lastOf(QStringLiteral("ready"));
    // Read here are the x of the ruler's left edge, then the x and y of the playhead's grip.
    const QStringList points = lastOf(QStringLiteral("points"));
    ASSERT_EQ(points.size(), 4);
    const auto xdotool = [&](const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("xdotool"), arguments);
        tool.waitForFinished();
    };

    // Press in the middle (7 s of a view of 2 ... 12 s), hold left of the ruler.
    const QString left = QString::number(points[1].toInt() - 100);
    // Held until the view has scrolled and the selection followed, however
    // long a loaded machine takes for its first scrolling step.
    xdotool({"mousemove", ready[1], ready[2], "mousedown", "1", "mousemove", left, ready[2]});
    // The line holds the selection's start and length. The press was at 7 s and the view began at
    // 2 s, so a drag to its left edge selects 5 s at most. A longer selection proves that the view
    // has scrolled.
    const bool scrolled = waitUntil([&] {
        read();
        const QStringList s = lastOf(QStringLiteral("selection"));
        return s.size() == 3 && s[2].toDouble() > 5;
    }, 20000);
    // Released before the check on the wait, so the scrolling ends whether or not the wait
    // succeeded.
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(scrolled) << lines.join('\n').toStdString();
    // The condition is false by design: this reads for the full 300 ms, so that the state and
    // selection lines still under way have arrived before the last ones are compared.
    waitUntil([&] { return read(), false; }, 300);
    const double shown = lastOf(QStringLiteral("state"))[1].toDouble();
    const QStringList selection = lastOf(QStringLiteral("selection"));
    EXPECT_LT(shown, 2) << "scrolled left";
    EXPECT_NEAR(selection[1].toDouble(), shown, 1e-6) << "selected to the scrolled start";
    // The end of the selection stays at the press. The tolerance allows for a press on a whole
    // pixel.
    EXPECT_NEAR(selection[1].toDouble() + selection[2].toDouble(), 7, 0.05);

    // Alt on the grip scrubs; 50 points left is rate -0.5; release ends it.
    const QString gripX = points[2], gripY = points[3];
    // Alt goes down before the button, so that the press itself already carries it. The rate is
    // the distance over 100 points, here -50 / 100.
    xdotool({"mousemove", gripX, gripY, "keydown", "alt", "mousedown", "1", "mousemove",
             QString::number(gripX.toInt() - 50), gripY});
    // The line holds whether a scrub is on, as 1 or 0, and its rate.
    EXPECT_TRUE(waitUntil([&] {
        read();
        const QStringList s = lastOf(QStringLiteral("scrub"));
        return s.size() == 3 && s[1] == QLatin1String("1") && std::abs(s[2].toDouble() + 0.5) < 0.02;
    }, 10000)) << lines.join('\n').toStdString();
    xdotool({"mouseup", "1", "keyup", "alt"});
    // The release has to end the scrub. Its line then reads 0, and the rate in it is left
    // unchecked.
    EXPECT_TRUE(waitUntil([&] {
        read();
        const QStringList s = lastOf(QStringLiteral("scrub"));
        return s.size() == 3 && s[1] == QLatin1String("0");
    }, 10000)) << lines.join('\n').toStdString();
    probe.closeWriteChannel();
    probe.waitForFinished();
}

// At no height a level cannot be worked out from a position, since the lanes have nothing to
// divide by. Drawing and reading must still come through, and work again once the bar has its
// height back.
TEST(WaveformView, AFlatBarDrawsEmptyRulersAndReadsNoLevel)
{
    ViewFixture f;
    WaveformBar& bar = f.bar();
    WaveformWaveformView& view = *bar.waveformView();
    view.resize(800, 0);
    view.commit();
    // Asks for a drawing at no height. Nothing is compared; it is enough that the ruler returns
    // from it.
    bar.amplitudeRuler()->setNeedsDisplay();
    bar.amplitudeRuler()->displayIfNeeded();
    f.moveTo(QPointF(100, 0));
    EXPECT_EQ(bar.yLocationText()->string(), QStringLiteral("Y: --"));
    view.resize(800, 300);
    view.commit();
    f.moveTo(f.pointAt(1, 0.5));
    // Any level will do here. The point is that the empty read-out does not stick after the view
    // has been flat.
    EXPECT_NE(bar.yLocationText()->string(), QStringLiteral("Y: --"));
}
