// The scrubber: its engine's pieces (grain lengths, interpolator, filters)
// and the processor in a small graph, per style.

#include "project/processors/ScrubberAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"
#include "tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace {

constexpr double Rate = 48000;

// The scrubber is declared before the chain because members are initialized in declaration order
// and the chain is built around it. The fixture comes up initialized but not yet scrubbing.
struct Scrub {
    std::shared_ptr<ScrubberAudioProcessor> scrubber = QBLAudioProcessor::create<ScrubberAudioProcessor>();
    ProcessorChain chain;

    explicit Scrub(uint64_t channels = 2) : chain(makeProcessorChain(scrubber, Rate, channels, 512))
    {
        // The channel number shifts the phase, so the channels differ and a mix-up between them
        // would show. The source peaks at 0.5, the level to compare the peak limits below with.
        chain.generator->signal = [](int64_t t, uint64_t c) {
            return float(0.5 * std::sin(0.05 * double(t) + double(c)));
        };
        chain.generator->requests.reserve(100000);
        // EXPECT and not ASSERT, since a fatal assertion returns from its function and cannot be
        // used in a constructor.
        EXPECT_TRUE(chain.stream->initialize());
    }
    // Starts scrubbing at `seconds` in `style` and asks for `rate`.
    void start(uint64_t style, double seconds, double rate)
    {
        scrubber->setStyle(style);
        // The location is ignored once scrubbing is on, so it has to be set before setEnabled.
        // Asking for rate 0 first replaces a target left by an earlier run; the wanted rate is
        // then approached from standstill.
        scrubber->setLocation(seconds);
        scrubber->scrubRateDidChange(0);
        scrubber->setEnabled(true);
        scrubber->scrubRateDidChange(rate);
    }
    std::vector<std::vector<float>> pull(uint64_t frames) { return chain.head->pullFrames(frames, {512}); }
};

// Returns the largest magnitude from index `from` on. A NaN or infinite sample counts as infinity:
// std::max(m, NaN) would return m and hide the NaN, whereas infinity fails every upper limit and
// isfinite check made on the result.
float peak(const std::vector<float>& samples, size_t from = 0)
{
    float m = 0;
    for (size_t i = from; i < samples.size(); ++i)
        m = std::max(m, std::isfinite(samples[i]) ? std::abs(samples[i]) : INFINITY);
    return m;
}

}  // namespace

TEST(ScrubberEngine, GrainLengthsArePrimesAroundTheBandLengths)
{
    gse__engine e44;
    gse__init(&e44, nullptr, nullptr, 44100);
    const double expected[3][8] = {{3877, 4049, 4243, 4397, 4603, 4889, 4973, 5209},
                                   {2887, 3001, 3121, 3203, 3323, 3391, 3541, 3733},
                                   {1399, 1459, 1481, 1499, 1543, 1583, 1621, 1697}};
    for (int l = 0; l < 3; ++l)
        for (int v = 0; v < 8; ++v)
            EXPECT_EQ(e44.layers[l].length[v], expected[l][v]) << l << " " << v;
    EXPECT_EQ(e44.maxGrainLength, 6615);
    EXPECT_EQ(e44.window.size, 16384);
    gse__engine e48;
    gse__init(&e48, nullptr, nullptr, 48000);
    // Grain lengths scale with the sample rate: 3877 x 48000 / 44100 is about 4219.9, and 4219 is
    // the prime beside it.
    EXPECT_EQ(e48.layers[0].length[0], 4219);
    EXPECT_EQ(e48.window.size, 16384);
    gse__free(&e44);
    gse__free(&e48);

    EXPECT_EQ(ScrubberEngine::nearestPrime(0), 2);
    EXPECT_EQ(ScrubberEngine::nearestPrime(9), 7);  // 7 and 11 are as near: the smaller
    // A huge request ends at 44101, so the result has an upper bound as well as the lower one of
    // 2.
    EXPECT_EQ(ScrubberEngine::nearestPrime(1e9), 44101);
}

TEST(ScrubberEngine, InterpolatorKeepsItsLiteralFactor)
{
    const float ramp[6] = {0, 1, 2, 3, 4, 5};
    // On a whole position the fraction is 0 and the sample comes back exactly. At 2.5 the rounded
    // factor gives 2.49999999992, so replacing it with 1.0 / 24 would change the output and fail
    // here.
    EXPECT_EQ(ScrubberEngine::interpolate(ramp, 2.0), 2.0);
    // c1 = 24 on a ramp: 24 x 0.04166666666 is not quite 1.
    EXPECT_DOUBLE_EQ(ScrubberEngine::interpolate(ramp, 2.5), 2.0 + 0.04166666666 * 0.5 * 24);
    EXPECT_NE(ScrubberEngine::interpolate(ramp, 2.5), 2.5);
}

