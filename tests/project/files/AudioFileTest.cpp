/*
 * Exercises the audio file classes end to end, mainly with AU and headerless VOX files. Most tests
 * put a file in the fixture's folder, made by the project's writer, by hand from header fields, or
 * by sox, lame or flac. They open it with QBLAudioFileReader and compare samples, header bytes or
 * error domain and code. Sample comparisons are exact, so the signals are multiples of a power of
 * two that survive the trip through float. Settings go on a content object before it is written,
 * and a buffer list carries the wanted frame count into a read and the delivered count out. The
 * command-line tools have to be installed for the cross-checks to pass.
 */
#include "project/files/QBLAudioFileAUContent.h"
#include "project/files/QBLAudioFileContent.h"
#include "project/files/QBLAudioFileReader.h"
#include "project/files/QBLAudioFileVOXContent.h"
#include "project/files/QBLFileReader.h"
#include "project/files/QBLFileWriter.h"

#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"

#include "FilesTestSupport.h"

#include <QDir>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace FilesTest;

namespace {

// Gives these tests their own suite name. GoogleTest builds a new fixture object for each TEST_F,
// so no test may count on members set by another.
class AudioFiles : public FormatFiles {};

// Fills a list with random integers of the given width, scaled to [-1, 1]. At 16 bits a draw of 0
// becomes -32768 / 32768 = -1 and 65535 becomes 32767 / 32768. Up to 24 bits a float holds each
// value exactly; at 32 bits the cast rounds to 24 significant bits. The same seed gives the same
// signal, so failures repeat.
std::shared_ptr<QBLAudioBufferList> integerSignal(uint64_t channels, uint64_t frames, int bits, uint32_t seed)
{
    auto list = QBLAudioBufferList::withChannels(channels, frames);
    QRandomGenerator random(seed);
    const double scale = std::ldexp(1.0, bits - 1);
    for (uint64_t c = 0; c < channels; ++c)
        for (uint64_t f = 0; f < frames; ++f) {
            // The modulo keeps the low bits of the draw, giving 0 to 2^bits - 1, and the
            // subtraction centres that range on zero. bits has to stay below 64 for the shift to
            // be defined.
            const int64_t v = int64_t(random.generate64() % (uint64_t(1) << bits)) - int64_t(scale);
            list->setValue(float(double(v) / scale), f, c);
        }
    return list;
}

TEST_F(AudioFiles, RegistryLookups)
{
    // An exact count, so registering or dropping a class means changing this number as well.
    EXPECT_EQ(QBLAudioFileContent::registeredClassNames().size(), 16);
    EXPECT_EQ(QBLAudioFileContent::fileContentClassForFormat("AU File"), "QBLAudioFileAUContent");
    EXPECT_EQ(QBLAudioFileContent::fileContentClassForFormat("VOX Audio File"), "QBLAudioFileVOXContent");
    // Names match whole and with case: a lower-case spelling, a mere prefix, the empty string and
    // an unregistered name each give a null string.
    for (const char* name : {"au file", "AU", "", "Monkey's Audio"})
        EXPECT_TRUE(QBLAudioFileContent::fileContentClassForFormat(name).isNull()) << name;
    EXPECT_EQ(QBLAudioFileContent::extensionOfClass("QBLAudioFileAUContent"), "au");
    EXPECT_TRUE(QBLAudioFileContent::extensionOfClass("QBLAudioFileWavPackContent").isNull());

    // ".snd" in a file named .vox: AU is asked first.
    writeFile(path("both.vox"), be32(0x2E736E64) + be32(24) + be32(0) + be32(2) + be32(8000) + be32(1) + "abcd");
    EXPECT_EQ(QBLAudioFileContent::fileContentClassAtURL(url("both.vox")), "QBLAudioFileAUContent");
    // A hundred bytes without any header match no format under the name .wav, although the same
    // bytes are valid VOX data further down.
    writeFile(path("ulaw.wav"), QByteArray(100, '\xff'));
    QBLErrorRef error;
    EXPECT_TRUE(QBLAudioFileContent::fileContentClassAtURL(url("ulaw.wav"), &error).isNull());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 3);
    EXPECT_TRUE(error->localizedDescription().contains(path("ulaw.wav"))) << error->localizedDescription().toStdString();
    // Renamed to .vox it is read; "VOX" does not match.
    QFile::copy(path("ulaw.wav"), path("ulaw.VOX"));
    EXPECT_TRUE(QBLAudioFileContent::fileContentClassAtURL(url("ulaw.VOX")).isNull());
    // A name that is nothing but ".vox" does not count as having the extension.
    QFile::copy(path("ulaw.wav"), path(".vox"));
    EXPECT_TRUE(QBLAudioFileContent::fileContentClassAtURL(url(".vox")).isNull());
    // The rename comes after the copies because they still need ulaw.wav as their source.
    QFile::rename(path("ulaw.wav"), path("ulaw.vox"));
    auto reader = QBLAudioFileReader::withURL(url("ulaw.vox"));
    ASSERT_TRUE(reader);
    // VOX data has no header and takes one byte per mono frame, so 100 bytes are 100 frames.
    EXPECT_EQ(reader->frames(), 100u);
    auto list = QBLAudioBufferList::withChannels(1, 10);
    ASSERT_TRUE(reader->getAudio(*list, 0));
    EXPECT_EQ(list->valueAtFrame(5), 0.0f);  // µ-law 0xFF is silence
}

