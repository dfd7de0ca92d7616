/*
 * Checks the Vector routines for arithmetic, statistics, sample conversion, filtering and Fourier
 * transforms against scalar loops, written-out bytes or direct sums computed in the tests. Signals
 * come from a seeded generator, so a failure repeats with the same numbers. Comparisons are exact
 * where the arithmetic loses nothing and use a tolerance where rounding depends on the order of
 * operations. The tests share no data, but the last one needs a process in which no transform has
 * run yet, and therefore does its work in a child process.
 */
#include "platform/vector/Biquad.h"
#include "platform/vector/FFT.h"
#include "platform/vector/SampleConversion.h"
#include "platform/vector/Vector.h"
#include "tests/support/MappedLibraries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

// The same length and seed give the same signal within one build. The standard leaves the
// distribution's algorithm open, so another standard library may produce other values; no expected
// result here may rely on particular samples.
std::vector<float> randomSignal(size_t n, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}

}  // namespace

// Odd lengths reach the scalar tails of the vectorized loops.
TEST(Vector, ElementWiseMatchesScalarDefinitions)
{
    // With n = 0 the vectors are empty and data() may be null, so the routines must accept that
    // without touching memory.
    for (size_t n : {0u, 1u, 7u, 37u, 1000u}) {
        const auto a = randomSignal(n, 1), b = randomSignal(n, 2), c = randomSignal(n, 3);
        std::vector<float> d(n);
        // Pairs a routine with the scalar formula for one element. Both capture by reference, and
        // the cases share the output d, so d must be checked before the next case runs.
        struct Case {
            const char* name;
            std::function<void()> run;
            std::function<float(size_t)> expected;
        };
        // The ramps are computed from the index and not by repeated addition: element 3 of the
        // plain ramp is 0.25 + 3 * 0.125 = 0.625. In thresholdSign a value equal to the threshold
        // counts as above it and gives +1.
        const Case cases[] = {
            {"add", [&] { Vector::add(a.data(), b.data(), d.data(), n); }, [&](size_t i) { return a[i] + b[i]; }},
            {"subtract", [&] { Vector::subtract(a.data(), b.data(), d.data(), n); }, [&](size_t i) { return a[i] - b[i]; }},
            {"multiply", [&] { Vector::multiply(a.data(), b.data(), d.data(), n); }, [&](size_t i) { return a[i] * b[i]; }},
            {"maximumElements", [&] { Vector::maximumElements(a.data(), b.data(), d.data(), n); }, [&](size_t i) { return std::max(a[i], b[i]); }},
            {"minimumElements", [&] { Vector::minimumElements(a.data(), b.data(), d.data(), n); }, [&](size_t i) { return std::min(a[i], b[i]); }},
            {"scale", [&] { Vector::scale(a.data(), 0.5f, d.data(), n); }, [&](size_t i) { return a[i] * 0.5f; }},
            {"scaleAdd", [&] { Vector::scaleAdd(a.data(), 3.0f, b.data(), d.data(), n); }, [&](size_t i) { return a[i] * 3.0f + b[i]; }},
            {"multiplyAdd", [&] { Vector::multiplyAdd(a.data(), b.data(), c.data(), d.data(), n); }, [&](size_t i) { return a[i] * b[i] + c[i]; }},
            {"negate", [&] { Vector::negate(a.data(), d.data(), n); }, [&](size_t i) { return -a[i]; }},
            {"thresholdSign", [&] { Vector::thresholdSign(a.data(), 0.0f, 1.0f, d.data(), n); }, [&](size_t i) { return a[i] >= 0 ? 1.0f : -1.0f; }},
            {"ramp", [&] { Vector::ramp(0.25f, 0.125f, d.data(), n); }, [&](size_t i) { return 0.25f + float(i) * 0.125f; }},
            {"multiplyRamp", [&] { Vector::multiplyRamp(a.data(), 1.0f, -0.001f, d.data(), n); }, [&](size_t i) { return a[i] * (1.0f + float(i) * -0.001f); }},
        };
        for (const Case& k : cases) {
            k.run();
            // ASSERT_FLOAT_EQ accepts up to four units in the last place, which leaves room for a
            // routine that rounds a product and sum differently.
            for (size_t i = 0; i < n; ++i)
                ASSERT_FLOAT_EQ(d[i], k.expected(i)) << k.name << " n=" << n << " i=" << i;
        }
        // In place, and reversal of odd and even lengths.
        d = a;
        Vector::scale(d.data(), 2.0f, d.data(), n);
        Vector::reverse(d.data(), n);
        // Doubling a float is exact here, so equality can be strict. For n = 7, d[0] must be twice
        // a[6], while the middle element d[3] keeps its place.
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(d[i], a[n - 1 - i] * 2.0f);
    }
}

