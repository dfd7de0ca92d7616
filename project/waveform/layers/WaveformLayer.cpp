#include "project/waveform/layers/WaveformLayer.h"

#include "platform/ui/Painter.h"
#include "project/arrangement/QBLWaveformBuffer.h"
#include "project/waveform/layers/WaveformRaster.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

bool g_directDrawing = true;

std::vector<FlatLine>& zeroLineScratch()
{
    static std::vector<FlatLine> lines;
    return lines;
}

// Reused from draw to draw: one column list, however many waveforms draw.
std::vector<QLineF>& scratchLines()
{
    static std::vector<QLineF> lines;
    return lines;
}

// The extremes of a run of columns' bounds (first...last - 1 of `P`, above
// each positive value, and `N`, below each negative one): rectified, of
// each column's greatest magnitude; else of each column's lesser and of
// its greater bound. In eight lanes, so each comparison does not wait for
// the one before; a value whose exponent is all ones (not finite) sets a
// bit.
struct RunExtremes {
    float least, most, leastGreater, mostLesser;
    bool finite;
};

template <bool Rectified>
[[gnu::always_inline]] inline void takeColumn(float hi, float lo, float& least, float& most, float& leastGreater,
                                              float& mostLesser, std::uint32_t& special)
{
    std::uint32_t h, l;
    std::memcpy(&h, &hi, sizeof h);
    std::memcpy(&l, &lo, sizeof l);
    special |= std::uint32_t((h & 0x7f800000u) == 0x7f800000u) | std::uint32_t((l & 0x7f800000u) == 0x7f800000u);
    if constexpr (Rectified) {
        const float m = std::max(std::max(-lo, hi), 0.0f);
        least = std::min(least, m);
        most = std::max(most, m);
    } else {
        const float a = std::min(lo, hi), b = std::max(lo, hi);
        least = std::min(least, a);
        leastGreater = std::min(leastGreater, b);
        mostLesser = std::max(mostLesser, a);
        most = std::max(most, b);
    }
}

template <bool Rectified>
RunExtremes runExtremes(const float* P, const float* N, qsizetype first, qsizetype last)
{
    constexpr int Lanes = 8;
    float least[Lanes], most[Lanes], leastGreater[Lanes], mostLesser[Lanes];
    std::uint32_t special[Lanes] = {};
    std::fill_n(least, Lanes, INFINITY), std::fill_n(leastGreater, Lanes, INFINITY);
    std::fill_n(most, Lanes, -INFINITY), std::fill_n(mostLesser, Lanes, -INFINITY);
    qsizetype x = first;
    for (; x + Lanes <= last; x += Lanes)
        for (int k = 0; k < Lanes; ++k)
            takeColumn<Rectified>(P[x + k], N[x + k], least[k], most[k], leastGreater[k], mostLesser[k], special[k]);
    for (int k = 0; x < last; ++x, ++k)
        takeColumn<Rectified>(P[x], N[x], least[k], most[k], leastGreater[k], mostLesser[k], special[k]);
    RunExtremes e{INFINITY, -INFINITY, INFINITY, -INFINITY, true};
    std::uint32_t any = 0;
    for (int k = 0; k < Lanes; ++k) {
        e.least = std::min(e.least, least[k]), e.most = std::max(e.most, most[k]);
        e.leastGreater = std::min(e.leastGreater, leastGreater[k]);
        e.mostLesser = std::max(e.mostLesser, mostLesser[k]);
        any |= special[k];
    }
    e.finite = any == 0;
    return e;
}

}  // namespace

bool WaveformLayer::directDrawing() { return g_directDrawing; }

void WaveformLayer::setDirectDrawing(bool on) { g_directDrawing = on; }

WaveformLayer::WaveformLayer()
{
    setColor(QColor::fromRgbF(0.15f, 0.15f, 0.5f, 1.0f));
}

WaveformLayer::~WaveformLayer() = default;

void WaveformLayer::setWaveformBuffer(std::shared_ptr<QBLWaveformBuffer> buffer)
{
    m_buffer = std::move(buffer);
    changed();
}

void WaveformLayer::setWaveformStyle(const QString& style)
{
    if (style == m_style)
        return;
    m_style = style;
    changed();
}

