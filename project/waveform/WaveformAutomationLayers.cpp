/*
 * Shows one automation or fade over the waveform as a band with its curve and control point
 * handles, and as bars at its start and end. The shared base class observes the workspace, layer,
 * effect and automation and passes each change to observedChange with a key, which by default ends
 * in update. There the layers take their places anew from the bar's mapping of locations to
 * positions, or hide while something they need is not set. Drags write to the automation or its
 * control points and do not move the layers themselves; these follow when the change is observed.
 */
#include "project/waveform/WaveformAutomationLayers.h"

#include "platform/ui/MouseEvent.h"
#include "platform/ui/Painter.h"
#include "platform/ui/TrackingSession.h"
#include "project/arrangement/QBLMappedAudioAutomation.h"
#include "project/document/Automation.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/ValueMap.h"
#include "project/document/Workspace.h"
#include "project/popovers/AutomationPopoverContent.h"
#include "project/popovers/FadePopoverContent.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformLayerDragTool.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/BarCursors.h"
#include "project/window/ContentArea.h"
#include "project/window/NamedImages.h"
#include "project/window/PopoverContent.h"
#include "project/window/WindowController.h"

#include <QCursor>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

// hitTest is given a point but no event, so the modifier comes from the event being handled; with
// none, Option counts as up.
bool currentOptionKeyDown()
{
    const std::optional<MouseEvent> current = MouseEvent::current();
    return current && current->isOptionKeyDown();
}

}  // namespace

// ---- the shared attachments

void WaveformAutomationLayer::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    if (workspace == this->workspace())
        return;
    // The old workspace's address is the key to its connections, so they go before the base setter
    // replaces it.
    m_observations.removeAll(this->workspace().get());
    WaveformModelLayer::setWorkspace(workspace);
    if (!workspace)
        return;
    // The key lets an override tell changes apart: the range does not redraw at once for
    // "waveformDisplayLocation", and the bars close their popover on "current".
    m_observations.connect(workspace.get(), &Workspace::waveformDisplayLocationChanged,
                           [this] { observedChange("waveformDisplayLocation"); });
    m_observations.connect(workspace.get(), &Workspace::waveformDisplayLengthChanged,
                           [this] { observedChange("waveformDisplayLength"); });
}

void WaveformAutomationLayer::setLayer(const std::shared_ptr<Layer>& layer)
{
    if (layer == this->layer())
        return;
    m_observations.removeAll(this->layer().get());
    WaveformModelLayer::setLayer(layer);
    if (!layer)
        return;
    m_observations.connect(layer.get(), &Layer::enabledChanged, [this] { observedChange("enabled"); });
    m_observations.connect(layer.get(), &Layer::currentChanged, [this] { observedChange("current"); });
}

// The layer, the effect and the automation share the key "enabled", since the receivers work out
// the combined state afresh through isActive.
void WaveformAutomationLayer::setEffect(const std::shared_ptr<Effect>& effect)
{
    if (effect == m_effect)
        return;
    m_observations.removeAll(m_effect.get());
    m_effect = effect;
    if (effect)
        m_observations.connect(effect.get(), &Effect::enabledChanged, [this] { observedChange("enabled"); });
}

void WaveformAutomationLayer::setAutomation(const std::shared_ptr<QBLAudioAutomation>& automation)
{
    if (automation == m_automation)
        return;
    // This must come before m_automation is replaced, because mappedAutomation reads that field.
    // An automation of another kind is stored but not observed, having no mapped location or
    // length to follow.
    if (QBLMappedAudioAutomation* old = mappedAutomation())
        m_observations.removeAll(old);
    m_automation = automation;
    if (QBLMappedAudioAutomation* a = mappedAutomation()) {
        m_observations.connect(a, &QBLMappedAudioAutomation::enabledChanged, [this] { observedChange("enabled"); });
        m_observations.connect(a, &QBLMappedAudioAutomation::locationChanged, [this] { observedChange("location"); });
        m_observations.connect(a, &QBLMappedAudioAutomation::lengthChanged, [this] { observedChange("length"); });
    }
}

void WaveformAutomationLayer::observedChange(const char*) { update(); }

// Null both for no automation and for one of another kind. The pointer owns nothing, so code that
// outlives the call must hold automation() beside it, as the drags do.
QBLMappedAudioAutomation* WaveformAutomationLayer::mappedAutomation() const
{
    return dynamic_cast<QBLMappedAudioAutomation*>(m_automation.get());
}

