// The AAC and Apple Lossless engines behind the audio converter: packets out
// of float and back, cookies, priming, bit-rate settings and failures.

#include "platform/media/MediaCodec.h"
#include "project/core/QBLBufferList.h"
#include "project/files/QBLAudioCodecEngine.h"
#include "tests/project/files/FilesTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;

AudioStreamBasicDescription coded(uint32_t format, double rate, uint32_t channels, uint32_t flags = 0)
{
    AudioStreamBasicDescription d{};
    d.mFormatID = format;
    d.mSampleRate = rate;
    d.mChannelsPerFrame = channels;
    d.mFormatFlags = flags;
    d.mFramesPerPacket = format == kAudioFormatAppleLossless ? 4096 : 1024;
    return d;
}

// Holds what one encoding run leaves behind for decode(). The packets' start offsets count from
// the beginning of data, not from the buffer each batch was written to.
struct Encoded {
    QByteArray data;
    std::vector<AudioStreamPacketDescription> packets;
    QByteArray cookie;
    AudioConverterPrimeInfo prime{};
};

// Feeds the source in blocks of 1000 frames through the input procedure.
struct Feed {
    // Borrowed, and the converter is given pointers straight into it, so the source has to outlive
    // the conversion.
    const QBLAudioBufferList* source;
    uint64_t next = 0;
    int32_t failWith = 0;
};

// Input procedure for encoding. For PCM one packet is one frame, so the packet count is a frame
// count. It may return fewer than asked for; returning success with 0 packets tells the converter
// that the input has ended.
int32_t feed(AudioConverterRef, uint32_t* ioPackets, AudioBufferList* ioData, AudioStreamPacketDescription**, void* user)
{
    auto* f = static_cast<Feed*>(user);
    if (f->failWith)
        return f->failWith;
    const uint64_t n = std::min<uint64_t>({*ioPackets, 1000, f->source->frames() - f->next});
    // Each channel has its own buffer, with 4 bytes per float sample. Nothing is copied: the
    // buffers point at the next unread frame.
    for (uint32_t c = 0; c < ioData->mNumberBuffers; ++c)
        ioData->mBuffers[c] = {1, uint32_t(n * 4), f->source->channel(c) + f->next};
    f->next += n;
    *ioPackets = uint32_t(n);
    return 0;
}

// Drains the converter in batches of up to eight packets until one comes back empty, then reads
// the priming. The source needs the converter's rate and channel count, as encoder() sets them up.
Encoded encode(QBLAudioConverter& converter, const QBLAudioBufferList& source)
{
    Encoded out;
    out.cookie = converter.magicCookie();
    Feed f{&source};
    const uint32_t maxPacket = converter.maximumOutputPacketSize();
    EXPECT_GT(maxPacket, 0u);
    // Sized for eight packets of the largest possible size, so a full batch fits.
    std::vector<char> buffer(maxPacket * 8);
    for (;;) {
        // Both the packet count and the list's byte size are capacities on entry and results on
        // return, so they are set afresh for each batch.
        uint32_t packets = 8;
        AudioBufferList list{1, {{0, uint32_t(buffer.size()), buffer.data()}}};
        AudioStreamPacketDescription descriptions[8];
        EXPECT_EQ(converter.converter()->fillComplexBuffer(feed, &f, &packets, &list, descriptions), 0);
        if (packets == 0)
            break;
        for (uint32_t i = 0; i < packets; ++i) {
            AudioStreamPacketDescription d = descriptions[i];
            // Has to come before the append: the size of data at this moment is where this packet
            // will begin.
            d.mStartOffset = out.data.size();
            out.data.append(buffer.data() + descriptions[i].mStartOffset, descriptions[i].mDataByteSize);
            out.packets.push_back(d);
        }
    }
    // Asked for only after the last packet, since the padding at the end depends on how many
    // frames came in.
    uint32_t size = sizeof out.prime;
    EXPECT_EQ(converter.converter()->getProperty(kAudioConverterPrimeInfo, &size, &out.prime), 0);
    return out;
}

