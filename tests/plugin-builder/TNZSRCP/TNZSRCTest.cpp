/*
 * Tests the sample-rate converter from its design figures down to its output bits, both through
 * the TNZSRC template and through the TNZSRCP class. Data takes one of two paths: a process call
 * is given a source block and reports how many frames came out, or prepare names the source frames
 * needed for a wanted output count and processPrepared then delivers exactly that count. The
 * converter carries history from call to call, so the stream tests join the output of many blocks
 * and compare it with a reference stream from a second converter, a direct convolution or a stored
 * digest. Block lengths come from seeded generators, so a failure repeats. The block convolution
 * comparison also needs the sox command.
 */
#include "plugin-builder/TNZSRCP/TNZSRCP.h"
#include "plugin-builder/externals/AudioHelpers/TNZDFT.h"
#include "plugin-builder/externals/AudioHelpers/TNZSRC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A planar two-buffer list over caller-owned storage.
struct PlanarList {
    explicit PlanarList(unsigned channels, unsigned frames)
        : data(channels, std::vector<float>(frames, 0.0f))
    {
        // AudioBufferList is a variable-length structure that declares room for a single buffer,
        // so the bytes are allocated by hand. A whole list plus one entry per channel is slightly
        // more than needed.
        storage.resize(sizeof(AudioBufferList) + channels * sizeof(AudioBuffer));
        list = reinterpret_cast<AudioBufferList*>(storage.data());
        list->mNumberBuffers = channels;
        for (unsigned c = 0; c < channels; ++c) {
            AudioBuffer* b = audioBufferAt(list, c);
            b->mNumberChannels = 1;
            b->mDataByteSize = unsigned(frames * sizeof(float));
            // The list points into the vectors of this object. Resizing data leaves these pointers
            // dangling, and a copied PlanarList would still refer to the storage of the one it was
            // copied from.
            b->mData = data[c].data();
        }
    }
    std::vector<std::vector<float>> data;
    std::vector<unsigned char> storage;
    AudioBufferList* list = nullptr;
};

// Builds a set-up converter. The block maximum is passed for one side only, the destination if
// prepared is true and the source otherwise, and the converter derives the other. A failed set-up
// is recorded as a test failure but the object is still returned, because the fatal ASSERT macros
// cannot be used in a function that returns a value.
template <typename T>
std::unique_ptr<TNZSRC<T>> makeSrc(double from, double to, unsigned maxFrames, bool prepared, int quality = 0,
                                  TNZSRCFilterType type = kTNZSRCLinearPhase, unsigned channels = 2)
{
    auto src = std::make_unique<TNZSRC<T>>();
    unsigned n = maxFrames;
    EXPECT_EQ(0, src->setup(from, prepared ? nullptr : &n, to, prepared ? &n : nullptr, channels, TNZSRCQuality(quality), type, false));
    return src;
}

}

TEST(TNZSRC, ModeSelectionAndDesign)
{
    struct Case {
        double from, to;
        int mode;
        bool nonInteger;
        double L, M, ratio;
    };
    // 48000 / 44100 reduces to 160 / 147 by the common factor 300. L multiplies the rate and M
    // divides it, while the ratio is the higher rate over the lower, so both directions share it.
    // Rates half a hertz apart count as equal and pass through.
    const Case cases[] = {
        {44100, 48000, TNZSRC<double>::Up, true, 160, 147, 48000.0 / 44100},
        {48000, 44100, TNZSRC<double>::Down, true, 147, 160, 48000.0 / 44100},
        {48000, 96000, TNZSRC<double>::Up, false, 2, 1, 2},
        {96000, 48000, TNZSRC<double>::Down, false, 1, 2, 2},
        {44100.7, 44100.2, TNZSRC<double>::PassThrough, false, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        auto src = makeSrc<double>(c.from, c.to, 512, false, 2);
        EXPECT_EQ(c.mode, src->mode());
        EXPECT_EQ(c.nonInteger, src->isNonInteger());
        EXPECT_DOUBLE_EQ(c.ratio, src->ratio());
        if (c.mode == TNZSRC<double>::PassThrough)
            continue;
        EXPECT_EQ(c.L, src->upFactor());
        EXPECT_EQ(c.M, src->downFactor());
        // The length must be odd with its half a multiple of u. The centre tap, (length - 1) / 2,
        // then divides evenly by the down factor, which keeps the linear-phase latency a whole
        // number of output frames.
        const int u = c.nonInteger ? int(c.M) : int(c.ratio);
        EXPECT_EQ(1, src->kernelLength() % (2 * u));
    }
    // Quality 0 widens the pass band to 20 kHz when the lower rate allows it.
    auto q0 = makeSrc<double>(48000, 44100, 512, false, 0);
    EXPECT_DOUBLE_EQ(126, q0->attenuation());
    // The cutoff is the middle of the pass and stop edges, 20 kHz over 22.05 kHz and 1.08,
    // rescaled from the lower Nyquist to that of the oversampled rate: 48000 * 147 / 2 = 3528000
    // Hz is 160 times 22050 Hz.
    EXPECT_DOUBLE_EQ((40000.0 / 44100 + 1.08) / (2 * 160), q0->cutoff());
    auto mp = makeSrc<double>(48000, 96000, 512, false, 5, kTNZSRCMinimumPhase);
    EXPECT_DOUBLE_EQ(132, mp->attenuation());
}

// Each quality rejects its attenuation from its stop edge on and stays flat
// to its pass edge (fractions of the lower Nyquist, here 48 kHz).
TEST(TNZSRC, KernelMeetsItsQualityRow)
{
    struct Row {
        int quality;
        double attenuation, pass, stop;
    };
    // The pass edge of quality 0 is 20 kHz over the 24 kHz Nyquist. Only quality 4 stops below 1,
    // which BlockConvolutionOnlyWhereTheFilterAllowsIt relies on.
    const Row rows[] = {{0, 126, 40000.0 / 48000, 1.08}, {1, 162, 0.93, 1.02}, {2, 168, 0.93, 1.01},
                        {3, 186, 0.93, 1.01},           {4, 192, 0.93, 0.997}, {5, 120, 0.9070294784580499, 1.09297052154195}};
    const unsigned size = 1 << 16;
    TNZDFT<double> dft(size, true);
    std::vector<double> re(size), im(size);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.quality);
        auto src = makeSrc<double>(48000, 96000, 512, false, row.quality);
        const std::vector<double> h = src->kernel();
        ASSERT_EQ(size_t(src->kernelLength()), h.size());
        // re still holds the spectrum of the previous row, since the transform writes over its
        // input. The zeros past the kernel also pad it to 65536 points, which samples the response
        // finely enough to find its worst bins.
        std::fill(re.begin(), re.end(), 0.0);
        std::copy(h.begin(), h.end(), re.begin());
        dft.process(re.data(), nullptr, re.data(), im.data());
        // Bin k is k / size of the oversampled rate; the lower Nyquist is a quarter of it.
        double worstStop = 0, lo = 1e9, hi = 0;
        for (unsigned k = 0; k <= size / 2; ++k) {
            // Bin 16384 gives 1, the lower Nyquist of 24 kHz, and the last bin, 32768, gives 2,
            // which is 48 kHz.
            const double f = double(k) / size * 4; // in lower Nyquists
            const double mag = std::hypot(re[k], im[k]);
            if (f >= row.stop)
                worstStop = std::max(worstStop, mag);
            // Bins between the two edges belong to the transition band and are not judged.
            if (f <= row.pass) {
                lo = std::min(lo, mag);
                hi = std::max(hi, mag);
            }
        }
        // The stop band is measured against gain 1 and not against the pass band, so this also
        // relies on the kernel's unit gain. The pass band may ripple by less than 0.001 dB from
        // its lowest to its highest bin.
        EXPECT_LE(20 * std::log10(worstStop), -row.attenuation);
        EXPECT_LT(20 * std::log10(hi / lo), 1e-3);
    }
}