TEST_F(AudioFiles, WriteSettingsAreKeyValueCodedAndUnknownKeysRefused)
{
    QBLAudioFileAUContent au;
    EXPECT_TRUE(au.setValueForKey("bitDepth", 24));
    EXPECT_EQ(au.bitDepth(), 24u);
    // The encoding is set by its text name here and comes back as the format constant, so the key
    // lookup converts values too.
    EXPECT_TRUE(au.setValueForKey("encoding", "alaw"));
    EXPECT_EQ(au.encoding(), kAudioFormatALaw);
    QBLErrorRef error;
    // A key that this content class does not have must fail with an error, not be dropped
    // silently.
    EXPECT_FALSE(au.setValueForKey("includeCDTEXT", true, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLAudioFileContentErrorDomain");
    EXPECT_EQ(error->code(), 4);
}

// One way of writing an AU file, together with what must then be found in it: the code in the
// header and the texts that ffprobe and sndfile-info print for it.
struct Encoding {
    const char* name;
    uint32_t encoding;
    // Bits stored per sample. The law rows store 8, yet their samples decode to 16-bit values,
    // which is why the tests treat 8 as a special case.
    int bits;
    bool isFloat;
    // The value expected in the header's encoding field at byte 12. It also names the output file,
    // so it has to differ from row to row.
    int auCode;
    const char* ffprobeCodec;
    const char* sndfileEncoding;
};

// The last two columns are compared as text with tool output, so a new row needs the tools' exact
// wording.
const Encoding encodings[] = {
    {"16-bit", kAudioFormatLinearPCM, 16, false, 3, "pcm_s16be", "16-bit linear PCM"},
    {"24-bit", kAudioFormatLinearPCM, 24, false, 4, "pcm_s24be", "24-bit linear PCM"},
    {"32-bit float", kAudioFormatLinearPCM, 32, true, 6, "pcm_f32be", "32-bit float"},
    {"µ-law", kAudioFormatULaw, 8, false, 1, "pcm_mulaw", "8-bit ISDN u-law"},
    {"A-law", kAudioFormatALaw, 8, false, 27, "pcm_alaw", "8-bit ISDN A-law"},
};

TEST_F(AudioFiles, AuFilesThatSoxWritesReadBackEqual)
{
    const uint64_t frames = 3000;
    for (const char* type : {"16", "24", "32"}) {
        // The same text gives the bit depth and, with an "s" in front, sox's raw sample type, such
        // as s24.
        const int bits = QByteArray(type).toInt();
        auto source = integerSignal(2, frames, bits, 7);
        // Our float samples as sox's raw integers, then sox makes the AU file.
        QByteArray raw;
        const double scale = std::ldexp(1.0, bits - 1);
        for (uint64_t f = 0; f < frames; ++f)
            for (uint64_t c = 0; c < 2; ++c) {
                // Multiplying by the scale undoes the division in integerSignal. Both are powers
                // of two, so no further rounding occurs and llround only changes the type.
                const int64_t v = std::llround(double(source->valueAtFrame(f, c)) * scale);
                // Writes the low byte first, as sox reads raw samples on a little-endian machine.
                // For 16 bits, -2 becomes FE FF; the cast to char drops the higher bits of the
                // shifted value.
                for (int b = 0; b < bits / 8; ++b)
                    raw.append(char(v >> (8 * b)));
            }
        writeFile(path("in.raw"), raw);
        int code = 0;
        // Raw input has no header, so sox must be told sample type, rate and channel count ahead
        // of the input name.
        run("sox", {"-t", QStringLiteral("s%1").arg(type), "-r", "44100", "-c", "2", path("in.raw"), path("sox.au")}, &code);
        ASSERT_EQ(code, 0);
        auto reader = QBLAudioFileReader::withURL(url("sox.au"));
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->format(), "AU File");
        EXPECT_EQ(reader->bitDepth(), uint64_t(bits));
        ASSERT_EQ(reader->frames(), frames);
        auto list = QBLAudioBufferList::withChannels(2, frames);
        ASSERT_TRUE(reader->getAudio(*list, 0));
        // Mismatches are counted and checked once, so a wrong decoder gives one failure instead of
        // thousands.
        int mismatches = 0;
        for (uint64_t f = 0; f < frames; ++f)
            for (uint64_t c = 0; c < 2; ++c)
                mismatches += list->valueAtFrame(f, c) != source->valueAtFrame(f, c);
        EXPECT_EQ(mismatches, 0) << type;
    }
}

TEST_F(AudioFiles, SoxWrittenLawFilesReadBackEqual)
{
    // Random companded bytes; sox decodes them to 16-bit integers, which is
    // what we must read (value / 2^15).
    QByteArray bytes;
    // Random bytes from the full range of 256 codes exercise both signs and all segments of the
    // companding curves. The 2000 bytes make 1000 stereo frames or 2000 mono ones.
    QRandomGenerator random(3);
    for (int i = 0; i < 2000; ++i)
        bytes.append(char(random.bounded(256)));
    writeFile(path("law.raw"), bytes);
    struct Case {
        const char* soxType;
        const char* file;
        const char* channels;
    };
    // The .vox case is mono because a file without a header cannot state a channel count.
    for (const Case& c : {Case{"ul", "ul.au", "2"}, Case{"al", "al.au", "2"}, Case{"ul", "ul.vox", "1"}}) {
        // Decodes the same raw bytes to 16-bit integers on standard output; this is the reference
        // for the project's own decoding.
        const QByteArray decoded = run("sox", {"-t", c.soxType, "-r", "8000", "-c", c.channels, path("law.raw"), "-t", "s16", "-"});
        int code = 0;
        if (QString(c.file).endsWith(".au"))
            run("sox", {"-t", c.soxType, "-r", "8000", "-c", c.channels, path("law.raw"), path(c.file)}, &code);
        else
            run("sox", {"-t", c.soxType, "-r", "8000", "-c", c.channels, path("law.raw"), "-t", "ul", path(c.file)}, &code);
        ASSERT_EQ(code, 0);
        auto reader = QBLAudioFileReader::withURL(url(c.file));
        ASSERT_TRUE(reader) << c.file;
        const uint64_t channels = reader->numberOfChannels();
        const std::vector<int32_t> expected = integers(decoded, 2);
        // The sample count has to match before the loop below, which indexes the list by the size
        // of the reference.
        ASSERT_EQ(reader->frames() * channels, expected.size()) << c.file;
        auto list = QBLAudioBufferList::withChannels(channels, reader->frames());
        ASSERT_TRUE(reader->getAudio(*list, 0));
        int mismatches = 0;
        // The reference is interleaved, so sample i belongs to frame i / channels and channel i %
        // channels. Multiplying by 32768 is exact in float, so plain inequality is enough.
        for (size_t i = 0; i < expected.size(); ++i)
            mismatches += list->valueAtFrame(i / channels, i % channels) * 32768.0f != float(expected[i]);
        EXPECT_EQ(mismatches, 0) << c.file;
    }
}

TEST_F(AudioFiles, AuWritesEveryEncodingThatToolsAgreeOn)
{
    const uint64_t frames = 4410;
    for (const Encoding& e : encodings) {
        // Law sources are exact decoded levels: a signal written and read
        // back once through the law.
        auto source = integerSignal(2, frames, e.bits == 8 ? 16 : e.bits, 11);
        // The float row swaps the second channel for a sine, whose values are not limited to
        // multiples of an integer step. A writer that went through integers on the way would show
        // up here.
        if (e.isFloat)
            for (uint64_t f = 0; f < frames; ++f)
                source->setValue(float(std::sin(f * 0.01) * 0.7), f, 1);
        QBLAudioFileAUContent au;
        au.setEncoding(e.encoding);
        au.setBitDepth(uint64_t(e.bits));
        au.setFloatingPoint(e.isFloat);
        au.setSampleRate(44100);
        au.setNumberOfChannels(2);
        QBLErrorRef error;
        const QString name = QStringLiteral("out-%1.au").arg(e.auCode);
        ASSERT_TRUE(write(au, *source, name, &error)) << e.name << (error ? error->description().toStdString() : "");
        auto back = QBLAudioFileReader::withURL(url(name));
        ASSERT_TRUE(back);
        auto decoded = QBLAudioBufferList::withChannels(2, frames);
        ASSERT_TRUE(back->getAudio(*decoded, 0));

        // Bytes 12 to 15 hold the encoding and bytes 8 to 11 the size of the sample data, both
        // big-endian. For the 16-bit row the size is 4410 * 2 * 16 / 8 = 17640.
        EXPECT_EQ(readFile(path(name)).mid(12, 4), be32(uint32_t(e.auCode))) << e.name;
        EXPECT_EQ(readFile(path(name)).mid(8, 4), be32(uint32_t(frames * 2 * uint64_t(e.bits) / 8))) << e.name;
        const QString probe = run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,duration_ts",
                                              "-of", "compact", path(name)});
        // The fields are matched as one string, so they must stand in the order in which ffprobe
        // prints them, not the order of the request. The duration is counted in frames here.
        EXPECT_TRUE(probe.contains(QStringLiteral("codec_name=%1|sample_rate=44100|channels=2|duration_ts=%2")
                                       .arg(e.ffprobeCodec).arg(frames)))
            << e.name << " " << probe.toStdString();
        const QString info = run("sndfile-info", {path(name)});
        EXPECT_TRUE(info.contains(e.sndfileEncoding)) << e.name << info.toStdString();
        EXPECT_TRUE(info.contains("Frames      : 4410")) << e.name;
        const QString soxInfo = run("sox", {"--i", path(name)});
        EXPECT_TRUE(soxInfo.contains("Channels       : 2") && soxInfo.contains("Sample Rate    : 44100") &&
                    soxInfo.contains("= 4410 samples"))
            << e.name << soxInfo.toStdString();

        // Integers as sox decodes them equal what we read, and (for linear
        // integer PCM) the source.
        const int width = e.isFloat ? 4 : (e.bits == 8 ? 2 : e.bits / 8);
        const char* rawType = e.isFloat ? "f32" : (width == 2 ? "s16" : "s24");
        // sox passes floats through 32-bit integers; ffmpeg copies them.
        const QByteArray raw = e.isFloat ? run("ffmpeg", {"-v", "error", "-i", path(name), "-f", "f32le", "-"})
                                         : run("sox", {path(name), "-t", rawType, "-"});
        // Guards the loops below, which read frames * 2 samples from raw without a further check.
        ASSERT_EQ(uint64_t(raw.size()), frames * 2 * uint64_t(width)) << e.name;
        int mismatches = 0;
        if (e.isFloat) {
            // Reads the f32le bytes in place as floats, which gives the right values on a
            // little-endian host.
            const float* f = reinterpret_cast<const float*>(raw.constData());
            for (uint64_t i = 0; i < frames * 2; ++i)
                mismatches += f[i] != source->valueAtFrame(i / 2, i % 2) || f[i] != decoded->valueAtFrame(i / 2, i % 2);
        } else {
            const std::vector<int32_t> ints = integers(raw, width);
            // Full scale for the decoded width: 2^15 for two bytes, 2^23 for three. It turns our
            // floats back into the integers that the tool printed.
            const double scale = std::ldexp(1.0, 8 * width - 1);
            for (uint64_t i = 0; i < frames * 2; ++i) {
                const double ours = double(decoded->valueAtFrame(i / 2, i % 2)) * scale;
                mismatches += ours != double(ints[i]);
                // Companding to 8 bits loses precision, so the law rows are held only to the
                // tool's decoding and not to the source.
                if (e.bits != 8)
                    mismatches += double(source->valueAtFrame(i / 2, i % 2)) * scale != double(ints[i]);
            }
        }
        EXPECT_EQ(mismatches, 0) << e.name;
    }
}

