// The destination bar's pointer: the cursor, presses by cursor mode, the
// zoom-range, hand, selection and handle drags, snapping, wheel and pinch.
// Everything goes to the destination workspace, whichever is current.

#include "project/bars/DestinationBar.h"

#include "platform/ui/MouseEvent.h"
#include "project/arrangement/QBLAudioArrangementAsset.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/bars/DestinationRulers.h"
#include "project/bars/DestinationViews.h"
#include "project/core/QBLTimeFormatter.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/timeline/QuantizingSuspension.h"
#include "project/window/BarCursors.h"

#include <QCursor>
#include <QKeyEvent>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// Turns pointer input over the destination bar into changes of the destination workspace. A press
// is sorted by cursor mode, modifiers and click count, and a drag becomes a TrackingSession that
// beginTracking hands to the waveform view. The session's callbacks share their state through a
// shared pointer, hold the bar weakly and look the workspace up again on each event. Drags that
// snap call prepareSnapping at the start and concludeSnapping in finish, so finish has to run
// however the drag ends. Wheel and pinch events need no session and are applied one by one.
std::shared_ptr<Stream> streamOf(const std::shared_ptr<Document>& document)
{
    return document ? std::dynamic_pointer_cast<Stream>(document->stream()) : nullptr;
}

}  // namespace

QCursor DestinationBar::zoomCursor(bool out)
{
    return out ? BarCursors::zoomOutCursor() : BarCursors::zoomInCursor();
}

// ---- the cursor

bool DestinationBar::isPointerInWaveformArea() const
{
    // Being true implies that the waveform view exists, which updateCursor relies on when it sets
    // the cursor without a further check.
    return m_waveformView && m_foregroundRangesLayer
           && m_foregroundRangesLayer->frame().contains(m_waveformView->mouseLocation());
}

void DestinationBar::updateCursor()
{
    // Leaves the cursor alone when the bar is collapsed or the pointer is elsewhere, so that other
    // views' cursors are not overwritten.
    if (!isExpanded() || !isPointerInWaveformArea())
        return;
    const std::optional<MouseEvent> current = MouseEvent::current();
    const Qt::KeyboardModifiers modifiers = current ? current->modifiers : Qt::NoModifier;
    QCursor cursor(Qt::IBeamCursor);
    if (m_cursorMode == QLatin1String("magnify")) {
        // Command wins over Option, matching mouseDownInWaveform, where a Command press in this
        // mode drags out a range whatever else is held.
        if (modifiers & Modifier::Command)
            cursor = QCursor(Qt::CrossCursor);
        else
            cursor = zoomCursor(modifiers & Modifier::Option);
    } else if (m_cursorMode == QLatin1String("shift")) {
        cursor = QCursor(Qt::OpenHandCursor);
    }
    m_waveformView->setCursor(cursor);
}

void DestinationBar::flagsChangedNotification(const Notification& notification)
{
    // The key event is the current event now: the cursor reads its keys.
    if (const auto* key = static_cast<const QKeyEvent*>(notification.object)) {
        // Only the modifiers are replaced; the rest of the current event, if there is one, stays
        // as it was. The notification's object has to be a QKeyEvent or null, because the cast
        // does not check it.
        MouseEvent event = MouseEvent::current().value_or(MouseEvent());
        event.modifiers = key->modifiers();
        MouseEvent::setCurrent(event);
    }
    if (isPointerInWaveformArea())
        updateCursor();
}

void DestinationBar::mouseMoved(const MouseEvent&) { updateCursor(); }

// ---- presses

void DestinationBar::beginTracking(TrackingSession session)
{
    // Without a view no drag can run, so the session is ended on the spot. Its finish still has to
    // run, as it is what ends a quantizing suspension or concludes the snapping begun by the
    // caller.
    if (!m_waveformView) {
        if (session.cancelled)
            session.cancelled();
        if (session.finish)
            session.finish();
        return;
    }
    const auto ws = destinationWorkspace();
    // A session that brings its own undo manager keeps it; the others record with the destination
    // workspace.
    if (!session.undoManager && ws)
        session.undoManager = ws->undoManager();
    // The workspace (and its undo manager) lives until the group closes.
    session.finish = [ws, finish = std::move(session.finish)] {
        if (finish)
            finish();
    };
    m_waveformView->beginTracking(std::move(session));
}

