#pragma once
// Renders planar audio through a processor offline and through sox, both
// as 24-bit integers, for differential tests.

#include "project/core/QBLAudioProcessor.h"

#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

using Planar = std::vector<std::vector<float>>;

// A reproducible test signal in [-0.9, 0.9]: noise plus two tones.
Planar testSignal(uint64_t channels, uint64_t frames, double rate);
// Pulls the whole of `input` through `processor` (initialized in a chain of
// `rate`) in blocks of the given sizes.
Planar renderOffline(const std::shared_ptr<QBLAudioProcessor>& processor, const Planar& input, double rate,
                     const std::vector<uint64_t>& blocks = {512});
// sox -D on raw 32-bit floats with `effect`, `outputChannels` out; empty when sox fails.
Planar soxRender(const Planar& input, double rate, const QStringList& effect, uint64_t outputChannels);
// round(x 2^23), clipped to 24 bits.
int32_t to24(float x);
// The largest difference in 24-bit steps, over the common shape (a shape
// mismatch gives INT32_MAX).
int32_t maximum24BitDifference(const Planar& a, const Planar& b);