TEST_F(AudioFiles, AuHeaderCases)
{
    // A 16-bit stereo file with an 8-byte annotation and a wrong size field.
    QByteArray samples;
    for (int i = 0; i < 4000; ++i)
        samples.append(char(i));
    // The fields are magic, data offset, data size, encoding, rate and channels. The offset 32
    // skips the 24-byte header and the 8-byte note. The size 12345 exceeds the 4001 bytes that
    // follow, so the file's end decides: 4001 / 4 gives 1000 frames, and the trailing "x" is left
    // over.
    writeFile(path("annotated.au"),
              be32(0x2E736E64) + be32(32) + be32(12345) + be32(3) + be32(44100) + be32(2) + QByteArray("note\0\0\0\0", 8) + samples + "x");
    auto reader = QBLAudioFileReader::withURL(url("annotated.au"));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->frames(), 1000u);
    EXPECT_EQ(reader->bitrate(), 16u * 2u * 44100u);
    auto au = std::dynamic_pointer_cast<QBLAudioFileAUContent>(reader->fileContent());
    EXPECT_EQ(au->audioDataPosition(), 32u);

    // Reading from the last frame gives one frame; from the end, silence.
    auto list = QBLAudioBufferList::withChannels(2, 16);
    // Only one of the 16 frames asked for exists at 999, and the content shortens the list to
    // match. The next read therefore starts with a list of one frame and keeps that length.
    ASSERT_TRUE(au->getAudio(*list, 999));
    EXPECT_EQ(list->frames(), 1u);
    ASSERT_TRUE(au->getAudio(*list, 1000));
    EXPECT_EQ(list->frames(), 1u);
    auto mono = QBLAudioBufferList::withChannels(1, 16);
    QBLErrorRef error;
    // The list's channel count must equal the file's. The content reports this as code 1, while
    // the reader in front of it uses code 11 for the same mistake.
    EXPECT_FALSE(au->getAudio(*mono, 0, &error));
    EXPECT_EQ(error->code(), 1);

    // A header that must be refused, with the domain and code of the error that has to come out.
    struct Bad {
        const char* name;
        QByteArray header;
        const char* domain;
        qint64 code;
    };
    const QByteArray snd = be32(0x2E736E64);
    // Code 1 is for an encoding that is not supported, code 2 for header values that make no
    // sense. Negative numbers are stored as their 32-bit pattern, so -8 becomes 0xFFFFFFF8. The
    // truncated header stops after 12 bytes, so the error comes from the file layer and has its
    // domain.
    const Bad bad[] = {
        {"64-bit float", snd + be32(24) + be32(0) + be32(7) + be32(8000) + be32(1) + "abcdefgh", "QBLAudioFileAUContentErrorDomain", 1},
        {"no channels", snd + be32(24) + be32(0) + be32(3) + be32(8000) + be32(0) + "abcd", "QBLAudioFileAUContentErrorDomain", 2},
        {"negative channels", snd + be32(24) + be32(0) + be32(3) + be32(8000) + be32(uint32_t(-2)) + "abcd", "QBLAudioFileAUContentErrorDomain", 2},
        {"offset past the end", snd + be32(4000) + be32(0) + be32(3) + be32(8000) + be32(1) + "abcd", "QBLAudioFileAUContentErrorDomain", 2},
        {"negative offset", snd + be32(uint32_t(-8)) + be32(0) + be32(3) + be32(8000) + be32(1) + "abcd", "QBLAudioFileAUContentErrorDomain", 2},
        {"rate 0", snd + be32(24) + be32(0) + be32(3) + be32(0) + be32(1) + "abcd", "QBLAudioFileAUContentErrorDomain", 2},
        {"truncated header", snd + be32(24) + be32(0), "QBLFileErrorDomain", 999},
    };
    for (const Bad& b : bad) {
        writeFile(path("bad.au"), b.header);
        QBLErrorRef e;
        EXPECT_FALSE(QBLAudioFileReader::withURL(url("bad.au"), &e)) << b.name;
        ASSERT_TRUE(e) << b.name;
        EXPECT_EQ(e->domain(), b.domain) << b.name;
        EXPECT_EQ(e->code(), b.code) << b.name;
    }

    EXPECT_EQ(QBLAudioFileAUContent::dataSizeField(3), 3u);
    EXPECT_EQ(QBLAudioFileAUContent::dataSizeField(0xFFFFFFFEull), 0xFFFFFFFEu);
    // 5 * 2^30 does not fit in 32 bits. The field is set to all ones instead of wrapping to
    // 0x40000000, which would look like a real but much too short size.
    EXPECT_EQ(QBLAudioFileAUContent::dataSizeField(uint64_t(5) << 30), 0xFFFFFFFFu);
}

