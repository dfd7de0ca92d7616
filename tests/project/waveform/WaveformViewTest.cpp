// What the waveform bar shows of its window onto the workspace and how it
// moves it: the bound rulers, the footer's read-outs and padlocks, the
// crosshairs, the zoom slider and commands, the focus of a zoom, the wheel
// and pinch, and the settings popover.

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Painter.h"
#include "platform/ui/Popover.h"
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
#include "tests/support/UiTestSupport.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadioButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A document whose one stereo layer plays `seconds` of a 48 kHz asset.
struct ViewFixture : WindowFixture {
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();

    explicit ViewFixture(double seconds = 20, bool zeroDurations = true) : WindowFixture(zeroDurations)
    {
        QString key;
        const int frames = int(48000 * seconds);
        assets->addAssetData(QByteArray(int(sizeof(float)) * frames, 0), 48000, &key);
        auto layer = DocumentTest::makeLayer(2);
        layer->arrangement()->setAssetController(assets);
        for (int c = 0; c < 2; ++c) {
            auto edit = DocumentTest::makeEdit(0, seconds);
            edit->setAssetKey(key);
            layer->objectInChannelsAtIndex(c)->insertEdits({edit}, IndexSet(0));
        }
        workspace()->insertLayers({layer}, IndexSet(0));
        workspace()->setCurrentLayer(layer);
        document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    }
    WaveformBar& bar() { return *dynamic_cast<WaveformBar*>(window->contentArea()->barForClassName("WaveformBar")); }
    std::shared_ptr<Workspace> workspace() { return document->currentWorkspace(); }
    std::shared_ptr<Stream> stream() { return std::dynamic_pointer_cast<Stream>(document->stream()); }
    void show(double location, double length)
    {
        workspace()->setSuspendWaveformDisplayLocationQuantizing(true);
        workspace()->setWaveformDisplayLength(length);
        workspace()->setWaveformDisplayLocation(location);
        workspace()->setSuspendWaveformDisplayLocationQuantizing(false);
    }
    // The pointer moved to `point` (y-up) of the waveform view.
    void moveTo(QPointF point)
    {
        bar().waveformView()->dispatchMouseEvent(mouseEvent(MouseEvent::Type::MouseMoved, point, 0));
    }
    // The waveform view's point over time t, `fraction` up the waveform area.
    QPointF pointAt(double t, double fraction)
    {
        const QRectF area = bar().foregroundRangesLayer()->frame();
        return QPointF(area.x() + bar().positionForLocation(t), area.y() + fraction * area.height());
    }
};

}  // namespace

TEST(WaveformView, TheTimeRulerGivesEveryWorkspaceItsWidthAndTheLevelFormatRelabels)
{
    ViewFixture f;
    WaveformBar& bar = f.bar();
    auto other = Workspace::workspace();
    f.document->insertWorkspaces({other}, IndexSet(1));
    WaveformHorizontalRuler* ruler = bar.timeRuler();
    ruler->setBounds(QRectF(0, 0, 640, 100));
    for (const auto& ws : f.document->workspaces())
        EXPECT_EQ(ws->waveformDisplayViewWidth(), 640);
    auto added = Workspace::workspace();
    f.document->insertWorkspaces({added}, IndexSet(2));
    EXPECT_EQ(added->waveformDisplayViewWidth(), 640) << "a workspace inserted later";

    WaveformVerticalRuler* levels = bar.amplitudeRuler();
    levels->displayIfNeeded();
    f.document->setDepthFormat(11);
    EXPECT_EQ(levels->rulerTextFormat(), 11u);
    EXPECT_TRUE(levels->needsDisplay());
    // Channels' abbreviations and the zoom redraw it too.
    levels->displayIfNeeded();
    f.workspace()->currentLayer()->objectInChannelsAtIndex(1)->setAbbreviation(QStringLiteral("Rt"));
    EXPECT_TRUE(levels->needsDisplay());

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
    footer.resize(1000, 22);
    bar.layoutLocationTexts();
    const auto step = [](LocationTextLayer* text) { return std::round(text->maximumWidth() + 12); };
    const double afterY = step(bar.xLocationText()) + step(bar.yLocationText());
    EXPECT_EQ(bar.footerDivider()->position().x(), afterY);
    EXPECT_EQ(bar.selectionStartText()->position().x(), afterY + 13) << "no padlock while unlocked";
    EXPECT_EQ(bar.selectionStartLock()->opacity(), 0);
    const double afterE = afterY + 13 + step(bar.selectionStartText()) + step(bar.selectionEndText());
    EXPECT_EQ(bar.selectionLengthText()->position().x(), afterE);
    EXPECT_FALSE(bar.selectionLengthText()->isHidden());

    // The zoom button's left edge is the limit: L alone does not fit...
    const int buttonMargin = 1000 - footer.zoomOrientationButton()->x();
    footer.resize(int(afterE + step(bar.selectionLengthText()) / 2) + buttonMargin, 22);
    bar.layoutLocationTexts();
    EXPECT_TRUE(bar.selectionLengthText()->isHidden());
    EXPECT_FALSE(bar.selectionStartText()->isHidden());
    EXPECT_FALSE(bar.selectionEndText()->isHidden());
    // ...then neither do S and E, which go together.
    footer.resize(int(afterE) - 1 + buttonMargin, 22);
    bar.layoutLocationTexts();
    EXPECT_TRUE(bar.selectionStartText()->isHidden());
    EXPECT_TRUE(bar.selectionEndText()->isHidden());

    // A locked start puts its padlock first; the level format's width moves
    // everything after Y.
    footer.resize(1000, 22);
    f.workspace()->setSelectionRangeStartLocked(true);
    EXPECT_EQ(bar.selectionStartLock()->opacity(), 1);
    EXPECT_EQ(bar.selectionEndLock()->opacity(), 0);
    EXPECT_EQ(bar.selectionStartText()->position().x(), afterY + 13 + 9);
    f.document->setDepthFormat(11);
    EXPECT_EQ(bar.footerDivider()->position().x(), step(bar.xLocationText()) + step(bar.yLocationText()));
    EXPECT_NE(bar.footerDivider()->position().x(), afterY);
}

