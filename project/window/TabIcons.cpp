/*
 * Draws the tab icons from vector paths and keeps the finished images. A name is looked up in the
 * cache first; otherwise its middle part picks a glyph in a 20 by 20 box and its last part the
 * colour, and the filled result is stored under the whole name. The cache is one static table
 * without a lock, so calls must not overlap between threads.
 */
#include "project/window/TabIcons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace TabIcons {

namespace {

// A glyph in a 20 x 20 y-down box.
QPainterPath glyph(const QString& identifier)
{
    QPainterPath p;
    if (identifier == QLatin1String("labels") || identifier == QLatin1String("label")) {
        p.moveTo(3, 5);
        p.lineTo(13, 5);
        p.lineTo(17, 10);
        p.lineTo(13, 15);
        p.lineTo(3, 15);
        p.closeSubpath();
        p.addEllipse(QPointF(12.5, 10), 1.4, 1.4);
    } else if (identifier == QLatin1String("metadata")) {
        p.addRoundedRect(QRectF(4, 3, 12, 14), 1.5, 1.5);
        for (int i = 0; i < 4; ++i)
            p.addRect(QRectF(6.5, 6 + i * 2.5, i == 3 ? 4 : 7, 1));
    } else if (identifier == QLatin1String("analysis")) {
        // The bars stand on y = 17: the one of height 13 has its top at 4.
        const double heights[] = {5, 9, 13, 7, 11};
        for (int i = 0; i < 5; ++i)
            p.addRect(QRectF(3 + i * 3, 17 - heights[i], 2, heights[i]));
    } else if (identifier == QLatin1String("renders")) {
        p.moveTo(10, 2);
        p.lineTo(16, 8);
        p.lineTo(12, 8);
        p.lineTo(12, 13);
        p.lineTo(8, 13);
        p.lineTo(8, 8);
        p.lineTo(4, 8);
        p.closeSubpath();
        p.addRect(QRectF(3, 15, 14, 2));
    } else if (identifier == QLatin1String("burns")) {
        p.addEllipse(QPointF(10, 10), 7.5, 7.5);
        p.addEllipse(QPointF(10, 10), 2, 2);
    } else if (identifier == QLatin1String("asset")) {
        p.moveTo(2, 10);
        // The offsets repeat after four steps: x = 0, 1, 2, 3 give y = 7.75, 8.25, 10.75 and
        // 15.25.
        for (int x = 0; x <= 16; ++x)
            p.lineTo(2 + x, 10 + ((x % 4) - 1.5) * (x % 2 ? 3.5 : 1.5));
        // draw fills paths without a pen, so the open line is turned into the outline of its
        // 1.6-wide stroke.
        p = QPainterPathStroker(QPen(Qt::black, 1.6)).createStroke(p);
    } else if (identifier == QLatin1String("effect")) {
        p.addEllipse(QPointF(7, 7), 3, 3);
        p.addEllipse(QPointF(13, 13), 3, 3);
        p.addRect(QRectF(6, 10, 2, 8));
        p.addRect(QRectF(12, 2, 2, 8));
    } else if (identifier == QLatin1String("shape")) {
        p.moveTo(2, 17);
        p.cubicTo(7, 17, 8, 3, 18, 3);
        p.lineTo(18, 17);
        p.closeSubpath();
    } else if (identifier == QLatin1String("action")) {
        p.moveTo(11, 2);
        p.lineTo(4, 11);
        p.lineTo(9, 11);
        p.lineTo(8, 18);
        p.lineTo(16, 8);
        p.lineTo(11, 8);
        p.closeSubpath();
    }
    return p;
}

QImage draw(const QString& identifier, bool selected)
{
    const QPainterPath path = glyph(identifier);
    if (path.isEmpty())
        return {};
    constexpr int ratio = 2;
    QImage image(20 * ratio, 20 * ratio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(selected ? QColor(38, 92, 170) : QColor(88, 88, 88));
    p.setBrush(selected ? QColor(38, 92, 170) : QColor(88, 88, 88));
    QPainterPath filled = path;
    // With odd-even filling a shape inside another becomes a hole, such as the middle of "burns".
    filled.setFillRule(Qt::OddEvenFill);
    p.drawPath(filled);
    return image;
}

} // namespace

QImage image(const QString& name)
{
    static QHash<QString, QImage> cache;
    const auto it = cache.constFind(name);
    if (it != cache.cend())
        return *it;
    // "Pane_labels_selected" gives the glyph "labels" in the selected colour. The first part does
    // not affect the drawing, and a further underscore makes four parts and so a null image.
    const QStringList parts = name.split(QLatin1Char('_'));
    QImage result;
    if (parts.size() == 3 && (parts[2] == QLatin1String("normal") || parts[2] == QLatin1String("selected")))
        result = draw(parts[1], parts[2] == QLatin1String("selected"));
    cache.insert(name, result);
    return result;
}

}  // namespace TabIcons
