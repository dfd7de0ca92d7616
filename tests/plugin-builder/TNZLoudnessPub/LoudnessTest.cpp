/*
 * Tests a loudness and peak meter with synthetic signals whose readings are known, and with noise
 * compared against libebur128. Signals are planar channels built by appendSine or stereoSequence.
 * The Meter fixture feeds them block by block and reads the results, while measure does the same
 * with a new meter for each signal. Readings build up inside the meter until it is reset or its
 * mode changes, so the tests that feed one meter several times depend on that order. They cover
 * gating, loudness range, true peak, channel weighting, long programmes and the public interface.
 */
#include "plugin-builder/TNZLoudnessPub/TNZLoudnessPub.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using Channels = std::vector<std::vector<float>>;

// A planar buffer list over the given channel pointers.
class BufferList {
public:
    // The header already includes one AudioBuffer, so this reserves one more than is needed.
    explicit BufferList(unsigned buffers) : m_storage(sizeof(AudioBufferList) + buffers * sizeof(AudioBuffer))
    {
        list()->mNumberBuffers = buffers;
    }
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(m_storage.data()); }
    void set(unsigned i, float* data, unsigned frames)
    {
        AudioBuffer* b = audioBufferAt(list(), i);
        b->mNumberChannels = 1;
        b->mData = data;
        b->mDataByteSize = frames * sizeof(float);
    }

private:
    std::vector<char> m_storage;
};

struct Meter {
    TNZLoudnessPub pub;
    unsigned channels;
    // Receives the output and is overwritten from the start by each block, so after feed it holds
    // only the last block. One test uses this to check that audio passes through.
    Channels scratch;

    Meter(unsigned channels, double rate, bool truePeak, unsigned maxFrames = 512) : channels(channels)
    {
        // init comes first, then the defaults, and the peak mode last, since setting the defaults
        // afterwards would overwrite it.
        pub.init(maxFrames, rate, channels, channels);
        pub.setAllDefaults();
        pub.setParameter(1, truePeak ? 1.0f : 0.0f);
        scratch.assign(channels, std::vector<float>(maxFrames));
    }
    ~Meter() { pub.cleanup(); }

    // Feeds the samples from..to and keeps the meter's state, so a signal can be fed in parts with
    // readings taken in between. block must not exceed the maxFrames given to the constructor,
    // because that is the size of scratch.
    void feed(const Channels& in, size_t from, size_t to, unsigned block = 512)
    {
        BufferList inList(channels), outList(channels);
        for (size_t pos = from; pos < to; pos += block) {
            const unsigned n = unsigned(std::min<size_t>(block, to - pos));
            for (unsigned c = 0; c < channels; ++c) {
                // An AudioBuffer takes only a non-const pointer. The cast is needed for that; the
                // output goes to scratch, so the input signal stays as it was.
                inList.set(c, const_cast<float*>(in[c].data()) + pos, n);
                outList.set(c, scratch[c].data(), n);
            }
            pub.process(inList.list(), outList.list(), n, nullptr);
        }
    }
    void feed(const Channels& in) { feed(in, 0, in[0].size()); }
    TNZLoudnessResults results() { return pub.getResults(); }
};

double dbToAmp(double db)
{
    return std::pow(10.0, db / 20.0);
}

// Appends `seconds` of a sine to every channel, each at its own level (dBFS).
void appendSine(Channels& ch, double rate, double freq, double seconds, const std::vector<double>& levels,
                double phase = 0.0)
{
    // Rounded because a product such as 20.1 * 48000 may fall just below the whole number, and
    // cutting it off would lose a sample.
    const size_t n = size_t(std::llround(seconds * rate));
    for (size_t c = 0; c < ch.size(); ++c) {
        const double a = std::isinf(levels[c]) ? 0.0 : dbToAmp(levels[c]);
        const size_t start = ch[c].size();
        ch[c].resize(start + n);
        for (size_t i = 0; i < n; ++i)
            ch[c][start + i] = float(a * std::sin(2.0 * M_PI * freq * double(start + i) / rate + phase));
    }
}

