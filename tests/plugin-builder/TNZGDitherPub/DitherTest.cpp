/*
 * Checks a dither and noise-shaping requantiser by measuring what it does to known signals. The
 * Dither fixture sets up an instance with a fixed seed and processes planar channels in place. The
 * tests subtract input from output and compare the error with theory, either as total power or,
 * through welch and fft, band by band against targetCurve. Others check the output grid and range,
 * muting on silence, repeatable noise and the parameter rules. The instance must be initialised
 * before its seed and parameters are set, and cleaned up at the end.
 */
#include "plugin-builder/TNZGDitherPub/TNZGDitherPub.h"

#include "plugin-builder/externals/AudioHelpers/TNZAudioBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

// The order matches the plugin's parameter indexes, so the lists given to Dither read as on/off,
// word length, amount, auto blanking, shaping. In this order {1, 2, 2, 0, 0} means on, 16 bits,
// amount 0.8, no blanking, shaping at strength 0.75.
enum { OnOff, WordLength, Amount, AutoBlanking, NoiseShaping };

struct Dither {
    TNZGDitherPub pub;
    unsigned channels;
    unsigned maxFrames;

    Dither(unsigned channels, double rate, std::vector<float> parameters, unsigned maxFrames = 512)
        : channels(channels), maxFrames(maxFrames)
    {
        pub.init(maxFrames, rate, channels, channels);
        pub.setSeed(1234);
        // The list sets parameters from index 0 upwards; those past its end keep their defaults,
        // and an empty list leaves them all untouched.
        for (unsigned i = 0; i < parameters.size(); ++i)
            pub.setParameter(i, parameters[i]);
    }
    ~Dither() { pub.cleanup(); }

    // Processes planar channels in place through TNZAudioBuffer views.
    void run(std::vector<std::vector<float>>& ch, size_t from = 0, size_t to = SIZE_MAX)
    {
        to = std::min(to, ch[0].size());
        TNZAudioBuffer<float> in(channels), out(channels);
        for (size_t pos = from; pos < to; pos += maxFrames) {
            const unsigned n = unsigned(std::min<size_t>(maxFrames, to - pos));
            for (unsigned c = 0; c < channels; ++c)
                in.mData[c] = out.mData[c] = ch[c].data() + pos;
            pub.process(&in, &out, n, nullptr);
        }
        for (unsigned c = 0; c < channels; ++c)
            in.mData[c] = out.mData[c] = nullptr;
    }
};

// Each channel is shifted by its index in radians, so the channels are not identical.
std::vector<std::vector<float>> sine(unsigned channels, double rate, double seconds, double freq, double amplitude)
{
    std::vector<std::vector<float>> ch(channels, std::vector<float>(size_t(seconds * rate)));
    for (unsigned c = 0; c < channels; ++c)
        for (size_t i = 0; i < ch[c].size(); ++i)
            ch[c][i] = float(amplitude * std::sin(2 * M_PI * freq * double(i) / rate + c));
    return ch;
}

// Mean squared difference, taken in double so that errors far below one 16-bit step are not lost
// in float rounding. y must be at least as long as x, and x must not be empty.
double errorPower(const std::vector<float>& x, const std::vector<float>& y)
{
    double sum = 0;
    for (size_t i = 0; i < x.size(); ++i)
        sum += (double(y[i]) - double(x[i])) * (double(y[i]) - double(x[i]));
    return sum / double(x.size());
}

// In-place radix-2 transform; the length must be a power of two. The first loop puts the input in
// bit-reversed order, and the second merges blocks of length 2, 4, 8 and so on up to n.
void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        // j counts in step with i but with its bits mirrored, carrying from the top bit downwards.
        // For n = 8, i = 1, 2, 3, 4 gives j = 4, 2, 6, 1. Swapping only when i < j exchanges each
        // pair once; without that test the second visit would undo the first.
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                // Butterfly: the second half is turned by the twiddle factor, then sum and
                // difference replace the two inputs. Both must be read before either is written.
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// Power spectral density (per bin, one-sided shape irrelevant) by Welch averaging with a Hann window.
std::vector<double> welch(const std::vector<double>& e, size_t n)
{
    // Only the bins below Nyquist are kept, since the spectrum of a real signal mirrors itself
    // above that.
    std::vector<double> psd(n / 2, 0.0), window(n);
    double windowPower = 0;
    for (size_t i = 0; i < n; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
        windowPower += window[i] * window[i];
    }
    size_t segments = 0;
    std::vector<std::complex<double>> buf(n);
    // Segments overlap by half, so samples weakened near the edge of one window lie near the
    // middle of the next. The signal must hold at least n samples, or no segment is counted and
    // the division below gives NaN. Twelve seconds at 44100 Hz with n = 2048 give 515 segments.
    for (size_t start = 0; start + n <= e.size(); start += n / 2, ++segments) {
        for (size_t i = 0; i < n; ++i)
            buf[i] = e[start + i] * window[i];
        fft(buf);
        for (size_t k = 0; k < n / 2; ++k)
            psd[k] += std::norm(buf[k]);
    }
    // Normalised so that a white signal of variance s gives s in every bin.
    for (double& v : psd)
        v /= double(segments) * windowPower;
    return psd;
}

