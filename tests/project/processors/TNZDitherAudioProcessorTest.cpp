/*
 * Checks the dither processor by what its engine is sent, what its settings hold and which samples
 * come out. Three tests put it in a small chain, initialize the stream and pull blocks from the
 * head, as a changed setting is handed over at the next block. The last builds a graph from a
 * description, in which a source feeds the dither, a tap records the result and a writer stores
 * it, and compares the recorded floats with the integers in the file.
 */
#include "project/processors/TNZDitherAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/files/QBLAudioFileWriterAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/project/processors/SoxReference.h"
#include "tests/support/TestProcess.h"

#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Reads the engine's parameters in index order. In the expected vectors index 1 follows the bit
// depth, 2 the amount, 3 auto-blanking and 4 the noise shaping.
std::vector<float> engineParameters(const TNZDitherAudioProcessor& dither)
{
    std::vector<float> values;
    for (unsigned k = 0; k < 5; ++k)
        values.push_back(dither.engineParameter(k));
    return values;
}

// Keeps every block it passes, interleaved.
class DitherTestTap : public QBLAudioProcessor {
public:
    QBL_CLASS(DitherTestTap)
    bool initializeForRender(QBLErrorRef*) override
    {
        // The tap lets its input fill its own output buffer, so both connections need the same
        // format.
        if (const auto input = inputConnection(); input && outputConnection())
            input->conformToConnection(*outputConnection());
        return true;
    }
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info) override
    {
        inputBus()->render(buffer, info);
        // Frames outside and channels inside give the interleaved order of the raw sox output: in
        // stereo, channel 1 of frame 2 lands at index 5.
        for (uint64_t k = 0; k < buffer.frames(); ++k)
            for (uint64_t c = 0; c < buffer.numberOfChannels(); ++c)
                samples.push_back(buffer.channel(c)[k]);
    }
    std::vector<float> samples;
};
// The graph description names this class by a string, so it has to be registered.
QBL_REGISTER_CLASS(DitherTestTap, QBLAudioProcessor);

// Plays its planes by stream time, so the block sizes don't alter the signal. Times before 0 and
// past the end of a plane give silence. There must be a plane for each channel of the buffer.
class DitherTestSource : public QBLAudioProcessor {
public:
    QBL_CLASS(DitherTestSource)
    bool initializeForRender(QBLErrorRef*) override { return true; }
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info) override
    {
        for (uint64_t c = 0; c < buffer.numberOfChannels(); ++c)
            for (uint64_t k = 0; k < buffer.frames(); ++k) {
                const int64_t t = info.sampleTime() + int64_t(k);
                buffer.channel(c)[k] = t >= 0 && uint64_t(t) < input[c].size() ? input[c][size_t(t)] : 0.0f;
            }
    }
    Planar input;
};
QBL_REGISTER_CLASS(DitherTestSource, QBLAudioProcessor);

}  // namespace

TEST(DitherProcessor, ParametersReachTheEngineMapped)
{
    auto dither = QBLAudioProcessor::create<TNZDitherAudioProcessor>();
    ASSERT_TRUE(dither);
    ProcessorChain chain = makeProcessorChain(dither, 44100, 2, 512);
    ASSERT_TRUE(chain.stream->initialize());
    EXPECT_EQ(engineParameters(*dither), (std::vector<float>{1, 2, 2, 0, 0}));
    EXPECT_EQ(dither->latency(), 0u);

    // Depths between table entries take the next one at or above.
    const struct {
        uint64_t depth;
        float sent;
    } depths[] = {{0, 0}, {8, 0}, {12, 1}, {16, 2}, {18, 3}, {20, 3}, {24, 4}, {28, 5}, {32, 5}, {33, 6}};
    // The steps are 8, 12, 16, 20, 24 and 32 bits for 0 to 5. So 18 goes up to 20 and sends 3, 28
    // goes up to 32 and sends 5, and 33, above the last step, sends 6.
    for (const auto& d : depths) {
        dither->setBitDepth(d.depth);
        chain.head->pull(16);  // handed over at the next block
        EXPECT_EQ(dither->engineParameter(1), d.sent) << d.depth;
    }

    // "loud" is no known amount and sends 0. The depth is still 33 from the last round of the
    // loop, hence the 6 below.
    dither->setAmount("loud");
    dither->setNoiseShaping("high");
    dither->setAutoBlankingEnabled(true);
    chain.head->pull(16);
    EXPECT_EQ(engineParameters(*dither), (std::vector<float>{1, 6, 0, 1, 4}));
    chain.stream->uninitialize();
    // After uninitialize the parameter reads as NaN, which needs isnan because NaN compares
    // unequal even to itself.
    EXPECT_TRUE(std::isnan(dither->engineParameter(0)));

    // An unknown string also sends 0 at initialization.
    dither->setNoiseShaping("silky");
    // Set between two initializations, so the value must be kept and sent by the next one. "high"
    // is 3 as an amount but 4 as a noise shaping.
    dither->setAmount("high");
    ASSERT_TRUE(chain.stream->initialize());
    EXPECT_EQ(engineParameters(*dither), (std::vector<float>{1, 6, 3, 1, 0}));
}

