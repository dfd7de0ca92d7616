#pragma once
// File operations on paths that never overwrite: a move or copy onto a name
// that is taken fails with EEXIST and changes nothing. Failures are
// PlatformError::fromErrno with the errno kept.

#include "platform/foundation/PlatformError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>

struct stat;

class FileManager {
public:
    // Renames in place; across file systems copies to a hidden temporary
    // beside the target, places it, then deletes the source (a folder with
    // its contents). When only that last deletion fails, the item stands
    // complete at the target and the move counts as done.
    static bool moveItem(const QString& from, const QString& to, PlatformError* error = nullptr);
    // Folders with their contents; symbolic links are copied as links.
    static bool copyItem(const QString& from, const QString& to, PlatformError* error = nullptr);
    // A folder with its contents; a symbolic link itself, not its target.
    static bool removeItem(const QString& path, PlatformError* error = nullptr);
    // Without intermediates an existing item is EEXIST; with them, an
    // existing folder is success.
    static bool createDirectory(const QString& path, bool withIntermediates, PlatformError* error = nullptr);
    // The names of the entries (hidden ones included), sorted.
    static std::optional<QStringList> contentsOfDirectory(const QString& path, PlatformError* error = nullptr);
    // The size in bytes of the file (links followed); a folder is EISDIR.
    static std::optional<quint64> fileSize(const QString& path, PlatformError* error = nullptr);

    // Reads a whole regular file, the rule for every file read from a
    // document package or a property list: opened without blocking (a FIFO
    // cannot stall the reader), links followed unless `noFollow`, anything
    // but a regular file refused (EISDIR for a folder, else EINVAL) and one
    // larger than `limit` bytes refused (EFBIG) before it is read. `opened`
    // receives the status of the file as opened.
    static constexpr qint64 maximumReadSize = qint64(16) << 30;
    static std::optional<QByteArray> readRegularFile(const QString& path, PlatformError* error = nullptr,
                                                     qint64 limit = maximumReadSize, bool noFollow = false,
                                                     struct stat* opened = nullptr);

    // A regular file's bytes mapped read-only, by the same rule as
    // readRegularFile; its pages are the file system's own, so a large
    // entry costs no copy into fresh memory. If the file shrinks while
    // mapped, what is gone reads as zeros instead of raising SIGBUS, and
    // `changed()` tells: the caller reads the file again. Falls back to
    // reading into memory where the file system cannot map. A large file
    // is read into huge pages instead where the system offers them: far
    // fewer page faults than mapping it.
    class MappedFile {
    public:
        MappedFile() = default;
        MappedFile(MappedFile&& other) noexcept;
        MappedFile& operator=(MappedFile&& other) noexcept;
        MappedFile(const MappedFile&) = delete;
        MappedFile& operator=(const MappedFile&) = delete;
        ~MappedFile();

        const char* data() const { return m_data; }
        qsizetype size() const { return m_size; }
        // The bytes as an array that does not own them: valid while mapped.
        QByteArray bytes() const { return QByteArray::fromRawData(m_data ? m_data : "", m_size); }
        // Some of the file was cut off while it was mapped (also known
        // after release()).
        bool changed() const;
        // Unmaps early; the bytes are gone.
        void release();

    private:
        friend class FileManager;
        const char* m_data = nullptr;
        qsizetype m_size = 0;
        size_t m_mappedLength = 0;  // 0 when the bytes live in m_copy
        int m_slot = -1;            // the mapping's place in the SIGBUS table; -1 for huge pages
        bool m_changed = false;
        QByteArray m_copy;
    };
    static std::optional<MappedFile> mapRegularFile(const QString& path, PlatformError* error = nullptr,
                                                    qint64 limit = maximumReadSize, bool noFollow = false,
                                                    struct stat* opened = nullptr);

    // Moves `from` into `folder` under the first free name of "base",
    // "base-1", "base-2", ... (each with "." + extension unless it is empty),
    // taking the next name whenever one is taken, also by a concurrent
    // writer. *finalPath receives the path used. A name that is not a single
    // path component ("/", NUL, "." or "..") is EINVAL.
    static bool moveToFirstFreeName(const QString& from, const QString& folder, const QString& base,
                                    const QString& extension, QString* finalPath, PlatformError* error = nullptr);

    // Tests: behave as on a file system without no-replace renames.
    static void setNoReplaceRenameUnsupportedForTesting(bool unsupported);
};
