/*
 * Tests the audio unit layer with a small gain effect that is registered in the shared component
 * registry and created from it by its description. The tests follow a host's path: find the
 * component, read and set properties, configure and initialise, render through an input callback,
 * save and restore state. Parameter listeners are checked for when and on which thread they hear a
 * change, and the latency conversions for exact round trips. Registration happens once per
 * process, so the tests can run in any order or alone; the test of provider timing needs an
 * untouched registry and runs in its own process.
 */
#include "platform/audiounits/AudioUnitEffect.h"
#include "platform/audiounits/AudioUnitParameterListener.h"
#include "platform/audiounits/AudioUnitStatus.h"
#include "tests/platform/audiounits/AudioUnitTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Together with the effect type these two codes form the description by which the registry finds
// the unit.
constexpr uint32_t kTestSubtype = QBLFourCharCode("tGan");
constexpr uint32_t kTestMaker = QBLFourCharCode("tEst");

// Gain (parameter 7, linear) with one factory preset.
class GainUnit final : public AudioUnitEffect {
public:
    // Parameter IDs need not be consecutive: 7 and 9 leave a gap at 8, which a later test uses as
    // an unknown ID. The final flag makes Gain writable and Meter read-only.
    explicit GainUnit(Identity identity) : AudioUnitEffect(std::move(identity))
    {
        setParameterDefinitions({{7, QStringLiteral("Gain"), kAudioUnitParameterUnit_LinearGain, 0, 4, 1, true},
                                 {9, QStringLiteral("Meter"), kAudioUnitParameterUnit_Generic, 0, 1, 0, false}});
    }

protected:
    void process(const float* const* in, float* const* out, uint32_t channels, uint32_t frames) override
    {
        // parameterAt takes the position in the definition list, not the ID: 0 is Gain, whose ID
        // is 7. With the gain at 2, an input of -0.25 comes out as -0.5.
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                out[c][i] = in[c][i] * parameterAt(0);
    }
    // Unlike parameterAt, a preset names its parameters by ID, so this one sets parameter 7 to 2.
    QList<FactoryPreset> factoryPresets() const override { return {{QStringLiteral("Double"), {{7, 2.0f}}}}; }
};

const AudioUnitInstance::Identity kGainIdentity{
    {kAudioUnitType_Effect, kTestSubtype, kTestMaker, 0, 0}, QStringLiteral("Test: Gain"), 3};

// Safe to repeat: the static runs its initialiser once per process. A second registration of the
// same description would be refused.
void registerGain()
{
    static const bool once = [] {
        AudioComponentRegistry::shared().registerComponent(kGainIdentity.description, kGainIdentity.name, 3, [] {
            return std::make_unique<GainUnit>(kGainIdentity);
        });
        return true;
    }();
    (void)once;
}

std::unique_ptr<AudioUnitInstance> makeGain()
{
    registerGain();
    return makeUnit(kAudioUnitType_Effect, kTestSubtype, kTestMaker);
}

// Spins the main loop until `done`; the bound only turns a hang into a failure.
template <class Pred>
bool waitFor(Pred done)
{
    QElapsedTimer timer;
    timer.start();
    // The loop has to be spun because changes made on other threads are delivered from the main
    // thread's event loop; sleeping here would hold them up.
    while (!done() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asks once more, so a condition met just at the deadline still counts.
    return done();
}

}  // namespace