TEST(DitherProcessor, SettingsRoundTripAndKeysAreProperties)
{
    auto dither = QBLAudioProcessor::processorWithSettings({{"class", "TNZDitherAudioProcessor"},
                                                            {"bitDepth", 24},
                                                            {"amount", "low"},
                                                            {"autoBlankingEnabled", true},
                                                            {"noiseShaping", "medium"},
                                                            {"enabled", false}});
    ASSERT_TRUE(dither);
    EXPECT_EQ(dither->editorClass(), "TNZDitherAudioProcessorEditor");
    const QVariantMap s = dither->settings();
    EXPECT_EQ(s.value("bitDepth").toULongLong(), 24u);
    EXPECT_EQ(s.value("amount"), "low");
    EXPECT_EQ(s.value("autoBlankingEnabled"), true);
    EXPECT_EQ(s.value("noiseShaping"), "medium");
    EXPECT_EQ(s.value("enabled"), false);
    // A processor built from these settings must report the same map, so settings() has to hold
    // all that processorWithSettings needs, the class included.
    EXPECT_EQ(QBLAudioProcessor::processorWithSettings(s)->settings(), s);
    dither->setValue(20, "bitDepth");
    EXPECT_EQ(dither->valueForParameterKey("bitDepth").toULongLong(), 20u);
    EXPECT_EQ(QBLAudioProcessor::create<TNZDitherAudioProcessor>()->settings().value("amount"), "optimal");
}

TEST(DitherProcessor, DisabledPassesAndLeavesTheEngineAlone)
{
    const Planar input = testSignal(2, 3000, 44100);
    auto dither = QBLAudioProcessor::create<TNZDitherAudioProcessor>();
    dither->setBitDepth(8);
    dither->setEnabled(false);
    ProcessorChain chain = makeProcessorChain(dither, 44100, 2, 512);
    // The signal repeats after 3000 frames, so a second pull of 3000 that carries on from the
    // first gets the same input from its beginning.
    chain.generator->signal = [&](int64_t t, uint64_t c) { return input[c][size_t(t) % input[c].size()]; };
    ASSERT_TRUE(chain.stream->initialize());
    EXPECT_EQ(chain.head->pullFrames(3000, {512, 17}), input);

    // Enabled, the same engine now quantises to 8 bits.
    dither->setEnabled(true);
    const Planar out = chain.head->pullFrames(3000, {512});
    // An 8-bit sample is a multiple of 1/128, so times 2^7 it must be whole: 0.5 gives 64 and is
    // on the grid, 0.505 gives 64.64 and adds 1 to the count.
    int offGrid = 0;
    for (const auto& channel : out)
        for (float x : channel)
            offGrid += std::ldexp(double(x), 7) != std::round(std::ldexp(double(x), 7));
    EXPECT_EQ(offGrid, 0);
    // Without this, a signal that already lay on the grid would pass with no dither at all.
    EXPECT_NE(out, input);
}

TEST(DitherProcessor, SameSetUpKeepsTheEngineAnotherReplacesIt)
{
    // Two equal seeded engines; one is initialized again halfway. A new
    // engine would start its noise and its switch-on ramp over.
    Planar outputs[2];
    std::shared_ptr<TNZDitherAudioProcessor> dithers[2];
    ProcessorChain chains[2];
    for (int k = 0; k < 2; ++k) {
        dithers[k] = QBLAudioProcessor::create<TNZDitherAudioProcessor>();
        chains[k] = makeProcessorChain(dithers[k], 48000, 2, 256);
        ASSERT_TRUE(chains[k].stream->initialize());
        // With the same seed before the first pull, both engines draw the same noise, so a
        // difference can only come from the extra initialization at frame 600.
        dithers[k]->setEngineSeed(5);
        outputs[k] = chains[k].head->pullFrames(600, {256});
        if (k == 1) {
            EXPECT_TRUE(dithers[k]->initializeForRender());
        }
        const Planar more = chains[k].head->pullFrames(600, {256});
        for (size_t c = 0; c < 2; ++c)
            outputs[k][c].insert(outputs[k][c].end(), more[c].begin(), more[c].end());
    }
    EXPECT_EQ(outputs[0], outputs[1]);

    // A block limit of 128 instead of 256 makes this a different set-up. The engine must then be
    // sent all the settings again, with 24 bits as 4.
    chains[1].head->maxFrames = 128;
    chains[1].stream->uninitialize();
    dithers[1]->setBitDepth(24);
    ASSERT_TRUE(chains[1].stream->initialize());
    EXPECT_EQ(engineParameters(*dithers[1]), (std::vector<float>{1, 4, 2, 0, 0}));
    // A processor that was never initialized has no engine to reset and returns false.
    EXPECT_FALSE(QBLAudioProcessor::create<TNZDitherAudioProcessor>()->reset());
}

