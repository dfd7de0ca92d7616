/*
 * Checks the description QBLAudioFileInfo gives of an audio file against two kinds of evidence.
 * Real files are made with sox, sndfile-convert or ffmpeg and measured again with sndfile-info,
 * ffprobe or a full decode, so those programs must be present. Small byte builders assemble
 * headers with chosen sizes and codes, whose correct frame count can be worked out by hand. The
 * fixture ties both together: a file is put into its temporary folder under a name, and describe
 * opens that same name. Later tests hold the description against QBLAudioFileReader and watch the
 * error stream while containers are probed.
 */
#include "project/files/QBLAudioFileInfo.h"

#include "project/core/QBLAudioStreamDescription.h"
#include "project/core/QBLLocalizedString.h"
#include "project/files/QBLAudioFileContent.h"
#include "project/files/QBLAudioFileReader.h"

#include "FilesTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>

using namespace FilesTest;

namespace {

class FileInfo : public ::testing::Test {
protected:
    // Google Test builds a new fixture for each test, so names such as source.wav can be reused
    // between tests. The folder and its files go when the fixture is destroyed.
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    std::shared_ptr<QBLAudioFileInfo> describe(const QString& name, QBLErrorRef* error = nullptr)
    {
        return QBLAudioFileInfo::withURL(QUrl::fromLocalFile(path(name)), error);
    }
    // Runs an outside program that has to succeed. ASSERT_EQ can be used here because the function
    // returns void, and it leaves just this helper: the calling test carries on and meets the
    // missing file in its own assertions.
    void make(const QString& program, const QStringList& arguments)
    {
        int code = 0;
        run(program, arguments, &code);
        ASSERT_EQ(code, 0) << program.toStdString() << " " << arguments.join(' ').toStdString();
    }
};

QByteArray le16(uint16_t v)
{
    return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char(v >> 8));
}

// Builds a whole 24-byte format chunk: an 8-byte chunk header and a 16-byte body. Byte rate and
// block size are derived from the other fields, so 2 channels of 16 bits at 44100 Hz give 176400
// bytes a second and 4 bytes a frame. With 1 channel of 4 bits the block size comes out as 0.
QByteArray waveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    return "fmt " + le32(16) + le16(tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8)
           + le16(uint16_t(channels * bits / 8)) + le16(bits);
}

// The size field counts what follows it, which is the four bytes of "WAVE" plus the chunks. Bytes
// a caller appends to the result afterwards are not counted in it.
QByteArray riff(const QByteArray& chunks)
{
    return "RIFF" + le32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks;
}

// The frame count in COMM is written as 0 and ssndSize is stored as given, whatever bytes really
// follow. Tests can therefore make the header disagree with the file, and a frame count above zero
// has to come from the sound chunk.
QByteArray aiff(uint16_t channels, uint16_t bits, uint32_t ssndSize)
{
    const QByteArray comm = "COMM" + be32(18) + QByteArray(1, char(channels >> 8)) + QByteArray(1, char(channels))
                            + be32(0) + QByteArray(1, char(bits >> 8)) + QByteArray(1, char(bits))
                            + QByteArray("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10);
    const QByteArray ssnd = "SSND" + be32(ssndSize) + QByteArray(8, '\0');
    return "FORM" + be32(uint32_t(4 + comm.size() + ssnd.size())) + "AIFF" + comm + ssnd;
}

// The header takes 24 bytes and 16 zero bytes follow, so the file is 40 bytes long. An offset of
// 24 points at the first of those bytes and 4000 points far outside. The size field holds
// 0xFFFFFFFF, which in this format means the length is not known.
QByteArray au(uint32_t offset, uint32_t encoding, uint32_t channels)
{
    return ".snd" + be32(offset) + be32(0xFFFFFFFF) + be32(encoding) + be32(8000) + be32(channels) + QByteArray(16, '\0');
}

}  // namespace

