// What the meters make of awkward input: a short burst in every device block
// size, and samples that are not finite.

#include "project/meters/BBCMeterAudioProcessor.h"
#include "project/meters/SpectrographAudioProcessor.h"
#include "project/meters/CorrelationMeterAudioProcessor.h"
#include "project/meters/LUMeterAudioProcessor.h"
#include "project/meters/LevelMeterAudioProcessor.h"
#include "project/meters/MeterClock.h"
#include "project/meters/QBLLUMeterAudioProcessor.h"
#include "project/meters/QBLLevelMeterAudioProcessor.h"
#include "project/meters/SpectrogramAudioProcessor.h"
#include "project/meters/TNZLUMeterAudioProcessor.h"
#include "project/meters/VUMeterAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

using Readings = std::vector<double>;

// One row of a test table. make must build a new meter on each call, since the tests run several
// side by side or one after another. read and clipped get that meter as the base class and cast it
// back with static_cast, which checks nothing, so the functions of a row have to agree on the
// concrete type.
struct MeterCase {
    const char* name;
    std::function<std::shared_ptr<QBLAudioProcessor>()> make;
    std::function<Readings(QBLAudioProcessor&)> read;
    std::function<bool(QBLAudioProcessor&)> clipped;  // none for meters without a clip light
};

// Returns the concrete type rather than the base pointer, so that callers can still set the mask
// or measurement type of that class before the pointer is widened.
template <class T>
std::shared_ptr<T> enabled()
{
    auto meter = QBLAudioProcessor::create<T>();
    meter->setEnabled(true);
    return meter;
}

// Unlike the meters made by enabled(), this one gets no setEnabled call; the tests read levels
// from it as it is created. Both words are set before any chain is initialized around the meter.
std::shared_ptr<QBLAudioProcessor> coreLevel(const char* ballistics, const char* measurement)
{
    auto meter = QBLAudioProcessor::create<QBLLevelMeterAudioProcessor>();
    meter->setValue(ballistics, "ballistics");
    meter->setValue(measurement, "measurement");
    return meter;
}

Readings coreLevels(QBLAudioProcessor& p)
{
    auto& m = static_cast<QBLLevelMeterAudioProcessor&>(p);
    return {m.levelOfChannel(0), m.levelOfChannel(1)};
}

bool coreClipped(QBLAudioProcessor& p)
{
    auto& m = static_cast<QBLLevelMeterAudioProcessor&>(p);
    // Both channels have to be lit because the bad signal puts its NaN on the left only and its
    // infinity on the right only; a meter that catches just one of the two kinds fails.
    return m.isClippedForChannel(0) && m.isClippedForChannel(1);
}

std::shared_ptr<QBLAudioProcessor> bbc()
{
    auto meter = enabled<BBCMeterAudioProcessor>();
    // 3 is binary 11, one bit for each channel of the two-channel chains these meters run in.
    meter->setChannelsBitMask(3);
    return meter;
}

std::shared_ptr<QBLAudioProcessor> vu()
{
    auto meter = enabled<VUMeterAudioProcessor>();
    meter->setChannelsBitMask(3);
    return meter;
}

// Gives a single reading for the whole meter instead of one per channel. The cast goes to the base
// that the VU and BBC meters share, so both rows can use it.
Readings needle(QBLAudioProcessor& p)
{
    return {static_cast<SummedChannelsMeterAudioProcessor&>(p).level()};
}

std::shared_ptr<QBLAudioProcessor> solidBar()
{
    return enabled<LevelMeterAudioProcessor>();
}

Readings solidBars(QBLAudioProcessor& p)
{
    auto& m = static_cast<LevelMeterAudioProcessor&>(p);
    return {m.solidBarLevelOfChannel(0), m.solidBarLevelOfChannel(1)};
}

// An amplitude of 1 gives 0 dB and 0.1 gives -20 dB. A level of 0 gives minus infinity, so a meter
// that missed the burst fails the lower bound in the test below.
double dB(double level)
{
    return 20.0 * std::log10(level);
}

}  // namespace

