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
    m_in.resize(n);
    m_out.resize(n);
    for (uint32_t c = 0; c < n; ++c) {
        list->mBuffers[c] = {1, frames * uint32_t(sizeof(float)), m_inputStorage.data() + size_t(c) * frames};
        m_in[c] = m_inputStorage.data() + size_t(c) * frames;
    }
    return initializeEffect();
}

void AudioUnitEffect::doUninitialize()
{
    m_inputStorage = {};
    m_inputList.reset();
}

OSStatus AudioUnitEffect::doRender(const AudioTimeStamp& timeStamp, uint32_t frames, AudioBufferList* data)
{
    auto* list = reinterpret_cast<AudioBufferList*>(m_inputList.get());
    // The callback may point the buffers elsewhere; restore ours each time.
    const uint32_t n = channels();
    const uint32_t capacity = maximumFramesPerSlice();
    for (uint32_t c = 0; c < n; ++c)
        list->mBuffers[c].mData = m_inputStorage.data() + size_t(c) * capacity;
    if (const OSStatus status = pullInput(timeStamp, frames, list); status != noErr) {
        for (uint32_t c = 0; c < n; ++c)
            std::memset(data->mBuffers[c].mData, 0, frames * sizeof(float));
        return status;
    }
    for (uint32_t c = 0; c < n; ++c) {
        m_in[c] = static_cast<const float*>(list->mBuffers[c].mData);
        m_out[c] = static_cast<float*>(data->mBuffers[c].mData);
        data->mBuffers[c].mDataByteSize = frames * uint32_t(sizeof(float));
    }
    process(m_in.data(), m_out.data(), n, frames);
    return noErr;
}
