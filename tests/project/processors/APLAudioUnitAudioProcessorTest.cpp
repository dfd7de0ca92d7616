/*
 * Tests a processor that hosts an audio unit, using small test units whose output can be
 * calculated exactly. Most tests wrap a hosted processor in a chain: pulling frames at the head
 * makes the processor request input from the generator, which records each request and can supply
 * a known signal. Parameters, automations and compensation are set before the stream is
 * initialized, while running state and sample time are changed afterwards. The checks then compare
 * output samples, recorded requests or parameter values. Saved settings are tested without a
 * chain, and change notifications with rendering on a second thread.
 */
#include "platform/audiounits/AudioComponent.h"
#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/audiounits/AudioUnitParameterListener.h"
#include "platform/foundation/IndexSet.h"
#include "platform/foundation/NotificationCenter.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/processors/APLAudioUnitAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/project/processors/TestAudioUnits.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

// Registers the test units before looking one up, since the component has to be known when it is
// set. Returns null if the processor cannot be created or does not accept the component.
std::shared_ptr<APLAudioUnitAudioProcessor> hosted(uint32_t subtype, uint32_t manufacturer)
{
    TestAudioUnits::registerAll();
    auto processor = QBLAudioProcessor::create<APLAudioUnitAudioProcessor>();
    if (!processor || !processor->setComponent(kAudioUnitType_Effect, subtype, manufacturer))
        return nullptr;
    return processor;
}

// Depends only on frame and channel, so the expected output can be recalculated for any position.
// Channel 1 runs at twice the frequency of channel 0, which exposes swapped channels, and the
// amplitude of 0.5 stays within 1 after a gain of 2.
float signalAt(int64_t t, uint64_t c)
{
    return float(std::sin(double(t) * 0.01 * double(c + 1))) * 0.5f;
}

// The cast is unchecked, so it holds only for chains built around a processor from `hosted`.
APLAudioUnitAudioProcessor* apl(const ProcessorChain& chain)
{
    return static_cast<APLAudioUnitAudioProcessor*>(chain.processor.get());
}

}  // namespace

TEST(APLAudioUnitAudioProcessor, CompensationAlignsTheOutputAndAJumpPrimesAgain)
{
    struct Case {
        bool compensate;
        int64_t shift;  // output[t] = 2 x input[t - shift]
    };
    // With compensation the output lines up with the input. Without it, the unit's own delay
    // remains visible as the shift.
    for (const Case c : {Case{true, 0}, Case{false, int64_t(TestAudioUnits::kDelayFrames)}}) {
        SCOPED_TRACE(c.compensate);
        ProcessorChain chain = makeProcessorChain(hosted(TestAudioUnits::kDelayGain, TestAudioUnits::kManufacturer),
                                                  48000, 2, 512);
        chain.generator->signal = signalAt;
        apl(chain)->setLatencyCompensationEnabled(c.compensate);
        apl(chain)->setValue(2.0f, 0, 0, 0);
        ASSERT_TRUE(chain.stream->initialize());
        // The reported latency is the same in both cases, as compensation changes the alignment
        // and not the unit.
        EXPECT_EQ(apl(chain)->latency(), TestAudioUnits::kDelayFrames);

        // From frame `from` on, the output is the input `shift` frames earlier
        // times the gain; before it, silence (or the old position's audio).
        auto expectShifted = [&](const std::vector<std::vector<float>>& out, int64_t start, size_t from) {
            for (uint64_t ch = 0; ch < 2; ++ch)
                for (size_t k = 0; k < out[ch].size(); ++k) {
                    // After a jump the first `from` frames may still hold audio from the old
                    // position, so they are skipped. At start 0 there is no old position and they
                    // must be silent.
                    if (k < from && start > 0)
                        continue;
                    // Uncompensated from start 0, frame `shift` is the first with sound and must
                    // equal twice the input at frame 0.
                    const float want = k < from ? 0.0f : 2 * signalAt(start + int64_t(k) - c.shift, ch);
                    ASSERT_FLOAT_EQ(out[ch][k], want) << "channel " << ch << " frame " << k;
                }
        };
        // The uneven block sizes check that alignment does not depend on how the pull is divided.
        expectShifted(chain.head->pullFrames(2000, {512, 100, 37}), 0, size_t(c.shift));
        // Remembered so that the first request made after the jump can be found by index.
        const size_t requestsBeforeJump = chain.generator->requests.size();
        chain.head->info().setSampleTime(50000);
        // With compensation the shift is 0, so no frame is excused and the very first one after
        // the jump has to be right.
        expectShifted(chain.head->pullFrames(600, {300}), 50000, size_t(c.shift));
        if (c.compensate) {
            // The jump primed the unit from the new position, L frames ahead.
            ASSERT_GT(chain.generator->requests.size(), requestsBeforeJump);
            EXPECT_EQ(chain.generator->requests[requestsBeforeJump].sampleTime, 50000);
        }
    }
}