// Automation is tested first, so its document value map is taken even where the object is a mapped
// automation too.
std::shared_ptr<QBLValueMap> WaveformAutomationLayer::valueMap() const
{
    if (auto* d = dynamic_cast<Automation*>(m_automation.get()))
        return d->documentValueMap();
    const QBLMappedAudioAutomation* a = mappedAutomation();
    return a ? a->valueMap() : nullptr;
}

bool WaveformAutomationLayer::isEffectEnabled() const { return m_effect && m_effect->isEnabled(); }

bool WaveformAutomationLayer::isActive() const
{
    const auto l = layer();
    return l && l->isCurrent() && isEffectEnabled() && m_automation && m_automation->isEnabled();
}

// ---- the range

WaveformAutomationRange::WaveformAutomationRange() { setNeedsDisplayOnBoundsChange(true); }

// A handle that someone else still holds may outlive the range; without its control point it no
// longer observes the model.
WaveformAutomationRange::~WaveformAutomationRange()
{
    for (const auto& handle : handles()) {
        handle->setRange(nullptr);
        handle->setControlPoint(nullptr);
    }
}

void WaveformAutomationRange::setEffect(const std::shared_ptr<Effect>& effect)
{
    WaveformAutomationLayer::setEffect(effect);
    // No effect counts as an automation, not a fade. The line colours are kept here for
    // drawInContext.
    const bool fade = effect && effect->isFade();
    setBackgroundColor(fade ? QColor::fromRgbF(1.0f, 0.9f, 0.33f, 0.25f) : QColor::fromRgbF(1.0f, 0.67f, 0.33f, 0.25f));
    m_lineColor = fade ? QColor::fromRgbF(0.5f, 0.42f, 0, 1) : QColor::fromRgbF(0.5f, 0.25f, 0, 1);
    m_controlPointLineColor = fade ? QColor::fromRgbF(0.5f, 0.42f, 0, 0.5f) : QColor::fromRgbF(0.5f, 0.25f, 0, 0.5f);
    setNeedsDisplay();
}

void WaveformAutomationRange::setAutomation(const std::shared_ptr<QBLAudioAutomation>& automation)
{
    // Tested here as well as in the base, because the steps below would otherwise take down and
    // rebuild every handle for the same automation.
    if (automation == this->automation())
        return;
    // Unbinds what bindMap bound, going by m_map and m_points rather than by asking valueMap()
    // again, so each observed point loses its observer and its handle.
    if (m_map) {
        observations().removeAll(m_map.get());
        for (const auto& point : m_points.objects())
            endObservingControlPoint(point.get());
        m_points.clear();
        m_map.reset();
    }
    WaveformAutomationLayer::setAutomation(automation);
    bindMap();
    setNeedsDisplay();
}

// The map lives as long as its automation: its type and its point list
// are observed for the automation's life here.
void WaveformAutomationRange::bindMap()
{
    m_map = valueMap();
    if (!m_map)
        return;
    QBLValueMap* map = m_map.get();
    observations().connect(map, &QBLValueMap::typeChanged, [this] {
        setNeedsDisplay();
        update();
    });
    for (const auto& point : map->controlPoints())
        beginObservingControlPoint(point);
    // Mirrors the list whose points have just been given handles; later changes are worked out
    // against it.
    m_points.reset(map->controlPoints());
    // The closure holds the map as a raw pointer, which lasts because m_map owns it and
    // setAutomation drops this connection before letting go of m_map.
    observations().connect(map, &QBLValueMap::controlPointsChanged, [this, map](const ToManyChange& change) {
        // The delta names just the points that came or went, so the handles of the others stay as
        // they are.
        const auto delta = m_points.apply(change, map->controlPoints());
        for (const auto& point : delta.removed)
            endObservingControlPoint(point.get());
        for (const auto& point : delta.inserted)
            beginObservingControlPoint(point);
        setNeedsDisplay();
        update();
    });
}

void WaveformAutomationRange::beginObservingControlPoint(const std::shared_ptr<QBLValueMapControlPoint>& point)
{
    // The range redraws its curve and polygon when the point moves; the handle observes the same
    // point by itself to change its position.
    observations().connect(point.get(), &QBLValueMapControlPoint::pointChanged, [this] { setNeedsDisplay(); });
    auto handle = std::make_shared<WaveformAutomationHandle>();
    // shared_from_this needs the range to be owned by a shared_ptr already, so an automation with
    // points cannot be set from a constructor. The range goes in before the control point, whose
    // setter calls update, and that does nothing without a range.
    handle->setRange(std::static_pointer_cast<WaveformAutomationRange>(shared_from_this()));
    handle->setControlPoint(point);
    addSublayer(handle);
}

