// The dynamics processor ('aufx' 'dcmp'): a peak envelope (attack and
// release times) drives a gain curve in decibels. Above the compression
// threshold the level approaches threshold + headroom and never passes it
// (a tanh knee); below the expansion threshold it falls by the expansion
// ratio. Channels share one gain; the gain in effect is reported in the
// read-only parameter 1000 at the end of each render.

#include "platform/audiounits/AudioUnitEffect.h"
#include "platform/audiounits/BuiltInUnits.h"

#include <algorithm>
#include <cmath>

namespace {

class DynamicsUnit final : public AudioUnitEffect {
public:
    explicit DynamicsUnit(Identity identity) : AudioUnitEffect(std::move(identity))
    {
        setParameterDefinitions({
            {0, QStringLiteral("Compression Threshold"), kAudioUnitParameterUnit_Decibels, -40, 20, -20, true},
            {1, QStringLiteral("Headroom"), kAudioUnitParameterUnit_Decibels, 0.1f, 40, 5, true},
            {2, QStringLiteral("Expansion Ratio"), kAudioUnitParameterUnit_Rate, 1, 50, 2, true},
            {3, QStringLiteral("Expansion Threshold"), kAudioUnitParameterUnit_Decibels, -120, 0, -100, true},
            {4, QStringLiteral("Attack Time"), kAudioUnitParameterUnit_Seconds, 0.0001f, 0.2f, 0.001f, true},
            {5, QStringLiteral("Release Time"), kAudioUnitParameterUnit_Seconds, 0.01f, 3, 0.05f, true},
            {6, QStringLiteral("Master Gain"), kAudioUnitParameterUnit_Decibels, -40, 40, 0, true},
            {1000, QStringLiteral("Compression Amount"), kAudioUnitParameterUnit_Decibels, -120, 40, 0, false},
        });
    }

protected:
    OSStatus initializeEffect() override
    {
        m_envelope = 0;
        return noErr;
    }
    void doReset() override { m_envelope = 0; }

    void process(const float* const* in, float* const* out, uint32_t channelCount, uint32_t frames) override
    {
        const double threshold = parameterAt(0);
        const double headroom = parameterAt(1);
        const double ratio = parameterAt(2);
        const double expansionThreshold = parameterAt(3);
        const double rate = sampleRate();
        const double attack = 1.0 - std::exp(-1.0 / (parameterAt(4) * rate));
        const double release = 1.0 - std::exp(-1.0 / (parameterAt(5) * rate));
        const double master = parameterAt(6);
        double gainDb = 0;
        for (uint32_t i = 0; i < frames; ++i) {
            double peak = 0;
            for (uint32_t c = 0; c < channelCount; ++c)
                peak = std::max(peak, double(std::fabs(in[c][i])));
            m_envelope += (peak - m_envelope) * (peak > m_envelope ? attack : release);
            const double level = 20 * std::log10(std::max(m_envelope, 1e-9));
            double target = level;
            if (level > threshold)
                target = threshold + headroom * std::tanh((level - threshold) / headroom);
            else if (level < expansionThreshold)
                target = expansionThreshold + (level - expansionThreshold) * ratio;
            gainDb = target - level;
            const float gain = float(std::pow(10.0, (gainDb + master) / 20.0));
            for (uint32_t c = 0; c < channelCount; ++c)
                out[c][i] = in[c][i] * gain;
        }
        publishParameter(7, float(gainDb));
    }

private:
    double m_envelope = 0;
};

const bool registered = BuiltInUnits::registerUnit<DynamicsUnit>(kAudioUnitType_Effect, BuiltInUnits::kDynamics,
                                                                 "Dynamics Processor");

}  // namespace