// While the graph is not running, input is still requested ahead by the latency, but nothing is
// primed and no automation touches the unit.
TEST(APLAudioUnitAudioProcessor, AStoppedGraphShiftsWithoutPrimingOrAutomation)
{
    ProcessorChain chain = makeProcessorChain(hosted(TestAudioUnits::kDelayGain, TestAudioUnits::kManufacturer),
                                              48000, 1, 256);
    apl(chain)->setLatencyCompensationEnabled(true);
    auto automation = std::make_shared<GraphTestAutomation>();
    automation->key = "Gain";
    automation->start = 0;
    automation->duration = 10;
    // Equal limits make this a constant 3 over ten seconds, so applying it anywhere in the pull
    // would move the gain away from 1.
    automation->minimum = 3;
    automation->maximum = 3;
    apl(chain)->insertAutomations({automation}, IndexSet{0});
    ASSERT_TRUE(chain.stream->initialize());
    chain.head->info().setRunning(false);
    chain.head->info().setSampleTime(1000);
    chain.head->pullFrames(256, {128});
    // 256 frames in blocks of 128 are exactly two requests. Priming would have added another.
    ASSERT_EQ(chain.generator->requests.size(), 2u);
    EXPECT_EQ(chain.generator->requests[0].sampleTime, 1000 + int64_t(TestAudioUnits::kDelayFrames));
    EXPECT_EQ(chain.generator->requests[0].frames, 128u);
    // The gain still has the value it had before the pull, not the automation's 3.
    EXPECT_EQ(apl(chain)->valueForParameter(0, 0, 0), 1.0f);
}

TEST(APLAudioUnitAudioProcessor, AutomationsApplyOneValueAtEachBlockStart)
{
    ProcessorChain chain = makeProcessorChain(hosted(TestAudioUnits::kGain, TestAudioUnits::kHighManufacturer), 1000,
                                              1, 100);
    // A constant input of 1 makes each output sample equal to the gain in force.
    chain.generator->signal = [](int64_t, uint64_t) { return 1.0f; };
    auto ramp = std::make_shared<GraphTestAutomation>();
    ramp->key = "Gain";
    ramp->start = 0.25;
    ramp->duration = 0.5;
    ramp->minimum = 1;
    ramp->maximum = 3;
    // Comes first in the list and covers the whole pull, so it would win if disabled automations
    // were not passed over.
    auto disabled = std::make_shared<GraphTestAutomation>();
    disabled->key = "Gain";
    disabled->duration = 2;
    disabled->enabled = false;
    apl(chain)->insertAutomations({disabled, ramp}, IndexSet{0, 1});
    ASSERT_TRUE(chain.stream->initialize());
    const auto out = chain.head->pullFrames(1000, {100});
    // Before: the first automation's start value; a ramp beginning inside a
    // block waits for the next one; after: the end value holds.
    const float expected[] = {1, 1, 1, 1.2f, 1.6f, 2.0f, 2.4f, 2.8f, 3, 3};
    // At 1000 Hz a block of 100 frames lasts 0.1 s. The ramp rises from 1 to 3 between 0.25 and
    // 0.75 s, so block 2 (0.2 s) still has 1, block 3 (0.3 s) gets 1 + 2 x 0.05 / 0.5 = 1.2, and
    // block 8 (0.8 s) holds 3.
    for (size_t b = 0; b < 10; ++b) {
        for (size_t k = 0; k < 100; ++k)
            ASSERT_NEAR(out[0][b * 100 + k], expected[b], 1e-5) << "block " << b;
    }
}

