/*
 * Typed access to the parameters of the unit: every getter and setter goes through the base class
 * by parameter number, and no value is kept here.
 */
#pragma once
// The built-in parametric EQ: one peaking band.

#include "project/processors/APLAudioUnitAudioProcessor.h"

class APLParametricEQAudioProcessor : public APLAudioUnitAudioProcessor {
public:
    QBL_CLASS(APLParametricEQAudioProcessor)

    bool init(QBLErrorRef* error = nullptr) override;
    float frequency() const { return valueForParameter(0, 0, 0); }
    void setFrequency(float value) { setValue(value, 0, 0, 0); }
    float bandwidth() const { return valueForParameter(1, 0, 0); }
    void setBandwidth(float value) { setValue(value, 1, 0, 0); }
    float gain() const { return valueForParameter(2, 0, 0); }
    void setGain(float value) { setValue(value, 2, 0, 0); }

protected:
    // The same parameters by string key, under the numbers 0 to 2 used above.
    std::vector<KeyedParameter> keyedParameters() const override;
};
