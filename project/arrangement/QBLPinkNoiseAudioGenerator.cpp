/*
 * Makes pink noise by summing random rows that are redrawn at different rates. render() gives each
 * channel its own rows, running sum and counter from m_states, which initializeForRender() sizes,
 * while the channels draw in turn from one random sequence.
 */
#include "project/arrangement/QBLPinkNoiseAudioGenerator.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"

#include <bit>

QBL_REGISTER_CLASS(QBLPinkNoiseAudioGenerator, QBLAudioGenerator);

bool QBLPinkNoiseAudioGenerator::initializeForRender(QBLErrorRef*)
{
    const auto connection = outputConnection();
    m_states.assign(connection ? size_t(connection->numberOfChannels()) : 0, ChannelState());
    return true;
}

bool QBLPinkNoiseAudioGenerator::uninitialize(QBLErrorRef* error)
{
    m_states = {};
    return QBLAudioGenerator::uninitialize(error);
}

int64_t QBLPinkNoiseAudioGenerator::nextRandom()
{
    // Wrapping 64-bit arithmetic, then a signed 24-bit value from the top.
    m_randomState = int64_t(uint64_t(m_randomState) * 196314165u + 907633515u);
    // Ranges from -8388608 to 8388607.
    return m_randomState >> 40;
}

void QBLPinkNoiseAudioGenerator::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo&)
{
    const uint64_t channels = std::min<uint64_t>(buffer.numberOfChannels(), m_states.size());
    // Channels without a state stay silent; the others are overwritten below.
    if (channels < buffer.numberOfChannels())
        buffer.clear();
    const uint64_t n = buffer.frames();
    constexpr float scale = 1.1920929e-8f;
    for (uint64_t i = 0; i < n; ++i) {
        for (uint64_t c = 0; c < channels; ++c) {
            ChannelState& state = m_states[c];
            state.index = (state.index + 1) & state.indexMask;
            if (state.index != 0) {
                // The number of trailing zero bits picks the row: index 12 picks row 2. Row 0
                // changes every second frame and row 1 every fourth, so higher rows carry the
                // lower frequencies. Index 0 has no set bit to pick a row, hence the test above.
                const int k = std::countr_zero(state.index);
                state.runningSum -= state.rows[k];
                const int64_t r = nextRandom();
                state.runningSum += r;
                state.rows[k] = r;
            }
            buffer.channel(c)[i] = float(state.runningSum + nextRandom()) * scale;
        }
    }
}
