/*
 * Runs samples through converters and compares the results exactly, either with known values or
 * with the bytes that went in. Small helpers describe the stored formats, make builds a converter
 * and reports a failed creation, and roundTrip chains two converters, from stored bytes to a float
 * list and back. Expected floats are integers divided by a power of two, so equality holds without
 * a tolerance. The codec factory is shared by the whole class, so the test that installs one
 * removes it again. The companding test takes its reference values from the sox tool and is
 * skipped without it.
 */
#include "project/core/QBLAudioConverter.h"
#include "project/core/QBLBufferList.h"
#include "tests/support/TestProcess.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kSigned = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
constexpr uint32_t kBig = kAudioFormatFlagIsBigEndian;
constexpr uint32_t kFloat = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
constexpr uint32_t kPlanar = kAudioFormatFlagIsNonInterleaved;

// Sets no byte counts by hand: roundTrip divides by mBytesPerFrame, so the setters have to derive
// it, for example 4 for 16-bit stereo.
QBLAudioStreamDescription pcm(uint32_t bits, uint32_t flags, uint32_t channels = 1)
{
    QBLAudioStreamDescription d;
    d.setFlags(flags);
    d.setBitDepth(bits);
    d.setNumberOfChannels(channels);
    return d;
}

QBLAudioStreamDescription law(uint32_t format, uint32_t channels = 1)
{
    QBLAudioStreamDescription d = pcm(8, 0, channels);
    d.setFormat(format);
    // A companded sample takes one byte and a packet holds one frame, so both sizes equal the
    // channel count.
    d.description().mBytesPerFrame = d.description().mBytesPerPacket = channels;
    return d;
}

// The system's float lists.
QBLAudioStreamDescription floats(uint32_t channels)
{
    return QBLAudioStreamDescription(44100, channels);
}

std::shared_ptr<QBLAudioConverter> make(const QBLAudioStreamDescription& from, const QBLAudioStreamDescription& to)
{
    QBLErrorRef error;
    auto converter = QBLAudioConverter::converterWithSourceFormat(from, to, &error);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void; after a failure
    // the caller still gets null.
    EXPECT_TRUE(converter) << (error ? error->description().toStdString() : "");
    return converter;
}

// Stored bytes -> float list -> stored bytes through two converters.
QByteArray roundTrip(const QByteArray& bytes, const QBLAudioStreamDescription& stored, uint64_t channels)
{
    // 131072 bytes of 16-bit stereo at 4 bytes per frame give 32768 frames.
    const uint64_t frames = uint64_t(bytes.size()) / stored.description().mBytesPerFrame;
    auto list = QBLAudioBufferList::withChannels(channels, frames);
    auto reader = make(stored, floats(uint32_t(channels)));
    auto writer = make(floats(uint32_t(channels)), stored);
    QBLErrorRef error;
    EXPECT_TRUE(reader->convertInput(bytes.constData(), uint64_t(bytes.size()), *list, &error));
    auto out = QBLBufferList::withNumberOfBuffers(1, uint64_t(bytes.size()));
    EXPECT_EQ(writer->convertAudioBuffer(*list, *out, &error), frames);
    // Copies the bytes, since the buffer list is released on return.
    return QByteArray(static_cast<const char*>(out->bufferAtIndex(0)), bytes.size());
}

}  // namespace

