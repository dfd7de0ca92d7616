#include "platform/audiounits/AudioUnitEffect.h"

#include <cstring>

OSStatus AudioUnitEffect::doInitialize()
{
    const uint32_t n = channels();
    const uint32_t frames = maximumFramesPerSlice();
    m_inputStorage.assign(size_t(n) * frames, 0.0f);
    m_inputList = std::make_unique<uint8_t[]>(AudioBufferListSize(n));
    auto* list = reinterpret_cast<AudioBufferList*>(m_inputList.get());
    list->mNumberBuffers = n;
    m_inputBuffers.resize(n);
    m_in.resize(n);
    m_out.resize(n);
    for (uint32_t c = 0; c < n; ++c) {
        m_inputBuffers[c] = m_inputStorage.data() + size_t(c) * frames;
        list->mBuffers[c] = {1, frames * uint32_t(sizeof(float)), m_inputBuffers[c]};
        m_in[c] = m_inputBuffers[c];
    }
    m_channelCount = n;
    return initializeEffect();
}

void AudioUnitEffect::doUninitialize()
{
    m_channelCount = 0;
    m_inputStorage = {};
    m_inputList.reset();
}

OSStatus AudioUnitEffect::doRender(const AudioTimeStamp& timeStamp, uint32_t frames, AudioBufferList* data)
{
    auto* list = reinterpret_cast<AudioBufferList*>(m_inputList.get());
    const uint32_t n = m_channelCount;
    const uint32_t bytes = frames * uint32_t(sizeof(float));
    float* const* const ours = m_inputBuffers.data();
    // The callback may point the buffers elsewhere; restore ours each time.
    for (uint32_t c = 0; c < n; ++c)
        list->mBuffers[c] = {1, bytes, ours[c]};
    if (const OSStatus status = pullSizedInput(timeStamp, frames, list); status != noErr) [[unlikely]] {
        for (uint32_t c = 0; c < n; ++c)
            std::memset(data->mBuffers[c].mData, 0, bytes);
        return status;
    }
    const float** in = m_in.data();
    float** out = m_out.data();
    for (uint32_t c = 0; c < n; ++c) {
        in[c] = static_cast<const float*>(list->mBuffers[c].mData);
        out[c] = static_cast<float*>(data->mBuffers[c].mData);
        data->mBuffers[c].mDataByteSize = bytes;
    }
    process(in, out, n, frames);
    return noErr;
}