TEST_F(FileInfo, AgreesWithLibsndfileOnEveryFormatItWrites)
{
    make("sox", {"-n", "-r", "22050", "-c", "2", "-b", "16", path("source.wav"), "synth", "0.37", "sine", "440"});
    struct Case {
        const char* name;
        const char* option;
        uint32_t encoding;
        // A value of 0 skips the checks of encoding, bit depth and floating point together, as for
        // Vorbis, which has no fixed sample width. FLAC still has its 16 bits checked, with 0
        // expected as its encoding.
        uint64_t bits;
        bool isFloat;
    } cases[] = {
        {"pcm16.wav", "-pcm16", kAudioFormatLinearPCM, 16, false},  {"float.wav", "-float32", kAudioFormatLinearPCM, 32, true},
        {"ulaw.wav", "-ulaw", kAudioFormatULaw, 8, false},          {"pcm24.aiff", "-pcm24", kAudioFormatLinearPCM, 24, false},
        {"float.aiff", "-float32", kAudioFormatLinearPCM, 32, true}, {"pcm32.au", "-pcm32", kAudioFormatLinearPCM, 32, false},
        {"alaw.au", "-alaw", kAudioFormatALaw, 8, false},           {"pcm16.w64", "-pcm16", kAudioFormatLinearPCM, 16, false},
        {"pcm24.caf", "-pcm24", kAudioFormatLinearPCM, 24, false},  {"alac.caf", "-alac20", kAudioFormatAppleLossless, 20, false},
        {"pcm16.flac", "-pcm16", 0, 16, false},                     {"vorbis.ogg", "-vorbis", 0, 0, false},
        {"pcm16.sd2", "-pcm16", kAudioFormatLinearPCM, 16, false},
    };
    // libsndfile's reading of its own Sound Designer II forks is unreliable
    // here (it sometimes reports another rate): that file is held against the
    // source instead.
    const QRegularExpression field("^(Sample Rate|Frames|Channels) *: (\\d+)$", QRegularExpression::MultilineOption);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make("sndfile-convert", {c.option, path("source.wav"), path(c.name)});
        QMap<QString, qint64> expected;
        const QString described = QString(c.name).endsWith(".sd2") ? "source.wav" : c.name;
        for (auto it = field.globalMatch(QString::fromUtf8(run("sndfile-info", {path(described)}))); it.hasNext();) {
            const auto match = it.next();
            expected[match.captured(1)] = match.captured(2).toLongLong();
        }
        // Proves that the pattern found its three fields. Without this a change in the tool's
        // output would go unseen, since operator[] on the map inserts 0 for a missing key and the
        // comparisons below would run against zeros.
        ASSERT_EQ(expected.size(), 3);
        QBLErrorRef error;
        auto info = describe(c.name, &error);
        ASSERT_TRUE(info);
        EXPECT_FALSE(error);
        EXPECT_EQ(qint64(info->sampleRate()), expected["Sample Rate"]);
        EXPECT_EQ(qint64(info->numberOfChannels()), expected["Channels"]);
        EXPECT_EQ(qint64(info->frames()), expected["Frames"]);
        // The divisor is the rate given to sox above. The conversions keep that rate, so one
        // constant serves the whole table.
        EXPECT_DOUBLE_EQ(info->length(), double(expected["Frames"]) / 22050);
        EXPECT_EQ(info->displayName(), QString(c.name));
        if (c.bits) {
            EXPECT_EQ(info->encoding(), c.encoding);
            EXPECT_EQ(info->bitDepth(), c.bits);
            EXPECT_EQ(info->isFloatingPoint(), c.isFloat);
        }
    }
}

TEST_F(FileInfo, CodedFormatsAgreeWithFFmpeg)
{
    make("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", path("source.wav"), "synth", "0.5", "sine", "440"});
    struct Case {
        const char* name;
        const char* codec;
        uint32_t encoding;
        const char* format;
    } cases[] = {
        {"aac.m4a", "aac", kAudioFormatMPEG4AAC, "QBLAudioFileInfo_format_m4a"},
        {"alac.m4a", "alac", kAudioFormatAppleLossless, "QBLAudioFileInfo_format_m4a"},
        {"a.ac3", "ac3", kAudioFormatAC3, "QBLAudioFileInfo_format_ac3"},
        {"a.mp3", "libmp3lame", kAudioFormatMPEGLayer3, "QBLAudioFileInfo_format_mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make("ffmpeg", {"-v", "error", "-i", path("source.wav"), "-c:a", c.codec, path(c.name)});
        const QJsonObject stream = QJsonDocument::fromJson(run("ffprobe", {"-v", "error", "-show_streams", "-of", "json", path(c.name)}))
                                       .object().value("streams").toArray().at(0).toObject();
        int code = 0;
        // No rate or channel option is given, so the decoded stream keeps the two channels of the
        // source. A frame is then 2 channels of 2 bytes, which is why the AC-3 check below divides
        // the size by 4. The other codecs must report the source length, 0.5 s at 48000 Hz, or
        // 24000 frames.
        const QByteArray pcm = run("ffmpeg", {"-v", "error", "-i", path(c.name), "-f", "s16le", "-"}, &code);
        ASSERT_EQ(code, 0);
        auto info = describe(c.name);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->format(), QBLLocalizedString(c.format));
        EXPECT_EQ(info->encoding(), c.encoding);
        EXPECT_EQ(qint64(info->numberOfChannels()), stream.value("channels").toInt());
        EXPECT_EQ(QString::number(info->sampleRate()), stream.value("sample_rate").toString());
        // Exact lengths where the file records its priming and padding;
        // AC-3 has whole packets.
        EXPECT_EQ(qint64(info->frames()), c.encoding == kAudioFormatAC3 ? pcm.size() / 4 : 24000);
        EXPECT_GT(info->bitrate(), 0u);
        if (c.encoding == kAudioFormatAppleLossless) {
            EXPECT_EQ(info->bitDepth(), 16u);
        }
    }
}

