#include "platform/ui/Painter.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// byteMul of four pixels, each channel by the factor in its 16-bit lane of
// `factors`: the very sums of byteMul, in lanes no product overflows.
inline __m128i byteMul4(__m128i x, __m128i factors)
{
    const __m128i lanes = _mm_set1_epi32(0x00ff00ff), half = _mm_set1_epi16(0x80);
    __m128i rb = _mm_mullo_epi16(_mm_and_si128(x, lanes), factors);
    __m128i ag = _mm_mullo_epi16(_mm_srli_epi16(x, 8), factors);
    rb = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), half), 8);
    ag = _mm_andnot_si128(lanes, _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), half));
    return _mm_or_si128(rb, ag);
}

// Four premultiplied pixels over four: s + d * (255 - alpha of s) / 255.
// A clear source leaves d as it is and an opaque one replaces it, so no
// pixel needs a case of its own.
inline __m128i over4(__m128i s, __m128i d)
{
    __m128i keep = _mm_xor_si128(_mm_srli_epi32(s, 24), _mm_set1_epi32(0xff));
    keep = _mm_or_si128(keep, _mm_slli_epi32(keep, 16));
    return _mm_add_epi8(s, byteMul4(d, keep));  // no channel passes 255: no carry
}

// The first `k` (1 to 4) pixels at `p`, without reading past them.
inline __m128i loadPixels(const QRgb* p, int k)
{
    switch (k) {
    case 1:
        return _mm_cvtsi32_si128(int(p[0]));
    case 2:
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    case 3:
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(int(p[2])));
    default:
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
}

inline void storePixels(QRgb* p, __m128i v, int k)
{
    switch (k) {
    case 1:
        p[0] = QRgb(_mm_cvtsi128_si32(v));
        return;
    case 2:
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
        return;
    case 3:
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
        p[2] = QRgb(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
        return;
    default:
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
}

// Rows of `full` pixels (a multiple of four) and `Tail` more, each source
// pixel first faded by `fade` when `Faded`: made for each tail and case, as
// a label's line is a row of three pixels two hundred rows long.
template <int Tail, bool Faded>
void blendRows(uchar* d, std::size_t into, const uchar* s, std::size_t from, int rows, int full, __m128i fade)
{
    const auto one = [=](const QRgb* src, QRgb* dst, int k) {
        __m128i v = loadPixels(src, k);
        if constexpr (Faded)
            v = byteMul4(v, fade);
        storePixels(dst, over4(v, loadPixels(dst, k)), k);
    };
    if constexpr (Tail > 0) {
        if (full == 0) {
            // A line a few pixels wide: its rows repeat one another, and so
            // do the pixels under it down a ground or a waveform's body, so
            // a row that meets the last one's source and pixels takes its
            // result.
            __m128i lastSource = _mm_setzero_si128(), lastUnder = _mm_setzero_si128(), lastOut = _mm_setzero_si128();
            bool any = false;
            for (; rows > 0; --rows, d += into, s += from) {
                auto* dst = reinterpret_cast<QRgb*>(d);
                const __m128i source = loadPixels(reinterpret_cast<const QRgb*>(s), Tail);
                const __m128i under = loadPixels(dst, Tail);
                if (any && _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi32(source, lastSource),
                                                           _mm_cmpeq_epi32(under, lastUnder))) == 0xffff) {
                    storePixels(dst, lastOut, Tail);
                    continue;
                }
                __m128i v = source;
                if constexpr (Faded)
                    v = byteMul4(v, fade);
                lastOut = over4(v, under);
                storePixels(dst, lastOut, Tail);
                lastSource = source;
                lastUnder = under;
                any = true;
            }
            return;
        }
    }
    for (; rows > 0; --rows, d += into, s += from) {
        const auto* src = reinterpret_cast<const QRgb*>(s);
        auto* dst = reinterpret_cast<QRgb*>(d);
        for (int x = 0; x < full; x += 4)
            one(src + x, dst + x, 4);
        if constexpr (Tail > 0)
            one(src + full, dst + full, Tail);
    }
}

