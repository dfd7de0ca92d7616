#include "project/arrangement/QBLMappedAudioAutomation.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "platform/foundation/IndexSet.h"
#include "tests/project/processors/FaderTestSupport.h"
#include "tests/project/processors/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

namespace {

// A mono chain at 1 kHz fed with 1.0, so each output sample is the gain applied.
struct FaderChain {
    explicit FaderChain(std::vector<std::shared_ptr<QBLAudioAutomation>> automations = {})
    {
        fader = QBLAudioProcessor::create<QBLFaderAudioProcessor>();
        if (!automations.empty())
            fader->insertAutomations(automations, IndexSet(IndexSet::Range{0, IndexSet::Index(automations.size())}));
        chain = makeProcessorChain(fader, 1000, 1, 512);
        chain.generator->record = false;
        chain.generator->signal = [](int64_t, uint64_t) { return 1.0f; };
        EXPECT_TRUE(chain.stream->initialize());
    }
    std::vector<float> pull(int64_t sampleTime, uint64_t frames, bool running = true, bool realtime = false)
    {
        auto& info = chain.head->info();
        info.setSampleTime(sampleTime);
        info.setRunning(running);
        info.setRealtime(realtime);
        const QBLAudioBufferList& out = chain.head->pull(frames);
        return std::vector<float>(out.channel(0), out.channel(0) + frames);
    }
    std::shared_ptr<QBLFaderAudioProcessor> fader;
    ProcessorChain chain;
};

}  // namespace

TEST(QBLFaderAudioProcessor, DefaultsAndParameterDescriptions)
{
    auto fader = QBLAudioProcessor::create<QBLFaderAudioProcessor>();
    EXPECT_EQ(fader->scalar(), 1.0f);
    EXPECT_TRUE(fader->isEnabled());
    EXPECT_EQ(fader->gain(), 0.0f);
    const QVariantMap scalar = fader->descriptionOfParameterWithKey("scalar");
    EXPECT_EQ(scalar.value("name"), "Scalar");
    EXPECT_EQ(scalar.value("minimum").typeId(), QMetaType::LongLong);  // an integer number
    EXPECT_EQ(scalar.value("minimum").toLongLong(), 0);
    EXPECT_EQ(scalar.value("maximum").toDouble(), double(FLT_MAX));
    EXPECT_FALSE(scalar.contains("units"));
    const QVariantMap gain = fader->descriptionOfParameterWithKey("gain");
    EXPECT_EQ(gain.value("name"), "Gain");
    EXPECT_EQ(gain.value("minimum").toDouble(), -double(FLT_MAX));
    EXPECT_EQ(gain.value("units"), "dB");
    EXPECT_TRUE(gain.value("isGettable").toBool() && gain.value("isSettable").toBool());

    fader->setGain(-20);
    EXPECT_EQ(fader->scalar(), 1.0f);  // requested only
    // ...but saved and copied: a level set while nothing plays is not lost.
    EXPECT_FLOAT_EQ(fader->settings().value("scalar").toFloat(), 0.1f);
    auto copy = QBLAudioProcessor::processorWithSettings(
        {{"class", "QBLFaderAudioProcessor"}, {"scalar", 0.25}, {"enabled", false}});
    auto* restored = dynamic_cast<QBLFaderAudioProcessor*>(copy.get());
    ASSERT_TRUE(restored);
    EXPECT_FALSE(restored->isEnabled());
    ASSERT_TRUE(restored->initializeForRender());
    EXPECT_EQ(restored->scalar(), 0.25f);  // a stored level arrives as the requested one
    EXPECT_EQ(restored->settings().value("scalar").toFloat(), 0.25f);
}

TEST(QBLFaderAudioProcessor, ANewLevelRampsAcrossOneBlock)
{
    FaderChain f;
    f.fader->setScalar(0.5f);
    EXPECT_EQ(f.fader->scalar(), 1.0f);
    const std::vector<float> ramp = f.pull(0, 512, true, true);
    EXPECT_EQ(ramp[0], 1.0f);
    EXPECT_NEAR(ramp[511], 1.0f - 511.0f * (0.5f / 512.0f), 1e-6);
    EXPECT_EQ(f.fader->scalar(), 0.5f);
    for (float v : f.pull(512, 512, true, true))
        ASSERT_EQ(v, 0.5f);
}

