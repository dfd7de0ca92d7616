/*
 * Sets up an effect's input buffers and the list that points at them, drops them again, and runs
 * blocks whose input the host filled itself. All allocation happens in doInitialize, which ends by
 * calling the unit's own initializeEffect.
 */
#include "platform/audiounits/AudioUnitEffect.h"

#include <cstring>

OSStatus AudioUnitEffect::doInitialize()
{
    const uint32_t n = channels();
    const uint32_t frames = maximumFramesPerSlice();
    if (n > 0 && !m_inputStorage.allocate(n, uint64_t(frames) * sizeof(float)))
        return kAudioUnitErr_FailedInitialization;
    // Raw bytes, because the list's length depends on the channel count.
    m_inputList = std::make_unique<uint8_t[]>(AudioBufferListSize(n));
    auto* list = reinterpret_cast<AudioBufferList*>(m_inputList.get());
    list->mNumberBuffers = n;
    m_inputBuffers.resize(n);
    m_in.resize(n);
    m_out.resize(n);
    for (uint32_t c = 0; c < n; ++c) {
        m_inputBuffers[c] = static_cast<float*>(m_inputStorage.buffer(c));
        list->mBuffers[c] = {1, frames * uint32_t(sizeof(float)), m_inputBuffers[c]};
        m_in[c] = m_inputBuffers[c];
    }
    m_channelCount = n;
    // Makes the next inputForFrames write the list for its own block size.
    m_inputMoved = true;
    return initializeEffect();
}

void AudioUnitEffect::doUninitialize()
{
    m_channelCount = 0;
    m_inputStorage.release();
    m_inputList.reset();
}

void AudioUnitEffect::clearOutput(AudioBufferList* data, uint32_t bytes) const
{
    for (uint32_t c = 0; c < m_channelCount; ++c)
        std::memset(data->mBuffers[c].mData, 0, bytes);
}

OSStatus AudioUnitEffect::renderFilledInput(uint32_t frames, AudioBufferList* data)
{
    // After doUninitialize the count is 0, so a list with buffers is refused.
    if (!data || data->mNumberBuffers != m_channelCount) [[unlikely]]
        return kAudio_ParamError;
    takeParameterValues();
    return processInput(*this, frames, data);
}