void DestinationBar::mouseDownInWaveform(const MouseEvent& event)
{
    const auto ws = destinationWorkspace();
    const bool command = event.isCommandKeyDown();
    if (m_cursorMode == QLatin1String("magnify")) {
        if (command) {
            zoomRangeDrag(event);
        } else if (ws && event.isOptionKeyDown() && event.clickCount == 2) {
            // Option with a double click shows the whole workspace, from 0 to its length.
            ws->setWaveformDisplayLocation(0);
            ws->setWaveformDisplayLength(ws->length());
        } else if (const auto t = ws ? locationForEvent(event) : std::nullopt) {
            const double d = ws->waveformDisplayLength();
            // Zooms about the pressed time by a factor of 1.5: a display length of 30 becomes 20,
            // or 45 with Option. This goes through the bar's own method, which takes the focus,
            // and not straight to the workspace.
            setWaveformDisplayLength(event.isOptionKeyDown() ? d * 1.5 : d / 1.5, *t);
        }
        return;
    }
    // Outside magnify mode a Command press does nothing in the waveform.
    if (command)
        return;
    if (m_cursorMode == QLatin1String("shift")) {
        handDrag(event);
        return;
    }
    // A multiple click arrives as one press after another, so a triple click has already gone
    // through the single and double click branches. Each later branch replaces the selection they
    // made.
    if (event.clickCount == 3) {
        if (ws)
            ws->setSelectionRange({0, ws->length()});
    } else if (event.clickCount == 2) {
        selectBetweenLabels(event);
    } else {
        dragSelectionRange(event);
    }
}

void DestinationBar::selectBetweenLabels(const MouseEvent& event)
{
    const auto layer = destinationLayer();
    const auto ws = layer ? layer->workspace() : nullptr;
    const auto t = locationForEvent(event);
    if (!ws || !t)
        return;
    // Starts with the distances to 0 and to the workspace's end, which hold when no label lies on
    // that side, and narrows them to the nearest label edge. With range labels at 2 to 10 and 20
    // to 30, a click at 15 gives 5 and 5, hence a selection from 10 to 20. Both edges of a label
    // count, so a click inside a range label stays within it. An edge exactly at the click is
    // skipped.
    double before = *t, after = ws->length() - *t;
    for (const auto& label : layer->labels())
        for (const double v : {label->location(), label->end()}) {
            if (v < *t)
                before = std::min(before, *t - v);
            else if (v > *t)
                after = std::min(after, v - *t);
        }
    ws->setSelectionRange({*t - before, before + after});
}

void DestinationBar::zoomRangeDrag(const MouseEvent& event)
{
    const GraphicsLayer* ranges = m_foregroundRangesLayer.get();
    if (!ranges)
        return;
    struct State {
        double x0;
        // Stays empty until the pointer moves, which is how finish tells a plain click, which
        // zooms nothing, from a drag.
        std::optional<double> x;  // the last converted point, once dragged
    };
    auto state = std::make_shared<State>(State{convertPointToLayer(event.point, ranges).x(), std::nullopt});
    const double height = ranges->bounds().height();
    m_zoomRangeLayer->setFrame(QRectF(state->x0, 0, 0, height));
    m_zoomRangeLayer->setOpacity(1);
    QPointer<DestinationBar> self(this);
    TrackingSession session;
    session.dragged = [self, state, height](const MouseEvent& e) {
        if (!self)
            return;
        const GraphicsLayer* ranges = self->m_foregroundRangesLayer.get();
        const double x = std::clamp(self->convertPointToLayer(e.point, ranges).x(), 0.0, ranges->bounds().width());
        state->x = x;
        // Dragging to the left gives a negative width; normalized() swaps the edges so that the
        // rectangle is still drawn.
        self->m_zoomRangeLayer->setFrame(QRectF(state->x0, 0, x - state->x0, height).normalized());
    };
    session.finish = [self, state] {
        if (!self)
            return;
        // Hidden before any of the early returns below, so the rectangle never outlasts the drag.
        self->m_zoomRangeLayer->setOpacity(0);
        const auto ws = self->destinationWorkspace();
        if (!ws || !state->x)
            return;
        const auto t0 = self->locationForPosition(state->x0);
        const auto t1 = self->locationForPosition(*state->x);
        if (!t0 || !t1)
            return;
        // The drag may have gone either way: times of 4 and then 2 give a display starting at 2
        // with length 2.
        ws->setWaveformDisplayLocation(std::min(*t0, *t1));
        ws->setWaveformDisplayLength(std::abs(*t1 - *t0));
    };
    beginTracking(std::move(session));
}

