/*
 * Draws the selection and its two edge handles, and turns presses on them into changes of the
 * workspace's selection. Data runs one way: a drag writes selectionRange to the workspace, whose
 * signal then calls update() or updateDisplay(), which place the layers again. The drag handlers
 * therefore never move a layer themselves. The overlay owns a blink timer, which has to be stopped
 * before the layer goes. The handles share the window's one popover and tell whose it is by its
 * delegate.
 */
#include "project/waveform/WaveformSelectionLayers.h"

#include "platform/ui/MouseEvent.h"
#include "platform/ui/Painter.h"
#include "platform/ui/Responder.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformLayerDragTool.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/ContentArea.h"
#include "project/window/NamedImages.h"
#include "project/window/PopoverContent.h"
#include "project/window/ToolbarButton.h"
#include "project/window/WindowController.h"

#include <QCursor>
#include <QMenu>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

// Null both without a bar and when the bar has no current workspace, so callers need one test for
// the two cases.
std::shared_ptr<Workspace> workspaceOf(const WaveformBar* bar) { return bar ? bar->currentWorkspace() : nullptr; }

// Each menu item carries its command name under this property, colon included; separators have
// none.
const char* const ActionProperty = "sonavelAction";

}  // namespace

// ---- the overlay

WaveformSelectionRange::WaveformSelectionRange() { setNeedsDisplayOnBoundsChange(true); }

WaveformSelectionRange::~WaveformSelectionRange()
{
    // The timer's callback holds a bare `this`. m_clock is set whenever m_timer is nonzero, so it
    // needs no test of its own.
    if (m_timer)
        m_clock->stopTimer(m_timer);
}

void WaveformSelectionRange::setBar(WaveformBar* bar)
{
    if (bar == this->bar())
        return;
    // The base takes the bar first, since the two calls at the end read the workspace through
    // bar().
    WaveformBarLayer::setBar(bar);
    bindDocument(bar ? bar->document() : nullptr);
    resetInsertionPoint();
    update();
}

void WaveformSelectionRange::observeCurrentWorkspaceKeys(Workspace& ws)
{
    modelObservations().connect(&ws, &Workspace::waveformDisplayLocationChanged, [this] { update(); });
    modelObservations().connect(&ws, &Workspace::waveformDisplayLengthChanged, [this] { update(); });
    // Restarting the blink on every change keeps the line visible while the insertion point is
    // being moved.
    modelObservations().connect(&ws, &Workspace::selectionRangeChanged, [this] {
        resetInsertionPoint();
        update();
    });
    modelObservations().connect(&ws, &Workspace::hasSelectedEditsChanged, [this] { update(); });
}

void WaveformSelectionRange::observeLayerKeys(Layer& layer)
{
    // The lanes affect what is painted but not the frame, so a redraw is enough.
    modelObservations().connect(&layer, &Layer::selectionRangeChannelIndexesChanged, [this] { setNeedsDisplay(); });
}

void WaveformSelectionRange::modelChanged()
{
    resetInsertionPoint();
    update();
    setNeedsDisplay();
}

void WaveformSelectionRange::update()
{
    const WaveformBar* bar = this->bar();
    const auto ws = workspaceOf(bar);
    // Without a workspace the layer keeps its last frame and visibility.
    if (!ws)
        return;
    const QRectF r = superlayer() ? superlayer()->bounds() : QRectF();
    const _NSDoubleRange s = ws->selectionRange();
    if (s.length > 0) {
        // Both edges are cut to the superlayer. In one spanning 0 to 800, edges at -120.4 and
        // 300.6 give x 0 and width 301, and a selection wholly to the left gives width 0.
        const double x0 = std::clamp(std::round(bar->positionForLocation(s.location)), r.left(), r.right());
        const double x1 = std::clamp(std::round(bar->positionForLocation(s.location + s.length)), r.left(), r.right());
        setFrame(QRectF(x0, 0, x1 - x0, r.height()));
        m_isInsertionPoint = false;
        // A blink may have left the opacity at 0.
        setOpacity(1);
    } else {
        // The insertion line is not clamped, so scrolling past it carries it out of view instead
        // of pinning it to an edge. Rounding down gives it one whole column.
        setFrame(QRectF(std::floor(bar->positionForLocation(s.location)), 0, 1, r.height()));
        m_isInsertionPoint = true;
    }
    // A blink then composites the line alone over what its host kept
    // under it, not the thousands of waveforms and boxes it crosses.
    setKeepsBackdrop(m_isInsertionPoint);
    setHidden(ws->hasSelectedEdits());
}

