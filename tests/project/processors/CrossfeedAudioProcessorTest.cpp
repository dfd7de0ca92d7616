/*
 * Tests the crossfeed processor's parameters, its limit to two channels and its sound. The sound
 * is compared sample by sample with an EarbridgePublic engine driven directly, and more loosely
 * with libbs2b, through the two figures that crossed() draws from an impulse response. Parameter
 * changes are posted at once but reach the engine only with the next rendered block, so the last
 * test pulls before it looks at the engine.
 */
#include "project/processors/CrossfeedAudioProcessor.h"

#include "platform/foundation/NotificationCenter.h"
#include "plugin-builder/EarbridgeFramework/EarbridgePublic.h"
#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/project/processors/SoxReference.h"

#include <bs2b/bs2b.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// The processor starts disabled and then passes audio unchanged, so a test of the effect must
// enable it first.
std::shared_ptr<CrossfeedAudioProcessor> makeCrossfeed()
{
    return QBLAudioProcessor::create<CrossfeedAudioProcessor>();
}

// The low-frequency delay of the crossed (right) channel in frames (the
// centroid of its response: its group delay at DC), and the ratio of its
// 8-16 kHz to its 0-1 kHz energy per hertz.
struct Crossed {
    double delay;
    double highToLow;
};

// Works on the whole response with a plain Fourier sum, whose cost grows with the square of the
// length; that is fine for the 1024 frames used here. The response must have a sum other than zero
// and some energy below 1 kHz, as both are divided by.
Crossed crossed(const std::vector<float>& response, double rate)
{
    double moment = 0, area = 0;
    for (size_t k = 0; k < response.size(); ++k) {
        // The centroid is the sum of k * h[k] over the sum of h[k]: a response of 0, 1, 1 gives (1
        // + 2) / 2 = 1.5 frames.
        moment += double(k) * response[k];
        area += response[k];
    }
    double low = 0, high = 0;
    const size_t n = response.size();
    // Starts at 1 to leave out DC. At 44100 Hz and 1024 frames a bin is about 43 Hz wide, so bins
    // 1 to 23 make up the low band.
    for (size_t bin = 1; bin < n / 2; ++bin) {
        const double f = double(bin) * rate / double(n);
        // Skips bins outside both bands before the costly inner loop.
        if (f >= 1000 && (f < 8000 || f >= 16000))
            continue;
        double re = 0, im = 0;
        for (size_t k = 0; k < n; ++k) {
            re += response[k] * std::cos(2 * M_PI * double(bin * k) / double(n));
            im -= response[k] * std::sin(2 * M_PI * double(bin * k) / double(n));
        }
        (f < 1000 ? low : high) += re * re + im * im;
    }
    // The bands are 1000 and 8000 Hz wide, so the factor turns total energies into energy per
    // hertz; a flat spectrum would give about 1.
    return {moment / area, high / low * (1000.0 / 8000.0)};
}

}  // namespace

