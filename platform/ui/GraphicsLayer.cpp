#include "platform/ui/GraphicsLayer.h"

#include "platform/ui/Painter.h"
#include "platform/ui/UiClock.h"

#include <QCursor>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

void LayerDelegate::drawLayer(GraphicsLayer&, Painter&) {}
void LayerDelegate::layoutSublayersOfLayer(GraphicsLayer&) {}

std::optional<double> LayerAnimation::valueAt(double time) const
{
    const double d = UiClock::durationsZeroed() ? 0.0 : duration;
    if (d <= 0 || repeatCount <= 0)
        return std::nullopt;
    const double cycle = autoreverses ? 2 * d : d;
    const double t = std::max(0.0, time - beginTime);
    if (t >= cycle * repeatCount)
        return std::nullopt;
    double f = std::fmod(t, cycle) / d;
    if (f > 1)
        f = 2 - f;
    return fromValue + (toValue - fromValue) * f;
}

namespace {

// The layer whose layoutSublayers runs. A layer that sizes itself there lays
// its sublayers out from the new size in the same run, so its own resize
// asks for no second layout (thousands of edit boxes resized with the view
// would each lay out twice a frame).
GraphicsLayer* s_layingOut = nullptr;

void layOut(GraphicsLayer& l)
{
    GraphicsLayer* const outer = std::exchange(s_layingOut, &l);
    l.layoutSublayers();
    s_layingOut = outer;
}

// Layers held while code that may change the tree runs over them: a few on
// the stack, as thousands of boxes are laid out and resized each frame.
class HeldLayers {
public:
    void push(const std::shared_ptr<GraphicsLayer>& l)
    {
        if (m_count < kFew)
            m_few[m_count] = l;
        else
            m_many.push_back(l);
        ++m_count;
    }
    std::size_t size() const { return m_count; }
    GraphicsLayer& operator[](std::size_t i) const { return *(i < kFew ? m_few[i] : m_many[i - kFew]); }

private:
    static constexpr std::size_t kFew = 8;
    std::shared_ptr<GraphicsLayer> m_few[kFew];
    std::vector<std::shared_ptr<GraphicsLayer>> m_many;
    std::size_t m_count = 0;
};

}  // namespace

// The commit walks and the compositor: they read and clear the layers' commit
// state, so they live beside the class rather than in its interface.
class LayerCompositor {
public:
    struct Context {
        double time;
        QRectF deviceClip;
        bool cull;         // committed rectangles are valid for culling
        QRectF outerCull;  // the clip in outer coordinates
        // Of a run of siblings that draw alike, how many are drawn (0: all).
        int repeats = 0;
        const QImage* image = nullptr;  // the painter's, when repeats is set
        // The painter's image, when images may be blended into it directly
        // (`blendImageUpright`): its clip is `blendClip` (device pixels).
        const QImage* blendInto = nullptr;
        QRect blendClip = QRect();
        // Told the pixels under layers that keep their backdrop, as the
        // composite reaches them; the painter's device is then an image
        // and outerToDevice maps the tree's outer space onto it.
        BackdropKeeper* backdrops = nullptr;
        QTransform outerToDevice = QTransform();
    };

    // Lets `ctx` blend images into the painter's image itself when the
    // painter's clip is known as one rectangle: `clip` (untransformed
    // points) or, with none given, no clip at all.
    static void allowDirectBlends(Context& ctx, QPainter& p, const QRectF* clip)
    {
        QPaintDevice* device = p.device();
        if (!GraphicsLayer::s_directBlends || !device || device->devType() != QInternal::Image
            || p.compositionMode() != QPainter::CompositionMode_SourceOver)
            return;
        const auto* image = static_cast<const QImage*>(device);
        const double ratio = image->devicePixelRatio();
        if (image->format() != QImage::Format_ARGB32_Premultiplied || ratio != std::round(ratio) || ratio < 1)
            return;
        QRect pixels = image->rect();
        if (clip) {
            const QRect points = clip->toRect();
            if (!p.hasClipping() || !p.transform().isIdentity() || QRectF(points) != *clip)
                return;
            const QRegion region = p.clipRegion();
            if (region.rectCount() != 1 || region.boundingRect() != points)
                return;
            pixels &= QRect(points.topLeft() * int(ratio), points.size() * int(ratio));
        } else if (p.hasClipping()) {
            return;
        }
        ctx.blendInto = image;
        ctx.blendClip = pixels;
    }

    // How many of a run of siblings that draw the very same pixels at the
    // same places the painter needs: each blend over is, for every channel
    // of a pixel, a non-decreasing function of the value under it, so a run
    // of alike blends moves that value one way until it stops, and an 8-bit
    // channel takes at most 255 steps to stop. The rest of the run changes
    // nothing (thousands of background edit boxes lie one on another). Only
    // onto 8-bit images, where the bound holds; elsewhere all are drawn.
    static int repeatsFor(const QPainter& p)
    {
        const int limit = GraphicsLayer::s_compositedRepeats;
        const QPaintDevice* device = p.device();
        if (limit <= 0 || !device || device->devType() != QInternal::Image)
            return 0;
        const QImage::Format format = static_cast<const QImage*>(device)->format();
        return format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGB32 ? limit : 0;
    }

    // The image whose pixels a run's blends are compared in.
    static const QImage* imageOf(const QPainter& p)
    {
        return repeatsFor(p) > 0 ? static_cast<const QImage*>(p.device()) : nullptr;
    }

    // Past its first few, a run of alike siblings is drawn only where the
    // last one drawn still changed a pixel: the image's pixels in the run's
    // area are kept in tiles before each blend and compared after it, and a
    // tile it left alone has every pixel where the run's blend leaves it, so
    // no later one of the run changes it. Each is drawn clipped to the
    // tiles still changing (rectangles on whole pixels, so the pixels
    // inside take the same blend); the run ends once none are left. A run
    // of strips settles within a few dozen blends but for their faint
    // antialiased ends. The tiles are kept before a block of a few blends
    // and compared after it: every blend here (over, faded, covering part
    // of a pixel) gives a channel no less where it was no less, so along a
    // run each value only rises or only falls, and a tile a block left as
    // it found it had settled before the block.
    struct RunProbe {
        static constexpr int kPlain = 8;  // blended before the pixels are looked at
        static constexpr int kBlock = 4;  // blends between two looks
        int inBlock = 0;
        std::vector<QRectF> blockParts;
        static constexpr int kTileWidth = 64, kTileHeight = 16;
        bool started = false, settled = false;
        double ratio = 1;
        std::vector<QRect> live;  // image pixels
        std::vector<QRgb> kept;

        void start(const QImage& image, const QRectF& deviceArea)
        {
            started = true;
            ratio = image.devicePixelRatio();
            const int r = int(ratio);
            if (ratio != r || r < 1)
                return;  // tiles would not fall on whole points
            const QRect pixels = QRectF(deviceArea.topLeft() * ratio, deviceArea.size() * ratio).toAlignedRect();
            const QRect area = QRect(QPoint(pixels.left() / r * r, pixels.top() / r * r),
                                     QPoint((pixels.right() / r + 1) * r - 1, (pixels.bottom() / r + 1) * r - 1))
                               & image.rect();
            for (int y = area.top(); y <= area.bottom(); y += kTileHeight)
                for (int x = area.left(); x <= area.right(); x += kTileWidth)
                    live.push_back(QRect(x, y, kTileWidth, kTileHeight) & area);
        }

