#define SONAVEL_LIBBURN_LOADER
#include "platform/disc/LibburnLibrary.h"

#include "platform/foundation/LazyLibrary.h"

#include <string>

namespace libburnlibrary {

namespace {

struct Loaded {
    Functions functions;
    std::string failure;
};

// By the installed package's soname: the header's version numbers are the
// release's, not the interface's.
Loaded load()
{
    LazyLibrary library{"libburn.so.4"};
    Loaded loaded;
#define SONAVEL_LIBBURN_FIND(name) library.find(loaded.functions.name, #name);
    SONAVEL_LIBBURN_FUNCTIONS(SONAVEL_LIBBURN_FIND)
#undef SONAVEL_LIBBURN_FIND
    if (!library.complete())
        return {{}, library.failure()};
    return loaded;
}

const Loaded& loaded()
{
    static const Loaded once = load();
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
