#define SONAVEL_FFMPEG_LOADER
#include "platform/media/FFmpeg.h"

#include "platform/foundation/PlatformError.h"
#include "platform/media/MediaDecoder.h"

#include <QString>

#include <cerrno>
#include <dlfcn.h>

namespace ffmpeg {

namespace {

// By the major versions the headers were built with, as the linker would
// have recorded them; the dependencies first.
const char* const libraryNames[] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

struct Loaded {
    Functions functions;
    QString failure;  // empty when every function was found
};

Loaded load()
{
    Loaded loaded;
    void* handles[std::size(libraryNames)] = {};
    for (size_t i = 0; i < std::size(libraryNames); ++i) {
        handles[i] = dlopen(libraryNames[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            loaded.failure = QString::fromLocal8Bit(dlerror());
            return loaded;
        }
    }
    const auto find = [&](const char* name) -> void* {
        for (void* handle : handles) {
            if (void* symbol = dlsym(handle, name))
                return symbol;
        }
        if (loaded.failure.isEmpty())
            loaded.failure = QStringLiteral("%1 is missing").arg(QString::fromLatin1(name));
        return nullptr;
    };
    Functions& f = loaded.functions;
#define SONAVEL_FFMPEG_FIND(name) f.name = reinterpret_cast<decltype(f.name)>(find(#name));
    SONAVEL_FFMPEG_FUNCTIONS(SONAVEL_FFMPEG_FIND)
#undef SONAVEL_FFMPEG_FIND
    // The libraries stay loaded for the life of the process, as if linked.
    if (!loaded.failure.isEmpty())
        loaded.functions = {};
    return loaded;
}

const Loaded& loaded()
{
    static const Loaded instance = load();
    return instance;
}

}  // namespace

const Functions& api()
{
    return loaded().functions;
}

bool available(PlatformError* error)
{
    const Loaded& l = loaded();
    if (l.failure.isEmpty())
        return true;
    if (error) {
        PlatformError e;
        e.domain = QString::fromLatin1(MediaErrorDomain);
        e.code = AVERROR(ELIBACC);
        e.userInfo.insert(QString::fromLatin1(PlatformErrorDescriptionKey),
                          QStringLiteral("The media libraries could not be loaded: %1").arg(l.failure));
        *error = e;
    }
    return false;
}

}  // namespace ffmpeg