// Settings have to rebuild an equal processor, and must also survive unchanged when the unit
// cannot be loaded.
TEST(APLAudioUnitAudioProcessor, SettingsRoundTripHighCodesAndTheClassInfo)
{
    auto processor = hosted(TestAudioUnits::kGain, TestAudioUnits::kHighManufacturer);
    ASSERT_TRUE(processor);
    processor->setName("Gain");
    processor->setManufacturer("Test");
    processor->setValue(QVariant(2.5), QStringLiteral("Gain"));
    const QVariantMap settings = processor->settings();
    EXPECT_EQ(settings.value("componentSubType").toInt(), int32_t(TestAudioUnits::kGain));
    // The code has its top bit set, so it is negative as a signed integer. Reading it back has to
    // restore the same unsigned value, which is checked on the copy.
    EXPECT_LT(settings.value("componentManufacturer").toInt(), 0);
    EXPECT_EQ(processor->description(), "APLAudioUnitProcessor hosting Gain by Test");

    QBLErrorRef error;
    auto copy = std::dynamic_pointer_cast<APLAudioUnitAudioProcessor>(
        QBLAudioProcessor::processorWithSettings(settings, &error));
    ASSERT_TRUE(copy);
    ASSERT_TRUE(copy->audioUnit());
    EXPECT_EQ(copy->audioUnit()->componentDescription().componentManufacturer, TestAudioUnits::kHighManufacturer);
    EXPECT_EQ(copy->valueForParameterKey("Gain").toFloat(), 2.5f);
    EXPECT_EQ(copy->name(), "Gain");
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_TRUE(copy->parameterValues().isEmpty());
    const QVariantMap gain = copy->descriptionOfParameterWithKey("Gain");
    EXPECT_EQ(gain.value("parameterID").toInt(), 0);
    EXPECT_EQ(gain.value("maximum").toFloat(), 4.0f);
    EXPECT_EQ(gain.value("units").toString(), "");
    EXPECT_TRUE(gain.value("isSettable").toBool());
    // An unknown key gives an invalid variant rather than a zero that could pass for a value.
    EXPECT_FALSE(copy->valueForParameterKey("Missing").isValid());

    // A unit that is not listed (uninstalled, or refused by its provider):
    // the settings are taken, kept as they were for the next save, and the
    // reason is the provider's when it refused the unit.
    QVariantMap unknown = settings;
    // Only the subtype changes, so the name and manufacturer still lead to "Test: Gain" in the
    // refused list.
    unknown.insert("componentSubType", int32_t(QBLFourCharCode("none")));
    // In the second case another unit's refusal comes first, so the reason has to be picked by
    // manufacturer and name, not by position.
    const struct {
        QList<RefusedComponent> refused;
        QString reason;
    } cases[] = {
        {{}, "it is not installed"},
        {{{"Other: Gain", "another's reason"}, {"Test: Gain", "its bundle stopped the plug-in scan (SIGABRT)"}},
         "its bundle stopped the plug-in scan (SIGABRT)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        AudioComponentRegistry::shared().setRefusedComponents("Test", c.refused);
        auto kept = QBLAudioProcessor::processorWithSettings(unknown, &error);
        // The registry is shared, so the list is cleared before any assertion can leave the test.
        // The reason is read afterwards and therefore must have been kept since creation.
        AudioComponentRegistry::shared().setRefusedComponents("Test", {});
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->unavailableReason(), c.reason);
        const QVariantMap saved = kept->settings();
        for (const char* key : {"componentType", "componentSubType", "componentManufacturer", "parameters", "name",
                                "manufacturer", "enabled"})
            EXPECT_EQ(saved.value(key), unknown.value(key)) << key;
    }
    EXPECT_TRUE(copy->unavailableReason().isEmpty());

    // A size other than the one asked for is code 99.
    uint32_t frames = 0;
    EXPECT_TRUE(copy->getUnsignedIntValue(frames, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0));
    // The latency is a double of eight bytes and cannot fill a four-byte integer. Read as a double
    // below, the same property succeeds.
    EXPECT_FALSE(copy->getUnsignedIntValue(frames, kAudioUnitProperty_Latency, 0, 0, &error));
    EXPECT_EQ(error->code(), 99);
    double seconds = 0;
    EXPECT_TRUE(copy->getDoubleValue(seconds, kAudioUnitProperty_Latency, 0, 0));
    EXPECT_EQ(copy->editorClass(), "APLAudioUnitEditor");
}

TEST(APLAudioUnitAudioProcessor, ParameterChangesPostTheKeyOnTheMainThread)
{
    auto processor = hosted(TestAudioUnits::kGain, TestAudioUnits::kHighManufacturer);
    QStringList keys;
    // Observes this processor only and records the keys in the order they arrive.
    const auto token = NotificationCenter::defaultCenter().addObserver(
        "QBLAudioProcessorParameterDidChange", processor.get(),
        [&](const Notification& n) { keys << n.userInfo.value("parameterKey").toString(); });
    // Set on the main thread, the change is posted before the call returns, so no event loop is
    // needed for the check below.
    processor->setValue(QVariant(2.0), QStringLiteral("Gain"));
    EXPECT_EQ(keys, QStringList{"Gain"});

    // Automation sets the value on the render thread; the post waits for the main loop.
    ProcessorChain chain = makeProcessorChain(processor, 1000, 1, 100);
    auto automation = std::make_shared<GraphTestAutomation>();
    automation->key = "Gain";
    automation->duration = 1;
    processor->insertAutomations({automation}, IndexSet{0});
    ASSERT_TRUE(chain.stream->initialize());
    // A hosted unit wakes nobody while nothing plays.
    EXPECT_FALSE(AudioUnitParameterListener::isPollTimerRunning());
    // Holds the poll timer running for as long as it lives, as playback would. It has to stay in
    // scope until the second notification arrives.
    AudioUnitParameterListener::RenderingScope playing;
    EXPECT_TRUE(AudioUnitParameterListener::isPollTimerRunning());
    std::thread render([&] { chain.head->pullFrames(100, {100}); });
    // Rendering is over here, yet the main loop has not turned, so the count must still be 1.
    render.join();
    EXPECT_EQ(keys.size(), 1);
    QElapsedTimer timer;
    timer.start();
    // Turning the loop delivers the pending post. The 20-second limit turns a missing one into a
    // failed comparison instead of a hang.
    while (keys.size() < 2 && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(keys, (QStringList{"Gain", "Gain"}));
    // The handler refers to the local `keys`, so it must be removed before the test returns.
    NotificationCenter::defaultCenter().removeObserver(token);
}
