/*
 * Works out where each channel's lane, zero line and level marks lie, and shows them in two ways:
 * labels and ticks drawn in a strip, grid lines as flat parts. Both take their heights from
 * laneSpan and marks, so a tick and its grid line agree. y grows upwards. drawInContext places the
 * strip and asks for its display; the strip's callback then runs drawStrip, which reads the
 * properties as they are at that time.
 */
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
    m_strip = std::make_shared<DrawingPartLayer>([this](Painter& painter) { drawStrip(painter); });
    addSublayer(m_strip);
    m_formatter.setFormat(QBLBitDepthFormatter::Decibels);
    m_formatter.setShowUnits(false);
}

double VerticalRulerLayer::unit() const
{
    const qsizetype n = m_abbreviations.size();
    const double h = bounds().height() - 50.5;
    // With a height of 200.5 and two channels, h is 150 and the unit 37.5, or 75 when rectified.
    // The drawing code tests for no channels before it uses the result.
    return m_rectified ? h / double(n) : h / double(2 * n);
}

std::pair<double, double> VerticalRulerLayer::laneSpan(int lane) const
{
    const double h = bounds().height() - 50.5;
    const double u = unit();
    const int perLane = m_rectified ? 1 : 2;
    // In that example, not rectified, lane 0 spans 100 to 175 and lane 1 spans 25 to 100.
    return {25 + h - (perLane * lane + perLane) * u, 25 + h - perLane * lane * u};
}

double VerticalRulerLayer::zeroLine(int lane) const
{
    const double h = bounds().height() - 50.5;
    const double u = unit();
    // A rectified zero line heeds negative offsets only. Otherwise lane 0 of the example has its
    // line at 137.5, and scalar 2 with offset 0.5 lifts it by 18.75.
    if (m_rectified)
        return 25 + h - (lane + 1) * u + (m_scalar - 1) * std::min(m_zeroOffset, 0.0) * u;
    return 25 + h - (2 * lane + 1) * u + (m_scalar - 1) * m_zeroOffset * u;
}

void VerticalRulerLayer::setContentsScale(double scale)
{
    GraphicsLayer::setContentsScale(scale);
    m_strip->setContentsScale(scale);
}

std::vector<VerticalRulerLayer::Mark> VerticalRulerLayer::marks(int lane) const
{
    std::vector<Mark> out;
    const double u = unit();
    const double z = zeroLine(lane);
    double previous = FLT_MAX;
    for (int d = 0; d >= -60; d -= 6) {
        const float g = std::pow(10.0f, float(d) / 20.0f);
        const double markDistance = float(double(g) * u * m_scalar);
        // The comparison is with the last mark kept, so small steps add up. With unit 37.5 and
        // scalar 1, -30 dB lies at 1.19; -36 and -42 are too close to it, but -48 at 0.15 is kept.
        if (std::abs(previous - markDistance) < 1)
            continue;
        out.push_back({g, markDistance, previous, std::trunc(z - markDistance) + 0.5, std::trunc(z + markDistance) + 0.5});
        previous = markDistance;
    }
    return out;
}

