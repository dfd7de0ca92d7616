/*
 * Paints one path, the fill first and the stroke over it, and reports the area that painting may
 * cover. A setter asks for a redisplay only if its value differs, so repeating a value costs no
 * repaint.
 */
#include "platform/ui/ShapeLayer.h"

#include "platform/ui/Painter.h"

#include <QPen>

#include <cmath>

ShapeLayer::ShapeLayer() { setNeedsDisplayOnBoundsChange(true); }

void ShapeLayer::setPath(const QPainterPath& path)
{
    if (path == m_path)
        return;
    m_path = path;
    setNeedsDisplay();
}

void ShapeLayer::setFillColor(const QColor& color)
{
    if (color == m_fillColor)
        return;
    m_fillColor = color;
    setNeedsDisplay();
}

void ShapeLayer::setStrokeColor(const QColor& color)
{
    if (color == m_strokeColor)
        return;
    m_strokeColor = color;
    setNeedsDisplay();
}

void ShapeLayer::setLineWidth(double width)
{
    if (width == m_lineWidth)
        return;
    m_lineWidth = width;
    setNeedsDisplay();
}

QRectF ShapeLayer::drawingBounds() const
{
    if (m_path.isEmpty())
        return bounds();
    // The margin is the full line width, though a straight stroke reaches only half of it to
    // either side.
    const double m = m_strokeColor.isValid() ? m_lineWidth : 0;
    // Whole points, so the cache's pixels line up with the bounds' grid.
    const QRectF area = m_path.controlPointRect().adjusted(-m, -m, m, m) | bounds();
    // Rounds outwards: a path from x 0.3 to 10.2 with a stroke of 1 and bounds 0 to 10 gives -0.7
    // to 11.2, hence -1 to 12.
    return QRectF(QPointF(std::floor(area.left()), std::floor(area.top())),
                  QPointF(std::ceil(area.right()), std::ceil(area.bottom())));
}

void ShapeLayer::drawInContext(Painter& painter)
{
    if (m_path.isEmpty())
        return;
    if (m_fillColor.isValid() && m_fillColor.alpha() > 0)
        painter.fillPath(m_path, m_fillColor);
    if (m_strokeColor.isValid() && m_strokeColor.alpha() > 0 && m_lineWidth > 0) {
        QPen pen(m_strokeColor, m_lineWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.strokePath(m_path, pen);
    }
}
