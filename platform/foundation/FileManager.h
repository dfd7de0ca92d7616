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

    // The same rule for a file read in pieces: the open descriptor, which
    // the caller closes, or -1.
    static int openRegularFile(const QString& path, PlatformError* error = nullptr, qint64 limit = maximumReadSize,
                               bool noFollow = false, struct stat* opened = nullptr);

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