        void keep(const QImage& image)
        {
            kept.clear();
            std::size_t pixels = 0;
            for (const QRect& t : live)
                pixels += std::size_t(t.width()) * std::size_t(t.height());
            kept.reserve(pixels);  // one allocation: growing by copies costs more than the copy
            for (const QRect& t : live)
                for (int y = t.top(); y <= t.bottom(); ++y) {
                    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y)) + t.left();
                    kept.insert(kept.end(), row, row + t.width());
                }
        }

        void compare(const QImage& image)
        {
            std::size_t at = 0, still = 0;
            for (const QRect& t : live) {
                bool changed = false;
                for (int y = t.top(); y <= t.bottom(); ++y) {
                    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y)) + t.left();
                    changed = changed || std::memcmp(row, &kept[at], std::size_t(t.width()) * sizeof(QRgb)) != 0;
                    at += std::size_t(t.width());
                }
                if (changed)
                    live[still++] = t;
            }
            live.resize(still);
            settled = live.empty();
        }

        // The live tiles as few rectangles (tiles side by side in a row,
        // then rows of the same span), in the painter's points.
        std::vector<QRectF> parts() const
        {
            std::vector<QRect> rows;
            for (const QRect& t : live)
                if (!rows.empty() && rows.back().top() == t.top() && rows.back().right() + 1 == t.left())
                    rows.back().setRight(t.right());
                else
                    rows.push_back(t);
            std::vector<QRect> merged;
            for (const QRect& r : rows) {
                const auto above = std::find_if(merged.begin(), merged.end(), [&](const QRect& m) {
                    return m.left() == r.left() && m.right() == r.right() && m.bottom() + 1 == r.top();
                });
                if (above != merged.end())
                    above->setBottom(r.bottom());
                else
                    merged.push_back(r);
            }
            std::vector<QRectF> out;
            for (const QRect& m : merged)
                out.push_back(QRectF(m.x() / ratio, m.y() / ratio, m.width() / ratio, m.height() / ratio));
            return out;
        }
    };

    // A run of alike siblings each of which only blends images that land
    // one for one is composited as one: each pixel under the run takes its
    // member's few blends over and over, in registers, until they change it
    // no more or the run's count is reached, rather than every member being
    // blended over the whole area in turn (a translucent strip settles only
    // after some eighty). The painter's clip (a shape's antialiased edge
    // among it) is read off the image as the coverage of an opaque fill, so
    // each blend takes the engine's own sums: the source by its opacity
    // times the clip's coverage, then over.
    struct RunBlend {
        const QImage* image;
        QRect drawn;  // device pixels
        QPoint from;  // the image's pixel at drawn's top left
        int alpha;    // the engine's opacity, in 256ths
    };
    static constexpr int kJoinedRun = 3;        // alike siblings composited as one
    static constexpr std::size_t kRunBlends = 8;  // blends a member may make
    static constexpr std::size_t kWorkedShare = 4;  // at most one pixel in this many settled alone
    static constexpr int kSampledRows = 4;          // every this many rows counted

    // The blends render(l, ...) would make, as drawOwn makes them; false
    // where it would do anything else (fill, border, group, clip to a
    // shape, an image not one for one).
    static bool recordRun(const GraphicsLayer& l, const QTransform& toDevice, double inherited, const Context& ctx,
                          const QImage& device, std::vector<RunBlend>& out)
    {
        if (l.m_hidden)
            return true;
        const double op = inherited * l.presentationOpacity(ctx.time);
        if (op <= 0 || (ctx.cull && !meets(l.m_subtreeRect, ctx.outerCull)))
            return true;
        if (needsGroup(l))
            return false;
        const bool plain = clipAvoidsCorners(l, toDevice, ctx.deviceClip);
        if ((!ctx.cull || meets(l.m_paintRect, ctx.outerCull)) && !recordOwn(l, toDevice, op, plain, ctx, device, out))
            return false;
        if (!l.m_sublayers.empty()) {
            if (l.m_masksToBounds && !plain)
                return false;
            for (const auto& c : l.m_sublayers)
                if (!(ctx.cull && !meets(c->m_subtreeRect, ctx.outerCull))
                    && !recordRun(*c, toOuter(*c, toDevice), op, ctx, device, out))
                    return false;
        }
        return l.m_borderWidth <= 0 || !l.m_borderColor.isValid() || l.m_borderColor.alpha() == 0
               || borderMisses(l, toDevice, ctx.deviceClip);
    }

    static bool recordOwn(const GraphicsLayer& l, const QTransform& toDevice, double op, bool plain,
                          const Context& ctx, const QImage& device, std::vector<RunBlend>& out)
    {
        if (l.m_backgroundColor.isValid() && l.m_backgroundColor.alpha() > 0)
            return false;
        const QImage& image = l.m_drawn.isNull() ? l.m_contents : l.m_drawn;
        if (image.isNull())
            return true;
        if (l.m_masksToBounds && !plain)
            return false;
        const std::optional<ImageArea> area = imageArea(l, image, toDevice, ctx.cull ? ctx.deviceClip : QRectF());
        if (!area)
            return true;
        const std::optional<UprightPlace> place =
            placeImageUpright(device, device.rect(), toDevice, std::clamp(op, 0.0, 1.0),
                              area->source == image.rect() ? area->target : area->part, image, area->source);
        if (!place)
            return false;
        if (!place->drawn.isEmpty())
            out.push_back({&image, place->drawn, place->from, place->alpha});
        return true;
    }

    // A blend of a run's member along one row: its source from the first
    // column it covers, those columns, its opacity.
    struct Active {
        const QRgb* src;
        int left, right, alpha;
        const QRgb* at(int x) const { return src + (x - left); }
    };

    // `in` after `times` of the blends whose sources and factors are given,
    // or once they change it no more.
    static QRgb settle(QRgb in, const QRgb* sources, const uint* factors, std::size_t n, int times)
    {
        QRgb v = in;
        for (int t = 0; t < times; ++t) {
            QRgb e = v;
            for (std::size_t k = 0; k < n; ++k) {
                const QRgb s = byteMul(sources[k], factors[k]);
                e = s + byteMul(e, qAlpha(~s));
            }
            if (e == v)
                break;
            v = e;
        }
        return v;
    }

    // `count` pixels from `d` (their coverage from `cover`) under `n`
    // blends, each given from the first of those pixels (`One`: n is 1, the
    // loops over them gone). A strip's row mostly repeats its last pixel's
    // sources, coverage and value, so that pixel's result is kept.
    // `Count`: nothing written; how many pixels would be worked out.
    template <bool Count, bool One>
    static std::size_t settleRow(QRgb* d, const uchar* cover, const QRgb* const* srcs, const int* alphas,
                                 std::size_t n, int count, int times)
    {
        const std::size_t blends = One ? 1 : n;
        std::array<QRgb, kRunBlends> sources{}, lastSources{};
        std::array<uint, kRunBlends> factors{};
        QRgb lastIn = 0, lastOut = 0;
        int lastCover = -1;
        std::size_t worked = 0;
        for (int x = 0; x < count; ++x) {
            const int c = cover[x];
            if (c == 0)
                continue;
            bool same = c == lastCover;
            for (std::size_t k = 0; k < blends; ++k) {
                sources[k] = srcs[k][x];
                same = same && sources[k] == lastSources[k];
            }
            const QRgb in = d[x];
            if (same && in == lastIn) {
                if constexpr (!Count)
                    d[x] = lastOut;
                continue;
            }
            ++worked;
            std::copy_n(sources.begin(), blends, lastSources.begin());
            lastCover = c;
            lastIn = in;
            if constexpr (!Count) {
                for (std::size_t k = 0; k < blends; ++k)
                    factors[k] = uint(c * alphas[k]) >> 8;
                lastOut = d[x] = settle(in, sources.data(), factors.data(), blends, times);
            }
        }
        return worked;
    }

    // Blends `times` members of a run recorded as `blends` into `device`,
    // the painter's image, within the painter's clip.
    static bool compositeRunAsOne(QPainter& p, const QImage& device, const std::vector<RunBlend>& blends, int times)
    {
        const double ratio = device.devicePixelRatio();
        const int r = int(ratio);
        if (device.format() != QImage::Format_ARGB32_Premultiplied || ratio != r || r < 1
            || p.compositionMode() != QPainter::CompositionMode_SourceOver || blends.size() > kRunBlends)
            return false;
        QRegion area;
        for (const RunBlend& b : blends) {
            // On whole points, so the coverage fill covers whole pixels.
            const QRect d = b.drawn;
            area += QRect(QPoint(d.left() / r * r, d.top() / r * r),
                          QPoint((d.right() / r + 1) * r - 1, (d.bottom() / r + 1) * r - 1));
        }
        area &= device.rect();
        const auto into = std::size_t(device.bytesPerLine());
        uchar* const bits = const_cast<uchar*>(device.constBits());  // the painter's pixels, not a detached copy
        const auto row = [&](int y) { return reinterpret_cast<QRgb*>(bits + std::size_t(y) * into); };
        const std::vector<QRect> rects(area.begin(), area.end());
        // The clip's coverage of each rectangle: an opaque fill over its
        // pixels cleared, which are then put back.
        std::vector<std::vector<uchar>> coverage(rects.size());
        std::vector<QRgb> kept;
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const QRect& a = rects[i];
            const std::size_t w = std::size_t(a.width());
            kept.resize(w * std::size_t(a.height()));
            for (int y = a.top(); y <= a.bottom(); ++y) {
                QRgb* d = row(y) + a.left();
                std::copy(d, d + w, kept.begin() + std::ptrdiff_t(w * std::size_t(y - a.top())));
                std::fill(d, d + w, 0u);
            }
            p.save();
            p.resetTransform();
            p.setOpacity(1);
            fillRectInBands(p, QRectF(a.x() / ratio, a.y() / ratio, a.width() / ratio, a.height() / ratio),
                            QColor(255, 255, 255));
            p.restore();
            coverage[i].resize(kept.size());
            for (int y = a.top(); y <= a.bottom(); ++y) {
                QRgb* d = row(y) + a.left();
                const std::size_t at = w * std::size_t(y - a.top());
                for (std::size_t x = 0; x < w; ++x)
                    coverage[i][at + x] = uchar(qAlpha(d[x]));
                std::copy(kept.begin() + std::ptrdiff_t(at), kept.begin() + std::ptrdiff_t(at + w), d);
            }
        }
        // Each run of columns under the same blends, row by row.
        std::vector<Active> active;
        std::vector<int> edges;
        const auto eachRun = [&](int rowStep, auto visit) {
            std::size_t worked = 0;
            for (std::size_t i = 0; i < rects.size(); ++i) {
                const QRect& a = rects[i];
                const std::size_t w = std::size_t(a.width());
                for (int y = a.top(); y <= a.bottom(); y += rowStep) {
                    active.clear();
                    edges.assign({a.left(), a.right() + 1});
                    for (const RunBlend& b : blends)
                        if (y >= b.drawn.top() && y <= b.drawn.bottom() && b.drawn.left() <= a.right()
                            && b.drawn.right() >= a.left()) {
                            const auto* src =
                                reinterpret_cast<const QRgb*>(b.image->constScanLine(b.from.y() + y - b.drawn.top()));
                            active.push_back({src + b.from.x(), b.drawn.left(), b.drawn.right(), b.alpha});
                            edges.push_back(std::max(b.drawn.left(), a.left()));
                            edges.push_back(std::min(b.drawn.right(), a.right()) + 1);
                        }
                    if (active.empty())
                        continue;
                    std::sort(edges.begin(), edges.end());
                    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
                    QRgb* d = row(y);
                    const uchar* cover = coverage[i].data() + w * std::size_t(y - a.top());
                    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
                        const int left = edges[e], count = edges[e + 1] - left;
                        std::array<const QRgb*, kRunBlends> srcs{};
                        std::array<int, kRunBlends> alphas{};
                        std::size_t n = 0;
                        for (const Active& b : active)
                            if (b.left <= left && left <= b.right) {
                                srcs[n] = b.at(left);
                                alphas[n++] = b.alpha;
                            }
                        if (n > 0)
                            worked += visit(d + left, cover + (left - a.left()), srcs.data(), alphas.data(), n, count);
                    }
                }
            }
            return worked;
        };
        // Pixels that repeat no neighbour each take up to `times` rounds
        // here, where the blends a member at a time settle in a few dozen
        // and then stop: many such (a noisy image) are blended so instead.
        // Every fourth row tells.
        std::size_t sampled = 0;
        for (const QRect& a : rects)
            sampled += std::size_t(a.width()) * std::size_t((a.height() + kSampledRows - 1) / kSampledRows);
        const std::size_t worked = eachRun(kSampledRows, [&](QRgb* d, const uchar* cover, const QRgb* const* srcs,
                                                             const int* alphas, std::size_t n, int count) {
            return n == 1 ? settleRow<true, true>(d, cover, srcs, alphas, n, count, times)
                          : settleRow<true, false>(d, cover, srcs, alphas, n, count, times);
        });
        if (worked > sampled / kWorkedShare)
            return false;
        eachRun(1, [&](QRgb* d, const uchar* cover, const QRgb* const* srcs, const int* alphas, std::size_t n, int count) {
            return n == 1 ? settleRow<false, true>(d, cover, srcs, alphas, n, count, times)
                          : settleRow<false, false>(d, cover, srcs, alphas, n, count, times);
        });
        return true;
    }

    // Whether siblings `a` and `b` (one superlayer, so one placement of it)
    // composite as the very same painting: the same places, opacity, fills,
    // images (shared pixels) and sublayers alike. A group (mask, false
    // colour, shadow) is never alike: it draws from its own pixels.
    // Exactly the same coordinates: Qt's own comparisons are fuzzy, which
    // would let places a hair apart pass as one, and cost more.
    static bool same(QPointF a, QPointF b) { return a.x() == b.x() && a.y() == b.y(); }
    static bool same(const QRectF& a, const QRectF& b)
    {
        return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
    }
    static double opacityAt(const GraphicsLayer& l, double time)
    {
        return l.m_animations.empty() ? l.m_opacity : l.presentationOpacity(time);
    }

    // drawsAlike of a run's first and a later sibling, answered again
    // without a look when neither has changed since the last one: a scroll
    // moves the labels and the waveforms but leaves thousands of edit
    // boxes as they were. Only between commits (a changed layer is looked
    // at), and not where an animation makes the answer change with time.
    static bool drawsAlikeAsBefore(const GraphicsLayer& a, const GraphicsLayer& b, double time)
    {
        const bool committed =
            !a.m_changes && !a.m_descendantChanged && !b.m_changes && !b.m_descendantChanged;
        const GraphicsLayer::AlikeAnswer& last = b.m_alike;
        if (committed && last.with == &a && last.withSerial == a.m_lookSerial && last.serial == b.m_lookSerial)
            return last.alike;
        bool timed = false;
        const bool alike = drawsAlike(a, b, time, timed);
        if (committed && !timed)
            b.m_alike = {&a, a.m_lookSerial, b.m_lookSerial, alike};
        return alike;
    }

    // `timed`: set when an animation took part in the answer.
    static bool drawsAlike(const GraphicsLayer& a, const GraphicsLayer& b, double time, bool& timed)
    {
        if (&a == &b)
            return true;
        if (a.m_hidden || b.m_hidden)
            return a.m_hidden == b.m_hidden;
        // Its pixels must be kept where it lies, so it is composited itself.
        if (a.m_keepsBackdrop || b.m_keepsBackdrop)
            return false;
        timed = timed || !a.m_animations.empty() || !b.m_animations.empty();
        // What most often tells siblings apart first (the drawing, the place).
        if (a.m_drawn.cacheKey() != b.m_drawn.cacheKey() || a.m_contents.cacheKey() != b.m_contents.cacheKey()
            || a.m_sublayers.size() != b.m_sublayers.size() || !same(a.m_paintRect, b.m_paintRect)
            || !same(a.m_subtreeRect, b.m_subtreeRect) || !same(a.m_position, b.m_position)
            || !same(a.m_bounds, b.m_bounds) || !same(a.m_anchorPoint, b.m_anchorPoint)
            || opacityAt(a, time) != opacityAt(b, time) || a.m_transform != b.m_transform || needsGroup(a)
            || needsGroup(b) || a.m_backgroundColor != b.m_backgroundColor || a.m_cornerRadius != b.m_cornerRadius
            || a.m_masksToBounds != b.m_masksToBounds || a.m_borderWidth != b.m_borderWidth
            || a.m_borderColor != b.m_borderColor)
            return false;
        if (!a.m_drawn.isNull() && (a.m_drawnScale != b.m_drawnScale || !same(a.drawingBounds(), b.drawingBounds())))
            return false;
        if (!a.m_contents.isNull()
            && (a.m_gravity != b.m_gravity || a.m_ownContentsScale != b.m_ownContentsScale
                || (a.m_ownContentsScale && a.m_contentsScale != b.m_contentsScale)))
            return false;
        auto other = b.m_sublayers.begin();
        for (const auto& c : a.m_sublayers)
            if (!drawsAlike(*c, **other++, time, timed))
                return false;
        return true;
    }

    // transformToSuperlayer() * outer, without making and multiplying a
    // matrix for the common layer that is only moved: the same sums Qt's
    // product makes for a translation over a translation or a scale, so
    // the same values (thousands of layers are placed each frame).
    static QTransform toOuter(const GraphicsLayer& l, const QTransform& outer)
    {
        if (!l.m_transform.isIdentity())
            return l.transformToSuperlayer() * outer;
        const QPointF anchor(l.m_bounds.x() + l.m_anchorPoint.x() * l.m_bounds.width(),
                             l.m_bounds.y() + l.m_anchorPoint.y() * l.m_bounds.height());
        const double dx = l.m_position.x() - anchor.x(), dy = l.m_position.y() - anchor.y();
        if (dx == 0 && dy == 0)
            return outer;
        switch (outer.type()) {
        case QTransform::TxNone:
            return QTransform::fromTranslate(dx, dy);
        case QTransform::TxTranslate:
            return QTransform(1, 0, 0, 1, dx + outer.dx(), dy + outer.dy());
        case QTransform::TxScale:
            return QTransform(outer.m11(), 0, 0, outer.m22(), dx * outer.m11() + outer.dx(),
                              dy * outer.m22() + outer.dy());
        default:
            return QTransform::fromTranslate(dx, dy) * outer;
        }
    }

    // `l`'s changed sublayers in the order of its list (the walks go in
    // that order, as over all of them).
    static const std::vector<GraphicsLayer*>& changedInOrder(GraphicsLayer& l)
    {
        auto& list = l.m_changedSublayers;
        if (list.size() > 1) {
            // Each one's place looked up once, not at every comparison:
            // a resize changes thousands, mostly listed in order already.
            static std::vector<std::pair<std::size_t, GraphicsLayer*>> placed;
            placed.clear();
            bool inOrder = true;
            for (GraphicsLayer* c : list) {
                const std::size_t at = c->findInSuperlayer();
                inOrder = inOrder && (placed.empty() || placed.back().first < at);
                placed.emplace_back(at, c);
            }
            if (!inOrder) {
                std::sort(placed.begin(), placed.end(),
                          [](const auto& a, const auto& b) { return a.first < b.first; });
                for (std::size_t i = 0; i < list.size(); ++i)
                    list[i] = placed[i].second;
            }
            for (std::size_t i = 0; i < list.size(); ++i)
                list[i]->m_changedIndex = i;
        }
        return list;
    }

    static void clearChanged(GraphicsLayer& l)
    {
        for (GraphicsLayer* c : l.m_changedSublayers)
            c->m_changedIndex = GraphicsLayer::kUnlisted;
        l.m_changedSublayers.clear();
        l.m_sublayerLeft = false;
    }

    static bool layout(GraphicsLayer& l)
    {
        bool ran = false;
        if (!l.m_needsLayout && l.m_layoutReadsSublayers && l.m_descendantChanged)
            l.m_needsLayout = std::any_of(l.m_changedSublayers.begin(), l.m_changedSublayers.end(),
                                          [](const GraphicsLayer* c) { return c->m_needsLayout; });
        if (l.m_needsLayout) {
            l.m_needsLayout = false;
            layOut(l);
            ran = true;
        }
        if (l.m_descendantChanged) {
            // Only the changed ones, held: layout may change the tree, and
            // a sibling it marks is laid out in the next pass.
            HeldLayers changed;
            for (GraphicsLayer* c : changedInOrder(l))
                if (c->m_needsLayout || c->m_descendantChanged)
                    changed.push(c->shared_from_this());
            for (std::size_t i = 0; i < changed.size(); ++i)
                ran |= layout(changed[i]);
            if (l.m_mask)
                ran |= layout(*l.m_mask);
        }
        return ran;
    }

    // A hidden layer below the top draws when it is shown again: labels and
    // boxes out of view cost no drawing and hold no pixels.
    static void display(GraphicsLayer& l, double hostScale, bool top = true)
    {
        // A new scale reaches every sublayer of a changed layer, not only
        // the changed ones.
        const bool rescaled = l.m_hostScale != hostScale;
        l.m_hostScale = hostScale;
        if (l.m_needsDisplay && (top || !l.m_hidden)) {
            l.m_needsDisplay = false;
            if (l.m_needsPartialDisplay && l.displayPartially()) {
                l.m_changes |= GraphicsLayer::PartialContentChange;
            } else {
                l.display();
                l.m_changes |= GraphicsLayer::ContentChange;
            }
            l.m_needsPartialDisplay = false;
        }
        if (l.m_descendantChanged) {
            if (rescaled)
                for (const auto& c : l.m_sublayers)
                    display(*c, hostScale, false);
            else
                for (std::size_t i = (changedInOrder(l), 0); i < l.m_changedSublayers.size(); ++i)  // a draw may list more
                    display(*l.m_changedSublayers[i], hostScale, false);
            if (l.m_mask)
                display(*l.m_mask, hostScale, false);
        }
    }

    // Whether anything in `l` or under it changed (a layout that only ran
    // changes nothing). `own`, when given, is told which of the rectangles
    // came from the subtrees of layers that keep their backdrop.
    static bool damage(GraphicsLayer& l, const QTransform& parentToOuter, bool parentVisible, LayerTreeHost* host,
                       std::vector<QRectF>& out, std::vector<GraphicsLayer::OwnDamage>* own = nullptr)
    {
        const std::size_t from = out.size();
        const bool changed = damageOf(l, parentToOuter, parentVisible, host, out, own);
        if (l.m_keepsBackdrop && own && out.size() > from)
            own->push_back({&l, from, out.size()});
        return changed;
    }

    static bool damageOf(GraphicsLayer& l, const QTransform& parentToOuter, bool parentVisible, LayerTreeHost* host,
                         std::vector<QRectF>& out, std::vector<GraphicsLayer::OwnDamage>* own)
    {
        const bool maskChanged = l.m_mask && (l.m_mask->m_changes || l.m_mask->m_descendantChanged);
        if ((l.m_changes & GraphicsLayer::SubtreeChange) || maskChanged) {
            const QRectF before = l.m_subtreeRect;
            const std::optional<GraphicsLayer::CommittedFill> fill = l.m_committedFill;
            const bool redrawn = l.m_changes & (GraphicsLayer::ContentChange | GraphicsLayer::PartialContentChange);
            refresh(l, parentToOuter, parentVisible, host);
            if (fill && !redrawn && !maskChanged && l.m_committedFill && *fill == *l.m_committedFill
                && before.intersects(l.m_subtreeRect) && !insideGroup(l)) {
                pushDifference(out, before, l.m_subtreeRect);
                return true;
            }
            push(out, before);
            push(out, l.m_subtreeRect);
            return true;
        }
        bool changed = l.m_changes != 0;
        if (l.m_changes & GraphicsLayer::ContentChange)
            push(out, l.m_paintRect);
        else if ((l.m_changes & GraphicsLayer::PartialContentChange) && !l.m_partialRect.isEmpty())
            push(out, l.m_treeTransform.mapRect(l.m_partialRect) & l.m_paintRect);
        // The extent is made again only when a sublayer's changed or one
        // left: thousands of unchanged siblings are not looked at.
        bool extentChanged = l.m_sublayerLeft;
        changedInOrder(l);
        for (std::size_t i = 0; i < l.m_changedSublayers.size(); ++i)
            if (GraphicsLayer* c = l.m_changedSublayers[i]; c->m_changes || c->m_descendantChanged) {
                const QRectF before = c->m_subtreeRect;
                changed = damage(*c, l.m_treeTransform, l.m_visibleInTree, host, out, own) || changed;
                extentChanged = extentChanged || !same(before, c->m_subtreeRect);
            }
        if (extentChanged) {
            QRectF sub = l.m_paintRect;
            for (const auto& c : l.m_sublayers)
                sub |= c->m_subtreeRect;
            l.m_subtreeRect = l.m_masksToBounds ? l.m_paintRect : sub;
        }
        l.m_changes = 0;
        l.m_descendantChanged = false;
        clearChanged(l);
        if (changed)
            l.m_lookSerial = GraphicsLayer::nextLookSerial();
        return changed;
    }

    static void refresh(GraphicsLayer& l, const QTransform& parentToOuter, bool parentVisible, LayerTreeHost* host)
    {
        l.m_lookSerial = GraphicsLayer::nextLookSerial();
        l.m_treeTransform = toOuter(l, parentToOuter);
        l.m_visibleInTree = parentVisible && !l.m_hidden;
        l.m_paintRect = l.m_visibleInTree ? ownRect(l) : QRectF();
        QRectF sub = l.m_paintRect;
        for (const auto& c : l.m_sublayers) {
            if (unchangedWhileHidden(*c))
                continue;
            refresh(*c, l.m_treeTransform, l.m_visibleInTree, host);
            sub |= c->m_subtreeRect;
        }
        l.m_subtreeRect = l.m_masksToBounds ? l.m_paintRect : sub;
        l.m_changes = 0;
        l.m_descendantChanged = false;
        clearChanged(l);
        l.m_committedFill = plainFill(l);
        if (l.m_mask)
            clear(*l.m_mask);
        if (host && l.animationsRunning())
            host->layerStartedAnimating(l);
    }

    // A hidden layer committed hidden, with nothing changed in it or under
    // it since, shows nothing wherever its superlayer moves it: its commit
    // would only place what is not drawn (thousands of covered edit boxes
    // at each resize). Its place is worked out when it is shown, which
    // refreshes it whole.
    static bool unchangedWhileHidden(const GraphicsLayer& l)
    {
        return l.m_hidden && !l.m_visibleInTree && !l.m_changes && !l.m_descendantChanged && l.m_subtreeRect.isEmpty()
               && !l.m_mask && l.m_animations.empty();
    }

    static void clear(GraphicsLayer& l)
    {
        l.m_lookSerial = GraphicsLayer::nextLookSerial();
        l.m_changes = 0;
        l.m_descendantChanged = false;
        clearChanged(l);
        for (const auto& c : l.m_sublayers)
            clear(*c);
        if (l.m_mask)
            clear(*l.m_mask);
    }

    static void forget(GraphicsLayer& l)
    {
        l.m_lookSerial = GraphicsLayer::nextLookSerial();
        l.m_paintRect = QRectF();
        l.m_subtreeRect = QRectF();
        for (const auto& c : l.m_sublayers)
            forget(*c);
    }

    static QRectF ownRect(const GraphicsLayer& l)
    {
        QRectF r = l.m_treeTransform.mapRect(l.m_bounds | l.drawingBounds());
        if (hasShadow(l)) {
            const QPointF off = l.m_treeTransform.map(l.m_shadowOffset) - l.m_treeTransform.map(QPointF());
            const double m = 2 * l.m_shadowRadius + 1;
            r |= r.translated(off).adjusted(-m, -m, m, m);
        }
        return r;
    }

    static void push(std::vector<QRectF>& out, const QRectF& r)
    {
        if (!r.isEmpty())
            out.push_back(r);
    }

    // A visible layer that is one flat colour over an upright rectangle:
    // moved or resized, only what it newly covers or uncovers changes (a
    // selection band dragged wide repaints its moving edge, not its width).
    static std::optional<GraphicsLayer::CommittedFill> plainFill(const GraphicsLayer& l)
    {
        if (!l.m_visibleInTree || !l.m_sublayers.empty() || l.m_mask || l.m_falseColor || hasShadow(l)
            || l.m_cornerRadius > 0 || (l.m_borderWidth > 0 && l.m_borderColor.alpha() > 0) || !l.m_drawn.isNull()
            || !l.m_contents.isNull() || !l.m_backgroundColor.isValid() || l.m_backgroundColor.alpha() == 0
            || l.animationsRunning() || l.m_treeTransform.type() > QTransform::TxScale)
            return std::nullopt;
        return GraphicsLayer::CommittedFill{l.m_backgroundColor.rgba64(), l.m_opacity};
    }

    // A group (mask, false colour, shadow) draws from all of its pixels.
    static bool insideGroup(const GraphicsLayer& l)
    {
        for (const GraphicsLayer* up = l.owner(); up; up = up->owner())
            if (needsGroup(*up))
                return true;
        return false;
    }

    // What lies in one rectangle or the other but not inside both.
    static void pushDifference(std::vector<QRectF>& out, const QRectF& a, const QRectF& b)
    {
        const QRectF both = a & b;
        for (const QRectF& r : {a, b}) {
            push(out, QRectF(QPointF(r.left(), r.top()), QPointF(r.right(), both.top())));
            push(out, QRectF(QPointF(r.left(), both.bottom()), QPointF(r.right(), r.bottom())));
            push(out, QRectF(QPointF(r.left(), both.top()), QPointF(both.left(), both.bottom())));
            push(out, QRectF(QPointF(both.right(), both.top()), QPointF(r.right(), both.bottom())));
        }
    }

    // Wider images go to the raster engine, whose blend of a long row is
    // faster than the one here.
    static constexpr int kDirectWidth = 256;

    static bool hasShadow(const GraphicsLayer& l) { return l.m_shadowOpacity > 0 && l.m_shadowColor.alpha() > 0; }
    static bool needsGroup(const GraphicsLayer& l) { return l.m_mask || l.m_falseColor || hasShadow(l); }

    // QRectF::intersects, inline: the render walk asks it twice a layer,
    // thousands of layers a frame.
    [[gnu::always_inline]] static bool meets(const QRectF& a, const QRectF& b)
    {
        const auto span = [](double at, double size) {
            return size < 0 ? std::pair(at + size, at) : std::pair(at, at + size);
        };
        const auto [l1, r1] = span(a.x(), a.width());
        const auto [l2, r2] = span(b.x(), b.width());
        if (l1 == r1 || l2 == r2 || l1 >= r2 || l2 >= r1)
            return false;
        const auto [t1, b1] = span(a.y(), a.height());
        const auto [t2, b2] = span(b.y(), b.height());
        return t1 != b1 && t2 != b2 && t1 < b2 && t2 < b1;
    }

    // Draws `l` and its sublayers; `toDevice` maps l's own coordinates.
    static void render(const GraphicsLayer& l, QPainter& p, const QTransform& toDevice, double inherited,
                       const Context& ctx, bool asGroupContent = false)
    {
        if (l.m_keepsBackdrop && ctx.backdrops)
            keepBackdrop(l, p, ctx);
        if (l.m_hidden)
            return;
        const double op = asGroupContent ? 1.0 : inherited * l.presentationOpacity(ctx.time);
        if (op <= 0)
            return;
        if (ctx.cull && !meets(l.m_subtreeRect, ctx.outerCull))
            return;
        if (!asGroupContent && needsGroup(l)) {
            renderGroup(l, p, toDevice, op, ctx);
            return;
        }
        const bool plain = clipAvoidsCorners(l, toDevice, ctx.deviceClip);
        if (!ctx.cull || meets(l.m_paintRect, ctx.outerCull))
            drawOwn(l, p, toDevice, op, plain, ctx);
        renderSublayers(l, p, toDevice, op, plain, ctx, 0, [](const Context&) {});
        drawBorder(l, p, toDevice, op, ctx.deviceClip);
    }

    // The pixels the composite has made so far under `l` (within its
    // subtree's area and the clip), before it draws anything of its own:
    // all that lies under it there.
    static void keepBackdrop(const GraphicsLayer& l, QPainter& p, const Context& ctx)
    {
        QPaintDevice* device = p.device();
        if (!device || device->devType() != QInternal::Image || !ctx.cull || l.m_subtreeRect.isEmpty())
            return;
        // A point more each way: the host's damage reaches that far past a
        // layer's edges.
        const QRect area = ctx.outerToDevice.mapRect(l.m_subtreeRect).toAlignedRect().adjusted(-1, -1, 1, 1)
                           & QRect(QPoint(int(std::ceil(ctx.deviceClip.left())), int(std::ceil(ctx.deviceClip.top()))),
                                   QPoint(int(std::floor(ctx.deviceClip.right())) - 1,
                                          int(std::floor(ctx.deviceClip.bottom())) - 1));
        if (!area.isEmpty())
            ctx.backdrops->keepBackdrop(l, *static_cast<const QImage*>(device), area);
    }

    // Composites `x` and all that is drawn after it over its backdrop,
    // which the painter's device already holds. False, having drawn
    // nothing, where `x` is not in `root`'s tree or a group around it (a
    // mask, shadow or false colour) draws from its own pixels.
    static bool renderFrom(const GraphicsLayer& root, const GraphicsLayer& x, QPainter& p, const QTransform& rootToDevice,
                           const Context& ctx)
    {
        std::vector<const GraphicsLayer*> path;
        for (const GraphicsLayer* l = &x; l; l = l->m_superlayer)
            path.push_back(l);
        if (path.back() != &root)
            return false;
        std::reverse(path.begin(), path.end());
        for (std::size_t i = 0; i + 1 < path.size(); ++i)
            if (needsGroup(*path[i]))
                return false;
        renderAbove(path, 0, p, rootToDevice, 1, ctx);
        return true;
    }

    static void renderAbove(const std::vector<const GraphicsLayer*>& path, std::size_t depth, QPainter& p,
                            const QTransform& toDevice, double inherited, const Context& ctx)
    {
        const GraphicsLayer& l = *path[depth];
        if (depth + 1 == path.size()) {
            render(l, p, toDevice, inherited, ctx);
            return;
        }
        if (l.m_hidden)
            return;
        const double op = inherited * l.presentationOpacity(ctx.time);
        if (op <= 0 || (ctx.cull && !meets(l.m_subtreeRect, ctx.outerCull)))
            return;
        // Its own drawing and the sublayers before the path lie under x.
        const GraphicsLayer& next = *path[depth + 1];
        const std::size_t at = next.findInSuperlayer();
        renderSublayers(l, p, toDevice, op, clipAvoidsCorners(l, toDevice, ctx.deviceClip), ctx, at + 1,
                        [&](const Context& sub) { renderAbove(path, depth + 1, p, toOuter(next, toDevice), op, sub); });
        drawBorder(l, p, toDevice, op, ctx.deviceClip);
    }

    // `l`'s sublayers from `from` on, within its clip; `first` runs inside
    // the clip before them.
    template <class First>
    static void renderSublayers(const GraphicsLayer& l, QPainter& p, const QTransform& toDevice, double op, bool plain,
                                const Context& ctx, std::size_t from, const First& first)
    {
        if (!l.m_sublayers.empty()) {
            // Under a clip to a shape the painter's clip is no rectangle.
            const bool shaped = l.m_masksToBounds && !plain && ctx.blendInto;
            Context clipped{};
            if (shaped) {
                clipped = ctx;
                clipped.blendInto = nullptr;
            }
            const Context& sub = shaped ? clipped : ctx;
            if (l.m_masksToBounds) {
                p.save();
                p.setTransform(toDevice);
                if (!plain)
                    p.setClipPath(shape(l), Qt::IntersectClip);
            }
            first(sub);
            const GraphicsLayer* runStart = nullptr;
            int runLength = 0;
            std::size_t runEnd = 0;  // past the run's last member
            RunProbe probe;
            std::vector<RunBlend> blends;
            const auto& subs = l.m_sublayers;
            for (std::size_t i = from; i < subs.size(); ++i) {
                const auto& c = subs[i];
                if (sub.cull && !meets(c->m_subtreeRect, sub.outerCull))  // before the transform's cost
                    continue;
                if (sub.repeats > 0) {
                    if (runStart && i < runEnd) {
                        if (++runLength > sub.repeats || probe.settled)
                            continue;
                        const QTransform childToDevice = toOuter(*c, toDevice);
                        if (runLength > RunProbe::kPlain && sub.image) {
                            if (!probe.started)
                                probe.start(*sub.image, extent(*c, childToDevice).adjusted(-2, -2, 2, 2) & sub.deviceClip);
                            if (!probe.live.empty()) {
                                if (probe.inBlock == 0) {
                                    probe.keep(*sub.image);
                                    probe.blockParts = probe.parts();
                                }
                                for (const QRectF& part : probe.blockParts) {
                                    p.save();
                                    p.resetTransform();
                                    p.setClipRect(part, Qt::IntersectClip);
                                    Context within = sub;
                                    if (within.blendInto)
                                        within.blendClip &= QRectF(part.topLeft() * probe.ratio,
                                                                   part.size() * probe.ratio).toRect();
                                    render(*c, p, childToDevice, op, within);
                                    p.restore();
                                }
                                if (++probe.inBlock == RunProbe::kBlock) {
                                    probe.compare(*sub.image);
                                    probe.inBlock = 0;
                                }
                                continue;
                            }
                        }
                    } else {
                        runStart = c.get();
                        runLength = 1;
                        probe = RunProbe();
                        // The run's members: alike, passing over those culled.
                        int members = 1;
                        runEnd = i + 1;
                        for (std::size_t j = i + 1; j < subs.size(); ++j) {
                            if (sub.cull && !meets(subs[j]->m_subtreeRect, sub.outerCull))
                                continue;
                            if (!drawsAlikeAsBefore(*runStart, *subs[j], sub.time))
                                break;
                            ++members;
                            runEnd = j + 1;
                        }
                        blends.clear();
                        if (members >= kJoinedRun && sub.image
                            && recordRun(*c, toOuter(*c, toDevice), op, sub, *sub.image, blends)
                            && compositeRunAsOne(p, *sub.image, blends, std::min(members, sub.repeats))) {
                            i = runEnd - 1;
                            continue;
                        }
                    }
                }
                render(*c, p, toOuter(*c, toDevice), op, sub);
            }
            if (l.m_masksToBounds)
                p.restore();
        } else {
            first(ctx);
        }
    }

    static QPainterPath shape(const GraphicsLayer& l, double inset = 0)
    {
        QPainterPath path;
        const QRectF r = l.m_bounds.adjusted(inset, inset, -inset, -inset);
        const double radius = std::max(0.0, l.m_cornerRadius - inset);
        if (radius > 0)
            path.addRoundedRect(r, radius, radius);
        else
            path.addRect(r);
        return path;
    }

    // The line a border strokes. Its corners have the radius as given: a
    // rounded rectangle of Qt's takes the radius to a share of the size and
    // back, and the rounding of that moves its corners with the size, which
    // the border's corner squares must not.
    static QPainterPath outlineOf(const QRectF& bounds, double cornerRadius, double inset)
    {
        QPainterPath path;
        const QRectF r = bounds.adjusted(inset, inset, -inset, -inset);
        const double radius = std::max(0.0, cornerRadius - inset);
        if (!(radius > 0) || !(r.width() > 0) || !(r.height() > 0)) {
            path.addRect(r);
            return path;
        }
        const double w = 2 * std::min(radius, r.width() / 2), h = 2 * std::min(radius, r.height() / 2);
        path.arcMoveTo(r.x(), r.y(), w, h, 180);
        path.arcTo(r.x(), r.y(), w, h, 180, -90);
        path.arcTo(r.right() - w, r.y(), w, h, 90, -90);
        path.arcTo(r.right() - w, r.bottom() - h, w, h, 0, -90);
        path.arcTo(r.x(), r.bottom() - h, w, h, 270, -90);
        path.closeSubpath();
        return path;
    }

    // Whether the clip lies where `l`'s shape is its plain bounds, away from
    // the rounded corners and the antialiased edges: clipping to the shape
    // or filling it there changes nothing, and a path clip costs a mask.
    static bool clipAvoidsCorners(const GraphicsLayer& l, const QTransform& toDevice, const QRectF& deviceClip)
    {
        if (toDevice.type() > QTransform::TxScale)
            return false;
        const double r = std::max(0.0, l.m_cornerRadius);
        const QRectF b = l.m_bounds;
        for (const QRectF& band : {b.adjusted(r, 0, -r, 0), b.adjusted(0, r, 0, -r)})
            if (band.width() > 2 && band.height() > 2
                && toDevice.mapRect(band).adjusted(1, 1, -1, -1).contains(deviceClip))
                return true;
        return false;
    }

    // `plain`: the clip avoids the shape's corners and edges. From `ctx`,
    // the repaint's rectangle (all of it when not culling) and whether
    // images may be blended into the painter's image directly.
    // Where drawOwn puts `l`'s image: all of it into `target`, or, where the
    // repaint covers only part of it, `source` (pixels) into `part`. None
    // where nothing of it shows.
    struct ImageArea {
        QRectF target;
        QRect source;
        QRectF part;
    };
    [[gnu::always_inline]] static std::optional<ImageArea> imageArea(const GraphicsLayer& l, const QImage& image, const QTransform& toDevice,
                                              const QRectF& deviceClip)
    {
        // A drawing at the scale it was made at; a given image at the
        // layer's own scale, else one pixel per point.
        double scale = &image == &l.m_drawn ? l.m_drawnScale : l.m_ownContentsScale ? l.m_contentsScale : 1;
        if (!(scale > 0))
            scale = 1;
        const QSizeF size(image.width() / scale, image.height() / scale);
        QRectF target = l.m_bounds;
        if (&image == &l.m_drawn) {  // the cache's top row is the drawing area's top
            const QRectF area = l.drawingBounds();
            target = QRectF(area.left(), area.bottom() - size.height(), size.width(), size.height());
        }
        else if (l.m_gravity == GraphicsLayer::ContentsGravity::Center)
            target = QRectF(l.m_bounds.center() - QPointF(size.width() / 2, size.height() / 2), size);
        // Only the part of the image the repaint covers: the raster engine
        // hands a blend of many rows to worker threads and waits on them,
        // however small the clip.
        QRect source = image.rect();
        QRectF part = target;
        if (!deviceClip.isEmpty() && toDevice.type() <= QTransform::TxScale && toDevice.isInvertible()) {
            const QRectF visible = toDevice.inverted().mapRect(deviceClip) & target;
            if (visible.isEmpty())
                return std::nullopt;
            const double sx = image.width() / target.width(), sy = image.height() / target.height();
            // Rows count from the top (the largest y); whole pixels, and two
            // more each side for smooth sampling.
            source = QRect(QPoint(int(std::floor((visible.left() - target.left()) * sx)) - 2,
                                  int(std::floor((target.bottom() - visible.bottom()) * sy)) - 2),
                           QPoint(int(std::ceil((visible.right() - target.left()) * sx)) + 1,
                                  int(std::ceil((target.bottom() - visible.top()) * sy)) + 1))
                     & image.rect();
            if (source.isEmpty())
                return std::nullopt;
            part = QRectF(target.left() + source.left() / sx, target.bottom() - (source.top() + source.height()) / sy,
                          source.width() / sx, source.height() / sy);
        }
        return ImageArea{target, source, part};
    }

    static void drawOwn(const GraphicsLayer& l, QPainter& p, const QTransform& toDevice, double op, bool plain,
                        const Context& ctx)
    {
        const QRectF deviceClip = ctx.cull ? ctx.deviceClip : QRectF();
        const bool background = l.m_backgroundColor.isValid() && l.m_backgroundColor.alpha() > 0;
        const QImage& image = l.m_drawn.isNull() ? l.m_contents : l.m_drawn;
        if (!background && image.isNull())
            return;
        p.setTransform(toDevice);
        p.setOpacity(op);
        if (background) {
            if (l.m_cornerRadius > 0 && !plain) {
                p.fillPath(shape(l), l.m_backgroundColor);
            } else if (toDevice.type() <= QTransform::TxScale) {
                p.resetTransform();
                fillRectInBands(p, toDevice.mapRect(l.m_bounds), l.m_backgroundColor);
                p.setTransform(toDevice);
            } else {
                p.fillRect(l.m_bounds, l.m_backgroundColor);
            }
        }
        if (image.isNull())
            return;
        const std::optional<ImageArea> area = imageArea(l, image, toDevice, deviceClip);
        if (!area)
            return;
        const auto& [target, source, part] = *area;
        const bool clip = l.m_masksToBounds && !plain;
        // A narrow image (a label's line, a few columns of a repaint) in one
        // pass here: through the painter it takes a call per band of rows,
        // each with the engine's setup.
        if (!clip && ctx.blendInto && source.width() <= kDirectWidth
            && blendImageUpright(*ctx.blendInto, ctx.blendClip, toDevice, p.opacity(),
                                 source == image.rect() ? target : part, image, source))
            return;
        if (clip) {
            p.save();
            p.setClipPath(shape(l), Qt::IntersectClip);
        }
        if (source == image.rect()) {
            drawImageUpright(p, target, image);
        } else if (source.width() > 256) {
            drawImageUpright(p, part, image, source);
        } else {
            // A narrow strip (a repaint of a few columns) a few rows at a
            // time, which the raster engine blends without its threads.
            const double rowHeight = part.height() / source.height();
            for (int top = source.top(); top <= source.bottom(); top += 64) {
                const int rows = std::min(64, source.bottom() + 1 - top);
                const QRect band(source.left(), top, source.width(), rows);
                drawImageUpright(p, QRectF(part.left(), part.bottom() - (top - source.top() + rows) * rowHeight, part.width(),
                                           rows * rowHeight),
                                 image, band);
            }
        }
        if (clip)
            p.restore();
    }

    // Whether the border's stroke leaves `deviceClip` untouched. Stroking a
    // large antialiased outline costs the rasterizer its whole length (and
    // waits on its worker threads) however small the clip, so a repaint
    // inside a bordered view (under a closing popover, say) skips it.
    static bool borderMisses(const GraphicsLayer& l, const QTransform& toDevice, const QRectF& deviceClip)
    {
        if (toDevice.type() > QTransform::TxScale)
            return false;
        const QRectF outer = toDevice.mapRect(l.m_bounds).adjusted(-1, -1, 1, 1);  // antialiasing
        if (!outer.intersects(deviceClip))
            return true;
        // The stroke keeps within the width, and within the corner squares.
        const double inset = l.m_borderWidth + std::max(0.0, l.m_cornerRadius);
        if (l.m_bounds.width() <= 2 * inset || l.m_bounds.height() <= 2 * inset)
            return false;
        const QRectF inner = toDevice.mapRect(l.m_bounds.adjusted(inset, inset, -inset, -inset)).adjusted(1, 1, -1, -1);
        return inner.contains(deviceClip);
    }

    static void drawBorder(const GraphicsLayer& l, QPainter& p, const QTransform& toDevice, double op,
                           const QRectF& deviceClip)
    {
        if (l.m_borderWidth <= 0 || !l.m_borderColor.isValid() || l.m_borderColor.alpha() == 0)
            return;
        if (borderMisses(l, toDevice, deviceClip))
            return;
        p.setOpacity(op);
        const double dpr = p.device()->devicePixelRatioF();
        if (toDevice.type() > QTransform::TxScale || dpr != std::round(dpr)) {
            p.setTransform(toDevice);
            strokeBorder(l, p);
            return;
        }
        // A whole-pixel place keeps the drawing's pixels on the device's.
        const QRectF area = toDevice.mapRect(l.m_bounds);
        const QPoint origin(int(std::floor(area.left())) - 1, int(std::floor(area.top())) - 1);
        const QTransform shifted = toDevice * QTransform::fromTranslate(-origin.x(), -origin.y());
        const double scale = std::max(std::abs(toDevice.m11()), std::abs(toDevice.m22()));
        const int k = int(std::ceil((l.m_borderWidth + std::max(0.0, l.m_cornerRadius)) * scale)) + 2;
        p.resetTransform();
        // Only the clipped parts of the strips are blended, a few rows at a
        // time: the raster engine hands a blend of more rows to worker
        // threads and waits on them, which costs more than these thin strips.
        const int kRows = std::max(1, int(64 / dpr));
        for (const BorderStrip& strip : cachedBorder(l, shifted, dpr, p.renderHints(), k)) {
            const QRect part = strip.rect.translated(origin) & deviceClip.toAlignedRect();
            for (int top = part.top(); top <= part.bottom(); top += kRows) {
                const QRect rows(part.left(), top, part.width(), std::min(kRows, part.bottom() + 1 - top));
                p.drawImage(QRectF(rows), strip.image,
                            QRectF(QPointF(rows.topLeft() - origin - strip.rect.topLeft()) * dpr, QSizeF(rows.size()) * dpr));
            }
        }
    }

    // The last few of something made, most recent last; interface thread
    // only.
    template <class Entry, std::size_t N>
    struct Recent {
        std::vector<Entry> entries;

        // The entry `same` takes, made the most recent; null if none.
        template <class Same>
        Entry* find(const Same& same)
        {
            const auto it = std::find_if(entries.begin(), entries.end(), same);
            if (it == entries.end())
                return nullptr;
            std::rotate(it, it + 1, entries.end());
            return &entries.back();
        }
        Entry& add(Entry entry)
        {
            if (entries.size() >= N)
                entries.erase(entries.begin());
            entries.push_back(std::move(entry));
            return entries.back();
        }
    };

    // What a border's pixels follow besides its place and size.
    struct BorderLook {
        double radius = 0;
        double width = 0;
        QColor color;
        double dpr = 1;
        QPainter::RenderHints hints;
        int k = 0;
        bool operator==(const BorderLook&) const = default;
    };

    static BorderLook borderLook(const GraphicsLayer& l, double dpr, QPainter::RenderHints hints, int k)
    {
        return {l.m_cornerRadius, l.m_borderWidth, l.m_borderColor, dpr, hints, k};
    }

    static void strokeBorder(const GraphicsLayer& l, QPainter& p) { strokeOutline(l, l.m_bounds, p); }

    // `l`'s border as it would stroke it with `bounds` for its own.
    static void strokeOutline(const GraphicsLayer& l, const QRectF& bounds, QPainter& p)
    {
        QPen pen(l.m_borderColor, l.m_borderWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        p.strokePath(outlineOf(bounds, l.m_cornerRadius, l.m_borderWidth / 2), pen);
    }

    // Strokes `bounds`'s outline into `image` (points from its origin
    // by `shifted`), a few rows at a time: the outline of a large layer
    // gives Qt more spans than it blends on this thread, and it waits on
    // its worker threads for them.
    static void strokeInBands(const GraphicsLayer& l, const QRectF& bounds, QImage& image, const QTransform& shifted,
                              const QRect& rect, double dpr, QPainter::RenderHints hints)
    {
        QPainter ip(&image);
        ip.setRenderHints(hints);
        const QTransform moved = shifted * QTransform::fromTranslate(-rect.x(), -rect.y());
        const int kRows = std::max(1, int(16 / dpr));
        for (int top = 0; top < rect.height(); top += kRows) {
            ip.resetTransform();
            ip.setClipRect(QRect(0, top, rect.width(), kRows));
            ip.setTransform(moved);
            strokeOutline(l, bounds, ip);
        }
    }

    // The outline of the same look moved in to 2k + 3 points each way, by
    // whole points, all but the edges of `corner` (0 top left, 1 top right,
    // 2 bottom left, 3 bottom right, on the device): that corner is the
    // layer's own, stroked at the same place, and a column (row) of its
    // straight edges stands for every one of the layer's, which are alike
    // along them. A resize then strokes a few small squares, not the whole
    // outline. None where the drawing is scaled or too small; else the
    // image of the square of points from `origin` in the layer's drawing.
    static QImage borderModel(const GraphicsLayer& l, const QTransform& shifted, double dpr,
                              QPainter::RenderHints hints, int k, const QRect& whole, int corner, QPoint& origin)
    {
        const int size = 2 * k + 3;
        if (shifted.type() > QTransform::TxScale || std::abs(shifted.m11()) != 1 || std::abs(shifted.m22()) != 1
            || whole.width() <= size || whole.height() <= size)
            return {};
        const bool right = corner % 2 == 1, bottom = corner >= 2;
        const int dx = whole.width() - size, dy = whole.height() - size;
        origin = QPoint(right ? dx : 0, bottom ? dy : 0);
        // The device's far edges from the corner move in: on a flipped axis
        // the layer's other edge.
        QRectF bounds = l.m_bounds;
        if ((shifted.m11() > 0) != right)
            bounds.setRight(bounds.right() - dx);
        else
            bounds.setLeft(bounds.left() + dx);
        if ((shifted.m22() > 0) != bottom)
            bounds.setBottom(bounds.bottom() - dy);
        else
            bounds.setTop(bounds.top() + dy);
        const QRectF area = shifted.mapRect(bounds);
        const QRect rect(origin, QSize(size, size));
        if (std::floor(area.left()) < rect.left() || int(std::ceil(area.right())) + 1 != rect.right() + 1
            || std::floor(area.top()) < rect.top() || int(std::ceil(area.bottom())) + 1 != rect.bottom() + 1)
            return {};
        struct Entry {
            QRectF area;
            double m11 = 1, m22 = 1;
            BorderLook look;
            QImage image;
        };
        static Recent<Entry, 16> made;
        const BorderLook look = borderLook(l, dpr, hints, k);
        if (const Entry* found = made.find([&](const Entry& e) {
                return e.area == area && e.m11 == shifted.m11() && e.m22 == shifted.m22() && e.look == look;
            }))
            return found->image;
        QImage image(rect.size() * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        strokeInBands(l, bounds, image, shifted, rect, dpr, hints);
        made.add({area, shifted.m11(), shifted.m22(), look, image});
        return image;
    }

    // The strips of `rects` (points of the layer's `whole` drawing) from
    // the four corners' models; empty where there are none.
    static std::vector<QImage> stripsFromModels(const GraphicsLayer& l, const QTransform& shifted, double dpr,
                                                QPainter::RenderHints hints, int k, const QRect& whole,
                                                const std::vector<QRect>& rects)
    {
        QImage models[4];
        QPoint origins[4];
        for (int c = 0; c < 4; ++c)
            if ((models[c] = borderModel(l, shifted, dpr, hints, k, whole, c, origins[c])).isNull())
                return {};
        const int r = int(dpr);
        const int edge = k * r, middle = (k + 1) * r;  // model pixels
        const int farX = (whole.width() - k) * r, farY = (whole.height() - k) * r;
        std::vector<QImage> strips;
        for (const QRect& rect : rects) {
            QImage image(rect.size() * r, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(dpr);
            const int x0 = rect.left() * r, x1 = x0 + image.width();
            for (int y = 0; y < image.height(); ++y) {
                const int py = rect.top() * r + y;
                const bool bottom = py >= farY;
                // The corners' models on this row (between the corners,
                // their middle row of the same edge); between them, the
                // left one's middle column.
                const int left = bottom ? 2 : 0, right = left + 1;
                const auto rowOf = [&](int c) {
                    const int my = py < edge || bottom ? py - origins[c].y() * r : middle;
                    return reinterpret_cast<const QRgb*>(models[c].constScanLine(my));
                };
                const QRgb* fromLeft = rowOf(left);
                const QRgb* fromRight = rowOf(right);
                const int shift = origins[right].x() * r;
                auto* to = reinterpret_cast<QRgb*>(image.scanLine(y));
                const int a = std::min(x1, std::max(x0, edge)), b = std::min(x1, std::max(a, farX));
                std::copy(fromLeft + x0, fromLeft + a, to);
                std::fill(to + (a - x0), to + (b - x0), fromLeft[middle]);
                std::copy(fromRight + (b - shift), fromRight + (x1 - shift), to + (b - x0));
            }
            strips.push_back(std::move(image));
        }
        return strips;
    }

    // Where a border's pixels lie (in points from the drawing's origin) and
    // those pixels.
    struct BorderStrip {
        QRect rect;
        QImage image;
    };

    // The border drawn once and blended from its images after: the stroke
    // costs its whole outline at every repaint however small the clip (a
    // popover closing over a corner of a large view), the images only the
    // clipped pixels. Layers of one look share them. Only the strips along
    // the edges hold the border (`k` points deep), so only they are kept:
    // a layer as large as the view, resized, makes and clears a few thin
    // images rather than one of its whole area. Each strip is the outline
    // moved by whole pixels, so its pixels are those of stroking it whole.
    static const std::vector<BorderStrip>& cachedBorder(const GraphicsLayer& l, const QTransform& shifted, double dpr,
                                                        QPainter::RenderHints hints, int k)
    {
        struct Entry {
            QTransform transform;
            QRectF bounds;
            BorderLook look;
            std::vector<BorderStrip> strips;
        };
        static Recent<Entry, 8> made;
        const BorderLook look = borderLook(l, dpr, hints, k);
        if (const Entry* found = made.find([&](const Entry& e) {
                return e.transform == shifted && e.bounds == l.m_bounds && e.look == look;
            }))
            return found->strips;
        const QRectF area = shifted.mapRect(l.m_bounds);
        const QRect whole(0, 0, int(std::ceil(area.right())) + 1, int(std::ceil(area.bottom())) + 1);
        std::vector<QRect> rects;
        if (2 * k >= whole.width() || 2 * k >= whole.height())
            rects.push_back(whole);
        else
            rects = {QRect(0, 0, whole.width(), k), QRect(0, whole.height() - k, whole.width(), k),
                     QRect(0, k, k, whole.height() - 2 * k), QRect(whole.width() - k, k, k, whole.height() - 2 * k)};
        std::vector<BorderStrip> strips;
        std::vector<QImage> fromModels;
        if (rects.size() == 4)
            fromModels = stripsFromModels(l, shifted, dpr, hints, k, whole, rects);
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const QRect& rect = rects[i];
            if (!fromModels.empty()) {
                strips.push_back({rect, std::move(fromModels[i])});
                continue;
            }
            QImage image(rect.size() * dpr, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(dpr);
            image.fill(Qt::transparent);
            strokeInBands(l, l.m_bounds, image, shifted, rect, dpr, hints);
            strips.push_back({rect, std::move(image)});
        }
        return made.add({shifted, l.m_bounds, look, std::move(strips)}).strips;
    }

    // Where l and its sublayers draw, in device coordinates (uncommitted).
    static QRectF extent(const GraphicsLayer& l, const QTransform& toDevice)
    {
        if (l.m_hidden)
            return {};
        QRectF r = toDevice.mapRect(l.m_bounds | l.drawingBounds());
        if (!l.m_masksToBounds)
            for (const auto& c : l.m_sublayers)
                r |= extent(*c, c->transformToSuperlayer() * toDevice);
        return r;
    }

    static void renderGroup(const GraphicsLayer& l, QPainter& p, const QTransform& toDevice, double op,
                            const Context& ctx)
    {
        const QRectF area = extent(l, toDevice);
        const double k = std::sqrt(std::abs(toDevice.determinant()));
        QPointF offset;
        double margin = 0;
        if (hasShadow(l)) {
            offset = toDevice.map(l.m_shadowOffset) - toDevice.map(QPointF());
            margin = 2 * l.m_shadowRadius * k + std::abs(offset.x()) + std::abs(offset.y()) + 1;
        }
        const QRect pixels = (area & ctx.deviceClip.adjusted(-margin, -margin, margin, margin)).toAlignedRect();
        if (pixels.isEmpty())
            return;
        const double dpr = p.device()->devicePixelRatioF();
        QImage image(pixels.size() * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        const QTransform shift = QTransform::fromTranslate(-pixels.x(), -pixels.y());
        Context inner{ctx.time, QRectF(QPointF(), pixels.size()), false, {}};
        {
            QPainter gp(&image);
            inner.repeats = repeatsFor(gp);
            inner.image = imageOf(gp);
            allowDirectBlends(inner, gp, nullptr);
            gp.setRenderHints(p.renderHints());
            render(l, gp, toDevice * shift, 1, inner, true);
        }
        if (l.m_mask) {
            QImage mask(image.size(), QImage::Format_ARGB32_Premultiplied);
            mask.setDevicePixelRatio(dpr);
            mask.fill(Qt::transparent);
            {
                QPainter mp(&mask);
                mp.setRenderHints(p.renderHints());
                Context masking = inner;
                masking.image = imageOf(mp);
                masking.blendInto = nullptr;
                allowDirectBlends(masking, mp, nullptr);
                render(*l.m_mask, mp, l.m_mask->transformToSuperlayer() * toDevice * shift, 1, masking);
            }
            QPainter gp(&image);
            gp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            gp.drawImage(QPointF(), mask);
        }
        if (l.m_falseColor)
            applyFalseColor(image, *l.m_falseColor);
        p.save();
        p.resetTransform();
        p.setOpacity(op);
        if (hasShadow(l)) {
            const auto& cache = cachedShadow(l, image, l.m_shadowRadius * k * dpr);
            const double pad = cache.pad / dpr;
            p.drawImage(QPointF(pixels.topLeft()) + offset - QPointF(pad, pad), cache.shadow);
        }
        p.drawImage(QPointF(pixels.topLeft()), image);
        p.restore();
    }

    static void applyFalseColor(QImage& image, const FalseColor& fc)
    {
        const float c0[4] = {float(fc.color0.redF()), float(fc.color0.greenF()), float(fc.color0.blueF()),
                             float(fc.color0.alphaF())};
        const float c1[4] = {float(fc.color1.redF()), float(fc.color1.greenF()), float(fc.color1.blueF()),
                             float(fc.color1.alphaF())};
        for (int y = 0; y < image.height(); ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int a = qAlpha(row[x]);
                if (a == 0)
                    continue;
                // Luminance of the unpremultiplied colour picks the point between the two colours.
                const float lum = (0.2126f * qRed(row[x]) + 0.7152f * qGreen(row[x]) + 0.0722f * qBlue(row[x])) / a;
                float out[4];
                for (int i = 0; i < 4; ++i)
                    out[i] = c0[i] + (c1[i] - c0[i]) * std::clamp(lum, 0.0f, 1.0f);
                const float alpha = a / 255.0f * out[3];
                row[x] = qRgba(int(std::lround(out[0] * alpha * 255)), int(std::lround(out[1] * alpha * 255)),
                               int(std::lround(out[2] * alpha * 255)), int(std::lround(alpha * 255)));
            }
        }
    }

    // The layer's shadow of `image`, blurred again only when the pixels or
    // the shadow's look differ from the last composite.
    static const GraphicsLayer::ShadowCache& cachedShadow(const GraphicsLayer& l, const QImage& image,
                                                          double blurPixels)
    {
        auto& c = l.m_shadowCache;
        if (!c || c->color != l.m_shadowColor || c->opacity != l.m_shadowOpacity || c->blurPixels != blurPixels ||
            c->source.devicePixelRatio() != image.devicePixelRatio() || c->source != image) {
            c.reset();  // the old pair goes before the new one is made
            GraphicsLayer::ShadowCache fresh{image, l.m_shadowColor, l.m_shadowOpacity, blurPixels, {}, 0};
            fresh.shadow = sharedShadow(image, l.m_shadowColor, l.m_shadowOpacity, blurPixels, fresh.pad);
            c = std::move(fresh);
        }
        return *c;
    }

    // A shadow sees only the alpha, so layers of one shape share it (a row
    // of tabs at one width, whatever their titles): the last few shadows
    // made are kept by their alpha and look.
    static QImage sharedShadow(const QImage& image, const QColor& color, double opacity, double blurPixels, int& pad)
    {
        struct Entry {
            QByteArray alpha;
            int width = 0;
            double dpr = 1;
            QColor color;
            double opacity = 0;
            double blurPixels = 0;
            QImage shadow;
            int pad = 0;
        };
        static Recent<Entry, 8> made;
        QByteArray alpha(qsizetype(image.width()) * image.height(), Qt::Uninitialized);
        char* out = alpha.data();
        for (int y = 0; y < image.height(); ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                *out++ = char(qAlpha(row[x]));
        }
        if (const Entry* found = made.find([&](const Entry& e) {
                return e.width == image.width() && e.dpr == image.devicePixelRatio() && e.color == color
                       && e.opacity == opacity && e.blurPixels == blurPixels && e.alpha == alpha;
            })) {
            pad = found->pad;
            return found->shadow;
        }
        Entry entry{std::move(alpha), image.width(), image.devicePixelRatio(), color, opacity, blurPixels, {}, 0};
        entry.shadow = shadowOf(image, color, opacity, blurPixels, entry.pad);
        pad = entry.pad;
        return made.add(std::move(entry)).shadow;
    }

    // std::lround for v >= 0 without the library call (v - trunc(v) is exact).
    static int roundUp(double v)
    {
        const int t = int(v);
        return t + (v - t >= 0.5);
    }

    // Whether each row of `image` has one alpha all along.
    static bool alphaRowsPlain(const QImage& image)
    {
        for (int y = 0; y < image.height(); ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            const int a = qAlpha(row[0]);
            for (int x = 1; x < image.width(); ++x)
                if (qAlpha(row[x]) != a)
                    return false;
        }
        return true;
    }

    // The blurred, coloured alpha of `image`, padded by `pad` pixels each side.
    static QImage shadowOf(const QImage& image, const QColor& color, double opacity, double blurPixels, int& pad)
    {
        const int box = std::max(1, int(std::lround(blurPixels / 2)));
        // A strip each of whose rows is one alpha (a bar's title, window
        // wide, blurred again at every resize) blurs alike all along its
        // middle: every pass there adds and takes away the same values, so
        // each column of the middle comes out as the others. Blurred as a
        // strip just wide enough to hold one such column, that column is
        // repeated: the very pixels, at the cost of a narrow strip.
        if (const int narrow = 6 * box + 5; image.width() > narrow && alphaRowsPlain(image)) {
            const QImage part = shadowOf(image.copy(0, 0, narrow, image.height()), color, opacity, blurPixels, pad);
            const int more = image.width() - narrow, middle = pad + narrow / 2;
            QImage out(part.width() + more, part.height(), QImage::Format_ARGB32_Premultiplied);
            out.setDevicePixelRatio(image.devicePixelRatio());
            for (int y = 0; y < out.height(); ++y) {
                const QRgb* from = reinterpret_cast<const QRgb*>(part.constScanLine(y));
                QRgb* to = reinterpret_cast<QRgb*>(out.scanLine(y));
                std::copy(from, from + middle + 1, to);
                std::fill(to + middle + 1, to + middle + 1 + more, from[middle]);
                std::copy(from + middle + 1, from + part.width(), to + middle + 1 + more);
            }
            return out;
        }
        pad = 3 * box;
        const int w = image.width() + 2 * pad, h = image.height() + 2 * pad;
        std::vector<float> a(std::size_t(w) * h, 0.0f), tmp(a.size());
        for (int y = 0; y < image.height(); ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                a[std::size_t(y + pad) * w + x + pad] = qAlpha(row[x]) / 255.0f;
        }
        // Three box passes each way approximate a Gaussian. The line is copied
        // between zero bands, so the window may run past either end.
        std::vector<float> band(std::size_t(std::max(w, h) + 2 * box + 2), 0.0f);
        float* const src = band.data() + box + 1;
        const float width = float(2 * box + 1);
        auto pass = [&](bool horizontal) {
            const int n = horizontal ? w : h, lines = horizontal ? h : w;
            const std::size_t step = horizontal ? 1 : std::size_t(w);
            for (int line = 0; line < lines; ++line) {
                float* at = horizontal ? &a[std::size_t(line) * w] : &a[std::size_t(line)];
                for (int i = 0; i < n; ++i)
                    src[i] = at[i * step];
                std::fill(src + n, src + n + box + 1, 0.0f);
                float sum = 0;
                for (int i = -box; i <= box; ++i)
                    sum += src[i];
                for (int i = 0; i < n; ++i) {
                    at[i * step] = sum / width;
                    sum += src[i + box + 1] - src[i - box];
                }
            }
        };
        for (int i = 0; i < 3; ++i) {
            pass(true);
            pass(false);
        }
        QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
        out.setDevicePixelRatio(image.devicePixelRatio());
        const double ca = color.alphaF() * opacity;
        const double r = color.redF(), g = color.greenF(), b = color.blueF();
        for (int y = 0; y < h; ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const double alpha = std::clamp(double(a[std::size_t(y) * w + x]) * ca, 0.0, 1.0);
                row[x] = qRgba(roundUp(r * alpha * 255), roundUp(g * alpha * 255), roundUp(b * alpha * 255),
                               roundUp(alpha * 255));
            }
        }
        return out;
    }
};

std::uint64_t GraphicsLayer::nextLookSerial()
{
    static std::uint64_t last = 0;  // interface thread only
    return ++last;
}

int GraphicsLayer::s_compositedRepeats = 256;
bool GraphicsLayer::s_directBlends = true;

GraphicsLayer::GraphicsLayer() = default;

GraphicsLayer::~GraphicsLayer()
{
    for (GraphicsLayer* c : m_changedSublayers)
        c->m_changedIndex = kUnlisted;
    for (const auto& c : m_sublayers)
        c->m_superlayer = nullptr;
    if (m_mask)
        m_mask->m_maskOwner = nullptr;
}

void GraphicsLayer::noteChange(unsigned change)
{
    m_changes |= change;
    GraphicsLayer* l = this;
    while (GraphicsLayer* up = l->owner()) {
        if (l->m_superlayer && l->m_changedIndex == kUnlisted) {
            l->m_changedIndex = up->m_changedSublayers.size();
            up->m_changedSublayers.push_back(l);
        }
        if (up->m_descendantChanged)
            return;  // the path is marked: the host already knows
        up->m_descendantChanged = true;
        l = up;
    }
    if (l->m_host)
        l->m_host->layerTreeNeedsCommit();
}

void GraphicsLayer::unlistChange()
{
    if (m_changedIndex == kUnlisted || !m_superlayer)
        return;
    auto& list = m_superlayer->m_changedSublayers;
    GraphicsLayer* last = list.back();
    list[m_changedIndex] = last;
    last->m_changedIndex = m_changedIndex;
    list.pop_back();
    m_changedIndex = kUnlisted;
}

GraphicsLayer* GraphicsLayer::root()
{
    GraphicsLayer* l = this;
    while (GraphicsLayer* up = l->owner())
        l = up;
    return l;
}

LayerTreeHost* GraphicsLayer::host() const { return const_cast<GraphicsLayer*>(this)->root()->m_host; }

// Geometry

void GraphicsLayer::setBounds(const QRectF& bounds)
{
    if (bounds == m_bounds)
        return;
    const QRectF old = m_bounds;
    m_bounds = bounds;
    if (old.size() != bounds.size()) {
        HeldLayers resized;  // a resize may change the tree
        for (const auto& c : m_sublayers)
            if (c->m_autoresizingMask)
                resized.push(c);
        for (std::size_t i = 0; i < resized.size(); ++i)
            resized[i].resizeWithOldSuperlayerSize(old.size());
        if (this != s_layingOut)
            setNeedsLayout();
        if (m_needsDisplayOnBoundsChange)
            setNeedsDisplay();
    }
    noteChange(SubtreeChange);
}

void GraphicsLayer::setPosition(QPointF position)
{
    if (position == m_position)
        return;
    m_position = position;
    noteChange(SubtreeChange);
}

void GraphicsLayer::setAnchorPoint(QPointF anchorPoint)
{
    if (anchorPoint == m_anchorPoint)
        return;
    m_anchorPoint = anchorPoint;
    noteChange(SubtreeChange);
}

void GraphicsLayer::setTransform(const QTransform& transform)
{
    if (transform == m_transform)
        return;
    m_transform = transform;
    noteChange(SubtreeChange);
}

QTransform GraphicsLayer::transformToSuperlayer() const
{
    const QPointF anchor(m_bounds.x() + m_anchorPoint.x() * m_bounds.width(),
                         m_bounds.y() + m_anchorPoint.y() * m_bounds.height());
    if (m_transform.isIdentity())
        return QTransform::fromTranslate(m_position.x() - anchor.x(), m_position.y() - anchor.y());
    return QTransform::fromTranslate(-anchor.x(), -anchor.y()) * m_transform
           * QTransform::fromTranslate(m_position.x(), m_position.y());
}

QRectF GraphicsLayer::frame() const
{
    if (m_transform.isIdentity()) {
        const QPointF origin(m_position.x() - m_anchorPoint.x() * m_bounds.width(),
                             m_position.y() - m_anchorPoint.y() * m_bounds.height());
        return QRectF(origin, m_bounds.size());
    }
    return transformToSuperlayer().mapRect(m_bounds);
}

void GraphicsLayer::setFrame(const QRectF& frame)
{
    // As if untransformed: the size goes to the bounds, the anchor's place to the position.
    setBounds(QRectF(m_bounds.topLeft(), frame.size()));
    setPosition(QPointF(frame.x() + m_anchorPoint.x() * frame.width(), frame.y() + m_anchorPoint.y() * frame.height()));
}

// One axis of autoresizing: the change is shared evenly by the flexible parts.
void autoresizeAxis(bool minFlexible, bool sizeFlexible, bool maxFlexible, double& origin, double& length, double delta)
{
    const int parts = int(minFlexible) + int(sizeFlexible) + int(maxFlexible);
    if (parts == 0 || delta == 0)
        return;
    const double share = delta / parts;
    if (minFlexible)
        origin += share;
    if (sizeFlexible)
        length = std::max(0.0, length + share);
}

void GraphicsLayer::resizeWithOldSuperlayerSize(QSizeF oldSize)
{
    if (!m_superlayer)
        return;
    const QSizeF now = m_superlayer->m_bounds.size();
    const QRectF f = frame();
    double x = f.x(), y = f.y(), w = f.width(), h = f.height();
    const unsigned m = m_autoresizingMask;
    autoresizeAxis(m & kCALayerMinXMargin, m & kCALayerWidthSizable, m & kCALayerMaxXMargin, x, w,
               now.width() - oldSize.width());
    autoresizeAxis(m & kCALayerMinYMargin, m & kCALayerHeightSizable, m & kCALayerMaxYMargin, y, h,
               now.height() - oldSize.height());
    setFrame(QRectF(x, y, w, h));
}

// Tree

void GraphicsLayer::attach(std::shared_ptr<GraphicsLayer> layer, std::size_t index)
{
    if (!layer || layer.get() == this)
        return;
    if (layer->m_superlayer || layer->m_maskOwner)
        layer->detachFromOwner();
    index = std::min(index, m_sublayers.size());
    m_sublayers.insert(index, layer);
    layer->m_superlayer = this;
    layer->m_indexHint = index;
    layer->noteChange(SubtreeChange);
    sublayersChanged();
    layer->didMoveToSuperlayer();
}

void GraphicsLayer::addSublayer(std::shared_ptr<GraphicsLayer> layer) { attach(std::move(layer), m_sublayers.size()); }

void GraphicsLayer::insertSublayer(std::shared_ptr<GraphicsLayer> layer, std::size_t index)
{
    attach(std::move(layer), index);
}

void GraphicsLayer::insertSublayerAbove(std::shared_ptr<GraphicsLayer> layer, const GraphicsLayer* sibling)
{
    if (layer && layer->m_superlayer == this)
        layer->detachFromOwner();  // so the sibling's index is final
    const auto it = std::find_if(m_sublayers.begin(), m_sublayers.end(),
                                 [sibling](const auto& c) { return c.get() == sibling; });
    attach(std::move(layer), it == m_sublayers.end() ? m_sublayers.size() : std::size_t(it - m_sublayers.begin()) + 1);
}

void GraphicsLayer::insertSublayerBelow(std::shared_ptr<GraphicsLayer> layer, const GraphicsLayer* sibling)
{
    if (layer && layer->m_superlayer == this)
        layer->detachFromOwner();
    const auto it = std::find_if(m_sublayers.begin(), m_sublayers.end(),
                                 [sibling](const auto& c) { return c.get() == sibling; });
    attach(std::move(layer), it == m_sublayers.end() ? 0 : std::size_t(it - m_sublayers.begin()));
}

void GraphicsLayer::removeFromSuperlayer()
{
    if (!m_superlayer)
        return;
    const std::shared_ptr<GraphicsLayer> keep = shared_from_this();
    detachFromOwner();
    didMoveToSuperlayer();
}

void GraphicsLayer::detachFromOwner()
{
    if (GraphicsLayer* parent = m_superlayer) {
        if (LayerTreeHost* h = host())
            h->layersWillLeaveTree(*this);
        auto& list = parent->m_sublayers;
        const std::size_t index = findInSuperlayer();
        std::shared_ptr<GraphicsLayer> keep;
        if (index < list.size())
            keep = list.take(index);
        unlistChange();
        m_superlayer = nullptr;
        parent->m_sublayerLeft = true;
        parent->noteChange(0);  // its committed extent shrinks
        parent->sublayersChanged();
        LayerCompositor::forget(*this);
    } else if (GraphicsLayer* owner = m_maskOwner) {
        const std::shared_ptr<GraphicsLayer> keep = owner->m_mask;
        owner->m_mask.reset();
        m_maskOwner = nullptr;
        owner->noteChange(SubtreeChange);
    }
}

// Siblings removed or inserted before this layer move it a few places from
// where it was put: it is looked for there first, then ever farther away.
std::size_t GraphicsLayer::findInSuperlayer() const
{
    const auto& list = m_superlayer->m_sublayers;
    const std::ptrdiff_t n = std::ptrdiff_t(list.size());
    const std::ptrdiff_t hint = std::min<std::ptrdiff_t>(std::ptrdiff_t(m_indexHint), n - 1);
    for (std::ptrdiff_t d = 0; hint - d >= 0 || hint + d < n; ++d) {
        if (hint - d >= 0 && list[std::size_t(hint - d)].get() == this)
            return std::size_t(hint - d);
        if (d > 0 && hint + d < n && list[std::size_t(hint + d)].get() == this)
            return std::size_t(hint + d);
    }
    return list.size();
}

std::size_t GraphicsLayer::indexInSuperlayer()
{
    if (!m_superlayer)
        return 0;
    m_indexHint = findInSuperlayer();
    return m_indexHint;
}

void GraphicsLayer::moveInSuperlayer(std::size_t index)
{
    if (!m_superlayer)
        return;
    auto& list = m_superlayer->m_sublayers;
    const std::size_t from = findInSuperlayer();
    if (from == list.size())
        return;
    index = std::min(index, list.size() - 1);
    if (index == from)
        return;
    list.move(from, index);
    m_indexHint = index;
    noteChange(SubtreeChange);
    m_superlayer->sublayersChanged();
    didMoveToSuperlayer();
}

void GraphicsLayer::removeFromSuperlayers(const std::vector<GraphicsLayer*>& layers)
{
    // A few leave one at a time, each found near its place: a pass over a
    // long list would cost more.
    if (layers.size() <= 4) {
        for (GraphicsLayer* l : layers)
            if (l)
                l->removeFromSuperlayer();
        return;
    }
    std::unordered_set<const GraphicsLayer*> leaving;
    std::vector<GraphicsLayer*> parents;
    for (GraphicsLayer* l : layers) {
        GraphicsLayer* parent = l ? l->m_superlayer : nullptr;
        if (!parent || !leaving.insert(l).second)
            continue;
        if (std::find(parents.begin(), parents.end(), parent) == parents.end())
            parents.push_back(parent);
        if (LayerTreeHost* h = l->host())
            h->layersWillLeaveTree(*l);
    }
    std::vector<std::shared_ptr<GraphicsLayer>> kept;
    kept.reserve(leaving.size());
    for (GraphicsLayer* parent : parents) {
        auto list = parent->m_sublayers.release();
        std::size_t to = 0;
        for (std::size_t from = 0; from < list.size(); ++from) {
            if (leaving.count(list[from].get())) {
                kept.push_back(std::move(list[from]));
                continue;
            }
            list[from]->m_indexHint = to;
            if (to != from)
                list[to] = std::move(list[from]);
            ++to;
        }
        list.resize(to);
        parent->m_sublayers.assign(std::move(list));
        parent->m_sublayerLeft = true;
        parent->noteChange(0);  // its committed extent shrinks
        parent->sublayersChanged();
    }
    for (const auto& l : kept) {
        l->unlistChange();
        l->m_superlayer = nullptr;
        LayerCompositor::forget(*l);
    }
    for (const auto& l : kept)
        l->didMoveToSuperlayer();
}

void GraphicsLayer::setSublayers(std::vector<std::shared_ptr<GraphicsLayer>> layers)
{
    for (std::size_t i = 0; i < m_sublayers.size(); ++i)
        m_sublayers[i]->m_indexHint = i;
    std::unordered_set<const GraphicsLayer*> listed;
    listed.reserve(layers.size());
    std::vector<GraphicsLayer*> fromElsewhere;
    for (const auto& l : layers) {
        listed.insert(l.get());
        if (l->m_superlayer != this && (l->m_superlayer || l->m_maskOwner))
            fromElsewhere.push_back(l.get());
    }
    std::vector<GraphicsLayer*> leaving;
    for (const auto& c : m_sublayers)
        if (!listed.count(c.get()))
            leaving.push_back(c.get());
    removeFromSuperlayers(leaving);
    for (GraphicsLayer* l : fromElsewhere)
        if (l->m_maskOwner)
            l->detachFromOwner();
    removeFromSuperlayers(fromElsewhere);

    // Of the layers that stay, the longest run in their old order keeps its
    // place; only the others moved in front of or behind something.
    std::vector<std::size_t> stayed;  // positions in `layers`
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i]->m_superlayer == this)
            stayed.push_back(i);
    std::vector<bool> moved(layers.size(), true);
    {
        std::vector<std::size_t> tails;  // old index ending each run length
        std::vector<std::size_t> tailAt;  // position in `stayed` of each tail
        std::vector<std::ptrdiff_t> previous(stayed.size(), -1);
        for (std::size_t k = 0; k < stayed.size(); ++k) {
            const std::size_t old = layers[stayed[k]]->m_indexHint;
            const std::size_t len = std::size_t(std::lower_bound(tails.begin(), tails.end(), old) - tails.begin());
            if (len > 0)
                previous[k] = std::ptrdiff_t(tailAt[len - 1]);
            if (len == tails.size()) {
                tails.push_back(old);
                tailAt.push_back(k);
            } else {
                tails[len] = old;
                tailAt[len] = k;
            }
        }
        for (std::ptrdiff_t k = tailAt.empty() ? -1 : std::ptrdiff_t(tailAt.back()); k >= 0; k = previous[std::size_t(k)])
            moved[stayed[std::size_t(k)]] = false;
    }
    m_sublayers.assign(std::move(layers));
    std::vector<GraphicsLayer*> told;
    for (std::size_t i = 0; i < m_sublayers.size(); ++i) {
        GraphicsLayer* l = m_sublayers[i].get();
        l->m_indexHint = i;
        if (!moved[i])
            continue;
        l->m_superlayer = this;
        l->noteChange(SubtreeChange);
        told.push_back(l);
    }
    if (!told.empty())
        sublayersChanged();
    for (GraphicsLayer* l : told)
        if (l->m_superlayer == this)
            l->didMoveToSuperlayer();
}

