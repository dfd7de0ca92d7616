/*
 * Converts between AAC or Apple Lossless packets and packed 32-bit float samples, behind the audio
 * converter interface. `create` looks at the two formats and builds either a Decoder or an
 * Encoder; it is registered with QBLAudioConverter during static initialization. Both engines are
 * driven by their output: fillComplexBuffer hands out what is held, and when that runs out, pull
 * asks the caller's input procedure for more and runs the codec. The Decoder holds decoded samples
 * per channel, the Encoder a partly filled input block and a queue of finished packets. Property
 * calls, filling and reset share one recursive mutex per engine.
 */
#include "project/files/QBLAudioCodecEngine.h"

#include "platform/media/MediaCodec.h"
#include "platform/media/MediaReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

bool isAAC(uint32_t id)
{
    return id == kAudioFormatMPEG4AAC || id == kAudioFormatMPEG4AAC_HE || id == kAudioFormatMPEG4AAC_HE_V2;
}

bool isCoded(uint32_t id)
{
    return isAAC(id) || id == kAudioFormatAppleLossless;
}

// The float side of a coded conversion: native 32-bit float, packed, either layout.
bool isFloatSide(const AudioStreamBasicDescription& d)
{
    // Non-interleaved formats give their byte counts for one channel, so a frame is 4 bytes
    // whatever the channel count, while interleaved stereo needs 8. Formats with padding fail the
    // comparison.
    const bool nonInterleaved = d.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
    const uint32_t bytesPerFrame = nonInterleaved ? 4 : 4 * d.mChannelsPerFrame;
    return d.mFormatID == kAudioFormatLinearPCM && (d.mFormatFlags & kAudioFormatFlagIsFloat)
        && !(d.mFormatFlags & kAudioFormatFlagIsBigEndian) && d.mBitsPerChannel == 32 && d.mChannelsPerFrame > 0
        && d.mFramesPerPacket == 1 && d.mBytesPerFrame == bytesPerFrame && d.mBytesPerPacket == bytesPerFrame;
}

// Called only after a failure, so a code of zero must not pass through: the caller would take it
// for success.
int32_t statusOf(const PlatformError& error)
{
    return error.code ? int32_t(error.code) : kAudio_ParamError;
}

// A null `data` or a buffer that is too small returns an error but still puts the needed size in
// `ioSize`, so a caller can ask for the size first. A larger buffer is fine: 8 bytes offered for a
// uint32_t come back as 4.
int32_t putProperty(uint32_t* ioSize, void* data, const void* value, uint32_t size)
{
    if (*ioSize < size || !data) {
        *ioSize = size;
        return kAudioConverterErr_BadPropertySizeError;
    }
    std::memcpy(data, value, size);
    *ioSize = size;
    return 0;
}

bool readUInt32(uint32_t size, const void* data, uint32_t* value)
{
    if (size != sizeof *value || !data)
        return false;
    std::memcpy(value, data, sizeof *value);
    return true;
}

// What both engines share: the two formats and the stored quality.
class CodedEngine : public OpaqueAudioConverter {
protected:
    CodedEngine(const AudioStreamBasicDescription& source, const AudioStreamBasicDescription& destination)
        : m_source(source)
        , m_destination(destination)
    {
    }

    // The float side's channel buffers: one per channel, or one interleaved.
    bool floatNonInterleaved(const AudioStreamBasicDescription& d) const
    {
        return d.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
    }

    int32_t commonProperty(uint32_t id, uint32_t* ioSize, void* data)
    {
        switch (id) {
        case kAudioConverterCurrentInputStreamDescription:
            return putProperty(ioSize, data, &m_source, sizeof m_source);
        case kAudioConverterCurrentOutputStreamDescription:
            return putProperty(ioSize, data, &m_destination, sizeof m_destination);
        case kAudioConverterSampleRateConverterQuality: {
            const uint32_t q = m_quality;
            return putProperty(ioSize, data, &q, sizeof q);
        }
        default:
            return kAudioConverterErr_PropertyNotSupported;
        }
    }

    // Both engines get their input from the procedure given to fillComplexBuffer, so the two
    // whole-buffer calls are refused for both.
    int32_t convertBuffer(uint32_t, const void*, uint32_t*, void*) override
    {
        return kAudioConverterErr_OperationNotSupported;
    }
    int32_t convertComplexBuffer(uint32_t, const AudioBufferList*, AudioBufferList*) override
    {
        return kAudioConverterErr_OperationNotSupported;
    }

