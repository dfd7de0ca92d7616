#pragma once
// A layer filled with a linear gradient between two points given in unit
// coordinates of its bounds (0, 0 lower left; 1, 1 upper right).

#include "platform/ui/GraphicsLayer.h"

#include <QList>

class GradientLayer : public GraphicsLayer {
public:
    GradientLayer();
    static std::shared_ptr<GradientLayer> layer() { return std::make_shared<GradientLayer>(); }

    QList<QColor> colors() const { return m_colors; }
    void setColors(const QList<QColor>& colors);
    // 0...1 per colour; empty spreads the colours evenly.
    QList<qreal> locations() const { return m_locations; }
    void setLocations(const QList<qreal>& locations);
    QPointF startPoint() const { return m_start; }
    void setStartPoint(QPointF point);
    QPointF endPoint() const { return m_end; }
    void setEndPoint(QPointF point);

    void drawInContext(Painter& painter) override;

private:
    QList<QColor> m_colors;
    QList<qreal> m_locations;
    QPointF m_start{0.5, 0};
    QPointF m_end{0.5, 1};
};