void WaveformLayer::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    const QColor hsv = color.toHsv();
    const auto clamp = [](double v) { return std::clamp(v, 0.0, 1.0); };
    m_fillColor = QColor::fromHsvF(std::max(0.0f, hsv.hsvHueF()), float(clamp(hsv.hsvSaturationF() - 0.25)),
                                   float(clamp(hsv.valueF() + 0.25)), 1.0f);
    changed();
}

void WaveformLayer::setRectified(bool rectified)
{
    if (rectified == m_rectified)
        return;
    m_rectified = rectified;
    changed();
}

void WaveformLayer::setZeros(bool zeros)
{
    if (zeros == m_zeros)
        return;
    m_zeros = zeros;
    changed();
}

void WaveformLayer::setVerticalScale(float scale)
{
    if (scale == m_verticalScale)
        return;
    m_verticalScale = scale;
    changed();
}

void WaveformLayer::setZeroOffset(float offset)
{
    if (offset == m_zeroOffset)
        return;
    m_zeroOffset = offset;
    changed();
}

void WaveformLayer::changed()
{
    if (!m_preparing)
        setNeedsDisplay();
}

double WaveformLayer::baseline(int lane, int lanes, double height, bool rectified, float scale, float offset)
{
    const double h = rectified ? height / lanes : height / (2.0 * lanes);
    const double v = scale, o = offset;
    const double b = rectified ? (lane + 1) * h - (v - 1) * std::min(o, 0.0) * h : (2 * lane + 1) * h - (v - 1) * o * h;
    return std::trunc(height - b) + 0.5;
}