TEST(TNZSRC, SetupErrors)
{
    unsigned n = 512;
    // NaN needs its own case because its comparisons with a limit are false, so a check written as
    // below the minimum or above the maximum would let it in. Each value is tried as source and as
    // destination rate.
    for (double bad : {7999.0, 1536001.0, std::nan("")}) {
        TNZSRC<double> src;
        EXPECT_EQ(1, src.setup(bad, &n, 48000, nullptr, 2, kTNZSRCQuality0, kTNZSRCLinearPhase, false));
        EXPECT_EQ(1, src.setup(48000, &n, bad, nullptr, 2, kTNZSRCQuality0, kTNZSRCLinearPhase, false));
    }
    // Naming both maxima is an error, even with rates that are fine.
    TNZSRC<double> both;
    EXPECT_EQ(1, both.setup(44100, &n, 48000, &n, 2, kTNZSRCQuality0, kTNZSRCLinearPhase, false));
    TNZSRC<double> twice;
    EXPECT_EQ(0, twice.setup(44100, &n, 48000, nullptr, 2, kTNZSRCQuality0, kTNZSRCLinearPhase, false));
    // A second set-up without a clear fails and also drops the first one, so the converter is no
    // longer set up and clear has nothing left to do. TNZSRCP behaves differently and keeps its
    // working converter.
    EXPECT_EQ(1, twice.setup(44100, &n, 48000, nullptr, 2, kTNZSRCQuality0, kTNZSRCLinearPhase, false));
    EXPECT_FALSE(twice.isSetUp());
    EXPECT_EQ(1, twice.clear());

    TNZSRC<float> notSetUp;
    TNZAudioBuffer<float> buf(2, 16);
    // The count starts at a value no failing call should leave behind: an error has to set it to
    // 0, so a caller that ignores the return code copies nothing.
    unsigned out = 7;
    EXPECT_EQ(1, notSetUp.processSrc(&buf, 16, &buf, out));
    EXPECT_EQ(0u, out);
    EXPECT_EQ(1, notSetUp.clear());
    unsigned k = 0;
    EXPECT_EQ(1, notSetUp.prepare(16, k));
    EXPECT_EQ(1, notSetUp.processPrepared(nullptr, nullptr));

    auto src = makeSrc<float>(44100, 48000, 256, false, 0);
    TNZAudioBuffer<float> big(2, 1024);
    // One frame over the source maximum is refused as a whole, and the refusal leaves the
    // converter usable, as the full block right after it shows.
    EXPECT_EQ(1, src->processSrc(&big, 257, &big, out));
    EXPECT_EQ(0, src->processSrc(&big, 256, &big, out));
}

TEST(TNZSRC, LinearPhaseLatencyIsTheImpulseCentre)
{
    const double pairs[][2] = {{44100, 48000}, {48000, 44100}, {48000, 96000}, {96000, 48000}, {44100, 96000}, {96000, 44100}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(testing::Message() << p[0] << " -> " << p[1]);
        auto src = makeSrc<double>(p[0], p[1], 4096, false, 5, kTNZSRCLinearPhase, 1);
        const double latency = src->getLatencyInSamps();
        // The latency is the centre tap counted in output frames. Consecutive outputs step through
        // the kernel by the down factor, so the centre index is divided by it.
        EXPECT_DOUBLE_EQ((src->kernelLength() - 1) / 2.0 / src->downFactor(), latency);
        ASSERT_EQ(latency, std::floor(latency));
        std::vector<float> y;
        TNZAudioBuffer<float> in(1, 4096), out(1, src->destMaxFrames() + 8);
        in.mData[0][0] = 1.0f;
        // The impulse is in the first block only, as the input is cleared after it. Twice the
        // latency covers the whole symmetric response, and the extra 16 frames keep the index lat
        // + j inside y.
        while (y.size() < size_t(2 * latency + 16)) {
            unsigned n = 0;
            ASSERT_EQ(0, src->processSrc(&in, 4096, &out, n));
            y.insert(y.end(), out.mData[0], out.mData[0] + n);
            in.clear();
        }
        const size_t lat = size_t(latency);
        size_t peak = 0;
        for (size_t i = 1; i < y.size(); ++i)
            if (y[i] > y[peak])
                peak = i;
        EXPECT_EQ(lat, peak);
        // Outputs lat - j and lat + j take the taps j * M before and after the centre, which are
        // equal in a symmetric kernel. The latency must be at least 15, or the unsigned index lat
        // - j would wrap.
        for (size_t j = 1; j < 16; ++j)
            EXPECT_FLOAT_EQ(y[lat - j], y[lat + j]);
    }
}

