/*
 * Checks reading and writing of AIFF and AIFF-C files against independent programs. A file goes
 * one of two ways: a configured writer stores generated signals, or the helpers below put chunks
 * together byte by byte for cases a normal writer doesn't produce. The result is then read back
 * through the class under test and compared with the raw bytes, with the generated signal or with
 * what sox, libsndfile, ffmpeg, exiftool and Python's mutagen make of it. Those programs have to
 * be installed. Samples are compared as integers where the width allows it, and as float bit
 * patterns or within a tolerance otherwise.
 */
#include "project/files/QBLAudioFileAIFFContent.h"

#include "project/core/QBLAudioStreamDescription.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLRanges.h"

#include "FilesTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace FilesTest;

namespace {

// Adds the AIFF reader and a ready-made writer to the shared file fixture, whose path, write and
// run functions the tests use throughout.
class AIFFFiles : public FormatFiles {
protected:
    // Gives null when the file can't be parsed. Tests that expect a failure pass `error` to see
    // its domain and code.
    std::shared_ptr<QBLAudioFileAIFFContent> read(const QString& name, QBLErrorRef* error = nullptr) { return parsed<QBLAudioFileAIFFContent>(name, error); }

    // A writer of `bits`, byte order 2 unless `little`.
    static std::shared_ptr<QBLAudioFileAIFFContent> writer(int bits, bool isFloat = false, bool little = false,
                                                           uint64_t channels = 2)
    {
        // The rate is fixed at 44100, so label times turn into frames easily: 0.25 s is frame
        // 11025. Labels and metadata start out empty and are set by the tests that need them.
        auto w = std::make_shared<QBLAudioFileAIFFContent>();
        w->setBitDepth(uint64_t(bits));
        w->setFloatingPoint(isFloat);
        w->setAudioDataByteOrder(little ? 1 : 2);
        w->setSampleRate(44100);
        w->setNumberOfChannels(channels);
        return w;
    }
};

// High byte first, as AIFF stores its numbers: 0x7FF0 becomes the bytes 7F F0.
QByteArray be16(uint16_t v)
{
    return QByteArray(1, char(v >> 8)) + QByteArray(1, char(v & 0xFF));
}

// The size field holds the length of the data without the pad byte. Three bytes of data give a
// size of 3 and, with `pad`, four bytes in the file. Passing false makes the following chunk start
// at an odd offset.
QByteArray chunk(const char* type, const QByteArray& data, bool pad = true)
{
    QByteArray c = QByteArray(type, 4) + be32(uint32_t(data.size())) + data;
    if (pad && data.size() % 2)
        c.append('\0');
    return c;
}

// The FORM size covers the four bytes of the form type and the chunks, but not the eight bytes of
// its own header.
QByteArray form(const QByteArray& chunks, const char* type = "AIFF")
{
    return "FORM" + be32(uint32_t(chunks.size() + 4)) + QByteArray(type, 4) + chunks;
}

// The frame count is written as 0 throughout, so a test that expects frames also shows that the
// reader works them out from the sound data. A compression type adds four characters and an empty
// name with its pad, which takes the chunk from 18 to 24 bytes. The form type isn't changed here;
// the caller passes AIFC to form() when it wants it.
QByteArray comm(uint16_t channels, uint16_t bits, double rate, const char* compression = nullptr)
{
    unsigned char r[10];
    QBLExtended80FromDouble(r, rate);
    QByteArray d = be16(channels) + be32(0) + be16(bits) + QByteArray(reinterpret_cast<const char*>(r), 10);
    if (compression)
        d += QByteArray(compression, 4) + QByteArray(2, '\0');
    return chunk("COMM", d);
}

// Two zero fields, offset and block size, stand before the samples, so the chunk is 8 bytes longer
// than its audio.
QByteArray ssnd(const QByteArray& samples)
{
    return chunk("SSND", be32(0) + be32(0) + samples);
}

// A name is stored as a count byte and its characters, padded so that the two together are even.
// "far" takes 1 + 3 bytes and needs no pad, while a name of four characters gets one. The count
// byte limits names to 255 characters.
QByteArray markers(const QList<std::tuple<int, uint32_t, QByteArray>>& records)
{
    QByteArray d = be16(uint16_t(records.size()));
    for (const auto& [id, position, name] : records) {
        d += be16(uint16_t(id)) + be32(position) + QByteArray(1, char(name.size())) + name;
        if (name.size() % 2 == 0)
            d.append('\0');
    }
    return chunk("MARK", d);
}

// Returns the first stream's object for "streams" and the file's tags for the other section used,
// "format". Output that isn't JSON ends as an empty object, so the caller's comparisons fail
// without a crash.
QJsonObject ffprobe(const QString& file, const char* section)
{
    const QByteArray json = run("ffprobe", {"-v", "error", QString("-show_") + section, "-of", "json", file});
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    return QString(section) == "streams" ? root.value("streams").toArray().at(0).toObject()
                                         : root.value("format").toObject().value("tags").toObject();
}

// Tools are asked for 32-bit samples, with narrower ones left-justified in them. The shift brings
// them back to `bits` and keeps the sign: at 16 bits 0x7FFF0000 becomes 0x7FFF. `bits` must be
// from 1 to 32, since a shift by 32 is undefined.
std::vector<int32_t> shifted(const std::vector<int32_t>& values, int bits)
{
    std::vector<int32_t> out;
    for (int32_t v : values)
        out.push_back(v >> (32 - bits));
    return out;
}

// Float samples as the bit patterns of `bytes`-wide big-endian floats.
std::vector<uint64_t> floatBits(const QByteArray& raw, int bytes)
{
    // The first byte of a sample goes to the lowest bits, so 00 00 80 3F gives 0x3F800000. That
    // agrees with the patterns the test takes from its own floats on a little-endian machine. An
    // incomplete sample at the end is dropped.
    std::vector<uint64_t> out;
    for (qsizetype i = 0; i + bytes <= raw.size(); i += bytes) {
        uint64_t v = 0;
        for (int b = 0; b < bytes; ++b)
            v |= uint64_t(uint8_t(raw[i + b])) << (8 * b);
        out.push_back(v);
    }
    return out;
}

}  // namespace

