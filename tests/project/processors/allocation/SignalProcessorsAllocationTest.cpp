// The dither, dynamics, crossfeed and pitch processors render 1,000 blocks
// without allocating once initialized, with settings changing between blocks.

#include "project/processors/CrossfeedAudioProcessor.h"
#include "project/processors/QBLDynamicsAudioProcessor.h"
#include "project/processors/QBLPitchDetectorAudioProcessor.h"
#include "project/processors/TNZDitherAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Renders the processor in a chain and expects no allocation from the pulls alone. The change
// callback runs before every tenth block, 100 times in all, so each new setting is taken up by a
// counted pull.
void expectNoAllocation(const std::shared_ptr<QBLAudioProcessor>& processor, const std::function<void(int)>& change)
{
    ProcessorChain chain = makeProcessorChain(processor, 48000, 2, 512);
    chain.generator->record = false;
    chain.generator->signal = [](int64_t t, uint64_t c) { return float(0.5 * std::sin(0.01 * double(t) + double(c))); };
    ASSERT_TRUE(chain.stream->initialize());
    const long before = CountingAllocator::allocations();
    CountingAllocator::setCounting(true);
    for (int block = 0; block < 1000; ++block) {
        if (block % 10 == 0) {
            // The interface's side (notifications allocate) is not counted.
            CountingAllocator::setCounting(false);
            change(block);
            CountingAllocator::setCounting(true);
        }
        // Odd blocks pull 512 frames and even ones a varying number, such as 2 for block 302. The
        // lower bound of 1 keeps blocks 0, 300, 600 and 900 from being empty.
        chain.head->pull(block % 2 ? 512 : std::max(1, block % 300));
    }
    CountingAllocator::setCounting(false);
    processor->reset();  // the pitch detector's makes a new module
    EXPECT_EQ(CountingAllocator::allocations() - before, 0) << processor->className().toStdString();
}

}  // namespace

TEST(SignalProcessorsRendering, ThousandBlocksAllocateNothing)
{
    auto dither = QBLAudioProcessor::create<TNZDitherAudioProcessor>();
    const QString shapes[] = {"none", "high"};
    expectNoAllocation(dither, [&](int block) {
        // The callback sees only multiples of ten, so this switches between 24 bits at blocks 0,
        // 20, 40 and 16 bits at 10, 30, 50.
        dither->setBitDepth(block % 20 ? 16 : 24);
        dither->setAutoBlankingEnabled(block % 30 == 0);
        dither->setNoiseShaping(shapes[block % 2]);
    });

    auto dynamics = QBLAudioProcessor::create<QBLDynamicsAudioProcessor>();
    // Compression and expansion are both on, so one run covers the two together.
    dynamics->setCompressionEnabled(true);
    dynamics->setCompressionSlope(3);
    dynamics->setExpansionEnabled(true);
    dynamics->setExpansionSlope(2);
    expectNoAllocation(dynamics, [&](int block) {
        dynamics->setInputScalar(block % 20 ? 1.0f : 2.0f);
        // Climbs from 0 at block 0 to 0.99 at block 990, so a zero attack time is covered too.
        dynamics->setAttackTime(0.001 * block);
    });

    auto crossfeed = QBLAudioProcessor::create<CrossfeedAudioProcessor>();
    crossfeed->setEnabled(true);
    expectNoAllocation(crossfeed, [&](int block) {
        // Steps through 0, 10, 20, 30, 40 and 50, then starts over.
        crossfeed->setSpeakerAngle(float(block % 60));
        // Ranges from -3 to 3, so cuts, boosts and a flat setting all occur; block 10 gives 0.
        crossfeed->setTrebleGain(float(block % 7) - 3);
    });

    auto pitch = QBLAudioProcessor::create<QBLPitchDetectorAudioProcessor>();
    expectNoAllocation(pitch, [&](int block) {
        pitch->setSemitoneSmoothingEnabled(block % 20 == 0);
        pitch->setPowerSmoothingEnabled(block % 30 == 0);
    });
    // Shows that the detector really analysed the signal. The helper has already called reset(),
    // so the count must survive it.
    EXPECT_GT(pitch->resultCount(), 100u);
}