void WaveformLayer::drawInContext(Painter& painter)
{
    const int n = m_buffer ? int(m_buffer->numberOfChannels()) : 0;
    if (n == 0) {
        if (!m_zeroLines.empty())
            placeFlatLines(*this, m_zeroLines, {});
        return;
    }
    const QRectF bounds = this->bounds();
    const double H = bounds.height(), W = bounds.width();
    const double h = m_rectified ? H / n : H / (2.0 * n);
    const double v = m_verticalScale;
    const auto F = qsizetype(m_buffer->frames());

    const qsizetype c = qsizetype(std::trunc(std::min<double>(W, double(F))));
    const bool solid = m_style == QLatin1String("solid"), line = m_style == QLatin1String("line"),
               outline = m_style == QLatin1String("outline"), filled = m_style == QLatin1String("filled");
    const bool draws = c > 0 && (solid || line || outline || filled);
    // Every lane silent, its zero lines placed as parts: nothing to draw.
    bool flat = false;
    if (m_zeros) {
        const QColor zeroColor = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.5f);
        // A waveform that draws nothing else in a drawing of its own places
        // its zero lines as flat parts rather than make an image of the
        // view's size for them: each on the rows its stroke would cover.
        std::vector<FlatLine>& apart = zeroLineScratch();
        apart.clear();
        flat = !painter.hasBegun() && zeroLinesMayLieApart();
        for (int i = 0; flat && draws && i < n; ++i)
            flat = laneSilent(i);
        if (flat) {
            const double s = painter.contentsScale() > 0 ? painter.contentsScale() : 1;
            const double top = (bounds.y() + H) * s;
            int end = std::numeric_limits<int>::min();
            for (int i = 0; flat && i < n; ++i) {
                const double y = baseline(i, n, H, m_rectified, m_verticalScale, m_zeroOffset);
                const int from = std::max(0, qRound(-s * (y + 0.5) + top));
                const int to = std::min(int(std::ceil(H * s - 1e-6)), qRound(-s * (y - 0.5) + top));
                // Lines on shared rows blend once in one drawing, not one
                // on another.
                flat = from >= end;
                end = std::max(end, to);
                if (from < to)
                    apart.push_back({QRectF(0, (top - to) / s, W, (to - from) / s) & bounds, zeroColor});
            }
        }
        if (!flat) {
            apart.clear();
            QPen pen(zeroColor, 1);
            pen.setCapStyle(Qt::FlatCap);
            QVector<QLineF> lines;
            for (int i = 0; i < n; ++i) {
                const double y = baseline(i, n, H, m_rectified, m_verticalScale, m_zeroOffset);
                lines.append(QLineF(0, y, bounds.right(), y));
            }
            painter.setAntialiasing(true);
            painter.qpainter().setPen(pen);
            painter.qpainter().drawLines(lines);
        }
        placeFlatLines(*this, m_zeroLines, apart);
    } else if (!m_zeroLines.empty()) {
        placeFlatLines(*this, m_zeroLines, {});
    }

    if (!draws || flat)
        return;
    QPen stroke(m_color, 1);
    stroke.setCapStyle(Qt::FlatCap);
    stroke.setJoinStyle(Qt::MiterJoin);

    for (int i = 0; i < n; ++i) {
        const float* P = m_buffer->positiveValuesForChannel(uint64_t(i));
        const float* N = m_buffer->negativeValuesForChannel(uint64_t(i));
        // Silence draws nothing, not even a flat line.
        if (laneSilent(i))
            continue;
        // The image is made by the first lane that draws: a waveform
        // silent in view holds no pixels.
        painter.setAntialiasing(true);
        QPainter& p = painter.qpainter();
        if (solid && g_directDrawing) {
            if (const auto target = WaveformRaster::targetOf(painter)) {
                if (const auto clip = WaveformRaster::deviceClip(*target, laneRect(i, n))) {
                    std::vector<QLineF>& lines = scratchLines();
                    solidStrokes(i, 1 / painter.contentsScale(), lines);
                    WaveformRaster::strokeColumns(*target, *clip, lines, m_color);
                    continue;
                }
            }
        }
        painter.save();
        painter.clipToRect(laneRect(i, n));
        const double y0 = baseline(i, n, H, m_rectified, m_verticalScale, m_zeroOffset);
        const auto Y = [&](double a) { return y0 + v * a * h; };
        const auto m = [&](qsizetype x) { return std::max(-N[x], P[x]); };
        // The closing point extrapolates the last two columns; with fewer
        // than two there is nothing to extrapolate from and it is left out.
        const bool closes = c >= 2;
        const auto E = [&](const float* Q) { return 2.0 * Q[c - 1] - Q[c - 2]; };

        p.setPen(stroke);
        p.setBrush(Qt::NoBrush);
        if (solid) {
            std::vector<QLineF>& lines = scratchLines();
            solidStrokes(i, 1 / painter.contentsScale(), lines);
            p.drawLines(lines.data(), int(lines.size()));
        } else if (m_rectified && (line || outline)) {
            QPolygonF points(c);
            for (qsizetype x = 0; x < c; ++x)
                points[x] = QPointF(x, Y(m(x)));
            p.drawPolyline(points);
        } else if (line) {
            QPolygonF points(c);
            for (qsizetype x = 0; x < c; ++x)
                points[x] = QPointF(x, Y((P[x] - N[x]) * 0.5 + N[x]));
            if (closes)
                points.append(QPointF(c, Y(E(P))));
            p.drawPolyline(points);
        } else if (outline) {
            for (const float* Q : {P, N}) {
                QPolygonF points(c);
                for (qsizetype x = 0; x < c; ++x)
                    points[x] = QPointF(x, Y(Q[x]));
                if (closes)
                    points.append(QPointF(c, Y(E(Q))));
                p.drawPolyline(points);
            }
        } else {  // filled
            QPolygonF shape;
            shape.reserve(2 * c + 4);
            if (m_rectified) {
                for (qsizetype x = 0; x < c; ++x)
                    shape.append(QPointF(x, Y(m(x))));
                if (closes)
                    shape.append(QPointF(c, Y(E(P))));
                shape.append(QPointF(c, 0));
                shape.append(QPointF(0, 0));
            } else {
                for (qsizetype x = 0; x < c; ++x)
                    shape.append(QPointF(x, Y(P[x])));
                if (closes) {
                    shape.append(QPointF(c, Y(E(P))));
                    shape.append(QPointF(c, Y(E(N))));
                }
                for (qsizetype x = c - 1; x >= 0; --x)
                    shape.append(QPointF(x, Y(N[x])));
            }
            p.setBrush(m_fillColor);
            p.drawPolygon(shape);
        }
        painter.restore();
    }
}