TEST(Vector, StatisticsMatchDoublePrecisionReferences)
{
    for (size_t n : {1u, 5u, 16u, 1001u}) {
        const auto a = randomSignal(n, unsigned(n));
        // The references accumulate in double. The infinities are the neutral start for maximum
        // and minimum, so the first sample replaces them whatever its sign.
        double mx = -INFINITY, mn = INFINITY, mag = 0, s = 0, sm = 0, sq = 0;
        for (float x : a) {
            mx = std::max<double>(mx, x);
            mn = std::min<double>(mn, x);
            mag = std::max<double>(mag, std::fabs(x));
            s += x;
            sm += std::fabs(x);
            sq += double(x) * x;
        }
        // Extremes are samples picked from the input, not sums, so they must match exactly.
        EXPECT_EQ(Vector::maximum(a.data(), n), float(mx));
        EXPECT_EQ(Vector::minimum(a.data(), n), float(mn));
        EXPECT_EQ(Vector::maximumMagnitude(a.data(), n), float(mag));
        // Rounding errors add up with the number of terms, so the tolerance grows with n: 0.0001
        // for one sample, about 0.1 for 1001. The means below are divided by n and keep a fixed
        // one.
        EXPECT_NEAR(Vector::sum(a.data(), n), s, 1e-4 * n);
        EXPECT_NEAR(Vector::sumOfMagnitudes(a.data(), n), sm, 1e-4 * n);
        EXPECT_NEAR(Vector::sumOfSquares(a.data(), n), sq, 1e-4 * n);
        EXPECT_NEAR(Vector::meanSquare(a.data(), n), sq / n, 1e-5);
        EXPECT_NEAR(Vector::rms(a.data(), n), std::sqrt(sq / n), 1e-5);
        EXPECT_NEAR(Vector::meanMagnitude(a.data(), n), sm / n, 1e-5);
        float m = 0;
        // The value and the index are checked against each other instead of against a fixed index,
        // which leaves open which of two equal peaks is reported.
        const size_t at = Vector::maximumMagnitudeIndex(a.data(), n, &m);
        EXPECT_EQ(std::fabs(a[at]), m);
    }
    // Empty input gives the neutral values for the extremes and 0 for the means, where dividing by
    // the count would give NaN.
    EXPECT_EQ(Vector::maximum(nullptr, 0), -INFINITY);
    EXPECT_EQ(Vector::minimum(nullptr, 0), INFINITY);
    EXPECT_EQ(Vector::rms(nullptr, 0), 0.0f);
    EXPECT_EQ(Vector::meanMagnitude(nullptr, 0), 0.0f);

    const float crossing[] = {0.5f, 0.25f, 0.0f, -0.0f, 1.0f};
    EXPECT_EQ(Vector::firstZeroCrossing(crossing, 5), 3u);  // the sign bit of -0 differs
    // The first three samples have no sign change, and the result is 0. That cannot be mistaken
    // for a crossing, because a crossing is reported at the sample after the change, so at 1 or
    // later.
    EXPECT_EQ(Vector::firstZeroCrossing(crossing, 3), 0u);
}

