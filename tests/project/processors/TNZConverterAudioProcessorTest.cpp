/*
 * Checks the sample rate converter inside a chain in which a head pulls output frames and a
 * generator supplies the input and records what was asked of it. Most tests set the converter up,
 * initialize the stream, pull frames in uneven blocks and compare positions or exact samples.
 * Setup has to come first, because initialization locks the rate and the quality. Most rates are
 * 44100 to 48000, a ratio of 147 to 160, so that expected positions can be worked out by hand.
 * Further tests cover time jumps, reset, stopping, broken calls and offline rendering.
 */
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/processors/TNZConverterAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// A converter from `inRate` to `outRate` between a generator and a head.
struct ConverterChain : ProcessorChain {
    // The chain is built at the output rate; the input rate goes to the converter alone. The
    // stream is left uninitialized so that a test can still change settings.
    ConverterChain(double inRate, double outRate, uint64_t channels = 1, uint64_t maxFrames = 512,
                   bool compensate = false)
        : ProcessorChain(makeProcessorChain(QBLAudioProcessor::create<TNZConverterAudioProcessor>(), outRate,
                                            channels, maxFrames))
    {
        converter()->setInSampleRate(inRate);
        converter()->setLatencyCompensationEnabled(compensate);
    }
    // The cast holds because the constructor puts a converter into the chain.
    TNZConverterAudioProcessor* converter() const { return static_cast<TNZConverterAudioProcessor*>(processor.get()); }
};

// The sizes include a single frame and add up to 1391, so block borders keep falling at different
// places in the conversion.
const std::vector<uint64_t> kUnevenBlocks{512, 100, 37, 300, 1, 441};

// Accepts a null error, so it can be streamed into an assertion whether or not the call failed.
std::string describe(const QBLErrorRef& error)
{
    return error ? error->localizedDescription().toStdString() : std::string("no error");
}

// Index of the largest magnitude, whatever its sign; the first one wins a tie. An empty vector
// gives 0.
size_t peakIndex(const std::vector<float>& v)
{
    return size_t(std::max_element(v.begin(), v.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); })
                  - v.begin());
}

}  // namespace

TEST(TNZConverterAudioProcessor, DefaultsAndSettingsRoundTrip)
{
    auto converter = QBLAudioProcessor::create<TNZConverterAudioProcessor>();
    ASSERT_TRUE(converter);
    EXPECT_EQ(converter->inSampleRate(), 0.0);
    EXPECT_EQ(converter->quality(), 0.5f);
    EXPECT_EQ(converter->filterType(), "linearPhase");
    EXPECT_FALSE(converter->isLatencyCompensationEnabled());

    converter->setInSampleRate(44100);
    converter->setQuality(0.75f);
    converter->setFilterType("minimumPhase");
    converter->setLatencyCompensationEnabled(true);
    converter->setIdentifier("src");
    const QVariantMap settings = converter->settings();
    EXPECT_EQ(settings.value("class").toString(), "TNZConverterAudioProcessor");

    QBLErrorRef error;
    // The cast gives null if another class was made, which the assertion below catches.
    auto made = std::dynamic_pointer_cast<TNZConverterAudioProcessor>(QBLAudioProcessor::processorWithSettings(settings, &error));
    ASSERT_TRUE(made) << describe(error);
    EXPECT_EQ(made->inSampleRate(), 44100.0);
    EXPECT_EQ(made->quality(), 0.75f);
    EXPECT_EQ(made->filterType(), "minimumPhase");
    EXPECT_TRUE(made->isLatencyCompensationEnabled());
    EXPECT_EQ(made->identifier(), "src");
    // Comparing the whole map also covers settings that have no check of their own above.
    EXPECT_EQ(made->settings(), settings);
}

