/*
 * Converts audio between sample formats and wraps the engine that does it in a lockable object for
 * callers. When both formats are linear PCM, mu-law or A-law, the built-in PcmConverter is used;
 * other pairs go to the installed codec factory. Settings and conversions run under the
 * converter's lock and turn a nonzero engine status into a localized error, while property getters
 * read without the lock. A built-in conversion of buffer lists checks them, collects data pointers
 * for up to 64 channels at a time, and decodes and encodes through the vector layer.
 */
#include "project/core/QBLAudioConverter.h"

#include "platform/vector/SampleConversion.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLLocalizedString.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

constexpr bool kHostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// A local static, so it is constructed on first use even if a factory is installed during static
// initialization.
std::mutex& factoryMutex()
{
    static std::mutex m;
    return m;
}

// Callers hold factoryMutex() while they read or replace the function.
QBLAudioCodecFactory& codecFactory()
{
    static QBLAudioCodecFactory factory;
    return factory;
}

// The action is a key for QBLLocalizedString, not the text itself.
bool fail(QBLErrorRef* error, int32_t status, const char* action)
{
    return QBLFail<QBLAudioConverterError>(error, status, QBLLocalizedString(QString::fromLatin1(action)));
}

// One side of a conversion: its sample format and how its channels lie.
struct Layout {
    Vector::SampleFormat sample;
    uint32_t channels = 0;
    bool interleaved = true;

    // Six channels lie in one buffer when interleaved and in six when not.
    uint32_t buffers() const { return interleaved ? 1 : channels; }
    // For 16-bit stereo this is 2 * 2 = 4 when interleaved, and 2 in each of the two buffers when
    // not.
    uint32_t bytesPerFrameInBuffer() const { return sample.bytes * (interleaved ? channels : 1); }
    // Where channel c starts in its buffer and how far apart its samples are.
    size_t stride() const { return bytesPerFrameInBuffer(); }
    // Only samples of this form may be reached through a float pointer; floats in the other byte
    // order have to be decoded first.
    bool isNativeFloat32() const
    {
        return sample.encoding == Vector::SampleEncoding::Float && sample.bytes == 4 && sample.bigEndian == kHostBigEndian;
    }
    // 32-bit integers and 64-bit floats pass through double to stay exact.
    bool needsDouble() const
    {
        // A float has 24 significant bits: the integer 16777217 would come back as 16777216.
        // Integers of 24 bits or fewer do not need the wider type.
        return sample.bytes == 8
            || (sample.bytes == 4 && sample.encoding != Vector::SampleEncoding::Float);
    }
};

// The formats the engine here converts: packed linear PCM of whole bytes and
// the two laws, one sample per packet.
bool layoutOf(const AudioStreamBasicDescription& d, Layout* layout)
{
    const bool nonInterleaved = d.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
    Vector::SampleFormat s;
    if (d.mFormatID == kAudioFormatLinearPCM) {
        // A depth such as 20 bits leaves a remainder of 4 and is refused.
        if (d.mBitsPerChannel % 8)
            return false;
        s.bytes = uint8_t(d.mBitsPerChannel / 8);
        // Float is tested first, so it wins when the signed integer flag is set as well.
        if (d.mFormatFlags & kAudioFormatFlagIsFloat)
            s.encoding = Vector::SampleEncoding::Float;
        else if (d.mFormatFlags & kAudioFormatFlagIsSignedInteger)
            s.encoding = Vector::SampleEncoding::SignedInteger;
        else
            s.encoding = Vector::SampleEncoding::UnsignedInteger;
        s.bigEndian = d.mFormatFlags & kAudioFormatFlagIsBigEndian;
    } else if (d.mFormatID == kAudioFormatULaw || d.mFormatID == kAudioFormatALaw) {
        // Both laws store 8 bits a sample; a depth left at zero is accepted too.
        if (d.mBitsPerChannel != 8 && d.mBitsPerChannel != 0)
            return false;
        s.encoding = d.mFormatID == kAudioFormatULaw ? Vector::SampleEncoding::MuLaw : Vector::SampleEncoding::ALaw;
        s.bytes = 1;
    } else {
        return false;
    }
    // One frame per packet is required because fillComplexBuffer counts packets and frames as the
    // same thing.
    if (!s.isValid() || d.mChannelsPerFrame == 0 || d.mFramesPerPacket != 1)
        return false;
    *layout = {s, d.mChannelsPerFrame, !nonInterleaved};
    // The declared sizes must match the packed size, which refuses padded samples: 24-bit
    // interleaved stereo must declare 6 bytes a frame, not 8. Without interleaving the figure
    // covers one channel.
    const uint32_t bytesPerFrame = layout->bytesPerFrameInBuffer();
    return d.mBytesPerFrame == bytesPerFrame && d.mBytesPerPacket == bytesPerFrame;
}