bool WaveformLayer::laneSilent(int lane) const
{
    const float* P = m_buffer->positiveValuesForChannel(uint64_t(lane));
    const float* N = m_buffer->negativeValuesForChannel(uint64_t(lane));
    const auto F = qsizetype(m_buffer->frames());
    return !P || !N || (*std::max_element(P, P + F) == 0 && *std::min_element(N, N + F) == 0);
}

QRectF WaveformLayer::laneRect(int lane, int lanes) const
{
    const QRectF b = bounds();
    const double L = b.height() / lanes;
    return QRectF(0, b.height() - (lane + 1) * L, b.width(), L);
}

bool WaveformLayer::solidStrokes(int lane, double pixel, std::vector<QLineF>& lines, qsizetype from, qsizetype to,
                                 const char* silent, const std::vector<char>* showing) const
{
    // Not cleared where every entry is set: the scratch lines serve every
    // lane of a stack, and a resize from empty would make each entry anew.
    if (!m_buffer) {
        lines.clear();
        return false;
    }
    const int n = int(m_buffer->numberOfChannels());
    const float* P = m_buffer->positiveValuesForChannel(uint64_t(lane));
    const float* N = m_buffer->negativeValuesForChannel(uint64_t(lane));
    const auto F = qsizetype(m_buffer->frames());
    const QRectF bounds = this->bounds();
    const double H = bounds.height();
    const qsizetype c = qsizetype(std::trunc(std::min<double>(bounds.width(), double(F))));
    if (!P || !N || c <= 0 || (silent ? *silent : *std::max_element(P, P + F) == 0 && *std::min_element(N, N + F) == 0)) {
        lines.clear();
        return false;
    }
    const double h = m_rectified ? H / n : H / (2.0 * n);
    const double v = m_verticalScale;
    const double y0 = baseline(lane, n, H, m_rectified, m_verticalScale, m_zeroOffset);
    const auto Y = [&](double a) { return y0 + v * a * h; };
    const auto m = [&](qsizetype x) { return std::max(-N[x], P[x]); };
    // A column shorter than a device row (a flat stretch: a square wave's
    // top, a constant) would draw nothing at some scales and a dot at
    // others: it fills the row that holds it instead.
    const auto segment = [&](double x, double from, double to) {
        if (std::abs(to - from) >= pixel)
            return QLineF(x, from, x, to);
        const double row = (std::floor((from + to) / 2 / pixel) + 0.5) * pixel;
        return QLineF(x, row - pixel / 2, x, row + pixel / 2);
    };
    from = std::clamp<qsizetype>(from, 0, c);
    to = std::clamp<qsizetype>(to, from, c);
    if (showing) {
        lines.clear();
        lines.reserve(std::size_t(to - from));
        for (qsizetype x = from; x < to; ++x)
            if ((*showing)[std::size_t(x)])
                lines.push_back(m_rectified ? segment(x + 0.5, 0, Y(m(x))) : segment(x + 0.5, Y(P[x]), Y(N[x])));
        return true;
    }
    lines.resize(std::size_t(to - from));
    for (qsizetype x = from; x < to; ++x)
        lines[std::size_t(x - from)] = m_rectified ? segment(x + 0.5, 0, Y(m(x))) : segment(x + 0.5, Y(P[x]), Y(N[x]));
    return true;
}

