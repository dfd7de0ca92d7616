#include "platform/ui/Painter.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

Pattern::Pattern(QSizeF cellSize, std::function<void(Painter&)> draw)
    : m_cellSize(cellSize), m_draw(std::move(draw))
{
}

Pattern::~Pattern() = default;

const QImage& Pattern::tile(qreal scale) const
{
    if (!m_tile || m_tileScale != scale) {
        const QSize pixels(std::max(1, int(std::lround(m_cellSize.width() * scale))),
                           std::max(1, int(std::lround(m_cellSize.height() * scale))));
        m_tile = std::make_unique<QImage>(pixels, QImage::Format_ARGB32_Premultiplied);
        m_tile->fill(Qt::transparent);
        QPainter p(m_tile.get());
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(QTransform(scale, 0, 0, -scale, 0, pixels.height()));
        Painter painter(p, scale);
        if (m_draw)
            m_draw(painter);
        m_tileScale = scale;
    }
    return *m_tile;
}

Painter::Painter(QPainter& painter, qreal contentsScale) : m_painter(&painter), m_scale(contentsScale) {}

Painter::Painter(std::function<QPainter*()> begin, qreal contentsScale)
    : m_begin(std::move(begin)), m_scale(contentsScale)
{
}

Painter::~Painter() = default;

QPainter& Painter::qpainter()
{
    if (!m_painter)
        m_painter = m_begin();
    return *m_painter;
}

void Painter::save() { qpainter().save(); }
void Painter::restore() { qpainter().restore(); }
void Painter::translate(qreal dx, qreal dy) { qpainter().translate(dx, dy); }
void Painter::scale(qreal sx, qreal sy) { qpainter().scale(sx, sy); }
void Painter::rotate(qreal radians) { qpainter().rotate(radians * 180.0 / M_PI); }
void Painter::clipToRect(const QRectF& rect) { qpainter().setClipRect(rect, Qt::IntersectClip); }
void Painter::clipToPath(const QPainterPath& path) { qpainter().setClipPath(path, Qt::IntersectClip); }
void Painter::setAntialiasing(bool on) { qpainter().setRenderHint(QPainter::Antialiasing, on); }

void Painter::fillRect(const QRectF& rect, const QColor& color) { qpainter().fillRect(rect, color); }

void Painter::fillPath(const QPainterPath& path, const QBrush& brush) { qpainter().fillPath(path, brush); }

void Painter::strokePath(const QPainterPath& path, const QPen& pen) { qpainter().strokePath(path, pen); }

void Painter::strokePath(const QPainterPath& path, const QColor& color, qreal width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    qpainter().strokePath(path, pen);
}

void Painter::strokeLine(QPointF from, QPointF to, const QColor& color, qreal width)
{
    QPainterPath path(from);
    path.lineTo(to);
    strokePath(path, color, width);
}

void Painter::fillLinearGradient(const QPainterPath& path, QPointF start, QPointF end, const QList<QColor>& colors,
                                 const QList<qreal>& locations)
{
    if (colors.isEmpty())
        return;
    QLinearGradient gradient(start, end);
    for (qsizetype i = 0; i < colors.size(); ++i) {
        const qreal at = i < locations.size() ? locations[i]
                         : colors.size() == 1 ? 0.0
                                              : qreal(i) / qreal(colors.size() - 1);
        gradient.setColorAt(std::clamp(at, 0.0, 1.0), colors[i]);
    }
    qpainter().fillPath(path, gradient);
}

namespace {

QBrush patternBrush(const Pattern& pattern, qreal scale, QPointF phase)
{
    QBrush brush(pattern.tile(scale));
    // Tile pixel (u, v) lands at (phase.x + u / s, phase.y + h - v / s): the
    // tile's top row at the cell's top in y-up points.
    brush.setTransform(QTransform(1.0 / scale, 0, 0, -1.0 / scale, phase.x(), phase.y() + pattern.cellSize().height()));
    return brush;
}

} // namespace

void Painter::strokePath(const QPainterPath& path, qreal width, const Pattern& pattern, QPointF phase, qreal alpha)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::FlatCap);
    fillPath(stroker.createStroke(path), pattern, phase, alpha);
}

void Painter::fillPath(const QPainterPath& path, const Pattern& pattern, QPointF phase, qreal alpha)
{
    QPainter& p = qpainter();
    const qreal old = p.opacity();
    p.setOpacity(old * alpha);
    p.fillPath(path, patternBrush(pattern, std::max<qreal>(1, m_scale), phase));
    p.setOpacity(old);
}