void WaveformAutomationRange::endObservingControlPoint(const QBLValueMapControlPoint* point)
{
    observations().removeAll(point);
    // handles() returns a list of its own, so taking a handle out of the sublayers does not
    // disturb this loop.
    for (const auto& handle : handles())
        if (handle->controlPoint().get() == point) {
            handle->setRange(nullptr);
            handle->setControlPoint(nullptr);
            handle->removeFromSuperlayer();
        }
}

std::vector<std::shared_ptr<WaveformAutomationHandle>> WaveformAutomationRange::handles() const
{
    std::vector<std::shared_ptr<WaveformAutomationHandle>> list;
    for (const auto& l : sublayers())
        if (auto handle = std::dynamic_pointer_cast<WaveformAutomationHandle>(l))
            list.push_back(std::move(handle));
    return list;
}

// Points can be added to and removed from segmented maps alone; those of other types can still be
// dragged.
bool WaveformAutomationRange::isSegmented() const
{
    return m_map && m_map->type() == QLatin1String("segmented");
}

void WaveformAutomationRange::update()
{
    const WaveformBar* bar = this->bar();
    const auto l = layer();
    const QBLMappedAudioAutomation* a = mappedAutomation();
    if (!bar || !l || !a) {
        setHidden(true);
        return;
    }
    setHidden(!l->isEnabled());
    const bool active = isActive();
    setOpacity(active ? 1 : 0.3);
    // setMouseOver refuses to turn on while inactive, but a range that becomes inactive under the
    // pointer would keep its handles grown without this.
    if (!active)
        setMouseOver(false);
    // A position that is not finite counts as 0, so that no NaN reaches the frame or the handles.
    const auto finite = [](double x) { return std::isfinite(x) ? x : 0.0; };
    m_startPosition = finite(std::round(bar->positionForLocation(a->start())));
    m_endPosition = finite(std::round(bar->positionForLocation(a->end())));
    const QRectF b = superlayer() ? superlayer()->bounds() : QRectF();
    // Keeps the frame within the superlayer's width plus Overhang on either side, so a long
    // automation at deep zoom does not make a huge drawing.
    const auto cut = [&](double x) { return std::min(std::max(x, b.left() - Overhang), b.right() + Overhang); };
    const double x0 = cut(m_startPosition);
    double x1 = cut(m_endPosition);
    // A span shorter than a point still shows as a mark one point wide.
    if (m_endPosition <= m_startPosition)
        x1 = x0 + 1;
    // A scroll that keeps the band whole moves its drawing unchanged; a
    // new size (the bounds) or a new cut at the left redraws it.
    const double overhang = m_startPosition - x0;
    if (overhang != m_overhang)
        setNeedsDisplay();
    // The distance from the frame's left edge to the uncut start, which turns positions in the
    // automation into layer coordinates. It is 0 when the start is not cut; with the superlayer's
    // left at 0 and the start at -5000, x0 is -Overhang and this is Overhang - 5000.
    m_overhang = overhang;
    setFrame(QRectF(x0, 0, x1 - x0, frame().height()));
    // The handles are placed by positionForPoint, which reads the positions, the overhang and the
    // height, so they come after all of these are set.
    for (const auto& handle : handles())
        handle->update();
}

void WaveformAutomationRange::observedChange(const char* key)
{
    // A scroll alone may leave the drawing as it is; update asks for a new one if the cut at the
    // left changes. A new display length changes the scale, so it redraws here.
    if (qstrcmp(key, "waveformDisplayLocation") != 0)
        setNeedsDisplay();
    update();
}

void WaveformAutomationRange::didMoveToSuperlayer()
{
    // update cuts the frame to the superlayer's bounds, so it has to run again under a new one;
    // after a removal there is nothing to fit.
    if (!superlayer())
        return;
    setNeedsDisplay();
    update();
}

// Takes a control point, with x and y from 0 to 1, to the range's own coordinates. With a start at
// 100, an end at 300 and no overhang, x = 0.25 gives 50; y = 0 lies at Margin and y = 1 at Margin
// below the full height.
QPointF WaveformAutomationRange::positionForPoint(QPointF point) const
{
    const double height = bounds().height();
    return QPointF(m_overhang + point.x() * (m_endPosition - m_startPosition),
                   Margin + point.y() * std::max(0.0, height - 2 * Margin));
}

void WaveformAutomationRange::setMouseOver(bool over)
{
    // Turning on needs an active range, while turning off is accepted in any state.
    if (over == m_mouseOver || (over && !isActive()))
        return;
    m_mouseOver = over;
    for (const auto& handle : handles())
        handle->update();
}