TEST(ScrubberEngine, FilterImpulseResponsesMatchScipy)
{
    // The coefficients as the engine holds them, in scipy's sos layout
    // [b0, b1, b2, 1, a1, a2].
    const char* script = R"(
import numpy, scipy.signal
S = {
 'hp': [[0.943428635597229, -1.886857271194458, 0.943428635597229, 1, -1.9986599683761597, 0.9986612796783447]],
 'low': [[9.6067438448699249e-08, 1.921348768973985e-07, 9.6067438448699249e-08, 1, -1.9718590974807739, 0.9731106162071228],
         [1, 2, 1, 1, -1.9350664615631104, 0.93629461526870728]],
 'midhp': [[0.95452511310577393, -1.9090502262115479, 0.95452511310577393, 1, -1.9718590974807739, 0.9731106162071228],
           [1, -2, 1, 1, -1.9350664615631104, 0.93629461526870728]],
 'midlp': [[0.0002913657808676362, 0.00058273156173527241, 0.0002913657808676362, 1, -1.7329280376434326, 0.8057442307472229],
           [1, 2, 1, 1, -1.5236413478851318, 0.58766347169876099]],
 'high': [[0.68811798095703125, -1.3762359619140625, 0.68811798095703125, 1, -1.7329280376434326, 0.8057442307472229],
          [1, -2, 1, 1, -1.5236413478851318, 0.58766347169876099]],
 'interp': [[1.801913276722189e-05, -3.3287768019363284e-05, 1.801913276722189e-05, 1, -1.8566133975982666, 0.98553246259689331]] +
   [[1, b, 1, 1, a1, a2] for b, a1, a2 in [
    (-1.8440889120101929, -1.8272641897201538, 0.95661205053329468), (-1.8372733592987061, -1.7946474552154541, 0.92670905590057373),
    (-1.8263002634048462, -1.7574411630630493, 0.89460134506225586), (-1.8101111650466919, -1.7140903472900391, 0.85896670818328857),
    (-1.7869738340377808, -1.6627306938171387, 0.81830865144729614), (-1.7540650367736816, -1.6011358499526978, 0.77090674638748169),
    (-1.7066818475723267, -1.526745080947876, 0.71482670307159424), (-1.6366832256317139, -1.4368835687637329, 0.64807301759719849),
    (-1.5292518138885498, -1.3294053077697754, 0.56904643774032593), (-1.3557932376861572, -1.2041231393814087, 0.47756862640380859),
    (-1.0579140186309814, -1.0653883218765259, 0.37673467397689819), (-0.51469331979751587, -0.92552506923675537, 0.27538058161735535),
    (0.47142067551612854, -0.80679738521575928, 0.18949656188488007), (1.7410197257995605, -0.73712170124053955, 0.13914309442043304)]],
}
x = numpy.zeros(2000); x[0] = 1
for name in ['hp', 'low', 'midhp', 'midlp', 'high', 'interp']:
    print(' '.join(repr(v) for v in scipy.signal.sosfilt(numpy.array(S[name]), x)))
)";
    // The system's interpreter first: python3-scipy installs for it, and a
    // python3 earlier on the PATH (a virtual environment) may lack it.
    QList<QByteArray> lines;
    for (const QString& python : {QStringLiteral("/usr/bin/python3"), QStandardPaths::findExecutable("python3")}) {
        // Starts as a failure, so only a run that reports exit code 0 is accepted. An interpreter
        // without scipy fails at the import and the loop goes on to the next one.
        int exitCode = -1;
        if (python.isEmpty())
            continue;
        const QByteArray output = runToolForOutput(python, {QStringLiteral("-c"), QString::fromLatin1(script)}, &exitCode);
        if (exitCode == 0) {
            // Trimming drops the final newline, which would otherwise split off a seventh, empty
            // line.
            lines = output.trimmed().split('\n');
            break;
        }
    }
    if (lines.isEmpty())
        GTEST_SKIP() << "python3-scipy missing";
    ASSERT_EQ(lines.size(), 6);
    using F = ScrubberEngine::Filter;
    // Results are matched by index, so this order must stay the same as the list of names in the
    // script's print loop.
    const F filters[6] = {F::OutputHighPass, F::LowBand, F::MidBandHighPass, F::MidBandLowPass, F::HighBand,
                          F::Interpolation};
    for (int k = 0; k < 6; ++k) {
        const std::vector<double> ours = ScrubberEngine::impulseResponse(filters[k], 2000);
        const QList<QByteArray> theirs = lines[k].split(' ');
        ASSERT_EQ(theirs.size(), 2000);
        double worst = 0;
        for (int i = 0; i < 2000; ++i)
            worst = std::max(worst, std::abs(ours[size_t(i)] - theirs[i].toDouble()));
        EXPECT_LE(worst, 1e-9) << k;
    }
}

