/*
 * Serves the demuxer's reads and seeks from the caller's MediaIO. readPacket and seek share one
 * IOState and must keep its position in step with the input, since relative seeks start from it.
 * QuietOpen puts a context into a thread-local which the log callback compares with.
 */
#include "platform/media/MediaInput.h"

#include "platform/media/FFmpeg.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace mediainput {

int readPacket(void* opaque, uint8_t* buffer, int size)
{
    auto* state = static_cast<IOState*>(opaque);
    const qint64 n = state->io.read(reinterpret_cast<char*>(buffer), size);
    if (n < 0)
        return AVERROR(EIO);
    if (n == 0)
        return AVERROR_EOF;
    state->position += n;
    return int(n);
}

int64_t seek(void* opaque, int64_t offset, int whence)
{
    auto* state = static_cast<IOState*>(opaque);
    const qint64 size = state->io.size ? state->io.size() : -1;
    // A question about the length moves nothing, so it is answered before any target is worked
    // out.
    if (whence & AVSEEK_SIZE)
        return size >= 0 ? size : AVERROR(ENOSYS);
    qint64 target = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = state->position + offset; break;
    case SEEK_END:
        if (size < 0)
            return AVERROR(ENOSYS);
        target = size + offset;
        break;
    default: return AVERROR(EINVAL);
    }
    if (target < 0 || !state->io.seek || !state->io.seek(target))
        return AVERROR(EIO);
    // Set only after the input has moved, so a failed seek leaves the base for SEEK_CUR right.
    state->position = target;
    return target;
}

int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

namespace {

thread_local const void* quietContext = nullptr;

void logUnlessQuiet(void* context, int level, const char* format, va_list arguments)
{
    if (context && context == quietContext)
        return;
    av_log_default_callback(context, level, format, arguments);
}

}  // namespace

QuietOpen::QuietOpen(const AVFormatContext* format, bool quiet) : m_previous(quietContext)
{
    if (!quiet)
        return;
    // The callback is process-wide, so it is installed once, at the first quiet open.
    static const bool installed = [] {
        av_log_set_callback(logUnlessQuiet);
        return true;
    }();
    (void)installed;
    quietContext = format;
}

QuietOpen::~QuietOpen()
{
    // Puts back the outer value, so nested objects unwind in order.
    quietContext = m_previous;
}

}  // namespace mediainput
