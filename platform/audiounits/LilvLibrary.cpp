#define SONAVEL_LILV_LOADER
#include "platform/audiounits/LilvLibrary.h"

#include "platform/foundation/LazyLibrary.h"

#include <QtGlobal>

namespace lilvlibrary {

namespace {

Functions load()
{
    // lilv brings serd, sord and sratom as its own dependencies. The "0"
    // of its name is its interface version, which its soname carries.
    LazyLibrary library{"liblilv-0.so.0"};
    Functions f;
#define SONAVEL_LILV_FIND(name) library.find(f.name, #name);
    SONAVEL_LILV_FUNCTIONS(SONAVEL_LILV_FIND)
#undef SONAVEL_LILV_FIND
    if (!library.complete()) {
        qWarning("The LV2 host library could not be loaded: %s", library.failure().c_str());
        return {};
    }
    return f;
}

}  // namespace

const Functions& api()
{
    static const Functions loaded = load();
    return loaded;
}

bool available()
{
    return api().lilv_world_new != nullptr;
}

}  // namespace lilvlibrary