void WaveformSelectionRange::resetInsertionPoint()
{
    // Stopping first means there is at most one timer, however often this is called.
    if (m_timer) {
        m_clock->stopTimer(m_timer);
        m_timer = 0;
    }
    m_insertionPointState = true;
    setOpacity(1);
    // Any length other than zero leaves the timer off and the overlay fully opaque.
    const auto ws = workspaceOf(bar());
    if (!ws || ws->selectionRange().length != 0)
        return;
    setNeedsDisplay();
    // With motion turned off the line holds still.
    if (UiClock::durationsZeroed())
        return;
    m_clock = &UiClock::shared();
    m_timer = m_clock->startTimer(BlinkPeriod, BlinkPeriod, [this] { blink(); });
}

// The line is drawn once and shown or hidden: a blink redraws nothing, and
// only the line's own column is composited again.
void WaveformSelectionRange::blink()
{
    m_insertionPointState = !m_insertionPointState;
    // Opacity drops to 0 only in the off phase of an insertion point; a tinted span stays visible
    // even if a tick arrives.
    setOpacity(m_insertionPointState || !m_isInsertionPoint ? 1 : 0);
}

void WaveformSelectionRange::drawInContext(Painter& painter)
{
    const auto ws = workspaceOf(bar());
    const auto layer = ws ? ws->currentLayer() : nullptr;
    // Without a layer, or with one that has no channels, a single lane takes the full height.
    const int n = std::max(1, layer ? int(layer->countOfChannels()) : 0);
    const IndexSet lanes = layer ? layer->selectionRangeChannelIndexes() : IndexSet();
    const QRectF b = bounds();
    // y grows upwards here: with a height of 200 and two channels, lane 0 covers 100 to 200 and
    // lane 1 covers 0 to 100.
    const double h = b.height() / n;
    static const QColor fill = QColor::fromRgbF(0.6f, 0.7f, 0.8f, 0.33f);
    for (int i = 0; i < n; ++i) {
        // An empty index set stands for every lane, not for none.
        if (!lanes.isEmpty() && !lanes.containsIndex(IndexSet::Index(i)))
            continue;
        // Lane 0 at the top.
        const double bottom = b.height() - (i + 1) * h;
        if (m_isInsertionPoint) {
            // At x 0.5 a line of width 1 fills exactly the one-point frame that update() gave it.
            painter.strokeLine(QPointF(0.5, bottom), QPointF(0.5, bottom + h), Qt::black, 1);
        } else {
            painter.fillRect(QRectF(0, bottom, b.width(), h), fill);
        }
    }
}

GraphicsLayer* WaveformSelectionRange::hitTest(QPointF point)
{
    const WaveformBar* bar = this->bar();
    // Hit testing is given just a point, so the kind of press comes from the event being handled.
    // If there is none, the cursor mode alone decides.
    const std::optional<MouseEvent> event = MouseEvent::current();
    const bool rightPress = event && event->type == MouseEvent::Type::RightMouseDown;
    if (!bar || !(rightPress || bar->cursorMode() == QLatin1String("shift")))
        return nullptr;
    return GraphicsLayer::hitTest(point);
}