void DestinationBar::handDrag(const MouseEvent&)
{
    if (!m_waveformView)
        return;
    m_waveformView->setCursor(QCursor(Qt::ClosedHandCursor));
    const auto ws = destinationWorkspace();
    // Held for the drag: a hand drag moves freely, off the quantizing grid.
    auto suspension = ws ? std::make_shared<QuantizingSuspension>(*ws) : nullptr;
    QPointer<DestinationBar> self(this);
    TrackingSession session;
    // The workspace is looked up for each event, so a drag goes on quietly doing nothing once
    // there is no destination.
    session.dragged = [self](const MouseEvent& e) {
        const auto ws = self ? self->destinationWorkspace() : nullptr;
        if (!ws)
            return;
        const double width = self->m_foregroundRangesLayer->bounds().width();
        // Converts points to time so that the waveform stays under the hand: with a width of 500
        // and a display length of 10, moving right by 50 lowers the location by 1.
        if (width > 0)
            ws->setWaveformDisplayLocation(ws->waveformDisplayLocation()
                                           - e.deltaX * ws->waveformDisplayLength() / width);
        const float scalar = ws->waveformDisplayScalar();
        // The greater the vertical scale, the smaller the shift for the same movement. With a
        // scalar of 2 the divisor is -100, so a deltaY of 10 changes the offset by -0.1. A scalar
        // of 0 is left out to avoid dividing by zero.
        const float divisor = scalar * -50.0f;
        if (divisor != 0)
            ws->setWaveformDisplayZeroOffset(float(double(ws->waveformDisplayZeroOffset()) + e.deltaY / divisor));
    };
    session.finish = [self, suspension]() mutable {
        // Reset by hand so that quantizing returns at the moment the drag finishes, not whenever
        // the session's callbacks happen to be destroyed. This is also why the lambda is mutable.
        suspension.reset();
        if (self && self->m_waveformView)
            self->m_waveformView->setCursor(QCursor(Qt::OpenHandCursor));
    };
    beginTracking(std::move(session));
}

// ---- the selection drag

