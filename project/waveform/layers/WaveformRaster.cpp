#include "project/waveform/layers/WaveformRaster.h"

#include "platform/ui/Painter.h"
#include "project/waveform/layers/ColumnWorkers.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRgba64>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>

namespace WaveformRaster {

namespace {

// Qt's rasterizer works in 16.16 fixed point, truncating.
using Fixed = std::int64_t;
constexpr Fixed One = 65536;
Fixed toFixed(double v) { return Fixed(v * 65536.0); }
bool within64th(double a, double b) { return int((b - a) * 64.0) == 0; }

bool whole(double v, int& out)
{
    const double r = std::round(v);
    if (std::abs(v - r) > 1e-9 || std::abs(r) > 1e8)
        return false;
    out = int(r);
    return true;
}

// A stroke's pixels: runs of columns, each with its horizontal coverage,
// over rows first...last, each row's coverage (0...255) from its height.
struct Stroke {
    struct Run {
        int x = 0, len = 0;
        Fixed weight = 0;  // horizontal coverage: times 255 in fixed point, or 0...255 when thin
    };
    Run runs[3];
    int count = 0;
    int first = 0, last = -1;
    // A stroke no wider than a pixel goes through Qt's cosmetic stroker:
    // its ends in 26.6 fixed point, rows between them whole.
    bool thin = false;
    Fixed top = 0, bottom = 0;
    int coverage(int run, int y) const
    {
        if (thin) {
            const int y1 = int(top), y2 = int(bottom);
            const int alpha = y == y1 >> 6 ? (y2 >> 6 == y ? y2 - y1 : 64 - (y1 & 63)) : y == y2 >> 6 ? (y2 & 63) : 64;
            return alpha == 64 ? int(runs[run].weight) : int(runs[run].weight) * alpha >> 6;
        }
        const Fixed yf = Fixed(y) * One;
        const Fixed rowHeight = std::min(yf + One, bottom) - std::max(yf, top);
        return int(((rowHeight * runs[run].weight) >> 16) >> 16);
    }
};

// A vertical line of one pixel's width, as Qt's cosmetic stroker draws it
// antialiased: the rows between its ends in 26.6 fixed point, the ends'
// rows in part.
bool rasterizeThin(QPointF a, QPointF b, const QRect& clip, Stroke& stroke)
{
    if (a.y() > b.y())
        std::swap(a, b);
    if (b.y() <= clip.top() || a.y() >= clip.bottom() + 1 || a.x() < clip.left() || a.x() > clip.right() + 1)
        return false;
    const int x1 = int(a.x() * 64), y1 = int(a.y() * 64), y2 = int(b.y() * 64);
    if (y1 == y2)
        return false;
    const int x = (x1 - 32) << 10;
    const int alpha = quint8(x >> 8);
    stroke.thin = true;
    stroke.count = 0;
    stroke.runs[stroke.count++] = {x >> 16, 1, 255 - alpha};
    if (alpha)
        stroke.runs[stroke.count++] = {(x >> 16) + 1, 1, alpha};
    for (int i = 0; i < stroke.count; ++i)
        if (stroke.runs[i].x < clip.left() || stroke.runs[i].x > clip.right())
            stroke.runs[i--] = stroke.runs[--stroke.count];
    stroke.top = y1;
    stroke.bottom = y2;
    stroke.first = std::max(y1 >> 6, clip.top());
    stroke.last = std::min((y2 & 63) ? y2 >> 6 : (y2 >> 6) - 1, clip.bottom());
    return stroke.count > 0 && stroke.first <= stroke.last;
}

// The pixels the line from `a` to `b` (device pixels, vertical) of width
// `penWidth` covers within `clip`, as Qt's antialiased line rasterizer
// finds them; false when none.
bool rasterizeVertical(QPointF a, QPointF b, double penWidth, const QRect& clip, Stroke& stroke)
{
    if (a == b)
        return false;
    const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
    double width = penWidth / length;
    QPointF pa = a, pb = b;
    // Vertical: only the rows can clip; a line left or right of the clip
    // draws nothing.
    const double offs = std::abs(b.y() - a.y()) * width * 0.5;
    if (pa.x() < clip.left() - offs || pa.x() > clip.right() + 1 + offs)
        return false;
    const double ymin = clip.top(), ymax = clip.bottom() + 1;
    if (pa.y() > pb.y())
        std::swap(pa, pb);
    if (pb.y() <= ymin || pa.y() >= ymax)
        return false;
    pa.ry() = std::max(pa.y(), ymin);
    pb.ry() = std::min(pb.y(), ymax);
    {
        const QPointF d0 = a - b;
        const double w0 = d0.x() * d0.x() + d0.y() * d0.y();
        const QPointF d = pa - pb;
        const double w = d.x() * d.x() + d.y() * d.y();
        if (w == 0)
            return false;
        width *= std::sqrt(w0 / w);
    }
    if (within64th(pa.y(), pb.y()))
        return false;  // too short to leave ink worth a level step
    const double dy = pb.y() - pa.y();
    const double halfWidth = 0.5 * width * dy;
    const double left = std::clamp(pa.x() - halfWidth, double(clip.left()), double(clip.right() + 1));
    const double right = std::clamp(pa.x() + halfWidth, double(clip.left()), double(clip.right() + 1));
    if (within64th(left, right))
        return false;
    const int iLeft = int(left), iRight = int(right);
    const Fixed leftWidth = (Fixed(iLeft) + 1) * One - toFixed(left);
    const Fixed rightWidth = toFixed(right) - Fixed(iRight) * One;
    auto& runs = stroke.runs;
    stroke.thin = false;
    int n = 1;
    if (iLeft == iRight) {
        runs[0] = {iLeft, 1, (leftWidth == One ? rightWidth : rightWidth + leftWidth - One) * 255};
    } else {
        runs[0] = {iLeft, 1, leftWidth * 255};
        if (leftWidth == One)
            runs[0].len = iRight - iLeft;
        else if (iRight - iLeft > 1)
            runs[n++] = {iLeft + 1, iRight - iLeft - 1, 255 * One};
        if (rightWidth)
            runs[n++] = {iRight, 1, rightWidth * 255};
    }
    stroke.count = n;
    stroke.top = toFixed(pa.y());
    stroke.bottom = toFixed(pb.y());
    stroke.first = int(pa.y());
    stroke.last = std::min(int(pb.y()), clip.bottom());
    return stroke.first <= stroke.last;
}

// `passOver(a, b)` (the line's ends in device pixels) may tell a line's
// pixels need no look.
template <class Skip, class F>
void rasterizeColumns(const Target& target, const QRect& clip, const QLineF* begin, const QLineF* end, Skip&& passOver,
                      F&& strokeDone)
{
    const double s = target.scale;
    const auto map = [&](QPointF p) { return QPointF(p.x() * s + target.dx, -p.y() * s + target.dy); };
    Stroke stroke;
    // Qt strokes a pen no wider than a device pixel with its cosmetic
    // stroker, wider ones with its line rasterizer.
    for (const QLineF* it = begin; it != end; ++it) {
        const QLineF& line = *it;
        const QPointF a = map(line.p1()), b = map(line.p2());
        if (passOver(a, b))
            continue;
        if (s <= 1 ? rasterizeThin(a, b, clip, stroke) : rasterizeVertical(a, b, s, clip, stroke))
            strokeDone(stroke);
    }
}

uint premultiplied(const QColor& color) { return qPremultiply(color.rgba64()).toArgb32(); }

// Device columns a range of a drawing shared between threads holds: whole
// runs of 32 point columns, so a column's stroke (which stays within the
// device columns of its point) and the stack's blocks each lie in one.
constexpr int RangeUnit = 32;
// Narrower drawings are not worth a fork.
constexpr int LeastRangeWidth = 128;

// The width of each range when columns `width` wide starting on a point's
// edge are shared among the threads; 0 when not worth it.
int rangeWidth(int width, int scale)
{
    const int threads = ColumnWorkers::concurrency();
    const int unit = RangeUnit * scale;
    if (threads <= 1 || width < 2 * std::max(unit, LeastRangeWidth))
        return 0;
    // A few ranges a thread, so one left waiting for a processor holds up
    // little.
    const int units = (width + unit - 1) / unit;
    const int wanted = std::max(2, std::min(units, 3 * threads));
    const int perRange = std::max((units + wanted - 1) / wanted, (LeastRangeWidth + unit - 1) / unit);
    return perRange * unit;
}

// Whether lines stand in the middle of point columns (as the solid style
// draws them), so their strokes stay within their points' device columns,
// and go left to right, so those of a range are found by a search.
bool centredLeftToRight(const QLineF* begin, const QLineF* end)
{
    // Whole by a conversion, not a floor (a call without SSE4.1, for every
    // column of every lane); a coordinate too large for it goes the long way.
    for (const QLineF* it = begin; it != end; ++it) {
        const double x = it->x1() - 0.5;
        if (!(std::abs(x) < 0x1p52) || double(std::int64_t(x)) != x || (it + 1 != end && !(it[0].x1() <= it[1].x1())))
            return false;
    }
    return true;
}

// The lines among `begin`...`end` (centred, left to right) whose point's
// device columns meet columns `left`...`right`.
std::pair<const QLineF*, const QLineF*> linesWithin(const Target& target, const QLineF* begin, const QLineF* end,
                                                    int left, int right)
{
    const double s = target.scale;
    const auto pointLeft = [&](const QLineF& line) { return (line.x1() - 0.5) * s + target.dx; };
    const QLineF* first
        = std::partition_point(begin, end, [&](const QLineF& line) { return pointLeft(line) + s <= double(left); });
    const QLineF* last
        = std::partition_point(first, end, [&](const QLineF& line) { return pointLeft(line) <= double(right); });
    return {first, last};
}

}  // namespace

std::optional<Target> targetOf(Painter& painter)
{
    QPainter& p = painter.qpainter();
    auto* image = dynamic_cast<QImage*>(p.device());
    if (!image || image->format() != QImage::Format_ARGB32_Premultiplied || p.opacity() != 1
        || p.compositionMode() != QPainter::CompositionMode_SourceOver || !p.testRenderHint(QPainter::Antialiasing))
        return std::nullopt;
    const QTransform t = p.combinedTransform();
    if (t.type() > QTransform::TxScale || t.m11() <= 0 || t.m22() != -t.m11())
        return std::nullopt;
    Target target;
    target.image = image;
    target.clip = image->rect();
    if (!whole(t.m11(), target.scale) || !whole(t.dx(), target.dx) || !whole(t.dy(), target.dy))
        return std::nullopt;
    if (p.hasClipping()) {
        // A partial redraw clips to whole pixels; any other clip is QPainter's.
        const QPolygonF corners = p.clipPath().toFillPolygon(t);
        const QRectF r = corners.boundingRect();
        if (corners.size() > 5)
            return std::nullopt;
        for (const QPointF& c : corners)
            if ((std::abs(c.x() - r.left()) > 1e-9 && std::abs(c.x() - r.right()) > 1e-9)
                || (std::abs(c.y() - r.top()) > 1e-9 && std::abs(c.y() - r.bottom()) > 1e-9))
                return std::nullopt;
        int left, top, right, bottom;
        if (!whole(r.left(), left) || !whole(r.top(), top) || !whole(r.right(), right) || !whole(r.bottom(), bottom))
            return std::nullopt;
        target.clip &= QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    }
    return target;
}

std::optional<QRect> deviceClip(const Target& target, const QRectF& rect)
{
    const double s = target.scale;
    int left, right, top, bottom;
    if (!whole(rect.left() * s + target.dx, left) || !whole(rect.right() * s + target.dx, right)
        || !whole(-rect.bottom() * s + target.dy, top) || !whole(-rect.top() * s + target.dy, bottom))
        return std::nullopt;
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)) & target.clip;
}