TEST(TNZSRC, MinimumPhaseHasNoLatencyAndTheSameMagnitude)
{
    // Sends one impulse through a fresh converter and returns the energy, the sum and the position
    // of the largest magnitude of the response. Eight blocks give 32768 output frames, so the tail
    // is included in the sums.
    auto energyAndPeak = [](TNZSRCFilterType type, double& latency) {
        auto src = makeSrc<double>(48000, 96000, 2048, false, 5, type, 1);
        latency = src->getLatencyInSamps();
        TNZAudioBuffer<float> in(1, 2048), out(1, src->destMaxFrames());
        in.mData[0][0] = 1.0f;
        std::vector<float> y;
        for (int b = 0; b < 8; ++b) {
            unsigned n = 0;
            EXPECT_EQ(0, src->processSrc(&in, 2048, &out, n));
            y.insert(y.end(), out.mData[0], out.mData[0] + n);
            in.clear();
        }
        double energy = 0, dc = 0;
        size_t peak = 0;
        for (size_t i = 0; i < y.size(); ++i) {
            energy += double(y[i]) * y[i];
            dc += y[i];
            // Magnitudes are compared because the strongest sample of a minimum-phase response
            // might be negative.
            if (std::fabs(y[i]) > std::fabs(y[peak]))
                peak = i;
        }
        return std::make_tuple(energy, dc, peak);
    };
    // Minus one cannot be mistaken for the expected answer, so the check for 0 passes only if the
    // latency was really reported.
    double linLatency = 0, minLatency = -1;
    auto [linEnergy, linDc, linPeak] = energyAndPeak(kTNZSRCLinearPhase, linLatency);
    auto [minEnergy, minDc, minPeak] = energyAndPeak(kTNZSRCMinimumPhase, minLatency);
    EXPECT_GT(linLatency, 50);
    EXPECT_EQ(0, minLatency);
    EXPECT_LT(minPeak, 12u);
    EXPECT_EQ(size_t(linLatency), linPeak);
    EXPECT_NEAR(2.0, linDc, 1e-4); // every input frame gives two output frames of gain 1
    EXPECT_NEAR(linDc, minDc, 1e-4);
    EXPECT_NEAR(linEnergy, minEnergy, 1e-3 * linEnergy);
}

namespace {

// Half-scale amplitude leaves headroom for the filter's overshoot, and the phase, in radians, lets
// channels differ even at the same frequency.
std::vector<float> sine(size_t n, double freq, double rate, double phase = 0)
{
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = float(0.5 * std::sin(2 * M_PI * freq * double(i) / rate + phase));
    return x;
}

}

// Fixed-output blocks of any length give the same stream as variable output.
TEST(TNZSRC, FixedOutputYieldsExactlyTheFramesAsked)
{
    const double pairs[][2] = {{44100, 48000}, {48000, 44100}, {48000, 96000}, {96000, 48000}, {48000, 48000}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(testing::Message() << p[0] << " -> " << p[1]);
        auto fixed = makeSrc<float>(p[0], p[1], 512, true, 5);
        const unsigned sMax = fixed->sourceMaxFrames();
        const std::vector<float> x0 = sine(200000, 1000, p[0]), x1 = sine(200000, 3000, p[0], 1.0);

        std::vector<float> y0, y1;
        size_t pos = 0;
        unsigned seed = 1;
        while (true) {
            seed = seed * 1103515245u + 12345u;
            // Requests range from 1 to 512 frames, the prepared maximum. The shift drops the
            // generator's lowest bits, which repeat with short periods.
            const unsigned n = 1 + (seed >> 8) % 512;
            unsigned k = 0;
            ASSERT_EQ(0, fixed->prepare(n, k));
            ASSERT_LE(k, sMax);
            // Running out of input ends the loop after a prepare with no matching process call.
            // That is harmless here, because pos has not moved and the converter is not used
            // again.
            if (pos + k > x0.size())
                break;
            // The output list is four frames longer than the request, so the count has to come
            // from prepare and not from the buffer size. The tones stay near 0.5, so a 42 that
            // survives at index n proves nothing was written there.
            PlanarList in(2, k), out(2, n + 4);
            std::copy(x0.begin() + pos, x0.begin() + pos + k, in.data[0].begin());
            std::copy(x1.begin() + pos, x1.begin() + pos + k, in.data[1].begin());
            out.data[0][n] = out.data[1][n] = 42.0f;
            ASSERT_EQ(0, fixed->processPrepared(in.list, out.list));
            EXPECT_EQ(42.0f, out.data[0][n]);
            if (pos == 0) {
                // A prepare is good for one processPrepared. This refused call must also leave the
                // output alone, since the samples are collected below and compared with the
                // reference.
                EXPECT_EQ(1, fixed->processPrepared(in.list, out.list)); // nothing prepared
            }
            y0.insert(y0.end(), out.data[0].begin(), out.data[0].begin() + n);
            y1.insert(y1.end(), out.data[1].begin(), out.data[1].begin() + n);
            pos += k;
        }

        // Reference: the same input in fixed source blocks.
        auto variable = makeSrc<float>(p[0], p[1], 300, false, 5);
        TNZAudioBuffer<float> in(2, 300), out(2, variable->destMaxFrames());
        std::vector<float> r0, r1;
        for (size_t at = 0; at < pos; at += 300) {
            const unsigned k = unsigned(std::min<size_t>(300, pos - at));
            std::copy(x0.begin() + at, x0.begin() + at + k, in.mData[0]);
            std::copy(x1.begin() + at, x1.begin() + at + k, in.mData[1]);
            unsigned n = 0;
            ASSERT_EQ(0, variable->processSrc(&in, k, &out, n));
            r0.insert(r0.end(), out.mData[0], out.mData[0] + n);
            r1.insert(r1.end(), out.mData[1], out.mData[1] + n);
        }
        // The variable converter emits whatever its input allows, so it may be ahead. The next
        // check limits how far the fixed one lags: 1000 frames from 48000 to 96000 must have given
        // at least 1999.
        ASSERT_LE(y0.size(), r0.size());
        EXPECT_GT(y0.size() + 2, double(pos) * p[1] / p[0]);
        for (size_t i = 0; i < y0.size(); ++i) {
            // Exact equality is intended: block lengths and the calling style may not change even
            // the last bit of a sample.
            ASSERT_EQ(r0[i], y0[i]) << i;
            ASSERT_EQ(r1[i], y1[i]) << i;
        }
    }
}

