/*
 * Answers a press in the waveform bar by changing which stretch of the current workspace is on
 * display. A Command press gives the bar a tracking session whose closures draw the zoom band and
 * apply it when the drag finishes; other presses act at once. The closures share their state
 * through a shared pointer and hold the bar weakly, so they need neither this tool object nor a
 * living bar.
 */
#include "project/waveform/WaveformMagnifyTool.h"

#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/MouseEvent.h"
#include "platform/ui/TrackingSession.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/BarCursors.h"

#include <QCursor>
#include <QPointer>

#include <algorithm>
#include <cmath>

void WaveformMagnifyTool::mouseDown(const MouseEvent& event)
{
    WaveformBar& bar = m_bar;
    const auto ws = bar.currentWorkspace();
    if (!ws || !bar.waveformView())
        return;
    if (event.isCommandKeyDown()) {
        // Zoom to a dragged band; a press without a drag changes nothing.
        bar.waveformView()->cancelTracking();
        const double x0 = bar.convertPointToLayer(event.point, bar.foregroundRangesLayer().get()).x();
        const double h = bar.foregroundRangesLayer()->bounds().height();
        bar.zoomRangeLayer()->setFrame(QRectF(x0, 0, 0, h));
        bar.zoomRangeLayer()->setOpacity(1);
        struct State {
            double x = 0;
            bool moved = false;
        };
        auto state = std::make_shared<State>();
        QPointer<WaveformBar> self(&bar);
        TrackingSession session;
        session.dragged = [self, state, x0, h](const MouseEvent& e) {
            if (!self)
                return;
            const GraphicsLayer* ranges = self->foregroundRangesLayer().get();
            // Dragging past either edge of the layer selects up to that edge.
            state->x = std::clamp(self->convertPointToLayer(e.point, ranges).x(), 0.0, ranges->bounds().width());
            state->moved = true;
            // A band dragged leftwards has its origin at the pointer.
            self->zoomRangeLayer()->setFrame(QRectF(std::min(x0, state->x), 0, std::abs(state->x - x0), h));
        };
        session.finish = [self, ws, state, x0] {
            if (!self)
                return;
            self->zoomRangeLayer()->setOpacity(0);
            if (!state->moved)
                return;
            // Both ends are turned into times before the display changes, since that mapping
            // depends on the display range. With 0 to 10 s shown across 1000 points, a drag from
            // 600 to 200 gives 6 and 2, hence location 2 and length 4.
            const double t0 = self->locationForPosition(x0), t1 = self->locationForPosition(state->x);
            ws->setWaveformDisplayLocation(std::min(t0, t1));
            ws->setWaveformDisplayLength(std::abs(t1 - t0));
        };
        bar.beginTracking(std::move(session));
        return;
    }
    // The first press of the double-click came with a count of 1 and has already zoomed out; this
    // replaces its result.
    if (event.isOptionKeyDown() && event.clickCount == 2) {
        ws->setWaveformDisplayLocation(0);
        ws->setWaveformDisplayLength(ws->length());
        return;
    }
    const double length = ws->waveformDisplayLength();
    // A length of 12 becomes 8, or 18 with Option, so one step in and one out cancel.
    bar.setWaveformDisplayLength(event.isOptionKeyDown() ? length * 1.5 : length / 1.5, bar.locationForEvent(event));
}

QCursor WaveformMagnifyTool::cursor(Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::ControlModifier)
        return QCursor(Qt::CrossCursor);
    return modifiers & Qt::AltModifier ? BarCursors::zoomOutCursor() : BarCursors::zoomInCursor();
}