TEST(TNZConverterAudioProcessor, QualityAndFilterChooseTheConverter)
{
    // The latencies of 44.1 -> 48 kHz for converter qualities 0, 2 and 4
    // (the kernel grows with the quality); minimum phase has none.
    struct Case {
        float quality;
        const char* filter;
        uint64_t latency;
    };
    // Values outside the range still choose a converter: -3 and NaN behave like 0. So does 0.1,
    // which shows that quality moves in steps and not smoothly.
    for (const Case& c : {Case{0.0f, "linearPhase", 54}, Case{0.5f, "linearPhase", 156}, Case{1.0f, "linearPhase", 213},
                          Case{0.1f, "linearPhase", 54}, Case{-3.0f, "linearPhase", 54}, Case{NAN, "linearPhase", 54},
                          Case{0.5f, "minimumPhase", 0}}) {
        ConverterChain chain(44100, 48000);
        chain.converter()->setQuality(c.quality);
        chain.converter()->setFilterType(c.filter);
        QBLErrorRef error;
        ASSERT_TRUE(chain.stream->initialize(&error)) << describe(error);
        // Latency is read after initialization, when the converter for these rates and settings
        // exists.
        EXPECT_EQ(chain.converter()->latency(), c.latency) << c.quality << " " << c.filter;
    }
}