void strokeColumns(const Target& target, const QRect& clip, const std::vector<QLineF>& lines, const QColor& color)
{
    if (clip.isEmpty())
        return;
    QImage& image = *target.image;
    const uint argb = premultiplied(color);
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const auto stroke = [&](const QRect& within, const QLineF* begin, const QLineF* end) {
        rasterizeColumns(target, within, begin, end, [](QPointF, QPointF) { return false; }, [&](const Stroke& stroke) {
            for (int y = stroke.first; y <= stroke.last; ++y) {
                auto* row = reinterpret_cast<uint*>(bits + y * stride);
                for (int i = 0; i < stroke.count; ++i) {
                    const int coverage = stroke.coverage(i, y);
                    if (coverage <= 0)
                        continue;
                    const uint c = coverage == 255 ? argb : byteMul(argb, uint(coverage));
                    const uint keep = qAlpha(~c);
                    for (int x = stroke.runs[i].x; x < stroke.runs[i].x + stroke.runs[i].len; ++x)
                        row[x] = c + byteMul(row[x], keep);
                }
            }
        });
    };
    const QLineF* begin = lines.data();
    const QLineF* end = begin + lines.size();
    // Ranges of columns from a point's edge on, on several threads: each
    // stroke stays within its own columns.
    const int s = target.scale;
    const int origin = clip.left() - ((clip.left() - target.dx) % s + s) % s;
    const int width = rangeWidth(clip.right() + 1 - origin, s);
    if (width == 0 || !centredLeftToRight(begin, end)) {
        stroke(clip, begin, end);
        return;
    }
    const int ranges = (clip.right() + 1 - origin + width - 1) / width;
    ColumnWorkers::run(ranges, [&](int r) {
        const QRect part = clip & QRect(origin + r * width, clip.top(), width, clip.height());
        if (part.isEmpty())
            return;
        const auto [first, last] = linesWithin(target, begin, end, part.left(), part.right());
        stroke(part, first, last);
    });
}

