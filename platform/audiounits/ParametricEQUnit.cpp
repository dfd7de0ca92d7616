// The parametric EQ ('aufx' 'pmeq'): one peaking biquad of the audio EQ
// cookbook, its bandwidth in octaves. Coefficients are worked out at the
// start of a render whose parameters changed.

#include "platform/audiounits/AudioUnitEffect.h"
#include "platform/audiounits/BuiltInUnits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

class ParametricEQUnit final : public AudioUnitEffect {
public:
    explicit ParametricEQUnit(Identity identity) : AudioUnitEffect(std::move(identity))
    {
        setParameterDefinitions({
            {0, QStringLiteral("Center Frequency"), kAudioUnitParameterUnit_Hertz, 20, 22050, 2000, true,
             kAudioUnitParameterFlag_DisplayLogarithmic},
            {1, QStringLiteral("Bandwidth"), kAudioUnitParameterUnit_Octaves, 0.05f, 5, 1, true},
            {2, QStringLiteral("Gain"), kAudioUnitParameterUnit_Decibels, -20, 20, 0, true},
        });
    }

protected:
    OSStatus initializeEffect() override
    {
        m_state.assign(channels(), {});
        m_designed = {-1, -1, -1};
        return noErr;
    }
    void doReset() override { std::fill(m_state.begin(), m_state.end(), State{}); }

    void process(const float* const* in, float* const* out, uint32_t channelCount, uint32_t frames) override
    {
        const std::array<float, 3> p{parameterAt(0), parameterAt(1), parameterAt(2)};
        if (p != m_designed)
            design(p);
        for (uint32_t c = 0; c < channelCount; ++c) {
            State& s = m_state[c];
            for (uint32_t i = 0; i < frames; ++i) {
                const double x = in[c][i];
                const double y = m_b0 * x + m_b1 * s.x1 + m_b2 * s.x2 - m_a1 * s.y1 - m_a2 * s.y2;
                s.x2 = s.x1;
                s.x1 = x;
                s.y2 = s.y1;
                s.y1 = y;
                out[c][i] = float(y);
            }
        }
    }

private:
    struct State {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    void design(const std::array<float, 3>& p)
    {
        m_designed = p;
        const double rate = sampleRate();
        // Held below Nyquist so the design stays stable at any rate.
        const double frequency = std::min<double>(p[0], rate * 0.499);
        const double w0 = 2 * M_PI * frequency / rate;
        const double a = std::pow(10.0, p[2] / 40.0);
        // The prewarped bandwidth grows without bound towards Nyquist; sinh
        // overflows past about 710, where the design is a flat gain already.
        const double spread = std::min(std::log(2.0) / 2 * p[1] * w0 / std::sin(w0), 700.0);
        const double alpha = std::sin(w0) * std::sinh(spread);
        const double a0 = 1 + alpha / a;
        m_b0 = (1 + alpha * a) / a0;
        m_b1 = -2 * std::cos(w0) / a0;
        m_b2 = (1 - alpha * a) / a0;
        m_a1 = m_b1;
        m_a2 = (1 - alpha / a) / a0;
    }

    std::vector<State> m_state;
    std::array<float, 3> m_designed{};
    double m_b0 = 1, m_b1 = 0, m_b2 = 0, m_a1 = 0, m_a2 = 0;
};

const bool registered = BuiltInUnits::registerUnit<ParametricEQUnit>(kAudioUnitType_Effect,
                                                                     BuiltInUnits::kParametricEQ, "Parametric EQ");

}  // namespace