Channels stereoSequence(double rate, const std::vector<std::pair<double, double>>& segments)
{
    Channels ch(2);
    for (auto [seconds, level] : segments)
        appendSine(ch, rate, 1000.0, seconds, {level, level});
    return ch;
}

// Uses a new meter for each call, so nothing from an earlier signal enters the reading.
TNZLoudnessResults measure(const Channels& ch, double rate, bool truePeak = false)
{
    Meter m(unsigned(ch.size()), rate, truePeak);
    m.feed(ch);
    return m.results();
}

// The readings of the reference library for one signal, in the same units as the meter's results.
struct Reference {
    double integrated, shortTerm, range;
};

Reference libebur128(const Channels& ch, double rate)
{
    ebur128_state* st = ebur128_init(unsigned(ch.size()), unsigned(rate), EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_LRA);
    const size_t frames = ch[0].size();
    std::vector<float> interleaved(frames * ch.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < ch.size(); ++c)
            interleaved[i * ch.size() + c] = ch[c][i];
    ebur128_add_frames_float(st, interleaved.data(), frames);
    Reference r{};
    ebur128_loudness_global(st, &r.integrated);
    ebur128_loudness_shortterm(st, &r.shortTerm);
    ebur128_loudness_range(st, &r.range);
    ebur128_destroy(&st);
    return r;
}

} // namespace

TEST(TNZLoudnessPub, SilenceKeepsTheResetValues)
{
    Meter m(2, 48000, false);
    Channels silence(2, std::vector<float>(48000 * 4));
    m.feed(silence, 0, 48000 * 2);
    TNZLoudnessResults r = m.results();
    EXPECT_EQ(r.peak, -INFINITY);
    // -70 is the absolute gate, below which no block counts, so silence leaves the integrated
    // value there. In LU, measured from -23, that is -47.
    EXPECT_EQ(r.integratedLUFS, -70.0);
    EXPECT_EQ(r.integratedLU, -47.0);
    // The short-term window is 3 seconds long. After 2 seconds it is not yet full and the reset
    // value -96 remains; after 4 seconds it holds only silence and reads -INFINITY.
    EXPECT_EQ(r.shortTermLUFS, -96.0);
    EXPECT_EQ(r.loudnessRange, 0.0);
    m.feed(silence, 48000 * 2, silence[0].size());
    r = m.results();
    EXPECT_EQ(r.shortTermLUFS, -INFINITY);
    EXPECT_EQ(r.integratedLUFS, -70.0);
}

TEST(TNZLoudnessPub, SineAtMinus20OnOneChannelReadsMinus23)
{
    Channels ch(2);
    appendSine(ch, 44100, 1000, 10, {-20.0, -INFINITY});
    const TNZLoudnessResults r = measure(ch, 44100);
    // A sine's mean power is 3.01 dB below its peak level, and the weighting is neutral for a 1
    // kHz tone, so -20 on one channel reads about -23. The same tone on both channels adds 3.01
    // dB, which is why stereoSequence levels equal their loudness.
    EXPECT_NEAR(r.integratedLUFS, -23.0, 0.1);
    EXPECT_NEAR(r.integratedLU, 0.0, 0.1);
    EXPECT_NEAR(r.peak, -20.0, 0.01);
}

