#pragma once
// An effect unit ('aufx' style): equal input and output formats; each render
// pulls the block's input into the unit's own buffers and processes it into
// the caller's. Buffers are sized at initialization, so rendering allocates
// nothing.

#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/vector/PlanarStorage.h"

#include <memory>
#include <type_traits>
#include <vector>

class AudioUnitEffect : public AudioUnitInstance {
public:
    using AudioUnitInstance::AudioUnitInstance;

    AudioUnitEffect* effect() final { return this; }

    // For a host that fills the input itself rather than answering the input
    // callback, so the block reaches the plug-in without a copy or a callback
    // (render thread). inputForFrames points the unit's input list at its own
    // buffers, sized for `frames`, and returns it; null when the unit is not
    // initialized or `frames` is over the maximum. The host fills it (and may
    // point its buffers elsewhere), then renderFilledInput processes it into
    // `data`, with the parameter hand-over of render. `data` is the host's
    // block: channels() buffers of at least `frames` floats (a graph's list
    // that passed its connection's check is).
    AudioBufferList* inputForFrames(uint32_t frames)
    {
        if (!isInitialized() || frames > maximumFramesPerSlice()) [[unlikely]]
            return nullptr;
        // Rewritten only when the size changed or a filler moved a buffer.
        auto* list = reinterpret_cast<AudioBufferList*>(m_inputList.get());
        if (m_inputMoved || list->mBuffers[0].mDataByteSize != frames * uint32_t(sizeof(float))) [[unlikely]]
            resetInput(frames);
        return list;
    }
    virtual OSStatus renderFilledInput(uint32_t frames, AudioBufferList* data);

protected:
    // Called after the buffers are made; the sample rate and channel count
    // are the formats'.
    virtual OSStatus initializeEffect() { return noErr; }
    // `in` and `out` may not alias.
    virtual void process(const float* const* in, float* const* out, uint32_t channels, uint32_t frames) = 0;

    double sampleRate() const { return outputFormat().mSampleRate; }
    uint32_t channels() const { return outputFormat().mChannelsPerFrame; }
    // The input list as the host filled it (during renderFilledInput).
    const AudioBufferList* filledInput() const { return reinterpret_cast<const AudioBufferList*>(m_inputList.get()); }
    // Whether the filler left channel c's buffer elsewhere than the unit's
    // own; if so the list is pointed back before the next fill.
    bool inputMovedAway(uint32_t c)
    {
        const bool moved = filledInput()->mBuffers[c].mData != m_inputBuffers[c];
        m_inputMoved = m_inputMoved || moved;
        return moved;
    }

    // Pulls the input and processes it into `data`. A final unit may override
    // doRender with `return renderEffect(*this, ...)`: its own process is
    // then called directly, one call fewer on every block.
    OSStatus doRender(const AudioTimeStamp& timeStamp, uint32_t frames, AudioBufferList* data) override
    {
        return renderEffect(*this, timeStamp, frames, data);
    }
    template <class Unit>
    OSStatus renderEffect(Unit& unit, const AudioTimeStamp& timeStamp, uint32_t frames, AudioBufferList* data)
    {
        AudioBufferList* const list = resetInput(frames);
        const OSStatus status = pullSizedInput(timeStamp, frames, list);
        m_inputMoved = true;  // a callback may point the buffers anywhere
        if (status != noErr) [[unlikely]] {
            clearOutput(data, frames * uint32_t(sizeof(float)));
            return status;
        }
        return processInput(unit, frames, data);
    }

private:
    // The input list over the unit's own buffers, each `frames` long: the
    // filler may have pointed them elsewhere last time.
    AudioBufferList* resetInput(uint32_t frames)
    {
        auto* list = reinterpret_cast<AudioBufferList*>(m_inputList.get());
        const uint32_t n = m_channelCount;
        const uint32_t bytes = frames * uint32_t(sizeof(float));
        float* const* const ours = m_inputBuffers.data();
        for (uint32_t c = 0; c < n; ++c)
            list->mBuffers[c] = {1, bytes, ours[c]};
        m_inputMoved = false;
        return list;
    }
    // The filled input list into `data`, whose buffers must hold `frames`.
    template <class Unit>
    OSStatus processInput(Unit& unit, uint32_t frames, AudioBufferList* data)
    {
        const auto* list = reinterpret_cast<const AudioBufferList*>(m_inputList.get());
        const uint32_t n = m_channelCount;
        const uint32_t bytes = frames * uint32_t(sizeof(float));
        const float** in = m_in.data();
        float** out = m_out.data();
        for (uint32_t c = 0; c < n; ++c) {
            in[c] = static_cast<const float*>(list->mBuffers[c].mData);
            if (in[c] != m_inputBuffers[c]) [[unlikely]]
                m_inputMoved = true;
            out[c] = static_cast<float*>(data->mBuffers[c].mData);
            if (!out[c] || data->mBuffers[c].mDataByteSize < bytes) [[unlikely]]
                return kAudio_ParamError;
            data->mBuffers[c].mDataByteSize = bytes;
        }
        if constexpr (std::is_same_v<Unit, AudioUnitEffect>)
            process(in, out, n, frames);
        else
            unit.Unit::process(in, out, n, frames);
        return noErr;
    }

private:
    OSStatus doInitialize() final;
    void doUninitialize() override;
    void clearOutput(AudioBufferList* data, uint32_t bytes) const;

    PlanarStorage m_inputStorage;  // laid out as the host's buffer lists
    std::vector<float*> m_inputBuffers;  // each channel's place in the storage
    std::unique_ptr<uint8_t[]> m_inputList;
    uint32_t m_channelCount = 0;
    bool m_inputMoved = true;  // the list needs pointing back at the storage
    std::vector<const float*> m_in;
    std::vector<float*> m_out;
};
