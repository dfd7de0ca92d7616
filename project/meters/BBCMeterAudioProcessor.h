#pragma once
// The BBC peak programme meter: the magnitude of the summed channels,
// integrated sample by sample, rising to 80 % of a step within 5 ms and
// falling 20 dB in 2.85 s.

#include "project/meters/SummedChannelsMeterAudioProcessor.h"

class BBCMeterAudioProcessor : public SummedChannelsMeterAudioProcessor {
public:
    QBL_CLASS(BBCMeterAudioProcessor)

protected:
    float follow(float reading, const float* sum, uint64_t frames, double rate) const override;
};
