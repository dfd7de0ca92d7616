/*
 * Loads libsamplerate once and hands out its table of function pointers. Defining the macro first
 * keeps the header from redirecting the names used here back through api().
 */
#define SONAVEL_SAMPLERATE_LOADER
#include "platform/audiounits/SampleRateLibrary.h"

#include "platform/foundation/LazyLibrary.h"

#include <QtGlobal>

namespace sampleratelibrary {

namespace {

LoadedFunctions<Functions> load()
{
    auto loaded = loadFunctions<Functions>({"libsamplerate.so.0"}, [](LazyLibrary& library, Functions& functions) {
        SONAVEL_SAMPLERATE_FUNCTIONS(SONAVEL_LAZY_FIND)
    });
    if (!loaded.failure.empty())
        qWarning("The varispeed library could not be loaded: %s", loaded.failure.c_str());
    return loaded;
}

}  // namespace

const Functions& api()
{
    // Initialised once even when threads race here; a failed load stays for the life of the
    // process.
    static const LoadedFunctions<Functions> loaded = load();
    return loaded.functions;
}

bool available()
{
    return api().src_callback_new != nullptr;
}

}  // namespace sampleratelibrary
