/*
 * Checks MediaReader against material made on the spot: a synthesised stereo wave is written once
 * for the suite, encoded by the ffmpeg and lame programs, and read back from memory to be compared
 * with the source samples. openBytes() wraps encoded bytes in callbacks from memoryIO(),
 * readPlanes() fetches a range into one vector per channel, and the fixture's make() runs the
 * tools. The temporary directory and the samples are static state, which must be set up before the
 * first test of the fixture and is freed after the last. Further tests feed in noise, cut and
 * damaged streams and playlists, and one watches in a child process when libavformat gets mapped.
 */
#include "platform/media/MediaReader.h"
#include "tests/support/MappedLibraries.h"
#include "tests/support/TestProcess.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int Rate = 44100;
constexpr qint64 Frames = 100003;   // not a whole number of any codec's packets

// A stereo 16-bit source with a distinct shape at every frame.
std::vector<qint16> sourceSamples()
{
    // Interleaved: frame i has its left sample at 2i and its right one at 2i + 1.
    std::vector<qint16> samples(size_t(Frames) * 2);
    for (qint64 i = 0; i < Frames; ++i) {
        const double t = double(i) / Rate;
        // The two amplitudes add up to at most 15000, so the conversion to 16 bits can't overflow.
        samples[size_t(i) * 2] = qint16(std::lround(12000 * std::sin(2 * M_PI * 441 * t) + 3000 * std::sin(2 * M_PI * 3001 * t)));
        // The (1 + t) factor makes the right channel a sweep, rising from 1234 Hz to about 6830 Hz
        // over the 2.27 seconds, so a stretch read from the wrong place does not match.
        samples[size_t(i) * 2 + 1] = qint16(std::lround(9000 * std::sin(2 * M_PI * 1234 * t * (1 + t))));
    }
    return samples;
}

