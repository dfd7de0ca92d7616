#pragma once
// The BBC peak programme meter: the largest magnitude of the summed
// channels, rising to 80 % of a step within 5 ms and falling 20 dB in 2.85 s.

#include "project/meters/SummedChannelsMeterAudioProcessor.h"

class BBCMeterAudioProcessor : public SummedChannelsMeterAudioProcessor {
public:
    QBL_CLASS(BBCMeterAudioProcessor)

protected:
    float detect(const float* sum, uint64_t frames) const override;
    float ballistics(float reading, float detected, double seconds) const override;
};
