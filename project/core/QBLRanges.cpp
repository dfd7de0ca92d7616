/*
 * Computes unions and intersections of ranges and converts between doubles and big-endian 80-bit
 * floats. The public range functions are thin wrappers around two templates shared by the integer
 * and floating types; both conversions handle the mantissa as two 32-bit halves.
 */
#include "project/core/QBLRanges.h"

#include <algorithm>
#include <cmath>

namespace {

template <class R>
R unionOf(R a, R b)
{
    // The union spans any gap: {2, 3} and {10, 5} give {2, 13}.
    const auto location = std::min(a.location, b.location);
    return {location, std::max(a.end(), b.end()) - location};
}

template <class R>
R intersectionOf(R a, R b)
{
    const auto start = std::max(a.location, b.location);
    const auto end = std::min(a.end(), b.end());
    // Tested before subtracting, which would wrap for unsigned ranges. Disjoint ranges give {0,
    // 0}; touching ones such as {0, 5} and {5, 3} give {5, 0}.
    if (end < start)
        return {};
    return {start, end - start};
}

uint32_t readBE32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void writeBE32(unsigned char* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

_NSLongRange NSUnionLongRange(_NSLongRange a, _NSLongRange b) { return unionOf(a, b); }
_NSLongRange NSIntersectionLongRange(_NSLongRange a, _NSLongRange b) { return intersectionOf(a, b); }
_NSDoubleRange NSUnionDoubleRange(_NSDoubleRange a, _NSDoubleRange b) { return unionOf(a, b); }
_NSDoubleRange NSIntersectionDoubleRange(_NSDoubleRange a, _NSDoubleRange b) { return intersectionOf(a, b); }

double QBLDoubleFromExtended80(const unsigned char* bytes)
{
    const int exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
    const uint32_t hi = readBE32(bytes + 2);
    const uint32_t lo = readBE32(bytes + 6);
    const bool negative = bytes[0] & 0x80;
    // The top bit of hi weighs 2^31, hence 16383 + 31 = 16414. For 44100, exponent 16398 and hi
    // 0xAC440000 give 0xAC440000 * 2^-16.
    double value;
    if (exponent == 0 && hi == 0 && lo == 0)
        value = 0.0;
    else if (exponent == 0x7FFF)
        value = HUGE_VAL;
    else
        value = std::ldexp(double(hi), exponent - 16414) + std::ldexp(double(lo), exponent - 16446);
    return negative ? -value : value;
}

void QBLExtended80FromDouble(unsigned char* bytes, double value)
{
    std::fill(bytes, bytes + 10, 0);
    if (value == 0.0)
        return;
    const uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    double magnitude = std::fabs(value);
    int e = 0;
    double f = std::frexp(magnitude, &e);
    uint16_t exponentField;
    uint32_t hi = 0, lo = 0;
    // NaN is written like infinity, with a zero mantissa, and reads back as infinity.
    if (e > 16384 || std::isinf(value) || std::isnan(value)) {
        exponentField = sign | 0x7FFF;
    } else {
        // frexp gives f in [0.5, 1), half the usual 1.x mantissa, so the bias is 16383 - 1; 44100
        // has e = 16 and gets 16398.
        int biased = e + 16382;
        if (biased < 0) {
            f = std::ldexp(f, biased);
            biased = 0;
        }
        exponentField = sign | uint16_t(biased);
        const double scaled = std::ldexp(f, 32);
        const double hiPart = std::floor(scaled);
        hi = uint32_t(hiPart);
        lo = uint32_t(std::floor(std::ldexp(scaled - hiPart, 32)));
    }
    bytes[0] = uint8_t(exponentField >> 8);
    bytes[1] = uint8_t(exponentField);
    writeBE32(bytes + 2, hi);
    writeBE32(bytes + 6, lo);
}
