/*
 * Checks a WAVE reader and writer against other programs and against bytes built by hand. Files
 * written by the class are decoded by sox, FFmpeg and libsndfile and read back by the class
 * itself. In the other direction the class parses files that those tools made, or that the helpers
 * here assemble from the inside out: numbers, then chunks, then a RIFF wrapper. A writer needs its
 * encoding, depth, rate and channel count set before writing starts, and block-wise writing runs
 * from beginWrite through writeAudio to endWrite. The results of exiftool and mutagen count only
 * if the tool ran successfully, while the sound tools have to be installed.
 */
#include "project/files/QBLAudioFileWAVEContent.h"
#include "project/files/QBLAudioFileWAV64Content.h"

#include "project/core/QBLAudioStreamDescription.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/files/QBLAudioFileChunk.h"
#include "project/files/QBLAudioFileInfo.h"

#include "FilesTestSupport.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>

using namespace FilesTest;

namespace {

// Fixes the content class for the inherited parse helper, so a test names just a file in the
// fixture's directory. A null result means the file was refused, and the tests then look in the
// error they passed for the code and domain.
class WAVEFiles : public FormatFiles {
protected:
    std::shared_ptr<QBLAudioFileWAVEContent> read(const QString& name, QBLErrorRef* error = nullptr) { return parsed<QBLAudioFileWAVEContent>(name, error); }
};

// Asks ffprobe for the first stream's properties. The exit code is not looked at here: if the tool
// fails or prints no JSON, Qt's conversions pass an empty value along to an empty object, and the
// caller's comparison of a field fails instead of the test crashing.
QJsonObject ffprobeStream(const QString& file)
{
    int code = 0;
    const QByteArray json = run("ffprobe", {"-v", "error", "-show_streams", "-of", "json", file}, &code);
    return QJsonDocument::fromJson(json).object().value("streams").toArray().at(0).toObject();
}

// The RIFF size counts the "WAVE" tag and the chunks, but not the eight bytes of "RIFF" and the
// size itself. With 8 bytes of chunks the field holds 12 and the file is 20 bytes long.
QByteArray riff(const QByteArray& chunks)
{
    return "RIFF" + le32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks;
}

// Exactly four characters are taken from the type, so it must have that many, with a trailing
// space where needed ("fmt "). No pad byte follows data of odd size: a caller that wants a
// well-formed file adds it, and one that tests the lack of it leaves it out.
QByteArray chunk(const char* type, const QByteArray& data)
{
    return QByteArray(type, 4) + le32(uint32_t(data.size())) + data;
}

// Writes the low byte first whatever the machine's own order: 1000 is 0x03E8 and gives E8 03.
// Negative samples are cast to uint16_t by the caller, so -1000 becomes 0xFC18 and gives 18 FC.
QByteArray le16(uint16_t v)
{
    return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char(v >> 8));
}

// Builds the basic 16-byte format body and derives the byte rate and block align from the
// arguments: 8000 Hz, mono, 16 bits gives 16000 and 2. Nothing is checked, so the damaged-file
// test can ask for zero channels, or for 4 bits, where the block align comes out as 4 / 8 = 0.
QByteArray fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    return chunk("fmt ", le16(tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8)
                             + le16(uint16_t(channels * bits / 8)) + le16(bits));
}

}  // namespace

// Agreement between independent decoders shows that the header and the samples are both right: a
// wrong block align or byte order would give other numbers in sox and libsndfile even if our own
// reader made the matching mistake.
TEST_F(WAVEFiles, WrittenFormatsDecodeBitExactlyInSoxAndLibsndfile)
{
    struct Case {
        const char* name;
        uint32_t encoding;
        bool isFloat;
        int bits;
        const char* codec;
    } cases[] = {
        {"u8", kAudioFormatLinearPCM, false, 8, "pcm_u8"},      {"s16", kAudioFormatLinearPCM, false, 16, "pcm_s16le"},
        {"s24", kAudioFormatLinearPCM, false, 24, "pcm_s24le"}, {"s32", kAudioFormatLinearPCM, false, 32, "pcm_s32le"},
        {"f32", kAudioFormatLinearPCM, true, 32, "pcm_f32le"},  {"ulaw", kAudioFormatULaw, false, 8, "pcm_mulaw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QBLAudioFileWAVEContent writer;
        writer.setEncoding(c.encoding);
        writer.setFloatingPoint(c.isFloat);
        writer.setBitDepth(c.bits);
        writer.setSampleRate(44100);
        writer.setNumberOfChannels(2);
        // The test signal gets no more bits than the format can hold. A 32-bit float has a 24-bit
        // significand, so 24-bit values pass through it without rounding.
        const int exactBits = c.isFloat ? 24 : c.encoding == kAudioFormatULaw ? 8 : c.bits;
        const QString file = QString(c.name) + ".wav";
        // Two blocks of unequal length check that the second continues where the first stopped:
        // 700 + 301 = 1001 frames, the count expected from the reader below.
        ASSERT_TRUE(write(writer, {signal(2, 700, exactBits, 1), signal(2, 301, exactBits, 2)}, file));

        const QJsonObject stream = ffprobeStream(path(file));
        EXPECT_EQ(stream.value("codec_name").toString(), c.codec);
        // ffprobe prints the sample rate as a JSON string but the channel count as a number, hence
        // the different conversions.
        EXPECT_EQ(stream.value("sample_rate").toString(), "44100");
        EXPECT_EQ(stream.value("channels").toInt(), 2);

        auto back = read(file);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->frames(), 1001u);
        // sox and libsndfile decode to 32-bit integers; ours scaled alike.
        int code = 0;
        // With "-" as output and "-t s32", sox writes headerless 32-bit samples to standard
        // output, which are then cut into values of four bytes.
        const auto sox = integers(run("sox", {path(file), "-t", "s32", "-"}, &code), 4);
        ASSERT_EQ(code, 0);
        // The .raw name makes sndfile-convert leave out a header, so the whole output file can be
        // read as samples.
        run("sndfile-convert", {"-pcm32", path(file), path(file + ".raw")}, &code);
        ASSERT_EQ(code, 0);
        const auto sndfile = integers(readFile(path(file + ".raw")), 4);
        if (c.isFloat) {
            // Float samples of 24-bit values are exact in every decoder.
            const auto ours = decoded(*back, 24);
            // sox delivers full scale as 2^31, while our values are asked for at 24 bits. Shifting
            // by 8 brings them together: 0.5 is 2^30 in sox's output and 2^22 after the shift.
            std::vector<int32_t> soxShifted;
            for (int32_t v : sox)
                soxShifted.push_back(v >> 8);
            EXPECT_EQ(soxShifted, ours);
            continue;
        }
        // µ-law stores 8 bits per sample, but its codes expand to a linear range wider than that,
        // so comparing at 8 bits would throw away the differences between quiet codes. The other
        // formats are compared at their own depth.
        const int bits = c.encoding == kAudioFormatULaw ? 16 : c.bits;
        const auto ours = decoded(*back, bits);
        // The 32-bit values are shifted down to the depth under test. At 16 bits the shift is 16,
        // and 0x40000000 becomes 16384.
        std::vector<int32_t> soxScaled, sndfileScaled;
        for (int32_t v : sox)
            soxScaled.push_back(v >> (32 - bits));
        for (int32_t v : sndfile)
            sndfileScaled.push_back(v >> (32 - bits));
        EXPECT_EQ(soxScaled, ours);
        EXPECT_EQ(sndfileScaled, ours);
        // Equal results from three decoders do not show that the right values were written, so one
        // sample is traced back to the source. The decoded values are interleaved: with two
        // channels, index 2 is frame 1 of channel 0. Full scale is 2^(bits - 1), or 32768 at 16
        // bits. µ-law is left out because its encoding loses precision.
        if (c.encoding != kAudioFormatULaw) {
            const auto source = signal(2, 700, exactBits, 1);
            EXPECT_EQ(ours[2], int32_t(std::lround(double(source->valueAtFrame(1, 0)) * std::ldexp(1.0, bits - 1))));
        }
    }
}