TEST(TNZSRC, PrepareCodes)
{
    auto src = makeSrc<double>(44100, 48000, 256, false, 0);
    unsigned k = 0;
    EXPECT_EQ(1, src->prepare(src->destMaxFrames() + 1, k));
    // Code 2 means the request is within the destination maximum but needs more source frames than
    // one block may hold. The needed count is still reported, and the next prepare works normally.
    EXPECT_EQ(2, src->prepare(src->destMaxFrames(), k));
    EXPECT_GT(k, src->sourceMaxFrames());
    EXPECT_EQ(0, src->prepare(200, k));
    EXPECT_EQ(0u, src->getSourceLengthNeeded(0));
}

// The up-sampler of a meter converts in place.
TEST(TNZSRC, InPlaceConversionMatchesSeparateBuffers)
{
    auto a = makeSrc<float>(48000, 192000, 256, false, 0, kTNZSRCLinearPhase, 2);
    auto b = makeSrc<float>(48000, 192000, 256, false, 0, kTNZSRCLinearPhase, 2);
    // The shared buffer has to hold the larger side, here 1024 output frames for 256 input frames.
    // Writing starts over the samples just read, so the source must be taken in before the first
    // output is stored.
    TNZAudioBuffer<float> inPlace(2, a->destMaxFrames()), in(2, 256), out(2, b->destMaxFrames());
    const std::vector<float> x = sine(2560, 997, 48000);
    for (int block = 0; block < 10; ++block) {
        for (unsigned c = 0; c < 2; ++c) {
            std::copy(x.begin() + block * 256, x.begin() + block * 256 + 256, inPlace.mData[c]);
            std::copy(x.begin() + block * 256, x.begin() + block * 256 + 256, in.mData[c]);
        }
        unsigned na = 0, nb = 0;
        ASSERT_EQ(0, a->processSrc(&inPlace, 256, &inPlace, na));
        ASSERT_EQ(0, b->processSrc(&in, 256, &out, nb));
        ASSERT_EQ(1024u, na);
        ASSERT_EQ(na, nb);
        // Both channels carry the same tone, so checking the second also shows that writing the
        // first did not spoil its input.
        for (unsigned i = 0; i < na; ++i)
            ASSERT_EQ(out.mData[1][i], inPlace.mData[1][i]);
    }
}

TEST(TNZSRCP, PublicClass)
{
    {
        TNZSRCP<double> p;
        EXPECT_EQ(0, p.setupPrepared(44100, 48000, 512, 2, TNZSRCP<double>::Quality2, TNZSRCP<double>::LinearPhase, false));
        // 512 output frames need 512 * 44100 / 48000 = 470.4 source frames, so the maximum cannot
        // be less than 471.
        EXPECT_GE(p.getSourceLengthMax(), unsigned(std::ceil(512 * 44100.0 / 48000)));
        EXPECT_EQ(512u, p.getDestLengthMax());
        const double latency = p.getLatencyInSamps();
        EXPECT_GT(latency, 0);
        // A failed set-up keeps the working converter.
        EXPECT_EQ(1, p.setup(7999, 512, 48000, 2, TNZSRCP<double>::Quality0, TNZSRCP<double>::LinearPhase, false));
        EXPECT_EQ(1, p.setup(44100, 512, 1536001, 2, TNZSRCP<double>::Quality0, TNZSRCP<double>::LinearPhase, false));
        EXPECT_EQ(latency, p.getLatencyInSamps());
        EXPECT_EQ(0, p.clear());
    }
    {
        TNZSRCP<float> failed; // deleting it must be safe
        EXPECT_EQ(1, failed.setup(1536001, 512, 48000, 2, TNZSRCP<float>::Quality0, TNZSRCP<float>::LinearPhase, false));
        unsigned k = 0, n = 0;
        EXPECT_EQ(1, failed.prepare(16, k));
        // The lists are null, so the set-up check has to come before any access to them.
        EXPECT_EQ(1, failed.process(nullptr, 16, nullptr, n));
        EXPECT_EQ(1, failed.clear());
    }
    // Equal rates pass through bit for bit, interleaved or planar.
    TNZSRCP<double> same;
    ASSERT_EQ(0, same.setup(48000, 256, 48000, 2, TNZSRCP<double>::Quality4, TNZSRCP<double>::LinearPhase, false));
    EXPECT_EQ(0, same.getLatencyInSamps());
    PlanarList in(2, 256), out(2, 256);
    unsigned seed = 7;
    for (auto& ch : in.data)
        for (float& v : ch) {
            seed = seed * 1664525u + 1013904223u;
            // Noise over nearly the full float range with many different mantissas, so any gain,
            // filter or rounding step in the pass-through path would alter some samples.
            v = float(int32_t(seed)) / 2147483648.0f;
        }
    unsigned n = 0;
    ASSERT_EQ(0, same.process(in.list, 256, out.list, n));
    EXPECT_EQ(256u, n);
    EXPECT_EQ(in.data, out.data);
    std::vector<float> interleavedIn(512), interleavedOut(512);
    for (unsigned i = 0; i < 512; ++i)
        interleavedIn[i] = in.data[i % 2][i / 2];
    // A list declared on the stack has room for one buffer, which is enough for interleaved audio:
    // a single buffer with two channels and 2048 bytes.
    AudioBufferList li, lo;
    li.mNumberBuffers = lo.mNumberBuffers = 1;
    li.mBuffers[0] = {2, 512 * sizeof(float), interleavedIn.data()};
    lo.mBuffers[0] = {2, 512 * sizeof(float), interleavedOut.data()};
    unsigned k = 0;
    // The same converter switches from process to the prepared style without a new set-up, and at
    // equal rates the source count is the requested count.
    ASSERT_EQ(0, same.prepare(256, k));
    EXPECT_EQ(256u, k);
    ASSERT_EQ(0, same.processPrepared(&li, &lo));
    EXPECT_EQ(interleavedIn, interleavedOut);
}

