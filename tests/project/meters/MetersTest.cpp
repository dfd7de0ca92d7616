// The meters rendered offline in blocks: what each reads, how fast it moves
// and what it keeps, with the meter clock moved by hand.

#include "platform/foundation/NotificationCenter.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/meters/CorrelationMeterAudioProcessor.h"
#include "project/meters/LevelMeterAudioProcessor.h"
#include "project/meters/LissajousMeterAudioProcessor.h"
#include "project/meters/MeterClock.h"
#include "project/meters/QBLLevelMeterAudioProcessor.h"
#include "project/meters/SpatialMeterAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace {

// Each name does double duty: processorOfClass looks the meter up by it, and with "Editor"
// appended it is the expected editor class.
const QString meterClasses[] = {"LevelMeterAudioProcessor", "CorrelationMeterAudioProcessor",
                                "LissajousMeterAudioProcessor", "SpatialMeterAudioProcessor"};

// Meters start disabled, as the first test checks, and would measure nothing in the chains below
// without this call.
template <class T>
std::shared_ptr<T> enabledMeter()
{
    auto meter = QBLAudioProcessor::create<T>();
    meter->setEnabled(true);
    return meter;
}

// A chain around `meter` whose generator plays `signal`; initialized.
ProcessorChain meterChain(const std::shared_ptr<QBLAudioProcessor>& meter, uint64_t channels, double rate,
                          std::function<float(int64_t, uint64_t)> signal, uint64_t maxFrames = 2048)
{
    ProcessorChain chain = makeProcessorChain(meter, rate, channels, maxFrames);
    chain.generator->record = false;
    chain.generator->signal = std::move(signal);
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function without a
    // value and cannot be used where a chain is returned.
    EXPECT_TRUE(chain.stream->initialize());
    return chain;
}

}  // namespace

TEST(Meters, NewMetersAreDisabledReadNothingAndPostEveryKey)
{
    for (const QString& name : meterClasses) {
        SCOPED_TRACE(name.toStdString());
        auto meter = QBLAudioProcessor::processorOfClass(name);
        ASSERT_TRUE(meter);
        EXPECT_EQ(meter->valueForParameterKey("enabled"), QVariant(false));
        EXPECT_EQ(meter->settings().value("enabled"), QVariant(false));
        // The list is empty even though "enabled" is a setting and can be read by key, so
        // parameterKeys cannot serve to enumerate what settings holds.
        EXPECT_TRUE(meter->parameterKeys().isEmpty());
        EXPECT_EQ(meter->editorClass(), name + "Editor");

        const QVariantMap before = meter->settings();
        QStringList posted;
        // Only notifications sent by this meter are collected. The list is declared before the
        // observer that writes to it, so it outlives the observer.
        ScopedObserver observer("QBLAudioProcessorParameterDidChange", meter.get(), [&](const Notification& n) {
            posted << n.userInfo.value("parameterKey").toString();
        });
        // An unknown key stores nothing and reads back as an invalid QVariant, yet a notification
        // is still posted for it, as the list below shows.
        meter->setValue(3, "noSuchKey");
        EXPECT_EQ(meter->settings(), before);
        EXPECT_EQ(meter->valueForParameterKey("noSuchKey"), QVariant());
        meter->setValue(true, "enabled");
        // Compared straight after the calls with no event loop run, so the notifications have to
        // arrive during setValue itself, in the order of the calls.
        EXPECT_EQ(posted, QStringList({"noSuchKey", "enabled"}));
        EXPECT_EQ(meter->settings().value("enabled"), QVariant(true));
        // Settings travel: a fresh meter made from them reads them back.
        auto copy = QBLAudioProcessor::processorWithSettings(meter->settings());
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->settings(), meter->settings());
    }

    // Disabled meters measure nothing while audio passes.
    auto level = QBLAudioProcessor::create<LevelMeterAudioProcessor>();
    auto correlation = QBLAudioProcessor::create<CorrelationMeterAudioProcessor>();
    auto lissajous = QBLAudioProcessor::create<LissajousMeterAudioProcessor>();
    // The element type is spelled out because the three pointers have different types, which a
    // plain braced list could not deduce. The concrete pointers are kept outside, for the readings
    // after the loop.
    for (const auto& meter : std::initializer_list<std::shared_ptr<QBLAudioProcessor>>{level, correlation, lissajous}) {
        ProcessorChain chain = meterChain(meter, 2, 48000, [](int64_t, uint64_t c) { return c ? -0.5f : 0.7f; });
        const auto out = chain.head->pullFrames(4096, {512});
        EXPECT_EQ(out[0][100], 0.7f);  // passed through unchanged
        EXPECT_EQ(out[1][100], -0.5f);
    }
    EXPECT_EQ(level->solidBarLevelOfChannel(0), 0.0f);
    EXPECT_EQ(level->peakBarLevelOfChannel(1), 0.0f);
    EXPECT_EQ(correlation->displayCount(), 0u);
    for (float v : lissajous->xyCoordinates())
        ASSERT_EQ(v, 0.0f);
}

