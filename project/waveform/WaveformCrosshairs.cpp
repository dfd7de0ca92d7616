/*
 * Keeps three child strips in step with the pointer, the bounds and the contents scale: each
 * setter stores its value and then has all strips placed anew.
 */
#include "project/waveform/WaveformCrosshairs.h"

#include <algorithm>
#include <cmath>

QColor WaveformCrosshairs::color() { return QColor::fromRgbF(0.324f, 0.69f, 1.0f, 0.5f); }

WaveformCrosshairs::WaveformCrosshairs()
{
    for (auto* line : {&m_horizontal, &m_below, &m_above}) {
        *line = GraphicsLayer::layer();
        (*line)->setAnchorPoint(QPointF(0, 0));
        (*line)->setBackgroundColor(color());
        addSublayer(*line);
    }
}

void WaveformCrosshairs::setPoint(QPointF point)
{
    if (point == m_point)
        return;
    m_point = point;
    placeLines();
}

void WaveformCrosshairs::setBounds(const QRectF& bounds)
{
    GraphicsLayer::setBounds(bounds);
    placeLines();
}

void WaveformCrosshairs::setContentsScale(double scale)
{
    GraphicsLayer::setContentsScale(scale);
    placeLines();
}

// The rows and columns a one-device-pixel stroke at floor(y) - 0.5 / c and
// floor(x) + 0.5 / c covers.
void WaveformCrosshairs::placeLines()
{
    if (!m_horizontal)
        return;
    const double pixel = 1 / contentsScale();
    const QRectF b = bounds();
    // At a scale of 2 a y of 10.3 gives a row from 9.5 to 10; the strip below ends at 9.5 and the
    // one above starts at 10.
    const double row = std::floor(m_point.y()) - pixel;
    const double column = std::floor(m_point.x());
    m_horizontal->setBounds(QRectF(0, 0, b.width(), pixel));
    m_horizontal->setPosition(QPointF(0, row));
    // Clamped so that a point outside the bounds gives a strip of no height, not a negative or
    // overlong one.
    m_below->setBounds(QRectF(0, 0, pixel, std::clamp(row, 0.0, b.height())));
    m_below->setPosition(QPointF(column, 0));
    const double top = std::max(row + pixel, 0.0);
    m_above->setBounds(QRectF(0, 0, pixel, std::max(b.height() - top, 0.0)));
    m_above->setPosition(QPointF(column, top));
}