// Appearance

void GraphicsLayer::setHidden(bool hidden)
{
    if (hidden == m_hidden)
        return;
    m_hidden = hidden;
    if (hidden && !m_drawn.isNull()) {
        m_drawn = QImage();
        m_drawnBuffer.release();
        m_needsDisplay = true;
        m_needsPartialDisplay = false;
    }
    noteChange(SubtreeChange);
}

void GraphicsLayer::setOpacity(double opacity)
{
    if (opacity == m_opacity)
        return;
    if (m_animatesOpacity && !UiClock::durationsZeroed()) {
        LayerAnimation transition;
        transition.fromValue = presentationOpacity();
        transition.toValue = opacity;
        transition.duration = 0.25;
        addAnimation(transition, QStringLiteral("opacity"));
    }
    m_opacity = opacity;
    noteChange(SubtreeChange);
}

void GraphicsLayer::setBackgroundColor(const QColor& color)
{
    if (color == m_backgroundColor)
        return;
    m_backgroundColor = color;
    noteChange(ContentChange);
}

void GraphicsLayer::setBorderColor(const QColor& color)
{
    if (color == m_borderColor)
        return;
    m_borderColor = color;
    noteChange(ContentChange);
}

void GraphicsLayer::setBorderWidth(double width)
{
    if (width == m_borderWidth)
        return;
    m_borderWidth = width;
    noteChange(ContentChange);
}