TEST(Meters, WrongTypesAndUnknownWordsGetDefaults)
{
    auto level = QBLAudioProcessor::create<LevelMeterAudioProcessor>();
    // setSettings reports success even though no value fits. The list reads as false, "wide" as
    // 0.0, and the map gives a hold of 2 s; scaleType is a string already, so the unknown word is
    // kept.
    ASSERT_TRUE(level->setSettings({{"enabled", QVariantList{}},
                                    {"barLength", "wide"},
                                    {"holdLength", QVariantMap{}},
                                    {"scaleType", "nonsense"}}));
    EXPECT_FALSE(level->enabled());
    EXPECT_EQ(level->barLength(), 0.0);
    EXPECT_EQ(level->holdLengthTime(), 2.0);
    EXPECT_EQ(level->scaleType(), "nonsense");
    level->setValue(std::nan(""), "barLength");  // kept as given; editors hold it to their limits
    EXPECT_TRUE(std::isnan(level->barLength()));

    auto lissajous = QBLAudioProcessor::create<LissajousMeterAudioProcessor>();
    lissajous->setValue("spiral", "displayType");
    // 512 frames with two vertices of two coordinates each make 2048 floats, so the unknown word
    // has not changed the layout.
    EXPECT_EQ(lissajous->xyCoordinates().size(), 2048u);  // the length of "stereo" stays
}

// --- level meter ---------------------------------------------------------

namespace {

// Pulls 480-frame blocks (10 ms at 48 kHz) `from` up to `to`, with the meter
// clock at 1000 s + 10 ms per block + 5 ms, so that no hold ends on a block's time.
void pullLevelBlocks(ProcessorChain& chain, ManualMeterClock& clock, int from, int to)
{
    for (int k = from; k < to; ++k) {
        // The time is set from k while the generator simply plays on, so calls must continue where
        // the last one ended or clock and audio drift apart. Block 0 is at exactly 1000 s, block
        // 69 at 0.695 s after it and block 70 at 0.705 s, on either side of a 0.7 s hold.
        clock.set(1000.0 + 0.01 * k + (k ? 0.005 : 0.0));
        chain.head->pull(480);
    }
}

}  // namespace

