// Searches of a channel's rendered signal: zero crossings and threshold
// crossings, read through the lane's own render so that enabled flags,
// fades, gain and phase apply.

#include "platform/vector/Biquad.h"
#include "platform/vector/Vector.h"
#include "project/arrangement/QBLAudioArrangementChannel.h"
#include "project/arrangement/QBLAudioArrangementEdit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

namespace {

constexpr size_t kBlock = 1024;

// The lane's edit spans, read once per search: a search steps through many
// blocks, and each step asks where the edits lie.
using Spans = std::vector<std::pair<double, double>>;

Spans spansOf(const QList<QBLAudioArrangementChannel::EditPtr>& edits)
{
    Spans spans;
    spans.reserve(size_t(edits.size()));
    for (const auto& edit : edits)
        spans.push_back(edit->span());
    return spans;
}

// Where the lane ends, as range() gives it.
double endOf(const Spans& spans)
{
    double end = 0;
    for (const auto& [start, stop] : spans)
        end = std::max(end, stop);
    return end;
}

}  // namespace

// Blocks that meet no edit render silence: jump whole blocks to the first
// one that may meet an edit, so a far-away edit costs no empty renders.
static double skipSilenceAfter(const Spans& edits, double x, double step)
{
    double next = std::numeric_limits<double>::infinity();
    for (const auto& [start, end] : edits)
        if (end > x)
            next = std::min(next, start);
    if (std::isfinite(next) && next > x + step)
        x += std::floor((next - x) / step) * step;
    return x;
}

// The same backwards: x is the end of the next block to read. Jumps back to
// the first block that may meet an edit; false when no edit starts before x.
static bool skipSilenceBefore(const Spans& edits, double& x, double step)
{
    double previous = -std::numeric_limits<double>::infinity();
    for (const auto& [start, end] : edits)
        if (start < x)
            previous = std::max(previous, end);
    if (previous == -std::numeric_limits<double>::infinity())
        return false;
    if (previous < x - step)
        x -= std::floor((x - previous) / step) * step;
    return true;
}

// Beat searches compare each block with the one before: before the first
// edit, jump whole blocks to the last silent one, which starts the same
// comparisons the walk through the silence would have ended with.
static double skipSilenceToFirstEdit(const Spans& edits, double x, double step)
{
    double first = std::numeric_limits<double>::infinity();
    for (const auto& [start, end] : edits)
        if (end > x)
            first = std::min(first, start);
    if (std::isfinite(first)) {
        const double blocks = std::floor((first - x) / step) - 1;
        if (blocks >= 1)
            x += blocks * step;
    }
    return x;
}

// Zero crossings are searched on the channel's own frames, k / rate, whatever
// the query time: a crossing is the pair of neighbouring frames whose sign
// bits differ, found at the pair's second frame. Blocks overlap by one frame
// so that the pair across each block edge is compared too.
namespace {

// Frames beyond this are past any lane (and past exact doubles).
constexpr double kFrameLimit = 4.5e15;

// The first frame strictly after x.
int64_t frameAfter(double x, double rate)
{
    auto k = int64_t(std::floor(x * rate)) + 1;
    while (k > INT64_MIN / 2 && double(k - 1) / rate > x)
        --k;
    while (double(k) / rate <= x)
        ++k;
    return k;
}

// The last frame strictly before x.
int64_t frameBefore(double x, double rate)
{
    auto k = int64_t(std::ceil(x * rate)) - 1;
    while (double(k + 1) / rate < x)
        ++k;
    while (k > INT64_MIN / 2 && double(k) / rate >= x)
        --k;
    return k;
}

}  // namespace

double QBLAudioArrangementChannel::locationOfZeroCrossingBefore(double x)
{
    if (m_edits.isEmpty())
        return 0;
    updateSampleRate();
    const double rate = sampleRate();
    if (!(rate > 0) || !std::isfinite(x))
        return 0;
    const Spans spans = spansOf(m_edits);
    // The last crossing a lane can have is at the frame after its last one.
    const double last = std::min(std::ceil(endOf(spans) * rate) + 1, kFrameLimit);
    if (x * rate < -1)
        return 0;
    int64_t frame = x * rate > last ? int64_t(last) : frameBefore(x, rate);
    std::vector<float> block(kBlock);
    for (int n = 0; n < MaximumSearchBlocks; ++n) {
        // Pairs up to (frame - 1, frame): read frames first ... frame.
        double to = double(frame + 1) / rate;
        if (!skipSilenceBefore(spans, to, double(kBlock - 1) / rate))
            break;
        // Up to the frame after the silence's start, so that a crossing into
        // the silence is read too.
        frame = std::min(frame, int64_t(std::llround(to * rate)));
        const int64_t first = frame - int64_t(kBlock) + 1;
        std::fill(block.begin(), block.end(), 0.0f);
        getAudio(block.data(), kBlock, {double(first) / rate, double(kBlock) / rate});
        for (size_t i = kBlock - 1; i > 0; --i)
            if (std::signbit(block[i]) != std::signbit(block[i - 1]))
                return std::max(0.0, double(first + int64_t(i)) / rate);
        if (first <= 0)
            break;
        frame = first;
    }
    return 0;
}