// Hands the packets over a few at a time, then the end.
struct Packets {
    const Encoded* encoded;
    size_t next = 0;
    // The converter gets a pointer to these descriptions and uses them after the callback has
    // returned, so they live here and not on the callback's stack.
    std::vector<AudioStreamPacketDescription> handed;
    // Index of the packet from which supplying fails; -1 never fails.
    int32_t failAt = -1;
};

// Input procedure for decoding. It hands over at most two packets a call, which makes the
// converter come back often and lets a test fail partway through a stream.
int32_t supplyPackets(AudioConverterRef, uint32_t* ioPackets, AudioBufferList* ioData,
                      AudioStreamPacketDescription** descriptions, void* user)
{
    auto* p = static_cast<Packets*>(user);
    if (p->failAt >= 0 && p->next >= size_t(p->failAt))
        return -36;
    const size_t n = std::min<size_t>({*ioPackets, 2, p->encoded->packets.size() - p->next});
    *ioPackets = uint32_t(n);
    // Signals the end of the stream, and also keeps the next lines from indexing past the last
    // packet.
    if (n == 0)
        return 0;
    // Descriptions have to count from the start of the buffer handed over, so the first packet's
    // offset is subtracted from each: offsets 500 and 800 become 0 and 300. As packets lie back to
    // back, the end of the last one is the byte count.
    const int64_t base = p->encoded->packets[p->next].mStartOffset;
    p->handed.assign(p->encoded->packets.begin() + qsizetype(p->next), p->encoded->packets.begin() + qsizetype(p->next + n));
    int64_t bytes = 0;
    for (auto& d : p->handed) {
        d.mStartOffset -= base;
        bytes = d.mStartOffset + d.mDataByteSize;
    }
    ioData->mBuffers[0].mData = const_cast<char*>(p->encoded->data.constData()) + base;
    ioData->mBuffers[0].mDataByteSize = uint32_t(bytes);
    if (descriptions)
        *descriptions = p->handed.data();
    p->next += n;
    return 0;
}

// Decodes to float at the format's own rate and channel count. The frames argument is the room in
// the output, which is cut to what was decoded. Null means that the converter could not be made,
// the cookie was refused or no frames were returned; the error then tells which.
std::shared_ptr<QBLAudioBufferList> decode(const AudioStreamBasicDescription& format, const Encoded& encoded,
                                           uint64_t frames, QBLErrorRef* error = nullptr, int failAt = -1)
{
    auto converter = QBLAudioConverter::converterWithSourceFormat(
        QBLAudioStreamDescription(format), QBLAudioStreamDescription(format.mSampleRate, format.mChannelsPerFrame), error);
    // The cookie goes in before any packet, as the decoder needs it to set itself up.
    if (!converter || !converter->setMagicCookie(encoded.cookie, error))
        return nullptr;
    Packets p{&encoded, 0, {}};
    p.failAt = failAt;
    converter->setCallback(supplyPackets, &p);
    auto out = QBLAudioBufferList::withChannels(format.mChannelsPerFrame, frames);
    const uint64_t got = converter->convertToAudioBufferUsingCallback(*out, error);
    // A failure partway also ends here: with failAt 2, two good packets are supplied first, yet
    // the caller still gets null.
    if (got == 0)
        return nullptr;
    out->setFrames(got);
    return out;
}

// Both sides share rate and channel count because the engine refuses to change either, as
// RefusesWhatItCannotMake checks.
std::shared_ptr<QBLAudioConverter> encoder(const AudioStreamBasicDescription& format, QBLErrorRef* error = nullptr)
{
    return QBLAudioConverter::converterWithSourceFormat(QBLAudioStreamDescription(format.mSampleRate, format.mChannelsPerFrame),
                                                        QBLAudioStreamDescription(format), error);
}

// Channel c carries a tone of 440 * (c + 1) Hz, so swapped or mixed channels would not match the
// source.
std::shared_ptr<QBLAudioBufferList> tones(uint64_t channels, uint64_t frames, double rate)
{
    auto list = QBLAudioBufferList::withChannels(channels, frames);
    for (uint64_t c = 0; c < channels; ++c)
        for (uint64_t f = 0; f < frames; ++f)
            list->setValue(float(0.4 * std::sin(2 * kPi * (440.0 * (c + 1)) * double(f) / rate)), f, c);
    return list;
}