TEST_F(AudioFiles, AuDataSizeFieldEndsTheSamples)
{
    // Odd sample data ends the file without a pad byte: sox, libsndfile and
    // ffmpeg (which ignores the size field) read exactly the frames written.
    struct Written {
        const char* name;
        uint32_t encoding;
        uint64_t channels;
    } written[] = {{"mu-law mono", kAudioFormatULaw, 1}, {"8-bit mono", kAudioFormatLinearPCM, 1},
                   {"8-bit, three channels", kAudioFormatLinearPCM, 3}};
    int index = 0;
    for (const Written& w : written) {
        const QString name = QString("odd%1.au").arg(index++);
        QBLAudioFileAUContent au;
        au.setEncoding(w.encoding);
        au.setBitDepth(8);
        au.setSampleRate(8000);
        au.setNumberOfChannels(w.channels);
        // An odd number of frames times one or three channels of one byte gives odd data sizes,
        // 24001 and 72003, the case in which a pad byte could creep in.
        ASSERT_TRUE(write(au, *integerSignal(w.channels, 24001, 8, 3), name)) << w.name;
        const QByteArray bytes = readFile(path(name));
        EXPECT_EQ(uint64_t(bytes.size()), 24 + 24001 * w.channels) << w.name;
        EXPECT_EQ(bytes.mid(8, 4), be32(uint32_t(24001 * w.channels))) << w.name;
        auto reader = QBLAudioFileReader::withURL(url(name));
        ASSERT_TRUE(reader) << w.name;
        EXPECT_EQ(reader->frames(), 24001u) << w.name;
        int code = 0;
        // With one output byte per sample, the size of the decoded output is the sample count. An
        // extra pad byte would add one to it.
        EXPECT_EQ(uint64_t(run("sox", {path(name), "-t", "s8", "-"}, &code).size()), 24001 * w.channels) << w.name;
        // The newline in the text makes the number end there, so a longer number starting with
        // 24001 does not pass.
        EXPECT_TRUE(run("sndfile-info", {path(name)}).contains("Frames      : 24001\n")) << w.name;
        EXPECT_EQ(uint64_t(run("ffmpeg", {"-v", "error", "-i", path(name), "-f", "u8", "-"}, &code).size()), 24001 * w.channels)
            << w.name;
    }

    // 16-bit mono, 11 bytes after the header (as with a pad byte other
    // writers add): the size field counts when it is a real size that fits
    // the file.
    struct Field {
        const char* name;
        uint32_t size;
        uint64_t frames;
    } fields[] = {{"exact", 10, 5}, {"shorter", 4, 2}, {"a partial frame", 7, 3}, {"never patched", 0, 5},
                  {"unknown", 0xFFFFFFFF, 5}, {"past the end", 12, 5}};
    // A mono 16-bit frame is 2 bytes. Sizes 10, 4 and 7 fit in the 11 bytes present and give 5, 2
    // and 3 frames, rounding down. 0, 0xFFFFFFFF and 12 are not usable sizes, so all 11 bytes
    // count and give 5 frames.
    for (const Field& f : fields) {
        ASSERT_TRUE(writeFile(path("field.au"), be32(0x2E736E64) + be32(24) + be32(f.size) + be32(3) + be32(8000) + be32(1)
                                                    + QByteArray(11, '\1')));
        auto reader = QBLAudioFileReader::withURL(url("field.au"));
        ASSERT_TRUE(reader) << f.name;
        EXPECT_EQ(reader->frames(), f.frames) << f.name;
    }
}