double QBLAudioArrangementChannel::locationOfZeroCrossingAfter(double x)
{
    if (m_edits.isEmpty())
        return 0;
    updateSampleRate();
    const double rate = sampleRate();
    if (!(rate > 0) || !std::isfinite(x))
        return 0;
    const Spans spans = spansOf(m_edits);
    const double end = endOf(spans);
    if (!(x < end) || !(x * rate < kFrameLimit))
        return end;
    // Before frame -1 all is silence: no crossing to find there.
    x = std::max(x, -1 / rate);
    // The last crossing a lane can have is at the frame after its last one.
    const double last = std::min(std::ceil(end * rate) + 1, kFrameLimit);
    // Pairs from (frame - 1, frame) on: read frames frame - 1 ... onwards.
    int64_t first = frameAfter(x, rate) - 1;
    std::vector<float> block(kBlock);
    for (int n = 0; n < MaximumSearchBlocks; ++n) {
        const double skipped = skipSilenceAfter(spans, double(first) / rate, double(kBlock - 1) / rate);
        // From the frame before the next edit, so that its first pair is read.
        first = std::max(first, int64_t(std::floor(skipped * rate)) - 1);
        std::fill(block.begin(), block.end(), 0.0f);
        getAudio(block.data(), kBlock, {double(first) / rate, double(kBlock) / rate});
        if (const size_t i = Vector::firstZeroCrossing(block.data(), kBlock))
            return double(first + int64_t(i)) / rate;
        first += int64_t(kBlock) - 1;
        if (!(double(first) < last))
            break;
    }
    return end;
}

double QBLAudioArrangementChannel::locationOfThresholdCrossingBefore(float level, double x)
{
    if (m_edits.isEmpty())
        return 0;
    updateSampleRate();
    const double rate = sampleRate();
    if (!(rate > 0) || !std::isfinite(x))
        return 0;
    const double step = double(kBlock) / rate;
    const Spans spans = spansOf(m_edits);
    std::vector<float> block(kBlock);
    for (int n = 0; n < MaximumSearchBlocks; ++n) {
        if (level > 0 && !skipSilenceBefore(spans, x, step))
            break;
        x -= step;
        std::fill(block.begin(), block.end(), 0.0f);
        getAudio(block.data(), kBlock, {x, step});
        for (size_t i = kBlock; i-- > 0;)
            if (block[i] >= level) {
                const double found = x + double(i) / rate;
                return found < 0 ? 0 : found;
            }
        if (!(x > 0))
            break;
    }
    return 0;
}

double QBLAudioArrangementChannel::locationOfThresholdCrossingAfter(float level, double x)
{
    if (m_edits.isEmpty())
        return 0;
    updateSampleRate();
    const double rate = sampleRate();
    const Spans spans = spansOf(m_edits);
    const double end = endOf(spans);
    if (!(rate > 0) || !std::isfinite(x))
        return 0;
    const double step = double(kBlock) / rate;
    std::vector<float> block(kBlock);
    for (int n = 0; n < MaximumSearchBlocks; ++n) {
        if (level > 0)  // silence can only meet a level of 0 or below
            x = skipSilenceAfter(spans, x, step);
        std::fill(block.begin(), block.end(), 0.0f);
        getAudio(block.data(), kBlock, {x, step});
        for (size_t i = 0; i < kBlock; ++i)
            if (block[i] >= level)
                return x + double(i) / rate;
        x += step;
        if (!(x < end))
            break;
    }
    return end;
}

namespace {

constexpr size_t kBeatBlock = 512;

float energyOf(const std::vector<float>& block)
{
    float sum = 0;
    for (float v : block)
        sum += v * v;
    return sum;
}

}  // namespace

double QBLAudioArrangementChannel::locationOfNextDetectedBeat(const QString& method, float sensitivity, double x)
{
    if (method == QLatin1String("magnitude"))
        return locationOfNextDetectedBeatUsingMagnitude(sensitivity, x);
    if (method == QLatin1String("energy"))
        return locationOfNextDetectedBeatUsingEnergy(sensitivity, x);
    if (method == QLatin1String("energyBands"))
        return locationOfNextDetectedBeatUsingEnergyBands(sensitivity, x);
    return 0;
}