void WaveformLayer::markShowingColumns(WaveformRaster::Stack& stack, const WaveformRaster::Target& target,
                                       const QBLWaveformBuffer& bounds, std::vector<std::vector<char>>& showing,
                                       qsizetype from, qsizetype to) const
{
    const int n = int(bounds.numberOfChannels());
    const auto F = qsizetype(bounds.frames());
    showing.resize(std::size_t(n));
    const QRectF box = this->bounds();
    const double H = box.height();
    const qsizetype c = qsizetype(std::trunc(std::min<double>(box.width(), double(F))));
    from = std::clamp<qsizetype>(from, 0, F);
    to = std::clamp<qsizetype>(to, from, F);
    // Columns past the layer's width are marked as showing, as they are
    // drawn nowhere; those out of from...to - 1 as not.
    const qsizetype end = std::min(to, c);
    const double h = m_rectified ? H / n : H / (2.0 * n);
    const double v = m_verticalScale, pixel = 1.0 / target.scale;
    thread_local std::vector<QLineF> reach;
    thread_local std::vector<char> marks;
    for (int i = 0; i < n; ++i) {
        std::vector<char>& lane = showing[std::size_t(i)];
        lane.assign(std::size_t(F), 0);
        std::fill(lane.begin() + from, lane.begin() + to, 1);
        const float* P = bounds.positiveValuesForChannel(uint64_t(i));
        const float* N = bounds.negativeValuesForChannel(uint64_t(i));
        const auto clip = WaveformRaster::deviceClip(target, laneRect(i, n));
        if (!P || !N || !clip || end <= from)
            continue;
        const double y0 = baseline(i, n, H, m_rectified, m_verticalScale, m_zeroOffset);
        // As solidStrokes maps them, so a bound maps to a bound.
        const auto Y = [&](double a) { return y0 + v * a * h; };
        // The row solidStrokes fills for a column shorter than a row
        // holding `middle` (a floor without the library's call: this runs
        // for every column of thousands of waveforms).
        const bool twos = (target.scale & (target.scale - 1)) == 0;
        const auto rowOf = [&](double middle) {
            // By a power of two, a product is the quotient exactly.
            const double q = twos ? middle * target.scale : middle / pixel;
            if (!(std::abs(q) < 0x1p52))
                return (std::floor(q) + 0.5) * pixel;
            double whole = double(int64_t(q));
            whole -= whole > q ? 1 : 0;
            return (whole + 0.5) * pixel;
        };
        const auto lowered = [&](double low) { return std::min(low, rowOf(low) - pixel / 2); };
        const auto raised = [&](double high) { return std::max(high, rowOf(high) + pixel / 2); };
        const double c0 = std::min(0.0, y0), c1 = std::max(0.0, y0);
        // The stroke's ends lie within [low, high], and a short one's
        // middle too: it fills the row that holds its middle.
        const auto reachOfColumn = [&](qsizetype x) {
            const float hi = P[x], lo = N[x];
            if (!std::isfinite(hi) || !std::isfinite(lo))
                return QLineF(x + 0.5, std::numeric_limits<double>::quiet_NaN(), x + 0.5, 0);
            double low, high;
            if (m_rectified) {
                const double top = Y(std::max(std::max(-lo, hi), 0.0f));
                low = std::min(c0, top);
                high = std::max(c1, top);
            } else {
                const double a = Y(lo), b = Y(hi);
                low = std::min(a, b);
                high = std::max(a, b);
            }
            return QLineF(x + 0.5, lowered(low), x + 0.5, raised(high));
        };
        // Whether the strokes of columns first...last - 1 all lie hidden, by
        // the extremes of their bounds: Y and the widening above keep order
        // (turned over by a negative scale), so the columns' reaches lie
        // within those of the extremes.
        const bool ordered = h >= 0 && !std::isnan(v);
        const auto hiddenRun = [&](qsizetype first, qsizetype last) {
            const RunExtremes e =
                m_rectified ? runExtremes<true>(P, N, first, last) : runExtremes<false>(P, N, first, last);
            if (!e.finite || !ordered)
                return false;
            const float least = e.least, most = e.most, leastGreater = e.leastGreater, mostLesser = e.mostLesser;
            // The least and most of the raw lows and highs.
            double lowMin, lowMax, highMin, highMax;
            if (m_rectified) {
                const double t0 = v >= 0 ? Y(least) : Y(most), t1 = v >= 0 ? Y(most) : Y(least);
                lowMin = std::min(c0, t0), lowMax = std::min(c0, t1);
                highMin = std::max(c1, t0), highMax = std::max(c1, t1);
            } else if (v >= 0) {
                lowMin = Y(least), lowMax = Y(mostLesser), highMin = Y(leastGreater), highMax = Y(most);
            } else {
                lowMin = Y(most), lowMax = Y(leastGreater), highMin = Y(mostLesser), highMax = Y(least);
            }
            return stack.hiddenRun(*clip, double(first) + 0.5, double(last - 1) + 0.5, lowered(lowMin),
                                   raised(highMax), lowered(lowMax), raised(highMin));
        };
        // Runs of columns first: under thousands of waveforms most lie
        // hidden whole.
        constexpr qsizetype Run = 32;
        for (qsizetype first = from; first < end; first += Run) {
            const qsizetype last = std::min(first + Run, end);
            if (hiddenRun(first, last)) {
                std::fill(lane.begin() + first, lane.begin() + last, 0);
                continue;
            }
            reach.resize(std::size_t(last - first));
            for (qsizetype x = first; x < last; ++x)
                reach[std::size_t(x - first)] = reachOfColumn(x);
            stack.markShowing(*clip, reach, marks);
            std::copy(marks.begin(), marks.end(), lane.begin() + first);
        }
    }
}

