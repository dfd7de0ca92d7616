#pragma once
// The time line every document position lies on: signed 64-bit frames at
// up to the highest rate the program plays. Times that come from outside
// (documents, scripts, exchange files) are held to it, and a time turned
// into a count goes through saturated(): a double past an integer type's
// range converts to nothing defined.

#include <algorithm>
#include <limits>

namespace QBLTimeLine {

// The highest rate the program plays (its sample-rate converter's).
inline constexpr double maximumSampleRate = 1536000;
// Seconds: about 190,000 years.
inline constexpr double end = 0x1p63 / maximumSampleRate;

// 0 … end; NaN is 0.
inline double bounded(double seconds)
{
    return seconds > 0 ? std::min(seconds, end) : 0.0;
}

// The value truncated into the integer type, saturating at its limits;
// NaN is 0.
template <class Integer>
Integer saturated(double value)
{
    using Limits = std::numeric_limits<Integer>;
    if (!(value == value))
        return 0;
    // A 64-bit type's largest value rounds up to the power of two just
    // past it, hence >=.
    if (value >= double(Limits::max()))
        return Limits::max();
    if (value <= double(Limits::min()))
        return Limits::min();
    return Integer(value);
}

}  // namespace QBLTimeLine