TEST(MeterInputs, PeakProgrammeMetersReadABurstAlikeInEveryBlockSize)
{
    // 1.5 ms of a full-scale 5 kHz tone after silence, read at one time in
    // blocks of 64 to 4096 frames.
    const double rate = 48000;
    // The burst covers frames 3001 to 3072, and 3001 is no multiple of a block size, so the sizes
    // cut it differently. Blocks of 64 split it into 7, 64 and 1 frames, blocks of 512 into 71 and
    // 1, while a block of 4096 holds it whole. The channel is ignored, so left and right are
    // alike.
    const auto burst = [rate](int64_t t, uint64_t) {
        return t >= 3001 && t < 3001 + 72 ? float(std::sin(2 * M_PI * 5000 * double(t) / rate)) : 0.0f;
    };
    const MeterCase cases[] = {
        {"BBC", bbc, needle, nullptr},
        {"level meter", solidBar, solidBars, nullptr},
        {"digital", [] { return coreLevel("digital", "peak"); }, coreLevels, nullptr},
        {"ppmType1", [] { return coreLevel("ppmType1", "peak"); }, coreLevels, nullptr},
        {"ppmType2", [] { return coreLevel("ppmType2", "peak"); }, coreLevels, nullptr},
        {"nordic", [] { return coreLevel("nordic", "peak"); }, coreLevels, nullptr},
        {"bbcebu", [] { return coreLevel("bbcebu", "peak"); }, coreLevels, nullptr},
    };
    for (const MeterCase& c : cases) {
        SCOPED_TRACE(c.name);
        double first = 0;
        // 64 has to stay first in the list: that run fills in the reference that the larger sizes
        // are compared with.
        for (const uint64_t block : {64, 128, 256, 512, 1024, 2048, 4096}) {
            // A new meter for each size, so that no level left from the previous run can reach the
            // next reading.
            auto meter = c.make();
            ProcessorChain chain = makeProcessorChain(meter, rate, 2, 4096);
            chain.generator->record = false;
            chain.generator->signal = burst;
            ASSERT_TRUE(chain.stream->initialize());
            // 8192 is a multiple of every size in the list, from 128 blocks of 64 to 2 blocks of
            // 4096. Each run therefore ends at the same frame, about 107 ms after the burst, and
            // the meters have had the same time to fall back.
            chain.head->pullFrames(8192, {block});
            const double reading = dB(c.read(*meter)[0]);
            if (block == 64) {
                first = reading;
                EXPECT_GT(reading, -20.0);
                EXPECT_LT(reading, -1.0);  // the burst is too short to reach full scale
            }
            EXPECT_NEAR(reading, first, 0.1) << block << "-frame blocks";
        }
    }
}