// Chooses the engine by format ID alone. If both IDs pass but layoutOf then refuses a description,
// creation fails and the codec factory is not asked.
bool isOwnFormat(uint32_t formatID)
{
    return formatID == kAudioFormatLinearPCM || formatID == kAudioFormatULaw || formatID == kAudioFormatALaw;
}

// The built-in engine. Each output frame depends on one input frame and no audio is held back
// between calls, so frame counts in and out are equal and there is no tail to flush.
class PcmConverter final : public OpaqueAudioConverter {
public:
    // Writes the status on both paths: 0 with an engine, an error with null. Rates are compared
    // exactly, so even a small difference is refused.
    static std::unique_ptr<OpaqueAudioConverter> create(const AudioStreamBasicDescription& source,
                                                        const AudioStreamBasicDescription& destination, int32_t* status)
    {
        Layout in, out;
        // No rate or channel conversion: the file formats never ask for one.
        if (!layoutOf(source, &in) || !layoutOf(destination, &out) || in.channels != out.channels
            || source.mSampleRate != destination.mSampleRate) {
            *status = kAudioConverterErr_FormatNotSupported;
            return nullptr;
        }
        *status = 0;
        return std::unique_ptr<OpaqueAudioConverter>(new PcmConverter(source, destination, in, out));
    }

    int32_t getProperty(uint32_t id, uint32_t* ioSize, void* data) override
    {
        // More room than needed is fine, and *ioSize is then cut to the size written. With too
        // little room neither *ioSize nor the data is touched.
        auto put = [&](const void* value, uint32_t size) {
            if (*ioSize < size)
                return kAudioConverterErr_BadPropertySizeError;
            std::memcpy(data, value, size);
            *ioSize = size;
            return 0;
        };
        auto putValue = [&](uint32_t value) { return put(&value, sizeof value); };
        switch (id) {
        case kAudioConverterCurrentInputStreamDescription:
            return put(&m_source, sizeof m_source);
        case kAudioConverterCurrentOutputStreamDescription:
            return put(&m_destination, sizeof m_destination);
        case kAudioConverterSampleRateConverterQuality:
            return putValue(m_quality.load());
        case kAudioConverterPropertyMaximumOutputPacketSize:
            // A packet is one frame of one buffer here, so interleaved 16-bit stereo reports 4.
            return put(&m_destination.mBytesPerPacket, sizeof(uint32_t));
        case kAudioConverterPropertyDitherType:
            return putValue(m_ditherType.load());
        case kAudioConverterPropertyDitherBitDepth:
            return putValue(m_ditherBitDepth.load());
        default:
            return kAudioConverterErr_PropertyNotSupported;
        }
    }

    int32_t setProperty(uint32_t id, uint32_t size, const void* data) override
    {
        uint32_t value = 0;
        // The settable properties are 32-bit values. A wrong size is reported as such for those
        // three, while other properties, a magic cookie for instance, are reported as not
        // supported.
        if (size != sizeof value)
            return id == kAudioConverterSampleRateConverterQuality || id == kAudioConverterPropertyDitherType
                    || id == kAudioConverterPropertyDitherBitDepth
                ? kAudioConverterErr_BadPropertySizeError
                : kAudioConverterErr_PropertyNotSupported;
        // Copied rather than read through a cast, so the caller's data need not be aligned.
        std::memcpy(&value, data, sizeof value);
        switch (id) {
        case kAudioConverterSampleRateConverterQuality:
            // Kept for the caller; there is no rate conversion for it to steer.
            m_quality = value;
            return 0;
        case kAudioConverterPropertyDitherType:
            // Rounding without dither is all this engine does.
            if (value != 0)
                return kAudioConverterErr_PropertyNotSupported;
            m_ditherType = value;
            return 0;
        case kAudioConverterPropertyDitherBitDepth:
            m_ditherBitDepth = value;
            return 0;
        default:
            return kAudioConverterErr_PropertyNotSupported;
        }
    }

    // Nothing is carried from one conversion to the next, so there is nothing to clear; the
    // settings are kept.
    int32_t reset() override { return 0; }

