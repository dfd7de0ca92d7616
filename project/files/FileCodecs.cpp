#define SONAVEL_FILE_CODECS_LOADER
#include "project/files/FileCodecs.h"

#include <QtGlobal>

#include <dlfcn.h>
#include <iterator>

namespace filecodecs {

namespace {

#define SONAVEL_STRINGIFY_VALUE(x) #x
#define SONAVEL_STRINGIFY(x) SONAVEL_STRINGIFY_VALUE(x)

// The dependencies first. FLAC's interface version is its library's major
// version; the others have kept theirs for decades.
const char* const libraryNames[] = {
    "libogg.so.0",
    "libvorbis.so.0",
    "libvorbisenc.so.2",
    "libvorbisfile.so.3",
    "libFLAC.so." SONAVEL_STRINGIFY(FLAC_API_VERSION_CURRENT),
    "libmp3lame.so.0",
};

Functions load()
{
    void* handles[std::size(libraryNames)] = {};
    for (size_t i = 0; i < std::size(libraryNames); ++i) {
        handles[i] = dlopen(libraryNames[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            qWarning("%s", dlerror());
            return {};
        }
    }
    bool complete = true;
    const auto find = [&](const char* name) -> void* {
        for (void* handle : handles) {
            if (void* symbol = dlsym(handle, name))
                return symbol;
        }
        qWarning("%s is missing from the codec libraries", name);
        complete = false;
        return nullptr;
    };
    Functions f;
#define SONAVEL_FILE_CODEC_FIND(name) f.name = reinterpret_cast<decltype(f.name)>(find(#name));
    SONAVEL_FILE_CODEC_FUNCTIONS(SONAVEL_FILE_CODEC_FIND)
#undef SONAVEL_FILE_CODEC_FIND
    // The libraries stay loaded for the life of the process, as if linked.
    return complete ? f : Functions{};
}

}  // namespace

const Functions& api()
{
    static const Functions loaded = load();
    return loaded;
}

bool available()
{
    return api().FLAC__stream_decoder_new != nullptr;
}

}  // namespace filecodecs