TEST(MeterInputs, NonFiniteSamplesLightClipsAndOtherwiseReadAsSilence)
{
    // One NaN on the left and one infinity on the right, then a sine at half
    // scale; beside the same signal with zeros in their place.
    const double rate = 48000;
    // The flag is chosen first and captured by value, so each chain keeps its own signal. The
    // clean variant has zeros at frames 100 and 300, not the sine, because the test wants a bad
    // sample to count exactly as a zero would.
    const auto signal = [rate](bool bad) {
        return [rate, bad](int64_t t, uint64_t c) {
            if (c == 0 && t == 100)
                return bad ? std::numeric_limits<float>::quiet_NaN() : 0.0f;
            if (c == 1 && t == 300)
                return bad ? std::numeric_limits<float>::infinity() : 0.0f;
            // Half scale keeps the clean signal clear of the clip lights. The offset of one radian
            // between the channels makes their signs differ for about a third of the time, so the
            // correlation reading lies between its extremes.
            return float(0.5 * std::sin(2 * M_PI * 997 * double(t) / rate + double(c)));
        };
    };
    const auto lu = [](const char* type) {
        // The captured pointer refers to a string literal, which lives as long as the program, so
        // the factory can be called long after lu has returned.
        return [type] {
            auto meter = enabled<LUMeterAudioProcessor>();
            meter->setMeasurementType(type);
            return std::shared_ptr<QBLAudioProcessor>(meter);
        };
    };
    const auto luLevel = [](QBLAudioProcessor& p) { return Readings{static_cast<LUMeterAudioProcessor&>(p).level()}; };
    const auto core = [](const char* type) {
        return [type] {
            auto meter = QBLAudioProcessor::create<QBLLUMeterAudioProcessor>();
            meter->setMeasurementType(type);
            return std::shared_ptr<QBLAudioProcessor>(meter);
        };
    };
    const auto coreLoudness = [](QBLAudioProcessor& p) {
        return Readings{static_cast<QBLLUMeterAudioProcessor&>(p).level()};
    };
    // The argument is a null pointer that only carries a type: T is deduced from it and it is
    // never dereferenced. This lets one lambda make the factories for both spectral meters.
    const auto spectral = [](auto* type) {
        using T = std::remove_pointer_t<decltype(type)>;
        return [] {
            auto meter = enabled<T>();
            meter->setValue("veryFast", "speed");
            meter->setValue("1/3oct", "resolution");
            meter->setValue("vu", "ballistics");
            return std::shared_ptr<QBLAudioProcessor>(meter);
        };
    };
    const MeterCase cases[] = {
        {"level meter",
         [] { return std::shared_ptr<QBLAudioProcessor>(enabled<LevelMeterAudioProcessor>()); },
         [](QBLAudioProcessor& p) {
             auto& m = static_cast<LevelMeterAudioProcessor&>(p);
             Readings r;
             // Three values per channel, channel 0 first, so a failing index i below belongs to
             // channel i / 3: index 4 is the triangle of channel 1.
             for (uint64_t c = 0; c < 2; ++c)
                 r.insert(r.end(), {m.solidBarLevelOfChannel(c), m.triangleLevelOfChannel(c), m.peakBarLevelOfChannel(c)});
             return r;
         },
         [](QBLAudioProcessor& p) {
             auto& m = static_cast<LevelMeterAudioProcessor&>(p);
             return m.isClippedForChannel(0) && m.isClippedForChannel(1);
         }},
        {"core level, vu peak", [] { return coreLevel("vu", "peak"); }, coreLevels, coreClipped},
        {"core level, digital peak", [] { return coreLevel("digital", "peak"); }, coreLevels, coreClipped},
        {"core level, none rms", [] { return coreLevel("none", "rms"); }, coreLevels, coreClipped},
        {"core level, ppmType2 aes17", [] { return coreLevel("ppmType2", "aes17"); }, coreLevels, coreClipped},
        {"VU", vu, needle, nullptr},
        {"BBC", bbc, needle, nullptr},
        {"LU momentary", lu("momentary"), luLevel, nullptr},
        {"LU short-term", lu("shortTerm"), luLevel, nullptr},
        {"LU integrated", lu("integrated"), luLevel, nullptr},
        {"core LU short-term", core("shortTerm"), coreLoudness, nullptr},
        {"core LU integrated", core("integrated"), coreLoudness, nullptr},
        {"library loudness",
         [] { return std::shared_ptr<QBLAudioProcessor>(QBLAudioProcessor::create<TNZLUMeterAudioProcessor>()); },
         [](QBLAudioProcessor& p) {
             // Entry 0 is left out of the comparison because it is expected to differ between the
             // bad and the clean signal; the clip function of this row reads it instead.
             const auto r = static_cast<TNZLUMeterAudioProcessor&>(p).results();
             return Readings(r.begin() + 1, r.end());  // the peak is the library's clip light
         },
         [](QBLAudioProcessor& p) { return static_cast<TNZLUMeterAudioProcessor&>(p).results()[0] >= 0.0; }},
        {"spectrograph", spectral((SpectrographAudioProcessor*)nullptr),
         [](QBLAudioProcessor& p) {
             const auto m = static_cast<SpectrographAudioProcessor&>(p).magnitudes();
             return Readings(m.begin(), m.end());
         },
         nullptr},
        {"spectrogram", spectral((SpectrogramAudioProcessor*)nullptr),
         [](QBLAudioProcessor& p) {
             const auto m = static_cast<SpectrogramAudioProcessor&>(p).resultMagnitudes();
             return Readings(m.begin(), m.end());
         },
         nullptr},
        {"correlation", [] { return std::shared_ptr<QBLAudioProcessor>(enabled<CorrelationMeterAudioProcessor>()); },
         [](QBLAudioProcessor& p) { return Readings{static_cast<CorrelationMeterAudioProcessor&>(p).newestValue()}; },
         nullptr},
    };
    ManualMeterClock clock;
    // Declared after the clock it refers to, and so destroyed before it. Time now moves only
    // through clock.advance, so no hold can run out between a pull and the reading after it,
    // however slow the machine.
    ScopedMeterClock scoped(clock);
    for (const MeterCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = c.make(), good = c.make();
        ProcessorChain a = makeProcessorChain(bad, rate, 2, 512), b = makeProcessorChain(good, rate, 2, 512);
        // The pairs hold pointers because the loop variable is a copy; through them the loop sets
        // up a and b themselves.
        for (auto [chain, isBad] : {std::pair{&a, true}, std::pair{&b, false}}) {
            chain->generator->record = false;
            chain->generator->signal = signal(isBad);
            ASSERT_TRUE(chain->stream->initialize());
        }
        // The first block holds both samples; the clip lights read at once.
        a.head->pull(512);
        b.head->pull(512);
        // An empty std::function tests as false, so rows with nullptr skip the clip checks.
        if (c.clipped) {
            EXPECT_TRUE(c.clipped(*bad));
            EXPECT_FALSE(c.clipped(*good));
        }
        // Every reading is what the clean signal gives, at the latest after
        // the longest integration time (3 s).
        for (int block = 1; block < int(rate * 3.5) / 512; ++block) {
            // The clock moves by one block, about 10.7 ms, before each pull, which keeps it in
            // step with the audio. The limit is 168000 / 512 = 328, so with the first block about
            // 3.5 s are played and the bad samples are more than 3 s old at the end.
            clock.advance(512 / rate);
            a.head->pull(512);
            b.head->pull(512);
        }
        const Readings got = c.read(*bad), expected = c.read(*good);
        // Fatal checks, because the loop indexes both lists by the size of one, and an empty list
        // would let it pass without comparing anything.
        ASSERT_EQ(got.size(), expected.size());
        ASSERT_FALSE(got.empty());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_TRUE(std::isfinite(got[i])) << i;
            // The tolerance is relative above 1 and absolute below it: an expected -20 allows
            // 2e-5, an expected 0.5 allows 1e-6.
            EXPECT_NEAR(got[i], expected[i], 1e-6 * std::max(1.0, std::fabs(expected[i]))) << i;
        }
    }
}