    AudioStreamBasicDescription m_source;
    AudioStreamBasicDescription m_destination;
    // Kept only to be read back: `create` accepts no pair of formats with different sample rates,
    // so nothing is resampled.
    uint32_t m_quality = 0x7F;
    // Queries come without the converter's lock, and an input procedure may
    // ask for properties while it is called.
    std::recursive_mutex m_mutex;
};

class Decoder final : public CodedEngine {
public:
    Decoder(const AudioStreamBasicDescription& source, const AudioStreamBasicDescription& destination)
        : CodedEngine(source, destination)
        , m_input(AudioBufferListSize(1))
    {
        m_config.codec = isAAC(source.mFormatID) ? QStringLiteral("aac") : QStringLiteral("alac");
        m_config.sampleRate = int(source.mSampleRate);
        m_config.channels = int(source.mChannelsPerFrame);
    }

    // Used for AAC, which can start without a cookie; for Apple Lossless `create` makes the
    // decoder through setProperty instead. Either way m_decoder is set before the engine is handed
    // out, and reset and pull use it without a check.
    int32_t open()
    {
        PlatformError error;
        m_decoder = MediaCodec::createDecoder(m_config, &error);
        return m_decoder ? 0 : statusOf(error);
    }

    int32_t getProperty(uint32_t id, uint32_t* ioSize, void* data) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        switch (id) {
        case kAudioConverterPropertyMaximumOutputPacketSize:
            return putProperty(ioSize, data, &m_destination.mBytesPerPacket, sizeof(uint32_t));
        case kAudioConverterDecompressionMagicCookie:
            if (m_config.cookie.isEmpty())
                return kAudioConverterErr_PropertyNotSupported;
            return putProperty(ioSize, data, m_config.cookie.constData(), uint32_t(m_config.cookie.size()));
        default:
            return commonProperty(id, ioSize, data);
        }
    }

    int32_t setProperty(uint32_t id, uint32_t size, const void* data) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        uint32_t value = 0;
        switch (id) {
        case kAudioConverterDecompressionMagicCookie: {
            // A new cookie makes a new decoder; a cookie it refuses keeps the old one.
            if (!data || size == 0)
                return kAudio_ParamError;
            MediaCodecConfig config = m_config;
            config.cookie = QByteArray(static_cast<const char*>(data), qsizetype(size));
            PlatformError error;
            std::unique_ptr<MediaDecoder> decoder = MediaCodec::createDecoder(config, &error);
            if (!decoder)
                return statusOf(error);
            // Config and decoder are replaced together, and only after creation succeeded, so the
            // cookie that getProperty reports is the one the current decoder was made with.
            // clearState then drops samples left from the old decoder and lifts the end-of-input
            // mark.
            m_config = config;
            m_decoder = std::move(decoder);
            clearState();
            return 0;
        }
        case kAudioConverterSampleRateConverterQuality:
            if (!readUInt32(size, data, &value))
                return kAudioConverterErr_BadPropertySizeError;
            m_quality = value;
            return 0;
        default:
            return kAudioConverterErr_PropertyNotSupported;
        }
    }

    int32_t reset() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_decoder->reset();
        clearState();
        return 0;
    }

    // The float side has one frame per packet, so `ioPackets` counts frames here. The loop
    // alternates between copying held samples and pulling more. Fewer frames than asked with
    // status 0 means that the input ended or the output buffers were smaller than the request.
    int32_t fillComplexBuffer(AudioConverterComplexInputDataProc proc, void* userData, uint32_t* ioPackets,
                              AudioBufferList* out, AudioStreamPacketDescription*) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const uint32_t wanted = *ioPackets;
        *ioPackets = 0;
        const bool planar = floatNonInterleaved(m_destination);
        const uint32_t channels = m_destination.mChannelsPerFrame;
        if (!proc || !out || out->mNumberBuffers != (planar ? channels : 1))
            return kAudio_ParamError;
        // The smallest output buffer sets the limit. With 2000 frames wanted and 4096 bytes per
        // buffer, planar output has room for 1024 frames and interleaved stereo for 512.
        uint32_t room = wanted;
        for (uint32_t i = 0; i < out->mNumberBuffers; ++i) {
            if (!out->mBuffers[i].mData && wanted)
                return kAudio_ParamError;
            room = std::min<uint32_t>(room, out->mBuffers[i].mDataByteSize / m_destination.mBytesPerFrame);
        }
        uint32_t produced = 0;
        while (produced < room) {
            // Plane 0 speaks for all channels, so the copy relies on the decoder filling one plane
            // per channel to equal length.
            const qint64 held = m_planes.empty() ? 0 : qint64(m_planes[0].size()) - m_offset;
            if (held > 0) {
                const uint32_t n = uint32_t(std::min<qint64>(held, room - produced));
                for (uint32_t c = 0; c < channels; ++c) {
                    const float* src = m_planes[c].data() + m_offset;
                    if (planar) {
                        std::memcpy(static_cast<float*>(out->mBuffers[c].mData) + produced, src, n * sizeof(float));
                    } else {
                        // Channel c starts c samples into the frame and steps by the channel
                        // count: for stereo with 10 frames produced, channel 1 writes at 21, 23,
                        // 25 and so on.
                        float* dst = static_cast<float*>(out->mBuffers[0].mData) + size_t(produced) * channels + c;
                        for (uint32_t i = 0; i < n; ++i)
                            dst[size_t(i) * channels] = src[i];
                    }
                }
                m_offset += n;
                produced += n;
                continue;
            }
            for (auto& plane : m_planes)
                plane.clear();
            m_offset = 0;
            // Tested only once the held samples are gone, because the pull that sets m_ended may
            // also have drained samples, which the next pass hands out first. After that the input
            // procedure is not called again until a reset or a new cookie.
            if (m_ended)
                break;
            const int32_t status = pull(proc, userData, room - produced);
            // Frames copied before the failure are still reported, so the count matters on error
            // too. Samples from packets decoded before the failing one stay in m_planes and go out
            // on the next call.
            if (status) {
                *ioPackets = produced;
                return status;
            }
        }
        *ioPackets = produced;
        return 0;
    }