TEST(LevelMeter, BarsFallAndPeaksHoldThenRelease)
{
    struct Case {
        const char* holdLength;
        int lastHeldBlock;  // of 10 ms each; the peak is block 0
    };
    // Holds of 0.7 s and 2 s last through blocks 69 and 199, which come 0.695 s and 1.995 s after
    // the peak. The 100000 for "hold" lies beyond anything the test plays and means that the peak
    // is not expected to fall.
    for (const Case& c : {Case{"short", 69}, Case{"long", 199}, Case{"hold", 100000}}) {
        SCOPED_TRACE(c.holdLength);
        ManualMeterClock clock;
        ScopedMeterClock scoped(clock);
        auto meter = enabledMeter<LevelMeterAudioProcessor>();
        meter->setValue(c.holdLength, "holdLength");
        ProcessorChain chain = meterChain(meter, 1, 48000, [](int64_t t, uint64_t) { return t < 480 ? 0.5f : 0.0f; });
        pullLevelBlocks(chain, clock, 0, 1);
        const float peak = meter->solidBarLevelOfChannel(0);
        // The solid bar may end slightly off the sample value, while the peak bar must match it
        // exactly. Its later fall is therefore measured from the level it really reached.
        EXPECT_NEAR(peak, 0.5f, 0.001f);
        EXPECT_EQ(meter->peakBarLevelOfChannel(0), 0.5f);
        // Gives 69, 199 and, for "hold", 400, so that endless case is followed for 4 s. The 30
        // extra blocks leave room to see the release.
        const int last = std::min(c.lastHeldBlock, 400);
        for (int k = 1; k <= last + 30; ++k) {
            pullLevelBlocks(chain, clock, k, k + 1);
            if (k == 85) {  // 0.85 s of silence
                // A tenth of the peak is a fall of 20 dB in 0.85 s. Even the shortest run goes on
                // to block 99, so each case passes this check.
                EXPECT_NEAR(meter->solidBarLevelOfChannel(0), 0.1f * peak, 1e-5f);
            }
            if (k == last) {
                EXPECT_EQ(meter->peakBarLevelOfChannel(0), 0.5f);
            }
            // The second condition skips "hold", where last was cut to 400 and no release follows.
            // For the others 60 dB is a factor of 1000, from 0.5 to 0.0005.
            if (k == last + 30 && last == c.lastHeldBlock) {  // 0.3 s of release: 60 dB
                EXPECT_NEAR(meter->peakBarLevelOfChannel(0), 0.0005f, 0.00001f);
            }
        }
    }
    auto meter = QBLAudioProcessor::create<LevelMeterAudioProcessor>();
    // The typed setter and the key are both used with the same word.
    meter->setHoldLength("short");
    meter->setValue("short", "holdLength");
    EXPECT_EQ(meter->holdLengthTime(), 0.7);
}

TEST(LevelMeter, ClipsOnlyAboveFullScaleAndHoldsByHoldLength)
{
    struct Case {
        float sample;
        const char* holdLength;
        bool clippedAfterOneSecond;
    };
    // Exactly 1.0 must not clip and the next case just above it must; the negative sample shows
    // that the magnitude counts. After one second the 0.7 s hold has run out, while the 2 s and
    // endless ones have not.
    for (const Case& c : {Case{1.0f, "hold", false}, Case{1.0001f, "hold", true}, Case{-1.0001f, "short", false},
                          Case{1.5f, "long", true}}) {
        SCOPED_TRACE(testing::Message() << c.sample << " " << c.holdLength);
        ManualMeterClock clock;
        ScopedMeterClock scoped(clock);
        auto meter = enabledMeter<LevelMeterAudioProcessor>();
        meter->setHoldLength(c.holdLength);
        const float s = c.sample;
        // The condition groups as (t == 7 && ch) ? s : 0, so a single sample on channel 1 is loud
        // and channel 0 stays silent.
        ProcessorChain chain = meterChain(meter, 2, 48000, [s](int64_t t, uint64_t ch) { return t == 7 && ch ? s : 0.0f; });
        chain.head->pull(480);
        EXPECT_EQ(meter->isClippedForChannel(1), std::fabs(s) > 1.0f);
        EXPECT_FALSE(meter->isClippedForChannel(0));
        // No audio is pulled after this, so the light has to go out by the clock alone, at the
        // moment it is read.
        clock.advance(1.0);
        EXPECT_EQ(meter->isClippedForChannel(1), c.clippedAfterOneSecond);
        meter->resetHolds();
        EXPECT_FALSE(meter->isClippedForChannel(1));
        EXPECT_EQ(meter->peakBarLevelOfChannel(1), 0.0f);
        // A channel the meter does not have reads as not clipped.
        EXPECT_FALSE(meter->isClippedForChannel(99));
    }
}