// Expects interleaved stereo samples at Rate; the header fields below are fixed to that.
QByteArray waveFile(const std::vector<qint16>& samples)
{
    const quint32 dataSize = quint32(samples.size() * 2);
    QByteArray file("RIFF", 4);
    // The value is swapped to little-endian in place before its bytes are appended, so the file
    // comes out the same on any host.
    auto le32 = [&](quint32 v) { v = qToLittleEndian(v); file.append(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [&](quint16 v) { v = qToLittleEndian(v); file.append(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size leaves out the first 8 bytes of the 44-byte header, hence 36. For the suite's
    // source that is 36 + 400012 = 400048.
    le32(36 + dataSize);
    file.append("WAVEfmt ", 8);
    // A 16-byte format block: PCM, two channels, the rate, bytes per second, 4 bytes per frame, 16
    // bits per sample. At 44100 frames the byte rate is 176400.
    le32(16); le16(1); le16(2); le32(Rate); le32(Rate * 4); le16(4); le16(16);
    file.append("data", 4);
    le32(dataSize);
    for (qint16 s : samples)
        le16(quint16(s));
    return file;
}

// The callbacks share the bytes and one read position through shared pointers, so both live as
// long as a copy of any callback that holds them.
MediaIO memoryIO(std::shared_ptr<QByteArray> bytes)
{
    auto position = std::make_shared<qint64>(0);
    MediaIO io;
    io.read = [bytes, position](char* data, qint64 length) {
        // Capped to what is left, so a read at the end gives 0.
        const qint64 n = std::min(length, bytes->size() - *position);
        std::memcpy(data, bytes->constData() + *position, size_t(n));
        *position += n;
        return n;
    };
    io.seek = [bytes, position](qint64 to) {
        // Seeking to the very end is allowed, past it refused; otherwise the remainder computed in
        // read would go below zero.
        if (to > bytes->size())
            return false;
        *position = to;
        return true;
    };
    io.size = [bytes] { return qint64(bytes->size()); };
    return io;
}

// formats names the demuxers the reader may use. The bytes move into a block the callbacks hold,
// so the caller's array need not outlive the reader.
std::unique_ptr<MediaReader> openBytes(const QByteArray& bytes, const QStringList& formats, PlatformError* error = nullptr)
{
    return MediaReader::open(memoryIO(std::make_shared<QByteArray>(bytes)), {formats, {}, {}}, error);
}

std::vector<std::vector<float>> readPlanes(MediaReader& reader, qint64 frame, qint64 count)
{
    std::vector<std::vector<float>> planes(size_t(reader.channels()), std::vector<float>(size_t(count)));
    std::vector<float*> pointers;
    // By reference, since the pointers must lead to the planes themselves and not to copies. The
    // planes are not resized afterwards, which keeps the pointers valid.
    for (auto& plane : planes)
        pointers.push_back(plane.data());
    PlatformError error;
    const qint64 n = reader.read(frame, count, pointers.data(), &error);
    // EXPECT and not ASSERT, because a function that returns a value can't use the latter. After a
    // short read the rest of each plane stays zero.
    EXPECT_EQ(n, count) << error.localizedDescription().toStdString();
    return planes;
}

class MediaReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        samples = new std::vector<qint16>(sourceSamples());
        // The file is closed when this goes out of scope at the end of the set-up, so the samples
        // are on disk before a tool opens the path.
        QFile wave(dir->filePath("source.wav"));
        ASSERT_TRUE(wave.open(QIODevice::WriteOnly));
        wave.write(waveFile(*samples));
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the directory with every file the tests made in
        // it.
        delete dir;
        delete samples;
    }
    static QString path(const char* name) { return dir->filePath(QString::fromLatin1(name)); }
    // The arguments must already name path(name) as the output; name serves only to read the
    // result back. A missing or failing tool is recorded as a failure but does not stop the test,
    // which then gets whatever could be read, possibly nothing.
    static QByteArray make(const QString& tool, const QStringList& arguments, const char* name)
    {
        const QString program = QStandardPaths::findExecutable(tool);
        EXPECT_FALSE(program.isEmpty()) << tool.toStdString();
        EXPECT_EQ(runTool(program, arguments), 0) << tool.toStdString();
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QByteArray ffmpeg(QStringList arguments, const char* name)
    {
        // The caller's arguments land after the input and so apply to the output. -nostdin keeps
        // ffmpeg from reading the test's own input, and -y lets it replace a file left by an
        // earlier call.
        return make(QStringLiteral("ffmpeg"),
                    QStringList{"-nostdin", "-loglevel", "error", "-y", "-i", path("source.wav")} + arguments + QStringList{path(name)},
                    name);
    }
    static inline QTemporaryDir* dir = nullptr;
    static inline std::vector<qint16>* samples = nullptr;
};

TEST_F(MediaReaderTest, LosslessStreamReadsTheSourceIntegersAtAnyFrame)
{
    const QByteArray flac = ffmpeg({"-c:a", "flac"}, "source.flac");
    PlatformError error;
    auto reader = openBytes(flac, {"flac"}, &error);
    ASSERT_TRUE(reader) << error.localizedDescription().toStdString();
    EXPECT_EQ(reader->formatName(), "flac");
    EXPECT_EQ(reader->channels(), 2);
    EXPECT_EQ(reader->frames(), Frames);
    const auto whole = readPlanes(*reader, 0, Frames);
    for (qint64 i = 0; i < Frames; ++i) {
        // Exact equality is fair here: FLAC is lossless, and dividing a 16-bit integer by 32768, a
        // power of two, loses nothing in a float.
        ASSERT_EQ(whole[0][size_t(i)], (*samples)[size_t(i) * 2] / 32768.0f) << i;
        ASSERT_EQ(whole[1][size_t(i)], (*samples)[size_t(i) * 2 + 1] / 32768.0f) << i;
    }
    // A fixed seed gives the same positions on each run, so a failure can be repeated.
    QRandomGenerator random(7);
    for (int k = 0; k < 50; ++k) {
        const qint64 frame = random.bounded(int(Frames - 1));
        // Clamped to the frames left, because readPlanes() expects the full count back.
        const qint64 count = std::min<qint64>(1 + random.bounded(9000), Frames - frame);
        const auto part = readPlanes(*reader, frame, count);
        for (qint64 i = 0; i < count; ++i)
            ASSERT_EQ(part[1][size_t(i)], whole[1][size_t(frame + i)]) << frame << "+" << i;
    }
    // Past the end reads what is left, then nothing.
    std::vector<float> a(10), b(10);
    float* planes[] = {a.data(), b.data()};
    // Starts at frame 99999 of 100003, so 4 of the 10 frames asked for exist.
    EXPECT_EQ(reader->read(Frames - 4, 10, planes), 4);
    EXPECT_EQ(reader->read(Frames, 10, planes), 0);
    EXPECT_EQ(reader->read(-1, 10, planes), -1);
}

TEST_F(MediaReaderTest, LayerThreeFromLameIsGaplessAlignedAndSeeksExactly)
{
    // Low rates make the bit reservoir reach back over several packets.
    const QStringList modes[] = {{"-b", "128"}, {"-b", "64", "--resample", "44.1"}, {"-V", "9", "--resample", "44.1"}};
    for (const QStringList& mode : modes) {
        SCOPED_TRACE(mode.join(' ').toStdString());
        const QByteArray mp3 = make(QStringLiteral("lame"), QStringList{"--quiet"} + mode + QStringList{path("source.wav"), path("lame.mp3")},
                                    "lame.mp3");
        PlatformError error;
        auto reader = openBytes(mp3, {"mp3"}, &error);
        ASSERT_TRUE(reader) << error.localizedDescription().toStdString();
        EXPECT_EQ(reader->codecName(), "mp3");
        // Encoding to Layer III adds samples at both ends; an exact count shows they were trimmed
        // away.
        EXPECT_EQ(reader->frames(), Frames);
        EXPECT_GT(reader->priming(), 0);
        const auto whole = readPlanes(*reader, 0, Frames);

        // Aligned with the source: the difference is least at lag 0.
        auto difference = [&](int lag) {
            double sum = 0;
            // The margin of 5000 keeps i + lag inside the vector: with lags up to 1152 either way
            // the index runs from 3848 to 96154.
            for (qint64 i = 5000; i < Frames - 5000; ++i) {
                const double d = whole[0][size_t(i + lag)] - (*samples)[size_t(i) * 2] / 32768.0;
                sum += d * d;
            }
            return sum;
        };
        const double atZero = difference(0);
        // The lags go both ways, from a single sample to 1152, so a decode shifted by one of them
        // would give the lower sum there and fail.
        for (int lag : {-1152, -576, -529, -100, -1, 1, 100, 529, 576, 1152})
            EXPECT_LT(atZero, difference(lag)) << lag;

        // Random reads give what the linear decode gave.
        QRandomGenerator random(11);
        for (int k = 0; k < 200; ++k) {
            const qint64 frame = random.bounded(int(Frames - 1));
            const qint64 count = std::min<qint64>(1 + random.bounded(5000), Frames - frame);
            const auto part = readPlanes(*reader, frame, count);
            // The 1e-6 allowed is far below one 16-bit step of about 3e-5, so it covers rounding
            // but not a packet decoded without the data it depends on.
            for (int c = 0; c < 2; ++c) {
                for (qint64 i = 0; i < count; ++i)
                    ASSERT_NEAR(part[size_t(c)][size_t(i)], whole[size_t(c)][size_t(frame + i)], 1e-6) << frame << "+" << i;
            }
        }
    }
}

TEST_F(MediaReaderTest, TagsAndPicturesOfTheContainer)
{
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8cfc0f01f0005000201a8a3e1a40000000049454e44ae426082");
    QFile picture(path("cover.png"));
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    picture.write(png);
    // Closed now so that the whole picture is on disk when ffmpeg reads it.
    picture.close();
    // Calls make() directly because the ffmpeg() helper passes only one input. The maps take the
    // sound from the first and the picture from the second.
    const QByteArray mp3 = make(QStringLiteral("ffmpeg"),
                                {"-nostdin", "-loglevel", "error", "-y", "-i", path("source.wav"), "-i", path("cover.png"),
                                 "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame", "-c:v", "copy", "-id3v2_version", "3",
                                 "-metadata", "title=Überschrift", "-metadata", "artist=Someone", "-metadata", "track=3/9",
                                 path("tagged.mp3")},
                                "tagged.mp3");
    auto reader = openBytes(mp3, {"mp3"});
    ASSERT_TRUE(reader);
    const auto tags = reader->metadata();
    EXPECT_EQ(tags.value("title"), QString::fromUtf8("Überschrift"));
    EXPECT_EQ(tags.value("artist"), "Someone");
    EXPECT_EQ(tags.value("track"), "3/9");
    const auto pictures = reader->pictures();
    ASSERT_EQ(pictures.size(), 1);
    // The picture was stream-copied, not encoded again, so its bytes must come back unchanged.
    EXPECT_EQ(pictures[0].data, png);
    EXPECT_EQ(pictures[0].mimeType, "image/png");
    EXPECT_EQ(reader->frames(), Frames);

    // Static look-ups between atom names and metadata keys, independent of the file read above. An
    // unknown atom gives an empty key.
    EXPECT_EQ(MediaReader::keyForAtom(QString::fromUtf8("©nam")), "title");
    EXPECT_EQ(MediaReader::keyForAtom("trkn"), "track");
    EXPECT_EQ(MediaReader::atomForKey("attached_pic"), "covr");
    EXPECT_EQ(MediaReader::atomForKey("artist"), QString::fromUtf8("©ART"));
    EXPECT_TRUE(MediaReader::keyForAtom("zzzz").isEmpty());
}

TEST_F(MediaReaderTest, BadInputIsAnErrorNeverACrash)
{
    const QByteArray flac = ffmpeg({"-c:a", "flac"}, "bad.flac");
    QByteArray garbage(70000, '\0');
    // Seeded, so the noise is the same on each run.
    QRandomGenerator random(3);
    for (char& c : garbage)
        c = char(random.bounded(256));
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringList formats;
    };
    const Case cases[] = {
        {"garbage as mp3", garbage, {"mp3"}},
        {"garbage as flac", garbage, {"flac"}},
        {"empty", QByteArray(), {"mp3"}},
        {"flac where only mp3 may read", flac, {"mp3"}},
        {"flac header only", flac.left(200), {"flac"}},
        {"no such demuxer", flac, {"nothing"}},
        {"no demuxer", flac, {}},
    };
    for (const Case& c : cases) {
        PlatformError error;
        auto reader = openBytes(c.bytes, c.formats, &error);
        // Noise may or may not be taken for a stream, so both outcomes are accepted; what fails
        // the test is a failure that leaves no error behind.
        if (reader) {
            // Whatever opens reads without failing silently.
            std::vector<float> a(4096), b(4096);
            float* planes[] = {a.data(), b.data()};
            const qint64 n = reader->read(0, 4096, planes, &error);
            EXPECT_TRUE(n >= 0 || !error.isNull()) << c.name;
        } else {
            EXPECT_EQ(error.domain, "MediaErrorDomain") << c.name;
            EXPECT_LT(error.code, 0) << c.name;
        }
    }
    // Truncated mid-stream: a read across the cut gives what is whole, the
    // next read, at the cut packet, the error.
    auto cut = openBytes(flac.left(flac.size() / 2), {"flac"});
    auto whole = openBytes(flac, {"flac"});
    ASSERT_TRUE(cut && whole);
    std::vector<float> a(static_cast<size_t>(Frames)), b(static_cast<size_t>(Frames));
    std::vector<float> wa(static_cast<size_t>(Frames)), wb(static_cast<size_t>(Frames));
    float* planes[] = {a.data(), b.data()};
    float* wholePlanes[] = {wa.data(), wb.data()};
    ASSERT_EQ(whole->read(0, Frames, wholePlanes), Frames);
    const qint64 n = cut->read(0, Frames, planes);
    // Half the bytes need not hold half the frames, since the compression varies along the file; a
    // quarter leaves room for that.
    EXPECT_GE(n, Frames / 4);
    EXPECT_LT(n, Frames);
    // Only the first n frames are compared, as nothing was delivered after them.
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + n, wa.begin()));
    PlatformError error;
    EXPECT_EQ(cut->read(n, Frames - n, planes, &error), -1);
    EXPECT_EQ(error.domain, "MediaErrorDomain");
}

