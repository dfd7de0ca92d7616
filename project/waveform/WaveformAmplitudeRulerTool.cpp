/*
 * Turns the height of a press on the vertical ruler into a channel index and writes the layer's
 * channel selection back in one call, leaving it alone when the press falls outside the lanes.
 */
#include "project/waveform/WaveformAmplitudeRulerTool.h"

#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/MouseEvent.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"

#include <algorithm>
#include <cmath>

void WaveformAmplitudeRulerTool::mouseDown(const MouseEvent& event)
{
    WaveformBar& bar = m_bar;
    const auto ws = bar.currentWorkspace();
    const auto layer = ws ? ws->currentLayer() : nullptr;
    const GraphicsLayer* ruler = bar.verticalRulerLayer().get();
    if (!bar.allowSeparateChannelSelection() || !layer || !ruler)
        return;
    const qsizetype n = layer->countOfChannels();
    const QPointF p = bar.convertPointToLayer(event.point, ruler);
    const double w = ruler->frame().width(), h = ruler->frame().height();
    if (n <= 0 || h <= 50 || !QRectF(0, 25, w, h - 50).contains(p))
        return;
    // Channel 0 has the largest y, and the 25 points at either end belong to no lane. With h = 250
    // and two channels a lane is 100 high, so a press at y = 75 gives row 150 and channel 1.
    const double row = std::round(h - p.y() - 25);
    // Clamped: the rectangle's bottom edge rounds onto the lane below the last.
    const auto channel = IndexSet::Index(std::clamp<qsizetype>(qsizetype(row / ((h - 50) / double(n))), 0, n - 1));
    IndexSet indexes = layer->selectionRangeChannelIndexes();
    if (event.isShiftKeyDown()) {
        indexes.addIndex(channel);
    } else if (event.isCommandKeyDown()) {
        if (!indexes.containsIndex(channel))
            indexes.addIndex(channel);
        else if (indexes.count() > 1)
            indexes.removeIndex(channel);
    } else {
        indexes = IndexSet(channel);
    }
    layer->setSelectionRangeChannelIndexes(indexes);
}