private:
    // Clears only this side of the state. Callers pair it with a decoder reset or a new decoder;
    // doing one without the other would mix two streams.
    void clearState()
    {
        // The planes keep their storage: a read resets the engine each time.
        for (auto& plane : m_planes)
            plane.clear();
        m_offset = 0;
        m_ended = false;
    }

    // Asks the input procedure for packets enough for `frames` and decodes
    // them; no packets ends the input and drains the decoder.
    int32_t pull(AudioConverterComplexInputDataProc proc, void* userData, uint32_t frames)
    {
        // Rounds up to whole packets: 3000 frames at 1024 per packet ask for 3. A format that
        // gives no frames per packet counts as 1, which avoids a division by zero, and the clamp
        // then limits the request to 64 packets.
        const uint32_t perPacket = std::max<uint32_t>(1, m_source.mFramesPerPacket);
        uint32_t packets = std::clamp<uint32_t>((frames + perPacket - 1) / perPacket, 1, 64);
        auto* input = reinterpret_cast<AudioBufferList*>(m_input.data());
        input->mNumberBuffers = 1;
        input->mBuffers[0] = {m_source.mChannelsPerFrame, 0, nullptr};
        AudioStreamPacketDescription* descriptions = nullptr;
        // The procedure replaces `packets` with the number it supplied and fills in the buffer and
        // descriptions. Its error is passed on as it is and does not mark the end of input, so a
        // later call asks again.
        const int32_t status = proc(this, &packets, input, &descriptions, userData);
        if (status)
            return status;
        PlatformError error;
        if (packets == 0) {
            // Set before draining, so that a failed drain is not tried again.
            m_ended = true;
            return m_decoder->drain(m_planes, &error) ? 0 : statusOf(error);
        }
        const AudioBuffer& buffer = input->mBuffers[0];
        // Without descriptions only a single packet can be located: it is the whole buffer.
        if (!buffer.mData || (!descriptions && packets != 1))
            return kAudio_ParamError;
        for (uint32_t i = 0; i < packets; ++i) {
            const int64_t start = descriptions ? descriptions[i].mStartOffset : 0;
            const int64_t size = descriptions ? descriptions[i].mDataByteSize : buffer.mDataByteSize;
            if (start < 0 || size <= 0 || start + size > int64_t(buffer.mDataByteSize))
                return kAudioConverterErr_InvalidInputSize;
            const size_t before = m_planes.empty() ? 0 : m_planes[0].size();
            if (!MediaCodec::decodePacket(*m_decoder, static_cast<const char*>(buffer.mData) + start, int(size), m_planes,
                                          &error))
                return statusOf(error);
            // Neither codec holds packets back: one that gives nothing was
            // dropped by the decoder as damaged.
            if (m_planes.empty() || m_planes[0].size() == before)
                return MediaReader::InvalidDataError;
        }
        return 0;
    }

    MediaCodecConfig m_config;
    std::unique_ptr<MediaDecoder> m_decoder;
    std::vector<std::vector<float>> m_planes;   // decoded and not yet handed out
    // Frames of m_planes already copied out, the same for all channels.
    qint64 m_offset = 0;
    bool m_ended = false;
    std::vector<char> m_input;
};

