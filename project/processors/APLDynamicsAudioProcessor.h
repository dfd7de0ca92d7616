/*
 * Gives the parameters of the unit typed accessors. Each one passes straight through to the base
 * class by parameter number, so the class declares no values of its own to keep in step with the
 * unit.
 */
#pragma once
// The built-in dynamics processor (compression and expansion).

#include "project/processors/APLAudioUnitAudioProcessor.h"

class APLDynamicsAudioProcessor : public APLAudioUnitAudioProcessor {
public:
    QBL_CLASS(APLDynamicsAudioProcessor)

    bool init(QBLErrorRef* error = nullptr) override;
    // The number comes first when reading and second, after the value, when writing; getter,
    // setter and the entry in keyedParameters must agree on it.
    float compressionThreshold() const { return valueForParameter(0, 0, 0); }
    void setCompressionThreshold(float value) { setValue(value, 0, 0, 0); }
    float compressionHeadroom() const { return valueForParameter(1, 0, 0); }
    void setCompressionHeadroom(float value) { setValue(value, 1, 0, 0); }
    float expansionRatio() const { return valueForParameter(2, 0, 0); }
    void setExpansionRatio(float value) { setValue(value, 2, 0, 0); }
    float expansionThreshold() const { return valueForParameter(3, 0, 0); }
    void setExpansionThreshold(float value) { setValue(value, 3, 0, 0); }
    float attackTime() const { return valueForParameter(4, 0, 0); }
    void setAttackTime(float value) { setValue(value, 4, 0, 0); }
    float releaseTime() const { return valueForParameter(5, 0, 0); }
    void setReleaseTime(float value) { setValue(value, 5, 0, 0); }
    float outputGain() const { return valueForParameter(6, 0, 0); }
    void setOutputGain(float value) { setValue(value, 6, 0, 0); }
    // Has a getter only, and its number stands apart from the settable 0 to 6.
    float currentGain() const { return valueForParameter(1000, 0, 0); }

protected:
    std::vector<KeyedParameter> keyedParameters() const override;
};
