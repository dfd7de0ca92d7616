// The VU and BBC meters rendered offline: which channels they sum, how fast
// their readings move and what a short block reads.

#include "project/meters/BBCMeterAudioProcessor.h"
#include "project/meters/VUMeterAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

template <class T>
std::shared_ptr<T> needleMeter(uint32_t mask)
{
    auto meter = QBLAudioProcessor::create<T>();
    meter->setEnabled(true);
    meter->setChannelsBitMask(mask);
    return meter;
}

ProcessorChain chainFor(const std::shared_ptr<QBLAudioProcessor>& meter, uint64_t channels,
                        std::function<float(int64_t, uint64_t)> signal, uint64_t maxFrames = 480)
{
    ProcessorChain chain = makeProcessorChain(meter, 48000, channels, maxFrames);
    chain.generator->record = false;
    chain.generator->signal = std::move(signal);
    EXPECT_TRUE(chain.stream->initialize());
    return chain;
}

float fullScaleSine(int64_t t, uint64_t) { return float(std::sin(2 * M_PI * 1000 * double(t) / 48000)); }

}  // namespace

TEST(NeedleMeters, TheMaskPicksTheChannelsThatAreSummed)
{
    struct Case {
        uint64_t channels;
        uint32_t mask;
        uint64_t signalChannel;  // the only channel with the sine, or all when past the count
        float reading;
    };
    const float rms = float(M_SQRT1_2);
    for (const Case& c : {Case{2, 3, 99, 2 * rms}, Case{2, 1, 99, rms}, Case{2, 0xFFFFFFFF, 99, 2 * rms},
                          Case{33, 1, 32, rms}, Case{33, 2, 32, 0}, Case{2, 4, 99, 0}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, mask " << c.mask);
        auto vu = needleMeter<VUMeterAudioProcessor>(c.mask);
        const uint64_t only = c.signalChannel;
        ProcessorChain chain = chainFor(vu, c.channels, [only](int64_t t, uint64_t ch) {
            return only > 64 || ch == only ? fullScaleSine(t, ch) : 0.0f;
        });
        chain.head->pullFrames(48000, {480});
        EXPECT_NEAR(vu->level(), c.reading, 2e-3f);
    }

    // A mask of 0 sums nothing: the reading falls to 0.
    auto bbc = needleMeter<BBCMeterAudioProcessor>(3);
    ProcessorChain chain = chainFor(bbc, 2, fullScaleSine);
    chain.head->pullFrames(4800, {480});
    EXPECT_NEAR(bbc->level(), 1.97f, 1e-3f);  // a steady 1 kHz sine reads 0.13 dB under its peak
    bbc->setValue(0, "channelsBitMask");
    chain.head->pullFrames(48000 * 30, {480});  // 20 dB per 2.85 s
    EXPECT_LT(bbc->level(), 1e-9f);
    // -1 taken in as a signed number means every channel.
    bbc->setValue(-1, "channelsBitMask");
    EXPECT_EQ(bbc->valueForParameterKey("channelsBitMask"), QVariant(0xFFFFFFFFu));
}

TEST(NeedleMeters, BallisticsReachTheirMarksInTime)
{
    // A step of 0.5 in 10 ms blocks at 48 kHz; the ratio of the reading to
    // its target after the given time.
    struct Case {
        bool vu;
        bool falling;
        int frames;
        double expected;
    };
    for (const Case& c : {Case{true, false, 14400, 0.99}, Case{true, true, 14400, 0.01}, Case{false, false, 240, 0.8},
                          Case{false, true, 136800, 0.1}}) {
        SCOPED_TRACE(testing::Message() << (c.vu ? "VU" : "BBC") << (c.falling ? " falling" : " rising"));
        std::shared_ptr<SummedChannelsMeterAudioProcessor> meter;
        if (c.vu)
            meter = needleMeter<VUMeterAudioProcessor>(1);
        else
            meter = needleMeter<BBCMeterAudioProcessor>(1);
        const bool falling = c.falling;
        ProcessorChain chain = chainFor(meter, 1, [falling](int64_t, uint64_t) { return falling ? 0.0f : 0.5f; });
        if (falling)
            meter->setLevel(0.5f);
        chain.head->pullFrames(uint64_t(c.frames), {240});
        EXPECT_NEAR(meter->level() / 0.5, c.expected, 1e-4);
    }
}

TEST(NeedleMeters, AShortBlockReadsItsOwnRMS)
{
    // Blocks of half the largest size must not read as if padded with silence.
    auto vu = needleMeter<VUMeterAudioProcessor>(1);
    ProcessorChain chain = chainFor(vu, 1, [](int64_t t, uint64_t) { return t % 2 ? 0.25f : -0.25f; }, 1024);
    chain.head->pullFrames(48000 * 2, {512});
    EXPECT_NEAR(vu->level(), 0.25f, 1e-5f);
    vu->reset();
    EXPECT_EQ(vu->level(), 0.0f);
}

TEST(NeedleMeters, SettingsCarryTheMaskAndSizes)
{
    auto vu = QBLAudioProcessor::create<VUMeterAudioProcessor>();
    EXPECT_EQ(vu->level(), 0.0f);
    EXPECT_FALSE(vu->enabled());
    ASSERT_TRUE(vu->setSettings({{"enabled", true}, {"width", 402}, {"height", "x"}, {"channelsBitMask", 5}}));
    EXPECT_EQ(vu->settings().value("width"), QVariant(402.0));
    EXPECT_EQ(vu->settings().value("height"), QVariant(0.0));
    EXPECT_EQ(vu->settings().value("channelsBitMask"), QVariant(5u));
    auto copy = QBLAudioProcessor::processorWithSettings(vu->settings());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->className(), "VUMeterAudioProcessor");
    EXPECT_EQ(copy->settings(), vu->settings());
    EXPECT_EQ(copy->editorClass(), "VUMeterAudioProcessorEditor");
}