class Encoder final : public CodedEngine {
public:
    // The buffer list is sized for planar input, one buffer per channel; interleaved input uses
    // just the first.
    Encoder(const AudioStreamBasicDescription& source, const AudioStreamBasicDescription& destination, int bits)
        : CodedEngine(source, destination)
        , m_input(AudioBufferListSize(std::max<uint32_t>(1, source.mChannelsPerFrame)))
    {
        m_settings.config.codec = isAAC(destination.mFormatID) ? QStringLiteral("aac") : QStringLiteral("alac");
        m_settings.config.sampleRate = int(destination.mSampleRate);
        m_settings.config.channels = int(destination.mChannelsPerFrame);
        m_settings.config.bitsPerSample = bits;
    }

    bool aac() const { return m_settings.config.codec == QLatin1String("aac"); }

    // Opens the encoder with the settings made so far; settings that change
    // the stream are refused afterwards.
    int32_t open()
    {
        // Being open already counts as success, so the queries that need a live encoder and each
        // fill can call this first. After a reset, the next such call makes a new encoder from the
        // same settings.
        if (m_encoder)
            return 0;
        // Works on a copy, so a quality or clamped rate computed here does not linger in
        // m_settings when the mode changes after a reset.
        MediaEncoder::Settings settings = m_settings;
        if (aac()) {
            const AudioValueRange range = QBLAudioCodecEngine::aacBitRateRange(m_destination.mSampleRate,
                                                                              m_destination.mChannelsPerFrame);
            // An explicit bit rate wins even in variable mode, and the sound quality counts only
            // when none was set. Rates are clamped to the range: 500000 for stereo at 44100 Hz
            // becomes 320000. In the other modes without a rate, the settings keep their defaults.
            if (m_mode == kAudioCodecBitRateControlMode_Variable && m_bitRate == 0)
                settings.quality = QBLAudioCodecEngine::aacQualityForSoundQuality(m_soundQuality);
            else if (m_bitRate > 0)
                settings.bitRate = qint64(std::clamp<double>(m_bitRate, range.mMinimum, range.mMaximum));
        }
        PlatformError error;
        m_encoder = MediaEncoder::create(settings, &error);
        if (!m_encoder)
            return statusOf(error);
        m_planes.assign(size_t(m_destination.mChannelsPerFrame), std::vector<float>());
        for (auto& plane : m_planes)
            plane.reserve(size_t(m_encoder->frameSize()));
        return 0;
    }

