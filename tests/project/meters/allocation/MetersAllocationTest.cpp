// Every meter renders 1,000 blocks without allocating once initialized,
// while its options change between blocks.

#include "project/meters/CorrelationMeterAudioProcessor.h"
#include "project/meters/LevelMeterAudioProcessor.h"
#include "project/meters/LUMeterAudioProcessor.h"
#include "project/meters/LissajousMeterAudioProcessor.h"
#include "project/meters/QBLLUMeterAudioProcessor.h"
#include "project/meters/QBLLevelMeterAudioProcessor.h"
#include "project/meters/SpatialMeterAudioProcessor.h"
#include "project/meters/SpectrogramAudioProcessor.h"
#include "project/meters/SpectrographAudioProcessor.h"
#include "project/meters/VUMeterAudioProcessor.h"
#include "project/meters/BBCMeterAudioProcessor.h"
#include "project/meters/TNZLUMeterAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Renders sound through one meter at a time and fails if the allocation count moves while blocks
// are pulled. The helper takes a meter and a callback, builds a two-channel chain around the meter
// and runs both on one thread: counting is off while the callback changes options or reads
// results, and on while blocks are pulled. The tests below set up a meter and pass a callback that
// steps its options by block number. A setting that has to be in place at initialization must be
// made before the helper is called, since the helper initializes the stream itself.
void expectNoAllocation(const std::shared_ptr<QBLAudioProcessor>& processor, const std::function<void(int)>& change)
{
    ProcessorChain chain = makeProcessorChain(processor, 48000, 2, 1536);
    chain.generator->record = false;
    // Channel 0 gets the NaN and channel 1 the infinity, first at sample 11 and then 7,919 samples
    // on. The sine's crest of 1.2 also goes beyond full scale.
    chain.generator->signal = [](int64_t t, uint64_t c) {
        // Now and then a sample that is not finite, which the meters silence.
        if (t % 7919 == 11)
            return c ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
        return float(1.2 * std::sin(0.01 * double(t) + double(c)));
    };
    ASSERT_TRUE(chain.stream->initialize());
    // The count is compared as a difference, so what was counted for an earlier meter does not
    // matter.
    const long before = CountingAllocator::allocations();
    CountingAllocator::setCounting(true);
    for (int block = 0; block < 1000; ++block) {
        // Block 0 qualifies, so the options are set once before the first pull and then at
        // intervals of ten blocks, 100 calls in all.
        if (block % 10 == 0) {
            // The interface's side (notifications allocate) is not counted.
            CountingAllocator::setCounting(false);
            change(block);
            CountingAllocator::setCounting(true);
        }
        // About a third of the blocks are full size; the others take their length from the block
        // number, 1, 2, 4 and so on up to 698. Block 700 would ask for 700 % 700 = 0 frames, which
        // max raises to 1.
        chain.head->pull(block % 3 == 0 ? 1536 : std::max(1, block % 700));
    }
    CountingAllocator::setCounting(false);
    EXPECT_EQ(CountingAllocator::allocations() - before, 0) << processor->className().toStdString();
}

}  // namespace