TEST(CodecEngine, AACRoundTripKeepsLengthAndAlignment)
{
    const uint64_t frames = 10000;
    const auto format = coded(kAudioFormatMPEG4AAC, 44100, 2);
    auto source = tones(2, frames, 44100);
    auto converter = encoder(format);
    ASSERT_TRUE(converter);
    EXPECT_EQ(converter->outputDescription().description().mFramesPerPacket, 1024u);
    const Encoded encoded = encode(*converter, *source);

    // The cookie is an ES descriptor around the stream's AudioSpecificConfig.
    ASSERT_FALSE(encoded.cookie.isEmpty());
    EXPECT_EQ(uint8_t(encoded.cookie[0]), 0x03);
    const QByteArray asc = MediaCodec::audioSpecificConfig(encoded.cookie);
    ASSERT_GE(asc.size(), 2);
    // The top five bits of the first byte are the audio object type.
    EXPECT_EQ(uint8_t(asc[0]) >> 3, 2);   // AAC LC

    // Priming and padding account for every frame of the packets.
    EXPECT_EQ(encoded.prime.leadingFrames, 1024u);
    // Here 1024 + 10000 = 11024 frames need 11 packets, or 11264 frames, which leaves 240 of
    // padding.
    EXPECT_EQ(encoded.packets.size() * 1024, encoded.prime.leadingFrames + frames + encoded.prime.trailingFrames);
    EXPECT_LT(encoded.prime.trailingFrames, 1024u);

    auto decoded = decode(format, encoded, encoded.packets.size() * 1024);
    ASSERT_TRUE(decoded);
    // The decoder does not trim: priming and padding are still in its output, so the comparisons
    // below skip 1024 frames themselves.
    ASSERT_EQ(decoded->frames(), encoded.packets.size() * 1024);
    // After the priming the decode lines up with the source (lag 0).
    for (uint64_t c = 0; c < 2; ++c) {
        double best = -1, error = 0, energy = 0;
        // Starts outside the range tried, so a search that finds nothing cannot pass for lag 0.
        int bestLag = 99;
        for (int lag = -8; lag <= 8; ++lag) {
            double dot = 0;
            // Correlates source and decode at each shift; the largest sum marks the best
            // alignment. Leaving out 2048 frames at both ends avoids the edges of the signal and
            // keeps every index in range.
            for (uint64_t f = 2048; f < frames - 2048; ++f)
                dot += double(source->valueAtFrame(f, c)) * decoded->valueAtFrame(f + 1024 + lag, c);
            if (dot > best) {
                best = dot;
                bestLag = lag;
            }
        }
        EXPECT_EQ(bestLag, 0);
        for (uint64_t f = 2048; f < frames - 2048; ++f) {
            const double d = double(source->valueAtFrame(f, c)) - decoded->valueAtFrame(f + 1024, c);
            error += d * d;
            energy += double(source->valueAtFrame(f, c)) * source->valueAtFrame(f, c);
        }
        // Signal to noise in decibels: above 6 dB, the error has less than about a quarter of the
        // signal's energy. A misplaced or inverted decode would fall well below that.
        EXPECT_GT(10 * std::log10(energy / error), 6.0) << "channel " << c;
    }
}