TEST_F(AudioFiles, CodedFilesCutShortReadUpToTheCut)
{
    int code = -1;
    // -R: the same dither, so the same files, on every run.
    run("sox", {"-R", "-r", "44100", "-n", "-c", "2", "-b", "16", path("source.wav"), "synth", "3", "sine", "300-3000", "sine",
                "440", "vol", "0.5"},
        &code);
    ASSERT_EQ(code, 0);
    struct Case {
        const char* name;
        QString program;
        QStringList arguments;
        // Frames in one coded packet of the format, used as the tolerance around the cut.
        uint64_t packetFrames;
    } cases[] = {
        {"mp3", "lame", {"--quiet", "-V", "4", path("source.wav"), path("full.mp3")}, 1152},
        {"flac", "flac", {"-s", "-o", path("full.flac"), path("source.wav")}, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.program, c.arguments, &code);
        ASSERT_EQ(code, 0);
        const QString full = QString("full.%1").arg(c.name), cut = QString("cut.%1").arg(c.name);
        const QByteArray bytes = readFile(path(full));
        // Keeps the first 60 percent of the bytes, so the cut normally falls inside a packet.
        // Multiplying before dividing keeps the integer arithmetic from rounding to zero.
        ASSERT_TRUE(writeFile(path(cut), bytes.left(bytes.size() * 6 / 10)));
        // What ffmpeg decodes of the cut file (it may add the broken packet).
        const uint64_t ffmpegFrames = uint64_t(run("ffmpeg", {"-v", "quiet", "-i", path(cut), "-f", "f32le", "-"}).size()) / 8;
        auto whole = QBLAudioFileReader::withURL(url(full));
        QBLErrorRef error;
        auto reader = QBLAudioFileReader::withURL(url(cut), &error);
        ASSERT_TRUE(whole && reader) << error;
        const uint64_t frames = whole->frames();
        auto expected = QBLAudioBufferList::withChannels(2, frames);
        ASSERT_TRUE(expected->setFrames(frames) && whole->fileContent()->getAudio(*expected, 0, &error)) << error;

        // One read of everything gives the frames before the cut (as many as
        // ffmpeg gets, give or take the broken packet). A file that claims
        // more has the next read, from there, fail.
        auto list = QBLAudioBufferList::withChannels(2, reader->frames());
        ASSERT_TRUE(list->setFrames(reader->frames()));
        ASSERT_TRUE(reader->fileContent()->getAudio(*list, 0, &error)) << error;
        // The read has replaced the requested count with the number of frames it really decoded,
        // which may be less than the reader claims.
        const uint64_t decoded = list->frames();
        EXPECT_GE(decoded + 2 * c.packetFrames, ffmpegFrames);
        // The last packet may be the cut one, which a decoder can conceal
        // instead of refusing (MP3 does when enough of it is there): its
        // frames come close to the whole file's, not equal.
        const uint64_t intact = decoded - std::min(decoded, c.packetFrames);
        for (uint64_t ch = 0; ch < 2; ++ch)
            for (uint64_t f = 0; f < intact; ++f)
                ASSERT_EQ(list->valueAtFrame(f, ch), expected->valueAtFrame(f, ch)) << f;
        if (decoded == reader->frames())
            continue;   // the demuxer left the broken packet out (MP3)
        ASSERT_TRUE(list->setFrames(1000));
        // Clears the earlier state, so that the check after the read can only be met by an error
        // from this read.
        error.reset();
        EXPECT_FALSE(reader->fileContent()->getAudio(*list, decoded, &error));
        EXPECT_TRUE(error);

        // Through the front end: the block that reaches the cut fails and
        // keeps the frames before it.
        auto block = QBLAudioBufferList::withChannels(2, 44100);
        ASSERT_TRUE(block->setFrames(44100));
        // Rounds down to a whole block of 44100 frames, so the block read next contains the cut.
        // With 100000 decoded frames it starts at 88200, and the first 11800 frames of the block
        // are before the cut.
        const uint64_t start = decoded / 44100 * 44100;
        error.reset();
        EXPECT_FALSE(reader->getAudio(*block, int64_t(start), &error));
        EXPECT_TRUE(error);
        for (uint64_t f = 0; start + f < intact; ++f)
            ASSERT_EQ(block->valueAtFrame(f, 0), expected->valueAtFrame(start + f, 0)) << start + f;
    }
}