// With the destination maximum given, a full source block can make a frame
// or two more than that maximum: what does not fit the caller's buffers
// waits for the next call instead of overrunning them or being lost.
TEST(TNZSRCP, ProcessKeepsWhatDoesNotFit)
{
    TNZSRCP<float> p;
    ASSERT_EQ(0, p.setupPrepared(44100, 48000, 512, 1, TNZSRCP<float>::Quality5, TNZSRCP<float>::LinearPhase, false));
    const unsigned s = p.getSourceLengthMax();
    const std::vector<float> x = sine(s * 30, 440, 44100);
    std::vector<float> y;
    size_t pos = 0;
    for (unsigned b = 0; pos < x.size(); ++b) {
        const unsigned k = unsigned(std::min<size_t>(b % 2 ? s / 2 : s, x.size() - pos)); // full blocks, then room to catch up
        // The storage has 513 frames but the list declares only 512 of them below. The capacity
        // must therefore be taken from mDataByteSize, and the marker in the last frame reveals a
        // write past it.
        PlanarList in(1, k), out(1, 513);
        std::copy(x.begin() + pos, x.begin() + pos + k, in.data[0].begin());
        pos += k;
        out.data[0][512] = 42.0f;
        audioBufferAt(out.list, 0)->mDataByteSize = 512 * sizeof(float);
        unsigned n = 0;
        ASSERT_EQ(0, p.process(in.list, k, out.list, n));
        ASSERT_LE(n, 512u);
        EXPECT_EQ(42.0f, out.data[0][512]);
        y.insert(y.end(), out.data[0].begin(), out.data[0].begin() + n);
    }
    // The reference runs with its full derived output size, so nothing is ever held back in it.
    auto reference = makeSrc<float>(44100, 48000, 4096, false, 5, kTNZSRCLinearPhase, 1);
    TNZAudioBuffer<float> in(1, 4096), out(1, reference->destMaxFrames());
    std::vector<float> r;
    for (size_t at = 0; at < x.size(); at += 4096) {
        const unsigned k = unsigned(std::min<size_t>(4096, x.size() - at));
        std::copy(x.begin() + at, x.begin() + at + k, in.mData[0]);
        unsigned n = 0;
        ASSERT_EQ(0, reference->processSrc(&in, k, &out, n));
        r.insert(r.end(), out.mData[0], out.mData[0] + n);
    }
    ASSERT_LE(y.size(), r.size());
    // Frames may still be waiting inside the converter at the end, but fewer than eight. A frame
    // lost on the way would shift all later samples and fail the comparison below.
    EXPECT_GT(y.size() + 8, r.size());
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_EQ(r[i], y[i]) << i;
}

// Any block partition gives the same samples, also for an odd channel count.
TEST(TNZSRC, OutputDoesNotDependOnTheBlocks)
{
    // The two ratios are inverses, 147 / 320 and 320 / 147, so the non-integer path is run in both
    // directions.
    for (const auto& p : {std::pair{96000.0, 44100.0}, std::pair{22050.0, 48000.0}}) {
        SCOPED_TRACE(p.first);
        auto whole = makeSrc<double>(p.first, p.second, 8192, false, 5, kTNZSRCLinearPhase, 3);
        auto pieces = makeSrc<double>(p.first, p.second, 64, false, 5, kTNZSRCLinearPhase, 3);
        TNZAudioBuffer<float> in(3, 8192), outWhole(3, whole->destMaxFrames()), small(3, 64), outSmall(3, pieces->destMaxFrames());
        for (unsigned c = 0; c < 3; ++c) {
            const std::vector<float> x = sine(8192, 300.0 * (c + 1), p.first, c);
            std::copy(x.begin(), x.end(), in.mData[c]);
        }
        unsigned n = 0;
        ASSERT_EQ(0, whole->processSrc(&in, 8192, &outWhole, n));
        std::vector<std::vector<float>> y(3);
        unsigned seed = 3;
        for (unsigned pos = 0; pos < 8192;) {
            seed = seed * 1103515245u + 12345u;
            // Pieces of 1 to 64 frames, cut at the end of the input. Many are much shorter than
            // the filter, so its taps must reach back over several earlier calls.
            const unsigned k = std::min(8192 - pos, 1 + (seed >> 10) % 64);
            for (unsigned c = 0; c < 3; ++c)
                std::copy(in.mData[c] + pos, in.mData[c] + pos + k, small.mData[c]);
            unsigned m = 0;
            ASSERT_EQ(0, pieces->processSrc(&small, k, &outSmall, m));
            for (unsigned c = 0; c < 3; ++c)
                y[c].insert(y[c].end(), outSmall.mData[c], outSmall.mData[c] + m);
            pos += k;
        }
        // Even the frame count has to agree: how many frames have come out depends on the input
        // fed so far, not on how it was divided.
        ASSERT_EQ(size_t(n), y[0].size());
        for (unsigned c = 0; c < 3; ++c)
            for (unsigned i = 0; i < n; ++i)
                ASSERT_EQ(outWhole.mData[c][i], y[c][i]) << c << " " << i;
    }
}

