// Sample-rate converter: quality figures and throughput of TNZSRCP against
// libsoxr and libsamplerate, measured in one run.
//
//   bench_src                   quality table, then the throughput benchmarks
//   bench_src --quality-only    the table only
//   bench_src --speed-only [Google Benchmark flags]
//   bench_src --benchmark_...   the throughput only, as with --speed-only
//                               (the tables take minutes and do not depend
//                               on what those flags choose)
//   bench_src --offline [reps]  quality 4 as the offline jobs run it (block
//                               convolution, fixed output of 4096 frames)
//                               against libsoxr VHQ and the direct filter,
//                               interleaved, processor time per repetition
//
// Quality is measured on coherent test signals: every tone lies on an exact
// FFT bin of both rates (bin width = gcd(rates) / 512), so a rectangular
// window shows no leakage. Rejection figures subtract the response to the
// input's own float32 rounding error (converted separately, scaled by 2^24),
// so they show the converter's filter rather than the float32 floor.

#include "plugin-builder/TNZSRCP/TNZSRCP.h"
#include "plugin-builder/externals/AudioHelpers/TNZSRC.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Selects the converter that convert and runThroughput drive. Tnz and TnzFloat are the same class
// template instantiated for double and for float; both take and return float32 samples here.
enum class Kind { Tnz, TnzFloat, Soxr, Samplerate };

// One row of the quality table or one throughput benchmark. The name is what gets printed, and the
// meaning of quality depends on kind: for Samplerate it is ignored, because the converter type is
// fixed at the call.
struct Engine {
    Kind kind;
    int quality;   // TNZ quality, or soxr recipe
    bool minPhase; // TNZ only
    std::string name;
    // Read only by convertTnz. runThroughput does not look at it, so setting it on an engine
    // registered there would change nothing.
    bool blocks = false; // TNZ double: the offline block convolution
};

// Input and output rate in Hz. gridFor converts them to whole numbers to take their greatest
// common divisor, so they must be integral.
struct Pair {
    double in, out;
};

const Pair kPairs[] = {{44100, 48000}, {48000, 44100}, {44100, 96000}, {96000, 44100}};

// Stop edge of a TNZ quality, as a fraction of the lower Nyquist.
double stopEdge(int q)
{
    // Values above 1 put the edge past the lower Nyquist, so part of the transition band may fold
    // back: with a lower rate of 44100, quality 1 gives 1.02 x 22050 = 22491 Hz. Quality 4 has its
    // edge just below Nyquist, at about 21984 Hz. Any other index is answered with exactly
    // Nyquist.
    const double s[] = {1.08, 1.02, 1.01, 1.01, 0.997, 1.09297052154195};
    return q >= 0 && q <= 5 ? s[q] : 1.0;
}

// Target attenuation in dB for a TNZ quality. Unlike stopEdge it indexes directly, so q must be
// within 0 to 5; a soxr recipe number must not be passed, which is why qualityTable asks for TNZ
// engines alone.
double tableAttenuation(int q)
{
    const double a[] = {126, 162, 168, 186, 192, 120};
    return a[q];
}

// ---------------------------------------------------------------- converters

struct ListOf1 {
    // A one-buffer mono list that points at the caller's samples without owning them, so the
    // vector behind data must outlive it and must not reallocate meanwhile. The size is in bytes:
    // 4096 frames become 16384.
    AudioBufferList list;
    explicit ListOf1(float* data, unsigned frames)
    {
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {1, unsigned(frames * sizeof(float)), data};
    }
};

// Streams x through a fresh converter in fixed blocks, keeps going with silence until the delayed
// tail is out, then cuts the latency off the front. The result therefore lines up with the input
// and has the length the rate ratio predicts, which measure relies on when it compares samples by
// time.
template <typename T>
std::vector<float> convertTnz(const Engine& e, const Pair& p, const std::vector<float>& x, double* latency)
{
    constexpr unsigned kBlock = 4096;
    TNZSRCP<T> src;
    // The short-circuit matters: block convolution is requested after setup has succeeded, and the
    // latency is read after both, so it belongs to the mode that will run.
    if (src.setup(p.in, kBlock, p.out, 1, typename TNZSRCP<T>::TNZSRCPQuality(e.quality),
                  e.minPhase ? TNZSRCP<T>::MinimumPhase : TNZSRCP<T>::LinearPhase, false)
            != 0
        || (e.blocks && src.useBlockConvolution() != 0)) {
        std::fprintf(stderr, "set-up failed\n");
        std::exit(1);
    }
    const double lat = src.getLatencyInSamps();
    if (latency)
        *latency = lat;
    // Truncated to whole frames. For 44100 to 48000, 150528 input frames give 163840 output
    // frames.
    const size_t expected = size_t(double(x.size()) * p.out / p.in);
    const size_t skip = size_t(std::llround(lat));
    std::vector<float> y, in(kBlock), out(src.getDestLengthMax() + 8);
    size_t pos = 0;
    // Runs until the latency as well as the wanted frames have been produced. Once x is used up n
    // is 0 and the block stays all zeros, which pushes the filter's tail out. The converter is
    // still given kBlock frames each time, so a short last piece is padded rather than passed as a
    // short block.
    while (y.size() < expected + skip) {
        const unsigned n = unsigned(std::min<size_t>(kBlock, pos < x.size() ? x.size() - pos : 0));
        std::fill(in.begin(), in.end(), 0.0f);
        if (n)
            std::copy(x.begin() + pos, x.begin() + pos + n, in.begin());
        pos += n;
        ListOf1 li(in.data(), kBlock), lo(out.data(), unsigned(out.size()));
        unsigned produced = 0;
        src.process(&li.list, kBlock, &lo.list, produced);
        y.insert(y.end(), out.begin(), out.begin() + produced);
    }
    // The loop above guarantees at least skip frames. Only a whole number of frames can be
    // dropped, so a fractional latency remains as a sub-frame offset and shows up in
    // Result::delay.
    y.erase(y.begin(), y.begin() + skip);
    y.resize(expected);
    return y;
}