    int32_t convertBuffer(uint32_t inSize, const void* in, uint32_t* ioOutSize, void* out) override
    {
        // One buffer to one: every channel when both sides interleave, one
        // channel when neither does.
        if (m_in.interleaved != m_out.interleaved && m_in.channels > 1)
            return kAudio_ParamError;
        // Rounds down: 10 bytes of 4-byte frames make 2 frames, and the last 2 bytes are ignored.
        const uint32_t frames = inSize / m_in.bytesPerFrameInBuffer();
        // Computed in 64 bits, since widening 1-byte samples to 4 bytes can pass the 32-bit range
        // before the comparison below.
        const uint64_t needed = uint64_t(frames) * m_out.bytesPerFrameInBuffer();
        if (needed > *ioOutSize)
            return kAudioConverterErr_InvalidOutputSize;
        // In place, samples of different sizes would make writes overtake input not yet read, or
        // leave the strides out of step.
        if (in == out && m_in.sample.bytes != m_out.sample.bytes)
            return kAudio_ParamError;
        const uint8_t* inBuffers[1] = {static_cast<const uint8_t*>(in)};
        uint8_t* outBuffers[1] = {static_cast<uint8_t*>(out)};
        convert(inBuffers, outBuffers, 0, frames, m_in.interleaved ? m_in.channels : 1);
        *ioOutSize = uint32_t(needed);
        return 0;
    }

    // Both lists must hold the full number of frames. The byte sizes in the output list are
    // checked but not updated, so they go on describing the room and not what was written.
    int32_t convertComplexBuffer(uint32_t frames, const AudioBufferList* in, AudioBufferList* out) override
    {
        const uint8_t* inBuffers[kMaxChannelsOnStack];
        uint8_t* outBuffers[kMaxChannelsOnStack];
        const int32_t status = buffersOf(in, out, frames, frames, inBuffers, outBuffers);
        if (status)
            return status;
        convertInChunks(in, out, inBuffers, outBuffers, 0, 0, frames);
        return 0;
    }

    // Calls the proc until the output is full, the proc fails or it supplies no packets. Whatever
    // the outcome, *ioPackets ends as the number of frames written to the output.
    int32_t fillComplexBuffer(AudioConverterComplexInputDataProc proc, void* userData, uint32_t* ioPackets,
                              AudioBufferList* out, AudioStreamPacketDescription*) override
    {
        // The request is saved and the count zeroed at once, so the early error return below
        // reports nothing produced.
        const uint32_t wanted = *ioPackets;
        *ioPackets = 0;
        if (!proc || !out || out->mNumberBuffers != m_out.buffers())
            return kAudio_ParamError;
        // Output fits the smallest destination buffer.
        uint32_t room = wanted;
        // With 1000 packets wanted and 2048 bytes of room for interleaved 16-bit stereo, 2048 / 4
        // limits the call to 512.
        for (uint32_t i = 0; i < out->mNumberBuffers; ++i)
            room = std::min<uint32_t>(room, out->mBuffers[i].mDataByteSize / m_out.bytesPerFrameInBuffer());
        uint32_t produced = 0;
        while (produced < room) {
            uint32_t packets = room - produced;
            // The list is filled in afresh for each round because the proc overwrites its entries
            // with its own data pointers and sizes.
            AudioBufferList* input = inputList();
            input->mNumberBuffers = m_in.buffers();
            for (uint32_t i = 0; i < input->mNumberBuffers; ++i)
                input->mBuffers[i] = {m_in.interleaved ? m_in.channels : 1, 0, nullptr};
            const int32_t status = proc(this, &packets, input, nullptr, userData);
            // Frames from earlier rounds stay in the output and are counted even though the call
            // fails.
            if (status) {
                *ioPackets = produced;
                return status;
            }
            // No packets means the end of the input: the call succeeds with a short count.
            if (packets == 0)
                break;
            // A proc may supply more than was asked. The surplus is cut off here and not kept for
            // a later call.
            packets = std::min(packets, room - produced);
            const uint8_t* inBuffers[kMaxChannelsOnStack];
            uint8_t* outBuffers[kMaxChannelsOnStack];
            // The input starts at its first frame in each round but the output goes on after what
            // was produced: with 300 frames done and 212 supplied, the output must hold 512.
            const int32_t check = buffersOf(input, out, packets, produced + packets, inBuffers, outBuffers);
            if (check) {
                *ioPackets = produced;
                return check;
            }
            convertInChunks(input, out, inBuffers, outBuffers, 0, produced, packets);
            produced += packets;
        }
        *ioPackets = produced;
        return 0;
    }

private:
    // Lists of more channels than this are converted a group at a time.
    static constexpr uint32_t kMaxChannelsOnStack = 64;

    // The input list is sized once for the source's buffers, so fillComplexBuffer can reuse it in
    // each round without allocating.
    PcmConverter(const AudioStreamBasicDescription& source, const AudioStreamBasicDescription& destination,
                 const Layout& in, const Layout& out)
        : m_source(source)
        , m_destination(destination)
        , m_in(in)
        , m_out(out)
        , m_inputList(AudioBufferListSize(in.buffers()))
    {
    }