// Handles can be hit in every cursor mode while the effect is enabled. The band itself takes a
// press just where mouseDown has a use for it, to move it or to add a point; elsewhere null lets
// the press reach what lies beneath.
GraphicsLayer* WaveformAutomationRange::hitTest(QPointF point)
{
    GraphicsLayer* hit = GraphicsLayer::hitTest(point);
    const WaveformBar* bar = this->bar();
    if (!isEffectEnabled() || !bar)
        return nullptr;
    const QString mode = bar->cursorMode();
    if (mode == QLatin1String("normal") && currentOptionKeyDown() && isSegmented())
        return hit;
    if (mode == QLatin1String("shift"))
        return hit;
    return hit == this ? nullptr : hit;
}

void WaveformAutomationRange::mouseDown(const MouseEvent& event)
{
    WaveformBar* bar = this->bar();
    QBLMappedAudioAutomation* a = mappedAutomation();
    if (!bar || !a)
        return;
    const QString mode = bar->cursorMode();
    if (mode == QLatin1String("shift")) {
        // With Command the press is for the layer as a whole, not for this automation.
        if (event.isCommandKeyDown()) {
            WaveformLayerDragTool(*bar).mouseDown(event);
            return;
        }
        QPointer<WaveformWaveformView> view = bar->waveformView();
        if (view)
            view->setCursor(Qt::ClosedHandCursor);
        // How far right of the automation's start the press fell: 30 for a press at 230 when the
        // start is at 200.
        const double offset =
            bar->convertPointToLayer(event.point, superlayer()).x() - bar->positionForLocation(a->location());
        // The closure uses the raw pointer a, so it also holds the owner; the range may be given
        // another automation before the drag ends.
        const auto keep = automation();
        bar->dragHandleAtLocation(
            a->location(), a->length(), offset, WaveformBar::SnapToLandmarks | WaveformBar::SnapNotToStart, false,
            [keep, a](double x, const MouseEvent&) { a->setLocation(std::max(0.0, x)); },
            [view] {
                if (view)
                    view->setCursor(Qt::OpenHandCursor);
            },
            weak_from_this());
        return;
    }
    if (mode == QLatin1String("normal") && event.isOptionKeyDown() && isSegmented()) {
        // No span to place a point in.
        if (!(a->length() > 0) || m_endPosition <= m_startPosition)
            return;
        // The press as a fraction of the automation's length: time 3 in one that starts at 2 and
        // lasts 4 gives 0.25.
        const double u = (bar->locationForEvent(event) - a->start()) / a->length();
        const double height = bounds().height() - 2 * Margin;
        const double y = bar->convertPointToLayer(event.point, this).y();
        const double v = height > 0 ? std::clamp((y - Margin) / height, 0.0, 1.0) : 0.0;
        // Counts the points left of the press, which is the index that keeps the list ordered by
        // x. With points at 0, 0.5 and 1, u = 0.25 gives 1; a point at the very same x ends up
        // after the new one.
        qsizetype n = 0;
        for (const auto& point : m_map->controlPoints())
            if (point->x() < u)
                ++n;
        auto point = std::make_shared<ControlPoint>();
        point->setPoint(QPointF(u, v));
        // Nothing more is needed to show the point: the observer set in bindMap makes its handle
        // and redraws.
        m_map->insertObjectInControlPointsAtIndex(point, n);
        return;
    }
    // A press that neither moves the band nor adds a point goes on as one on the waveform itself.
    bar->mouseDownInWaveform(event);
}

std::optional<QCursor> WaveformAutomationRange::cursorWithModifiers(Qt::KeyboardModifiers modifiers) const
{
    if ((modifiers & Modifier::Option) && isSegmented())
        return BarCursors::addCursor();
    return QCursor(Qt::ArrowCursor);
}

void WaveformAutomationRange::drawInContext(Painter& painter)
{
    const QBLMappedAudioAutomation* a = mappedAutomation();
    if (!a)
        return;
    const QRectF b = bounds();
    const double bottom = b.top() + Margin;
    const double height = std::max(0.0, b.height() - 2 * Margin);
    const double span = m_endPosition - m_startPosition;
    if (!(span > 0)) {
        // A span too short to draw a curve in: a mark across the band.
        painter.strokeLine(QPointF(0.5, bottom), QPointF(0.5, bottom + height), m_lineColor, 1.5);
        return;
    }
    const double minX = frame().left();
    const auto valueAt = [&](double x) {
        // minX + x is the column in the superlayer, so a frame cut at the left still reads the
        // right time. With a start at 100, an end at 300, the frame's left at 100, location 2 and
        // length 4, x = 50 gives time 3.
        const double t = a->location() + a->length() * (minX + x - m_startPosition) / span;
        const double v = a->normalizedValueForLocation(t);
        return bottom + (std::isfinite(v) ? v : 0.0) * height;
    };
    QPainterPath curve(QPointF(0, valueAt(0)));
    // One segment per point of width, so the cost follows the cut frame and not the automation's
    // length.
    for (double x = 1; x <= b.width(); ++x)
        curve.lineTo(x, valueAt(x));
    painter.strokePath(curve, m_lineColor, 1.5);

    if (!m_map)
        return;
    QPainterPath polygon;
    // Joins the control points by straight lines in list order, to show them beside the curve the
    // map makes of them. It uses the mapping that places the handles, so its corners lie under
    // them.
    for (const auto& point : m_map->controlPoints()) {
        const QPointF p = positionForPoint(point->point());
        if (polygon.elementCount() == 0)
            polygon.moveTo(p);
        else
            polygon.lineTo(p);
    }
    painter.strokePath(polygon, m_controlPointLineColor, 0.5);
}