TEST(MetersRendering, ThousandBlocksAllocateNothing)
{
    auto level = QBLAudioProcessor::create<LevelMeterAudioProcessor>();
    level->setEnabled(true);
    expectNoAllocation(level, [&](int block) {
        level->setValue(block % 20 ? QStringLiteral("short") : QStringLiteral("hold"), QStringLiteral("holdLength"));
        level->resetHolds();
    });

    auto core = QBLAudioProcessor::create<QBLLevelMeterAudioProcessor>();
    const QString ballistics[] = {"vu", "digital", "none", "peakHoldShort"};
    const QString measurements[] = {"peak", "rms", "aes17"};
    expectNoAllocation(core, [&](int block) {
        // Four ballistics against three measurements: twelve calls, or 120 blocks, go through all
        // twelve pairs.
        core->setValue(ballistics[block / 10 % 4], QStringLiteral("ballistics"));
        core->setValue(measurements[block / 10 % 3], QStringLiteral("measurement"));
    });

    auto correlation = QBLAudioProcessor::create<CorrelationMeterAudioProcessor>();
    correlation->setEnabled(true);
    expectNoAllocation(correlation, [&](int block) { correlation->setValue(block, QStringLiteral("width")); });
    // A meter that did nothing would allocate nothing either, so this shows that it took in sound.
    EXPECT_GT(correlation->displayCount(), 100u);

    auto lissajous = QBLAudioProcessor::create<LissajousMeterAudioProcessor>();
    lissajous->setEnabled(true);
    const QString displays[] = {"stereo", "xy", "vector", "invertedStereo"};
    expectNoAllocation(lissajous, [&](int block) {
        lissajous->setValue(displays[block / 10 % 4], QStringLiteral("displayType"));
        lissajous->xyCoordinates();
    });

    auto spatial = QBLAudioProcessor::create<SpatialMeterAudioProcessor>();
    ASSERT_TRUE(spatial);
    spatial->setEnabled(true);
    expectNoAllocation(spatial, [](int) {});

    // Type changes are taken by the render thread without allocating.
    const QString loudnessTypes[] = {"integrated", "shortTerm", "momentary", "integrated"};
    auto loudness = QBLAudioProcessor::create<LUMeterAudioProcessor>();
    loudness->setEnabled(true);
    expectNoAllocation(loudness, [&](int block) {
        // The list begins and ends with the same type, so the call at block 40 sets what block 30
        // had already set.
        loudness->setMeasurementType(loudnessTypes[block / 10 % 4]);
        // Steps through -1, 0 and 1. The chain has channels 0 and 1, so -1 names neither.
        loudness->setCenterChannelIndex(block / 10 % 3 - 1);
    });
    auto coreLoudness = QBLAudioProcessor::create<QBLLUMeterAudioProcessor>();
    expectNoAllocation(coreLoudness, [&](int block) { coreLoudness->setMeasurementType(loudnessTypes[block / 10 % 4]); });
    auto library = QBLAudioProcessor::create<TNZLUMeterAudioProcessor>();
    // Comes before the helper because the peak mode is taken at initialization.
    library->setEnableTruePeak(true);
    expectNoAllocation(library, [&](int) { library->results(); });
}

TEST(MetersRendering, NeedleAndSpectralMetersAllocateNothingWhileTheirOptionsChange)
{
    auto vu = QBLAudioProcessor::create<VUMeterAudioProcessor>();
    vu->setEnabled(true);
    // -1 has all its bits set, 3 just the lowest two, one for each channel of the chain.
    expectNoAllocation(vu, [&](int block) { vu->setValue(block % 20 ? 3 : -1, QStringLiteral("channelsBitMask")); });
    auto bbc = QBLAudioProcessor::create<BBCMeterAudioProcessor>();
    bbc->setEnabled(true);
    // Blocks 0, 10, 20 and 30 give 0, 1, 2 and 0, so an empty mask is rendered too.
    expectNoAllocation(bbc, [&](int block) { bbc->setValue(block % 3, QStringLiteral("channelsBitMask")); });

    // New states are built on this side and handed over; the render side
    // frees none.
    const QString speeds[] = {"veryFast", "fast", "medium", "slow", "verySlow"};
    const QString resolutions[] = {"1/3oct", "1/6oct", "1/12oct", "1/24oct", "1/48oct"};
    const QString ballistics[] = {"digital", "vu", "ppmTypeI", "ppmTypeII"};
    auto gram = QBLAudioProcessor::create<SpectrogramAudioProcessor>();
    gram->setEnabled(true);
    uint64_t columns = 0;
    expectNoAllocation(gram, [&](int block) {
        // Added up over the calls, so the check below does not hang on what the last pause or
        // clear left behind.
        columns += gram->columnCount();
        gram->setValue(speeds[block / 10 % 5], QStringLiteral("speed"));
        // Moves on at half the pace of the speed, which gives ten different pairs before the
        // pattern repeats.
        gram->setValue(resolutions[block / 20 % 5], QStringLiteral("resolution"));
        gram->setValue(float(block % 7), QStringLiteral("gain"));
        // A pause set at block 70 lasts until the call at block 80, so ten blocks are rendered
        // while paused.
        gram->setPaused(block % 70 == 0);
        if (block % 90 == 0)
            gram->clear();
        gram->bitmap();
    });
    EXPECT_GT(columns, 0u);
    auto graph = QBLAudioProcessor::create<SpectrographAudioProcessor>();
    graph->setEnabled(true);
    expectNoAllocation(graph, [&](int block) {
        graph->setValue(speeds[block / 10 % 5], QStringLiteral("speed"));
        graph->setValue(resolutions[block / 20 % 5], QStringLiteral("resolution"));
        // With four ballistics against five speeds, 20 calls pass before a pair of them comes
        // again.
        graph->setValue(ballistics[block / 10 % 4], QStringLiteral("ballistics"));
        graph->setPaused(block % 70 == 0);
        if (block % 90 == 0)
            graph->clear();
        graph->magnitudes();
    });
}
