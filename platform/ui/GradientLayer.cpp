/*
 * Paints a gradient across the layer's bounds; each setter asks for a redraw, even when given the
 * value already held.
 */
#include "platform/ui/GradientLayer.h"

#include "platform/ui/Painter.h"

#include <QPainterPath>

// The end points scale with the bounds, so a resize makes the old drawing wrong.
GradientLayer::GradientLayer() { setNeedsDisplayOnBoundsChange(true); }

void GradientLayer::setColors(const QList<QColor>& colors)
{
    m_colors = colors;
    setNeedsDisplay();
}

void GradientLayer::setLocations(const QList<qreal>& locations)
{
    m_locations = locations;
    setNeedsDisplay();
}

void GradientLayer::setStartPoint(QPointF point)
{
    m_start = point;
    setNeedsDisplay();
}

void GradientLayer::setEndPoint(QPointF point)
{
    m_end = point;
    setNeedsDisplay();
}

void GradientLayer::drawInContext(Painter& painter)
{
    const QRectF b = bounds();
    // top() is the smallest y, the lower edge here: bounds (10, 20, 100, 50) take unit (0.5, 1) to
    // (60, 70).
    auto at = [&b](QPointF unit) { return QPointF(b.left() + unit.x() * b.width(), b.top() + unit.y() * b.height()); };
    QPainterPath area;
    area.addRect(b);
    painter.fillLinearGradient(area, at(m_start), at(m_end), m_colors, m_locations);
}