TEST(SampleConversion, IntegerWidthsRoundTripAndClip)
{
    using Vector::SampleEncoding;
    for (uint8_t bytes = 1; bytes <= 4; ++bytes) {
        for (bool big : {false, true}) {
            for (SampleEncoding e : {SampleEncoding::SignedInteger, SampleEncoding::UnsignedInteger}) {
                const Vector::SampleFormat f{e, bytes, big};
                // Full scale is 2 to the power of bits minus one: 128 for one byte, 32768 for two.
                // It is held in 64 bits because the value for four bytes, 2147483648, does not fit
                // an int32_t.
                const int64_t full = int64_t(1) << (8 * bytes - 1);
                // Extremes, zero and neighbours as signed values, stored.
                const int64_t values[] = {-full, -full + 1, -1, 0, 1, full - 2, full - 1};
                std::vector<uint8_t> stored(std::size(values) * bytes);
                for (size_t i = 0; i < std::size(values); ++i) {
                    // Flipping the top bit turns two's complement into unsigned with its zero in
                    // the middle. For one byte, -128 becomes 0x00, 0 becomes 0x80 and 127 becomes
                    // 0xFF; the higher bits fall away when the bytes are cut out.
                    uint64_t u = uint64_t(values[i]) ^ (e == SampleEncoding::UnsignedInteger ? uint64_t(full) : 0);
                    // b counts from the least significant byte. In a three-byte big-endian sample,
                    // b = 0 therefore lands at offset 2.
                    for (int b = 0; b < bytes; ++b)
                        stored[i * bytes + (big ? bytes - 1 - b : b)] = uint8_t(u >> (8 * b));
                }
                std::vector<float> f32(std::size(values));
                std::vector<double> f64(std::size(values));
                Vector::decode(f, stored.data(), bytes, f32.data(), f32.size());
                Vector::decode(f, stored.data(), bytes, f64.data(), f64.size());
                for (size_t i = 0; i < std::size(values); ++i) {
                    // Dividing by a power of two is exact in double, so there is no tolerance; the
                    // float result must equal the double one rounded once.
                    EXPECT_EQ(f64[i], double(values[i]) / double(full)) << int(bytes) << big;
                    EXPECT_EQ(f32[i], float(double(values[i]) / double(full)));
                }
                std::vector<uint8_t> back(stored.size());
                Vector::encode(f, f64.data(), back.data(), bytes, f64.size());
                EXPECT_EQ(back, stored) << "double, bytes " << int(bytes) << " big " << big;
                // Float has 24 significant bits, enough for samples of up to three bytes. At four
                // bytes full - 1 would round up to 1.0, so the round trip is left to double.
                if (bytes < 4) {
                    Vector::encode(f, f32.data(), back.data(), bytes, f32.size());
                    EXPECT_EQ(back, stored) << "float, bytes " << int(bytes) << " big " << big;
                }
            }
        }
    }
    // Clipping, rounding to nearest and NaN, on 16 bits.
    const Vector::SampleFormat s16{SampleEncoding::SignedInteger, 2, false};
    // Long enough for both the vector body and the scalar tail.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Dividing by 32768 states the small inputs in steps of the output: 0.6 goes to 1, -0.6 to -1,
    // and 1.5 to 2 whether ties go to even or away from zero. 1.0 would be 32768 and clips to
    // 32767.
    const float in[] = {nan, inf, -inf, 1.0f, 2.0f, -1.5f, 0.6f / 32768, -0.6f / 32768, 1.5f / 32768, nan};
    // The format is little-endian and the result is read as int16_t, so the comparison presumes a
    // little-endian machine.
    int16_t out[std::size(in)];
    Vector::encode(s16, in, out, 2, std::size(in));
    const int16_t expected[] = {0, 32767, -32768, 32767, 32767, -32768, 1, -1, 2, 0};
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
    // 32 bits: +1.0 clips to the largest value, -1.0 is exact.
    const Vector::SampleFormat s32{SampleEncoding::SignedInteger, 4, false};
    const float ends[] = {1.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
    int32_t out32[3];
    Vector::encode(s32, ends, out32, 4, 3);
    EXPECT_EQ(out32[0], INT32_MAX);
    EXPECT_EQ(out32[1], INT32_MIN);
    EXPECT_EQ(out32[2], 0);
}

TEST(SampleConversion, FloatByteOrdersAndInterleaving)
{
    const float values[] = {0.5f, -2.25f, 1e-20f};
    const Vector::SampleFormat be32{Vector::SampleEncoding::Float, 4, true};
    const Vector::SampleFormat be64{Vector::SampleEncoding::Float, 8, true};
    // Sized for the 8-byte encoding; the 4-byte one before it fills just the first 12 bytes.
    uint8_t bytes[3 * 8];
    Vector::encode(be32, values, bytes, 4, 3);
    EXPECT_EQ(bytes[0], 0x3F);  // 0.5f is 3F000000
    EXPECT_EQ(bytes[1], 0x00);
    float back[3];
    Vector::decode(be32, bytes, 4, back, 3);
    EXPECT_EQ(std::memcmp(back, values, sizeof back), 0);
    Vector::encode(be64, values, bytes, 8, 3);
    EXPECT_EQ(bytes[0], 0x3F);  // 0.5 is 3FE0000000000000
    EXPECT_EQ(bytes[1], 0xE0);
    Vector::decode(be64, bytes, 8, back, 3);
    // Widening a float to double and narrowing it again loses nothing, so the bits must match even
    // for 1e-20f, which has no exact binary form.
    EXPECT_EQ(std::memcmp(back, values, sizeof back), 0);

    const float left[] = {1, 2, 3}, right[] = {4, 5, 6};
    const float* channels[] = {left, right};
    float interleaved[6];
    // Sample i of channel c goes to index 2 * i + c, so right[1], which is 5, ends up at index 3.
    Vector::interleave(channels, 2, interleaved, 3);
    const float expected[] = {1, 4, 2, 5, 3, 6};
    EXPECT_EQ(std::memcmp(interleaved, expected, sizeof expected), 0);
    float l[3], r[3];
    float* outs[] = {l, r};
    Vector::deinterleave(interleaved, 2, outs, 3);
    EXPECT_EQ(std::memcmp(l, left, sizeof l), 0);
    EXPECT_EQ(std::memcmp(r, right, sizeof r), 0);

    // Truncation towards zero into every second sample.
    const float scaled[] = {1.9f, -1.9f, 40000.0f};
    // Filled with 7 so that a write to a sample that should be skipped would be seen.
    int16_t pcm[6] = {7, 7, 7, 7, 7, 7};
    // The source advances by 1 and the destination by 2 from index 1, so indices 1, 3 and 5 are
    // written. The input is already in integer steps and is not scaled; 40000 is out of range and
    // saturates at 32767.
    Vector::floatToInt16Truncating(scaled, 1, pcm + 1, 2, 3);
    const int16_t pcmExpected[] = {7, 1, 7, -1, 7, 32767};
    EXPECT_EQ(std::memcmp(pcm, pcmExpected, sizeof pcm), 0);
}

TEST(SampleConversion, CompandingCodesSurviveDecodeAndEncode)
{
    // Goes through every 8-bit code, so each decoded level must lie where the encoder picks the
    // same code again.
    for (int c = 0; c < 256; ++c) {
        // mu-law 0x7F is negative zero, which encodes as positive zero 0xFF.
        if (c != 0x7F) {
            EXPECT_EQ(Vector::linearToMuLaw(Vector::muLawToLinear(uint8_t(c))), c) << c;
        }
        EXPECT_EQ(Vector::linearToALaw(Vector::aLawToLinear(uint8_t(c))), c) << c;
    }
    EXPECT_EQ(Vector::muLawToLinear(0x00), -32124);
    EXPECT_EQ(Vector::muLawToLinear(0x80), 32124);
    EXPECT_EQ(Vector::aLawToLinear(0xAA), 32256);
    // The loudest mu-law level is 32124, so 32767 lies beyond the table and must clip to the code
    // for that level. Likewise -32768, which has no positive counterpart in 16 bits, must end at
    // the loudest negative A-law code.
    EXPECT_EQ(Vector::linearToMuLaw(32767), 0x80);
    EXPECT_EQ(Vector::linearToALaw(-32768), 0x2A);
}

TEST(Biquad, CascadeCarriesStateAcrossBlocks)
{
    // A DC blocker y = x - x1 + R y1, then a gain section.
    const double R = 0.99;
    // The order is b0, b1, b2, a1, a2. The feedback terms are subtracted by the filter, which is
    // why +R y1 is written as a1 = -R.
    Vector::BiquadCoefficients dc{1, -1, 0, -R, 0};
    // The leading denominator coefficient is divided out: 2 / 4 gives b0 = 0.5.
    const double num[] = {2, 0, 0}, den[] = {4, 0, 0};
    const auto half = Vector::BiquadCoefficients::fromNumeratorDenominator(num, den);
    EXPECT_EQ(half.b0, 0.5);

    const auto x = randomSignal(300, 9);
    std::vector<double> expected(x.size());
    double x1 = 0, y1 = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double y = x[i] - x1 + R * y1;
        x1 = x[i];
        // The feedback uses the first section's output before the gain; storing the halved value
        // instead would describe a different filter.
        y1 = y;
        expected[i] = 0.5 * y;
    }
    Vector::Biquad<double> filter(2);
    filter.setCoefficients(0, dc);
    filter.setCoefficients(1, half);
    std::vector<double> data(x.begin(), x.end());
    // Input and output are the same buffer. Sample 100 needs the previous input and output from
    // the first block, so a filter that started afresh there would drift from the reference.
    filter.process(data.data(), data.data(), 100);  // two blocks
    filter.process(data.data() + 100, data.data() + 100, 200);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(data[i], expected[i], 1e-12) << i;

    // One channel count and one set of coefficients, but state per channel. Just the DC blocker is
    // loaded, without the gain section.
    Vector::MultiChannelBiquad<float> multi(2);
    multi.setCoefficients(0, dc);
    std::vector<float> a(x), b(x.size(), 0.0f);
    float* channels[] = {a.data(), b.data()};
    multi.process(channels, x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        // expected includes the gain of 0.5, so doubling it gives the output of the DC blocker
        // alone. The tolerance is wider because this filter works in float.
        ASSERT_NEAR(a[i], 2 * expected[i], 1e-4);
        // The silent channel must stay exactly zero, which would fail if state leaked over from
        // its neighbour.
        ASSERT_EQ(b[i], 0.0f);
    }
    multi.reset();
}

