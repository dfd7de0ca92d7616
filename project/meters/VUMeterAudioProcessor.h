#pragma once
// The VU meter: the RMS of the summed channels with a 300 ms integration
// (99 % of a step in 0.3 s, rising and falling alike).

#include "project/meters/SummedChannelsMeterAudioProcessor.h"

class VUMeterAudioProcessor : public SummedChannelsMeterAudioProcessor {
public:
    QBL_CLASS(VUMeterAudioProcessor)

protected:
    float follow(float reading, const float* sum, uint64_t frames, double rate) const override;
};
