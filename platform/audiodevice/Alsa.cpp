/*
 * Fills the table of alsa-lib functions once, on first use, and keeps the failure text for
 * available(). The define keeps the header from turning the names used here into calls through
 * api().
 */
#define SONAVEL_ALSA_LOADER
#include "platform/audiodevice/Alsa.h"

#include "platform/foundation/LazyLibrary.h"

namespace alsa {

namespace {

void quiet(const char*, int, const char*, int, const char*, ...) {}

const LoadedFunctions<Functions>& loaded()
{
    static const auto once = [] {
        auto loaded = loadFunctions<Functions>(
            {"libasound.so.2"}, [](LazyLibrary& library, Functions& functions) { SONAVEL_ALSA_FUNCTIONS(SONAVEL_LAZY_FIND) });
        // Uses the local table, since api() would enter this static's initialisation again.
        if (loaded.failure.empty())
            loaded.functions.snd_lib_error_set_handler(quiet);
        return loaded;
    }();
    return once;
}

}  // namespace

const Functions& api()
{
    return loaded().functions;
}

bool available(std::string* failure)
{
    const auto& l = loaded();
    if (failure)
        *failure = l.failure;
    return l.failure.empty();
}

}  // namespace alsa