void GraphicsLayer::setCornerRadius(double radius)
{
    if (radius == m_cornerRadius)
        return;
    m_cornerRadius = radius;
    noteChange(SubtreeChange);  // also the clip of the sublayers
}

void GraphicsLayer::setMasksToBounds(bool masks)
{
    if (masks == m_masksToBounds)
        return;
    m_masksToBounds = masks;
    noteChange(SubtreeChange);
}

void GraphicsLayer::setContents(const QImage& image)
{
    m_contents = image;
    m_drawn = QImage();  // set contents replace what was drawn
    m_drawnBuffer.release();
    noteChange(ContentChange);
}

void GraphicsLayer::setContentsGravity(ContentsGravity gravity)
{
    if (gravity == m_gravity)
        return;
    m_gravity = gravity;
    noteChange(ContentChange);
}

void GraphicsLayer::setContentsScale(double scale)
{
    if (m_ownContentsScale && scale == m_contentsScale)
        return;
    m_ownContentsScale = true;
    m_contentsScale = scale;
    if (!m_drawn.isNull())
        setNeedsDisplay();
    noteChange(ContentChange);
}

void GraphicsLayer::setShadowColor(const QColor& color)
{
    if (color == m_shadowColor)
        return;
    m_shadowColor = color;
    noteChange(SubtreeChange);
}

