/*
 * Draws label images on demand from their names. image() matches the name against two patterns,
 * looks the type up in the colour table and hands a drawing function to paint(), which gives it a
 * painter scaled to points. Glyph names give a small flag on a staff; scene names give a larger
 * picture with the flag above a waveform. A name that matches neither pattern, or has an unknown
 * type, gives a null image.
 */
#include "project/window/LabelTypeImages.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <cmath>
#include <functional>

namespace {

struct TypeColors {
    QColor main;
    QColor lower;  // the lower half of two-coloured types; invalid for one colour
    bool range = false;
};

// The label patterns' colours, so a row's glyph matches the waveform.
const QHash<QString, TypeColors>& typeColors()
{
    static const QHash<QString, TypeColors> table = {
        {QStringLiteral("marker"), {QColor::fromRgbF(0, 0.8f, 0), {}, false}},
        {QStringLiteral("slice"), {QColor::fromRgbF(1, 0.5f, 0), {}, false}},
        {QStringLiteral("cue"), {QColor::fromRgbF(1, 0, 1), {}, false}},
        {QStringLiteral("chapter"), {QColor::fromRgbF(0, 0.8f, 0.8f), {}, false}},
        {QStringLiteral("index"), {Qt::black, QColor::fromRgbF(1, 0.75f, 0), false}},
        {QStringLiteral("note"), {QColor::fromRgbF(0.75f, 0.69f, 0.07f), {}, false}},
        {QStringLiteral("sync"), {Qt::black, QColor::fromRgbF(0.85f, 0.85f, 0.85f), false}},
        {QStringLiteral("region"), {QColor::fromRgbF(1, 0, 0), {}, true}},
        {QStringLiteral("loop"), {QColor::fromRgbF(0, 0, 1), {}, true}},
        {QStringLiteral("track"), {Qt::black, QColor::fromRgbF(1, 0.75f, 0), true}},
        {QStringLiteral("take"), {QColor::fromRgbF(0.5f, 0, 0.5f), {}, true}},
        {QStringLiteral("event"), {Qt::black, QColor::fromRgbF(0.85f, 0.85f, 0.85f), true}},
    };
    return table;
}

// A point type: a staff with a flag at its top. A range type: the staff of
// its start with a band running right. Drawn y-down in `box`.
void drawGlyph(QPainter& p, const TypeColors& colors, const QRectF& box, bool end = false)
{
    if (end) {
        // A range's end: the start's glyph mirrored, its staff at the
        // waveform line (11.5 points from the left).
        p.save();
        // Mirrors x to 16 - x: the start's staff fills 4 to 5, so here it fills 11 to 12. The
        // inner call leaves end false and so goes no deeper.
        p.translate(box.left() + 16, 0);
        p.scale(-1, 1);
        drawGlyph(p, colors, QRectF(0, box.top(), box.width(), box.height()));
        p.restore();
        return;
    }
    // In a box 18 wide, a point's staff starts at 8.5 and a range's at 4, which leaves the range's
    // band 18 - 4 - 1.5 = 12.5 wide.
    const double staffX = colors.range ? box.left() + 4 : box.center().x() - 0.5;
    const QRectF head = colors.range ? QRectF(staffX, box.top() + 2, box.right() - staffX - 1.5, box.height() * 0.55)
                                     : QRectF(staffX, box.top() + 2, box.width() * 0.4, box.height() * 0.45);
    QPainterPath flag;
    if (colors.range) {
        flag.addRoundedRect(head, 1.5, 1.5);
    } else {
        flag.moveTo(head.topLeft());
        flag.lineTo(head.right(), head.top() + head.height() / 2);
        flag.lineTo(head.bottomLeft());
        flag.closeSubpath();
    }
    p.setPen(Qt::NoPen);
    if (colors.lower.isValid()) {
        p.fillPath(flag, colors.main);
        p.save();
        // The whole flag is already filled with main; the clip lets the second colour cover only
        // the part below the flag's middle. restore() lifts it before the edge is drawn.
        p.setClipRect(QRectF(box.left(), head.center().y(), box.width(), box.height()));
        p.fillPath(flag, colors.lower);
        p.restore();
    } else {
        p.fillPath(flag, colors.main);
    }
    // A thin dark edge keeps light colours visible on any row.
    p.setPen(QPen(QColor(0, 0, 0, 90), 0.6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(flag);
    // Drawn last so that it covers the edge line along the flag. One-coloured types get a darker
    // staff; two-coloured ones use main as it is.
    p.fillRect(QRectF(staffX, box.top() + 1, 1, box.height() - 2), colors.lower.isValid() ? colors.main : colors.main.darker(130));
}

void drawScene(QPainter& p, const TypeColors& colors, const QSizeF& size)
{
    const QRectF lane(0.5, 0.5, size.width() - 1, size.height() - 1);
    p.setPen(QPen(QColor(0, 0, 0, 70), 1));
    p.setBrush(QColor(250, 250, 250));
    p.drawRoundedRect(lane, 3, 3);
    // A strip of audio across the middle.
    QPainterPath wave;
    // For a height of 40 the wave swings around 24.8 by at most 8, so its top at 16.8 stays below
    // the flag.
    const double mid = size.height() * 0.62;
    wave.moveTo(3, mid);
    for (double x = 3; x <= size.width() - 3; x += 0.5) {
        // Stays between 0.35 and 1, so the wave never goes flat: it is full a third of the way
        // across and smallest at two thirds.
        const double envelope = 0.35 + 0.65 * std::fabs(std::sin(x / size.width() * M_PI * 1.5));
        wave.lineTo(x, mid - envelope * 8 * std::sin(x * 1.7));
    }
    p.setPen(QPen(QColor(70, 90, 140), 0.8));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
    if (colors.range) {
        // The two-coloured types in the table have black as main, so their lighter colour tints
        // the band.
        QColor band = colors.lower.isValid() ? colors.lower : colors.main;
        band.setAlphaF(0.25);
        p.fillRect(QRectF(18, 4, 28, size.height() - 8), band);
        drawGlyph(p, colors, QRectF(17, 3, 30, 12));
        p.fillRect(QRectF(45, 4, 1, size.height() - 8), colors.main);
        p.fillRect(QRectF(18, 4, 1, size.height() - 8), colors.main);
    } else {
        drawGlyph(p, colors, QRectF(24, 3, 16, 14));
        // Continues the glyph's staff downwards: the box's centre, 32, less 0.5 is the same 31.5.
        p.fillRect(QRectF(31.5, 4, 1, size.height() - 8), colors.main);
    }
}

QImage paint(const QSizeF& size, int ratio, const std::function<void(QPainter&)>& draw)
{
    QImage image(QSize(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(ratio, ratio);
    draw(p);
    p.end();
    // Set after drawing: QPainter applies an image's ratio itself, and together with scale() above
    // the drawing would be enlarged twice.
    image.setDevicePixelRatio(ratio);
    return image;
}

}  // namespace

QImage LabelTypeImages::image(const QString& name, int ratio)
{
    static const QRegularExpression glyph(QStringLiteral("^Label_([a-z]+)_(location|start|end)$"));
    static const QRegularExpression scene(QStringLiteral("^LabelDescriptionPopoverContent_([a-z]+)$"));
    if (const auto m = glyph.match(name); m.hasMatch()) {
        // The suffix must fit the type: "Label_marker_location" and "Label_region_end" are drawn,
        // while "Label_marker_start" gives a null image.
        const auto it = typeColors().constFind(m.captured(1));
        // Point types have a location image, range types a start image.
        if (it == typeColors().cend() || it->range != (m.captured(2) != QLatin1String("location")))
            return {};
        const TypeColors colors = *it;
        const bool end = m.captured(2) == QLatin1String("end");
        return paint({18, 17}, ratio, [&](QPainter& p) { drawGlyph(p, colors, QRectF(0, 0, 18, 17), end); });
    }
    if (const auto m = scene.match(name); m.hasMatch()) {
        const auto it = typeColors().constFind(m.captured(1));
        if (it == typeColors().cend())
            return {};
        const TypeColors colors = *it;
        return paint({64, 40}, ratio, [&](QPainter& p) { drawScene(p, colors, {64, 40}); });
    }
    return {};
}
