/*
 * Moves the reading toward the block's RMS by an exponential step set by the block's duration.
 */
#include "project/meters/VUMeterAudioProcessor.h"

#include "platform/vector/Vector.h"

#include <cmath>

QBL_REGISTER_CLASS(VUMeterAudioProcessor, QBLAudioProcessor);

float VUMeterAudioProcessor::follow(float reading, const float* sum, uint64_t frames, double rate) const
{
    const float detected = Vector::rms(sum, frames);
    // The exponent in double, the power in single precision.
    const float exponent = float(double(frames) / rate * (10.0 / 3.0));
    // For 0.3 s of frames the exponent is 1, leaving 1 % of the old distance.
    return (reading - detected) * std::pow(0.01f, exponent) + detected;
}
