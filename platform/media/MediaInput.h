#pragma once

// Private to the media layer: the AVIOContext callbacks over a caller's
// MediaIO that every demuxing class of this folder uses.

#include "platform/media/MediaReader.h"

#include <cstdint>

struct AVFormatContext;
struct AVIOContext;
struct AVDictionary;

namespace mediainput {

constexpr int IOBufferSize = 32768;

struct IOState {
    MediaIO io;
    qint64 position = 0;
};

int readPacket(void* opaque, uint8_t* buffer, int size);
int64_t seek(void* opaque, int64_t offset, int whence);
// The demuxer may not open anything beside the input it was given.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);

// While one lives, FFmpeg's log says nothing about `format` on this thread:
// a probe that is expected to refuse most files (a FLAC or Ogg file is "not
// on the whitelist" of a probe for other containers) is no error to print.
// Every other message still goes to FFmpeg's own log.
class QuietOpen {
public:
    QuietOpen(const AVFormatContext* format, bool quiet);
    ~QuietOpen();
    QuietOpen(const QuietOpen&) = delete;
    QuietOpen& operator=(const QuietOpen&) = delete;

private:
    const void* m_previous;
};

}  // namespace mediainput
