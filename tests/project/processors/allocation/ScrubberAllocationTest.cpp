// Scrubbing allocates nothing on the render thread, in every style, while
// the rate changes, reverses and the scrubber fades out.

#include "project/processors/ScrubberAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(ScrubberRendering, ThousandBlocksOfEveryStyleAllocateNothing)
{
    for (uint64_t style : {0, 1, 2}) {
        auto scrubber = QBLAudioProcessor::create<ScrubberAudioProcessor>();
        ProcessorChain chain = makeProcessorChain(scrubber, 48000, 2, 512);
        chain.generator->record = false;
        chain.generator->signal = [](int64_t t, uint64_t c) { return float(std::sin(0.01 * double(t) + double(c))); };
        ASSERT_TRUE(chain.stream->initialize());
        scrubber->setMaximumRate(4);
        scrubber->setStyle(style);
        scrubber->setLocation(2.0);
        scrubber->setEnabled(true);
        float magnitude = 0;
        CountingAllocator::setCounting(true);
        const long before = CountingAllocator::allocations();
        for (int block = 0; block < 1000; ++block) {
            // Rate changes come from the main thread; they allocate nothing either.
            if (block % 100 == 0)
                scrubber->scrubRateDidChange(block % 200 ? -1.7 : 0.3 * (1 + block / 200));
            magnitude = std::max(magnitude, chain.head->pull(block % 3 == 0 ? 512 : 256).magnitude());
        }
        const long after = CountingAllocator::allocations();
        CountingAllocator::setCounting(false);
        EXPECT_EQ(after - before, 0) << style;
        EXPECT_GT(magnitude, 0.05f) << style;
        EXPECT_TRUE(std::isfinite(magnitude)) << style;
    }
}