void GraphicsLayer::setShadowOpacity(double opacity)
{
    if (opacity == m_shadowOpacity)
        return;
    m_shadowOpacity = opacity;
    noteChange(SubtreeChange);
}

void GraphicsLayer::setShadowRadius(double radius)
{
    if (radius == m_shadowRadius)
        return;
    m_shadowRadius = radius;
    noteChange(SubtreeChange);
}

void GraphicsLayer::setShadowOffset(QPointF offset)
{
    if (offset == m_shadowOffset)
        return;
    m_shadowOffset = offset;
    noteChange(SubtreeChange);
}

void GraphicsLayer::setMask(std::shared_ptr<GraphicsLayer> mask)
{
    if (mask == m_mask)
        return;
    if (m_mask)
        m_mask->m_maskOwner = nullptr;
    if (mask) {
        if (mask->m_superlayer || mask->m_maskOwner)
            mask->detachFromOwner();
        mask->m_maskOwner = this;
    }
    m_mask = std::move(mask);
    noteChange(SubtreeChange);
    if (m_mask)
        m_mask->noteChange(0);  // display or layout it asked for before it became the mask
}

void GraphicsLayer::setFalseColor(std::optional<FalseColor> falseColor)
{
    m_falseColor = std::move(falseColor);
    noteChange(SubtreeChange);
}