void WaveformSelectionRange::mouseDown(const MouseEvent& event)
{
    WaveformBar* bar = this->bar();
    const auto ws = workspaceOf(bar);
    if (!bar || !ws)
        return;
    // In other cursor modes the press goes on to the bar, as if it had landed on the waveform.
    if (bar->cursorMode() != QLatin1String("shift")) {
        bar->mouseDownInWaveform(event);
        return;
    }
    if (event.isCommandKeyDown()) {
        WaveformLayerDragTool(*bar).mouseDown(event);
        return;
    }
    // The view may be destroyed before the drag ends, so the closure that restores the cursor
    // holds a guarded pointer.
    QPointer<WaveformWaveformView> view = bar->waveformView();
    if (view)
        view->setCursor(Qt::ClosedHandCursor);
    const _NSDoubleRange s = ws->selectionRange();
    // The distance from the selection's start to the pointer, in points: a press at x 130 on a
    // selection starting at 100 gives 30. It lets the selection move without its start jumping to
    // the pointer.
    const double offset = bar->convertPointToLayer(event.point, superlayer()).x() - bar->positionForLocation(s.location);
    bar->dragHandleAtLocation(
        s.location, s.length, offset, WaveformBar::SnapToLandmarks | WaveformBar::SnapNotToStart, false,
        [ws](double location, const MouseEvent&) {
            // The length is read afresh and kept, and the start stops at zero: a location of -0.5
            // with a length of 2 gives 0 to 2.
            ws->setSelectionRange({std::max(0.0, location), ws->selectionRange().length});
        },
        [view] {
            if (view)
                view->setCursor(Qt::OpenHandCursor);
        },
        weak_from_this());
}

// One menu serves every overlay, so it holds no bar. The target is set for each opening and looked
// up again when an item is used.
QMenu* WaveformSelectionRange::menu()
{
    // Made once and kept for the program's life.
    static QPointer<QMenu> menu;
    if (menu)
        return menu;
    menu = new QMenu;
    const char* const actions[] = {"cut:",    "cutInPlace:", "copy:",        "paste:", nullptr, "remove:",
                                   "delete:", "crop:",       "cropInPlace:", nullptr,  "splice:"};
    for (const char* action : actions) {
        if (!action) {
            menu->addSeparator();
            continue;
        }
        const QString name = QString::fromLatin1(action);
        // The colon is dropped for the lookup: "cut:" reads the string
        // WaveformSelectionRange_menu_cut.
        QAction* item = menu->addAction(QBLLocalizedString(QStringLiteral("WaveformSelectionRange_menu_") + name.chopped(1)));
        item->setProperty(ActionProperty, name);
        // The command is validated again on triggering, as its state may have changed since the
        // menu was shown. With the item as context, the connection ends when the item does.
        QObject::connect(item, &QAction::triggered, item, [item, name] {
            auto* target = dynamic_cast<Responder*>(QBLExtension::target(*item));
            const ActionSender sender{nullptr, item, 0, {}};
            if (target && target->validateAction(name, sender).enabled)
                target->performAction(name, sender);
        });
    }
    QMenu* m = menu;
    // Enabling is worked out at each opening, because both the target and what it can do vary
    // between openings.
    QObject::connect(m, &QMenu::aboutToShow, m, [m] {
        for (QAction* item : m->actions()) {
            const QString name = item->property(ActionProperty).toString();
            if (name.isEmpty())
                continue;
            auto* target = dynamic_cast<Responder*>(QBLExtension::target(*item));
            item->setEnabled(target && target->respondsToAction(name)
                             && target->validateAction(name, ActionSender{nullptr, item, 0, {}}).enabled);
        }
    });
    return menu;
}

QMenu* WaveformSelectionRange::menuForEvent(const MouseEvent&)
{
    WaveformBar* bar = this->bar();
    if (!bar)
        return nullptr;
    QMenu* m = menu();
    // This has to precede showing the menu, or the items would be checked against the bar of an
    // earlier opening.
    QBLExtension::setTarget(*m, bar);
    return m;
}

// ---- the handles