namespace {

// The spans every stack of a thread draws through, kept so a window
// resized or scrolled frame by frame does not make them anew.
struct Scratch {
    std::vector<std::vector<Stack::Span>> columns;
    bool inUse = false;
};

Scratch& scratch()
{
    thread_local Scratch s;
    return s;
}

// Below this, what is still to come can move no pixel by a quarter step.
constexpr float Hidden = 0.25f / 255.0f;

bool sameInk(const Stack::Span& a, const Stack::Span& b)
{
    return a.t == b.t && a.r == b.r && a.g == b.g && a.b == b.b;
}

// Whether rows `from`...`to` lie in spans hidden already: they take
// nothing more. A stroke's ends took other inks than its middle, so the
// rows of one often lie in a few hidden spans.
bool hiddenThrough(const std::vector<Stack::Span>& spans, int from, int to, int height, std::size_t& hint)
{
    const auto endOf = [&](std::size_t k) { return k + 1 < spans.size() ? spans[k + 1].start : height; };
    // Strokes of a column come back to the span that hid the last one.
    std::size_t k = hint;
    if (!(k < spans.size() && spans[k].start <= from && endOf(k) > from))
        k = std::size_t(std::upper_bound(spans.begin(), spans.end(), from,
                                         [](int r, const Stack::Span& s) { return r < s.start; })
                        - spans.begin())
            - 1;
    hint = k;
    for (;; ++k) {
        if (!(spans[k].t < Hidden))
            return false;
        if (endOf(k) > to)
            return true;
    }
}

}  // namespace

