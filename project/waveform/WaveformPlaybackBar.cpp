/*
 * Places the playhead from the stream's location and the current workspace's display range, and
 * scrolls that range during playback. Location and display changes lead to update(), which only
 * places and hides; the timer goes through playbackUpdate(), which may move the view first. The
 * timer runs from playingChanged() until playback stops, the bar changes or the layer is
 * destroyed. Presses on the grip are passed to WaveformPlayheadTool.
 */
#include "project/waveform/WaveformPlaybackBar.h"

#include "platform/ui/MouseEvent.h"
#include "platform/ui/Painter.h"
#include "project/document/Document.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformPlayheadTool.h"
#include "project/window/NamedImages.h"

#include <algorithm>
#include <cmath>

namespace {

std::shared_ptr<Stream> streamOf(const WaveformBar* bar)
{
    const auto document = bar ? bar->document() : nullptr;
    return document ? std::dynamic_pointer_cast<Stream>(document->stream()) : nullptr;
}

}  // namespace

WaveformPlaybackBar::WaveformPlaybackBar()
{
    m_headLayer = GraphicsLayer::layer();
    // The flexible margin is the one below, so the grip stays at the top when the height changes.
    m_headLayer->setAutoresizingMask(kCALayerMinYMargin);
    addSublayer(m_headLayer);
    // Loads the grip's image for the first time.
    setContentsScale(1);
}

// The timer's callback holds a plain pointer to this object, so it must not outlive it.
WaveformPlaybackBar::~WaveformPlaybackBar() { stopTimer(); }

void WaveformPlaybackBar::setContentsScale(double scale)
{
    WaveformBarLayer::setContentsScale(scale);
    const QImage image = namedImage(QStringLiteral("WaveformPlaybackBar_head"), scale);
    // The image may come at another density than the one asked for; using its own ratio keeps it
    // at its proper size.
    m_headLayer->setContentsScale(image.isNull() ? scale : image.devicePixelRatio());
    m_headLayer->setContents(image);
}

void WaveformPlaybackBar::layoutSublayers()
{
    WaveformBarLayer::layoutSublayers();
    m_headLayer->setFrame(QRectF(0, bounds().height() - 21, 17, 20));
}

void WaveformPlaybackBar::setBar(WaveformBar* bar)
{
    if (bar == this->bar())
        return;
    // The timer and the observations belong to the old bar, so they end before the base class
    // takes the new one.
    stopTimer();
    m_barObservations.clear();
    WaveformBarLayer::setBar(bar);
    m_headLayer->setHidden(bar && !bar->showPlaybackHead());
    setNeedsDisplay();
    if (bar) {
        m_barObservations.connect(bar, &WaveformBar::showPlaybackHeadChanged,
                                  [this, bar] { m_headLayer->setHidden(!bar->showPlaybackHead()); });
        m_barObservations.connect(bar, &WaveformBar::showPlaybackBarChanged, [this] { setNeedsDisplay(); });
        m_barObservations.connect(bar, &WaveformBar::showPlaybackWhenStoppedChanged, [this] { update(); });
    }
    // Without a bar this passes null, which ends the observation of the old document.
    bindDocument(bar ? bar->document() : nullptr);
    // Playing already: the timer runs from now.
    if (const auto stream = streamOf(bar); stream && stream->isPlaying())
        playingChanged();
    update();
}

void WaveformPlaybackBar::observeDocumentKeys(Document& document)
{
    if (const auto stream = std::dynamic_pointer_cast<Stream>(document.stream())) {
        // These connections have the stream as sender, so a change of current workspace leaves
        // them in place; binding another document clears them.
        modelObservations().connect(stream.get(), &Stream::playingChanged, [this] { playingChanged(); });
        modelObservations().connect(stream.get(), &Stream::locationChanged, [this] { update(); });
    }
}

void WaveformPlaybackBar::observeCurrentWorkspaceKeys(Workspace& ws)
{
    observe(&ws, &Workspace::lengthChanged);
    observe(&ws, &Workspace::waveformDisplayLocationChanged);
    observe(&ws, &Workspace::waveformDisplayLengthChanged);
}

