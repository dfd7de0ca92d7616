#pragma once
// How meters read samples that are not finite (a NaN or an infinity from a
// faulty plug-in or file): as a full-scale over for clip lights, and as
// silence for everything that integrates, so that one bad sample never
// holds a meter until it is reset. Render-thread helpers; nothing allocates.

#include "platform/vector/Vector.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace MeterSamples {

// The largest magnitude of the finite samples; `nonFinite` is set when any
// sample was not. Without their sign bits, floats order like their bit
// patterns, and the non-finite ones lie above every finite one, so a single
// integer maximum (which vectorizes) finds both.
inline float finitePeak(const float* x, uint64_t n, bool& nonFinite)
{
    constexpr uint32_t Infinity = 0x7F800000u;
    uint32_t peak = 0;
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        bits &= 0x7FFFFFFFu;
        peak = bits > peak ? bits : peak;
    }
    nonFinite = peak >= Infinity;
    if (nonFinite) {
        peak = 0;
        for (uint64_t i = 0; i < n; ++i) {
            uint32_t bits;
            std::memcpy(&bits, x + i, sizeof bits);
            bits &= 0x7FFFFFFFu;
            if (bits < Infinity && bits > peak)
                peak = bits;
        }
    }
    float result;
    std::memcpy(&result, &peak, sizeof result);
    return result;
}

// The RMS with samples that are not finite counted as silence; `nonFinite`
// as `finitePeak` set it for the same samples.
inline float finiteRms(const float* x, uint64_t n, bool nonFinite)
{
    if (!nonFinite)
        return Vector::rms(x, n);
    double sum = 0;
    for (uint64_t i = 0; i < n; ++i)
        if (std::isfinite(x[i]))
            sum += double(x[i]) * double(x[i]);
    return n ? float(std::sqrt(sum / double(n))) : 0.0f;
}

// Adds `x` into `sum`, skipping the samples of `x` that are not finite.
inline void addFinite(const float* x, float* sum, uint64_t n)
{
    bool nonFinite = false;
    finitePeak(x, n, nonFinite);
    if (!nonFinite) {
        Vector::add(sum, x, sum, n);
        return;
    }
    for (uint64_t i = 0; i < n; ++i)
        if (std::isfinite(x[i]))
            sum[i] += x[i];
}

// Sets the samples that are not finite to 0; whether there was any.
inline bool silenceNonFinite(float* x, uint64_t n)
{
    bool nonFinite = false;
    finitePeak(x, n, nonFinite);
    if (nonFinite)
        for (uint64_t i = 0; i < n; ++i)
            if (!std::isfinite(x[i]))
                x[i] = 0.0f;
    return nonFinite;
}

}  // namespace MeterSamples
