// The time-pitch units on Rubber Band in real-time mode: 'tmpt' on its
// faster engine, 'nutp' on its finer one. Playback rate (speed) and pitch in
// cents are set per block; the latency is the stretcher's start delay, and
// its preferred start pad of silence goes in first after initialization and
// reset. Rubber Band is reached through its C interface, which dlsym can
// find (RubberBandLibrary.h); it forwards each call to the same stretcher.

#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/audiounits/BuiltInUnits.h"

#include "platform/audiounits/RubberBandLibrary.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

struct StretcherDeleter {
    void operator()(RubberBandState stretcher) const { rubberband_delete(stretcher); }
};
using Stretcher = std::unique_ptr<RubberBandState_, StretcherDeleter>;

template <bool Finer>
class TimePitchUnit final : public AudioUnitInstance {
public:
    explicit TimePitchUnit(Identity identity) : AudioUnitInstance(std::move(identity))
    {
        setParameterDefinitions({
            {0, QStringLiteral("Playback Rate"), kAudioUnitParameterUnit_Rate, 1.0f / 32, 32, 1, true},
            {1, QStringLiteral("Pitch"), kAudioUnitParameterUnit_Cents, -2400, 2400, 0, true},
        });
    }

protected:
    bool supportsRenderQuality() const override { return true; }
    bool convertsFormats() const override { return true; }

    OSStatus doInitialize() override
    {
        m_channels = outputFormat().mChannelsPerFrame;
        const double rate = outputFormat().mSampleRate;
        if (inputFormat().mChannelsPerFrame != m_channels || inputFormat().mSampleRate != rate)
            return kAudioUnitErr_FormatNotSupported;
        // The faster engine's phase resets at detected transients fire on
        // steady tones too and pull their pitch off by tens of cents when
        // the speed is not 1: keep phases continuous (the finer engine has
        // no such resets).
        const RubberBandOptions options = RubberBandOptionProcessRealTime | RubberBandOptionThreadingNever
            | RubberBandOptionPitchHighConsistency | RubberBandOptionTransientsSmooth
            | (Finer ? RubberBandOptionEngineFiner : RubberBandOptionEngineFaster);
        if (!rubberbandlibrary::available())
            return kAudioUnitErr_FailedInitialization;
        m_speed = parameterAt(0);
        m_cents = parameterAt(1);
        m_stretcher.reset(rubberband_new(unsigned(rate), m_channels, options, 1.0 / m_speed,
                                         std::exp2(m_cents / 1200.0)));
        const uint32_t frames = maximumFramesPerSlice();
        rubberband_set_max_process_size(stretcher(), frames);
        m_input.assign(size_t(m_channels) * frames, 0.0f);
        m_in.assign(m_channels, nullptr);
        m_out.assign(m_channels, nullptr);
        m_list = std::make_unique<uint8_t[]>(AudioBufferListSize(m_channels));
        list()->mNumberBuffers = m_channels;
        start();
        return noErr;
    }
    void doUninitialize() override
    {
        m_stretcher.reset();
        setLatencySeconds(0);
    }
    void doReset() override
    {
        rubberband_reset(stretcher());
        start();
    }

    OSStatus doRender(const AudioTimeStamp&, uint32_t frames, AudioBufferList* data) override
    {
        if (parameterAt(0) != m_speed) {
            m_speed = parameterAt(0);
            rubberband_set_time_ratio(stretcher(), 1.0 / m_speed);
        }
        if (parameterAt(1) != m_cents) {
            m_cents = parameterAt(1);
            rubberband_set_pitch_scale(stretcher(), std::exp2(m_cents / 1200.0));
        }
        const uint32_t capacity = maximumFramesPerSlice();
        for (uint32_t c = 0; c < m_channels; ++c)
            m_in[c] = m_input.data() + size_t(c) * capacity;
        while (m_padLeft > 0) {
            const uint32_t n = uint32_t(std::min<size_t>(m_padLeft, capacity));
            std::fill(m_input.begin(), m_input.end(), 0.0f);
            rubberband_process(stretcher(), m_in.data(), n, 0);
            m_padLeft -= n;
        }
        // Bounded: each pass feeds at least one frame.
        for (int passes = 0; rubberband_available(stretcher()) < int(frames) && passes < 4096; ++passes) {
            const uint32_t n = uint32_t(std::clamp<size_t>(rubberband_get_samples_required(stretcher()), 1, capacity));
            AudioBufferList* l = list();
            for (uint32_t c = 0; c < m_channels; ++c)
                l->mBuffers[c] = {1, n * uint32_t(sizeof(float)), m_input.data() + size_t(c) * capacity};
            AudioTimeStamp stamp;
            stamp.mSampleTime = m_inputTime;
            stamp.mFlags = kAudioTimeStampSampleTimeValid;
            m_inputTime += n;
            if (const OSStatus status = pullInput(stamp, n, l); status != noErr)
                return status;
            for (uint32_t c = 0; c < m_channels; ++c)
                m_in[c] = static_cast<const float*>(l->mBuffers[c].mData);
            rubberband_process(stretcher(), m_in.data(), n, 0);
        }
        for (uint32_t c = 0; c < m_channels; ++c) {
            m_out[c] = static_cast<float*>(data->mBuffers[c].mData);
            data->mBuffers[c].mDataByteSize = frames * uint32_t(sizeof(float));
        }
        const size_t got = rubberband_retrieve(stretcher(), m_out.data(), frames);
        for (uint32_t c = 0; c < m_channels; ++c)
            std::fill(m_out[c] + got, m_out[c] + frames, 0.0f);
        return noErr;
    }

private:
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(m_list.get()); }
    RubberBandState stretcher() const { return m_stretcher.get(); }
    void start()
    {
        m_padLeft = rubberband_get_preferred_start_pad(stretcher());
        m_inputTime = 0;
        setLatencyFrames(double(rubberband_get_start_delay(stretcher())), outputFormat().mSampleRate);
    }

    Stretcher m_stretcher;
    uint32_t m_channels = 0;
    float m_speed = 1;
    float m_cents = 0;
    size_t m_padLeft = 0;
    double m_inputTime = 0;
    std::vector<float> m_input;
    std::vector<const float*> m_in;
    std::vector<float*> m_out;
    std::unique_ptr<uint8_t[]> m_list;
};

const bool registeredTimePitch = BuiltInUnits::registerUnit<TimePitchUnit<false>>(
    kAudioUnitType_FormatConverter, BuiltInUnits::kTimePitch, "Time Pitch");
const bool registeredNewTimePitch = BuiltInUnits::registerUnit<TimePitchUnit<true>>(
    kAudioUnitType_FormatConverter, BuiltInUnits::kNewTimePitch, "New Time Pitch");

}  // namespace