// Converts the whole signal in one call and then drains the resampler. The 1024 spare frames give
// the output room beyond the expected length; the final resize trims it, or leaves zeros at the
// end if fewer frames came out.
std::vector<float> convertSoxr(const Engine& e, const Pair& p, const std::vector<float>& x)
{
    soxr_quality_spec_t q = soxr_quality_spec(e.quality, 0);
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_error_t err = nullptr;
    soxr_t s = soxr_create(p.in, p.out, 1, &err, &io, &q, nullptr);
    const size_t expected = size_t(double(x.size()) * p.out / p.in);
    std::vector<float> y(expected + 1024);
    size_t done = 0, used = 0;
    soxr_process(s, x.data(), x.size(), &used, y.data(), y.size(), &done);
    size_t total = done;
    while (total < expected) {
        // A null input tells soxr that the signal has ended, so it releases the samples still held
        // in its filters. A call that yields nothing ends the loop, which would otherwise never
        // finish if the output fell short of the expected length.
        soxr_process(s, nullptr, 0, nullptr, y.data() + total, y.size() - total, &done);
        if (!done)
            break;
        total += done;
    }
    soxr_delete(s);
    y.resize(expected);
    return y;
}

// One-shot conversion of a mono signal. The ratio is output over input, about 1.088 for 44100 to
// 48000, and y starts as zeros, so frames the library does not write read as silence.
std::vector<float> convertSamplerate(const Pair& p, const std::vector<float>& x)
{
    const size_t expected = size_t(double(x.size()) * p.out / p.in);
    std::vector<float> y(expected + 1024);
    SRC_DATA d{};
    d.data_in = x.data();
    d.input_frames = long(x.size());
    d.data_out = y.data();
    d.output_frames = long(y.size());
    d.src_ratio = p.out / p.in;
    d.end_of_input = 1;
    src_simple(&d, SRC_SINC_BEST_QUALITY, 1);
    y.resize(expected);
    return y;
}

// Common entry for the measurements; each call builds a new converter, so no filter state leaks
// from one signal to the next. Only the TNZ branches write latency, so for the other engines the
// caller's variable keeps its value and the table prints 0.
std::vector<float> convert(const Engine& e, const Pair& p, const std::vector<float>& x, double* latency = nullptr)
{
    switch (e.kind) {
    case Kind::Tnz:
        return convertTnz<double>(e, p, x, latency);
    case Kind::TnzFloat:
        return convertTnz<float>(e, p, x, latency);
    case Kind::Soxr:
        return convertSoxr(e, p, x);
    case Kind::Samplerate:
        return convertSamplerate(p, x);
    }
    return {};
}

// H{s} for an exact signal s: H{float(s)} + H{float((s - float(s)) * 2^24)} / 2^24.
std::vector<double> convertClean(const Engine& e, const Pair& p, const std::vector<double>& s)
{
    // This relies on the converter being linear. For samples below 1 in magnitude the rounding
    // error is at most 2^-25, so scaling by 2^24 brings it to at most 0.5, a level float32
    // represents well. Multiplying and dividing by a power of two adds no rounding of its own. The
    // price is two conversions per signal.
    std::vector<float> xf(s.size()), ef(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        xf[i] = float(s[i]);
        ef[i] = float((s[i] - double(xf[i])) * 16777216.0);
    }
    const std::vector<float> y1 = convert(e, p, xf), y2 = convert(e, p, ef);
    std::vector<double> y(y1.size());
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = double(y1[i]) + double(y2[i]) / 16777216.0;
    return y;
}

// ---------------------------------------------------------------- analysis

struct Grid {
    double df;      // bin width, Hz
    size_t nOut;    // analysis window, output frames
    size_t margin;  // output frames skipped before the window
    size_t inFrames;
};

Grid gridFor(const Pair& p)
{
    // Worked through for 44100 to 48000: g is 300, df is 300 / 512 = 0.5859375 Hz and nOut is 160
    // x 512 = 81920 frames. One input period is 147 x 512 = 75264 frames; 90317 are needed, so
    // inFrames is rounded up to two periods, 150528.
    const long g = std::gcd(long(p.in), long(p.out));
    Grid gr;
    gr.df = double(g) / 512;
    gr.nOut = size_t(p.out / double(g)) * 512;
    // Counted on both sides of the window when the input length is worked out, which keeps the
    // start-up of the filter and the end of the signal outside the analysed frames. A filter with
    // a longer response than this would need a larger margin.
    gr.margin = 8192;
    // A whole number of periods of the grid, so that multitones can be
    // synthesized by one inverse FFT.
    const size_t period = size_t(p.in / double(g)) * 512;
    const size_t need = size_t(std::ceil(double(gr.nOut + 2 * gr.margin) * p.in / p.out));
    gr.inFrames = (need + period - 1) / period * period;
    return gr;
}

// Amplitude spectrum (peak amplitude per bin) of y[start, start + n).
std::vector<double> kaiserWindow(size_t n, double beta)
{
    // The window is I0(beta x sqrt(1 - t^2)) / I0(beta) with t running from -1 to 1, so it is 1 in
    // the middle and 1 / I0(beta) at both ends. The max keeps a rounding error from putting a
    // negative number under the root. n must be at least 2.
    std::vector<double> w(n);
    const double i0 = std::cyl_bessel_i(0.0, beta);
    for (size_t i = 0; i < n; ++i) {
        const double t = 2.0 * double(i) / double(n - 1) - 1.0;
        w[i] = std::cyl_bessel_i(0.0, beta * std::sqrt(std::max(0.0, 1 - t * t))) / i0;
    }
    return w;
}

