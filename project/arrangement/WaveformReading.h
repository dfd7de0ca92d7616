#pragma once
// How a waveform's display points are read: their values, or bounds of
// them from the summaries' coarse levels (above every positive value and
// below every negative one, cheaper than the values), and, for values,
// only the points a draw still needs.

#include <cstdint>

struct WaveformReading {
    bool bounds = false;
    // Per point: whether its value is wanted (null: all are). The others
    // are left as they were.
    const char* needed = nullptr;
    // Set when some part in the range can give no bounds (its points are
    // read sample by sample, or its shaping could turn a bound over).
    bool unbounded = false;
};