// Integer up-sampling, whatever the factor and the blocks, is the kernel's
// convolution with the zero-stuffed input: output r takes taps r mod L, r mod
// L + L, ... against frames r / L, r / L - 1, ...
template <typename T>
void checkIntegerUpSampling(double from, double to, int quality, double tolerance)
{
    SCOPED_TRACE(testing::Message() << from << " -> " << to << " q" << quality << " " << sizeof(T));
    constexpr unsigned kChannels = 3, kMax = 700, kFrames = 6000;
    auto src = makeSrc<T>(from, to, kMax, false, quality, kTNZSRCLinearPhase, kChannels);
    const int64_t L = int64_t(src->upFactor());
    // The expected sum below leaves out the down factor, so it is valid only when that factor is
    // 1.
    ASSERT_EQ(1.0, src->downFactor());
    const std::vector<double> h = src->kernel();
    std::vector<std::vector<float>> x(kChannels), y(kChannels);
    for (unsigned c = 0; c < kChannels; ++c)
        x[c] = sine(kFrames, 1000.0 * (c + 1) + 17, from, c);
    // Only channel 1 gets the impulse, which would show up if processing mixed neighbouring
    // channels.
    x[1][100] = 1.0f; // an impulse too
    TNZAudioBuffer<float> in(kChannels, kMax), out(kChannels, src->destMaxFrames());
    unsigned seed = 5;
    for (unsigned pos = 0; pos < kFrames;) {
        seed = seed * 1103515245u + 12345u;
        const unsigned k = std::min(kFrames - pos, 1 + (seed >> 10) % kMax);
        for (unsigned c = 0; c < kChannels; ++c)
            std::copy(x[c].begin() + pos, x[c].begin() + pos + k, in.mData[c]);
        unsigned n = 0;
        ASSERT_EQ(0, src->processSrc(&in, k, &out, n));
        for (unsigned c = 0; c < kChannels; ++c)
            y[c].insert(y[c].end(), out.mData[c], out.mData[c] + n);
        pos += k;
    }
    // An input frame yields its L outputs at once. The latency appears as quiet samples at the
    // start, not as missing frames.
    ASSERT_EQ(size_t(kFrames) * size_t(L), y[0].size());
    for (unsigned c = 0; c < kChannels; ++c)
        for (int64_t r = 0; r < int64_t(y[c].size()); ++r) {
            double expected = 0;
            // With L = 4 and r = 10, t is 2 and the taps 2, 6 and 10 meet the frames 2, 1 and 0.
            // The sum stops at the end of the kernel or at frame 0, as the history before the
            // first frame is silence.
            for (int64_t j = 0, t = r / L; r % L + j * L < int64_t(h.size()) && t - j >= 0; ++j)
                expected += h[size_t(r % L + j * L)] * double(x[c][size_t(t - j)]);
            // Zero-stuffing divides the level by L, so the result is scaled back up. The output is
            // stored as float even on the double path, so a small tolerance remains there too.
            ASSERT_NEAR(double(L) * expected, y[c][size_t(r)], tolerance) << c << " " << r;
        }
}

TEST(TNZSRC, IntegerUpSamplingIsTheKernelsConvolution)
{
    // The rates give the factors 4, 9 and 24 in float, then 2, 3 and 24 in double, which covers
    // odd and even ones.
    checkIntegerUpSampling<float>(48000, 192000, 0, 2e-6);
    checkIntegerUpSampling<float>(22050, 198450, 0, 2e-6);
    checkIntegerUpSampling<float>(8000, 192000, 5, 2e-6);
    checkIntegerUpSampling<double>(48000, 96000, 4, 2e-7);
    checkIntegerUpSampling<double>(16000, 48000, 0, 2e-7);
    checkIntegerUpSampling<double>(8000, 192000, 0, 2e-7);
}

