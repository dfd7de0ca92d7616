#define SONAVEL_LIBBURN_LOADER
#include "platform/disc/LibburnLibrary.h"

#include "platform/foundation/LazyLibrary.h"

namespace libburnlibrary {

namespace {

// By the installed package's soname: the header's version numbers are the
// release's, not the interface's.
const LoadedFunctions<Functions>& loaded()
{
    static const auto once = loadFunctions<Functions>(
        {"libburn.so.4"}, [](LazyLibrary& library, Functions& functions) { SONAVEL_LIBBURN_FUNCTIONS(SONAVEL_LAZY_FIND) });
    return once;
}

}  // namespace

const Functions& api()
{
    return loaded().functions;
}

bool available()
{
    return api().burn_initialize != nullptr;
}

const char* failure()
{
    return loaded().failure.c_str();
}

}  // namespace libburnlibrary
