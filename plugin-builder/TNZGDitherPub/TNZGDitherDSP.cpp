#include "plugin-builder/TNZGDitherPub/TNZGDitherDSP.h"
#include "plugin-builder/externals/AudioHelpers/TNZLoadTimeClones.h"

#include "plugin-builder/externals/AudioHelpers/TNZFR2FIR.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr int kWordLengths[7] = {8, 12, 16, 20, 24, 32, 32};
constexpr double kAmounts[4] = {0.0, 0.6, 0.8, 1.0};
constexpr double kSilence = 2.3280912576650105e-10;
constexpr double kNoiseScale = 9.313225754828403e-10;
constexpr unsigned kBlock = 16;  // frames requantised per pass
constexpr unsigned kLanes = 16;  // floats per vector

double besselI0(double z)
{
    double sum = 0.0, term = 1.0;
    for (int k = 0; k <= 32; ++k) {
        if (k > 0)
            term *= (z / 2.0) / k;
        sum += term * term;
    }
    return sum;
}

// Rounds halves away from zero.
inline double roundHalfAway(double v)
{
    if (std::fabs(v) < 4.0e15)
        return std::trunc(v + std::copysign(0.5, v));
    return std::round(v);
}

} // namespace

const float TNZGDitherDSP::kDefaults[5] = {1.0f, 6.0f, 2.0f, 1.0f, 0.0f};

TNZGDitherDSP::TNZGDitherDSP() : TNZAbstractDSP<bool>(kDefaults) {}

TNZGDitherDSP::~TNZGDitherDSP()
{
    ::operator delete[](m_coefficients, std::align_val_t(64));
}

void TNZGDitherDSP::init(unsigned maxFrames, double sampleRate, unsigned inChannels, unsigned outChannels,
                         unsigned sidechainChannels, unsigned oversampling)
{
    TNZAbstractDSP::init(maxFrames, sampleRate, inChannels, outChannels, sidechainChannels, oversampling);
    m_results = true;
    const unsigned channels = std::max(1u, inChannels);
    m_work = std::make_unique<TNZAudioBuffer<double>>(channels, maxFrames);
    m_noise = std::make_unique<TNZNoise<double>>(maxFrames, TNZNoise<double>::Triangular);
    m_dither = std::make_unique<TNZAudioBuffer<double>>(channels, maxFrames);
    m_silenceSeconds = 0.0;
    m_firstNonSilent = 0;
    m_muted = true;
    m_blankingChanged = false;
    m_processing = false;

    m_rateFactor = sampleRate <= 48000.0 ? 1 : (sampleRate <= 96000.0 ? 2 : 4);
    m_fftLength = 2048 * m_rateFactor;
    m_halfLength = m_fftLength / 2;
    m_filterLength = 300 * m_rateFactor;
    m_designer = std::make_unique<TNZFR2FIR<double>>(nullptr, m_fftLength, false);
    m_frequencies.resize(m_halfLength);
    for (unsigned k = 0; k < m_halfLength; ++k)
        m_frequencies[k] = k * sampleRate / m_fftLength;
    m_curve.assign(m_halfLength, 0.0);
    m_response.assign(m_fftLength, 0.0);
    m_window.resize(m_filterLength);
    const double n = m_filterLength;
    for (unsigned j = 0; j < m_filterLength; ++j) {
        const double m = n - 1 - j;
        m_window[j] = besselI0(5.0 * std::sqrt(m * (2 * n - m)) / n) / besselI0(5.0);
    }

    m_taps = (m_filterLength - 1 + kLanes - 1) / kLanes * kLanes;
    ::operator delete[](m_coefficients, std::align_val_t(64));
    const size_t coefficients = size_t(kBlock) * (m_taps + kBlock);
    m_coefficients = static_cast<float*>(::operator new[](coefficients * sizeof(float), std::align_val_t(64)));
    std::fill(m_coefficients, m_coefficients + coefficients, 0.0f);
    std::fill(std::begin(m_newest), std::end(m_newest), 0.0);
    // One more history and error than channels: the partner of an odd last
    // channel; room to start each run on 64 bytes.
    m_errors.assign(channels + 1, std::vector<float>(m_taps + 2 * kBlock + 2 * kLanes, 0.0f));
    m_previousError.assign(channels + 1, 0.0);
    m_spare.assign(2 * size_t(maxFrames), 0.0);  // samples, then zero dither
}

void TNZGDitherDSP::cleanup()
{
    m_work.reset();
    m_noise.reset();
    m_dither.reset();
    m_designer.reset();
    m_errors.clear();
    ::operator delete[](m_coefficients, std::align_val_t(64));
    m_coefficients = nullptr;
    TNZAbstractDSP::cleanup();
}

void TNZGDitherDSP::setSeed(uint64_t seed)
{
    if (m_noise)
        m_noise->seed(seed);
}

