#include "project/waveform/layers/VerticalRulerLayer.h"

#include "platform/ui/Painter.h"
#include "project/waveform/layers/HorizontalRulerLayer.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <vector>

namespace {
QColor grey(double level, double alpha = 1) { return QColor::fromRgbF(float(level), float(level), float(level), float(alpha)); }
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}
}  // namespace

VerticalRulerLayer::VerticalRulerLayer()
    : m_rulerLineColor(grey(0.69)),
      m_rulerTextColor(grey(0.63)),
      m_gridColor(QColor::fromRgbF(0.375f, 0.574f, 0.75f, 1.0f)),
      m_rulerFont(HorizontalRulerLayer::smallSystemFont())
{
    m_formatter.setFormat(QBLBitDepthFormatter::Decibels);
    m_formatter.setShowUnits(false);
}

double VerticalRulerLayer::unit() const
{
    const qsizetype n = m_abbreviations.size();
    const double h = bounds().height() - 50.5;
    return m_rectified ? h / double(n) : h / double(2 * n);
}

double VerticalRulerLayer::zeroLine(int lane) const
{
    const double h = bounds().height() - 50.5;
    const double u = unit();
    if (m_rectified)
        return 25 + h - (lane + 1) * u + (m_scalar - 1) * std::min(m_zeroOffset, 0.0) * u;
    return 25 + h - (2 * lane + 1) * u + (m_scalar - 1) * m_zeroOffset * u;
}

void VerticalRulerLayer::drawInContext(Painter& painter)
{
    const qsizetype n = m_abbreviations.size();
    if ((!m_showRuler && !m_showGrid) || n == 0)
        return;
    const QRectF b = bounds();
    const double h = b.height() - 50.5;
    const double u = unit();
    if (!(u > 0))
        return;
    const int perLane = m_rectified ? 1 : 2;
    const auto laneBottom = [&](int i) { return 25 + h - (perLane * i + perLane) * u; };
    const auto laneTop = [&](int i) { return 25 + h - perLane * i * u; };
    const QFontMetricsF metrics = Painter::fontMetrics(m_rulerFont);
    // Text runs up the layer: the frame (a, b) is the layer's (14 - b, a).
    const auto drawUpwards = [&](double y, double baselineX, const QString& text, const QColor& color) {
        painter.save();
        painter.translate(14, 0);
        painter.rotate(std::numbers::pi / 2);
        painter.drawText(QPointF(y, 14 - baselineX), text, m_rulerFont, color);
        painter.restore();
    };
    std::vector<double> zeros(static_cast<std::size_t>(n));
    for (int i = 0; i < int(n); ++i)
        zeros[std::size_t(i)] = zeroLine(i);

    if (m_showRuler) {
        for (const QString& abbreviation : m_abbreviations) {
            // Equal abbreviations all go to the first of them.
            const int i = int(m_abbreviations.indexOf(abbreviation));
            const double z = zeros[std::size_t(i)];
            painter.save();
            painter.clipToRect(QRectF(0, laneBottom(i), 14, laneTop(i) - laneBottom(i)));
            const double w = metrics.horizontalAdvance(abbreviation);
            drawUpwards(m_rectified ? z : z - w / 2, 12, abbreviation, m_rulerTextColor);
            painter.restore();
        }
    }

    for (int i = 0; i < int(n); ++i) {
        const double z = zeros[std::size_t(i)];
        painter.save();
        painter.clipToRect(QRectF(0, laneBottom(i), b.width(), laneTop(i) - laneBottom(i)));
        double previous = FLT_MAX;
        double upperLabel = FLT_MAX;
        for (int d = 0; d >= -60; d -= 6) {
            const float g = std::pow(10.0f, float(d) / 20.0f);
            const double markDistance = float(double(g) * u * m_scalar);
            if (std::abs(previous - markDistance) < 1)
                continue;
            const double y1 = std::trunc(z - markDistance) + 0.5;
            const double y2 = std::trunc(z + markDistance) + 0.5;
            if (m_showRuler) {
                const double a = std::min(1.0, markDistance / (u / 2));
                const QColor text = withAlpha(m_rulerTextColor, a);
                const QString label = m_formatter.stringForObjectValue(QVariant(g));
                const double w = metrics.horizontalAdvance(label);
                QPainterPath ticks;
                ticks.moveTo(14, y1);
                ticks.lineTo(8, y1);
                if (y1 - 2 - w > z - previous + 8)
                    drawUpwards(y1 - 2 - w, 11, label, text);
                ticks.moveTo(14, y2);
                ticks.lineTo(8, y2);
                const double upperEnd = y2 + 2 + w + 8;
                if (upperLabel > upperEnd && z + previous > upperEnd) {
                    drawUpwards(y2 + 2, 11, label, text);
                    upperLabel = y2 + 2;
                }
                painter.strokePath(ticks, withAlpha(m_rulerLineColor, a), 1);
            }
            if (m_showGrid) {
                QPainterPath lines;
                lines.moveTo(15, y1);
                lines.lineTo(14 + b.width(), y1);
                lines.moveTo(15, y2);
                lines.lineTo(14 + b.width(), y2);
                painter.strokePath(lines, withAlpha(m_gridColor, std::min(0.25, markDistance / (2 * u))), 1);
            }
            previous = markDistance;
        }
        painter.restore();
    }
}
