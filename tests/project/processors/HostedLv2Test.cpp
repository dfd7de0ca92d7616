// LV2 plug-ins and built-in units hosted in a graph: latency compensation to
// the frame, the plug-in's state across re-initializations and saved
// settings, and a failed start that names the plug-in.

#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/audiounits/AudioUnitTypes.h"
#include "platform/audiounits/Lv2Units.h"
#include "project/core/QBLError.h"
#include "project/processors/APLAudioUnitAudioProcessor.h"
#include "project/processors/APLPeakLimiterAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

// Before the first search of the unit registry.
const bool lv2PathSet = [] {
    setenv("LV2_PATH", SONAVEL_TEST_LV2_DIR, 1);
    return true;
}();

std::shared_ptr<APLAudioUnitAudioProcessor> hostedLv2(const QByteArray& uri)
{
    auto processor = QBLAudioProcessor::create<APLAudioUnitAudioProcessor>();
    if (!processor->setComponent(kAudioUnitType_Effect, Lv2Units::subtypeForURI(uri), Lv2Units::kManufacturer))
        return nullptr;
    return processor;
}

float impulses(int64_t t, uint64_t)
{
    return t % 97 == 5 ? 0.25f : t % 97 == 40 ? -0.125f : 0.0f;
}

// The test plug-in's state with its tag set to `tag`.
QString withTag(QString state, int tag)
{
    static const QRegularExpression value(QStringLiteral("(test-gain-delay#tag>\\s*\"?)-?\\d+"));
    return state.replace(value, QStringLiteral("\\1%1").arg(tag));
}

int tagOf(const APLAudioUnitAudioProcessor& processor)
{
    static const QRegularExpression value(QStringLiteral("test-gain-delay#tag>\\s*\"?(-?\\d+)"));
    const QString state = processor.settings().value("parameters").toMap().value("state").toString();
    const auto match = value.match(state);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

}  // namespace

// Units publish their latency in seconds; a whole-frame latency must come
// back whole, or compensation leaves the output one frame late.
TEST(HostedUnits, CompensationIsExactToTheFrame)
{
    const struct {
        const char* name;
        double rate;
        int frames;
    } cases[] = {{"limiter", 44100, 46}, {"limiter", 44100, 60}, {"delay", 48000, 27}, {"delay", 48000, 49}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.frames << " at " << c.rate);
        std::shared_ptr<APLAudioUnitAudioProcessor> processor;
        if (std::string(c.name) == "limiter") {
            auto limiter = QBLAudioProcessor::create<APLPeakLimiterAudioProcessor>();
            limiter->setAttackTime(float(c.frames / c.rate));
            processor = limiter;
        } else {
            processor = hostedLv2("urn:sonavel:test-delay");
            ASSERT_TRUE(processor);
            processor->setValue(float(c.frames), 2, 0, 0);
        }
        ProcessorChain chain = makeProcessorChain(processor, c.rate, 1, 256);
        chain.generator->signal = impulses;
        processor->setLatencyCompensationEnabled(true);
        ASSERT_TRUE(chain.stream->initialize());
        EXPECT_EQ(processor->latency(), uint64_t(c.frames));
        const auto out = chain.head->pullFrames(1000, {256, 100});
        for (int64_t t = 0; t < 1000; ++t)
            ASSERT_EQ(out[0][size_t(t)], impulses(t, 0)) << "frame " << t;
    }
}

// A graph re-initializes its processors whenever it is reassembled; each
// time the plug-in is a new instance, which must take the old one's state.
TEST(HostedUnits, APlugInKeepsItsStateAcrossInitializationsAndSavedSettings)
{
    auto processor = hostedLv2("urn:sonavel:test-gain-delay");
    ASSERT_TRUE(processor);
    ProcessorChain chain = makeProcessorChain(processor, 48000, 2, 256);
    ASSERT_TRUE(chain.stream->initialize());
    QVariantMap info = processor->settings().value("parameters").toMap();
    ASSERT_TRUE(info.contains("state"));
    ASSERT_EQ(tagOf(*processor), 0);
    info["state"] = withTag(info.value("state").toString(), 7);
    processor->setParameterValues(info);
    processor->assignParameterValues();
    ASSERT_EQ(tagOf(*processor), 7);

    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(chain.stream->uninitialize());
        EXPECT_EQ(tagOf(*processor), 7);
        ASSERT_TRUE(chain.stream->initialize());
        EXPECT_EQ(tagOf(*processor), 7) << "round " << round;
    }

    // Saved and opened again: the tag is there before and after the start.
    QBLErrorRef error;
    auto opened = std::dynamic_pointer_cast<APLAudioUnitAudioProcessor>(
        QBLAudioProcessor::processorWithSettings(processor->settings(), &error));
    ASSERT_TRUE(opened);
    EXPECT_EQ(tagOf(*opened), 7);
    ProcessorChain reopened = makeProcessorChain(opened, 44100, 2, 512);
    ASSERT_TRUE(reopened.stream->initialize());
    ASSERT_TRUE(reopened.stream->initialize());
    EXPECT_EQ(tagOf(*opened), 7);
}

TEST(HostedUnits, AFailedStartNamesThePlugIn)
{
    // The stereo plug-in in a mono graph.
    auto processor = hostedLv2("urn:sonavel:test-gain-delay");
    ASSERT_TRUE(processor);
    ProcessorChain chain = makeProcessorChain(processor, 48000, 1, 256);
    QBLErrorRef error;
    EXPECT_FALSE(chain.stream->initialize(&error));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->localizedDescription().contains("Sonavel Tests: Test Gain Delay"))
        << error->localizedDescription().toStdString();
}