TEST(LevelMeter, MeasuresAtMostSixteenChannels)
{
    auto meter = enabledMeter<LevelMeterAudioProcessor>();
    // Channel c carries a constant 0.01 * (c + 1). Channel 16 would read 0.17 if it were measured,
    // so the zero expected below shows that it is left out and not merely quiet.
    ProcessorChain chain = meterChain(meter, 24, 48000, [](int64_t, uint64_t c) { return 0.01f * float(c + 1); });
    chain.head->pullFrames(48000, {512});
    EXPECT_EQ(meter->countOfChannels(), 16u);
    EXPECT_NEAR(meter->solidBarLevelOfChannel(15), 0.16f, 1e-4f);
    EXPECT_NEAR(meter->triangleLevelOfChannel(15), 0.16f, 1e-3f);
    EXPECT_EQ(meter->solidBarLevelOfChannel(16), 0.0f);
    meter->reset();
    EXPECT_EQ(meter->solidBarLevelOfChannel(15), 0.0f);
}

// --- core level meter ----------------------------------------------------

namespace {

std::shared_ptr<QBLLevelMeterAudioProcessor> coreMeter(const char* ballistics)
{
    auto meter = QBLAudioProcessor::create<QBLLevelMeterAudioProcessor>();
    meter->setValue(ballistics, "ballistics");
    return meter;
}

}  // namespace

TEST(QBLLevelMeter, BallisticsMoveTheLevel)
{
    {  // VU: 99 % of a full-scale step in 0.3 s
        auto meter = coreMeter("vu");
        ProcessorChain chain = meterChain(meter, 1, 48000, [](int64_t, uint64_t) { return 1.0f; });
        // 14400 frames at 48 kHz are the 0.3 s in which the needle has to cover 99 % of the step.
        chain.head->pullFrames(14400, {480});
        EXPECT_NEAR(meter->level(), 0.99f, 1e-4f);
    }
    {  // none: the latest measurement of every buffer
        auto meter = coreMeter("none");
        // The integer division holds each value for 100 frames, the size of one pull, so pull k
        // sees only k * 0.1. Frames 700 to 799 wrap round to 0, which is the silent block the rms
        // check relies on.
        ProcessorChain chain = meterChain(meter, 1, 48000, [](int64_t t, uint64_t) { return float(t / 100 % 7) * 0.1f; });
        for (int k = 0; k < 7; ++k) {
            chain.head->pull(100);
            EXPECT_FLOAT_EQ(meter->level(), float(k) * 0.1f);
        }
        // Changed while the stream runs. With no ballistics, nothing of the 0.6 read just before
        // may remain in the next reading.
        meter->setValue("rms", "measurement");
        chain.head->pull(100);
        EXPECT_FLOAT_EQ(meter->level(), 0.0f);  // block 7 is silence
        meter->setValue("somethingElse", "measurement");
        meter->setValue("digital", "ballistics");
        // Unknown words must survive a pull and read back as given; no level is expected of them
        // here.
        meter->setValue("unknownBallistics", "ballistics");
        chain.head->pull(100);
        EXPECT_EQ(meter->valueForParameterKey("ballistics"), QVariant("unknownBallistics"));
        EXPECT_EQ(meter->valueForParameterKey("measurement"), QVariant("somethingElse"));
    }
    {  // peak hold short: up at once, 60 dB down in 0.3 s
        auto meter = coreMeter("peakHoldShort");
        // The hold time is reported but does not delay level(): the signal stops after the first
        // block, and the 0.3 s of silence that follow already bring the level down by 60 dB.
        EXPECT_FLOAT_EQ(meter->holdTime(), 0.7f);
        ProcessorChain chain = meterChain(meter, 1, 48000, [](int64_t t, uint64_t) { return t < 480 ? 1.0f : 0.0f; });
        chain.head->pull(480);
        EXPECT_EQ(meter->level(), 1.0f);
        chain.head->pullFrames(14400, {480});
        EXPECT_NEAR(meter->level(), 0.001f, 1e-6f);
    }
}

