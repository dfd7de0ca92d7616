#pragma once
// Private to the FFTs: FFTW's functions, reached through a table filled when
// the first transform is made, so that the libraries are not mapped into
// every process at start-up. FFT.cpp includes fftw3.h only through this
// header; a function missing from the list below fails to link (the library
// is linked with --no-undefined).

#include <fftw3.h>

#define SONAVEL_FFTW_FUNCTIONS(X) \
    X(fftw_destroy_plan) \
    X(fftw_execute_split_dft) \
    X(fftw_free) \
    X(fftw_malloc) \
    X(fftw_plan_guru_split_dft) \
    X(fftwf_destroy_plan) \
    X(fftwf_execute) \
    X(fftwf_execute_split_dft) \
    X(fftwf_free) \
    X(fftwf_malloc) \
    X(fftwf_plan_dft_c2r_1d) \
    X(fftwf_plan_dft_r2c_1d) \
    X(fftwf_plan_guru_split_dft)

namespace fftwlibrary {

struct Functions {
#define SONAVEL_FFTW_POINTER(name) decltype(&::name) name = nullptr;
    SONAVEL_FFTW_FUNCTIONS(SONAVEL_FFTW_POINTER)
#undef SONAVEL_FFTW_POINTER
};

// Loads both libraries (double and float) on the first call, from any
// thread. When they cannot be loaded every pointer is null: a transform asks
// available() before its first call.
const Functions& api();
bool available();

}  // namespace fftwlibrary

// The calls keep FFTW's own names (the loader alone sees the real
// declarations).
#ifndef SONAVEL_FFTW_LOADER
#define fftw_destroy_plan (::fftwlibrary::api().fftw_destroy_plan)
#define fftw_execute_split_dft (::fftwlibrary::api().fftw_execute_split_dft)
#define fftw_free (::fftwlibrary::api().fftw_free)
#define fftw_malloc (::fftwlibrary::api().fftw_malloc)
#define fftw_plan_guru_split_dft (::fftwlibrary::api().fftw_plan_guru_split_dft)
#define fftwf_destroy_plan (::fftwlibrary::api().fftwf_destroy_plan)
#define fftwf_execute (::fftwlibrary::api().fftwf_execute)
#define fftwf_execute_split_dft (::fftwlibrary::api().fftwf_execute_split_dft)
#define fftwf_free (::fftwlibrary::api().fftwf_free)
#define fftwf_malloc (::fftwlibrary::api().fftwf_malloc)
#define fftwf_plan_dft_c2r_1d (::fftwlibrary::api().fftwf_plan_dft_c2r_1d)
#define fftwf_plan_dft_r2c_1d (::fftwlibrary::api().fftwf_plan_dft_r2c_1d)
#define fftwf_plan_guru_split_dft (::fftwlibrary::api().fftwf_plan_guru_split_dft)
#endif
