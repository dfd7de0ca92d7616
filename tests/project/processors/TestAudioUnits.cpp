/*
 * Provides small effect units with known behaviour, a gain behind an optional delay, and registers
 * them with the shared component registry. The registry gets a factory for each, which makes a new
 * unit with its own delay line on every call. Initialization sizes the line and reports the delay
 * as latency, and process then runs the audio through it.
 */
#include "tests/project/processors/TestAudioUnits.h"

#include "platform/audiounits/AudioComponent.h"
#include "platform/audiounits/AudioUnitEffect.h"

#include <vector>

namespace {

class DelayGainUnit final : public AudioUnitEffect {
public:
    DelayGainUnit(Identity identity, uint32_t delay) : AudioUnitEffect(std::move(identity)), m_delay(delay)
    {
        setParameterDefinitions({{0, QStringLiteral("Gain"), kAudioUnitParameterUnit_LinearGain, 0, 4, 1, true}});
    }

protected:
    OSStatus initializeEffect() override
    {
        // One ring per channel, laid end to end. The extra slot lets the oldest sample be read in
        // the same frame that a new one is written.
        m_line.assign(size_t(channels()) * (m_delay + 1), 0.0f);
        m_position = 0;
        setLatencySeconds(double(m_delay) / sampleRate());
        return noErr;
    }
    // The position can stay where it is, because a ring of zeros sounds the same from any slot.
    void doReset() override { std::fill(m_line.begin(), m_line.end(), 0.0f); }
    void process(const float* const* in, float* const* out, uint32_t channelCount, uint32_t frames) override
    {
        // Read once per call, so the gain is constant within a block.
        const float gain = parameterAt(0);
        const size_t length = m_delay + 1;
        for (uint32_t i = 0; i < frames; ++i) {
            // With a delay of 64 the ring has 65 slots: frame 0 writes slot 0 and reads slot 1,
            // and slot 0 is read at frame 64. With no delay there is one slot, written before it
            // is read.
            const size_t write = (m_position + i) % length;
            const size_t read = (m_position + i + 1) % length;
            for (uint32_t c = 0; c < channelCount; ++c) {
                float* line = m_line.data() + c * length;
                line[write] = in[c][i];
                out[c][i] = line[m_delay ? read : write] * gain;
            }
        }
        m_position = (m_position + frames) % length;
    }

private:
    uint32_t m_delay;
    std::vector<float> m_line;
    size_t m_position = 0;
};

void add(uint32_t subtype, uint32_t manufacturer, const char* name, uint32_t delay)
{
    AudioUnitInstance::Identity identity{{kAudioUnitType_Effect, subtype, manufacturer, 0, 0},
                                         QString::fromLatin1(name), 1};
    // The factory outlives this call, so it captures the identity and the delay by value.
    AudioComponentRegistry::shared().registerComponent(identity.description, identity.name, 1, [identity, delay] {
        return std::make_unique<DelayGainUnit>(identity, delay);
    });
}

}  // namespace

void TestAudioUnits::registerAll()
{
    // The initializer of a static local runs once, so each test can call this without registering
    // the units twice.
    static const bool once = [] {
        add(kDelayGain, kManufacturer, "Test: Delay Gain", kDelayFrames);
        add(kGain, kHighManufacturer, "Test: Gain", 0);
        return true;
    }();
    (void)once;
}
