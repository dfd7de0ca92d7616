/*
 * Loads FFmpeg's libraries at run time and hands out the table of their functions. Both entry
 * points read one function-local static, so the load is tried once per process and a failure is
 * remembered. The macro has to be defined before the header is included, or the names in the list
 * would turn into calls to api().
 */
#define SONAVEL_FFMPEG_LOADER
#include "platform/media/FFmpeg.h"

#include "platform/foundation/LazyLibrary.h"
#include "platform/foundation/PlatformError.h"
#include "platform/media/MediaDecoder.h"

#include <QString>

#include <cerrno>

namespace ffmpeg {

namespace {

const LoadedFunctions<Functions>& loaded()
{
    // By the major versions the headers were built with, as the linker would
    // have recorded them; the dependencies first.
    static const auto once = loadFunctions<Functions>(
        {
            "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
            "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
            "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
            "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
            "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
        },
        [](LazyLibrary& library, Functions& functions) { SONAVEL_FFMPEG_FUNCTIONS(SONAVEL_LAZY_FIND) });
    return once;
}

}  // namespace

const Functions& api()
{
    return loaded().functions;
}

bool available(PlatformError* error)
{
    const auto& l = loaded();
    if (l.failure.empty())
        return true;
    // Filled in directly, without mediaError(), which itself calls available() and has no text to
    // add when the load failed.
    if (error) {
        PlatformError e;
        e.domain = QString::fromLatin1(MediaErrorDomain);
        e.code = AVERROR(ELIBACC);
        e.userInfo.insert(QString::fromLatin1(PlatformErrorDescriptionKey),
                          QStringLiteral("The media libraries could not be loaded: %1").arg(QString::fromStdString(l.failure)));
        *error = e;
    }
    return false;
}

}  // namespace ffmpeg
