/*
 * Holds the converter unit against TNZConverterEngine used directly: with the same signal, rates
 * and block sizes, both must give identical samples and the same latency. The unit pulls its input
 * through SignalSource's callback, while engineRender asks the engine how much it needs and hands
 * over just that. A second test covers the quality properties: they travel to another unit through
 * the class info and can't be changed after initialization.
 */
#include "platform/audiounits/BuiltInUnits.h"
#include "platform/audiounits/TNZConverterEngine.h"
#include "tests/platform/audiounits/AudioUnitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Each channel has its own multiple of 440 Hz, so swapped channels would show. The added term
// steps through multiples of 0.001 from 0 to 0.012, repeating every 13 frames, and puts content
// far above the tone into the signal while staying the same on every run.
std::vector<std::vector<float>> testSignal(uint32_t channels, size_t frames, double rate)
{
    std::vector<std::vector<float>> s(channels, std::vector<float>(frames));
    for (uint32_t c = 0; c < channels; ++c)
        for (size_t i = 0; i < frames; ++i)
            s[c][i] = float(0.5 * std::sin(2 * M_PI * (440.0 * (c + 1)) * double(i) / rate) + ((i * 7919) % 13) * 1e-3);
    return s;
}

// The bare engine fed the same signal in the same output blocks.
std::vector<std::vector<float>> engineRender(const std::vector<std::vector<float>>& signal, double inRate,
                                             double outRate, uint32_t maxFrames, int quality,
                                             const std::vector<uint32_t>& blocks)
{
    const uint32_t channels = uint32_t(signal.size());
    TNZConverterEngine engine;
    EXPECT_EQ(engine.setupPrepared(inRate, outRate, maxFrames, channels, quality, 0), 0);
    // Sized only after setupPrepared, since the longest input block depends on the rates and the
    // quality.
    PlanarBuffers in(channels, engine.getSourceLengthMax());
    PlanarBuffers out(channels, maxFrames);
    std::vector<std::vector<float>> result(channels);
    size_t position = 0;
    for (uint32_t n : blocks) {
        unsigned needed = 0;
        // prepare tells how many input frames the next n output frames take, and processPrepared
        // then uses them. The two go in pairs, once per block, with the same n.
        EXPECT_EQ(engine.prepare(n, needed), 0);
        // Fetched before the sizes are set: get() puts every buffer back to full capacity and
        // would undo them.
        AudioBufferList* inList = in.get();
        AudioBufferList* outList = out.get();
        for (uint32_t c = 0; c < channels; ++c) {
            for (unsigned i = 0; i < needed; ++i)
                in.channel(c)[i] = position + i < signal[c].size() ? signal[c][position + i] : 0.0f;
            inList->mBuffers[c].mDataByteSize = needed * 4;
            outList->mBuffers[c].mDataByteSize = n * 4;
        }
        // Moves by the frames the engine asked for, not by n; at unequal rates the two differ.
        position += needed;
        EXPECT_EQ(engine.processPrepared(inList, outList), 0);
        for (uint32_t c = 0; c < channels; ++c)
            result[c].insert(result[c].end(), out.channel(c), out.channel(c) + n);
    }
    return result;
}

}  // namespace