// The shaping target in decibels for a strength, mean removed over a grid of
// the design's resolution.
std::vector<double> targetCurve(double fs, double strength, size_t half, size_t fftLength)
{
    // The thresholds are strict: 44100 Hz takes 17100, 48000 Hz takes 18400 and 96000 Hz takes
    // 20000.
    const double corner = fs < 48000 ? 17100 : (fs < 88200 ? 18400 : 20000);
    const double lowGain = fs < 88200 ? 10.31370849898476 : 4.656854249492379;
    std::vector<double> curve(half);
    double mean = 0;
    for (size_t k = 0; k < half; ++k) {
        const double f = double(k) * fs / double(fftLength);
        // The first term lifts the low end, the second lifts everything above the corner, and the
        // added 1 makes the region between them 0 dB. At 44100 Hz, DC gives 11.31, or about 21 dB,
        // and far above the corner v nears 40.3, or 32 dB, before strength scales them. The lower
        // limit of 0.1 on f avoids a division by zero at k = 0.
        const double v = lowGain / std::sqrt(std::pow(f / 230.0, 5.2) + 1.0) +
            39.31747359663593 / (std::pow(corner / std::max(f, 0.1), 40.0) + 1.0) + 1.0;
        curve[k] = 20 * std::log10(v) * strength;
        mean += curve[k];
    }
    // A noise-shaping filter whose first coefficient is 1 cannot lower the average of its log
    // spectrum below 0 dB; it can only move noise elsewhere. Removing the mean turns the curve
    // into gains relative to unshaped noise, which is how the shaping test uses it.
    mean /= double(half);
    for (double& v : curve)
        v -= mean;
    return curve;
}

} // namespace

TEST(TNZGDitherPub, WordLengthOffPassesAudioUntouched)
{
    Dither d(2, 44100, {});  // a fresh object: word length off
    auto ch = sine(2, 44100, 0.5, 997, 0.7);
    const auto original = ch;
    d.run(ch);
    EXPECT_EQ(ch, original);
}

TEST(TNZGDitherPub, NoDitherNoShapingIsPlainRounding)
{
    // Amount 0 and shaping 1 switch off both noise sources, leaving only the rounding to 16 bits.
    Dither d(2, 44100, {1, 2, 0, 0, 1});
    std::mt19937 gen(3);
    // The top stays at 0.99 because 1.0 would round to 32768, one step beyond the largest 16-bit
    // value; 0.99 reaches only 32440. The bottom, -1.0, is -32768 and fits.
    std::uniform_real_distribution<float> dist(-1.0f, 0.99f);
    std::vector<std::vector<float>> ch(2, std::vector<float>(20000));
    for (auto& c : ch)
        for (float& x : c)
            x = dist(gen);
    const auto original = ch;
    d.run(ch);
    for (unsigned c = 0; c < 2; ++c)
        for (size_t i = 0; i < ch[c].size(); ++i)
            ASSERT_EQ(ch[c][i], float(std::round(double(original[c][i]) * 32768.0) / 32768.0)) << i;
}

TEST(TNZGDitherPub, EverySampleLiesOnTheGridAndInRange)
{
    const int bits[] = {8, 12, 16, 20, 24, 32};
    for (int w = 0; w <= 5; ++w) {
        for (float shaping : {0.0f, 4.0f}) {
            SCOPED_TRACE(testing::Message() << bits[w] << " bits, shaping " << shaping);
            Dither d(2, 48000, {1, float(w), 3, 0, shaping});
            // Full-scale square and sine: the dither pushes past both ends.
            auto ch = sine(2, 48000, 0.3, 441, 1.0);
            for (size_t i = 0; i < 4800; ++i)
                ch[0][i] = (i / 50) % 2 ? 1.0f : -1.0f;
            d.run(ch);
            // Multiplying by q turns the output into integer steps, so each value must be whole
            // and lie in -q to q - 1. For 16 bits that is -32768 to 32767. At 32 bits the largest
            // float below 1 gives 2147483520, so an output of exactly 1.0 would still be caught.
            const double q = std::ldexp(1.0, bits[w] - 1);
            for (auto& c : ch)
                for (size_t i = 0; i < c.size(); ++i) {
                    const double v = double(c[i]) * q;
                    ASSERT_EQ(v, std::floor(v)) << i;
                    ASSERT_GE(v, -q) << i;
                    ASSERT_LE(v, q - 1) << i;
                }
        }
    }
}