// ---- the handles

WaveformAutomationHandle::WaveformAutomationHandle()
{
    setNeedsDisplayOnBoundsChange(true);
    setBounds(QRectF(0, 0, Size, Size));
}

WaveformAutomationRange* WaveformAutomationHandle::range() const { return m_range.lock().get(); }

// Held weakly, because the range owns its handles as sublayers and a strong link back would keep
// both alive.
void WaveformAutomationHandle::setRange(const std::shared_ptr<WaveformAutomationRange>& range) { m_range = range; }

void WaveformAutomationHandle::setControlPoint(const std::shared_ptr<QBLValueMapControlPoint>& point)
{
    if (point == m_controlPoint)
        return;
    // Drops the old point's connection first, so that moving it no longer moves this handle.
    m_observation.clear();
    m_controlPoint = point;
    if (point)
        m_observation.connect(point.get(), &QBLValueMapControlPoint::pointChanged, [this] { update(); });
    update();
}

void WaveformAutomationHandle::update()
{
    const WaveformAutomationRange* r = range();
    if (!r || !m_controlPoint)
        return;
    // The size follows the range's state and not the handle's own, so the handles of one range
    // grow and shrink together.
    const double s = r->isMouseOver() ? GrownSize : Size;
    setBounds(QRectF(0, 0, s, s));
    setPosition(r->positionForPoint(m_controlPoint->point()));
}

void WaveformAutomationHandle::setMouseOver(bool over)
{
    if (WaveformAutomationRange* r = range())
        r->setMouseOver(over);
}

// Asks for an enabled effect but not for an active range, so a handle can be pressed while its
// layer is not the current one.
GraphicsLayer* WaveformAutomationHandle::hitTest(QPointF point)
{
    const WaveformAutomationRange* r = range();
    if (!r || !r->isEffectEnabled())
        return nullptr;
    return GraphicsLayer::hitTest(point);
}

// The first and last points stay, so the curve keeps its ends: of four points those at 1 and 2 can
// go, of two none can.
bool WaveformAutomationHandle::isRemovable() const
{
    const WaveformAutomationRange* r = range();
    const auto map = m_controlPoint ? m_controlPoint->map() : nullptr;
    if (!r || !map || map->type() != QLatin1String("segmented"))
        return false;
    const qsizetype i = map->indexOfObjectInControlPoints(m_controlPoint.get());
    return i > 0 && i + 1 < map->countOfControlPoints();
}

std::optional<QCursor> WaveformAutomationHandle::cursorWithModifiers(Qt::KeyboardModifiers modifiers) const
{
    // Shows the remove cursor under the same condition on which mouseDown removes the point.
    if ((modifiers & Modifier::Option) && isRemovable())
        return BarCursors::removeCursor();
    return QCursor(Qt::ArrowCursor);
}