    // Asking for the cookie, the maximum packet size or the prime info opens the encoder, and from
    // then on setProperty refuses bit rate, mode and sound quality until a reset. Callers must
    // make those settings before these queries.
    int32_t getProperty(uint32_t id, uint32_t* ioSize, void* data) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        switch (id) {
        case kAudioConverterCompressionMagicCookie: {
            if (const int32_t status = open())
                return status;
            const QByteArray cookie = m_encoder->cookie();
            if (cookie.isEmpty())
                return kAudioConverterErr_PropertyNotSupported;
            return putProperty(ioSize, data, cookie.constData(), uint32_t(cookie.size()));
        }
        case kAudioConverterPropertyMaximumOutputPacketSize: {
            if (const int32_t status = open())
                return status;
            const uint32_t size = uint32_t(m_encoder->maximumPacketSize());
            return putProperty(ioSize, data, &size, sizeof size);
        }
        case kAudioConverterEncodeBitRate: {
            if (!aac())
                return kAudioConverterErr_PropertyNotSupported;
            const uint32_t rate = m_encoder ? uint32_t(m_encoder->bitRate()) : m_bitRate;
            return putProperty(ioSize, data, &rate, sizeof rate);
        }
        case kAudioConverterApplicableEncodeBitRates: {
            if (!aac())
                return kAudioConverterErr_PropertyNotSupported;
            const AudioValueRange range = QBLAudioCodecEngine::aacBitRateRange(m_destination.mSampleRate,
                                                                              m_destination.mChannelsPerFrame);
            return putProperty(ioSize, data, &range, sizeof range);
        }
        case kAudioCodecPropertyBitRateControlMode:
            return aac() ? putProperty(ioSize, data, &m_mode, sizeof m_mode) : kAudioConverterErr_PropertyNotSupported;
        case kAudioCodecPropertySoundQualityForVBR:
            return aac() ? putProperty(ioSize, data, &m_soundQuality, sizeof m_soundQuality)
                         : kAudioConverterErr_PropertyNotSupported;
        case kAudioConverterPrimeInfo: {
            if (const int32_t status = open())
                return status;
            // The trailing count stays 0 until the input has ended and the encoder is flushed.
            AudioConverterPrimeInfo info{uint32_t(m_encoder->priming()), m_trailing};
            return putProperty(ioSize, data, &info, sizeof info);
        }
        default:
            return commonProperty(id, ioSize, data);
        }
    }

    int32_t setProperty(uint32_t id, uint32_t size, const void* data) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        uint32_t value = 0;
        // The checks run in order: is the property supported, is its size right, is the encoder
        // still unopened. A refused call changes nothing.
        const bool streamSetting = id == kAudioConverterEncodeBitRate || id == kAudioCodecPropertyBitRateControlMode
            || id == kAudioCodecPropertySoundQualityForVBR;
        if (streamSetting && !aac())
            return kAudioConverterErr_PropertyNotSupported;
        if (id != kAudioConverterSampleRateConverterQuality && !streamSetting)
            return kAudioConverterErr_PropertyNotSupported;
        if (!readUInt32(size, data, &value))
            return kAudioConverterErr_BadPropertySizeError;
        if (streamSetting && m_encoder)
            return kAudioCodecStateError;
        switch (id) {
        case kAudioConverterEncodeBitRate:
            m_bitRate = value;
            return 0;
        case kAudioCodecPropertyBitRateControlMode:
            if (value > kAudioCodecBitRateControlMode_Variable)
                return kAudio_ParamError;
            m_mode = value;
            return 0;
        case kAudioCodecPropertySoundQualityForVBR:
            m_soundQuality = std::min<uint32_t>(value, 127);
            return 0;
        default:
            m_quality = value;
            return 0;
        }
    }

    int32_t reset() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // A new stream: the encoder is made again at the next use.
        m_encoder.reset();
        // Held input and packets not yet handed out are dropped, not encoded. The bit rate, mode
        // and quality settings survive and can be changed again, since no encoder exists. m_planes
        // is left without channels, so open must run before the next pull.
        m_ready.clear();
        m_planes.clear();
        m_flushed = false;
        m_inputFrames = 0;
        m_packetsOut = 0;
        m_trailing = 0;
        return 0;
    }

    int32_t fillComplexBuffer(AudioConverterComplexInputDataProc proc, void* userData, uint32_t* ioPackets,
                              AudioBufferList* out, AudioStreamPacketDescription* descriptions) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const uint32_t wanted = *ioPackets;
        *ioPackets = 0;
        if (!proc || !out || out->mNumberBuffers != 1 || (wanted && (!out->mBuffers[0].mData || !descriptions)))
            return kAudio_ParamError;
        if (const int32_t status = open())
            return status;
        const uint32_t capacity = out->mBuffers[0].mDataByteSize;
        uint32_t produced = 0;
        uint32_t used = 0;
        while (produced < wanted) {
            if (!m_ready.empty()) {
                const MediaEncodedPacket& packet = m_ready.front();
                const uint32_t size = uint32_t(packet.data.size());
                // `used` never exceeds `capacity`, so the subtraction cannot wrap. A packet that
                // does not fit stays queued: if it is the first, the caller gets an error and can
                // retry with a larger buffer, otherwise the call ends early. With 1000 bytes and
                // packets of 400, 400 and 300, two go out and the third waits.
                if (size > capacity - used) {
                    if (produced == 0)
                        return kAudioConverterErr_InvalidOutputSize;
                    break;
                }
                std::memcpy(static_cast<char*>(out->mBuffers[0].mData) + used, packet.data.constData(), size);
                // A frame count of 0 in a description means the format's usual number, so only a
                // short packet carries its own: 100 frames in a stream of 4096-frame packets is
                // written as 100.
                const bool full = packet.frames == m_encoder->frameSize();
                descriptions[produced] = {int64_t(used), full ? 0u : uint32_t(packet.frames), size};
                used += size;
                ++produced;
                ++m_packetsOut;
                // `packet` refers into the queue, so it must not be used after this.
                m_ready.pop_front();
                continue;
            }
            if (m_flushed)
                break;
            if (const int32_t status = pull(proc, userData)) {
                *ioPackets = produced;
                return status;
            }
        }
        *ioPackets = produced;
        return 0;
    }