void DestinationBar::dragSelectionRange(const MouseEvent& event)
{
    const auto ws = destinationWorkspace();
    const auto pressed = locationForEvent(event);
    if (!ws || !pressed || !m_waveformView)
        return;
    struct State {
        double anchor;
        double t;
    };
    const double t = std::max(0.0, *pressed);
    const _NSDoubleRange s = ws->selectionRange();
    const bool extending = event.isShiftKeyDown();
    double anchor = t;
    if (extending) {
        const double mid = s.location + s.length / 2;
        const bool inside = s.location <= t && t <= s.location + s.length;
        const bool farEdge = inside && event.isOptionKeyDown();
        // Shift keeps one edge and moves the other to the press. With a selection from 10 to 20, a
        // press at 18 keeps 10 and gives 10 to 18, a press at 12 keeps 20, and a press at 25 keeps
        // 10. Option inside the selection turns the choice round: at 18 it keeps 20, leaving 18 to
        // 20.
        anchor = (farEdge ? t <= mid : t > mid) ? s.location : s.location + s.length;
    }
    // The press takes effect at once, before any movement. Without Shift the anchor equals the
    // pressed time, so the old selection collapses to an empty one there.
    ws->setSelectionRange({std::min(anchor, t), std::abs(t - anchor)});
    auto state = std::make_shared<State>(State{anchor, t});
    prepareSnapping();

    QPointer<DestinationBar> self(this);
    const auto apply = [self, state] {
        const auto layer = self ? self->destinationLayer() : nullptr;
        const auto ws = layer ? layer->workspace() : nullptr;
        if (!ws)
            return;
        layer->setSelectionRangeChannelIndexes(IndexSet());
        ws->setSelectionRange({std::min(state->anchor, state->t), std::abs(state->t - state->anchor)});
    };
    TrackingSession session;
    session.dragged = [self, state, apply](const MouseEvent& e) {
        if (!self)
            return;
        const GraphicsLayer* ruler = self->m_horizontalRulerLayer.get();
        // The pointer is held to the ruler here, so a movement beyond an edge selects up to that
        // edge; going further is left to the periodic handler, which scrolls.
        const double x = std::clamp(self->convertPointToLayer(e.point, ruler).x(), 0.0, ruler->bounds().right());
        const auto t = self->locationForPosition(x);
        if (!t)
            return;
        state->t = std::max(0.0, *t);
        // Control held during the movement gives the exact time, without snapping.
        if (!e.isControlKeyDown())
            state->t = self->snappedLocationForLocation(state->t);
        apply();
    };
    session.periodic = [self, state, apply](const MouseEvent&) {
        const auto ws = self ? self->destinationWorkspace() : nullptr;
        if (!ws)
            return;
        const GraphicsLayer* ruler = self->m_horizontalRulerLayer.get();
        const double x = self->convertPointToLayer(self->m_waveformView->mouseLocation(), ruler).x();
        const double maxX = ruler->bounds().right();
        // Scrolling speeds up with the distance beyond the edge: each tick moves 5 percent of the
        // display length per 100 points. With a length of 10 and the pointer 50 points to the
        // left, a tick moves the display by -0.25.
        const double step = ws->waveformDisplayLength() * 0.05;
        if (x < 0) {
            ws->setWaveformDisplayLocation(ws->waveformDisplayLocation() + (x / 100) * step);
            // The location is read back after being set, so the selection's moving end follows the
            // display as the workspace actually has it. It never goes below 0.
            state->t = std::max(0.0, ws->waveformDisplayLocation());
        } else if (x > maxX) {
            ws->setWaveformDisplayLocation(ws->waveformDisplayLocation() + ((x - maxX) / 100) * step);
            state->t = std::max(0.0, ws->waveformDisplayLocation() + ws->waveformDisplayLength());
        }
        apply();
    };
    // A release and a cancel both end at the last time reached.
    const bool zeroSnap = !event.isControlKeyDown();
    session.finish = [self, state, zeroSnap, extending] {
        if (!self)
            return;
        if (zeroSnap) {
            state->t = self->snappedToZeroForLocation(state->t);
            // An extending drag keeps its anchor, since that is an edge of the earlier selection
            // and not a point the user has just set.
            if (!extending)
                state->anchor = self->snappedToZeroForLocation(state->anchor);
        }
        if (const auto ws = self->destinationWorkspace())
            ws->setSelectionRange({std::min(state->anchor, state->t), std::abs(state->t - state->anchor)});
        if (self->m_waveformView)
            self->m_waveformView->stopPeriodicEvents();
        self->concludeSnapping();
    };
    beginTracking(std::move(session));
    m_waveformView->startPeriodicEvents(0, 0.05);
}

// ---- the handle drag

