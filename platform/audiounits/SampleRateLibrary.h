#pragma once
// Private to the audio units: libsamplerate's functions, reached through a
// table filled when a varispeed is first initialized, so that the library is
// not mapped into every process at start-up. Only this file includes its
// header; a function missing from the list fails to link (the library is
// linked with --no-undefined).

#include <samplerate.h>

#define SONAVEL_SAMPLERATE_FUNCTIONS(X) \
    X(src_callback_new) \
    X(src_callback_read) \
    X(src_delete) \
    X(src_reset)

namespace sampleratelibrary {

struct Functions {
#define SONAVEL_SAMPLERATE_POINTER(name) decltype(&::name) name = nullptr;
    SONAVEL_SAMPLERATE_FUNCTIONS(SONAVEL_SAMPLERATE_POINTER)
#undef SONAVEL_SAMPLERATE_POINTER
};

// Loads the library on the first call; every pointer is null when it
// cannot be loaded (available() says which).
const Functions& api();
bool available();

}  // namespace sampleratelibrary

#ifndef SONAVEL_SAMPLERATE_LOADER
#define src_callback_new (::sampleratelibrary::api().src_callback_new)
#define src_callback_read (::sampleratelibrary::api().src_callback_read)
#define src_delete (::sampleratelibrary::api().src_delete)
#define src_reset (::sampleratelibrary::api().src_reset)
#endif
