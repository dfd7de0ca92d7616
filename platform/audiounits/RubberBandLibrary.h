#pragma once
// Private to the audio units: Rubber Band's C functions, reached through a
// table filled when a time-pitch unit is first initialized, so that the
// library is not mapped into every process at start-up. Only this file
// includes Rubber Band's header; a function missing from the list fails to
// link (the library is linked with --no-undefined).

#include <rubberband/rubberband-c.h>

#define SONAVEL_RUBBERBAND_FUNCTIONS(X) \
    X(rubberband_available) \
    X(rubberband_delete) \
    X(rubberband_get_preferred_start_pad) \
    X(rubberband_get_samples_required) \
    X(rubberband_get_start_delay) \
    X(rubberband_new) \
    X(rubberband_process) \
    X(rubberband_reset) \
    X(rubberband_retrieve) \
    X(rubberband_set_max_process_size) \
    X(rubberband_set_pitch_scale) \
    X(rubberband_set_time_ratio)

namespace rubberbandlibrary {

struct Functions {
#define SONAVEL_RUBBERBAND_POINTER(name) decltype(&::name) name = nullptr;
    SONAVEL_RUBBERBAND_FUNCTIONS(SONAVEL_RUBBERBAND_POINTER)
#undef SONAVEL_RUBBERBAND_POINTER
};

// Loads the library on the first call; every pointer is null when it
// cannot be loaded (available() says which).
const Functions& api();
bool available();

}  // namespace rubberbandlibrary

#ifndef SONAVEL_RUBBERBAND_LOADER
#define rubberband_available (::rubberbandlibrary::api().rubberband_available)
#define rubberband_delete (::rubberbandlibrary::api().rubberband_delete)
#define rubberband_get_preferred_start_pad (::rubberbandlibrary::api().rubberband_get_preferred_start_pad)
#define rubberband_get_samples_required (::rubberbandlibrary::api().rubberband_get_samples_required)
#define rubberband_get_start_delay (::rubberbandlibrary::api().rubberband_get_start_delay)
#define rubberband_new (::rubberbandlibrary::api().rubberband_new)
#define rubberband_process (::rubberbandlibrary::api().rubberband_process)
#define rubberband_reset (::rubberbandlibrary::api().rubberband_reset)
#define rubberband_retrieve (::rubberbandlibrary::api().rubberband_retrieve)
#define rubberband_set_max_process_size (::rubberbandlibrary::api().rubberband_set_max_process_size)
#define rubberband_set_pitch_scale (::rubberbandlibrary::api().rubberband_set_pitch_scale)
#define rubberband_set_time_ratio (::rubberbandlibrary::api().rubberband_set_time_ratio)
#endif
