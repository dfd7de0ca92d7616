// Hosted units render 1,000 blocks (with automation, some empty blocks and,
// where there is latency, compensation and a jump) without allocating.

#include "platform/audiounits/BuiltInUnits.h"
#include "platform/audiounits/Lv2Units.h"
#include "platform/foundation/IndexSet.h"
#include "project/processors/APLConverterAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

// Runs during static initialization, so the path is in place before the first test starts. The 1
// replaces a value already in the environment.
const bool lv2PathSet = [] {
    setenv("LV2_PATH", SONAVEL_TEST_LV2_DIR, 1);
    return true;
}();

}  // namespace

TEST(APLRendering, HostedUnitsRenderWithoutAllocating)
{
    const struct {
        const char* className;  // null: the LV2 test plug-in hosted directly
        const char* automatedKey;
    } cases[] = {
        {"APLConverterAudioProcessor", nullptr},
        {"APLParametricEQAudioProcessor", "Gain"},
        {"APLPeakLimiterAudioProcessor", "Pre-Gain"},
        {"APLDynamicsAudioProcessor", "Master Gain"},
        {"APLVarispeedAudioProcessor", "Playback Rate"},
        {nullptr, "gain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.className ? c.className : "LV2");
        std::shared_ptr<APLAudioUnitAudioProcessor> processor;
        if (c.className) {
            // The cast gives null for a class that isn't a hosted unit; the assertion after the
            // branches catches that.
            processor = std::dynamic_pointer_cast<APLAudioUnitAudioProcessor>(
                QBLAudioProcessor::processorOfClass(c.className));
        } else {
            processor = QBLAudioProcessor::create<APLAudioUnitAudioProcessor>();
            ASSERT_TRUE(processor->setComponent(kAudioUnitType_Effect,
                                                Lv2Units::subtypeForURI("urn:sonavel:test-gain-delay"),
                                                Lv2Units::kManufacturer));
        }
        ASSERT_TRUE(processor);
        processor->setLatencyCompensationEnabled(true);
        // The chain runs at 48000, so an input rate of 44100 makes the converter do real work.
        if (auto* converter = dynamic_cast<APLConverterAudioProcessor*>(processor.get()))
            converter->setInSampleRate(44100);
        if (c.automatedKey) {
            const QVariantMap description = processor->descriptionOfParameterWithKey(c.automatedKey);
            ASSERT_FALSE(description.isEmpty());
            auto automation = std::make_shared<GraphTestAutomation>();
            automation->key = c.automatedKey;
            automation->start = 0.5;
            automation->duration = 2;
            // The automation covers the lower half of the parameter's range: a range of 0 to 4
            // would be automated from 0 to 2.
            automation->minimum = description.value("minimum").toFloat();
            automation->maximum = (automation->minimum + description.value("maximum").toFloat()) / 2;
            processor->insertAutomations({automation}, IndexSet{0});
        }
        ProcessorChain chain = makeProcessorChain(processor, 48000, 2, 512);
        // Set before counting starts, since a generator that stored its blocks would allocate in
        // the measured loop.
        chain.generator->record = false;
        chain.generator->signal = [](int64_t t, uint64_t ch) { return float(std::sin(0.01 * double(t) + double(ch))); };
        ASSERT_TRUE(chain.stream->initialize());

        // The counter runs on from case to case, so only the difference says something about this
        // one.
        const long before = CountingAllocator::allocations();
        CountingAllocator::setCounting(true);
        // The lengths vary to move the block borders: blocks 0 to 3 pull 512, 0, 298 and 512
        // frames. Block 98 is the next empty one.
        for (int block = 0; block < 1000; ++block) {
            // By now about 182,000 frames have been pulled, so this is a jump forward, made while
            // counting is on: whatever the unit does to restart must not allocate either.
            if (block == 500)
                chain.head->info().setSampleTime(1000000);
            // An empty block now and then: nothing to pull, nothing to allocate.
            chain.head->pull(block % 97 == 1 ? 0 : block % 3 == 0 ? 512 : 300 - block % 7);
        }
        // Counting stops before the check, as the test framework may allocate for itself.
        CountingAllocator::setCounting(false);
        EXPECT_EQ(CountingAllocator::allocations() - before, 0);
    }
}