// Returns the peak amplitude per bin for n samples from start; the caller must make sure that
// start + n does not pass the end of y. A sine of amplitude A on an exact bin has magnitude A x n
// / 2 in the transform, so the factor 2 / wsum gives A back; with a window its sum takes the place
// of n. The factor 2 does not suit the DC and Nyquist bins, which read twice their value.
template <typename T>
std::vector<double> amplitudes(const std::vector<T>& y, size_t start, size_t n, const std::vector<double>* window = nullptr)
{
    std::vector<double> in(n);
    const double wsum = window ? std::accumulate(window->begin(), window->end(), 0.0) : double(n);
    for (size_t i = 0; i < n; ++i)
        in[i] = double(y[start + i]) * (window ? (*window)[i] : 1.0);
    std::vector<std::complex<double>> out(n / 2 + 1);
    // FFTW_ESTIMATE leaves the arrays untouched while planning, so the input may be filled
    // beforehand. A measuring planner flag would overwrite it, and the plan would then have to be
    // made before the samples are copied in.
    fftw_plan plan = fftw_plan_dft_r2c_1d(int(n), in.data(), reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<double> a(out.size());
    for (size_t k = 0; k < a.size(); ++k)
        a[k] = std::abs(out[k]) * 2 / wsum;
    return a;
}

// For amplitude ratios, not energies. The floor turns a ratio of 0 into -600 dB instead of minus
// infinity; a rejection of 600 is then shown as n/a by qualityTable.
double db(double ratio) { return 20 * std::log10(std::max(ratio, 1e-30)); }

// A sine on the measurement grid: its frequency is bin x Grid::df, whatever the sample rate, and
// its phase is in radians.
struct Tone {
    size_t bin;
    double amp, phase;
};

// Costs tones times frames, which is fine for a few dozen tones. The noise test, with 8525 tones
// for 44100 to 48000, builds its signal by inverse FFT instead.
std::vector<double> synth(const std::vector<Tone>& tones, const Grid& g, double rate, size_t frames)
{
    std::vector<double> s(frames, 0.0);
    for (const Tone& t : tones) {
        const double w = 2 * M_PI * double(t.bin) * g.df / rate;
        for (size_t i = 0; i < frames; ++i)
            s[i] += t.amp * std::sin(w * double(i) + t.phase);
    }
    return s;
}

// Distinct bins for `count` frequencies spread (log or linear) over [lo, hi].
std::vector<size_t> bins(double lo, double hi, int count, bool logSpaced, const Grid& g)
{
    std::vector<size_t> b;
    for (int i = 0; i < count; ++i) {
        const double t = count > 1 ? double(i) / (count - 1) : 0;
        const double f = logSpaced ? lo * std::pow(hi / lo, t) : lo + (hi - lo) * t;
        const size_t k = size_t(std::llround(f / g.df));
        if (b.empty() || k != b.back())
            b.push_back(k);
    }
    return b;
}

// Finds where an input bin lands after sampling at the output rate. For 48000 to 44100 the output
// rate is 75264 bins wide, so bin 40000 (23437.5 Hz) is above half of it and folds to 35264, which
// is 44100 - 23437.5 = 20662.5 Hz.
size_t foldBin(size_t k, const Pair& p, const Grid& g)
{
    const size_t fs = size_t(std::llround(p.out / g.df));
    k %= fs;
    return k > fs / 2 ? fs - k : k;
}

// Signs differ between the figures: the two rejections are positive, larger being better, while
// alias, thdn and residual are levels relative to the signal, lower being better. alias is NaN
// where the sweep is not run.
struct Result {
    double ripple = 0;    // dB peak to peak, 20 Hz - 20 kHz
    double stopS = 0;     // worst rejection at or above the stop edge (dB, positive)
    double stopNyq = 0;   // worst rejection at or above the lower Nyquist
    double alias = 0;     // sweep energy folded back / imaged (dB)
    double thdn = 0;      // 997 Hz at -1 dBFS, float I/O, 20 Hz - 20 kHz (dB)
    double residual = 0;  // noise-like multitone, float I/O (dB)
    double delay = 0;     // impulse peak minus its ideal position (output frames)
    double latency = 0;   // reported
};

// Runs the separate tests for one converter and one rate pair. They share the grid and one random
// generator with a fixed seed, so a rerun draws the same phases, but adding or removing a draw
// changes the phases of the tests that follow.
Result measure(const Engine& e, const Pair& p)
{
    Result r;
    const Grid g = gridFor(p);
    const double lowerNyq = std::min(p.in, p.out) / 2;
    const bool up = p.out > p.in;
    // Converters other than TNZ have no table of edges and are judged from the Nyquist itself, so
    // their two rejection columns are equal.
    const double sEdge = e.kind == Kind::Tnz || e.kind == Kind::TnzFloat ? stopEdge(e.quality) : 1.0;
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> phase(0, 2 * M_PI);

    // Pass band: 48 tones from 20 Hz to 20 kHz.
    {
        std::vector<Tone> tones;
        // With amplitude 0.9 / 48 the sum of the tones cannot exceed 0.9, whatever their phases,
        // so the input never passes full scale.
        for (size_t k : bins(20, 20000, 48, true, g))
            tones.push_back({k, 0.9 / 48, phase(rng)});
        const std::vector<double> y = convertClean(e, p, synth(tones, g, p.in, g.inFrames));
        const std::vector<double> a = amplitudes(y, g.margin, g.nOut);
        double lo = 1e9, hi = -1e9;
        for (const Tone& t : tones) {
            // Output over input amplitude is the gain at that tone. Magnitudes alone enter, so
            // neither delay nor phase response influences the ripple.
            lo = std::min(lo, a[t.bin] / t.amp);
            hi = std::max(hi, a[t.bin] / t.amp);
        }
        r.ripple = db(hi / lo);
    }
    // Images when up-sampling: one tone at a time (-1 dBFS) off the bin grid
    // and a Kaiser window (beta 38): a coherent tone would turn the float32
    // rounding of the output into harmonics on exact bins, some of them on
    // the images; off the grid that rounding spreads as noise (about -195 dB
    // per bin). Every product j x input rate +- f up to the oversampled
    // Nyquist is read (peak within its window lobe) where it folds into the
    // output band; a tone above the stop edge counts itself.
    if (up) {
        // The output rate over the common divisor is the up-sampling factor. For 44100 to 48000 it
        // is 160, so the limit is 44100 x 160 / 2 = 3528000 Hz.
        const long g0 = std::gcd(long(p.in), long(p.out));
        const double limit = p.in * double(p.out / double(g0)) / 2;
        // Half-width in bins searched around a product. The main lobe of a Kaiser window with beta
        // 38 reaches its first zero about 12.1 bins from the centre, so 16 covers it wherever the
        // frequency falls between two bins.
        const size_t lobe = 16;
        const std::vector<double> w = kaiserWindow(g.nOut, 38);
        double worstS = 0, worstN = 0;
        const double nyqIn = p.in / 2;
        for (double f0 : {997.0, 5000.0, 10000.0, 15000.0, 19000.0, 20000.0, 0.95 * nyqIn, 0.99 * nyqIn, 0.995 * nyqIn}) {
            const double f = f0 + 0.414213562 * g.df;
            const double amp = std::pow(10, -1 / 20.0), ph = phase(rng);
            std::vector<double> x(g.inFrames);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = amp * std::sin(2 * M_PI * f * double(i) / p.in + ph);
            const std::vector<double> y = convertClean(e, p, x);
            const std::vector<double> a = amplitudes(y, g.margin, g.nOut, &w);
            // Folds a frequency in Hz into the output band. The image of 997 Hz at 44100 - 997 =
            // 43103 Hz appears at 48000 - 43103 = 4897 Hz.
            auto fold = [&](double fr) {
                fr = std::fmod(fr, p.out);
                return fr > p.out / 2 ? p.out - fr : fr;
            };
            auto consider = [&](double unfolded) {
                const double fb = fold(unfolded) / g.df;
                // A product that folds to within two lobe widths of the tone would pick up the
                // tone's own lobe and report it as an image, so it is left out. The first
                // condition lets the tone itself through.
                if (unfolded != f && std::fabs(fb - f / g.df) < 2 * lobe)
                    return;
                double peak = 0;
                const long c = std::lround(fb);
                for (long k = std::max(0L, c - long(lobe)); k <= std::min(long(a.size()) - 1, c + long(lobe)); ++k)
                    peak = std::max(peak, a[size_t(k)]);
                const double rel = peak / amp;
                // The unfolded frequency decides which limit applies, because that is where the
                // filter had to reject it; the folded one merely says where to read it.
                if (unfolded >= sEdge * lowerNyq)
                    worstS = std::max(worstS, rel);
                if (unfolded >= lowerNyq)
                    worstN = std::max(worstN, rel);
            };
            consider(f);
            // The two products around each multiple of the input rate are tested apart, since the
            // upper one can pass the limit while the lower does not. For 44100 to 48000, j runs to
            // 80 and the last multiple contributes its lower product alone, which makes 159
            // products per tone.
            for (double j = 1; j * p.in - f <= limit; ++j) {
                consider(j * p.in - f);
                if (j * p.in + f <= limit)
                    consider(j * p.in + f);
            }
        }
        r.stopS = -db(worstS);
        r.stopNyq = -db(worstN);
    }
    // Stop band when down-sampling: 64 tones from the lower stop edge to the input Nyquist.
    if (!up) {
        std::vector<Tone> tones;
        // Starts one bin above Nyquist, or above the stop edge if that is lower, as at quality 4.
        // Where the edge is above Nyquist, tones between the two count towards stopNyq but not
        // towards stopS.
        const double lo = std::min(sEdge, 1.0) * lowerNyq + g.df, hi = 0.999 * p.in / 2;
        std::vector<size_t> used;
        for (size_t k : bins(lo, hi, 64, false, g)) {
            // Two tones that fold onto one output bin could not be told apart, so the first is
            // kept. For 96000 to 44100, 40500 Hz and 47700 Hz both land on 3600 Hz. Fewer than 64
            // tones may remain; their amplitude stays the same.
            const size_t alias = foldBin(k, p, g);
            if (std::find(used.begin(), used.end(), alias) != used.end())
                continue;
            used.push_back(alias);
            tones.push_back({k, 0.9 / 64, phase(rng)});
        }
        const std::vector<double> y = convertClean(e, p, synth(tones, g, p.in, g.inFrames));
        const std::vector<double> a = amplitudes(y, g.margin, g.nOut);
        double worstS = 0, worstN = 0;
        for (const Tone& t : tones) {
            const double rel = a[foldBin(t.bin, p, g)] / t.amp;
            if (double(t.bin) * g.df >= sEdge * lowerNyq)
                worstS = std::max(worstS, rel);
            if (double(t.bin) * g.df >= lowerNyq)
                worstN = std::max(worstN, rel);
        }
        r.stopS = -db(worstS);
        r.stopNyq = -db(worstN);
    }
    // Sweep. Down-sampling: a sweep over the band that must be removed (from
    // the output Nyquist up); all that comes out is alias, given relative to
    // the sweep. Up-sampling: a sweep from 20 Hz to 20 kHz, compared with the
    // ideal sweep at the new rate; the difference (images, pass-band error,
    // timing) relative to the sweep.
    if (!(up && e.minPhase)) {
        // Up-sampling is compared sample by sample with an ideal sweep, which requires the same
        // delay at all frequencies. A minimum-phase filter does not have that, and its phase would
        // swamp the images, so that case is skipped. When down-sampling the ideal is silence and
        // phase does not matter.
        const double f0 = up ? 20 : lowerNyq, f1 = up ? 20000 : 0.999 * p.in / 2;
        const double dur = double(g.inFrames) / p.in;
        // The argument is the integral of a frequency that rises linearly from f0 to f1 over dur;
        // putting the momentary frequency times t there would sweep to twice the intended span.
        auto sweepAt = [&](double t) { return 0.5 * std::sin(2 * M_PI * (f0 * t + (f1 - f0) * t * t / (2 * dur))); };
        std::vector<double> s(g.inFrames);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = sweepAt(double(i) / p.in);
        const std::vector<double> y = convertClean(e, p, s);
        double err = 0, ref = 0;
        for (size_t i = g.margin; i < g.margin + g.nOut; ++i) {
            const double ideal = up ? sweepAt(double(i) / p.out) : 0.0;
            err += (y[i] - ideal) * (y[i] - ideal);
            // The mean square of a sine of amplitude 0.5 is 0.5^2 / 2 = 0.125, so the reference is
            // the sweep's nominal energy and does not depend on the converter.
            ref += 0.125;
        }
        r.alias = 10 * std::log10(std::max(err / ref, 1e-40));
    } else {
        r.alias = NAN;
    }
    // THD+N: one tone near 997 Hz at -1 dBFS through float32 input and output.
    {
        // Moved to the nearest bin so that no window is needed: with a bin width of 0.5859375 Hz
        // that is bin 1702, or 997.27 Hz.
        const size_t k0 = size_t(std::llround(997 / g.df));
        std::vector<double> s = synth({{k0, std::pow(10, -1 / 20.0), 0.3}}, g, p.in, g.inFrames);
        const std::vector<float> x(s.begin(), s.end());
        // Uses convert rather than convertClean, because the float32 rounding is meant to be part
        // of this figure.
        const std::vector<float> y = convert(e, p, x);
        const std::vector<double> a = amplitudes(y, g.margin, g.nOut);
        double noise = 0;
        // Whatever lies between 20 Hz and 20 kHz outside the tone's bin counts, harmonics and
        // noise alike. The sum is of squared amplitudes, hence the factor 10 in the logarithm
        // below.
        for (size_t k = size_t(20 / g.df); k <= size_t(20000 / g.df); ++k)
            if (k != k0)
                noise += a[k] * a[k];
        r.thdn = 10 * std::log10(noise / (a[k0] * a[k0]));
    }
    // White noise: random-phase tones on every fourth bin from 20 Hz to 20 kHz
    // (-12 dBFS RMS); the empty bins show what the conversion added.
    {
        std::vector<Tone> tones;
        const size_t k1 = size_t(20000 / g.df);
        size_t count = 0;
        for (size_t k = size_t(20 / g.df) + 1; k <= k1; k += 4)
            ++count;
        const double amp = 0.25 * std::sqrt(2.0 / double(count));
        for (size_t k = size_t(20 / g.df) + 1; k <= k1; k += 4)
            tones.push_back({k, amp, phase(rng)});
        // Summed by one inverse FFT: the input is a whole number of periods.
        const size_t n = g.inFrames;
        std::vector<std::complex<double>> spec(n / 2 + 1);
        std::vector<double> s(n, 0.0);
        for (const Tone& t : tones) {
            // The transform length is the whole input, which may hold several periods of the grid,
            // so the bin number has to be scaled. With two periods, as for 44100 to 48000, grid
            // bin 35 is bin 70 here. It comes out whole because inFrames is a multiple of the
            // period.
            const size_t kin = size_t(std::llround(double(t.bin) * g.df * double(n) / p.in));
            spec[kin] = std::polar(t.amp * double(n) / 2, t.phase - M_PI / 2);
        }
        fftw_plan plan = fftw_plan_dft_c2r_1d(int(n), reinterpret_cast<fftw_complex*>(spec.data()), s.data(), FFTW_ESTIMATE);
        fftw_execute(plan);
        fftw_destroy_plan(plan);
        const std::vector<float> x(s.begin(), s.end());
        const std::vector<float> y = convert(e, p, x);
        const std::vector<double> a = amplitudes(y, g.margin, g.nOut);
        double sig = 0, noise = 0;
        size_t noiseBins = 0, allBins = 0;
        for (size_t k = size_t(20 / g.df) + 1; k <= k1; ++k, ++allBins) {
            // Must use the same first bin and step as the loops that placed the tones; otherwise
            // signal bins would be counted as noise.
            if ((k - (size_t(20 / g.df) + 1)) % 4 == 0)
                sig += a[k] * a[k];
            else {
                noise += a[k] * a[k];
                ++noiseBins;
            }
        }
        // Noise can be seen in the empty bins alone, about three in four, so it is scaled up by
        // allBins / noiseBins, about 4/3, to estimate what the whole band holds.
        r.residual = 10 * std::log10(noise * double(allBins) / double(noiseBins) / sig);
    }
    // Impulse: where does a unit impulse come out, against its ideal place?
    {
        const long g0 = std::gcd(long(p.in), long(p.out));
        // Chosen so that the ideal position is a whole output frame: for 44100 to 48000, input
        // frame 147 x 40 = 5880 corresponds to output frame 160 x 40 = 6400.
        const size_t n0 = size_t(p.in / double(g0)) * 40;
        std::vector<float> x(g.inFrames, 0.0f);
        x[n0] = 1.0f;
        // This call is also what fills in the reported latency. convertTnz has already removed
        // that latency from y, so the offset found below is what remains after compensation.
        const std::vector<float> y = convert(e, p, x, &r.latency);
        const size_t ideal = size_t(double(n0) * p.out / p.in);
        size_t peak = 0;
        for (size_t i = 1; i < y.size(); ++i)
            if (std::fabs(y[i]) > std::fabs(y[peak]))
                peak = i;
        double frac = 0;
        if (peak > 0 && peak + 1 < y.size()) {
            // Fits a parabola through the peak and its neighbours to place it between frames. With
            // 0.5, 1 and 0.7 the offset is 0.5 x (0.5 - 0.7) / (0.5 - 2 + 0.7) = +0.125, towards
            // the larger neighbour. At either end of y there is no neighbour and the whole frame
            // is used.
            const double a = y[peak - 1], b = y[peak], c = y[peak + 1];
            const double den = a - 2 * b + c;
            frac = den != 0 ? 0.5 * (a - c) / den : 0;
        }
        r.delay = double(peak) + frac - double(ideal);
    }
    return r;
}

// The rows of the quality table for one conversion, in printing order.
std::vector<Engine> qualityEngines()
{
    std::vector<Engine> v;
    for (int q = 0; q <= 5; ++q)
        v.push_back({Kind::Tnz, q, false, "TNZSRCP<double> q" + std::to_string(q)});
    v.push_back({Kind::Tnz, 4, false, "TNZSRCP<double> q4 offline (FFT)", true});
    v.push_back({Kind::Tnz, 4, true, "TNZSRCP<double> q4 min-phase"});
    v.push_back({Kind::TnzFloat, 4, false, "TNZSRCP<float> q4"});
    v.push_back({Kind::Soxr, SOXR_VHQ, false, "libsoxr VHQ"});
    v.push_back({Kind::Samplerate, 0, false, "libsamplerate best sinc"});
    return v;
}

void qualityTable()
{
    std::printf("| conversion | converter | ripple 20 Hz-20 kHz (dB p-p) | rejection >= stop edge (dB) | rejection >= Nyquist (dB) "
                "| target A (dB) | sweep: alias (down) / residual (up) (dB) | THD+N 997 Hz (dB) | noise residual (dB) | latency (frames) | impulse offset (frames) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Pair& p : kPairs) {
        for (const Engine& e : qualityEngines()) {
            const Result r = measure(e, p);
            const bool tnz = e.kind == Kind::Tnz || e.kind == Kind::TnzFloat;
            const std::string target = tnz ? std::to_string(int(tableAttenuation(e.quality))) : "-";
            // NaN marks a sweep that was not run, and a value above 500 comes from the floor in
            // db, meaning nothing at all was found; neither is a real figure.
            auto fmt = [](double v, const char* f) {
                char b[32];
                if (std::isnan(v) || v > 500)
                    return std::string("n/a");
                std::snprintf(b, sizeof b, f, v);
                return std::string(b);
            };
            std::printf("| %.1f -> %.1f kHz | %s | %.6f | %s | %s | %s | %s | %.1f | %.1f | %.1f | %s |\n", p.in / 1000, p.out / 1000,
                        e.name.c_str(), r.ripple, fmt(r.stopS, "%.1f").c_str(), fmt(r.stopNyq, "%.1f").c_str(), target.c_str(),
                        fmt(r.alias, "%.1f").c_str(), r.thdn, r.residual, r.latency, e.minPhase ? "n/a" : fmt(r.delay, "%+.3f").c_str());
            // One row can take long to measure, so it is pushed out at once, also when the output
            // goes to a file or pipe.
            std::fflush(stdout);
        }
    }
}

// ---------------------------------------------------------------- throughput

// One second of stereo noise per iteration, in blocks of 1024 frames.
void runThroughput(benchmark::State& state, Engine e, Pair p)
{
    // Signals, buffers and converter are prepared outside the timed loops, so set-up is not
    // measured. The converter is not reset between iterations, which makes them one continuous
    // stream.
    constexpr unsigned kBlock = 1024;
    const size_t frames = size_t(p.in);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> l(frames), r(frames), inter(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        l[i] = u(rng);
        r[i] = u(rng);
        inter[2 * i] = l[i];
        inter[2 * i + 1] = r[i];
    }
    // Output room per block: for 44100 to 48000 it is 1114 + 64 = 1178 frames, the 64 allowing for
    // blocks that yield more than the average.
    const unsigned outCap = unsigned(kBlock * p.out / p.in) + 64;
    std::vector<float> ol(outCap), orr(outCap), ointer(2 * outCap);
    auto tnzLoop = [&](auto& src) {
        // AudioBufferList ends in an array declared with a single element, so a list of two
        // buffers needs raw storage larger than the struct.
        std::vector<unsigned char> li(sizeof(AudioBufferList) + 2 * sizeof(AudioBuffer)), lo(li.size());
        auto* in = reinterpret_cast<AudioBufferList*>(li.data());
        auto* out = reinterpret_cast<AudioBufferList*>(lo.data());
        in->mNumberBuffers = out->mNumberBuffers = 2;
        for (auto _ : state) {
            for (size_t pos = 0; pos < frames; pos += kBlock) {
                // The last block is usually short: 44100 frames are 43 blocks of 1024 and one of
                // 68.
                const unsigned n = unsigned(std::min<size_t>(kBlock, frames - pos));
                *audioBufferAt(in, 0) = {1, unsigned(n * 4), l.data() + pos};
                *audioBufferAt(in, 1) = {1, unsigned(n * 4), r.data() + pos};
                *audioBufferAt(out, 0) = {1, outCap * 4, ol.data()};
                *audioBufferAt(out, 1) = {1, outCap * 4, orr.data()};
                unsigned produced = 0;
                src.process(in, n, out, produced);
                benchmark::DoNotOptimize(ol.data());
            }
        }
    };
    if (e.kind == Kind::Tnz || e.kind == Kind::TnzFloat) {
        auto setup = [&](auto& src) {
            using S = std::remove_reference_t<decltype(src)>;
            return src.setup(p.in, kBlock, p.out, 2, typename S::TNZSRCPQuality(e.quality),
                             e.minPhase ? S::MinimumPhase : S::LinearPhase, false);
        };
        if (e.kind == Kind::Tnz) {
            TNZSRCP<double> src;
            setup(src);
            tnzLoop(src);
        } else {
            TNZSRCP<float> src;
            setup(src);
            tnzLoop(src);
        }
    } else if (e.kind == Kind::Soxr) {
        soxr_quality_spec_t q = soxr_quality_spec(e.quality, 0);
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        soxr_error_t err = nullptr;
        soxr_t s = soxr_create(p.in, p.out, 2, &err, &io, &q, nullptr);
        for (auto _ : state) {
            for (size_t pos = 0; pos < frames; pos += kBlock) {
                const size_t n = std::min<size_t>(kBlock, frames - pos);
                // The _S sample formats chosen above mean split channels, so soxr takes an array
                // of channel pointers instead of one interleaved buffer.
                const float* ins[2] = {l.data() + pos, r.data() + pos};
                float* outs[2] = {ol.data(), orr.data()};
                size_t used = 0, done = 0;
                soxr_process(s, ins, n, &used, outs, outCap, &done);
                benchmark::DoNotOptimize(ol.data());
            }
        }
        soxr_delete(s);
    } else {
        int err = 0;
        SRC_STATE* s = src_new(SRC_SINC_BEST_QUALITY, 2, &err);
        for (auto _ : state) {
            for (size_t pos = 0; pos < frames;) {
                SRC_DATA d{};
                d.data_in = inter.data() + 2 * pos;
                d.input_frames = long(std::min<size_t>(kBlock, frames - pos));
                d.data_out = ointer.data();
                d.output_frames = long(outCap);
                d.src_ratio = p.out / p.in;
                src_process(s, &d);
                // libsamplerate may take fewer frames than offered, so the position moves by what
                // it reports as used. The samples are interleaved stereo, hence the 2 x pos above.
                pos += size_t(d.input_frames_used);
                benchmark::DoNotOptimize(ointer.data());
            }
        }
        src_delete(s);
    }
    // An iteration converts one second of audio, so iterations per second is the speed as a
    // multiple of real time.
    state.counters["xRealTime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void registerThroughput()
{
    const Pair pairs[] = {{44100, 48000}, {96000, 44100}, {48000, 96000}};
    std::vector<Engine> engines;
    for (int q = 0; q <= 5; ++q)
        engines.push_back({Kind::Tnz, q, false, "TNZSRCP<double>/q" + std::to_string(q)});
    for (int q = 0; q <= 5; ++q)
        engines.push_back({Kind::TnzFloat, q, false, "TNZSRCP<float>/q" + std::to_string(q)});
    engines.push_back({Kind::Soxr, SOXR_HQ, false, "libsoxr/HQ"});
    engines.push_back({Kind::Soxr, SOXR_VHQ, false, "libsoxr/VHQ"});
    engines.push_back({Kind::Samplerate, 0, false, "libsamplerate/best"});
    for (const Pair& p : pairs)
        for (const Engine& e : engines) {
            const std::string name = "stereo_" + std::to_string(int(p.in)) + "_to_" + std::to_string(int(p.out)) + "/" + e.name;
            // The engine and the pair are copied into the registered benchmark, which matters
            // because both lists here are gone by the time main runs the benchmarks.
            benchmark::RegisterBenchmark(name.c_str(), runThroughput, e, p)->Unit(benchmark::kMillisecond)->MinTime(0.5);
        }
}

// The designed kernels themselves, analysed in double precision: what the
// float32 interface hides below about -185 dB.
void designTable()
{
    std::printf("\n| conversion | quality | kernel taps | stopband from stop edge (dB) | target A (dB) | ripple to pass edge (dB p-p) |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Pair& p : kPairs)
        for (int q = 0; q <= 5; ++q)
            for (bool mp : {false, true}) {
                if (mp && q != 4)
                    continue;
                TNZSRC<double> src;
                unsigned n = 1024;
                src.setup(p.in, &n, p.out, nullptr, 1, TNZSRCQuality(q), mp ? kTNZSRCMinimumPhase : kTNZSRCLinearPhase, false);
                const std::vector<double> h = src.kernel();
                // Zero-padded to a power of two at least eight times the kernel length, so the
                // response is sampled finely enough to catch peaks between the natural bins. A
                // kernel of 1000 taps would get 8192 points.
                size_t size = 1;
                while (size < 8 * h.size())
                    size <<= 1;
                std::vector<double> in(size, 0.0);
                std::copy(h.begin(), h.end(), in.begin());
                std::vector<std::complex<double>> out(size / 2 + 1);
                fftw_plan plan = fftw_plan_dft_r2c_1d(int(size), in.data(), reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
                fftw_execute(plan);
                fftw_destroy_plan(plan);
                const double lower = std::min(p.in, p.out), oversampled = p.in * src.upFactor();
                // Pass edge as a fraction of the lower Nyquist. For quality 0 it is 20 kHz, since
                // 40000 / lower equals 20000 / (lower / 2), but not less than 0.8; with a lower
                // rate of 44100 that is about 0.907.
                const double d = q == 0 ? std::max(40000 / lower, 0.8) : (q == 5 ? 0.9070294784580499 : 0.93);
                double stop = 0, lo = 1e9, hi = 0;
                for (size_t k = 0; k < out.size(); ++k) {
                    // The kernel runs at the oversampled rate, so bin k is k / size of that rate;
                    // dividing by half the lower rate puts it on the same scale as stopEdge and d.
                    const double f = double(k) / double(size) * oversampled / (lower / 2);
                    const double m = std::abs(out[k]);
                    // The stop band is taken as the plain magnitude of the kernel's response, not
                    // relative to its pass band. Ripple is a ratio of two magnitudes and does not
                    // depend on the kernel's scale.
                    if (f >= stopEdge(q))
                        stop = std::max(stop, m);
                    if (f <= d) {
                        lo = std::min(lo, m);
                        hi = std::max(hi, m);
                    }
                }
                std::printf("| %.1f -> %.1f kHz | q%d%s | %d | %.1f | %d | %.2g |\n", p.in / 1000, p.out / 1000, q,
                            mp ? " min-phase" : "", src.kernelLength(), -db(stop), int(tableAttenuation(q)) + (mp ? 12 : 0), db(hi / lo));
                std::fflush(stdout);
            }
}

// Filter design time (set-up) of the slowest configurations.
void designTimes()
{
    std::printf("\n| set-up (kernel design) | time (ms) |\n|---|---|\n");
    for (const Pair& p : {Pair{44100, 48000}, Pair{96000, 44100}})
        for (bool mp : {false, true}) {
            // Started before the object is constructed, so the figure covers construction as well
            // as set-up.
            const auto t0 = std::chrono::steady_clock::now();
            TNZSRCP<double> src;
            src.setup(p.in, 1024, p.out, 2, TNZSRCP<double>::Quality4, mp ? TNZSRCP<double>::MinimumPhase : TNZSRCP<double>::LinearPhase, false);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            std::printf("| %.1f -> %.1f kHz q4 %s | %.1f |\n", p.in / 1000, p.out / 1000, mp ? "minimum phase" : "linear phase", ms);
        }
}

// Offline throughput at quality 4: the converter as the jobs use it (fixed
// output, 4096-frame requests, the block convolution) against libsoxr VHQ
// fed 4096-frame input blocks, and the direct filter, on 10 s of stereo
// noise. The block convolution runs twice: "first" as a user's first
// conversion at that rate pair finds it (no measured plans yet: estimated
// ones, the sizes then measured in the background into a wisdom file in a
// new temporary folder), "measured" as every later one (set up after that
// measurement, its plans from the file's wisdom). The sides run in turn in
// every repetition (their order rotating), each timed by the thread's
// processor time.
double threadSeconds()
{
    // Counts the calling thread alone: work on background threads and time spent waiting or
    // preempted are left out. Anything a converter did on other threads would therefore not appear
    // in the repetition times.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Used for set-up and for the wait on the background measurement, where the calling thread may be
// idle and its processor time would say little.
double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void offlineRatio(int reps)
{
    constexpr unsigned kBlock = 4096;
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char folder[] = "/tmp/bench_src-wisdom-XXXXXX";
    if (!mkdtemp(folder)) {
        std::fprintf(stderr, "no temporary folder\n");
        std::exit(1);
    }
    const std::string wisdom = std::string(folder) + "/wisdom";
    // Has to come before the first converter is set up, so that the measurements that set-up
    // starts have the new file to go to.
    TNZSRCP<double>::keepMeasuredPlansIn(wisdom.c_str());
    std::printf("Offline conversion at quality 4, stereo, 10 s of noise, processor time per repetition (ms)\n");
    for (const Pair& p : {Pair{44100, 48000}, Pair{96000, 44100}}) {
        const size_t frames = size_t(p.in) * 10;
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        std::vector<float> l(frames), r(frames);
        for (size_t i = 0; i < frames; ++i) {
            l[i] = u(rng);
            r[i] = u(rng);
        }
        TNZSRCP<double> first, measured, direct;
        auto setUp = [&](TNZSRCP<double>& s, bool blocks) {
            const double t0 = wallSeconds();
            if (s.setupPrepared(p.in, p.out, kBlock, 2, TNZSRCP<double>::Quality4, TNZSRCP<double>::LinearPhase, false) != 0
                || (blocks && s.useBlockConvolution() != 0)) {
                std::fprintf(stderr, "set-up failed\n");
                std::exit(1);
            }
            return (wallSeconds() - t0) * 1e3;
        };
        // The order of these steps is the experiment. first must be set up before the wait, while
        // no measured plans exist, and measured after it; swapping them would make both columns
        // show the same case.
        setUp(direct, false);
        const double firstSetUp = setUp(first, true);
        const double t0 = wallSeconds();
        TNZSRCP<double>::waitForMeasuredPlans();
        const double measuring = (wallSeconds() - t0) * 1e3;
        const double measuredSetUp = setUp(measured, true);
        // The largest input a request can ask for, used to size the silent buffers. Taking it from
        // one converter serves the three, as they share rates and block size.
        const unsigned sourceMax = first.getSourceLengthMax();
        std::vector<float> ol(kBlock + 64), orr(kBlock + 64);
        std::vector<unsigned char> li(sizeof(AudioBufferList) + 2 * sizeof(AudioBuffer)), lo(li.size());
        auto* in = reinterpret_cast<AudioBufferList*>(li.data());
        auto* out = reinterpret_cast<AudioBufferList*>(lo.data());
        in->mNumberBuffers = out->mNumberBuffers = 2;
        std::vector<float> zl(sourceMax, 0.0f), zr(sourceMax, 0.0f);
        auto runTnz = [&](TNZSRCP<double>& src) {
            // Resets the filter state so that each repetition does the same work from the same
            // start.
            src.clear();
            const size_t outputs = size_t(double(frames) * p.out / p.in);
            size_t pos = 0;
            for (size_t done = 0; done < outputs; done += kBlock) {
                unsigned k = 0;
                // The output size is fixed and the input varies: prepare reports in k how many
                // source frames the next block needs, and processPrepared must then be given that
                // many.
                src.prepare(kBlock, k);
                // Once a request would read past the end of the noise, the whole block is silence
                // instead of being split. pos still advances, so later requests stay silent too.
                // For 44100 to 48000, 480000 output frames take 118 requests.
                const bool inside = pos + k <= frames;
                *audioBufferAt(in, 0) = {1, unsigned(k * 4), inside ? l.data() + pos : zl.data()};
                *audioBufferAt(in, 1) = {1, unsigned(k * 4), inside ? r.data() + pos : zr.data()};
                *audioBufferAt(out, 0) = {1, kBlock * 4, ol.data()};
                *audioBufferAt(out, 1) = {1, kBlock * 4, orr.data()};
                src.processPrepared(in, out);
                pos += k;
                benchmark::DoNotOptimize(ol.data());
            }
        };
        soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        soxr_error_t err = nullptr;
        soxr_t sx = soxr_create(p.in, p.out, 2, &err, &io, &q, nullptr);
        const unsigned outCap = unsigned(kBlock * p.out / p.in) + 64;
        std::vector<float> sl(outCap), sr(outCap);
        auto runSoxr = [&] {
            soxr_clear(sx);
            for (size_t pos = 0; pos < frames; pos += kBlock) {
                const size_t n = std::min<size_t>(kBlock, frames - pos);
                const float* ins[2] = {l.data() + pos, r.data() + pos};
                float* outs[2] = {sl.data(), sr.data()};
                size_t used = 0, done = 0;
                soxr_process(sx, ins, n, &used, outs, outCap, &done);
                benchmark::DoNotOptimize(sl.data());
            }
        };
        constexpr int kSides = 4;
        std::vector<double> times[kSides]; // measured, first, libsoxr, direct
        for (int rep = 0; rep < reps; ++rep)
            for (int k = 0; k < kSides; ++k) {
                // Rotates the starting side: 0 1 2 3, then 1 2 3 0, and so on, so that no side
                // always runs first or right after the same warm-up.
                const int side = (rep + k) % kSides;
                const double start = threadSeconds();
                if (side == 0)
                    runTnz(measured);
                else if (side == 1)
                    runTnz(first);
                else if (side == 2)
                    runSoxr();
                else
                    runTnz(direct);
                times[side].push_back(threadSeconds() - start);
            }
        soxr_delete(sx);
        std::printf("\n%.1f -> %.1f kHz (set-up: first %.1f ms, then %.0f ms measuring in the background; measured %.1f ms)\n"
                    "| repetition | FFT measured (ms) | FFT first (ms) | libsoxr VHQ (ms) | direct (ms) | x soxr speed (measured) | x soxr speed (first) | x soxr speed (direct) |\n"
                    "|---|---|---|---|---|---|---|---|\n",
                    p.in / 1000, p.out / 1000, firstSetUp, measuring, measuredSetUp);
        std::vector<double> speed[kSides];
        for (int rep = 0; rep < reps; ++rep) {
            const double soxr = times[2][size_t(rep)];
            // Speed is soxr's time over the side's time within the same repetition, so above 1
            // means faster than soxr and slow drift of the machine largely cancels. Side 2 is soxr
            // itself and its list stays empty.
            for (int side : {0, 1, 3})
                speed[side].push_back(soxr / times[side][size_t(rep)]);
            std::printf("| %d | %.2f | %.2f | %.2f | %.2f | %.3f | %.3f | %.3f |\n", rep + 1, times[0][size_t(rep)] * 1e3,
                        times[1][size_t(rep)] * 1e3, soxr * 1e3, times[3][size_t(rep)] * 1e3, speed[0].back(),
                        speed[1].back(), speed[3].back());
        }
        // Takes its vector by value because it sorts it. An even number of repetitions gives the
        // mean of the two middle values.
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        };
        auto minimum = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
        std::printf("speed against libsoxr VHQ (x): FFT measured min %.3f / median %.3f; FFT first min %.3f / median %.3f; "
                    "direct min %.3f / median %.3f\n",
                    minimum(speed[0]), median(speed[0]), minimum(speed[1]), median(speed[1]), minimum(speed[3]),
                    median(speed[3]));
    }
    // The file goes first, because rmdir removes empty folders only.
    std::remove(wisdom.c_str());
    rmdir(folder);
}

}

int main(int argc, char** argv)
{
    bool quality = true, speed = true;
    // Collects what is to be handed to Google Benchmark, starting with the program name it expects
    // in first place. The two mode switches are kept out of it.
    std::vector<char*> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--offline") == 0) {
            // Takes effect as soon as it is met: the remaining arguments are not read and nothing
            // else runs. The count is at least 7, so a word that atoi reads as 0 also gives 7;
            // without a count it is 9.
            offlineRatio(i + 1 < argc ? std::max(7, std::atoi(argv[i + 1])) : 9);
            return 0;
        }
        if (std::strcmp(argv[i], "--quality-only") == 0)
            speed = false;
        else if (std::strcmp(argv[i], "--speed-only") == 0)
            quality = false;
        else {
            // Such a flag switches the tables off and is still passed on below. Giving
            // --quality-only as well turns both halves off, and the program ends without
            // measuring.
            if (std::strncmp(argv[i], "--benchmark_", 12) == 0)
                quality = false;
            args.push_back(argv[i]);
        }
    }
    if (quality) {
        qualityTable();
        designTable();
        designTimes();
        std::printf("\n");
    }
    if (speed) {
        int n = int(args.size());
        // Comes before registration and running so that the flags, such as a filter, are in force
        // when the benchmarks are selected.
        benchmark::Initialize(&n, args.data());
        registerThroughput();
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    return 0;
}
