/*
 * Binds the base class to the built-in parametric EQ unit; the component is set only if the base
 * initialization succeeded.
 */
#include "project/processors/APLParametricEQAudioProcessor.h"

#include "platform/audiounits/BuiltInUnits.h"

QBL_REGISTER_CLASS(APLParametricEQAudioProcessor, APLAudioUnitAudioProcessor);

bool APLParametricEQAudioProcessor::init(QBLErrorRef* error)
{
    return APLAudioUnitAudioProcessor::init(error)
        && setComponent(kAudioUnitType_Effect, BuiltInUnits::kParametricEQ, kAudioUnitManufacturer_Apple, error);
}

std::vector<APLAudioUnitAudioProcessor::KeyedParameter> APLParametricEQAudioProcessor::keyedParameters() const
{
    // Must list the same numbers as the header's accessors.
    return {{"frequency", 0}, {"bandwidth", 1}, {"gain", 2}};
}
