#pragma once
// An effect unit ('aufx' style): equal input and output formats; each render
// pulls the block's input into the unit's own buffers and processes it into
// the caller's. Buffers are sized at initialization, so rendering allocates
// nothing.

#include "platform/audiounits/AudioUnitInstance.h"

#include <cstdlib>
#include <memory>
#include <vector>

class AudioUnitEffect : public AudioUnitInstance {
public:
    using AudioUnitInstance::AudioUnitInstance;

protected:
    // Called after the buffers are made; the sample rate and channel count
    // are the formats'.
    virtual OSStatus initializeEffect() { return noErr; }
    // `in` and `out` may not alias.
    virtual void process(const float* const* in, float* const* out, uint32_t channels, uint32_t frames) = 0;

    double sampleRate() const { return outputFormat().mSampleRate; }
    uint32_t channels() const { return outputFormat().mChannelsPerFrame; }

private:
    OSStatus doInitialize() final;
    void doUninitialize() override;
    OSStatus doRender(const AudioTimeStamp& timeStamp, uint32_t frames, AudioBufferList* data) final;

    struct FreeStorage {
        void operator()(float* p) const { std::free(p); }
    };
    std::unique_ptr<float[], FreeStorage> m_inputStorage;
    std::vector<float*> m_inputBuffers;  // each channel's place in the storage
    std::unique_ptr<uint8_t[]> m_inputList;
    uint32_t m_channelCount = 0;
    std::vector<const float*> m_in;
    std::vector<float*> m_out;
};