QFont Painter::deviceFont(const QFont& font, qreal deviceDpiY)
{
    QFont f(font);
    const qreal points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize();
    f.setPointSizeF(points * 72.0 / deviceDpiY);
    return f;
}

QFontMetricsF Painter::fontMetrics(const QFont& font)
{
    static const QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
    return QFontMetricsF(deviceFont(font, probe.logicalDpiY()), const_cast<QImage*>(&probe));
}

void Painter::drawText(QPointF origin, const QString& text, const QFont& font, const QColor& color)
{
    if (text.isEmpty())
        return;
    QPainter& p = qpainter();
    p.save();
    p.translate(origin);
    p.scale(1, -1);
    p.setFont(deviceFont(font, p.device()->logicalDpiY()));
    p.setPen(color);
    p.drawText(QPointF(0, 0), text);
    p.restore();
}

void Painter::drawImage(const QRectF& rect, const QImage& image) { drawImageUpright(qpainter(), rect, image); }

namespace {

// Whether `rect` under `transform` covers whole device pixels one for one
// with `image` pixels (no scaling, no fractional offset).
bool pixelAligned(const QTransform& transform, const QRectF& rect, QSize image, double deviceRatio)
{
    if (transform.type() > QTransform::TxTranslate)
        return false;
    const QRectF area = transform.mapRect(rect);
    const QRectF pixels(area.topLeft() * deviceRatio, area.size() * deviceRatio);
    const auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
    return std::abs(pixels.width() - image.width()) < 1e-6 && std::abs(pixels.height() - image.height()) < 1e-6
           && whole(pixels.left()) && whole(pixels.top());
}

// Whether `rect` under `transform` covers as many device pixels as `image`
// has, upright, at any offset.
bool oneForOne(const QTransform& transform, const QRectF& rect, QSize image, double deviceRatio)
{
    if (transform.type() > QTransform::TxTranslate)
        return false;
    const QSizeF pixels = transform.mapRect(rect).size() * deviceRatio;
    return std::abs(pixels.width() - image.width()) < 1e-6 && std::abs(pixels.height() - image.height()) < 1e-6;
}

double deviceRatio(const QPainter& painter) { return painter.device() ? painter.device()->devicePixelRatioF() : 1.0; }

// Calls draw(top, bottom) for bands of `area` (untransformed coordinates)
// that split it only at whole device rows, skipping rows outside the clip.
// The raster engine hands a blend of about a hundred rows or more (a
// translucent fill, an image under a clip that is not a rectangle) to
// worker threads and waits on them, which costs more than the blend.
template <class Draw>
void inBands(const QPainter& painter, const QRectF& area, Draw draw)
{
    const double ratio = deviceRatio(painter);
    double last = area.bottom();
    double first = area.top();
    if (painter.hasClipping()) {
        const QRectF clip = painter.clipBoundingRect();
        first = std::max(first, clip.top());
        last = std::min(last, clip.bottom());
    }
    constexpr int kRows = 64;
    double top = area.top();
    for (double edge = (std::floor(area.top() * ratio + 1e-6) + kRows) / ratio; top < last;
         top = edge, edge += kRows / ratio) {
        const double bottom = std::min(edge, area.bottom());
        if (bottom > first)
            draw(top, bottom);
    }
}

}  // namespace

void fillRectInBands(QPainter& painter, const QRectF& rect, const QColor& color)
{
    if (rect.isEmpty())
        return;
    if (color.alpha() == 255 && painter.opacity() >= 1) {  // a plain fill stays on the calling thread
        painter.fillRect(rect, color);
        return;
    }
    inBands(painter, rect, [&](double top, double bottom) {
        painter.fillRect(QRectF(rect.left(), top, rect.width(), bottom - top), color);
    });
}

void drawImageUpright(QPainter& painter, const QRectF& rect, const QImage& image)
{
    drawImageUpright(painter, rect, image, image.rect());
}

