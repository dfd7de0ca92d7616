#include "project/waveform/layers/HorizontalRulerLayer.h"

#include "platform/ui/Painter.h"

#include <QFontDatabase>
#include <QFontMetricsF>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {
QColor grey(double level, double alpha = 1) { return QColor::fromRgbF(float(level), float(level), float(level), float(alpha)); }
}  // namespace

HorizontalRulerLayer::HorizontalRulerLayer()
    : m_rulerLineColor(grey(0.69)),
      m_rulerTextColor(grey(0.63)),
      m_gridColor(QColor::fromRgbF(0.375f, 0.574f, 0.75f, 0.25f)),
      m_rulerFont(smallSystemFont())
{
    m_strip = std::make_shared<DrawingPartLayer>([this](Painter& painter) { drawStrip(painter); });
    addSublayer(m_strip);
}

void HorizontalRulerLayer::setContentsScale(double scale)
{
    GraphicsLayer::setContentsScale(scale);
    m_strip->setContentsScale(scale);
}

QFont HorizontalRulerLayer::smallSystemFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(11);
    return font;
}

QPointF HorizontalRulerLayer::baselineForOrigin(QPointF origin, const QFont& font)
{
    return QPointF(origin.x(), origin.y() + Painter::fontMetrics(font).descent());
}

double HorizontalRulerLayer::positionOfLine(double location) const
{
    const double f = m_range.length == 0 ? 0 : (location - m_range.location) / m_range.length;
    return std::floor(f * bounds().width()) + 0.5;
}

std::vector<HorizontalRulerLayer::PlacedLabel> HorizontalRulerLayer::placedLabels() const
{
    std::vector<PlacedLabel> placed;
    const QRectF b = bounds();
    const double base = b.bottom() - 24;  // y-up: bottom() is the top edge
    const QFontMetricsF metrics = Painter::fontMetrics(m_rulerFont);
    double end = -double(FLT_MAX);
    for (const GridLine& line : m_grid) {
        const double x = positionOfLine(line.location);
        // A line left of the view has its label out of sight: moved in, it
        // would name a time the view does not show.
        if (line.label.isEmpty() || x <= end || x < b.left())
            continue;
        const double left = std::max(x + 2, m_labelInset);
        const double w = metrics.horizontalAdvance(line.label);
        placed.push_back({QRectF(left, base + 8, w, metrics.height()), line.label});
        // The spacing counts from the tick, not from a label moved in, so
        // the grip does not cost the ruler its second label; a label moved
        // in by less than 10 points still ends before the next one starts.
        end = x + 2 + w + 8;
    }
    return placed;
}

void HorizontalRulerLayer::drawInContext(Painter&)
{
    const QRectF b = bounds();
    const double base = b.bottom() - 24;  // y-up: bottom() is the top edge
    m_strip->place(QRectF(b.left(), base, b.width(), 24));
    m_strip->setNeedsDisplay();
    std::vector<FlatLine> lines;
    if (m_showGrid)
        for (const GridLine& line : m_grid) {
            const double x = positionOfLine(line.location);
            const QRectF rect = QRectF(x - 0.5, 0, 1, base - 1) & b;
            if (line.major && x != 0.5 && !rect.isEmpty())
                lines.push_back({rect, m_gridColor});
        }
    placeFlatLines(*this, m_lines, lines);
}

void HorizontalRulerLayer::drawStrip(Painter& painter)
{
    if (!m_showRuler)
        return;
    const double base = bounds().bottom() - 24;
    for (const PlacedLabel& label : placedLabels())
        painter.drawText(baselineForOrigin(label.rect.topLeft(), m_rulerFont), label.text, m_rulerFont, m_rulerTextColor);
    // Lines a point wide on pixel centres, filled as rectangles: Qt
    // hands a stroked path of many lines, translucent, to its worker
    // threads, which under load costs more than the drawing.
    for (const GridLine& line : m_grid)
        fillRectInBands(painter.qpainter(), QRectF(positionOfLine(line.location) - 0.5, base, 1, line.major ? 8 : 4),
                        m_rulerLineColor);
}