// Writes each sample format, checks the header bytes, and then has three other decoders and the
// class's own reader agree on the contents.
TEST_F(AIFFFiles, WrittenFormatsDecodeBitExactlyInSoxLibsndfileAndFFprobe)
{
    // `codec` is ffprobe's name for the stored format, and `form` and `commSize` tell plain AIFF
    // from AIFF-C. Little-endian order is kept just at 16 bits, as sowt; the last row asks for 24
    // bits little-endian and expects an ordinary big-endian AIFF.
    struct Case {
        const char* name;
        int bits;
        bool isFloat;
        bool little;
        const char* codec;
        const char* form;
        uint32_t commSize;
    } cases[] = {
        {"s8", 8, false, false, "pcm_s8", "AIFF", 18},      {"s16", 16, false, false, "pcm_s16be", "AIFF", 18},
        {"s24", 24, false, false, "pcm_s24be", "AIFF", 18}, {"s32", 32, false, false, "pcm_s32be", "AIFF", 18},
        {"sowt", 16, false, true, "pcm_s16le", "AIFC", 24}, {"fl32", 32, true, false, "pcm_f32be", "AIFC", 24},
        {"fl64", 64, true, false, "pcm_f64be", "AIFC", 24}, {"s24le", 24, false, true, "pcm_s24be", "AIFF", 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = writer(c.bits, c.isFloat, c.little);
        // Float files get samples of 24 significant bits, as many as a 32-bit float holds, so
        // nothing is rounded on the way and bit patterns can be compared.
        const int exact = c.isFloat ? 24 : c.bits;
        const QString file = QString(c.name) + ".aif";
        // The audio is written as two blocks of 700 and 301 frames, so the writer has to continue
        // where it stopped. The 1001 frames are checked after reading.
        ASSERT_TRUE(write(*w, {signal(2, 700, exact, 1), signal(2, 301, exact, 2)}, file));

        const QByteArray bytes = readFile(path(file));
        EXPECT_EQ(bytes.mid(8, 4), QByteArray(c.form));
        const qsizetype commAt = bytes.indexOf("COMM");
        // Skips the four characters of the chunk name to reach its size field.
        EXPECT_EQ(be32(c.commSize), bytes.mid(commAt + 4, 4));
        if (c.commSize == 24) {  // the compression type and an empty name: count and pad byte
            EXPECT_EQ(bytes.mid(commAt + 8 + 18, 6), QByteArray(c.name, 4) + QByteArray(2, '\0'));
        }
        // The version chunk belongs to AIFF-C: it must be there for that form and missing from
        // plain AIFF.
        EXPECT_EQ(bytes.contains("FVER"), QByteArray(c.form) == "AIFC");
        // The FORM size leaves out the first eight bytes of the file, and with them counts
        // everything up to the last byte.
        EXPECT_EQ(be32(uint32_t(bytes.size() - 8)), bytes.mid(4, 4));

        const QJsonObject stream = ffprobe(path(file), "streams");
        EXPECT_EQ(stream.value("codec_name").toString(), c.codec);
        EXPECT_EQ(stream.value("channels").toInt(), 2);
        EXPECT_EQ(stream.value("sample_rate").toString(), "44100");

        auto back = read(file);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->frames(), 1001u);
        EXPECT_EQ(back->bitDepth(), uint64_t(c.bits));
        EXPECT_EQ(back->isFloatingPoint(), c.isFloat);
        int code = 0;
        if (c.isFloat) {
            // Compare bit patterns: sox and libsndfile each give the stored floats.
            const int width = c.bits / 8;
            const char* type = c.bits == 64 ? "f64" : "f32";
            const auto sox = floatBits(run("sox", {path(file), "-t", type, "-"}, &code), width);
            ASSERT_EQ(code, 0);
            run("sndfile-convert", {c.bits == 64 ? "-float64" : "-float32", path(file), path(file + ".raw")}, &code);
            ASSERT_EQ(code, 0);
            const auto sndfile = floatBits(readFile(path(file + ".raw")), width);
            // Collects the reader's samples frame by frame with the channels interleaved, the
            // order in which the tools put them out.
            std::vector<uint64_t> ours;
            auto list = QBLAudioBufferList::withChannels(2, back->frames());
            ASSERT_TRUE(back->getAudio(*list, 0));
            for (uint64_t f = 0; f < list->frames(); ++f)
                for (uint64_t ch = 0; ch < 2; ++ch) {
                    const float v = list->valueAtFrame(f, ch);
                    if (width == 4) {
                        uint32_t u;
                        std::memcpy(&u, &v, 4);
                        ours.push_back(u);
                    } else {
                        // The buffer holds floats, so a 64-bit sample is widened again before its
                        // bits are taken. This gives the stored pattern because the signal has no
                        // more than 24 significant bits.
                        const double d = v;
                        uint64_t u;
                        std::memcpy(&u, &d, 8);
                        ours.push_back(u);
                    }
                }
            EXPECT_EQ(sox, ours);
            EXPECT_EQ(sndfile, ours);
            // Float cases end here; the integer comparison below would not fit them.
            continue;
        }
        const auto ours = decoded(*back, c.bits);
        const auto sox = integers(run("sox", {path(file), "-t", "s32", "-"}, &code), 4);
        ASSERT_EQ(code, 0);
        run("sndfile-convert", {"-pcm32", path(file), path(file + ".raw")}, &code);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(shifted(sox, c.bits), ours);
        EXPECT_EQ(shifted(integers(readFile(path(file + ".raw")), 4), c.bits), ours);
        const auto source = signal(2, 700, exact, 1);
        // Ties the result to the signal itself, since the checks above just compare readers of the
        // same file. Index 3 is frame 1, channel 1 of two interleaved channels. The value is
        // scaled by 2^(bits - 1): 0.5 at 16 bits would be 16384.
        EXPECT_EQ(ours[3], int32_t(std::lround(double(source->valueAtFrame(1, 1)) * std::ldexp(1.0, c.bits - 1))));
    }
}

