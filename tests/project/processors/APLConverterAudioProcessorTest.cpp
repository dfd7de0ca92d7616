#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/audiounits/TNZConverterEngine.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/processors/APLConverterAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

struct ConverterChain : ProcessorChain {
    ConverterChain(double inRate, double outRate, uint64_t channels = 1, uint64_t maxFrames = 512)
        : ProcessorChain(makeProcessorChain(QBLAudioProcessor::create<APLConverterAudioProcessor>(), outRate,
                                            channels, maxFrames))
    {
        converter()->setInSampleRate(inRate);
    }
    APLConverterAudioProcessor* converter() const { return static_cast<APLConverterAudioProcessor*>(processor.get()); }
};

float tone(int64_t t, uint64_t c)
{
    return float(0.5 * std::sin(double(t) * 0.03 * double(c + 1)));
}

}  // namespace

TEST(APLConverterAudioProcessor, SizesItsInputAndRefusesRateChangesWhileInitialized)
{
    ConverterChain chain(44100, 48000, 2, 512);
    ASSERT_TRUE(chain.stream->initialize());
    const auto input = chain.converter()->inputConnection();
    EXPECT_EQ(input->sampleRate(), 44100.0);
    EXPECT_EQ(input->numberOfChannels(), 2u);
    EXPECT_EQ(input->maxFrames(), 517u);
    EXPECT_FALSE(chain.converter()->setInSampleRate(22050));
    EXPECT_EQ(chain.converter()->inSampleRate(), 44100.0);

    QBLErrorRef error;
    EXPECT_FALSE(chain.converter()->initializeForInput(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 6);

    // 0 takes the output rate; no channels or no rate leave the unit alone.
    ConverterChain same(0, 48000);
    ASSERT_TRUE(same.stream->initialize());
    EXPECT_EQ(same.converter()->inSampleRate(), 48000.0);
    auto lone = QBLAudioProcessor::create<APLConverterAudioProcessor>();
    EXPECT_TRUE(lone->initializeForRender());
    EXPECT_FALSE(lone->audioUnit()->isInitialized());
}

// At one rate there is nothing to convert: the unit's engine and buffers are
// not made (a layer at the device's rate costs none of them), the input
// passes as it is and stopped blocks stay silent; another rate brings the
// unit in at the next initialization.
TEST(APLConverterAudioProcessor, AtOneRateTheUnitStaysOutUntilTheRateDiffers)
{
    ConverterChain chain(48000, 48000, 2, 512);
    chain.converter()->setLatencyCompensationEnabled(true);
    chain.generator->signal = tone;
    ASSERT_TRUE(chain.stream->initialize());
    EXPECT_FALSE(chain.converter()->audioUnit()->isInitialized());
    QBLAudioStreamRenderInfo& info = chain.head->info();
    info.setSampleTime(1000);
    info.setRunning(true);
    const auto out = chain.head->pullFrames(700, {512, 100, 37});
    for (uint64_t c = 0; c < 2; ++c)
        for (size_t k = 0; k < out[c].size(); ++k)
            ASSERT_EQ(out[c][k], tone(1000 + int64_t(k), c)) << "channel " << c << " frame " << k;
    info.setRunning(false);
    for (const auto& channel : chain.head->pullFrames(300, {100}))
        EXPECT_EQ(channel, std::vector<float>(300, 0.0f));

    ASSERT_TRUE(chain.stream->uninitialize());
    ASSERT_TRUE(chain.converter()->setInSampleRate(44100));
    ASSERT_TRUE(chain.stream->initialize());
    EXPECT_TRUE(chain.converter()->audioUnit()->isInitialized());
    EXPECT_EQ(chain.converter()->inputConnection()->sampleRate(), 44100.0);
    info.setRunning(true);
    const auto converted = chain.head->pullFrames(600, {512})[0];
    EXPECT_GT(*std::max_element(converted.begin() + 100, converted.end()), 0.3f);
}

TEST(APLConverterAudioProcessor, QualityIsTheRenderQualityOver127)
{
    auto converter = QBLAudioProcessor::create<APLConverterAudioProcessor>();
    ASSERT_TRUE(converter);
    const struct {
        float set;
        uint32_t stored;
    } cases[] = {{1.0f, 127}, {0.25f, 31}, {0.5f, 63}, {0.0f, 0}};
    for (const auto& c : cases) {
        converter->setQuality(c.set);
        uint32_t stored = 0;
        ASSERT_TRUE(converter->getUnsignedIntValue(stored, kAudioUnitProperty_RenderQuality, 0, 0));
        EXPECT_EQ(stored, c.stored);
    }
    converter->setUnsignedIntValue(64, kAudioUnitProperty_RenderQuality, 0, 0);
    EXPECT_NEAR(converter->quality(), 0.503937f, 1e-6);
    converter->setValue(QVariant(quint32(QBLFourCharCode("bats"))), "complexity");
    EXPECT_EQ(converter->complexity(), QBLFourCharCode("bats"));

    // Quality and complexity travel in the class info of the settings.
    auto copy = QBLAudioProcessor::processorWithSettings(converter->settings());
    ASSERT_TRUE(copy);
    EXPECT_NEAR(copy->valueForParameterKey("quality").toFloat(), 0.503937f, 1e-6);
    EXPECT_EQ(copy->valueForParameterKey("complexity").toUInt(), QBLFourCharCode("bats"));
}

TEST(APLConverterAudioProcessor, UncompensatedEqualsTheBareEngineAndAJumpResyncs)
{
    ConverterChain chain(44100, 48000, 1, 512);
    chain.generator->signal = tone;
    ASSERT_TRUE(chain.stream->initialize());
    const std::vector<uint64_t> blocks{512, 100, 37, 512, 1};
    const auto out = chain.head->pullFrames(3000, blocks);

    // The engine at the unit's default quality (normal, render quality 127).
    TNZConverterEngine engine;
    ASSERT_EQ(engine.setupPrepared(44100, 48000, 512, 1, 3, 0), 0);
    std::vector<float> source(engine.getSourceLengthMax());
    std::vector<float> dest(512);
    std::vector<float> expected;
    int64_t position = 0;
    uint64_t total = 3000;
    for (size_t b = 0; total > 0; ++b) {
        const unsigned n = unsigned(std::min(total, blocks[b % blocks.size()]));
        unsigned needed = 0;
        ASSERT_EQ(engine.prepare(n, needed), 0);
        for (unsigned i = 0; i < needed; ++i)
            source[i] = tone(position + i, 0);
        position += needed;
        AudioBufferList in{1, {{1, needed * 4, source.data()}}};
        AudioBufferList outList{1, {{1, n * 4, dest.data()}}};
        ASSERT_EQ(engine.processPrepared(&in, &outList), 0);
        expected.insert(expected.end(), dest.begin(), dest.begin() + n);
        total -= n;
    }
    EXPECT_EQ(out[0], expected);

    // The input's time line runs on without gaps; a jump starts the
    // conversion over ahead of the mapped position (88200), on the input
    // before it, and the block sounds as it did in the run from the start.
    int64_t next = 0;
    for (const GeneratorRequest& r : chain.generator->requests) {
        EXPECT_EQ(r.sampleTime, next);
        next = r.sampleTime + int64_t(r.frames);
    }
    chain.generator->requests.clear();
    chain.head->info().setSampleTime(96000);
    chain.head->pullFrames(512, {512});
    ASSERT_FALSE(chain.generator->requests.empty());
    EXPECT_LT(chain.generator->requests.front().sampleTime, 88200);
    EXPECT_GT(chain.generator->requests.front().sampleTime, 88200 - 2000);
    chain.head->info().setSampleTime(2000);
    const auto again = chain.head->pullFrames(700, {100, 512})[0];
    EXPECT_EQ(again, std::vector<float>(out[0].begin() + 2000, out[0].begin() + 2700));
}

// With compensation on (as in a layer), output frame t carries the source at
// t / (output rate) seconds: the latency that is dropped is the engine's to
// the frame. A start whose position maps to a whole source frame shows it.
TEST(APLConverterAudioProcessor, CompensatedOutputLinesUpWithTheSource)
{
    // 8000 -> 11025 and 22050 -> 48000 as set here have latencies (197 and
    // 426 frames) that do not survive the trip through seconds unaided.
    const struct {
        double in, out;
        float quality;
        uint32_t complexity;
    } cases[] = {
        {44100, 48000, 1.0f, QBLFourCharCode("norm")},
        {48000, 44100, 1.0f, QBLFourCharCode("norm")},
        {22050, 48000, 1.0f, QBLFourCharCode("norm")},
        {44100, 96000, 0.5f, QBLFourCharCode("norm")},
        {96000, 44100, 1.0f, QBLFourCharCode("bats")},
        {32000, 44100, 0.0f, QBLFourCharCode("line")},
        {8000, 11025, 0.5f, QBLFourCharCode("norm")},
        {22050, 48000, 0.25f, QBLFourCharCode("bats")},
        {48000, 32000, 1.0f, QBLFourCharCode("norm")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out << " at " << c.quality);
        ConverterChain chain(c.in, c.out, 1, 512);
        chain.converter()->setLatencyCompensationEnabled(true);
        chain.converter()->setQuality(c.quality);
        chain.converter()->setComplexity(c.complexity);
        const double f = 1000;
        chain.generator->signal = [&](int64_t t, uint64_t) { return float(0.5 * std::sin(2 * M_PI * f * double(t) / c.in)); };
        ASSERT_TRUE(chain.stream->initialize());
        const int64_t start = 37 * int64_t(c.out) / std::gcd(int64_t(c.in), int64_t(c.out));
        chain.head->info().setSampleTime(start);
        chain.head->info().setRunning(true);
        const std::vector<float> out = chain.head->pullFrames(3000, {512, 100, 37})[0];
        // Past the ringing of the start's edge (what came before is not
        // there); a frame off would be errors of 0.05 and more.
        const uint64_t latency = chain.converter()->latency();
        double worst = 0;
        for (size_t k = latency + 16; k < out.size(); ++k)
            worst = std::max(worst, std::abs(double(out[k]) - 0.5 * std::sin(2 * M_PI * f * double(start + int64_t(k)) / c.out)));
        EXPECT_LT(worst, 1e-3) << "latency " << latency;
    }
}

// A start, a second start from the same frame, a restart where it stopped
// and a jump each give what a new converter started there gives, whatever
// was pulled while stopped and whatever the block sizes.
TEST(APLConverterAudioProcessor, EveryStartGivesWhatANewConverterStartedThereGives)
{
    const auto sine = [](int64_t t, uint64_t) { return float(0.5 * std::sin(2 * M_PI * 1000 * double(t) / 44100)); };
    const auto started = [&](int64_t start, uint64_t frames, const std::vector<uint64_t>& blocks) {
        ConverterChain chain(44100, 48000, 1, 512);
        chain.converter()->setLatencyCompensationEnabled(true);
        chain.generator->signal = sine;
        EXPECT_TRUE(chain.stream->initialize());
        chain.head->info().setSampleTime(start);
        chain.head->info().setRunning(true);
        return chain.head->pullFrames(frames, blocks)[0];
    };
    ConverterChain chain(44100, 48000, 1, 512);
    chain.converter()->setLatencyCompensationEnabled(true);
    chain.generator->signal = sine;
    ASSERT_TRUE(chain.stream->initialize());
    QBLAudioStreamRenderInfo& info = chain.head->info();
    const auto stopped = [&](int64_t at) {
        info.setRunning(false);
        info.setSampleTime(at);
        chain.head->pullFrames(700, {300, 512});
        info.setSampleTime(at);
        info.setRunning(true);
    };

    const int64_t start = 17760;
    stopped(start);
    const std::vector<float> first = chain.head->pullFrames(3000, {512, 100, 37})[0];
    EXPECT_EQ(first, started(start, 3000, {256}));
    stopped(start);
    EXPECT_EQ(chain.head->pullFrames(3000, {77, 512})[0], first) << "a second start from the same frame";
    const int64_t stop = info.sampleTime();
    stopped(stop);
    EXPECT_EQ(chain.head->pullFrames(1000, {512})[0], started(stop, 1000, {128})) << "a restart where it stopped";
    info.setSampleTime(4800);
    EXPECT_EQ(chain.head->pullFrames(1000, {300})[0], started(4800, 1000, {512})) << "a jump";
}