WaveformSelectionBar::WaveformSelectionBar()
{
    m_headLayer = GraphicsLayer::layer();
    m_headLayer->setAutoresizingMask(kCALayerMaxYMargin);
    m_lockLayer = ShapeLayer::layer();
    m_lockLayer->setBounds(QRectF(0, 0, 4, 4));
    QPainterPath dot;
    dot.addEllipse(QRectF(0, 0, 4, 4));
    m_lockLayer->setPath(dot);
    m_lockLayer->setAutoresizingMask(kCALayerMaxYMargin);
    // The dot starts out invisible; updateDisplay() shows it once the edge is locked.
    m_lockLayer->setOpacity(0);
    addSublayer(m_headLayer);
    addSublayer(m_lockLayer);
}

WaveformSelectionBar::~WaveformSelectionBar()
{
    // The popover outlives the handle and would otherwise keep a dangling delegate. One that
    // belongs to another delegate is left alone.
    if (Popover* p = popover(); p && p->delegate() == this)
        p->setDelegate(nullptr);
}

void WaveformSelectionBar::setHead(const QRectF& frame, const QString& imageName, QPointF lockPosition)
{
    m_headLayer->setFrame(frame);
    m_imageName = imageName;
    // The image is loaded by setContentsScale(), so the name has to be stored before this call.
    setContentsScale(1);
    m_lockLayer->setPosition(lockPosition);
}

void WaveformSelectionBar::setContentsScale(double scale)
{
    WaveformBarLayer::setContentsScale(scale);
    const QImage image = namedImage(m_imageName, scale);
    // The layer takes the scale of the image actually found: if 2 is asked for and the image has
    // ratio 1, the layer uses 1 and the head keeps its size in points.
    m_headLayer->setContentsScale(image.isNull() ? scale : image.devicePixelRatio());
    m_headLayer->setContents(image);
}

void WaveformSelectionBar::setBar(WaveformBar* bar)
{
    if (bar == this->bar())
        return;
    // The popover is reached through the bar, so it must be closed while bar() still returns the
    // old one.
    if (showsPopover())
        popover()->performClose(nullptr);
    WaveformBarLayer::setBar(bar);
    bindDocument(bar ? bar->document() : nullptr);
    if (const auto ws = workspaceOf(bar))
        updatePulse(*ws);
    updateDisplay();
}

Popover* WaveformSelectionBar::popover() const
{
    const WaveformBar* bar = this->bar();
    ContentArea* area = bar ? bar->contentArea() : nullptr;
    WindowController* window = area ? area->windowController() : nullptr;
    return window ? window->popover() : nullptr;
}

bool WaveformSelectionBar::showsPopover() const
{
    const Popover* p = popover();
    // The window's popover can be open for someone else, so being shown is not enough; the
    // delegate must be this handle.
    return p && p->isShown() && p->delegate() == this;
}

void WaveformSelectionBar::observeCurrentWorkspaceKeys(Workspace& ws)
{
    const auto display = [this] { updateDisplay(); };
    modelObservations().connect(&ws, &Workspace::waveformDisplayLocationChanged, display);
    modelObservations().connect(&ws, &Workspace::waveformDisplayLengthChanged, display);
    modelObservations().connect(&ws, &Workspace::hasSelectedEditsChanged, display);
    modelObservations().connect(&ws, &Workspace::selectionRangeStartLockedChanged, display);
    modelObservations().connect(&ws, &Workspace::selectionRangeEndLockedChanged, display);
    // This signal also asks for a redraw, because the line under the head is painted only while
    // the selection has a length.
    modelObservations().connect(&ws, &Workspace::selectionRangeChanged, [this] {
        updateDisplay();
        setNeedsDisplay();
    });
    Workspace* w = &ws;
    modelObservations().connect(&ws, &Workspace::selectionRangeSmartLockEnabledChanged, [this, w] { updatePulse(*w); });
}

void WaveformSelectionBar::modelChanged()
{
    // The popover's workspace may have stopped being current.
    const auto ws = workspaceOf(bar());
    // A workspace that has been destroyed locks to null, which differs from the current one, so
    // the popover closes then too.
    if (showsPopover() && (!ws || ws != m_popoverWorkspace.lock()))
        popover()->performClose(nullptr);
    if (ws)
        updatePulse(*ws);
    updateDisplay();
    setNeedsDisplay();
}

