/*
 * Moves, copies, removes, lists and reads files through Linux system calls, with moves and copies
 * built so as not to replace an item already at the destination. Helpers return 0 or an errno, and
 * the public methods turn that into a PlatformError with fail. A copy, or a move between file
 * systems, first builds a hidden temporary in the destination folder and then renames it into
 * place, so a copy in progress does not carry the final name. Reading goes through one opened
 * descriptor, which is checked before its data is used.
 */
#include "platform/foundation/FileManager.h"

#include <QFile>
#include <QUuid>

#include <algorithm>
#include <utility>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// When true, renameNoReplace goes straight to its fallbacks. Relaxed ordering is enough because
// the flag guards no other data.
std::atomic<bool> s_noReplaceUnsupported{false};

QByteArray encode(const QString& path)
{
    return QFile::encodeName(path);
}

bool fail(PlatformError* error, int err, const QString& path)
{
    if (error)
        *error = PlatformError::fromErrno(err, path);
    return false;
}

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    if (slash == 0)
        return "/";
    return path.left(slash);
}

// The random name keeps parallel copies apart. Callers pass the destination's own folder, so that
// the closing rename stays on one file system.
QByteArray hiddenTemporaryIn(const QByteArray& folder)
{
    return folder + "/." + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
}

// The entry names of the folder `path` without "." and ".."; 0 or the errno.
int directoryNames(const QByteArray& path, QList<QByteArray>& out)
{
    DIR* dir = opendir(path.constData());
    if (!dir)
        return errno;
    int err = 0;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry) {
            err = errno;
            break;
        }
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            out.append(name);
    }
    closedir(dir);
    return err;
}

// Reserves `to` with an empty item of our own, then renames over it: the
// only way left to keep another writer's item when the file system offers
// neither no-replace renames nor hard links.
int renameOverReservation(const QByteArray& from, const QByteArray& to, bool isFolder)
{
    // rename wants both sides of the same kind, and a folder can only replace an empty one, so the
    // reservation is matched to the source. mkdir and O_EXCL fail with EEXIST if the name is
    // taken, even by a dangling link.
    if (isFolder) {
        if (mkdir(to.constData(), 0700) != 0)
            return errno;
    } else {
        const int fd = open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno;
        close(fd);
    }
    if (rename(from.constData(), to.constData()) != 0) {
        // Saved first, since the clean-up calls may change errno. rmdir spares the folder if
        // another program has put something in it.
        const int err = errno;
        if (isFolder)
            rmdir(to.constData());
        else
            unlink(to.constData());
        return err;
    }
    return 0;
}