void WaveformPlaybackBar::update()
{
    const WaveformBar* bar = this->bar();
    const auto stream = streamOf(bar);
    const auto ws = bar ? bar->currentWorkspace() : nullptr;
    if (!stream || !ws) {
        setHidden(true);
        return;
    }
    const double t = stream->location();
    const double from = ws->waveformDisplayLocation();
    // Both edges of the view count as inside. A stopped stream shows its playhead only if the bar
    // asks for that.
    setHidden(!((bar->showPlaybackWhenStopped() || stream->isPlaying()) && from <= t
                && t <= from + ws->waveformDisplayLength()));
    // Position 500.3 gives 515.5. In centred mode with a view 800 wide, the limit below is 415.5,
    // and the playhead waits there while the view scrolls.
    double x = std::floor(bar->positionForLocation(t)) + 15 + 0.5;
    // Centred autoscroll never lets the playhead pass the middle.
    if (stream->isPlaying() && bar->autoscroll() == QLatin1String("centered"))
        x = std::min(x, ws->waveformDisplayViewWidth() * 0.5 + 15 + 0.5);
    setPosition(QPointF(x, 25));
}

void WaveformPlaybackBar::playbackUpdate()
{
    const WaveformBar* bar = this->bar();
    const auto stream = streamOf(bar);
    const auto ws = bar ? bar->currentWorkspace() : nullptr;
    if (stream && ws) {
        const double t = stream->location();
        const double l = ws->waveformDisplayLocation(), d = ws->waveformDisplayLength();
        if (bar->autoscroll() == QLatin1String("paged")) {
            // No page turns once the end of the workspace is in view.
            if ((t > l + 0.97 * d && ws->length() > l + d) || t < l)
                ws->setWaveformDisplayLocation(t - 0.03 * d);
        } else if (bar->autoscroll() == QLatin1String("centered")) {
            ws->setWaveformDisplayLocation(t - 0.5 * d);
        }
    }
    // Comes after any scrolling, so the playhead is placed against the new range.
    update();
}

void WaveformPlaybackBar::playingChanged()
{
    const WaveformBar* bar = this->bar();
    const auto stream = streamOf(bar);
    const auto ws = bar ? bar->currentWorkspace() : nullptr;
    if (!stream)
        return;
    const QString autoscroll = bar->autoscroll();
    // The timer id doubles as the record of the state already handled, so a repeated notification
    // neither starts a second timer nor scrolls again.
    if (stream->isPlaying() && !m_timer) {
        if (ws && autoscroll.contains(QLatin1String("onStart")))
            ws->setWaveformDisplayLocation(stream->location() - 0.5 * ws->waveformDisplayLength());
        m_clock = &UiClock::shared();
        m_timer = m_clock->startTimer(TimerPeriod, TimerPeriod, [this] { playbackUpdate(); });
    } else if (!stream->isPlaying() && m_timer) {
        stopTimer();
        // Scrolling changes the display location, which is observed and leads to update(). Without
        // it, update() is called directly, so that a playhead not shown when stopped disappears.
        if (ws && (autoscroll.contains(QLatin1String("onStop")) || autoscroll == QLatin1String("centered")))
            ws->setWaveformDisplayLocation(stream->location() - 0.5 * ws->waveformDisplayLength());
        else
            update();
    }
}

void WaveformPlaybackBar::stopTimer()
{
    if (m_timer)
        m_clock->stopTimer(m_timer);
    // Zero means no timer, which makes a second call harmless.
    m_timer = 0;
}

GraphicsLayer* WaveformPlaybackBar::hitTest(QPointF point)
{
    if (isHidden() || m_headLayer->isHidden() || !superlayer())
        return nullptr;
    // The point comes in the superlayer's coordinates. A hit returns this layer rather than the
    // grip's, so the press arrives at mouseDown here.
    const QPointF local = m_headLayer->convertPointFromLayer(point, superlayer());
    return m_headLayer->bounds().contains(local) ? this : nullptr;
}

void WaveformPlaybackBar::mouseDown(const MouseEvent& event)
{
    WaveformBar* bar = this->bar();
    const auto stream = streamOf(bar);
    const auto ws = bar ? bar->currentWorkspace() : nullptr;
    if (!stream || !ws)
        return;
    // Read before the pause below, since the drag needs it to decide whether to resume.
    const bool wasPlaying = stream->isPlaying();
    const double x = bar->convertPointToLayer(event.point, this).x();
    if (event.isOptionKeyDown() && ws->waveformDisplayLength() > 0.5) {
        WaveformPlayheadTool(*bar).scrub(x);
        return;
    }
    stream->pause();
    // Passes on how far from the playhead's centre the grip was taken: 2 points to the right gives
    // 2.
    WaveformPlayheadTool(*bar).drag(x - bounds().center().x(), wasPlaying);
}

void WaveformPlaybackBar::drawInContext(Painter& painter)
{
    const WaveformBar* bar = this->bar();
    if (!bar || !bar->showPlaybackBar())
        return;
    // Stops 20 points short of the top, the height of the grip.
    painter.strokeLine(QPointF(8.5, 0), QPointF(8.5, bounds().height() - 20), QColor::fromRgbF(0.5f, 0.5f, 0.5f), 1.5);
}