// Each reader's complaints about a file it still decodes (sox warns on a
// float file without a fact chunk; libsndfile's log marks oddities "**").
TEST_F(WAVEFiles, EveryWrittenVariantReadsWithoutWarningsInSoxFFmpegAndLibsndfile)
{
    // The last column pins which format tag the writer picks. Integer samples of 8 or 16 bits in
    // one or two channels get the plain tag 1, while 24 or 32 bits, or six channels, need the
    // extensible tag 0xFFFE. Float keeps tag 3 even with four channels, and µ-law has tag 7.
    struct Case {
        const char* name;
        uint32_t encoding;
        bool isFloat;
        int bits;
        int channels;
        const char* codec;
        uint16_t formatTag;
    } cases[] = {
        {"u8 mono", kAudioFormatLinearPCM, false, 8, 1, "pcm_u8", 1},
        {"s16 stereo", kAudioFormatLinearPCM, false, 16, 2, "pcm_s16le", 1},
        {"s24 stereo", kAudioFormatLinearPCM, false, 24, 2, "pcm_s24le", 0xFFFE},
        {"s32 stereo", kAudioFormatLinearPCM, false, 32, 2, "pcm_s32le", 0xFFFE},
        {"s16 5.1", kAudioFormatLinearPCM, false, 16, 6, "pcm_s16le", 0xFFFE},
        {"f32 mono", kAudioFormatLinearPCM, true, 32, 1, "pcm_f32le", 3},
        {"f32 stereo", kAudioFormatLinearPCM, true, 32, 2, "pcm_f32le", 3},
        {"f32 quad", kAudioFormatLinearPCM, true, 32, 4, "pcm_f32le", 3},
        {"f64 stereo", kAudioFormatLinearPCM, true, 64, 2, "pcm_f64le", 3},
        {"ulaw stereo", kAudioFormatULaw, false, 8, 2, "pcm_mulaw", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QBLAudioFileWAVEContent writer;
        writer.setEncoding(c.encoding);
        writer.setFloatingPoint(c.isFloat);
        writer.setBitDepth(uint64_t(c.bits));
        writer.setSampleRate(48000);
        writer.setNumberOfChannels(uint64_t(c.channels));
        // The case name doubles as the file name, with its spaces replaced: "s16 5.1" becomes
        // "s16_5.1.wav".
        const QString file = QString(c.name).replace(' ', '_') + ".wav";
        // An even frame count: libsndfile remarks on any odd-sized data chunk.
        ASSERT_TRUE(write(writer, {signal(uint64_t(c.channels), 334, 8, 1)}, file));
        const QByteArray bytes = readFile(path(file));
        // The chunk is searched for instead of assumed at a fixed place. Its body starts 8 bytes
        // after the match, behind the type and the size, and the tag is the body's first field.
        const qsizetype fmtAt = bytes.indexOf("fmt ");
        ASSERT_GT(fmtAt, 0);
        // The bytes go through uint8_t first because char may be signed: 0xFE would otherwise
        // widen to a negative number and set the high bits of the result.
        EXPECT_EQ(uint16_t(uint8_t(bytes[fmtAt + 8]) | uint8_t(bytes[fmtAt + 9]) << 8), c.formatTag);
        // Every variant except plain integer PCM must carry a fact chunk. Its first value counts
        // frames, not samples, so it is 334 for mono and stereo alike.
        const qsizetype factAt = bytes.indexOf("fact");
        EXPECT_EQ(factAt > 0, c.formatTag != 1);
        if (factAt > 0) {
            EXPECT_EQ(bytes.mid(factAt + 8, 4), le32(334));
        }

        int code = 0;
        // At -V2 sox reports warnings as well as failures, and with -n as output it still decodes
        // the whole input. A file it merely complains about ends with exit code 0, so the text has
        // to be empty too.
        const QByteArray sox = runToolForOutput("sox", {"-V2", path(file), "-n"}, &code, {}, true);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(sox, QByteArray()) << sox.constData();
        // The null output makes ffmpeg decode everything without leaving a file, and -nostdin
        // keeps it from waiting on the terminal. Level "warning" lets through the remarks that
        // this test is about.
        QByteArray ffmpeg =
            runToolForOutput("ffmpeg", {"-nostdin", "-v", "warning", "-i", path(file), "-f", "null", "-"}, &code, {}, true);
        EXPECT_EQ(code, 0);
        // ffmpeg notes the layout it assumes for any format without a mask,
        // sox's and libsndfile's own plain files included.
        static const QRegularExpression guessed(QStringLiteral("Guessed Channel Layout[^\\n]*\\n"));
        EXPECT_EQ(QString::fromUtf8(ffmpeg).remove(guessed), QString());
        EXPECT_EQ(ffprobeStream(path(file)).value("codec_name").toString(), c.codec);
        const QByteArray info = runToolForOutput("sndfile-info", {path(file)}, &code, {}, true);
        EXPECT_EQ(code, 0);
        // The whole log is shown on failure, because the marker alone does not tell which chunk
        // libsndfile found odd.
        EXPECT_FALSE(info.contains("**")) << info.constData();
        EXPECT_TRUE(info.contains("Frames      : 334")) << info.constData();

        auto back = read(file);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->frames(), 334u);
        EXPECT_EQ(back->numberOfChannels(), uint64_t(c.channels));
        EXPECT_EQ(back->isFloatingPoint(), c.isFloat);
        // The library's quick description agrees.
        const auto described = QBLAudioFileInfo::withURL(url(file));
        ASSERT_TRUE(described);
        EXPECT_EQ(described->isFloatingPoint(), c.isFloat);
        EXPECT_EQ(described->numberOfChannels(), uint64_t(c.channels));
    }
}