TEST(Crossfeed, SettersClampAndNotifySettingsStoreAsGiven)
{
    auto crossfeed = makeCrossfeed();
    EXPECT_FALSE(crossfeed->isEnabled());
    EXPECT_EQ(crossfeed->parameterKeys().size(), 14);
    EXPECT_EQ(crossfeed->descriptionOfParameterWithKey("speakerAngle").value("maximum").toDouble(), 60.0);
    QStringList posted;
    ScopedObserver observer("QBLAudioProcessorParameterDidChange", crossfeed.get(),
                            [&](const Notification& n) { posted << n.userInfo.value("parameterKey").toString(); });
    const struct {
        const char* key;
        QVariant value;
        QVariant stored;
    } cases[] = {
        {"speakerAngle", 75, 60.0f},  {"crossfeedAmount", -0.2, 0.0f}, {"crossfeedType", 0, quint64(1)},
        {"crossfeedType", 7, quint64(3)}, {"trebleGain", 9, 6.0f},    {"bassGain", -7, -6.0f},
        {"balance", -2, -1.0f},       {"trebleFrequency", 12000, 12000.0f}, {"eqClipProtectionEnabled", false, false},
    };
    // A value out of range is pulled to the nearest limit, as 75 to 60 or type 7 to 3, and still
    // posts exactly one change under its own key.
    for (const auto& c : cases) {
        posted.clear();
        crossfeed->setValue(c.value, c.key);
        EXPECT_EQ(crossfeed->valueForParameterKey(c.key), c.stored) << c.key;
        EXPECT_EQ(posted, QStringList{c.key}) << c.key;
    }
    posted.clear();
    crossfeed->setEnabled(true);
    // Enabling is not announced as a parameter change.
    EXPECT_TRUE(posted.isEmpty());

    // Settings bypass the limits of the setters: the angle stays 75 here, where setValue gave 60.
    // The key "treble" fills trebleGain, and where both "bass" and "bassGain" are given, bassGain
    // wins.
    auto stored = QBLAudioProcessor::processorWithSettings(
        {{"class", "CrossfeedAudioProcessor"}, {"speakerAngle", 75}, {"treble", 9}, {"bass", 2}, {"bassGain", -1}});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->valueForParameterKey("speakerAngle"), 75.0f);
    EXPECT_EQ(stored->valueForParameterKey("trebleGain"), 9.0f);
    EXPECT_EQ(stored->valueForParameterKey("bassGain"), -1.0f);
    EXPECT_EQ(QBLAudioProcessor::processorWithSettings(stored->settings())->settings(), stored->settings());
    // Solo 2 turns the balance fully to 1 and solo 1 to -1, while 0 leaves it alone. The balance
    // starts at 0.5 so that an untouched value can be told from a reset one.
    for (const auto& [solo, balance] : {std::pair{2, 1.0f}, {1, -1.0f}, {0, 0.5f}}) {
        auto p = makeCrossfeed();
        p->setBalance(0.5f);
        p->setSettings({{"solo", solo}});
        EXPECT_EQ(p->balance(), balance) << solo;
    }
}