TEST(QBLAudioConverter, CreationQueriesAndSettings)
{
    auto same = make(floats(2), floats(2));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->inputDescription(), floats(2));
    // One 4-byte float although there are two channels, as each channel has its own buffer.
    EXPECT_EQ(same->maximumOutputPacketSize(), 4u);
    EXPECT_TRUE(same->setMagicCookie(QByteArray()));
    EXPECT_TRUE(same->setQuality(0x20));
    EXPECT_EQ(same->quality(), 0x20u);
    EXPECT_TRUE(same->reset());

    // Asking for what the engine does not have is an error, never a success.
    QBLErrorRef error;
    // A null array together with an error marks a missing cookie; error is reset afterwards so
    // that the next check cannot pass on a stale one.
    EXPECT_TRUE(same->magicCookie(&error).isNull());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kAudioConverterErr_PropertyNotSupported);
    error.reset();
    EXPECT_FALSE(same->setBitrate(128000, &error));
    EXPECT_EQ(error->code(), kAudioConverterErr_PropertyNotSupported);
    EXPECT_EQ(same->bitrate(), 0u);
    EXPECT_FALSE(same->setDitherType(1));
    EXPECT_FALSE(same->setMagicCookie(QByteArray("x")));

    // Coded formats need an engine of the media layer.
    QBLAudioStreamDescription aac = floats(2);
    aac.setFormat(kAudioFormatMPEG4AAC);
    error.reset();
    EXPECT_FALSE(QBLAudioConverter::converterWithSourceFormat(aac, floats(2), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kAudioConverterErr_FormatNotSupported);
    EXPECT_EQ(error->description(), "The audio converter could not be created because the audio format is not supported.");
    QBLAudioConverter::setCodecFactory([](const AudioStreamBasicDescription&, const AudioStreamBasicDescription&,
                                          int32_t* status) -> std::unique_ptr<OpaqueAudioConverter> {
        *status = -66666;  // the engine's own status is passed on
        return nullptr;
    });
    error.reset();
    EXPECT_FALSE(QBLAudioConverter::converterWithSourceFormat(floats(2), aac, &error));
    EXPECT_EQ(error->code(), -66666);
    // The factory is static state; left in place it would answer coded-format requests in later
    // tests.
    QBLAudioConverter::setCodecFactory(nullptr);

    // Layouts we cannot convert: other rates, other channel counts, odd widths.
    QBLAudioStreamDescription other = floats(2);
    other.setSampleRate(48000);
    EXPECT_FALSE(QBLAudioConverter::converterWithSourceFormat(floats(2), other));
    EXPECT_FALSE(QBLAudioConverter::converterWithSourceFormat(floats(1), floats(2)));
    EXPECT_FALSE(QBLAudioConverter::converterWithSourceFormat(pcm(20, kSigned), floats(1)));

    // Equality looks at the input format only.
    auto a = make(pcm(16, kSigned, 2), floats(2));
    auto b = make(pcm(16, kSigned, 2), pcm(24, kSigned | kBig, 2));
    auto c = make(pcm(16, kSigned | kBig, 2), floats(2));
    EXPECT_TRUE(a->isEqualToConverter(*b));
    EXPECT_FALSE(a->isEqualToConverter(*c));
}

