#pragma once
// A time ruler: ticks and labels of grid lines along the top 24 points of the
// layer, and grid lines down from the major ticks. It draws from its
// properties only (setters store, nothing more); the owner calls
// setNeedsDisplay after changing them.

#include "platform/ui/GraphicsLayer.h"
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
    void drawInContext(Painter& painter) override;

    // The system font at 11 points.
    static QFont smallSystemFont();
    // Where text drawn "at" `origin` (its line's lower left, as the rulers and
    // read-outs place it) has its baseline.
    static QPointF baselineForOrigin(QPointF origin, const QFont& font);

private:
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
