/*
 * Checks the planar audio buffer, the ring buffer, the design of impulse responses from magnitudes
 * and the dot-product kernels, without any audio files. Inputs are small hand-made blocks or
 * seeded pseudo-random numbers, so runs repeat and the expected values can be worked out on paper.
 * The ring checks are sequential: what one expects depends on the read and write positions left by
 * the calls above it, so changing a single fill or consume shifts everything after it. The
 * dot-product checks compare grouped kernels with the single one for exact equality, not
 * closeness.
 */
#include "plugin-builder/externals/AudioHelpers/TNZAudioBuffer.h"
#include "plugin-builder/externals/AudioHelpers/TNZAudioCircBuffer.h"
#include "plugin-builder/externals/AudioHelpers/TNZDotProduct.h"
#include "plugin-builder/externals/AudioHelpers/TNZFR2FIR.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

TEST(TNZAudioBuffer, FillRules)
{
    TNZAudioBuffer<float> mono(1, 4), stereo(2, 4), none(0);
    EXPECT_EQ(1u, none.mNumCh);
    for (unsigned i = 0; i < 4; ++i)
        mono.mData[0][i] = float(i + 1);
    TNZAudioBuffer<double> wide(3, 4);
    wide.fill(&mono, 4); // mono goes to every channel, converted
    for (unsigned c = 0; c < 3; ++c)
        EXPECT_EQ(4.0, wide.mData[c][3]);
    // Channel 1 now differs from channel 0, which tells a per-channel copy from the mono rule:
    // spreading channel 0 would put 1 here, not 9.
    wide.mData[1][0] = 9.0;
    stereo.fill(&wide, 4); // the common channels
    EXPECT_EQ(9.0f, stereo.mData[1][0]);
    EXPECT_EQ(1.0f, stereo.mData[0][0]);
    stereo.clear();
    EXPECT_EQ(0.0f, stereo.mData[1][3]);
    stereo.dealloc();
    EXPECT_EQ(0u, stereo.mFrames);
}

// The readable run stays contiguous across the wrap of the ring.
TEST(TNZAudioCircBuffer, MirroredRunAcrossTheWrap)
{
    TNZAudioCircBuffer<float> ring(2, 8);
    ASSERT_TRUE(ring.init());
    EXPECT_EQ(nullptr, ring.getTail(0));
    TNZAudioBuffer<float> block(2, 6);
    for (unsigned i = 0; i < 6; ++i) {
        block.mData[0][i] = float(i);
        block.mData[1][i] = -float(i);
    }
    EXPECT_EQ(6, ring.fill(&block, 6));
    EXPECT_EQ(0, ring.fill(&block, 6)); // does not fit: nothing written
    // One frame stays at position 5 and writing resumes at 6, so the next six frames land at 6, 7
    // and 0 to 3, and the seven readable ones start at 5.
    ring.consume(5);
    EXPECT_EQ(6, ring.fill(&block, 6)); // wraps
    ASSERT_EQ(7, ring.available());
    const float* tail = ring.getTail(1);
    const float expected[] = {-5, 0, -1, -2, -3, -4, -5};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(expected[i], tail[i]);
    EXPECT_EQ(1, ring.getTapIndex());
    EXPECT_EQ(0.0f, *ring.getTap(0));
    ring.consume(100);
    EXPECT_EQ(0, ring.available());

    // Converted fills and writes in place across the wrap keep it too.
    TNZAudioCircBuffer<double> history(1, 8);
    ASSERT_TRUE(history.init());
    const float samples[] = {1, 2, 3, 4, 5, 6};
    const float* sources[] = {samples};
    EXPECT_EQ(6, history.fillConverted(sources, 6));
    history.consume(5);
    EXPECT_EQ(6, history.fillConverted(sources, 6));
    history.consume(4);
    // Frames 4, 5 and 6 remain from position 1 on, so the span starts at position 4 and its fifth
    // frame falls at 8, one past the end of the ring. The commit has to make that frame readable
    // at position 0 as well.
    double* span = history.writeSpan(0);
    for (int i = 0; i < 5; ++i)
        span[i] = 10 + i;
    history.commit(5);
    ASSERT_EQ(8, history.available());
    const double run[] = {4, 5, 6, 10, 11, 12, 13, 14};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(run[i], history.getTail(0)[i]);
    history.consume(7);
    EXPECT_EQ(14.0, history.getTail(0)[0]); // the frame written past the end, seen from the start

    TNZAudioCircBuffer<double> full(1, 4, true);
    ASSERT_TRUE(full.init());
    EXPECT_EQ(4, full.available());
    const double x[] = {1, 2};
    EXPECT_EQ(2, full.fill(x, 2)); // keep-full drops the oldest first
    EXPECT_EQ(4, full.available());
    EXPECT_EQ(2.0, full.getTail(0)[3]);
}

TEST(TNZAudioCircBufferDeathTest, MisuseStopsTheProgram)
{
    // The threadsafe style runs the test binary again for the child process instead of carrying on
    // in a plain fork, which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TNZAudioCircBuffer<float> ring(1, 4);
            ring.consume(1);
        },
        "AudioHelpers/TNZAudioCircBuffer.*consume.*m_initSuccess");
    // The ring does not spread mono as TNZAudioBuffer::fill does: a block whose channel count
    // differs from the ring's ends the program.
    EXPECT_DEATH(
        {
            TNZAudioCircBuffer<float> ring(2, 4);
            ring.init();
            TNZAudioBuffer<float> mono(1, 4);
            ring.fill(&mono, 4);
        },
        "mNumCh == unsigned\\(m_numCh\\)");
}

