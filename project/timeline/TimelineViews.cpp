/*
 * Keeps footer views in step with their screen, palette and bar. The arrows' path is built once;
 * after that only their colour and turn change, both set together by one update. A click writes to
 * the bar and the bar's signal brings the update back, so the arrows also follow changes made
 * elsewhere.
 */
#include "project/timeline/TimelineViews.h"

#include "platform/ui/ShapeLayer.h"
#include "project/timeline/TimelineBar.h"

#include <QEvent>
#include <QPainterPath>

void followContentsScale(LayerHostWidget& host)
{
    // The host is also the connection's context, so the slot ends with it and the captured
    // reference stays valid. Nothing is set until the first change.
    QObject::connect(&host, &LayerHostWidget::contentsScaleChanged, &host, [&host](double scale) {
        for (const auto& layer : host.rootLayer()->sublayers())
            layer->setContentsScale(scale);
    });
}

TimelineZoomOrientation::TimelineZoomOrientation(QWidget* parent) : LayerHostWidget(parent)
{
    resize(22, 22);
    m_arrows = ShapeLayer::layer();
    // 12 points square about the view's middle, so that the quarter turn
    // keeps the arrows in place.
    m_arrows->setFrame(QRectF(5, 5, 12, 12));
    QPainterPath path;
    // The two triangles mirror each other about (6, 6), the middle of the 12-point frame.
    path.addPolygon(QPolygonF({QPointF(0, 6), QPointF(5, 3), QPointF(5, 9)}));
    path.closeSubpath();
    path.addPolygon(QPolygonF({QPointF(12, 6), QPointF(7, 3), QPointF(7, 9)}));
    path.closeSubpath();
    m_arrows->setPath(path);
    rootLayer()->addSublayer(m_arrows);
    update();
}

void TimelineZoomOrientation::setTimelineBar(TimelineBar* bar)
{
    if (bar == m_bar)
        return;
    // Without this the former bar would go on triggering updates.
    disconnect(m_observation);
    m_bar = bar;
    if (bar)
        m_observation = connect(bar, &TimelineBar::zoomSliderVerticalChanged, this, [this] { update(); });
    // Shows the new bar's orientation at once; with no bar the arrows lie horizontally.
    update();
}

void TimelineZoomOrientation::update()
{
    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    m_arrows->setFillColor(dark ? QColor::fromRgbF(1, 1, 1, 0.5f) : QColor::fromRgbF(0, 0, 0, 0.5f));
    // Starts from no rotation each time, so repeated updates do not add up.
    QTransform turn;
    if (m_bar && m_bar->isZoomSliderVertical())
        turn.rotate(90);
    m_arrows->setTransform(turn);
}

void TimelineZoomOrientation::mouseDown(const MouseEvent&)
{
    // The arrows are not turned here; that follows from zoomSliderVerticalChanged.
    if (m_bar)
        m_bar->setZoomSliderVertical(!m_bar->isZoomSliderVertical());
}

void TimelineZoomOrientation::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        update();
    LayerHostWidget::changeEvent(event);
}