TEST(ConverterUnit, EqualsTheBareEngineAndPullsNoMoreThanTheInputMaximum)
{
    struct Case {
        double inRate;
        double outRate;
        uint32_t complexity;
        uint32_t quality;  // render quality
        int engineQuality;
    };
    // The last column is the engine quality expected for each complexity and render quality:
    // Normal gives 3 at 127 but 1 at 0. A wrong mapping in the unit shows as samples that differ
    // from the bare engine's.
    const Case cases[] = {
        {44100, 48000, kAudioUnitSampleRateConverterComplexity_Normal, 127, 3},
        {96000, 44100, kAudioUnitSampleRateConverterComplexity_Linear, 127, 0},
        {22050, 48000, kAudioUnitSampleRateConverterComplexity_Mastering, 31, 4},
        {48000, 48000, kAudioUnitSampleRateConverterComplexity_Normal, 0, 1},
    };
    const uint32_t maxFrames = 512;
    // Full blocks mixed with very short ones, down to a single frame, make the engine carry its
    // state over uneven steps. They add up to 2889 frames, which from 96000 to 44100 Hz take about
    // 6289 of the 8192 input frames.
    const std::vector<uint32_t> blocks{512, 100, 1, 512, 333, 512, 512, 7, 400};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inRate);
        SCOPED_TRACE(c.outRate);
        auto unit = makeUnit(kAudioUnitType_FormatConverter, BuiltInUnits::kConverter, kAudioUnitManufacturer_Apple);
        ASSERT_TRUE(unit);
        // Both quality properties go in before configure, because an initialized unit refuses
        // them.
        ASSERT_EQ(unit->setProperty(kAudioUnitProperty_SampleRateConverterComplexity, 0, 0, &c.complexity, 4), noErr);
        ASSERT_EQ(unit->setProperty(kAudioUnitProperty_RenderQuality, 0, 0, &c.quality, 4), noErr);
        SignalSource source;
        source.signal = testSignal(2, 8192, c.inRate);
        source.install(*unit);
        ASSERT_EQ(configure(*unit, c.inRate, c.outRate, 2, maxFrames), noErr);

        PlanarBuffers out(2, maxFrames);
        std::vector<std::vector<float>> got(2);
        AudioTimeStamp stamp;
        for (uint32_t n : blocks) {
            AudioUnitRenderActionFlags flags = 0;
            ASSERT_EQ(unit->render(&flags, &stamp, 0, n, out.get()), noErr);
            for (uint32_t ch = 0; ch < 2; ++ch)
                got[ch].insert(got[ch].end(), out.channel(ch), out.channel(ch) + n);
        }
        EXPECT_EQ(got, engineRender(source.signal, c.inRate, c.outRate, maxFrames, c.engineQuality, blocks));
        // The input that a full block needs, plus a tenth: from 96000 to 44100 Hz, 512 frames need
        // about 1114.6, so no request may exceed 1226.
        const uint32_t limit = uint32_t(c.inRate / c.outRate * maxFrames * 1.1);
        for (uint32_t request : source.requests)
            EXPECT_LE(request, limit);

        // The latency is the engine's, in seconds of output.
        TNZConverterEngine engine;
        engine.setupPrepared(c.inRate, c.outRate, maxFrames, 2, c.engineQuality, 0);
        double latency = 0;
        uint32_t size = sizeof latency;
        ASSERT_EQ(unit->getProperty(kAudioUnitProperty_Latency, 0, 0, &latency, &size), noErr);
        EXPECT_DOUBLE_EQ(latency, engine.getLatencyInSamps() / c.outRate);
    }
}

TEST(ConverterUnit, RefusesQualityChangesWhileInitializedAndKeepsThemInItsClassInfo)
{
    auto unit = makeUnit(kAudioUnitType_FormatConverter, BuiltInUnits::kConverter, kAudioUnitManufacturer_Apple);
    const uint32_t quality = 64;
    const uint32_t linear = kAudioUnitSampleRateConverterComplexity_Linear;
    unit->setProperty(kAudioUnitProperty_RenderQuality, 0, 0, &quality, 4);
    unit->setProperty(kAudioUnitProperty_SampleRateConverterComplexity, 0, 0, &linear, 4);
    QVariantMap info;
    // The property's value is the map object itself, so the size is that of a QVariantMap and
    // doesn't grow with its entries.
    uint32_t size = sizeof info;
    ASSERT_EQ(unit->getProperty(kAudioUnitProperty_ClassInfo, 0, 0, &info, &size), noErr);

    auto copy = makeUnit(kAudioUnitType_FormatConverter, BuiltInUnits::kConverter, kAudioUnitManufacturer_Apple);
    // Restored before the copy is initialized, while its quality can still be set.
    ASSERT_EQ(copy->setProperty(kAudioUnitProperty_ClassInfo, 0, 0, &info, sizeof info), noErr);
    uint32_t read = 0;
    size = 4;
    copy->getProperty(kAudioUnitProperty_RenderQuality, 0, 0, &read, &size);
    EXPECT_EQ(read, 64u);
    copy->getProperty(kAudioUnitProperty_SampleRateConverterComplexity, 0, 0, &read, &size);
    EXPECT_EQ(read, linear);

    SignalSource source;
    // Sixteen frames are enough, as this test initializes the unit but renders nothing.
    source.signal = testSignal(1, 16, 44100);
    source.install(*copy);
    ASSERT_EQ(configure(*copy, 44100, 48000, 1, 256), noErr);
    // Refused even though 64 is the value the copy already holds: the answer depends on the unit's
    // state, not on whether anything would change.
    EXPECT_EQ(copy->setProperty(kAudioUnitProperty_RenderQuality, 0, 0, &quality, 4), kAudioUnitErr_Initialized);
    const uint32_t bogus = QBLFourCharCode("xxxx");
    // The unit is still initialized here, yet the error names the value: an unknown complexity is
    // turned down before the state is considered.
    EXPECT_EQ(copy->setProperty(kAudioUnitProperty_SampleRateConverterComplexity, 0, 0, &bogus, 4),
              kAudioUnitErr_InvalidPropertyValue);
}