void WaveformSelectionBar::updatePulse(const Workspace& ws)
{
    const QString key = QStringLiteral("pulse");
    if (!ws.isSelectionRangeSmartLockEnabled()) {
        // The animation is added just when it is missing, so repeated calls do not restart a
        // running pulse. One full cycle takes a second, half out and half back.
        m_lockLayer->removeAnimationForKey(key);
    } else if (!m_lockLayer->animationForKey(key)) {
        LayerAnimation pulse;
        pulse.fromValue = 1;
        pulse.toValue = 0;
        pulse.duration = 0.5;
        pulse.autoreverses = true;
        pulse.repeatCount = LayerAnimation::repeatForever;
        m_lockLayer->addAnimation(pulse, key);
    }
}

void WaveformSelectionBar::updateDisplay()
{
    WaveformBar* bar = this->bar();
    const auto ws = workspaceOf(bar);
    if (!ws) {
        setHidden(true);
        return;
    }
    const double l = location();
    // Rounding down before adding the half point keeps the handle on a pixel centre: an edge at
    // 100.7 gives x 115.5.
    setPosition(QPointF(std::floor(bar->positionForLocation(l)) + 15 + 0.5, 6));
    const double from = ws->waveformDisplayLocation();
    // Both ends of the view count as visible: with a view from 10 to 15 seconds, a handle at
    // exactly 15 shows and one at 15.01 is hidden.
    setHidden(l < from || l > from + ws->waveformDisplayLength() || ws->hasSelectedEdits());
    // An open popover follows the head as it moves. Selecting edits closes it, while merely
    // scrolling the edge out of view does not.
    if (showsPopover()) {
        if (ws->hasSelectedEdits())
            popover()->performClose(nullptr);
        else
            bar->positionPopoverToLayer(*m_headLayer);
    }
    m_lockLayer->setOpacity(isLocked(*ws) ? 1 : 0);
}

void WaveformSelectionBar::drawInContext(Painter& painter)
{
    const auto ws = workspaceOf(bar());
    if (!ws || !(ws->selectionRange().length > 0))
        return;
    const double x = bounds().center().x();
    // The line starts at 19, where the head image ends.
    painter.strokeLine(QPointF(x, 19), QPointF(x, bounds().height()), QColor::fromRgbF(0.52f, 0.62f, 0.70f, 0.75f), 1.5);
}

GraphicsLayer* WaveformSelectionBar::hitTest(QPointF point)
{
    if (isHidden() || !superlayer())
        return nullptr;
    // Only the head takes presses, so those on the line below fall through. `this` is returned
    // instead of the head layer so that the press reaches mouseDown() here.
    const QPointF local = m_headLayer->convertPointFromLayer(point, superlayer());
    return m_headLayer->bounds().contains(local) ? this : nullptr;
}

void WaveformSelectionBar::mouseDown(const MouseEvent& event)
{
    WaveformBar* bar = this->bar();
    Popover* p = popover();
    if (!bar)
        return;
    // While this handle's popover is open, a press just dismisses it and starts no drag.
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
    // A popover still shown at this point belongs to another opener. It is closed without
    // animation so that it can be reused at once, and its animation setting is then put back.
    if (p->isShown()) {
        const bool animates = p->animates();
        p->setAnimates(false);
        p->close();
        p->setAnimates(animates);
    }
    PopoverRequest request;
    request.popover = p;
    request.opener = this;
    request.className = QStringLiteral("SelectionRangePopoverContent");
    request.document = bar->document();
    request.view = bar->waveformView();
    request.rect = bar->waveformView()->widgetRectFromLayer(m_headLayer->bounds(), m_headLayer.get());
    request.edge = Popover::TopEdge;
    request.mode = PopoverMode::Replace;
    // Recorded before opening, since modelChanged() compares it with the current workspace to
    // decide whether the popover may stay.
    m_popoverWorkspace = bar->currentWorkspace();
    // Without the content class nothing opens (the opener logs it).
    togglePopover(request);
}

