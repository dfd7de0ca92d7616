/*
 * Draws a string into its layer's bounds. Each setter that sees a new value stores it and calls
 * setNeedsDisplay(), and the constructor asks for the same on a bounds change. drawInContext()
 * then splits the text into lines, wraps them by measured width when wrapping is on, and places
 * them from the top down.
 */
#include "platform/ui/TextLayer.h"

#include "platform/ui/Painter.h"

#include <QFontMetricsF>
#include <QStringList>

TextLayer::TextLayer() { setNeedsDisplayOnBoundsChange(true); }

void TextLayer::setString(const QString& string)
{
    if (string == m_string)
        return;
    m_string = string;
    setNeedsDisplay();
}

void TextLayer::setFont(const QFont& font)
{
    m_font = font;
    setNeedsDisplay();
}

void TextLayer::setFontSize(double points)
{
    if (points == m_fontSize)
        return;
    m_fontSize = points;
    setNeedsDisplay();
}

void TextLayer::setForegroundColor(const QColor& color)
{
    if (color == m_foregroundColor)
        return;
    m_foregroundColor = color;
    setNeedsDisplay();
}

void TextLayer::setAlignmentMode(Alignment alignment)
{
    if (alignment == m_alignment)
        return;
    m_alignment = alignment;
    setNeedsDisplay();
}

QFont TextLayer::drawingFont() const
{
    QFont f(m_font);
    // QFont accepts only point sizes above zero, so a zero or negative size draws at 1 point.
    f.setPointSizeF(m_fontSize > 0 ? m_fontSize : 1);
    return f;
}

void TextLayer::drawInContext(Painter& painter)
{
    if (m_string.isEmpty())
        return;
    const QFont font = drawingFont();
    const QFontMetricsF metrics = Painter::fontMetrics(font);
    const QRectF b = bounds();
    QStringList lines;
    for (const QString& paragraph : m_string.split(QLatin1Char('\n'))) {
        if (!m_wrapped) {
            lines << paragraph;
            continue;
        }
        QString line;
        for (const QString& word : paragraph.split(QLatin1Char(' '))) {
            const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            // Greedy wrap: a line closes when the next word would pass the width. The empty-line
            // test lets a word wider than the bounds take a line of its own instead of closing an
            // empty one before it.
            if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > b.width()) {
                lines << line;
                line = word;
            } else {
                line = candidate;
            }
        }
        lines << line;
    }
    // Y grows upward here, so bottom(), the largest y, is the upper edge. With bounds from 0 to
    // 100, ascent 20 and line spacing 25, the baselines fall at 80, 55 and 30.
    double baseline = b.bottom() - metrics.ascent();
    for (const QString& line : lines) {
        const double width = metrics.horizontalAdvance(line);
        double x = b.left();
        if (m_alignment == Alignment::Center)
            x = b.center().x() - width / 2;
        else if (m_alignment == Alignment::Right)
            x = b.right() - width;
        painter.drawText(QPointF(x, baseline), line, font, m_foregroundColor);
        baseline -= metrics.lineSpacing();
    }
}