TEST(Scrubber, PassesThroughWhileOff)
{
    Scrub s;
    const auto out = s.pull(1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(out[1][size_t(i)], s.chain.generator->signal(i, 1));
    EXPECT_EQ(s.scrubber->style(), 1u);
    EXPECT_EQ(s.scrubber->maximumRate(), 1.0);
}

TEST(Scrubber, EveryStyleMovesAndPullsEachRangeOnce)
{
    for (uint64_t style : {0, 1, 2}) {
        Scrub s;
        s.start(style, 1.0, 1.0);
        // Drops the requests made before this point, so that only those of the scrubbing second
        // are counted.
        s.chain.generator->requests.clear();
        // One second from 1.0 would end at 2.0 at full rate. In style 2 the rate climbs by 20 /
        // 48000 per frame, reaching 1 after 2400 frames at half speed on average, so it loses 1200
        // frames and ends near 1.975. The slower creep of styles 0 and 1 brings them to about
        // 1.937.
        const auto out = s.pull(48000);
        EXPECT_GT(peak(out[0], 24000), 0.05f) << style;
        EXPECT_LT(peak(out[0]), 4.0f) << style;
        // The rate slews to 1 at 20 / rate per frame (styles 0 and 1 first
        // creep through +-0.02 at 0.5 / rate): the position lags by 1200 or
        // about 3030 frames.
        EXPECT_NEAR(s.scrubber->location(), 2.0 - (style == 2 ? 1200 : 3030) / Rate, 0.001) << style;
        // Keyed by start and length. Each channel has its own engine, so pulling the source once
        // per channel would give a count of 2.
        std::map<std::pair<int64_t, uint64_t>, int> seen;
        for (const GeneratorRequest& r : s.chain.generator->requests)
            ++seen[{r.sampleTime, r.frames}];
        // Without this check the loop below would pass even if nothing had been pulled.
        EXPECT_FALSE(seen.empty());
        for (const auto& [range, count] : seen)
            EXPECT_EQ(count, 1) << style << " " << range.first;
    }
}

TEST(Scrubber, RatesAreClampedAndKeptFinite)
{
    Scrub s;
    s.scrubber->setMaximumRate(2);
    // NaN is not taken over as a limit; the earlier 2 stays in force.
    s.scrubber->setMaximumRate(NAN);
    EXPECT_EQ(s.scrubber->maximumRate(), 2.0);
    s.start(0, 0.5, 0);
    struct Case {
        double rate, target;
        bool reverse;
    };
    // Finite and infinite rates are clamped to +-2 with their sign kept, while NaN becomes 0, a
    // standstill that does not count as reverse.
    for (const Case& c : {Case{5, 2, false}, Case{-7, -2, true}, Case{NAN, 0, false}, Case{-INFINITY, -2, true},
                          Case{INFINITY, 2, false}, Case{0.5, 0.5, false}}) {
        s.scrubber->scrubRateDidChange(c.rate);
        // The target is what was asked for, clamped, and both channel engines must get the same
        // one. The engine's actual rate slews towards it while rendering, so the target can be
        // checked before the pull.
        for (uint64_t ch = 0; ch < 2; ++ch)
            EXPECT_EQ(s.scrubber->engine(ch)->targetRate.load(), c.target) << c.rate;
        EXPECT_EQ(s.scrubber->isReverse(), c.reverse) << c.rate;
        EXPECT_LT(peak(s.pull(512)[0]), 4.0f);
    }
}

TEST(Scrubber, StandstillIsSilentAndBackwardsStopsAtFrameTwo)
{
    Scrub s;
    s.start(0, 0.5, 0);
    EXPECT_EQ(peak(s.pull(4096)[0]), 0.0f);

    s.scrubber->scrubRateDidChange(-1);
    // From 0.5 s, frame 24000, a second of backward playing would run far past the start, even
    // after the time lost to slewing. The position must stop at frame 2 instead, and no request
    // may begin before time 0.
    s.chain.generator->requests.clear();
    s.pull(48000);
    EXPECT_DOUBLE_EQ(s.scrubber->location(), 2 / Rate);
    for (const GeneratorRequest& r : s.chain.generator->requests)
        EXPECT_GE(r.sampleTime, 0);
}

TEST(Scrubber, NearStandstillTheGainFollowsARaisedCosineOfTheRate)
{
    Scrub s;
    s.start(0, 0.5, 0.01);
    // 0.01 / (0.5 / 48000) is 960 frames, so 9600 leaves ample time, and the slew must land
    // exactly on the target for the equality below.
    s.pull(9600);  // the rate reaches 0.01 (0.5 / rate per frame)
    const gse__engine& e = *s.scrubber->engine(0);
    ASSERT_EQ(e.rate, 0.01);
    // The cosine's argument is half of pi here, which makes the gain 0.5. By the same formula it
    // reaches 1 at a rate of 0.02.
    EXPECT_NEAR(e.gain, 0.5 - 0.5 * std::cos(0.01 * M_PI * 50), 1e-12);
}

TEST(Scrubber, SwitchingOffFadesOutThenPassesThrough)
{
    Scrub s;
    s.start(1, 1.0, 1.0);
    s.pull(9600);
    s.scrubber->setEnabled(false);
    int blocks = 0;
    const auto source = [&](int64_t t) { return s.chain.generator->signal(t, 0); };
    for (; blocks < 200; ++blocks) {
        // Read before the pull, because pulling moves the time on and the block has to be compared
        // with the source at its own start.
        const int64_t t = s.chain.head->info().sampleTime();
        const auto out = s.pull(512);
        if (out[0][0] == source(t) && out[0][511] == source(t + 511))
            break;
    }
    // More than one block must differ from the source, so the switch is a fade and not a cut.
    // Staying below 200 shows that the loop ended on a matching block and did not just run out.
    EXPECT_GT(blocks, 1);
    EXPECT_LT(blocks, 200);
    EXPECT_FALSE(s.scrubber->engine(0)->active);

    // setLocation acts only while off; a new start begins there.
    s.start(0, 0.25, 0);
    EXPECT_DOUBLE_EQ(s.scrubber->location(), 0.25);
    // Ignored, because scrubbing is on again since the start above.
    s.scrubber->setLocation(0.75);
    EXPECT_DOUBLE_EQ(s.scrubber->location(), 0.25);
    s.scrubber->setEnabled(false);
    s.scrubber->setLocation(NAN);
    EXPECT_TRUE(std::isfinite(s.scrubber->location()));
}

TEST(Scrubber, GranularGrainsAndStyleOneReversal)
{
    {
        Scrub s;
        s.start(2, 1.0, 1.0);
        s.pull(9600);
        // At full rate the grain gain target is half of what it is at rate 0.5. The 9600 frames
        // cover the 2400 that the rate needs to climb to 1.
        EXPECT_EQ(s.scrubber->engine(0)->grainGainTarget, 0.5);
        s.scrubber->scrubRateDidChange(0.5);
        s.pull(9600);
        EXPECT_EQ(s.scrubber->engine(0)->grainGainTarget, 1.0);
        EXPECT_EQ(s.scrubber->engine(0)->badReads, 0u);
    }
    {
        Scrub s;
        s.start(1, 1.0, 0.5);
        s.pull(9600);
        // A reference, not a copy, so the loop condition and the checks below see the engine's
        // current values after each pull.
        const gse__engine& e = *s.scrubber->engine(0);
        EXPECT_EQ(e.inputFade, 1.0);
        s.scrubber->scrubRateDidChange(-0.5);
        // Going from 0.5 down to 0 takes about 1152 frames of slewing and 1920 of creeping, some
        // six blocks, so 40 is only a bound against an endless loop.
        for (int b = 0; b < 40 && e.direction != -1; ++b)
            s.pull(512);
        // The block in which the rate turned: the filter restarted and the
        // source fades in again over a fifth of a second.
        ASSERT_EQ(e.direction, -1);
        // A fade over a fifth of a second rises by 5 / 48000 per frame, at most 0.053 in one
        // block. The next 9600 frames are just that fifth and bring it back to 1.
        EXPECT_LE(e.inputFade, 512 * 5 / Rate);
        s.pull(9600);
        EXPECT_EQ(e.inputFade, 1.0);
        EXPECT_EQ(e.direction, -1);
    }
    {
        Scrub s;
        s.start(3, 1.0, 1.0);
        EXPECT_EQ(peak(s.pull(4096)[0]), 0.0f);  // no such style
    }
}

TEST(Scrubber, HostileRatesNeverLeaveTheTimeLine)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> any(-40, 40);
    for (uint64_t style : {0, 1, 2}) {
        Scrub s;
        s.scrubber->setMaximumRate(1000);
        // 0.1 s is only 4800 frames from the start, so backward rates soon run into the lower end
        // of the time line.
        s.start(style, 0.1, 3);
        for (int b = 0; b < 24; ++b) {
            // The array is rebuilt for each block, so a random number is drawn even when another
            // entry is picked. The fixed seed makes the sequence repeat from run to run, and 24
            // blocks go through the eight entries three times.
            const double pick[] = {any(rng), NAN, INFINITY, -INFINITY, 1e300, -1e300, 0, 1};
            s.scrubber->scrubRateDidChange(pick[b % 8]);
            const auto out = s.pull(512);
            ASSERT_TRUE(std::isfinite(peak(out[0]))) << style << " " << b;
            ASSERT_TRUE(std::isfinite(s.scrubber->location()));
        }
    }
}