// A set scalar or an automation's value never makes the fader pass a
// non-finite or huge level: non-finite scalars are refused, the rest held.
TEST(QBLFaderAudioProcessor, LevelsStayFiniteAndWithinTheMaximum)
{
    const float most = QBLFaderAudioProcessor::MaximumScalar;
    const struct {
        const char* key;  // null: set as the scalar
        float value;
        float expected;
    } cases[] = {
        {nullptr, INFINITY, 1}, {nullptr, NAN, 1}, {nullptr, 1e30f, most}, {nullptr, -1e30f, -most},
        {"scalar", 1e30f, most}, {"scalar", INFINITY, most}, {"scalar", NAN, 0}, {"gain", 1e30f, most},
        {"gain", FLT_MAX, most},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.key ? c.key : "set") << " " << c.value);
        std::vector<std::shared_ptr<QBLAudioAutomation>> automations;
        if (c.key) {
            const float v = c.value;
            automations.push_back(
                std::make_shared<FaderTestAutomation>(QString::fromLatin1(c.key), 0.0, 10.0, [v](double) { return v; }));
        }
        FaderChain f(automations);
        if (!c.key) {
            f.fader->setScalar(c.value);
            ASSERT_TRUE(f.chain.stream->initialize());
        }
        for (const bool realtime : {false, true})
            for (float v : f.pull(realtime ? 512 : 0, 512, true, realtime))
                ASSERT_EQ(v, c.expected) << realtime;
    }
}

TEST(QBLFaderAudioProcessor, NoRampRightAfterInitialization)
{
    FaderChain f;
    f.fader->setScalar(0.25f);
    ASSERT_TRUE(f.chain.stream->initialize());
    for (float v : f.pull(0, 512))
        ASSERT_EQ(v, 0.25f);
}

TEST(QBLFaderAudioProcessor, AutomationsTakeOverInEachCaseAndMode)
{
    // Block [0.1 s, 0.2 s) at 1 kHz; the level moves from 1 to 0.5 in it.
    // v(t) = 100 t^2 is curved, so exact values differ from the ramp.
    const auto v = [](double t) { return float(100.0 * t * t); };
    const struct {
        const char* name;
        double location, length;
        int automatedFrom, automatedTo;  // frames of the block
        double rampFrom, rampTo;         // ramp values' times
        bool timeFromAutomation;         // exact times counted from the automation's first frame
    } cases[] = {
        {"starts inside", 0.15, 1.0, 50, 100, 0.15, 0.2, true},
        {"covers", 0.05, 1.0, 0, 100, 0.1, 0.2, false},
        {"ends inside", 0.05, 0.1, 0, 50, 0.1, 0.15, false},
        {"inside", 0.12, 0.05, 20, 70, 0.12, 0.17, false},
    };
    enum Mode { Exact, Ramped, Stopped };
    for (const QString key : {"scalar", "gain"}) {
        const auto factor = [&](double t) {
            const float value = v(t);
            return key == "gain" ? float(std::pow(10.0, double(value) / 20.0)) : value;
        };
        for (const auto& c : cases) {
            for (Mode mode : {Exact, Ramped, Stopped}) {
                SCOPED_TRACE(testing::Message() << key.toStdString() << ", " << c.name << ", mode " << mode);
                FaderChain f({std::make_shared<FaderTestAutomation>(key, c.location, c.length, v)});
                f.fader->setScalar(0.5f);
                const std::vector<float> out = f.pull(100, 100, mode != Stopped, mode == Ramped);
                const int n = c.automatedTo - c.automatedFrom;
                for (int k = 0; k < 100; ++k) {
                    float expected;
                    if (k < c.automatedFrom) {
                        expected = 1.0f;
                    } else if (k >= c.automatedTo) {
                        expected = 0.5f;
                    } else if (mode == Exact) {
                        const double t = c.timeFromAutomation ? c.location + (k - c.automatedFrom) / 1000.0
                                                              : 0.1 + k / 1000.0;
                        expected = factor(t);
                    } else if (mode == Ramped) {
                        const float a = factor(c.rampFrom), b = factor(c.rampTo);
                        expected = a + float(k - c.automatedFrom) * ((b - a) / float(n));
                    } else {
                        expected = factor(c.rampFrom);
                    }
                    ASSERT_NEAR(out[size_t(k)], expected, 2e-6 * std::fabs(expected) + 1e-7) << "frame " << k;
                }
                EXPECT_EQ(f.fader->scalar(), 0.5f);
            }
        }
    }
}