// A low-pass magnitude becomes a centred symmetric response (linear phase) or
// a front-loaded one with the same magnitude (minimum phase).
TEST(TNZFR2FIR, LinearAndMinimumPhase)
{
    const unsigned n = 256;
    std::vector<double> mag(n / 2), lin(n), minimum(n);
    for (unsigned k = 0; k < n / 2; ++k) {
        // Bins up to 16 keep gain 1, bins from 48 on sit at the floor, and a raised cosine joins
        // them: bin 32 gives t = 0.5 and 0.01 + 0.99 * 0.5 = 0.505.
        const double t = std::clamp((double(k) - 16) / 32, 0.0, 1.0);
        mag[k] = 0.01 + 0.99 * (0.5 + 0.5 * std::cos(M_PI * t)); // smooth low-pass, -40 dB floor
    }
    // The requested 200 is rounded up to 256, so both designs fill n samples.
    TNZFR2FIR<double> linear(nullptr, 200, true), minPhase(nullptr, n, false);
    EXPECT_EQ(n, linear.size());
    linear.calcFromMag(mag.data(), lin.data());
    minPhase.calcFromMag(mag.data(), minimum.data());
    double sumLin = 0, sumMin = 0, eLin = 0, eMin = 0, early = 0;
    for (unsigned i = 0; i < n; ++i) {
        sumLin += lin[i];
        sumMin += minimum[i];
        eLin += lin[i] * lin[i];
        eMin += minimum[i] * minimum[i];
        if (i < 64)
            early += minimum[i] * minimum[i];
        // Pairs run from 127 and 129 out to 1 and 255. Sample 0 has no partner, since n / 2 + n /
        // 2 would lie past the end.
        if (i > 0 && i < n / 2) {
            EXPECT_NEAR(lin[n / 2 - i], lin[n / 2 + i], 1e-12) << i;
        }
    }
    EXPECT_EQ(lin[n / 2], *std::max_element(lin.begin(), lin.end()));
    EXPECT_NEAR(1.0, sumLin, 1e-9);   // DC gain
    EXPECT_NEAR(1.0, sumMin, 1e-3);
    EXPECT_NEAR(eLin, eMin, 1e-3 * eLin); // same magnitude, so the same energy
    EXPECT_GT(early / eMin, 0.999);       // and it comes first

    // Decibel curves: 0 dB everywhere is a unit impulse.
    std::vector<double> curve(n / 2, 0.0), h(n);
    minPhase.calcWithKnownFreqs(curve.data(), h.data());
    EXPECT_NEAR(1.0, h[0], 1e-12);
    EXPECT_NEAR(0.0, h[5], 1e-12);
}

// The grouped inner products give each output exactly the single product's
// sum, whatever the group size, channel count or run alignment.
template <typename T>
void checkGroupedProducts()
{
    constexpr int kTaps = 48;
    const int W = 64 / int(sizeof(T));
    alignas(64) T rows[3][kTaps];
    std::vector<T> x(2048);
    unsigned seed = 11;
    auto next = [&] {
        // Unsigned overflow is the generator's modulus. The shift leaves 24 bits, so the values
        // lie in [-1, 1) and are exact even in float.
        seed = seed * 1103515245u + 12345u;
        return T(int(seed >> 8) - (1 << 23)) / T(1 << 23);
    };
    for (auto& row : rows)
        for (T& v : row)
            v = next();
    for (T& v : x)
        v = next();
    // The product of channels and outputs stops at 8, the size of the arrays below: up to eight
    // mono or four stereo outputs.
    for (unsigned channels : {1u, 2u})
        for (int outputs = 1; outputs * int(channels) <= 8; ++outputs)
            for (int shift : {0, 1, W - 1}) {
                SCOPED_TRACE(testing::Message() << channels << " x " << outputs << " shift " << shift);
                const T* runs[8];
                const T* rowOf[8];
                for (int q = 0; q < outputs; ++q) {
                    rowOf[q] = rows[q % 3];
                    // Runs are ordered by output, then channel. The furthest read, stereo output 3
                    // with shift 15, ends at 15 + 393 + 1000 + 48 = 1456, inside the 2048 samples.
                    for (unsigned c = 0; c < channels; ++c)
                        runs[q * int(channels) + int(c)] = x.data() + shift + 131 * q + 1000 * int(c);
                }
                T one[8], many[8];
                tnzDotRow(runs, channels, outputs, rows[0], kTaps, one);
                tnzDotRows(runs, channels, rowOf, outputs, kTaps, many);
                for (int i = 0; i < outputs * int(channels); ++i) {
                    const T* row = rowOf[i / int(channels)];
                    // Exact equality holds only while the grouped kernels add their terms in the
                    // same order as tnzDot, because floating-point sums depend on the order.
                    EXPECT_EQ(tnzDot(runs[i], rows[0], kTaps), one[i]) << i;
                    EXPECT_EQ(tnzDot(runs[i], row, kTaps), many[i]) << i;
                }
            }
}

TEST(TNZDotProduct, GroupedSumsEqualSingleOnes)
{
    checkGroupedProducts<double>();
    checkGroupedProducts<float>();
}