// A rename on one file system that never replaces `to`; 0 or the errno.
int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (!s_noReplaceUnsupported.load(std::memory_order_relaxed)) {
        if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return 0;
        const int err = errno;
        // Other errors are final; these two say the file system lacks the flag.
        if (err != EINVAL && err != ENOSYS)
            return err;
    }
    struct stat st;
    if (lstat(from.constData(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return renameOverReservation(from, to, true);
    // link creates the second name atomically and fails if it exists; dropping the old name
    // completes the move.
    if (link(from.constData(), to.constData()) == 0) {
        unlink(from.constData());
        return 0;
    }
    const int err = errno;
    // These can mean that the file system has no hard links or that the link count is full. Other
    // errors go back to the callers, which act on EEXIST and EXDEV.
    if (err == EPERM || err == EOPNOTSUPP || err == EMLINK)
        return renameOverReservation(from, to, false);
    return err;
}

// `ownCopy`: a temporary of ours, whose read-only folders (copied modes)
// must not keep it from being removed.
int removeTree(const QByteArray& path, bool ownCopy = false)
{
    struct stat st;
    // lstat, so that a symbolic link is itself removed and its target left alone.
    if (lstat(path.constData(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return unlink(path.constData()) == 0 ? 0 : errno;
    if (ownCopy && (st.st_mode & S_IRWXU) != S_IRWXU)
        chmod(path.constData(), st.st_mode | S_IRWXU);
    QList<QByteArray> names;
    if (const int err = directoryNames(path, names))
        return err;
    for (const QByteArray& name : names) {
        if (const int err = removeTree(path + '/' + name, ownCopy))
            return err;
    }
    return rmdir(path.constData()) == 0 ? 0 : errno;
}

// Failures are ignored here: a copy with other times still counts as made. A negative descriptor
// selects the path, without following a link.
void copyTimes(int fd, const QByteArray& path, const struct stat& st)
{
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (fd >= 0)
        futimens(fd, times);
    else
        utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW);
}

int copyData(int in, int out)
{
    bool kernelCopy = true;
    for (;;) {
        if (kernelCopy) {
            // With null offsets both file positions advance, so the read and write loop below can
            // take over at the point where the kernel copy stopped.
            const ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n > 0)
                continue;
            if (n == 0)
                return 0;
            if (errno == EINTR)
                continue;
            // These errors can mean the kernel cannot copy between this pair of files, so the
            // plain loop is tried; something like a full disk is final.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF)
                return errno;
            kernelCopy = false;
        }
        char buffer[1 << 16];
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buffer + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += w;
        }
    }
}

int copyFile(const QByteArray& from, const QByteArray& to, const struct stat& st)
{
    const int in = open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    // The copy stays private to its owner until the data is in; then it gets the source's mode,
    // and the times last because writing would change them.
    const int out = open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        close(in);
        return err;
    }
    int err = copyData(in, out);
    if (!err && fchmod(out, st.st_mode & 07777) != 0)
        err = errno;
    if (!err)
        copyTimes(out, to, st);
    close(in);
    // close can report a delayed write error, which must fail the copy too.
    if (close(out) != 0 && !err)
        err = errno;
    if (err)
        unlink(to.constData());
    return err;
}

// Copies `from` to the new name `to`; on failure whatever was made is left
// for the caller to remove.
int copyTree(const QByteArray& from, const QByteArray& to)
{
    struct stat st;
    if (lstat(from.constData(), &st) != 0)
        return errno;
    if (S_ISREG(st.st_mode))
        return copyFile(from, to, st);
    if (S_ISLNK(st.st_mode)) {
        // Some file systems report a link size of 0, hence the fallback length. readlink adds no
        // terminator, so the array is cut to the length it returns.
        QByteArray target(qsizetype(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = readlink(from.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return errno;
        target.truncate(n);
        return symlink(target.constData(), to.constData()) == 0 ? 0 : errno;
    }
    if (!S_ISDIR(st.st_mode))
        return EOPNOTSUPP;
    // Made writable for us first, because the source may be read-only. Its mode and times follow
    // after the entries, since adding those needs write permission and changes the modification
    // time.
    if (mkdir(to.constData(), 0700) != 0)
        return errno;
    QList<QByteArray> names;
    if (const int err = directoryNames(from, names))
        return err;
    for (const QByteArray& name : names) {
        if (const int err = copyTree(from + '/' + name, to + '/' + name))
            return err;
    }
    if (chmod(to.constData(), st.st_mode & 07777) != 0)
        return errno;
    copyTimes(-1, to, st);
    return 0;
}

// Whether `path` would lie inside the folder `folder` (a folder copied into
// itself would copy its own copy without end).
bool isInside(const QByteArray& path, const QByteArray& folder)
{
    // Resolving both paths sees through links and dots. The parent is resolved because the new
    // item does not exist yet. The added slash keeps /a/bc from passing as inside /a/b.
    char* realFolder = realpath(folder.constData(), nullptr);
    char* realParent = realpath(folderOf(path).constData(), nullptr);
    bool inside = false;
    if (realFolder && realParent) {
        const QByteArray f(realFolder);
        const QByteArray p(realParent);
        inside = p == f || p.startsWith(f.endsWith('/') ? f : f + '/');
    }
    free(realFolder);
    free(realParent);
    return inside;
}

// Copies `from` to a hidden temporary in `folder`; 0 and its path, or the errno.
int copyToHiddenTemporary(const QByteArray& from, const QByteArray& folder, QByteArray& temporary)
{
    temporary = hiddenTemporaryIn(folder);
    const int err = copyTree(from, temporary);
    if (err)
        removeTree(temporary, true);
    return err;
}

}  // namespace

bool FileManager::moveItem(const QString& from, const QString& to, PlatformError* error)
{
    const QByteArray src = encode(from);
    const QByteArray dst = encode(to);
    int err = renameNoReplace(src, dst);
    // A rename cannot cross file systems, so the item is copied beside the destination and renamed
    // there. The source is removed only once the copy has its final name; a failure before that
    // leaves it whole.
    if (err == EXDEV) {
        QByteArray temporary;
        err = copyToHiddenTemporary(src, folderOf(dst), temporary);
        if (!err) {
            err = renameNoReplace(temporary, dst);
            if (err)
                removeTree(temporary, true);
            else
                removeTree(src);
        }
    }
    if (err)
        return fail(error, err, err == EEXIST ? to : from);
    return true;
}

bool FileManager::copyItem(const QString& from, const QString& to, PlatformError* error)
{
    const QByteArray src = encode(from);
    const QByteArray dst = encode(to);
    struct stat st;
    if (lstat(src.constData(), &st) != 0)
        return fail(error, errno, from);
    // Spares a useless copy; placing the copy checks again.
    if (lstat(dst.constData(), &st) == 0)
        return fail(error, EEXIST, to);
    if (isInside(dst, src))
        return fail(error, EINVAL, to);
    QByteArray temporary;
    int err = copyToHiddenTemporary(src, folderOf(dst), temporary);
    if (!err) {
        err = renameNoReplace(temporary, dst);
        if (err)
            removeTree(temporary, true);
    }
    if (err)
        return fail(error, err, err == EEXIST ? to : from);
    return true;
}

bool FileManager::removeItem(const QString& path, PlatformError* error)
{
    // Without ownCopy the modes of existing folders are not changed, so a read-only folder with
    // entries can make this fail.
    if (const int err = removeTree(encode(path)))
        return fail(error, err, path);
    return true;
}

bool FileManager::createDirectory(const QString& path, bool withIntermediates, PlatformError* error)
{
    const QByteArray p = encode(path);
    if (mkdir(p.constData(), 0777) == 0)
        return true;
    // Only a missing parent (ENOENT) leads to recursion: for a/b/c with nothing there, a is made
    // first, then a/b, then a/b/c. A folder that already exists is a success only with
    // withIntermediates.
    const int err = errno;
    if (!withIntermediates)
        return fail(error, err, path);
    struct stat st;
    if (err == EEXIST) {
        if (stat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return true;
        return fail(error, EEXIST, path);
    }
    if (err != ENOENT)
        return fail(error, err, path);
    const QByteArray parent = folderOf(p);
    if (parent == p || parent == "." || parent == "/")
        return fail(error, err, path);
    if (!createDirectory(QFile::decodeName(parent), true, error))
        return false;
    // Another thread may have made it meanwhile.
    if (mkdir(p.constData(), 0777) == 0 || (errno == EEXIST && stat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode)))
        return true;
    return fail(error, errno, path);
}

std::optional<QStringList> FileManager::contentsOfDirectory(const QString& path, PlatformError* error)
{
    QList<QByteArray> names;
    if (const int err = directoryNames(encode(path), names)) {
        fail(error, err, path);
        return std::nullopt;
    }
    QStringList result;
    result.reserve(names.size());
    for (const QByteArray& name : names)
        result.append(QFile::decodeName(name));
    // readdir gives names in no fixed order; sorting makes the result repeatable.
    result.sort();
    return result;
}

namespace {

// Opens `path` by the rule for every file read from a package: without
// blocking, a regular file no larger than `limit`. The descriptor, or -1
// with *err set.
int openRegular(const QString& path, qint64 limit, bool noFollow, struct stat* st, int* err)
{
    // Without O_NONBLOCK, opening a pipe would wait for a writer. The type and size are checked on
    // the descriptor, so a path swapped after the open cannot change which file was checked.
    // O_NOFOLLOW refuses a link only in the last part of the path.
    const int fd = open(encode(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    *err = 0;
    if (fstat(fd, st) != 0)
        *err = errno;
    else if (!S_ISREG(st->st_mode))
        *err = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
    else if (st->st_size > limit)
        *err = EFBIG;
    if (*err) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads to the end of the file; 0 or the errno.
int readAll(int fd, qint64 expected, qint64 limit, QByteArray* out)
{
    // Read in place: appending pieces copies the whole array again for
    // each one.
    QByteArray& data = *out;
    qsizetype size = 0;
    int err = 0;
    // The spare byte lets the end show up without growing: a 100-byte file leaves 1 of 101 bytes
    // free, and the next read returns 0.
    data.resize(qsizetype(expected) + 1);
    for (;;) {
        if (size == data.size()) {
            // A file that grows while it is read is held to the same limit.
            if (size > limit) {
                err = EFBIG;
                break;
            }
            // The buffer doubles or gains 64 KiB, whichever is more, capped one byte past the
            // limit, enough to notice an excess. With a limit of 100000, a full 40001 bytes grow
            // to 100001, not 105537.
            data.resize(qsizetype(std::min<qint64>(limit + 1, std::max<qint64>(size * 2, size + (1 << 16)))));
        }
        const ssize_t n = read(fd, data.data() + size, size_t(data.size() - size));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        size += n;
    }
    if (!err && size > limit)
        err = EFBIG;
    data.truncate(size);
    return err;
}

} // namespace

std::optional<QByteArray> FileManager::readRegularFile(const QString& path, PlatformError* error, qint64 limit,
                                                       bool noFollow, struct stat* opened)
{
    struct stat st;
    int err = 0;
    const int fd = openRegular(path, limit, noFollow, &st, &err);
    if (fd < 0) {
        fail(error, err, path);
        return std::nullopt;
    }
    if (opened)
        *opened = st;
    QByteArray data;
    err = readAll(fd, st.st_size, limit, &data);
    close(fd);
    if (err) {
        fail(error, err, path);
        return std::nullopt;
    }
    return data;
}

// On success the caller owns the descriptor and must close it. The limit is checked at opening
// only, so later growth is the caller's to watch.
int FileManager::openRegularFile(const QString& path, PlatformError* error, qint64 limit, bool noFollow,
                                 struct stat* opened)
{
    struct stat st;
    int err = 0;
    const int fd = openRegular(path, limit, noFollow, &st, &err);
    if (fd < 0) {
        fail(error, err, path);
        return -1;
    }
    if (opened)
        *opened = st;
    return fd;
}

std::optional<quint64> FileManager::fileSize(const QString& path, PlatformError* error)
{
    struct stat st;
    if (stat(encode(path).constData(), &st) != 0) {
        fail(error, errno, path);
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        fail(error, EISDIR, path);
        return std::nullopt;
    }
    return quint64(st.st_size);
}

bool FileManager::moveToFirstFreeName(const QString& from, const QString& folder, const QString& base,
                                      const QString& extension, QString* finalPath, PlatformError* error)
{
    const QString suffix = extension.isEmpty() ? QString() : QStringLiteral(".") + extension;
    // Names come from settings and scripts: only a single name inside the folder.
    const QString name = base + suffix;
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(QChar(u'\0')))
        return fail(error, EINVAL, from);
    const QByteArray src = encode(from);
    const QByteArray dir = encode(folder);
    QByteArray source = src;
    QByteArray temporary;  // set once the source has been copied across file systems
    constexpr int maximumAttempts = 100000;
    int err = EEXIST;
    QString candidate;
    // Trying the rename itself picks the name, with no separate check that another writer could
    // overtake. With base take, extension wav, and take.wav and take-1.wav present, n reaches 2
    // and the result is take-2.wav.
    for (int n = 0; n < maximumAttempts;) {
        candidate = folder + QLatin1Char('/') + base + (n ? QStringLiteral("-%1").arg(n) : QString()) + suffix;
        err = renameNoReplace(source, encode(candidate));
        if (err == EEXIST) {
            ++n;
            continue;
        }
        // n is not advanced, so the copy tries the same candidate again; a second EXDEV ends the
        // loop instead of copying again.
        if (err == EXDEV && temporary.isEmpty()) {
            // Copied once; the copy then takes the first free name in place.
            err = copyToHiddenTemporary(src, dir, temporary);
            if (err)
                break;
            source = temporary;
            continue;
        }
        break;
    }
    if (err) {
        if (!temporary.isEmpty())
            removeTree(temporary, true);
        return fail(error, err, err == EEXIST ? candidate : from);
    }
    if (!temporary.isEmpty())
        removeTree(src);
    if (finalPath)
        *finalPath = candidate;
    return true;
}

void FileManager::setNoReplaceRenameUnsupportedForTesting(bool unsupported)
{
    // Holds for the whole process until set back.
    s_noReplaceUnsupported.store(unsupported, std::memory_order_relaxed);
}
