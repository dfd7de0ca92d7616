/*
 * Renders a thousand blocks of 4096 samples from each of six waveform generators with allocation
 * counting on, and expects the count to stay where it was.
 */
#include "project/jobs/Generator.h"

#include "tests/support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <vector>

TEST(GeneratorAllocation, RenderAllocatesNothingOverAThousandBlocks)
{
    std::vector<float> buffer(4096);
    for (const char* waveform : {"sine", "square", "sawtooth", "triangle", "whiteNoise", "pinkNoise"}) {
        auto generator = ClassRegistry::shared().create<Generator>(QStringLiteral("Generator_") + waveform);
        ASSERT_TRUE(generator) << waveform;
        generator->setSampleRate(48000);
        generator->setFrequency(440);
        generator->setLevel(-6);
        // Creating and setting up the generator may allocate; the count is read after that, so it
        // covers render alone.
        const long before = CountingAllocator::allocations();
        CountingAllocator::setCounting(true);
        for (int block = 0; block < 1000; ++block)
            generator->render(buffer.data(), uint32_t(buffer.size()));
        CountingAllocator::setCounting(false);
        EXPECT_EQ(CountingAllocator::allocations(), before) << waveform;
    }
}
