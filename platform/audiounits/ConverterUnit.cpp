// The format converter ('aufc' 'conv'): sample-rate conversion on the
// library converter. Complexity and render quality choose its quality:
// linear 0; normal 1-3 by render quality; mastering 4, or 5 from render
// quality 64 up.

#include "platform/audiounits/AudioComponent.h"
#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/audiounits/BuiltInUnits.h"
#include "platform/audiounits/TNZConverterEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Pulls input through the host's callback, converts its sample rate and writes the result to the
// host's buffers. doInitialize fixes the engine, its quality and all buffer sizes from the formats
// and settings of that moment. doRender then takes one of three paths: convert for a block at a
// time, convertAhead for offline runs, passThrough when the engine has nothing to convert. All
// three get their input from pullInto, which keeps the running input time.
class ConverterUnit final : public AudioUnitInstance {
public:
    explicit ConverterUnit(Identity identity) : AudioUnitInstance(std::move(identity)) {}

protected:
    bool supportsRenderQuality() const override { return true; }
    bool convertsFormats() const override { return true; }

    OSStatus getExtraPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, uint32_t* size,
                                  bool* writable) override
    {
        // The ID is tested before the scope, so an unknown property is reported as such in any
        // scope.
        if (id != kAudioUnitProperty_SampleRateConverterComplexity && id != kAudioUnitProperty_TailTime)
            return kAudioUnitErr_InvalidProperty;
        if (scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        const bool complexity = id == kAudioUnitProperty_SampleRateConverterComplexity;
        *size = complexity ? sizeof(uint32_t) : sizeof(double);
        *writable = complexity;
        return noErr;
    }
    OSStatus getExtraProperty(AudioUnitPropertyID id, AudioUnitScope, void* data, uint32_t) override
    {
        // Any other ID is answered with the complexity, so ID and size must already have been
        // checked against getExtraPropertyInfo.
        if (id == kAudioUnitProperty_TailTime) {
            // The filter's reach: how much input before a frame its output
            // depends on, which a conversion started mid-way must be given.
            const double rate = outputFormat().mSampleRate;
            // The length is divided by the output rate: 48 samples at 48000 Hz give 0.001 s.
            // Without an engine, before initialization, the answer is 0.
            const double seconds = m_engine && rate > 0 ? m_engine->getFilterLengthInSamps() / rate : 0.0;
            std::memcpy(data, &seconds, sizeof seconds);
            return noErr;
        }
        std::memcpy(data, &m_complexity, sizeof m_complexity);
        return noErr;
    }
    OSStatus setExtraProperty(AudioUnitPropertyID id, AudioUnitScope, const void* data, uint32_t) override
    {
        if (id != kAudioUnitProperty_SampleRateConverterComplexity)
            return kAudioUnitErr_PropertyNotWritable;
        uint32_t complexity = 0;
        std::memcpy(&complexity, data, sizeof complexity);
        if (complexity != kAudioUnitSampleRateConverterComplexity_Linear
            && complexity != kAudioUnitSampleRateConverterComplexity_Normal
            && complexity != kAudioUnitSampleRateConverterComplexity_Mastering)
            return kAudioUnitErr_InvalidPropertyValue;
        // The engine takes its quality in doInitialize, so a change made now would not reach it.
        // The value is tested first: a bad one gets the value error even while initialized.
        if (isInitialized())
            return kAudioUnitErr_Initialized;
        m_complexity = complexity;
        return noErr;
    }
    void addClassInfo(QVariantMap& info) const override
    {
        info.insert(QStringLiteral("complexity"), qint64(m_complexity));
    }
    OSStatus restoreClassInfo(const QVariantMap& info) override
    {
        // Class info without this key leaves the complexity as it is and still succeeds.
        if (const auto complexity = info.constFind(QStringLiteral("complexity")); complexity != info.cend()) {
            const uint32_t c = uint32_t(complexity->toLongLong());
            // Going through the setter applies its checks, so an initialized unit refuses the
            // restore too; either refusal is returned as an invalid value.
            if (setExtraProperty(kAudioUnitProperty_SampleRateConverterComplexity, 0, &c, sizeof c) != noErr)
                return kAudioUnitErr_InvalidPropertyValue;
        }
        return noErr;
    }

    int engineQuality() const
    {
        const double q = renderQuality() / 127.0;
        switch (m_complexity) {
        case kAudioUnitSampleRateConverterComplexity_Linear:
            return 0;
        case kAudioUnitSampleRateConverterComplexity_Mastering:
            return renderQuality() >= 64 ? 5 : 4;
        default:
            // The rounding splits the range in three: render quality 0-31 gives 1, 32-95 gives 2
            // and 96-127 gives 3.
            return 1 + int(std::lround(q * 2));
        }
    }

    OSStatus doInitialize() override
    {
        const uint32_t channels = outputFormat().mChannelsPerFrame;
        // Channels are converted one to one, with no mixing, so both sides need the same count.
        if (inputFormat().mChannelsPerFrame != channels)
            return kAudioUnitErr_FormatNotSupported;
        const double inRate = inputFormat().mSampleRate;
        const double outRate = outputFormat().mSampleRate;
        // Offline, the engine converts long runs and requests are served from
        // them: a kernel row then stays in cache for many outputs, and every
        // output is the same whatever the blocks.
        const uint32_t engineFrames =
            isOfflineRender() ? std::max(maximumFramesPerSlice(), kOfflineFrames) : maximumFramesPerSlice();
        // Kept local until its setup succeeds, so a failure leaves m_engine untouched.
        auto engine = std::make_unique<TNZConverterEngine>();
        if (engine->setupPrepared(inRate, outRate, engineFrames, channels, engineQuality(), 0, isOfflineRender()) != 0)
            return kAudioUnitErr_FailedInitialization;
        m_engine = std::move(engine);
        // Zero here is what makes doRender bypass convertAhead; equal rates gain nothing from long
        // runs.
        m_aheadFrames = isOfflineRender() && !m_engine->passesThrough() ? engineFrames : 0;
        m_ahead.assign(size_t(channels) * m_aheadFrames, 0.0f);
        // The list's length depends on the channel count, so it lives in raw bytes of the computed
        // size.
        m_aheadList = std::make_unique<uint8_t[]>(AudioBufferListSize(channels));
        aheadList()->mNumberBuffers = channels;
        // A position at the end marks the run as used up, so the first request converts a new one.
        m_aheadAt = m_aheadFrames;
        setLatencyFrames(m_engine->getLatencyInSamps(), outRate);
        // The most input the engine may ask for at once; it sets the spacing of the channels in
        // m_source and the limit that convert checks.
        const uint32_t sourceMax = m_engine->getSourceLengthMax();
        // The host sizes its input for this many frames per request.
        m_chunk = std::max<uint32_t>(1, uint32_t(inRate / outRate * maximumFramesPerSlice() * 1.1));
        m_sourceMax = sourceMax;
        m_source.assign(size_t(channels) * sourceMax, 0.0f);
        m_sourceList = std::make_unique<uint8_t[]>(AudioBufferListSize(channels));
        m_chunkList = std::make_unique<uint8_t[]>(AudioBufferListSize(channels));
        sourceList()->mNumberBuffers = channels;
        chunkList()->mNumberBuffers = channels;
        m_inputTime = 0;
        return noErr;
    }
    void doUninitialize() override
    {
        m_engine.reset();
        m_source = {};
        m_sourceList.reset();
        m_chunkList.reset();
        m_ahead = {};
        m_aheadList.reset();
        m_aheadFrames = m_aheadAt = 0;
        setLatencySeconds(0);
    }
    void doReset() override
    {
        // The engine's history, the input time and the rest of the converted run must go together,
        // or old audio would sound after the reset. The engine must exist.
        m_engine->clear();
        m_inputTime = 0;
        m_aheadAt = m_aheadFrames;
    }

    OSStatus doRender(const AudioTimeStamp&, uint32_t frames, AudioBufferList* data) override
    {
        // A failure may come after part of the output was written, so the clearing below covers
        // the whole block.
        const OSStatus status = m_aheadFrames ? convertAhead(frames, data) : convert(frames, data);
        // The host may not look at the status: a failed block is silence.
        if (status != noErr)
            for (uint32_t c = 0; c < data->mNumberBuffers; ++c)
                std::memset(data->mBuffers[c].mData, 0, size_t(frames) * sizeof(float));
        return status;
    }

private:
    OSStatus convert(uint32_t frames, AudioBufferList* data)
    {
        const uint32_t channels = data->mNumberBuffers;
        if (m_engine->passesThrough())
            return passThrough(frames, data);
        unsigned needed = 0;
        // prepare tells how much input these output frames need and has to come before the pull
        // and processPrepared. The limit keeps the pull within m_source.
        if (m_engine->prepare(frames, needed) != 0 || needed > m_sourceMax)
            return kAudioUnitErr_TooManyFramesToProcess;
        if (const OSStatus status = pullInto(channels, needed, [this](uint32_t c) { return sourceChannel(c); });
            status != noErr)
            return status;
        AudioBufferList* source = sourceList();
        // Describes one mono buffer per channel, with the byte size of this block's input, which
        // can differ from block to block.
        for (uint32_t c = 0; c < channels; ++c)
            source->mBuffers[c] = {1, needed * uint32_t(sizeof(float)), sourceChannel(c)};
        for (uint32_t c = 0; c < channels; ++c)
            data->mBuffers[c].mDataByteSize = frames * uint32_t(sizeof(float));
        if (m_engine->processPrepared(source, data) != 0)
            return kAudioUnitErr_CannotDoInCurrentContext;
        return noErr;
    }

    // Serves the request from the converted run, converting the next run
    // when this one is used up.
    OSStatus convertAhead(uint32_t frames, AudioBufferList* data)
    {
        const uint32_t channels = data->mNumberBuffers;
        // With runs of 4096 and requests of 1000, four requests leave 96 frames; the fifth takes
        // those, converts the next run and takes 904 from it.
        for (uint32_t done = 0; done < frames;) {
            if (m_aheadAt == m_aheadFrames) {
                AudioBufferList* run = aheadList();
                for (uint32_t c = 0; c < channels; ++c)
                    run->mBuffers[c] = {1, m_aheadFrames * uint32_t(sizeof(float)), aheadChannel(c)};
                // On failure m_aheadAt stays at the end, so the next request tries to convert
                // again instead of serving a broken run.
                if (const OSStatus status = convert(m_aheadFrames, run); status != noErr)
                    return status;
                m_aheadAt = 0;
            }
            const uint32_t n = std::min(frames - done, m_aheadFrames - m_aheadAt);
            for (uint32_t c = 0; c < channels; ++c)
                std::memcpy(static_cast<float*>(data->mBuffers[c].mData) + done, aheadChannel(c) + m_aheadAt,
                            n * sizeof(float));
            m_aheadAt += n;
            done += n;
        }
        for (uint32_t c = 0; c < channels; ++c)
            data->mBuffers[c].mDataByteSize = frames * uint32_t(sizeof(float));
        return noErr;
    }

    // Equal rates: the engine would only copy the input through its own
    // buffers, so the input is pulled straight into the output.
    OSStatus passThrough(uint32_t frames, AudioBufferList* data)
    {
        // m_source is not used on this path, but its length still bounds the request.
        if (frames > m_sourceMax)
            return kAudioUnitErr_TooManyFramesToProcess;
        const uint32_t channels = data->mNumberBuffers;
        if (const OSStatus status =
                pullInto(channels, frames, [data](uint32_t c) { return static_cast<float*>(data->mBuffers[c].mData); });
            status != noErr)
            return status;
        for (uint32_t c = 0; c < channels; ++c)
            data->mBuffers[c].mDataByteSize = frames * uint32_t(sizeof(float));
        return noErr;
    }

    // Pulls `frames` of input, a chunk at a time, into `channel(c)`; a
    // callback that hands back its own buffers is copied in.
    template <class Channel>
    OSStatus pullInto(uint32_t channels, uint32_t frames, Channel channel)
    {
        // `channel(c)` gives the start of a channel's destination; each chunk is written `done`
        // frames after it.
        AudioBufferList* chunk = chunkList();
        for (uint32_t done = 0; done < frames;) {
            // The chunk is fixed at initialization: from 96000 to 48000 Hz with 512 frames per
            // slice it is 2 * 512 * 1.1, cut to 1126. It is at least 1, since 0 would keep this
            // loop from ending.
            const uint32_t n = std::min(m_chunk, frames - done);
            // Filled in again for every chunk, because the callback may have replaced the pointers
            // with its own.
            for (uint32_t c = 0; c < channels; ++c)
                chunk->mBuffers[c] = {1, n * uint32_t(sizeof(float)), channel(c) + done};
            AudioTimeStamp stamp;
            // Counts input frames since initialization or reset; the time stamp given to doRender
            // is not used.
            stamp.mSampleTime = m_inputTime;
            stamp.mFlags = kAudioTimeStampSampleTimeValid;
            if (const OSStatus status = pullInput(stamp, n, chunk); status != noErr)
                return status;
            for (uint32_t c = 0; c < channels; ++c) {
                float* into = channel(c) + done;
                if (chunk->mBuffers[c].mData != into)
                    std::memcpy(into, chunk->mBuffers[c].mData, n * sizeof(float));
            }
            // Advances only after a successful pull, so the stamps follow on without gaps: 2500
            // frames in chunks of 1126 are asked for at 0, 1126 and 2252.
            m_inputTime += n;
            done += n;
        }
        return noErr;
    }

    AudioBufferList* sourceList() { return reinterpret_cast<AudioBufferList*>(m_sourceList.get()); }
    AudioBufferList* chunkList() { return reinterpret_cast<AudioBufferList*>(m_chunkList.get()); }
    // Channels lie one after another, each m_sourceMax floats long however few of them a block
    // fills.
    float* sourceChannel(uint32_t c) { return m_source.data() + size_t(c) * m_sourceMax; }
    AudioBufferList* aheadList() { return reinterpret_cast<AudioBufferList*>(m_aheadList.get()); }
    float* aheadChannel(uint32_t c) { return m_ahead.data() + size_t(c) * m_aheadFrames; }

    // The shortest offline run; a larger maximum per slice takes its place, so 8192 gives runs of
    // 8192.
    static constexpr uint32_t kOfflineFrames = 4096;

    // Survives uninitializing, so the next initialization uses the same choice.
    uint32_t m_complexity = kAudioUnitSampleRateConverterComplexity_Normal;
    std::unique_ptr<TNZConverterEngine> m_engine;
    std::vector<float> m_source;
    std::unique_ptr<uint8_t[]> m_sourceList;
    std::unique_ptr<uint8_t[]> m_chunkList;
    uint32_t m_sourceMax = 0;
    uint32_t m_chunk = 1;
    double m_inputTime = 0;
    // Offline: the converted run and how much of it was served.
    std::vector<float> m_ahead;
    std::unique_ptr<uint8_t[]> m_aheadList;
    uint32_t m_aheadFrames = 0;
    // Ranges from 0 to m_aheadFrames; the frames from here to the end are still to be served.
    uint32_t m_aheadAt = 0;
};

// Exists for its initializer, which lists the unit in the registry during static initialization.
const bool registered = BuiltInUnits::registerUnit<ConverterUnit>(kAudioUnitType_FormatConverter,
                                                                    BuiltInUnits::kConverter, "Sample Rate Converter");

}  // namespace
