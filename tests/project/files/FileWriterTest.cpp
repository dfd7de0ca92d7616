/*
 * Renders known samples through QBLAudioFileWriterAudioProcessor and checks the files it leaves
 * behind. The stream built in SetUp has two processors: the writer is the render head and draws
 * its blocks from a generator that plays a fixed table. Since a sample depends only on its time
 * and channel, a test can ask the generator for the expected value after the render and compare it
 * with what sox, ffmpeg or QBLAudioFileReader decodes. The remaining tests cover file names,
 * cancellation, clean-up, refused settings and the number of frames written when a tail is kept.
 */
#include "project/files/QBLAudioFileWriterAudioProcessor.h"

#include "platform/foundation/Operation.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLBufferList.h"
#include "project/files/QBLAudioFileReader.h"

#include "FilesTestSupport.h"

#include <QDir>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cmath>

using namespace FilesTest;

namespace {

// Plays a table of sample values: channel c of frame t is
// table[(t * channels + c) mod size], silent from `silentFrom` on.
class FilesTestGenerator : public QBLAudioProcessor {
public:
    QBL_CLASS(FilesTestGenerator)
    bool initializeForRender(QBLErrorRef*) override { return true; }
    // Values are taken from the sample time of the block and not from a running counter. The
    // output therefore does not change with the block size, and a range that starts late gets the
    // samples belonging to that time.
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info) override
    {
        const uint64_t channels = buffer.numberOfChannels();
        for (uint64_t c = 0; c < channels; ++c)
            for (uint64_t f = 0; f < buffer.frames(); ++f)
                buffer.channel(c)[f] = value(info.sampleTime() + int64_t(f), c, channels);
        // With cancelAfterBlocks at 0 the condition stops early and blocks is not even counted.
        // Otherwise the cancel happens once, on the block whose number matches, while the render
        // is under way.
        if (cancelAfterBlocks && ++blocks == cancelAfterBlocks)
            if (auto job = operation.lock())
                job->cancel();
    }
    float value(int64_t t, uint64_t c, uint64_t channels) const
    {
        if (t >= silentFrom || t < 0)
            return 0;
        // Channels are interleaved in the table: with 2 channels, frame 3 of channel 1 reads entry
        // 7.
        return table[size_t((uint64_t(t) * channels + c) % table.size())];
    }
    std::vector<float> table{0.0f};
    int64_t silentFrom = INT64_MAX;
    int cancelAfterBlocks = 0;
    int blocks = 0;
    // Held weakly, so the generator does not keep the operation alive; once it is gone, cancelling
    // does nothing.
    std::weak_ptr<Operation> operation;
};
// The stream description in SetUp names this class by a string, so it has to be registered to be
// found.
QBL_REGISTER_CLASS(FilesTestGenerator, QBLAudioProcessor);

// 16-bit grid values (exact in every linear format).
std::vector<float> gridTable(int bits)
{
    // 10007 is prime, so the table does not repeat in step with the block size or the number of
    // channels, and a swapped or shifted block shows up as mismatches. The fixed seed gives the
    // same samples on each run.
    std::vector<float> t(10007);
    QRandomGenerator random(17);
    // With 16 bits the scale is 32768 and the values run from -1 to 32767/32768. At 24 bits they
    // still fit the 24-bit significand of a float, so nothing is rounded before the writer sees
    // it.
    const double scale = std::ldexp(1.0, bits - 1);
    for (float& v : t)
        v = float(double(int64_t(random.generate64() % (uint64_t(1) << bits)) - int64_t(scale)) / scale);
    return t;
}

// The 256 levels of a G.711 law as sox decodes them, repeated in random order.
std::vector<float> lawTable(const char* soxType)
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    // sox decodes the 256 possible code bytes to 16-bit levels. A table made of such levels can go
    // through the lossy law and come back unchanged, which lets the law formats be compared
    // exactly too.
    const std::vector<int32_t> levels =
        integers(run("sox", {"-t", soxType, "-r", "8000", "-c", "1", "-", "-t", "s16", "-"}, nullptr, bytes), 2);
    std::vector<float> t(10007);
    QRandomGenerator random(23);
    // If sox returned nothing, zeros are used so that no index is drawn from an empty list.
    for (float& v : t)
        v = levels.empty() ? 0.0f : float(levels[random.bounded(int(levels.size()))]) / 32768.0f;
    return t;
}

