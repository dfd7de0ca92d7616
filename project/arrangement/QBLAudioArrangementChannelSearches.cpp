// Searches of a channel's rendered signal: zero crossings and threshold
// crossings, read through the lane's own render so that enabled flags,
// fades, gain and phase apply.

#include "platform/vector/Vector.h"
#include "project/arrangement/QBLAudioArrangementChannel.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr size_t kBlock = 1024;

}  // namespace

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
