#include "project/meters/VUMeterAudioProcessor.h"

#include "platform/vector/Vector.h"

#include <cmath>

QBL_REGISTER_CLASS(VUMeterAudioProcessor, QBLAudioProcessor);

float VUMeterAudioProcessor::detect(const float* sum, uint64_t frames) const
{
    return Vector::rms(sum, frames);
}

float VUMeterAudioProcessor::ballistics(float reading, float detected, double seconds) const
{
    // The exponent in double, the power in single precision.
    const float exponent = float(seconds * (10.0 / 3.0));
    return (reading - detected) * std::pow(0.01f, exponent) + detected;
}