TEST(TNZConverterAudioProcessor, InitializationShapesTheInputAndLocksTheRate)
{
    ConverterChain chain(44100, 48000, 2, 512);
    ASSERT_TRUE(chain.stream->initialize());
    const auto input = chain.converter()->inputConnection();
    EXPECT_EQ(input->sampleRate(), 44100.0);
    EXPECT_EQ(input->numberOfChannels(), 2u);
    // 512 output frames need 512 x 44100 / 48000 = 470.4 input frames, so the input connection has
    // to allow at least 471.
    EXPECT_GE(input->maxFrames(), uint64_t(std::ceil(512 * 44100.0 / 48000)));

    // While initialized, the converter refuses changes: this setter returns false, and the quality
    // below keeps its default of 0.5.
    EXPECT_FALSE(chain.converter()->setInSampleRate(96000));
    EXPECT_EQ(chain.converter()->inSampleRate(), 44100.0);
    chain.converter()->setQuality(1.0f);
    EXPECT_EQ(chain.converter()->quality(), 0.5f);
    QBLErrorRef error;
    QVariantMap settings = chain.converter()->settings();
    // Applying the current settings is no change and succeeds. With another rate in the map the
    // same call fails and reports an error.
    EXPECT_TRUE(chain.converter()->setSettings(settings, &error)) << describe(error);
    settings.insert("inSampleRate", 96000.0);
    EXPECT_FALSE(chain.converter()->setSettings(settings, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLAudioProcessorErrorDomain");
    EXPECT_EQ(error->code(), 1);

    // Uninitializing lifts the lock.
    ASSERT_TRUE(chain.stream->uninitialize());
    EXPECT_TRUE(chain.converter()->setInSampleRate(96000));
}

TEST(TNZConverterAudioProcessor, UnsupportedRateFailsInitialization)
{
    // The input rate of 7999 is what makes setup fail; the output rate is the one the other tests
    // use.
    ConverterChain chain(7999, 48000);
    QBLErrorRef error;
    EXPECT_FALSE(chain.stream->initialize(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLAudioProcessorErrorDomain");
    EXPECT_EQ(error->code(), 1);
    EXPECT_TRUE(error->localizedDescription().startsWith("Setting up the TNZ SRC")) << describe(error);
    // A failed setup leaves the converter uninitialized and without latency, not half built.
    EXPECT_FALSE(chain.converter()->isInitialized());
    EXPECT_EQ(chain.converter()->latency(), 0u);
}

TEST(TNZConverterAudioProcessor, EqualRatesPassThroughBitExactly)
{
    // inSampleRate 0 takes the output's rate.
    ConverterChain chain(0, 48000, 2, 512, true);
    chain.generator->signal = [](int64_t t, uint64_t c) { return float(std::sin(0.37 * double(t) + double(c))) * 0.8f; };
    ASSERT_TRUE(chain.stream->initialize());
    // Initialization has replaced the 0 with the actual rate, so the getter no longer reports it
    // as unset.
    EXPECT_EQ(chain.converter()->inSampleRate(), 48000.0);
    EXPECT_EQ(chain.converter()->latency(), 0u);
    const auto out = chain.head->pullFrames(5000, kUnevenBlocks);
    // The expected value comes from the generator's own function and is compared exactly: at equal
    // rates no filter may touch the samples, even with latency compensation on.
    for (uint64_t c = 0; c < 2; ++c)
        for (int64_t t = 0; t < 5000; ++t)
            ASSERT_EQ(out[c][size_t(t)], chain.generator->signal(t, c)) << "channel " << c << " frame " << t;
}

TEST(TNZConverterAudioProcessor, StepKeepsItsScaledLengthAndUpstreamRequestsAreContiguous)
{
    // A run of F frames of 1.0 at 44.1 kHz covers round(F x 48000 / 44100)
    // frames at 48 kHz once the latency is dropped: the frames above half
    // the step are exactly the first ones of that count.
    for (int64_t F : {14700, 10000, 4411}) {
        ConverterChain chain(44100, 48000, 1, 512, true);
        chain.generator->signal = [F](int64_t t, uint64_t) { return t >= 0 && t < F ? 1.0f : 0.0f; };
        ASSERT_TRUE(chain.stream->initialize());
        // 14700 frames become exactly 16000; 10000 become 10884.35 and round to 10884; 4411 become
        // 4801.09 and round to 4801.
        const int64_t expected = std::llround(double(F) * 48000 / 44100);
        // The extra 600 frames take the run past the falling edge, so a step that came out too
        // long would be counted.
        const auto out = chain.head->pullFrames(uint64_t(expected + 600), kUnevenBlocks)[0];
        int64_t above = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] > 0.5f) {
                // The index has to equal the number found so far, which proves that the frames
                // start at 0 and have no gap. The total alone would not show a shift.
                EXPECT_EQ(int64_t(i), above) << "F " << F;
                ++above;
            }
        }
        EXPECT_EQ(above, expected) << "F " << F;

        const auto& requests = chain.generator->requests;
        ASSERT_FALSE(requests.empty());
        // Compensation must not move the first request away from frame 0. After it, each request
        // begins where the one before ended, so no input is skipped or read twice.
        EXPECT_EQ(requests.front().sampleTime, 0);
        for (size_t i = 1; i < requests.size(); ++i)
            ASSERT_EQ(requests[i].sampleTime, requests[i - 1].sampleTime + int64_t(requests[i - 1].frames));
    }
}

TEST(TNZConverterAudioProcessor, ImpulseLandsAtItsScaledPositionWithCompensation)
{
    // Impulses at input frames 1470 (channel 0) and 2940 (channel 1) belong at
    // output frames 1600 and 3200; without compensation the latency follows.
    for (bool compensate : {true, false}) {
        // The block of 156 frames is as long as the latency, so the frames to be dropped fill
        // exactly one block.
        for (const auto& blocks : {std::vector<uint64_t>{156}, std::vector<uint64_t>{512}, kUnevenBlocks}) {
            ConverterChain chain(44100, 48000, 2, 512, compensate);
            chain.generator->signal = [](int64_t t, uint64_t c) { return t == (c == 0 ? 1470 : 2940) ? 1.0f : 0.0f; };
            ASSERT_TRUE(chain.stream->initialize());
            const uint64_t latency = chain.converter()->latency();
            ASSERT_EQ(latency, 156u);
            // 4000 frames reach past the latest peak, which without compensation is at 3200 + 156
            // = 3356.
            const auto out = chain.head->pullFrames(4000, blocks);
            const size_t shift = compensate ? 0 : latency;
            // Both impulse positions are multiples of 147, so each peak falls on a whole output
            // frame and the index can be compared exactly.
            EXPECT_EQ(peakIndex(out[0]), 1600 + shift) << "compensate " << compensate << " block " << blocks[0];
            EXPECT_EQ(peakIndex(out[1]), 3200 + shift) << "compensate " << compensate << " block " << blocks[0];
            EXPECT_GT(out[0][1600 + shift], 0.9f);
        }
    }
}

TEST(TNZConverterAudioProcessor, SampleTimeJumpStartsTheConversionOver)
{
    ConverterChain chain(44100, 48000, 1, 512, true);
    // A burst over the first 4000 input frames, silence after it.
    chain.generator->signal = [](int64_t t, uint64_t) { return t >= 0 && t < 4000 ? 0.5f * float(std::sin(0.05 * double(t))) : 0.0f; };
    ASSERT_TRUE(chain.stream->initialize());
    // 3072 output frames use up about 2822 input frames, so the burst of 4000 is still sounding
    // when the jump comes.
    const auto before = chain.head->pullFrames(3072, {512})[0];
    EXPECT_GT(*std::max_element(before.begin(), before.end()), 0.4f);

    // Going on at 3072 would still play the burst; after the jump nothing of
    // it may come out.
    chain.head->info().setSampleTime(100000);
    // Cleared so that the first entry is the first request made after the jump.
    chain.generator->requests.clear();
    const auto after = chain.head->pullFrames(2048, kUnevenBlocks)[0];
    for (size_t i = 0; i < after.size(); ++i)
        ASSERT_EQ(after[i], 0.0f) << "frame " << i;
    // The conversion starts over ahead of the mapped position (91875), on
    // the input before it.
    ASSERT_FALSE(chain.generator->requests.empty());
    // Output frame 100000 maps to 100000 x 147 / 160 = 91875. The filter needs input from before
    // that point, but the request must stay within 2000 frames of it.
    EXPECT_LT(chain.generator->requests.front().sampleTime, 91875);
    EXPECT_GT(chain.generator->requests.front().sampleTime, 91875 - 2000);

    // Back at 0, the burst comes out as in the first run; from the middle
    // of it, as that run gave it there.
    chain.head->info().setSampleTime(0);
    const auto again = chain.head->pullFrames(3072, {512})[0];
    EXPECT_EQ(again, before);
    chain.head->info().setSampleTime(1000);
    const auto middle = chain.head->pullFrames(1500, kUnevenBlocks)[0];
    // Exact equality although the first run used 512-frame blocks and this one uneven blocks: the
    // samples depend on the position and not on how the pulls are cut.
    EXPECT_EQ(middle, std::vector<float>(before.begin() + 1000, before.begin() + 2500));
}

TEST(TNZConverterAudioProcessor, ResetLeavesNothingOfTheLastRun)
{
    ConverterChain chain(44100, 48000, 1, 512, true);
    chain.generator->signal = [](int64_t t, uint64_t) { return 0.25f * float(std::sin(0.01 * double(t))); };
    ASSERT_TRUE(chain.stream->initialize());
    // 300-frame blocks leave converted frames waiting in the rendered buffer.
    const auto first = chain.head->pullFrames(2100, {512, 300})[0];
    // Reset has to drop both the waiting frames and the filter's history. The head's time is then
    // set back to 0 so that both runs ask for the same frames.
    ASSERT_TRUE(chain.stream->reset());
    chain.head->info().setSampleTime(0);
    const auto second = chain.head->pullFrames(2100, {512, 300})[0];
    // The signal does not fade out, so anything left over from the first run would alter the
    // opening samples.
    EXPECT_EQ(second, first);
}

TEST(TNZConverterAudioProcessor, BrokenFrameContractIsAnError)
{
    ConverterChain chain(44100, 48000, 2, 256, true);
    chain.generator->signal = [](int64_t, uint64_t) { return 0.5f; };
    ASSERT_TRUE(chain.stream->initialize());
    chain.head->pullFrames(1024, {256});
    // Ordinary pulls within the limit leave no error, so the one found later comes from the direct
    // calls.
    EXPECT_FALSE(chain.converter()->renderError());

    // Longer than the output connection promised, and another channel
    // count: called directly, as the connection would refuse both.
    QBLAudioStreamRenderInfo& info = chain.head->info();
    // Two channels are right for this chain; the 512 frames break its limit of 256.
    auto tooLong = QBLAudioBufferList::withChannels(2, 512);
    chain.converter()->render(*tooLong, *chain.converter()->outputBus(), info);
    // A refused block is silenced and not left as it was.
    EXPECT_EQ(tooLong->magnitude(), 0.0f);
    QBLErrorRef error = chain.converter()->renderError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "TNZConverterAudioProcessorErrorDomain");
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->localizedDescription(),
              "The sample rate could not be converted because a block was longer than its connection allows.");

    // 128 frames are within the limit, so here the channel count is what is wrong.
    auto threeChannels = QBLAudioBufferList::withChannels(3, 128);
    chain.converter()->render(*threeChannels, *chain.converter()->outputBus(), info);
    EXPECT_EQ(threeChannels->magnitude(), 0.0f);
    EXPECT_EQ(chain.converter()->renderError()->code(), 1);  // the first one is kept

    // Rendering goes on, and a reset forgets the error.
    const auto out = chain.head->pullFrames(1024, {256})[0];
    // After the filter has settled, a constant input comes out at the same level, which shows that
    // the refused calls did not stop the conversion.
    EXPECT_NEAR(out.back(), 0.5f, 1e-3f);
    ASSERT_TRUE(chain.stream->reset());
    EXPECT_FALSE(chain.converter()->renderError());
    chain.converter()->render(*threeChannels, *chain.converter()->outputBus(), info);
    // With the earlier error gone, the same call now reports its own code. It was 4 before as
    // well, but hidden behind the first error.
    EXPECT_EQ(chain.converter()->renderError()->code(), 4);
}

