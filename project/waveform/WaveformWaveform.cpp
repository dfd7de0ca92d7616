/*
 * Chooses the colour a layer's waveform is drawn in, from the colour table.
 */
#include "project/waveform/WaveformWaveform.h"

#include "project/document/Layer.h"
#include "project/waveform/WaveformBar.h"
#include "project/window/ColorTable.h"

// The cast is unchecked, so the timeline bar must be a WaveformBar.
WaveformBar* WaveformWaveform::bar() const { return static_cast<WaveformBar*>(timelineBar()); }

void WaveformWaveform::setBar(WaveformBar* bar) { setTimelineBar(bar); }

QColor WaveformWaveform::waveformColor(const Layer& layer) const
{
    QColor color = ColorTable::colorAtIndex(qsizetype(layer.colorIndex()));
    // An index that yields no valid colour gets a dark blue.
    if (!color.isValid())
        color = QColor::fromRgbF(0.15f, 0.15f, 0.5f, 1.0f);
    if (!layer.isCurrent())
        color.setAlphaF(0.25f);
    return color;
}