void DestinationBar::dragHandleAtLocation(double location, double offset, std::function<void(double)> handler)
{
    if (!m_waveformView || !handler)
        return;
    // A drag running now ends (and concludes its snapping) before this one
    // prepares.
    m_waveformView->cancelTracking();
    prepareSnapping();
    // Must follow prepareSnapping, which builds the list. The handle's own starting time is taken
    // out, or the handle would keep snapping back to where it came from.
    removeSnapLocation(location);
    struct State {
        double current;
        bool moved = false;
        bool periodic = false;
        bool zoomLatch = false;
        bool control = false;  // on the last event
    };
    auto state = std::make_shared<State>(State{location});
    QPointer<DestinationBar> self(this);
    // Each new time goes through here, so that finish knows the last one and whether there was
    // any. A press without movement never reaches the handler.
    const auto call = [state, handler](double t) {
        state->current = t;
        state->moved = true;
        handler(t);
    };
    const auto other = [self, state, offset, call](const MouseEvent& e) {
        const auto ws = self ? self->destinationWorkspace() : nullptr;
        if (!ws)
            return;
        if (e.deltaY != 0 && e.isCommandKeyDown()) {
            const double length = ws->waveformDisplayLength();
            const double newLength = length * (e.deltaY < 0 ? 1.08 : 0.92);
            // The handle's share of the display is kept through the zoom. With the handle at 6 in
            // a display from 2 with length 10 the share is 0.4; at the new length of 9.2 the
            // display starts at 2.32, and the handle stays at the same point on screen.
            const double r = length > 0 ? (state->current - ws->waveformDisplayLocation()) / length : 0;
            {
                // Covers just these two writes, so the display can take values off the grid that
                // keep the handle in place.
                QuantizingSuspension suspended(*ws);
                ws->setWaveformDisplayLocation(state->current - r * newLength);
                ws->setWaveformDisplayLength(newLength);
            }
            // Once the drag has zoomed, it no longer moves the handle until the next press, so
            // sideways drift during the zoom does not shift it.
            state->zoomLatch = true;
        }
        if (state->zoomLatch || e.deltaX == 0)
            return;
        const GraphicsLayer* ruler = self->m_horizontalRulerLayer.get();
        const double x = self->convertPointToLayer(e.point, ruler).x();
        // Beyond the ruler the periodic handler takes over, scrolling the display and moving the
        // handle with it.
        if (x < 0 || x > ruler->bounds().right())
            return;
        // The offset is where the pointer took hold of the handle; subtracting it keeps the handle
        // from jumping to the pointer.
        const auto t = self->locationForPosition(x - offset);
        if (!t)
            return;
        call(e.isControlKeyDown() ? *t : self->snappedLocationForLocation(*t));
        // Ticks begin with the first real movement, so pressing a handle close to an edge does not
        // scroll by itself.
        if (!state->periodic) {
            state->periodic = true;
            self->m_waveformView->startPeriodicEvents(0, 0.05);
        }
    };
    TrackingSession session;
    session.dragged = [state, other](const MouseEvent& e) {
        state->control = e.isControlKeyDown();
        other(e);
    };
    session.periodic = [self, state, offset, call, other](const MouseEvent& e) {
        if (state->zoomLatch) {
            other(e);
            return;
        }
        const auto ws = self ? self->destinationWorkspace() : nullptr;
        if (!ws)
            return;
        const GraphicsLayer* ruler = self->m_horizontalRulerLayer.get();
        const double x = self->convertPointToLayer(self->m_waveformView->mouseLocation(), ruler).x();
        const double maxX = ruler->bounds().right();
        const double length = ws->waveformDisplayLength();
        const double width = ruler->frame().width();
        // The grip offset expressed as time, needed because the edges are known as times here:
        // with a length of 10 over a width of 500, an offset of 5 is 0.1.
        const double offsetTime = width > 0 ? length / width * offset : 0;
        if (x < 0) {
            const double l = ws->waveformDisplayLocation() + (x / 100) * (length * 0.05);
            ws->setWaveformDisplayLocation(l);
            call(l - offsetTime);
        } else if (x > maxX) {
            ws->setWaveformDisplayLocation(ws->waveformDisplayLocation() + ((x - maxX) / 100) * (length * 0.05));
            call(ws->waveformDisplayLocation() + ws->waveformDisplayLength() - offsetTime);
        }
    };
    session.released = [state](const MouseEvent& e) { state->control = e.isControlKeyDown(); };
    // A release and a cancel both end at the last time reached; the keys of
    // the last event decide the zero crossing.
    session.finish = [self, state, handler] {
        if (!self)
            return;
        // The handler hears of the zero crossing only when it differs from the last time reported,
        // which avoids a second, identical change.
        if (state->moved && !state->control)
            if (const double z = self->snappedToZeroForLocation(state->current); z != state->current)
                handler(z);
        if (state->periodic && self->m_waveformView)
            self->m_waveformView->stopPeriodicEvents();
        self->concludeSnapping();
        self->updateCursor();
    };
    beginTracking(std::move(session));
}

// ---- snapping

void DestinationBar::prepareSnapping()
{
    if (snap() == QLatin1String("off"))
        return;
    std::vector<double> locations;
    const auto destination = destinationLayer();
    const auto ws = destination ? destination->workspace() : nullptr;
    // Cleared ahead of the early return, so that without a destination workspace neither locations
    // nor a time unit remain from an earlier drag.
    m_snapTimeUnit = 0;
    if (!ws) {
        m_snapLocations = std::move(locations);
        return;
    }
    for (const auto& layer : ws->layers())
        if (layer == destination || snapToAllLayers())
            addSnapLocationsOfLayer(*layer, locations);
    keepSnapLocations(std::move(locations));
    const auto doc = document();
    m_snapTimeUnit = timeUnitForSnapping(doc ? doc->timeFormat() : 15, *ws);
}

