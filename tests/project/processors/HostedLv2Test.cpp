// LV2 plug-ins and built-in units hosted in a graph: latency compensation to
// the frame, the plug-in's state across re-initializations and saved
// settings, ports that follow buffers that move, and a failed start that
// names the plug-in.

#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/audiounits/AudioUnitParameterListener.h"
#include "platform/audiounits/AudioUnitTypes.h"
#include "platform/audiounits/Lv2Units.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLError.h"
#include "project/core/QBLGraphBuffers.h"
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

// A generator that, when told, hands its own buffers on instead of filling
// the ones it is given (as a cache hands out what it holds).
class LendingGenerator : public ProcessorTestGenerator {
public:
    QBL_CLASS(LendingGenerator)
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override
    {
        if (lend) {
            for (uint32_t c = 0; c < buffer.audioBufferList()->mNumberBuffers; ++c)
                buffer.audioBufferList()->mBuffers[c].mData = lent[c].data();
        }
        ProcessorTestGenerator::render(buffer, bus, info);
    }
    bool lend = false;
    std::vector<float> lent[4] = {std::vector<float>(256), std::vector<float>(256), std::vector<float>(256),
                                  std::vector<float>(256)};
};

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
    // The plug-in, and both channel counts.
    for (const char* part : {"Sonavel Tests: Test Gain Delay", "2 audio inputs and 2 outputs", "1 channel"})
        EXPECT_TRUE(error->localizedDescription().contains(part)) << error->localizedDescription().toStdString();
}

// The plug-in's ports stay connected while the graph's buffers stay put; a
// buffer lent for one block, and an output buffer that changes, must reach
// the plug-in on that very block, and the unit's own input after it. Four
// channels run the stereo plug-in as two copies.
TEST(HostedUnits, PortsFollowBuffersThatMove)
{
    for (const uint64_t channels : {2, 4}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        auto processor = hostedLv2("urn:sonavel:test-gain-delay");
        ASSERT_TRUE(processor);
        processor->setValue(-6.0f, 4, 0, 0);
        auto stream = std::make_shared<QBLAudioStream>();
        auto generator = QBLAudioProcessor::create<LendingGenerator>();
        generator->signal = [](int64_t t, uint64_t c) {
            return float(t % 113 + 1) * 0.01f * (c % 2 ? -1.0f : 1.0f + float(c));
        };
        auto head = QBLAudioProcessor::create<ProcessorTestHead>();
        head->sampleRate = 48000;
        head->channels = channels;
        head->maxFrames = 256;
        for (const std::shared_ptr<QBLAudioProcessor>& p : {std::shared_ptr<QBLAudioProcessor>(generator),
                                                            std::shared_ptr<QBLAudioProcessor>(processor),
                                                            std::shared_ptr<QBLAudioProcessor>(head)})
            stream->addProcessorsObject(p);
        using Link = std::pair<QBLAudioProcessor*, QBLAudioProcessor*>;
        for (const auto& [up, down] : {Link(generator.get(), processor.get()), Link(processor.get(), head.get())}) {
            auto connection = std::make_shared<QBLAudioConnection>();
            stream->addConnectionsObject(connection);
            stream->connectOutputBus(up->outputBuses().at(0), connection);
            stream->connectInputBus(down->inputBuses().at(0), connection);
        }
        stream->setRenderHeadProcessor(head);
        ASSERT_TRUE(stream->initialize());

        std::shared_ptr<QBLAudioBufferList> outputs[2];
        for (auto& output : outputs)
            ASSERT_TRUE(QBLEnsureWorkBuffer(output, channels, 256, nullptr));
        // Per block: its frames, whether the input is lent, which output.
        const struct {
            uint64_t frames;
            bool lend;
            int output;
        } blocks[] = {{100, false, 0}, {100, false, 0}, {64, true, 0}, {100, false, 0}, {256, false, 1},
                      {100, true, 1},  {100, true, 0},  {64, false, 0}, {100, false, 1}, {100, false, 1}};
        const float gain = std::pow(10.0f, -6.0f / 20.0f);
        int64_t t = 0;
        for (size_t b = 0; b < std::size(blocks); ++b) {
            QBLAudioBufferList& output = *outputs[blocks[b].output];
            output.setFrames(blocks[b].frames);
            generator->lend = blocks[b].lend;
            head->inputBus()->render(output, head->info());
            for (uint64_t c = 0; c < channels; ++c)
                for (uint64_t k = 0; k < blocks[b].frames; ++k) {
                    const int64_t at = t + int64_t(k) - 32;  // the plug-in's delay
                    const float expected = at < 0 ? 0.0f : generator->signal(at, c) * gain;
                    ASSERT_EQ(output.channel(c)[k], expected) << "block " << b << ", channel " << c << ", frame " << k;
                }
            t += int64_t(blocks[b].frames);
            head->info().setSampleTime(t);
        }
    }
}

