#include "project/meters/BBCMeterAudioProcessor.h"

#include "platform/vector/Vector.h"

#include <cmath>

QBL_REGISTER_CLASS(BBCMeterAudioProcessor, QBLAudioProcessor);

float BBCMeterAudioProcessor::follow(float reading, const float* sum, uint64_t frames, double rate) const
{
    // Sample by sample, so that a short burst reads the same in any block size.
    const double rise = std::pow(0.2, 200.0 / rate);
    const double fall = std::pow(0.1, 1.0 / (2.85 * rate));
    double r = reading;
    for (uint64_t i = 0; i < frames; ++i) {
        const double x = std::fabs(sum[i]);
        r = x + (r - x) * (x >= r ? rise : fall);
    }
    return float(r);
}