double DestinationBar::snapViewWidth(const Workspace&) const
{
    return m_horizontalRulerLayer ? m_horizontalRulerLayer->frame().width() : 0;
}

// ---- wheel and pinch

void DestinationBar::scrollWheel(const MouseEvent& event)
{
    const auto ws = destinationWorkspace();
    // Option with Control scrolls the stack of bars (the view passes it on).
    if (!ws || (event.isOptionKeyDown() && event.isControlKeyDown()))
        return;
    const double dx = event.deltaX, dy = event.deltaY;
    // Length, scale and time per point are read once before anything is written, so the amounts
    // are computed from the state the event found.
    const double length = ws->waveformDisplayLength();
    const double width = m_horizontalRulerLayer ? m_horizontalRulerLayer->frame().width() : 0;
    const double step = width > 0 ? length / width : 0;
    const float scalar = ws->waveformDisplayScalar();
    // The direction depends on Command: with a length of 10 and a fraction of 0.1, the display
    // becomes 9 about the pointer with Command, and 11 without it. Should the pointer have no
    // time, the Command zoom is skipped.
    const auto zoomHorizontally = [&](double fraction) {
        if (event.isCommandKeyDown()) {
            if (const auto at = locationForEvent(event))
                setWaveformDisplayLength(length - length * fraction, *at);
        } else {
            setWaveformDisplayLength(length + length * fraction);
        }
    };
    // Events with a phase belong to a continuous gesture and carry fine deltas, so they are scaled
    // down far more than the wheel steps handled further on. In this branch the modifiers pick a
    // single effect for each event.
    if (event.phase != MouseEvent::Phase::None) {
        // Each event is whole: a gesture whose end never comes leaves
        // nothing suspended.
        QuantizingSuspension suspended(*ws);
        if (event.isOptionKeyDown() && event.isShiftKeyDown()) {
            ws->setWaveformDisplayScalar(float(scalar + scalar * (dy / -1000)));
        } else if (event.isOptionKeyDown()) {
            zoomHorizontally(dx / 1000);
        } else if (!event.isShiftKeyDown()) {
            const auto stream = streamOf(document());
            // While a stream plays with centered autoscroll, sideways scrolling is dropped, since
            // it would pull against the display's following of the playback.
            if (!(stream && stream->isPlaying() && autoscroll() == QLatin1String("centered")))
                ws->setWaveformDisplayLocation(ws->waveformDisplayLocation() - dx * step);
        } else if (const float divisor = scalar * -100.0f; divisor != 0) {
            ws->setWaveformDisplayZeroOffset(float(ws->waveformDisplayZeroOffset() + dy / divisor));
        }
        return;
    }
    if (event.isOptionKeyDown()) {
        // With Command the first step zooms about the pointer.
        if (event.isCommandKeyDown()) {
            if (const auto at = locationForEvent(event))
                setWaveformDisplayLength(length - (dx / 10) * length, *at);
        } else {
            // A wheel step counts for a tenth of the length: from 20, a dx of 1 gives 22, or 18
            // with Command.
            setWaveformDisplayLength(length + (dx / 10) * length);
        }
        // Read again instead of using the value from the start, so that the scale builds on
        // whatever the length change left behind. A dy of 1 multiplies it by 0.9.
        const float now = ws->waveformDisplayScalar();
        ws->setWaveformDisplayScalar(float(now + now * (dy / -10)));
        return;
    }
    // An unmodified wheel step moves both axes in one event. Each sideways unit counts as ten
    // points: at 0.02 per point, a dx of 3 moves the display by 0.6.
    QuantizingSuspension suspended(*ws);
    ws->setWaveformDisplayLocation(ws->waveformDisplayLocation() - (dx * 10) * step);
    if (const float divisor = scalar * -10.0f; divisor != 0)
        ws->setWaveformDisplayZeroOffset(float(ws->waveformDisplayZeroOffset() + dy / divisor));
}