TEST(CodecEngine, AppleLosslessIsBitExact)
{
    struct Case {
        uint32_t flags;
        int bits;           // of the source's values
        uint32_t storedFlags;
    };
    // Asking for 20 bits gives a stream marked as 24-bit, so the flags stored differ from those
    // requested in that case.
    for (const Case& t : {Case{kAppleLosslessFormatFlag_16BitSourceData, 16, kAppleLosslessFormatFlag_16BitSourceData},
                          Case{kAppleLosslessFormatFlag_20BitSourceData, 20, kAppleLosslessFormatFlag_24BitSourceData},
                          Case{kAppleLosslessFormatFlag_24BitSourceData, 24, kAppleLosslessFormatFlag_24BitSourceData}}) {
        SCOPED_TRACE(t.bits);
        // 9000 is 2 * 4096 + 808, so the third packet holds 808 frames and the padding is 12288 -
        // 9000 = 3288.
        const uint64_t frames = 9000;   // two whole packets and a short one
        const auto format = coded(kAudioFormatAppleLossless, 48000, 3, t.flags);
        auto source = FilesTest::signal(3, frames, t.bits, 7);
        auto converter = encoder(format);
        ASSERT_TRUE(converter);
        EXPECT_EQ(converter->outputDescription().description().mFormatFlags, t.storedFlags);
        const Encoded encoded = encode(*converter, *source);
        ASSERT_EQ(encoded.cookie.size(), 24);
        // Byte 5 of the Apple Lossless cookie is the bit depth, after a 4-byte frame length and a
        // version byte.
        EXPECT_EQ(int(encoded.cookie[5]), t.bits == 16 ? 16 : 24);
        ASSERT_EQ(encoded.packets.size(), 3u);
        // Zero means the packet has the format's full 4096 frames; only a short packet states its
        // own count.
        EXPECT_EQ(encoded.packets[0].mVariableFramesInPacket, 0u);
        EXPECT_EQ(encoded.packets[2].mVariableFramesInPacket, frames - 8192);
        EXPECT_EQ(encoded.prime.leadingFrames, 0u);
        EXPECT_EQ(encoded.prime.trailingFrames, 3 * 4096 - frames);

        // Decoding uses the flags the encoder reported, not those asked for.
        auto stored = coded(kAudioFormatAppleLossless, 48000, 3, t.storedFlags);
        // The 100 spare frames show that the decoder stops at the real length: if it gave out the
        // padding, 9100 frames would come back.
        auto decoded = decode(stored, encoded, frames + 100);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->frames(), frames);
        // Comparing bytes is stricter than comparing floats, which would treat 0 and -0 as equal.
        for (uint64_t c = 0; c < 3; ++c)
            EXPECT_EQ(std::memcmp(decoded->channel(c), source->channel(c), frames * sizeof(float)), 0) << "channel " << c;
    }
}

TEST(CodecEngine, RefusesWhatItCannotMake)
{
    struct Case {
        const char* what;
        AudioStreamBasicDescription source, destination;
    };
    const auto floats = [](double rate, uint32_t channels) { return QBLAudioStreamDescription(rate, channels).description(); };
    // The AAC and Apple Lossless rows each spoil one property of a pair that otherwise works.
    // "decode to 16-bit", for example, keeps rate and channels equal, so only the integer output
    // can be the reason for refusal.
    for (const Case& t : {
             Case{"32-bit ALAC", floats(44100, 2), coded(kAudioFormatAppleLossless, 44100, 2, kAppleLosslessFormatFlag_32BitSourceData)},
             Case{"AAC at 5 kHz", floats(5000, 1), coded(kAudioFormatMPEG4AAC, 5000, 1)},
             Case{"rate change", floats(48000, 2), coded(kAudioFormatMPEG4AAC, 44100, 2)},
             Case{"channel change", floats(44100, 1), coded(kAudioFormatMPEG4AAC, 44100, 2)},
             Case{"decode to 16-bit", coded(kAudioFormatMPEG4AAC, 44100, 2),
                  QBLAudioStreamDescription::descriptionWithBasicDescription(
                      {44100, kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 4, 1, 4, 2, 16, 0})
                      .description()},
             Case{"MP3", coded(kAudioFormatMPEGLayer3, 44100, 2), floats(44100, 2)},
         }) {
        SCOPED_TRACE(t.what);
        QBLErrorRef error;
        EXPECT_FALSE(QBLAudioConverter::converterWithSourceFormat(QBLAudioStreamDescription(t.source),
                                                                  QBLAudioStreamDescription(t.destination), &error));
        ASSERT_TRUE(error);
        EXPECT_NE(error->code(), 0);
    }
}