// The opposite direction: files made by sox, ffmpeg and libsndfile must give the same samples in
// the class's reader as in a reference decoder.
TEST_F(AIFFFiles, FilesOfOtherWritersReadLikeSox)
{
    int code = 0;
    // One stereo source at 32 bits for all the conversions. 0.02 s at 48000 Hz are the 960 frames
    // expected below.
    run("sox", {"-n", "-r", "48000", "-c", "2", "-b", "32", path("src.wav"), "synth", "0.02", "whitenoise"}, &code);
    ASSERT_EQ(code, 0);
    struct Case {
        // `tool` is the program followed by its arguments, with the output file last, because the
        // loop takes the name of the file to read from there. The compressed G.711 files are
        // compared at 16 bits, the width of their decoded samples.
        const char* name;
        QStringList tool;
        int bits;  // compared at this width
        uint32_t encoding;
    } cases[] = {
        {"sox8", {"sox", path("src.wav"), "-b", "8", path("sox8.aif")}, 8, kAudioFormatLinearPCM},
        {"sox16", {"sox", path("src.wav"), "-b", "16", path("sox16.aif")}, 16, kAudioFormatLinearPCM},
        {"sox24", {"sox", path("src.wav"), "-b", "24", path("sox24.aif")}, 24, kAudioFormatLinearPCM},
        {"sox32", {"sox", path("src.wav"), "-b", "32", path("sox32.aif")}, 32, kAudioFormatLinearPCM},
        {"sowt", {"ffmpeg", "-v", "error", "-i", path("src.wav"), "-c:a", "pcm_s16le", path("sowt.aif")}, 16, kAudioFormatLinearPCM},
        {"fl32", {"ffmpeg", "-v", "error", "-i", path("src.wav"), "-c:a", "pcm_f32be", path("fl32.aif")}, 32, kAudioFormatLinearPCM},
        {"fl64", {"ffmpeg", "-v", "error", "-i", path("src.wav"), "-c:a", "pcm_f64be", path("fl64.aif")}, 32, kAudioFormatLinearPCM},
        {"ulaw", {"ffmpeg", "-v", "error", "-i", path("src.wav"), "-c:a", "pcm_mulaw", path("ulaw.aif")}, 16, kAudioFormatULaw},
        {"alaw", {"ffmpeg", "-v", "error", "-i", path("src.wav"), "-c:a", "pcm_alaw", path("alaw.aif")}, 16, kAudioFormatALaw},
        {"sndfile24", {"sndfile-convert", "-pcm24", path("src.wav"), path("sndfile24.aiff")}, 24, kAudioFormatLinearPCM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.tool.first(), c.tool.mid(1), &code);
        ASSERT_EQ(code, 0);
        const QString file = c.tool.last().section('/', -1);
        auto back = read(file);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->encoding(), c.encoding);
        EXPECT_EQ(back->sampleRate(), 48000);
        EXPECT_EQ(back->frames(), 960u);
        // sox has no G.711 in AIFF-C: libsndfile is the reference there.
        std::vector<int32_t> raw;
        if (c.encoding == kAudioFormatLinearPCM) {
            raw = integers(run("sox", {path(file), "-t", "s32", "-"}, &code), 4);
        } else {
            run("sndfile-convert", {"-pcm32", path(file), path(file + ".raw")}, &code);
            raw = integers(readFile(path(file + ".raw")), 4);
        }
        ASSERT_EQ(code, 0);
        if (c.bits == 32) {
            // Beyond the float mantissa: the same value within a float's step.
            auto list = QBLAudioBufferList::withChannels(2, back->frames());
            // The size check comes before the loop because it indexes the buffer by the length of
            // the tool's output: i / 2 is the frame and i % 2 the channel. Dividing the integer by
            // 2^31 brings it to the reader's range of -1 to 1.
            ASSERT_TRUE(back->getAudio(*list, 0));
            ASSERT_EQ(raw.size(), 2 * list->frames());
            for (uint64_t i = 0; i < raw.size(); ++i)
                ASSERT_NEAR(double(list->valueAtFrame(i / 2, i % 2)), std::ldexp(double(raw[i]), -31), std::ldexp(1.0, -23)) << i;
            continue;
        }
        EXPECT_EQ(shifted(raw, c.bits), decoded(*back, c.bits));
    }
}

