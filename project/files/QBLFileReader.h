#pragma once
// Positioned binary reading of a file: a stdio stream, or a whole-file copy
// in memory, raw fixed-size values in machine order (only four-character
// codes are converted from big-endian) and the classic resource fork, found
// in an AppleDouble sidecar or an extended attribute.

#include "project/core/QBLError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

struct QBLFileResource {
    uint32_t type = 0;
    uint64_t ID = 0;  // the signed 16-bit ID widened with its sign
    QString name;     // null when the resource has none
    QByteArray data;
};

class QBLFileReader {
public:
    // Files larger than this are not copied into memory (loadIntoMemory
    // fails with EFBIG and the reader stays in stream mode).
    static constexpr uint64_t maximumMemoryLength = uint64_t(256) << 20;

    // An empty URL gives none without an error. Only regular files open:
    // anything else fails at once (EISDIR for a folder, else EINVAL).
    static std::shared_ptr<QBLFileReader> withURL(const QUrl& url, QBLErrorRef* error = nullptr);
    // The stream of a regular file (mode "r", or "r+" for writing), opened
    // without ever blocking; null with errno set as withURL reports it.
    static FILE* openRegularFile(const QString& path, bool forWriting);
    // A regular file exists at the URL (symbolic links followed).
    static bool isRegularFile(const QUrl& url);
    ~QBLFileReader();
    QBLFileReader(const QBLFileReader&) = delete;
    QBLFileReader& operator=(const QBLFileReader&) = delete;

    QUrl URL() const { return m_url; }
    bool cached() const { return m_cached; }
    void setCached(bool cached);
    bool isInMemory() const { return m_file == nullptr; }

    bool loadIntoMemory(QBLErrorRef* error = nullptr);

    bool getPosition(uint64_t* position, QBLErrorRef* error = nullptr);
    bool setPosition(uint64_t position, QBLErrorRef* error = nullptr);
    bool setPositionToBeginning(QBLErrorRef* error = nullptr) { return setPosition(0, error); }
    bool setPositionToEnd(QBLErrorRef* error = nullptr);
    bool isPositionAtEnd() const;

    // Reads *length bytes. A read that meets the end fails with 999 and sets
    // *length to the bytes delivered (in both modes); those bytes stay in
    // the buffer and the position has moved past them.
    bool getBuffer(void* buffer, uint64_t* length, QBLErrorRef* error = nullptr);
    // Reads *length bytes at `offset` without moving the position (one
    // positional read; safe beside other such reads on any thread). The end
    // is met as getBuffer meets it.
    bool getBufferAt(uint64_t offset, void* buffer, uint64_t* length, QBLErrorRef* error = nullptr) const;
    bool getCharValue(int8_t* value, QBLErrorRef* error = nullptr) { return getRaw(value, error); }
    bool getShortValue(int16_t* value, QBLErrorRef* error = nullptr) { return getRaw(value, error); }
    bool getIntValue(int32_t* value, QBLErrorRef* error = nullptr) { return getRaw(value, error); }
    bool getUnsignedIntValue(uint32_t* value, QBLErrorRef* error = nullptr) { return getRaw(value, error); }
    bool getLongLongValue(int64_t* value, QBLErrorRef* error = nullptr) { return getRaw(value, error); }
    bool getUnsignedLongLongValue(uint64_t* value, QBLErrorRef* error = nullptr) { return getRaw(value, error); }
    bool getFourCharCode(uint32_t* code, QBLErrorRef* error = nullptr);
    bool getUUID(QUuid* uuid, QBLErrorRef* error = nullptr);
    // A length beyond the rest of the file fails with 999 before anything
    // is allocated; *data is untouched on failure.
    bool getData(QByteArray* data, uint64_t length, QBLErrorRef* error = nullptr);
    // In memory mode the position steps back one byte (998 at the start).
    bool ungetCharValue(char character, QBLErrorRef* error = nullptr);

    // Measured once and remembered; 0 is measured again.
    uint64_t length();

    // Empty when the file has no fork, none when the fork is malformed
    // (tried again on the next call).
    std::optional<QList<QBLFileResource>> resources();
    void loadResources();
    // The fork's bytes: the AppleDouble sidecar "._<name>", else the
    // extended attribute; empty when neither exists.
    static QByteArray resourceForkData(const QString& path);
    // Parses a fork; none when it is inconsistent.
    static std::optional<QList<QBLFileResource>> parseResourceFork(const QByteArray& fork);

private:
    QBLFileReader() = default;
    template <class T>
    bool getRaw(T* value, QBLErrorRef* error)
    {
        uint64_t n = sizeof(T);
        return getBuffer(value, &n, error);
    }

    QUrl m_url;
    FILE* m_file = nullptr;
    uint64_t m_length = 0;
    QByteArray m_contents;
    uint64_t m_contentsPosition = 0;
    bool m_cached = false;
    std::optional<QList<QBLFileResource>> m_resources;
};