TEST(TNZGDitherPub, UnshapedErrorPowerMatchesTheory)
{
    const double step = 1.0 / 32768.0;
    for (int amount = 0; amount <= 3; ++amount) {
        SCOPED_TRACE(amount);
        Dither d(1, 44100, {1, 2, float(amount), 0, 1});
        auto ch = sine(1, 44100, 2.0, 1234.5, 0.5);
        const auto original = ch;
        d.run(ch);
        const double a = std::vector<double>{0.0, 0.6, 0.8, 1.0}[amount];
        // Rounding adds step²/12. Triangular dither two steps wide adds step²/6, scaled by the
        // square of the amount. Amount 0.8 therefore gives 0.0833 + 0.1067 = 0.19 step², and
        // amount 0 leaves rounding alone.
        const double theory = step * step / 12 + a * a * step * step / 6;
        EXPECT_NEAR(10 * std::log10(errorPower(original[0], ch[0]) / theory), 0.0, 0.5);
    }
}

TEST(TNZGDitherPub, ShapedErrorFollowsTheTargetCurve)
{
    // 16 bits, optimal amount (0.8) and shaping (strength 0.75); the design
    // grid doubles with the rate above 48 kHz.
    for (double fs : {44100.0, 96000.0}) {
        SCOPED_TRACE(fs);
        const double step = 1.0 / 32768.0;
        Dither d(1, fs, {1, 2, 2, 0, 0});
        auto ch = sine(1, fs, 12.0, 1000.5, 0.25);
        const auto original = ch;
        d.run(ch);
        std::vector<double> e(ch[0].size());
        // Subtracting the input removes the sine, so the spectrum holds only the noise the plugin
        // added.
        for (size_t i = 0; i < e.size(); ++i)
            e[i] = double(ch[0][i]) - double(original[0][i]);

        // Doubling the length at 96000 Hz keeps the bins about as wide: 23.4 Hz against 21.5 Hz at
        // 44100 Hz.
        const size_t n = fs > 48000 ? 4096 : 2048;
        const std::vector<double> psd = welch(e, n);
        const std::vector<double> target = targetCurve(fs, 0.75, n / 2, n);
        const double white = step * step / 12 + 0.64 * step * step / 6;
        // The comparison goes in third-octave bands. Summing the bins of a band smooths the
        // scatter of single bins, and the 3 dB tolerance then applies to each band on its own.
        for (double centre = 100; centre < std::min(fs / 2, 40000.0); centre *= std::pow(2.0, 1.0 / 3.0)) {
            const double lo = centre / std::pow(2.0, 1.0 / 6.0), hi = centre * std::pow(2.0, 1.0 / 6.0);
            double measured = 0, expected = 0;
            for (size_t k = 1; k < n / 2; ++k) {
                const double f = double(k) * fs / double(n);
                if (f < lo || f >= hi)
                    continue;
                measured += psd[k];
                expected += white * std::pow(10.0, target[k] / 10);
            }
            // A band too narrow to contain a bin has nothing to compare and would divide by zero.
            if (expected == 0)
                continue;
            SCOPED_TRACE(centre);
            EXPECT_NEAR(10 * std::log10(measured / expected), 0.0, 3.0);
        }
    }
}

