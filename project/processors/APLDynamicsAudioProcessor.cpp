/*
 * Binds the base class to the built-in dynamics effect unit and gives its parameters the string
 * keys by which they are reached by name.
 */
#include "project/processors/APLDynamicsAudioProcessor.h"

#include "platform/audiounits/BuiltInUnits.h"

QBL_REGISTER_CLASS(APLDynamicsAudioProcessor, APLAudioUnitAudioProcessor);

bool APLDynamicsAudioProcessor::init(QBLErrorRef* error)
{
    return APLAudioUnitAudioProcessor::init(error)
        && setComponent(kAudioUnitType_Effect, BuiltInUnits::kDynamics, kAudioUnitManufacturer_Apple, error);
}

std::vector<APLAudioUnitAudioProcessor::KeyedParameter> APLDynamicsAudioProcessor::keyedParameters() const
{
    // The numbers must stay those of the header's accessors, so that key and accessor reach the
    // same parameter.
    return {{"compressionThreshold", 0}, {"compressionHeadroom", 1}, {"expansionRatio", 2}, {"expansionThreshold", 3}, {"attackTime", 4}, {"releaseTime", 5}, {"outputGain", 6}, {"currentGain", 1000}};
}