void WaveformAutomationHandle::mouseDown(const MouseEvent& event)
{
    WaveformAutomationRange* r = range();
    WaveformBar* bar = r ? r->bar() : nullptr;
    if (!bar || !m_controlPoint || !r->isEffectEnabled())
        return;
    const auto map = m_controlPoint->map();
    if (event.isOptionKeyDown() && isRemovable()) {
        const qsizetype i = map->indexOfObjectInControlPoints(m_controlPoint.get());
        map->removeObjectFromControlPointsAtIndex(i);
        return;
    }
    // The distance from the handle's centre to the press, taken off at each move so that the point
    // does not jump to the pointer.
    const QPointF grab = bar->convertPointToLayer(event.point, this) - bounds().center();
    const auto point = m_controlPoint;
    const std::weak_ptr<WaveformAutomationRange> weakRange = m_range;
    QPointer<WaveformBar> self(bar);
    TrackingSession session;
    // The closure owns the point but not the range or the bar, so either may go while the drag
    // runs; the moves then do nothing.
    session.dragged = [point, weakRange, self, grab](const MouseEvent& e) {
        const auto range = weakRange.lock();
        if (!range || !self)
            return;
        const double span = range->endPosition() - range->startPosition();
        const double height = range->bounds().height() - 2 * WaveformAutomationRange::Margin;
        // No span to move in: the point stays as it is.
        if (!(span > 0) || !(height > 0))
            return;
        const QPointF q = self->convertPointToLayer(e.point, range.get());
        // The reverse of positionForPoint: with a span of 200, no overhang and a grab of 3, a
        // pointer at 53 gives 0.25.
        double x = std::clamp((q.x() - grab.x() - range->overhang()) / span, 0.0, 1.0);
        const double y = std::clamp((q.y() - grab.y() - WaveformAutomationRange::Margin) / height, 0.0, 1.0);
        // A point stays between its neighbours, so the points keep their order.
        if (const auto map = point->map()) {
            // Looked up at each move, as the list may change during the drag. With neighbours at
            // 0.2 and 0.6, an x of 0.7 becomes 0.6; an index below 0 sets no limit.
            const qsizetype i = map->indexOfObjectInControlPoints(point.get());
            if (i > 0)
                x = std::max(x, map->objectInControlPointsAtIndex(i - 1)->x());
            if (i >= 0 && i + 1 < map->countOfControlPoints())
                x = std::min(x, map->objectInControlPointsAtIndex(i + 1)->x());
        }
        point->setPoint(QPointF(x, y));
    };
    session.layer = weak_from_this();
    bar->beginTracking(std::move(session));
}

void WaveformAutomationHandle::drawInContext(Painter& painter)
{
    // Half a point in on each side, so the outline one point wide stays within the bounds.
    const QRectF inset = bounds().adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath ellipse;
    ellipse.addEllipse(inset);
    painter.fillLinearGradient(ellipse, QPointF(0, inset.top()), QPointF(0, inset.top() + inset.height()),
                               {QColor::fromRgbF(0.75f, 0.75f, 0.75f), QColor::fromRgbF(0.94f, 0.94f, 0.94f)});
    painter.strokePath(ellipse, QColor::fromRgbF(0.25f, 0.25f, 0.25f), 1);
}

// ---- the start and end bars

WaveformAutomationBar::WaveformAutomationBar()
{
    m_headLayer = GraphicsLayer::layer();
    m_headLayer->setAutoresizingMask(kCALayerMaxYMargin);
    addSublayer(m_headLayer);
}

WaveformAutomationBar::~WaveformAutomationBar()
{
    // Keeps the popover from calling a bar that is gone, and leaves the delegate alone when it is
    // another bar.
    if (Popover* p = popover(); p && p->delegate() == this)
        p->setDelegate(nullptr);
}

void WaveformAutomationBar::setHeadImage(const QString& name)
{
    m_headImageName = name;
    fetchHeadImage();
}

void WaveformAutomationBar::fetchHeadImage()
{
    // The bar's own scale wins; the host's is used when the bar has none of its own and there is a
    // host.
    const double scale = hasOwnContentsScale() || !host() ? contentsScale() : host()->hostContentsScale();
    const QImage image = namedImage(m_headImageName, scale);
    // The image found may be of another scale than the one asked for. Taking its own ratio keeps
    // its size in points: 40 pixels at ratio 2 show 20 points wide.
    m_headLayer->setContentsScale(image.isNull() ? scale : image.devicePixelRatio());
    m_headLayer->setContents(image);
}

void WaveformAutomationBar::setContentsScale(double scale)
{
    WaveformAutomationLayer::setContentsScale(scale);
    fetchHeadImage();
}

void WaveformAutomationBar::didMoveToSuperlayer()
{
    if (!superlayer())
        return;
    // A new superlayer may bring another host and so another scale for the image.
    fetchHeadImage();
    update();
}

Popover* WaveformAutomationBar::popover() const
{
    const WaveformBar* bar = this->bar();
    ContentArea* area = bar ? bar->contentArea() : nullptr;
    WindowController* window = area ? area->windowController() : nullptr;
    return window ? window->popover() : nullptr;
}

// The popover belongs to the window, so being shown is not enough: its delegate tells which bar it
// was opened for.
bool WaveformAutomationBar::showsPopover() const
{
    const Popover* p = popover();
    return p && p->isShown() && p->delegate() == this;
}