TEST(CodecEngine, BitRateSettings)
{
    // Ranges stay under FFmpeg's cap of 6144 bits a channel per 1024 frames.
    for (const auto& [rate, channels] : std::vector<std::pair<double, uint32_t>>{{8000, 1}, {22050, 2}, {44100, 2}, {96000, 6}}) {
        const AudioValueRange range = QBLAudioCodecEngine::aacBitRateRange(rate, channels);
        EXPECT_GT(range.mMinimum, 0);
        EXPECT_LE(range.mMinimum, range.mMaximum);
        // For 44100 Hz stereo the cap is 6144 * 2 * 44100 / 1024 = 529200 bits a second.
        EXPECT_LE(range.mMaximum, 6144.0 * channels * rate / 1024);
    }
    EXPECT_DOUBLE_EQ(QBLAudioCodecEngine::aacQualityForSoundQuality(0), 0.1);
    EXPECT_DOUBLE_EQ(QBLAudioCodecEngine::aacQualityForSoundQuality(127), 2.0);

    const auto format = coded(kAudioFormatMPEG4AAC, 44100, 2);
    // One second of sound, so 64000 and 256000 bits a second come to about 8000 and 32000 bytes.
    auto source = tones(2, 44100, 44100);
    auto low = encoder(format);
    auto high = encoder(format);
    ASSERT_TRUE(low && high);
    AudioValueRange range{};
    uint32_t size = sizeof range;
    ASSERT_EQ(low->converter()->getProperty(kAudioConverterApplicableEncodeBitRates, &size, &range), 0);
    EXPECT_EQ(range.mMinimum, 64000);
    EXPECT_EQ(range.mMaximum, 320000);
    ASSERT_TRUE(low->setBitrate(64000));
    ASSERT_TRUE(high->setBitrate(256000));
    const qsizetype lowBytes = encode(*low, *source).data.size();
    const qsizetype highBytes = encode(*high, *source).data.size();
    // The nominal ratio is 4; asking only for more than 2 leaves room for the rate control to miss
    // its targets.
    EXPECT_GT(highBytes, 2 * lowBytes);
    EXPECT_EQ(high->bitrate(), 256000u);
    // Once encoding has begun the stream's settings are fixed.
    QBLErrorRef error;
    EXPECT_FALSE(high->setBitrate(128000, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kAudioCodecStateError);

    // Variable bit rate by quality.
    auto vbr = encoder(format);
    // 127 is the top of the sound quality scale, which aacQualityForSoundQuality maps to 2.0.
    const uint32_t mode = kAudioCodecBitRateControlMode_Variable, quality = 127;
    ASSERT_EQ(vbr->converter()->setProperty(kAudioCodecPropertyBitRateControlMode, 4, &mode), 0);
    ASSERT_EQ(vbr->converter()->setProperty(kAudioCodecPropertySoundQualityForVBR, 4, &quality), 0);
    const Encoded encoded = encode(*vbr, *source);
    EXPECT_GT(encoded.data.size(), lowBytes);
    // 44100 + 1024 frames fill 45 packets, or 46080 frames, so the whole decode fits in 50000.
    EXPECT_TRUE(decode(format, encoded, 50000));
}

TEST(CodecEngine, DecodingFailuresAreReported)
{
    const auto format = coded(kAudioFormatAppleLossless, 44100, 2, kAppleLosslessFormatFlag_16BitSourceData);
    auto source = FilesTest::signal(2, 20000, 16, 3);
    auto converter = encoder(format);
    ASSERT_TRUE(converter);
    Encoded encoded = encode(*converter, *source);

    // The input procedure's status comes back as the converter's error.
    QBLErrorRef error;
    // The first call hands over packets 0 and 1, the next one returns -36.
    EXPECT_FALSE(decode(format, encoded, 20000, &error, 2));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -36);

    // A damaged packet fails the conversion instead of giving silence.
    Encoded damaged = encoded;
    // The first 64 bytes belong to the start of packet 0, so decoding fails before it yields any
    // frames.
    for (qsizetype i = 0; i < 64; ++i)
        damaged.data[i] = char(0xFF);
    // Cleared so that the check below can only see an error from this decode.
    error.reset();
    EXPECT_FALSE(decode(format, damaged, 20000, &error));
    ASSERT_TRUE(error);
    EXPECT_LT(error->code(), 0);

    // A cookie the codec refuses.
    error.reset();
    Encoded badCookie = encoded;
    // Three bytes instead of the 24 a valid cookie has. decode() gives up at setMagicCookie,
    // before any packet is asked for.
    badCookie.cookie = QByteArray(3, '\x01');
    EXPECT_FALSE(decode(format, badCookie, 20000, &error));
    ASSERT_TRUE(error);
}

}  // namespace
