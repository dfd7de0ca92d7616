/*
 * Measures loudness, loudness range and peak of audio fed in blocks. process() silences non-finite
 * samples, up-samples them for true peak, tracks the largest magnitude, then K-weights channels in
 * pairs and sums squares over 0.1 s sub-blocks. Finished sub-blocks go to addSubBlock(), which
 * forms overlapping 0.4 s and 3 s windows and files those above the absolute gate in histograms.
 * report() turns these into the rounded public values. Filter states, partial sums and the hop
 * fill carry over between calls, so the size of the blocks doesn't move the sub-block boundaries.
 */
#include "plugin-builder/TNZLoudnessPub/TNZBS1770.h"
#include "plugin-builder/externals/AudioHelpers/TNZLoadTimeClones.h"

#include "plugin-builder/externals/AudioHelpers/TNZSRC.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Halves round away from zero. An infinite x stays infinite, so a peak of digital silence reads as
// minus infinity.
double roundTo(double x, double step)
{
    return std::round(x / step) * step;
}

#define TNZ_LOUDNESS_CLONES TNZ_LOAD_TIME_CLONES("arch=x86-64-v3", "default")

#pragma GCC diagnostic ignored "-Wpsabi"

// Largest magnitude. Without their sign bits, floats order like their bit
// patterns, and an integer maximum vectorizes where a float one would not.
TNZ_LOUDNESS_CLONES
float peakMagnitude(const float* x, unsigned n)
{
    uint32_t peak = 0;
    for (unsigned i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        // Clearing the sign bit makes -0.5 count as 0.5. An infinity or NaN has masked bits of
        // 0x7F800000 or more and so wins over finite samples, which finiteInput() relies on.
        peak = std::max(peak, bits & 0x7FFFFFFFu);
    }
    float result;
    std::memcpy(&result, &peak, sizeof result);
    return result;
}

// Direct-form II states of both K-weighting sections, two channels each.
struct KState {
    // v1 and v2 are the last two w values of the first section, newest first; u1 and u2 are those
    // of the second. The array index is the vector lane.
    double v1[2], v2[2], u1[2], u2[2];
};

// K-weights frames [from, to) of two channels (one vector lane each) and
// returns their sums of squares. Each recursion is written so that only one
// multiply-add lies on the path from one sample to the next.
TNZ_LOUDNESS_CLONES
void kWeightSegment(const float* x0, const float* x1, unsigned from, unsigned to, const double* k, KState& s,
                    double* sums)
{
    typedef double Pair __attribute__((vector_size(16)));
    const Pair zero = {0.0, 0.0};
    // k holds b0 b1 b2 a1 a2 of the shelf, then the same five of the high-pass. Adding a scalar to
    // a zero vector copies it into both lanes.
    const Pair b0 = zero + k[0], b1 = zero + k[1], b2 = zero + k[2], a1 = zero + k[3], a2 = zero + k[4];
    const Pair e0 = zero + k[5], e1 = zero + k[6], e2 = zero + k[7], d1 = zero + k[8], d2 = zero + k[9];
    Pair v1 = {s.v1[0], s.v1[1]}, v2 = {s.v2[0], s.v2[1]}, u1 = {s.u1[0], s.u1[1]}, u2 = {s.u2[0], s.u2[1]};
    Pair acc = zero;
    for (unsigned i = from; i < to; ++i) {
        const Pair x = {double(x0[i]), double(x1[i])};
        // The a1 term comes last because v1 is the value made one iteration earlier; the a2 term
        // can be worked out before it is ready.
        const Pair v = (x - a2 * v2) - a1 * v1;
        const Pair y = (b2 * v2 + b1 * v1) + b0 * v;
        v2 = v1;
        v1 = v;
        const Pair u = (y - d2 * u2) - d1 * u1;
        const Pair z = (e2 * u2 + e1 * u1) + e0 * u;
        u2 = u1;
        u1 = u;
        acc += z * z;
    }
    for (int c = 0; c < 2; ++c) {
        s.v1[c] = v1[c];
        s.v2[c] = v2[c];
        s.u1[c] = u1[c];
        s.u2[c] = u2[c];
        sums[c] = acc[c];
    }
}

} // namespace

