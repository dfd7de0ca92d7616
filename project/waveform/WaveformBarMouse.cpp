// The waveform bar's presses and drags: the press dispatch, the tracking
// every drag runs in, snapping, and the cursor. The drag loop every handle
// moves through is WaveformHandleDragTool.

#include "project/waveform/WaveformBar.h"

#include "platform/ui/LayerMouseResponder.h"
#include "platform/ui/MouseEvent.h"
#include "project/core/QBLTimeFormatter.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/timeline/QuantizingSuspension.h"
#include "project/arrangement/QBLAudioArrangementAsset.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/waveform/WaveformCrosshairs.h"
#include "project/waveform/WaveformHandleDragTool.h"
#include "project/waveform/WaveformMouseOver.h"
#include "project/waveform/WaveformPlayheadTool.h"
#include "project/waveform/WaveformAmplitudeRulerTool.h"
#include "project/waveform/WaveformAutomationLayers.h"
#include "project/waveform/WaveformLabel.h"
#include "project/waveform/WaveformViews.h"
#include "project/waveform/WaveformWaveform.h"

#include <QCursor>
#include <QKeyEvent>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// Other layers' label heads, automation bars and handles lie under the
// current layer's waveform and the playhead strip, yet still take presses
// there.
GraphicsLayer* backgroundHandleAt(const WaveformBar& bar, QPointF point)
{
    // Hit-tests one of the bar's layers and keeps the result only if it is a label, an automation
    // bar or an automation handle, so a press on any other part of a background layer falls
    // through to the caller's own hit.
    const auto take = [point](const GraphicsLayer& l) -> GraphicsLayer* {
        // A layer outside the tree has no superlayer whose space the point could be converted to,
        // so it cannot be hit.
        if (!l.superlayer())
            return nullptr;
        // hitTest takes the point in the superlayer's space, while point arrives in the root's
        // outer space, which the null source layer stands for here.
        GraphicsLayer* hit = const_cast<GraphicsLayer&>(l).hitTest(l.superlayer()->convertPointFromLayer(point, nullptr));
        const bool handle = dynamic_cast<WaveformLabel*>(hit) || dynamic_cast<WaveformAutomationBar*>(hit)
                            || dynamic_cast<WaveformAutomationHandle*>(hit);
        return handle ? hit : nullptr;
    };
    // Labels are asked before automation, so a label wins where both lie under the point, and
    // within a list the first hit wins. A bar layer without a document layer counts as background
    // too.
    for (const auto& l : bar.labelLayers())
        if (!(l->layer() && l->layer()->isCurrent()))
            if (GraphicsLayer* hit = take(*l))
                return hit;
    for (const auto& l : bar.automationLayers())
        if (!(l->layer() && l->layer()->isCurrent()))
            if (GraphicsLayer* hit = take(*l))
                return hit;
    return nullptr;
}

}  // namespace

// ---- presses

GraphicsLayer* WaveformBar::layerForPress(QPointF point) const
{
    // Needs m_waveformView, which both mouseDown and menuForEvent check before calling.
    GraphicsLayer* hit = m_waveformView->rootLayer()->hitTest(point);
    // A null hit also counts as covering, because the cast of null gives null. The two waveform
    // classes are named separately because passing the responder test would otherwise let them
    // keep the press from a handle beneath them. A hit on another responder, such as a current
    // layer's handle, skips the background search.
    const bool covering = !dynamic_cast<LayerMouseResponder*>(hit) || dynamic_cast<WaveformWaveform*>(hit)
                          || dynamic_cast<WaveformMasterLayerWaveform*>(hit);
    if (GraphicsLayer* background = covering ? backgroundHandleAt(*this, point) : nullptr)
        return background;
    return hit;
}

// Finds the pressed layer and lets it handle the press, or runs the playhead or amplitude ruler
// tool when the hit is that layer and not a responder. The view is tested again after the
// dispatch, since the handler may have changed what the bar holds. If tracking began, the finish
// callback set in beginTracking restores the crosshairs instead.
void WaveformBar::mouseDown(const MouseEvent& event)
{
    if (!m_waveformView)
        return;
    m_waveformView->setFocus(Qt::MouseFocusReason);
    // Host coordinates are the root's outer space, scrolled or not.
    GraphicsLayer* hit = layerForPress(event.point);
    m_crosshairsLayer->setHidden(true);
    if (auto* responder = dynamic_cast<LayerMouseResponder*>(hit))
        responder->mouseDown(event);
    else if (hit && hit == m_playbackHeadAreaLayer.get())
        WaveformPlayheadTool(*this).mouseDown(event);
    else if (hit && hit == m_verticalRulerLayer.get())
        WaveformAmplitudeRulerTool(*this).mouseDown(event);
    // A drag puts the crosshairs back when it ends.
    if (m_waveformView && !m_waveformView->isTracking())
        restoreCrosshairs();
}

