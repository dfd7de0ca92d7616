/*
 * Checks the Wave64 reader and writer by comparing what is read back with what sox, ffmpeg,
 * ffprobe and sndfile-info make of the same files. A configured writer produces a file in the
 * test's folder, and read() parses it into a second object, so metadata and labels are seen as the
 * file holds them. Tests that look at raw bytes rely on the Wave64 layout: 40 bytes of file
 * header, then chunks that start with a 16-byte identifier and an 8-byte size, which counts these
 * 24 bytes too.
 */
#include "project/files/QBLAudioFileWAV64Content.h"

#include "project/core/QBLAudioStreamDescription.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"

#include "FilesTestSupport.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMap>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>

using namespace FilesTest;

namespace {

class WAV64Files : public FormatFiles {
protected:
    std::shared_ptr<QBLAudioFileWAV64Content> read(const QString& name, QBLErrorRef* error = nullptr)
    {
        return parsed<QBLAudioFileWAV64Content>(name, error);
    }
};

}  // namespace

TEST_F(WAV64Files, OtherToolsReadWhatWeWriteAndWeReadSox)
{
    QBLAudioFileWAV64Content writer;
    writer.setEncoding(kAudioFormatLinearPCM);
    writer.setBitDepth(24);
    writer.setSampleRate(48000);
    writer.setNumberOfChannels(2);
    writer.metadata().insert("name", "Title");
    writer.metadata().insert("description", "Desc");
    // Only the date part of this value and only the time part of the next one come back, as the
    // texts 2026-12-12 and 08:09:10.
    writer.metadata().insert("originationDate", QDateTime(QDate(2026, 12, 12), QTime(0, 0)));
    writer.metadata().insert("originationTime", QDateTime(QDate(2000, 1, 1), QTime(8, 9, 10)));
    auto region = QBLAudioLabel::labelOfType("region");
    region->setLocation(1.5);
    region->setLength(2);
    region->setValueForKey("name", "Reg");
    // Because of the loopType, the region comes back as two labels, a region and a loop: two
    // labels written here are three when read.
    region->setValueForKey("loopType", "forward");
    auto marker = QBLAudioLabel::labelOfType("marker");
    marker->setLocation(0.25);
    marker->setValueForKey("name", "abc");
    writer.labels() = {region, marker};
    const auto samples = signal(2, 1001, 24, 11);
    ASSERT_TRUE(write(writer, *samples, "ours.w64"));
    // After the write the name is gone from the writer's own metadata, so the tags have to be
    // checked on the object that is read back.
    EXPECT_FALSE(writer.metadata().contains("name"));

    const QByteArray bytes = readFile(path("ours.w64"));
    // The size that follows the 16-byte file identifier covers the whole file, its own header
    // included.
    EXPECT_EQ(bytes.mid(16, 8), le64(uint64_t(bytes.size())));
    // The data chunk ends the file, without padding.
    EXPECT_EQ(bytes.mid(bytes.size() - 6006 - 24, 24), QByteArray("data\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 16) + le64(6006 + 24));
    // The marker's name of three characters: size 8, six bytes and a terminator.
    EXPECT_TRUE(bytes.contains(le32(8) + le32(0) + QByteArray("a\0b\0c\0\0\0", 8)));

    int code = 0;
    const auto sox = integers(run("sox", {path("ours.w64"), "-t", "s32", "-"}, &code), 4);
    ASSERT_EQ(code, 0);
    std::vector<int32_t> soxScaled;
    // sox puts 24-bit samples into the upper bits of its 32-bit output, so a shift by 8 brings
    // them back to the range of decoded().
    for (int32_t v : sox)
        soxScaled.push_back(v >> 8);
    auto back = read("ours.w64");
    ASSERT_TRUE(back);
    EXPECT_EQ(soxScaled, decoded(*back, 24));
    // Ties the result to the source signal and not just to sox. Frame 3, channel 1 is at index 3 *
    // 2 + 1 = 7, and 8388608 is 2^23, full scale at 24 bits.
    EXPECT_EQ(int32_t(std::lround(samples->valueAtFrame(3, 1) * 8388608.0)), decoded(*back, 24)[7]);
    const QJsonObject stream = QJsonDocument::fromJson(run("ffprobe", {"-v", "error", "-show_streams", "-of", "json",
                                                                       path("ours.w64")}, &code))
                                   .object().value("streams").toArray().at(0).toObject();
    EXPECT_EQ(stream.value("codec_name").toString(), "pcm_s24le");
    EXPECT_EQ(stream.value("channels").toInt(), 2);
    const QString info = QString::fromUtf8(run("sndfile-info", {path("ours.w64")}, &code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(info.contains("Frames      : 1001")) << info.toStdString();

    // Labels, the summary list and the broadcast dates come back.
    EXPECT_EQ(back->metadata().value("name"), "Title");
    EXPECT_EQ(back->metadata().value("description"), "Desc");
    EXPECT_EQ(back->metadata().value("originationDate"), "2026-12-12");
    EXPECT_EQ(back->metadata().value("originationTime"), "08:09:10");
    int regions = 0, markers = 0, loops = 0;
    for (const auto& label : back->labels()) {
        if (label->type() == "region") {
            ++regions;
            EXPECT_DOUBLE_EQ(label->location(), 1.5);
            EXPECT_DOUBLE_EQ(label->length(), 2.0);
            EXPECT_EQ(label->valueForKey("name"), "Reg");
        } else if (label->type() == "marker") {
            ++markers;
            EXPECT_DOUBLE_EQ(label->location(), 0.25);
            EXPECT_EQ(label->valueForKey("name"), "abc");
            EXPECT_EQ(label->valueForKey("id"), QVariant(qint64(2)));  // markers first, after the loop id 1
        } else if (label->type() == "loop") {
            ++loops;
        }
    }
    EXPECT_EQ(regions, 1);
    EXPECT_EQ(markers, 1);
    EXPECT_EQ(loops, 1);

    // The text dates read back are written again unchanged.
    QBLAudioFileWAV64Content again;
    again.setBitDepth(16);
    again.setSampleRate(48000);
    again.setNumberOfChannels(1);
    // The dates are texts now, not QDateTime values as in the first write, so the writer has to
    // accept both forms.
    again.metadata() = back->metadata();
    ASSERT_TRUE(write(again, *signal(1, 10, 16, 11), "again.w64"));
    auto third = read("again.w64");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->metadata().value("originationDate"), "2026-12-12");
    EXPECT_EQ(third->metadata().value("originationTime"), "08:09:10");

    // sox's Wave64.
    run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", path("sox.w64"), "synth", "0.1", "sine", "440"}, &code);
    ASSERT_EQ(code, 0);
    auto soxFile = read("sox.w64");
    ASSERT_TRUE(soxFile);
    EXPECT_EQ(soxFile->frames(), 4410u);
    const auto soxDecoded = integers(run("sox", {path("sox.w64"), "-t", "s16", "-"}, &code), 2);
    EXPECT_EQ(soxDecoded, decoded(*soxFile, 16));
    EXPECT_TRUE(QBLAudioFileWAV64Content::supportsURL(url("sox.w64")));
    // The copy has the same bytes, so only its extension can change the answer.
    QFile::copy(path("sox.w64"), path("sox.wav"));
    EXPECT_FALSE(QBLAudioFileWAV64Content::supportsURL(url("sox.wav")));
}

TEST_F(WAV64Files, ToolsReadExactlyTheFramesWrittenAtEveryDepth)
{
    // 1001 frames: no depth and channel count below ends the data on 8 bytes,
    // and libsndfile and sox round the data size up to 8 bytes. Labels bring
    // the chunks that are written around the data.
    struct Format {
        const char* name;
        uint32_t encoding;
        bool isFloat;
        uint64_t bits;
    } formats[] = {{"8-bit", kAudioFormatLinearPCM, false, 8},       {"16-bit", kAudioFormatLinearPCM, false, 16},
                   {"24-bit", kAudioFormatLinearPCM, false, 24},     {"32-bit", kAudioFormatLinearPCM, false, 32},
                   {"32-bit float", kAudioFormatLinearPCM, true, 32}, {"64-bit float", kAudioFormatLinearPCM, true, 64},
                   {"mu-law", kAudioFormatULaw, false, 8}};
    // With 8-bit mono, 1001 bytes rounded up to 1008 would show as 7 extra frames in a tool that
    // takes the padding for samples.
    constexpr uint64_t frames = 1001;
    QMap<uint64_t, QStringList> files;  // by channel count
    // ffmpeg takes its inputs before its outputs, so the two argument lists grow separately and
    // are joined at the call.
    QStringList ffmpeg{"-v", "error", "-y"}, outputs;
    for (const Format& f : formats)
        for (const uint64_t channels : {1, 3})
            for (const bool labelled : {false, true}) {
                const QString name = QString("%1-%2%3.w64").arg(f.name).arg(channels).arg(labelled ? "-labelled" : "");
                const std::string what = name.toStdString();
                QBLAudioFileWAV64Content writer;
                writer.setEncoding(f.encoding);
                writer.setFloatingPoint(f.isFloat);
                writer.setBitDepth(f.bits);
                writer.setSampleRate(8000);
                writer.setNumberOfChannels(channels);
                if (labelled) {
                    auto region = QBLAudioLabel::labelOfType("region");
                    region->setLocation(0.01);
                    region->setLength(0.02);
                    region->setValueForKey("loopType", "forward");
                    auto slice = QBLAudioLabel::labelOfType("slice");
                    slice->setLocation(0.05);
                    writer.labels() = {region, QBLAudioLabel::labelOfType("marker"), slice};
                    writer.metadata().insert("tempo", 96.0);
                    writer.metadata().insert("name", "Take");
                }
                ASSERT_TRUE(write(writer, *signal(channels, frames, 8, 5), name)) << what;
                auto back = read(name);
                ASSERT_TRUE(back) << what;
                EXPECT_EQ(back->frames(), frames) << what;
                if (labelled) {
                    EXPECT_EQ(back->metadata().value("tempo").toDouble(), 96.0) << what;
                    EXPECT_EQ(back->labels().size(), 4) << what;  // region, loop, marker, slice
                }
                files[channels].append(path(name));
                ffmpeg += {"-i", path(name)};
                // Each output adds five entries, so outputs.size() / 5 is the index of the input
                // just added: 0 for the first file, 5 / 5 = 1 for the second. An argument more or
                // less here needs another divisor.
                outputs += {"-map", QString("%1:a").arg(outputs.size() / 5), "-f", "s32le", path(name + ".raw")};
            }

    // One run of each tool for all files: libsndfile and ffmpeg per file,
    // sox over each channel count's files in sequence.
    int code = 0;
    const QString info = QString::fromUtf8(run("sndfile-info", files[1] + files[3], &code));
    EXPECT_EQ(code, 0);
    for (const QString& file : files[1] + files[3]) {
        const qsizetype at = info.indexOf("File : " + file + "\n");
        ASSERT_GE(at, 0) << file.toStdString();
        // The report on one file runs to the next file line, or to the end for the last file,
        // where mid() gets -1. The newline after 1001 keeps a longer number from matching.
        const qsizetype next = info.indexOf("File : ", at + 1);
        EXPECT_TRUE(info.mid(at, next < 0 ? -1 : next - at).contains("Frames      : 1001\n")) << file.toStdString();
    }
    run("ffmpeg", ffmpeg + outputs, &code);
    EXPECT_EQ(code, 0);
    // s32le takes 4 bytes a sample, so three channels give 1001 * 3 * 4 = 12012 bytes whatever the
    // depth of the source file.
    for (const uint64_t channels : {1, 3})
        for (const QString& file : files[channels])
            EXPECT_EQ(uint64_t(QFileInfo(file + ".raw").size()), frames * channels * 4) << file.toStdString();
    // sox joins its inputs into one stream, which needs equal channel counts, hence the grouping.
    // Seven formats with and without labels are 14 files, so mono gives 1001 * 1 * 4 * 14 = 56056
    // bytes, and a single extra frame would show.
    for (const uint64_t channels : {1, 3}) {
        const QByteArray sox = run("sox", files[channels] + QStringList{"-t", "s32", "-"}, &code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(uint64_t(sox.size()), frames * channels * 4 * uint64_t(files[channels].size())) << channels;
    }
}

TEST_F(WAV64Files, BitDepthsOfCodedSamplesAreForced)
{
    // asked goes to the writer and written is what the file must hold: mu-law asked for at 16 bits
    // becomes 8, float at 24 becomes 32, and float at 64 stays. tag is the format code expected in
    // the file.
    struct Case {
        uint32_t encoding;
        bool isFloat;
        uint64_t asked, written;
        uint16_t tag;
    } cases[] = {{kAudioFormatULaw, false, 16, 8, 7}, {kAudioFormatLinearPCM, true, 24, 32, 3},
                 {kAudioFormatLinearPCM, true, 64, 64, 3}};
    int index = 0;
    for (const Case& c : cases) {
        const QString name = QString("coded%1.w64").arg(index++);
        QBLAudioFileWAV64Content writer;
        writer.setEncoding(c.encoding);
        writer.setFloatingPoint(c.isFloat);
        writer.setBitDepth(c.asked);
        writer.setSampleRate(8000);
        writer.setNumberOfChannels(1);
        QBLErrorRef error;
        ASSERT_TRUE(write(writer, *signal(1, 5, 8, 11), name, &error)) << c.asked << " " << (error ? error->description().toStdString() : "");
        auto back = read(name);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->bitDepth(), c.written);
        // The format tag is the first field of the format chunk, at 40 bytes of file header + 24
        // of chunk header = 64. It has two bytes, lowest first, and the tags used here fit in the
        // first.
        EXPECT_EQ(readFile(path(name)).mid(64, 2), QByteArray(1, char(c.tag)) + QByteArray(1, '\0'));
        EXPECT_EQ(decoded(*back, 8), decoded(*read(name), 8));
        int code = 0;
        run("sndfile-info", {path(name)}, &code);
        EXPECT_EQ(code, 0);
    }
}

TEST_F(WAV64Files, DamagedFilesGiveErrors)
{
    QBLAudioFileWAV64Content writer;
    writer.setBitDepth(16);
    writer.setSampleRate(8000);
    writer.setNumberOfChannels(1);
    writer.metadata().insert("name", "n");
    auto marker = QBLAudioLabel::labelOfType("marker");
    writer.labels().append(marker);
    ASSERT_TRUE(write(writer, *signal(1, 50, 16, 11), "full.w64"));
    const QByteArray full = readFile(path("full.w64"));
    // Cut anywhere after the data chunk's header, the file reads the whole
    // frames that are left; cut before, it fails.
    const auto whole = decoded(*read("full.w64"), 16);
    // 50 mono frames of 2 bytes are the last 100 bytes of the file. The assertion on the chunk
    // name guards this offset, which the whole loop depends on.
    const qsizetype samplesAt = full.size() - 100;
    ASSERT_EQ(full.mid(samplesAt - 24, 4), "data");
    // Starting at 0 covers the empty file as well.
    for (qsizetype n = 0; n < full.size(); n += 5) {
        ASSERT_TRUE(writeFile(path("cut.w64"), full.left(n)));
        QBLErrorRef error;
        auto content = read("cut.w64", &error);
        if (n < samplesAt) {
            EXPECT_FALSE(content) << n;
            ASSERT_TRUE(error) << n;
            EXPECT_EQ(error->domain(), "QBLAudioFileWAV64ContentErrorDomain") << n;
            continue;
        }
        ASSERT_TRUE(content) << n;
        // The division drops a half sample at the end: 7 bytes left of the data give 3 frames.
        const uint64_t frames = uint64_t(n - samplesAt) / 2;
        EXPECT_EQ(content->frames(), frames) << n;
        auto list = QBLAudioBufferList::withChannels(1, 64);
        EXPECT_TRUE(content->getAudio(*list, 0));
        EXPECT_EQ(decoded(*content, 16), std::vector<int32_t>(whole.begin(), whole.begin() + qsizetype(frames))) << n;
    }
    // A marker count far beyond the chunk, and a size below the header.
    QByteArray hostile = full;
    const qsizetype markerAt = hostile.indexOf(QByteArray("\x56\x62\xf7\xab", 4));
    ASSERT_GT(markerAt, 0);
    // Skipping the 24-byte chunk header leads to the marker count. The reader has to limit it by
    // the chunk's real size and still open the file.
    hostile.replace(markerAt + 24, 4, le32(0x7FFFFFFF));
    ASSERT_TRUE(writeFile(path("hostile.w64"), hostile));
    EXPECT_TRUE(read("hostile.w64"));
    hostile = full;
    // The first chunk starts at byte 40 and its size is 16 bytes further on. As a size includes
    // the 24-byte header, 3 is impossible, and stepping on by it would land inside the same
    // header, so the file must be refused.
    hostile.replace(40 + 16, 8, le64(3));
    ASSERT_TRUE(writeFile(path("small.w64"), hostile));
    QBLErrorRef error;
    EXPECT_FALSE(read("small.w64", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->domain(), "QBLAudioFileWAV64ContentErrorDomain");
}