// The exact offline path converts decibels without pow: the levels must be
// pow's within 1e-6 across the whole range a gain automation can reach,
// including the ends where the level is held or vanishes.
TEST(QBLFaderAudioProcessor, ExactGainLevelsMatchPowAcrossTheRange)
{
    const auto decibels = [](double t) {
        const int k = int(std::lround(t * 1000));
        if (k < 4)
            return std::array{-INFINITY, INFINITY, NAN, 1e30f}[size_t(k)];
        return float(-800 + (k - 4) * 0.437);  // -800 dB .. +90 dB
    };
    FaderChain f({std::make_shared<FaderTestAutomation>("gain", 0.0, 10.0, decibels)});
    for (int64_t block = 0; block < 4; ++block) {
        const std::vector<float> out = f.pull(block * 512, 512);
        for (int64_t k = 0; k < 512; ++k) {
            const float v = decibels(double(block * 512 + k) / 1000);
            const float level = float(std::pow(10.0, double(v) / 20.0));
            const float expected = std::isnan(level) ? 0.0f : std::clamp(level, -1000.0f, 1000.0f);
            ASSERT_NEAR(out[size_t(k)], expected, 1e-6 * expected) << "frame " << block * 512 + k << ", " << v << " dB";
        }
    }
}

// The exact offline path evaluates a drawn automation a run at a time: each
// level must still be the frame's own, within 1e-6, at breakpoints inside a
// block and on a block's first or last frame, along flat and sloping
// segments and a step, and after the automation changes between blocks.
TEST(QBLFaderAudioProcessor, ExactLevelsOfADrawnAutomationFollowItFrameByFrame)
{
    // At 1 kHz over frames [50, 550): breakpoints at frames 150 (flat to
    // there), 250, 300 and 400 (a step), then a slope to the end.
    for (const QString key : {"gain", "scalar"}) {
        for (const uint64_t block : {100u, 37u}) {
            SCOPED_TRACE(testing::Message() << key.toStdString() << ", blocks of " << block);
            auto automation = std::dynamic_pointer_cast<QBLMappedAudioAutomation>(QBLAudioAutomation::automation());
            ASSERT_TRUE(automation);
            automation->setParameterKey(key);
            automation->setLocation(0.05);
            automation->setLength(0.5);
            automation->setMinimum(key == "gain" ? -60 : 0);
            automation->setMaximum(key == "gain" ? 12 : 2);
            automation->valueMap()->setProperties(
                {{"type", "segmented"},
                 {"controlPoints", QVariantList{"{0, 0.5}", "{0.2, 0.5}", "{0.4, 0.9}", "{0.5, 0.1}", "{0.7, 0.3}",
                                                "{0.7, 0.8}", "{1, 0}"}}});
            FaderChain f({automation});
            for (uint64_t at = 0; at < 600; at += block) {
                if (at >= 300 && at < 300 + block) {
                    // Changed between blocks: a point moved and the range widened.
                    automation->valueMap()->objectInControlPointsAtIndex(4)->setPoint({0.7, 0.6});
                    automation->setMaximum(key == "gain" ? 20 : 3);
                }
                const std::vector<float> out = f.pull(int64_t(at), block);
                for (uint64_t k = 0; k < block; ++k) {
                    const double t = double(at + k) / 1000;
                    const float v = automation->valueForLocation(t);
                    const bool inside = at + k >= 50 && at + k < 550;  // the span's frames
                    const float level = !inside ? 1.0f : key == "gain" ? float(std::pow(10.0, double(v) / 20.0)) : v;
                    ASSERT_NEAR(out[k], level, 1e-6 * std::fabs(level)) << "frame " << at + k;
                }
            }
        }
    }
}

TEST(QBLFaderAudioProcessor, AutomationsThatDoNotApplyLeaveTheRamp)
{
    auto disabled = std::make_shared<FaderTestAutomation>("scalar", 0.0, 1.0, [](double) { return 3.0f; });
    disabled->setEnabled(false);
    const std::shared_ptr<QBLAudioAutomation> cases[] = {
        std::make_shared<FaderTestAutomation>("scalar", 0.2, 0.5, [](double) { return 3.0f; }),   // touches the end
        std::make_shared<FaderTestAutomation>("scalar", 0.0, 0.1, [](double) { return 3.0f; }),   // touches the start
        disabled,
        std::make_shared<FaderTestAutomation>("volume", 0.0, 1.0, [](double) { return 3.0f; }),
    };
    for (const auto& automation : cases) {
        FaderChain f({automation});
        f.fader->setScalar(0.5f);
        const std::vector<float> out = f.pull(100, 100, true, true);
        EXPECT_EQ(out[0], 1.0f);
        EXPECT_NEAR(out[99], 1.0f - 99.0f * 0.005f, 1e-6);
    }

    // Overlapping automations all apply, one after the other.
    FaderChain both({std::make_shared<FaderTestAutomation>("scalar", 0.0, 1.0, [](double) { return 3.0f; }),
                     std::make_shared<FaderTestAutomation>("gain", 0.0, 1.0, [](double) { return 20.0f; })});
    for (float value : both.pull(100, 100))
        ASSERT_NEAR(value, 30.0f, 1e-5);
}