namespace {

// FNV-1a over the bits of every output sample, channel after channel.
uint64_t outputDigest(const std::vector<std::vector<float>>& y)
{
    uint64_t h = 1469598103934665603ull;
    for (const auto& ch : y)
        for (float v : ch) {
            uint32_t bits;
            // Copying the bits makes the digest stricter than a comparison of values: 0.0 and -0.0
            // are equal as floats but hash differently. The bytes are then taken by shifting, so
            // the machine's byte order has no influence.
            std::memcpy(&bits, &v, sizeof bits);
            for (int b = 0; b < 4; ++b) {
                h ^= (bits >> (8 * b)) & 0xffu;
                h *= 1099511628211ull;
            }
        }
    return h;
}

// x converted in pieces of 1 ... `largest` frames by a converter set up for
// `maxFrames` (a large maximum makes it read its runs in place rather than
// from shifted copies of the history).
template <typename T>
std::vector<std::vector<float>> convertInPieces(double from, double to, int quality, const std::vector<std::vector<float>>& x,
                                                unsigned maxFrames, unsigned largest)
{
    const unsigned channels = unsigned(x.size()), frames = unsigned(x[0].size());
    auto src = makeSrc<T>(from, to, maxFrames, false, quality, kTNZSRCLinearPhase, channels);
    TNZAudioBuffer<float> in(channels, largest), out(channels, src->destMaxFrames());
    std::vector<std::vector<float>> y(channels);
    // Seeding with the piece limit makes the division repeatable and ties it to that limit. Two
    // runs with the same limit but different maxima get identical pieces and differ only in the
    // converter's internal layout.
    unsigned seed = largest;
    for (unsigned pos = 0; pos < frames;) {
        seed = seed * 1103515245u + 12345u;
        const unsigned n = std::min(frames - pos, 1 + (seed >> 10) % largest);
        for (unsigned c = 0; c < channels; ++c)
            std::copy(x[c].begin() + pos, x[c].begin() + pos + n, in.mData[c]);
        unsigned m = 0;
        EXPECT_EQ(0, src->processSrc(&in, n, &out, m));
        for (unsigned c = 0; c < channels; ++c)
            y[c].insert(y[c].end(), out.mData[c], out.mData[c] + m);
        pos += n;
    }
    return y;
}

}

// The general path's output, bit for bit, at non-integer, decimating and
// integer-down ratios, for one to three channels fed in uneven pieces, with
// runs read from shifted copies or in place. The double digests were taken
// from the converter before its inner products were regrouped; each output
// sums its taps in the same order whatever group, lane or block it falls in.
// (The float path's sums depend on whether the build fuses multiply-adds, so
// its ways are only compared with one another.)
TEST(TNZSRC, GeneralPathOutputIsPinned)
{
    struct Case {
        double from, to;
        int quality;
        unsigned channels;
        uint64_t digest;
    };
    // A digest depends on the kernel design and on the order of the additions as well as on the
    // input made below, so a change to any of these alters it even where the audible result is the
    // same.
    const Case cases[] = {
        {44100, 48000, 4, 2, 0xe684404b0c01de82ull},
        {96000, 44100, 4, 2, 0xcfe8d5c78621576aull},
        {44100, 96000, 4, 3, 0x81b21243a660cf22ull},
        {48000, 44100, 2, 1, 0xc27860943c2d7ce6ull},
        {96000, 48000, 4, 2, 0xd835e93b7a307b00ull},
        {22050, 48000, 1, 3, 0xee5ccfa2822b5de5ull},
    };
    constexpr unsigned kFrames = 20000, kMax = 1500, kHuge = 1u << 17;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.from << " -> " << k.to << " q" << k.quality << " x" << k.channels);
        std::vector<std::vector<float>> x(k.channels);
        unsigned seed = 7;
        for (unsigned c = 0; c < k.channels; ++c) {
            x[c] = sine(kFrames, 997.0 * (c + 1), k.from, c);
            for (float& v : x[c]) {
                seed = seed * 1103515245u + 12345u;
                // The shift leaves 23 bits, so the noise lies within a quarter of full scale and
                // the sum with the tone within 0.75. The seed runs on from channel to channel, so
                // their noise differs.
                v += float(int(seed >> 9) - (1 << 22)) / float(1 << 24);
            }
        }
        // The three double runs vary the pieces first and then the maximum, so a mismatch in just
        // one of them points to the block handling or to the way runs are read.
        EXPECT_EQ(k.digest, outputDigest(convertInPieces<double>(k.from, k.to, k.quality, x, kMax, kMax)));
        EXPECT_EQ(k.digest, outputDigest(convertInPieces<double>(k.from, k.to, k.quality, x, kMax, 61)));
        EXPECT_EQ(k.digest, outputDigest(convertInPieces<double>(k.from, k.to, k.quality, x, kHuge, kMax)));
        const uint64_t f = outputDigest(convertInPieces<float>(k.from, k.to, k.quality, x, kMax, kMax));
        EXPECT_EQ(f, outputDigest(convertInPieces<float>(k.from, k.to, k.quality, x, kMax, 61)));
        EXPECT_EQ(f, outputDigest(convertInPieces<float>(k.from, k.to, k.quality, x, kHuge, kMax)));
    }
}