// Picks the layer with layerForPress as mouseDown does, so the menu belongs to the layer a press
// at that point would reach. A layer that is not a responder gives no menu.
QMenu* WaveformBar::menuForEvent(const MouseEvent& event)
{
    if (!m_waveformView)
        return nullptr;
    auto* responder = dynamic_cast<LayerMouseResponder*>(layerForPress(event.point));
    return responder ? responder->menuForEvent(event) : nullptr;
}

void WaveformBar::restoreCrosshairs()
{
    WaveformCrosshairs* crosshairs = crosshairsLayer();
    if (!m_waveformView || !crosshairs)
        return;
    // The point is set before the layer is shown, so the crosshairs do not appear at the place
    // where the press hid them.
    crosshairs->setPoint(convertPointToLayer(m_waveformView->mouseLocation(), crosshairs));
    crosshairs->setHidden(!m_showCrosshairs || !m_waveformView->isMouseInsideTrackingRect());
}

// Tells whether the running drag started on this layer or on one of its descendants, by walking up
// from the tracked layer. Tracking is tested first because the finish callback leaves
// m_trackedLayer set, so it can still name the previous drag's layer.
bool WaveformBar::isTrackingWithin(const GraphicsLayer& layer) const
{
    if (!m_waveformView || !m_waveformView->isTracking())
        return false;
    // The layer is held weakly. If it was destroyed during the drag, the lock gives null, the loop
    // does not run and the answer is false.
    const auto tracked = m_trackedLayer.lock();
    for (const GraphicsLayer* l = tracked.get(); l; l = l->superlayer())
        if (l == &layer)
            return true;
    return false;
}

void WaveformBar::beginTracking(TrackingSession session)
{
    // Without a view no drag can start, but finish still runs, so a caller that cleans up there is
    // not left half way.
    if (!m_waveformView) {
        if (session.finish)
            session.finish();
        return;
    }
    // Read before the session is moved into the view below.
    m_trackedLayer = session.layer;
    const auto ws = currentWorkspace();
    // An undo manager chosen by the caller is kept; the workspace's is just the default.
    if (!session.undoManager && ws)
        session.undoManager = ws->undoManager();
    // The workspace (and its undo manager) lives until the group closes.
    // The pointer's read-outs heard no movement while the drag ran.
    session.finish = [self = QPointer<WaveformBar>(this), ws, finish = std::move(session.finish)] {
        // The caller's finish runs first, so the read-outs show the state it leaves. It may also
        // destroy the bar, hence the guarded pointer tested after it.
        if (finish)
            finish();
        if (self) {
            self->restoreCrosshairs();
            self->updateCursorLocationTexts();
        }
    };
    m_waveformView->beginTracking(std::move(session));
}

// ---- the drag loop (WaveformHandleDragTool)

void WaveformBar::dragHandleAtLocation(double location, double length, double offset, quint64 snapOptions, bool zoom,
                                       DragHandler handler, std::function<void()> onFinish,
                                       std::weak_ptr<GraphicsLayer> layer)
{
    WaveformHandleDragTool(*this).drag(location, length, offset, snapOptions, zoom, std::move(handler),
                                       std::move(onFinish), std::move(layer));
}

// ---- snapping