TEST(AudioComponentRegistry, FindsByDescriptionWithWildcardsAndRefusesDuplicates)
{
    registerGain();
    // The two trailing zeros are the flags and their mask, which are left open.
    AudioComponentDescription exact{kAudioUnitType_Effect, kTestSubtype, kTestMaker, 0, 0};
    AudioComponent gain = AudioComponentFindNext(nullptr, &exact);
    ASSERT_NE(gain, nullptr);
    QString name;
    ASSERT_EQ(AudioComponentCopyName(gain, &name), noErr);
    EXPECT_EQ(name, "Test: Gain");

    // Wildcard manufacturer: the walk meets the test unit among the effects.
    AudioComponentDescription effects{kAudioUnitType_Effect, 0, 0, 0, 0};
    bool met = false;
    // Each call continues after the component passed in, and null ends the walk. The type is
    // checked at every step, so a wildcard for the other fields must not let other types in.
    for (AudioComponent c = AudioComponentFindNext(nullptr, &effects); c; c = AudioComponentFindNext(c, &effects)) {
        AudioComponentDescription d;
        AudioComponentGetDescription(c, &d);
        EXPECT_EQ(d.componentType, kAudioUnitType_Effect);
        met = met || c == gain;
    }
    EXPECT_TRUE(met);

    // The description alone is the key: a different name and version do not make it a new
    // component. Refusal is reported as null.
    EXPECT_EQ(AudioComponentRegistry::shared().registerComponent(exact, QStringLiteral("Other: Gain"), 1, {}), nullptr);
    // Differs from the registered unit only in its subtype, so the other matching fields must not
    // be enough.
    AudioComponentDescription missing{kAudioUnitType_Effect, QBLFourCharCode("none"), kTestMaker, 0, 0};
    EXPECT_EQ(AudioComponentFindNext(nullptr, &missing), nullptr);
}

namespace {

// Whether providers ran only for the searches the listed units do not answer.
bool providersRunLate()
{
    QTemporaryDir noPlugins;
    // Points the LV2 search at an empty folder before the first search, so plug-ins installed on
    // the machine cannot affect the result.
    qputenv("LV2_PATH", QFile::encodeName(noPlugins.path()));
    registerGain();
    // The counter and the description are static, so the provider needs no captures and may still
    // be called after this function has returned.
    static int runs = 0;
    static const AudioComponentDescription provided{kAudioUnitType_Effect, QBLFourCharCode("tPrv"), kTestMaker, 0, 0};
    AudioComponentRegistry::shared().addProvider([](AudioComponentRegistry& registry) {
        ++runs;
        registry.registerComponent(provided, QStringLiteral("Test: Provided"), 1, {});
    });
    // The gain unit is already listed, so it answers this search and the provider has no reason to
    // run.
    const AudioComponent gain = AudioComponentFindNext(nullptr, &kGainIdentity.description);
    bool ok = gain && runs == 0;
    // Going on from the gain unit runs past the end of the list, which brings in the provider. Its
    // unit has another subtype, so the search still finds nothing.
    ok = ok && !AudioComponentFindNext(gain, &kGainIdentity.description) && runs == 1;
    // The provided unit is listed by now and is found without a second run.
    return ok && AudioComponentFindNext(nullptr, &provided) && runs == 1;
}

}  // namespace