class FileWriter : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<QBLAudioStream> stream;
    std::shared_ptr<QBLAudioFileWriterAudioProcessor> writer;
    std::shared_ptr<FilesTestGenerator> generator;

    // Builds a new stream with the default settings: 16-bit stereo AU at 8000 Hz, covering one
    // second. RefusedSettings calls it again for each case to drop the previous settings. The
    // folder is not replaced, so files from an earlier render stay in it.
    void SetUp() override
    {
        const QVariantMap description{
            {"processors", QVariantList{QVariantMap{{"class", "QBLAudioFileWriterAudioProcessor"},
                                                    {"identifier", "writer"},
                                                    {"isRenderHead", true}},
                                        QVariantMap{{"class", "FilesTestGenerator"}, {"identifier", "generator"}}}},
            {"connections", QVariantList{QVariantMap{{"identifier", "toWriter"}, {"input", "generator"}, {"output", "writer"}}}}};
        QBLErrorRef error;
        stream = QBLAudioStream::withDescription(description, &error);
        ASSERT_TRUE(stream) << (error ? error->description().toStdString() : "");
        writer = std::dynamic_pointer_cast<QBLAudioFileWriterAudioProcessor>(stream->processorWithIdentifier("writer"));
        generator = std::dynamic_pointer_cast<FilesTestGenerator>(stream->processorWithIdentifier("generator"));
        ASSERT_TRUE(writer && generator);
        writer->setBaseDirectory(QUrl::fromLocalFile(dir.path()));
        writer->setBaseFilename("B");
        writer->setFormat("AU File");
        writer->setEncoding(kAudioFormatLinearPCM);
        writer->setBitDepth(16);
        writer->setSampleRate(8000);
        writer->setNumberOfChannels(2);
        writer->setRange({0, 1});
    }

    // Does a complete render: start returns after the work is done or has failed. stop and
    // uninitialize also run after a failure, so the checks for leftover files see the state after
    // clean-up.
    bool render(QBLErrorRef* error = nullptr)
    {
        const bool ok = stream->initialize(error) && stream->start(error);
        stream->stop();
        stream->uninitialize();
        return ok;
    }

    // Hidden files are listed as well, because the writer's temporary file has a name that begins
    // with a dot and would otherwise go unnoticed.
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
};

struct Target {
    const char* name;
    const char* format;
    uint32_t encoding;
    int bits;
    bool isFloat;
    uint64_t channels;
    const char* ffprobeCodec;  // null: headerless
    const char* sndfileEncoding;
};