    // Views the raw bytes as a list with m_in.buffers() entries. The vector's storage comes from
    // operator new, which aligns it well enough for the pointers inside.
    AudioBufferList* inputList() { return reinterpret_cast<AudioBufferList*>(m_inputList.data()); }

    // Checks that the lists match the layouts and hold the frames, and takes
    // their data pointers (for up to kMaxChannelsOnStack buffers).
    int32_t buffersOf(const AudioBufferList* in, const AudioBufferList* out, uint64_t inFrames, uint64_t outFrames,
                      const uint8_t** inBuffers, uint8_t** outBuffers) const
    {
        // All buffers are checked, even those past the pointer arrays, because convertInChunks
        // later takes their pointers without checking again.
        if (!in || !out || in->mNumberBuffers != m_in.buffers() || out->mNumberBuffers != m_out.buffers())
            return kAudio_ParamError;
        for (uint32_t i = 0; i < in->mNumberBuffers; ++i) {
            // A null buffer is allowed when no frames are asked of it.
            if (!in->mBuffers[i].mData && inFrames)
                return kAudio_ParamError;
            if (in->mBuffers[i].mDataByteSize < inFrames * m_in.bytesPerFrameInBuffer())
                return kAudioConverterErr_InvalidInputSize;
            if (i < kMaxChannelsOnStack)
                inBuffers[i] = static_cast<const uint8_t*>(in->mBuffers[i].mData);
        }
        for (uint32_t i = 0; i < out->mNumberBuffers; ++i) {
            if (!out->mBuffers[i].mData && outFrames)
                return kAudio_ParamError;
            if (out->mBuffers[i].mDataByteSize < outFrames * m_out.bytesPerFrameInBuffer())
                return kAudioConverterErr_InvalidOutputSize;
            if (i < kMaxChannelsOnStack)
                outBuffers[i] = static_cast<uint8_t*>(out->mBuffers[i].mData);
        }
        return 0;
    }

    // Converts every channel of frames [0, frames) of the inputs to frames
    // [outFrame, outFrame + frames) of the outputs; non-interleaved lists of
    // many channels are taken kMaxChannelsOnStack buffers at a time.
    void convertInChunks(const AudioBufferList* in, AudioBufferList* out, const uint8_t** inBuffers,
                         uint8_t** outBuffers, uint64_t inFrame, uint64_t outFrame, uint64_t frames)
    {
        // With 100 channels the first group is 0 to 63 and the second has min(64, 100 - 64) = 36
        // channels, 64 to 99.
        for (uint32_t first = 0; first < m_in.channels; first += kMaxChannelsOnStack) {
            const uint32_t count = std::min(kMaxChannelsOnStack, m_in.channels - first);
            // The pointers of the first group were already taken by buffersOf.
            if (first) {
                for (uint32_t i = 0; i < count; ++i) {
                    // An interleaved side keeps its single pointer in element 0 for all groups, so
                    // only a side with one buffer per channel is refreshed.
                    if (!m_in.interleaved)
                        inBuffers[i] = static_cast<const uint8_t*>(in->mBuffers[first + i].mData);
                    if (!m_out.interleaved)
                        outBuffers[i] = static_cast<uint8_t*>(out->mBuffers[first + i].mData);
                }
            }
            convert(inBuffers, outBuffers, first, frames, count, inFrame, outFrame);
        }
    }

