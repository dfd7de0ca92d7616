// The fader, the DC filter, the inverter, the mid/side coders and the
// sum-channels processor render 1,000 blocks without allocating, automations
// and level changes included, once initialized.

#include "platform/foundation/IndexSet.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "project/processors/SumChannelsAudioProcessor.h"
#include "tests/project/processors/FaderTestSupport.h"
#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(ProcessorsRendering, ThousandBlocksAllocateNothing)
{
    for (const QString name : {"QBLFaderAudioProcessor", "RemoveDCAudioProcessor", "InvertPhaseAudioProcessor",
                               "MSEncoderAudioProcessor", "MSDecoderAudioProcessor", "SumChannelsAudioProcessor"}) {
        auto processor = QBLAudioProcessor::processorOfClass(name);
        ASSERT_TRUE(processor) << name.toStdString();
        // Null for the other five classes, which run the same loop without automations or level
        // changes.
        auto* fader = dynamic_cast<QBLFaderAudioProcessor*>(processor.get());
        if (fader) {
            // The two automations drive different keys, one with a falling curve and one with a
            // constant, and both must be inserted before the stream is initialized and counting
            // begins.
            fader->insertAutomations(
                {std::make_shared<FaderTestAutomation>("gain", 1.0, 2.0, [](double t) { return float(-t); }),
                 std::make_shared<FaderTestAutomation>("scalar", 4.0, 0.5, [](double) { return 0.5f; })},
                IndexSet{0, 1});
        }
        ProcessorChain chain = makeProcessorChain(processor, 48000, 2, 512);
        chain.generator->record = false;
        chain.generator->signal = [](int64_t t, uint64_t c) { return float(std::sin(0.01 * double(t) + double(c))); };
        ASSERT_TRUE(chain.stream->initialize()) << name.toStdString();

        const long before = CountingAllocator::allocations();
        CountingAllocator::setCounting(true);
        for (int block = 0; block < 1000; ++block) {
            // The setter is called while counting, so it must not allocate either. Block 10 sets
            // 0.3 and block 20 sets 0.6.
            if (fader && block % 10 == 0)
                fader->setScalar(float(block % 7) * 0.1f);
            auto& info = chain.head->info();
            // The two flags go through all four combinations every 15 blocks; block 0 is realtime
            // but not running, block 1 the reverse.
            info.setRealtime(block % 3 == 0);
            info.setRunning(block % 5 != 0);
            chain.head->pull(block % 2 ? 512 : 300);
        }
        // Still inside the counted stretch, so reset() is held to the same rule as rendering.
        ASSERT_TRUE(processor->reset());
        CountingAllocator::setCounting(false);
        EXPECT_EQ(CountingAllocator::allocations() - before, 0) << name.toStdString();
    }
}
