/*
 * Checks the processors that wrap built-in units through the common base class, by class name and
 * parameter key, so one table covers them all. Each goes from the class factory to a set value,
 * then through settings() into a second processor that must match. The speed units are also run in
 * a processor chain, where the generator's recorded requests show which source frames they ask
 * for.
 */
#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/audiounits/BuiltInUnits.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/processors/APLDynamicsAudioProcessor.h"
#include "project/processors/APLParametricEQAudioProcessor.h"
#include "project/processors/APLPeakLimiterAudioProcessor.h"
#include "project/processors/APLSpeedAudioProcessors.h"
#include "tests/project/processors/ProcessorTestSupport.h"

#include <gtest/gtest.h>

TEST(APLBuiltInProcessors, EachBindsItsUnitAndOffersItsParametersByKey)
{
    const struct {
        const char* className;
        uint32_t subtype;
        const char* key;
        float value;
    } cases[] = {
        {"APLParametricEQAudioProcessor", BuiltInUnits::kParametricEQ, "frequency", 440},
        {"APLPeakLimiterAudioProcessor", BuiltInUnits::kPeakLimiter, "decayTime", 0.03f},
        {"APLDynamicsAudioProcessor", BuiltInUnits::kDynamics, "releaseTime", 0.5f},
        {"APLTimePitchAudioProcessor", BuiltInUnits::kTimePitch, "cents", -300},
        {"APLNewTimePitchAudioProcessor", BuiltInUnits::kNewTimePitch, "playbackRate", 1.5f},
        {"APLVarispeedAudioProcessor", BuiltInUnits::kVarispeed, "playbackRate", 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        // The cast gives null both for an unknown class name and for a processor that wraps no
        // audio unit, so the check below covers both.
        auto processor = std::dynamic_pointer_cast<APLAudioUnitAudioProcessor>(
            QBLAudioProcessor::processorOfClass(c.className));
        ASSERT_TRUE(processor);
        ASSERT_TRUE(processor->audioUnit());
        EXPECT_EQ(processor->audioUnit()->componentDescription().componentSubType, c.subtype);
        processor->setValue(QVariant(c.value), QString::fromLatin1(c.key));
        EXPECT_FLOAT_EQ(processor->valueForParameterKey(c.key).toFloat(), c.value);

        // Re-created from its settings: same unit, same value.
        auto copy = std::dynamic_pointer_cast<APLAudioUnitAudioProcessor>(
            QBLAudioProcessor::processorWithSettings(processor->settings()));
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->className(), c.className);
        EXPECT_FLOAT_EQ(copy->valueForParameterKey(c.key).toFloat(), c.value);
    }
    auto speed = QBLAudioProcessor::create<APLTimePitchAudioProcessor>();
    speed->setValue(QVariant(0.25), "quality");
    auto again = std::dynamic_pointer_cast<APLTimePitchAudioProcessor>(
        QBLAudioProcessor::processorWithSettings(speed->settings()));
    // Quality is kept as a whole number out of 127: 0.25 * 127 = 31.75 is stored as 31 and reads
    // back as about 0.2441, not 0.25.
    EXPECT_NEAR(again->quality(), 31 / 127.0, 1e-6);
}

TEST(APLBuiltInProcessors, SpeedUnitsStartTheSourceAtTheScaledOutputPosition)
{
    for (const char* className :
         {"APLTimePitchAudioProcessor", "APLNewTimePitchAudioProcessor", "APLVarispeedAudioProcessor"}) {
        SCOPED_TRACE(className);
        auto processor = QBLAudioProcessor::processorOfClass(className);
        ASSERT_TRUE(processor);
        // At rate 2 the unit uses two source frames for each output frame, so a start at output
        // frame 1000 has to ask for source frame 2000.
        processor->setValue(QVariant(2.0), "playbackRate");
        ProcessorChain chain = makeProcessorChain(processor, 44100, 1, 512);
        chain.generator->signal = [](int64_t t, uint64_t) { return float(t % 100) * 0.001f; };
        ASSERT_TRUE(chain.stream->initialize());
        // Set before the first pull, since the first request is what shows how the start was
        // mapped.
        chain.head->info().setSampleTime(1000);
        chain.head->pullFrames(2048, {512});
        ASSERT_FALSE(chain.generator->requests.empty());
        EXPECT_EQ(chain.generator->requests.front().sampleTime, 2000);
        // Then contiguous, whatever the unit takes.
        int64_t next = 2000;
        // The number of frames per request is left open, but each must begin where the one before
        // ended; a gap or an overlap fails at that request.
        for (const GeneratorRequest& r : chain.generator->requests) {
            EXPECT_EQ(r.sampleTime, next);
            next += int64_t(r.frames);
        }
    }
}
