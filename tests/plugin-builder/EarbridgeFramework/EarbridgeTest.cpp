/*
 * Drives a stereo crossfeed processor through its public class and checks the output sample by
 * sample. Each test builds an instance with make, changes public fields directly, and passes
 * noise, a constant or an impulse through run, which feeds it in host-sized blocks. Filter, delay
 * and ramp state lives in the instance and carries on from block to block, so a test that changes
 * settings starts from a fresh instance. Bypass and channel routing are compared exactly, while
 * results that go through gains use small tolerances.
 */
#include "plugin-builder/EarbridgeFramework/EarbridgePublic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

struct Stereo {
    std::vector<float> l, r;
    explicit Stereo(size_t n, float lv = 0.0f, float rv = 0.0f) : l(n, lv), r(n, rv) {}
};

// A fixed seed makes the noise repeat from run to run. Left and right are drawn in turn from one
// generator, so the channels differ and a swap or a fold to mono shows up.
Stereo noise(size_t n, unsigned seed)
{
    Stereo s(n);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (size_t i = 0; i < n; ++i) {
        s.l[i] = dist(gen);
        s.r[i] = dist(gen);
    }
    return s;
}

std::unique_ptr<EarbridgePublic> make(float rate)
{
    auto e = std::make_unique<EarbridgePublic>();
    // The rate must be in place before Initialize runs. Other settings are changed by the tests
    // afterwards and take effect during processing.
    e->sampleRate = rate;
    e->Initialize();
    return e;
}

// Runs in blocks of 512 the way the host does.
Stereo run(EarbridgePublic& e, const Stereo& in)
{
    Stereo out(in.l.size());
    for (size_t pos = 0; pos < in.l.size(); pos += 512) {
        // The last block may be short: 10000 samples make 19 blocks of 512 and one of 272.
        const unsigned n = static_cast<unsigned>(std::min<size_t>(512, in.l.size() - pos));
        e.ProcessStereo(in.l.data() + pos, in.r.data() + pos, out.l.data() + pos, out.r.data() + pos, n);
    }
    return out;
}

} // namespace

TEST(Earbridge, NoCrossfeedAndFlatEqPassesTheSignalUnchanged)
{
    auto e = make(44100);
    const Stereo in = noise(10000, 1);
    // Vectors are compared with exact equality, so even a rounding difference in one sample fails
    // the test.
    const Stereo out = run(*e, in);
    EXPECT_EQ(out.l, in.l);
    EXPECT_EQ(out.r, in.r);
}

TEST(Earbridge, SixtyDegreesAt44100DelaysTheCrossfeedByTwelveSamples)
{
    EXPECT_EQ(Earbridge::delayForAngle(44100, 60.0f), 12.0f);

    auto e = make(44100);
    e->speakerAngle = 60.0f;
    e->crossfeedAmount = 1.0f;
    e->crossfeedType = 4;  // no allpass, no fixed shelves: the bare delayed path
    // 12 samples at 75 samples per second take 0.16 s; give the ramp 0.5 s.
    const size_t impulseAt = 22050, n = impulseAt + 100;
    Stereo in(n);
    // Only the right input carries the impulse, so anything on the left output has come through
    // the crossfeed path.
    in.r[impulseAt] = 1.0f;
    const Stereo out = run(*e, in);

    const double c = 0.941;
    // The direct path is turned down as the crossfeed rises: 1 - 0.205672 * 0.941 is about 0.8065.
    // The crossfed impulse is then expected at 0.941 * 0.7071 * 0.8065, about 0.5366.
    const double f = 1.0 - 0.205672 * c;
    EXPECT_NEAR(out.r[impulseAt], f, 1e-6);
    size_t peak = 0;
    for (size_t i = impulseAt; i < n; ++i)
        if (std::fabs(out.l[i]) > std::fabs(out.l[peak]))
            peak = i;
    EXPECT_EQ(peak, impulseAt + 12);
    EXPECT_NEAR(out.l[peak], c * 0.7071068 * f, 1e-6);
    // Silence on both sides of the peak shows that the delay has settled on a whole sample; a
    // fractional delay would spread the impulse over neighbouring samples.
    EXPECT_EQ(out.l[peak - 1], 0.0f);
    EXPECT_EQ(out.l[peak + 1], 0.0f);
}