// Gives a waiting open of the FIFOs its other end every half second until
// destroyed, counting the rounds, so that an open that blocks ends the test
// with a failure instead of hanging it.
class PipeWatchdog {
public:
    explicit PipeWatchdog(const QStringList& paths) : m_paths(paths), m_thread([this] { run(); }) {}
    ~PipeWatchdog()
    {
        {
            // The flag changes under the mutex so that the thread cannot miss it between testing
            // it and going to sleep. The lock is released before the join, since the thread needs
            // the mutex to return from its wait and finish.
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // Can be called while the thread is still counting; the counter is atomic, so no lock is
    // taken.
    int rounds() const { return m_rounds; }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        // wait_for returns false when half a second passes with m_done still false, which starts a
        // round, and true once the destructor has set the flag, which ends the loop.
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(500), [this] { return m_done; })) {
            for (const QString& path : m_paths) {
                // On Linux, opening a FIFO for both reading and writing does not wait for a peer,
                // and it counts as both ends. It therefore releases an open blocked on either
                // side.
                const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
            ++m_rounds;
        }
    }

    QStringList m_paths;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic<int> m_rounds{0};
    // Has to stay the last member. Members are initialised in the order of declaration, and the
    // thread uses the mutex, the condition variable, the flag and the counter as soon as it
    // starts.
    std::thread m_thread;
};

