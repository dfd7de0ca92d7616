/*
 * Filters each input channel, collects the filtered frames in a ring per role and turns the ring's
 * mean power into a loudness figure at regular steps. process() drives it all: it takes a pending
 * mode, runs kWeight(), fills the window and calls measure(), which in integrated mode passes
 * blocks on to addGatedBlock(). prepare() has to come first, since process() does nothing without
 * it. Apart from the atomic requested mode and published level, the state has no locking, so
 * prepare(), release() and reset() must not overlap process().
 */
#include "project/meters/LoudnessMeasurement.h"

#include "platform/vector/Vector.h"
#include "project/core/QBLBufferList.h"
#include "project/meters/MeterSamples.h"

#include <algorithm>
#include <cmath>

namespace {
// Left, right and centre count once, the surrounds 1.41 times.
constexpr float RoleWeights[5] = {1.0f, 1.0f, 1.0f, 1.41f, 1.41f};
}  // namespace

// An unknown name gives None, in which measure() leaves the last level standing.
LoudnessMode loudnessModeForName(const QString& name)
{
    if (name == QLatin1String("momentary"))
        return LoudnessMode::Momentary;
    if (name == QLatin1String("shortTerm"))
        return LoudnessMode::ShortTerm;
    if (name == QLatin1String("integrated"))
        return LoudnessMode::Integrated;
    return LoudnessMode::None;
}

