/*
 * A press picks the layers to move once, then hands a tracking session two callbacks that share
 * one step: drag events follow the pointer while it is over the ruler, periodic events scroll the
 * workspace while it is past an edge. Either way the step finds a target for the current layer and
 * moves the whole set by one amount, so the gaps between layers stay.
 */
#include "project/waveform/WaveformLayerDragTool.h"

#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/MouseEvent.h"
#include "platform/ui/TrackingSession.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformViews.h"

#include <QPointer>

#include <algorithm>

void WaveformLayerDragTool::mouseDown(const MouseEvent& event)
{
    WaveformBar& bar = m_bar;
    const auto ws = bar.currentWorkspace();
    const auto current = ws ? ws->currentLayer() : nullptr;
    if (!current || !bar.waveformView())
        return;
    bar.waveformView()->cancelTracking();
    // Distance from the layer's location to the pressed point, kept for the whole drag: pressed at
    // 5 with the layer at 3, a pointer at 6 targets 4.
    const double grab = bar.locationForEvent(event) - current->location();
    QList<std::shared_ptr<Layer>> set;
    for (const auto& layer : ws->layers()) {
        // Option wins when Shift is held too.
        if (layer == current || (event.isOptionKeyDown() && layer->location() >= current->location())
            || (!event.isOptionKeyDown() && event.isShiftKeyDown() && layer->location() <= current->location()))
            set.append(layer);
    }
    if (!set.contains(current))
        set.append(current);
    // The step holds the bar weakly, so it does nothing once the bar is gone, but shares ownership
    // of the workspace and layers.
    QPointer<WaveformBar> self(&bar);
    const auto step = [self, ws, current, set, grab](const MouseEvent& e, bool periodic) {
        if (!self)
            return;
        const QPointF point = periodic ? self->waveformView()->mouseLocation() : e.point;
        const GraphicsLayer* ruler = self->horizontalRulerLayer().get();
        const double x = self->convertPointToLayer(point, ruler).x();
        const double maxX = ruler->bounds().right();
        const double length = ws->waveformDisplayLength();
        double target = current->location();
        // With x at -50 and a displayed length of 10, a tick scrolls back by 0.25. The location is
        // read again after the set, so the layer lines up with the edge where the view now is.
        if (periodic && x < 0) {
            ws->setWaveformDisplayLocation(ws->waveformDisplayLocation() + (x / 100) * (length * 0.05));
            target = std::max(0.0, ws->waveformDisplayLocation() - grab);
        } else if (periodic && x > maxX) {
            ws->setWaveformDisplayLocation(ws->waveformDisplayLocation() + ((x - maxX) / 100) * (length * 0.05));
            target = std::max(0.0, ws->waveformDisplayLocation() + ws->waveformDisplayLength() - grab);
        } else if (!periodic && x >= 0 && x <= maxX) {
            target = std::max(0.0, self->locationForPosition(x) - grab);
        }
        // The set stops together at 0 instead of its earlier layers piling up
        // there one by one.
        double lowest = current->location();
        for (const auto& layer : set)
            lowest = std::min(lowest, layer->location());
        // With layers at 2 and 5, the latter current, a target of 1 asks for -4 but gets -2: they
        // end at 0 and 3.
        const double delta = std::max(target - current->location(), -std::max(0.0, lowest));
        if (delta == 0)
            return;
        for (const auto& layer : set)
            layer->setLocation(layer->location() + delta);
    };
    TrackingSession session;
    session.dragged = [step](const MouseEvent& e) { step(e, false); };
    session.periodic = [step](const MouseEvent& e) { step(e, true); };
    bar.beginTracking(std::move(session));
    bar.waveformView()->startPeriodicEvents(0, 0.05);
}