private:
    // Fills one block of the encoder's frame size from the input procedure
    // and encodes it; the end of the input encodes what is held and flushes.
    int32_t pull(AudioConverterComplexInputDataProc proc, void* userData)
    {
        const uint32_t channels = m_source.mChannelsPerFrame;
        const bool planar = floatNonInterleaved(m_source);
        const size_t frameSize = size_t(m_encoder->frameSize());
        QList<MediaEncodedPacket> packets;
        PlatformError error;
        // The procedure may deliver less than asked, so this repeats until the block is full: with
        // a frame size of 1024, after 600 frames it asks for 424.
        while (m_planes[0].size() < frameSize) {
            uint32_t frames = uint32_t(frameSize - m_planes[0].size());
            auto* input = reinterpret_cast<AudioBufferList*>(m_input.data());
            input->mNumberBuffers = planar ? channels : 1;
            for (uint32_t i = 0; i < input->mNumberBuffers; ++i)
                input->mBuffers[i] = {planar ? 1 : channels, 0, nullptr};
            const int32_t status = proc(this, &frames, input, nullptr, userData);
            // Frames gathered so far stay in m_planes, so the next fill carries on with the same
            // block and no input is lost.
            if (status)
                return status;
            if (frames == 0) {
                // encodeHeld sends the last, possibly short block, and flush then brings out what
                // the encoder still holds. The order matters, as nothing can follow the flush.
                if (!encodeHeld(packets, &error) || !m_encoder->flush(packets, &error))
                    return statusOf(error);
                m_flushed = true;
                for (const MediaEncodedPacket& packet : packets)
                    m_ready.push_back(packet);
                // Counts each packet of the stream as full, both those handed out and those
                // queued, and takes off the priming and the real input; the rest is padding. Four
                // packets of 1024 with a priming of 1024 and 2500 input frames give 4096 - 1024 -
                // 2500 = 572.
                const qint64 total = (m_packetsOut + qint64(m_ready.size())) * qint64(frameSize);
                m_trailing = uint32_t(std::max<qint64>(0, total - m_encoder->priming() - m_inputFrames));
                return 0;
            }
            // Surplus frames from a procedure that reports more than asked are ignored, so a block
            // never outgrows the frame size.
            frames = std::min<uint32_t>(frames, uint32_t(frameSize - m_planes[0].size()));
            for (uint32_t i = 0; i < input->mNumberBuffers; ++i) {
                const AudioBuffer& b = input->mBuffers[i];
                // All buffers are checked before any is copied, so a refusal leaves the planes
                // equally long. For 424 frames of stereo, an interleaved buffer needs 3392 bytes
                // and each planar one 1696.
                if (!b.mData || b.mDataByteSize < uint64_t(frames) * (planar ? 4 : 4 * channels))
                    return kAudioConverterErr_InvalidInputSize;
            }
            for (uint32_t c = 0; c < channels; ++c) {
                std::vector<float>& plane = m_planes[c];
                if (planar) {
                    const float* src = static_cast<const float*>(input->mBuffers[c].mData);
                    plane.insert(plane.end(), src, src + frames);
                } else {
                    const float* src = static_cast<const float*>(input->mBuffers[0].mData) + c;
                    for (uint32_t i = 0; i < frames; ++i)
                        plane.push_back(src[size_t(i) * channels]);
                }
            }
            m_inputFrames += frames;
        }
        if (!encodeHeld(packets, &error))
            return statusOf(error);
        for (const MediaEncodedPacket& packet : packets)
            m_ready.push_back(packet);
        return 0;
    }

    // Gets a full block from the filling loop and a short one at the end of the input. With
    // nothing held it succeeds without calling the encoder, as when the input ends exactly on a
    // block. The planes are emptied even if encoding fails, so a failed block is not sent twice.
    bool encodeHeld(QList<MediaEncodedPacket>& packets, PlatformError* error)
    {
        if (m_planes[0].empty())
            return true;
        std::vector<const float*> pointers;
        for (const auto& plane : m_planes)
            pointers.push_back(plane.data());
        const bool ok = m_encoder->encode(pointers.data(), int(m_planes[0].size()), packets, error);
        for (auto& plane : m_planes)
            plane.clear();
        return ok;
    }

    MediaEncoder::Settings m_settings;
    std::unique_ptr<MediaEncoder> m_encoder;
    uint32_t m_bitRate = 0;
    uint32_t m_mode = kAudioCodecBitRateControlMode_Constant;
    uint32_t m_soundQuality = 64;
    std::vector<std::vector<float>> m_planes;   // input held until a block is full
    std::deque<MediaEncodedPacket> m_ready;     // packets not yet handed out
    bool m_flushed = false;
    qint64 m_inputFrames = 0;
    // Packets handed out since the last reset; pull needs this for the trailing count.
    qint64 m_packetsOut = 0;
    uint32_t m_trailing = 0;
    std::vector<char> m_input;
};