template <typename T>
TNZBS1770<T>::TNZBS1770(unsigned channels, unsigned maxFrames, double sampleRate, bool truePeak)
    : m_truePeak(truePeak), m_channels(channels ? channels : 1), m_inputMaxFrames(maxFrames), m_maxFrames(maxFrames),
      m_rate(sampleRate > 0.0 ? sampleRate : 44100.0), m_kWeighting(m_channels, 2)
{
    if (truePeak) {
        // The measuring rate is the smallest whole multiple of the input rate that reaches 192
        // kHz: 44100 Hz gives ceil(4.35) = 5 and 220500 Hz, 48000 Hz gives 4 and 192000 Hz.
        m_rate = std::ceil(192000.0 / m_rate) * m_rate;
        m_upsampler = std::make_unique<TNZSRC<float>>();
        unsigned sourceMax = maxFrames;
        m_upsamplerReady = m_upsampler->setup(sampleRate, &sourceMax, m_rate, nullptr, m_channels, kTNZSRCQuality0,
                                              kTNZSRCLinearPhase, false) == 0 &&
            m_upsampler->sourceMaxFrames() >= maxFrames;
        // Without a usable converter the capacity is 0, and the meter then reports only the peak
        // of the input samples.
        m_maxFrames = m_upsamplerReady ? m_upsampler->destMaxFrames() : 0;
        m_upsampled = std::make_unique<TNZAudioBuffer<float>>(m_channels, std::max(1u, m_maxFrames));
    }
    // kWeightSegment() may read a whole block from here, so the length has to match the capacity
    // at the measuring rate, not at the input rate.
    m_zeros.assign(std::max(1u, m_maxFrames), 0.0f);
    // Sized at the input rate, because samples are cleaned before up-sampling, and for the longest
    // block that the converter accepts.
    m_finite = std::make_unique<TNZAudioBuffer<float>>(
        m_channels, std::max(1u, m_upsamplerReady ? m_upsampler->sourceMaxFrames() : maxFrames));

    // At 48000 Hz these are 144000, 19200 and 4800 frames. The hop is kept at 1 or more because it
    // is used as a divisor.
    m_shortTermLength = int(std::lround(3.0 * m_rate));
    m_momentaryLength = int(std::lround(0.4 * m_rate));
    m_hopLength = std::max(1, int(std::lround(0.1 * m_rate)));

    // Both filters are designed for the measuring rate, so the weighting keeps its corner
    // frequencies whatever the input rate is.
    const double fs = m_rate;
    {
        // High shelf of the head's acoustic effect: +4 dB above about 1.5 kHz.
        const double w0 = 9429.708229593432 / fs;
        // The square root of the shelf's gain: 1.2589 squared is 1.585, which is +4 dB.
        const double A = 1.2589254117941673;
        const double c = std::cos(w0), s = std::sin(w0) * 1.5867737153067336;
        const T num[3] = {T(A * ((A + 1) + (A - 1) * c + s)), T(-2 * A * ((A - 1) + (A + 1) * c)),
                          T(A * ((A + 1) + (A - 1) * c - s))};
        const T den[3] = {T((A + 1) - (A - 1) * c + s), T(2 * ((A - 1) - (A + 1) * c)), T((A + 1) - (A - 1) * c - s)};
        m_kWeighting.setCoefFromNumDen(num, den, 0);
    }
    {
        // High-pass at about 38 Hz.
        const double w0 = 239.6107310591773 / fs;
        const double alpha = std::sin(w0) / 1.000672970197682;
        const double c = std::cos(w0);
        // Gain of the pass band, about +0.03 dB; at Nyquist the filter's response is exactly g.
        const double g = 1.003713542945104;
        const T num[3] = {T(g * (1 + c) / 2), T(-g * (1 + c)), T(g * (1 + c) / 2)};
        const T den[3] = {T(1 + alpha), T(-2 * c), T(1 - alpha)};
        m_kWeighting.setCoefFromNumDen(num, den, 1);
    }

    m_weights.resize(m_channels);
    // L R C count once and the rest as surrounds, except that from six
    // channels on (L R C LFE Ls Rs ...) the fourth is the LFE, which counts
    // not at all.
    for (unsigned c = 0; c < m_channels; ++c)
        m_weights[c] = c < 3 ? T(1.0) : c == 3 && m_channels >= 6 ? T(0.0) : T(1.41);
    m_partial.assign(m_channels, T(0));
    // A block finishes at most one sub-block more than its count of whole hops, as an earlier
    // block may have left one partly filled. The last slot is spare.
    m_completed.assign(m_maxFrames / unsigned(m_hopLength) + 2, T(0));
}

// Defaulted here and not in the header, where TNZSRC is only declared: unique_ptr needs the
// complete type to delete it.
template <typename T>
TNZBS1770<T>::~TNZBS1770() = default;

