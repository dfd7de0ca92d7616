/*
 * Draws a short text over a backing rectangle whose width comes from maximumWidth, not from the
 * current text or the bounds. drawInContext asks for that width at each draw, and widthOfText
 * answers repeated questions from a list shared by all such layers. The constructor sets the font,
 * colour and starting bounds.
 */
#include "project/waveform/layers/LocationTextLayer.h"

#include "platform/ui/Painter.h"
#include "project/waveform/layers/HorizontalRulerLayer.h"

#include <QFontMetricsF>

#include <vector>

LocationTextLayer::LocationTextLayer() : m_formatter(std::make_unique<QBLTimeFormatter>())
{
    m_formatter->setIsPosition(true);
    setAnchorPoint(QPointF(0, 0));
    setBounds(QRectF(0, 0, 100, 12));
    setFont(HorizontalRulerLayer::smallSystemFont());
    setFontSize(11);
    setForegroundColor(QColor::fromRgbF(0.33f, 0.33f, 0.33f, 1.0f));
}

double LocationTextLayer::widthOfText(const QString& text) const
{
    // The read-outs' widest texts are measured at every resize of the view:
    // the last few widths are kept (interface thread only).
    struct Measured {
        QFont font;
        QString text;
        double width;
    };
    static std::vector<Measured> measured;
    const QFont font = drawingFont();
    for (const Measured& m : measured)
        if (m.text == text && m.font == font)
            return m.width;
    const double width = Painter::fontMetrics(font).horizontalAdvance(text);
    // The list holds at most 16 entries; the one measured longest ago goes, even if it was just
    // found again.
    if (measured.size() == 16)
        measured.erase(measured.begin());
    measured.push_back({font, text, width});
    return width;
}

double LocationTextLayer::maximumWidth() const
{
    // 10800 seconds are three hours. After releaseFormatter the value is empty and only "X: " is
    // measured.
    const QString value = m_formatter ? m_formatter->stringForObjectValue(QVariant(10800.0)) : QString();
    return widthOfText(QStringLiteral("X: %1").arg(value));
}

void LocationTextLayer::setBackingColor(const QColor& color)
{
    m_backingColor = color;
    setNeedsDisplay();
}

void LocationTextLayer::drawInContext(Painter& painter)
{
    // Without a text the backing is left out too.
    if (string().isEmpty())
        return;
    const QRectF b = bounds();
    painter.fillRect(QRectF(0, 0, maximumWidth(), b.height()), m_backingColor);
    painter.setAntialiasing(true);
    const QFont font = drawingFont();
    painter.drawText(HorizontalRulerLayer::baselineForOrigin(QPointF(0, 1), font), string(), font, foregroundColor());
}