Stack::Stack(const Target& target, const QRect& area)
    : m_target(target), m_area(area & target.clip)
{
    static std::atomic<std::uint64_t> serials{0};
    m_serial = ++serials;
    if (m_area.isEmpty())
        return;
    Scratch& s = scratch();
    // A stack drawn while another is under way keeps spans of its own.
    m_columns = s.inUse ? &m_own : &s.columns;
    if (m_columns == &s.columns)
        s.inUse = true;
    const auto width = std::size_t(m_area.width());
    if (m_columns->size() < width)
        m_columns->resize(width);
    for (std::size_t c = 0; c < width; ++c)
        (*m_columns)[c].assign(1, Span{0, 1, 0, 0, 0});
    m_hints.assign(width, 0);
    m_hiddenFirst.assign(width, 1);
    m_hiddenLast.assign(width, 0);
    const std::size_t blocks = (width + Block - 1) / Block;
    m_blockFirst.assign(blocks, 1);
    m_blockLast.assign(blocks, 0);
    m_blockStale.assign(blocks, 0);
    // Ranges start on a point's edge, whole blocks apart.
    const int scale = target.scale;
    if (scale > 0 && (m_area.left() - target.dx) % scale == 0)
        m_rangeWidth = rangeWidth(m_area.width(), scale);
    m_ranges = m_rangeWidth > 0 ? (m_area.width() + m_rangeWidth - 1) / m_rangeWidth : 1;
}

