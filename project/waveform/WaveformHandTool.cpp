/*
 * Pans the waveform by dragging: the press sets up a tracking session whose callbacks shift the
 * workspace's display location and zero offset, then undo the press's temporary changes.
 */
#include "project/waveform/WaveformHandTool.h"

#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/MouseEvent.h"
#include "platform/ui/TrackingSession.h"
#include "project/document/Document.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformViews.h"

#include <QCursor>
#include <QPointer>

void WaveformHandTool::mouseDown(const MouseEvent&)
{
    WaveformBar& bar = m_bar;
    const auto doc = bar.document();
    const auto ws = bar.currentWorkspace();
    if (!doc || !ws || !bar.waveformView())
        return;
    // The view follows the playhead.
    const auto stream = std::dynamic_pointer_cast<Stream>(doc->stream());
    if (stream && stream->isPlaying() && bar.autoscroll() == QLatin1String("centered"))
        return;
    bar.waveformView()->setCursor(Qt::ClosedHandCursor);
    // Read before the flag is set, so that finish restores a suspension that was already on.
    const bool wasSuspended = ws->suspendWaveformDisplayLocationQuantizing();
    ws->setSuspendWaveformDisplayLocationQuantizing(true);
    TrackingSession session;
    // Becomes null if the bar is destroyed mid-drag, so both callbacks test it.
    QPointer<WaveformBar> self(&bar);
    session.dragged = [self, ws](const MouseEvent& e) {
        // Zero width skips the horizontal move. With width 800 and display length 80, deltaX 10
        // lowers the location by 1.
        const double width = self ? self->foregroundRangesLayer()->bounds().width() : 0;
        if (width > 0)
            ws->setWaveformDisplayLocation(ws->waveformDisplayLocation()
                                           - e.deltaX * (ws->waveformDisplayLength() / width));
        // As the hand always moved it: the scale and its product in single precision.
        const float scale = ws->waveformDisplayScalar() * -50.0f;
        // With scalar 1, deltaY 100 changes the offset by -2; doubling the scalar halves that.
        ws->setWaveformDisplayZeroOffset(float(ws->waveformDisplayZeroOffset() + e.deltaY / scale));
    };
    session.finish = [self, ws, wasSuspended] {
        // Needs no bar, as the flag lives on the workspace.
        ws->setSuspendWaveformDisplayLocationQuantizing(wasSuspended);
        if (self && self->waveformView())
            self->waveformView()->setCursor(Qt::OpenHandCursor);
    };
    bar.beginTracking(std::move(session));
}
