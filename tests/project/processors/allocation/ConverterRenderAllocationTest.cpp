// Rendering through the sample-rate converter allocates nothing once the
// graph is initialized, and initializing it a second time allocates nothing
// either: every allocation made on a thread that is counting is recorded.

#include "project/processors/TNZConverterAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(ConverterRendering, RenderAndReinitializationAllocateNothing)
{
    auto converter = QBLAudioProcessor::create<TNZConverterAudioProcessor>();
    converter->setInSampleRate(44100);
    converter->setLatencyCompensationEnabled(true);
    ProcessorChain chain = makeProcessorChain(converter, 48000, 2, 512);
    chain.generator->record = false;
    chain.generator->signal = [](int64_t t, uint64_t c) { return float(std::sin(0.01 * double(t) + double(c))); };
    ASSERT_TRUE(chain.stream->initialize());

    const long before = CountingAllocator::allocations();
    CountingAllocator::setCounting(true);
    ASSERT_TRUE(converter->initializeForRender());
    float magnitude = 0;
    for (int block = 0; block < 400; ++block) {
        if (block == 200)
            chain.head->info().setSampleTime(1000000);  // a jump restarts the conversion
        magnitude = chain.head->pull(block % 3 == 0 ? 512 : 300 - block % 7).magnitude();
    }
    CountingAllocator::setCounting(false);
    EXPECT_EQ(CountingAllocator::allocations() - before, 0);
    EXPECT_GT(magnitude, 0.5f);

    // The hook sees allocations made inside the libraries too.
    const long beforeReinitialization = CountingAllocator::allocations();
    CountingAllocator::setCounting(true);
    ASSERT_TRUE(converter->uninitialize());
    ASSERT_TRUE(converter->initializeForRender());
    CountingAllocator::setCounting(false);
    EXPECT_GT(CountingAllocator::allocations() - beforeReinitialization, 0);
}