QRect Stack::rangeRect(int range) const
{
    if (m_ranges <= 1)
        return m_area;
    return m_area & QRect(m_area.left() + range * m_rangeWidth, m_area.top(), m_rangeWidth, m_area.height());
}

Stack::~Stack()
{
    if (m_columns && m_columns == &scratch().columns)
        scratch().inUse = false;
}

bool Stack::inkStroke(std::vector<Span>& spans, std::size_t& hint, int first, int last, const float coverage[3],
                      const Ink& ink, bool& hides) const
{
    const int h = m_area.height();
    const auto endOf = [&](std::size_t k) { return k + 1 < spans.size() ? spans[k + 1].start : h; };
    std::size_t k = hint < spans.size() && spans[hint].start <= first && endOf(hint) > first
                        ? hint
                        : std::size_t(std::upper_bound(spans.begin(), spans.end(), first,
                                                       [](int r, const Span& s) { return r < s.start; })
                                      - spans.begin())
                              - 1;
    hint = k;
    // A stroke wholly hidden already takes nothing and splits nothing.
    if (spans[k].t < Hidden && endOf(k) > last)
        return false;
    const std::size_t mergeFrom = k > 0 ? k - 1 : 0;
    bool changed = false;
    const float r = ink.r, g = ink.g, b = ink.b, alpha = ink.alpha;
    const auto splitBefore = [&](std::size_t at, int row) {
        Span copy = spans[at - 1];
        copy.start = row;
        spans.insert(spans.begin() + std::ptrdiff_t(at), copy);
    };
    // Rows first, first + 1 ... last - 1 and last take their coverage; k
    // walks the spans, holding the part's first row. A hidden span is
    // passed over whole, not split.
    const auto apply = [&](int from, int to, float c) {
        for (;; ++k) {
            int end = endOf(k);
            if (c > 0 && spans[k].t >= Hidden) {
                if (spans[k].start < from) {
                    splitBefore(++k, from);
                    end = endOf(k);
                }
                if (end > to + 1) {
                    splitBefore(k + 1, to + 1);
                    end = to + 1;
                }
                Span& p = spans[k];
                const float t = p.t;
                p.r += t * r * c;
                p.g += t * g * c;
                p.b += t * b * c;
                p.t = t * (1.0f - alpha * c);
                hides = hides || p.t < Hidden;
                changed = true;
            }
            if (end > to) {
                if (end == to + 1)
                    ++k;
                return;
            }
        }
    };
    apply(first, first, coverage[0]);
    if (last - first >= 2)
        apply(first + 1, last - 1, coverage[1]);
    if (last > first)
        apply(last, last, coverage[2]);
    if (!changed)
        return false;
    // Spans that took the same ink are one again.
    const std::size_t mergeTo = std::min(k, spans.size() - 1);
    std::size_t out = mergeFrom;
    for (std::size_t i = mergeFrom + 1; i <= mergeTo; ++i) {
        if (sameInk(spans[out], spans[i]))
            continue;
        spans[++out] = spans[i];
    }
    spans.erase(spans.begin() + std::ptrdiff_t(out) + 1, spans.begin() + std::ptrdiff_t(mergeTo) + 1);
    return true;
}

