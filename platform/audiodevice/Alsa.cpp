#define SONAVEL_ALSA_LOADER
#include "platform/audiodevice/Alsa.h"

#include "platform/foundation/LazyLibrary.h"

namespace alsa {

namespace {

void quiet(const char*, int, const char*, int, const char*, ...) {}

struct Loaded {
    Functions functions;
    std::string failure;
};

const Loaded& loaded()
{
    static const Loaded once = [] {
        Loaded l;
        LazyLibrary library{"libasound.so.2"};
#define SONAVEL_ALSA_FIND(name) library.find(l.functions.name, #name);
        SONAVEL_ALSA_FUNCTIONS(SONAVEL_ALSA_FIND)
#undef SONAVEL_ALSA_FIND
        if (library.complete()) {
            l.functions.snd_lib_error_set_handler(quiet);
        } else {
            l.failure = library.failure();
            l.functions = {};
        }
        return l;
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
    const Loaded& l = loaded();
    if (failure)
        *failure = l.failure;
    return l.failure.empty();
}

}  // namespace alsa
