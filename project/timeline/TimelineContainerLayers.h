#pragma once
// The containers of a TimelineBar's layer tree that only hold others.

#include "platform/ui/GraphicsLayer.h"

// Its scale goes to its sublayers (waveforms, labels, edit boxes).
class ScaleSharingLayer : public GraphicsLayer {
public:
    void setContentsScale(double scale) override { shareContentsScale(*this, scale); }
    // Sets `scale` on `layer` (as a GraphicsLayer) and its sublayers.
    static void shareContentsScale(GraphicsLayer& layer, double scale);
};

// Only its sublayers take clicks, never the container itself.
class SublayerHitsLayer : public GraphicsLayer {
public:
    GraphicsLayer* hitTest(QPointF point) override;
};

// The shadow frame over the waveform area never takes a click.
class InnerShadowLayer : public GraphicsLayer {
public:
    GraphicsLayer* hitTest(QPointF) override { return nullptr; }
};