template <typename T>
void TNZBS1770<T>::clear()
{
    peakDBFS = -INFINITY;
    integratedLU = -47.0;
    integratedLUFS = -70.0;
    shortTermLUFS = -96.0;
    loudnessRangeLU = 0.0;
    m_linearPeak = -INFINITY;
    m_integrated = -70.0;
    m_shortTerm = -96.0;
    m_range = 0.0;
    m_kWeighting.clear();
    // The converter's history holds the end of the old programme, which would otherwise sound into
    // the new one.
    if (m_upsamplerReady)
        m_upsampler->clear();
    m_hopFill = 0;
    std::fill(m_partial.begin(), m_partial.end(), T(0));
    std::fill(std::begin(m_ring), std::end(m_ring), T(0));
    m_ringHead = 0;
    m_subBlocks = 0;
    m_gatedBlocks = 0;
    m_gatedPowerSum = 0;
    m_blocks.clear();
    // The loudness range starts over too: a reset meter measures a new programme.
    m_shortTermCount = 0;
    m_shortTermPowerSum = 0;
    m_shortTerms.clear();
    m_measured = false;
}

// Blocks should stay within the maxFrames given at construction: the plain meter drops frames past
// its capacity, and the true-peak meter leaves a block too long for its converter out of the
// loudness.
template <typename T>
void TNZBS1770<T>::process(const TNZAudioBuffer<float>* in, int frames)
{
    if (frames <= 0 || !in)
        return;
    in = finiteInput(in, unsigned(frames));
    const float* const* source = in->mData;
    unsigned n = unsigned(frames);
    if (m_truePeak) {
        // The up-sampler's pass band ends short of Nyquist, so tones near it
        // come out attenuated: the input samples count too, as a true peak is
        // never below the sample peak.
        const unsigned inFrames = std::min(unsigned(frames), m_inputMaxFrames);
        for (unsigned c = 0, count = std::min(m_channels, in->mNumCh); c < count; ++c)
            if (source[c])
                m_linearPeak = std::max(m_linearPeak, T(peakMagnitude(source[c], inFrames)));
        // Set before the converter runs, so the peak is reported even for a block from which no
        // up-sampled frames come.
        m_measured = true;
        // Stays 0 if the block is too long or processSrc() returns a non-zero status; the filters
        // and sub-blocks then remain as they were.
        n = 0;
        if (m_upsamplerReady && unsigned(frames) <= m_upsampler->sourceMaxFrames()) {
            unsigned produced = 0;
            if (m_upsampler->processSrc(const_cast<TNZAudioBuffer<float>*>(in), unsigned(frames), m_upsampled.get(),
                                        produced) == 0)
                n = std::min(produced, m_maxFrames);
        }
        source = m_upsampled->mData;
    } else if (n > m_maxFrames) {
        n = m_maxFrames;
    }
    if (n == 0) {
        if (m_measured)
            report();
        return;
    }

    // The up-sampled buffer was made with m_channels channels, whatever the input has. The plain
    // path reads the input itself and must not go past its channel count.
    const unsigned inChannels = m_truePeak ? m_channels : std::min(m_channels, in->mNumCh);
    for (unsigned c = 0; c < inChannels; ++c) {
        const float* x = source[c];
        if (!x)
            continue;
        m_linearPeak = std::max(m_linearPeak, T(peakMagnitude(x, n)));
    }

    // Filter two channels at a time and sum squares per hop-long sub-block;
    // all channels share the sub-block boundaries.
    const unsigned hop = unsigned(m_hopLength);
    unsigned completed = 0;
    int fillAfter = m_hopFill;
    // Cleared first because each channel pair adds its share to the same slots.
    std::fill(m_completed.begin(), m_completed.end(), T(0));
    // The coefficients of channel 0 serve for all, as setCoefFromNumDen() gives every channel the
    // same ones.
    const auto& c0 = m_kWeighting.channel(0).coef(0);
    const auto& c1 = m_kWeighting.channel(0).coef(1);
    const double coefficients[10] = {double(c0.b0), double(c0.b1), double(c0.b2), double(c0.a1), double(c0.a2),
                                     double(c1.b0), double(c1.b1), double(c1.b2), double(c1.a1), double(c1.a2)};
    for (unsigned c = 0; c < m_channels; c += 2) {
        const bool pair = c + 1 < m_channels;
        const float* x0 = c < inChannels && source[c] ? source[c] : m_zeros.data();
        const float* x1 = pair && c + 1 < inChannels && source[c + 1] ? source[c + 1] : m_zeros.data();
        // With an odd channel count the last channel shares its vectors with a silent lane, which
        // has these throwaway states, zero samples and weight 0.
        typename TNZBiquad<T>::State spare[2];
        typename TNZBiquad<T>::State* first[2] = {&m_kWeighting.channel(c).state(0), &m_kWeighting.channel(c).state(1)};
        typename TNZBiquad<T>::State* second[2] = {pair ? &m_kWeighting.channel(c + 1).state(0) : &spare[0],
                                                   pair ? &m_kWeighting.channel(c + 1).state(1) : &spare[1]};
        KState state{{double(first[0]->w1), double(second[0]->w1)},
                     {double(first[0]->w2), double(second[0]->w2)},
                     {double(first[1]->w1), double(second[1]->w1)},
                     {double(first[1]->w2), double(second[1]->w2)}};
        T partial[2] = {m_partial[c], pair ? m_partial[c + 1] : T(0)};
        const T w0 = m_weights[c], w1 = pair ? m_weights[c + 1] : T(0);

        // Each pair starts from the same stored fill. m_hopFill moves on only after the loop;
        // changed inside it, later pairs would cut their sub-blocks at other frames.
        unsigned fill = unsigned(m_hopFill);
        unsigned k = 0;
        for (unsigned j = 0; j < n;) {
            // A segment ends with the block or with the hop, whichever comes first. With hop 4800,
            // fill 4700 and n 512 the segments are 100 and 412 frames long: one sub-block
            // completes and the fill ends at 412.
            const unsigned end = j + std::min(n - j, hop - fill);
            double sums[2];
            kWeightSegment(x0, x1, j, end, coefficients, state, sums);
            partial[0] += T(sums[0]);
            partial[1] += T(sums[1]);
            fill += end - j;
            j = end;
            if (fill == hop) {
                // Dividing by the hop turns the sums of squares into a weighted mean square, the
                // power that addSubBlock() expects.
                m_completed[k++] += (w0 * partial[0] + w1 * partial[1]) / T(hop);
                partial[0] = partial[1] = T(0);
                fill = 0;
            }
        }
        *first[0] = {TNZBiquad<T>::flush(T(state.v1[0])), TNZBiquad<T>::flush(T(state.v2[0]))};
        *first[1] = {TNZBiquad<T>::flush(T(state.u1[0])), TNZBiquad<T>::flush(T(state.u2[0]))};
        *second[0] = {TNZBiquad<T>::flush(T(state.v1[1])), TNZBiquad<T>::flush(T(state.v2[1]))};
        *second[1] = {TNZBiquad<T>::flush(T(state.u1[1])), TNZBiquad<T>::flush(T(state.u2[1]))};
        m_partial[c] = partial[0];
        if (pair)
            m_partial[c + 1] = partial[1];
        completed = k;
        fillAfter = int(fill);
    }
    m_hopFill = fillAfter;
    // Only now has the last pair added its share, so the powers are complete and can go into the
    // windows in time order.
    for (unsigned k = 0; k < completed; ++k)
        addSubBlock(m_completed[k]);
    m_measured = true;
    report();
}

