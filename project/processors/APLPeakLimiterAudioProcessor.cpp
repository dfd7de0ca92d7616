/*
 * Binds the base class to the built-in peak limiter unit; the component is set only if the base
 * initialization succeeded.
 */
#include "project/processors/APLPeakLimiterAudioProcessor.h"

#include "platform/audiounits/BuiltInUnits.h"

QBL_REGISTER_CLASS(APLPeakLimiterAudioProcessor, APLAudioUnitAudioProcessor);

bool APLPeakLimiterAudioProcessor::init(QBLErrorRef* error)
{
    return APLAudioUnitAudioProcessor::init(error)
        && setComponent(kAudioUnitType_Effect, BuiltInUnits::kPeakLimiter, kAudioUnitManufacturer_Apple, error);
}

std::vector<APLAudioUnitAudioProcessor::KeyedParameter> APLPeakLimiterAudioProcessor::keyedParameters() const
{
    // Must list the same numbers as the header's accessors.
    return {{"attackTime", 0}, {"decayTime", 1}, {"preGain", 2}};
}
