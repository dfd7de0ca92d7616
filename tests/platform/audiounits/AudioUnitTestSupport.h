/*
 * Pulls audio through an AudioUnitInstance from its output side. A test fills a SignalSource,
 * installs it on the unit, calls configure and then renderAll; while rendering, the unit fetches
 * its input through the source's callback, which copies from the signal and moves the position on.
 * That position belongs to the source, not to the unit, so a test that resets a unit and wants the
 * signal from its start has to set it to zero as well.
 */
#pragma once
// Drives a unit the way a host does: owns planar float buffers, installs an
// input callback that serves a given signal from a running position and
// records every request's size.

#include "platform/audiounits/AudioComponent.h"
#include "platform/audiounits/AudioUnitInstance.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

// One allocation holds the channels end to end, and the buffer list points into it: with 2
// channels of 512 frames, channel 1 starts at sample 512. Resizing storage after construction
// would leave the list's pointers dangling.
struct PlanarBuffers {
    PlanarBuffers(uint32_t channels, uint32_t frames)
        : storage(size_t(channels) * frames), list(new uint8_t[AudioBufferListSize(channels)]), capacity(frames)
    {
        // AudioBufferList has a variable length, so it lives in raw bytes sized for this channel
        // count and is reached by a cast.
        auto* l = reinterpret_cast<AudioBufferList*>(list.get());
        l->mNumberBuffers = channels;
        for (uint32_t c = 0; c < channels; ++c)
            l->mBuffers[c] = {1, frames * 4, storage.data() + size_t(c) * frames};
    }
    // The list with every buffer at full capacity (a render shrinks them).
    AudioBufferList* get()
    {
        auto* l = reinterpret_cast<AudioBufferList*>(list.get());
        for (uint32_t c = 0; c < l->mNumberBuffers; ++c)
            l->mBuffers[c].mDataByteSize = capacity * 4;
        return l;
    }
    // Reads storage directly and not the list's mData, so a render's result shows here only if it
    // was written into the memory the list handed over.
    float* channel(uint32_t c) { return storage.data() + size_t(c) * capacity; }
    std::vector<float> storage;
    std::unique_ptr<uint8_t[]> list;
    uint32_t capacity;
};

// Serves channel c of `signal` (planar: one vector per channel) from its
// position; past the end, zeros.
struct SignalSource {
    std::vector<std::vector<float>> signal;
    size_t position = 0;
    // One entry per callback, in frames, in the order the unit asked.
    std::vector<uint32_t> requests;

    static OSStatus callback(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t,
                             uint32_t frames, AudioBufferList* data)
    {
        auto* self = static_cast<SignalSource*>(refCon);
        self->requests.push_back(frames);
        for (uint32_t c = 0; c < data->mNumberBuffers; ++c) {
            auto* out = static_cast<float*>(data->mBuffers[c].mData);
            // Not range-checked: signal needs at least as many channels as the unit asks buffers
            // for. The channels may differ in length.
            const auto& ch = self->signal[c];
            for (uint32_t i = 0; i < frames; ++i) {
                // With 100 samples and the position at 90, a request for 20 frames gets 10 samples
                // and then 10 zeros.
                const size_t at = self->position + i;
                out[i] = at < ch.size() ? ch[at] : 0.0f;
            }
        }
        // Moved once, after the channel loop, so that all channels read the same span. It also
        // moves past the signal's end: it counts frames asked for, not frames that held signal.
        self->position += frames;
        return noErr;
    }
    void install(AudioUnitInstance& unit)
    {
        // The unit gets this object's address, so the source must stay alive and in place for as
        // long as the unit may render.
        AURenderCallbackStruct cb{&SignalSource::callback, this};
        unit.setProperty(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb);
    }
};

inline AudioStreamBasicDescription floatStreamFormat(double rate, uint32_t channels)
{
    AudioStreamBasicDescription f;
    f.mSampleRate = rate;
    f.mFormatID = QBLFourCharCode("lpcm");
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    // Packet and frame sizes stay at 4 bytes for any channel count, because in a non-interleaved
    // format they describe one channel's buffer.
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

inline std::unique_ptr<AudioUnitInstance> makeUnit(uint32_t type, uint32_t subtype, uint32_t manufacturer)
{
    AudioComponentDescription d{type, subtype, manufacturer, 0, 0};
    AudioComponent component = AudioComponentFindNext(nullptr, &d);
    std::unique_ptr<AudioUnitInstance> unit;
    // An unknown component leaves the pointer null, which the caller has to check.
    if (component)
        AudioComponentInstanceNew(component, &unit);
    return unit;
}

// Sets formats and maximum frames, then initializes. noErr or the failure.
inline OSStatus configure(AudioUnitInstance& unit, double inRate, double outRate, uint32_t channels,
                          uint32_t maxFrames)
{
    const auto in = floatStreamFormat(inRate, channels);
    const auto out = floatStreamFormat(outRate, channels);
    if (OSStatus s = unit.setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &out, sizeof out))
        return s;
    if (OSStatus s = unit.setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &in, sizeof in))
        return s;
    if (OSStatus s = unit.setProperty(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                                      &maxFrames, sizeof maxFrames))
        return s;
    // Comes last because initialization locks some properties: a test that needs those sets them
    // before calling configure.
    return unit.initialize();
}

// Renders `total` frames in blocks of `block`; planar result.
inline std::vector<std::vector<float>> renderAll(AudioUnitInstance& unit, uint32_t channels, size_t total,
                                                 uint32_t block)
{
    std::vector<std::vector<float>> out(channels);
    PlanarBuffers buffers(channels, block);
    AudioTimeStamp stamp;
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    for (size_t done = 0; done < total;) {
        // The last block may be shorter: 4000 frames in blocks of 512 are seven full blocks and
        // one of 416.
        const uint32_t n = uint32_t(std::min<size_t>(block, total - done));
        AudioUnitRenderActionFlags flags = 0;
        // A failure drops what was rendered so far and returns no channels at all, unlike a total
        // of 0, which returns one empty vector per channel.
        if (unit.render(&flags, &stamp, 0, n, buffers.get()) != noErr)
            return {};
        for (uint32_t c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), buffers.channel(c), buffers.channel(c) + n);
        stamp.mSampleTime += n;
        done += n;
    }
    return out;
}
