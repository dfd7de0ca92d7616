// The varispeed ('aufc' 'vari'): resampling on libsamplerate's callback
// interface at the ratio playbackRate x 2^(cents / 1200), set per block. At
// ratio 1 the input passes through untouched (and the resampler starts over
// when it is next needed), so playback at normal speed equals the source.
// Everything is allocated at initialization, or the resampler, whose making
// clears a large filter buffer, when its owner asks (see BuiltInUnits.h).

#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/audiounits/BuiltInUnits.h"
#include "platform/audiounits/SampleRateLibrary.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// At a ratio other than 1, doRender() calls src_callback_read, which calls back into supply() for
// input; supply() pulls one slice, interleaves it and leaves a failure in m_status for doRender()
// to return. Otherwise doRender() pulls straight into the caller's buffers. Both ways go through
// pull() and so share one input clock.
class VarispeedUnit final : public AudioUnitInstance {
public:
    explicit VarispeedUnit(Identity identity) : AudioUnitInstance(std::move(identity))
    {
        setParameterDefinitions({
            {0, QStringLiteral("Playback Rate"), kAudioUnitParameterUnit_Rate, 0.25f, 4, 1, true},
            {1, QStringLiteral("Playback Cents"), kAudioUnitParameterUnit_Cents, -2400, 2400, 0, true},
        });
    }
    ~VarispeedUnit() override { release(); }

protected:
    bool supportsRenderQuality() const override { return true; }
    bool convertsFormats() const override { return true; }

    OSStatus doInitialize() override
    {
        m_channels = outputFormat().mChannelsPerFrame;
        // The ratio comes from the two parameters alone, so differing input and output rates would
        // go unconverted; they are refused here, as is a change of channel count.
        if (inputFormat().mChannelsPerFrame != m_channels || inputFormat().mSampleRate != outputFormat().mSampleRate)
            return kAudioUnitErr_FormatNotSupported;
        const uint32_t q = renderQuality();
        // The thresholds are tried from the top: 96 and up gets the best sinc, 64 the medium, 32
        // the fastest and 31 linear interpolation.
        const int type = q >= 96 ? SRC_SINC_BEST_QUALITY
            : q >= 64            ? SRC_SINC_MEDIUM_QUALITY
            : q >= 32            ? SRC_SINC_FASTEST
                                 : SRC_LINEAR;
        if (!sampleratelibrary::available())
            return kAudioUnitErr_FailedInitialization;
        // An earlier resampler was made for that initialization's quality and channel count.
        release();
        m_type = type;
        // makeResampler() reads m_type and m_channels, so both are set by now. On demand it is
        // left out, and the unit passes its input through until the resampler is asked for.
        if (!m_onDemand && makeResampler() != noErr)
            return kAudioUnitErr_FailedInitialization;
        const uint32_t frames = maximumFramesPerSlice();
        // Each buffer holds one slice at its largest: 2 channels of 1024 frames make 2048 floats.
        // A render must therefore not ask for more than maximumFramesPerSlice().
        m_planar.assign(size_t(m_channels) * frames, 0.0f);
        m_interleavedIn.assign(size_t(m_channels) * frames, 0.0f);
        m_interleavedOut.assign(size_t(m_channels) * frames, 0.0f);
        m_list = std::make_unique<uint8_t[]>(AudioBufferListSize(m_channels));
        list()->mNumberBuffers = m_channels;
        m_passing = true;
        m_inputTime = 0;
        return noErr;
    }
    void doUninitialize() override { release(); }
    void doReset() override
    {
        if (SRC_STATE* state = m_state.load(std::memory_order_acquire))
            src_reset(state);
        m_inputTime = 0;
    }

