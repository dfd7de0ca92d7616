/*
 * Qt events come in here and go on to the bar, which is held by a guarded pointer and tested
 * before use, since it may be destroyed before the view. Drags are the part with state: the enter
 * settles whether a drag concerns the bar, each move refreshes the operation, and a leave or a
 * drop clears the flag and tells the bar the drag has ended. The footer has no such traffic and
 * only places its two controls from its width.
 */
#include "project/waveform/WaveformViews.h"

#include "platform/foundation/Pasteboard.h"
#include "platform/ui/QBLSlider.h"
#include "platform/ui/ShapeLayer.h"
#include "project/waveform/WaveformBar.h"

#include <QDropEvent>
#include <QEvent>
#include <QMenu>
#include <QWheelEvent>
#include <QPainterPath>

#include <utility>

WaveformWaveformView::WaveformWaveformView(WaveformBar* bar, QWidget* parent) : LayerHostWidget(parent), m_bar(bar)
{
    followContentsScale(*this);
    // The largest area of the window: filled once, by the view, at a resize.
    setOpaqueOverGround(true);
}

void WaveformWaveformView::changeEvent(QEvent* event)
{
    LayerHostWidget::changeEvent(event);
    // The base class has handled the event by now; other kinds of change raise no signal.
    if (event->type() == QEvent::PaletteChange)
        emit paletteChanged();
}

void WaveformWaveformView::registerForDraggedTypes(const QStringList& types)
{
    m_draggedTypes = types;
    // An empty list turns drops off, so Qt then sends the view no drag events.
    setAcceptDrops(!types.isEmpty());
}

bool WaveformWaveformView::carriesDraggedType(const DropInfo& info) const
{
    if (!info.pasteboard)
        return false;
    // One matching type on one item is enough; a pasteboard without items falls through to false.
    for (qsizetype i = 0; i < info.pasteboard->itemCount(); ++i)
        for (const QString& type : info.pasteboard->types(i))
            if (m_draggedTypes.contains(type))
                return true;
    return false;
}

DropInfo WaveformWaveformView::dropInfo(const QDropEvent& event) const
{
    return DragBridge::dropInfo(event.mimeData(), event.source(), event.position());
}

void WaveformWaveformView::dragEnterEvent(QDragEnterEvent* event)
{
    DropInfo info = dropInfo(*event);
    // Settled once per drag: moves and the drop rely on this flag and do not look at the types
    // again.
    m_dragInside = m_bar && carriesDraggedType(info);
    if (!m_dragInside) {
        event->ignore();
        return;
    }
    m_operation = m_bar->draggingEntered(info);
    // Taken even when the bar refuses, so that the moves (Qt follows the
    // enter with one at once) still reach it and may accept.
    event->setDropAction(DragBridge::dropActionForOperation(m_operation));
    event->accept();
}

void WaveformWaveformView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!m_dragInside || !m_bar) {
        event->ignore();
        return;
    }
    DropInfo info = dropInfo(*event);
    m_operation = m_bar->draggingUpdated(info);
    event->setDropAction(DragBridge::dropActionForOperation(m_operation));
    // Refusing a move leaves m_dragInside set, so a later move over another spot can still be
    // accepted.
    event->setAccepted(m_operation != DragOperation::None);
}

void WaveformWaveformView::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
    // Clearing the flag while testing it means a drag turned away at the enter, or one already
    // finished, sends the bar no exit.
    if (!std::exchange(m_dragInside, false) || !m_bar)
        return;
    m_bar->draggingExited();
    m_bar->draggingEnded();
}

