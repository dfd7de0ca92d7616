/*
 * Paints a disc with a glyph-shaped hole, taking shape and colour from two virtual methods at each
 * paint, so the setters only store a value and request a repaint.
 */
#include "platform/ui/PopoverButton.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

PopoverButton::PopoverButton(QWidget* parent) : QAbstractButton(parent)
{
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
}

void PopoverButton::setBackgroundStyle(qint64 style)
{
    m_backgroundStyle = style;
    update();
}

QColor PopoverButton::glyphColor() const
{
    // Other styles skip both branches: after a pressed dark draw, style 2 keeps white at 0.9.
    const bool lit = isHighlighted();
    if (m_backgroundStyle == DarkBackground)
        m_currentColor = QColor::fromRgbF(1, 1, 1, lit ? 0.9f : 0.5f);
    else if (m_backgroundStyle == LightBackground)
        m_currentColor = QColor::fromRgbF(0, 0, 0, lit ? 0.65f : 0.25f);
    return m_currentColor;
}

QPolygonF PopoverButton::glyphTriangle() const { return QPolygonF({{5, 3.5}, {11, 7}, {5, 10.5}}); }

void PopoverButton::setOpacity(double opacity)
{
    // Clamped before comparing, so 1.5 on an opaque button counts as no change.
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    update();
}

void PopoverButton::paintEvent(QPaintEvent*)
{
    if (m_opacity <= 0)
        return;
    QPainter p(this);
    p.setOpacity(m_opacity);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Points inside both ellipse and triangle count twice, hence stay unpainted.
    path.setFillRule(Qt::OddEvenFill);
    path.addEllipse(QRectF(rect()));
    QPolygonF triangle = glyphTriangle();
    for (QPointF& point : triangle)
        point.setY(height() - point.y());  // the glyph is given y-up
    // At height 14, y 3.5 has become 10.5.
    path.addPolygon(triangle);
    path.closeSubpath();
    p.fillPath(path, glyphColor());
}
