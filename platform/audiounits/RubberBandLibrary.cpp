#define SONAVEL_RUBBERBAND_LOADER
#include "platform/audiounits/RubberBandLibrary.h"

#include "platform/foundation/LazyLibrary.h"

#include <QtGlobal>

namespace rubberbandlibrary {

namespace {

#define SONAVEL_STRINGIFY_VALUE(x) #x
#define SONAVEL_STRINGIFY(x) SONAVEL_STRINGIFY_VALUE(x)

Functions load()
{
    // The interface's major version is the library's soname version.
    LazyLibrary library{"librubberband.so." SONAVEL_STRINGIFY(RUBBERBAND_API_MAJOR_VERSION)};
    Functions f;
#define SONAVEL_RUBBERBAND_FIND(name) library.find(f.name, #name);
    SONAVEL_RUBBERBAND_FUNCTIONS(SONAVEL_RUBBERBAND_FIND)
#undef SONAVEL_RUBBERBAND_FIND
    if (!library.complete()) {
        qWarning("The time-pitch library could not be loaded: %s", library.failure().c_str());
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
    return api().rubberband_new != nullptr;
}

}  // namespace rubberbandlibrary
