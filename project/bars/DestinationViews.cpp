/*
 * Hosts the bar's waveform area and its footer controls. The waveform view handles little itself:
 * it forwards presses, moves, scrolling and magnification to the bar when there is one, and has
 * the bar renew its tracking areas when the view is resized or shown. The footer places its
 * controls from the right edge leftwards at each resize.
 */
#include "project/bars/DestinationViews.h"

#include "platform/ui/QBLSlider.h"
#include "platform/ui/ShapeLayer.h"
#include "project/bars/DestinationBar.h"

#include <QEvent>
#include <QPainterPath>
#include <QWheelEvent>
#include <QToolButton>

DestinationWaveformView::DestinationWaveformView(DestinationBar* bar, QWidget* parent)
    : LayerHostWidget(parent), m_bar(bar)
{
    followContentsScale(*this);
    // Moves without a button keep the cursor current.
    setMouseTracking(true);
}

void DestinationWaveformView::mouseDown(const MouseEvent& event)
{
    if (m_bar)
        m_bar->mouseDown(event);
}

void DestinationWaveformView::mouseMoved(const MouseEvent& event)
{
    if (m_bar)
        m_bar->mouseMoved(event);
}

// Off the waveform area the bar's cursor does not apply.
void DestinationWaveformView::mouseExited(const MouseEvent&)
{
    // During tracking the cursor is kept even when the pointer leaves the view.
    if (!isTracking())
        unsetCursor();
}

void DestinationWaveformView::scrollWheel(const MouseEvent& event)
{
    if (m_bar)
        m_bar->scrollWheel(event);
}

void DestinationWaveformView::wheelEvent(QWheelEvent* event)
{
    // Only both modifiers together are refused; an ignored wheel event goes on to the parent
    // widget. Either one alone is handled here as usual.
    if ((event->modifiers() & Modifier::Option) && (event->modifiers() & Modifier::Control)) {
        event->ignore();
        return;
    }
    LayerHostWidget::wheelEvent(event);
}

void DestinationWaveformView::magnify(const MouseEvent& event)
{
    if (m_bar)
        m_bar->magnify(event);
}

void DestinationWaveformView::changeEvent(QEvent* event)
{
    LayerHostWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        emit paletteChanged();
}

void DestinationWaveformView::resizeEvent(QResizeEvent* event)
{
    LayerHostWidget::resizeEvent(event);
    // Called after the base class has handled the resize, so the areas are renewed against the new
    // size.
    if (m_bar)
        m_bar->updateTrackingAreas();
}

void DestinationWaveformView::showEvent(QShowEvent* event)
{
    LayerHostWidget::showEvent(event);
    if (m_bar)
        m_bar->updateTrackingAreas();
}

// ---- zoom orientation

DestinationBar* DestinationZoomOrientation::bar() const { return qobject_cast<DestinationBar*>(timelineBar()); }

void DestinationZoomOrientation::setBar(DestinationBar* bar) { setTimelineBar(bar); }

// ---- footer

DestinationFooterView::DestinationFooterView(QWidget* parent) : LayerHostWidget(parent)
{
    setFixedHeight(int(Height));
    m_zoomSlider = new QBLSlider(Qt::Horizontal, this);
    m_zoomSlider->resize(100, 18);
    m_zoomOrientation = new DestinationZoomOrientation(this);
    m_pulldown = new QToolButton(this);
    m_pulldown->setPopupMode(QToolButton::InstantPopup);
    m_pulldown->setAutoRaise(true);
    // Two less than the footer's height: placed at y 1, it leaves one point free above and below.
    m_pulldown->setFixedHeight(int(Height) - 2);
    followContentsScale(*this);
}

// Each control is placed from the one to its right, so the order is fixed. With a width of 400, a
// button 60 wide lands at 336, the slider of 100 at 232 and an orientation control of 40 at 188.
void DestinationFooterView::layoutControls()
{
    m_pulldown->move(width() - m_pulldown->width() - 4, 1);
    m_zoomSlider->move(m_pulldown->x() - m_zoomSlider->width() - 4, 2);
    m_zoomOrientation->move(m_zoomSlider->x() - m_zoomOrientation->width() - 4, 0);
}

void DestinationFooterView::resizeEvent(QResizeEvent* event)
{
    // Placed before the frame change lays the read-outs out up to the button.
    layoutControls();
    LayerHostWidget::resizeEvent(event);
}