// Checks that a sample's size in the file is a whole number of bytes, whatever number of bits COMM
// gives, and that µ-law counts as one byte.
TEST_F(AIFFFiles, ShortSampleSizesAndCompandedSizesReadWholeBytes)
{
    // 12 bits left-justified in two bytes, 20 bits in three; a µ-law file
    // whose COMM records the decoded 16 bits still has one byte a sample.
    const QByteArray twelve = be16(0x7FF0) + be16(0x8000) + be16(0x0010);
    // The length is given because the data contains zero bytes, at which a plain C string would
    // stop. The three samples are 7FFF00, 800000 and 000100, so at 16 bits they are 0x7FFF,
    // -0x8000 and 1.
    const QByteArray twenty = QByteArray("\x7F\xFF\x00\x80\x00\x00\x00\x01\x00", 9);
    struct Case {
        const char* name;
        QByteArray file;
        uint64_t bits;
        std::vector<int32_t> expected;  // at 16 bits
    } cases[] = {
        {"12", form(comm(1, 12, 8000) + ssnd(twelve)), 12, {0x7FF0, -0x8000, 0x10}},
        {"20", form(comm(1, 20, 8000) + ssnd(twenty)), 20, {0x7FFF, -0x8000, 1}},
        {"ulaw16", form(comm(1, 16, 8000, "ulaw") + ssnd(QByteArray("\x80\x00\xFF", 3)), "AIFC"), 8, {32124, -32124, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(path(c.name), c.file));
        auto back = read(c.name);
        ASSERT_TRUE(back);
        // The depth is reported as stored in COMM for PCM, 12 or 20, while the µ-law file gives 8
        // although its COMM says 16.
        EXPECT_EQ(back->bitDepth(), c.bits);
        // Six, nine and three bytes of sound at two, three and one byte a sample are three frames
        // each time.
        EXPECT_EQ(back->frames(), 3u);
        EXPECT_EQ(decoded(*back, 16), c.expected);
    }
}

// Writes texts, a marker and a loop, and looks at them with other programs before reading them
// back, so that a mistake made alike in writing and reading would still show.
TEST_F(AIFFFiles, LabelsAndTextsShowInOtherTools)
{
    auto w = writer(16);
    // The album has no text chunk of its own in AIFF and travels in the ID3 tag, so it is looked
    // up by tools that read that tag.
    w->metadata() = {{"name", "Take Five"}, {"author", "Quartet"}, {"copyright", "1959 Label"},
                    {"annotation", "an annotation"}, {"comments", "a comment"}, {"album", "Time Out"}};
    auto marker = QBLAudioLabel::labelOfType("marker");
    marker->setLocation(0.25);
    marker->setValueForKey("name", "Cue");
    auto loop = QBLAudioLabel::labelOfType("loop");
    // Neither type nor phase is set on this loop. It must be written as a forward sustain loop and
    // come back with both values filled in.
    loop->setLocation(0.5);
    loop->setLength(0.25);
    loop->setValueForKey("name", "Vamp");
    w->labels() = {marker, loop};
    // One second of audio. The loop from 0.5 s for 0.25 s lies at frames 22050 to 33075 and the
    // marker at 11025, the positions searched for in the output below.
    ASSERT_TRUE(write(*w, {signal(2, 44100, 16, 3)}, "tagged.aif"));

    const QString info = QString::fromUtf8(run("sndfile-info", {path("tagged.aif")}));
    // Loop start and end first (IDs 1, 2), then the marker.
    const QRegularExpression marks("Mark ID +: 1\\s+Position : 22050\\s+Name +: Vamp\\s+Mark ID +: 2\\s+Position : 33075"
                                   "\\s+Name +: Vamp\\s+Mark ID +: 3\\s+Position : 11025\\s+Name +: Cue");
    EXPECT_TRUE(info.contains(marks)) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression("Sustain\\s+mode +: \\d+ => forward\\s+begin : 1\\s+end +: 2")));

    const QJsonObject exif = QJsonDocument::fromJson(run("exiftool", {"-j", path("tagged.aif")})).array().at(0).toObject();
    EXPECT_EQ(exif.value("Name").toString(), "Take Five");
    EXPECT_EQ(exif.value("Author").toString(), "Quartet");
    EXPECT_EQ(exif.value("Copyright").toString(), "1959 Label");
    EXPECT_EQ(exif.value("Annotation").toString(), "an annotation");
    EXPECT_EQ(exif.value("Comment").toString(), "a comment");

    const QJsonObject tags = ffprobe(path("tagged.aif"), "format");
    EXPECT_EQ(tags.value("title").toString(), "Take Five");
    EXPECT_EQ(tags.value("author").toString(), "Quartet");
    EXPECT_EQ(tags.value("copyright").toString(), "1959 Label");
    // ffprobe shows the annotation as "comment", whereas exiftool above uses that name for the
    // comments chunk. The two expectations differ for that reason.
    EXPECT_EQ(tags.value("comment").toString(), "an annotation");
    EXPECT_EQ(tags.value("album").toString(), "Time Out");  // from the ID3 tag

    int code = 0;
    const QByteArray album = run("/usr/bin/python3", {"-c", "import sys, mutagen.aiff; f = mutagen.aiff.AIFF(sys.argv[1]); "
                                                   "print(f.tags['TALB'].text[0])",
                                             path("tagged.aif")},
                                 &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(album.trimmed(), "Time Out");

    auto back = read("tagged.aif");
    ASSERT_TRUE(back);
    // Two labels and not three: the loop's start and end markers are joined into one label again.
    // Markers are listed before loops, although the loop's marker IDs come first in the file.
    ASSERT_EQ(back->labels().size(), 2);
    EXPECT_EQ(back->labels()[0]->type(), "marker");
    EXPECT_EQ(back->labels()[0]->valueForKey("name").toString(), "Cue");
    EXPECT_EQ(back->labels()[1]->type(), "loop");
    EXPECT_DOUBLE_EQ(back->labels()[1]->location(), 0.5);
    EXPECT_DOUBLE_EQ(back->labels()[1]->length(), 0.25);
    EXPECT_EQ(back->labels()[1]->valueForKey("loopType").toString(), "forward");
    EXPECT_EQ(back->labels()[1]->valueForKey("loopPhase").toString(), "sustain");
    EXPECT_EQ(back->metadata().value("comments").toString(), "a comment");
    EXPECT_EQ(back->metadata().value("name").toString(), "Take Five");
    EXPECT_EQ(back->metadata().value("album").toString(), "Time Out");
}

