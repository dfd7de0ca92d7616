// Searches of a channel's rendered signal: zero crossings and threshold
// crossings, read through the lane's own render so that enabled flags,
// fades, gain and phase apply.

#include "platform/vector/Vector.h"
#include "project/arrangement/QBLAudioArrangementChannel.h"
#include "project/arrangement/QBLAudioArrangementEdit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr size_t kBlock = 1024;

}  // namespace

// Blocks that meet no edit render silence: jump whole blocks to the first
// one that may meet an edit, so a far-away edit costs no empty renders.
static double skipSilenceAfter(const QList<QBLAudioArrangementChannel::EditPtr>& edits, double x, double step)
{
    double next = std::numeric_limits<double>::infinity();
    for (const auto& edit : edits)
        if (edit->end() > x)
            next = std::min(next, edit->start());
    if (std::isfinite(next) && next > x + step)
        x += std::floor((next - x) / step) * step;
    return x;
}

double QBLAudioArrangementChannel::locationOfZeroCrossingBefore(double x)
{
    if (m_edits.isEmpty())
        return 0;
    updateSampleRate();
    const double rate = sampleRate();
    if (!(rate > 0) || !std::isfinite(x))
        return 0;
    const double step = double(kBlock) / rate;
    std::vector<float> block(kBlock);
    for (int n = 0; n < MaximumSearchBlocks; ++n) {
        x -= step;
        std::fill(block.begin(), block.end(), 0.0f);
        getAudio(block.data(), kBlock, {x, step});
        std::reverse(block.begin(), block.end());
        if (const size_t i = Vector::firstZeroCrossing(block.data(), kBlock))
            return (x + step) - double(i) / rate;
        if (x < 0)
            break;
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
    const double end = range().location + range().length;
    const double step = double(kBlock) / rate;
    std::vector<float> block(kBlock);
    for (int n = 0; n < MaximumSearchBlocks; ++n) {
        x = skipSilenceAfter(m_edits, x, step);
        std::fill(block.begin(), block.end(), 0.0f);
        getAudio(block.data(), kBlock, {x, step});
        if (const size_t i = Vector::firstZeroCrossing(block.data(), kBlock))
            return x + double(i) / rate;
        x += step;
        if (!(x < end))
            break;
    }
    return std::min(x, end);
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
    std::vector<float> block(kBlock);
    for (int n = 0; n < MaximumSearchBlocks; ++n) {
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
    const double end = range().location + range().length;
    if (!(rate > 0) || !std::isfinite(x))
        return 0;
    const double step = double(kBlock) / rate;
    std::vector<float> block(kBlock);
    for (int n = 0; n < MaximumSearchBlocks; ++n) {
        if (level > 0)  // silence can only meet a level of 0 or below
            x = skipSilenceAfter(m_edits, x, step);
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