TEST(QBLLevelMeter, ClipsChannelsAndUninitializedReadings)
{
    ManualMeterClock clock;
    ScopedMeterClock scoped(clock);
    auto meter = coreMeter("none");
    // The smallest normal positive float stands for "no reading". Unlike 0 it has a finite
    // logarithm, and it is also returned for a channel past the last one.
    const float tiny = std::numeric_limits<float>::min();
    EXPECT_EQ(meter->level(), tiny);
    EXPECT_EQ(meter->levelOfChannel(0), tiny);
    EXPECT_FALSE(meter->isClipped());
    // A negative length keeps the clip light on without limit: it is still lit 1000 s later, after
    // a block without any clipping, and only reset() puts it out.
    meter->setValue(-1, "clipHoldLength");
    ProcessorChain chain =
        meterChain(meter, 4, 48000, [](int64_t t, uint64_t c) { return c == 2 && t == 3 ? 1.5f : 0.1f * float(c); });
    chain.head->pull(256);
    EXPECT_FLOAT_EQ(meter->level(), 1.5f);  // the loudest channel
    EXPECT_FLOAT_EQ(meter->levelOfChannel(1), 0.1f);
    EXPECT_EQ(meter->levelOfChannel(4), tiny);
    EXPECT_TRUE(meter->isClippedForChannel(2));
    EXPECT_FALSE(meter->isClippedForChannel(3));
    clock.advance(1000);
    chain.head->pull(256);
    EXPECT_TRUE(meter->isClipped());
    meter->reset();
    EXPECT_FALSE(meter->isClipped());

    meter->setValue(3.0, "clipHoldLength");
    EXPECT_EQ(meter->valueForParameterKey("clipHoldLength"), QVariant(3.0));
    // The generator asks its signal for each pull, so it can be swapped on a running stream. The
    // magnitude of 2 clips all four channels, and the two clock steps then read at 2.9 s and 3.1
    // s, either side of the 3 s hold.
    chain.generator->signal = [](int64_t, uint64_t) { return -2.0f; };
    chain.head->pull(256);
    clock.advance(2.9);
    EXPECT_TRUE(meter->isClipped());
    clock.advance(0.2);
    EXPECT_FALSE(meter->isClipped());

    // Taking the stream down brings back the readings of a meter that was never initialized.
    chain.stream->uninitialize();
    EXPECT_EQ(meter->level(), tiny);
    EXPECT_FALSE(meter->isClippedForChannel(0));
}

TEST(QBLLevelMeter, ReadersOnAnotherThreadOutliveReinitialization)
{
    auto meter = coreMeter("none");
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            // Asks for 12 channels whatever the current count, so the reader often reaches past
            // the end while the meter is being set up again. Real levels go no higher than 0.05 *
            // 11 = 0.55, so a value above 1 can only be garbage.
            for (uint64_t c = 0; c < 12; ++c)
                EXPECT_LE(meter->levelOfChannel(c), 1.0f);
            EXPECT_LE(meter->level(), 1.0f);
        }
    });
    // The counts go up and down, so that the per-channel storage has to serve both growing and
    // shrinking streams under the reader.
    for (uint64_t channels : {1, 8, 2, 12, 4, 12}) {
        ProcessorChain chain = meterChain(meter, channels, 48000, [](int64_t, uint64_t c) { return 0.05f * float(c); });
        chain.head->pullFrames(2048, {512});
        EXPECT_FLOAT_EQ(meter->levelOfChannel(channels - 1), 0.05f * float(channels - 1));
        chain.stream->uninitialize();
    }
    // Must come before join, or the reader loops for ever. The body above uses no fatal assertion
    // of its own, since an early return would destroy a thread that is still joinable and end the
    // program.
    stop = true;
    reader.join();
}

TEST(QBLLevelMeter, PushedBuffersMeasureAsPulledOnes)
{
    auto pulled = coreMeter("digital");
    auto pushed = coreMeter("digital");
    pulled->setValue("aes17", "measurement");
    pushed->setValue("aes17", "measurement");
    // A sweep whose gain changes every 3000 frames. The first drop, from 0.9 to 0.2, falls inside
    // the 1000-frame pull, which covers frames 2667 to 3666.
    ProcessorChain chain = meterChain(pulled, 2, 44100, [](int64_t t, uint64_t c) {
        return float(std::sin(0.001 * double(t * t % 100000) + double(c))) * (t / 3000 % 2 ? 0.2f : 0.9f);
    });
    ProcessorChain pushChain = makeProcessorChain(pushed, 44100, 2, 2048);
    const auto input = pushed->inputConnection();
    // The stream of pushChain is never initialized, so the format it would have brought is set by
    // hand here. It must match the pulled chain and be complete before initializeForInput.
    input->setNumberOfChannels(2);
    input->setSampleRate(44100);
    input->setMaxFrames(2048);
    ASSERT_TRUE(pushed->initializeForInput());
    QBLAudioStreamRenderInfo info;
    for (uint64_t frames : {512, 100, 2048, 7, 1000, 512, 512}) {
        // The buffer that has just passed through the pulled meter is handed on to the pushed one.
        // Both see the same samples in the same portions, which is why the levels are compared
        // exactly.
        QBLAudioBufferList& buffer = chain.head->pull(frames);
        pushed->input(buffer, *pushed->inputBus(), info);
        for (uint64_t c = 0; c < 2; ++c)
            EXPECT_EQ(pushed->levelOfChannel(c), pulled->levelOfChannel(c));
    }
    EXPECT_GT(pulled->level(), 0.1f);
}