TEST(TNZLoudnessPub, Tech3341Cases1To6)
{
    struct Case {
        const char* name;
        Channels signal;
        // A NAN short-term value means that the case does not check it.
        double integrated, shortTerm;
    };
    const double fs = 48000;
    Channels five(5);
    // The surround channels count with a weight of 1.41. The five powers sum to about 0.00997, or
    // -20 dB, and the 3 dB between peak and mean power brings the result to -23.
    appendSine(five, fs, 1000, 20, {-28, -28, -24, -30, -30});
    // Cases 3 and 4 depend on gating. In case 3 the ungated mean is about -24.2, so the relative
    // gate lies 10 below it at -34.2 and drops the parts at -36. In case 4 the parts at -72 fall
    // under the absolute gate of -70.
    const std::vector<Case> cases = {
        {"1", stereoSequence(fs, {{20, -23}}), -23, -23},
        {"2", stereoSequence(fs, {{20, -33}}), -33, -33},
        {"3", stereoSequence(fs, {{10, -36}, {60, -23}, {10, -36}}), -23, NAN},
        {"4", stereoSequence(fs, {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}), -23, NAN},
        {"5", stereoSequence(fs, {{20, -26}, {20.1, -20}, {20, -26}}), -23, NAN},
        {"6", five, -23, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TNZLoudnessResults r = measure(c.signal, fs);
        EXPECT_NEAR(r.integratedLUFS, c.integrated, 0.1);
        if (!std::isnan(c.shortTerm)) {
            EXPECT_NEAR(r.shortTermLUFS, c.shortTerm, 0.1);
        }
    }
}

TEST(TNZLoudnessPub, Tech3342Cases1To4)
{
    const double fs = 48000;
    struct Case {
        std::vector<std::pair<double, double>> segments;
        double range;
    };
    // In the last case the mean is about -26.7 and the gate for the range lies 20 below it, at
    // -46.7. The parts at -50 drop out, leaving the span from -35 to -20, or 15. In the case
    // before it the gate is near -43, so -40 still counts.
    const std::vector<Case> cases = {
        {{{20, -20}, {20, -30}}, 10},
        {{{20, -20}, {20, -15}}, 5},
        {{{20, -40}, {20, -20}}, 20},
        {{{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}, 15},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_NEAR(measure(stereoSequence(fs, cases[i].segments), fs).loudnessRange, cases[i].range, 1.0);
    }
}

TEST(TNZLoudnessPub, Tech3341TruePeakCases15To19)
{
    const double fs = 48000;
    struct Case {
        double freq, amplitude, phaseDegrees, expected;
    };
    // The phases place samples away from the crest. At fs / 4 and 45 degrees each sample is 0.5 *
    // 0.707 = 0.354, or -9 dB, while the true peak is -6 dB, so reading only the samples would
    // fail.
    for (Case c : {Case{fs / 4, 0.5, 0, -6.0}, Case{fs / 4, 0.5, 45, -6.0}, Case{fs / 6, 0.5, 60, -6.0},
                   Case{fs / 8, 0.5, 67.5, -6.0}, Case{fs / 4, 1.41, 45, 3.0}}) {
        SCOPED_TRACE(testing::Message() << c.freq << " Hz, " << c.phaseDegrees << " degrees");
        Channels ch(2);
        appendSine(ch, fs, c.freq, 1.0, {20 * std::log10(c.amplitude), 20 * std::log10(c.amplitude)},
                   c.phaseDegrees * M_PI / 180.0);
        // A sine switched on abruptly is not band-limited and rings in any
        // interpolator; the cases measure the steady state.
        for (auto& x : ch)
            for (size_t i = 0; i < 960; ++i)
                x[i] *= float(0.5 - 0.5 * std::cos(M_PI * double(i) / 960.0));
        const TNZLoudnessResults r = measure(ch, fs, true);
        EXPECT_LE(r.peak, c.expected + 0.2);
        EXPECT_GE(r.peak, c.expected - 0.4);
    }
}

TEST(TNZLoudnessPub, TruePeakIsNeverBelowTheSamplePeakNearNyquist)
{
    // The up-sampler's pass band ends short of Nyquist: tones above it come
    // out attenuated, yet their samples still reach the sample peak.
    struct Case {
        double rate, freq;
    };
    for (Case c : {Case{48000, 20000}, Case{48000, 22000}, Case{48000, 23000}, Case{48000, 23900},
                   Case{44100, 21000}, Case{44100, 22000}}) {
        SCOPED_TRACE(testing::Message() << c.freq << " Hz at " << c.rate);
        Channels ch(2);
        appendSine(ch, c.rate, c.freq, 0.5, {-6.02, -6.02}, 0.3);
        const double samplePeak = measure(ch, c.rate).peak;
        // Makes sure that the samples themselves come near the tone's level of -6.02; a low sample
        // peak would make the comparison below too easy to pass.
        EXPECT_GT(samplePeak, -7.0);
        EXPECT_GE(measure(ch, c.rate, true).peak, samplePeak);
    }
}

TEST(TNZLoudnessPub, TruePeakModeStillMeasuresLoudness)
{
    for (double fs : {44100.0, 48000.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(fs);
        Channels ch(2);
        appendSine(ch, fs, 1000, 5, {-23, -23});
        const TNZLoudnessResults r = measure(ch, fs, true);
        EXPECT_NEAR(r.integratedLUFS, -23.0, 0.1);
        EXPECT_NEAR(r.peak, -23.0, 0.05);
    }
}

TEST(TNZLoudnessPub, AgreesWithLibebur128OnAVaryingProgramme)
{
    // Noise through a gentle low-pass, its level changing every few seconds.
    const double fs = 48000;
    std::mt19937 gen(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<double> level(-45.0, -12.0);
    Channels ch(2);
    float s0 = 0, s1 = 0;
    // 24 segments of 2.5 seconds make one minute. The 3-second short-term window at the end
    // therefore covers the last segment and half a second of the one before.
    for (int seg = 0; seg < 24; ++seg) {
        const double a = dbToAmp(level(gen));
        const size_t n = size_t(fs * 2.5);
        for (size_t i = 0; i < n; ++i) {
            s0 = 0.7f * s0 + 0.3f * noise(gen);
            s1 = 0.7f * s1 + 0.3f * noise(gen);
            ch[0].push_back(float(a * s0));
            // The right channel mixes both noise sources at half the level, so the channels are
            // partly correlated and differ in level.
            ch[1].push_back(float(a * 0.5 * (s0 + s1)));
        }
    }
    const TNZLoudnessResults r = measure(ch, fs);
    const Reference ref = libebur128(ch, fs);
    EXPECT_NEAR(r.integratedLUFS, ref.integrated, 0.1);
    EXPECT_NEAR(r.shortTermLUFS, ref.shortTerm, 0.1);
    EXPECT_NEAR(r.loudnessRange, ref.range, 1.0);
}

TEST(TNZLoudnessPub, FivePointOneLeavesOutTheLFE)
{
    // L R C LFE Ls Rs, each its own noise at its own level, the LFE loudest.
    const double fs = 48000;
    std::mt19937 gen(11);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    // Leaving the LFE in would triple the weighted power, from about 0.020 to 0.060, and raise the
    // reading by nearly 5 dB, far beyond the tolerance.
    const float gains[6] = {0.1f, 0.07f, 0.05f, 0.2f, 0.035f, 0.025f};
    Channels ch(6);
    for (size_t c = 0; c < 6; ++c)
        for (size_t i = 0; i < size_t(fs * 4); ++i)
            ch[c].push_back(gains[c] * noise(gen));
    ebur128_state* st = ebur128_init(6, unsigned(fs), EBUR128_MODE_I);
    // The reference is told the role of each channel, since the surrounds need their extra weight
    // and the LFE must be left out.
    const int map[6] = {EBUR128_LEFT,   EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
                        EBUR128_RIGHT_SURROUND};
    for (unsigned c = 0; c < 6; ++c)
        ebur128_set_channel(st, c, map[c]);
    std::vector<float> interleaved;
    for (size_t i = 0; i < ch[0].size(); ++i)
        for (size_t c = 0; c < 6; ++c)
            interleaved.push_back(ch[c][i]);
    ebur128_add_frames_float(st, interleaved.data(), ch[0].size());
    double reference = 0;
    ebur128_loudness_global(st, &reference);
    ebur128_destroy(&st);
    // The reading is rounded to 0.1 LU.
    EXPECT_NEAR(measure(ch, fs).integratedLUFS, reference, 0.05 + 0.05);
}

TEST(TNZLoudnessPub, IntegratesTheWholeProgrammeBeyond1000Seconds)
{
    // 20 minutes: ten loud, then ten 10 dB quieter. Both halves pass the
    // relative gate, so both count.
    const double fs = 8000;
    Channels loud(1), ch(1);
    appendSine(loud, fs, 1000, 10, {-20});
    // The loud level is measured and not assumed, so the check below depends only on the
    // difference between the halves.
    const double loudness = measure(loud, fs).integratedLUFS;
    appendSine(ch, fs, 1000, 600, {-20});
    appendSine(ch, fs, 1000, 600, {-30});
    const TNZLoudnessResults r = measure(ch, fs);
    // The mean power is (1 + 0.1) / 2 = 0.55 of the loud half, or -2.6 dB. A meter that stopped
    // after 1000 seconds would get 0.64, or -1.9 dB, and one that kept only the last 1000 seconds
    // 0.46, or -3.4 dB; both miss the tolerance.
    EXPECT_NEAR(r.integratedLUFS, loudness + 10 * std::log10((1 + 0.1) / 2), 0.1);
}

TEST(TNZLoudnessPub, PublicInterface)
{
    {
        TNZLoudnessPub pub;
        try {
            pub.init(512, 48000, 2, 1);
            // Reached only if init accepts two inputs with one output, so the test also fails when
            // nothing is thrown.
            FAIL() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid in/out channel pair, only valid channels: [[-1 -1]]");
        }
    }
    Meter m(2, 48000, false);
    EXPECT_STREQ(m.pub.getPluginName(), "SignalAnalysis");
    EXPECT_STREQ(m.pub.getCatalog(), "0001");
    EXPECT_EQ(m.pub.getLatencyInSamps(), 0u);
    EXPECT_EQ(m.pub.getLatencyInSecs(), 0.0);
    m.pub.setParameter(0, 0.3f);
    EXPECT_EQ(m.pub.getParameter(0), 1.0f);
    m.pub.setParameter(1, -2.0f);
    EXPECT_EQ(m.pub.getParameter(1), 0.0f);

    // Switching the mode clears the meters at the next block, not at once.
    Channels ch = stereoSequence(48000, {{1, -20}});
    m.feed(ch);
    const TNZLoudnessResults before = m.results();
    EXPECT_NEAR(before.integratedLUFS, -20.0, 0.1);
    m.pub.setParameter(1, 1.0f);
    EXPECT_EQ(m.results().integratedLUFS, before.integratedLUFS);
    // 0.512 seconds are 24576 samples, or 48 blocks of 512. The last block is full, so scratch can
    // be compared with the last 512 input samples below. It is also longer than the 400 ms gating
    // block, so a new reading is available.
    Channels quiet = stereoSequence(48000, {{0.512, -40}});  // whole blocks
    m.feed(quiet);
    // Had the loud second still counted, the result would stay near -20; reading -40 shows that
    // the meters were cleared before the new audio was measured.
    EXPECT_NEAR(m.results().integratedLUFS, -40.0, 0.1);

    // Audio passes through unchanged.
    for (size_t i = 0; i < 512; ++i)
        ASSERT_EQ(m.scratch[0][i], quiet[0][quiet[0].size() - 512 + i]);

    // After the reset, 0.1 seconds of silence must show the initial values, with nothing left of
    // the -40 signal.
    m.pub.reset();
    m.feed(Channels(2, std::vector<float>(4800)));
    EXPECT_EQ(m.results().integratedLUFS, -70.0);
    EXPECT_EQ(m.results().loudnessRange, 0.0);
}