TEST_F(FileInfo, HeaderEdgeCases)
{
    const QByteArray sixteenStereo = waveFormat(1, 2, 44100, 16);
    // Wave64 names a chunk with 16 bytes instead of 4 and follows them with a 64-bit size that
    // includes this 24-byte header. A body of 4000 bytes is therefore written as 4024, and at 4
    // bytes a frame it holds 1000 frames.
    const QByteArray w64Data = QByteArray("data") + QByteArray(12, '\x01') + le64(24 + 4000) + QByteArray(4000, '\0');
    // mid(8) drops the 4-byte name and 32-bit size of the RIFF chunk, leaving the 16-byte body
    // that both containers share.
    const QByteArray w64Format = QByteArray("fmt ") + QByteArray(12, '\x01') + le64(24 + 16) + sixteenStereo.mid(8);
    // The overall size is left at 0, yet 1000 frames are expected, so the count must come from the
    // data chunk.
    QByteArray w64 = QByteArray("riff") + QByteArray(12, '\0') + le64(0) + QByteArray("wave") + QByteArray(12, '\0')
                     + w64Format + w64Data;
    // An error and a description can come together: nodata.wav has a usable format but no samples,
    // so it yields code 1 and a description of 0 frames. In data-first.wav the 8 data bytes
    // precede the format and still count as 2 frames of 4 bytes. The two VOX rows hold the same
    // bytes and differ in the case of the extension, which decides whether the file is accepted.
    struct Case {
        const char* name;
        QByteArray bytes;
        qint64 errorCode;   // 0: none
        bool described;
        uint64_t frames;
    } cases[] = {
        {"short.wav", "RIF", 1, false, 0},
        {"adpcm.wav", riff(waveFormat(2, 1, 8000, 4) + "data" + le32(4) + "abcd"), 2, false, 0},
        {"nodata.wav", riff(sixteenStereo), 1, true, 0},
        {"data-first.wav", riff("data" + le32(8) + QByteArray(8, '\0') + sixteenStereo), 0, true, 2},
        {"w64.w64", w64, 0, true, 1000},
        {"eight.vox", QByteArray(8000, '\x55'), 0, true, 8000},
        {"upper.VOX", QByteArray(8000, '\x55'), 2, false, 0},
        {"id3.flac", "ID3\x04" + QByteArray(20, '\0') + "fLaC" + QByteArray(60, '\0'), 2, false, 0},
        // Hostile header fields give no frames instead of wrapping or dividing by zero.
        {"no-streaminfo.flac", "fLaC" + QByteArray(60, '\0'), 2, false, 0},
        {"small-ssnd.aiff", aiff(2, 16, 4), 0, true, 0},
        {"four-bit.aiff", aiff(2, 4, 108), 0, true, 0},
        {"offset-past-end.au", au(4000, 3, 2), 0, true, 0},
        {"no-channels.au", au(24, 3, 0), 0, true, 0},
        {"g722.au", au(24, 23, 1), 2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(path(c.name), c.bytes));
        QBLErrorRef error;
        auto info = describe(c.name, &error);
        EXPECT_EQ(bool(info), c.described);
        if (c.errorCode) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), "QBLAudioFileInfoErrorDomain");
            EXPECT_EQ(error->code(), c.errorCode);
        } else {
            EXPECT_FALSE(error);
        }
        if (info) {
            EXPECT_EQ(info->frames(), c.frames);
            EXPECT_FALSE(std::isnan(info->length()));
        }
    }
    // The file has no header, so rate and layout are defaults: 8000 bytes lasting exactly one
    // second mean 8000 frames a second at one byte a frame.
    EXPECT_EQ(describe("eight.vox")->length(), 1.0);
    EXPECT_EQ(describe("eight.vox")->encoding(), kAudioFormatULaw);
}

