#pragma once
// The solid style's column strokes written straight into the pixels of the
// image a painter draws on, with the rows and coverage Qt's antialiased
// rasterizer gives a one-point-wide vertical line: the picture QPainter
// draws, without its stroker and span machinery per line. A stack of such
// waveforms (a run of background waveforms over one another) composites
// topmost first: a pixel that what lies above already hides to less than a
// level step takes no more ink, so a thousand waveforms cost little more
// than the few dozen that show at any pixel.

#include <QColor>
#include <QLineF>
#include <QRect>

#include <cstdint>
#include <optional>
#include <vector>

class Painter;
class QImage;

namespace WaveformRaster {

// Where a painter's y-up points land in its image: x * scale + dx,
// -y * scale + dy. Only for targets written here as QPainter would: an
// ARGB32 premultiplied image, source-over at full opacity, whole scale and
// offsets, clipped (if at all) to a rectangle of whole pixels.
struct Target {
    QImage* image = nullptr;
    int scale = 1;
    int dx = 0;
    int dy = 0;
    QRect clip;  // device pixels
};
std::optional<Target> targetOf(Painter& painter);

// The device pixels of `rect` (y-up points) within the target's clip; none
// when its edges fall between pixels (QPainter would blend the cut).
std::optional<QRect> deviceClip(const Target& target, const QRectF& rect);

// Strokes `lines` (vertical, one point wide, flat caps, as the solid style
// draws them) in `color` within `clip`, blended one by one as QPainter does.
void strokeColumns(const Target& target, const QRect& clip, const std::vector<QLineF>& lines, const QColor& color);

// A stack of waveforms composited topmost first into `clip` of the image,
// over what it holds: `addBelow` each one's lines under those added so far,
// then `finish`.
class Stack {
public:
    Stack(const Target& target, const QRect& area);
    ~Stack();
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;
    // `clip` lies within the area.
    void addBelow(const QRect& clip, const std::vector<QLineF>& lines, const QColor& color);
    // The same lines once in each of `colors`, each under the one before:
    // waveforms alike but for their colour, as many addBelow calls would
    // add them, a stroke rasterized once and its columns left as soon as
    // one of them takes no more ink.
    void addBelow(const QRect& clip, const std::vector<QLineF>& lines, const std::vector<QColor>& colors);
    // For each line of `bounds` (vertical; y-up points), which holds the
    // stroke a waveform may draw there: whether any pixel of `clip` that
    // stroke could reach still shows, so its value is worth reading.
    void markShowing(const QRect& clip, const std::vector<QLineF>& bounds, std::vector<char>& showing);
    // For a run of columns whose reach lines (as for markShowing) stand at
    // x = `firstX`...`lastX`, each reaching from at most `low` to at least
    // `innerLow` up and from at least `innerHigh` to at most `high`: true
    // when markShowing would find every one of them hidden. One look at
    // the rows they could all reach, so under thousands of waveforms a run
    // costs what a column does; false tells nothing.
    bool hiddenRun(const QRect& clip, double firstX, double lastX, double low, double high, double innerLow,
                   double innerHigh);
    // For columns whose reach lines stand at x = `firstX`...`lastX`, each
    // within `low`...`high`: true when every pixel of `clip` any of them
    // could reach lies hidden, so their strokes would change no pixel (a
    // column reaching no pixel of the clip draws none). False tells nothing.
    bool hiddenReach(const QRect& clip, double firstX, double lastX, double low, double high);
    // Whether any pixel is hidden yet: till then every stroke shows.
    bool hidesAny() const { return m_hidesAny; }
    // Which stack this is, and how many waveforms it took: a look's
    // answer holds while both are the same.
    std::uint64_t serial() const { return m_serial; }
    std::uint64_t added() const { return m_added; }
    // Blends the stack over the image's pixels; `overClear` when those are
    // all clear (a drawing cleared for it), so each span is worked out once.
    void finish(bool overClear = false);

    // A run of rows of one column, from `start` to the next span's, whose
    // pixels took the same ink: what still shows through from below, then
    // the premultiplied ink (0...255) so far.
    struct Span {
        int start;
        float t, r, g, b;
    };

private:
    // Inks rows `first`...`last` of `column`: the first, the middle ones
    // and the last at their coverage.
    // One colour's premultiplied components and alpha, 0...1.
    struct Ink {
        float r, g, b, alpha;
    };
    // False when the stroke took no ink (every pixel it covers hidden).
    bool inkStroke(std::vector<Span>& column, std::size_t& hint, int first, int last, const float coverage[3],
                   const Ink& ink, bool& hides) const;
    // addBelow's strokes of lines `begin`...`end` within `within` in each
    // ink in turn; `hides` set when a pixel turned hidden.
    void addLines(const QRect& within, const QLineF* begin, const QLineF* end, const std::vector<Ink>& inks,
                  bool& hides);
    void finishColumns(uchar* bits, int from, int to, bool overClear) const;
    // The device pixels of range `range` of the area: the stack's columns
    // are shared among threads in ranges (see ColumnWorkers), each
    // touching only its own columns' spans, hints and blocks.
    QRect rangeRect(int range) const;
    // Whether every pixel within `within` that the rasterizer could reach
    // for the line from `a` to `b` (device pixels) lies hidden already.
    bool hiddenLine(const QRect& within, QPointF a, QPointF b);
    // The device columns and rows the rasterizer could reach for a vertical
    // line at device x `x` from row `top` to `bottom` (unclipped); false
    // when it lies too far off `within` to tell.
    bool reachOf(const QRect& within, double x, double top, double bottom, int& x0, int& x1, int& y0, int& y1) const;
    // Whether rows y0...y1 (of the area) of device columns x0...x1 are all
    // hidden, kept for the next look where they are.
    bool hiddenRows(int x0, int x1, int y0, int y1);

    Target m_target;
    QRect m_area;
    // Per column, its spans top to bottom, from row 0 to the area's height:
    // a waveform's stroke covers its middle rows alike, so a stack of
    // strokes costs a few spans a column, not a pixel each. Kept from
    // stack to stack of the thread (see Stack::Stack).
    std::vector<std::vector<Span>>* m_columns = nullptr;
    std::vector<std::vector<Span>> m_own;
    // Per column, the span a look last found: strokes of a column come
    // back to it.
    std::vector<std::size_t> m_hints;
    // Per column, rows found hidden through (none when the first lies past
    // the last): a hidden pixel takes no more ink, so they stay hidden, and
    // the strokes of thousands of waveforms fall within them.
    std::vector<int> m_hiddenFirst, m_hiddenLast;
    // Per block of 32 columns, the rows those hold hidden in every column
    // of it (worked out again after a change), so a look across many
    // columns takes a block at a time.
    static constexpr int Block = 32;
    std::vector<int> m_blockFirst, m_blockLast;
    std::vector<char> m_blockStale;
    std::vector<Ink> m_inks;
    bool m_hidesAny = false;
    std::uint64_t m_serial = 0, m_added = 0;
    int m_rangeWidth = 0;  // device columns; 0: one range
    int m_ranges = 1;
    std::vector<char> m_rangeHides;
};

}  // namespace WaveformRaster