bool Stack::reachOf(const QRect& within, double x, double top, double bottom, int& x0, int& x1, int& y0,
                    int& y1) const
{
    // The rows exactly as the rasterizer finds them; a wide pen's columns
    // with one more each side.
    const bool thin = m_target.scale <= 1;
    const double reach = m_target.scale * 0.5 + 1;
    constexpr double Far = 1e6;
    if (!(x > within.left() - Far && x < within.right() + Far && top > within.top() - Far
          && bottom < within.bottom() + Far))
        return false;
    if (thin) {
        const int fixed = (int(x * 64) - 32) << 10;
        x0 = fixed >> 16;
        x1 = x0 + (quint8(fixed >> 8) ? 1 : 0);
        const int t = int(top * 64), u = int(bottom * 64);
        y0 = t >> 6;
        y1 = (u & 63) ? u >> 6 : (u >> 6) - 1;
    } else {
        x0 = int(std::floor(x - reach));
        x1 = int(std::floor(x + reach));
        y0 = int(std::floor(top));
        y1 = int(std::floor(bottom));
    }
    return true;
}

bool Stack::hiddenRows(int x0, int x1, int y0, int y1)
{
    const int h = m_area.height();
    for (int x = x0; x <= x1; ++x) {
        const auto c = std::size_t(x - m_area.left());
        // A whole block within the look whose rows are hidden in each of
        // its columns is passed over at once.
        if (c % Block == 0 && x + Block - 1 <= x1) {
            const std::size_t b = c / Block;
            if (m_blockStale[b]) {
                int first = INT_MIN, last = INT_MAX;
                for (std::size_t k = c; k < c + Block; ++k)
                    first = std::max(first, m_hiddenFirst[k]), last = std::min(last, m_hiddenLast[k]);
                m_blockFirst[b] = first, m_blockLast[b] = last;
                m_blockStale[b] = 0;
            }
            if (y0 >= m_blockFirst[b] && y1 <= m_blockLast[b]) {
                x += Block - 1;
                continue;
            }
        }
        if (y0 >= m_hiddenFirst[c] && y1 <= m_hiddenLast[c])
            continue;
        const auto& spans = (*m_columns)[c];
        if (!hiddenThrough(spans, y0, y1, h, m_hints[c]))
            return false;
        // The whole run of hidden spans about these rows, for the next look.
        std::size_t first = m_hints[c], last = first;
        while (first > 0 && spans[first - 1].t < Hidden)
            --first;
        while (last + 1 < spans.size() && spans[last + 1].t < Hidden)
            ++last;
        m_hiddenFirst[c] = spans[first].start;
        m_hiddenLast[c] = (last + 1 < spans.size() ? spans[last + 1].start : h) - 1;
        m_blockStale[c / Block] = 1;
    }
    return true;
}

bool Stack::hiddenLine(const QRect& within, QPointF a, QPointF b)
{
    int x0, x1, y0, y1;
    if (!reachOf(within, a.x(), std::min(a.y(), b.y()), std::max(a.y(), b.y()), x0, x1, y0, y1))
        return false;
    x0 = std::max(x0, within.left());
    x1 = std::min(x1, within.right());
    y0 = std::max(y0, within.top()) - m_area.top();
    y1 = std::min(y1, within.bottom()) - m_area.top();
    if (x0 > x1 || y0 > y1)
        return false;
    return hiddenRows(x0, x1, y0, y1);
}

bool Stack::hiddenRun(const QRect& clip, double firstX, double lastX, double low, double high, double innerLow,
                      double innerHigh)
{
    const QRect within = clip & m_area;
    if (within.isEmpty() || !m_columns)
        return false;
    const double s = m_target.scale;
    const auto mapX = [&](double x) { return x * s + m_target.dx; };
    const auto mapY = [&](double y) { return -y * s + m_target.dy; };
    // A column whose look, clipped, holds no pixel shows: each must meet
    // the clip with the rows it reaches at least.
    int fx0, fx1, lx0, lx1, y0i, y1i, rows0, rows1;
    if (!reachOf(within, mapX(firstX), mapY(innerHigh), mapY(innerLow), fx0, fx1, y0i, y1i)
        || !reachOf(within, mapX(lastX), mapY(innerHigh), mapY(innerLow), lx0, lx1, rows0, rows1))
        return false;
    if (fx1 < within.left() || lx0 > within.right() || y0i > within.bottom() || y1i < within.top())
        return false;
    return hiddenReach(clip, firstX, lastX, low, high);
}

