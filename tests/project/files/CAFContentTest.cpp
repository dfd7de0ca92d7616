/*
 * Checks CAF reading and writing from both sides. Audio written through QBLAudioFileCAFContent is
 * decoded by libsndfile's sndfile-convert and by FFmpeg and compared with the project's own
 * decoding, and files made by those tools are read back against a known source. Other cases
 * assemble chunks byte by byte, so that label and metadata parsing, false counts, broken structure
 * and reads at the end can be tested with chosen values. The byte builders in the fixture feed a
 * file written under the test's path, which is then parsed by name, so a file must be written
 * before it is read or handed to a tool.
 */
#include "project/files/QBLAudioFileCAFContent.h"

#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"

#include "FilesTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace FilesTest;

namespace {

// Adds CAF helpers to the shared fixture: a configured writer, a typed reader, and static builders
// for chunk bytes. The builders write numbers big-endian, as CAF requires for its chunk fields
// whatever the byte order of the samples.
class CAFFiles : public FormatFiles {
protected:
    std::shared_ptr<QBLAudioFileCAFContent> read(const QString& name, QBLErrorRef* error = nullptr)
    {
        return parsed<QBLAudioFileCAFContent>(name, error);
    }

    static std::shared_ptr<QBLAudioFileCAFContent> writer(int bits, bool isFloat = false, bool little = false,
                                                          uint64_t channels = 2)
    {
        auto w = std::make_shared<QBLAudioFileCAFContent>();
        // The coded AAC test passes 0 here, because a compressed format has no fixed sample width.
        w->setBitDepth(uint64_t(bits));
        w->setFloatingPoint(isFloat);
        // 1 stands for little-endian samples and 2 for big-endian; the same numbers come back from
        // audioDataByteOrder() after parsing.
        w->setAudioDataByteOrder(little ? 1 : 2);
        w->setSampleRate(44100);
        w->setNumberOfChannels(channels);
        return w;
    }