TEST_F(AudioFiles, NamedPipesAndOtherNonFilesAreRefusedAtOnce)
{
    // The last name is the resource-fork sidecar of song.wav. It is made as a pipe like the others
    // but left out of the loop and tested through song.wav at the end.
    const QStringList names{"x.wav", "x.au", "x.w64", "x.vox", "x.aiff", "x.sd2", "x.flac", "x.ogg", "x.mp3", "._song.wav"};
    QStringList pipes;
    for (const QString& name : names) {
        ASSERT_EQ(mkfifo(QFile::encodeName(path(name)).constData(), 0600), 0) << name.toStdString();
        pipes.append(path(name));
    }
    ASSERT_TRUE(writeFile(path("song.wav"), "RIFF"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.wav"));
    // Created after the pipes exist and before the first call that could block on one.
    PipeWatchdog watchdog(pipes);
    for (const QString& name : names.mid(0, names.size() - 1)) {
        QBLErrorRef error;
        EXPECT_TRUE(QBLAudioFileContent::fileContentClassAtURL(url(name), &error).isNull()) << name.toStdString();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 3);
        // Asks each class directly, whatever the extension, so a class that opens the file to look
        // at its header is caught even when the lookup by URL would not reach it.
        for (const QString& className : QBLAudioFileContent::registeredClassNames())
            EXPECT_FALSE(QBLAudioFileContent::classSupportsURL(className, url(name))) << className.toStdString();
        EXPECT_FALSE(QBLAudioFileReader::withURL(url(name))) << name.toStdString();
        error.reset();
        EXPECT_FALSE(QBLFileReader::withURL(url(name), &error)) << name.toStdString();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), EINVAL);
        EXPECT_FALSE(QBLFileWriter::withURL(url(name))) << name.toStdString();
        for (const QString& className : QBLAudioFileContent::registeredClassNames()) {
            // Some registered names may give no content object; those are passed over.
            auto content = QBLAudioFileContent::fileContentWithClass(className);
            if (!content)
                continue;
            // Setting the URL by hand goes past the checks made by the reader, so parse itself has
            // to refuse the pipe.
            content->setURL(url(name));
            EXPECT_FALSE(content->parse()) << className.toStdString();
        }
    }
    // A pipe in the place of a resource-fork sidecar is no fork.
    auto reader = QBLFileReader::withURL(url("song.wav"));
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->resources());
    EXPECT_TRUE(reader->resources()->isEmpty());
    QBLErrorRef error;
    EXPECT_FALSE(QBLFileReader::withURL(url("folder.wav"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), EISDIR);
    // The watchdog counts every half second that passes, whether or not an open is waiting. Zero
    // therefore also requires all the checks above to finish within the first half second.
    EXPECT_EQ(watchdog.rounds(), 0) << "an open waited for the other end of a pipe";
}

TEST_F(AudioFiles, SmallWritesAndTemporaryFiles)
{
    // 3 frames of mono 8-bit: 24 + 3 bytes, size field 3.
    auto three = QBLAudioBufferList::withChannels(1, 3);
    QBLAudioFileAUContent au;
    au.setBitDepth(8);
    au.setSampleRate(8000);
    au.setNumberOfChannels(1);
    ASSERT_TRUE(write(au, *three, "three.au"));
    const QByteArray bytes = readFile(path("three.au"));
    EXPECT_EQ(bytes.size(), 27);
    EXPECT_EQ(bytes.mid(8, 4), be32(3));
    EXPECT_EQ(bytes.mid(12, 4), be32(2));

    // A 32-bit integer write stores encoding 5; other depths are refused.
    QBLAudioFileAUContent i32;
    // Floating point is not switched on, so 32 bits means integers here and the encoding is 5, not
    // the 6 of the float row above.
    i32.setBitDepth(32);
    i32.setSampleRate(8000);
    i32.setNumberOfChannels(1);
    ASSERT_TRUE(write(i32, *three, "i32.au"));
    EXPECT_EQ(readFile(path("i32.au")).mid(12, 4), be32(5));
    QBLAudioFileAUContent twelve;
    twelve.setBitDepth(12);
    twelve.setSampleRate(8000);
    twelve.setNumberOfChannels(1);
    QBLErrorRef error;
    // The setter accepts any depth; an unsupported one is refused when writing begins.
    EXPECT_FALSE(twelve.beginWrite(&error));
    EXPECT_EQ(error->code(), 3);

    // One second of VOX at 8000 Hz is 8000 bytes; without a writable
    // writing folder the temporary goes to the temporary folder.
    auto second = QBLAudioBufferList::withChannels(1, 8000);
    QBLAudioFileVOXContent vox;
    vox.setWritingDirectory(QUrl::fromLocalFile(path("no-such-folder")));
    // The calls go in this order: beginWrite creates the temporary file and makes its URL
    // available, writeAudio adds samples, endWrite finishes the file.
    ASSERT_TRUE(vox.beginWrite());
    EXPECT_EQ(QFileInfo(vox.URL().toLocalFile()).dir().path(), QDir::tempPath());
    EXPECT_TRUE(QFileInfo(vox.URL().toLocalFile()).fileName().startsWith('.'));
    // Past the leading dot the name has no other, so the temporary file carries no extension.
    EXPECT_FALSE(QFileInfo(vox.URL().toLocalFile()).fileName().mid(1).contains('.'));
    ASSERT_TRUE(vox.writeAudio(*second));
    ASSERT_TRUE(vox.endWrite());
    EXPECT_EQ(QFileInfo(vox.URL().toLocalFile()).size(), 8000);
    // The file lies in the system's temporary folder, outside the fixture's, so the test removes
    // it itself.
    QFile::remove(vox.URL().toLocalFile());

    writeFile(path("two.vox"), QByteArray(16000, '\x80'));
    auto reader = QBLAudioFileReader::withURL(url("two.vox"));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->frames(), 16000u);
    // 16000 one-byte frames last two seconds at the 8000 Hz assumed for VOX.
    EXPECT_EQ(reader->length(), 2.0);
}