float TNZGDitherDSP::coerceParameterValue(int index, float value)
{
    static const float maxima[5] = {1.0f, 6.0f, 3.0f, 1.0f, 4.0f};
    if (index < 0 || index > 4)
        return 0.0f;
    if (index == OnOff || index == AutoBlanking)
        return value != 0.0f ? 1.0f : 0.0f;
    if (!(value >= 0.0f))
        return 0.0f;
    return std::min(std::trunc(value), maxima[index]);
}

void TNZGDitherDSP::setParameter(int index, float value, bool force)
{
    // A word length that names no entry (negative, NaN) is refused rather
    // than read as the shortest one.
    if (index == WordLength && !(value >= 0.0f))
        return;
    TNZAbstractDSP::setParameter(index, value, force);
}

void TNZGDitherDSP::process(TNZAudioBuffer<float>* in, TNZAudioBuffer<float>* out, TNZAudioBuffer<float>*,
                            unsigned frames, const AudioTimeStamp*, bool)
{
    if (!m_work)
        return;
    frames = std::min(frames, m_maxFrames);
    if (parameterChanged(WordLength))
        m_processing = parameterValue(WordLength) != 6.0f;
    if (!m_processing) {
        out->fill(in, frames);
        return;
    }
    m_work->fill(in, frames);
    process_decimation(m_work.get(), frames);
    out->fill(m_work.get(), frames);
}

void TNZGDitherDSP::process_decimation(TNZAudioBuffer<double>* buffer, unsigned frames)
{
    const unsigned wordIndex = unsigned(parameterValue(WordLength));
    if (wordIndex > 6)
        return;  // not a word length: leave the audio alone
    const unsigned amountIndex = unsigned(parameterValue(Amount));
    const bool wordChanged = parameterChanged(WordLength);

    if (wordChanged) {
        m_bits = kWordLengths[wordIndex];
        m_quantiserScale = std::ldexp(1.0, m_bits - 1);
        m_step = 1.0 / m_quantiserScale;
        m_noise->setScale(m_step * kNoiseScale);
        m_noise->setSilent(m_noise->scale() == 0.0 || m_noise->amount() == 0.0);
    }
    if (wordChanged || parameterChanged(Amount)) {
        if (wordIndex >= 5) {
            m_noise->setAmount(0.0);
            m_noise->setSilent(true);
        } else if (amountIndex == 0) {
            m_noise->setAmount(0.0);
            m_noise->setSilent(true);
        } else if (amountIndex <= 3) {
            m_noise->setAmount(kAmounts[amountIndex]);
            m_noise->setSilent(m_noise->scale() == 0.0);
        } else {
            m_noise->setAmount(1.0);
            m_noise->setSilent(m_noise->scale() == 0.0);
        }
    }
    blankingAnalysis(buffer, frames);
    if (wordChanged || parameterChanged(NoiseShaping))
        calcFilter();
    m_noise->processInternal(m_dither.get(), frames, false);

    m_shaping = parameterValue(NoiseShaping) != 1.0f && amountIndex != 0 && wordIndex != 5;
    const bool blanking = parameterValue(AutoBlanking) != 0.0f;
    if (!blanking || (!m_muted && !m_blankingChanged)) {
        requantise(buffer, 0, frames, m_shaping);
        return;
    }
    if (m_muted) {
        buffer->clear();
        resetErrors();
        return;
    }
    // Muting has just ended: silence before the first audible frame, and
    // requantise everything from there on.
    const unsigned first = std::min(m_firstNonSilent, frames);
    for (unsigned c = 0; c < buffer->mNumCh; ++c)
        std::fill(buffer->mData[c], buffer->mData[c] + first, 0.0);
    requantise(buffer, first, frames, m_shaping);
}