TEST(Crossfeed, StereoOnly)
{
    // One channel too few and several too many: both are refused when the stream is initialized,
    // before any audio is pulled.
    for (uint64_t channels : {1, 6}) {
        ProcessorChain chain = makeProcessorChain(makeCrossfeed(), 44100, channels, 256);
        QBLErrorRef error;
        EXPECT_FALSE(chain.stream->initialize(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "CrossfeedAudioProcessorErrorDomain");
        EXPECT_EQ(error->code(), 1);
    }
    // Disabled (as it starts), the audio passes.
    const Planar stereo = testSignal(2, 2000, 44100);
    EXPECT_EQ(renderOffline(makeCrossfeed(), stereo, 44100, {256, 7}), stereo);
}

TEST(Crossfeed, ImpulseMatchesTheBareEngineAndCrossesLowPassedAndLate)
{
    const double rate = 44100;
    const size_t n = 1024;
    Planar impulse(2, std::vector<float>(n, 0.0f));
    // Only the left channel gets the impulse, so whatever comes out on the right has crossed over.
    impulse[0][0] = 0.5f;
    auto crossfeed = makeCrossfeed();
    crossfeed->setEnabled(true);
    crossfeed->setSpeakerAngle(30);
    crossfeed->setCrossfeedAmount(1);
    crossfeed->setCrossfeedType(2);
    crossfeed->setTrebleGain(2);
    crossfeed->setBalance(0.1f);
    const Planar ours = renderOffline(crossfeed, impulse, rate, {256, 100});

    // The bass frequency and both clip protections are not set on the processor above; here they
    // spell out the values it is expected to use by default.
    EarbridgePublic bare;
    bare.sampleRate = float(rate);
    bare.Initialize();
    bare.speakerAngle = 30;
    bare.crossfeedAmount = 1;
    bare.crossfeedType = 2;
    bare.crossfeedClipProtection = true;
    bare.trebleGain = 2;
    bare.bassFrequency = 250;
    bare.eqClipProtection = true;
    bare.balance = 0.1f;
    Planar theirs = impulse;
    // Input and output are the same buffers. The engine gets all 1024 frames at once while the
    // processor got blocks of 256 and 100, so exact equality also shows that block sizes do not
    // change the sound.
    bare.ProcessStereo(theirs[0].data(), theirs[1].data(), theirs[0].data(), theirs[1].data(), unsigned(n));
    EXPECT_EQ(ours, theirs);

    // The crossed path, here and in libbs2b: delayed 0.2-0.7 ms and low-passed.
    crossfeed->setTrebleGain(0);
    // Treble and balance are back at zero so that they do not colour the crossed response that is
    // measured next.
    crossfeed->setBalance(0);
    const Crossed here = crossed(renderOffline(crossfeed, impulse, rate)[1], rate);
    std::vector<float> interleaved(2 * n, 0.0f);
    interleaved[0] = 0.5f;
    t_bs2bdp bs2b = bs2b_open();
    bs2b_set_srate(bs2b, uint32_t(rate));
    bs2b_set_level(bs2b, BS2B_DEFAULT_CLEVEL);
    // Works in place on interleaved left and right samples; the count is in stereo frames, half
    // the number of floats.
    bs2b_cross_feed_f(bs2b, interleaved.data(), int(n));
    bs2b_close(bs2b);
    std::vector<float> bs2bRight(n);
    for (size_t k = 0; k < n; ++k)
        bs2bRight[k] = interleaved[2 * k + 1];
    const Crossed reference = crossed(bs2bRight, rate);
    for (const Crossed& c : {here, reference}) {
        // Dividing by the rate gives seconds; at 44100 Hz the bounds are about 8.8 and 30.9
        // frames.
        EXPECT_GE(c.delay / rate, 0.0002);
        EXPECT_LE(c.delay / rate, 0.0007);
        EXPECT_LT(c.highToLow, 0.25);
    }
}

TEST(Crossfeed, ChangesReachTheEngineAtTheNextBlockAndStoredAnglesRenderCleanly)
{
    // The angle comes in through settings because the setter would cut it to 60.
    auto crossfeed = QBLAudioProcessor::processorWithSettings(
        {{"class", "CrossfeedAudioProcessor"}, {"enabled", true}, {"speakerAngle", 75}, {"crossfeedAmount", 1.5}});
    // A delay of a given time takes the most frames at a high rate: 0.7 ms is about 134 frames
    // here and 31 at 44100 Hz.
    ProcessorChain chain = makeProcessorChain(crossfeed, 192000, 2, 512);
    chain.generator->signal = [](int64_t t, uint64_t c) { return float(0.5 * std::sin(0.001 * double(t) * double(c + 1))); };
    ASSERT_TRUE(chain.stream->initialize());
    auto* processor = static_cast<CrossfeedAudioProcessor*>(crossfeed.get());
    EXPECT_EQ(processor->engine()->speakerAngle, 75.0f);
    // One second of sound, with blocks of 512 and 3 frames in turn.
    const Planar out = chain.head->pullFrames(192000, {512, 3});
    for (const auto& channel : out)
        for (float x : channel)
            ASSERT_TRUE(std::isfinite(x));

    int posts = 0;
    ScopedObserver observer("QBLAudioProcessorParameterDidChange", crossfeed.get(), [&](const Notification&) { ++posts; });
    crossfeed->setValue(false, "eqClipProtectionEnabled");
    EXPECT_EQ(posts, 1);
    // The post came with the setter, but the engine takes the new value only while rendering, so a
    // short pull is needed before it is read.
    chain.head->pull(16);
    EXPECT_FALSE(processor->engine()->eqClipProtection);
    processor->setEqClipProtectionEnabled(true);
    chain.head->pull(16);
    EXPECT_TRUE(processor->engine()->eqClipProtection);
    // The typed setter posts just as setting by key does, one post for each change.
    EXPECT_EQ(posts, 2);
}