TEST_F(MediaReaderTest, ADemuxerNeverOpensOtherFiles)
{
    // A playlist naming a readable file: the reader must not follow it.
    const QByteArray flac = ffmpeg({"-c:a", "flac"}, "target.flac");
    // The playlist names a FLAC file that does exist, and "hls" is on the list of permitted
    // formats, so neither a missing target nor the format list accounts for the refusal.
    const QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile://" + QFile::encodeName(path("target.flac")) +
                                "\n#EXT-X-ENDLIST\n";
    PlatformError error;
    EXPECT_FALSE(openBytes(playlist, {"hls"}, &error));
    EXPECT_EQ(error.domain, "MediaErrorDomain");
    // The same check with a concat script, another format that pulls in files by name.
    const QByteArray concat = "ffconcat version 1.0\nfile '" + QFile::encodeName(path("target.flac")) + "'\n";
    EXPECT_FALSE(openBytes(concat, {"concat"}, &error));
}

TEST_F(MediaReaderTest, PacketsDecodingShortOfTheirIndexEndTheRead)
{
    // A damaged stream whose packets give fewer frames than their headers
    // promise: reads end (with an error or short), never seek for ever.
    const QByteArray damaged = QByteArray::fromBase64(
        "SUQzA/////4AVVRTU0UAAAAvAAAATEFNRSA2NGJpdHMgdmVyc2lvbiAzLjEwMCAoaHR0cDovL2xhbWUuc2YubmV0KVRJVDIAAAAF"
        "AAAB//5UAFRMRU4AAAADAAAANTD/40hkAAAAAAAAAAAAAAAAAAAAAABJbmZvAAAADwAAAAMAAASAAFVVVVVVVVVVVVVVVVVVVVVV"
        "VVVVVVVVVVVVVVVVVVVVVaqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqMP/jSGQAAAAAAAAAAAAAAAAAAAAAAEluZm8AAAAPAAAAAwAA"
        "BIAAVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq////////"
        "////////////////////////////////////AAAAOUxBTUUzLjEwMAEoAAAAAC6CAAAUICQC8C4AACAAAASAEI7GbwAAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAP/jSGQADfRVXC+njAARaknwAUEQAAvblvAAfv379+/f3vSA8ePHjylLv379+/34"
        "bJBL+F+A7gLYEMMM463o8ePAQrB8/qOfKB/g47KA/rBw5oB/gR3P9GCAIA+D8uBAQ0A/g+DgIAgCAIA+D4Pg+BAQBAMIB8H9H//B"
        "8HwICAIAg4eD4P//AAAAAX8gDGMfjAAHm///9CAYGLOc+Q5znOc+3///++hCE//+c5wAQCGXB9//oD//5cP/E4Pg4CAIf8EPP+IA"
        "fB/Lg+fVdEABKjcUrtdrhpymHPqppDLTzEBnBZy12tDLsxJrTOIpbgC66L7M6S+aSc4kYsBLC7YqSwcIZ0lqYYaYgCfp0oa3K5iR"
        "6kVBc1HHEeEySz5XHMfpov/jSGRVIDnZZNzNPAGNIAIpcYEYAGipkOQ5tVpziTjHAMBMFQaBbBXRMVQnS2i2n8dRoqZDkOYVanW5"
        "XK44BczrnOs01WXBk94TEroMXEF69YUNQ1VVqqqqqqqqqqqqqqqqqqqqqgeqqqqqqqqqqqqqqqqqqqqq////////////////////"
        "////////////////////////AAAAOUxBTUUzLjEwMAEoAAAAAC6CAAAUICQC8C4AACAAAASAEI7GbwAAAAAAAAAAAAAAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAP/jSGQAqdEriqtAH9Z2dg0oO//PFn//5U7was/9R7kuWPfyp0qdg1f+Cqw1+IoieVOiV3+uDQwG"
        "pV3/I4iUDSpMQU1FMy4xMDCquqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"
        "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqo=");
    auto reader = openBytes(damaged, {"mp3"});
    ASSERT_TRUE(reader);
    // read() fills one plane per channel and only two buffers are supplied below, so a stream with
    // more channels must stop the test here.
    ASSERT_LE(reader->channels(), 2);
    std::vector<float> a(4096), b(4096);
    float* planes[] = {a.data(), b.data()};
    // Covers the start, the middle and a place just before the end, where 2048 frames are more
    // than remain.
    for (qint64 frame : {qint64(0), reader->frames() / 2, reader->frames() - 5}) {
        PlatformError error;
        const qint64 n = reader->read(frame, 2048, planes, &error);
        EXPECT_TRUE(n >= 0 || error.code == MediaReader::InvalidDataError) << frame;
    }
}

// FFmpeg and the libraries it brings are mapped when media is first opened,
// not when a program linking the media layer starts. The threadsafe style
// runs the check in a fresh process, before any other test has opened media.
TEST(MediaLoadingTest, FFmpegIsMappedOnFirstOpenOnly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child, so its findings come back as the exit status: 0 only if the
    // library was absent at the start, the wave opened, and the library is mapped afterwards.
    EXPECT_EXIT(
        {
            const bool atStart = libraryMapped("libavformat");
            PlatformError error;
            const bool opened = openBytes(waveFile(std::vector<qint16>(64)), {"wav"}, &error) != nullptr;
            std::exit(!atStart && opened && libraryMapped("libavformat") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
