// The peak limiter ('aufx' 'lmtr'): the output is the input delayed by the
// attack time (its latency) times a gain that never exceeds what keeps every
// sample within full scale. The gain is the average, over attack + 1
// samples, of the sliding minimum of the needed gains over the same length:
// every term of that average covers the delayed sample, so the average is
// at most its need. Gains rise again with the decay time. Channels share one
// gain. The look-ahead length is taken at initialization and reset.

#include "platform/audiounits/AudioUnitEffect.h"
#include "platform/audiounits/BuiltInUnits.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

class PeakLimiterUnit final : public AudioUnitEffect {
public:
    explicit PeakLimiterUnit(Identity identity) : AudioUnitEffect(std::move(identity))
    {
        setParameterDefinitions({
            {0, QStringLiteral("Attack Time"), kAudioUnitParameterUnit_Seconds, 0.001f, 0.03f, 0.012f, true},
            {1, QStringLiteral("Decay Time"), kAudioUnitParameterUnit_Seconds, 0.001f, 0.06f, 0.024f, true},
            {2, QStringLiteral("Pre-Gain"), kAudioUnitParameterUnit_Decibels, -40, 40, 0, true},
        });
    }

protected:
    OSStatus initializeEffect() override
    {
        // The largest look-ahead, so a reset with a longer attack allocates nothing.
        m_capacity = size_t(std::ceil(0.03 * sampleRate())) + 1;
        m_delay.assign(size_t(channels()) * m_capacity, 0.0f);
        m_minimumValue.assign(m_capacity, 1.0);
        m_minimumIndex.assign(m_capacity, 0);
        m_averageRing.assign(m_capacity, 1.0);
        start();
        return noErr;
    }
    void doReset() override { start(); }

    void process(const float* const* in, float* const* out, uint32_t channelCount, uint32_t frames) override
    {
        const float preGain = std::pow(10.0f, parameterAt(2) / 20.0f);
        const double decay = parameterAt(1);
        const double rise = 1.0 - std::exp(-1.0 / (decay * sampleRate()));
        const size_t window = m_lookAhead + 1;
        for (uint32_t i = 0; i < frames; ++i) {
            float peak = 0;
            for (uint32_t c = 0; c < channelCount; ++c)
                peak = std::max(peak, std::fabs(in[c][i] * preGain));
            const double need = peak > 1.0f ? 1.0 / double(peak) : 1.0;

            // Sliding minimum over the last `window` needs (a monotonic queue).
            const uint64_t n = m_count++;
            while (m_queueSize > 0 && m_minimumValue[back()] >= need)
                --m_queueSize;
            m_minimumValue[(m_queueHead + m_queueSize) % m_capacity] = need;
            m_minimumIndex[(m_queueHead + m_queueSize) % m_capacity] = n;
            ++m_queueSize;
            while (m_minimumIndex[m_queueHead] + window <= n) {
                m_queueHead = (m_queueHead + 1) % m_capacity;
                --m_queueSize;
            }
            const double minimum = m_minimumValue[m_queueHead];

            // Box average of the minima.
            m_sum += minimum - m_averageRing[m_averageAt];
            m_averageRing[m_averageAt] = minimum;
            m_averageAt = (m_averageAt + 1) % window;
            const double target = std::min(1.0, m_sum / double(window));
            m_gain = target < m_gain ? target : m_gain + (target - m_gain) * rise;

            // A delay of exactly the look-ahead (none at 0).
            for (uint32_t c = 0; c < channelCount; ++c) {
                float delayed = in[c][i] * preGain;
                if (m_lookAhead > 0) {
                    float* line = m_delay.data() + size_t(c) * m_capacity;
                    std::swap(delayed, line[m_delayAt]);
                }
                out[c][i] = std::clamp(float(delayed * m_gain), -1.0f, 1.0f);
            }
            if (m_lookAhead > 0)
                m_delayAt = (m_delayAt + 1) % m_lookAhead;
        }
    }

private:
    size_t back() const { return (m_queueHead + m_queueSize - 1) % m_capacity; }
    void start()
    {
        const double attack = parameterAt(0);
        m_lookAhead = std::min(m_capacity - 1, size_t(std::lround(attack * sampleRate())));
        setLatencyFrames(double(m_lookAhead), sampleRate());
        std::fill(m_delay.begin(), m_delay.end(), 0.0f);
        std::fill(m_averageRing.begin(), m_averageRing.end(), 1.0);
        m_sum = double(m_lookAhead + 1);
        m_averageAt = 0;
        m_delayAt = 0;
        m_queueHead = 0;
        m_queueSize = 0;
        m_count = 0;
        m_gain = 1;
    }

    size_t m_capacity = 1;
    size_t m_lookAhead = 0;
    std::vector<float> m_delay;
    std::vector<double> m_minimumValue;
    std::vector<uint64_t> m_minimumIndex;
    std::vector<double> m_averageRing;
    double m_sum = 0;
    size_t m_averageAt = 0;
    size_t m_delayAt = 0;
    size_t m_queueHead = 0;
    size_t m_queueSize = 0;
    uint64_t m_count = 0;
    double m_gain = 1;
};

const bool registered = BuiltInUnits::registerUnit<PeakLimiterUnit>(kAudioUnitType_Effect, BuiltInUnits::kPeakLimiter,
                                                                    "Peak Limiter");

}  // namespace
