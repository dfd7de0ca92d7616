#define SONAVEL_FFMPEG_LOADER
#include "platform/media/FFmpeg.h"

#include "platform/foundation/LazyLibrary.h"
#include "platform/foundation/PlatformError.h"
#include "platform/media/MediaDecoder.h"

#include <QString>

#include <cerrno>

namespace ffmpeg {

namespace {

struct Loaded {
    Functions functions;
    QString failure;  // empty when every function was found
};

Loaded load()
{
    Loaded loaded;
    // By the major versions the headers were built with, as the linker would
    // have recorded them; the dependencies first.
    LazyLibrary library{
        "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
        "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
        "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
        "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
        "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    };
    Functions& f = loaded.functions;
#define SONAVEL_FFMPEG_FIND(name) library.find(f.name, #name);
    SONAVEL_FFMPEG_FUNCTIONS(SONAVEL_FFMPEG_FIND)
#undef SONAVEL_FFMPEG_FIND
    if (!library.complete()) {
        loaded.failure = QString::fromStdString(library.failure());
        loaded.functions = {};
    }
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