template <class T>
typename LoudnessMeasurement<T>::Design LoudnessMeasurement<T>::kWeighting(double fs)
{
    Design d;
    {
        // High shelf: +4 dB above about 1.7 kHz.
        const double f0 = 1681.974450955533, gain = 3.999843853973347, q = 0.7071752369554196;
        // The tangent prewarps the corner so that the bilinear transform puts it at f0 for any
        // rate; at 48 kHz k is about 0.11.
        const double k = std::tan(M_PI * f0 / fs);
        const double vh = std::pow(10.0, gain / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        // The coefficients sum to unity gain at DC and to vh, about 1.585 or +4 dB, at the top of
        // the band.
        d.shelf = {T((vh + vb * k / q + k * k) / a0), T(2.0 * (k * k - vh) / a0), T((vh - vb * k / q + k * k) / a0),
                   T(2.0 * (k * k - 1.0) / a0), T((1.0 - k / q + k * k) / a0)};
    }
    {
        // High-pass at about 38 Hz; its numerator is not normalised.
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan(M_PI * f0 / fs);
        const double a0 = 1.0 + k / q + k * k;
        // The numerator 1, -2, 1 sums to zero, so a constant offset is removed entirely.
        d.highPass = {T(1.0), T(-2.0), T(1.0), T(2.0 * (k * k - 1.0) / a0), T((1.0 - k / q + k * k) / a0)};
    }
    return d;
}

template <class T>
void LoudnessMeasurement<T>::prepare(const Design& design, uint64_t channels, uint64_t maxFrames, double sampleRate)
{
    // Releasing first means that rejected arguments leave the measurement off rather than running
    // with old sizes. The negated comparison also rejects a NaN rate.
    release();
    if (maxFrames == 0 || !(sampleRate > 0))
        return;
    m_design = design;
    m_sampleRate = sampleRate;
    m_channels = channels;
    m_maxFrames = maxFrames;
    m_shelfHistory.assign(channels, {});
    m_highPassHistory.assign(channels, {});
    m_filtered.assign(channels * maxFrames, 0.0f);
    // Room for the longest window, 3 s (144000 frames at 48 kHz), so that applyMode() can change
    // the length without allocating.
    m_windowCapacity = std::max<uint64_t>(uint64_t(3.0 * sampleRate), 1);
    m_window.assign(Roles * m_windowCapacity, 0.0f);
    m_analysisFrames = std::max<uint64_t>(uint64_t(0.1 * sampleRate), 1);
    m_binPower.assign(HistogramBins, 0.0);
    m_binCount.assign(HistogramBins, 0);
    // Must be set before reset(), which otherwise returns before it clears the histories and the
    // bin range.
    m_prepared = true;
    reset();
    m_mode = LoudnessMode(m_requestedMode.load(std::memory_order_acquire));
    applyMode(m_mode);
}

template <class T>
void LoudnessMeasurement<T>::release()
{
    // The requested mode is not touched, so it survives until the next prepare().
    m_prepared = false;
    m_shelfHistory = {};
    m_highPassHistory = {};
    m_filtered = {};
    m_window = {};
    m_binPower = {};
    m_binCount = {};
    m_windowCapacity = m_windowFrames = m_windowCursor = 0;
    m_analysisFrames = m_analysisCursor = 0;
    m_gatedPower = 0;
    m_gatedCount = 0;
    m_actualLevel = Silence;
    setLevel(Silence);
}

template <class T>
void LoudnessMeasurement<T>::reset()
{
    // Done before the check so that an unprepared measurement reads silence as well.
    m_actualLevel = Silence;
    setLevel(Silence);
    if (!m_prepared)
        return;
    for (auto& h : m_shelfHistory)
        h.fill(0.0f);
    for (auto& h : m_highPassHistory)
        h.fill(0.0f);
    std::fill(m_filtered.begin(), m_filtered.end(), 0.0f);
    std::fill(m_window.begin(), m_window.end(), 0.0f);
    m_windowCursor = 0;
    m_windowFull = false;
    m_analysisCursor = 0;
    std::fill(m_binPower.begin(), m_binPower.end(), 0.0);
    std::fill(m_binCount.begin(), m_binCount.end(), 0);
    m_gatedPower = 0;
    m_gatedCount = 0;
    // An empty range: the first block lowers one end and raises the other, whatever its bin.
    m_lowestBin = HistogramBins;
    m_highestBin = -1;
}

template <class T>
void LoudnessMeasurement<T>::requestMode(LoudnessMode mode)
{
    m_requestedMode.store(int(mode), std::memory_order_release);
}

template <class T>
void LoudnessMeasurement<T>::applyMode(LoudnessMode mode)
{
    m_mode = mode;
    // Integrated mode shares the 0.4 s window; measured every 0.1 s, its successive blocks overlap
    // by three quarters.
    const double seconds = mode == LoudnessMode::ShortTerm ? 3.0 : 0.4;
    // The lower bound of 1 keeps the copy loop in process() advancing at very low rates.
    m_windowFrames = std::clamp<uint64_t>(uint64_t(m_sampleRate * seconds), 1, m_windowCapacity);
    // Frames laid out for another window length would be mixed up in the new one. The gated blocks
    // are kept; only reset() drops them.
    std::fill(m_window.begin(), m_window.end(), 0.0f);
    m_windowCursor = 0;
    m_windowFull = false;
}

namespace {

// Both sections in one pass: the two recursions are independent from sample
// to sample, so they overlap. The shelf's output is rounded to single
// precision before the high-pass takes it, as a buffer between them would.
template <class T>
void kWeight(const std::array<T, 5>& a, std::array<float, 4>& ha, const std::array<T, 5>& b, std::array<float, 4>& hb,
             const float* in, float* out, uint64_t frames)
{
    T ax1 = ha[0], ax2 = ha[1], ay1 = ha[2], ay2 = ha[3];
    T bx1 = hb[0], bx2 = hb[1], by1 = hb[2], by2 = hb[3];
    for (uint64_t n = 0; n < frames; ++n) {
        // The input is read before the output is written, so both may be the same buffer, as they
        // are when process() has replaced non-finite samples.
        const T x = in[n];
        const float ya = float(a[0] * x + a[1] * ax1 + a[2] * ax2 - a[3] * ay1 - a[4] * ay2);
        ax2 = ax1;
        ax1 = x;
        ay2 = ay1;
        ay1 = ya;
        const T xb = ya;
        const float yb = float(b[0] * xb + b[1] * bx1 + b[2] * bx2 - b[3] * by1 - b[4] * by2);
        bx2 = bx1;
        bx1 = xb;
        by2 = by1;
        by1 = yb;
        out[n] = yb;
    }
    ha = {float(ax1), float(ax2), float(ay1), float(ay2)};
    hb = {float(bx1), float(bx2), float(by1), float(by2)};
}

}  // namespace

template <class T>
void LoudnessMeasurement<T>::process(const QBLAudioBufferList& buffer, const std::array<int64_t, Roles>& roles)
{
    if (!m_prepared)
        return;
    if (const auto requested = LoudnessMode(m_requestedMode.load(std::memory_order_acquire)); requested != m_mode)
        applyMode(requested);

    // Channels and frames beyond the prepared sizes are ignored, which keeps every write inside
    // m_filtered.
    const uint64_t channels = std::min(m_channels, buffer.numberOfChannels());
    const uint64_t frames = std::min(buffer.frames(), m_maxFrames);
    for (uint64_t c = 0; c < channels; ++c) {
        float* filtered = m_filtered.data() + c * m_maxFrames;
        const float* in = buffer.channel(c);
        // A sample that is not finite counts as silence; otherwise it would
        // stay in the filters' history for good.
        bool nonFinite = false;
        MeterSamples::finitePeak(in, frames, nonFinite);
        if (nonFinite) {
            // The input is const, so the samples are repaired in this channel's own output space.
            std::copy_n(in, frames, filtered);
            MeterSamples::silenceNonFinite(filtered, frames);
            in = filtered;
        }
        kWeight(m_design.shelf, m_shelfHistory[c], m_design.highPass, m_highPassHistory[c], in, filtered, frames);
    }
    for (int r = 0; r < Roles; ++r)
        m_roleUsed[r] = roles[r] >= 0 && uint64_t(roles[r]) < channels;

    for (uint64_t done = 0; done < frames;) {
        // A chunk stops at the nearest of block end, window end and analysis point. At 48 kHz with
        // 512-frame blocks, the tenth block is split into 192 and 320 frames to measure at exactly
        // 4800. Both cursors stay below their limits, so n is at least 1.
        const uint64_t n = std::min({frames - done, m_windowFrames - m_windowCursor, m_analysisFrames - m_analysisCursor});
        for (int r = 0; r < Roles; ++r)
            if (m_roleUsed[r])
                std::copy_n(m_filtered.data() + uint64_t(roles[r]) * m_maxFrames + done, n,
                            m_window.data() + r * m_windowCapacity + m_windowCursor);
        done += n;
        m_windowCursor += n;
        // Wrapped before the analysis check, so a window that fills on this very frame already
        // counts as full in measure().
        if (m_windowCursor >= m_windowFrames) {
            m_windowCursor = 0;
            m_windowFull = true;
        }
        m_analysisCursor += n;
        if (m_analysisCursor >= m_analysisFrames) {
            measure();
            m_analysisCursor = 0;
        }
    }
    setLevel(m_actualLevel);
}

template <class T>
void LoudnessMeasurement<T>::measure()
{
    float power = 0.0f;
    for (int r = 0; r < Roles; ++r)
        if (m_roleUsed[r])
            power += RoleWeights[r] * Vector::meanSquare(m_window.data() + r * m_windowCapacity, m_windowFrames);
    // Zero power gives minus infinity, which the maximum turns into -96. Measured silence then
    // reads -73 after the 23 is added, unlike the -96 set by reset().
    const float loudness = std::max(Silence, 10.0f * std::log10(power) - 0.691f);
    switch (m_mode) {
    case LoudnessMode::Momentary:
    case LoudnessMode::ShortTerm:
        m_actualLevel = loudness + 23.0f;
        break;
    case LoudnessMode::Integrated:
        // A gating block holds programme only: none before the window has
        // filled, or the zeros it starts with would pull a short item down.
        if (m_windowFull && loudness >= HistogramFloor)
            addGatedBlock(power, loudness);
        break;
    case LoudnessMode::None:
        break;
    }
}

template <class T>
void LoudnessMeasurement<T>::addGatedBlock(double power, float loudness)
{
    // -23 LUFS falls in bin 4700; anything at 30 or above goes into the last bin.
    const auto binOf = [](double lufs) {
        return int(std::clamp(std::floor((lufs - HistogramFloor) * 100.0), 0.0, double(HistogramBins - 1)));
    };
    const int bin = binOf(loudness);
    // The bin keeps the true power, so its width affects only which blocks pass the gate, not the
    // power averaged.
    m_binPower[bin] += power;
    m_binCount[bin] += 1;
    m_lowestBin = std::min(m_lowestBin, bin);
    m_highestBin = std::max(m_highestBin, bin);
    m_gatedPower += power;
    m_gatedCount += 1;

    // The relative gate lies 10 LU below the mean of every block that passed the absolute gate, so
    // it moves as blocks arrive and the sum below is redone each time.
    const double gate = 10.0 * std::log10(m_gatedPower / double(m_gatedCount)) - 0.691 - 10.0;
    // A bin is above the gate when its centre is.
    int first = std::max(m_lowestBin, binOf(gate));
    // A gate of -33.004 falls in bin 3699, whose centre is -33.005, so summing starts at 3700.
    if (HistogramFloor + (first + 0.5) / 100.0 < gate)
        ++first;
    double sum = 0;
    uint64_t count = 0;
    for (int b = first; b <= m_highestBin; ++b) {
        sum += m_binPower[b];
        count += m_binCount[b];
    }
    if (count > 0)
        m_actualLevel = float(10.0 * std::log10(sum / double(count)) - 0.691 + 23.0);
}

// The member definitions are visible only in this file, so another precision needs its own
// instantiation here.
template class LoudnessMeasurement<float>;
template class LoudnessMeasurement<double>;