void WaveformWaveformView::dropEvent(QDropEvent* event)
{
    if (!std::exchange(m_dragInside, false) || !m_bar) {
        event->ignore();
        return;
    }
    if (m_operation == DragOperation::None) {  // refused at the last move
        // The bar saw this drag enter, so it is told of the end even though nothing is performed.
        m_bar->draggingEnded();
        event->ignore();
        return;
    }
    DropInfo info = dropInfo(*event);
    // Becomes null if one of the calls below destroys the bar, hence the test before each later
    // step.
    const QPointer<WaveformBar> bar = m_bar;
    // A refused prepare skips the perform, and only a successful perform is concluded;
    // draggingEnded follows in either case.
    const bool done = bar->prepareForDragOperation(info) && bar && bar->performDragOperation(info);
    if (done && bar)
        bar->concludeDragOperation(info);
    if (bar)
        bar->draggingEnded();
    // A drop that changed nothing tells its source so.
    event->setDropAction(done ? DragBridge::dropActionForOperation(m_operation) : Qt::IgnoreAction);
    event->setAccepted(done);
}

void WaveformWaveformView::mouseDown(const MouseEvent& event)
{
    if (m_bar)
        m_bar->mouseDown(event);
}

void WaveformWaveformView::rightMouseDown(const MouseEvent& event)
{
    if (!m_bar)
        return;
    // popup() returns at once, so the menu has to outlive this call. The point goes from layer to
    // widget to screen coordinates.
    if (QMenu* menu = m_bar->menuForEvent(event))
        menu->popup(mapToGlobal(widgetPointFromLayer(event.point).toPoint()));
}

void WaveformWaveformView::updateTrackingAreas()
{
    if (m_bar)
        m_bar->updateTrackingAreas();
}

void WaveformWaveformView::resizeEvent(QResizeEvent* event)
{
    LayerHostWidget::resizeEvent(event);
    updateTrackingAreas();
}

void WaveformWaveformView::moveEvent(QMoveEvent* event)
{
    LayerHostWidget::moveEvent(event);
    updateTrackingAreas();
}

void WaveformWaveformView::showEvent(QShowEvent* event)
{
    LayerHostWidget::showEvent(event);
    updateTrackingAreas();
}

void WaveformWaveformView::mouseMoved(const MouseEvent& event)
{
    if (m_bar)
        m_bar->mouseMoved(event);
}

void WaveformWaveformView::mouseEntered(const MouseEvent& event)
{
    if (m_bar)
        m_bar->mouseEntered(event);
}

void WaveformWaveformView::mouseExited(const MouseEvent& event)
{
    if (m_bar)
        m_bar->mouseExited(event);
}

void WaveformWaveformView::scrollWheel(const MouseEvent& event)
{
    if (m_bar)
        m_bar->scrollWheel(event);
}

void WaveformWaveformView::wheelEvent(QWheelEvent* event)
{
    if ((event->modifiers() & Modifier::Option) && (event->modifiers() & Modifier::Control)) {
        // An ignored wheel event is offered by Qt to the parent widget; the base class never sees
        // it.
        event->ignore();
        return;
    }
    LayerHostWidget::wheelEvent(event);
}

void WaveformWaveformView::magnify(const MouseEvent& event)
{
    if (m_bar)
        m_bar->magnify(event);
}

// Null when no bar is set or it is of another class.
WaveformBar* WaveformZoomOrientation::bar() const { return qobject_cast<WaveformBar*>(timelineBar()); }

void WaveformZoomOrientation::setBar(WaveformBar* bar) { setTimelineBar(bar); }

WaveformFooterView::WaveformFooterView(QWidget* parent) : LayerHostWidget(parent)
{
    setFixedHeight(int(Height));
    m_zoomSlider = new QBLSlider(Qt::Horizontal, this);
    m_zoomSlider->resize(100, 18);
    m_zoomOrientation = new WaveformZoomOrientation(this);
    followContentsScale(*this);
    // The bar's ground between its read-outs: filled here, not under it.
    setOpaqueOverGround(true);
}

void WaveformFooterView::resizeEvent(QResizeEvent* event)
{
    // At the right end: the slider, then the orientation button, placed
    // before the frame change lays the read-outs out up to the button.
    m_zoomOrientation->move(width() - 22 - 6, 0);
    // Reads the button's new x, so it must follow the button's move: at width 400 the button lands
    // at 372 and the slider at 268.
    m_zoomSlider->move(m_zoomOrientation->x() - m_zoomSlider->width() - 4, 2);
    LayerHostWidget::resizeEvent(event);
}