// --- correlation meter ---------------------------------------------------

TEST(CorrelationMeter, ReadsPolaritySimilarity)
{
    struct Case {
        const char* name;
        std::function<float(int64_t, uint64_t)> signal;
        float expected;
    };
    const auto wave = [](int64_t t) { return float(std::sin(0.05 * double(t))); };
    // Silence counts as full agreement, since two zeros do not differ in polarity. The inverted
    // signal has to travel from 1 to -1; after 100 blocks the rest of the way is about 2 *
    // 0.837^100, far below the tolerance.
    for (const Case& c : {Case{"identical", [&](int64_t t, uint64_t) { return wave(t); }, 1.0f},
                          Case{"inverted", [&](int64_t t, uint64_t ch) { return ch ? -wave(t) : wave(t); }, -1.0f},
                          Case{"silence", [](int64_t, uint64_t) { return 0.0f; }, 1.0f}}) {
        SCOPED_TRACE(c.name);
        auto meter = enabledMeter<CorrelationMeterAudioProcessor>();
        ProcessorChain chain = meterChain(meter, 2, 44100, c.signal);
        EXPECT_TRUE(meter->isRunning());
        chain.head->pullFrames(512 * 100, {512});
        EXPECT_NEAR(meter->lastValue(), c.expected, 1e-4f);
        EXPECT_EQ(meter->displayCount(), 100u);
        EXPECT_NEAR(meter->values()[0], c.expected, 1e-4f);
    }
}

TEST(CorrelationMeter, EachBlockEasesByTheSameStepWhateverTheCallSize)
{
    // The exponent is the block length over 0.3 s, so 1 % of the distance to the target is left
    // after 0.3 s.
    const double k = std::pow(0.01, 3.3333333333333335 * 512 / 44100);  // about 0.837
    EXPECT_NEAR(k, 0.837, 0.001);
    // The meter must gather its own blocks of 512: these calls deliver one block at a time, half a
    // block, all three at once, or pieces that do not line up with a block.
    for (const std::vector<uint64_t>& calls : {std::vector<uint64_t>{512}, {256}, {1536}, {100, 700, 3}}) {
        SCOPED_TRACE(calls.front());
        auto meter = enabledMeter<CorrelationMeterAudioProcessor>();
        ProcessorChain chain = meterChain(meter, 2, 44100, [](int64_t t, uint64_t c) {
            // Never zero, and the right channel always has the opposite sign, so each block pulls
            // towards -1. From the starting value 1 the readings are about 0.674, 0.400 and 0.172.
            const float v = t % 3 ? 0.5f : -0.25f;
            return c ? -v : v;
        });
        chain.head->pullFrames(3 * 512, calls);
        ASSERT_EQ(meter->displayCount(), 3u);
        const std::vector<float> values = meter->values();
        for (int block = 0; block < 3; ++block)  // newest first
            EXPECT_NEAR(values[2 - block], float(-1 + 2 * std::pow(k, block + 1)), 1e-5f);
        // Places in the history that no block has reached yet are 0.
        EXPECT_EQ(values[3], 0.0f);
        EXPECT_EQ(values[1023], 0.0f);
        meter->reset();
        EXPECT_EQ(meter->displayCount(), 0u);
        EXPECT_EQ(meter->values()[0], 0.0f);
        // After a reset the history is zero but the current value is 1 again, the point from which
        // the easing starts.
        EXPECT_EQ(meter->lastValue(), 1.0f);
    }
}

