/*
 * Moves the stream's location from a press in the waveform area, or from one on the playhead's
 * grip through scrub() and drag(). Scrubbing turns the pointer's distance from its start into a
 * playback rate, while dragging sets the location itself. Both leave closures with the bar that
 * own the stream, so playback can be resumed at the end even without this tool. A caller of drag()
 * pauses the stream first and says whether it had been playing.
 */
#include "project/waveform/WaveformPlayheadTool.h"

#include "platform/ui/MouseEvent.h"
#include "platform/ui/TrackingSession.h"
#include "project/document/Document.h"
#include "project/document/MasterLayer.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformPlaybackBar.h"
#include "project/waveform/WaveformViews.h"

#include <QPointer>

#include <cmath>

namespace {

std::shared_ptr<Stream> streamOf(const std::shared_ptr<Document>& document)
{
    return document ? std::dynamic_pointer_cast<Stream>(document->stream()) : nullptr;
}

}  // namespace

void WaveformPlayheadTool::mouseDown(const MouseEvent& event)
{
    WaveformBar& bar = m_bar;
    const auto stream = streamOf(bar.document());
    const auto ws = bar.currentWorkspace();
    if (!stream || !ws || !bar.showPlaybackHead() || !(bar.showPlaybackWhenStopped() || stream->isPlaying()))
        return;
    // Needs a stopped stream; with Option during playback the press becomes an ordinary drag.
    if (!stream->isPlaying() && event.isOptionKeyDown() && ws->waveformDisplayLength() > 0.5) {
        stream->setLocation(bar.locationForEvent(event));
        // Converted after the location is set, because the playhead layer moves with it and the
        // starting point is measured in that layer's coordinates.
        scrub(bar.convertPointToLayer(event.point, bar.playbackBar()).x());
        return;
    }
    const bool wasPlaying = stream->isPlaying();
    stream->pause();
    stream->setLocation(bar.locationForEvent(event));
    drag(0, wasPlaying);
}

void WaveformPlayheadTool::scrub(double x0)
{
    WaveformBar& bar = m_bar;
    const auto stream = streamOf(bar.document());
    if (!stream || !bar.waveformView())
        return;
    const bool wasPlaying = stream->isPlaying();
    stream->setMaximumScrubRate(bar.maximumScrubRate());
    stream->setScrubEnabled(true);
    QPointer<WaveformBar> self(&bar);
    TrackingSession session;
    session.dragged = [self, stream, x0](const MouseEvent& e) {
        // A pointer 50 points right of the start gives rate 0.5, and one to the left a negative
        // rate. As the playhead layer follows the stream, the distance shrinks while it catches
        // up.
        if (self)
            stream->setScrubRate((self->convertPointToLayer(e.point, self->playbackBar()).x() - x0) / 100);
    };
    // However the drag ends: scrubbing off, and playback that ran before
    // runs on from where the scrubber stopped.
    session.finish = [stream, wasPlaying] {
        stream->setScrubEnabled(false);
        if (wasPlaying)
            stream->unpause();
    };
    bar.beginTracking(std::move(session));
}

void WaveformPlayheadTool::drag(double offset, bool resume)
{
    WaveformBar& bar = m_bar;
    const auto stream = streamOf(bar.document());
    const auto ws = bar.currentWorkspace();
    // The caller has already paused the stream, so giving up here must still let it play on.
    if (!stream || !ws) {
        if (stream && resume)
            stream->unpause();
        return;
    }
    bar.dragHandleAtLocation(
        stream->location(), 0, offset, 0, true,
        [stream, ws](double t, const MouseEvent&) {
            // A time at an edge of the view goes to the whole sample inside it.
            const auto master = ws->masterLayer();
            const double rate = master ? master->sampleRate() : 0;
            const double left = ws->waveformDisplayLocation();
            // With 48000 samples per second and a left edge at 1.00001, the product 48000.48
            // rounds up to sample 48001, inside the view; the right edge rounds down instead.
            // Without a master layer the rate is 0 and the time stays as it is.
            if (rate > 0 && t == left)
                t = std::ceil(t * rate) / rate;
            else if (rate > 0 && t == left + ws->waveformDisplayLength())
                t = std::floor(t * rate) / rate;
            stream->setLocation(t);
        },
        [stream, resume] {
            if (resume)
                stream->unpause();
        });
}