namespace {

#define TNZ_DITHER_CLONES TNZ_LOAD_TIME_CLONES("arch=x86-64-v4", "arch=x86-64-v3", "default")

#pragma GCC diagnostic ignored "-Wpsabi"

// Largest magnitude. Without their sign bits, doubles order like their bit
// patterns, and an integer maximum vectorizes where a floating one would not.
TNZ_DITHER_CLONES
double peakMagnitude(const double* x, unsigned n)
{
    uint64_t peak = 0;
    for (unsigned i = 0; i < n; ++i) {
        uint64_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        peak = std::max<uint64_t>(peak, bits & 0x7FFFFFFFFFFFFFFFull);
    }
    double result;
    std::memcpy(&result, &peak, sizeof result);
    return result;
}

struct ChannelPair {
    double* x[2];
    const double* d[2];
    float* errors[2];  // the last `taps` errors, oldest first, then room for one block
    double error[2];
};

// Requantises blocks of 16 frames of two channels. The shaping term of each
// frame has two parts: errors from before the block (independent dot products,
// computed up front for the whole block, four frames and both channels per
// pass over the coefficients) and errors from inside the block, added to the
// pending frames as soon as each error is known. `taps` is a multiple of 16.
// The dot products over the older errors run in single precision: at 24 bits
// their rounding is about a millionth of a step.
TNZ_DITHER_CLONES
void requantisePair(ChannelPair& p, unsigned from, unsigned to, const float* coefficients, const double* newest,
                    unsigned taps, bool shaped, double q, double step, double lowest, double highest)
{
    typedef float V __attribute__((vector_size(64)));
    typedef float H __attribute__((vector_size(32)));
    typedef float Q __attribute__((vector_size(16)));
    // A tree of halves: a chain of sixteen scalar additions would be the bottleneck.
    auto horizontalSum = [](const V& v) {
        H lo, hi;
        std::memcpy(&lo, &v, sizeof(H));
        std::memcpy(&hi, reinterpret_cast<const char*>(&v) + sizeof(H), sizeof(H));
        const H h = lo + hi;
        Q a, b;
        std::memcpy(&a, &h, sizeof(Q));
        std::memcpy(&b, reinterpret_cast<const char*>(&h) + sizeof(Q), sizeof(Q));
        const Q q = a + b;
        return double((q[0] + q[1]) + (q[2] + q[3]));
    };
    auto load = [](const float* ptr) {
        V v;
        std::memcpy(&v, ptr, sizeof(V));
        return v;
    };
    for (unsigned start = from; start < to; start += kBlock) {
        const unsigned b = std::min(kBlock, to - start);
        double t[2][kBlock] = {};
        if (shaped) {
            // Row j of the coefficients is shifted to frame j's window, so
            // each aligned vector of errors serves every frame.
            const unsigned row = taps + kBlock;
            for (unsigned j0 = 0; j0 < b; j0 += 4) {
                V s0[4] = {}, s1[4] = {};
                const float* c0 = coefficients + j0 * row;
                for (unsigned k = 0; k < row; k += kLanes) {
                    const V e0 = load(p.errors[0] + k), e1 = load(p.errors[1] + k);
                    for (unsigned j = 0; j < 4; ++j) {
                        const V c = load(c0 + j * row + k);
                        s0[j] += c * e0;
                        s1[j] += c * e1;
                    }
                }
                for (unsigned j = 0; j < 4; ++j) {
                    t[0][j0 + j] = horizontalSum(s0[j]);
                    t[1][j0 + j] = horizontalSum(s1[j]);
                }
            }
        }
        // The error of frame j reaches frame j + 1 directly; the later frames
        // of the block take it one frame later, off the path from one error
        // to the next (each sum still adds the errors in order).
        double pending[2] = {};
        for (unsigned j = 0; j < b; ++j) {
            for (int c = 0; c < 2; ++c) {
                const unsigned i = start + j;
                // Everything but the previous frame's error is ready early;
                // that error enters last, so one multiply-add lies between it
                // and the next rounding (q is a power of two: g * q is exact).
                const double g = shaped && j > 0 ? newest[(j - 1) * kBlock + j] : 0.0;
                const double early = p.x[c][i] - t[c][j];
                const double u = early - g * pending[c];
                const double y = roundHalfAway((early + p.d[c][i]) * q - (g * q) * pending[c]) * step;
                // The error fed back is the quantiser's own, before clamping: a
                // clipped peak must not kick the shaping filter.
                const double e = y - u;
                p.error[c] = e;
                // + 0.0: a value rounded to zero from below is written as +0.
                p.x[c][i] = (y < lowest ? lowest : (y > highest ? highest : y)) + 0.0;
                if (shaped) {
                    p.errors[c][taps + j] = float(e);
                    // Row j holds the taps that reach the later frames of the block.
                    if (j > 0) {
                        const double* row = newest + (j - 1) * kBlock;
                        for (unsigned k = 0; k < kBlock; ++k)
                            t[c][k] += row[k] * pending[c];
                    }
                    pending[c] = e;
                }
            }
        }
        if (shaped)
            for (int c = 0; c < 2; ++c) {
                std::memmove(p.errors[c], p.errors[c] + b, taps * sizeof(float));
                std::fill(p.errors[c] + taps, p.errors[c] + taps + 2 * kBlock, 0.0f);
            }
    }
}

} // namespace