    // Channels [first, first + count): buffer pointers are those of the
    // group for non-interleaved sides, the single buffer otherwise.
    void convert(const uint8_t* const* inBuffers, uint8_t* const* outBuffers, uint32_t first, uint64_t frames,
                 uint32_t count = 0, uint64_t inFrame = 0, uint64_t outFrame = 0)
    {
        if (count == 0)
            count = m_in.channels;
        const size_t inStride = m_in.stride();
        const size_t outStride = m_out.stride();
        // Interleaved frames to and from the float lists: all channels in one
        // pass where the vector layer has a kernel for the channel count.
        if (first == 0 && count == m_in.channels && m_in.interleaved != m_out.interleaved) {
            // The count cannot exceed this array: convertInChunks limits a group to its size, and
            // convertBuffer lets the two sides differ in interleaving only for a single channel.
            float* planar[kMaxChannelsOnStack];
            // The planar side must be native floats because the kernel works on it through float
            // pointers. Other formats fall through to the loop over channels.
            if (m_in.interleaved && m_out.isNativeFloat32()) {
                const uint8_t* src = inBuffers[0] + inFrame * inStride;
                for (uint32_t k = 0; k < count; ++k)
                    planar[k] = reinterpret_cast<float*>(outBuffers[k] + outFrame * outStride);
                Vector::decodeInterleaved(m_in.sample, src, count, planar, frames);
                return;
            }
            if (m_out.interleaved && m_in.isNativeFloat32()) {
                uint8_t* dst = outBuffers[0] + outFrame * outStride;
                // The const_cast is needed because the array is shared with the decoding branch,
                // which has to write through it.
                for (uint32_t k = 0; k < count; ++k)
                    planar[k] = const_cast<float*>(reinterpret_cast<const float*>(inBuffers[k] + inFrame * inStride));
                Vector::encodeInterleaved(m_out.sample, planar, count, dst, frames);
                return;
            }
        }
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t c = first + k;
            // In an interleaved buffer channel c starts c samples into the frame, so channel 1 of
            // 24-bit audio starts at byte 3. Separate buffers are indexed by k instead, as the
            // pointer arrays hold the current group only.
            const uint8_t* src = m_in.interleaved ? inBuffers[0] + size_t(c) * m_in.sample.bytes : inBuffers[k];
            uint8_t* dst = m_out.interleaved ? outBuffers[0] + size_t(c) * m_out.sample.bytes : outBuffers[k];
            src += inFrame * inStride;
            dst += outFrame * outStride;
            convertChannel(src, dst, frames);
        }
    }

    // Takes one of three routes: decoding straight into a contiguous float channel, encoding
    // straight from one, or going through a temporary. The strides step over the other channels of
    // an interleaved side.
    void convertChannel(const uint8_t* src, uint8_t* dst, uint64_t frames)
    {
        const size_t inStride = m_in.stride();
        const size_t outStride = m_out.stride();
        // When both pointers are equal the direct routes are skipped, even between two float
        // sides, and the temporary is used.
        const bool aliased = static_cast<const void*>(src) == static_cast<const void*>(dst);
        // The float lists: decode or encode straight between stored samples
        // and the float channel.
        if (!aliased && m_out.isNativeFloat32() && outStride == sizeof(float)) {
            // The vector call gets no output stride, so this route requires destination samples
            // that lie next to each other.
            Vector::decode(m_in.sample, src, inStride, reinterpret_cast<float*>(dst), frames);
            return;
        }
        if (!aliased && m_in.isNativeFloat32() && inStride == sizeof(float)) {
            Vector::encode(m_out.sample, reinterpret_cast<const float*>(src), dst, outStride, frames);
            return;
        }
        // Anything else through a small temporary, which also makes an
        // in-place conversion of equal sample sizes safe.
        constexpr size_t kChunk = 512;
        // One wide side is enough to need double: going from 32-bit to 16-bit integers decodes
        // into double before the single rounding.
        if (m_in.needsDouble() || m_out.needsDouble()) {
            double temp[kChunk];
            for (uint64_t done = 0; done < frames; done += kChunk) {
                // 1200 frames go as 512, 512 and 176. Each chunk is read in full before it is
                // written, and with equal strides the write covers only frames already read.
                const size_t n = size_t(std::min<uint64_t>(kChunk, frames - done));
                Vector::decode(m_in.sample, src + done * inStride, inStride, temp, n);
                Vector::encode(m_out.sample, temp, dst + done * outStride, outStride, n);
            }
        } else {
            // Enough for 8-, 16- and 24-bit integers, the two laws and 32-bit floats, whose values
            // a float can hold.
            float temp[kChunk];
            for (uint64_t done = 0; done < frames; done += kChunk) {
                const size_t n = size_t(std::min<uint64_t>(kChunk, frames - done));
                Vector::decode(m_in.sample, src + done * inStride, inStride, temp, n);
                Vector::encode(m_out.sample, temp, dst + done * outStride, outStride, n);
            }
        }
    }

    AudioStreamBasicDescription m_source;
    AudioStreamBasicDescription m_destination;
    Layout m_in;
    Layout m_out;
    // Queries read these without the converter's lock.
    std::atomic<uint32_t> m_quality{0x7F};  // the platform's "high"
    // Stays 0, since setProperty refuses other values.
    std::atomic<uint32_t> m_ditherType{0};
    std::atomic<uint32_t> m_ditherBitDepth{0};
    std::vector<char> m_inputList;
};

