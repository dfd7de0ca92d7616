#pragma once
// Private to the import job's paths: reading through the file reader (only
// regular files, so a FIFO or device fails at once) and small steps the
// direct paths share.

#include "platform/media/MediaReader.h"
#include "project/files/QBLFileReader.h"

#include <QUrl>

#include <memory>

namespace importpaths {

// An input for the media layer over a reader of its own.
inline MediaIO mediaIO(std::shared_ptr<QBLFileReader> reader)
{
    MediaIO io;
    io.read = [reader](char* data, qint64 length) -> qint64 {
        uint64_t n = uint64_t(length);
        if (reader->getBuffer(data, &n) || reader->isPositionAtEnd())
            return qint64(n);
        return -1;
    };
    io.seek = [reader](qint64 position) { return position >= 0 && reader->setPosition(uint64_t(position)); };
    io.size = [reader] { return qint64(reader->length()); };
    return io;
}

}  // namespace importpaths