bool Stack::hiddenReach(const QRect& clip, double firstX, double lastX, double low, double high)
{
    const QRect within = clip & m_area;
    if (within.isEmpty() || !m_columns)
        return false;
    const double s = m_target.scale;
    const auto mapX = [&](double x) { return x * s + m_target.dx; };
    const double top = -high * s + m_target.dy, bottom = -low * s + m_target.dy;
    int fx0, fx1, lx0, lx1, y0u, y1u, rows0, rows1;
    if (!reachOf(within, mapX(firstX), top, bottom, fx0, fx1, y0u, y1u)
        || !reachOf(within, mapX(lastX), top, bottom, lx0, lx1, rows0, rows1))
        return false;
    const int x0 = std::max(fx0, within.left()), x1 = std::min(lx1, within.right());
    const int y0 = std::max(y0u, within.top()) - m_area.top(), y1 = std::min(y1u, within.bottom()) - m_area.top();
    if (x0 > x1 || y0 > y1)
        return false;
    return hiddenRows(x0, x1, y0, y1);
}

void Stack::markShowing(const QRect& clip, const std::vector<QLineF>& bounds, std::vector<char>& showing)
{
    showing.assign(bounds.size(), 1);
    const QRect within = clip & m_area;
    if (within.isEmpty() || !m_columns)
        return;
    const double s = m_target.scale;
    const auto map = [&](QPointF p) { return QPointF(p.x() * s + m_target.dx, -p.y() * s + m_target.dy); };
    for (std::size_t i = 0; i < bounds.size(); ++i)
        showing[i] = !hiddenLine(within, map(bounds[i].p1()), map(bounds[i].p2()));
}

void Stack::addBelow(const QRect& clip, const std::vector<QLineF>& lines, const QColor& color)
{
    thread_local std::vector<QColor> one(1);
    one[0] = color;
    addBelow(clip, lines, one);
}

void Stack::addBelow(const QRect& clip, const std::vector<QLineF>& lines, const std::vector<QColor>& colors)
{
    m_added += colors.size();
    const QRect within = clip & m_area;
    if (within.isEmpty() || !m_columns || colors.empty())
        return;
    m_inks.clear();
    for (const QColor& color : colors) {
        const uint argb = premultiplied(color);
        m_inks.push_back({float(qRed(argb)) / 255.0f, float(qGreen(argb)) / 255.0f, float(qBlue(argb)) / 255.0f,
                          float(qAlpha(argb)) / (255.0f * 255.0f)});
    }
    const QLineF* begin = lines.data();
    const QLineF* end = begin + lines.size();
    // Several colours ink a column's strokes one after another, where one
    // colour a call inks each stroke in turn: the same order for a column
    // only while each stroke keeps to its own point's columns.
    const bool centred = centredLeftToRight(begin, end);
    if (m_inks.size() > 1 && !centred) {
        const std::vector<Ink> inks = std::move(m_inks);
        for (const Ink& ink : inks) {
            m_inks.assign(1, ink);
            addLines(within, begin, end, m_inks, m_hidesAny);
        }
        return;
    }
    // A few strokes (those still showing under many waveforms) are not
    // worth a fork.
    if (m_ranges <= 1 || lines.size() * m_inks.size() < std::size_t(LeastRangeWidth) || !centred) {
        addLines(within, begin, end, m_inks, m_hidesAny);
        return;
    }
    // Each range's strokes and looks stay within its columns.
    m_rangeHides.assign(std::size_t(m_ranges), 0);
    ColumnWorkers::run(m_ranges, [&](int r) {
        const QRect part = within & rangeRect(r);
        if (part.isEmpty())
            return;
        const auto [first, last] = linesWithin(m_target, begin, end, part.left(), part.right());
        bool hides = false;
        addLines(part, first, last, m_inks, hides);
        m_rangeHides[std::size_t(r)] = hides;
    });
    for (const char hides : m_rangeHides)
        m_hidesAny = m_hidesAny || hides;
}

