/*
 * Runs a handle's drag as a tracking session: drag events turn the pointer's position into a
 * snapped time, periodic events scroll the view while the pointer is past an edge, and a release
 * may add one last step to a zero crossing. The closures share one State, which holds the last
 * time given to the handler. They watch the bar through a QPointer, as it may be gone when they
 * run.
 */
#include "project/waveform/WaveformHandleDragTool.h"

#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/MouseEvent.h"
#include "platform/ui/TrackingSession.h"
#include "project/document/Workspace.h"
#include "project/timeline/QuantizingSuspension.h"
#include "project/waveform/WaveformViews.h"

#include <QPointer>

#include <algorithm>

void WaveformHandleDragTool::drag(double location, double length, double offset, quint64 snapOptions, bool zoom,
                                  WaveformBar::DragHandler handler, std::function<void()> onFinish,
                                  std::weak_ptr<GraphicsLayer> layer)
{
    WaveformBar& bar = m_bar;
    const auto ws = bar.currentWorkspace();
    if (!ws || !bar.waveformView() || !handler) {
        // Runs even when no drag starts, so a caller can set its own state before the call and
        // rely on clearing it here.
        if (onFinish)
            onFinish();
        return;
    }
    // A drag running now ends (and concludes its snapping) before this one
    // prepares.
    bar.waveformView()->cancelTracking();
    struct State {
        double last;
        bool handled = false;
        bool periodic = false;
        bool zoomLatch = false;
    };
    auto state = std::make_shared<State>(State{location});
    const bool snapping = snapOptions & WaveformBar::SnapToLandmarks;
    if (snapping)
        bar.prepareSnapping();
    if (snapOptions & WaveformBar::SnapNotToStart)
        bar.removeSnapLocation(location);

    QPointer<WaveformBar> self(&bar);
    Workspace* w = ws.get();
    // With a length, the end snaps first and the start after it, so a landmark near the start has
    // the last word. For length 2 and a landmark at 5, c = 3.01 puts the end at 5.01, which snaps
    // to 5 and gives a start of 3.
    const auto snap = [self, snapping, length](double c, const MouseEvent& e) {
        if (!snapping || e.isControlKeyDown())
            return c;
        if (length > 0)
            return self->snappedLocationForLocation(self->snappedLocationForLocation(c + length) - length);
        return self->snappedLocationForLocation(c);
    };
    const auto call = [state, handler](double c, const MouseEvent& e) {
        handler(c, e);
        // The zoom holds this time in place, and the release starts from it.
        state->last = c;
        state->handled = true;
    };

    TrackingSession session;
    session.layer = std::move(layer);
    const auto other = [self, w, state, zoom, offset, snap, call](const MouseEvent& e) {
        if (!self)
            return;
        if (zoom && e.deltaY != 0 && e.isCommandKeyDown()) {
            const double length = w->waveformDisplayLength();
            const double newLength = length * (e.deltaY > 0 ? 0.92 : 1.08);
            // The handle keeps its share of the view. With the view from 10 to 20 and the handle
            // at 12, f is 0.2, the new length 9.2 and the new start 12 - 1.84 = 10.16.
            const double f = length > 0 ? (state->last - w->waveformDisplayLocation()) / length : 0;
            {
                QuantizingSuspension suspended(*w);
                w->setWaveformDisplayLocation(state->last - f * newLength);
                w->setWaveformDisplayLength(newLength);
            }
            // From here on the drag only zooms: moves and edge scrolling are ignored.
            state->zoomLatch = true;
            return;
        }
        if (state->zoomLatch || e.deltaX == 0)
            return;
        const GraphicsLayer* ruler = self->horizontalRulerLayer().get();
        const double x = self->convertPointToLayer(e.point, ruler).x();
        const double maxX = ruler->bounds().right();
        // Past the edges the periodic handler moves the handle instead.
        if (x < 0 || x > maxX)
            return;
        call(snap(self->locationForPosition(std::clamp(x, 0.0, maxX) - offset), e), e);
        if (!state->periodic) {
            state->periodic = true;
            self->waveformView()->startPeriodicEvents(0, 0.05);
        }
    };
    session.dragged = other;
    session.periodic = [self, w, state, offset, snap, call, other](const MouseEvent& e) {
        if (!self)
            return;
        if (state->zoomLatch) {
            other(e);
            return;
        }
        const GraphicsLayer* ruler = self->horizontalRulerLayer().get();
        const double x = self->convertPointToLayer(self->waveformView()->mouseLocation(), ruler).x();
        const double maxX = ruler->bounds().right();
        const double length = w->waveformDisplayLength();
        const double width = ruler->frame().width();
        // The grab offset is in points and becomes time at the current zoom: 6 points on a ruler
        // 600 wide that shows 10 seconds are 0.1 seconds.
        const double offsetSeconds = width > 0 ? offset * length / width : 0;
        double candidate;
        if (x < 0) {
            // The further out the pointer, the faster the scroll: 40 points left of a view 10
            // seconds long move it back 0.2 at each event.
            const double location = w->waveformDisplayLocation() + (x / 100) * 0.05 * length;
            w->setWaveformDisplayLocation(location);
            candidate = location - offsetSeconds;
        } else if (x > maxX) {
            w->setWaveformDisplayLocation(w->waveformDisplayLocation() + ((x - maxX) / 100) * 0.05 * length);
            candidate = w->waveformDisplayLocation() + w->waveformDisplayLength() - offsetSeconds;
        } else {
            return;
        }
        call(snap(candidate, e), e);
    };
    session.released = [self, state, snapOptions, handler](const MouseEvent& e) {
        if (!self || (snapOptions & WaveformBar::NoZeroCrossingSnap) || !(snapOptions & WaveformBar::SnapToLandmarks)
            || !state->handled
            || e.isControlKeyDown())
            return;
        const double z = self->snappedToZeroForLocation(state->last);
        if (z != state->last)
            handler(z, e);
    };
    session.finish = [self, onFinish = std::move(onFinish)] {
        if (self)
            self->concludeSnapping();
        if (onFinish)
            onFinish();
    };
    bar.beginTracking(std::move(session));
}