TEST_F(FileWriter, RendersTenSecondsBitExactlyToEveryAuEncodingAndVox)
{
    const Target targets[] = {
        {"16-bit", "AU File", kAudioFormatLinearPCM, 16, false, 2, "pcm_s16be", "16-bit linear PCM"},
        {"24-bit", "AU File", kAudioFormatLinearPCM, 24, false, 2, "pcm_s24be", "24-bit linear PCM"},
        {"32-bit float", "AU File", kAudioFormatLinearPCM, 32, true, 2, "pcm_f32be", "32-bit float"},
        {"µ-law", "AU File", kAudioFormatULaw, 8, false, 2, "pcm_mulaw", "u-law"},
        {"A-law", "AU File", kAudioFormatALaw, 8, false, 2, "pcm_alaw", "A-law"},
        {"VOX", "VOX Audio File", kAudioFormatULaw, 8, false, 1, nullptr, nullptr},
    };
    const uint64_t frames = 441000;
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        const bool law = t.encoding != kAudioFormatLinearPCM;
        // The table must hold values the target can store without loss: decoded law levels for the
        // two laws, a 24-bit grid for 24-bit files, and a 16-bit grid for 16-bit and for float.
        generator->table = law ? lawTable(t.encoding == kAudioFormatULaw ? "ul" : "al") : gridTable(t.bits == 24 ? 24 : 16);
        writer->setFormat(t.format);
        writer->setEncoding(t.encoding);
        writer->setBitDepth(uint64_t(t.bits));
        writer->setFloatingPoint(t.isFloat);
        writer->setSampleRate(44100);
        writer->setNumberOfChannels(t.channels);
        writer->setRange({0, 10});
        writer->setRenderFrames(0);
        QBLErrorRef error;
        ASSERT_TRUE(render(&error)) << (error ? error->description().toStdString() : "");
        EXPECT_EQ(writer->progress(), 1.0f);
        const QString path = writer->resultURL().toLocalFile();
        EXPECT_EQ(QFileInfo(path).fileName(), t.ffprobeCodec ? "B.au" : "B.vox");

        QStringList soxIn;
        if (t.ffprobeCodec) {
            const QString probe = run("ffprobe", {"-v", "error", "-show_entries",
                                                  "stream=codec_name,sample_rate,channels,duration_ts", "-of", "compact", path});
            EXPECT_TRUE(probe.contains(QStringLiteral("codec_name=%1|sample_rate=44100|channels=2|duration_ts=441000")
                                           .arg(t.ffprobeCodec)))
                << probe.toStdString();
            const QString info = run("sndfile-info", {path});
            EXPECT_TRUE(info.contains(t.sndfileEncoding) && info.contains("Frames      : 441000") &&
                        info.contains("Sample Rate : 44100") && info.contains("Channels    : 2"))
                << info.toStdString();
            const QString soxInfo = run("sox", {"--i", path});
            EXPECT_TRUE(soxInfo.contains("Channels       : 2") && soxInfo.contains("Sample Rate    : 44100") &&
                        soxInfo.contains("= 441000 samples"))
                << soxInfo.toStdString();
            soxIn = {path};
        } else {
            // Without a header the file is one byte for each mono frame, so its size is the frame
            // count. sox has to be told type, rate and channels on the next line for the same
            // reason.
            EXPECT_EQ(QFileInfo(path).size(), qint64(frames));
            soxIn = {"-t", "ul", "-r", "44100", "-c", "1", path};
        }

        // This is the sample width after decoding, not in the file: the 8-bit law formats are
        // expanded to 16 bits and compared at that width.
        const int width = t.isFloat ? 4 : (t.bits == 24 ? 3 : 2);
        const QByteArray raw =
            t.isFloat ? run("ffmpeg", {"-v", "error", "-i", path, "-f", "f32le", "-"})
                      : run("sox", soxIn + QStringList{"-t", width == 3 ? "s24" : "s16", "-"});
        // Must come before the loops, which index the decoded samples by the expected count and
        // would run past the end of a short result.
        ASSERT_EQ(uint64_t(raw.size()), frames * t.channels * uint64_t(width));
        int mismatches = 0;
        if (t.isFloat) {
            const float* f = reinterpret_cast<const float*>(raw.constData());
            for (uint64_t i = 0; i < frames * t.channels; ++i)
                mismatches += f[i] != generator->value(int64_t(i / t.channels), i % t.channels, t.channels);
        } else {
            // Sample i belongs to frame i / channels and channel i % channels, so in stereo sample
            // 5 is frame 2, channel 1. Multiplying by 32768 or 8388608 turns the table value into
            // the integer that should have been stored. Mismatches are counted so that a bad file
            // gives one failure and not thousands.
            const std::vector<int32_t> ints = integers(raw, width);
            const double scale = std::ldexp(1.0, 8 * width - 1);
            for (uint64_t i = 0; i < frames * t.channels; ++i)
                mismatches += double(generator->value(int64_t(i / t.channels), i % t.channels, t.channels)) * scale !=
                              double(ints[i]);
        }
        EXPECT_EQ(mismatches, 0);
        // Removing the result lets the next AU target be called B.au again, and the empty folder
        // afterwards shows that no temporary file remained.
        QFile::remove(path);
        EXPECT_TRUE(entries().isEmpty()) << entries().join(' ').toStdString();
    }
}