// Hands the whole source list over on every call (equal rates: one call
// supplies all the input the requested packets need).
int32_t supplySourceList(AudioConverterRef converter, uint32_t* ioPackets, AudioBufferList* ioData,
                         AudioStreamPacketDescription**, void* userData)
{
    const auto* source = static_cast<const QBLAudioBufferList*>(userData);
    const AudioBufferList* list = source->audioBufferList();
    const uint32_t count = std::min(list->mNumberBuffers, ioData->mNumberBuffers);
    // Copies the buffer entries, not the audio: the engine reads the source's own memory, which
    // has to stay alive for the whole call.
    for (uint32_t i = 0; i < count; ++i)
        ioData->mBuffers[i] = list->mBuffers[i];
    // Starts zeroed, so a query that fails without writing gives 0 packets, which the built-in
    // engine takes as the end of input. Otherwise 4096 bytes of 4-byte packets make 1024.
    AudioStreamBasicDescription input{};
    uint32_t size = sizeof input;
    converter->getProperty(kAudioConverterCurrentInputStreamDescription, &size, &input);
    *ioPackets = input.mBytesPerPacket ? uint32_t(source->length() / input.mBytesPerPacket) : 0;
    return 0;
}

}  // namespace

QBLAudioConverter::QBLAudioConverter(std::unique_ptr<OpaqueAudioConverter> converter)
    : m_converter(std::move(converter))
{
}

// Freeing the engine under the lock lets a call that already holds it finish first.
QBLAudioConverter::~QBLAudioConverter()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_converter.reset();
}

// Affects converters created afterwards; existing ones keep the engine they have.
void QBLAudioConverter::setCodecFactory(QBLAudioCodecFactory factory)
{
    std::lock_guard<std::mutex> lock(factoryMutex());
    codecFactory() = std::move(factory);
}

std::shared_ptr<QBLAudioConverter> QBLAudioConverter::converterWithSourceFormat(const QBLAudioStreamDescription& source,
                                                                                const QBLAudioStreamDescription& destination,
                                                                                QBLErrorRef* error)
{
    const AudioStreamBasicDescription& s = source.description();
    const AudioStreamBasicDescription& d = destination.description();
    // Remains the reported error when a codec is needed and no factory is installed.
    int32_t status = kAudioConverterErr_FormatNotSupported;
    std::unique_ptr<OpaqueAudioConverter> engine;
    if (isOwnFormat(s.mFormatID) && isOwnFormat(d.mFormatID)) {
        engine = PcmConverter::create(s, d, &status);
    } else {
        // The factory is copied under the lock and called outside it, so a slow factory holds
        // nobody up and one that calls setCodecFactory does not deadlock.
        QBLAudioCodecFactory factory;
        {
            std::lock_guard<std::mutex> lock(factoryMutex());
            factory = codecFactory();
        }
        if (factory)
            engine = factory(s, d, &status);
        // A factory that returns null without setting an error would otherwise produce a failure
        // with status 0.
        if (!engine && status == 0)
            status = kAudioConverterErr_FormatNotSupported;
    }
    if (!engine) {
        fail(error, status, "QBLAudioConverter_action_creating");
        return nullptr;
    }
    return std::shared_ptr<QBLAudioConverter>(new QBLAudioConverter(std::move(engine)));
}

QBLAudioStreamDescription QBLAudioConverter::inputDescription() const
{
    AudioStreamBasicDescription d{};
    uint32_t size = sizeof d;
    // On failure the description is cleared again, in case the engine had written part of it.
    if (m_converter->getProperty(kAudioConverterCurrentInputStreamDescription, &size, &d))
        d = {};
    return QBLAudioStreamDescription(d);
}

QBLAudioStreamDescription QBLAudioConverter::outputDescription() const
{
    AudioStreamBasicDescription d{};
    uint32_t size = sizeof d;
    if (m_converter->getProperty(kAudioConverterCurrentOutputStreamDescription, &size, &d))
        d = {};
    return QBLAudioStreamDescription(d);
}

// Gives 0 both for a property the engine lacks and for a true value of 0, so callers cannot tell
// the two apart. It does not take m_lock, so an engine must allow queries while another thread
// converts.
uint32_t QBLAudioConverter::readUInt32(uint32_t property) const
{
    uint32_t value = 0;
    uint32_t size = sizeof value;
    if (m_converter->getProperty(property, &size, &value) || size != sizeof value)
        return 0;
    return value;
}

uint32_t QBLAudioConverter::quality() const
{
    return readUInt32(kAudioConverterSampleRateConverterQuality);
}

// With the built-in engine this is 0, because that engine has no such property.
uint32_t QBLAudioConverter::bitrate() const
{
    return readUInt32(kAudioConverterEncodeBitRate);
}

uint32_t QBLAudioConverter::maximumOutputPacketSize() const
{
    return readUInt32(kAudioConverterPropertyMaximumOutputPacketSize);
}

uint32_t QBLAudioConverter::ditherType() const
{
    return readUInt32(kAudioConverterPropertyDitherType);
}

uint32_t QBLAudioConverter::ditherBitDepth() const
{
    return readUInt32(kAudioConverterPropertyDitherBitDepth);
}

