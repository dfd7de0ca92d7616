#pragma once
// A layer that fills and strokes a path (y-up, in its own coordinates); the
// path may reach beyond the bounds.

#include "platform/ui/GraphicsLayer.h"

#include <QPainterPath>

class ShapeLayer : public GraphicsLayer {
public:
    ShapeLayer();
    static std::shared_ptr<ShapeLayer> layer() { return std::make_shared<ShapeLayer>(); }

    QPainterPath path() const { return m_path; }
    void setPath(const QPainterPath& path);
    QColor fillColor() const { return m_fillColor; }  // invalid: no fill
    void setFillColor(const QColor& color);
    QColor strokeColor() const { return m_strokeColor; }  // invalid: no stroke
    void setStrokeColor(const QColor& color);
    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double width);

    QRectF drawingBounds() const override;
    void drawInContext(Painter& painter) override;

private:
    QPainterPath m_path;
    QColor m_fillColor = Qt::black;
    QColor m_strokeColor;
    double m_lineWidth = 1;
};