void WaveformSelectionBar::popoverWillClose(Popover& popover)
{
    popoverContentWillClose(popover);
    // Keyboard focus returns to the waveform, provided the bar still has its view.
    if (WaveformBar* bar = this->bar(); bar && bar->waveformView())
        bar->waveformView()->setFocus(Qt::OtherFocusReason);
}

WaveformSelectionStartBar::WaveformSelectionStartBar()
{
    // This head spans x 0 to 15 and the end bar's 14 to 29, so the two sit on opposite sides of
    // the column they share.
    setHead(QRectF(0, 0, 15, 19), QStringLiteral("WaveformSelectionBar_start"), QPointF(8.5, 10));
}

double WaveformSelectionStartBar::location() const
{
    const auto ws = workspaceOf(bar());
    return ws ? ws->selectionRange().location : 0;
}

bool WaveformSelectionStartBar::isLocked(const Workspace& ws) const { return ws.isSelectionRangeStartLocked(); }

void WaveformSelectionStartBar::drag(const MouseEvent& event)
{
    WaveformBar* bar = this->bar();
    const auto ws = workspaceOf(bar);
    if (!ws)
        return;
    // Measured from the handle's centre, where its line is drawn, so grabbing the head off-centre
    // does not shift the edge.
    const double offset = bar->convertPointToLayer(event.point, this).x() - bounds().center().x();
    bar->dragHandleAtLocation(
        location(), 0, offset, WaveformBar::SnapToLandmarks | WaveformBar::SnapNotToStart, true,
        [ws](double x, const MouseEvent&) {
            const _NSDoubleRange s = ws->selectionRange();
            // Shift is read at each step, so it can be pressed or let go during the drag. With a
            // selection of 2 to 5 and x at 1, Shift moves it to 1 to 4; without Shift it becomes 1
            // to 5. Without Shift the start also stops at the end, so x at 6 leaves an empty
            // selection at 5.
            const std::optional<MouseEvent> current = MouseEvent::current();
            if (current && current->isShiftKeyDown()) {
                ws->setSelectionRange({x, s.length});
            } else {
                const double end = s.location + s.length;
                const double start = std::clamp(x, 0.0, end);
                ws->setSelectionRange({start, end - start});
            }
        },
        {}, weak_from_this());
}

WaveformSelectionEndBar::WaveformSelectionEndBar()
{
    setHead(QRectF(14, 0, 15, 19), QStringLiteral("WaveformSelectionBar_end"), QPointF(21, 10));
}

double WaveformSelectionEndBar::location() const
{
    const auto ws = workspaceOf(bar());
    return ws ? ws->selectionRange().location + ws->selectionRange().length : 0;
}

bool WaveformSelectionEndBar::isLocked(const Workspace& ws) const { return ws.isSelectionRangeEndLocked(); }

void WaveformSelectionEndBar::drag(const MouseEvent& event)
{
    WaveformBar* bar = this->bar();
    const auto ws = workspaceOf(bar);
    if (!ws)
        return;
    const double offset = bar->convertPointToLayer(event.point, this).x() - bounds().center().x();
    bar->dragHandleAtLocation(
        location(), 0, offset, WaveformBar::SnapToLandmarks | WaveformBar::SnapNotToStart, true,
        [ws](double x, const MouseEvent&) {
            const _NSDoubleRange s = ws->selectionRange();
            // As at the start bar, Shift is read live. With 2 to 5 selected and x at 6, Shift
            // moves the selection to 3 to 6; otherwise it grows to 2 to 6.
            const std::optional<MouseEvent> current = MouseEvent::current();
            if (current && current->isShiftKeyDown())
                ws->setSelectionRange({x - s.length, s.length});
            else
                ws->setSelectionRange({s.location, x - s.location});
        },
        {}, weak_from_this());
}
