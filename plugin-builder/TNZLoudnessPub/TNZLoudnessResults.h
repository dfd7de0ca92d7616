#pragma once

// What the loudness meter reports, in this order.
struct TNZLoudnessResults {
    double peak;            // dBFS, 0.01 dB steps (true peak in true-peak mode)
    double integratedLUFS;  // 0.1 steps; -70 before the first gated block
    double integratedLU;    // LUFS + 23
    double shortTermLUFS;   // 0.1 steps; -96 before the first 3 s
    double loudnessRange;   // LU, 0.1 steps
};
