#pragma once
// The waveform of one model layer in the waveform bar, in the colour of the
// layer's colour index (faint unless current).

#include "project/timeline/TimelineWaveform.h"

class WaveformBar;

class WaveformWaveform : public TimelineWaveform {
public:
    WaveformBar* bar() const;
    void setBar(WaveformBar* bar);

protected:
    QColor waveformColor(const Layer& layer) const override;
};