// Registers the factory while static objects are initialised; the value itself carries nothing.
// Static initialisers elsewhere may run before it, so they cannot count on these codecs.
const bool installed = [] {
    QBLAudioConverter::setCodecFactory(QBLAudioCodecEngine::create);
    return true;
}();

}  // namespace

AudioValueRange QBLAudioCodecEngine::aacBitRateRange(double sampleRate, uint32_t channels)
{
    struct Band {
        double below;
        double minimum;   // bits per second and channel
        double maximum;
    };
    // `below` is exclusive, so 44100 Hz falls into the last band, whose huge limit ends the search
    // for ordinary rates. The limits are per channel: stereo at 22050 Hz gets 24000 to 128000.
    static constexpr Band bands[] = {
        {16000, 8000, 48000}, {24000, 12000, 64000}, {32000, 16000, 96000}, {44100, 24000, 128000}, {1e300, 32000, 160000},
    };
    const Band* band = bands;
    while (sampleRate >= band->below)
        ++band;
    // FFmpeg's encoder caps a packet at 6144 bits a channel.
    const double cap = std::floor(6144.0 * channels * sampleRate / 1024.0);
    // The cap matters at very low rates: at 6000 Hz mono it is 36000, below the band's 48000. The
    // minimum is held to the maximum as well, so the range is never inverted.
    const double maximum = std::min(band->maximum * channels, cap);
    return {std::min(band->minimum * channels, maximum), maximum};
}

// Maps 0 to 127 linearly onto 0.1 to 2.0; the Encoder's default of 64 gives about 1.06.
double QBLAudioCodecEngine::aacQualityForSoundQuality(uint32_t soundQuality)
{
    return 0.1 + 1.9 * std::min<uint32_t>(soundQuality, 127) / 127.0;
}