// The dither keeps its default depth of 16 bits, the same as the writer's, so each float should
// already sit on a 16-bit step and lose nothing when stored.
TEST(DitherProcessor, SixteenBitWaveFileHoldsTheFloatOutputExactly)
{
    QTemporaryDir dir;
    // The writer is the render head and pulls through the tap, so the tap records the very signal
    // the writer gets.
    const QVariantMap description{
        {"processors",
         QVariantList{QVariantMap{{"class", "QBLAudioFileWriterAudioProcessor"}, {"identifier", "writer"},
                                  {"isRenderHead", true}},
                      QVariantMap{{"class", "DitherTestTap"}, {"identifier", "tap"}},
                      QVariantMap{{"class", "TNZDitherAudioProcessor"}, {"identifier", "dither"},
                                  {"noiseShaping", "high"}},
                      QVariantMap{{"class", "DitherTestSource"}, {"identifier", "generator"}}}},
        {"connections", QVariantList{QVariantMap{{"identifier", "a"}, {"input", "generator"}, {"output", "dither"}},
                                     QVariantMap{{"identifier", "b"}, {"input", "dither"}, {"output", "tap"}},
                                     QVariantMap{{"identifier", "c"}, {"input", "tap"}, {"output", "writer"}}}}};
    QBLErrorRef error;
    auto stream = QBLAudioStream::withDescription(description, &error);
    ASSERT_TRUE(stream) << (error ? error->description().toStdString() : "");
    auto writer = std::dynamic_pointer_cast<QBLAudioFileWriterAudioProcessor>(stream->processorWithIdentifier("writer"));
    auto tap = std::dynamic_pointer_cast<DitherTestTap>(stream->processorWithIdentifier("tap"));
    auto generator = std::dynamic_pointer_cast<DitherTestSource>(stream->processorWithIdentifier("generator"));
    ASSERT_TRUE(writer && tap && generator);
    const Planar input = testSignal(2, 44100, 44100);
    generator->input = input;
    writer->setBaseDirectory(QUrl::fromLocalFile(dir.path()));
    writer->setBaseFilename("D");
    writer->setFormat("WAVE File");
    writer->setEncoding(kAudioFormatLinearPCM);
    writer->setBitDepth(16);
    writer->setSampleRate(44100);
    writer->setNumberOfChannels(2);
    writer->setRange({0, 1});
    ASSERT_TRUE(stream->initialize(&error) && stream->start(&error))
        << (error ? error->description().toStdString() : "");
    stream->stop();
    stream->uninitialize();

    // Raw 16-bit output has no header, so the size is exact: 44100 frames of 2 channels at 2 bytes
    // make 176400 bytes.
    const QByteArray raw = runToolForOutput("sox", {writer->resultURL().toLocalFile(), "-t", "s16", "-"});
    ASSERT_EQ(size_t(raw.size()), 2 * 44100 * sizeof(int16_t));
    ASSERT_GE(tap->samples.size(), size_t(2 * 44100));
    const auto* ints = reinterpret_cast<const int16_t*>(raw.constData());
    int mismatches = 0, changed = 0;
    // Sample i belongs to channel i % 2 and frame i / 2. A float of 0.5 must be stored as 16384;
    // the product is exact in double, so no tolerance is needed.
    for (size_t i = 0; i < 2 * 44100; ++i) {
        mismatches += double(tap->samples[i]) * 32768.0 != double(ints[i]);
        changed += tap->samples[i] != input[i % 2][i / 2];
    }
    EXPECT_EQ(mismatches, 0);
    // More than half of the 88200 samples must differ from the source, or the match above could be
    // that of an undithered signal.
    EXPECT_GT(changed, 44100);
}
