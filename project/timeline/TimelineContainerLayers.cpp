/*
 * Passes a contents scale one level down a layer tree, and keeps a container from answering a hit
 * test with itself.
 */
#include "project/timeline/TimelineContainerLayers.h"

void ScaleSharingLayer::shareContentsScale(GraphicsLayer& layer, double scale)
{
    // The qualified call skips the virtual override, which calls this function and would recurse
    // without end.
    layer.GraphicsLayer::setContentsScale(scale);
    for (const auto& sublayer : layer.sublayers())
        sublayer->setContentsScale(scale);
}

GraphicsLayer* SublayerHitsLayer::hitTest(QPointF point)
{
    GraphicsLayer* hit = GraphicsLayer::hitTest(point);
    return hit == this ? nullptr : hit;
}