template <bool Faded>
void blendRows(uchar* d, std::size_t into, const uchar* s, std::size_t from, int rows, int width, __m128i fade)
{
    const int full = width / 4 * 4;
    switch (width - full) {
    case 0:
        return blendRows<0, Faded>(d, into, s, from, rows, full, fade);
    case 1:
        return blendRows<1, Faded>(d, into, s, from, rows, full, fade);
    case 2:
        return blendRows<2, Faded>(d, into, s, from, rows, full, fade);
    default:
        return blendRows<3, Faded>(d, into, s, from, rows, full, fade);
    }
}
#endif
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

namespace {

// Inline in the blend: label lines by the thousand.
[[gnu::always_inline]] inline std::optional<UprightPlace> placeUpright(const QImage& device, const QRect& clip,
                                                                       const QTransform& transform, double opacity,
                                                                       const QRectF& rect, const QImage& image,
                                                                       const QRect& source)
{
    if (image.format() != QImage::Format_ARGB32_Premultiplied
        || device.format() != QImage::Format_ARGB32_Premultiplied || rect.isEmpty() || source.isEmpty()
        || !image.rect().contains(source))
        return std::nullopt;
    const double ratio = device.devicePixelRatio();
    if (ratio < 1 || ratio != std::round(ratio))
        return std::nullopt;
    const QTransform upright = QTransform(1, 0, 0, -1, 0, rect.top() + rect.bottom()) * transform;
    if (!oneForOne(upright, rect, source.size(), ratio))
        return std::nullopt;
    // The place drawImageUpright gives: whole pixels as they are (within
    // rounding), others on the nearest, halves rounding up.
    const QPointF topLeft = upright.mapRect(rect).topLeft() * ratio;
    const int left = int(std::floor(topLeft.x() + 0.5)), top = int(std::floor(topLeft.y() + 0.5));
    UprightPlace place;
    // The engine's own opacity: a 256th, truncated; none draws nothing.
    place.alpha = int(std::clamp(opacity, 0.0, 1.0) * 256);
    if (place.alpha > 0)
        place.drawn = QRect(left, top, source.width(), source.height()) & clip & device.rect();
    place.from = source.topLeft() + (place.drawn.topLeft() - QPoint(left, top));
    return place;
}

}  // namespace

std::optional<UprightPlace> placeImageUpright(const QImage& device, const QRect& clip, const QTransform& transform,
                                              double opacity, const QRectF& rect, const QImage& image,
                                              const QRect& source)
{
    return placeUpright(device, clip, transform, opacity, rect, image, source);
}

bool blendImageUpright(const QImage& device, const QRect& clip, const QTransform& transform, double opacity,
                       const QRectF& rect, const QImage& image, const QRect& source)
{
    const std::optional<UprightPlace> place = placeUpright(device, clip, transform, opacity, rect, image, source);
    if (!place)
        return false;
    const QRect& drawn = place->drawn;
    const int alpha = place->alpha;
    if (drawn.isEmpty())
        return true;
    // Written where the painter writes: through the image's shared pixels,
    // as a detach would move them away from the painter.
    const auto into = std::size_t(device.bytesPerLine()), from = std::size_t(image.bytesPerLine());
    uchar* d = const_cast<uchar*>(device.constBits()) + std::size_t(drawn.top()) * into
               + std::size_t(drawn.left()) * sizeof(QRgb);
    const uchar* s = image.constBits() + std::size_t(place->from.y()) * from + std::size_t(place->from.x()) * sizeof(QRgb);
    const int n = drawn.width();
    const uint scaled = uint(alpha * 255) >> 8;
#if defined(__SSE2__)
    // Four pixels at a time, all alike: label lines are a few pixels wide,
    // half their pixels partly clear, and a case per pixel cost more than
    // the sums.
    const __m128i fade = _mm_set1_epi16(short(scaled));
    if (alpha < 256)
        blendRows<true>(d, into, s, from, drawn.height(), n, fade);
    else
        blendRows<false>(d, into, s, from, drawn.height(), n, fade);
#else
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
#endif
    return true;
}

void arcTo(QPainterPath& path, const QRectF& rect, qreal startAngle, qreal sweepLength)
{
    path.arcTo(rect, -startAngle, -sweepLength);
}