TEST_F(FileWriter, NamesNeverOverwriteAndResultsNeedASuccessfulMove)
{
    for (const char* expected : {"B.au", "B-1.au", "B-2.au"}) {
        ASSERT_TRUE(render());
        EXPECT_EQ(writer->resultURL(), QUrl::fromLocalFile(dir.filePath(expected)));
    }
    // The order is that of a sorted listing, where '-' comes before '.'.
    EXPECT_EQ(entries(), (QStringList{"B-1.au", "B-2.au", "B.au"}));

    // The destination disappears while the file is written: the move fails,
    // nothing is left and there is no result.
    const QString folder = dir.filePath("gone");
    QDir().mkpath(folder);
    writer->setBaseDirectory(QUrl::fromLocalFile(folder));
    // The steps are called one by one here because the folder has to vanish between them:
    // initialize needs it for the temporary file, and start then fails when the file is to be
    // moved there.
    ASSERT_TRUE(stream->initialize());
    QDir(folder).removeRecursively();
    QBLErrorRef error;
    EXPECT_FALSE(stream->start(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLFileErrorDomain");
    // The same writer finished B-2.au earlier in this test, so an empty result also shows that the
    // old one was cleared.
    EXPECT_TRUE(writer->resultURL().isEmpty());
    stream->uninitialize();
}

TEST_F(FileWriter, CancellationLeavesNothing)
{
    // The operation is never run and its block is empty; it serves as the flag that the generator
    // sets and the writer observes.
    auto job = std::make_shared<BlockOperation>([] {});
    writer->setOperation(job);
    generator->operation = job;
    generator->cancelAfterBlocks = 2;
    // One second at 8000 Hz makes 8 blocks of 1000 frames, so a cancel in the second block comes
    // well before the end.
    writer->setRenderFrames(1000);
    QBLErrorRef error;
    EXPECT_FALSE(render(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLCocoaErrorDomain");
    // 3072 is Cocoa's code for a cancellation by the user, which callers can tell apart from a
    // real failure.
    EXPECT_EQ(error->code(), 3072);
    EXPECT_TRUE(entries().isEmpty()) << entries().join(' ').toStdString();
    EXPECT_TRUE(writer->resultURL().isEmpty());
}

TEST_F(FileWriter, AnUnstartedWriteLeavesNothing)
{
    ASSERT_TRUE(stream->initialize());
    // The temporary file exists as soon as the stream is initialized, before a sample is rendered,
    // and uninitialize has to remove it even though start was not called.
    EXPECT_EQ(entries().size(), 1);  // the hidden temporary
    EXPECT_TRUE(entries().value(0).startsWith('.'));
    stream->uninitialize();
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_FALSE(writer->start());
}

TEST_F(FileWriter, RefusedSettings)
{
    struct Case {
        const char* name;
        std::function<void(QBLAudioFileWriterAudioProcessor&)> set;
        const char* domain;
        qint64 code;
    };
    // The first case breaks two rules at once, and the expected code 2 instead of 1 fixes the
    // order: the range is checked before the format. Bad names and bad folders share code 3. The
    // last case expects a different domain, because the setting is refused by the file content
    // class and not by the writer.
    const Case cases[] = {
        {"empty range before format", [](auto& w) { w.setRange({3, 0}); w.setFormat("nonesuch"); },
         "QBLAudioFileWriterAudioProcessorErrorDomain", 2},
        {"unknown format", [](auto& w) { w.setFormat("WAVE file"); }, "QBLAudioFileWriterAudioProcessorErrorDomain", 1},
        {"separator in name", [](auto& w) { w.setBaseFilename("../B"); }, "QBLAudioFileWriterAudioProcessorErrorDomain", 3},
        {"dot-dot name", [](auto& w) { w.setBaseFilename(".."); }, "QBLAudioFileWriterAudioProcessorErrorDomain", 3},
        {"empty name", [](auto& w) { w.setBaseFilename(""); }, "QBLAudioFileWriterAudioProcessorErrorDomain", 3},
        {"relative folder", [](auto& w) { w.setBaseDirectory(QUrl::fromLocalFile("renders")); },
         "QBLAudioFileWriterAudioProcessorErrorDomain", 3},
        {"walking folder", [this](auto& w) { w.setBaseDirectory(QUrl::fromLocalFile(dir.path() + "/../x")); },
         "QBLAudioFileWriterAudioProcessorErrorDomain", 3},
        {"unknown format setting", [](auto& w) { w.setFileContentProperties({{"midSideEncoding", true}}); },
         "QBLAudioFileContentErrorDomain", 4},
    };
    for (const Case& c : cases) {
        SetUp();
        c.set(*writer);
        QBLErrorRef error;
        EXPECT_FALSE(render(&error)) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain(), c.domain) << c.name;
        EXPECT_EQ(error->code(), c.code) << c.name;
        EXPECT_TRUE(entries().isEmpty()) << c.name;
    }
}

TEST_F(FileWriter, TailsAndShortRanges)
{
    generator->table = gridTable(16);
    writer->setNumberOfChannels(1);
    writer->setRenderFrames(1000);
    struct Case {
        const char* name;
        _NSDoubleRange range;
        bool retainTail;
        int64_t silentFrom;
        uint64_t expectedFrames;
    };
    // At 8000 Hz, 0.95 s is 7600 frames, which is 7 blocks of 1000 and 600 more. With a tail that
    // is silent from 7600 the eighth block is kept whole, giving 8000. When the range ends on a
    // block boundary, one further block must be rendered to find the silence, so 8000 becomes
    // 9000. A sound that does not stop is cut after 0.5 s, or 4000 frames. A range of 1e-9 s
    // rounds to no frames but still leaves a readable file.
    const Case cases[] = {
        {"short last block", {0, 0.95}, false, INT64_MAX, 7600},
        {"silent tail: rest of the block", {0, 0.95}, true, 7600, 8000},
        {"silent tail on a block boundary: one more block", {0, 1}, true, 8000, 9000},
        {"endless tail: exactly the maximum", {0, 0.95}, true, INT64_MAX, 7600 + 4000},
        {"range of no frames", {0, 1e-9}, false, INT64_MAX, 0},
        {"offset range", {0.5, 0.25}, false, INT64_MAX, 2000},
    };
    writer->setMaximumTailLength(0.5);
    // With a level of 0 just complete silence ends a tail, so the silentFrom value of each case
    // alone decides where that happens.
    writer->setMinimumTailLevel(0);
    for (const Case& c : cases) {
        writer->setRange(c.range);
        writer->setRetainTail(c.retainTail);
        generator->silentFrom = c.silentFrom;
        QBLErrorRef error;
        ASSERT_TRUE(render(&error)) << c.name << (error ? error->description().toStdString() : "");
        EXPECT_EQ(writer->progress(), 1.0f) << c.name;
        auto reader = QBLAudioFileReader::withURL(writer->resultURL());
        ASSERT_TRUE(reader) << c.name;
        EXPECT_EQ(reader->frames(), c.expectedFrames) << c.name;
        // Applies to the offset case: 0.5 s at 8000 Hz is frame 4000, so the first sample in the
        // file must be the generator's sample at that time and not its sample at 0.
        if (c.range.location > 0 && reader->frames()) {
            auto list = QBLAudioBufferList::withChannels(1, 1);
            ASSERT_TRUE(reader->getAudio(*list, 0));
            EXPECT_EQ(list->valueAtFrame(0), generator->value(4000, 0, 1)) << c.name;
        }
        QFile::remove(writer->resultURL().toLocalFile());
    }
}

}  // namespace
