// The model-free rulers: ticks, labels and grid lines probed in their pixels.

#include "project/waveform/layers/HorizontalRulerLayer.h"
#include "project/waveform/layers/VerticalRulerLayer.h"
#include "tests/support/UiTestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

QImage render(GraphicsLayer& layer, double scale = 1)
{
    layer.setContentsScale(scale);
    layer.setNeedsDisplay();
    layer.displayIfNeeded();
    return layer.renderImage(scale);
}

}  // namespace

