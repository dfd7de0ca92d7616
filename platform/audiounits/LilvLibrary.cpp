#define SONAVEL_LILV_LOADER
#include "platform/audiounits/LilvLibrary.h"

#include "platform/foundation/LazyLibrary.h"

#include <QtGlobal>

namespace lilvlibrary {

namespace {

// lilv brings serd, sord and sratom as its own dependencies. The "0" of its
// name is its interface version, which its soname carries.
LoadedFunctions<Functions> load()
{
    auto loaded = loadFunctions<Functions>(
        {"liblilv-0.so.0"}, [](LazyLibrary& library, Functions& functions) { SONAVEL_LILV_FUNCTIONS(SONAVEL_LAZY_FIND) });
    if (!loaded.failure.empty())
        qWarning("The LV2 host library could not be loaded: %s", loaded.failure.c_str());
    return loaded;
}

}  // namespace

const Functions& api()
{
    static const LoadedFunctions<Functions> loaded = load();
    return loaded.functions;
}

bool available()
{
    return api().lilv_world_new != nullptr;
}

}  // namespace lilvlibrary
