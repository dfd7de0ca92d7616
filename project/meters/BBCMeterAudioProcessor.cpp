#include "project/meters/BBCMeterAudioProcessor.h"

#include "platform/vector/Vector.h"

#include <cmath>

QBL_REGISTER_CLASS(BBCMeterAudioProcessor, QBLAudioProcessor);

float BBCMeterAudioProcessor::detect(const float* sum, uint64_t frames) const
{
    return Vector::maximumMagnitude(sum, frames);
}

float BBCMeterAudioProcessor::ballistics(float reading, float detected, double seconds) const
{
    // The exponents in double, the powers in single precision.
    if (detected >= reading)
        return (reading - detected) * std::pow(0.2f, float(seconds * 200)) + detected;
    return (reading - detected) * std::pow(0.1f, float(seconds / 2.85)) + detected;
}
