/*
 * Typed access to the parameters of the unit: every getter and setter goes through the base class
 * by parameter number, and no value is kept here.
 */
#pragma once
// The built-in look-ahead peak limiter.

#include "project/processors/APLAudioUnitAudioProcessor.h"

class APLPeakLimiterAudioProcessor : public APLAudioUnitAudioProcessor {
public:
    QBL_CLASS(APLPeakLimiterAudioProcessor)

    bool init(QBLErrorRef* error = nullptr) override;
    float attackTime() const { return valueForParameter(0, 0, 0); }
    void setAttackTime(float value) { setValue(value, 0, 0, 0); }
    float decayTime() const { return valueForParameter(1, 0, 0); }
    void setDecayTime(float value) { setValue(value, 1, 0, 0); }
    float preGain() const { return valueForParameter(2, 0, 0); }
    void setPreGain(float value) { setValue(value, 2, 0, 0); }

protected:
    // The same parameters by string key, under the numbers 0 to 2 used above.
    std::vector<KeyedParameter> keyedParameters() const override;
};