void Stack::addLines(const QRect& within, const QLineF* begin, const QLineF* end, const std::vector<Ink>& inks,
                     bool& hides)
{
    // Under many waveforms most strokes fall where all is hidden: a look at
    // the pixels the rasterizer would reach passes them over unrasterized.
    const auto hidden = [&](QPointF a, QPointF b) { return hiddenLine(within, a, b); };
    rasterizeColumns(m_target, within, begin, end, hidden, [&](const Stroke& stroke) {
        const int first = stroke.first - m_area.top(), last = stroke.last - m_area.top();
        for (int i = 0; i < stroke.count; ++i) {
            // Rows between the ends are all covered alike.
            const float ends[2] = {float(stroke.coverage(i, stroke.first)), float(stroke.coverage(i, stroke.last))};
            const float middle = last - first >= 2 ? float(stroke.coverage(i, stroke.first + 1)) : 0;
            for (int x = stroke.runs[i].x; x < stroke.runs[i].x + stroke.runs[i].len; ++x) {
                auto& spans = (*m_columns)[std::size_t(x - m_area.left())];
                std::size_t& hint = m_hints[std::size_t(x - m_area.left())];
                // Under many waveforms, most columns end here.
                const float coverage[3] = {ends[0], middle, ends[1]};
                // A stroke that took no ink covers only hidden pixels,
                // which stay so: the colours below it take none either.
                for (const Ink& ink : inks)
                    if (!inkStroke(spans, hint, first, last, coverage, ink, hides))
                        break;
            }
        }
    });
}

void Stack::finish(bool overClear)
{
    if (!m_columns)
        return;
    // The pixels are had here: bits() may detach, which is no work for
    // several threads at once.
    uchar* bits = m_target.image->bits();
    ColumnWorkers::run(m_ranges, [this, bits, overClear](int r) {
        const QRect part = rangeRect(r);
        finishColumns(bits, part.left() - m_area.left(), part.right() + 1 - m_area.left(), overClear);
    });
}

void Stack::finishColumns(uchar* bits, int from, int to, bool overClear) const
{
    const qsizetype stride = m_target.image->bytesPerLine();
    const int h = m_area.height();
    const auto level = [](float v) { return uint(std::clamp(int(v + 0.5f), 0, 255)); };
    for (int column = from; column < to; ++column) {
        const auto& spans = (*m_columns)[std::size_t(column)];
        for (std::size_t k = 0; k < spans.size(); ++k) {
            const Span& p = spans[k];
            if (p.t == 1)
                continue;
            const int end = k + 1 < spans.size() ? spans[k + 1].start : h;
            if (overClear) {
                // The sums below over a clear pixel: one value for the span.
                const uint a = level(255.0f * (1 - p.t));
                const uint value =
                    (a << 24) | (std::min(a, level(p.r)) << 16) | (std::min(a, level(p.g)) << 8) | std::min(a, level(p.b));
                uchar* at = bits + (p.start + m_area.top()) * stride + (column + m_area.left()) * qsizetype(sizeof(uint));
                for (int row = p.start; row < end; ++row, at += stride)
                    *reinterpret_cast<uint*>(at) = value;
                continue;
            }
            for (int row = p.start; row < end; ++row) {
                auto* dest = reinterpret_cast<uint*>(bits + (row + m_area.top()) * stride) + column + m_area.left();
                const uint d = *dest;
                const float t = p.t;
                const uint a = level(255.0f * (1 - t) + float(qAlpha(d)) * t);
                const uint r = std::min(a, level(p.r + float(qRed(d)) * t));
                const uint g = std::min(a, level(p.g + float(qGreen(d)) * t));
                const uint b = std::min(a, level(p.b + float(qBlue(d)) * t));
                *dest = (a << 24) | (r << 16) | (g << 8) | b;
            }
        }
    }
}

}  // namespace WaveformRaster
