/*
 * Draws a scope's fixed graticule and its moving trace as two separate layers, so the trace can be
 * redrawn without the lines behind it. Both resize with their superlayer and redraw on new bounds.
 * The trace keeps no vertices but asks its source at each drawing.
 */
#include "project/meters/editors/ScopeGraticule.h"

#include "platform/ui/Painter.h"

#include <QPainter>
#include <QPainterPath>

ScopeGraticuleLayer::ScopeGraticuleLayer()
{
    setNeedsDisplayOnBoundsChange(true);
    setAutoresizingMask(kCALayerWidthSizable | kCALayerHeightSizable);
}

void ScopeGraticuleLayer::drawInContext(Painter& painter)
{
    const QColor color = QColor::fromRgbF(0.33f, 0.33f, 0.33f, 1);
    // One device pixel in points: 0.5 at a contents scale of 2.
    const double width = 1 / painter.contentsScale();
    const QRectF r = bounds().adjusted(1, 1, -1, -1);
    if (r.width() <= 0 || r.height() <= 0)
        return;
    const double cx = r.center().x(), cy = r.center().y();
    // The cosine of 45 degrees puts the diagonals' ends on the circle of a square layer: a radius
    // of 100 gives 70.7.
    const double d = (cx - r.left()) * 0.7071067811865475;
    QPainterPath path;
    path.moveTo(r.left(), cy);
    path.lineTo(r.right(), cy);
    path.moveTo(cx, r.bottom());
    path.lineTo(cx, r.top());
    path.moveTo(cx - d, cy - d);
    path.lineTo(cx + d, cy + d);
    path.moveTo(cx - d, cy + d);
    path.lineTo(cx + d, cy - d);
    QRectF circle = r;
    for (int i = 0; i < 3; ++i) {
        path.addEllipse(circle);
        // A quarter off each side halves the diameter about the same centre: 200, 100, 50.
        circle.adjust(circle.width() / 4, circle.height() / 4, -circle.width() / 4, -circle.height() / 4);
    }
    painter.setAntialiasing(true);
    painter.strokePath(path, color, width);
}

ScopeTraceLayer::ScopeTraceLayer()
{
    setNeedsDisplayOnBoundsChange(true);
    setAutoresizingMask(kCALayerWidthSizable | kCALayerHeightSizable);
}

void ScopeTraceLayer::drawInContext(Painter& painter)
{
    if (!m_source)
        return;
    size_t floats = 0;
    bool segments = false;
    const float* v = m_source(&floats, &segments);
    // Two floats make a vertex, and an odd last float is dropped. The source's buffer must stay
    // valid until the path is built.
    const size_t n = floats / 2;
    if (!v || n < 2)
        return;
    const QRectF b = bounds();
    const auto at = [&](size_t i) {
        // Maps -1 to the left edge and +1 to the right: at a width of 200, x = 0.5 lands at 150.
        // Values beyond ±1 fall outside the layer.
        return QPointF(b.left() + (double(v[2 * i]) + 1) / 2 * b.width(),
                       b.top() + (double(v[2 * i + 1]) + 1) / 2 * b.height());
    };
    QPainterPath path;
    if (segments) {
        // Takes vertices in pairs; with 5 of them the last has no partner and is left out.
        for (size_t i = 0; i + 1 < n; i += 2) {
            const QPointF a = at(i), e = at(i + 1);
            if (a == e)
                continue;  // a spoke of length 0 shows nothing
            path.moveTo(a);
            path.lineTo(e);
        }
    } else {
        path.moveTo(at(0));
        for (size_t i = 1; i < n; ++i)
            path.lineTo(at(i));
    }
    painter.setAntialiasing(true);
    painter.strokePath(path, QColor(0, 255, 0), 1);
}
