#pragma once

// FFTW (double precision) for the converter's block convolution, opened with
// dlopen on first use so that the DSP libraries link nothing but the C and
// C++ runtimes and a process that never converts offline never maps it.

#include <fftw3.h>

#include <string>

struct TNZFftw {
    decltype(&::fftw_plan_dft_r2c_1d) plan_dft_r2c_1d = nullptr;
    decltype(&::fftw_plan_dft_c2r_1d) plan_dft_c2r_1d = nullptr;
    decltype(&::fftw_execute) execute = nullptr;
    decltype(&::fftw_destroy_plan) destroy_plan = nullptr;
    decltype(&::fftw_malloc) malloc = nullptr;
    decltype(&::fftw_free) free = nullptr;
    decltype(&::fftw_import_wisdom_from_string) import_wisdom_from_string = nullptr;
    decltype(&::fftw_export_wisdom) export_wisdom = nullptr;

    // The library, or null when it cannot be loaded. Loaded once, from any
    // thread. Its planner is made safe for concurrent use (FFTW's own lock,
    // shared with every other user of the library in the process).
    static const TNZFftw* get();

    // A real transform of n points, out of place: forward from `real` into
    // `spectrum`, or inverse. A measured plan where FFTW's wisdom has one (in
    // microseconds), else an estimated one; in that case, with a wisdom file
    // set, the size is asked for: measureAsked() measures it on a background
    // thread and keeps it in the file, so that later set-ups, in this process
    // or the next, get measured plans. `measured` tells which it was. Null on
    // failure.
    fftw_plan plan(bool inverse, int n, double* real, fftw_complex* spectrum, bool* measured = nullptr) const;
    // Starts measuring the sizes asked for, once a set-up has made all its
    // plans (a measurement holds FFTW's planner for up to a second).
    void measureAsked() const;
    // Destroys a plan from plan(); never waits for a measurement in progress
    // (the measuring thread destroys it after).
    void destroy(fftw_plan plan) const;

    // Where measured plans are kept between runs (created when first
    // written); empty (the default) measures nothing and plans are estimated.
    // Loads nothing: the file is read at the next plan.
    static void setWisdomFile(const std::string& path);
    // Waits until the sizes asked for so far are measured and written.
    static void waitForMeasurements();
    // Measures nothing more: waits for the size being measured, if any, and
    // the writing of what was measured, so that no file is written after
    // the program ends.
    static void stopMeasuring();

    // Imports a wisdom file: false, and FFTW's wisdom unchanged, when the
    // file is missing, not a regular file of this user, larger than 1 MiB,
    // not text, or not wisdom this build of FFTW accepts.
    bool importWisdomFile(const std::string& path) const;
    // Writes FFTW's wisdom to the file atomically (a new file renamed over
    // it); false on failure, the old file then unchanged.
    bool exportWisdomFile(const std::string& path) const;
};