void drawImageUpright(QPainter& painter, const QRectF& rect, const QImage& image, const QRect& source)
{
    if (image.isNull() || rect.isEmpty() || source.isEmpty())
        return;
    const QTransform old = painter.transform();
    // Mirror about the rectangle's middle so the image's top row lands at the top.
    const QTransform upright = QTransform(1, 0, 0, -1, 0, rect.top() + rect.bottom()) * old;
    const double ratio = deviceRatio(painter);
    QRectF area = upright.mapRect(rect);
    if (!pixelAligned(upright, rect, source.size(), ratio)) {
        if (!oneForOne(upright, rect, source.size(), ratio)) {
            painter.setTransform(upright);
            if (source == image.rect())
                painter.drawImage(rect, image);
            else
                painter.drawImage(rect, image, source);
            painter.setTransform(old);
            return;
        }
        // Off the device's pixels by a fraction only: put on the nearest
        // ones, halves rounding up. The raster engine rounds halves away
        // from zero, so a drawing made from another origin (a host's kept
        // drawing starts at the widget's corner, not the window's) would
        // move by a pixel; this way every origin gives the same pixels.
        const QPointF topLeft = area.topLeft() * ratio;
        area.moveTopLeft(QPointF(std::floor(topLeft.x() + 0.5), std::floor(topLeft.y() + 0.5)) / ratio);
    }
    // Pixels that land one for one on the device's are copied as they are:
    // smooth sampling would give the same pixels but keeps the raster
    // engine off its direct blend.
    const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
    painter.resetTransform();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    inBands(painter, area, [&](double top, double bottom) {
        painter.drawImage(QRectF(area.left(), top, area.width(), bottom - top), image,
                          QRectF(source.left(), source.top() + (top - area.top()) * ratio, source.width(),
                                 (bottom - top) * ratio));
    });
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter.setTransform(old);
}

bool blendImageUpright(const QImage& device, const QRect& clip, const QTransform& transform, double opacity,
                       const QRectF& rect, const QImage& image, const QRect& source)
{
    if (image.format() != QImage::Format_ARGB32_Premultiplied
        || device.format() != QImage::Format_ARGB32_Premultiplied || rect.isEmpty() || source.isEmpty()
        || !image.rect().contains(source))
        return false;
    const double ratio = device.devicePixelRatio();
    if (ratio < 1 || ratio != std::round(ratio))
        return false;
    const QTransform upright = QTransform(1, 0, 0, -1, 0, rect.top() + rect.bottom()) * transform;
    if (!oneForOne(upright, rect, source.size(), ratio))
        return false;
    // The place drawImageUpright gives: whole pixels as they are (within
    // rounding), others on the nearest, halves rounding up.
    const QPointF topLeft = upright.mapRect(rect).topLeft() * ratio;
    const int left = int(std::floor(topLeft.x() + 0.5)), top = int(std::floor(topLeft.y() + 0.5));
    const QRect drawn = QRect(left, top, source.width(), source.height()) & clip & device.rect();
    // The engine's own opacity: a 256th, truncated; none draws nothing.
    const int alpha = int(std::clamp(opacity, 0.0, 1.0) * 256);
    if (drawn.isEmpty() || alpha <= 0)
        return true;
    // Written where the painter writes: through the image's shared pixels,
    // as a detach would move them away from the painter.
    const auto into = std::size_t(device.bytesPerLine()), from = std::size_t(image.bytesPerLine());
    uchar* d = const_cast<uchar*>(device.constBits()) + std::size_t(drawn.top()) * into
               + std::size_t(drawn.left()) * sizeof(QRgb);
    const uchar* s = image.constBits() + std::size_t(source.top() + drawn.top() - top) * from
                     + std::size_t(source.left() + drawn.left() - left) * sizeof(QRgb);
    const int n = drawn.width();
    const uint scaled = uint(alpha * 255) >> 8;
    for (int rows = drawn.height(); rows > 0; --rows, d += into, s += from) {
        const auto* src = reinterpret_cast<const QRgb*>(s);
        auto* dst = reinterpret_cast<QRgb*>(d);
        if (alpha >= 256) {
            for (int x = 0; x < n; ++x) {
                const QRgb v = src[x];
                if (v >= 0xff000000u)
                    dst[x] = v;
                else if (v != 0)
                    dst[x] = v + byteMul(dst[x], qAlpha(~v));
            }
        } else {
            for (int x = 0; x < n; ++x) {
                const QRgb v = byteMul(src[x], scaled);
                dst[x] = v + byteMul(dst[x], qAlpha(~v));
            }
        }
    }
    return true;
}

void arcTo(QPainterPath& path, const QRectF& rect, qreal startAngle, qreal sweepLength)
{
    path.arcTo(rect, -startAngle, -sweepLength);
}