TEST(QBLAudioConverter, ReadsInterleavedBytesIntoAFloatList)
{
    // 16-bit big-endian stereo: frame f holds f and -f - 1.
    QByteArray bytes;
    // 101 frames of 4 bytes make 404 bytes, one frame more than the list holds; the first call
    // below passes only 400.
    for (int f = 0; f < 101; ++f)
        for (int v : {f, -f - 1}) {
            bytes.append(char(uint16_t(v) >> 8));
            bytes.append(char(uint16_t(v) & 0xFF));
        }
    auto converter = make(pcm(16, kSigned | kBig, 2), floats(2));
    auto list = QBLAudioBufferList::withChannels(2, 100);
    // A marker in the last frame of the second channel, which the conversion has to overwrite with
    // -100/32768.
    list->setValue(9.0f, 99, 1);
    ASSERT_TRUE(converter->convertInput(bytes.constData(), 400, *list));
    EXPECT_EQ(list->valueAtFrame(99, 0), 99.0f / 32768);
    EXPECT_EQ(list->valueAtFrame(99, 1), -100.0f / 32768);
    EXPECT_EQ(list->frames(), 100u);

    // Too little input is refused rather than read past.
    QBLErrorRef error;
    // 396 bytes are 99 frames, one short of the list's 100.
    EXPECT_FALSE(converter->convertInput(bytes.constData(), 396, *list, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kAudioConverterErr_InvalidInputSize);

    // Non-interleaved source buffers, one per channel, from a byte list.
    auto planar = make(pcm(16, kSigned | kPlanar, 2), floats(2));
    auto source = QBLBufferList::withNumberOfBuffers(2, 200);
    // -16384/32768 is -0.5. The zero expected in the other channel relies on a new byte list being
    // zero-filled.
    static_cast<int16_t*>(source->bufferAtIndex(1))[42] = -16384;
    ASSERT_TRUE(planar->convertBuffer(*source, *list));
    EXPECT_EQ(list->valueAtFrame(42, 1), -0.5f);
    EXPECT_EQ(list->valueAtFrame(42, 0), 0.0f);

    // Buffer-to-buffer needs equal counts and says nothing otherwise.
    auto one = QBLBufferList::withNumberOfBuffers(1, 8);
    auto two = QBLBufferList::withNumberOfBuffers(2, 8);
    error.reset();
    EXPECT_FALSE(make(floats(1), floats(1))->convertBuffer(*one, *two, &error));
    EXPECT_FALSE(error);
}

TEST(QBLAudioConverter, IntegersSurviveATripThroughFloatBitExactly)
{
    for (uint32_t order : {0u, kBig}) {
        // Covers all 65536 bit patterns; as stereo, even values land in the first channel and odd
        // ones in the second.
        QByteArray all16(65536 * 2, Qt::Uninitialized);
        for (int v = 0; v < 65536; ++v) {
            const uint16_t u = uint16_t(v);
            all16[2 * v] = char(order ? u >> 8 : u & 0xFF);
            all16[2 * v + 1] = char(order ? u & 0xFF : u >> 8);
        }
        EXPECT_EQ(roundTrip(all16, pcm(16, kSigned | order, 2), 2), all16) << "16 bit, order " << order;

        QByteArray spread24;
        auto put24 = [&](int32_t v) {
            // Keeps the low three bytes of the two's complement value, so -1 becomes FF FF FF; b
            // is low byte first and is reversed for big-endian.
            const uint32_t u = uint32_t(v) & 0xFFFFFF;
            const char b[3] = {char(u & 0xFF), char((u >> 8) & 0xFF), char(u >> 16)};
            for (int i = 0; i < 3; ++i)
                spread24.append(order ? b[2 - i] : b[i]);
        };
        // The ends of the range, their neighbours and the values around zero. A float's 24-bit
        // significand holds every signed 24-bit integer, so the trip can be exact.
        for (int32_t v : {-8388608, -8388607, -1, 0, 1, 8388606, 8388607})
            put24(v);
        for (int32_t v = -8388608; v < 8388608; v += 997)
            put24(v);
        // Stereo has its own kernels; one and three channels take the general path.
        for (uint32_t channels : {1u, 2u, 3u}) {
            // Cuts to whole frames: 16835 samples are 50505 bytes, of which stereo uses 50502
            // (8417 frames) and three channels 50499 (5611 frames).
            const QByteArray frames = spread24.left(spread24.size() / (3 * channels) * 3 * channels);
            EXPECT_EQ(roundTrip(frames, pcm(24, kSigned | order, channels), channels), frames)
                << "24 bit, order " << order << ", channels " << channels;
        }
    }
}

TEST(QBLAudioConverter, ConvertsBetweenStoredLayouts)
{
    // 32-bit integers through 64-bit floats are exact; byte swaps in place.
    const int32_t values[] = {INT32_MIN, -1, 0, 1, INT32_MAX, 123456789};
    auto toDouble = make(pcm(32, kSigned, 2), pcm(64, kFloat | kBig, 2));
    auto toInt = make(pcm(64, kFloat | kBig, 2), pcm(32, kSigned, 2));
    double doubles[6];
    int32_t back[6];
    ASSERT_TRUE(toDouble->convertInput(values, sizeof values, doubles, sizeof doubles));
    ASSERT_TRUE(toInt->convertInput(doubles, sizeof doubles, back, sizeof back));
    EXPECT_EQ(std::memcmp(values, back, sizeof back), 0);
    QBLErrorRef error;
    // Three stereo frames of doubles need 48 bytes, so 47 is refused.
    EXPECT_FALSE(toDouble->convertInput(values, sizeof values, doubles, sizeof doubles - 1, &error));
    EXPECT_EQ(error->code(), kAudioConverterErr_InvalidOutputSize);

    float samples[] = {0.5f, -0.25f, 1.0f};
    auto swap = make(pcm(32, kFloat | kBig), floats(1));
    uint32_t be[3];
    for (int i = 0; i < 3; ++i) {
        uint32_t u;
        std::memcpy(&u, &samples[i], 4);
        be[i] = __builtin_bswap32(u);
    }
    ASSERT_TRUE(swap->convertInPlace(reinterpret_cast<float*>(be), 3));
    EXPECT_EQ(std::memcmp(be, samples, sizeof samples), 0);
    // Buffer by buffer, one channel each, in place.
    auto channels = QBLBufferList::withNumberOfBuffers(2, 8);
    static_cast<uint8_t*>(channels->bufferAtIndex(1))[4] = 0x3F;  // 0.5f big-endian
    // Source and result samples are both 4 bytes, so each result fits where its source was. Byte 4
    // of the buffer starts sample 1, and 3F 00 00 00 is 0.5 in big-endian.
    ASSERT_TRUE(make(pcm(32, kFloat | kBig | kPlanar, 2), floats(2))->convertBufferInPlace(*channels));
    EXPECT_EQ(static_cast<float*>(channels->bufferAtIndex(1))[1], 0.5f);
    EXPECT_EQ(static_cast<float*>(channels->bufferAtIndex(0))[1], 0.0f);
    error.reset();
    // The buffer counts are equal here, so this is not the silent refusal: interleaved input
    // against planar output fails with an error.
    EXPECT_FALSE(make(pcm(16, kSigned, 2), floats(2))->convertBuffer(*channels, *channels, &error));
    EXPECT_EQ(error->code(), kAudio_ParamError);

    // Unsigned 8-bit interleaved to planar float and back.
    const uint8_t u8[] = {0, 128, 255, 1};
    EXPECT_EQ(roundTrip(QByteArray(reinterpret_cast<const char*>(u8), 4), pcm(8, kAudioFormatFlagIsPacked, 2), 2),
              QByteArray(reinterpret_cast<const char*>(u8), 4));
    // Planar float lists to planar big-endian 16-bit byte lists.
    auto list = QBLAudioBufferList::withChannels(2, 2);
    list->setValue(0.5f, 1, 1);
    auto planar = QBLBufferList::withNumberOfBuffers(2, 4);
    // 0.5 becomes 16384, or 0x4000; frame 1 starts at byte 2 and its high byte, 0x40, comes first.
    EXPECT_EQ(make(floats(2), pcm(16, kSigned | kBig | kPlanar, 2))->convertAudioBuffer(*list, *planar), 2u);
    EXPECT_EQ(static_cast<uint8_t*>(planar->bufferAtIndex(1))[2], 0x40);
}

TEST(QBLAudioConverter, CompandedCodesDecodeAsSoxDoes)
{
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (sox.isEmpty())
        GTEST_SKIP() << "sox is not installed: the G.711 tables are not compared";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Code c sits at byte c, so its decoded 16-bit value is found at byte 2 * c of the tool's
    // output.
    QByteArray codes(256, Qt::Uninitialized);
    for (int c = 0; c < 256; ++c)
        codes[c] = char(c);
    QFile in(dir.filePath("in.raw"));
    ASSERT_TRUE(in.open(QIODevice::WriteOnly));
    in.write(codes);
    in.close();

    struct Law {
        const char* soxType;
        uint32_t format;
    };
    for (const Law& l : {Law{"ul", kAudioFormatULaw}, Law{"al", kAudioFormatALaw}}) {
        const QString out = dir.filePath(QStringLiteral("%1.raw").arg(l.soxType));
        ASSERT_EQ(runTool(sox, {"-t", l.soxType, "-r", "8000", "-c", "1", in.fileName(), "-t", "s16", out}), 0);
        QFile result(out);
        ASSERT_TRUE(result.open(QIODevice::ReadOnly));
        const QByteArray decoded = result.readAll();
        ASSERT_EQ(decoded.size(), 512);

        auto list = QBLAudioBufferList::withChannels(1, 256);
        ASSERT_TRUE(make(law(l.format), floats(1))->convertInput(codes.constData(), 256, *list));
        for (int c = 0; c < 256; ++c) {
            int16_t expected;
            std::memcpy(&expected, decoded.constData() + 2 * c, 2);
            // Scaling by 32768 only shifts the exponent, so the decoded float can be compared
            // exactly with the integer from sox.
            ASSERT_EQ(list->valueAtFrame(uint64_t(c)) * 32768.0f, float(expected)) << l.soxType << " code " << c;
        }
        // And every code comes back from its own value (but mu-law's -0).
        auto back = QBLBufferList::withNumberOfBuffers(1, 256);
        ASSERT_EQ(make(floats(1), law(l.format))->convertAudioBuffer(*list, *back), 256u);
        // In mu-law both 0x7F and 0xFF decode to zero, and zero encodes to 0xFF, so 0x7F cannot
        // return to itself; A-law has no such pair.
        for (int c = 0; c < 256; ++c)
            if (!(l.format == kAudioFormatULaw && c == 0x7F)) {
                ASSERT_EQ(static_cast<uint8_t*>(back->bufferAtIndex(0))[c], c) << l.soxType;
            }
    }
}