QByteArray QBLAudioConverter::magicCookie(QBLErrorRef* error) const
{
    // Asking with no room reports the size.
    uint32_t size = 0;
    int32_t status = m_converter->getProperty(kAudioConverterCompressionMagicCookie, &size, nullptr);
    // The size error is the expected answer to the first query and carries the size to allocate.
    // Other errors, such as the built-in engine's refusal, go straight to the failure below.
    if (status == kAudioConverterErr_BadPropertySizeError && size > 0) {
        QByteArray cookie(qsizetype(size), Qt::Uninitialized);
        status = m_converter->getProperty(kAudioConverterCompressionMagicCookie, &size, cookie.data());
        if (status == 0) {
            // The second call may write fewer bytes than the first announced.
            cookie.truncate(qsizetype(size));
            return cookie;
        }
    } else if (status == 0) {
        // Success with no room means there is no cookie to fetch, which has to be reported with a
        // status other than 0.
        status = kAudioConverterErr_PropertyNotSupported;
    }
    fail(error, status, "QBLAudioConverter_action_gettingMagicCookie");
    return {};
}

// The common path of the numeric setters. The lock keeps a setting from changing in the middle of
// a conversion.
bool QBLAudioConverter::writeUInt32(uint32_t property, uint32_t value, const char* action, QBLErrorRef* error)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int32_t status = m_converter->setProperty(property, sizeof value, &value);
    return status ? fail(error, status, action) : true;
}

bool QBLAudioConverter::setQuality(uint32_t quality, QBLErrorRef* error)
{
    return writeUInt32(kAudioConverterSampleRateConverterQuality, quality, "QBLAudioConverter_action_settingQuality", error);
}

// Fails with the built-in engine, whose setProperty does not know the property.
bool QBLAudioConverter::setBitrate(uint32_t bitsPerSecond, QBLErrorRef* error)
{
    return writeUInt32(kAudioConverterEncodeBitRate, bitsPerSecond, "QBLAudioConverter_action_settingBitRate", error);
}

// The built-in engine accepts only 0; a codec engine applies its own rules.
bool QBLAudioConverter::setDitherType(uint32_t type, QBLErrorRef* error)
{
    return writeUInt32(kAudioConverterPropertyDitherType, type, "QBLAudioConverter_action_settingDitherType", error);
}

bool QBLAudioConverter::setDitherBitDepth(uint32_t bits, QBLErrorRef* error)
{
    return writeUInt32(kAudioConverterPropertyDitherBitDepth, bits, "QBLAudioConverter_action_settingDitherBitDepth", error);
}

bool QBLAudioConverter::setMagicCookie(const QByteArray& cookie, QBLErrorRef* error)
{
    // No cookie counts as success and leaves the engine alone, so callers can pass on an empty one
    // without a test.
    if (cookie.isEmpty())
        return true;
    std::lock_guard<std::mutex> lock(m_lock);
    // Sets the decompression cookie, whereas magicCookie() reads the compression one: a cookie
    // obtained from an encoder is meant to be given to a decoder.
    const int32_t status = m_converter->setProperty(kAudioConverterDecompressionMagicCookie, uint32_t(cookie.size()),
                                                    cookie.constData());
    return status ? fail(error, status, "QBLAudioConverter_action_settingMagicCookie") : true;
}

bool QBLAudioConverter::reset(QBLErrorRef* error)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int32_t status = m_converter->reset();
    return status ? fail(error, status, "QBLAudioConverter_action_resetting") : true;
}

bool QBLAudioConverter::convertInput(const void* input, uint64_t inBytes, void* output, uint64_t outBytes,
                                     QBLErrorRef* error)
{
    // The engine counts bytes in 32 bits. Without this test 4294967312 bytes would be cut to 16
    // and the call could succeed on a fragment.
    if (inBytes > UINT32_MAX || outBytes > UINT32_MAX)
        return fail(error, kAudio_ParamError, "QBLAudioConverter_action_converting");
    std::lock_guard<std::mutex> lock(m_lock);
    // Goes in as the room and comes back as the bytes written, a number that is not passed on to
    // the caller.
    uint32_t produced = uint32_t(outBytes);
    const int32_t status = m_converter->convertBuffer(uint32_t(inBytes), input, &produced, output);
    return status ? fail(error, status, "QBLAudioConverter_action_converting") : true;
}

