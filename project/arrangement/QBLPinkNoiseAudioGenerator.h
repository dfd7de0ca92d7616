#pragma once
// Pink noise by the Voss-McCartney row-update method, every channel its own
// generator. The random sequence belongs to the instance, so two generators
// on different threads never share state.

#include "project/arrangement/QBLAudioGenerator.h"

#include <vector>

class QBLPinkNoiseAudioGenerator : public QBLAudioGenerator {
public:
    QBL_CLASS(QBLPinkNoiseAudioGenerator)
    static constexpr int NumberOfRows = 19;
    static constexpr uint32_t IndexMask = 0x7FFFF;

    struct ChannelState {
        int64_t rows[NumberOfRows] = {};
        int64_t runningSum = 0;
        uint32_t index = 0;
        uint32_t indexMask = IndexMask;
    };

    // A zeroed state per output channel.
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

    // Tests: the state of a channel (none outside the initialized channels).
    const ChannelState* channelState(uint64_t channel) const
    {
        return channel < m_states.size() ? &m_states[channel] : nullptr;
    }

private:
    int64_t nextRandom();

    std::vector<ChannelState> m_states;
    int64_t m_randomState = 22222;
};