// Two ports of one name are two parameters, keyed by their symbols and shown
// by their names; a key saved when parameters were keyed by name still
// reaches the port it reached then (the last of that name).
TEST(HostedUnits, ParametersAreKeyedBySymbolAndOldNameKeysStillWork)
{
    auto processor = hostedLv2("urn:sonavel:test-probe");
    ASSERT_TRUE(processor);
    ProcessorChain chain = makeProcessorChain(processor, 48000, 1, 256);
    ASSERT_TRUE(chain.stream->initialize());
    EXPECT_EQ(processor->parameterKeys(), (QStringList{"fault", "gain"}));
    for (const char* key : {"fault", "gain"})
        EXPECT_EQ(processor->descriptionOfParameterWithKey(key).value("name").toString(), "Gain") << key;
    processor->setValue(QVariant(12000.0f), "gain");
    processor->setValue(QVariant(1.0f), "fault");
    EXPECT_EQ(processor->valueForParameter(2, 0, 0), 12000.0f);
    EXPECT_EQ(processor->valueForParameter(3, 0, 0), 1.0f);
    processor->setValue(QVariant(2.0f), "Gain");
    EXPECT_EQ(processor->valueForParameter(3, 0, 0), 2.0f);
    EXPECT_EQ(processor->valueForParameterKey("Gain").toFloat(), 2.0f);
    EXPECT_EQ(processor->valueForParameter(2, 0, 0), 12000.0f);
}

// A plug-in that plays NaN or infinity: the block is silence downstream, and
// the plug-in is reported once however many such blocks it plays.
TEST(HostedUnits, NonFiniteOutputIsSilencedAndReportedOnce)
{
    auto processor = hostedLv2("urn:sonavel:test-probe");
    ASSERT_TRUE(processor);
    ProcessorChain chain = makeProcessorChain(processor, 48000, 2, 256);
    chain.generator->signal = [](int64_t t, uint64_t) { return float(t % 50) * 0.01f; };
    ASSERT_TRUE(chain.stream->initialize());
    static int reports = 0;
    reports = 0;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text.contains("Sonavel Tests: Test Probe") && text.contains("silence"))
            ++reports;
    });
    processor->setValue(QVariant(2.0f), "fault");
    {
        AudioUnitParameterListener::RenderingScope rendering;
        for (int round = 0; round < 3; ++round) {
            const auto out = chain.head->pullFrames(512, {256});
            for (const auto& channel : out)
                for (const float x : channel)
                    ASSERT_EQ(x, 0.0f);
        }
    }
    processor->setValue(QVariant(0.0f), "fault");
    {
        AudioUnitParameterListener::RenderingScope rendering;
        const auto out = chain.head->pullFrames(256, {256});
        EXPECT_TRUE(std::isfinite(out[0][100]) && out[0][100] != 0.0f);
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(reports, 1);
}