bool QBLAudioConverter::convertInputFrames(const float* input, uint64_t inFrames, float* output, uint64_t outFrames,
                                           QBLErrorRef* error)
{
    // Dividing the limit keeps the multiplication below from overflowing: at most 1073741823
    // floats are accepted. Sizes are reckoned at one float per frame, which means one channel.
    if (inFrames > UINT32_MAX / sizeof(float) || outFrames > UINT32_MAX / sizeof(float))
        return fail(error, kAudio_ParamError, "QBLAudioConverter_action_converting");
    return convertInput(input, inFrames * sizeof(float), output, outFrames * sizeof(float), error);
}

// Passes the same pointer as input and output, which the built-in engine accepts only when the
// samples on both sides have the same size.
bool QBLAudioConverter::convertInPlace(float* data, uint64_t frames, QBLErrorRef* error)
{
    return convertInputFrames(data, frames, data, frames, error);
}

bool QBLAudioConverter::convertBuffer(const QBLBufferList& source, QBLBufferList& destination, QBLErrorRef* error)
{
    // Returns false without filling in the error.
    if (source.numberOfBuffers() != destination.numberOfBuffers())
        return false;
    // The lock is taken inside convertInput for each buffer, so it must not be held here, and
    // other calls may run between two buffers. When one fails, the buffers before it stay
    // converted.
    for (uint64_t i = 0; i < source.numberOfBuffers(); ++i)
        if (!convertInput(source.bufferAtIndex(i), source.length(), destination.bufferAtIndex(i), destination.length(),
                          error))
            return false;
    return true;
}

bool QBLAudioConverter::convertBufferInPlace(QBLBufferList& buffer, QBLErrorRef* error)
{
    return convertBuffer(buffer, buffer, error);
}

bool QBLAudioConverter::convertInput(const void* input, uint64_t inBytes, QBLAudioBufferList& output, QBLErrorRef* error)
{
    if (inBytes > UINT32_MAX)
        return fail(error, kAudio_ParamError, "QBLAudioConverter_action_converting");
    // The struct has room for exactly one buffer, so the source has to be interleaved or mono.
    AudioBufferList in;
    in.mNumberBuffers = 1;
    in.mBuffers[0] = {uint32_t(output.numberOfChannels()), uint32_t(inBytes), const_cast<void*>(input)};
    std::lock_guard<std::mutex> lock(m_lock);
    // The output decides how many frames are converted. The built-in engine refuses input that is
    // too short, so 512 frames of 16-bit stereo need 2048 bytes, and it ignores bytes beyond that.
    const int32_t status = m_converter->convertComplexBuffer(uint32_t(output.frames()), &in, output.audioBufferList());
    return status ? fail(error, status, "QBLAudioConverter_action_converting") : true;
}

bool QBLAudioConverter::convertBuffer(const QBLBufferList& source, QBLAudioBufferList& output, QBLErrorRef* error)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int32_t status =
        m_converter->convertComplexBuffer(uint32_t(output.frames()), source.audioBufferList(), output.audioBufferList());
    return status ? fail(error, status, "QBLAudioConverter_action_converting") : true;
}

uint64_t QBLAudioConverter::convertAudioBuffer(const QBLAudioBufferList& source, QBLBufferList& destination,
                                               QBLErrorRef* error)
{
    std::lock_guard<std::mutex> lock(m_lock);
    uint32_t packets = uint32_t(std::min<uint64_t>(source.frames(), UINT32_MAX));
    // The const_cast only gets the source through the untyped pointer; supplySourceList turns it
    // back into a pointer to const.
    const int32_t status = m_converter->fillComplexBuffer(supplySourceList, const_cast<QBLAudioBufferList*>(&source),
                                                          &packets, destination.audioBufferList(), nullptr);
    if (status) {
        fail(error, status, "QBLAudioConverter_action_converting");
        // A result of 0 can also mean that there was nothing to convert, so the error is what
        // tells a failure.
        return 0;
    }
    return packets;
}

uint64_t QBLAudioConverter::convertToAudioBufferUsingCallback(QBLAudioBufferList& output, QBLErrorRef* error)
{
    std::lock_guard<std::mutex> lock(m_lock);
    uint32_t packets = uint32_t(std::min<uint64_t>(output.frames(), UINT32_MAX));
    // The callback runs while m_lock is held. Calling a converting or setting method of this
    // converter from it would deadlock; the property getters take no lock.
    const int32_t status = m_converter->fillComplexBuffer(m_callback, m_userData, &packets, output.audioBufferList(), nullptr);
    if (status) {
        fail(error, status, "QBLAudioConverter_action_converting");
        return 0;
    }
    // May be less than the frames of the output when the callback runs out of input, and the rest
    // of the output is then left to the caller.
    return packets;
}

bool QBLAudioConverter::isEqualToConverter(const QBLAudioConverter& other) const
{
    return this == &other || inputDescription().isEqualToDescription(other.inputDescription());
}
