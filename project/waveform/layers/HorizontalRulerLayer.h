#pragma once
// A time ruler: ticks and labels of grid lines along the top 24 points of the
// layer, and grid lines down from the major ticks. It draws from its
// properties only (setters store, nothing more); the owner calls
// setNeedsDisplay after changing them. The layer itself holds no image: its
// display draws the strip of ticks and labels into a part of the strip's
// size and places each grid line as a flat part (DrawingParts.h).

#include "platform/ui/GraphicsLayer.h"
#include "project/waveform/layers/DrawingParts.h"
#include "project/core/QBLRanges.h"
#include "project/arrangement/GridLine.h"  // a plain value; nothing of the model is linked

#include <QFont>
#include <QList>
#include <QRectF>

#include <vector>

class HorizontalRulerLayer : public GraphicsLayer {
public:
    HorizontalRulerLayer();

    // The seconds that span the layer's width.
    _NSDoubleRange range() const { return m_range; }
    void setRange(_NSDoubleRange range) { m_range = range; }
    const QList<GridLine>& grid() const { return m_grid; }
    void setGrid(const QList<GridLine>& grid) { m_grid = grid; }
    bool showRuler() const { return m_showRuler; }
    void setShowRuler(bool on) { m_showRuler = on; }
    bool showGrid() const { return m_showGrid; }
    void setShowGrid(bool on) { m_showGrid = on; }
    QColor rulerLineColor() const { return m_rulerLineColor; }
    void setRulerLineColor(const QColor& color) { m_rulerLineColor = color; }
    QColor rulerTextColor() const { return m_rulerTextColor; }
    void setRulerTextColor(const QColor& color) { m_rulerTextColor = color; }
    QColor gridColor() const { return m_gridColor; }
    void setGridColor(const QColor& color) { m_gridColor = color; }
    QFont rulerFont() const { return m_rulerFont; }
    void setRulerFont(const QFont& font) { m_rulerFont = font; }

    // Labels start no further left than this, clear of what sits over the
    // ruler's left end (a playhead's grip at the start); a label is moved in
    // by less than 10 points, so it never reaches the next one.
    double labelInset() const { return m_labelInset; }
    void setLabelInset(double inset) { m_labelInset = inset; }

    // The x of a line at `location`: the middle of a whole point column.
    double positionOfLine(double location) const;
    struct PlacedLabel {
        QRectF rect;  // y-up, in the layer's bounds
        QString text;
    };
    // The labels as drawn: a label that would overlap the one before is left out.
    std::vector<PlacedLabel> placedLabels() const;
    // Places the parts from the properties and has the strip drawn.
    void drawInContext(Painter& painter) override;
    void setContentsScale(double scale) override;
    // The parts: the strip, then the grid lines (for tests).
    const DrawingPartLayer& strip() const { return *m_strip; }
    const std::vector<std::shared_ptr<DrawingPartLayer>>& gridLines() const { return m_lines; }

    // The system font at 11 points.
    static QFont smallSystemFont();
    // Where text drawn "at" `origin` (its line's lower left, as the rulers and
    // read-outs place it) has its baseline.
    static QPointF baselineForOrigin(QPointF origin, const QFont& font);

protected:
    // Draws the top 24 points: ticks and labels (subclasses add a ground
    // under them first).
    virtual void drawStrip(Painter& painter);

private:
    std::shared_ptr<DrawingPartLayer> m_strip;
    std::vector<std::shared_ptr<DrawingPartLayer>> m_lines;
    _NSDoubleRange m_range{0, 0};
    QList<GridLine> m_grid;
    bool m_showRuler = false;
    bool m_showGrid = false;
    double m_labelInset = 0;
    QColor m_rulerLineColor;
    QColor m_rulerTextColor;
    QColor m_gridColor;
    QFont m_rulerFont;
};
