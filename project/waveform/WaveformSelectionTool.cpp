/*
 * Turns a press on the waveform into playback from that point, a selection chosen by click count,
 * or a dragged selection. A drag keeps a fixed anchor and a moving end in state shared by its
 * closures, and rewrites the workspace's selection from the two at each step. Pointer moves set
 * the moving end with snapping, while periodic ticks scroll the view when the pointer is outside
 * it. The closures hold what they need, so the tool itself may be gone before the drag ends.
 */
#include "project/waveform/WaveformSelectionTool.h"

#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/MouseEvent.h"
#include "platform/ui/TrackingSession.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/PlaybackInstructions.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformViews.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

void WaveformSelectionTool::mouseDown(const MouseEvent& event)
{
    WaveformBar& bar = m_bar;
    const auto doc = bar.document();
    const auto ws = bar.currentWorkspace();
    // Command is tested first and so wins over any click count. The press then leaves the
    // selection alone.
    if (event.isCommandKeyDown()) {
        const auto stream = doc ? std::dynamic_pointer_cast<Stream>(doc->stream()) : nullptr;
        if (!stream)
            return;
        PlaybackInstructions instructions = PlaybackInstructions::instructionsForKey(doc->playbackInstructionsKey());
        instructions.setStartIdentifier(std::max(0.0, bar.locationForEvent(event)));
        instructions.setStartWithPreRoll(false);
        stream->playWithInstructions(instructions);
    } else if (event.clickCount == 3) {
        ws->setSelectionRange({0, ws->length()});
    } else if (event.clickCount == 2) {
        // Between the nearest label boundaries on either side; one exactly
        // at the click counts for neither.
        const double t = bar.locationForEvent(event);
        // Distances start at the whole length's two ends, which serve where no label boundary is
        // nearer. In a length of 20 with labels at 2 to 4 and 7 to 9, a click at 5 gives 1 before
        // and 2 after, selecting 4 to 7.
        double before = t, after = ws->length() - t;
        if (const auto layer = ws->currentLayer())
            for (const auto& label : layer->labels())
                for (const double b : {label->location(), label->end()}) {
                    if (b < t)
                        before = std::min(before, t - b);
                    else if (b > t)
                        after = std::min(after, b - t);
                }
        ws->setSelectionRange({t - before, before + after});
    } else {
        dragSelectionRange(event);
    }
}

