#include "plugin-builder/externals/AudioHelpers/TNZSRC.h"

#include "plugin-builder/externals/AudioHelpers/TNZDFT.h"
#include "plugin-builder/externals/AudioHelpers/TNZDotProduct.h"
#include "plugin-builder/externals/AudioHelpers/TNZFR2FIR.h"
#include "plugin-builder/externals/AudioHelpers/TNZFftw.h"
#include "plugin-builder/externals/AudioHelpers/TNZLoadTimeClones.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <new>
#include <numbers>
#include <type_traits>
#include <vector>

namespace {

constexpr double kMinRate = 8000;
constexpr double kMaxRate = 1536000;
// Beyond these the design would need gigabytes (rate pairs with a tiny common
// divisor); set-up refuses them as out of memory.
constexpr int64_t kMaxKernelLength = int64_t(1) << 24;
constexpr int64_t kMaxMinPhaseLength = int64_t(1) << 19;
constexpr double kMaxFrames = double(1u << 26);
// Taps per phase are padded to this multiple (with leading zeros).
constexpr int kTapAlign = 16;

int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

int64_t gcd(int64_t a, int64_t b)
{
    while (b) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

double besselI0(double z)
{
    double sum = 0, term = 1;
    for (int k = 0; k <= 32; ++k) {
        if (k > 0)
            term *= (z / 2) / k;
        sum += term * term;
    }
    return sum;
}

struct QualityRow {
    double attenuation, pass, stop;
};

QualityRow qualityRow(int quality, double lowerRate)
{
    switch (quality) {
    case 0:
        return {126, lowerRate >= 44100 ? std::max(40000 / lowerRate, 0.8) : 0.93, 1.08};
    case 1:
        return {162, 0.93, 1.02};
    case 2:
        return {168, 0.93, 1.01};
    case 3:
        return {186, 0.93, 1.01};
    case 4:
        return {192, 0.93, 0.997};
    case 5:
        return {120, 0.9070294784580499, 1.09297052154195};
    default:
        return {186, 0.93, 1.0};
    }
}

// Minimum-phase version of h with the same magnitude response. The folded
// cepstrum aliases in time; a finer grid than eight times the length (while
// memory stays moderate) and a floor 20 dB under the stopband on the
// magnitudes (deep stopband nulls make the log spectrum spiky) keep the
// pass-band error near 1e-6 dB and the stopband intact.
bool linearToMinimumPhase(std::vector<double>& h, double attenuation)
{
    const size_t n = h.size();
    size_t p = 1;
    while (p < n)
        p <<= 1;
    size_t grid = 8 * p;
    while (grid * 2 <= (size_t(1) << 20) && grid < 32 * p)
        grid *= 2;
    const unsigned f = unsigned(grid);
    try {
        TNZDFT<double> dft(f, true);
        TNZFR2FIR<double> fir(nullptr, f, false);
        if (!dft.isValid() || !fir.isValid())
            return false;
        std::vector<double> re(f, 0.0), im(f, 0.0);
        std::copy(h.begin(), h.end(), re.begin());
        dft.process(re.data(), nullptr, re.data(), im.data());
        std::vector<double> mag(f / 2);
        double peak = 0;
        for (unsigned k = 0; k < f / 2; ++k)
            peak = std::max(peak, mag[k] = std::hypot(re[k], im[k]));
        const double floor = peak * std::pow(10.0, -(attenuation + 20) / 20);
        for (double& m : mag)
            m = std::max(m, floor);
        re.clear();
        re.shrink_to_fit();
        im.clear();
        im.shrink_to_fit();
        std::vector<double> out(f);
        fir.calcFromMag(mag.data(), out.data());
        std::copy(out.begin(), out.begin() + n, h.begin());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}

// The kernel arranged by phase: row p holds the taps h[p + jL] (j = 0, 1, ...)
// in reverse, after leading zeros up to `taps`, so that every output is one
// inner product over a contiguous run of the history ending at its newest
// frame. The output gain L is folded into the taps.
template <typename T>
struct TNZSRC<T>::Bank {
    int taps = 0;
    int64_t phases = 0;
    T* data = nullptr;
    ~Bank() { ::operator delete[](data, std::align_val_t(64)); }
    const T* row(int64_t p) const { return data + p * taps; }
};

// Integer up-sampling (M = 1) reads held copies of the history, every input
// frame repeated L times: a vector of consecutive outputs (the phases of a few
// input frames) then reads one contiguous run per tap, and needs no
// horizontal sum. Tile s holds the taps for vectors whose first output has
// phase s, lane i serving phase (s + i) % L.
template <typename T>
struct TNZSRC<T>::Held {
    static constexpr int kLanes = 64 / int(sizeof(T));
    static constexpr int64_t kChunk = 1024; // outputs per pass
    // Beyond these, tiles and runs cost more memory than the gain is worth.
    static constexpr int64_t kMaxFactor = 64;
    static constexpr int64_t kMaxTileValues = int64_t(1) << 21;
    int taps = 0; // per phase
    T* tiles = nullptr;
    T* runs[2] = {};
    ~Held()
    {
        ::operator delete[](tiles, std::align_val_t(64));
        for (T* r : runs)
            ::operator delete[](r, std::align_val_t(64));
    }
};

// The general path reads the history through copies of it shifted by 0 ...
// kShifts - 1 frames, so that every run starts on a vector boundary in one of
// them: a load that straddles two cache lines costs about twice an aligned
// one, and those loads bound the inner products. The values read are the
// history's own, so the sums do not change.
template <typename T>
struct TNZSRC<T>::Shifted {
    static constexpr int kShifts = 64 / int(sizeof(T));
    static constexpr size_t kMaxBytes = size_t(4) << 20;
    size_t stride = 0; // values per copy, a multiple of kShifts
    T* data = nullptr;
    std::vector<int64_t> order; // phases of a block, by the shift of their first run
    std::vector<int64_t> starts; // first run of each phase of a block
    std::vector<const T*> rows; // and its kernel row
    ~Shifted() { ::operator delete[](data, std::align_val_t(64)); }
    T* copy(unsigned c, int64_t s) { return data + (size_t(c) * kShifts + size_t(s)) * stride; }
};

// Block convolution (offline). Output r is L * sum_k h[k] u[HL + rM - k],
// u the input stuffed with L - 1 zeros per frame. A block starts at an
// output r0 that is a multiple of L, so its first output falls on a frame
// (a0 = H + r0 M / L) and every block has the same alignment; its segment of
// F input frames starts D frames earlier, D L >= N - 1, so the outputs the
// block gives are linear (not circular) convolutions. On the grid of L F
// points the stuffed segment's spectrum is the segment's F-point spectrum
// repeated; taking every M-th point of the convolution from D L on folds
// that grid onto Fo = L F / M bins. Only the grid's bins nearest the output
// band are kept (the images up to the new Nyquist, the aliases of the band
// next to it): the others meet the kernel's stopband far from its edge. So a
// block is one F-point real transform, up to Fo products with the kernel's
// spectrum (which carries the gain L / M, the 1 / Fo of the inverse and the
// shift by D frames) and one Fo-point inverse.
template <typename T>
struct TNZSRC<T>::Blocks {
    // Kernel spectra are taken on a grid of L F points at most this long.
    static constexpr int64_t kMaxGrid = int64_t(1) << 21;
    static constexpr int64_t kMaxTransform = int64_t(1) << 15;
    static constexpr int kSizes = 4;
    // Fewer outputs than this go through the direct path.
    static constexpr int64_t kMinOutputs = 256;
    struct Size {
        int64_t in = 0, out = 0; // transform sizes F and Fo
        int64_t bins = 0; // output bins from 0 taking the grid's bin q = k
        int64_t reach = 0; // grid bins |q| < reach reach the output
        int64_t aliasFrom = 0; // output bins from here take q = k - Fo too
        int64_t valid = 0; // outputs from the block's first
        fftw_plan forward = nullptr, inverse = nullptr;
        std::vector<std::complex<double>> gain; // G(q), q < reach
        std::vector<std::complex<double>> mirror; // conj G(Fo - k), aliasFrom <= k < Fo / 2
    };
    const TNZFftw* fftw = nullptr;
    // An FFT output below this fraction of its segment's peak is computed
    // directly: the FFT's rounding and the left-out stopband stay below the
    // float step of any larger output, so the outputs above it round as the
    // direct path's do (or one step apart).
    double directBelow = 0;
    int64_t lead = 0; // D
    int64_t run = 0; // outputs per block of fixed-output operation, a multiple of L
    Size sizes[kSizes];
    int count = 0; // sizes in use, ascending
    double* segment = nullptr;
    std::vector<int64_t> small; // outputs of a block computed directly
    std::complex<double>* spectrum = nullptr;
    std::complex<double>* product = nullptr;
    double* output = nullptr;
    ~Blocks()
    {
        if (fftw) {
            for (Size& s : sizes) {
                fftw->destroy(s.forward);
                fftw->destroy(s.inverse);
            }
            fftw->free(segment);
            fftw->free(spectrum);
            fftw->free(product);
            fftw->free(output);
        }
    }
};

template <typename T>
TNZSRC<T>::TNZSRC() = default;

template <typename T>
TNZSRC<T>::~TNZSRC() = default;

template <typename T>
void TNZSRC<T>::reset()
{
    m_history.reset();
    m_fifo.reset();
    m_inF.reset();
    m_outF.reset();
    m_inT.reset();
    m_bank.reset();
    m_held.reset();
    m_shifted.reset();
    m_blocks.reset();
    m_stopEdge = 0;
    m_srcMax = m_dstMax = m_outCapacity = 0;
    m_mode = PassThrough;
    m_ratio = 1;
    m_nonInteger = false;
    m_L = m_M = 1;
    m_attenuation = m_cutoff = m_beta = 0;
    m_kernelLength = 0;
    m_historyLength = 0;
    m_srcPos = m_dstPos = 0;
    m_prepared = false;
    m_preparedSrc = m_preparedDst = 0;
}

template <typename T>
int16_t TNZSRC<T>::setup(double sourceRate, unsigned* sourceMax, double destRate, unsigned* destMax, unsigned channels,
                         TNZSRCQuality quality, TNZSRCFilterType filterType, bool flag)
{
    if (m_setUp) {
        m_setUp = false;
        return 1;
    }
    reset();
    if (!(sourceRate >= kMinRate && sourceRate <= kMaxRate && destRate >= kMinRate && destRate <= kMaxRate))
        return 1;
    if (channels == 0 || (sourceMax && destMax) || (!sourceMax && !destMax))
        return 1;
    m_numCh = channels;
    m_srcRate = std::floor(sourceRate);
    m_dstRate = std::floor(destRate);
    m_filterType = filterType == kTNZSRCMinimumPhase ? kTNZSRCMinimumPhase : kTNZSRCLinearPhase;

    if (m_srcRate == m_dstRate) {
        m_mode = PassThrough;
        m_srcMax = m_dstMax = sourceMax ? *sourceMax : *destMax;
        if (m_srcMax > kMaxFrames)
            return 1;
        m_inF = std::make_unique<TNZAudioBuffer<float>>(channels);
        m_outF = std::make_unique<TNZAudioBuffer<float>>(channels);
        if (!m_inF->alloc(m_srcMax) || !m_outF->alloc(m_dstMax))
            return 1;
        m_final = flag;
        m_setUp = true;
        return 0;
    }

    const int64_t src = int64_t(m_srcRate), dst = int64_t(m_dstRate);
    const int64_t g = gcd(src, dst);
    m_L = dst / g;
    m_M = src / g;
    m_mode = dst > src ? Up : Down;
    m_ratio = m_mode == Up ? m_dstRate / m_srcRate : m_srcRate / m_dstRate;
    m_nonInteger = m_ratio != std::floor(m_ratio);

    if (!designKernel(quality))
        return 1;

    // Maximum lengths.
    const double b = m_nonInteger ? std::ceil(m_ratio) : 0;
    double smax, dmax;
    if (m_mode == Up) {
        if (sourceMax) {
            smax = *sourceMax;
            dmax = std::floor(smax * m_ratio + b);
        } else {
            dmax = *destMax;
            smax = std::ceil((b + dmax) / m_ratio);
        }
    } else {
        if (sourceMax) {
            smax = *sourceMax;
            dmax = std::ceil((b + smax) / m_ratio);
        } else {
            dmax = *destMax;
            smax = std::floor(dmax * m_ratio + b);
        }
    }
    if (smax > kMaxFrames || dmax > kMaxFrames)
        return 1;
    m_srcMax = unsigned(smax);
    m_dstMax = unsigned(dmax);

    m_historyLength = int(m_nonInteger ? m_kernelLength / m_L
                                       : (m_mode == Up ? ceilDiv(m_kernelLength, m_L) : m_kernelLength));
    if (!allocateWork())
        return 1;
    prime();
    m_final = flag;
    m_setUp = true;
    return 0;
}

// The history, FIFO and work buffers for the current maxima.
template <typename T>
bool TNZSRC<T>::allocateWork()
{
    const unsigned channels = m_numCh;
    // A full source block can give a frame or two more than the destination
    // maximum when that maximum was the one given; the work buffer takes them.
    const int64_t ceilRatio = int64_t(std::ceil(m_ratio));
    m_outCapacity = unsigned(std::max<int64_t>(int64_t(m_dstMax) + ceilRatio, ceilDiv(int64_t(m_srcMax) * m_L, m_M) + 2));
    const int64_t historyCapacity = int64_t(m_bank->taps) + m_srcMax + 2 * ceilRatio + 32;
    try {
        m_history = std::make_unique<TNZAudioCircBuffer<T>>(int(channels), int(historyCapacity));
        m_fifo = std::make_unique<TNZAudioCircBuffer<float>>(int(channels), int(m_outCapacity + ceilRatio));
        m_inF = std::make_unique<TNZAudioBuffer<float>>(channels);
        m_outF = std::make_unique<TNZAudioBuffer<float>>(channels);
        m_inT = std::make_unique<TNZAudioBuffer<T>>(channels);
        m_fifoView = std::make_unique<TNZAudioBuffer<float>>(channels);
    } catch (const std::bad_alloc&) {
        return false;
    }
    try {
        m_tails.assign(channels, nullptr);
        m_fifoTails.assign(channels, nullptr);
        m_inputs.assign(channels, nullptr);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!m_history->init() || !m_fifo->init() || !m_inF->alloc(m_srcMax) || !m_outF->alloc(m_outCapacity)
        || !m_inT->alloc(m_srcMax) || !m_fifoView->mData)
        return false;
    if (!prepareHeld())
        m_held.reset(); // the general path serves
    if (!m_held && !prepareShifted(historyCapacity))
        m_shifted.reset(); // runs are read in place
    return true;
}

template <typename T>
bool TNZSRC<T>::prepareShifted(int64_t historyCapacity)
{
    constexpr int64_t S = Shifted::kShifts;
    const int64_t stride = (historyCapacity + 2 * S - 1) / S * S;
    if (size_t(stride) * S * m_numCh * sizeof(T) > Shifted::kMaxBytes || m_L > (int64_t(1) << 16))
        return false;
    auto shifted = std::make_unique<Shifted>();
    shifted->stride = size_t(stride);
    const size_t values = size_t(stride) * S * m_numCh;
    shifted->data = static_cast<T*>(::operator new[](values * sizeof(T), std::align_val_t(64), std::nothrow));
    if (!shifted->data)
        return false;
    std::memset(static_cast<void*>(shifted->data), 0, values * sizeof(T));
    try {
        shifted->order.resize(size_t(m_L));
        shifted->starts.resize(size_t(m_L));
        shifted->rows.resize(size_t(m_L));
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_shifted = std::move(shifted);
    return true;
}

template <typename T>
bool TNZSRC<T>::prepareHeld()
{
    if (m_mode != Up || m_M != 1 || m_L > Held::kMaxFactor)
        return false;
    const int64_t L = m_L, W = Held::kLanes;
    const int64_t taps = ceilDiv(m_kernelLength, L);
    if (L * taps * W > Held::kMaxTileValues)
        return false;
    auto held = std::make_unique<Held>();
    held->taps = int(taps);
    const size_t tileValues = size_t(L * taps * W);
    const size_t runLength = size_t((taps + 2) * L + Held::kChunk + 2 * W);
    held->tiles = static_cast<T*>(::operator new[](tileValues * sizeof(T), std::align_val_t(64), std::nothrow));
    for (T*& r : held->runs)
        r = static_cast<T*>(::operator new[](runLength * sizeof(T), std::align_val_t(64), std::nothrow));
    if (!held->tiles || !held->runs[0] || !held->runs[1])
        return false;
    // The same values as the bank's rows (taps reversed there), so both
    // paths multiply by identical coefficients.
    const int bankTaps = m_bank->taps;
    for (int64_t tile = 0; tile < L; ++tile)
        for (int64_t j = 0; j < taps; ++j)
            for (int64_t i = 0; i < W; ++i)
                held->tiles[size_t((tile * taps + j) * W + i)] = m_bank->row((tile + i) % L)[bankTaps - 1 - j];
    m_held = std::move(held);
    return true;
}

template <typename T>
bool TNZSRC<T>::designKernel(int quality)
{
    const QualityRow row = qualityRow(quality, std::min(m_srcRate, m_dstRate));
    m_attenuation = row.attenuation + (m_filterType == kTNZSRCMinimumPhase ? 12 : 0);
    const double d = row.pass, s = row.stop;
    m_stopEdge = s;
    const double k = double(std::max(m_L, m_M));
    // Kaiser's estimates reach the attenuation only a little beyond the stop
    // edge; a window for 2 dB more and the length for 4 dB more put the full
    // rejection at the edge itself.
    const double design = m_attenuation + 2;
    const double r = std::max((design + 2 - 7.95) / 14.36, 1.0);
    m_cutoff = (d + s) / (2 * k);
    const double u = m_nonInteger ? double(m_M) : m_ratio;
    const double blocks = std::ceil(r / ((s / k - m_cutoff) * 2 * u));
    const double n = 2 * u * blocks + 1;
    if (!(n <= double(kMaxKernelLength))
        || (m_filterType == kTNZSRCMinimumPhase && n > double(kMaxMinPhaseLength)))
        return false;
    m_kernelLength = int(n);
    m_beta = 0.1102 * (design - 8.7);
    const int N = m_kernelLength;

    std::vector<double> h;
    try {
        h.resize(size_t(N));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const double t = (N - 1) / 2.0;
    const double i0beta = besselI0(m_beta);
    for (int i = 0; i < N; ++i) {
        const double x = double(i - N / 2) * m_cutoff * std::numbers::pi;
        const double sinc = x == 0 ? 1.0 : std::sin(x) / x;
        const double w = besselI0(m_beta * std::sqrt(std::max(0.0, double(i) * (2 * t - i))) / t) / i0beta;
        h[size_t(i)] = sinc * m_cutoff * w;
    }
    if (m_filterType == kTNZSRCMinimumPhase && !linearToMinimumPhase(h, m_attenuation))
        return false;

    auto bank = std::make_unique<Bank>();
    const int64_t perPhase = ceilDiv(N, m_L);
    bank->taps = int(ceilDiv(perPhase, kTapAlign) * kTapAlign);
    bank->phases = m_L;
    const size_t total = size_t(bank->taps) * size_t(m_L);
    bank->data = static_cast<T*>(::operator new[](total * sizeof(T), std::align_val_t(64), std::nothrow));
    if (!bank->data)
        return false;
    std::memset(static_cast<void*>(bank->data), 0, total * sizeof(T));
    const double gain = double(m_L);
    for (int64_t p = 0; p < m_L; ++p) {
        T* row = bank->data + p * bank->taps;
        for (int64_t j = 0; p + j * m_L < N; ++j)
            row[bank->taps - 1 - j] = T(h[size_t(p + j * m_L)] * gain);
    }
    m_bank = std::move(bank);
    return true;
}

// Output r is centred on oversampled time H*L + r*M, where H is the history
// length: the first real input frame sits at absolute index H, so its
// response peaks at output (N - 1) / 2 / M, the reported latency. The history
// starts with zeros so that the first window is complete.
template <typename T>
void TNZSRC<T>::prime()
{
    m_history->clear();
    const int zeros = m_bank->taps - 1;
    m_history->fillWithZeros(zeros);
    m_srcPos = int64_t(m_historyLength) - zeros;
    m_dstPos = 0;
}

template <typename T>
int16_t TNZSRC<T>::processSrc(TNZAudioBuffer<float>* in, unsigned frames, TNZAudioBuffer<float>* out, unsigned& outFrames, bool)
{
    outFrames = 0;
    if (!m_setUp || frames > m_srcMax || !in || !out)
        return 1;
    if (m_mode == PassThrough) {
        out->fill(in, frames);
        outFrames = frames;
        return 0;
    }
    m_inT->fill(in, frames);
    if (frames && m_history->fill(m_inT.get(), int(frames)) == 0)
        return 1;
    const unsigned capacity = out->mFrames ? out->mFrames : m_outCapacity;
    return run(frames, out, capacity, outFrames);
}

template <typename T>
int16_t TNZSRC<T>::run(unsigned, TNZAudioBuffer<float>* out, unsigned outCapacity, unsigned& outFrames)
{
    const int64_t L = m_L, M = m_M, H = m_historyLength;
    const int64_t avail = m_history->available();
    const int64_t last = floorDiv((m_srcPos + avail) * L - 1 - H * L, M);
    int64_t count = std::max<int64_t>(0, last - m_dstPos + 1);
    count = std::min<int64_t>(count, outCapacity);

    // Outputs L apart share a phase (gcd(L, M) = 1): running through them
    // phase by phase keeps one kernel row in cache, and several outputs of a
    // row (their runs M frames apart) go through one call, as many
    // independent sums as the registers hold. A phase's few remaining outputs
    // wait in a pool and go with those of other phases.
    const int taps = m_bank->taps;
    const unsigned outChannels = std::min(m_numCh, out->mNumCh);
    for (unsigned c = 0; c < outChannels; ++c)
        m_tails[c] = m_history->getTail(int(c));
    if (m_held)
        runHeld(count, out, outChannels);
    const bool blocks = m_blocks && count >= Blocks::kMinOutputs;
    if (blocks)
        runBlocks(count, out, outChannels);
    const int64_t rows = m_held || blocks ? 0 : count; // outputs the general path computes
    const int64_t base = H * L + m_dstPos * M;
    const int sums = tnzDotSums();
    constexpr int kMaxSums = 8;
    constexpr int64_t S = Shifted::kShifts;
    // A remainder of less than half a call goes to the pool.
    const int64_t per0 = sums / int(std::clamp(outChannels, 1u, 2u));
    auto startAt = [&](int64_t i) { return floorDiv(base + i * M, L) - taps + 1 - m_srcPos; };
    const bool shifted = m_shifted && rows > 0 && startAt(0) >= 0;
    if (shifted) {
        const int64_t lo = startAt(0) / S * S;
        for (unsigned c = 0; c < outChannels; ++c)
            for (int64_t s = 0; s < S && lo + s < avail; ++s)
                std::memcpy(m_shifted->copy(c, s) + lo, m_tails[c] + lo + s, size_t(avail - s - lo) * sizeof(T));
    }
    auto runOf = [&](unsigned c, int64_t start) -> const T* {
        if (!shifted)
            return m_tails[c] + start;
        const int64_t s = start & (S - 1);
        return m_shifted->copy(c, s) + (start - s);
    };
    struct {
        const T* rows[kMaxSums];
        int64_t starts[kMaxSums];
        int64_t index[kMaxSums];
        int size = 0;
    } pool;
    auto flush = [&] {
        for (unsigned c = 0; c < outChannels; c += 2) {
            const unsigned pair = std::min(2u, outChannels - c);
            const int per = sums / int(pair);
            for (int e = 0; e < pool.size; e += per) {
                const int items = std::min(per, pool.size - e);
                const T* runs[kMaxSums];
                for (int q = 0; q < items; ++q)
                    for (unsigned d = 0; d < pair; ++d)
                        runs[q * int(pair) + int(d)] = runOf(c + d, pool.starts[e + q]);
                T r[kMaxSums];
                tnzDotRows(runs, pair, pool.rows + e, items, taps, r);
                for (int q = 0; q < items; ++q)
                    for (unsigned d = 0; d < pair; ++d)
                        out->mData[c + d][pool.index[e + q]] = float(r[q * int(pair) + int(d)]);
            }
        }
        pool.size = 0;
    };
    // Blocks of per0 * L outputs give each phase at most one call, so that
    // the runs in use at a time (and their copies) stay few.
    const int64_t block = shifted ? per0 * L : rows;
    const int64_t stepFrames = M / L, stepPhase = M % L;
    for (int64_t b0 = 0; b0 < rows; b0 += block) {
        const int64_t bRows = std::min(block, rows - b0);
        const int64_t phases = std::min(bRows, L);
        const int64_t fullRows = bRows % L; // phases with one output more
        if (shifted) {
            // The phases' runs and rows, stepped without divisions, then
            // ordered so that phases whose first runs share a copy go
            // together.
            const int64_t num = base + b0 * M;
            int64_t newest = floorDiv(num, L), phase = num - newest * L;
            int64_t at[S + 1] = {};
            for (int64_t p = 0; p < phases; ++p) {
                const int64_t start = newest - taps + 1 - m_srcPos;
                m_shifted->starts[size_t(p)] = start;
                m_shifted->rows[size_t(p)] = m_bank->row(phase);
                ++at[(start & (S - 1)) + 1];
                newest += stepFrames;
                phase += stepPhase;
                if (phase >= L) {
                    phase -= L;
                    ++newest;
                }
            }
            for (int64_t s = 0; s < S; ++s)
                at[s + 1] += at[s];
            for (int64_t p = 0; p < phases; ++p)
                m_shifted->order[size_t(at[m_shifted->starts[size_t(p)] & (S - 1)]++)] = p;
        }
        for (int64_t n = 0; n < phases; ++n) {
            const int64_t first = shifted ? m_shifted->order[size_t(n)] : n;
            const T* k;
            int64_t start;
            if (shifted) {
                k = m_shifted->rows[size_t(first)];
                start = m_shifted->starts[size_t(first)];
            } else {
                const int64_t num = base + (b0 + first) * M;
                const int64_t newest = floorDiv(num, L);
                k = m_bank->row(num - newest * L);
                start = newest - taps + 1 - m_srcPos;
            }
            const int64_t outputs = first < fullRows ? bRows / L + 1 : bRows / L;
            const int64_t spare = outputs & (per0 - 1); // per0 is a power of two
            const int64_t direct = spare * 2 >= per0 ? outputs : outputs - spare;
            const int64_t index = b0 + first;
            for (unsigned c = 0; c < outChannels; c += 2) {
                const unsigned pair = std::min(2u, outChannels - c);
                const int per = sums / int(pair);
                for (int64_t q = 0; q < direct; q += per) {
                    const int m = int(std::min<int64_t>(per, direct - q));
                    const T* runs[kMaxSums];
                    for (int u = 0; u < m; ++u)
                        for (unsigned d = 0; d < pair; ++d)
                            runs[u * int(pair) + int(d)] = runOf(c + d, start + (q + u) * M);
                    T r[kMaxSums];
                    tnzDotRow(runs, pair, m, k, taps, r);
                    for (int u = 0; u < m; ++u)
                        for (unsigned d = 0; d < pair; ++d)
                            out->mData[c + d][index + (q + u) * L] = float(r[u * int(pair) + int(d)]);
                }
            }
            for (int64_t q = direct; q < outputs; ++q) {
                if (pool.size == kMaxSums)
                    flush();
                pool.rows[pool.size] = k;
                pool.starts[pool.size] = start + q * M;
                pool.index[pool.size++] = index + q * L;
            }
        }
    }
    flush();
    m_dstPos += count;
    outFrames = unsigned(count);

    const int64_t oldestNeeded = floorDiv(H * L + m_dstPos * M, L) - taps + 1;
    const int64_t consume = std::clamp<int64_t>(oldestNeeded - m_srcPos, 0, avail);
    m_history->consume(int(consume));
    m_srcPos += consume;
    const int64_t src = int64_t(m_srcRate), dst = int64_t(m_dstRate);
    if (m_dstPos >= dst && m_srcPos >= src) {
        const int64_t seconds = std::min(m_dstPos / dst, m_srcPos / src);
        m_dstPos -= seconds * dst;
        m_srcPos -= seconds * src;
    }
    return 0;
}

template <typename T>
bool TNZSRC<T>::useBlockConvolution()
{
    if constexpr (!std::is_same_v<T, double>) {
        return false;
    } else {
        if (m_blocks)
            return true;
        if (!m_setUp || m_mode == PassThrough || m_held || !(m_stopEdge < 1))
            return false;
        const TNZFftw* fftw = TNZFftw::get();
        if (!fftw)
            return false;
        // Sizes without measured plans are measured once all are made.
        struct MeasureAfter {
            const TNZFftw* fftw;
            ~MeasureAfter() { fftw->measureAsked(); }
        } measureAfter{fftw};
        const int64_t L = m_L, M = m_M, N = m_kernelLength;
        // The largest block: F = M f (f a power of two) on a grid of at most
        // kMaxGrid points, both transforms at most kMaxTransform.
        int64_t f = 2;
        while (L * M * f * 2 <= Blocks::kMaxGrid && M * f * 2 <= Blocks::kMaxTransform && L * f * 2 <= Blocks::kMaxTransform)
            f *= 2;
        if (L * M * f > Blocks::kMaxGrid || M * f > Blocks::kMaxTransform || L * f > Blocks::kMaxTransform)
            return false;
        auto b = std::make_unique<Blocks>();
        b->fftw = fftw;
        b->lead = ceilDiv(N - 1, L);
        const int64_t F = M * f, Fo = L * f, grid = L * F;
        auto validOf = [&](int64_t in) { return (L * in - 1 - b->lead * L) / M + 1; };
        if (validOf(F) < 2 * L + Blocks::kMinOutputs)
            return false;
        // The kernel's spectrum on the grid, as far as it is applied:
        // up-sampling, the images up to the new Nyquist; down-sampling, also
        // the aliases folding in from up to the old rate. Those carry the
        // stopband nearest its edge, most of what the FFT outputs would miss
        // of the direct sums: what is left out stays below about 5e-11 (up)
        // and 2e-11 (down) of the segment's peak on noise, under the float
        // step of any output above the direct sums' threshold.
        const bool up = Fo > F;
        const int64_t reach = up ? Fo / 2 : Fo;
        b->directBelow = up ? 1.0 / 1024 : 1.0 / 2048;
        std::vector<std::complex<double>> gain;
        try {
            gain.resize(size_t(reach));
        } catch (const std::bad_alloc&) {
            return false;
        }
        {
            // By phase: H(k) = sum over p of e^(-2 pi i k p / (L F)) times the
            // F-point spectrum of the taps h[p + jL], so that only transforms
            // of F points are needed, not one of the whole grid.
            double* taps = static_cast<double*>(fftw->malloc(sizeof(double) * size_t(F)));
            auto* Hp = static_cast<fftw_complex*>(fftw->malloc(sizeof(fftw_complex) * size_t(F / 2 + 1)));
            fftw_plan plan = taps && Hp ? fftw->plan(false, int(F), taps, Hp) : nullptr;
            if (plan) {
                const std::vector<double> h = kernel();
                for (int64_t p = 0; p < L && p < N; ++p) {
                    std::fill(taps, taps + F, 0.0);
                    for (int64_t j = 0; p + j * L < N; ++j)
                        taps[j] = h[size_t(p + j * L)];
                    fftw->execute(plan);
                    // The twiddles by rotation, started afresh every 64 bins
                    // so that their error stays near the double rounding.
                    std::complex<double> w, step = std::polar(1.0, -2 * std::numbers::pi * double(p) / double(grid));
                    for (int64_t k = 0; k < reach; ++k) {
                        if (k % 64 == 0)
                            w = std::polar(1.0, -2 * std::numbers::pi * double((k * p) % grid) / double(grid));
                        const int64_t m = k % F; // past F / 2 by conjugate symmetry
                        const std::complex<double> hp = 2 * m <= F ? std::complex<double>(Hp[m][0], Hp[m][1])
                                                                   : std::complex<double>(Hp[F - m][0], -Hp[F - m][1]);
                        gain[size_t(k)] += hp * w;
                        w *= step;
                    }
                }
                fftw->destroy(plan);
                const double scale = double(L) / double(M) / double(Fo);
                for (int64_t i = 0; i < reach; ++i) {
                    // Shifted by D frames (D L grid points), so that output 0
                    // of the block is the convolution at D L.
                    const double phase = 2 * std::numbers::pi * double((i * b->lead) % F) / double(F);
                    gain[size_t(i)] *= std::polar(scale, phase);
                }
            }
            fftw->free(taps);
            fftw->free(Hp);
            if (!plan)
                return false;
        }
        try {
            b->small.resize(size_t(std::max(Fo, Blocks::kMinOutputs)));
        } catch (const std::bad_alloc&) {
            return false;
        }
        b->segment = static_cast<double*>(fftw->malloc(sizeof(double) * size_t(F)));
        b->spectrum = static_cast<std::complex<double>*>(fftw->malloc(sizeof(fftw_complex) * size_t(F / 2 + 1)));
        b->output = static_cast<double*>(fftw->malloc(sizeof(double) * size_t(Fo)));
        b->product = static_cast<std::complex<double>*>(fftw->malloc(sizeof(fftw_complex) * size_t(Fo / 2 + 1)));
        if (!b->segment || !b->spectrum || !b->output || !b->product)
            return false;
        // Smaller blocks for shorter runs: the same spectrum on a coarser grid.
        int sizes = 0;
        for (int j = Blocks::kSizes - 1; j >= 0; --j) {
            const int64_t step = int64_t(1) << j;
            if (f % (2 * step) != 0 || validOf(F / step) < L + Blocks::kMinOutputs)
                continue;
            typename Blocks::Size& s = b->sizes[sizes++];
            s.in = F / step;
            s.out = Fo / step;
            s.reach = reach / step;
            s.valid = validOf(s.in);
            try {
                s.gain.resize(size_t(s.reach));
            } catch (const std::bad_alloc&) {
                return false;
            }
            for (int64_t i = 0; i < s.reach; ++i)
                s.gain[size_t(i)] = gain[size_t(i * step)] * double(step);
            s.bins = std::min(s.out / 2, s.reach);
            s.aliasFrom = std::clamp<int64_t>(s.out - s.reach + 1, 1, s.out / 2);
            try {
                s.mirror.resize(size_t(s.out / 2 - s.aliasFrom));
            } catch (const std::bad_alloc&) {
                return false;
            }
            for (int64_t k = s.aliasFrom; k < s.out / 2; ++k)
                s.mirror[size_t(k - s.aliasFrom)] = std::conj(s.gain[size_t(s.out - k)]);
            s.forward = fftw->plan(false, int(s.in), b->segment, reinterpret_cast<fftw_complex*>(b->spectrum));
            s.inverse = fftw->plan(true, int(s.out), b->output, reinterpret_cast<fftw_complex*>(b->product));
            if (!s.forward || !s.inverse)
                return false;
        }
        b->count = sizes;
        // Fixed output converts whole blocks of the largest size; the input
        // they need is the new source maximum.
        const typename Blocks::Size& largest = b->sizes[sizes - 1];
        b->run = (largest.valid - L) / L * L;
        const int64_t sourceMax = ceilDiv((int64_t(m_dstMax) + b->run) * M, L) + 2 + int64_t(std::ceil(m_ratio));
        if (sourceMax > int64_t(kMaxFrames))
            return false;
        const unsigned oldSourceMax = m_srcMax;
        m_srcMax = std::max(m_srcMax, unsigned(sourceMax));
        if (!allocateWork()) {
            m_srcMax = oldSourceMax;
            m_setUp = allocateWork();
            if (m_setUp)
                prime();
            return false;
        }
        prime();
        m_blocks = std::move(b);
        return true;
    }
}

namespace {

// The block convolution's loops over whole blocks, in clones for wider
// vector units.

// Copies n samples and returns their largest magnitude.
TNZ_LOAD_TIME_CLONES("arch=x86-64-v4", "arch=x86-64-v3", "default")
double copyWithPeak(const double* x, double* to, int64_t n)
{
    double lanes[8] = {};
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j) {
            const double v = x[i + j];
            to[i + j] = v;
            lanes[j] = std::max(lanes[j], std::abs(v));
        }
    for (; i < n; ++i) {
        to[i] = x[i];
        lanes[0] = std::max(lanes[0], std::abs(x[i]));
    }
    return *std::max_element(lanes, lanes + 8);
}

// Single precision never converts in blocks; for the template's sake.
double copyWithPeak(const float* x, double* to, int64_t n)
{
    double peak = 0;
    for (int64_t i = 0; i < n; ++i)
        peak = std::max(peak, std::abs(to[i] = double(x[i])));
    return peak;
}

// z[t] = (or +=) x[D t] g[t], x conjugated when C; t < n, complex values as
// (re, im) pairs. By hand, as std::complex's product calls out for
// infinities.
template <bool Add, int D, bool C>
__attribute__((always_inline)) inline void productRun(double* z, const double* x, const double* g, int64_t n)
{
    for (int64_t t = 0; t < n; ++t) {
        const double xr = x[2 * D * t], xi = C ? -x[2 * D * t + 1] : x[2 * D * t + 1];
        const double re = xr * g[2 * t] - xi * g[2 * t + 1];
        const double im = xr * g[2 * t + 1] + xi * g[2 * t];
        if (Add) {
            z[2 * t] += re;
            z[2 * t + 1] += im;
        } else {
            z[2 * t] = re;
            z[2 * t + 1] = im;
        }
    }
}

// z[k] = (or +=) X(q) g[k - k0] for k0 <= k < k1, q = base + sign k, X the
// spectrum of the F-point segment on the whole grid (x holds its bins up to
// F / 2: periodic in F, conjugate-symmetric), conjugated when `conj`. Split
// into runs over which the bin read from x moves by one.
template <bool Add>
__attribute__((always_inline)) inline void spectrumTerm(double* z, const double* x, int64_t F, const double* g,
                                                        int64_t k0, int64_t k1, int64_t base, int sign, bool conj)
{
    for (int64_t k = k0; k < k1;) {
        const int64_t m = (base + sign * k) % F;
        const bool lower = 2 * m <= F;
        int64_t len = lower ? (sign > 0 ? F / 2 - m + 1 : m + 1) : (sign > 0 ? F - m : m - F / 2);
        len = std::min(len, k1 - k);
        const double* xr = x + 2 * (lower ? m : F - m);
        double* zr = z + 2 * k;
        const double* gr = g + 2 * (k - k0);
        const bool down = (sign > 0) != lower, c = conj != !lower;
        if (down)
            c ? productRun<Add, -1, true>(zr, xr, gr, len) : productRun<Add, -1, false>(zr, xr, gr, len);
        else
            c ? productRun<Add, 1, true>(zr, xr, gr, len) : productRun<Add, 1, false>(zr, xr, gr, len);
        k += len;
    }
}

// The output spectrum z (bins up to Fo / 2) from the segment's F-point
// spectrum x: output bin k sums the grid's bins q = k and q = k - Fo (its
// nearest image or alias), each X(q) G(q), as far as the kernel's spectrum
// is kept: g = G(k) for k < a, mirror = conj(G(Fo - k)) from bin b on.
TNZ_LOAD_TIME_CLONES("arch=x86-64-v4", "arch=x86-64-v3", "default")
void assembleSpectrum(const double* x, int64_t F, const double* g, int64_t a, const double* mirror, int64_t b,
                      int64_t Fo, double* z)
{
    const int64_t half = Fo / 2;
    spectrumTerm<false>(z, x, F, g, 0, a, 0, 1, false);
    std::fill(z + 2 * a, z + 2 * (half + 1), 0.0);
    spectrumTerm<true>(z, x, F, mirror, b, half, Fo, -1, true);
}

// y = float(v); returns how many of them are below `limit` in magnitude
// (or not numbers), their indexes in `small`.
TNZ_LOAD_TIME_CLONES("arch=x86-64-v4", "arch=x86-64-v3", "default")
int64_t toFloat(const double* v, float* y, int64_t n, double limit, int64_t* small)
{
    int64_t count = 0;
    constexpr int64_t kChunk = 64;
    for (int64_t i = 0; i < n; i += kChunk) {
        const int64_t end = std::min(n, i + kChunk);
        int any = 0;
        if (end - i == kChunk) {
            for (int64_t j = 0; j < kChunk; ++j) {
                y[i + j] = float(v[i + j]);
                any |= int(!(std::abs(v[i + j]) >= limit));
            }
        } else {
            for (int64_t j = i; j < end; ++j)
                y[j] = float(v[j]);
            any = 1;
        }
        if (any)
            for (int64_t j = i; j < end; ++j)
                if (!(std::abs(v[j]) >= limit))
                    small[count++] = j;
    }
    return count;
}

}

template <typename T>
void TNZSRC<T>::directOutputs(unsigned channel, int64_t first, const int64_t* index, int64_t count, float* y) const
{
    constexpr int kMaxSums = 8;
    const int sums = std::min(tnzDotSums(), kMaxSums);
    const int taps = m_bank->taps;
    const int64_t H = m_historyLength;
    for (int64_t e = 0; e < count; e += sums) {
        const int items = int(std::min<int64_t>(sums, count - e));
        const T* runs[kMaxSums];
        const T* rows[kMaxSums];
        for (int q = 0; q < items; ++q) {
            const int64_t num = H * m_L + (first + index[e + q]) * m_M;
            const int64_t newest = floorDiv(num, m_L);
            runs[q] = m_tails[channel] + (newest - taps + 1 - m_srcPos);
            rows[q] = m_bank->row(num - newest * m_L);
        }
        T r[kMaxSums];
        tnzDotRows(runs, 1, rows, items, taps, r);
        for (int q = 0; q < items; ++q)
            y[index[e + q]] = float(r[q]);
    }
}

template <typename T>
void TNZSRC<T>::runBlocks(int64_t count, TNZAudioBuffer<float>* out, unsigned outChannels)
{
    Blocks& b = *m_blocks;
    const int64_t L = m_L, M = m_M, avail = m_history->available();
    for (int64_t done = 0; done < count;) {
        const int64_t r = m_dstPos + done, skip = r % L, r0 = r - skip;
        if (count - done < Blocks::kMinOutputs) {
            // A few beyond the last block (an input frame that completes
            // two outputs): directly.
            const int64_t n = count - done;
            for (int64_t i = 0; i < n; ++i)
                b.small[size_t(i)] = i;
            for (unsigned c = 0; c < outChannels; ++c)
                directOutputs(c, r, b.small.data(), n, out->mData[c] + done);
            break;
        }
        const typename Blocks::Size* s = &b.sizes[b.count - 1];
        for (int i = 0; i < b.count; ++i)
            if (b.sizes[i].valid - skip >= count - done) {
                s = &b.sizes[i];
                break;
            }
        const int64_t n = std::min(count - done, s->valid - skip);
        // The segment in the history: frames before the oldest kept one or
        // after the newest feed only outputs this block does not give.
        const int64_t first = m_historyLength + r0 / L * M - b.lead - m_srcPos;
        const int64_t lo = std::clamp<int64_t>(-first, 0, s->in), hi = std::clamp<int64_t>(avail - first, lo, s->in);
        for (unsigned c = 0; c < outChannels; ++c) {
            float* y = out->mData[c] + done;
            const double peak = copyWithPeak(m_tails[c] + first + lo, b.segment + lo, hi - lo);
            if (peak == 0) {
                // Silence: the direct path's sums are exact zeros too.
                std::fill(y, y + n, 0.0f);
                continue;
            }
            std::fill(b.segment, b.segment + lo, 0.0);
            std::fill(b.segment + hi, b.segment + s->in, 0.0);
            b.fftw->execute(s->forward);
            assembleSpectrum(reinterpret_cast<const double*>(b.spectrum), s->in,
                             reinterpret_cast<const double*>(s->gain.data()), s->bins,
                             reinterpret_cast<const double*>(s->mirror.data()), s->aliasFrom, s->out,
                             reinterpret_cast<double*>(b.product));
            b.fftw->execute(s->inverse);
            int64_t small = toFloat(b.output + skip, y, n, peak * b.directBelow, b.small.data());
            if (small > 0) {
                // Outputs whose taps all meet silence (the end of the input,
                // a gap) are exact zeros, as the direct sums give them.
                int64_t audibleLo = lo, audibleHi = hi;
                while (b.segment[audibleHi - 1] == 0)
                    --audibleHi;
                while (b.segment[audibleLo] == 0)
                    ++audibleLo;
                const int64_t taps = m_bank->taps;
                int64_t kept = 0;
                for (int64_t e = 0; e < small; ++e) {
                    const int64_t i = b.small[size_t(e)];
                    const int64_t start = floorDiv(m_historyLength * L + (r + i) * M, L) - taps + 1 - m_srcPos - first;
                    if (start >= audibleHi || start + taps <= audibleLo)
                        y[i] = 0.0f;
                    else
                        b.small[size_t(kept++)] = i;
                }
                small = kept;
            }
            directOutputs(c, r, b.small.data(), small, y);
        }
        done += n;
    }
}

template <typename T>
void TNZSRC<T>::runHeld(int64_t count, TNZAudioBuffer<float>* out, unsigned outChannels)
{
    const int64_t L = m_L, W = Held::kLanes;
    const int taps = m_held->taps;
    const int64_t avail = m_history->available();
    for (int64_t done = 0; done < count;) {
        const int n = int(std::min(count - done, Held::kChunk));
        // Held position of the first output, counted from the oldest history
        // frame; the window of its newest frame starts taps - 1 frames back.
        const int64_t first = (m_historyLength - m_srcPos) * L + m_dstPos + done;
        const int64_t frame0 = first / L - (taps - 1);
        const int64_t o = first - frame0 * L;
        // Frames under every lane read, the spare lanes of the last vector
        // included (those beyond the history read zeros).
        const int64_t frames = (o + n + W - 2) / L + 1;
        for (unsigned c = 0; c < outChannels; c += 2) {
            const unsigned pair = std::min(2u, outChannels - c);
            float* dst[2];
            for (unsigned k = 0; k < pair; ++k) {
                tnzHold(m_tails[c + k] + frame0, long(frames), long(avail - frame0), int(L), m_held->runs[k]);
                dst[k] = out->mData[c + k] + done;
            }
            tnzHeldFir(m_held->runs, pair, m_held->tiles, taps, int(L), long(o), n, dst);
        }
        done += n;
    }
}

namespace {

// The input into the history, in clones for wider vector units (the
// library's baseline converts two samples at a time).
TNZ_LOAD_TIME_CLONES("arch=x86-64-v4", "arch=x86-64-v3", "default")
void widen(const float* src, double* to, int n)
{
    for (int i = 0; i < n; ++i)
        to[i] = double(src[i]);
}

void widen(const float* src, float* to, int n)
{
    std::memcpy(to, src, sizeof(float) * size_t(n));
}

// Buffer list -> planar buffer: one interleaved buffer is de-interleaved, one
// mono buffer goes to every channel, otherwise buffer i fills channel i.
// Missing or short data reads as zeros.
// Also straight into a double buffer, converting.
template <typename S>
void listToBuffer(const AudioBufferList* list, unsigned frames, TNZAudioBuffer<S>& buf)
{
    // Channel c gets n frames of src (every stride-th value), zeros after.
    auto fill = [&](unsigned c, const float* src, unsigned stride, unsigned n) {
        S* dst = buf.mData[c];
        if (std::is_same_v<S, float> && stride == 1)
            std::memcpy(dst, src, sizeof(float) * n);
        else if (stride == 1)
            for (unsigned i = 0; i < n; ++i) // converts in vectors
                dst[i] = S(src[i]);
        else
            for (unsigned i = 0; i < n; ++i)
                dst[i] = S(src[size_t(i) * stride]);
        std::fill(dst + n, dst + frames, S(0));
    };
    auto zero = [&](unsigned c) { std::fill(buf.mData[c], buf.mData[c] + frames, S(0)); };
    if (!list || list->mNumberBuffers == 0) {
        for (unsigned c = 0; c < buf.mNumCh; ++c)
            zero(c);
        return;
    }
    const AudioBuffer* b0 = audioBufferAt(list, 0);
    if (list->mNumberBuffers == 1) {
        const unsigned stride = std::max(1u, b0->mNumberChannels);
        const float* src = static_cast<const float*>(b0->mData);
        const unsigned n = src ? std::min<unsigned>(frames, b0->mDataByteSize / (sizeof(float) * stride)) : 0;
        for (unsigned c = 0; c < buf.mNumCh; ++c) {
            if (!src)
                zero(c);
            else if (stride == 1)
                fill(c, src, 1, n);
            else if (c < stride)
                fill(c, src + c, stride, n);
            else
                zero(c);
        }
        return;
    }
    const unsigned nc = std::min(list->mNumberBuffers, buf.mNumCh);
    for (unsigned c = 0; c < buf.mNumCh; ++c) {
        const AudioBuffer* b = c < nc ? audioBufferAt(list, c) : nullptr;
        if (!b || !b->mData) {
            zero(c);
            continue;
        }
        const unsigned stride = std::max(1u, b->mNumberChannels);
        fill(c, static_cast<const float*>(b->mData), stride,
             std::min<unsigned>(frames, b->mDataByteSize / (sizeof(float) * stride)));
    }
}

// Planar channels -> buffer list, the mirror of listToBuffer; never writes
// past a buffer's byte size.
void channelsToList(float* const* channels, unsigned numCh, unsigned frames, AudioBufferList* list)
{
    if (!list || list->mNumberBuffers == 0)
        return;
    if (list->mNumberBuffers == 1) {
        AudioBuffer* b = audioBufferAt(list, 0);
        const unsigned stride = std::max(1u, b->mNumberChannels);
        if (!b->mData)
            return;
        float* dst = static_cast<float*>(b->mData);
        const unsigned n = std::min<unsigned>(frames, b->mDataByteSize / (sizeof(float) * stride));
        const unsigned nc = std::min(stride, numCh);
        for (unsigned c = 0; c < nc; ++c)
            for (unsigned i = 0; i < n; ++i)
                dst[size_t(i) * stride + c] = channels[c][i];
        return;
    }
    const unsigned nc = std::min(list->mNumberBuffers, numCh);
    for (unsigned c = 0; c < nc; ++c) {
        AudioBuffer* b = audioBufferAt(list, c);
        if (!b->mData)
            continue;
        const unsigned stride = std::max(1u, b->mNumberChannels);
        const unsigned n = std::min<unsigned>(frames, b->mDataByteSize / (sizeof(float) * stride));
        float* dst = static_cast<float*>(b->mData);
        // An empty run may come from channels never allocated.
        if (n == 0)
            continue;
        if (stride == 1) {
            std::memcpy(dst, channels[c], sizeof(float) * n);
            continue;
        }
        for (unsigned i = 0; i < n; ++i)
            dst[size_t(i) * stride] = channels[c][i];
    }
}

// Frames every buffer of the list can take (no list: unlimited).
unsigned listCapacity(const AudioBufferList* list, unsigned numCh)
{
    if (!list || list->mNumberBuffers == 0)
        return ~0u;
    unsigned frames = ~0u;
    const unsigned buffers = list->mNumberBuffers == 1 ? 1 : std::min(list->mNumberBuffers, numCh);
    for (unsigned c = 0; c < buffers; ++c) {
        const AudioBuffer* b = audioBufferAt(list, c);
        if (b->mData)
            frames = std::min<unsigned>(frames, b->mDataByteSize / (sizeof(float) * std::max(1u, b->mNumberChannels)));
    }
    return frames;
}

}

template <typename T>
int16_t TNZSRC<T>::process(const AudioBufferList* in, unsigned frames, AudioBufferList* out, unsigned& outFrames)
{
    outFrames = 0;
    if (!m_setUp || frames > m_srcMax)
        return 1;
    listToBuffer(in, frames, *m_inF);
    if (m_mode == PassThrough) {
        channelsToList(m_inF->mData, m_numCh, frames, out);
        outFrames = frames;
        return 0;
    }
    m_inT->fill(m_inF.get(), frames);
    if (frames && m_history->fill(m_inT.get(), int(frames)) == 0)
        return 1;
    // Frames that do not fit the caller's buffers stay in the history for
    // the next call rather than being dropped.
    const int16_t code = run(frames, m_outF.get(), std::min(m_outCapacity, listCapacity(out, m_numCh)), outFrames);
    channelsToList(m_outF->mData, m_numCh, outFrames, out);
    return code;
}

template <typename T>
unsigned TNZSRC<T>::getSourceLengthNeeded(unsigned destFrames) const
{
    if (!m_setUp)
        return 0;
    if (m_mode == PassThrough)
        return destFrames;
    if (destFrames == 0)
        return 0;
    const int64_t wanted = int64_t(destFrames) - m_fifo->available();
    if (wanted <= 0)
        return 0;
    // Smallest k for which output m_dstPos + wanted - 1 is computable; with
    // block convolution, the last output of the whole blocks that cover it.
    const int64_t r = m_dstPos + (m_blocks ? ceilDiv(wanted, m_blocks->run) * m_blocks->run : wanted) - 1;
    const int64_t k = ceilDiv(int64_t(m_historyLength) * m_L + r * m_M + 1, m_L) - m_srcPos - m_history->available();
    return unsigned(std::max<int64_t>(0, k));
}

template <typename T>
int16_t TNZSRC<T>::prepare(unsigned destFrames, unsigned& sourceFrames)
{
    sourceFrames = 0;
    if (!m_setUp || destFrames > m_dstMax)
        return 1;
    sourceFrames = getSourceLengthNeeded(destFrames);
    if (sourceFrames > m_srcMax)
        return 2;
    m_preparedSrc = sourceFrames;
    m_preparedDst = destFrames;
    m_prepared = true;
    return 0;
}

// Whether the list holds `frames` frames of each channel in a buffer of its
// own, their starts then in m_inputs.
template <typename T>
bool TNZSRC<T>::planarInputs(const AudioBufferList* list, unsigned frames)
{
    if (!list || list->mNumberBuffers < m_numCh)
        return false;
    for (unsigned c = 0; c < m_numCh; ++c) {
        const AudioBuffer* b = audioBufferAt(list, c);
        if (b->mNumberChannels > 1 || !b->mData || b->mDataByteSize / sizeof(float) < frames)
            return false;
        m_inputs[c] = static_cast<const float*>(b->mData);
    }
    return true;
}

template <typename T>
int16_t TNZSRC<T>::processPrepared(const AudioBufferList* in, AudioBufferList* out)
{
    if (!m_prepared || !m_setUp)
        return 1;
    const unsigned k = m_preparedSrc, n = m_preparedDst;
    m_prepared = false;
    m_preparedSrc = m_preparedDst = 0;
    if (m_mode == PassThrough) {
        listToBuffer(in, k, *m_inF);
        unsigned produced = 0;
        const int16_t code = processSrc(m_inF.get(), k, m_outF.get(), produced);
        channelsToList(m_outF->mData, m_numCh, n, out);
        return code;
    }
    // As processSrc, with the input converted straight from the list into
    // the history, and the outputs written straight into the FIFO.
    if (planarInputs(in, k)) {
        auto convert = [](const float* src, T* to, int count) { widen(src, to, count); };
        if (k && m_history->fillConverted(m_inputs.data(), int(k), convert) == 0)
            return 1;
    } else {
        listToBuffer(in, k, *m_inT);
        if (k && m_history->fill(m_inT.get(), int(k)) == 0)
            return 1;
    }
    for (unsigned c = 0; c < m_numCh; ++c)
        m_fifoView->mData[c] = m_fifo->writeSpan(int(c));
    const unsigned room = unsigned(m_fifo->capacity() - m_fifo->available());
    unsigned produced = 0;
    const int16_t code = run(k, m_fifoView.get(), std::min(m_outCapacity, room), produced);
    m_fifo->commit(int(produced));
    const unsigned have = std::min<unsigned>(n, unsigned(m_fifo->available()));
    if (have == n) {
        // Straight from the FIFO's contiguous run.
        for (unsigned c = 0; c < m_numCh; ++c)
            m_fifoTails[c] = m_fifo->getTail(int(c));
        channelsToList(m_fifoTails.data(), m_numCh, n, out);
        m_fifo->consume(int(n));
        return code;
    }
    for (unsigned c = 0; c < m_numCh; ++c) {
        float* dst = m_outF->mData[c];
        if (have)
            std::memcpy(dst, m_fifo->getTail(int(c)), sizeof(float) * have);
        std::memset(dst + have, 0, sizeof(float) * (n - have));
    }
    m_fifo->consume(int(n));
    channelsToList(m_outF->mData, m_numCh, n, out);
    return code;
}

template <typename T>
double TNZSRC<T>::getLatencyInSamps() const
{
    if (!m_setUp || m_mode == PassThrough || m_filterType == kTNZSRCMinimumPhase)
        return 0;
    return (m_kernelLength - 1) / 2.0 / double(m_M);
}

template <typename T>
int16_t TNZSRC<T>::clear()
{
    if (!m_setUp)
        return 1;
    m_prepared = false;
    m_preparedSrc = m_preparedDst = 0;
    if (m_mode == PassThrough)
        return 0;
    m_fifo->clear();
    prime();
    return 0;
}

template <typename T>
std::vector<double> TNZSRC<T>::kernel() const
{
    std::vector<double> h;
    if (!m_setUp || !m_bank)
        return h;
    h.resize(size_t(m_kernelLength));
    for (int64_t p = 0; p < m_L; ++p) {
        const T* row = m_bank->row(p);
        for (int64_t j = 0; p + j * m_L < m_kernelLength; ++j)
            h[size_t(p + j * m_L)] = double(row[m_bank->taps - 1 - j]) / double(m_L);
    }
    return h;
}

template class TNZSRC<float>;
template class TNZSRC<double>;