// The classic text chunks hold Mac OS Roman, so some characters change on the way. The test checks
// both what another program finds in them and which of the two copies the reader prefers.
TEST_F(AIFFFiles, ClassicTextsAreMacOSRomanBothWays)
{
    // Written, then as the classic chunks hold it.
    const struct {
        // `written` is the text given to the writer and `stored` what is left of it in Mac OS
        // Roman. A character without any counterpart becomes one question mark, and so does the
        // note symbol, although a QString holds it as two code units.
        const char* written;
        const char* stored;
    } cases[] = {
        {"Song Näme", "Song Näme"},
        {"Café – “Ω” ∞ ≠ ﬁ ™ €", "Café – “Ω” ∞ ≠ ﬁ ™ €"},   // all in Mac OS Roman
        {"Dvořák ā", "Dvorák a"},                         // base letters where there is none
        {"日本 🎵!", "?? ?!"},                             // nothing of them
    };
    // Copyright and comments also go to the ID3 chunk, which keeps them whole.
    const struct {
        const char* key;
        const char* exiftool;
        // Set for the fields that are also written to the ID3 chunk. The reader must then return
        // the full text from there and not the reduced one.
        bool inID3;
    } fields[] = {{"name", "Name", false}, {"author", "Author", false}, {"annotation", "Annotation", false},
                  {"copyright", "Copyright", true}, {"comments", "Comment", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        auto w = writer(16);
        for (const auto& field : fields)
            w->metadata().insert(field.key, QString::fromUtf8(c.written));
        ASSERT_TRUE(write(*w, {signal(2, 100, 16, 3)}, "texts.aif"));
        // With -G exiftool puts the group in front of each name, so "AIFF:Comment" is the classic
        // chunk and can't be mixed up with the ID3 copy.
        const QByteArray json = run("exiftool", {"-j", "-G", path("texts.aif")});
        const QJsonObject exif = QJsonDocument::fromJson(json).array().at(0).toObject();
        auto back = read("texts.aif");
        ASSERT_TRUE(back);
        for (const auto& field : fields) {
            EXPECT_EQ(back->metadata().value(field.key).toString(), QString::fromUtf8(field.inID3 ? c.written : c.stored)) << field.key;
            EXPECT_EQ(exif.value(QStringLiteral("AIFF:") + field.exiftool).toString(), QString::fromUtf8(c.stored)) << json.constData();
        }
        // The file name is the same for all the texts; removing it keeps a case from reading the
        // file of the one before.
        QFile::remove(path("texts.aif"));
    }
}

// Covers the label kinds and loop library metadata together: first the chunk bytes that tie
// markers, loops and IDs together, then the order and values after reading.
TEST_F(AIFFFiles, LabelsAndLoopLibraryChunksSurviveAWriteAndRead)
{
    auto w = writer(16);
    // A null name leaves the property unset, as for the slices, which come back with an empty
    // name.
    auto label = [](const char* type, double at, double length, const char* name) {
        auto l = QBLAudioLabel::labelOfType(type);
        l->setLocation(at);
        l->setLength(length);
        if (name)
            l->setValueForKey("name", name);
        return l;
    };
    auto release = label("loop", 0.1, 0.1, "rel");
    release->setValueForKey("loopPhase", "release");
    release->setValueForKey("loopType", "forwardBackward");
    auto sustain = label("loop", 0.3, 0.2, "sus");
    // The order is mixed on purpose, both by kind and by time, so that the IDs in the file and the
    // order after reading can be told from the order given here.
    w->labels() = {label("marker", 0.05, 0, "abcd"), release, label("region", 0.2, 0.4, "verse"), sustain,
                  label("marker", 0.9, 0, "abcde"), label("slice", 0.7, 0, nullptr), label("slice", 0.6, 0, nullptr)};
    w->metadata() = {{"musicalKey", "F#"}, {"musicalScale", "minor"}, {"beats", 16}, {"playbackType", "oneShot"},
                    {"instrument", "Drums>Kick"}, {"genre", "Jazz"}, {"descriptors", QStringList{"Dry", "Clean"}},
                    {"collection", "Set"}, {"baseNote", 60}, {"detune", -7}};
    ASSERT_TRUE(write(*w, {signal(2, 44100, 16, 4)}, "labels.aif"));

    const QByteArray bytes = readFile(path("labels.aif"));
    const qsizetype inst = bytes.indexOf("INST");
    // Sustain loop from the second loop label (IDs 3, 4), release from the first (1, 2).
    EXPECT_EQ(bytes.mid(inst + 8 + 8, 12), be16(1) + be16(3) + be16(4) + be16(2) + be16(1) + be16(2));
    const qsizetype basc = bytes.indexOf("basc");
    EXPECT_EQ(bytes.mid(basc + 8 + 8, 2), be16(54));
    const qsizetype mark = bytes.indexOf("MARK");
    // Loops and regions take two markers each and a marker takes one: 4 + 2 + 2 = 8. The slices
    // are not among them.
    EXPECT_EQ(bytes.mid(mark + 8, 2), be16(8));  // 2 loops, 1 region, 2 markers
    // "abcd": count byte, 4 characters, pad; "abcde": no pad (records are
    // the last two, marker IDs 7 and 8).
    EXPECT_TRUE(bytes.contains(be16(7) + be32(2205) + "\x04" "abcd" + QByteArray(1, '\0') + be16(8)));
    // At 44100 Hz, 0.05 s is frame 2205 and 0.9 s is frame 39690. The count byte is a literal of
    // its own because a hex escape would otherwise take in the letters after it.
    EXPECT_TRUE(bytes.contains(be16(8) + be32(39690) + "\x05" "abcde"));

    auto back = read("labels.aif");
    ASSERT_TRUE(back);
    // Flattens each label to one string, so that a single comparison covers kind, name, times,
    // phase and order. Markers come first, then regions, the sustain loop before the release loop,
    // and at the end the slices sorted by time, 0.60 before 0.70.
    QStringList seen;
    for (const auto& l : back->labels())
        seen << l->type() + ":" + l->valueForKey("name").toString() + ":" + QString::number(l->location(), 'f', 2) + "+" +
                    QString::number(l->length(), 'f', 2) + ":" + l->valueForKey("loopPhase").toString();
    EXPECT_EQ(seen, QStringList({"marker:abcd:0.05+0.00:", "marker:abcde:0.90+0.00:", "region:verse:0.20+0.40:",
                                 "loop:sus:0.30+0.20:sustain", "loop:rel:0.10+0.10:release", "slice::0.60+0.00:",
                                 "slice::0.70+0.00:"}));
    EXPECT_EQ(back->labels()[4]->valueForKey("loopType").toString(), "forwardBackward");
    const QVariantMap& m = back->metadata();
    EXPECT_EQ(m.value("musicalKey").toString(), "F#");
    EXPECT_EQ(m.value("musicalScale").toString(), "minor");
    EXPECT_EQ(m.value("beats").toInt(), 16);
    EXPECT_EQ(m.value("playbackType").toString(), "oneShot");
    // This key was not among the metadata written; reading supplies 4.
    EXPECT_EQ(m.value("meterNumerator").toInt(), 4);
    EXPECT_EQ(m.value("instrument").toString(), "Drums>Kick");
    EXPECT_EQ(m.value("genre").toString(), "Jazz");
    EXPECT_EQ(m.value("descriptors").toStringList(), QStringList({"Dry", "Clean"}));
    EXPECT_EQ(m.value("collection").toString(), "Set");
    // A field left out in writing has to stay out, and not come back as an empty text.
    EXPECT_FALSE(m.contains("theme"));
    EXPECT_EQ(m.value("baseNote").toInt(), 60);
    // The detune value is signed and must keep its minus.
    EXPECT_EQ(m.value("detune").toInt(), -7);
}

// Odd sizes, missing pad bytes and files the reader has to refuse with the right error code.
TEST_F(AIFFFiles, ContainerEdgeCases)
{
    // Three 8-bit frames: SSND of 11 bytes, a pad byte, a FORM size that counts it.
    auto w = writer(8, false, false, 1);
    // Three mono frames of 8 bits are three bytes, and the 8 bytes of offset and block size make
    // the SSND chunk 11 long. SSND comes last, so the file ends with its pad byte.
    ASSERT_TRUE(write(*w, {signal(1, 3, 8, 5)}, "odd.aif"));
    const QByteArray odd = readFile(path("odd.aif"));
    const qsizetype s = odd.indexOf("SSND");
    EXPECT_EQ(odd.mid(s + 4, 4), be32(11));
    EXPECT_EQ(odd.size(), s + 8 + 11 + 1);
    EXPECT_EQ(odd.mid(4, 4), be32(uint32_t(odd.size() - 8)));

    // A writer that leaves out the pad after odd chunks is still walked.
    const QByteArray unpadded =
        form(chunk("NAME", "abc", false) + comm(1, 16, 8000) + chunk("ANNO", "x", false) + ssnd(be16(1) + be16(2)));
    // NAME has three bytes and ANNO one, both without a pad. Finding the two frames and the text
    // "x" shows that the reader picked up the next chunk at an odd offset both times.
    ASSERT_TRUE(writeFile(path("unpadded.aif"), unpadded));
    auto back = read("unpadded.aif");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frames(), 2u);
    EXPECT_EQ(back->metadata().value("annotation").toString(), "x");

    // `code` is the error expected: 1 for another form type, 2 for a compression that isn't known,
    // 3 without sound data and 5 for a COMM with zero channels, rate or bits. The ima4 file has
    // the plain AIFF form, so its compression type is looked at there too.
    struct Failure {
        const char* name;
        QByteArray file;
        int code;
    } failures[] = {
        {"other form", form(chunk("ABCD", "1234"), "XXXX"), 1},
        {"unknown compression", form(comm(1, 16, 8000, "ima4") + ssnd({})), 2},
        {"no SSND", form(comm(1, 16, 8000)), 3},
        {"no channels", form(comm(0, 16, 8000) + ssnd({})), 5},
        {"no rate", form(comm(1, 16, 0) + ssnd({})), 5},
        {"no bits", form(comm(1, 0, 8000) + ssnd({})), 5},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(writeFile(path("bad.aif"), f.file));
        // supportsURL accepts even the file with form type XXXX, so the refusal has to come from
        // reading it.
        EXPECT_TRUE(QBLAudioFileAIFFContent::supportsURL(url("bad.aif")));
        QBLErrorRef error;
        EXPECT_FALSE(read("bad.aif", &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "QBLAudioFileAIFFContentErrorDomain");
        EXPECT_EQ(error->code(), f.code);
        EXPECT_FALSE(error->localizedFailureReason().contains("failureReason"));
    }
}

// Counts and lengths that promise more than the chunk holds must not be followed. What can still
// be read is kept, and audio can be fetched in each case where the file opens.
TEST_F(AIFFFiles, DamagedChunksGiveFewerLabelsNeverACrash)
{
    const QByteArray head = comm(1, 16, 8000);
    // Claims 0xFFFFFFFF slices with the bytes of a single record behind the count. The expected
    // result is no slice at all.
    const QByteArray hugeTrns = chunk("trns", QByteArray(72, '\0') + be32(0xFFFFFFFF) + be16(1) + be16(0) + be32(4));
    const QByteArray hugeCate = chunk("cate", QByteArray(220, '\0') + be16(0xFFFF) + QByteArray(10, 'a'));
    const QByteArray regn = chunk("regn", be64(0xFFFF) + QByteArray(20, '\0'));
    // Ends in the middle of a region record. The two markers from the MARK chunk must still come
    // through as labels.
    const QByteArray appl = chunk("APPL", "qbRL" + be16(1) + be16(1) + "\xFF");
    const QByteArray mark = markers({{1, 0x90000000u, "far"}, {2, 8, "b"}}) ;
    // Announces 30000 markers but holds one, whose name claims 255 characters with three present.
    // That one marker is still expected as a label.
    const QByteArray badMark = chunk("MARK", be16(30000) + be16(1) + be32(3) + "\xFF" "abc");
    struct Case {
        const char* name;
        QByteArray file;
        int labels;
    } cases[] = {
        {"slices past the chunk", form(head + hugeTrns + ssnd({})), 0},
        {"descriptors past the chunk", form(head + hugeCate + ssnd({})), 0},
        {"regions past the chunk", form(head + regn + ssnd({})), 0},
        {"region records past the chunk", form(head + mark + appl + ssnd({})), 2},
        {"markers past the chunk", form(head + badMark + ssnd({})), 1},
        {"SSND under 8 bytes", form(head + chunk("SSND", "abc")), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(path("damaged.aif"), c.file));
        auto back = read("damaged.aif");
        ASSERT_TRUE(back);
        EXPECT_EQ(back->labels().size(), c.labels);
        auto list = QBLAudioBufferList::withChannels(1, 16);
        // The sound data is empty or too short in these files, yet asking for 16 frames must
        // succeed.
        EXPECT_TRUE(back->getAudio(*list, 0));
    }
    // Positions are unsigned: past 2^31 frames stays positive.
    ASSERT_TRUE(writeFile(path("far.aif"), form(head + mark + ssnd({}))));
    auto far = read("far.aif");
    ASSERT_TRUE(far);
    // 0x90000000 is 2415919104, which at 8000 Hz is 301989.888 s. Read as a signed number it would
    // be negative.
    EXPECT_DOUBLE_EQ(far->labels()[0]->location(), double(0x90000000u) / 8000);

    // Garbage and every truncation of a written file.
    auto w = writer(16);
    auto m = QBLAudioLabel::labelOfType("region");
    m->setLength(0.01);
    w->labels() = {m};
    w->metadata() = {{"name", "n"}, {"comments", "c"}, {"album", "a"}, {"beats", 4}};
    ASSERT_TRUE(write(*w, {signal(2, 100, 16, 6)}, "whole.aif"));
    const QByteArray whole = readFile(path("whole.aif"));
    // Cuts the file at lengths 0, 7, 14 and so on, so that the end falls inside headers, labels,
    // texts and samples. A cut file may be refused; if it opens, fetching 64 frames has to work.
    for (qsizetype n = 0; n < whole.size(); n += 7) {
        ASSERT_TRUE(writeFile(path("cut.aif"), whole.left(n)));
        if (auto cut = read("cut.aif")) {
            auto list = QBLAudioBufferList::withChannels(2, 64);
            EXPECT_TRUE(cut->getAudio(*list, 0));
        }
    }
    // The bytes after "FORM" follow a fixed formula, so a failure can be repeated. The form type
    // starts at byte 8, made from i = 4: 31676 >> 3 is 3959, whose low byte is 0x77. That is not
    // the "A" of AIFF or AIFC, and the file must be refused.
    QByteArray garbage = "FORM";
    for (int i = 0; i < 4000; ++i)
        garbage.append(char(i * 7919 >> 3));
    ASSERT_TRUE(writeFile(path("garbage.aif"), garbage));
    EXPECT_FALSE(read("garbage.aif"));
}

// The refusal comes from beginWrite, before any audio is passed. 12 bits can be read, as tested
// above, but not written.
TEST_F(AIFFFiles, WriteRefusesFormatsItCannotStore)
{
    for (auto [bits, channels] : {std::pair{12, 1}, std::pair{40, 1}, std::pair{16, 0}}) {
        auto w = writer(bits, false, false, uint64_t(channels));
        QBLErrorRef error;
        EXPECT_FALSE(w->beginWrite(&error));
        ASSERT_TRUE(error);
        // Depths of 12 and 40 bits give code 2, the same as an unknown compression in reading;
        // zero channels give 5, as an unusable COMM does.
        EXPECT_EQ(error->code(), channels ? 2 : 5);
    }
}
