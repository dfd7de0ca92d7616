#pragma once
// Where a sample-rate conversion that must sound from output frame t starts,
// so that what it gives from t on is what a conversion run from frame 0
// gives there: early enough that the filter's reach into the past (its
// history, in output frames) is real input, not the zeros a cleared
// converter holds, and on a frame where the output and input grids meet, so
// the converter's phase is the one a run from 0 has there. Never before 0,
// where a run from 0 starts with empty history too. Plain arithmetic, no
// allocation: the render thread calls it at every start and jump.

#include <cmath>
#include <cstdint>
#include <numeric>

struct ConverterStart {
    int64_t output = 0;  // the output frame the converter starts at
    int64_t input = 0;   // the input frame it reads from there
};

inline ConverterStart converterStart(int64_t t, double inRate, double outRate, double history)
{
    if (!(inRate > 0) || !(outRate > 0) || !std::isfinite(history) || t <= 0)
        return {t, outRate > 0 ? std::llround(double(t) / outRate * inRate) : t};
    // One frame of margin beside the rounding of the reach.
    int64_t output = t - int64_t(std::ceil(std::max(history, 0.0))) - 1;
    // Grids meet every outRate / gcd frames when both rates are whole; a
    // period too long for a start to pay for keeps the nearest input frame.
    constexpr int64_t longestPeriod = 4096;
    if (inRate == std::floor(inRate) && outRate == std::floor(outRate) && inRate < 1e9 && outRate < 1e9) {
        const int64_t in = int64_t(inRate), out = int64_t(outRate);
        const int64_t period = out / std::gcd(in, out);
        if (period <= longestPeriod) {
            output = output >= 0 ? output / period * period : 0;
            return {output, output / period * (in / std::gcd(in, out))};
        }
    }
    output = std::max<int64_t>(output, 0);
    return {output, std::llround(double(output) / outRate * inRate)};
}
