#include "platform/audiounits/AudioUnitEffect.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Page-aligned input. A copy whose source sits just behind its destination
// within a 4 KiB page stalls on false store-to-load dependencies (x86); large
// buffers, which the allocator maps 16 bytes into a page, then never do.
constexpr size_t kInputAlignment = 4096;

}  // namespace

OSStatus AudioUnitEffect::doInitialize()
{
    const uint32_t n = channels();
    const uint32_t frames = maximumFramesPerSlice();
    const size_t bytes = std::max<size_t>(size_t(n) * frames * sizeof(float), 1);
    m_inputStorage.reset(static_cast<float*>(
        std::aligned_alloc(kInputAlignment, (bytes + kInputAlignment - 1) / kInputAlignment * kInputAlignment)));
    if (!m_inputStorage)
        return kAudioUnitErr_FailedInitialization;
    std::memset(m_inputStorage.get(), 0, bytes);
    m_inputList = std::make_unique<uint8_t[]>(AudioBufferListSize(n));
    auto* list = reinterpret_cast<AudioBufferList*>(m_inputList.get());
    list->mNumberBuffers = n;
    m_inputBuffers.resize(n);
    m_in.resize(n);
    m_out.resize(n);
    for (uint32_t c = 0; c < n; ++c) {
        m_inputBuffers[c] = m_inputStorage.get() + size_t(c) * frames;
        list->mBuffers[c] = {1, frames * uint32_t(sizeof(float)), m_inputBuffers[c]};
        m_in[c] = m_inputBuffers[c];
    }
    m_channelCount = n;
    return initializeEffect();
}

void AudioUnitEffect::doUninitialize()
{
    m_channelCount = 0;
    m_inputStorage.reset();
    m_inputList.reset();
}

void AudioUnitEffect::clearOutput(AudioBufferList* data, uint32_t bytes) const
{
    for (uint32_t c = 0; c < m_channelCount; ++c)
        std::memset(data->mBuffers[c].mData, 0, bytes);
}