// Style 1 reads in eighths of a frame; at positions where a double cannot
// hold an eighth the walk would never arrive. A hang here is the failure.
TEST(ScrubberEngine, StyleOneReturnsAtHugePositions)
{
    std::vector<float> out(4800);
    // Neighbouring doubles are 0.25 apart at 2^50, 1 apart at 2^52 and 2 apart at 2^53, so a step
    // of an eighth can round away to nothing.
    for (const double position : {std::ldexp(1.0, 50), std::ldexp(1.0, 52), std::ldexp(1.0, 53), 1e300}) {
        for (const double rate : {1.0, -1.0}) {
            gse__engine e;
            gse__init(&e, nullptr, nullptr, float(Rate));
            // The style and position are set first, then the rate, and only then is anything
            // rendered. The engine has null callbacks here, and its output and location must still
            // be finite.
            gse__start_at(&e, 1, position);
            gse__set_rate(&e, rate);
            gse__render(&e, out.data(), int32_t(out.size()));
            EXPECT_TRUE(std::isfinite(peak(out))) << position << " " << rate;
            EXPECT_TRUE(std::isfinite(gse__location(&e)));
            gse__free(&e);
        }
    }
}

TEST(Scrubber, SwitchingWhileTheDeviceThreadRenders)
{
    // The main thread switches, moves and drives the rate while another
    // thread renders: the render side never waits, and nothing races.
    for (uint64_t style : {1, 2}) {
        Scrub s;
        s.scrubber->setStyle(style);
        std::atomic<bool> done{false};
        std::atomic<bool> finite{true};
        std::thread device([&] {
            while (!done.load()) {
                const QBLAudioBufferList& out = s.chain.head->pull(256);
                // The render thread only sets an atomic flag; the main thread checks it after the
                // join.
                if (!std::isfinite(out.magnitude()))
                    finite = false;
            }
        });
        for (int k = 0; k < 300; ++k) {
            // Each round of four moves and switches on, changes the rate, reads the location and
            // switches off. The last step matters to the next round, as setLocation acts only
            // while scrubbing is off.
            switch (k % 4) {
            case 0:
                s.scrubber->setLocation(0.5 + 0.01 * k);
                s.scrubber->setEnabled(true);
                break;
            case 1:
                // Rounds alternate between backward and forward. -1.5 lies beyond the default
                // maximum rate of 1, so the clamping runs alongside the rendering too.
                s.scrubber->scrubRateDidChange(k % 8 == 1 ? -1.5 : 0.7);
                break;
            case 2:
                // Not ASSERT: returning from here would destroy a thread that is still joinable,
                // which terminates the program.
                EXPECT_TRUE(std::isfinite(s.scrubber->location()));
                break;
            default:
                s.scrubber->setEnabled(false);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Must come before join(), since the render loop ends only when it sees this flag.
        done = true;
        device.join();
        EXPECT_TRUE(finite) << style;
    }
}