// Returns null with the reason in `status`. It starts as format-not-supported, so the plain
// refusals just return, while a codec that fails to open puts its own error there. Neither
// direction mixes channels or changes the sample rate; a destination rate of 0 means the source's.
std::unique_ptr<OpaqueAudioConverter> QBLAudioCodecEngine::create(const AudioStreamBasicDescription& source,
                                                                  const AudioStreamBasicDescription& destination,
                                                                  int32_t* status)
{
    (void)installed;
    *status = kAudioConverterErr_FormatNotSupported;
    if (isCoded(source.mFormatID) && isFloatSide(destination)) {
        if (source.mChannelsPerFrame != destination.mChannelsPerFrame || source.mSampleRate <= 0
            || (destination.mSampleRate != source.mSampleRate && destination.mSampleRate != 0))
            return nullptr;
        AudioStreamBasicDescription out = destination;
        out.mSampleRate = source.mSampleRate;
        auto decoder = std::make_unique<Decoder>(source, out);
        // ALAC needs its cookie; AAC without one is opened when it comes.
        if (source.mFormatID != kAudioFormatAppleLossless) {
            if ((*status = decoder->open()))
                return nullptr;
        } else {
            // A stand-in config until the cookie arrives, so the engine exists.
            QByteArray config(24, '\0');
            // Flags other than the three named here count as 16 bits.
            const uint32_t bits = source.mFormatFlags == kAppleLosslessFormatFlag_20BitSourceData ? 20
                : source.mFormatFlags == kAppleLosslessFormatFlag_24BitSourceData                 ? 24
                : source.mFormatFlags == kAppleLosslessFormatFlag_32BitSourceData                 ? 32
                                                                                                   : 16;
            // Writes the highest byte first: 4096 becomes 00 00 10 00.
            auto put32 = [&](int at, uint32_t v) {
                for (int i = 0; i < 4; ++i)
                    config[at + i] = char(v >> (24 - 8 * i));
            };
            put32(0, source.mFramesPerPacket ? source.mFramesPerPacket : 4096);
            config[5] = char(bits);
            config[6] = 40;
            config[7] = 10;
            config[8] = 14;
            config[9] = char(source.mChannelsPerFrame);
            put32(20, uint32_t(source.mSampleRate));
            // Takes the same path as a caller's cookie, which later replaces both this config and
            // its decoder. Until then getProperty hands back these 24 bytes.
            if ((*status = decoder->setProperty(kAudioConverterDecompressionMagicCookie, 24, config.constData())))
                return nullptr;
        }
        *status = 0;
        return decoder;
    }
    // The two HE forms of AAC are accepted for decoding only.
    if (isFloatSide(source) && (destination.mFormatID == kAudioFormatMPEG4AAC || destination.mFormatID == kAudioFormatAppleLossless)) {
        AudioStreamBasicDescription out = destination;
        // A rate or channel count of 0 is taken from the source before the comparison below, so
        // the engine reports a filled-in output format.
        if (out.mSampleRate == 0)
            out.mSampleRate = source.mSampleRate;
        if (out.mChannelsPerFrame == 0)
            out.mChannelsPerFrame = source.mChannelsPerFrame;
        if (out.mSampleRate != source.mSampleRate || out.mChannelsPerFrame != source.mChannelsPerFrame
            || out.mSampleRate < 1 || out.mSampleRate > 384000)
            return nullptr;
        int bits = 0;
        if (out.mFormatID == kAudioFormatAppleLossless) {
            // FFmpeg writes 16 or 24 bits: 20-bit sources go into 24 losslessly.
            switch (out.mFormatFlags) {
            case kAppleLosslessFormatFlag_16BitSourceData: bits = 16; break;
            case kAppleLosslessFormatFlag_20BitSourceData:
            case kAppleLosslessFormatFlag_24BitSourceData: bits = 24; break;
            // Without a flag the depth comes from mBitsPerChannel: 20 or 24 gives 24, 16 or 0
            // gives 16, and another value leaves 0, which is refused below.
            case 0: bits = out.mBitsPerChannel == 24 || out.mBitsPerChannel == 20 ? 24 : out.mBitsPerChannel == 16 || out.mBitsPerChannel == 0 ? 16 : 0; break;
            default: bits = 0; break;
            }
            if (bits == 0)
                return nullptr;
            // The flag is rewritten to the depth really used, so a request for 20 bits is reported
            // as 24.
            out.mFormatFlags = bits == 16 ? kAppleLosslessFormatFlag_16BitSourceData : kAppleLosslessFormatFlag_24BitSourceData;
            out.mFramesPerPacket = 4096;
        } else {
            out.mFramesPerPacket = 1024;
        }
        out.mBytesPerPacket = 0;
        out.mBytesPerFrame = 0;
        out.mBitsPerChannel = 0;
        auto encoder = std::make_unique<Encoder>(source, out, bits);
        // Opening once checks the format now (rate, channels) rather than at the first packet.
        if ((*status = encoder->open()))
            return nullptr;
        // Drops the trial encoder. If it stayed open, setProperty would refuse the bit rate, mode
        // and sound quality that a caller sets after creation.
        encoder->reset();
        *status = 0;
        return encoder;
    }
    return nullptr;
}
