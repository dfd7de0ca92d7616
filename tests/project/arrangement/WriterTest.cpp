/*
 * Renders small processor graphs through the audio writer and checks the files it leaves in a
 * temporary asset folder. A source fills each block, and the writer stores one file of raw floats
 * per channel plus one summary file per channel and waveform class. Source values depend only on
 * time and channel, so any frame in a file can be computed again and compared exactly. The files
 * are created at initialization, and the tests follow them through finished, cancelled, refused
 * and never started runs. The last test replaces the source with a generator that plays a stored
 * asset.
 */
#include "project/arrangement/QBLAudioWriterAudioProcessor.h"

#include "platform/foundation/Operation.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioGenerator.h"
#include "project/arrangement/QBLWaveform.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLBufferList.h"

#include "ArrangementTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

using namespace ArrangementTest;

namespace {

// Channel c of frame t is a decaying pseudo-random value; silent from
// `silentFrom` on. Can cancel an operation after some blocks.
class WriterTestSource : public QBLAudioProcessor {
public:
    QBL_CLASS(WriterTestSource)
    bool initializeForRender(QBLErrorRef*) override { return true; }
    // Values follow the absolute sample time and not the place in the block, so the written
    // samples do not depend on the block size.
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info) override
    {
        for (uint64_t c = 0; c < buffer.numberOfChannels(); ++c)
            for (uint64_t f = 0; f < buffer.frames(); ++f)
                buffer.channel(c)[f] = value(info.sampleTime() + int64_t(f), c);
        // With cancelAfterBlocks at 0 the test stops before the increment and nothing is counted.
        // Otherwise the cancel comes once, at the end of that block, when its samples are already
        // filled in.
        if (cancelAfterBlocks && ++blocks == cancelAfterBlocks)
            if (auto job = operation.lock())
                job->cancel();
    }
    // The remainder lies in 0 to 65534, so the result runs from -32767/32768 to 32767/32768. These
    // fractions are exact in a float, which lets the tests compare for equality.
    static float value(int64_t t, uint64_t c)
    {
        const uint32_t h = uint32_t(t) * 2654435761u ^ uint32_t(c) * 40503u;
        return float(int32_t(h % 65535u) - 32767) / 32768.0f;
    }
    float output(int64_t t, uint64_t c) const { return t >= silentFrom ? 0.0f : value(t, c); }
    int64_t silentFrom = INT64_MAX;
    int cancelAfterBlocks = 0;
    int blocks = 0;
    // Weak, so the source does not keep the operation alive; once it is gone, the cancel is
    // skipped.
    std::weak_ptr<Operation> operation;
};
// The registration lets a stream description create the source from its class name, as build()
// does.
QBL_REGISTER_CLASS(WriterTestSource, QBLAudioProcessor);

// The source with its silence applied (render() above ignores it for speed
// of writing; the subclass below honours it).
class SilencingSource : public WriterTestSource {
public:
    QBL_CLASS(SilencingSource)
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override
    {
        // The base call comes first because it overwrites the whole block; the silence is then
        // laid over it.
        WriterTestSource::render(buffer, bus, info);
        for (uint64_t c = 0; c < buffer.numberOfChannels(); ++c)
            for (uint64_t f = 0; f < buffer.frames(); ++f)
                if (info.sampleTime() + int64_t(f) >= silentFrom)
                    buffer.channel(c)[f] = 0;
    }
};
QBL_REGISTER_CLASS(SilencingSource, WriterTestSource);

const QStringList kWriterClasses{"QBLMagnitudeWaveform", "QBLMinMaxWaveform", "QBLMeanWaveform", "QBLRMSWaveform"};

// Each test gets a source connected to a writer, set to 44100 Hz and two channels. The range and
// the summaries are left to the test.
class Writer : public ::testing::Test {
protected:
    // Declared first and therefore destroyed last, after the processors that write into it.
    AssetFolder folder;
    std::shared_ptr<QBLAudioStream> stream;
    std::shared_ptr<QBLAudioWriterAudioProcessor> writer;
    std::shared_ptr<WriterTestSource> source;