// Providers add their units after those listed before them: a search those
// answer runs none, the first that goes past them runs each once. In a
// process of its own, where no search has run the providers yet.
TEST(AudioComponentRegistry, ProvidersRunOnlyForSearchesTheListedUnitsDoNotAnswer)
{
    // In this style the test program is started afresh for the death test, so the registry has
    // seen no search. A plain fork would inherit whatever earlier tests had done.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit leaves at once with the result as exit code, without static destructors or flushing of
    // streams, hence the fflush before it.
    EXPECT_EXIT(
        {
            const bool ok = providersRunLate();
            std::fflush(stdout);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AudioUnitInstance, PropertiesHaveTheirSizesAndScopes)
{
    auto unit = makeGain();
    ASSERT_TRUE(unit);
    struct Case {
        AudioUnitPropertyID id;
        AudioUnitScope scope;
        AudioUnitElement element;
        uint32_t size;
        bool writable;
    };
    // For ParameterInfo the element is the parameter ID. The list of parameters takes 8 bytes, two
    // IDs of 4; a stream format takes 40, a double and eight 4-byte fields.
    const Case cases[] = {
        {kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, sizeof(QVariantMap), true},
        {kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, 8, false},
        {kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 7, sizeof(AudioUnitParameterInfo), false},
        {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, 40, true},
        {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, 40, true},
        {kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, 8, false},
        {kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, 4, true},
        {kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, sizeof(AURenderCallbackStruct), true},
        {kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, sizeof(AUPresetList), false},
        {kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, sizeof(AUPreset), true},
        {kAudioUnitProperty_OfflineRender, kAudioUnitScope_Global, 0, 4, true},
        {kAudioUnitProperty_AUHostIdentifier, kAudioUnitScope_Global, 0, sizeof(AUHostVersionIdentifier), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        uint32_t size = 0;
        // Starts as the opposite of the expected answer, so a call that leaves it unset fails the
        // check.
        bool writable = !c.writable;
        ASSERT_EQ(unit->getPropertyInfo(c.id, c.scope, c.element, &size, &writable), noErr);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(writable, c.writable);
    }
    // A wrong size, scope, element or ID is refused; an effect has no quality.
    double wide = 0;
    // size goes in as the room offered and can come back changed, so it is set anew before each
    // read. Here 8 bytes are offered for a 4-byte value.
    uint32_t size = sizeof wide;
    EXPECT_EQ(unit->getProperty(kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, &wide, &size), kAudio_ParamError);
    uint32_t frames = 0;
    size = sizeof frames;
    EXPECT_EQ(unit->getProperty(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Input, 0, &frames, &size),
              kAudioUnitErr_InvalidScope);
    // There is no parameter 8, only 7 and 9. The error names the parameter, while an unknown
    // property gets its own code below.
    EXPECT_EQ(unit->getPropertyInfo(kAudioUnitProperty_ParameterInfo, 0, 8, nullptr, nullptr),
              kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(unit->getPropertyInfo(kAudioUnitProperty_RenderQuality, 0, 0, nullptr, nullptr),
              kAudioUnitErr_InvalidProperty);
    const double latency = 1;
    EXPECT_EQ(unit->setProperty(kAudioUnitProperty_Latency, 0, 0, &latency, sizeof latency),
              kAudioUnitErr_PropertyNotWritable);

    AudioUnitParameterInfo info;
    size = sizeof info;
    ASSERT_EQ(unit->getProperty(kAudioUnitProperty_ParameterInfo, 0, 9, &info, &size), noErr);
    EXPECT_STREQ(info.name, "Meter");
    EXPECT_TRUE(info.flags & kAudioUnitParameterFlag_IsReadable);
    EXPECT_FALSE(info.flags & kAudioUnitParameterFlag_IsWritable);
    EXPECT_EQ(AudioUnitStatusText(kAudioUnitErr_InvalidScope), "the scope is not supported");
    // A status without a text of its own is shown as its four characters in quotes.
    EXPECT_EQ(AudioUnitStatusText(int32_t(QBLFourCharCode("fmt?"))), "'fmt?'");
}

TEST(AudioUnitInstance, RendersThroughTheCallbackAndKeepsTheFrameContract)
{
    auto unit = makeGain();
    SignalSource source;
    source.signal = {{0.5f, -0.25f, 1, 0}, {1, 2, 3, 4}};
    // Makes source the unit's input. It is declared after the unit but used by it, so rendering
    // has to end before it goes out of scope.
    source.install(*unit);
    PlanarBuffers out(2, 4);
    AudioTimeStamp stamp;
    AudioUnitRenderActionFlags flags = 0;
    // Rendering is refused until the unit is initialised, even with an input in place.
    EXPECT_EQ(unit->render(&flags, &stamp, 0, 4, out.get()), kAudioUnitErr_Uninitialized);
    // Two channels at 48000 and at most 4 frames per render. The render of 5 frames below goes
    // over that limit.
    ASSERT_EQ(configure(*unit, 48000, 48000, 2, 4), noErr);
    ASSERT_EQ(unit->setParameter(7, 0, 0, 2.0f, 0), noErr);
    ASSERT_EQ(unit->render(&flags, &stamp, 0, 4, out.get()), noErr);
    // The first channel doubled: 0.5 becomes 1, -0.25 becomes -0.5, 1 becomes 2 and 0 stays 0.
    EXPECT_EQ(std::vector<float>(out.channel(0), out.channel(0) + 4), (std::vector<float>{1, -0.5f, 2, 0}));
    EXPECT_EQ(std::vector<float>(out.channel(1), out.channel(1) + 4), (std::vector<float>{2, 4, 6, 8}));
    EXPECT_EQ(unit->render(&flags, &stamp, 0, 5, out.get()), kAudioUnitErr_TooManyFramesToProcess);
    // Values are held to the range; NaN is refused.
    unit->setParameter(7, 0, 0, 100.0f, 0);
    float value = 0;
    unit->getParameter(7, 0, 0, &value);
    EXPECT_EQ(value, 4.0f);
    // NaN cannot be clamped to a range, so it is reported as an error where 100 was quietly held
    // to 4.
    EXPECT_EQ(unit->setParameter(7, 0, 0, NAN, 0), kAudio_ParamError);
    // Formats are refused while initialized; a mismatched effect will not start.
    const auto mono = floatStreamFormat(48000, 1);
    EXPECT_EQ(unit->setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &mono, sizeof mono),
              kAudioUnitErr_Initialized);
    // The input format can be set only after this; the same call was refused just before.
    unit->uninitialize();
    unit->setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &mono, sizeof mono);
    // The input now has one channel and the output still two. The mismatch shows up when the unit
    // starts, not when the format is set.
    EXPECT_EQ(unit->initialize(), kAudioUnitErr_FormatNotSupported);
}

TEST(AudioUnitInstance, ClassInfoRoundTripsAndRefusesAnotherComponentsState)
{
    auto unit = makeGain();
    unit->setParameter(7, 0, 0, 3.0f, 0);
    QVariantMap info;
    uint32_t size = sizeof info;
    ASSERT_EQ(unit->getProperty(kAudioUnitProperty_ClassInfo, 0, 0, &info, &size), noErr);
    // QVariantMap keeps its keys sorted, so the expected list is alphabetical whatever the order
    // of insertion.
    EXPECT_EQ(info.keys(), (QStringList{"manufacturer", "name", "parameters", "subtype", "type", "version"}));
    EXPECT_EQ(info.value("subtype").toInt(), int32_t(kTestSubtype));

    auto other = makeGain();
    // Counts only the notice that stands for all parameters. Changes of parameter 7 by its own ID
    // reach the listener too but are not counted.
    int anyChanges = 0;
    AudioUnitParameterListener listener([&](AudioUnitInstance*, AudioUnitParameterID id) {
        anyChanges += id == kAUParameterListener_AnyParameter;
    });
    listener.addParameter(other.get(), 7);
    // Restoring the state sets the gain to 3 and must give one notice for the whole state, not one
    // per parameter.
    ASSERT_EQ(other->setProperty(kAudioUnitProperty_ClassInfo, 0, 0, &info, sizeof info), noErr);
    float value = 0;
    other->getParameter(7, 0, 0, &value);
    EXPECT_EQ(value, 3.0f);
    EXPECT_EQ(anyChanges, 1);

    QVariantMap foreign = info;
    foreign.insert("subtype", int32_t(QBLFourCharCode("conv")));
    // Moves the gain away from the 3 held in the foreign state, so a refusal that had still
    // applied some of it would show.
    other->setParameter(7, 0, 0, 1.0f, 0);
    EXPECT_EQ(other->setProperty(kAudioUnitProperty_ClassInfo, 0, 0, &foreign, sizeof foreign),
              kAudioUnitErr_InvalidPropertyValue);
    other->getParameter(7, 0, 0, &value);
    EXPECT_EQ(value, 1.0f);

    // A factory preset applies its values and tells listeners of every parameter.
    AUPresetList presets;
    size = sizeof presets;
    ASSERT_EQ(other->getProperty(kAudioUnitProperty_FactoryPresets, 0, 0, &presets, &size), noErr);
    ASSERT_EQ(presets.size(), 1);
    ASSERT_EQ(other->setProperty(kAudioUnitProperty_PresentPreset, 0, 0, &presets[0], sizeof(AUPreset)), noErr);
    other->getParameter(7, 0, 0, &value);
    EXPECT_EQ(value, 2.0f);
    // One notice for the restored state and one for the preset; the refused state added none.
    EXPECT_EQ(anyChanges, 2);
}

TEST(AudioUnitParameterListener, MainThreadChangesArriveAtOnceOtherThreadsWhileARenderRunsOrItPolls)
{
    auto unit = makeGain();
    // Has no lock, which works because every delivery is meant to happen on the main thread; the
    // flag records whether it did.
    std::vector<std::pair<AudioUnitParameterID, bool>> heard;  // id, on the main thread
    const auto mainThread = std::this_thread::get_id();
    AudioUnitParameterListener listener(
        [&](AudioUnitInstance*, AudioUnitParameterID id) { heard.emplace_back(id, std::this_thread::get_id() == mainThread); });
    listener.addParameter(unit.get(), 7);
    // An idle program wakes for no listener.
    EXPECT_FALSE(AudioUnitParameterListener::isPollTimerRunning());

    ASSERT_EQ(AUParameterSet(nullptr, nullptr, unit.get(), 7, 0, 0, 2.0f, 0), noErr);
    // Checked without spinning the event loop, so the notice must have come from inside the call
    // itself.
    ASSERT_EQ(heard.size(), 1u);
    // The sender is not told of its own change.
    AUParameterSet(&listener, nullptr, unit.get(), 7, 0, 0, 2.5f, 0);
    EXPECT_EQ(heard.size(), 1u);

    // The join makes sure the change has been made before the next check, so what remains open is
    // only its delivery.
    auto setElsewhere = [&](float value) {
        std::thread render([&] { AUParameterSet(nullptr, nullptr, unit.get(), 7, 0, 0, value, 0); });
        render.join();
    };
    {
        // While this object lives a render counts as running, and the poll timer runs with it.
        AudioUnitParameterListener::RenderingScope rendering;
        EXPECT_TRUE(AudioUnitParameterListener::isPollTimerRunning());
        setElsewhere(3.0f);
        // The change is still pending: the other thread does not call the listener, and the main
        // loop has not run since.
        EXPECT_EQ(heard.size(), 1u);
        ASSERT_TRUE(waitFor([&] { return heard.size() == 2; }));
        EXPECT_EQ(heard[1], std::make_pair(AudioUnitParameterID(7), true));
        // The last block's change is not lost when the render ends.
        setElsewhere(3.5f);
    }
    // The loop was not spun after 3.5 was set, so the third notice came from the end of the
    // rendering scope.
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_FALSE(AudioUnitParameterListener::isPollTimerRunning());
    float value = 0;
    unit->getParameter(7, 0, 0, &value);
    EXPECT_EQ(value, 3.5f);

    // A listener that asks to poll (an editor on screen) hears changes
    // made elsewhere with nothing rendering, until it stops asking.
    listener.setPolling(true);
    EXPECT_TRUE(AudioUnitParameterListener::isPollTimerRunning());
    setElsewhere(4.0f);
    ASSERT_TRUE(waitFor([&] { return heard.size() == 4; }));
    listener.setPolling(false);
    EXPECT_FALSE(AudioUnitParameterListener::isPollTimerRunning());
    {
        // A polling listener destroyed while polling stops the timer.
        AudioUnitParameterListener other([](AudioUnitInstance*, AudioUnitParameterID) {});
        // Destroyed without setPolling(false), so the destructor has to give up its share of the
        // timer.
        other.setPolling(true);
        EXPECT_TRUE(AudioUnitParameterListener::isPollTimerRunning());
    }
    EXPECT_FALSE(AudioUnitParameterListener::isPollTimerRunning());

    // A listener that outlives its unit forgets it.
    unit.reset();
    // There is nothing to assert: the call only has to cope with a listener whose registered unit
    // no longer exists.
    listener.deliverPending();
}

// Latency travels as seconds: every whole frame count comes back whole,
// whether the host rounds or truncates.
TEST(AudioUnitInstance, LatencyFramesRoundTripThroughSeconds)
{
    for (const double rate : {44100.0, 48000.0}) {
        // Checks two ways back, the library's own conversion and a bare truncation. The second is
        // the stricter: if the product for 441 frames came out a hair below 441, truncation would
        // give 440.
        for (int frames = 1; frames <= 20000; ++frames) {
            const double seconds = AudioUnitLatencySecondsForFrames(frames, rate);
            ASSERT_EQ(AudioUnitLatencyFramesForSeconds(seconds, rate), uint64_t(frames)) << frames << " at " << rate;
            ASSERT_EQ(uint64_t(seconds * rate), uint64_t(frames)) << frames << " at " << rate;
        }
    }
    // Negative and NaN latencies count as none. Converting them straight to an unsigned integer
    // would be undefined behaviour in C++.
    EXPECT_EQ(AudioUnitLatencyFramesForSeconds(-1, 48000), 0u);
    EXPECT_EQ(AudioUnitLatencyFramesForSeconds(NAN, 48000), 0u);
    // A rate of zero gives zero seconds instead of a division by zero.
    EXPECT_EQ(AudioUnitLatencySecondsForFrames(32, 0), 0.0);
}
