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
    // `clip` lies within the area.
    void addBelow(const QRect& clip, const std::vector<QLineF>& lines, const QColor& color);
    void finish();

private:
    int find(int column, int row);

    Target m_target;
    QRect m_area;
    // Per pixel, column by column: what still shows through from below,
    // then the premultiplied ink (0...255) so far.
    std::vector<float> m_pixels;
    // Per pixel, the next row at or below it that still takes ink (a
    // union-find over the column, path-halved).
    std::vector<int> m_next;
};

}  // namespace WaveformRaster