    // A stereo 16-bit file of `frames` frames with the given chunks after the data.
    QString handMade(const QString& name, const QByteArray& tail, uint64_t frames = 4)
    {
        // Audio takes 4 bytes a frame (2 channels of 16 bits), and the data chunk starts with a
        // 32-bit edit count that is not audio. Four frames therefore give a chunk size of 4 + 16 =
        // 20. The tail follows the data, so a reader must step over the audio to find it.
        writeFile(path(name), "caff" + be16(1) + be16(0) + desc() + chunk("data", be32(0) + QByteArray(qsizetype(frames * 4), '\x11')) + tail);
        return name;
    }

public:
    static QByteArray be16(uint16_t v) { return QByteArray(1, char(v >> 8)) + QByteArray(1, char(v & 0xFF)); }
    // Copies the bit pattern into an integer first, so that be64 can order the bytes without
    // converting the value.
    static QByteArray f64(double v)
    {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        return be64(u);
    }
    static QByteArray f32(float v)
    {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        return be32(u);
    }
    // The 64-bit size counts only the payload, not the 12 bytes of type and size before it. The
    // type must have four characters, since exactly four bytes are taken.
    static QByteArray chunk(const char* type, const QByteArray& data)
    {
        return QByteArray(type, 4) + be64(uint64_t(data.size())) + data;
    }
    // The 16 UUID bytes belong to the payload, so they are included in the chunk size.
    static QByteArray uuidChunk(const QUuid& uuid, const QByteArray& data)
    {
        return chunk("uuid", uuid.toRfc4122() + data);
    }
    // Describes uncompressed PCM with one frame per packet. Format flags of 0 mean big-endian
    // integers, and the bytes per packet follow from the layout: 2 * 16 / 8 = 4 by default.
    // Passing 0 channels or 12 bits gives a description that the reader must refuse.
    static QByteArray desc(uint32_t channels = 2, uint32_t bits = 16)
    {
        return chunk("desc", f64(44100) + QByteArray("lpcm") + be32(0) + be32(channels * bits / 8) + be32(1)
                                 + be32(channels) + be32(bits));
    }
    // Builds one 28-byte marker record: type, position in frames, ID, eight 0xFF bytes for an
    // unset SMPTE time, and channel 0. A null type is stored as four zero bytes, which the reader
    // takes as a plain marker.
    static QByteArray marker(const char* type, double position, uint32_t id)
    {
        const QByteArray code = type ? QByteArray(type, 4) : be32(0);
        return code + f64(position) + be32(id) + QByteArray(8, '\xFF') + be32(0);
    }
    // Offsets count from the start of the text, not of the chunk, and each string ends in a zero
    // byte. For {1, "half"} and {9, "whole"} the offsets are 0 and 5.
    static QByteArray strings(const QList<std::pair<uint32_t, QByteArray>>& entries)
    {
        QByteArray table = be32(uint32_t(entries.size())), text;
        for (const auto& [id, s] : entries) {
            table += be32(id) + be64(uint64_t(text.size()));
            text += s + QByteArray(1, '\0');
        }
        return chunk("strg", table + text);
    }
};

// For "streams" the result is the first stream's object; for another section it is the tag object
// inside "format". Output that is not valid JSON yields an empty object, so a failed probe shows
// up as mismatched values in the caller.
QJsonObject ffprobe(const QString& file, const char* section)
{
    const QByteArray json = run("ffprobe", {"-v", "error", QString("-show_") + section, "-of", "json", file});
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    return QString(section) == "streams" ? root.value("streams").toArray().at(0).toObject()
                                         : root.value("format").toObject().value("tags").toObject();
}

// Tools deliver 32-bit samples with the significant bits at the top. Shifting right by 32 - bits
// brings them to their own width with the sign kept: at 16 bits, 0x12340000 becomes 0x1234. bits
// must lie between 1 and 32.
std::vector<int32_t> shifted(const std::vector<int32_t>& values, int bits)
{
    std::vector<int32_t> out;
    for (int32_t v : values)
        out.push_back(v >> (32 - bits));
    return out;
}

// Our samples as the bit patterns of 32- or 64-bit floats.
std::vector<uint64_t> ourFloatBits(QBLAudioFileContent& content, int bits)
{
    // The values are compared as bit patterns, so even a difference in the last bit or in the sign
    // of zero counts. At 64 bits each float is widened to double first, which is exact. The order
    // is frame by frame, channels interleaved, as in the tools' raw output.
    auto list = QBLAudioBufferList::withChannels(content.numberOfChannels(), content.frames());
    EXPECT_TRUE(content.getAudio(*list, 0));
    std::vector<uint64_t> out;
    for (uint64_t f = 0; f < list->frames(); ++f)
        for (uint64_t c = 0; c < content.numberOfChannels(); ++c) {
            const float v = list->valueAtFrame(f, c);
            uint64_t u = 0;
            if (bits == 32) {
                uint32_t w;
                std::memcpy(&w, &v, 4);
                u = w;
            } else {
                const double d = v;
                std::memcpy(&u, &d, 8);
            }
            out.push_back(u);
        }
    return out;
}

// Assembles little-endian values byte by byte, so the result does not depend on the host's byte
// order. An incomplete value at the end is dropped.
std::vector<uint64_t> floatBits(const QByteArray& raw, int bytes)
{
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

TEST_F(CAFFiles, WrittenPCMDecodesBitExactlyInLibsndfileAndFFmpeg)
{
    // Covers both byte orders at each integer width, one big-endian float and one little-endian
    // double, each with the codec name that ffprobe must report.
    struct Case {
        const char* name;
        int bits;
        bool isFloat;
        bool little;
        const char* codec;
    } cases[] = {
        {"s16be", 16, false, false, "pcm_s16be"}, {"s16le", 16, false, true, "pcm_s16le"},
        {"s24be", 24, false, false, "pcm_s24be"}, {"s24le", 24, false, true, "pcm_s24le"},
        {"s32be", 32, false, false, "pcm_s32be"}, {"s32le", 32, false, true, "pcm_s32le"},
        {"f32be", 32, true, false, "pcm_f32be"},  {"f64le", 64, true, true, "pcm_f64le"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = writer(c.bits, c.isFloat, c.little);
        // A float holds 24 significant bits, so float cases use a 24-bit signal that survives
        // storage without rounding.
        const int exact = c.isFloat ? 24 : c.bits;
        const QString file = QString(c.name) + ".caf";
        // Two blocks of 700 and 301 frames test that samples continue across write calls; the sum
        // is the 1001 frames expected below.
        ASSERT_TRUE(write(*w, {signal(2, 700, exact, 1), signal(2, 301, exact, 2)}, file));

        const QJsonObject stream = ffprobe(path(file), "streams");
        EXPECT_EQ(stream.value("codec_name").toString(), c.codec);
        EXPECT_EQ(stream.value("channels").toInt(), 2);
        EXPECT_EQ(stream.value("sample_rate").toString(), "44100");
        EXPECT_EQ(stream.value("duration_ts").toInt(), 1001);

        auto back = read(file);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->frames(), 1001u);
        EXPECT_EQ(back->bitDepth(), uint64_t(c.bits));
        EXPECT_EQ(back->isFloatingPoint(), c.isFloat);
        EXPECT_EQ(back->audioDataByteOrder(), c.little ? 1 : 2);
        int code = 0;
        if (c.isFloat) {
            const int width = c.bits / 8;
            const auto ours = ourFloatBits(*back, c.bits);
            // The .raw extension makes sndfile-convert write samples without a header, so the
            // whole file can be compared as values.
            run("sndfile-convert", {c.bits == 64 ? "-float64" : "-float32", path(file), path(file + ".raw")}, &code);
            ASSERT_EQ(code, 0);
            EXPECT_EQ(floatBits(readFile(path(file + ".raw")), width), ours);
            const auto ffmpeg = run("ffmpeg", {"-v", "error", "-i", path(file), "-f", c.bits == 64 ? "f64le" : "f32le", "-"}, &code);
            ASSERT_EQ(code, 0);
            EXPECT_EQ(floatBits(ffmpeg, width), ours);
            continue;
        }
        const auto ours = decoded(*back, c.bits);
        run("sndfile-convert", {"-pcm32", path(file), path(file + ".raw")}, &code);
        ASSERT_EQ(code, 0);
        // Both tools are asked for 32-bit output, which is shifted down to the file's width before
        // the comparison.
        EXPECT_EQ(shifted(integers(readFile(path(file + ".raw")), 4), c.bits), ours);
        const auto ffmpeg = integers(run("ffmpeg", {"-v", "error", "-i", path(file), "-f", "s32le", "-"}, &code), 4);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(shifted(ffmpeg, c.bits), ours);
        const auto source = signal(2, 700, exact, 1);
        // Index 3 is frame 1, channel 1 in interleaved order (1 * 2 + 1). Comparing it with the
        // source, scaled by 2^(bits - 1), catches a swapped channel or a wrong scale in the
        // writer, which the decoders would otherwise agree on.
        EXPECT_EQ(ours[3], int32_t(std::lround(double(source->valueAtFrame(1, 1)) * std::ldexp(1.0, c.bits - 1))));
    }
}

TEST_F(CAFFiles, FilesOfLibsndfileAndFFmpegReadBitExactly)
{
    // A 24-bit source as raw integers; each tool writes it as CAF. Tones,
    // not noise: FFmpeg's decoder refuses libsndfile's verbatim 20-bit
    // Apple Lossless packets, which noise would produce.
    auto source = QBLAudioBufferList::withChannels(2, 5000);
    // Each value is rounded to a multiple of 1/8388608 (2^-23), so it is an exact 24-bit sample
    // and also fits a float exactly.
    for (uint64_t f = 0; f < 5000; ++f)
        for (uint64_t c = 0; c < 2; ++c)
            source->setValue(float(std::round(0.7 * std::sin(0.01 * double(f * (c + 1)) + 0.001 * double(f * f) / 5000) * 8388608.0) / 8388608.0), f, c);
    QByteArray raw;
    for (uint64_t f = 0; f < 5000; ++f)
        for (uint64_t c = 0; c < 2; ++c) {
            // Multiplying by 256 moves the 24-bit integer to the top of 32 bits. The peak of 0.7
            // keeps the product within int32_t.
            const int32_t v = int32_t(std::lround(double(source->valueAtFrame(f, c)) * 8388608.0)) * 256;
            raw += QByteArray(reinterpret_cast<const char*>(&v), 4);
        }
    ASSERT_TRUE(writeFile(path("source.raw"), raw));
    int code = 0;
    // The raw samples become a WAV file first, because the commands below take a file that
    // describes its own format.
    run("ffmpeg", {"-v", "error", "-f", "s32le", "-ar", "44100", "-ac", "2", "-i", path("source.raw"), "-c:a", "pcm_s32le",
                   path("source.wav")}, &code);
    ASSERT_EQ(code, 0);
    // bits is the width compared, not always the width stored: the 32-bit files are compared at
    // 24, since the source has no more significant bits.
    struct Case {
        const char* name;
        QStringList command;
        int bits;
        uint32_t encoding;
    } cases[] = {
        {"sf-pcm16.caf", {"sndfile-convert", "-pcm16", "source.wav"}, 16, kAudioFormatLinearPCM},
        {"sf-pcm24.caf", {"sndfile-convert", "-pcm24", "source.wav"}, 24, kAudioFormatLinearPCM},
        {"sf-pcm32.caf", {"sndfile-convert", "-pcm32", "source.wav"}, 24, kAudioFormatLinearPCM},
        {"sf-alac16.caf", {"sndfile-convert", "-alac16", "source.wav"}, 16, kAudioFormatAppleLossless},
        {"sf-alac20.caf", {"sndfile-convert", "-alac20", "source.wav"}, 20, kAudioFormatAppleLossless},
        {"sf-alac24.caf", {"sndfile-convert", "-alac24", "source.wav"}, 24, kAudioFormatAppleLossless},
        {"sf-alac32.caf", {"sndfile-convert", "-alac32", "source.wav"}, 24, kAudioFormatAppleLossless},
        {"ff-pcm24.caf", {"ffmpeg", "-v", "error", "-i", "source.wav", "-c:a", "pcm_s24le"}, 24, kAudioFormatLinearPCM},
        {"ff-alac.caf", {"ffmpeg", "-v", "error", "-i", "source.wav", "-c:a", "alac", "-sample_fmt", "s32p"}, 24,
         kAudioFormatAppleLossless},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first entry of the command is the program and the rest its arguments. The
        // placeholder "source.wav" is replaced by the real path, and the output path goes last.
        QStringList arguments = c.command.mid(1);
        for (QString& a : arguments)
            if (a == "source.wav")
                a = path(a);
        arguments << path(c.name);
        run(c.command.first(), arguments, &code);
        ASSERT_EQ(code, 0);
        QBLErrorRef error;
        auto content = read(c.name, &error);
        ASSERT_TRUE(content) << (error ? error->localizedDescription().toStdString() : "");
        EXPECT_EQ(content->encoding(), c.encoding);
        EXPECT_EQ(content->frames(), 5000u);
        // A short read first brings out the decoder's own error message, before the complete
        // decode that is only compared by value.
        auto probe = QBLAudioBufferList::withChannels(2, 16);
        ASSERT_TRUE(content->getAudio(*probe, 0, &error)) << error->localizedDescription().toStdString();
        const auto ours = decoded(*content, c.bits);
        std::vector<int32_t> expected;
        // Narrower files are expected to hold the source cut off, not rounded: for 16 bits the
        // 24-bit integer is shifted right by 8, so 511 becomes 1 and -1 stays -1.
        for (uint64_t f = 0; f < 5000; ++f)
            for (uint64_t ch = 0; ch < 2; ++ch)
                expected.push_back(int32_t(std::lround(double(source->valueAtFrame(f, ch)) * 8388608.0)) >> (24 - std::min(c.bits, 24)));
        EXPECT_EQ(ours, expected);
    }
}

TEST_F(CAFFiles, LabelsAndMetadataRoundTrip)
{
    auto w = writer(16);
    // Appends a label to the writer and returns it, so that a loop can be given its extra key
    // afterwards. A null name leaves the key unset, which differs from an empty name.
    auto label = [&](const char* type, double start, double length, const char* name) {
        auto l = QBLAudioLabel::labelOfType(QString::fromLatin1(type));
        l->setLocation(start);
        l->setLength(length);
        if (name)
            l->setValueForKey("name", QString::fromLatin1(name));
        w->labels().append(l);
        return l;
    };
    label("marker", 0.5, 0, "first");
    label("marker", 1.0, 0, nullptr);
    label("region", 0.25, 0.5, "verse");
    label("loop", 0.1, 0.2, "sustained")->setValueForKey("loopType", QStringLiteral("forwardBackward"));
    label("loop", 0.3, 0.1, nullptr)->setValueForKey("loopPhase", QStringLiteral("release"));
    label("slice", 0.75, 0, nullptr);
    auto& m = w->metadata();
    m.insert("baseNote", 60);
    m.insert("detune", 25);
    m.insert("lowNote", 10);
    m.insert("highNote", 100);
    m.insert("lowVelocity", 1);
    m.insert("highVelocity", 127);
    m.insert("gain", -3.0);
    m.insert("title", QStringLiteral("Tïtle"));
    m.insert("artist", QStringLiteral("Someone"));
    m.insert("meterNumerator", 7);
    m.insert("meterDenominator", 8);
    m.insert("beats", 16);
    m.insert("musicalKey", QStringLiteral("C"));
    m.insert("instrument", QStringLiteral("Drums>Kick"));
    m.insert("descriptors", QVariantList{"Dry", "Loud"});
    ASSERT_TRUE(write(*w, *signal(2, 44100, 16, 3), "labels.caf"));
    // Writing changes the writer's own metadata: baseNote is gone afterwards, while detune
    // remains. Code that needs the base note after a write must keep its own copy.
    EXPECT_FALSE(w->metadata().contains("baseNote"));
    EXPECT_TRUE(w->metadata().contains("detune"));

    const QJsonObject tags = ffprobe(path("labels.caf"), "format");
    EXPECT_EQ(tags.value("title").toString(), QStringLiteral("Tïtle"));
    EXPECT_EQ(tags.value("artist").toString(), "Someone");

    auto back = read("labels.caf");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frames(), 44100u);
    const QVariantMap& r = back->metadata();
    EXPECT_EQ(r.value("baseNote").toInt(), 60);
    EXPECT_EQ(r.value("detune").toInt(), 25);
    EXPECT_EQ(r.value("lowNote").toInt(), 10);
    EXPECT_EQ(r.value("highNote").toInt(), 100);
    EXPECT_EQ(r.value("highVelocity").toInt(), 127);
    EXPECT_EQ(r.value("gain").toDouble(), -3.0);
    EXPECT_EQ(r.value("title").toString(), QStringLiteral("Tïtle"));
    EXPECT_EQ(r.value("meterNumerator").toInt(), 7);
    EXPECT_EQ(r.value("meterDenominator").toInt(), 8);
    EXPECT_EQ(r.value("beats").toInt(), 16);
    EXPECT_EQ(r.value("musicalKey").toString(), "C");
    EXPECT_EQ(r.value("instrument").toString(), "Drums>Kick");
    EXPECT_EQ(r.value("descriptors").toList(), (QVariantList{"Dry", "Loud"}));

    // Each label is reduced to one line: type, start, end, name, loop type, loop phase. A missing
    // value prints as nothing, so its separating space remains; that is why an unnamed marker at 1
    // ends in three spaces.
    QStringList seen;
    for (const auto& l : back->labels())
        seen << QString("%1 %2 %3 %4 %5 %6")
                    .arg(l->type())
                    .arg(l->start())
                    .arg(l->end())
                    .arg(l->valueForKey("name").toString(), l->valueForKey("loopType").toString(),
                         l->valueForKey("loopPhase").toString());
    // Loops are always written as sustain loops; the slice comes from its uuid chunk.
    EXPECT_EQ(seen, (QStringList{"marker 0.5 0.5 first  ", "marker 1 1   ", "region 0.25 0.75 verse  ",
                                 "loop 0.1 0.3 sustained forwardBackward sustain", "loop 0.3 0.4  none sustain",
                                 "slice 0.75 0.75   "}));
}

TEST_F(CAFFiles, HandMadeChunksReadAsStored)
{
    const QUuid loopUUID = QBLAudioFileCAFContent::loopMetadataUUID();
    // An 'rlbg' loop with flags 1 and three markers, then a region: the walk
    // steps by each region's own count.
    const QByteArray regions = chunk("regn", be32(0) + be32(2)
        + be32(5) + be32(1) + be32(3) + marker("rlbg", 4410, 6) + marker("rlen", 8820, 7) + marker("abcd", 1, 8)
        + be32(9) + be32(0) + be32(2) + marker("rbeg", 0, 10) + marker("rend", 44100, 11));
    // The "edit" marker must not become a label. The plain ones at frames 22050 and 441 do, the
    // first named through ID 1 and the second without a name.
    const QByteArray marks = chunk("mark", be32(0) + be32(3) + marker(nullptr, 22050, 1) + marker("edit", 100, 2)
                                               + marker(nullptr, 441, 3));
    // The explicit lengths are needed because the text contains zero bytes. The literal is split
    // before "78" because "\078" would be read as the octal escape \07 followed by an 8.
    const QByteArray loopMeta = uuidChunk(loopUUID, be32(3) + QByteArray("time signature\0" "78\0", 18)
                                                         + QByteArray("beat count\0" "\0", 12) + QByteArray("genre\0" "Rock\0", 11));
    // Slice count and positions use all 64 bits.
    const QByteArray slices = uuidChunk(QBLAudioFileCAFContent::sliceUUID(),
        be16(0) + be16(0) + be16(1) + be32(50) + be16(16) + be64(1) + be16(1) + be16(0) + be64(uint64_t(1) << 32));
    // A base note of 60.25 splits into note 60 and a detune of 25 cents. The next four bytes are
    // low note 10, high note 128, and velocities 1 and 127; 128 lies outside the note range and
    // must read as 0.
    const QByteArray inst = chunk("inst", f32(60.25f) + QByteArray("\x0a\x80\x01\x7f", 4) + f32(0) + QByteArray(16, '\0'));
    // The strings come after the markers and regions that refer to them, so names must be matched
    // by ID whatever the chunk order. The file has only four frames, yet the labels lie far beyond
    // them: positions are not clipped to the audio.
    handMade("chunks.caf", regions + marks + strings({{1, "half"}, {9, "whole"}}) + loopMeta + slices + inst);
    auto c = read("chunks.caf");
    ASSERT_TRUE(c);
    const auto& labels = c->labels();
    // Two markers, the loop, the region and the slice. The markers come first although their chunk
    // follows the regions.
    ASSERT_EQ(labels.size(), 5);
    EXPECT_EQ(labels[0]->type(), "marker");
    EXPECT_EQ(labels[0]->location(), 0.5);
    EXPECT_EQ(labels[0]->valueForKey("name").toString(), "half");
    EXPECT_FALSE(labels[1]->valueForKey("name").isValid());  // no strg entry for ID 3
    EXPECT_EQ(labels[2]->type(), "loop");
    EXPECT_EQ(labels[2]->valueForKey("loopPhase").toString(), "release");
    EXPECT_EQ(labels[2]->valueForKey("loopType").toString(), "none");
    // The loop's end marker holds a position, not a length: 8820 / 44100 = 0.2.
    EXPECT_EQ(labels[2]->end(), 0.2);
    EXPECT_EQ(labels[3]->type(), "region");
    EXPECT_EQ(labels[3]->valueForKey("name").toString(), "whole");
    EXPECT_EQ(labels[3]->end(), 1.0);
    EXPECT_EQ(labels[4]->type(), "slice");
    // If the position were cut to 32 bits, 2^32 would turn into 0.
    EXPECT_EQ(labels[4]->location(), double(uint64_t(1) << 32) / 44100);
    // "78" has no slash; an empty beat count is passed over.
    EXPECT_FALSE(c->metadata().contains("meterNumerator"));
    EXPECT_FALSE(c->metadata().contains("beats"));
    EXPECT_EQ(c->metadata().value("genre").toString(), "Rock");
    EXPECT_EQ(c->metadata().value("baseNote").toInt(), 60);
    EXPECT_EQ(c->metadata().value("detune").toInt(), 25);
    EXPECT_EQ(c->metadata().value("lowNote").toInt(), 10);
    EXPECT_EQ(c->metadata().value("highNote").toInt(), 0);  // a byte of 128 or more
}

TEST_F(CAFFiles, HostileCountsAndDamagedFilesAreBounded)
{
    const QByteArray huge = be32(0xFFFFFFFF);
    // Each tail claims far more entries than its bytes hold, so the reader must stop at the end of
    // the chunk and not trust the count. The string offset, UINT64_MAX - 2, would wrap round if
    // added to a base without a check. The last info key has neither a terminator nor a value.
    struct Case {
        const char* name;
        QByteArray tail;
    } cases[] = {
        {"mark", chunk("mark", be32(0) + huge + marker(nullptr, 1, 1))},
        {"regn", chunk("regn", be32(0) + huge + be32(1) + be32(0) + huge + marker("rbeg", 0, 2))},
        {"strg", chunk("strg", huge + be32(1) + be64(UINT64_MAX - 2) + QByteArray("x\0", 2))},
        {"info", chunk("info", huge + QByteArray("title\0x\0artist", 14))},
        {"uuid", uuidChunk(QBLAudioFileCAFContent::loopMetadataUUID(), huge + QByteArray("genre\0", 6))},
        {"slices", uuidChunk(QBLAudioFileCAFContent::sliceUUID(), QByteArray(12, '\0') + be64(UINT64_MAX))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto content = read(handMade(QString(c.name) + ".caf", c.tail));
        ASSERT_TRUE(content);
        // A single complete record may still be used; the claimed count must not create more
        // labels.
        EXPECT_LE(content->labels().size(), 1);
    }
    // The loop above wrote this file. The complete title pair is kept even though the entry after
    // it is cut short.
    EXPECT_EQ(read("info.caf")->metadata().value("title").toString(), "x");
}

TEST_F(CAFFiles, StructuralErrorsAndReadsAtTheEnd)
{
    const QByteArray header = "caff" + be16(1) + be16(0);
    const QByteArray data = chunk("data", be32(0) + QByteArray(8, '\x01'));
    // Code 1 means no description chunk, 2 no data chunk and 3 an unsupported layout. In the
    // open-ended case 12 bytes of audio remain after the edit count, which at 4 bytes a frame
    // gives 3 frames.
    struct Case {
        const char* name;
        QByteArray bytes;
        qint64 code;  // 0: parses
        uint64_t frames;
    } cases[] = {
        {"no-desc", header + data, 1, 0},
        {"no-data", header + desc(), 2, 0},
        // A type with a byte outside printable ASCII ends the walk.
        {"bad-type", header + desc() + QByteArray("da\x01a", 4) + be64(12) + QByteArray(12, '\0') + data, 2, 0},
        {"no-channels", header + desc(0) + data, 3, 0},
        {"12-bit", header + desc(2, 12) + data, 3, 0},
        // A data chunk of size -1 runs to the end of the file.
        {"open-data", header + desc() + QByteArray("data") + be64(UINT64_MAX) + be32(0) + QByteArray(12, '\x01'), 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(path(QString(c.name) + ".caf"), c.bytes));
        QBLErrorRef error;
        auto content = read(QString(c.name) + ".caf", &error);
        if (c.code == 0) {
            ASSERT_TRUE(content);
            EXPECT_EQ(content->frames(), c.frames);
            continue;
        }
        ASSERT_FALSE(content);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "QBLAudioFileCAFContentErrorDomain");
        EXPECT_EQ(error->code(), c.code);
    }

    // Coded audio without a packet fails with the media layer's error.
    const QByteArray aacDesc = chunk("desc", f64(44100) + QByteArray("aac ") + be32(0) + be32(0) + be32(1024) + be32(2) + be32(0));
    ASSERT_TRUE(writeFile(path("no-packets.caf"), header + aacDesc + chunk("data", be32(0))));
    QBLErrorRef codedError;
    EXPECT_FALSE(read("no-packets.caf", &codedError));
    ASSERT_TRUE(codedError);
    EXPECT_EQ(codedError->domain(), "QBLAudioFileCAFContentErrorDomain");
    // The parser's own codes are positive, so a negative one shows that the media layer's code was
    // passed on under the CAF domain.
    EXPECT_LT(codedError->code(), 0);

    auto content = read(handMade("four.caf", {}));
    ASSERT_TRUE(content);
    auto list = QBLAudioBufferList::withChannels(2, 8);
    // The 1 is placed so that the check after the read proves the buffer was overwritten. Reading
    // at frame 4 of 4 counts as success and leaves silence, not an error.
    list->setValue(1, 0, 0);
    EXPECT_TRUE(content->getAudio(*list, 4));
    EXPECT_EQ(list->valueAtFrame(0, 0), 0.0f);
    EXPECT_TRUE(content->getAudio(*list, 2));
    // From frame 2 only two of the four frames remain, so the list is shortened to what was read.
    // Callers must use its frame count afterwards, not the size they asked for.
    EXPECT_EQ(list->frames(), 2u);
    // A list whose channel count differs from the file's is refused, under a different error
    // domain from the parsing errors above.
    auto mono = QBLAudioBufferList::withChannels(1, 8);
    QBLErrorRef error;
    EXPECT_FALSE(content->getAudio(*mono, 0, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLAudioFileContentErrorDomain");
    EXPECT_EQ(error->code(), 1);
}

namespace {

// The second channel has twice the frequency of the first, so swapped channels are noticed. The
// same frame count gives the same samples, which lets a test build its expected values anew.
std::shared_ptr<QBLAudioBufferList> tones(uint64_t frames)
{
    auto list = QBLAudioBufferList::withChannels(2, frames);
    for (uint64_t f = 0; f < frames; ++f)
        for (uint64_t c = 0; c < 2; ++c)
            list->setValue(float(0.4 * std::sin(0.05 * double(f) * double(c + 1))), f, c);
    return list;
}

// Rounds to steps of 1 / 2^(bits - 1), 1/32768 at 16 bits, so that a lossless codec can return the
// values exactly. It changes the list it is given and returns that same list.
std::shared_ptr<QBLAudioBufferList> quantized(std::shared_ptr<QBLAudioBufferList> list, int bits)
{
    const double scale = std::ldexp(1.0, bits - 1);
    for (uint64_t f = 0; f < list->frames(); ++f)
        for (uint64_t c = 0; c < list->numberOfChannels(); ++c)
            list->setValue(float(std::round(double(list->valueAtFrame(f, c)) * scale) / scale), f, c);
    return list;
}

// Copies the bytes as they are, so the input must be in the host's byte order; the caller asks
// FFmpeg for f32le. Bytes after the last whole float are ignored.
std::vector<float> floats(const QByteArray& raw)
{
    std::vector<float> out(size_t(raw.size()) / 4);
    std::memcpy(out.data(), raw.constData(), out.size() * 4);
    return out;
}

}  // namespace

TEST_F(CAFFiles, AACIsReadAlignedWithFFmpegAndExactInLength)
{
    const uint64_t frames = 30000;
    auto w = writer(0);
    w->setEncoding(kAudioFormatMPEG4AAC);
    w->setBitrate(128000);
    auto source = tones(frames);
    // Blocks that do not fill whole packets.
    QList<std::shared_ptr<QBLAudioBufferList>> blocks;
    // Gives four blocks of 7000 frames and a last one of 2000.
    for (uint64_t at = 0; at < frames; at += 7000) {
        const uint64_t n = std::min<uint64_t>(7000, frames - at);
        auto block = QBLAudioBufferList::withChannels(2, n);
        for (uint64_t f = 0; f < n; ++f)
            for (uint64_t c = 0; c < 2; ++c)
                block->setValue(source->valueAtFrame(at + f, c), f, c);
        blocks.append(block);
    }
    QBLErrorRef error;
    ASSERT_TRUE(write(*w, blocks, "aac.caf", &error)) << error->localizedDescription().toStdString();

    const QJsonObject stream = ffprobe(path("aac.caf"), "streams");
    EXPECT_EQ(stream.value("codec_name").toString(), "aac");
    int code = 0;
    // FFmpeg keeps the priming and the padding of the last packet.
    const auto theirs = floats(run("ffmpeg", {"-v", "error", "-i", path("aac.caf"), "-f", "f32le", "-ac", "2", "-"}, &code));
    ASSERT_EQ(code, 0);
    // 2048 values are one AAC packet of 1024 stereo frames, so the output must consist of whole
    // packets.
    ASSERT_EQ(theirs.size() % 2048, 0u);

    auto back = read("aac.caf", &error);
    ASSERT_TRUE(back) << error->localizedDescription().toStdString();
    EXPECT_EQ(back->encoding(), kAudioFormatMPEG4AAC);
    EXPECT_EQ(back->frames(), frames);
    auto all = QBLAudioBufferList::withChannels(2, frames);
    ASSERT_TRUE(back->getAudio(*all, 0));
    double worst = 0;
    // The reader removes the 1024 priming frames that FFmpeg keeps, so our frame f matches
    // FFmpeg's frame f + 1024. Without that offset the two would be a whole packet apart.
    for (uint64_t f = 0; f < frames; ++f)
        for (uint64_t c = 0; c < 2; ++c)
            worst = std::max(worst, std::abs(double(all->valueAtFrame(f, c)) - theirs[(f + 1024) * 2 + c]));
    EXPECT_LT(worst, 1e-6);
    // Aligned with the source: the coding error is least at lag 0.
    auto misfit = [&](int lag) {
        double sum = 0;
        // Leaving out 2100 frames at both ends keeps the shifted index inside the source and the
        // start and end of the coding out of the sum. The condition adds instead of subtracting,
        // to avoid unsigned underflow.
        for (uint64_t f = 2100; f + 2100 < frames; ++f) {
            const double e = double(all->valueAtFrame(f, 0)) - source->valueAtFrame(uint64_t(int64_t(f) + lag), 0);
            sum += e * e;
        }
        return sum;
    };
    // One frame off in either direction must fit worse, and two frames off at least twice as
    // badly, so an alignment error of a single frame fails the test.
    const double aligned = misfit(0);
    for (int lag : {-1, 1})
        EXPECT_LT(aligned, misfit(lag)) << lag;
    for (int lag : {-2, 2})
        EXPECT_LT(aligned * 2, misfit(lag)) << lag;

    // The fixed seed repeats the same 200 positions on each run. Decoding an AAC packet depends on
    // the one before it, so a jump must still give exactly the samples of the single full read. At
    // 1500 frames, a read that is not cut short by the end spans more than one packet.
    QRandomGenerator random(5);
    auto some = QBLAudioBufferList::withChannels(2, 1500);
    for (int i = 0; i < 200; ++i) {
        const uint64_t at = random.bounded(quint32(frames));
        ASSERT_TRUE(back->getAudio(*some, at));
        // A start in the last 1500 frames yields a shorter list, so the loop runs over the frames
        // actually returned.
        for (uint64_t f = 0; f < some->frames(); ++f)
            ASSERT_EQ(some->valueAtFrame(f, 1), all->valueAtFrame(at + f, 1)) << "read " << i << " at " << at;
    }
}

TEST_F(CAFFiles, AppleLosslessWrittenHereIsLosslessInLibsndfileAndFFmpeg)
{
    for (const int bits : {16, 20, 24}) {
        SCOPED_TRACE(bits);
        auto w = writer(bits);
        w->setEncoding(kAudioFormatAppleLossless);
        const QString file = QString("alac%1.caf").arg(bits);
        ASSERT_TRUE(write(*w, {quantized(tones(5000), bits), quantized(tones(3333), bits)}, file));
        auto back = read(file);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->frames(), 8333u);
        // A 20-bit file reports a depth of 24, so the samples are compared at the width that was
        // written, not at the reported one.
        EXPECT_EQ(back->bitDepth(), bits == 16 ? 16u : 24u);
        const auto ours = decoded(*back, bits);
        std::vector<int32_t> expected;
        // The blocks are generated again, not taken from the writer, so the expected values do not
        // depend on what writing did to its input.
        const auto a = quantized(tones(5000), bits), b = quantized(tones(3333), bits);
        for (const auto& list : {a, b})
            for (uint64_t f = 0; f < list->frames(); ++f)
                for (uint64_t c = 0; c < 2; ++c)
                    expected.push_back(int32_t(std::lround(double(list->valueAtFrame(f, c)) * std::ldexp(1.0, bits - 1))));
        EXPECT_EQ(ours, expected);
        int code = 0;
        run("sndfile-convert", {"-pcm32", path(file), path(file + ".raw")}, &code);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(shifted(integers(readFile(path(file + ".raw")), 4), bits), expected);
        const auto ffmpeg = integers(run("ffmpeg", {"-v", "error", "-i", path(file), "-f", "s32le", "-"}, &code), 4);
        ASSERT_EQ(code, 0);
        // FFmpeg may return more than the 8333 frames, so only the first 16666 values count. This
        // size matches only if at least that many arrived.
        EXPECT_EQ(std::vector<int32_t>(ffmpeg.begin(), ffmpeg.begin() + std::min<size_t>(ffmpeg.size(), expected.size())).size(),
                  expected.size());
        EXPECT_EQ(shifted(std::vector<int32_t>(ffmpeg.begin(), ffmpeg.begin() + qsizetype(expected.size())), bits), expected);
    }
    // Writing Apple Lossless at 32 bits is refused with code 5, although a 32-bit file made by
    // libsndfile can be read.
    auto w = writer(32);
    w->setEncoding(kAudioFormatAppleLossless);
    QBLErrorRef error;
    EXPECT_FALSE(write(*w, *signal(2, 10, 16, 1), "alac32.caf", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLAudioFileCAFContentErrorDomain");
    EXPECT_EQ(error->code(), 5);
}