TEST(TNZGDitherPub, AutoBlankingMutesAfterHalfASecondOfSilence)
{
    const double fs = 48000;
    // Blocks of 480 samples last 10 ms, so signal and silence change over on a block edge while
    // the click at 62500 falls 100 samples into the block that starts at 62400.
    Dither d(2, fs, {1, 2, 2, 1, 0}, 480);
    std::vector<std::vector<float>> ch(2, std::vector<float>(size_t(fs * 2), 0.0f));
    // 0.2 s of signal, 1 s of silence, then a click in the middle of a block.
    for (size_t i = 0; i < 9600; ++i)
        ch[0][i] = ch[1][i] = 0.3f * float(std::sin(0.05 * double(i)));
    const size_t click = 9600 + 48000 + 4800 + 100;
    for (size_t i = click; i < ch[0].size(); ++i)
        ch[0][i] = 0.25f;
    d.run(ch);

    // Dither keeps running through the first half second of silence...
    bool noisy = false;
    // One block is left out on each side of the half-second mark, since muting may take effect at
    // a block edge near it.
    for (size_t i = 9600; i < 9600 + 24000 - 480; ++i)
        noisy = noisy || ch[0][i] != 0.0f;
    EXPECT_TRUE(noisy);
    // ...then the output is exact zeros until the click.
    for (size_t i = 9600 + 24000 + 480; i < click; ++i)
        ASSERT_EQ(ch[0][i], 0.0f) << i;
    // From the click on, the block that unmutes is requantised too.
    for (size_t i = click; i < click + 480; ++i) {
        const double v = double(ch[0][i]) * 32768.0;
        ASSERT_EQ(v, std::floor(v)) << i;
        ASSERT_NEAR(ch[0][i], 0.25, 0.01) << i;
    }
}

TEST(TNZGDitherPub, SeedsMakeTheNoiseRepeatable)
{
    // A negative seed leaves the instance's own.
    auto render = [](int64_t seed) {
        TNZGDitherPub pub;
        pub.init(512, 44100, 1, 1);
        // Without a call to setSeed the instance runs on the seed it gave itself, which the last
        // check relies on.
        if (seed >= 0)
            pub.setSeed(uint64_t(seed));
        pub.setAllValuesForPreset(4);  // 16 bits, optimal amount, no shaping
        // The preset may turn blanking on, so it is switched off explicitly to keep the comparison
        // about noise alone.
        pub.setParameter(AutoBlanking, 0);
        std::vector<float> x(8192, 0.1f), y(8192);
        for (size_t pos = 0; pos < x.size(); pos += 512) {
            TNZAudioBuffer<float> in(1), out(1);
            in.mData[0] = x.data() + pos;
            out.mData[0] = y.data() + pos;
            pub.process(&in, &out, 512, nullptr);
            in.mData[0] = out.mData[0] = nullptr;
        }
        pub.cleanup();
        return y;
    };
    EXPECT_EQ(render(5), render(5));
    EXPECT_NE(render(5), render(6));
    EXPECT_NE(render(-1), render(-1));  // two instances never share their noise
}

TEST(TNZGDitherPub, ParametersAndPresets)
{
    Dither d(2, 44100, {});
    EXPECT_TRUE(d.pub.getResults());
    EXPECT_STREQ(d.pub.getPluginName(), "Tellvane Dither");
    EXPECT_STREQ(d.pub.getCatalog(), "0002");
    EXPECT_EQ(d.pub.getLatencyInSamps(), 0u);

    const float defaults[] = {1, 6, 2, 1, 0};
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(d.pub.getParameter(i), defaults[i]) << i;

    // Too large a word length is limited to the last choice, 6, and a fraction is cut down to 2.
    // Negative and NaN values are refused, so the earlier value stays.
    d.pub.setParameter(1, 9);
    EXPECT_EQ(d.pub.getParameter(1), 6.0f);
    d.pub.setParameter(1, 2.7f);
    EXPECT_EQ(d.pub.getParameter(1), 2.0f);
    d.pub.setParameter(1, -1.0f);  // refused
    EXPECT_EQ(d.pub.getParameter(1), 2.0f);
    d.pub.setParameter(1, NAN);
    EXPECT_EQ(d.pub.getParameter(1), 2.0f);
    d.pub.setParameter(3, 0.2f);
    EXPECT_EQ(d.pub.getParameter(3), 1.0f);

    d.pub.setAllValuesForPreset(3);
    const float preset3[] = {1, 2, 2, 1, 4};
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(d.pub.getParameter(i), preset3[i]) << i;
    // Preset 7 does not exist; the call must leave the values of preset 3 as they were.
    d.pub.setAllValuesForPreset(7);
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(d.pub.getParameter(i), preset3[i]) << i;
    d.pub.setAllValuesForPreset(6);
    EXPECT_EQ(d.pub.getParameter(1), 4.0f);
    EXPECT_EQ(d.pub.getParameter(4), 1.0f);

    TNZGDitherPub bad;
    // The inner catch checks the message and then throws again, because EXPECT_THROW has to see
    // the exception itself to check its type.
    EXPECT_THROW(
        {
            try {
                bad.init(512, 44100, 1, 2);
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "invalid in/out channel pair, only valid channels: [[-1 -1]]");
                throw;
            }
        },
        std::invalid_argument);
}
