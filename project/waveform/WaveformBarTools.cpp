// The choice of tool for a press ("magnify" and "shift" are tool objects in
// their own files), the "normal" tool, the rubber band, moving layers
// in time, channel choice on the amplitude ruler and the playback head strip.

#include "project/waveform/WaveformBar.h"

#include "platform/ui/MouseEvent.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/PlaybackInstructions.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformHandTool.h"
#include "project/waveform/WaveformMagnifyTool.h"
#include "project/waveform/WaveformPlaybackBar.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/BarCursors.h"

#include <QCursor>

#include <algorithm>
#include <cmath>

namespace {

std::shared_ptr<Stream> streamOf(const std::shared_ptr<Document>& document)
{
    return document ? std::dynamic_pointer_cast<Stream>(document->stream()) : nullptr;
}

}  // namespace

// ---- the tools

void WaveformBar::mouseDownInWaveform(const MouseEvent& event)
{
    const auto doc = document();
    const auto ws = currentWorkspace();
    if (!doc || !ws || !m_waveformView)
        return;
    if (m_cursorMode == QLatin1String("magnify")) {
        mouseDownWithMagnify(event);
    } else if (m_cursorMode == QLatin1String("pencil")) {
        mouseDownWithPencil(event);
    } else if (m_cursorMode == QLatin1String("shift")) {
        if (event.isCommandKeyDown())
            dragLayer(event);
        else
            WaveformHandTool(*this).mouseDown(event);
    } else if (event.isCommandKeyDown()) {
        const auto stream = streamOf(doc);
        if (!stream)
            return;
        PlaybackInstructions instructions = PlaybackInstructions::instructionsForKey(doc->playbackInstructionsKey());
        instructions.setStartIdentifier(std::max(0.0, locationForEvent(event)));
        instructions.setStartWithPreRoll(false);
        stream->playWithInstructions(instructions);
    } else if (event.clickCount == 3) {
        ws->setSelectionRange({0, ws->length()});
    } else if (event.clickCount == 2) {
        // Between the nearest label boundaries on either side; one exactly
        // at the click counts for neither.
        const double t = locationForEvent(event);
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

// ---- the zoom tool

void WaveformBar::mouseDownWithMagnify(const MouseEvent& event) { WaveformMagnifyTool(*this).mouseDown(event); }

QCursor WaveformBar::toolCursor(Qt::KeyboardModifiers modifiers) const
{
    if (m_cursorMode == QLatin1String("magnify"))
        return WaveformMagnifyTool::cursor(modifiers);
    if (m_cursorMode == QLatin1String("pencil"))
        return BarCursors::pencilCursor();
    return QCursor(Qt::ArrowCursor);
}

// ---- channels on the amplitude ruler

void WaveformBar::mouseDownInVerticalRuler(const MouseEvent& event)
{
    const auto ws = currentWorkspace();
    const auto layer = ws ? ws->currentLayer() : nullptr;
    if (!m_allowSeparateChannelSelection || !layer || !m_verticalRulerLayer)
        return;
    const qsizetype n = layer->countOfChannels();
    const QPointF p = convertPointToLayer(event.point, m_verticalRulerLayer.get());
    const double w = m_verticalRulerLayer->frame().width(), h = m_verticalRulerLayer->frame().height();
    if (n <= 0 || h <= 50 || !QRectF(0, 25, w, h - 50).contains(p))
        return;
    const double row = std::round(h - p.y() - 25);
    // Clamped: the rectangle's bottom edge rounds onto the lane below the last.
    const auto channel = IndexSet::Index(std::clamp<qsizetype>(qsizetype(row / ((h - 50) / double(n))), 0, n - 1));
    IndexSet indexes = layer->selectionRangeChannelIndexes();
    if (event.isShiftKeyDown()) {
        indexes.addIndex(channel);
    } else if (event.isCommandKeyDown()) {
        if (!indexes.containsIndex(channel))
            indexes.addIndex(channel);
        else if (indexes.count() > 1)
            indexes.removeIndex(channel);
    } else {
        indexes = IndexSet(channel);
    }
    layer->setSelectionRangeChannelIndexes(indexes);
}

// ---- the rubber band

void WaveformBar::dragSelectionRange(const MouseEvent& event)
{
    const auto ws = currentWorkspace();
    if (!ws || !m_waveformView)
        return;
    m_waveformView->cancelTracking();
    const double p0 = std::max(0.0, locationForEvent(event));
    const _NSDoubleRange s = ws->selectionRange();
    const bool extending = event.isShiftKeyDown();
    double anchor = p0;
    if (extending) {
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
    prepareSnapping();

    QPointer<WaveformBar> self(this);
    const auto step = [self, ws, state](const MouseEvent& e, bool periodic) {
        if (!self)
            return;
        const QPointF point = periodic ? self->m_waveformView->mouseLocation() : e.point;
        const GraphicsLayer* ruler = self->m_horizontalRulerLayer.get();
        const double x = self->convertPointToLayer(point, ruler).x();
        const double maxX = ruler->bounds().right();
        const double length = ws->waveformDisplayLength();
        if (periodic) {
            // Scrolls only; no snapping.
            if (x < 0) {
                ws->setWaveformDisplayLocation(ws->waveformDisplayLocation() + (x / 100) * 0.05 * length);
                state->current = std::max(0.0, ws->waveformDisplayLocation());
            } else if (x > maxX) {
                ws->setWaveformDisplayLocation(ws->waveformDisplayLocation() + ((x - maxX) / 100) * 0.05 * length);
                state->current = std::max(0.0, ws->waveformDisplayLocation() + ws->waveformDisplayLength());
            }
        } else {
            state->current = std::max(0.0, self->locationForPosition(std::clamp(x, 0.0, maxX)));
            if (!e.isControlKeyDown())
                state->current = self->snappedLocationForLocation(state->current);
        }
        const auto layer = ws->currentLayer();
        if (self->m_allowSeparateChannelSelection && layer) {
            // Each lane's band reaches a quarter lane into its neighbours, so
            // a pointer near a boundary takes both.
            const double n = std::max<double>(1, double(layer->countOfChannels()));
            const QRectF r = self->m_waveformBackgroundLayer->frame().adjusted(1, 1, -1, -1);
            const double height = r.height(), h = height / n;
            const double y = self->convertPointToLayer(point, self->m_waveformBackgroundLayer.get()).y();
            IndexSet lanes;
            for (int i = 0; i < int(n); ++i) {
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
    beginTracking(std::move(session));
    m_waveformView->startPeriodicEvents(0, 0.05);
}

// ---- moving layers in time

void WaveformBar::dragLayer(const MouseEvent& event)
{
    const auto ws = currentWorkspace();
    const auto current = ws ? ws->currentLayer() : nullptr;
    if (!current || !m_waveformView)
        return;
    m_waveformView->cancelTracking();
    const double grab = locationForEvent(event) - current->location();
    QList<std::shared_ptr<Layer>> set;
    for (const auto& layer : ws->layers()) {
        if (layer == current || (event.isOptionKeyDown() && layer->location() >= current->location())
            || (!event.isOptionKeyDown() && event.isShiftKeyDown() && layer->location() <= current->location()))
            set.append(layer);
    }
    if (!set.contains(current))
        set.append(current);
    QPointer<WaveformBar> self(this);
    const auto step = [self, ws, current, set, grab](const MouseEvent& e, bool periodic) {
        if (!self)
            return;
        const QPointF point = periodic ? self->m_waveformView->mouseLocation() : e.point;
        const GraphicsLayer* ruler = self->m_horizontalRulerLayer.get();
        const double x = self->convertPointToLayer(point, ruler).x();
        const double maxX = ruler->bounds().right();
        const double length = ws->waveformDisplayLength();
        double target = current->location();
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
        const double delta = std::max(target - current->location(), -std::max(0.0, lowest));
        if (delta == 0)
            return;
        for (const auto& layer : set)
            layer->setLocation(layer->location() + delta);
    };
    TrackingSession session;
    session.dragged = [step](const MouseEvent& e) { step(e, false); };
    session.periodic = [step](const MouseEvent& e) { step(e, true); };
    beginTracking(std::move(session));
    m_waveformView->startPeriodicEvents(0, 0.05);
}

// ---- the playhead

void WaveformBar::mouseDownInPlaybackHeadArea(const MouseEvent& event)
{
    const auto stream = streamOf(document());
    const auto ws = currentWorkspace();
    if (!stream || !ws || !m_showPlaybackHead || !(m_showPlaybackWhenStopped || stream->isPlaying()))
        return;
    if (!stream->isPlaying() && event.isOptionKeyDown() && ws->waveformDisplayLength() > 0.5) {
        stream->setLocation(locationForEvent(event));
        scrubPlayback(convertPointToLayer(event.point, m_playbackBarLayer.get()).x());
        return;
    }
    const bool wasPlaying = stream->isPlaying();
    stream->pause();
    stream->setLocation(locationForEvent(event));
    dragPlayhead(0, wasPlaying);
}

void WaveformBar::scrubPlayback(double x0)
{
    const auto stream = streamOf(document());
    if (!stream || !m_waveformView)
        return;
    const bool wasPlaying = stream->isPlaying();
    stream->setMaximumScrubRate(m_maximumScrubRate);
    stream->setScrubEnabled(true);
    QPointer<WaveformBar> self(this);
    TrackingSession session;
    session.dragged = [self, stream, x0](const MouseEvent& e) {
        if (self)
            stream->setScrubRate((self->convertPointToLayer(e.point, self->m_playbackBarLayer.get()).x() - x0) / 100);
    };
    // However the drag ends: scrubbing off, and playback that ran before
    // runs on from where the scrubber stopped.
    session.finish = [stream, wasPlaying] {
        stream->setScrubEnabled(false);
        if (wasPlaying)
            stream->unpause();
    };
    beginTracking(std::move(session));
}

void WaveformBar::dragPlayhead(double offset, bool resume)
{
    const auto stream = streamOf(document());
    const auto ws = currentWorkspace();
    if (!stream || !ws) {
        if (stream && resume)
            stream->unpause();
        return;
    }
    dragHandleAtLocation(
        stream->location(), 0, offset, 0, true,
        [stream, ws](double t, const MouseEvent&) {
            // A time at an edge of the view goes to the whole sample inside it.
            const auto master = ws->masterLayer();
            const double rate = master ? master->sampleRate() : 0;
            const double left = ws->waveformDisplayLocation();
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