    // Can be called again within a test for a fresh graph. The folder stays, so a later run needs
    // a new base filename: the writer refuses names that exist. A failed ASSERT in here returns
    // from this method only, not from the test.
    void build(const char* sourceClass = "WriterTestSource")
    {
        // In a connection, "input" names the processor that delivers the samples and "output" the
        // one that receives them.
        const QVariantMap description{
            {"processors", QVariantList{QVariantMap{{"class", "QBLAudioWriterAudioProcessor"},
                                                    {"identifier", "writer"},
                                                    {"isRenderHead", true}},
                                        QVariantMap{{"class", sourceClass}, {"identifier", "source"}}}},
            {"connections", QVariantList{QVariantMap{{"identifier", "toWriter"}, {"input", "source"}, {"output", "writer"}}}}};
        QBLErrorRef error;
        stream = QBLAudioStream::withDescription(description, &error);
        ASSERT_TRUE(stream) << (error ? error->description().toStdString() : "");
        writer = std::dynamic_pointer_cast<QBLAudioWriterAudioProcessor>(stream->processorWithIdentifier("writer"));
        // The cast also accepts a SilencingSource, which derives from WriterTestSource.
        source = std::dynamic_pointer_cast<WriterTestSource>(stream->processorWithIdentifier("source"));
        ASSERT_TRUE(writer && source);
        writer->setBaseDirectory(folder.url());
        writer->setBaseFilename("B");
        writer->setSampleRate(44100);
        writer->setNumberOfChannels(2);
    }

    void SetUp() override { build(); }

    // Stop and uninitialize run after a failure too, so that the clean-up is part of what the
    // tests see. Stop follows start directly, so the files are complete only because start returns
    // after the whole range is rendered.
    bool render(QBLErrorRef* error = nullptr)
    {
        const bool ok = stream->initialize(error) && stream->start(error);
        stream->stop();
        stream->uninitialize();
        return ok;
    }

    // Drops the folder's own index, so that the counts cover sample and summary files alone.
    QStringList sampleAndSummaryFiles() const
    {
        QStringList files = folder.files();
        files.removeAll("assets.plist");
        return files;
    }
};

}  // namespace

TEST_F(Writer, TenSecondsOfStereoWithFourSummaryClasses)
{
    writer->setWaveformClasses(kWriterClasses);
    writer->setRange({0, 10});
    QBLErrorRef error;
    ASSERT_TRUE(render(&error)) << (error ? error->description().toStdString() : "");
    // 44032 is 172 entries of 256 frames. With whole entries per block no entry is split between
    // two blocks, and summaries made block by block equal one made in a single pass.
    EXPECT_EQ(writer->renderFrames(), 44032u);
    EXPECT_EQ(writer->progress(), 1.0f);
    // Two channels with one sample file and four summaries each.
    EXPECT_EQ(writer->resultURLs().size(), 10);
    EXPECT_EQ(sampleAndSummaryFiles().size(), 10);
    for (uint64_t c = 0; c < 2; ++c) {
        // The two-digit channel number is both the file ending and the key in the result URLs.
        const QString nn = QString::asprintf("%02llu", static_cast<unsigned long long>(c));
        const QByteArray bytes = readFile(folder.path("B." + nn));
        ASSERT_EQ(bytes.size(), 441000 * 4);
        EXPECT_EQ(writer->resultURLs().value(nn), folder.url("B." + nn));
        const std::vector<float> samples = floatsOf(bytes);
        // The first and last frames, and the pair on either side of the first block boundary,
        // where a gap or a repeated frame would show.
        for (int64_t t : {0, 1, 44031, 44032, 440999})
            EXPECT_EQ(samples[size_t(t)], WriterTestSource::value(t, c)) << t;
        for (const QString& name : kWriterClasses) {
            // Blocks of whole entries: the file equals the table of the whole channel.
            auto whole = QBLWaveform::waveformWithClassName(name);
            // The reference table is computed from the samples read back from the file, in one
            // call over the whole channel.
            whole->computeTableForSamples(samples.data(), samples.size());
            const QByteArray table = readFile(folder.path("B." + nn + "." + name));
            EXPECT_EQ(table, whole->table()) << name.toStdString();
            if (name == "QBLMinMaxWaveform") {
                // 441000 / 256 is 1722.66, so a short last entry makes 1723, each of 4 bytes.
                EXPECT_EQ(table.size(), 1723 * 4);
            }
        }
    }
}

TEST_F(Writer, RangeAwayFromZeroAndRangesUnderAFrame)
{
    // Starts at frame 22050 and covers 11025 frames: eleven blocks of 1000 and a last one of 25.
    writer->setRange({0.5, 0.25});
    writer->setRenderFrames(1000);  // no summaries: not rounded
    ASSERT_TRUE(render());
    EXPECT_EQ(writer->renderFrames(), 1000u);
    EXPECT_EQ(writer->progress(), 1.0f);
    EXPECT_EQ(sampleAndSummaryFiles(), (QStringList{"B.00", "B.01"}));
    const std::vector<float> samples = floatsOf(readFile(folder.path("B.01")));
    ASSERT_EQ(samples.size(), 11025u);
    // The file starts with the first frame of the range, not with time 0.
    EXPECT_EQ(samples[0], WriterTestSource::value(22050, 1));
    EXPECT_EQ(samples.back(), WriterTestSource::value(22050 + 11024, 1));

    // A range of less than half a frame: empty files, done.
    build();
    writer->setBaseFilename("C");
    writer->setRange({0, 0.4 / 44100});
    writer->setWaveformClasses({"QBLMinMaxWaveform"});
    ASSERT_TRUE(render());
    // Progress must reach 1 even with no frames to divide by.
    EXPECT_EQ(writer->progress(), 1.0f);
    EXPECT_EQ(readFile(folder.path("C.00.QBLMinMaxWaveform")).size(), 0);
}