TEST(CorrelationMeter, HistoryKeepsTheNewest1024Readings)
{
    auto meter = enabledMeter<CorrelationMeterAudioProcessor>();
    // Block b has (b % 5) / 512 of its frames' channels in opposite signs.
    ProcessorChain chain = meterChain(meter, 2, 44100, [](int64_t t, uint64_t c) {
        const int64_t b = t / 512;
        // In block 7, where b % 5 is 2, the right channel is negative for frames 0 and 1 only.
        // Readings thus stay close to 1 and never touch 0, so a zero in the history would be a
        // slot that was not filled.
        return c && t % 512 < b % 5 ? -1.0f : 1.0f;
    });
    chain.head->pullFrames(512 * 1030, {2048});
    const std::vector<float> values = meter->values();
    // The count goes on past the 1024 places of the history; the six oldest readings have been
    // overwritten.
    EXPECT_EQ(meter->displayCount(), 1030u);
    EXPECT_EQ(values[0], meter->lastValue());
    for (size_t j = 1; j < 1024; ++j)
        ASSERT_NE(values[j], 0.0f) << j;
}

TEST(CorrelationMeter, MonoIsNotRunning)
{
    auto meter = enabledMeter<CorrelationMeterAudioProcessor>();
    ProcessorChain chain = meterChain(meter, 1, 44100, [](int64_t, uint64_t) { return 0.5f; });
    chain.head->pullFrames(44100, {512});
    // Initialization succeeds with one channel, as meterChain expects, but the meter then stays
    // idle although it is enabled.
    EXPECT_FALSE(meter->isRunning());
    EXPECT_EQ(meter->displayCount(), 0u);
    for (float v : meter->values())
        ASSERT_EQ(v, 0.0f);
}

// --- Lissajous and spatial meters ----------------------------------------

TEST(LissajousMeter, DisplayTypesPlaceEachFrame)
{
    struct Signal {
        const char* name;
        float left, right;
    };
    // The radius is the mean of the two magnitudes raised to 0.3, about 0.812 for two channels at
    // 0.5. With the left alone the mean is 0.25 and the radius about 0.660, drawn at 135 degrees.
    const float r = [](float a, float b) { return std::pow((a + b) / 2, 0.3f); }(0.5f, 0.5f);
    const float rl = std::pow(0.25f, 0.3f);
    const float c135 = float(std::cos(3 * M_PI / 4)), s135 = float(std::sin(3 * M_PI / 4));
    struct Expected {
        const char* display;
        std::vector<float> vertices;  // of the last frame: one vertex, or a segment
    };
    struct Case {
        Signal signal;
        std::vector<Expected> expected;
    };
    const float h = 0.70710677f * 0.5f;
    // "xy" scales left and right by 0.7071, and "vector" is ((right - left) / 2, (left + right) /
    // 2), so antiphase gives (-0.5, 0). "stereo" draws from the centre out to the radius;
    // "invertedStereo" starts on the unit circle and goes inwards by it, so silence leaves a
    // segment of no length at (1, 0).
    const Case cases[] = {
        {{"left only", 0.5f, 0},
         {{"xy", {h, 0}},
          {"vector", {-0.25f, 0.25f}},
          {"stereo", {0, 0, rl * c135, rl * s135}},
          {"invertedStereo", {c135, s135, (1 - rl) * c135, (1 - rl) * s135}}}},
        {{"equal", 0.5f, 0.5f},
         {{"xy", {h, h}}, {"vector", {0, 0.5f}}, {"stereo", {0, 0, 0, r}}, {"invertedStereo", {0, 1, 0, 1 - r}}}},
        {{"antiphase", 0.5f, -0.5f},
         {{"xy", {h, -h}}, {"vector", {-0.5f, 0}}, {"stereo", {0, 0, r, 0}}, {"invertedStereo", {1, 0, 1 - r, 0}}}},
        {{"silence", 0, 0},
         {{"xy", {0, 0}}, {"vector", {0, 0}}, {"stereo", {0, 0, 0, 0}}, {"invertedStereo", {1, 0, 1, 0}}}},
    };
    for (const Case& c : cases) {
        for (const Expected& e : c.expected) {
            SCOPED_TRACE(std::string(c.signal.name) + " " + e.display);
            auto meter = enabledMeter<LissajousMeterAudioProcessor>();
            meter->setDisplayType(e.display);
            const Signal s = c.signal;
            ProcessorChain chain = meterChain(meter, 2, 48000, [s](int64_t, uint64_t ch) { return ch ? s.right : s.left; });
            // 700 frames are more than the 512 shown, so no slot is left unfilled, and calls of
            // 300 make the shown stretch span several buffers.
            chain.head->pullFrames(700, {300});
            const std::vector<float>& xy = meter->xyCoordinates();
            // Two floats per frame for "xy" and "vector", four for the types that draw a segment,
            // so the size is 1024 or 2048.
            ASSERT_EQ(xy.size(), e.vertices.size() * 512);
            for (size_t i = 0; i < e.vertices.size(); ++i) {
                EXPECT_NEAR(xy[xy.size() - e.vertices.size() + i], e.vertices[i], 1e-6f) << i;
                EXPECT_NEAR(xy[i], e.vertices[i], 1e-6f) << i;  // every frame alike
            }
        }
    }
}