void WaveformSelectionTool::dragSelectionRange(const MouseEvent& event)
{
    WaveformBar& bar = m_bar;
    const auto ws = bar.currentWorkspace();
    if (!ws || !bar.waveformView())
        return;
    // An earlier tracking session is ended before the selection is read and the new drag is set
    // up.
    bar.waveformView()->cancelTracking();
    const double p0 = std::max(0.0, bar.locationForEvent(event));
    const _NSDoubleRange s = ws->selectionRange();
    const bool extending = event.isShiftKeyDown();
    double anchor = p0;
    if (extending) {
        // Shift keeps the edge farther from the press. With 2 to 6 selected, a press at 5 anchors
        // at 2 and gives 2 to 5. Option inside the selection reverses the choice: the same press
        // anchors at 6 and gives 5 to 6.
        const double mid = s.location + s.length * 0.5;
        bool fromStart = p0 > mid;
        if (event.isOptionKeyDown() && s.location <= p0 && p0 <= s.location + s.length)
            fromStart = p0 <= mid;
        anchor = fromStart ? s.location : s.location + s.length;
        ws->setSelectionRange({std::min(anchor, p0), std::abs(p0 - anchor)});
    } else {
        ws->setSelectionRange({p0, 0});
    }
    struct State {
        double anchor;
        double current;
    };
    auto state = std::make_shared<State>(State{anchor, p0});
    // Paired with concludeSnapping() in the session's finish handler.
    bar.prepareSnapping();

    QPointer<WaveformBar> self(&bar);
    const auto step = [self, ws, state](const MouseEvent& e, bool periodic) {
        if (!self)
            return;
        // A tick can come while the pointer rests, so it asks the view where the mouse is now.
        const QPointF point = periodic ? self->waveformView()->mouseLocation() : e.point;
        const GraphicsLayer* ruler = self->horizontalRulerLayer().get();
        const double x = self->convertPointToLayer(point, ruler).x();
        const double maxX = ruler->bounds().right();
        const double length = ws->waveformDisplayLength();
        if (periodic) {
            // Scrolls only; no snapping.
            if (x < 0) {
                // Scrolling speeds up with distance: 50 points left of the ruler in a 10-second
                // view moves it back 0.25 seconds per tick.
                ws->setWaveformDisplayLocation(ws->waveformDisplayLocation() + (x / 100) * 0.05 * length);
                // The location is read back after being set, so the selection ends at the edge the
                // workspace really has.
                state->current = std::max(0.0, ws->waveformDisplayLocation());
            } else if (x > maxX) {
                ws->setWaveformDisplayLocation(ws->waveformDisplayLocation() + ((x - maxX) / 100) * 0.05 * length);
                state->current = std::max(0.0, ws->waveformDisplayLocation() + ws->waveformDisplayLength());
            }
        } else {
            // Pointer moves are held to the visible ruler; going beyond it is left to the ticks.
            state->current = std::max(0.0, self->locationForPosition(std::clamp(x, 0.0, maxX)));
            if (!e.isControlKeyDown())
                state->current = self->snappedLocationForLocation(state->current);
        }
        const auto layer = ws->currentLayer();
        if (self->allowSeparateChannelSelection() && layer) {
            // Each lane's band reaches a quarter lane into its neighbours, so
            // a pointer near a boundary takes both.
            const GraphicsLayer* background = self->waveformBackgroundLayer().get();
            const double n = std::max<double>(1, double(layer->countOfChannels()));
            const QRectF r = background->frame().adjusted(1, 1, -1, -1);
            const double height = r.height(), h = height / n;
            const double y = self->convertPointToLayer(point, background).y();
            IndexSet lanes;
            for (int i = 0; i < int(n); ++i) {
                // Two lanes in a height of 200 give lane 0 the band 75 to 225 and lane 1 the band
                // -25 to 125, so y 90 takes both and y 150 just lane 0. Outside every band the set
                // stays empty, which the overlay paints as all lanes.
                const double m = height + 0.25 * h - i * h;
                if (m - 1.5 * h < y && y < m)
                    lanes.addIndex(IndexSet::Index(i));
            }
            layer->setSelectionRangeChannelIndexes(lanes);
        } else if (layer) {
            layer->setSelectionRangeChannelIndexes(IndexSet());
        }
        ws->setSelectionRange({std::min(state->anchor, state->current), std::abs(state->current - state->anchor)});
    };
    TrackingSession session;
    session.dragged = [step](const MouseEvent& e) { step(e, false); };
    session.periodic = [step](const MouseEvent& e) { step(e, true); };
    const bool controlAtPress = event.isControlKeyDown();
    // Control as it was at the press decides whether the moving end goes to a zero. When
    // extending, the anchor is an existing edge of the selection and must stay exactly where it
    // was.
    session.released = [self, ws, state, controlAtPress, extending](const MouseEvent&) {
        if (!self)
            return;
        if (!controlAtPress)
            state->current = self->snappedToZeroForLocation(state->current);
        if (!extending)
            state->anchor = self->snappedToZeroForLocation(state->anchor);
        ws->setSelectionRange({std::min(state->anchor, state->current), std::abs(state->current - state->anchor)});
    };
    session.finish = [self] {
        if (self)
            self->concludeSnapping();
    };
    bar.beginTracking(std::move(session));
    bar.waveformView()->startPeriodicEvents(0, 0.05);
}