TEST_F(Writer, TailRetention)
{
    build("SilencingSource");
    const int64_t end = 44100;
    // Frame 97020, which is 2.2 s and well within the 5 s of tail allowed.
    source->silentFrom = end + int64_t(1.2 * 44100);
    writer->setWaveformClasses({"QBLMinMaxWaveform"});
    writer->setRange({0, 1});
    writer->setRetainTail(true);
    writer->setMaximumTailLength(5);
    // At level 0 only a block of exact zeros counts as silent.
    writer->setMinimumTailLevel(0.0f);
    writer->setRenderFrames(256);
    ASSERT_TRUE(render());
    // Blocks start at multiples of 256; the first block after the end that
    // is silent throughout is not written.
    const int64_t firstSilentBlock = (source->silentFrom + 255) / 256 * 256;
    EXPECT_EQ(readFile(folder.path("B.00")).size(), firstSilentBlock * 4);
    // The writer changes its range to the length really written, tail included.
    EXPECT_DOUBLE_EQ(writer->range().length, double(firstSilentBlock) / 44100);

    // A source that never falls silent: the whole tail.
    build();
    writer->setBaseFilename("D");
    writer->setRange({0.5, 1});
    writer->setRetainTail(true);
    writer->setMaximumTailLength(5);
    writer->setMinimumTailLevel(0.0f);
    ASSERT_TRUE(render());
    // One second of range and five of tail, counted from the start of the range, so the location
    // of 0.5 s adds nothing.
    EXPECT_EQ(readFile(folder.path("D.01")).size(), (44100 + 5 * 44100) * 4);
    EXPECT_DOUBLE_EQ(writer->range().length, 6.0);
}

TEST_F(Writer, CancellingLeavesNoFile)
{
    // The operation has no work of its own; writer and source share it only as a flag to cancel.
    auto job = std::make_shared<BlockOperation>([] {});
    writer->setOperation(job);
    source->operation = job;
    // Cancels in the second of many blocks, when the files already exist and the run is far from
    // its end.
    source->cancelAfterBlocks = 2;
    writer->setWaveformClasses(kWriterClasses);
    writer->setRange({0, 10});
    QBLErrorRef error;
    EXPECT_FALSE(render(&error));
    // A cancelled run returns false without an error, which is how a caller tells it from a
    // failure.
    EXPECT_FALSE(error);
    EXPECT_TRUE(writer->resultURLs().isEmpty());
    EXPECT_TRUE(sampleAndSummaryFiles().isEmpty());
}

TEST_F(Writer, InitializationRefusesOddValuesAndCleansUp)
{
    struct Case {
        const char* name;
        std::function<void(QBLAudioWriterAudioProcessor&)> set;
        qint64 code;
    };
    // A range without length has code 2 and the other refusals code 3. One unknown class is enough
    // to refuse a list that also holds a valid one.
    const Case cases[] = {
        {"empty range", [](auto& w) { w.setRange({1, 0}); }, 2},
        {"negative location", [](auto& w) { w.setRange({-1, 2}); }, 3},
        {"no rate", [](auto& w) { w.setSampleRate(0); }, 3},
        {"no channels", [](auto& w) { w.setNumberOfChannels(0); }, 3},
        {"unknown class", [](auto& w) { w.setWaveformClasses({"QBLMinMaxWaveform", "QBLAudioProcessor"}); }, 3},
        {"path in name", [](auto& w) { w.setBaseFilename("../B"); }, 3},
        {"relative folder", [](auto& w) { w.setBaseDirectory(QUrl::fromLocalFile("assets")); }, 3},
    };
    for (const Case& c : cases) {
        // Each case starts from a graph that is otherwise valid, so the refusal can only come from
        // the one value changed.
        build();
        writer->setRange({0, 1});
        c.set(*writer);
        QBLErrorRef error;
        EXPECT_FALSE(writer->initializeForRender(&error)) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code(), c.code) << c.name;
        EXPECT_EQ(error->domain(), "QBLAudioWriterAudioProcessorErrorDomain");
        EXPECT_TRUE(sampleAndSummaryFiles().isEmpty()) << c.name;
    }

    // A name already taken: refused, that file untouched, nothing else left.
    build();
    writer->setRange({0, 1});
    writer->setWaveformClasses({"QBLMinMaxWaveform"});
    // The taken name belongs to the second channel, so files created before the clash is met must
    // be removed again, while the older file keeps its content.
    ASSERT_TRUE(folder.write("B.01.QBLMinMaxWaveform", "stale"));
    QBLErrorRef error;
    EXPECT_FALSE(writer->initializeForRender(&error));
    ASSERT_TRUE(error);
    // Here the code is the system's errno value instead of one of the writer's own numbers.
    EXPECT_EQ(error->code(), EEXIST);
    EXPECT_EQ(sampleAndSummaryFiles(), QStringList{"B.01.QBLMinMaxWaveform"});
    EXPECT_EQ(readFile(folder.path("B.01.QBLMinMaxWaveform")), "stale");
    EXPECT_TRUE(writer->resultURLs().isEmpty());

    // Blocks below one entry become one entry; an unstarted run leaves nothing.
    build();
    // The old file with base name B is still in the folder, so this run needs another name.
    writer->setBaseFilename("E");
    writer->setRange({0, 1});
    writer->setWaveformClasses({"QBLMinMaxWaveform"});
    writer->setRenderFrames(100);
    ASSERT_TRUE(writer->initializeForRender());
    EXPECT_EQ(writer->renderFrames(), 256u);
    // The old file plus a sample file and a summary for each of the two channels, all created
    // before any block is rendered.
    EXPECT_EQ(sampleAndSummaryFiles().size(), 5);
    writer->uninitialize();
    EXPECT_EQ(sampleAndSummaryFiles(), QStringList{"B.01.QBLMinMaxWaveform"});
}