// Display and layout

void GraphicsLayer::setNeedsDisplay()
{
    m_needsDisplay = true;
    m_needsPartialDisplay = false;
    noteChange(0);
    displayRequested(QRectF());
}

void GraphicsLayer::setNeedsDisplayInRect(const QRectF& rect)
{
    if (m_needsDisplay && !m_needsPartialDisplay)
        return;  // all of it is drawn again anyway
    m_partialRect = m_needsDisplay ? m_partialRect | rect : rect;
    m_needsDisplay = true;
    m_needsPartialDisplay = true;
    noteChange(0);
    displayRequested(rect);
}

bool GraphicsLayer::displayPartially()
{
    const double s = m_drawnScale;
    const QRectF b = drawingBounds();
    const QSize pixels(int(std::ceil(b.width() * s - 1e-6)), int(std::ceil(b.height() * s - 1e-6)));
    const double scale = contentsScale() > 0 ? contentsScale() : 1;
    if (m_drawn.isNull() || m_drawn.size() != pixels || scale != s || m_mask || m_falseColor
        || (m_shadowOpacity > 0 && m_shadowColor.alpha() > 0))
        return false;
    const QTransform toPixels(s, 0, 0, -s, -b.x() * s, (b.y() + b.height()) * s);
    const QRect area = (toPixels.mapRect(m_partialRect & b) & QRectF(m_drawn.rect())).toAlignedRect();
    m_partialRect = area.isEmpty() ? QRectF() : toPixels.inverted().mapRect(QRectF(area));
    if (area.isEmpty())
        return true;
    m_drawn.detach();  // a drawing kept for a look is the other layers' too
    QPainter qp(&m_drawn);
    qp.setCompositionMode(QPainter::CompositionMode_Source);
    qp.fillRect(area, Qt::transparent);
    qp.setCompositionMode(QPainter::CompositionMode_SourceOver);
    qp.setClipRect(area);
    qp.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    qp.setTransform(toPixels);
    Painter painter(qp, s);
    drawContents(painter);
    return true;
}