    OSStatus getExtraPropertyInfo(AudioUnitPropertyID id, AudioUnitScope, uint32_t* size, bool* writable) override
    {
        if (id != BuiltInUnits::kVarispeedProperty_ResamplerOnDemand && id != BuiltInUnits::kVarispeedProperty_MakeResampler)
            return kAudioUnitErr_InvalidProperty;
        if (size)
            *size = sizeof(uint32_t);
        if (writable)
            *writable = true;
        return noErr;
    }
    OSStatus getExtraProperty(AudioUnitPropertyID id, AudioUnitScope, void* data, uint32_t) override
    {
        if (id != BuiltInUnits::kVarispeedProperty_ResamplerOnDemand && id != BuiltInUnits::kVarispeedProperty_MakeResampler)
            return kAudioUnitErr_InvalidProperty;
        const uint32_t value = id == BuiltInUnits::kVarispeedProperty_ResamplerOnDemand
            ? uint32_t(m_onDemand)
            : uint32_t(m_state.load(std::memory_order_acquire) != nullptr);
        std::memcpy(data, &value, sizeof value);
        return noErr;
    }
    OSStatus setExtraProperty(AudioUnitPropertyID id, AudioUnitScope, const void* data, uint32_t) override
    {
        uint32_t value = 0;
        if (id == BuiltInUnits::kVarispeedProperty_ResamplerOnDemand) {
            // doInitialize() is what acts on this flag, so a later change would have no effect
            // until the next initialization.
            if (isInitialized())
                return kAudioUnitErr_Initialized;
            std::memcpy(&value, data, sizeof value);
            m_onDemand = value != 0;
            return noErr;
        }
        if (id != BuiltInUnits::kVarispeedProperty_MakeResampler)
            return kAudioUnitErr_InvalidProperty;
        // Before initialization there is nothing to make it for.
        if (!isInitialized() || m_state.load(std::memory_order_acquire))
            return noErr;
        return makeResampler();
    }