// Scans each channel once and copies only when needed. The result is either the input or m_finite,
// whose contents last until the next block that needs a copy.
template <typename T>
const TNZAudioBuffer<float>* TNZBS1770<T>::finiteInput(const TNZAudioBuffer<float>* in, unsigned frames)
{
    // Non-finite magnitudes lie above every finite one, so the block's peak
    // tells whether there is any.
    const unsigned n = std::min(frames, m_finite->mFrames);
    const unsigned channels = std::min(m_channels, in->mNumCh);
    bool nonFinite = false;
    for (unsigned c = 0; c < channels && !nonFinite; ++c)
        nonFinite = in->mData[c] && !std::isfinite(peakMagnitude(in->mData[c], n));
    if (!nonFinite)
        return in;
    // Such a sample reads as a full-scale over in the peak and as silence
    // everywhere else: in the filters' or the up-sampler's history it would
    // stay for good.
    m_linearPeak = std::max(m_linearPeak, T(1.00000012f));
    // Every channel of the copy is written, with silence where the input has none, so nothing from
    // an earlier block remains in it.
    for (unsigned c = 0; c < m_finite->mNumCh; ++c) {
        float* out = m_finite->mData[c];
        const float* x = c < channels ? in->mData[c] : nullptr;
        for (unsigned i = 0; i < n; ++i)
            out[i] = x && std::isfinite(x[i]) ? x[i] : 0.0f;
    }
    return m_finite.get();
}