void GraphicsLayer::displayIfNeeded()
{
    if (!m_needsDisplay)
        return;
    m_needsDisplay = false;
    m_needsPartialDisplay = false;
    display();
    noteChange(ContentChange);
}

void GraphicsLayer::drawInContext(Painter& painter)
{
    if (m_delegate)
        m_delegate->drawLayer(*this, painter);
}

namespace {

// The drawings of the looks in use (drawingKey, with the drawing's area
// and scale); interface thread only. A layer's copy keeps the pixels
// alive; those no layer holds any longer go at the next sweep, which comes
// when the store has doubled, so its upkeep costs little per drawing
// however many looks there are.
struct KeptDrawings {
    QHash<QString, QImage> byLook;
    qsizetype sweepAt = 64;
};
KeptDrawings& keptDrawings()
{
    static KeptDrawings kept;
    return kept;
}

// The key, then each value's bits as four characters: exact, and a box per
// edit scrolled each frame formats no numbers.
QString lookOf(const QString& key, const QRectF& area, double scale)
{
    // Appended at once: thousands of layers are looked up each frame.
    std::array<QChar, 20> tail;
    std::size_t n = 0;
    for (const double v : {area.x(), area.y(), area.width(), area.height(), scale}) {
        quint64 bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 4; ++i)
            tail[n++] = QChar(ushort(bits >> (16 * i)));
    }
    QString look;
    look.reserve(key.size() + qsizetype(n));
    look += key;
    look.append(tail.data(), qsizetype(n));
    return look;
}