    OSStatus doRender(const AudioTimeStamp&, uint32_t frames, AudioBufferList* data) override
    {
        // Rate 1.5 with 1200 cents gives 3, three input frames for each output frame. Rate 1 at 0
        // cents gives exactly 1, because exp2(0) is exact, so the comparison below needs no
        // tolerance.
        const double ratio = double(parameterAt(0)) * std::exp2(double(parameterAt(1)) / 1200.0);
        SRC_STATE* state = m_state.load(std::memory_order_acquire);
        if (ratio == 1.0 || !state) {
            // m_passing turns false only in a render that had a resampler, and release() sets it
            // back, so state is not null inside.
            if (!m_passing) {
                src_reset(state);
                m_passing = true;
            }
            const OSStatus status = pull(frames, data);
            return status;
        }
        if (m_passing) {
            // Drops the filter history and unread input of an earlier stretch, which would
            // otherwise sound at the start of this one.
            src_reset(state);
            m_passing = false;
        }
        // The read below may call supply() several times or not at all; clearing first keeps an
        // earlier block's failure out of this one.
        m_status = noErr;
        // Mono is its own interleaved form: read straight into the output.
        float* interleaved = m_channels == 1 ? static_cast<float*>(data->mBuffers[0].mData) : m_interleavedOut.data();
        // libsamplerate wants output over input, the inverse of the ratio: at ratio 2 it gets 0.5,
        // and 512 frames out use about 1024 in.
        const long made = src_callback_read(state, 1.0 / ratio, long(frames), interleaved);
        const uint32_t got = made > 0 ? uint32_t(made) : 0;
        if (m_channels == 2)
            deinterleave<2>(interleaved, data, got);
        else if (m_channels > 2)
            deinterleave<0>(interleaved, data, got);
        for (uint32_t c = 0; c < m_channels; ++c) {
            auto* out = static_cast<float*>(data->mBuffers[c].mData);
            // A read that falls short leaves silence: with 300 of 512 frames made, the last 212
            // are cleared.
            std::memset(out + got, 0, (frames - got) * sizeof(float));
            data->mBuffers[c].mDataByteSize = frames * uint32_t(sizeof(float));
        }
        return m_status;
    }

private:
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(m_list.get()); }

    OSStatus pull(uint32_t frames, AudioBufferList* into)
    {
        AudioTimeStamp stamp;
        stamp.mSampleTime = m_inputTime;
        stamp.mFlags = kAudioTimeStampSampleTimeValid;
        // Moves on even when the pull fails. The clock counts input frames, so at ratio 2 it runs
        // about twice as fast as the output.
        m_inputTime += frames;
        return pullInput(stamp, frames, into);
    }

    // libsamplerate asks for more input: one slice, interleaved.
    static long supply(void* self, float** data)
    {
        auto* unit = static_cast<VarispeedUnit*>(self);
        const uint32_t frames = unit->maximumFramesPerSlice();
        AudioBufferList* l = unit->list();
        // Set up anew for each pull. The copies below take the pointers back from the list, so
        // input handed over in other buffers is read from there.
        for (uint32_t c = 0; c < unit->m_channels; ++c)
            l->mBuffers[c] = {1, frames * uint32_t(sizeof(float)), unit->m_planar.data() + size_t(c) * frames};
        if (const OSStatus status = unit->pull(frames, l); status != noErr) {
            // Returning 0 tells libsamplerate that the input has ended; the callback cannot carry
            // an OSStatus, so m_status takes it to doRender().
            unit->m_status = status;
            return 0;
        }
        if (unit->m_channels == 1)
            std::memcpy(unit->m_interleavedIn.data(), l->mBuffers[0].mData, frames * sizeof(float));
        else if (unit->m_channels == 2)
            unit->interleave<2>(l, frames);
        else
            unit->interleave<0>(l, frames);
        *data = unit->m_interleavedIn.data();
        // libsamplerate goes on reading the buffer after this returns, until it asks again, which
        // is why the buffer is a member.
        return long(frames);
    }

    // Stereo gets loops over frames with the channels unrolled, which
    // vectorize; other counts go channel by channel.
    template <uint32_t N>
    void interleave(const AudioBufferList* from, uint32_t frames)
    {
        float* to = m_interleavedIn.data();
        if constexpr (N > 0) {
            const float* in[N];
            for (uint32_t c = 0; c < N; ++c)
                in[c] = static_cast<const float*>(from->mBuffers[c].mData);
            for (uint32_t i = 0; i < frames; ++i)
                for (uint32_t c = 0; c < N; ++c)
                    to[size_t(i) * N + c] = in[c][i];
        } else {
            // N of 0 means a channel count known at run time. Of 6 channels, frame 1 of channel 2
            // lands at 1 x 6 + 2 = 8.
            for (uint32_t c = 0; c < m_channels; ++c) {
                const auto* in = static_cast<const float*>(from->mBuffers[c].mData);
                for (uint32_t i = 0; i < frames; ++i)
                    to[size_t(i) * m_channels + c] = in[i];
            }
        }
    }
    template <uint32_t N>
    void deinterleave(const float* from, AudioBufferList* to, uint32_t frames)
    {
        if constexpr (N > 0) {
            float* out[N];
            for (uint32_t c = 0; c < N; ++c)
                out[c] = static_cast<float*>(to->mBuffers[c].mData);
            for (uint32_t i = 0; i < frames; ++i)
                for (uint32_t c = 0; c < N; ++c)
                    out[c][i] = from[size_t(i) * N + c];
        } else {
            for (uint32_t c = 0; c < m_channels; ++c) {
                auto* out = static_cast<float*>(to->mBuffers[c].mData);
                for (uint32_t i = 0; i < frames; ++i)
                    out[i] = from[size_t(i) * m_channels + c];
            }
        }
    }

    // Published for the render thread, which plays at ratio 1 until it is.
    OSStatus makeResampler()
    {
        int error = 0;
        // The library keeps the unit's address for supply(), so the state must go before the unit
        // does; the destructor sees to that.
        SRC_STATE* state = src_callback_new(&VarispeedUnit::supply, m_type, int(m_channels), &error, this);
        if (!state)
            return kAudioUnitErr_FailedInitialization;
        // Pairs with the acquire load in doRender(): a thread that sees the pointer also sees the
        // finished state behind it.
        m_state.store(state, std::memory_order_release);
        return noErr;
    }

    void release()
    {
        // The exchange leaves null behind, so a second call finds nothing to delete. The state is
        // freed at once, so no render may be using it.
        if (SRC_STATE* state = m_state.exchange(nullptr))
            src_delete(state);
        m_passing = true;
    }

    std::atomic<SRC_STATE*> m_state{nullptr};
    bool m_onDemand = false;
    int m_type = SRC_LINEAR;
    uint32_t m_channels = 0;
    std::vector<float> m_planar;
    std::vector<float> m_interleavedIn;
    std::vector<float> m_interleavedOut;
    std::unique_ptr<uint8_t[]> m_list;
    bool m_passing = true;
    double m_inputTime = 0;
    OSStatus m_status = noErr;
};

const bool registered = BuiltInUnits::registerUnit<VarispeedUnit>(kAudioUnitType_FormatConverter,
                                                                  BuiltInUnits::kVarispeed, "Varispeed");

}  // namespace
