/*
 * Loads Rubber Band once and hands out its table of function pointers. The macro must precede the
 * header, whose redirecting macros would otherwise rewrite the member name in available().
 */
#define SONAVEL_RUBBERBAND_LOADER
#include "platform/audiounits/RubberBandLibrary.h"

#include "platform/foundation/LazyLibrary.h"

#include <QtGlobal>

namespace rubberbandlibrary {

namespace {

#define SONAVEL_STRINGIFY_VALUE(x) #x
// The extra step expands the argument before # quotes it: a major version of 2 gives "2", not the
// macro's name.
#define SONAVEL_STRINGIFY(x) SONAVEL_STRINGIFY_VALUE(x)

// The interface's major version is the library's soname version.
LoadedFunctions<Functions> load()
{
    auto loaded = loadFunctions<Functions>(
        {"librubberband.so." SONAVEL_STRINGIFY(RUBBERBAND_API_MAJOR_VERSION)},
        [](LazyLibrary& library, Functions& functions) { SONAVEL_RUBBERBAND_FUNCTIONS(SONAVEL_LAZY_FIND) });
    if (!loaded.failure.empty())
        qWarning("The time-pitch library could not be loaded: %s", loaded.failure.c_str());
    return loaded;
}

}  // namespace

const Functions& api()
{
    // A failed load is kept too, so it is neither retried nor logged again.
    static const LoadedFunctions<Functions> loaded = load();
    return loaded.functions;
}

bool available()
{
    return api().rubberband_new != nullptr;
}

}  // namespace rubberbandlibrary
