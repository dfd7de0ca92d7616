#pragma once
// Drawing in the layers' y-up points. The painter's coordinates grow upwards;
// text and images still come out upright. A font's point size is in these
// points (12-point text is 12 points from baseline to baseline's em above),
// whatever the target's dots per inch.

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

class QBrush;
class QFontMetricsF;
class QImage;
class QPainter;
class QPainterPath;
class QPen;
class QTransform;
class Painter;

// A tile repeated over a stroke or fill: `cellSize` points, drawn once per
// scale by `draw` in y-up cell coordinates (origin at the cell's lower left).
class Pattern {
public:
    Pattern(QSizeF cellSize, std::function<void(Painter&)> draw);
    ~Pattern();
    QSizeF cellSize() const { return m_cellSize; }
    // The tile rendered at `scale` pixels per point (cached per scale).
    const QImage& tile(qreal scale) const;

private:
    QSizeF m_cellSize;
    std::function<void(Painter&)> m_draw;
    mutable std::unique_ptr<QImage> m_tile;
    mutable qreal m_tileScale = 0;
};

class Painter {
public:
    // Draws through `painter`, whose transform already maps y-up points.
    explicit Painter(QPainter& painter, qreal contentsScale = 1);
    // Begins drawing only when first used: a layer that draws nothing costs
    // no image. `begin` returns the painter set up for y-up points.
    Painter(std::function<QPainter*()> begin, qreal contentsScale);
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    // Whether anything was drawn through a lazily begun painter.
    bool hasBegun() const { return m_painter != nullptr; }
    // The underlying painter in y-up points; text and images drawn through
    // it directly come out mirrored.
    QPainter& qpainter();
    // Pixels per point of the target (one device pixel is 1 / contentsScale).
    qreal contentsScale() const { return m_scale; }

    void save();
    void restore();
    void translate(qreal dx, qreal dy);
    void scale(qreal sx, qreal sy);
    void rotate(qreal radians);  // counter-clockwise, as the y-up axes turn
    void clipToRect(const QRectF& rect);
    void clipToPath(const QPainterPath& path);
    void setAntialiasing(bool on);

    void fillRect(const QRectF& rect, const QColor& color);
    void fillPath(const QPainterPath& path, const QBrush& brush);
    void strokePath(const QPainterPath& path, const QPen& pen);
    void strokePath(const QPainterPath& path, const QColor& color, qreal width);
    void strokeLine(QPointF from, QPointF to, const QColor& color, qreal width);
    // A linear gradient from `start` to `end` with colours at the locations
    // 0...1 (evenly spread when `locations` is empty), filling `path`.
    void fillLinearGradient(const QPainterPath& path, QPointF start, QPointF end, const QList<QColor>& colors,
                            const QList<qreal>& locations = {});

    // Pattern strokes and fills; the pattern's cell grid starts at `phase`.
    void strokePath(const QPainterPath& path, qreal width, const Pattern& pattern, QPointF phase, qreal alpha = 1);
    void fillPath(const QPainterPath& path, const Pattern& pattern, QPointF phase, qreal alpha = 1);

    // One line of text whose baseline starts at `origin`, upright.
    void drawText(QPointF origin, const QString& text, const QFont& font, const QColor& color);
    // The image upright in `rect`.
    void drawImage(const QRectF& rect, const QImage& image);

    // Metrics of a font whose size is in points as above.
    static QFontMetricsF fontMetrics(const QFont& font);
    // The font to hand to a QPainter on `device` for the same size in points.
    static QFont deviceFont(const QFont& font, qreal deviceDpiY);

private:
    QPainter* m_painter = nullptr;
    std::function<QPainter*()> m_begin;
    qreal m_scale = 1;
};

// Appends an arc of the ellipse in `rect` to `path`, in y-up points: angles
// in degrees turn counter-clockwise from the positive x axis as the y-up axes
// do, a negative sweep clockwise. (QPainterPath's own angles assume y down
// and would sweep the other way here.)
void arcTo(QPainterPath& path, const QRectF& rect, qreal startAngle, qreal sweepLength);

// Draws `image` upright into the y-up `rect` of a painter whose transform maps
// y-up coordinates (used by the layer compositor as well).
void drawImageUpright(QPainter& painter, const QRectF& rect, const QImage& image);
// Only `source` (pixels, top row first) of the image, into `rect`.
void drawImageUpright(QPainter& painter, const QRectF& rect, const QImage& image, const QRect& source);

// x * a / 255 for each channel of a premultiplied pixel, rounded as Qt's
// raster engine rounds it, so a blend written without the painter gives
// its very pixels.
inline unsigned byteMul(unsigned x, unsigned a)
{
    unsigned t = (x & 0xff00ffu) * a;
    t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return x | t;
}

// What drawImageUpright(painter, rect, image, source) draws where it lands
// one for one on whole pixels, written into `device` (the painter's image,
// of premultiplied ARGB at a whole pixel ratio) without the painter: its
// transform, opacity and clip (in `device`'s pixels; the painter's must be
// that rectangle and its blend source-over) are given. The same pixels in
// one pass, where the painter takes a call per band of rows (label lines
// by the thousand). False, drawing nothing, where it cannot.
bool blendImageUpright(const QImage& device, const QRect& clip, const QTransform& transform, double opacity,
                       const QRectF& rect, const QImage& image, const QRect& source);

// Where blendImageUpright puts the image: the device pixels it writes
// (`drawn`, empty for none), the image's pixel that lands on drawn's top
// left, and the engine's opacity in 256ths. None where it cannot.
struct UprightPlace {
    QRect drawn;
    QPoint from;
    int alpha = 0;
};
std::optional<UprightPlace> placeImageUpright(const QImage& device, const QRect& clip, const QTransform& transform,
                                              double opacity, const QRectF& rect, const QImage& image,
                                              const QRect& source);

// painter.fillRect(rect, color) for a rectangle in the painter's untransformed
// coordinates, drawn in bands of rows when it blends (the same pixels).
void fillRectInBands(QPainter& painter, const QRectF& rect, const QColor& color);