TEST(Earbridge, DelayStaysInsideTheDelayLine)
{
    struct Case {
        float rate, angle;
    };
    // The list mixes ordinary settings with extreme rates and angles, including a negative one.
    // The delay must stay within 0 to 62 samples for each.
    for (Case c : {Case{384000, 60}, Case{44100, 80}, Case{192000, 80}, Case{384000, 80}, Case{768000, 360},
                   Case{48000, -90}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.angle << " degrees");
        const float d = Earbridge::delayForAngle(c.rate, c.angle);
        EXPECT_GE(d, 0.0f);
        EXPECT_LE(d, 62.0f);

        auto e = make(c.rate);
        e->speakerAngle = c.angle;
        e->crossfeedAmount = 1.5f;
        const Stereo out = run(*e, noise(static_cast<size_t>(c.rate), 2));  // one second: the delay settles
        for (size_t i = 0; i < out.l.size(); ++i)
            ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i])) << i;
    }
    EXPECT_EQ(Earbridge::delayForAngle(48000, NAN), 0.0f);
    // 60 degrees at 192 kHz fits without clamping.
    EXPECT_EQ(Earbridge::delayForAngle(192000, 60), 53.0f);
}

TEST(Earbridge, BalanceSilencesOneSide)
{
    for (float balance : {1.0f, -1.0f}) {
        auto e = make(48000);
        e->balance = balance;
        const Stereo out = run(*e, noise(4800, 3));
        // A positive balance silences the left side and a negative one the right. The check on
        // kept makes sure the test does not pass merely because both sides went quiet.
        const std::vector<float>& silent = balance > 0 ? out.l : out.r;
        const std::vector<float>& kept = balance > 0 ? out.r : out.l;
        for (size_t i = 0; i < silent.size(); ++i)
            ASSERT_EQ(silent[i], 0.0f) << i;
        EXPECT_NE(kept[100], 0.0f);
    }
}

TEST(Earbridge, ChannelOperations)
{
    const Stereo in = noise(4800, 4);
    {
        // The right channel is inverted before the mono fold: both sides carry (L - R) / 2.
        auto e = make(48000);
        e->outOfPhase = true;
        e->mono = true;
        const Stereo out = run(*e, in);
        for (size_t i = 0; i < in.l.size(); ++i) {
            const float expected = static_cast<float>((double(in.l[i]) - double(in.r[i])) / 2.0);
            ASSERT_FLOAT_EQ(out.l[i], expected) << i;
            ASSERT_FLOAT_EQ(out.r[i], expected) << i;
        }
    }
    {
        auto e = make(48000);
        e->swapped = true;
        const Stereo out = run(*e, in);
        EXPECT_EQ(out.l, in.r);
        EXPECT_EQ(out.r, in.l);
    }
    {
        auto e = make(48000);
        e->outOfPhase = true;
        const Stereo out = run(*e, in);
        EXPECT_EQ(out.l, in.l);
        for (size_t i = 0; i < in.r.size(); ++i)
            ASSERT_EQ(out.r[i], -in.r[i]) << i;
    }
}

TEST(Earbridge, EqClipProtectionCompensatesTheLargerBoost)
{
    auto e = make(48000);
    e->trebleGain = 6.0f;
    e->bassGain = 2.0f;
    e->eqClipProtection = true;
    // A constant signal passes the treble shelf flat, so only the compensation is left.
    const Stereo out = run(*e, Stereo(48000, 0.25f, 0.25f));
    // At a constant input the bass boost of 2 still applies, as a factor of exp(2 / 8.656), about
    // 1.26. Dividing it out leaves the compensation for the larger boost of 6, 10^(-6/20) or about
    // 0.501.
    EXPECT_NEAR(out.l.back() / 0.25 / std::exp(2.0 / 8.656170245333781), std::pow(10.0, -6.0 / 20.0), 1e-4);
}

TEST(Earbridge, ResetClearsTheSignalStateButKeepsSettings)
{
    auto e = make(44100);
    e->speakerAngle = 30.0f;
    e->crossfeedAmount = 1.0f;
    const Stereo in = noise(44100, 5);
    run(*e, in);
    e->Reset();
    // The 64 samples of silence outlast the 62-sample limit on the delay, so left-over noise in
    // the delay line would have time to reach the output.
    const Stereo silence = run(*e, Stereo(64));
    for (size_t i = 0; i < 64; ++i)
        ASSERT_EQ(silence.l[i], 0.0f);
    EXPECT_EQ(e->crossfeedAmount, 1.0f);
}