void WaveformAutomationBar::setEffect(const std::shared_ptr<Effect>& effect)
{
    // The popover edits the old effect, so it closes before the effect is replaced; setting the
    // same effect leaves it open.
    if (effect != this->effect() && showsPopover())
        popover()->performClose(nullptr);
    WaveformAutomationLayer::setEffect(effect);
}

void WaveformAutomationBar::setAutomation(const std::shared_ptr<QBLAudioAutomation>& automation)
{
    WaveformAutomationLayer::setAutomation(automation);
    if (automation) {
        update();
        setNeedsDisplay();
    }
}

void WaveformAutomationBar::observedChange(const char* key)
{
    if (qstrcmp(key, "current") == 0) {
        const auto l = layer();
        if ((!l || !l->isCurrent()) && showsPopover())
            popover()->performClose(nullptr);
    }
    update();
}

void WaveformAutomationBar::update()
{
    WaveformBar* bar = this->bar();
    const auto ws = workspace();
    const auto l = layer();
    if (!bar || !ws || !l || !automation()) {
        setHidden(true);
        return;
    }
    const double t = location();
    const double x = bar->positionForLocation(t);
    const double from = ws->waveformDisplayLocation();
    // Written as negated comparisons so that a NaN location hides the bar too. With the display at
    // 10 and a length of 5, locations from 10 to 15 show, both ends included.
    setHidden(!l->isEnabled() || !(t >= from) || !(t <= from + ws->waveformDisplayLength()));
    setOpacity(isActive() ? 1 : 0.3);
    // A position that is not finite leaves the bar where it was. Rounding down keeps it on half
    // points: x = 100.7 gives 115.5.
    if (std::isfinite(x))
        setPosition(QPointF(std::floor(x) + 15.5, 6));
    // Keeps an open popover at the head while the view scrolls or the automation changes.
    if (showsPopover())
        bar->positionPopoverToLayer(*m_headLayer);
}

GraphicsLayer* WaveformAutomationBar::hitTest(QPointF point)
{
    if (isHidden() || !superlayer() || !isEffectEnabled())
        return nullptr;
    // The point comes in the superlayer's coordinates. The head alone takes presses, not the line
    // below it, and the bar is returned in its place so that mouseDown arrives here.
    const QPointF local = m_headLayer->convertPointFromLayer(point, superlayer());
    return m_headLayer->bounds().contains(local) ? this : nullptr;
}

void WaveformAutomationBar::drawInContext(Painter& painter)
{
    const bool fade = effect() && effect()->isFade();
    const QColor color = fade ? QColor::fromRgbF(0.67f, 0.58f, 0.18f, 0.75f) : QColor::fromRgbF(0.67f, 0.42f, 0.18f, 0.75f);
    const double x = bounds().center().x();
    painter.strokeLine(QPointF(x, HeadHeight), QPointF(x, frame().height()), color, 1.5);
}

// Has to cover the line of drawInContext, so the two change together. For a centre at 15.5 the
// line spans 14.75 to 16.25, and this rectangle 14 to 17.
QRectF WaveformAutomationBar::drawingBounds() const
{
    const QRectF b = bounds();
    return QRectF(std::floor(b.center().x() - 1), b.top() + HeadHeight, 3, std::max(0.0, b.height() - HeadHeight));
}

void WaveformAutomationBar::mouseDown(const MouseEvent& event)
{
    WaveformBar* bar = this->bar();
    if (!bar || !automation())
        return;
    Popover* p = popover();
    // Tested before the click count, so any press on the bar closes its own popover; otherwise a
    // double click opens one and other presses drag.
    if (showsPopover()) {
        p->performClose(nullptr);
        return;
    }
    if (event.clickCount != 2) {
        drag(event);
        return;
    }
    if (!p || !bar->waveformView())
        return;
    if (p->isShown()) {
        // Shown here means opened for something else. It closes without animation so that the new
        // one can open at once, and then gets its setting back.
        const bool animates = p->animates();
        p->setAnimates(false);
        p->close();
        p->setAnimates(animates);
    }
    // Still shown means that it did not close, so nothing is opened over it.
    if (p->isShown())
        return;
    PopoverRequest request;
    request.popover = p;
    request.opener = this;
    const auto fx = effect();
    if (fx && fx->isFade()) {
        request.className = QStringLiteral("FadePopoverContent");
        // The closure owns the effect and the workspace and does not use the bar, so it does not
        // depend on the bar's life.
        request.configure = [fx, ws = workspace()](ViewController& content) {
            if (auto* c = dynamic_cast<FadePopoverContent*>(&content)) {
                c->setFade(fx);
                c->setWorkspace(ws);
            }
        };
    } else {
        request.className = QStringLiteral("AutomationPopoverContent");
        // The cast gives null for an automation of another kind, and the content then gets none.
        request.configure = [a = std::dynamic_pointer_cast<Automation>(automation())](ViewController& content) {
            if (auto* c = dynamic_cast<AutomationPopoverContent*>(&content))
                c->setAutomation(a);
        };
    }
    request.view = bar->waveformView();
    request.rect = bar->waveformView()->widgetRectFromLayer(m_headLayer->bounds(), m_headLayer.get());
    request.edge = Popover::TopEdge;
    request.mode = PopoverMode::Replace;
    togglePopover(request);
}