double QBLAudioArrangementChannel::locationOfNextDetectedBeatUsingMagnitude(float s, double x)
{
    if (m_edits.isEmpty())
        return 0;
    updateSampleRate();
    const double rate = sampleRate();
    if (!(rate > 0) || !std::isfinite(x))
        return 0;
    const Spans spans = spansOf(m_edits);
    const double end = endOf(spans);
    if (x >= end)
        return end;
    const double step = double(kBeatBlock) / rate;
    x = skipSilenceToFirstEdit(spans, x, step);
    const float T = std::pow(3.0f, 1.0f - s);
    std::optional<float> previous;
    std::vector<float> block(kBeatBlock);
    for (int n = 0; n < MaximumSearchBlocks; ++n) {
        std::fill(block.begin(), block.end(), 0.0f);
        getAudio(block.data(), kBeatBlock, {x, step});
        size_t index = 0;
        float peak = 0;
        for (size_t i = 0; i < kBeatBlock; ++i)
            if (std::abs(block[i]) > peak) {
                peak = std::abs(block[i]);
                index = i;
            }
        if (previous && std::log10(*previous) / std::log10(peak) > T)
            return x + double(index) / rate;
        if (previous)
            x += step;
        previous = peak;
        if (!(x < end))
            break;
    }
    return end;
}

double QBLAudioArrangementChannel::locationOfNextDetectedBeatUsingEnergy(float s, double x)
{
    if (m_edits.isEmpty())
        return 0;
    updateSampleRate();
    const double rate = sampleRate();
    if (!(rate > 0) || !std::isfinite(x))
        return 0;
    const Spans spans = spansOf(m_edits);
    const double end = endOf(spans);
    const double step = double(kBeatBlock) / rate;
    x = skipSilenceToFirstEdit(spans, x, step);
    std::vector<float> block(kBeatBlock, 0.0f);
    getAudio(block.data(), kBeatBlock, {x, step});
    float previous = energyOf(block);
    const float T = 20.0f - 18.5f * s;
    for (int n = 0; n < MaximumSearchBlocks; ++n) {
        x += step;
        if (x >= end)
            return end;
        std::fill(block.begin(), block.end(), 0.0f);
        getAudio(block.data(), kBeatBlock, {x, step});
        const float energy = energyOf(block);
        if (energy / previous > T)
            return x;
        previous = energy;
    }
    return end;
}

double QBLAudioArrangementChannel::locationOfNextDetectedBeatUsingEnergyBands(float s, double x)
{
    if (m_edits.isEmpty())
        return 0;
    updateSampleRate();
    const double rate = sampleRate();
    if (!(rate > 0) || !std::isfinite(x))
        return 0;
    const Spans spans = spansOf(m_edits);
    const double end = endOf(spans);
    if (x >= end)
        return end;
    // Cookbook filters, coefficients in single precision, normalised by a0.
    auto section = [](float b0, float b1, float b2, float a0, float a1, float a2) {
        Vector::BiquadCoefficients c;
        c.b0 = b0 / a0;
        c.b1 = b1 / a0;
        c.b2 = b2 / a0;
        c.a1 = a1 / a0;
        c.a2 = a2 / a0;
        return c;
    };
    const float pi = std::numbers::pi_v<float>;
    const float wh = 2 * pi * 8000.0f / float(rate);
    const float ah = std::sin(wh) * std::sinh(0.05776224194175609f * wh / std::sin(wh));
    const float ch = std::cos(wh);
    const float wl = 2 * pi * 100.0f / float(rate);
    const float al = std::sin(wl) * std::sinh(std::log(2.0f) / 2 * wl / std::sin(wl));
    const float cl = std::cos(wl);
    Vector::Biquad<float> highPass, lowPass;
    highPass.setCoefficients(0, section((1 + ch) / 2, -(1 + ch), (1 + ch) / 2, 1 + ah, -2 * ch, 1 - ah));
    lowPass.setCoefficients(0, section((1 - cl) / 2, 1 - cl, (1 - cl) / 2, 1 + al, -2 * cl, 1 - al));
    const float TL = 30.0f - 25.0f * s, TH = 200.0f - 199.0f * s;
    std::optional<float> previousLow, previousHigh;
    const double step = double(kBeatBlock) / rate;
    x = skipSilenceToFirstEdit(spans, x, step);
    std::vector<float> block(kBeatBlock), low(kBeatBlock);
    for (int n = 0; n < MaximumSearchBlocks; ++n) {
        std::fill(block.begin(), block.end(), 0.0f);
        getAudio(block.data(), kBeatBlock, {x, step});
        lowPass.process(block.data(), low.data(), kBeatBlock);
        highPass.process(block.data(), block.data(), kBeatBlock);
        const float el = energyOf(low);
        if (previousLow && el / *previousLow > TL)
            return x;
        previousLow = el;
        const float eh = energyOf(block);
        if (previousHigh && eh / *previousHigh > TH)
            return x;
        previousHigh = eh;
        x += step;
        if (x >= end)
            return end;
    }
    return end;
}