TEST(QBLFaderAudioProcessor, DisabledPassesTheSignalInBothDirections)
{
    FaderChain f;
    f.fader->setScalar(0.5f);
    f.fader->setEnabled(false);
    for (float v : f.pull(0, 64))
        ASSERT_EQ(v, 1.0f);

    // The push direction too; enabled again, the postponed ramp follows.
    auto pushed = QBLAudioBufferList::withChannels(1, 8);
    std::fill(pushed->channel(0), pushed->channel(0) + 8, 1.0f);
    QBLAudioStreamRenderInfo info;
    f.fader->input(*pushed, *f.fader->inputBus(), info);
    EXPECT_EQ(pushed->channel(0)[7], 1.0f);
    f.fader->setEnabled(true);
    f.fader->input(*pushed, *f.fader->inputBus(), info);
    EXPECT_EQ(pushed->channel(0)[0], 1.0f);
    EXPECT_EQ(pushed->channel(0)[7], 1.0f - 7.0f * (0.5f / 8.0f));
}

// Automations that meet end to start sound as one covering both: the level
// applies only where none does, whatever the block size.
TEST(QBLFaderAudioProcessor, AdjacentAutomationsSoundAsOne)
{
    const auto unity = [](double) { return 0.0f; };  // 0 dB
    for (const uint64_t block : {37u, 64u, 100u, 128u, 512u}) {
        for (const bool realtime : {false, true}) {
            SCOPED_TRACE(testing::Message() << "blocks of " << block << (realtime ? ", real time" : ", offline"));
            FaderChain two({std::make_shared<FaderTestAutomation>("gain", 0.0, 0.1, unity),
                            std::make_shared<FaderTestAutomation>("gain", 0.1, 0.1, unity)});
            FaderChain one({std::make_shared<FaderTestAutomation>("gain", 0.0, 0.2, unity)});
            for (FaderChain* f : {&two, &one}) {
                f->fader->setScalar(0.5f);
                ASSERT_TRUE(f->chain.stream->initialize());
            }
            for (uint64_t at = 0; at < 400; at += block) {
                const std::vector<float> a = two.pull(int64_t(at), block, true, realtime);
                const std::vector<float> b = one.pull(int64_t(at), block, true, realtime);
                for (uint64_t k = 0; k < block; ++k) {
                    ASSERT_EQ(a[k], b[k]) << "frame " << at + k;
                    ASSERT_EQ(a[k], at + k < 200 ? 1.0f : 0.5f) << "frame " << at + k;
                }
            }
        }
    }
}

// The fader reads each automation's key from the published list: a key
// changed while the automation belongs to the fader takes effect at once.
TEST(QBLFaderAudioProcessor, AChangedKeyOrLocationIsPublished)
{
    auto mute = std::dynamic_pointer_cast<QBLMappedAudioAutomation>(QBLAudioAutomation::automation());
    ASSERT_TRUE(mute);
    mute->setLocation(0);
    mute->setLength(10);
    mute->setMinimum(0);
    mute->setMaximum(0);
    mute->setParameterKey("scalar");
    FaderChain f({mute});
    for (float v : f.pull(0, 64))
        ASSERT_EQ(v, 0.0f);
    mute->setParameterKey("unknown");
    for (float v : f.pull(64, 64))
        ASSERT_EQ(v, 1.0f);
    mute->setParameterKey("scalar");
    for (float v : f.pull(128, 64))
        ASSERT_EQ(v, 0.0f);

    // Sorted by location as it is now.
    auto later = std::dynamic_pointer_cast<QBLMappedAudioAutomation>(QBLAudioAutomation::automation());
    later->setParameterKey("scalar");
    later->setLocation(20);
    f.fader->insertAutomations({later}, IndexSet(1));
    const auto firstByLocation = [&] {
        const QBLAudioProcessor::AutomationsReader reader(*f.fader);
        return reader->byParameterKey().front().automation;
    };
    EXPECT_EQ(firstByLocation(), mute.get());
    later->setLocation(-5);
    EXPECT_EQ(firstByLocation(), later.get());
}