void WaveformAutomationBar::popoverWillClose(Popover& popover)
{
    // Makes the content let go of the model objects it was configured with, whichever of the two
    // kinds it is.
    const auto content = popover.contentViewController();
    if (auto* fade = dynamic_cast<FadePopoverContent*>(content.get())) {
        fade->setWorkspace(nullptr);
        fade->setFade(nullptr);
    } else if (auto* c = dynamic_cast<AutomationPopoverContent*>(content.get())) {
        c->setAutomation(nullptr);
    }
    // Ends this bar's claim on the popover: from here on showsPopover is false.
    popover.setDelegate(nullptr);
}

void WaveformAutomationBar::dragEdge(const MouseEvent& event, bool start)
{
    WaveformBar* bar = this->bar();
    QBLMappedAudioAutomation* a = mappedAutomation();
    if (!bar || !a)
        return;
    // Measured from the centre, where the line is drawn, and not from the bar's left edge.
    const double offset = bar->convertPointToLayer(event.point, this).x() - bounds().center().x();
    // Keeps the automation alive while the drag runs.
    const auto keep = automation();
    bar->dragHandleAtLocation(
        location(), 0, offset, WaveformBar::SnapToLandmarks | WaveformBar::SnapNotToStart, true,
        [keep, a, start](double x, const MouseEvent&) {
            // Looked up at each move, so pressing or releasing Shift during the drag switches
            // between moving the automation and resizing it.
            const std::optional<MouseEvent> current = MouseEvent::current();
            const bool shift = current && current->isShiftKeyDown();
            // Moving the whole automation stops at time 0, as the hand tool's move does.
            if (shift) {
                // At the end bar x is the new end, so the length comes off: with length 4, x = 10
                // gives location 6, and x = 3 stops at 0.
                a->setLocation(std::max(0.0, start ? x : x - a->length()));
            } else if (start) {
                // The end stays put, so it is worked out before the setters change what it is made
                // of. From location 2 and length 4, x = 3 gives location 3 and length 3, and x = 7
                // stops at the end with length 0.
                const double end = a->location() + a->length();
                const double s = std::min(std::max(x, 0.0), end);
                a->setLength(end - s);
                a->setLocation(s);
            } else {
                // The start stays put; an end dragged to its left gives length 0, not a negative
                // one.
                a->setLength(std::max(0.0, x - a->location()));
            }
        },
        {}, weak_from_this());
}

WaveformAutomationStartBar::WaveformAutomationStartBar()
{
    headLayer()->setFrame(QRectF(0, 0, HeadWidth, HeadHeight));
}

double WaveformAutomationStartBar::location() const
{
    const QBLMappedAudioAutomation* a = mappedAutomation();
    return a ? a->location() : 0;
}

void WaveformAutomationStartBar::setEffect(const std::shared_ptr<Effect>& effect)
{
    WaveformAutomationBar::setEffect(effect);
    // The head tells a fade from an automation, so the image is chosen again with each effect; no
    // effect counts as an automation.
    setHeadImage(QStringLiteral("WaveformAutomationBar_start_%1")
                     .arg(effect && effect->isFade() ? QStringLiteral("fade") : QStringLiteral("automation")));
}

WaveformAutomationEndBar::WaveformAutomationEndBar()
{
    headLayer()->setFrame(QRectF(14, 0, HeadWidth, HeadHeight));
    setHeadImage(QStringLiteral("WaveformAutomationBar_end"));
}

double WaveformAutomationEndBar::location() const
{
    const QBLMappedAudioAutomation* a = mappedAutomation();
    return a ? a->location() + a->length() : 0;
}

void WaveformAutomationEndBar::setAutomation(const std::shared_ptr<QBLAudioAutomation>& automation)
{
    WaveformAutomationBar::setAutomation(automation);
    // Reads the effect at this moment and is not run again by setEffect, so the effect has to be
    // set before the automation for a fade to get its own head.
    if (automation)
        setHeadImage(QStringLiteral("WaveformAutomationBar_end_%1")
                         .arg(effect() && effect()->isFade() ? QStringLiteral("fade") : QStringLiteral("automation")));
}