TEST(FFT, RealPackedFormAndRoundTrip)
{
    const size_t n = 64;
    Vector::RealFFT fft(n);
    ASSERT_TRUE(fft.isValid());
    std::vector<float> x(n), re(n / 2), im(n / 2), back(n);
    // Adds three parts with known places in the spectrum: a constant 0.25, a cosine at bin 5 and
    // an alternating 0.5 at the Nyquist frequency.
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.25f + std::cos(2 * M_PI * 5 * i / n) + 0.5f * float(i % 2 ? -1 : 1);
    fft.forward(x.data(), re.data(), im.data());
    // Twice the DFT: DC 2 * 0.25n, bin 5 2 * n/2, Nyquist 2 * 0.5n.
    EXPECT_NEAR(re[0], 0.5 * n, 1e-3);
    // For real input the DC and Nyquist bins have no imaginary part, so the Nyquist value is
    // stored in im[0] and n / 2 pairs suffice. With n = 64, re[0] is 32, while im[0] and re[5] are
    // both 64.
    EXPECT_NEAR(im[0], 1.0 * n, 1e-3);
    EXPECT_NEAR(re[5], n, 1e-3);
    EXPECT_NEAR(im[5], 0, 1e-3);
    EXPECT_NEAR(re[6], 0, 1e-3);
    // Neither direction normalizes: the forward doubles and the inverse multiplies by n, so x[0] =
    // 1.75 comes back as 128 * 1.75 = 224. Callers have to divide by 2n.
    fft.inverse(re.data(), im.data(), back.data());
    for (size_t i = 0; i < n; ++i)
        ASSERT_NEAR(back[i], 2.0 * n * x[i], 1e-3) << i;
    // An odd length has no Nyquist bin to pack, so the object reports itself invalid.
    EXPECT_FALSE(Vector::RealFFT(7).isValid());
}

