#pragma once
// Positioned binary writing to an existing file opened for update. Values
// are written in machine order; callers swap big-endian fields themselves.

#include "project/core/QBLError.h"

#include <QByteArray>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <memory>

class QBLFileWriter {
public:
    // The file must exist; an empty URL gives none without an error.
    static std::shared_ptr<QBLFileWriter> withURL(const QUrl& url, QBLErrorRef* error = nullptr);
    ~QBLFileWriter();
    QBLFileWriter(const QBLFileWriter&) = delete;
    QBLFileWriter& operator=(const QBLFileWriter&) = delete;

    QUrl URL() const { return m_url; }
    FILE* file() const { return m_file; }

    bool getPosition(uint64_t* position, QBLErrorRef* error = nullptr);
    bool setPosition(uint64_t position, QBLErrorRef* error = nullptr);
    bool setPositionToBeginning(QBLErrorRef* error = nullptr) { return setPosition(0, error); }
    bool setPositionToEnd(QBLErrorRef* error = nullptr);
    bool writeBuffer(const void* bytes, uint64_t length, QBLErrorRef* error = nullptr);
    bool writeData(const QByteArray& data, QBLErrorRef* error = nullptr)
    {
        return writeBuffer(data.constData(), uint64_t(data.size()), error);
    }
    bool writeIntValue(int32_t value, QBLErrorRef* error = nullptr) { return writeBuffer(&value, 4, error); }
    bool writeLongLongValue(int64_t value, QBLErrorRef* error = nullptr) { return writeBuffer(&value, 8, error); }
    bool flush(QBLErrorRef* error = nullptr);
    // Before the first write: a buffer of this size in place of the
    // standard one (a page), for long sequential writes in few system calls.
    void setBufferSize(size_t bytes);

private:
    QBLFileWriter() = default;
    QUrl m_url;
    FILE* m_file = nullptr;
    // Outlives m_file, which is closed in the destructor's body.
    std::unique_ptr<char[]> m_buffer;
};
