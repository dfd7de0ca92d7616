// The library meter in a graph reads what the library reads when fed the
// same blocks directly, and reads as a reset meter whenever it has no engine.

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/meters/TNZLUMeterAudioProcessor.h"
#include "project/meters/TNZLoudnessEngine.h"
#include "tests/project/processors/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <limits>

namespace {

const std::array<double, 5> resetResults = {-std::numeric_limits<double>::infinity(), -70, -47, -96, 0};

// A quarter-rate sine sampled 45 degrees off its crests: samples at 0.707 of
// a true peak of 0.9, with a level change halfway.
float programme(int64_t t, uint64_t c)
{
    const double a = t < 48000 * 4 ? 0.9 : 0.3;
    return float(a * std::sin(M_PI / 2 * double(t) + M_PI / 4 + double(c)));
}

}  // namespace

TEST(TNZLUMeter, GraphReadsWhatTheLibraryReads)
{
    auto meter = QBLAudioProcessor::create<TNZLUMeterAudioProcessor>();
    EXPECT_EQ(meter->results(), resetResults);
    meter->setEnableTruePeak(true);
    ProcessorChain chain = makeProcessorChain(meter, 48000, 2, 1024);
    chain.generator->record = false;
    chain.generator->signal = programme;
    ASSERT_TRUE(chain.stream->initialize());
    // Changing the peak mode now waits for the next initialization.
    meter->setEnableTruePeak(false);

    TNZLoudnessEngine direct;
    ASSERT_TRUE(direct.init(1024, 48000, 2, true));
    auto buffer = QBLAudioBufferList::withChannels(2, 1024);
    int64_t t = 0;
    for (int block = 0; block < 500; ++block) {
        const uint64_t n = block % 3 == 0 ? 1024 : 300 + uint64_t(block);
        const QBLAudioBufferList& out = chain.head->pull(n);
        buffer->setFrames(n);
        for (uint64_t c = 0; c < 2; ++c)
            for (uint64_t i = 0; i < n; ++i)
                buffer->channel(c)[i] = programme(t + int64_t(i), c);
        direct.process(buffer->audioBufferList(), unsigned(n));
        t += int64_t(n);
        // Audio passes unchanged.
        ASSERT_EQ(out.channel(1)[n - 1], buffer->channel(1)[n - 1]);
    }
    EXPECT_EQ(meter->results(), direct.results());
    EXPECT_GT(meter->peak(), 20 * std::log10(0.9) - 0.5);  // the true peak, not the samples' 3 dB lower
    EXPECT_GT(meter->shortTermLUFS(), -70.0);
    EXPECT_NEAR(meter->integratedLU(), meter->integratedLUFS() + 23, 1e-9);

    ASSERT_TRUE(chain.stream->uninitialize());
    EXPECT_EQ(meter->results(), resetResults);
}

TEST(TNZLUMeter, NoChannelsInitializesAndMeasuresNothing)
{
    auto meter = QBLAudioProcessor::create<TNZLUMeterAudioProcessor>();
    QBLAudioStream stream;
    stream.addProcessorsObject(meter);
    auto output = std::make_shared<QBLAudioConnection>();
    output->setSampleRate(48000);
    output->setMaxFrames(512);
    stream.addConnectionsObject(output);
    stream.connectOutputBus(meter->outputBuses().at(0), output);
    ASSERT_TRUE(meter->initializeForRender());
    auto buffer = QBLAudioBufferList::withChannels(1, 512);
    buffer->channel(0)[0] = 0.5f;
    QBLAudioStreamRenderInfo info;
    for (int i = 0; i < 10; ++i)
        meter->render(*buffer, *meter->outputBuses().at(0), info);
    EXPECT_EQ(meter->results(), resetResults);
}

// Readers on another thread see one block's results whole while the render
// thread publishes (the thread sanitizer's test).
TEST(TNZLUMeter, ResultsReadWhileRendering)
{
    auto meter = QBLAudioProcessor::create<TNZLUMeterAudioProcessor>();
    ProcessorChain chain = makeProcessorChain(meter, 48000, 2, 1024);
    chain.generator->record = false;
    chain.generator->signal = programme;
    ASSERT_TRUE(chain.stream->initialize());
    std::atomic<bool> done{false};
    std::thread render([&] {
        for (int block = 0; block < 500; ++block)
            chain.head->pull(1024);
        done = true;
    });
    while (!done) {
        const auto r = meter->results();
        // The record is never torn: LU is always LUFS + 23.
        EXPECT_NEAR(r[2], r[1] + 23, 1e-9);
    }
    render.join();
}