void VerticalRulerLayer::drawInContext(Painter&)
{
    const QRectF b = bounds();
    m_strip->place(QRectF(b.left(), b.top(), std::min(15.0, b.width()), b.height()));
    m_strip->setNeedsDisplay();
    std::vector<FlatLine> lines;
    const qsizetype n = m_abbreviations.size();
    const double u = unit();
    if (m_showGrid && n > 0 && u > 0 && b.width() > 15) {
        // The rows a stroke a point high on the line's pixel centre covers,
        // cut to its lane as the clip of a drawing of the whole layer would
        // cut it (edges rounded to the nearest row).
        const double s = contentsScale() > 0 ? contentsScale() : 1;
        const double top = (b.y() + b.height()) * s;
        for (int i = 0; i < int(n); ++i) {
            const auto [laneBottom, laneTop] = laneSpan(i);
            const double clipHeight = s * (laneTop - laneBottom);
            const double clipTop = -s * laneBottom + top - clipHeight;
            const int first = qRound(clipTop), end = qRound(clipTop + clipHeight);
            for (const Mark& mark : marks(i)) {
                // Levels nearer the zero line than half a unit fade: at 9.42 points with unit 37.5
                // the alpha is 0.126.
                const QColor color = withAlpha(m_gridColor, std::min(0.25, mark.distance / (2 * u)));
                // Both lines of a level less than a point from the zero
                // line lie on one row, each blended.
                for (const double y : {mark.y1, mark.y2}) {
                    // Rows count down from the layer's top edge. At scale 2, height 200.5 and
                    // origin 0, a line at 118.5 takes rows 163 and 164, which the rectangle turns
                    // back into y 118 to 119.
                    const int from = std::max(first, qRound(-s * (y + 0.5) + top));
                    const int to = std::min(end, qRound(-s * (y - 0.5) + top));
                    if (from < to)
                        lines.push_back({QRectF(15, (top - to) / s, b.width() - 15, (to - from) / s), color});
                }
            }
        }
    }
    // Called with an empty list too, so that turning the grid off clears the lines of the draw
    // before.
    placeFlatLines(*this, m_lines, lines);
}

void VerticalRulerLayer::drawStrip(Painter& painter)
{
    const qsizetype n = m_abbreviations.size();
    if (!m_showRuler || n == 0)
        return;
    const double u = unit();
    if (!(u > 0))
        return;
    const QFontMetricsF metrics = Painter::fontMetrics(m_rulerFont);
    // Text runs up the layer: the frame (a, b) is the layer's (14 - b, a).
    const auto drawUpwards = [&](double y, double baselineX, const QString& text, const QColor& color) {
        painter.save();
        painter.translate(14, 0);
        painter.rotate(std::numbers::pi / 2);
        painter.drawText(QPointF(y, 14 - baselineX), text, m_rulerFont, color);
        painter.restore();
    };
    for (const QString& abbreviation : m_abbreviations) {
        // Equal abbreviations all go to the first of them.
        const int i = int(m_abbreviations.indexOf(abbreviation));
        const double z = zeroLine(i);
        painter.save();
        const auto [bottom, top] = laneSpan(i);
        painter.clipToRect(QRectF(0, bottom, 14, top - bottom));
        const double w = metrics.horizontalAdvance(abbreviation);
        drawUpwards(m_rectified ? z : z - w / 2, 12, abbreviation, m_rulerTextColor);
        painter.restore();
    }

    for (int i = 0; i < int(n); ++i) {
        const double z = zeroLine(i);
        painter.save();
        const auto [bottom, top] = laneSpan(i);
        // Marks may lie past the lane, with a scalar above 1 or below a rectified zero line; the
        // clip keeps them out of the neighbours.
        painter.clipToRect(QRectF(0, bottom, bounds().width(), top - bottom));
        double upperLabel = FLT_MAX;
        for (const Mark& mark : marks(i)) {
            const double a = std::min(1.0, mark.distance / (u / 2));
            const QColor text = withAlpha(m_rulerTextColor, a);
            const QString label = m_formatter.stringForObjectValue(QVariant(mark.gain));
            const double w = metrics.horizontalAdvance(label);
            QPainterPath ticks;
            ticks.moveTo(14, mark.y1);
            ticks.lineTo(8, mark.y1);
            if (mark.y1 - 2 - w > z - mark.previous + 8)
                drawUpwards(mark.y1 - 2 - w, 11, label, text);
            ticks.moveTo(14, mark.y2);
            ticks.lineTo(8, mark.y2);
            const double upperEnd = mark.y2 + 2 + w + 8;
            // Above the zero line the label must also stay 8 points clear of the last label drawn
            // there.
            if (upperLabel > upperEnd && z + mark.previous > upperEnd) {
                drawUpwards(mark.y2 + 2, 11, label, text);
                upperLabel = mark.y2 + 2;
            }
            painter.strokePath(ticks, withAlpha(m_rulerLineColor, a), 1);
        }
        painter.restore();
    }
}