TEST(FFT, ComplexMatchesDirectDftInBothDirections)
{
    const size_t n = 12;  // not a power of two
    Vector::ComplexFFT<double> fft(n);
    ASSERT_TRUE(fft.isValid());
    std::vector<double> re(n), im(n), outRe(n), outIm(n);
    for (size_t i = 0; i < n; ++i) {
        re[i] = std::sin(0.3 * i) + 0.1 * i;
        im[i] = std::cos(0.7 * i);
    }
    fft.forward(re.data(), im.data(), outRe.data(), outIm.data());
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> s = 0;
        // Sums the definition directly, with a negative exponent for the forward direction; a
        // swapped sign would show, since the input is complex and not symmetric.
        for (size_t t = 0; t < n; ++t)
            s += std::complex<double>(re[t], im[t]) * std::polar(1.0, -2 * M_PI * double(k * t) / n);
        ASSERT_NEAR(outRe[k], s.real(), 1e-9);
        ASSERT_NEAR(outIm[k], s.imag(), 1e-9);
    }
    // In place inverse gives n times the input.
    fft.inverse(outRe.data(), outIm.data(), outRe.data(), outIm.data());
    for (size_t i = 0; i < n; ++i) {
        ASSERT_NEAR(outRe[i], n * re[i], 1e-9);
        ASSERT_NEAR(outIm[i], n * im[i], 1e-9);
    }
}

TEST(FFT, FftwIsMappedOnFirstTransformOnly)
{
    // The threadsafe style starts the test program anew for the child and runs just this test
    // there. A plain fork would inherit libraries that earlier tests in the process had already
    // loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code, as its variables are lost to the parent: 0 stands
    // for all conditions met together, 1 for any that failed.
    EXPECT_EXIT(
        {
            const bool atStart = libraryMapped("libfftw3");
            // The first transforms are made on several threads at once: the
            // libraries load once, whichever comes first.
            bool valid[4] = {};
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t) {
                // t is captured by value because the loop changes it while threads start. Each
                // thread writes its own element of valid, and the elements are read after the
                // joins, so no lock is needed.
                threads.emplace_back([t, &valid] {
                    // Odd threads make a double and a real transform, even ones a float transform,
                    // so loading is raced for both precisions.
                    valid[t] = t % 2 ? Vector::ComplexFFT<double>(16).isValid() && Vector::RealFFT(16).isValid()
                                     : Vector::ComplexFFT<float>(16).isValid();
                });
            }
            for (std::thread& thread : threads)
                thread.join();
            const bool allValid = valid[0] && valid[1] && valid[2] && valid[3];
            std::exit(!atStart && allValid && libraryMapped("libfftw3.so") && libraryMapped("libfftw3f.so") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