TEST(TNZConverterAudioProcessor, OutputWithoutChannelsRendersSilence)
{
    // The stream is not initialized here. The output connection gets a rate and a frame limit but
    // no channel count, and the converter is initialized directly.
    ConverterChain chain(44100, 48000);
    chain.converter()->outputConnection()->setSampleRate(48000);
    chain.converter()->outputConnection()->setMaxFrames(512);
    ASSERT_TRUE(chain.converter()->initializeForRender());
    EXPECT_EQ(chain.converter()->latency(), 0u);
    EXPECT_TRUE(chain.converter()->reset());
    auto buffer = QBLAudioBufferList::withChannels(1, 64);
    // The buffer gets a value first, so the silence below must have been written by the render
    // call.
    buffer->setValue(1.0f, 3);
    chain.converter()->render(*buffer, *chain.converter()->outputBus(), chain.head->info());
    EXPECT_EQ(buffer->magnitude(), 0.0f);
    // With nothing to convert, the converter must not pull from the generator.
    EXPECT_TRUE(chain.generator->requests.empty());
}

// The converter holds input it pulled ahead while running: after a stop
// none of it may sound, except as the fade of anti-click on stop.
TEST(TNZConverterAudioProcessor, StoppedBlocksAreSilentOrFadeOnce)
{
    // The same run is made with the fade off and on. The setting decides what the first stopped
    // block holds; the blocks after it have to be silent in both cases.
    for (const bool fades : {false, true}) {
        SCOPED_TRACE(fades ? "fading" : "cut");
        ConverterChain chain(44100, 48000, 1, 512, true);
        chain.converter()->setFadesOutOnStop(fades);
        chain.generator->signal = [](int64_t t, uint64_t) { return 0.5f * float(std::sin(0.05 * double(t))); };
        ASSERT_TRUE(chain.stream->initialize());
        QBLAudioStreamRenderInfo& info = chain.head->info();
        info.setRunning(true);
        // Enough blocks are pulled while running for the converter to be holding input when the
        // stop comes.
        chain.head->pullFrames(1300, {300});
        info.setRunning(false);
        const auto first = chain.head->pullFrames(256, {256})[0];
        const auto later = chain.head->pullFrames(1024, {300, 512})[0];
        if (fades) {
            // The fade has to start from audible sound and be nearly silent by the end of this one
            // block. A plain cut or an unfaded block would each fail one of the two checks.
            EXPECT_GT(std::fabs(first[peakIndex(first)]), 0.1f);
            EXPECT_LT(std::fabs(first.back()), 0.01f);
        } else {
            EXPECT_EQ(first, std::vector<float>(256, 0.0f));
        }
        // Exact zeros here show that the fade is not played again and that no held input leaks out
        // later.
        EXPECT_EQ(later, std::vector<float>(1024, 0.0f));
    }
}