void WaveformBar::prepareSnapping()
{
    // With snapping off, the locations and time unit stay as the last call left them.
    if (snap() == QLatin1String("off"))
        return;
    std::vector<double> locations;
    const auto doc = document();
    const auto ws = currentWorkspace();
    if (!doc || !ws) {
        // Without a document or workspace the old locations are dropped, so a drag cannot snap to
        // times from an earlier state.
        m_snapLocations = std::move(locations);
        return;
    }
    if (m_snapIdentifiers.contains(QStringLiteral("playback")))
        if (const auto stream = std::dynamic_pointer_cast<Stream>(doc->stream()))
            locations.push_back(stream->location());
    const bool fade = m_snapIdentifiers.contains(QStringLiteral("fade"));
    const bool automation = m_snapIdentifiers.contains(QStringLiteral("automation"));
    const auto current = ws->currentLayer();
    for (const auto& layer : ws->layers()) {
        if (layer != current && !snapToAllLayers())
            continue;
        addSnapLocationsOfLayer(*layer, locations);
        for (const auto& effect : layer->effects()) {
            // A fade effect follows the fade identifier and any other effect the automation one.
            // With just "fade" enabled, a fade passes here and a volume-like effect is skipped.
            if (!(effect->isFade() ? fade : automation))
                continue;
            for (qsizetype i = 0; i < effect->countOfAutomations(); ++i) {
                const auto a = effect->objectInAutomationsAtIndex(i);
                // Both ends of an automation are snap points: one at 2.0 with length 0.5 adds 2.0
                // and 2.5. If the next begins at 2.5, that time is added twice, and the list is
                // not sorted here.
                locations.push_back(a->location());
                locations.push_back(a->location() + a->length());
            }
        }
    }
    keepSnapLocations(std::move(locations));
    m_snapTimeUnit = timeUnitForSnapping(doc->timeFormat(), *ws);
}

double WaveformBar::snapViewWidth(const Workspace& ws) const { return ws.waveformDisplayViewWidth(); }

// ---- the cursor

void WaveformBar::updateCursor()
{
    if (!m_waveformView || !m_foregroundRangesLayer)
        return;
    const QPointF p = m_waveformView->mouseLocation();
    const std::optional<MouseEvent> current = MouseEvent::current();
    // With no current event, the cursor is chosen as if no modifier were held.
    const Qt::KeyboardModifiers modifiers = current ? current->modifiers : Qt::NoModifier;
    // Locked before the member is reassigned, so the layer lit last time can still be unlit below.
    const auto lit = m_lastMouseOverLayer.lock();
    if (!isExpanded() || !m_foregroundRangesLayer->frame().contains(p)) {
        m_lastMouseOverLayer.reset();
        return;
    }
    // Outside normal mode one cursor serves the whole range area, so no layer is hit-tested or
    // lit.
    if (m_cursorMode != QLatin1String("normal")) {
        m_waveformView->setCursor(m_cursorMode == QLatin1String("shift") ? QCursor(Qt::OpenHandCursor)
                                                                          : toolCursor(modifiers));
        m_lastMouseOverLayer.reset();
        return;
    }
    GraphicsLayer* hit = m_waveformView->rootLayer()->hitTest(p);
    std::optional<QCursor> cursor = hit ? hit->cursorWithModifiers(modifiers) : std::nullopt;
    GraphicsLayer* owner = hit;
    // The cursor comes from the layer hit, but the highlight goes to its owner, so parts that
    // share an owner light it as one.
    if (auto* over = dynamic_cast<WaveformMouseOver*>(hit)) {
        owner = over->mouseOverOwner();
        if (auto* lighted = dynamic_cast<WaveformMouseOver*>(owner))
            lighted->setMouseOver(true);
    }
    // Unlit only when the owner changed, so moving between parts of one owner does not switch its
    // highlight off and on.
    if (lit && lit.get() != owner)
        if (auto* previous = dynamic_cast<WaveformMouseOver*>(lit.get()))
            previous->setMouseOver(false);
    m_waveformView->setCursor(cursor.value_or(QCursor(Qt::IBeamCursor)));
    m_lastMouseOverLayer = owner ? owner->weak_from_this() : std::weak_ptr<GraphicsLayer>();
}

// Modifier keys changed: the cursor follows without a move.
void WaveformBar::flagsChangedNotification(const Notification& notification)
{
    // The key event is the current event now: the cursor reads its keys.
    if (const auto* key = static_cast<const QKeyEvent*>(notification.object)) {
        // Copies the current event and replaces just its modifiers, so whatever else it carries is
        // kept. The cast above relies on the notification's object being a QKeyEvent.
        MouseEvent event = MouseEvent::current().value_or(MouseEvent());
        event.modifiers = key->modifiers();
        MouseEvent::setCurrent(event);
    }
    if (m_waveformView && m_foregroundRangesLayer
        && m_foregroundRangesLayer->frame().contains(m_waveformView->mouseLocation()))
        updateCursor();
}