void TNZGDitherDSP::requantise(TNZAudioBuffer<double>* buffer, unsigned from, unsigned to, bool shaped)
{
    // Keep the output inside the integer range of the word length (and below
    // 1 in single precision for 32 bits).
    const double lowest = -1.0;
    const double highest = std::min(1.0 - m_step, 1.0 - std::ldexp(1.0, -24));
    const unsigned channels = buffer->mNumCh;
    for (unsigned c = 0; c < channels; c += 2) {
        // An odd last channel is paired with a scratch channel.
        const unsigned c1 = c + 1 < channels ? c + 1 : channels;
        auto aligned = [](std::vector<float>& v) {
            return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(v.data()) + 63) & ~uintptr_t(63));
        };
        ChannelPair p{{buffer->mData[c], c1 < channels ? buffer->mData[c1] : m_spare.data()},
                      {m_dither->mData[c], c1 < channels ? m_dither->mData[c1] : m_spare.data() + m_maxFrames},
                      {aligned(m_errors[c]), aligned(m_errors[c1])},
                      {m_previousError[c], m_previousError[c1]}};
        requantisePair(p, from, to, m_coefficients, m_newest, m_taps, shaped, m_quantiserScale, m_step, lowest,
                       highest);
        m_previousError[c] = p.error[0];
        m_previousError[c1] = p.error[1];
    }
}

void TNZGDitherDSP::resetErrors()
{
    std::fill(m_previousError.begin(), m_previousError.end(), 0.0);
    for (std::vector<float>& h : m_errors)
        std::fill(h.begin(), h.end(), 0.0f);
}

void TNZGDitherDSP::blankingAnalysis(const TNZAudioBuffer<double>* buffer, unsigned frames)
{
    m_blankingChanged = false;
    double sum = 0.0;
    for (unsigned c = 0; c < buffer->mNumCh; ++c) {
        const double* x = buffer->mData[c];
        sum += peakMagnitude(x, frames);
    }
    const bool silent = sum <= kSilence;
    if (m_muted) {
        m_silenceSeconds = 0.0;
        if (silent)
            return;
        m_muted = false;
        m_blankingChanged = true;
        m_firstNonSilent = frames;
        for (unsigned i = 0; i < frames && m_firstNonSilent == frames; ++i)
            for (unsigned c = 0; c < buffer->mNumCh; ++c)
                if (std::fabs(buffer->mData[c][i]) > kSilence) {
                    m_firstNonSilent = i;
                    break;
                }
        return;
    }
    if (!silent) {
        m_silenceSeconds = 0.0;
        return;
    }
    m_silenceSeconds += frames / m_sampleRate;
    if (m_silenceSeconds >= 0.5) {
        m_muted = true;
        m_blankingChanged = true;
    }
}

void TNZGDitherDSP::calcFilter()
{
    const double fs = m_sampleRate;
    const double corner = fs < 48000.0 ? 17100.0 : (fs < 88200.0 ? 18400.0 : 20000.0);
    const double lowGain = fs < 88200.0 ? 10.31370849898476 : 4.656854249492379;
    double strength = 0.0;
    switch (unsigned(parameterValue(NoiseShaping))) {
    case 0:
        strength = m_bits > 20 ? 0.5 : 0.75;
        break;
    case 2:
        strength = 0.5;
        break;
    case 3:
        strength = 0.75;
        break;
    case 4:
        strength = 1.1;
        break;
    default:
        strength = 0.0;
        break;
    }
    double mean = 0.0;
    for (unsigned k = 0; k < m_halfLength; ++k) {
        const double f = m_frequencies[k];
        const double v = lowGain / std::sqrt(std::pow(f / 230.0, 5.2) + 1.0) +
            39.31747359663593 / (std::pow(corner / std::max(f, 0.1), 40.0) + 1.0) + 1.0;
        m_curve[k] = std::log(v) * 8.685889638065037 * strength;
        mean += m_curve[k];
    }
    mean /= m_halfLength;
    for (double& v : m_curve)
        v -= mean;

    double* h = m_response.data();
    m_designer->calcWithKnownFreqs(m_curve.data(), h);
    const double h0 = h[0];
    for (unsigned k = 1; k < m_fftLength; ++k)
        h[k] /= h0;
    h[0] = 1.0;
    for (unsigned k = 0; k < m_filterLength; ++k)
        h[k] *= m_window[k];
    std::fill(h + m_filterLength, h + m_fftLength, 0.0);

    // The newest error sits last in a history window: tap k goes k places
    // from its end, negated. Row j serves frame j of a block, whose window
    // starts j errors later: the taps shifted by j, so that every row meets
    // the errors at the same, aligned places.
    const unsigned row = m_taps + kBlock;
    std::fill(m_coefficients, m_coefficients + size_t(kBlock) * row, 0.0f);
    for (unsigned j = 0; j < kBlock; ++j)
        for (unsigned k = 1; k < m_filterLength; ++k)
            m_coefficients[j * row + j + m_taps - k] = float(-h[k]);
    // Row j, column k: the tap by which the error of frame j of a block
    // reaches frame k > j.
    for (unsigned j = 0; j < kBlock; ++j)
        for (unsigned k = 0; k < kBlock; ++k)
            m_newest[j * kBlock + k] = k > j && k - j < m_filterLength ? -h[k - j] : 0.0;
}