TEST(AssetGenerator, PlaysAnAssetIntoTheWriterAtItsOwnRateOnly)
{
    AssetFolder folder;
    auto controller = std::make_shared<QBLAudioArrangementAssetController>();
    // A rising ramp, so a shifted or repeated block would not match.
    std::vector<float> samples(1000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(i) / 1000.0f;
    QString key;
    controller->addAssetData(floatBytes(samples), 8000, &key);

    struct Case {
        double rate;
        uint64_t channels;
        bool plays;
    };
    // The asset is mono at 8000 Hz. The second case differs only in the rate and the third only in
    // the channel count, and either is enough to stop it from playing.
    for (const Case& c : {Case{8000, 1, true}, Case{44100, 1, false}, Case{8000, 2, false}}) {
        const QVariantMap description{
            {"processors", QVariantList{QVariantMap{{"class", "QBLAudioWriterAudioProcessor"},
                                                    {"identifier", "writer"},
                                                    {"isRenderHead", true}},
                                        QVariantMap{{"class", "QBLAudioArrangementAssetControllerAudioGenerator"},
                                                    {"identifier", "generator"}}}},
            {"connections",
             QVariantList{QVariantMap{{"identifier", "toWriter"}, {"input", "generator"}, {"output", "writer"}}}}};
        auto stream = QBLAudioStream::withDescription(description);
        ASSERT_TRUE(stream);
        auto writer = std::dynamic_pointer_cast<QBLAudioWriterAudioProcessor>(stream->processorWithIdentifier("writer"));
        auto generator = std::dynamic_pointer_cast<QBLAudioArrangementAssetControllerAudioGenerator>(
            stream->processorWithIdentifier("generator"));
        ASSERT_TRUE(writer && generator);
        EXPECT_EQ(generator->numberOfInputBuses(), 0u);
        generator->setAssetController(controller);
        generator->setAssetKey(key);
        writer->setBaseDirectory(folder.url());
        // All cases share one folder, so rate and channel count go into the name to keep it
        // unique, as in G80001.
        writer->setBaseFilename(QString("G%1").arg(c.rate) + QString::number(c.channels));
        writer->setSampleRate(c.rate);
        writer->setNumberOfChannels(c.channels);
        // 1200 frames make four blocks, and the asset ends at frame 1000, inside the last one.
        writer->setRenderFrames(300);
        writer->setRange({-0.01, 1200.0 / c.rate});  // refused: before 0
        EXPECT_FALSE(stream->initialize());
        // After the refusal the same stream is initialized again with a valid range, so a failed
        // attempt must leave it usable.
        writer->setRange({0, 1200.0 / c.rate});
        const bool ok = stream->initialize() && stream->start();
        stream->stop();
        stream->uninitialize();
        EXPECT_EQ(ok, c.plays) << c.rate << " " << c.channels;
        if (c.plays) {
            std::vector<float> expected = samples;
            expected.resize(1200, 0.0f);  // past the asset's end: silence, not the previous block
            // Equality is exact because the asset is played at its own rate, sample for sample.
            EXPECT_EQ(floatsOf(readFile(writer->resultURLs().value("00").toLocalFile())), expected);
        }
    }
}
