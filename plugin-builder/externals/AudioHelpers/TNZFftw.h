#pragma once

// FFTW (double precision) for the converter's block convolution, opened with
// dlopen on first use so that the DSP libraries link nothing but the C and
// C++ runtimes and a process that never converts offline never maps it.

#include <fftw3.h>

struct TNZFftw {
    decltype(&::fftw_plan_dft_r2c_1d) plan_dft_r2c_1d = nullptr;
    decltype(&::fftw_plan_dft_c2r_1d) plan_dft_c2r_1d = nullptr;
    decltype(&::fftw_execute) execute = nullptr;
    decltype(&::fftw_destroy_plan) destroy_plan = nullptr;
    decltype(&::fftw_malloc) malloc = nullptr;
    decltype(&::fftw_free) free = nullptr;

    // The library, or null when it cannot be loaded. Loaded once, from any
    // thread. Its planner is made safe for concurrent use (FFTW's own lock,
    // shared with every other user of the library in the process).
    static const TNZFftw* get();
};