bool WaveformLayer::hiddenEverywhere(WaveformRaster::Stack& stack, const WaveformRaster::Target& target,
                                     const std::vector<float>& magnitudes, qsizetype from, qsizetype to,
                                     const std::vector<std::pair<qsizetype, qsizetype>>* sounding,
                                     qsizetype edges, bool* butEdges) const
{
    // Lanes hidden under a stack add nothing to it, so under thousands of
    // alike waveforms (one size, scale and bound) the next asks what the
    // last did of the same stack: the answer is remembered.
    struct Look {
        std::uint64_t stack = 0, added = 0;
        QImage* image = nullptr;
        int scale = 0, dx = 0, dy = 0;
        QRect clip;
        QRectF bounds;
        bool rectified = false;
        float verticalScale = 0, zeroOffset = 0;
        qsizetype from = 0, to = 0, edges = 0;
        bool asksEdges = false, bySounding = false;
        std::vector<float> magnitudes;
        std::vector<std::pair<qsizetype, qsizetype>> sounding;
        bool hidden = false, butEdges = false;
    };
    thread_local Look last;
    const auto sameAsLast = [&] {
        return last.stack == stack.serial() && last.added == stack.added() && last.image == target.image
               && last.scale == target.scale && last.dx == target.dx && last.dy == target.dy && last.clip == target.clip
               && last.bounds == bounds() && last.rectified == m_rectified && last.verticalScale == m_verticalScale
               && last.zeroOffset == m_zeroOffset && last.from == from && last.to == to && last.edges == edges
               && last.asksEdges == (butEdges != nullptr) && last.bySounding == (sounding != nullptr)
               && last.magnitudes == magnitudes && (!sounding || last.sounding == *sounding);
    };
    if (sameAsLast()) {
        if (butEdges)
            *butEdges = last.butEdges;
        return last.hidden;
    }
    bool edgesOnly = false;
    const bool hidden =
        lookHiddenEverywhere(stack, target, magnitudes, from, to, sounding, edges, butEdges ? &edgesOnly : nullptr);
    if (butEdges)
        *butEdges = edgesOnly;
    last.stack = stack.serial();
    last.added = stack.added();
    last.image = target.image;
    last.scale = target.scale, last.dx = target.dx, last.dy = target.dy;
    last.clip = target.clip;
    last.bounds = bounds();
    last.rectified = m_rectified;
    last.verticalScale = m_verticalScale, last.zeroOffset = m_zeroOffset;
    last.from = from, last.to = to, last.edges = edges;
    last.asksEdges = butEdges != nullptr;
    last.bySounding = sounding != nullptr;
    last.magnitudes = magnitudes;
    if (sounding)
        last.sounding = *sounding;
    last.hidden = hidden;
    last.butEdges = edgesOnly;
    return hidden;
}

