#include "project/bars/DestinationViews.h"

#include "platform/ui/QBLSlider.h"
#include "platform/ui/ShapeLayer.h"
#include "project/bars/DestinationBar.h"

#include <QEvent>
#include <QPainterPath>
#include <QWheelEvent>
#include <QToolButton>

namespace {

void followContentsScale(LayerHostWidget& host)
{
    QObject::connect(&host, &LayerHostWidget::contentsScaleChanged, &host, [&host](double scale) {
        for (const auto& layer : host.rootLayer()->sublayers())
            layer->setContentsScale(scale);
    });
}

}  // namespace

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

DestinationZoomOrientation::DestinationZoomOrientation(QWidget* parent) : LayerHostWidget(parent)
{
    resize(22, 22);
    m_arrows = ShapeLayer::layer();
    // 12 points square about the view's middle, so that the quarter turn
    // keeps the triangles in place.
    m_arrows->setFrame(QRectF(5, 5, 12, 12));
    QPainterPath path;
    path.addPolygon(QPolygonF({QPointF(0, 6), QPointF(5, 3), QPointF(5, 9)}));
    path.closeSubpath();
    path.addPolygon(QPolygonF({QPointF(12, 6), QPointF(7, 3), QPointF(7, 9)}));
    path.closeSubpath();
    m_arrows->setPath(path);
    rootLayer()->addSublayer(m_arrows);
    update();
}

void DestinationZoomOrientation::setBar(DestinationBar* bar)
{
    if (bar == m_bar)
        return;
    disconnect(m_observation);
    m_bar = bar;
    if (bar)
        m_observation = connect(bar, &DestinationBar::zoomSliderVerticalChanged, this, [this] { update(); });
    update();
}

void DestinationZoomOrientation::update()
{
    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    m_arrows->setFillColor(dark ? QColor::fromRgbF(1, 1, 1, 0.5f) : QColor::fromRgbF(0, 0, 0, 0.5f));
    QTransform turn;
    if (m_bar && m_bar->isZoomSliderVertical())
        turn.rotate(90);
    m_arrows->setTransform(turn);
}

void DestinationZoomOrientation::mouseDown(const MouseEvent&)
{
    if (m_bar)
        m_bar->setZoomSliderVertical(!m_bar->isZoomSliderVertical());
}

void DestinationZoomOrientation::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        update();
    LayerHostWidget::changeEvent(event);
}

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
    m_pulldown->setFixedHeight(int(Height) - 2);
    followContentsScale(*this);
}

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

// ---- containers

void DestinationItemsLayer::setContentsScale(double scale)
{
    GraphicsLayer::setContentsScale(scale);
    for (const auto& layer : sublayers())
        layer->setContentsScale(scale);
}

GraphicsLayer* DestinationForegroundRangesLayer::hitTest(QPointF point)
{
    GraphicsLayer* hit = GraphicsLayer::hitTest(point);
    return hit == this ? nullptr : hit;
}