TEST_F(WAVEFiles, ReadsFilesOfOtherTools)
{
    int code = 0;
    // Each case lists the command that makes its file, with "@" where the output path goes, since
    // that path is known only once the fixture has its directory.
    struct Case {
        const char* name;
        QStringList make;  // arguments after the tool
        const char* tool;
        bool isFloat;
        int bits;
    } cases[] = {
        {"sox16.wav", {"-n", "-r", "48000", "-c", "2", "-b", "16", "@", "synth", "0.1", "sine", "440", "sine", "660"}, "sox", false, 16},
        {"sox24.wav", {"-n", "-r", "48000", "-c", "2", "-b", "24", "@", "synth", "0.1", "sine", "440", "sine", "660"}, "sox", false, 24},
        {"soxfloat.wav", {"-n", "-r", "48000", "-c", "3", "-e", "floating-point", "-b", "32", "@", "synth", "0.1", "sine", "440"}, "sox", true, 32},
        {"soxdouble.wav", {"-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "64", "@", "synth", "0.1", "sine", "440"}, "sox", true, 64},
        {"ffmpeg.wav", {"-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=0.1:r=44100", "-ac", "2", "-c:a", "pcm_s24le", "-y", "@"}, "ffmpeg", false, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments are copied because replaceInStrings changes the list in place, and the
        // case itself is const.
        QStringList args = c.make;
        args.replaceInStrings("@", path(c.name));
        run(c.tool, args, &code);
        ASSERT_EQ(code, 0);
        auto content = read(c.name);
        ASSERT_TRUE(content);
        EXPECT_EQ(content->isFloatingPoint(), c.isFloat);
        EXPECT_EQ(content->bitDepth(), uint64_t(c.bits));
        // Both sides are compared at 24 bits, enough to hold the 16-bit and 24-bit files exactly,
        // so those must match with no tolerance. For float files the shift cuts off what lies
        // below 24 bits, turning 100.7 into 100 where rounding would give 101, so a difference of
        // 1 is allowed.
        const auto sox = integers(run("sox", {path(c.name), "-t", "s32", "-"}, &code), 4);
        const auto ours = decoded(*content, 24);
        // The sizes have to agree before the loop, which indexes sox's values by the length of
        // ours.
        ASSERT_EQ(sox.size(), ours.size());
        for (size_t i = 0; i < ours.size(); ++i)
            ASSERT_NEAR(sox[i] >> 8, ours[i], c.isFloat ? 1 : 0) << i;
    }
    // libsndfile's float file (plain IEEE float tag).
    run("sndfile-convert", {"-float32", path("sox16.wav"), path("sndfile.wav")}, &code);
    ASSERT_EQ(code, 0);
    auto sndfile = read("sndfile.wav");
    ASSERT_TRUE(sndfile);
    EXPECT_TRUE(sndfile->isFloatingPoint());
    // sndfile-convert may scale integers by 1/32767 on the way to float.
    const auto fromFloat = decoded(*sndfile, 16);
    // The 16-bit file is left over from the loop above, where it parsed, so the result is used
    // without a null check. The tolerance of 1 covers the scaling: a full-scale 32767 divided by
    // 32767 and multiplied by 32768 gives 32768, one more than the integer file holds.
    const auto fromInteger = decoded(*read("sox16.wav"), 16);
    ASSERT_EQ(fromFloat.size(), fromInteger.size());
    for (size_t i = 0; i < fromFloat.size(); ++i)
        ASSERT_NEAR(fromFloat[i], fromInteger[i], 1) << i;
    // No float step is involved in this conversion, so the two 24-bit files have to decode to
    // identical values.
    run("sndfile-convert", {"-pcm24", path("sox24.wav"), path("sndfile24.wav")}, &code);
    ASSERT_EQ(code, 0);
    auto sndfile24 = read("sndfile24.wav");
    ASSERT_TRUE(sndfile24);
    EXPECT_EQ(decoded(*sndfile24, 24), decoded(*read("sox24.wav"), 24));
}

TEST_F(WAVEFiles, OddChunksWithoutPadAndTruncatedData)
{
    // The data chunk below announces 10 bytes but only these 6 follow, which leaves three mono
    // frames of 16 bits. The unpadded 3-byte chunk before it puts "data" at the odd offset 12 + 24
    // + 8 + 3 = 47, so a reader that skipped a pad byte on trust would start at "ata" and miss the
    // chunk.
    const QByteArray samples = le16(1000) + le16(uint16_t(-1000)) + le16(2000);
    // An odd 'junk' chunk without its pad byte, then 'data' cut short by 4 bytes.
    const QByteArray file = riff(fmt(1, 1, 8000, 16) + chunk("zzzz", "abc") + QByteArray("data", 4) + le32(10) + samples);
    ASSERT_TRUE(writeFile(path("odd.wav"), file));
    auto content = read("odd.wav");
    ASSERT_TRUE(content);
    EXPECT_EQ(content->frames(), 3u);
    EXPECT_EQ(decoded(*content, 16), std::vector<int32_t>({1000, -1000, 2000}));
}

TEST_F(WAVEFiles, ExtensibleHonoursItsSubFormat)
{
    // Builds the 40-byte extensible format body, where the tag is just 0xFFFE and the real
    // encoding sits in the first two bytes of the GUID. The extension size of 22 is made up of the
    // valid bits (2), the channel mask (4) and the GUID (16). The length 14 has to be given
    // because the string contains zero bytes that would otherwise end it.
    auto extensible = [](uint16_t subformat, uint16_t bits) {
        const QByteArray guid = le16(subformat) + QByteArray("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
        return chunk("fmt ", le16(0xFFFE) + le16(1) + le32(8000) + le32(8000 * bits / 8) + le16(bits / 8) + le16(bits)
                                 + le16(22) + le16(bits) + le32(4) + guid);
    };
    // The bytes are taken as they lie in memory, which is the file's order on a little-endian
    // machine. At 16 bits the value 0.5 decodes to 0.5 × 32768 = 16384.
    float one = 0.5f;
    QByteArray floatData(reinterpret_cast<const char*>(&one), 4);
    ASSERT_TRUE(writeFile(path("xf.wav"), riff(extensible(3, 32) + chunk("data", floatData))));
    auto f = read("xf.wav");
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->isFloatingPoint());
    EXPECT_EQ(decoded(*f, 16), std::vector<int32_t>({16384}));
    // Subformat 6 has to be refused with code 2, the same code that the plain tag 6 gets in the
    // damaged-file test: the wrapper must not hide an encoding that the reader does not take.
    ASSERT_TRUE(writeFile(path("xa.wav"), riff(extensible(6, 8) + chunk("data", "ab"))));
    QBLErrorRef error;
    EXPECT_FALSE(read("xa.wav", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 2);
}

TEST_F(WAVEFiles, GarbageAndDamagedFilesGiveErrors)
{
    // An intact data chunk of 8 bytes, so that in the cases which use it the fault lies in the
    // format chunk alone.
    const QByteArray data = chunk("data", QByteArray(8, '\1'));
    // The codes tell the failures apart: 1 for a missing format chunk, 2 for an encoding that is
    // not taken, 3 for sample data that is missing or empty, 5 for impossible format values. Tag 2
    // with 4 bits gives 2 while tag 1 with 4 bits gives 5, so the encoding is judged before the
    // depth.
    struct Case {
        const char* name;
        QByteArray bytes;
        int code;
    } cases[] = {
        {"no fmt", riff(data), 1},
        {"adpcm", riff(fmt(2, 1, 8000, 4) + data), 2},
        {"alaw", riff(fmt(6, 1, 8000, 8) + data), 2},
        {"no data", riff(fmt(1, 1, 8000, 16)), 3},
        {"zero channels", riff(fmt(1, 0, 8000, 16) + data), 5},
        {"four bits", riff(fmt(1, 1, 8000, 4) + data), 5},
        {"zero rate", riff(fmt(1, 1, 0, 16) + data), 5},
        {"size zero data", riff(fmt(1, 1, 8000, 16) + chunk("data", {})), 3},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFile(path("bad.wav"), c.bytes));
        QBLErrorRef error;
        EXPECT_FALSE(read("bad.wav", &error)) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code(), c.code) << c.name;
        EXPECT_EQ(error->domain(), "QBLAudioFileWAVEContentErrorDomain") << c.name;
    }
    // Truncations of a full file never crash; garbage after a RIFF header neither.
    QBLAudioFileWAVEContent writer;
    // Metadata and a label put further chunks into the file besides format and data, so the cuts
    // below also fall inside those.
    writer.setBitDepth(16);
    writer.setSampleRate(8000);
    writer.setNumberOfChannels(1);
    writer.metadata().insert("description", "d");
    writer.metadata().insert("name", "n");
    auto marker = QBLAudioLabel::labelOfType("marker");
    marker->setValueForKey("name", "m");
    writer.labels().append(marker);
    ASSERT_TRUE(write(writer, {signal(1, 100, 16, 3)}, "full.wav"));
    const QByteArray full = readFile(path("full.wav"));
    // Cut anywhere after the data chunk's header, the file reads the whole
    // frames that are left; cut before, it fails.
    const auto whole = decoded(*read("full.wav"), 16);
    // 100 mono frames of 2 bytes make a data size of 200. Searching for the type together with
    // that size avoids a match on the word "data" elsewhere, such as in a cue entry. Adding 8
    // skips the chunk's header.
    const qsizetype samplesAt = full.indexOf("data" + le32(200)) + 8;
    // If nothing is found, indexOf returns -1 and the sum is 7, so this check also catches a
    // failed search.
    ASSERT_GT(samplesAt, 8);
    // The first round is an empty file. The odd step makes the cuts alternate between even and odd
    // lengths, so some of them split a 2-byte frame.
    for (qsizetype n = 0; n < full.size(); n += 7) {
        ASSERT_TRUE(writeFile(path("cut.wav"), full.left(n)));
        QBLErrorRef error;
        auto content = read("cut.wav", &error);
        if (n < samplesAt) {
            EXPECT_FALSE(content) << n;
            ASSERT_TRUE(error) << n;
            EXPECT_EQ(error->domain(), "QBLAudioFileWAVEContentErrorDomain") << n;
            continue;
        }
        ASSERT_TRUE(content) << n;
        // The division drops half a frame: 7 bytes after the header leave 3 frames. The limit of
        // 100 is for cuts behind the samples, where n also counts bytes of later chunks. The
        // subtraction cannot go below zero, because shorter files left the loop body above.
        const uint64_t frames = std::min<uint64_t>(100, uint64_t(n - samplesAt) / 2);
        EXPECT_EQ(content->frames(), frames) << n;
        // The buffer has room for more frames than the file holds, and reading into it must still
        // succeed.
        auto list = QBLAudioBufferList::withChannels(1, 256);
        EXPECT_TRUE(content->getAudio(*list, 0));
        EXPECT_EQ(decoded(*content, 16), std::vector<int32_t>(whole.begin(), whole.begin() + qsizetype(frames))) << n;
    }
    // The fixed seed produces the same garbage on every run, so a failure reported for some i can
    // be repeated.
    QRandomGenerator random(7);
    for (int i = 0; i < 50; ++i) {
        // The first 12 bytes form a proper RIFF/WAVE start with a random size, so the reader gets
        // past them and has to cope with 200 random bytes as chunk headers.
        QByteArray garbage = "RIFF" + le32(random.generate()) + "WAVE";
        for (int k = 0; k < 200; ++k)
            garbage.append(char(random.generate()));
        ASSERT_TRUE(writeFile(path("garbage.wav"), garbage));
        QBLErrorRef error;
        EXPECT_FALSE(read("garbage.wav", &error)) << i;
        ASSERT_TRUE(error) << i;
        EXPECT_EQ(error->domain(), "QBLAudioFileWAVEContentErrorDomain") << i;
        EXPECT_EQ(error->code(), 1) << i;  // no format chunk
    }
    // The names all end in .wav, so the different answers have to come from the files: one does
    // not exist, one starts with RF64 in place of RIFF, and one is complete.
    EXPECT_FALSE(QBLAudioFileWAVEContent::supportsURL(url("missing.wav")));
    ASSERT_TRUE(writeFile(path("rf64.wav"), "RF64" + full.mid(4)));
    EXPECT_FALSE(QBLAudioFileWAVEContent::supportsURL(url("rf64.wav")));
    EXPECT_TRUE(QBLAudioFileWAVEContent::supportsURL(url("full.wav")));
}

TEST_F(WAVEFiles, UnfinishedRecordingsReadToTheEnd)
{
    // A write that never reached endWrite (the program died) leaves the size
    // fields as beginWrite wrote them; its data runs to the end of the file,
    // in whole frames, as ffmpeg reads it.
    const auto samples = signal(2, 500, 16, 9);
    // The expected values are interleaved like the decoded ones, with the channel running fastest,
    // and scaled to 16 bits. They hold 500 × 2 = 1000 entries.
    std::vector<int32_t> expected;
    for (uint64_t f = 0; f < 500; ++f)
        for (uint64_t c = 0; c < 2; ++c)
            expected.push_back(int32_t(std::lround(double(samples->valueAtFrame(f, c)) * 32768.0)));
    // Both formats go through the common base class and are created by class name, so one loop
    // body can test them alike.
    struct Format {
        const char* className;
        const char* extension;
    } formats[] = {{"QBLAudioFileWAVEContent", "wav"}, {"QBLAudioFileWAV64Content", "w64"}};
    int index = 0;
    for (const Format& format : formats)
        for (const int stray : {0, 3}) {
            // A frame is 2 channels × 2 bytes = 4 bytes. Three stray bytes are therefore less than
            // a frame and must be dropped, leaving the count at 500 in both rounds.
            const std::string what = std::string(format.extension) + " +" + std::to_string(stray);
            auto writer = QBLAudioFileContent::fileContentWithClass(format.className);
            writer->setBitDepth(16);
            writer->setSampleRate(8000);
            writer->setNumberOfChannels(2);
            writer->labels().append(QBLAudioLabel::labelOfType("marker"));
            writer->metadata().insert("name", "Take");
            writer->metadata().insert("tempo", 90.0);
            // The directory must be known before beginWrite, which creates the file there. The
            // file's own path is asked for afterwards.
            writer->setWritingDirectory(QUrl::fromLocalFile(dir.path()));
            ASSERT_TRUE(writer->beginWrite()) << what;
            ASSERT_TRUE(writer->writeAudio(*samples)) << what;
            // The path has to be fetched before the reset, since the writer cannot be asked
            // afterwards. Letting the writer go without endWrite plays the part of the program
            // that died.
            const QString temporary = writer->URL().toLocalFile();
            writer.reset();
            const QByteArray bytes = readFile(temporary) + QByteArray(stray, '\x7f');
            // The running index gives each pair of format and stray count its own file.
            const QString name = QString("unfinished%1.%2").arg(index++).arg(format.extension);
            ASSERT_TRUE(writeFile(path(name), bytes));

            auto back = QBLAudioFileContent::fileContentWithClass(format.className);
            back->setURL(url(name));
            QBLErrorRef error;
            ASSERT_TRUE(back->parse(&error)) << what << " " << (error ? error->description().toStdString() : "");
            EXPECT_EQ(back->frames(), 500u) << what;
            EXPECT_EQ(decoded(*back, 16), expected) << what;
            // The label and the name come back although endWrite was not called, so both have to
            // be in the file before the recording is finished. Moving them into endWrite would
            // lose them here.
            EXPECT_EQ(back->labels().size(), 1) << what;
            EXPECT_EQ(back->metadata().value("name"), "Take") << what;
            if (format.extension == std::string("wav")) {  // ffmpeg reads no unfinished Wave64
                // 500 frames of two 16-bit channels are 2000 bytes, so ffmpeg too must ignore the
                // stray bytes.
                EXPECT_EQ(run("ffmpeg", {"-v", "error", "-i", path(name), "-f", "s16le", "-"}).size(), 500 * 4) << what;
            }
        }
}

TEST_F(WAVEFiles, LowerCaseID3ChunkIsRead)
{
    QBLAudioFileWAVEContent writer;
    writer.setBitDepth(16);
    writer.setSampleRate(8000);
    writer.setNumberOfChannels(1);
    writer.metadata().insert("artist", "Someone");
    ASSERT_TRUE(write(writer, {signal(1, 10, 16, 2)}, "id3.wav"));
    const QByteArray bytes = readFile(path("id3.wav"));
    // The search includes the trailing space and so finds the chunk type, not the signature of the
    // tag inside the chunk, where "ID3" is followed by a version byte.
    const qsizetype at = bytes.indexOf("ID3 ");
    ASSERT_GT(at, 0);
    // The first round puts the same name back and shows that the copied file reads well; the
    // second changes only the case.
    for (const char* type : {"ID3 ", "id3 "}) {
        QByteArray renamed = bytes;
        // Four bytes replace four, so the chunk sizes and offsets in the file stay valid.
        renamed.replace(at, 4, type);
        ASSERT_TRUE(writeFile(path("renamed.wav"), renamed));
        auto back = read("renamed.wav");
        ASSERT_TRUE(back) << type;
        EXPECT_EQ(back->metadata().value("artist"), "Someone") << type;
    }
}

TEST_F(WAVEFiles, HundredThousandCuesWithLabelsAndTexts)
{
    // Cue points with a label each, the first ten turned into regions by a
    // text entry; an id given twice names no label.
    constexpr uint32_t count = 100000;
    // The count at the head of the cue chunk includes the extra cue added after the loop. With
    // this many entries, a reader that searched the whole label list for every cue would need
    // around 10^10 comparisons.
    QByteArray cues = le32(count + 1);
    QByteArray adtl = "adtl";
    // Each cue entry is 24 bytes: id, position, the chunk it refers to, two offsets left at zero,
    // and the sample offset, which repeats the position.
    auto cue = [&](uint32_t id, uint32_t position) {
        cues += le32(id) + le32(position) + "data" + le32(0) + le32(0) + le32(position);
    };
    // The size covers the id, the text and its terminator but not the pad byte. "Cue 1" gives 4 +
    // 5 + 1 = 10 and needs no pad, while "Cue 10" gives 11 and gets one, without which the next
    // entry would be read one byte off.
    auto labl = [&](uint32_t id, const QByteArray& text) {
        QByteArray entry = le32(id) + text + '\0';
        adtl += "labl" + le32(uint32_t(entry.size())) + entry;
        if (entry.size() % 2)
            adtl += '\0';
    };
    for (uint32_t id = 1; id <= count; ++id) {
        // At the file's rate of 1000 Hz, position id × 10 lies at id / 100 seconds: cue 11 is at
        // frame 110, or 0.11 s.
        cue(id, id * 10);
        labl(id, "Cue " + QByteArray::number(id));
    }
    cue(count, 5);  // a second cue with the last id
    // The 20 bytes are the cue id, a length of 100 frames (0.1 s at 1000 Hz), the purpose "rgn "
    // and 8 zero bytes.
    for (uint32_t id = 1; id <= 10; ++id)
        adtl += "ltxt" + le32(20) + le32(id) + le32(100) + "rgn " + QByteArray(8, '\0');
    // This text entry names the id that two cues share, so it must turn neither of them into a
    // region.
    adtl += "ltxt" + le32(20) + le32(count) + le32(100) + "rgn " + QByteArray(8, '\0');
    // The data chunk holds just two frames, far fewer than the cue positions reach, yet the
    // positions must come through unchanged.
    ASSERT_TRUE(writeFile(path("cues.wav"), riff(fmt(1, 1, 1000, 16) + chunk("data", QByteArray(4, '\0')) + chunk("cue ", cues)
                                                 + chunk("LIST", adtl))));
    auto content = read("cues.wav");
    ASSERT_TRUE(content);
    const auto& labels = content->labels();
    // One label per cue: 99989 markers with ids 11 to 99999, two markers sharing the last id, and
    // 10 regions make 100001.
    ASSERT_EQ(labels.size(), qsizetype(count + 1));
    // Markers keep the cue order; the regions that replace the first ten come last.
    for (uint32_t id = 11; id < count; ++id) {
        const auto& label = labels[qsizetype(id - 11)];
        ASSERT_EQ(label->type(), "marker") << id;
        ASSERT_EQ(label->valueForKey("id"), QVariant(qint64(id))) << id;
        ASSERT_DOUBLE_EQ(label->location(), id / 100.0) << id;
        ASSERT_EQ(label->valueForKey("name"), "Cue " + QString::number(id)) << id;
    }
    // These are indices 99989 and 99990, right behind the markers with an id of their own. Both
    // keep the shared id but get no name, since the label text could belong to either.
    for (const qsizetype i : {qsizetype(count - 11), qsizetype(count - 10)}) {
        EXPECT_EQ(labels[i]->valueForKey("id"), QVariant(qint64(count)));
        EXPECT_EQ(labels[i]->type(), "marker");
        EXPECT_FALSE(labels[i]->valueForKey("name").isValid());
    }
    for (uint32_t id = 1; id <= 10; ++id) {
        // Id 1 is at index 99991 and id 10 at 100000, the last entry. The regions keep the name
        // given by their 'labl' entry as well as the length from the text entry.
        const auto& region = labels[qsizetype(count - 10 + id)];
        EXPECT_EQ(region->type(), "region") << id;
        EXPECT_DOUBLE_EQ(region->location(), id / 100.0) << id;
        EXPECT_DOUBLE_EQ(region->length(), 0.1) << id;
        EXPECT_EQ(region->valueForKey("name"), "Cue " + QString::number(id)) << id;
    }
}

TEST_F(WAVEFiles, LayoutOfWrittenFiles)
{
    // Without metadata: RIFF header, fmt, data and the data's pad byte only.
    QBLAudioFileWAVEContent plain;
    plain.setBitDepth(8);
    plain.setSampleRate(8000.75);
    plain.setNumberOfChannels(1);
    ASSERT_TRUE(write(plain, {signal(1, 3, 8, 4)}, "plain.wav"));
    const QByteArray bytes = readFile(path("plain.wav"));
    // 12 bytes of RIFF header, 24 of format chunk (8 + 16), 8 of data header, then three 8-bit
    // samples and one pad byte: 48 in all.
    ASSERT_EQ(bytes.size(), 12 + 24 + 8 + 4);
    EXPECT_EQ(bytes.mid(0, 4), "RIFF");
    // The RIFF size is 40 and includes the pad byte, while the data chunk's own size below stays
    // at 3.
    EXPECT_EQ(bytes.mid(4, 4), le32(uint32_t(bytes.size() - 8)));
    EXPECT_EQ(bytes.mid(12, 8), "fmt " + le32(16));
    EXPECT_EQ(bytes.mid(24, 4), le32(8000));  // the fraction cut off
    EXPECT_EQ(bytes.mid(36, 8), "data" + le32(3));
    EXPECT_EQ(bytes.back(), '\0');

    // 24-bit stereo: block align 6, byte rate 6 × rate.
    QBLAudioFileWAVEContent s24;
    s24.setBitDepth(24);
    s24.setSampleRate(48000);
    s24.setNumberOfChannels(2);
    ASSERT_TRUE(write(s24, {signal(2, 2, 24, 5)}, "s24.wav"));
    const QByteArray b24 = readFile(path("s24.wav"));
    // With no metadata the format chunk comes first and its body starts at offset 20: tag,
    // channels at 22, rate at 24, byte rate at 28, block align at 32, bits at 34. The byte rate is
    // 48000 × 2 × 3 = 288000.
    EXPECT_EQ(b24.mid(28, 4), le32(288000));
    EXPECT_EQ(b24.mid(32, 2), le16(6));

    // Float at 64 bits stays so; µ-law at 16 bits is written as the format allows.
    QBLAudioFileWAVEContent f64;
    f64.setFloatingPoint(true);
    f64.setBitDepth(64);
    f64.setSampleRate(48000);
    f64.setNumberOfChannels(2);
    ASSERT_TRUE(write(f64, {signal(2, 2, 16, 6)}, "f64.wav"));
    EXPECT_EQ(readFile(path("f64.wav")).mid(20, 2), le16(3));
    // Reads block align and bit depth together: two channels of 8 bytes make 16, followed by 64
    // bits.
    EXPECT_EQ(readFile(path("f64.wav")).mid(32, 4), le16(16) + le16(64));
    QBLAudioFileWAVEContent ulaw;
    ulaw.setEncoding(kAudioFormatULaw);
    ulaw.setBitDepth(16);
    ulaw.setSampleRate(8000);
    ulaw.setNumberOfChannels(2);
    ASSERT_TRUE(write(ulaw, {signal(2, 2, 8, 6)}, "ulaw.wav"));
    EXPECT_EQ(readFile(path("ulaw.wav")).mid(20, 2), le16(7));
    // The requested 16 bits must not reach the header: µ-law takes one byte per sample, so two
    // channels give a block align of 2 and a depth of 8.
    EXPECT_EQ(readFile(path("ulaw.wav")).mid(32, 4), le16(2) + le16(8));

    // Formats the header cannot hold are refused.
    QBLAudioFileWAVEContent twelve;
    // The failure shows up in write, not in the setter, and with code 5, which the reader also
    // uses for impossible format values.
    twelve.setBitDepth(12);
    twelve.setSampleRate(8000);
    twelve.setNumberOfChannels(1);
    QBLErrorRef error;
    EXPECT_FALSE(write(twelve, {signal(1, 2, 8, 1)}, "twelve.wav", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 5);
}

TEST_F(WAVEFiles, MetadataAndLabelsReadBackHereAndInOtherTools)
{
    QBLAudioFileWAVEContent writer;
    writer.setBitDepth(24);
    writer.setSampleRate(48000);
    writer.setNumberOfChannels(2);
    // Lines ending in CR LF, repeated to make a long text. It is compared verbatim further down,
    // so the line ends must survive both ways.
    const QString history = QString("A=PCM,F=48000,W=24,M=stereo,T=Sonavel\r\n").repeated(10);
    const QVariantMap written{{"description", "A description"},
                              {"originator", QString(32, 'O')},
                              {"originatorReference", "REF123"},
                              {"originationDate", QDateTime(QDate(2026, 12, 12), QTime(0, 0))},
                              {"originationTime", QDateTime(QDate(2000, 1, 1), QTime(13, 45, 7))},
                              {"timeReference", 3600.0},
                              {"smpteUMID", QByteArray(64, '\x11')},
                              {"codingHistory", history},
                              {"name", "Ünïcode name"},
                              {"genre", "Jazz"},
                              {"copyright", "(c) 2026"},
                              {"comments", "A comment"},
                              {"subject", "Ωmega"},
                              {"creationDate", QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC)},
                              {"project", "Proj"},
                              {"scene", "12A"},
                              {"artist", "Artïst"},
                              {"album", "Album"},
                              {"baseNote", 60},
                              {"detune", -25},
                              {"gain", -3},
                              {"lowNote", 10},
                              {"highNote", 100},
                              {"lowVelocity", 1},
                              {"highVelocity", 127}};
    // The test keeps its own copy of the map, because writing removes keys from the writer's
    // metadata and the comparison needs all of them.
    writer.metadata() = written;
    // Appends the label and returns the same object, so a caller can still set further keys on it
    // before the file is written, as the loop below does.
    auto add = [&](const char* type, double location, double length, const char* name) {
        auto label = QBLAudioLabel::labelOfType(type);
        label->setLocation(location);
        label->setLength(length);
        if (name)
            label->setValueForKey("name", name);
        writer.labels().append(label);
        return label;
    };
    add("marker", 0.5, 0, "Marker one");
    add("marker", 1.0, 0, nullptr);
    add("region", 1.5, 2, "Region one");
    add("loop", 0.25, 0.5, nullptr)->setValueForKey("loopType", "backward");
    // Four seconds of audio contain all the labels: the region ends last, at 1.5 + 2 = 3.5 s.
    ASSERT_TRUE(write(writer, {QBLAudioBufferList::withChannels(2, 48000 * 4)}, "meta.wav"));
    // The INFO and instrument chunks consumed their keys; ID3 got the rest.
    for (const char* key : {"name", "genre", "comments", "baseNote", "highVelocity"})
        EXPECT_FALSE(writer.metadata().contains(key)) << key;

    auto back = read("meta.wav");
    ASSERT_TRUE(back);
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        // Dates are compared as points in time, not by their text form. The other values are
        // compared as text, since a number may come back as another type than it was set with. The
        // time of day must return with the date 2000-01-01, because the whole QDateTime is
        // compared.
        if (it.key() == "originationDate" || it.key() == "originationTime" || it.key() == "creationDate")
            EXPECT_EQ(back->metadata().value(it.key()).toDateTime(), it.value().toDateTime()) << it.key().toStdString();
        else
            EXPECT_EQ(back->metadata().value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
    }
    EXPECT_EQ(back->metadata().value("smpteUMID").toByteArray(), QByteArray(64, '\x11'));
    const auto& labels = back->labels();
    ASSERT_EQ(labels.size(), 4);
    EXPECT_EQ(labels[0]->type(), "marker");
    EXPECT_DOUBLE_EQ(labels[0]->location(), 0.5);
    EXPECT_EQ(labels[0]->valueForKey("name"), "Marker one");
    // The cue ids run on from the loop's: the two markers get 2 and 3, the region 4. libsndfile's
    // listing further down shows the same numbers.
    EXPECT_EQ(labels[0]->valueForKey("id"), QVariant(qint64(2)));  // after the loop's id 1
    EXPECT_EQ(labels[1]->type(), "marker");
    EXPECT_FALSE(labels[1]->valueForKey("name").isValid());
    EXPECT_EQ(labels[2]->type(), "region");
    EXPECT_DOUBLE_EQ(labels[2]->location(), 1.5);
    EXPECT_DOUBLE_EQ(labels[2]->length(), 2.0);
    EXPECT_EQ(labels[2]->valueForKey("name"), "Region one");
    // The region has a cue id in the file, but the reader shows an id on markers and not here.
    EXPECT_FALSE(labels[2]->valueForKey("id").isValid());
    EXPECT_EQ(labels[3]->type(), "loop");
    EXPECT_DOUBLE_EQ(labels[3]->start(), 0.25);
    EXPECT_DOUBLE_EQ(labels[3]->end(), 0.75);
    EXPECT_EQ(labels[3]->valueForKey("loopType"), "backward");
    // The phase was not set when writing, so this is the value a loop gets by default.
    EXPECT_EQ(labels[3]->valueForKey("loopPhase"), "sustain");

    int code = 0;
    // A missing or failing exiftool gives a nonzero code, and its whole block of checks is then
    // passed over.
    const QByteArray json = run("exiftool", {"-j", "-a", "-G1", path("meta.wav")}, &code);
    if (code == 0) {
        const QJsonObject tags = QJsonDocument::fromJson(json).array().at(0).toObject();
        EXPECT_EQ(tags.value("RIFF:Description").toString(), "A description");
        EXPECT_EQ(tags.value("RIFF:Originator").toString(), QString(32, 'O'));
        EXPECT_EQ(tags.value("RIFF:OriginatorReference").toString(), "REF123");
        // The file stores the time reference in sample frames, not seconds: 3600 s × 48000 Hz =
        // 172800000.
        EXPECT_EQ(tags.value("RIFF:TimeReference").toInteger(), 3600 * 48000);
        EXPECT_EQ(tags.value("RIFF:CodingHistory").toString(), history);
        EXPECT_EQ(tags.value("RIFF:Title").toString(), "Ünïcode name");
        EXPECT_EQ(tags.value("RIFF:Genre").toString(), "Jazz");
        EXPECT_EQ(tags.value("RIFF:DateCreated").toString(), "2026:01:02 03:04:05 +0000");
        EXPECT_EQ(tags.value("XML:BwfxmlProject").toString(), "Proj");
        EXPECT_EQ(tags.value("XML:BwfxmlScene").toString(), "12A");
        EXPECT_EQ(tags.value("XML:BwfxmlBextBwfOriginationTime").toString(), "13:45:07");
        EXPECT_EQ(tags.value("RIFF:UnshiftedNote").toInt(), 60);
        EXPECT_EQ(tags.value("RIFF:FineTune").toInt(), -25);
        EXPECT_EQ(tags.value("RIFF:HighVelocity").toInt(), 127);
        // 25 cents below note 60: note 59 and three quarters of a semitone.
        EXPECT_EQ(tags.value("RIFF:MIDIUnityNote").toInt(), 59);
        // The fraction is in units of 1/2^32 semitone: 0.75 × 4294967296 = 3221225472. That is
        // beyond a signed 32-bit int, hence toInteger instead of toInt.
        EXPECT_EQ(tags.value("RIFF:MIDIPitchFraction").toInteger(), 3221225472);
    }
    const QString info = QString::fromUtf8(runToolForOutput("sndfile-info", {path("meta.wav")}, &code));
    // Positions are frames at 48000 Hz: 0.5 s is 24000 and 1.5 s is 72000. The loop from 0.25 s to
    // 0.75 s is listed as 12000 to 36000.
    EXPECT_TRUE(info.contains("Cue ID :  2  Pos : 24000")) << info.toStdString();
    EXPECT_TRUE(info.contains("Cue ID :  4  Pos : 72000"));
    EXPECT_TRUE(info.contains("labl : 2 : Marker one"));
    EXPECT_TRUE(info.contains("labl : 4 : Region one"));
    EXPECT_TRUE(info.contains("Type :  2  Start : 12000  End : 36000"));
    // Prints the ID3 version, artist and album on one line. If Python or mutagen is missing, the
    // exit code is not 0 and the comparison is skipped.
    const QByteArray tags = run("/usr/bin/python3",
                                {"-c",
                                 "import sys\nfrom mutagen.wave import WAVE\nt = WAVE(sys.argv[1]).tags\n"
                                 "print(t.version, t['TPE1'].text[0], t['TALB'].text[0], sep='|')",
                                 path("meta.wav")},
                                &code);
    if (code == 0) {
        EXPECT_EQ(QString::fromUtf8(tags).trimmed(), "(2, 4, 0)|Artïst|Album");
    }
}

TEST_F(WAVEFiles, ChunkCodecEdgeCases)
{
    const QByteArray format = fmt(1, 1, 48000, 16);
    // The samples come last in the file, so the reader meets all the metadata chunks before it
    // reaches the data.
    const QByteArray data = chunk("data", QByteArray(4, '\0'));
    // A bext chunk with a 32-character originator and no terminator, and a
    // coding history of 600 characters; an ACID chunk with flags 2 and root 0x3C;
    // an instrument chunk with fine tune -70 and note 0x90.
    QByteArray bext = QByteArray("Desc").leftJustified(256, '\0') + QByteArray(32, 'X') + QByteArray("REF").leftJustified(32, '\0')
                      + "2026-02-30" + "25:00:00" + le32(0) + le32(0) + le16(2) + QByteArray(64, '\x22')
                      + QByteArray(190, '\0') + QByteArray(600, 'h');
    // The last two 16-bit fields are read back as the meter, 3 over 4, the 8 before them as the
    // beat count, and the float appended below as the tempo.
    QByteArray acid = le32(2) + le16(0x3C) + le16(0x8000) + le32(0) + le32(8) + le16(3) + le16(4);
    float tempo = 90;
    acid.append(reinterpret_cast<const char*>(&tempo), 4);
    const QByteArray inst("\x90\xBA\x05\x01\x02\x03\x04", 7);
    // The number stands at offset 4 + 676 = 680 of the chunk, behind the zero-filled fields, and a
    // level reference of 32768 has to read as 0.
    const QByteArray cart = QByteArray("0101") + QByteArray(676, '\0') + le32(32768);
    // Two markers share cue id 7; a 'labl' for it names neither.
    QByteArray cue = le32(2);
    for (int i = 0; i < 2; ++i)
        cue += le32(7) + le32(100 * (i + 1)) + "data" + le32(0) + le32(0) + le32(0);
    // The text has two zero bytes after it, which makes the entry 4 + 6 + 2 = 12 bytes long and
    // saves a pad byte.
    const QByteArray adtl = "adtl" + chunk("labl", le32(7) + "Shared" + QByteArray(2, '\0'));
    // Covers the ways a text can end: with extra zero bytes that must be cut off, or with no
    // terminator at all, where the chunk size ends it. The name consists of bytes that are not
    // valid UTF-8.
    const QByteArray info = "INFO" + chunk("IART", QByteArray("Orig", 4) + QByteArray(2, '\0')) + chunk("ISRC", "Supplier")
                            + chunk("ICMT", QByteArray(400, 'c')) + chunk("INAM", QByteArray("\xff\xff", 2));
    // The helper adds no padding, so the 7-byte instrument chunk gets its pad byte here.
    const QByteArray file = riff(format + chunk("bext", bext) + chunk("acid", acid) + chunk("inst", inst) + QByteArray(1, '\0')
                                 + chunk("cart", cart) + chunk("cue ", cue) + chunk("LIST", adtl) + chunk("LIST", info) + data);
    ASSERT_TRUE(writeFile(path("edge.wav"), file));
    auto content = read("edge.wav");
    ASSERT_TRUE(content);
    const QVariantMap& m = content->metadata();
    // The name fills its 32 bytes completely. A reader that looked for a terminator instead of
    // stopping at the field's end would run on into "REF".
    EXPECT_EQ(m.value("originator"), QString(32, 'X'));
    EXPECT_EQ(m.value("originatorReference"), "REF");
    // 30 February and hour 25 do not exist. Such values are left out of the metadata altogether
    // instead of being stored as invalid dates.
    EXPECT_FALSE(m.contains("originationDate"));
    EXPECT_FALSE(m.contains("originationTime"));
    EXPECT_FALSE(m.contains("smpteUMID"));  // version 2 is read like version 0
    EXPECT_EQ(m.value("codingHistory").toString().size(), 600);
    EXPECT_EQ(m.value("musicalKey"), "C");
    EXPECT_EQ(m.value("playbackType"), "loop");
    EXPECT_EQ(m.value("beats").toInt(), 8);
    EXPECT_EQ(m.value("meterNumerator").toInt(), 3);
    EXPECT_EQ(m.value("meterDenominator").toInt(), 4);
    EXPECT_EQ(m.value("tempo").toDouble(), 90.0);
    // Fine tune -70 is limited to -50. The note 0x90 is 144, above the highest MIDI note 127, and
    // comes back as 0.
    EXPECT_EQ(m.value("detune").toInt(), -50);
    EXPECT_EQ(m.value("baseNote").toInt(), 0);
    EXPECT_EQ(m.value("gain").toInt(), 5);
    EXPECT_FLOAT_EQ(m.value("levelReference").toFloat(), 0.0f);
    EXPECT_EQ(m.value("originalArtist"), "Orig");
    EXPECT_EQ(m.value("sourceSupplier"), "Supplier");
    EXPECT_EQ(m.value("comments").toString().size(), 400);
    // Bytes that do not form valid UTF-8 are taken as Latin-1, so the name is kept as two
    // characters instead of replacement marks.
    EXPECT_EQ(m.value("name"), QString::fromLatin1("\xff\xff"));
    ASSERT_EQ(content->labels().size(), 2);
    for (const auto& label : content->labels())
        EXPECT_FALSE(label->valueForKey("name").isValid());

    // Written chunks: an unknown musical key sets no root note; a five-character
    // marker name gives a 'labl' of size 10; a genre of four characters takes size 6.
    QBLAudioFileWAVEContent writer;
    writer.setBitDepth(16);
    writer.setSampleRate(48000);
    writer.setNumberOfChannels(1);
    writer.metadata().insert("musicalKey", "H#");
    writer.metadata().insert("genre", "Jazz");
    writer.metadata().insert("smpteUMID", QByteArray(10, '\x01'));
    writer.metadata().insert("codingHistory", "hist");
    auto marker = QBLAudioLabel::labelOfType("marker");
    marker->setValueForKey("name", "Five5");
    // 100000 s × 48000 Hz is 4.8 × 10^9 frames, more than the 32-bit position can hold. Wrapping
    // around would put the marker at a wrong but plausible place.
    marker->setLocation(100000);  // past 2^32 frames: kept at the largest position
    writer.labels().append(marker);
    auto slice = QBLAudioLabel::labelOfType("slice");
    slice->setLocation(1);
    writer.labels().append(slice);
    ASSERT_TRUE(write(writer, {signal(1, 4, 16, 1)}, "written.wav"));
    const QByteArray bytes = readFile(path("written.wav"));
    const qsizetype acidAt = bytes.indexOf("acid");
    ASSERT_GT(acidAt, 0);
    // The first 8 bytes of the chunk's body: no flags, root note 0, and the fixed 0x8000. Reading
    // the file back below must give no musical key at all.
    EXPECT_EQ(bytes.mid(acidAt + 8, 8), le32(0) + le16(0) + le16(0x8000));
    // The size is 4 for the id, 5 for the text and 1 for the terminator.
    EXPECT_TRUE(bytes.contains("labl" + le32(10) + le32(1) + "Five5"));
    // Text and terminator take 5 bytes, rounded up to 6. Here the extra zero is counted in the
    // size, unlike the pad byte of an odd chunk.
    EXPECT_TRUE(bytes.contains("IGNR" + le32(6) + "Jazz" + QByteArray(2, '\0')));
    EXPECT_TRUE(bytes.contains(le32(1) + le32(0xFFFFFFFF) + "data"));
    const qsizetype bextAt = bytes.indexOf("bext");
    ASSERT_GT(bextAt, 0);
    // The short UMID is padded to 64 bytes, so the coding history stays at 602.
    EXPECT_EQ(bytes.mid(bextAt + 8 + 348, 64), QByteArray(10, '\x01') + QByteArray(54, '\0'));
    // Past the 8-byte chunk header the fixed fields take 256 + 32 + 32 + 10 + 8 + 4 + 4 + 2 = 348
    // bytes up to the UMID. Its 64 bytes and 190 reserved ones lead to 602, where the free-length
    // history starts.
    EXPECT_EQ(bytes.mid(bextAt + 8 + 602, 5), QByteArray("hist\0", 5));
    auto back = read("written.wav");
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->metadata().contains("musicalKey"));
    EXPECT_EQ(back->metadata().value("codingHistory"), "hist");
    // The slice is looked for by type and position instead of by index, so the test does not
    // depend on the order of the labels.
    bool sawSlice = false;
    for (const auto& label : back->labels())
        sawSlice = sawSlice || (label->type() == "slice" && label->location() == 1.0);
    EXPECT_TRUE(sawSlice);
}

namespace {

// Starts a write as if most of 4 GiB of samples were already written.
class NearlyFullWAVE : public QBLAudioFileWAVEContent {
public:
    // Raises the inherited frame count without writing samples, so the size limit can be reached
    // with a tiny file.
    void pretendWritten(uint64_t frames) { setFrames(frames); }
};

}  // namespace

TEST_F(WAVEFiles, TheBlockThatReachesFourGiBIsRefused)
{
    NearlyFullWAVE writer;
    writer.setBitDepth(16);
    writer.setSampleRate(48000);
    writer.setNumberOfChannels(2);
    writer.setWritingDirectory(QUrl::fromLocalFile(dir.path()));
    ASSERT_TRUE(writer.beginWrite());
    const uint64_t frameBytes = 4;
    // A frame is two channels of 2 bytes. The count is set 16 frames, or 64 bytes, below 2^32
    // bytes. The next 15 frames reach 2^32 - 4 and are accepted; one more would make exactly 2^32,
    // which a 32-bit size field cannot hold.
    writer.pretendWritten((uint64_t(1) << 32) / frameBytes - 16);
    ASSERT_TRUE(writer.writeAudio(*signal(2, 15, 16, 1)));
    QBLErrorRef error;
    EXPECT_FALSE(writer.writeAudio(*signal(2, 1, 16, 1), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 4);
    EXPECT_EQ(error->domain(), "QBLAudioFileWAVEContentErrorDomain");
    // The refused block is not counted.
    EXPECT_EQ(writer.frames() * frameBytes, (uint64_t(1) << 32) - 4);
    // The write is ended before the file is removed, and the URL is still available after
    // endWrite.
    writer.endWrite();
    QFile::remove(writer.URL().toLocalFile());
}