TEST_F(FileInfo, FramesEqualTheReaders)
{
    // 12,345 frames, which Apple Lossless packets of 4096 do not divide: the
    // packet table FFmpeg writes records no remainder.
    make("sox", {"-r", "44100", "-n", "-c", "1", "-b", "16", path("source.wav"), "synth", "12345s", "sine", "440", "vol", "0.5"});
    make("ffmpeg", {"-v", "error", "-i", path("source.wav"), "-c:a", "alac", path("alac.caf")});
    // Bytes 0 and 1 spell 0x0538, which is 1336, the length of this header. The case below appends
    // 1000 bytes, and 500 frames are expected from them, so a frame takes 2 bytes.
    QByteArray sd1(1336, '\0');
    sd1[0] = '\x05';
    sd1[1] = '\x38';
    sd1.replace(184, 4, be32(0xFFFFFFFF));
    sd1.replace(1020, 4, be32(44100));
    sd1.replace(1028, 2, QByteArray("\x00\x10", 2));
    const QByteArray sixteenStereo = waveFormat(1, 2, 44100, 16);
    struct Case {
        const char* name;
        QByteArray bytes;   // empty: made above
        uint64_t frames;
    } cases[] = {
        {"alac.caf", {}, 12345},
        {"huge-size.sd1", sd1 + QByteArray(1000, '\1'), 500},
        {"huge-ssnd.aiff", aiff(2, 16, 0xFFFFFFF0) + QByteArray(4000, '\1'), 1000},
        {"huge-data.wav", riff(sixteenStereo + "data" + le32(0xFFFFFFF0) + QByteArray(4000, '\1')), 1000},
        {"unpatched.wav", "RIFF" + le32(0) + "WAVE" + sixteenStereo + "data" + le32(0) + QByteArray(4000, '\1'), 1000},
        // 8-bit mono, 5 frames and a pad byte.
        {"padded.au", ".snd" + be32(24) + be32(5) + be32(2) + be32(8000) + be32(1) + QByteArray(6, '\1'), 5},
    };
    // A declared size counts only as far as the file can back it. The WAVE case claims 0xFFFFFFF0
    // bytes but has 4000, so 4000 / 4 gives 1000 frames. A declared size of 0 in unpatched.wav
    // means the data runs to the end of the file, again 1000 frames. Where the size fits, as in
    // padded.au, it wins over the larger number of bytes present.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.bytes.isEmpty()) {
            ASSERT_TRUE(writeFile(path(c.name), c.bytes));
        }
        QBLErrorRef error;
        auto reader = QBLAudioFileReader::withURL(QUrl::fromLocalFile(path(c.name)), &error);
        ASSERT_TRUE(reader) << error;
        auto info = describe(c.name);
        ASSERT_TRUE(info);
        EXPECT_EQ(reader->frames(), c.frames);
        EXPECT_EQ(info->frames(), c.frames);
        // The comparison is exact, with no tolerance, so both classes must arrive at the very same
        // double for the length.
        EXPECT_EQ(info->length(), reader->length());
    }

    // No format chunk, so no rate: an error, never a length of NaN.
    const struct {
        const char* name;
        QByteArray bytes;
    } formatless[] = {
        {"no-fmt.wav", riff("data" + le32(8) + QByteArray(8, '\0'))},
        {"no-comm.aiff", "FORM" + be32(20) + "AIFF" + "SSND" + be32(8) + QByteArray(8, '\0')},
    };
    for (const auto& c : formatless) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(path(c.name), c.bytes));
        QBLErrorRef error;
        EXPECT_FALSE(describe(c.name, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "QBLAudioFileInfoErrorDomain");
        EXPECT_EQ(error->code(), 1);
    }
}

// Describing or opening a FLAC or Ogg file tries the coded containers it is
// not: that refusal is expected and prints nothing, while a file that fails
// for real still reports its error.
TEST_F(FileInfo, ContainerProbesThatFailAreQuiet)
{
    make("sox", {"-n", "-r", "44100", "-c", "1", "-b", "16", path("a.flac"), "synth", "0.1", "sine", "440"});
    make("sox", {"-n", "-r", "44100", "-c", "1", path("a.ogg"), "synth", "0.1", "sine", "440"});
    QTemporaryFile captured;
    ASSERT_TRUE(captured.open());
    // Text already buffered is pushed out to the real error stream first; otherwise it would land
    // in the capture file after the switch.
    fflush(stderr);
    const int saved = dup(2);
    // The switch is made on descriptor 2 itself, so that output from C libraries is caught as well
    // as output from this program. Until the descriptor is restored below, the checks must be
    // EXPECT and not ASSERT: an early return would leave the error stream of later tests pointing
    // at the temporary file.
    dup2(captured.handle(), 2);
    for (const char* name : {"a.flac", "a.ogg"}) {
        EXPECT_TRUE(describe(name)) << name;
        EXPECT_FALSE(QBLAudioFileContent::fileContentClassAtURL(QUrl::fromLocalFile(path(name))).isEmpty()) << name;
    }
    // Buffered text must reach the capture file before descriptor 2 goes back, or it would be
    // missing from what is examined.
    fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
    // The duplicated descriptor shares its file offset with this one, so after the writes the
    // offset stands at the end. Without the seek readAll could find nothing to return.
    captured.seek(0);
    const QByteArray printed = captured.readAll();
    // The check looks for one word of the refusal message instead of demanding an empty capture,
    // so unrelated output does not fail the test.
    EXPECT_FALSE(printed.contains("whitelist")) << printed.toStdString();
}