TEST(WaveformView, TheSmartLockPulsesBothPadlocks)
{
    ViewFixture f(20, false);
    FakeClock clock;
    WaveformBar& bar = f.bar();
    f.workspace()->setSelectionRangeSmartLockEnabled(true);
    for (GraphicsLayer* lock : {bar.selectionStartLock(), bar.selectionEndLock()}) {
        EXPECT_EQ(lock->opacity(), 1) << "shown though neither end is locked";
        ASSERT_TRUE(lock->animationForKey(QStringLiteral("pulse")));
        EXPECT_NEAR(lock->presentationOpacity(clock.now() + 0.25), 0.5, 0.01);
        EXPECT_NEAR(lock->presentationOpacity(clock.now() + 0.75), 0.5, 0.01) << "on its way back";
    }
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
    EXPECT_EQ(x.string(), QStringLiteral("X: --"));

    // The upper lane's top quarter: v = 0.5 of the lane, -6 dB.
    f.moveTo(f.pointAt(2, 0.875));
    EXPECT_EQ(x.string(), QStringLiteral("X: 0:00:02.000"));
    EXPECT_EQ(y.string(), QStringLiteral("Y: -6.02 dB"));
    EXPECT_FALSE(bar.crosshairsLayer()->isHidden());
    f.moveTo(f.pointAt(2, 0.125));  // the lower lane's bottom quarter: -0.5
    EXPECT_EQ(y.string(), QStringLiteral("Y: -6.02 dB"));
    EXPECT_FLOAT_EQ(y.value(), -0.5f);

    // Measured from the selection's end, a pointer before it reads negative.
    f.workspace()->setSelectionRange({5, 3});
    bar.setXLocationReference(QStringLiteral("selectionEnd"));
    f.moveTo(f.pointAt(2, 0.5));
    EXPECT_EQ(x.string(), QStringLiteral("X: -0:00:06.000"));

    // The same value again does not format again.
    x.setString(QStringLiteral("kept"));
    x.setLocation(x.location());
    x.setEnabled(true);
    EXPECT_EQ(x.string(), QStringLiteral("kept"));

    // Outside the waveform area: both off, the crosshairs hidden.
    f.moveTo(QPointF(2, 2));
    EXPECT_EQ(x.string(), QStringLiteral("X: --"));
    EXPECT_EQ(y.string(), QStringLiteral("Y: --"));
    EXPECT_TRUE(bar.crosshairsLayer()->isHidden());

    // A layer without channels has no level to read.
    f.workspace()->currentLayer()->removeChannelsAtIndexes(IndexSet(IndexSet::Range{0, 2}));
    f.moveTo(f.pointAt(2, 0.5));
    EXPECT_EQ(x.string(), QStringLiteral("X: -0:00:06.000"));
    EXPECT_EQ(y.string(), QStringLiteral("Y: --"));
}

TEST(WaveformView, TheLocationPopoverKeepsItsSizeForLocations)
{
    ViewFixture f;
    WaveformLocationPopover& popover = *f.bar().locationPopover();
    EXPECT_EQ(popover.popover().contentSize(), QSizeF(86, 64));
    EXPECT_TRUE(popover.popover().passesMouseEvents());
    popover.setTitle(QStringLiteral("A marker with a rather long name"));
    const QSizeF titled = popover.popover().contentSize();
    EXPECT_GT(titled.width(), 86);
    EXPECT_EQ(titled.height(), 64);
    popover.setLocation(QStringLiteral("0:00:00.000 and a great deal more text than any title"));
    EXPECT_EQ(popover.popover().contentSize(), titled);
}

TEST(WaveformView, CrosshairsMatchTwoStrokedLinesAtEveryScale)
{
    for (const double scale : {1.0, 2.0}) {
        auto root = GraphicsLayer::layer();
        root->setBounds(QRectF(0, 0, 100, 80));
        auto crosshairs = std::make_shared<WaveformCrosshairs>();
        crosshairs->setAnchorPoint(QPointF(0, 0));
        crosshairs->setBounds(QRectF(0, 0, 100, 80));
        crosshairs->setContentsScale(scale);
        crosshairs->setPoint(QPointF(40.7, 30.2));
        root->addSublayer(crosshairs);
        const QImage actual = root->renderImage(scale);

        QImage expected(actual.size(), QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        QPainter p(&expected);
        p.scale(scale, scale);
        p.translate(0, 80);
        p.scale(1, -1);
        Painter painter(p, scale);
        QPainterPath lines;
        const double half = 0.5 / scale;
        lines.moveTo(0, 30 - half);
        lines.lineTo(100, 30 - half);
        lines.moveTo(40 + half, 0);
        lines.lineTo(40 + half, 80);
        // One stroke of both lines: the crossing covered once (QPainter's own
        // stroke would cover it twice).
        QPainterPathStroker stroker;
        stroker.setWidth(1 / scale);
        stroker.setCapStyle(Qt::FlatCap);
        painter.fillPath(stroker.createStroke(lines).simplified(), WaveformCrosshairs::color());
        p.end();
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