TEST_F(AudioFiles, ReaderGivesSilenceOutsideTheFile)
{
    auto source = integerSignal(2, 20000, 16, 5);
    QBLAudioFileAUContent au;
    au.setBitDepth(16);
    au.setSampleRate(8000);
    au.setNumberOfChannels(2);
    ASSERT_TRUE(write(au, *source, "r.au"));
    auto reader = QBLAudioFileReader::withURL(url("r.au"));
    ASSERT_TRUE(reader);
    auto list = QBLAudioBufferList::withChannels(2, 512);
    // From -100: 100 zero frames, then the audio.
    ASSERT_TRUE(reader->getAudio(*list, -100));
    int wrong = 0;
    for (uint64_t f = 0; f < 512; ++f)
        for (uint64_t c = 0; c < 2; ++c)
            wrong += list->valueAtFrame(f, c) != (f < 100 ? 0.0f : source->valueAtFrame(f - 100, c));
    EXPECT_EQ(wrong, 0);
    // Across a cache boundary (8000 frames) and 10 frames before the end.
    ASSERT_TRUE(reader->getAudio(*list, 7900));
    for (uint64_t f = 0; f < 512; ++f)
        wrong += list->valueAtFrame(f, 1) != source->valueAtFrame(7900 + f, 1);
    ASSERT_TRUE(reader->getAudio(*list, 19990));
    // Unlike the content's own getAudio, the reader keeps the requested length: 10 frames of
    // audio, then 502 of silence.
    EXPECT_EQ(list->frames(), 512u);
    for (uint64_t f = 0; f < 512; ++f)
        wrong += list->valueAtFrame(f, 0) != (f < 10 ? source->valueAtFrame(19990 + f, 0) : 0.0f);
    EXPECT_EQ(wrong, 0);
    // 20000 is the first frame past the end, and -512 is a block that stops just before frame 0.
    // The two extremes would overflow if the block length were added to, or the start negated,
    // without care.
    for (int64_t from : {int64_t(20000), int64_t(-512), INT64_MIN, INT64_MAX}) {
        ASSERT_TRUE(reader->getAudio(*list, from));
        EXPECT_EQ(list->magnitude(), 0.0f) << from;
    }
    auto mono = QBLAudioBufferList::withChannels(1, 512);
    QBLErrorRef error;
    EXPECT_FALSE(reader->getAudio(*mono, 0, &error));
    EXPECT_EQ(error->code(), 11);
}

TEST_F(AudioFiles, GarbageAndTruncatedFilesGiveErrors)
{
    QRandomGenerator random(9);
    QBLAudioFileAUContent au;
    au.setBitDepth(24);
    au.setSampleRate(44100);
    au.setNumberOfChannels(2);
    ASSERT_TRUE(write(au, *integerSignal(2, 100, 24, 1), "good.au"));
    const QByteArray good = readFile(path("good.au"));
    int opened = 0;
    for (int i = 0; i < 300; ++i) {
        // The upper bound is exclusive, so the + 1 lets the length run from 0 to the whole file of
        // 24 + 100 * 2 * 3 = 624 bytes.
        QByteArray bytes = good.left(qsizetype(random.bounded(good.size() + 1)));
        // Even rounds are only cut short; odd rounds also get up to four random bytes changed.
        if (i % 2) {
            for (int k = 0; k < 4; ++k)
                if (!bytes.isEmpty())
                    bytes[qsizetype(random.bounded(qsizetype(bytes.size())))] = char(random.bounded(256));
        }
        // Puts the magic back after the damage so that the file still gets as far as the AU
        // parser. Both lengths are limited to what is left: a two-byte file becomes ".s" and does
        // not grow.
        bytes.replace(0, std::min<qsizetype>(4, bytes.size()), QByteArray(".snd").left(bytes.size()));
        writeFile(path("g.au"), bytes);
        QBLErrorRef error;
        auto reader = QBLAudioFileReader::withURL(url("g.au"), &error);
        if (!reader) {
            EXPECT_TRUE(error);
            continue;
        }
        ++opened;
        auto list = QBLAudioBufferList::withChannels(reader->numberOfChannels(), 64);
        // A damaged channel count can be one for which no list is made. Otherwise the read may
        // succeed or fail; it only has to return, and starting at -10 also covers the silence
        // before the file.
        if (list)
            (void)reader->getAudio(*list, -10, &error);
    }
    // Without this the test would still pass if every file were refused and no damaged data were
    // ever read.
    EXPECT_GT(opened, 0);
}

}  // namespace
