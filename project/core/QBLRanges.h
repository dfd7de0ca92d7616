#pragma once
// The system's ranges of frames and of seconds, and the 80-bit extended float
// helpers of audio file headers.

#include <cstdint>

struct _NSLongRange {
    uint64_t location = 0;
    uint64_t length = 0;
    uint64_t end() const { return location + length; }
    friend bool operator==(const _NSLongRange&, const _NSLongRange&) = default;
};

struct _NSDoubleRange {
    double location = 0;
    double length = 0;
    double end() const { return location + length; }
    friend bool operator==(const _NSDoubleRange&, const _NSDoubleRange&) = default;
};

inline _NSLongRange NSMakeLongRange(uint64_t location, uint64_t length) { return {location, length}; }
inline _NSDoubleRange NSMakeDoubleRange(double location, double length) { return {location, length}; }

// Empty ranges are not special: they still pull the union to their location.
_NSLongRange NSUnionLongRange(_NSLongRange a, _NSLongRange b);
_NSLongRange NSIntersectionLongRange(_NSLongRange a, _NSLongRange b);
_NSDoubleRange NSUnionDoubleRange(_NSDoubleRange a, _NSDoubleRange b);
_NSDoubleRange NSIntersectionDoubleRange(_NSDoubleRange a, _NSDoubleRange b);

// IEEE 754 extended precision, 10 bytes big-endian (AIFF sample rates).
double QBLDoubleFromExtended80(const unsigned char* bytes);
void QBLExtended80FromDouble(unsigned char* bytes, double value);