namespace {

// Interleaved float samples of a sox command's output ("-t f32 -" last).
std::vector<float> soxSamples(const std::string& arguments)
{
    std::vector<float> samples;
    // The -R option makes sox use the same random numbers on each run. Its messages are discarded,
    // so a missing program or a bad effect shows only as too few samples, which the caller has to
    // check.
    FILE* pipe = popen(("sox -R " + arguments + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return samples;
    float buffer[4096];
    for (size_t n; (n = fread(buffer, sizeof(float), 4096, pipe)) > 0;)
        samples.insert(samples.end(), buffer, buffer + n);
    pclose(pipe);
    return samples;
}

// Fixed-output conversion of interleaved stereo in requests of `request`
// frames, as the offline jobs run it.
std::vector<std::vector<float>> convertFixed(const std::vector<float>& x, double from, double to, unsigned request,
                                             bool blocks, double* latency)
{
    TNZSRCP<double> src;
    EXPECT_EQ(0, src.setupPrepared(from, to, request, 2, TNZSRCP<double>::Quality4, TNZSRCP<double>::LinearPhase, false));
    // The switch is made after the set-up and before the first prepare. Here 0 means success,
    // whereas the TNZSRC method of the same name returns true. Without blocks the line compares 1
    // with 1 and calls nothing.
    EXPECT_EQ(blocks ? 0 : 1, blocks ? src.useBlockConvolution() : 1);
    *latency = src.getLatencyInSamps();
    const size_t frames = x.size() / 2;
    const size_t outputs = size_t(double(frames) * to / from);
    PlanarList in(2, src.getSourceLengthMax()), out(2, request);
    std::vector<std::vector<float>> y(2);
    size_t pos = 0;
    // Whole requests are collected, so the result can run past the computed length by up to one
    // request less a frame. Both ways of converting overshoot alike, which keeps their sizes
    // comparable.
    while (y[0].size() < outputs) {
        unsigned k = 0;
        EXPECT_EQ(0, src.prepare(request, k));
        EXPECT_LE(k, src.getSourceLengthMax());
        for (unsigned i = 0; i < k; ++i, ++pos)
            for (unsigned c = 0; c < 2; ++c)
                in.data[c][i] = pos < frames ? x[2 * pos + c] : 0.0f;
        // The list is allocated for the largest block, so the byte size is set anew for the k
        // frames valid in this call.
        for (unsigned c = 0; c < 2; ++c)
            audioBufferAt(in.list, c)->mDataByteSize = unsigned(k * sizeof(float));
        EXPECT_EQ(0, src.processPrepared(in.list, out.list));
        for (unsigned c = 0; c < 2; ++c)
            y[c].insert(y[c].end(), out.data[c].begin(), out.data[c].end());
    }
    return y;
}

// Distance in representable floats.
int64_t floatSteps(float a, float b)
{
    auto key = [](float f) {
        int32_t i;
        std::memcpy(&i, &f, sizeof i);
        // Float bit patterns grow with the magnitude, so negating the magnitude of negative values
        // puts all finite floats on one line. 1.0 and the next larger float are 1 apart, and both
        // zeros map to 0. The 64-bit result keeps the difference from overflowing.
        return i < 0 ? -int64_t(i & 0x7fffffff) : int64_t(i);
    };
    return std::llabs(key(a) - key(b));
}

}

// The offline block convolution gives the direct filter's output: on music-
// like and noise signals at least 99.5 % of the samples are the same and none
// is more than one float step away, with the same latency and frame counts,
// whatever the request size.
TEST(TNZSRC, BlockConvolutionMatchesTheDirectFilter)
{
    struct Case {
        double from, to;
        unsigned request;
        const char* signal; // sox effects after the rate and length
    };
    const char* const music = "synth 6 pluck C3 pluck E3 pluck G3 pluck C5 pinknoise vol 0.3 reverb 60 fade 0 6 2";
    const Case cases[] = {
        {44100, 48000, 4096, music},
        {44100, 48000, 256, "synth 6 whitenoise vol 0.9"},
        {96000, 44100, 4096, "synth 6 whitenoise vol 0.9"},
        {96000, 44100, 588, music},
        {48000, 44100, 1000, "synth 6 pinknoise vol 0.5 : synth 1 sine 1000 vol 0.8"},
        {96000, 48000, 4096, "synth 6 sine 100-47000 vol 0.9"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.from << " -> " << k.to << " by " << k.request << ": " << k.signal);
        const std::vector<float> x =
            soxSamples("-n -r " + std::to_string(int(k.from)) + " -c 2 -t f32 - " + k.signal);
        // Six seconds of stereo are 12 samples per unit of rate, so asking for more than 8 stops
        // the test early if sox is absent or failed, instead of comparing two empty streams.
        ASSERT_GT(x.size(), size_t(k.from) * 8);
        double directLatency = 0, blockLatency = 0;
        const auto direct = convertFixed(x, k.from, k.to, k.request, false, &directLatency);
        const auto blocks = convertFixed(x, k.from, k.to, k.request, true, &blockLatency);
        EXPECT_EQ(directLatency, blockLatency);
        EXPECT_EQ(std::floor(directLatency), directLatency);
        size_t equal = 0, total = 0;
        int64_t worst = 0;
        for (unsigned c = 0; c < 2; ++c) {
            ASSERT_EQ(direct[c].size(), blocks[c].size());
            for (size_t i = 0; i < direct[c].size(); ++i) {
                ++total;
                // Equality is judged on bits, so zeros of opposite sign lower the share of equal
                // samples although they count as no step apart.
                equal += std::memcmp(&direct[c][i], &blocks[c][i], sizeof(float)) == 0;
                worst = std::max(worst, floatSteps(direct[c][i], blocks[c][i]));
            }
        }
        EXPECT_GE(double(equal) / double(total), 0.995);
        EXPECT_LE(worst, 1);
    }
}

TEST(TNZSRC, BlockConvolutionOnlyWhereTheFilterAllowsIt)
{
    // Sets up a fresh converter for each question and returns whether it accepts block
    // convolution. The last argument selects the float instead of the double engine.
    auto blocks = [](double from, double to, int quality, bool single = false) {
        if (single)
            return makeSrc<float>(from, to, 512, true, quality)->useBlockConvolution();
        return makeSrc<double>(from, to, 512, true, quality)->useBlockConvolution();
    };
    // Quality 4 stops at 0.997 of the lower Nyquist, so nothing above it folds back at a level
    // that matters. Qualities 3 and 0 stop at 1.01 and 1.08, beyond it.
    EXPECT_TRUE(blocks(44100, 48000, 4));
    EXPECT_TRUE(blocks(96000, 44100, 4));
    EXPECT_FALSE(blocks(44100, 48000, 3)); // stop edge beyond the Nyquist: aliasing is part of the output
    EXPECT_FALSE(blocks(44100, 48000, 0));
    EXPECT_FALSE(blocks(44100, 48000, 4, true));
    EXPECT_FALSE(blocks(48000, 96000, 4)); // integer up-sampling keeps its own path
    EXPECT_FALSE(blocks(48000, 48000, 4));
    // These rates share only the factor 7 and reduce to 6857 / 6300, against 160 / 147 for 48000.
    EXPECT_FALSE(blocks(44100, 47999, 4)); // a grid far too fine
}