TEST(TNZConverterAudioProcessor, OfflineQualityFourConvertsInBlocksWithinAFloatStep)
{
    // Offline, quality 4 runs through the FFT: the same frames within a float
    // step, the same latency, and the input asked for a block ahead.
    auto run = [](bool offline, uint64_t* largestRequest, uint64_t* latency) {
        // Quality and offline mode are set before the stream initializes, since the converter is
        // chosen there.
        ConverterChain chain(44100, 48000, 2, 512, true);
        chain.converter()->setQuality(1.0f);
        chain.converter()->setOfflineRender(offline);
        chain.generator->signal = [](int64_t t, uint64_t c) {
            const double x = double(t) / 44100;
            // A tone that differs by channel plus a sweep. The sweep's frequency is 18000 x, so it
            // reaches about 11 kHz by the end of the 30000 output frames, or 0.625 seconds.
            return float(0.4 * std::sin(2 * M_PI * (440 + 110 * c) * x) + 0.2 * std::sin(2 * M_PI * 9000 * x * x));
        };
        EXPECT_TRUE(chain.stream->initialize());
        *latency = chain.converter()->latency();
        const auto out = chain.head->pullFrames(30000, kUnevenBlocks);
        *largestRequest = 0;
        // The largest single request tells the two modes apart: live stays within a 512-frame
        // block, while offline reads more than 4096 frames at once.
        for (const auto& request : chain.generator->requests)
            *largestRequest = std::max<uint64_t>(*largestRequest, request.frames);
        return out;
    };
    uint64_t liveRequest = 0, offlineRequest = 0, liveLatency = 0, offlineLatency = 0;
    const auto live = run(false, &liveRequest, &liveLatency);
    const auto offline = run(true, &offlineRequest, &offlineLatency);
    EXPECT_EQ(liveLatency, offlineLatency);
    EXPECT_LE(liveRequest, 512u);
    EXPECT_GT(offlineRequest, 4096u);
    size_t equal = 0, total = 0;
    for (size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(live[c].size(), offline[c].size());
        for (size_t i = 0; i < live[c].size(); ++i) {
            ++total;
            equal += live[c][i] == offline[c][i];
            // The bound scales with the sample: 2^-23 of a float's size is at least one of its own
            // steps and less than two. Where both samples are 0 the bound is 0 and they match.
            ASSERT_LE(std::fabs(live[c][i] - offline[c][i]), std::max(std::fabs(live[c][i]), std::fabs(offline[c][i])) * 0x1p-23f)
                << c << " " << i;
        }
    }
    // Of the 60000 samples at most 300 may differ even by that one step, so a general drift in
    // rounding would fail although each sample passes.
    EXPECT_GE(double(equal) / double(total), 0.995);
}