bool WaveformLayer::lookHiddenEverywhere(WaveformRaster::Stack& stack, const WaveformRaster::Target& target,
                                         const std::vector<float>& magnitudes, qsizetype from, qsizetype to,
                                         const std::vector<std::pair<qsizetype, qsizetype>>* sounding,
                                         qsizetype edges, bool* butEdges) const
{
    if (butEdges)
        *butEdges = false;
    if (sounding && sounding->size() != magnitudes.size())
        sounding = nullptr;
    if (!butEdges)
        edges = 0;
    bool edgesShow = false;
    const int n = int(magnitudes.size());
    if (n == 0)
        return false;
    const QRectF box = this->bounds();
    const double H = box.height();
    const qsizetype end = std::min(to, qsizetype(std::trunc(box.width())));
    if (end <= from)
        return true;
    const double h = m_rectified ? H / n : H / (2.0 * n);
    const double v = m_verticalScale, pixel = 1.0 / target.scale;
    if (!(h >= 0) || std::isnan(v))
        return false;
    // The row solidStrokes fills for a column shorter than a row.
    const auto rowOf = [&](double middle) { return (std::floor(middle / pixel) + 0.5) * pixel; };
    for (int i = 0; i < n; ++i) {
        const auto clip = WaveformRaster::deviceClip(target, laneRect(i, n));
        // A little more than the bound: a fade's interpolation may round
        // up a hair past its table's values.
        const double m = double(magnitudes[std::size_t(i)]) * (1 + 0x1p-10);
        if (!clip || !(m >= 0) || !std::isfinite(m))
            return false;
        const double y0 = baseline(i, n, H, m_rectified, m_verticalScale, m_zeroOffset);
        // The rows a stroke within magnitude `bound` may reach.
        const auto reach = [&](double bound) {
            const double a = y0 + v * bound * h, b = y0 - v * bound * h;
            // Plain, a stroke runs between two values within the bound;
            // rectified, from the lane's base to a magnitude within it.
            double low = std::min(a, b), high = std::max(a, b);
            if (m_rectified)
                low = std::min({0.0, y0, a}), high = std::max({0.0, y0, a});
            return std::pair(std::min(low, rowOf(low) - pixel / 2), std::max(high, rowOf(high) + pixel / 2));
        };
        const auto hidden = [&](qsizetype first, qsizetype last, double bound) {
            if (first >= last)
                return true;
            const auto [low, high] = reach(bound);
            return stack.hiddenReach(*clip, double(first) + 0.5, double(last - 1) + 0.5, low, high);
        };
        // Past its edits a lane draws its flat line only; the columns at
        // their edges last, as they alone may show.
        const auto [a, b] = sounding ? (*sounding)[std::size_t(i)] : std::pair(from, end);
        const qsizetype s0 = std::clamp(a, from, end), s1 = std::clamp(b, s0, end);
        const qsizetype e0 = std::clamp(a + edges, s0, s1), e1 = std::clamp(b - edges, e0, s1);
        if (!hidden(e0, e1, m) || !hidden(from, s0, 0) || !hidden(s1, end, 0))
            return false;
        edgesShow = edgesShow || !hidden(s0, e0, m) || !hidden(e1, s1, m);
    }
    if (butEdges)
        *butEdges = true;
    return !edgesShow;
}

bool WaveformLayer::canStack(const WaveformRaster::Target& target, int lanes) const
{
    if (m_style != QLatin1String("solid") || lanes <= 0)
        return false;
    for (int i = 0; i < lanes; ++i)
        if (!WaveformRaster::deviceClip(target, laneRect(i, lanes)))
            return false;
    return true;
}

void WaveformLayer::addToStack(WaveformRaster::Stack& stack, const WaveformRaster::Target& target,
                               const std::vector<char>* silent, const std::vector<std::vector<char>>* showing,
                               const std::vector<QColor>* alike)
{
    const int n = m_buffer ? int(m_buffer->numberOfChannels()) : 0;
    std::vector<QLineF>& lines = scratchLines();
    thread_local std::vector<QColor> colors;
    colors.assign(1, m_color);
    if (alike)
        colors.insert(colors.end(), alike->begin(), alike->end());
    // A column's stroke stays within its own device columns: only those of
    // the clip's columns are made.
    const double s = target.scale;
    const auto from = qsizetype(std::floor((target.clip.left() - target.dx) / s));
    const auto to = qsizetype(std::ceil((target.clip.right() + 1 - target.dx) / s));
    // Lane 0 lies lowest in the image but all lanes are apart: their order
    // does not matter.
    for (int i = 0; i < n; ++i) {
        const std::vector<char>* shows = showing ? &(*showing)[std::size_t(i)] : nullptr;
        // Under thousands of waveforms most lanes show nowhere.
        if (shows && std::memchr(shows->data(), 1, shows->size()) == nullptr)
            continue;
        if (const auto clip = WaveformRaster::deviceClip(target, laneRect(i, n));
            clip && solidStrokes(i, 1.0 / s, lines, from, to,
                                 silent && std::size_t(i) < silent->size() ? &(*silent)[std::size_t(i)] : nullptr,
                                 shows))
            stack.addBelow(*clip, lines, colors);
    }
}