void keepDrawing(const QString& look, const QImage& image)
{
    auto& kept = keptDrawings();
    if (kept.byLook.size() >= kept.sweepAt) {
        kept.byLook.removeIf([](const auto& entry) { return entry.value().isDetached(); });
        kept.sweepAt = std::max<qsizetype>(64, 2 * kept.byLook.size());
    }
    kept.byLook.insert(look, image);
}

}  // namespace

void GraphicsLayer::forgetUnusedDrawings()
{
    keptDrawings().byLook.removeIf([](const auto& entry) { return entry.value().isDetached(); });
}

void GraphicsLayer::display()
{
    const double s = contentsScale() > 0 ? contentsScale() : 1;
    const double lastScale = std::exchange(m_drawnScale, s);
    const QRectF b = drawingBounds();
    const QSize pixels(int(std::ceil(b.width() * s - 1e-6)), int(std::ceil(b.height() * s - 1e-6)));
    // The last drawing's pixels, when of the same size and not shared, take
    // the new one: a redraw at each scroll step then costs no allocation and
    // no fresh pages.
    QImage reused = std::exchange(m_drawn, QImage());
    if (pixels.isEmpty()) {
        m_drawnBuffer.release();
        return;
    }
    const QString key = drawingKey();
    const QString look = key.isEmpty() ? QString() : lookOf(key, b, s);
    if (!look.isEmpty()) {
        const auto& kept = keptDrawings().byLook;
        if (const auto found = kept.constFind(look); found != kept.cend()) {
            m_drawn = *found;
            return;
        }
    }
    QImage image;
    std::optional<QPainter> qp;
    struct Done {
        bool& kept;
        ~Done() { kept = false; }
    } done{m_drawingKept};
    Painter painter(
        [&]() -> QPainter* {
            // A drawing of its own takes the kept buffer, also at a new size
            // (a window resized); one shared by a look is made to measure.
            if (look.isEmpty()) {
                const bool over = !reused.isNull() && reused.size() == pixels && lastScale == s
                                  && displaysOverKeptDrawing();
                const uchar* const bits = reused.constBits();
                const quint64 generation = m_drawnBuffer.generation();
                reused = QImage();
                image = m_drawnBuffer.image(pixels);
                m_drawingKept = over && m_drawnBuffer.generation() == generation && image.constBits() == bits;
            } else if (reused.size() == pixels && reused.format() == QImage::Format_ARGB32_Premultiplied
                       && reused.isDetached()) {
                image = std::move(reused);
            } else {
                image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            }
            if (!m_drawingKept)
                image.fill(Qt::transparent);
            qp.emplace(&image);
            qp->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
            // y-up points -> pixels with the top row at the bounds' top.
            qp->setTransform(QTransform(s, 0, 0, -s, -b.x() * s, (b.y() + b.height()) * s));
            return &*qp;
        },
        s);
    drawContents(painter);
    if (qp) {
        qp->end();
        m_drawn = std::move(image);
        if (!look.isEmpty())
            keepDrawing(look, m_drawn);
    } else {
        m_drawnBuffer.release();  // drew nothing: holds no pixels
    }
}

void GraphicsLayer::setNeedsLayout()
{
    m_needsLayout = true;
    noteChange(0);
}

void GraphicsLayer::layoutIfNeeded()
{
    if (!m_needsLayout)
        return;
    m_needsLayout = false;
    layOut(*this);
}

void GraphicsLayer::layoutSublayers()
{
    if (m_delegate)
        m_delegate->layoutSublayersOfLayer(*this);
}

// Hit testing and conversions

GraphicsLayer* GraphicsLayer::hitTest(QPointF point)
{
    if (m_hidden)
        return nullptr;
    const QPointF local = convertPointFromSuperlayer(point);
    if (m_masksToBounds && !containsPoint(local))
        return nullptr;
    for (auto it = m_sublayers.rbegin(); it != m_sublayers.rend(); ++it)
        if (GraphicsLayer* hit = (*it)->hitTest(local))
            return hit;
    return containsPoint(local) ? this : nullptr;
}

bool GraphicsLayer::containsPoint(QPointF p) const
{
    return p.x() >= m_bounds.left() && p.x() < m_bounds.right() && p.y() >= m_bounds.top() && p.y() < m_bounds.bottom();
}

QPointF GraphicsLayer::convertPointFromSuperlayer(QPointF point) const
{
    // Most layers are only moved: a subtraction, not a matrix inverted.
    if (m_transform.isIdentity())
        return point - QPointF(m_position.x() - (m_bounds.x() + m_anchorPoint.x() * m_bounds.width()),
                               m_position.y() - (m_bounds.y() + m_anchorPoint.y() * m_bounds.height()));
    return transformToSuperlayer().inverted().map(point);
}

QTransform GraphicsLayer::transformToTree() const
{
    QTransform t = transformToSuperlayer();
    for (const GraphicsLayer* l = owner(); l; l = l->owner())
        t = t * l->transformToSuperlayer();
    return t;
}

QPointF GraphicsLayer::convertPointToLayer(QPointF point, const GraphicsLayer* layer) const
{
    const QPointF outer = transformToTree().map(point);
    return layer ? layer->transformToTree().inverted().map(outer) : outer;
}

QPointF GraphicsLayer::convertPointFromLayer(QPointF point, const GraphicsLayer* layer) const
{
    const QPointF outer = layer ? layer->transformToTree().map(point) : point;
    return transformToTree().inverted().map(outer);
}

QRectF GraphicsLayer::convertRectToLayer(const QRectF& rect, const GraphicsLayer* layer) const
{
    QTransform t = transformToTree();
    if (layer)
        t = t * layer->transformToTree().inverted();
    return t.mapRect(rect);
}

QRectF GraphicsLayer::convertRectFromLayer(const QRectF& rect, const GraphicsLayer* layer) const
{
    QTransform t = layer ? layer->transformToTree() : QTransform();
    t = t * transformToTree().inverted();
    return t.mapRect(rect);
}

std::optional<QCursor> GraphicsLayer::cursorWithModifiers(Qt::KeyboardModifiers) const { return std::nullopt; }

// Rendering

void GraphicsLayer::renderInContext(Painter& painter) const
{
    QPainter& p = painter.qpainter();
    p.save();
    // A copy: QPainter::transform() refers to the painter's own state, which
    // each layer drawn moves, and every sublayer is placed from this.
    const QTransform toDevice = p.transform();
    LayerCompositor::Context ctx{UiClock::shared().now(), toDevice.mapRect(m_bounds).adjusted(-1, -1, 1, 1), false,
                                 {}, LayerCompositor::repeatsFor(p), LayerCompositor::imageOf(p)};
    LayerCompositor::allowDirectBlends(ctx, p, nullptr);
    LayerCompositor::render(*this, p, toDevice, 1, ctx);
    p.restore();
}

QImage GraphicsLayer::renderImage(double scale) const
{
    const QSize pixels(int(std::ceil(m_bounds.width() * scale - 1e-6)), int(std::ceil(m_bounds.height() * scale - 1e-6)));
    QImage image(pixels.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    p.setTransform(QTransform(scale, 0, 0, -scale, -m_bounds.x() * scale, (m_bounds.y() + m_bounds.height()) * scale));
    Painter painter(p, scale);
    renderInContext(painter);
    return image;
}

void GraphicsLayer::commit(std::vector<QRectF>& damage, std::vector<OwnDamage>* own)
{
    for (int pass = 0; pass < 8 && LayerCompositor::layout(*this); ++pass) {
    }
    LayerCompositor::display(*this, m_host ? m_host->hostContentsScale() : 1);
    LayerCompositor::damage(*this, QTransform(), true, m_host, damage, own);
}

void GraphicsLayer::composite(QPainter& painter, const QTransform& outerToDevice, const QRectF& clip, double time,
                              BackdropKeeper* backdrops) const
{
    LayerCompositor::Context ctx{time, clip, true, outerToDevice.inverted().mapRect(clip),
                                 LayerCompositor::repeatsFor(painter), LayerCompositor::imageOf(painter)};
    LayerCompositor::allowDirectBlends(ctx, painter, &clip);
    ctx.backdrops = backdrops;
    ctx.outerToDevice = outerToDevice;
    LayerCompositor::render(*this, painter, transformToSuperlayer() * outerToDevice, 1, ctx);
}

bool GraphicsLayer::compositeFrom(const GraphicsLayer& layer, QPainter& painter, const QTransform& outerToDevice,
                                  const QRectF& clip, double time) const
{
    LayerCompositor::Context ctx{time, clip, true, outerToDevice.inverted().mapRect(clip),
                                 LayerCompositor::repeatsFor(painter), LayerCompositor::imageOf(painter)};
    LayerCompositor::allowDirectBlends(ctx, painter, &clip);
    return LayerCompositor::renderFrom(*this, layer, painter, transformToSuperlayer() * outerToDevice, ctx);
}

void GraphicsLayer::setKeepsBackdrop(bool keeps)
{
    if (keeps == m_keepsBackdrop)
        return;
    m_keepsBackdrop = keeps;
    // Siblings once alike with it are compared again.
    noteChange(SubtreeChange);
}

// Animation

void GraphicsLayer::addAnimation(LayerAnimation animation, const QString& key)
{
    if (animation.beginTime < 0)
        animation.beginTime = UiClock::shared().now();
    removeAnimationForKey(key);
    m_animations.emplace_back(key, std::move(animation));
    noteChange(SubtreeChange);  // the commit tells the host, which keeps redrawing
}

void GraphicsLayer::removeAnimationForKey(const QString& key)
{
    const auto it = std::find_if(m_animations.begin(), m_animations.end(), [&](const auto& a) { return a.first == key; });
    if (it == m_animations.end())
        return;
    m_animations.erase(it);
    noteChange(SubtreeChange);
}

const LayerAnimation* GraphicsLayer::animationForKey(const QString& key) const
{
    for (const auto& [k, a] : m_animations)
        if (k == key)
            return &a;
    return nullptr;
}

bool GraphicsLayer::updateAnimations(double time)
{
    const auto before = m_animations.size();
    std::erase_if(m_animations, [time](const auto& a) { return !a.second.valueAt(time).has_value(); });
    if (m_animations.size() != before)
        noteChange(SubtreeChange);
    return !m_animations.empty();
}

double GraphicsLayer::presentationOpacity(double time) const
{
    double value = m_opacity;
    for (const auto& [key, a] : m_animations)
        if (a.keyPath == QLatin1String("opacity"))
            if (const std::optional<double> v = a.valueAt(time))
                value = *v;
    return value;
}

double GraphicsLayer::presentationOpacity() const
{
    return m_animations.empty() ? m_opacity : presentationOpacity(UiClock::shared().now());
}
