#pragma once
// Two lines through the pointer over the waveform area, one device pixel
// wide. They are three filled strips (the vertical line in two parts, so the
// crossing is covered once) that a move re-positions: a pointer move
// re-composites thin strips instead of redrawing an area-sized image.

#include "platform/ui/GraphicsLayer.h"

class WaveformCrosshairs : public GraphicsLayer {
public:
    WaveformCrosshairs();
    static QColor color();

    QPointF point() const { return m_point; }
    // In the layer's coordinates.
    void setPoint(QPointF point);
    void setBounds(const QRectF& bounds) override;
    void setContentsScale(double scale) override;
    GraphicsLayer* hitTest(QPointF) override { return nullptr; }

private:
    void placeLines();

    QPointF m_point;
    std::shared_ptr<GraphicsLayer> m_horizontal;
    std::shared_ptr<GraphicsLayer> m_below;
    std::shared_ptr<GraphicsLayer> m_above;
};