TEST(LissajousMeter, TypeChangeClearsAndResizesTheCoordinates)
{
    auto meter = enabledMeter<LissajousMeterAudioProcessor>();
    meter->setValue("xy", "displayType");
    ProcessorChain chain = meterChain(meter, 2, 48000, [](int64_t t, uint64_t) { return float(t % 100) * 0.01f; });
    chain.head->pullFrames(2000, {512});
    const std::vector<float>& xy = meter->xyCoordinates();
    EXPECT_EQ(xy.size() * sizeof(float), 4096u);
    // An odd index holds a y value, here that of slot 500 of 512.
    EXPECT_NE(xy[1001], 0.0f);
    meter->setValue("stereo", "displayType");
    EXPECT_EQ(meter->valueForParameterKey("displayType"), QVariant("stereo"));
    // As it stands until the next refresh computes it again.
    const std::vector<float>& cleared = meter->coordinates();
    EXPECT_EQ(cleared.size() * sizeof(float), 8192u);
    // Has to run before xyCoordinates() is called again, since that call refreshes the coordinates
    // and would fill them.
    for (float v : cleared)
        ASSERT_EQ(v, 0.0f);
    // No audio has been pulled since the type changed, so the samples themselves must have
    // survived it and only the coordinates were cleared. Index 2047 is the y of the last segment's
    // end.
    EXPECT_NE(meter->xyCoordinates()[2047], 0.0f);

    auto mono = enabledMeter<LissajousMeterAudioProcessor>();
    ProcessorChain monoChain = meterChain(mono, 1, 48000, [](int64_t, uint64_t) { return 0.5f; });
    monoChain.head->pullFrames(2000, {512});
    EXPECT_FALSE(mono->isRunning());
    for (float v : mono->xyCoordinates())
        ASSERT_EQ(v, 0.0f);
}

TEST(SpatialMeter, TraceStaysEmptyAndEnabledTruncates)
{
    auto meter = enabledMeter<SpatialMeterAudioProcessor>();
    ProcessorChain chain = meterChain(meter, 2, 48000, [](int64_t t, uint64_t c) { return c ? 0.3f : float(t % 7) * 0.1f; });
    const auto out = chain.head->pullFrames(4096, {512});
    EXPECT_EQ(out[1][10], 0.3f);
    // The meter is enabled and fed two different channels, yet its coordinates remain zero; only
    // the audio passes through.
    for (size_t i = 0; i < 2048; ++i)
        ASSERT_EQ(meter->coordinates()[i], 0.0f);
    // The number is cut to an integer before it becomes a bool: 0.5 gives 0 and so false, while
    // 1.9 gives 1 and so true. A plain test for non-zero would have turned the meter on at 0.5.
    meter->setValue(0.5, "enabled");
    EXPECT_FALSE(meter->enabled());
    meter->setValue(1, "enabled");
    EXPECT_TRUE(meter->enabled());
    meter->setValue(1.9, "enabled");
    EXPECT_TRUE(meter->enabled());
}