// Each sub-block ends a new momentary and a new short-term window, so successive windows overlap
// by all but one hop.
template <typename T>
void TNZBS1770<T>::addSubBlock(T power)
{
    m_ring[m_ringHead] = power;
    m_ringHead = (m_ringHead + 1) % 30;
    ++m_subBlocks;
    auto recent = [this](int count) {
        T sum = 0;
        // m_ringHead is the slot written next, so the newest power lies one behind it. Adding 30
        // keeps the index from going negative: head 2 and i 5 give slot 27.
        for (int i = 1; i <= count; ++i)
            sum += m_ring[(m_ringHead - i + 30) % 30];
        return sum / T(count);
    };
    // At 48000 Hz this gives 4 sub-blocks, and 30 for the short-term window, which takes up the
    // whole ring.
    const int momentaryBlocks = (m_momentaryLength + m_hopLength - 1) / m_hopLength;
    const int shortTermBlocks = (m_shortTermLength + m_hopLength - 1) / m_hopLength;

    // No window counts until it is full, or the zeros left in the ring by clear() would lower its
    // loudness.
    if (m_subBlocks >= uint64_t(momentaryBlocks)) {
        const T p = recent(momentaryBlocks);
        // A power of 0 gives minus infinity, which fails the gate below.
        const T loudness = T(10.0 * std::log10(double(p)) - 0.691);
        if (loudness > T(-70.0)) {
            ++m_gatedBlocks;
            m_gatedPowerSum += p;
            m_blocks.insert(loudness, p);
            m_newGated = true;
        }
    }
    if (m_subBlocks >= uint64_t(shortTermBlocks)) {
        const T p = recent(shortTermBlocks);
        // Updated for every full window, so the reading follows the signal into silence; only
        // values from -70 LUFS up enter the range statistics.
        m_shortTerm = T(10.0 * std::log10(double(p)) - 0.691);
        if (m_shortTerm >= T(-70.0)) {
            ++m_shortTermCount;
            // Power recovered from the loudness, so the 0.691 offset is already in it. That is why
            // report() doesn't subtract it again for the range gate.
            m_shortTermPowerSum += T(std::pow(10.0, double(m_shortTerm) / 10.0));
            m_shortTerms.insert(m_shortTerm, 0.0);
            m_newShortTerm = true;
        }
    }
}

template <typename T>
void TNZBS1770<T>::report()
{
    if (m_newGated) {
        // Relative gate: 10 LU below the mean power of every gated block so far.
        const double meanPower = double(m_gatedPowerSum) / double(m_gatedBlocks);
        // A mean of -20 LUFS puts the gate at -30.
        const double gate = 10.0 * std::log10(0.1 * meanPower) - 0.691;
        double count = 0, power = 0;
        m_blocks.above(gate, count, power);
        // The mean is taken over powers, not over loudness values. With no block above the gate
        // the previous result stands.
        if (count > 0)
            m_integrated = T(10.0 * std::log10(power / count) - 0.691);
        m_newGated = false;
    }
    if (m_newShortTerm) {
        const double meanPower = double(m_shortTermPowerSum) / double(m_shortTermCount);
        const double gate = 10.0 * std::log10(meanPower) - 20.0;
        const double m = m_shortTerms.countAtOrAbove(gate);
        if (m > 0) {
            // The range runs from the 10th to the 95th percentile, so short extremes don't stretch
            // it: of 101 values, ranks 10 and 95 are read.
            const double low = m_shortTerms.valueAtRank(gate, std::round(0.10 * (m - 1)));
            const double high = m_shortTerms.valueAtRank(gate, std::round(0.95 * (m - 1)));
            m_range = T(high - low);
        }
        m_newShortTerm = false;
    }
    // The factor is 20 / ln 10, which turns a natural logarithm into decibels: a peak of 0.5 reads
    // -6.02.
    if (m_measured)
        peakDBFS = T(roundTo(std::log(double(m_linearPeak)) * 8.685889638065037, 0.01));
    integratedLUFS = T(roundTo(double(m_integrated), 0.1));
    // Relative to the -23 LUFS target: -20 LUFS reads as +3 LU.
    integratedLU = T(roundTo(double(m_integrated) + 23.0, 0.1));
    shortTermLUFS = T(roundTo(double(m_shortTerm), 0.1));
    loudnessRangeLU = T(roundTo(double(m_range), 0.1));
}

// Matches the extern template in the header. The member definitions are visible only here, so
// another sample type needs its own line.
template class TNZBS1770<double>;
