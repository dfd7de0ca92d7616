#include "project/document/DocumentPackage.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/HelperThread.h"
#include "platform/foundation/KeyedArchive.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUuid>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QByteArray enc(const QString& path) { return QFile::encodeName(path); }

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

bool fail(int err, const QString& path, PlatformError* error)
{
    if (error)
        *error = PlatformError::fromErrno(err, path);
    return false;
}

// Names of a folder's entries except "." and ".."; std::nullopt with errno
// set when the folder cannot be read.
std::optional<QList<QByteArray>> entries(const QByteArray& dir)
{
    DIR* d = ::opendir(dir.constData());
    if (!d)
        return std::nullopt;
    QList<QByteArray> names;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            names.append(QByteArray(e->d_name));
    }
    ::closedir(d);
    return names;
}

// An entry as its folder lists it: the inode there is that of the file
// the name stood for, with no stat of its own.
struct ListedEntry {
    QByteArray name;
    quint64 inode = 0;
    unsigned char type = DT_UNKNOWN;
};

std::optional<std::vector<ListedEntry>> listedEntries(const QByteArray& dir)
{
    DIR* d = ::opendir(dir.constData());
    if (!d)
        return std::nullopt;
    std::vector<ListedEntry> list;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            list.push_back({QByteArray(e->d_name), quint64(e->d_ino), e->d_type});
    }
    ::closedir(d);
    return list;
}

bool isDirectory(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder or a link to one: what a save reads files from.
bool isFolderToRead(const QByteArray& path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An entry larger than this would not be read back.
constexpr qint64 maximumEntrySize = FileManager::maximumReadSize;

// A movie copied in for the preview: exactly "video" before one extension.
// The entries at the package's top that the writer makes (besides the
// video files): anything else there is someone else's and goes along.
// The job record and the temporary a rewrite of it leaves when stopped.
bool isRecordName(const QByteArray& name)
{
    const QByteArray record(DocumentPackage::jobRecordName);
    return name == record || name.startsWith(record + '.');
}

bool isWrittenName(const QByteArray& name)
{
    if (isRecordName(name))
        return true;
    for (const char* written : {"version.plist", "document.plist", "workspaces", "assets.plist", "QuickLook", "renders",
                                "assets"})
        if (name == written)
            return true;
    return false;
}

bool isVideoName(const QByteArray& name)
{
    return name.startsWith("video.") && name.size() > 6 && name.indexOf('.', 6) < 0;
}

bool writeAll(int fd, const char* p, qsizetype left, int* err)
{
    while (left > 0) {
        ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return *err = n < 0 ? errno : EIO, false;
        p += n;
        left -= n;
    }
    return true;
}

bool writeNewFile(const QByteArray& path, const QByteArray& data, int* err)
{
    if (data.size() > maximumEntrySize)
        return *err = EFBIG, false;
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return *err = errno, false;
    if (!writeAll(fd, data.constData(), data.size(), err)) {
        ::close(fd);
        return false;
    }
    if (::close(fd) != 0)
        return *err = errno, false;
    return true;
}

PackageEntryStamp stampOf(const struct stat& st);

// `size` bytes of `from` at `offset` appended to `to`: in the kernel where
// it can (a file system that shares extents copies nothing).
bool copyRange(int from, qint64 offset, int to, qint64 size, int* err)
{
    loff_t at = offset;
    while (size > 0) {
        const ssize_t n = ::copy_file_range(from, &at, to, nullptr, size_t(size), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
            break;
        if (n <= 0)
            return *err = n < 0 ? errno : EIO, false;
        size -= n;
    }
    char buffer[1 << 16];
    while (size > 0) {
        const ssize_t n = ::pread(from, buffer, size_t(std::min<qint64>(size, qint64(sizeof buffer))), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return *err = n < 0 ? errno : EIO, false;
        if (!writeAll(to, buffer, n, err))
            return false;
        at += n;
        size -= n;
    }
    return true;
}

// The earlier entry a fresh one copies its unchanged layers from: open
// while it is exactly the file its archive wrote.
struct PreviousEntry {
    int fd = -1;
    PackageEntryStamp stamp;
    ~PreviousEntry()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool stillSame() const
    {
        struct stat st;
        return fd >= 0 && ::fstat(fd, &st) == 0 && stampOf(st) == stamp;
    }
};

// A keyed archive written as it is encoded, piece by piece: a large one
// never stands whole in memory. *err is -1 when *archiveError says why.
// With `reuse`, unchanged layers are copied from the previous entry.
bool archiveNewFile(const QByteArray& path, const QVariant& root, int* err, PlatformError* archiveError,
                    KeyedArchive::Reuse* reuse = nullptr, const QByteArray& previousPath = {},
                    const PackageEntryStamp& previousStamp = {})
{
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return *err = errno, false;
    PreviousEntry previous;
    if (reuse && reuse->previous && !previousPath.isEmpty()) {
        previous.fd = ::open(previousPath.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        previous.stamp = previousStamp;
        if (previous.fd >= 0 && !previous.stillSame()) {
            ::close(previous.fd);
            previous.fd = -1;
        }
    }
    qint64 written = 0;
    const auto sink = [fd, err, &written](const char* data, qsizetype size) {
        if ((written += size) > maximumEntrySize)
            return *err = EFBIG, false;
        return writeAll(fd, data, size, err);
    };
    if (reuse) {
        reuse->copy = nullptr;
        reuse->read = nullptr;
        if (previous.fd >= 0) {
            reuse->copy = [fd, err, &written, &previous](qint64 offset, qint64 size) {
                if ((written += size) > maximumEntrySize)
                    return *err = EFBIG, false;
                return copyRange(previous.fd, offset, fd, size, err);
            };
            reuse->read = [&previous](qint64 offset, qint64 size, char* into) {
                while (size > 0) {
                    const ssize_t n = ::pread(previous.fd, into, size_t(size), offset);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        return false;
                    into += n;
                    offset += n;
                    size -= n;
                }
                return true;
            };
        }
    }
    bool ok = KeyedArchive::archiveTo(root, sink, archiveError, reuse);
    // The earlier entry failed to read, or was replaced or rewritten while
    // it was copied from: written afresh.
    if (reuse && reuse->copy && (!ok || !previous.stillSame()) && *err != EFBIG) {
        reuse->copy = nullptr;
        reuse->read = nullptr;
        written = 0;
        *err = 0;
        *archiveError = PlatformError();
        ok = ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
        if (!ok)
            *err = errno;
        else
            ok = KeyedArchive::archiveTo(root, sink, archiveError, reuse);
    }
    if (reuse) {
        reuse->copy = nullptr;
        reuse->read = nullptr;
    }
    if (!ok) {
        if (!archiveError->isNull())
            *err = -1;
        ::close(fd);
        return false;
    }
    if (::close(fd) != 0)
        return *err = errno, false;
    return true;
}

// Archives and writes the fresh workspace entries on a few threads of its
// own while the saving thread writes the small entries and links the bulky
// folders: one large workspace takes longer to encode than all of that.
class EntryEncoder {
public:
    struct Job {
        QVariantMap properties;
        QString name;
        QByteArray path;
        qsizetype index = 0;
        // The earlier entry of this workspace and what its archive kept.
        QByteArray previousPath;
        PackageEntryStamp previousStamp;
        KeyedArchive::Reuse reuse;
        int err = 0;                  // -1: archiveError says why
        PlatformError archiveError;
    };

    explicit EntryEncoder(std::vector<Job> jobs) : m_jobs(std::move(jobs))
    {
        // The saving thread joins in at finish().
        const size_t helpers = std::min<size_t>({m_jobs.size(), size_t(std::max(1u, std::thread::hardware_concurrency()) / 2), 4});
        // Without threads finish() does it all.
        m_threads.resize(helpers);
        for (HelperThread& thread : m_threads)
            if (!thread.start([this] { run(); }))
                break;
    }
    ~EntryEncoder() { stop(); }
    EntryEncoder(const EntryEncoder&) = delete;
    EntryEncoder& operator=(const EntryEncoder&) = delete;

    // Encodes what is left here too, waits for the threads; the first job
    // that failed, or null.
    const Job* finish()
    {
        run();
        join();
        for (const Job& job : m_jobs)
            if (job.err)
                return &job;
        return nullptr;
    }
    // Lets no thread start another job and waits for those under way.
    void stop()
    {
        m_stop = true;
        join();
    }
    const std::vector<Job>& jobs() const { return m_jobs; }

private:
    void run()
    {
        while (!m_stop) {
            const size_t i = m_next.fetch_add(1);
            if (i >= m_jobs.size())
                return;
            Job& job = m_jobs[i];
            if (!archiveNewFile(job.path, job.properties, &job.err, &job.archiveError, &job.reuse, job.previousPath,
                                job.previousStamp)
                && !job.err)
                job.err = EIO;
            if (job.err)
                m_stop = true;
        }
    }
    void join()
    {
        for (HelperThread& thread : m_threads)
            thread.join();
    }

    std::vector<Job> m_jobs;
    std::vector<HelperThread> m_threads;
    std::atomic<size_t> m_next{0};
    std::atomic<bool> m_stop{false};
};

PackageEntryStamp stampOf(const struct stat& st)
{
    PackageEntryStamp stamp;
    stamp.device = quint64(st.st_dev);
    stamp.inode = quint64(st.st_ino);
    stamp.size = qint64(st.st_size);
    stamp.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

PackageEntryStamp stampOf(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) ? stampOf(st) : PackageEntryStamp();
}

// Copies the open file `in` (closed here) to a new file.
bool copyOpenFile(int in, const QByteArray& to, mode_t mode, int* err)
{
    int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        *err = errno;
        ::close(in);
        return false;
    }
    // A clone shares the extents until either side is written: a copy, at
    // no cost, where the file system has them.
    if (::ioctl(out, FICLONE, in) == 0) {
        ::close(in);
        if (::close(out) != 0)
            return *err = errno, false;
        return true;
    }
    char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false, *err = errno;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false, *err = w < 0 ? errno : EIO;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    ::close(in);
    if (::close(out) != 0 && ok)
        ok = false, *err = errno;
    return ok;
}

bool copyFile(const QByteArray& from, const QByteArray& to, mode_t mode, int* err)
{
    // Non-blocking so an entry swapped for a FIFO meanwhile cannot stall the save.
    int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return *err = errno, false;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return *err = EINVAL, false;
    }
    return copyOpenFile(in, to, mode, err);
}

// Carries an unchanged workspace entry of the source over: a hard link
// (a copy where links fail) of exactly the file the stamp describes.
bool carryStampedEntry(const QByteArray& from, const QByteArray& to, const PackageEntryStamp& stamp, int* err)
{
    if (::linkat(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), 0) == 0) {
        if (stampOf(to) == stamp)
            return true;
        return *err = ESTALE, false;
    }
    if (errno == EEXIST || errno == ENOENT)
        return *err = errno == ENOENT ? ESTALE : errno, false;
    int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return *err = errno == ENOENT ? ESTALE : errno, false;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || stampOf(st) != stamp) {
        ::close(in);
        return *err = ESTALE, false;
    }
    return copyOpenFile(in, to, st.st_mode, err);
}

// One entry carried into the new tree without following links: a file
// hard-linked (copied where the link fails), a symbolic link re-made as the
// same link, anything else (devices, pipes) left out.
// With `copy` a file is copied: a user's own, which may be written in place.
bool carryEntry(const QByteArray& from, const QByteArray& to, const struct stat& st, int* err, bool* copied = nullptr,
                bool copy = false)
{
    if (S_ISREG(st.st_mode)) {
        if (copy) {
            if (copied)
                *copied = true;
            return copyFile(from, to, st.st_mode, err);
        }
        if (::linkat(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), 0) == 0)
            return true;
        if (errno == EEXIST || errno == ENOENT)
            return *err = errno, false;
        if (copied)
            *copied = true;
        return copyFile(from, to, st.st_mode, err);
    }
    if (S_ISLNK(st.st_mode)) {
        QByteArray target(st.st_size > 0 ? st.st_size + 1 : 4096, '\0');
        ssize_t n = ::readlink(from.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return *err = errno, false;
        target.truncate(n);
        if (::symlink(target.constData(), to.constData()) != 0)
            return *err = errno, false;
    }
    return true;
}

// What a link pass carried into each folder of the new tree (by the
// folder's path there, then by name): the source entry as its folder listed
// it and as it stood, so that a later pass can tell which are still the same.
struct LinkedEntry {
    quint64 listedInode = 0;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modified = 0;
    bool copied = false;    // a copy, or no hard link of the file (a symbolic link, a pipe)
};
using LinkedFolders = QHash<QByteArray, QHash<QByteArray, LinkedEntry>>;

// A hard link is noted as the file it made at `made`: the name may have
// been replaced between the listing, the stat and the link, and a replaced
// file's inode number can be reused at once, while the one held by the
// link cannot.
LinkedEntry linkedEntry(const ListedEntry& listed, const struct stat& st, bool copied, const QByteArray& made)
{
    const bool link = !copied && S_ISREG(st.st_mode);
    struct stat held;
    if (link && ::lstat(made.constData(), &held) == 0) {
        const PackageEntryStamp stamp = stampOf(held);
        return {quint64(held.st_ino), stamp.device, stamp.inode, stamp.size, stamp.modified, false};
    }
    const PackageEntryStamp stamp = stampOf(st);
    return {listed.inode, stamp.device, stamp.inode, stamp.size, stamp.modified, !link};
}

// `followTop`: a link standing for the folder itself is followed, so the
// new tree gets a real folder of the target's files (links of nested
// folders are re-made as links).
// What a save leaves out of a folder's own entries (not those of folders
// inside it): files of records the document no longer lists.
using LeaveOut = std::function<bool(const QByteArray& name, const struct stat& st)>;
// Which of a folder's own files a save elsewhere copies rather than links:
// those of the user's own. Folders inside it are the user's, copied whole.
using CopyInstead = LeaveOut;

const CopyInstead& copyAll()
{
    static const CopyInstead all = [](const QByteArray&, const struct stat&) { return true; };
    return all;
}

bool linkTree(const QByteArray& from, const QByteArray& to, int* err, QByteArray* failedPath, CarriedFiles* carried,
              bool followTop = false, LinkedFolders* linked = nullptr, const LeaveOut& leaveOut = {},
              const CopyInstead& copyInstead = {})
{
    struct stat st;
    if ((followTop ? ::stat(from.constData(), &st) : ::lstat(from.constData(), &st)) != 0)
        return *err = errno, *failedPath = from, false;
    if (::mkdir(to.constData(), (st.st_mode & 07777) | S_IRWXU) != 0)
        return *err = errno, *failedPath = to, false;
    auto names = listedEntries(from);
    if (!names)
        return *err = errno, *failedPath = from, false;
    for (const ListedEntry& entry : *names) {
        const QByteArray a = from + '/' + entry.name, b = to + '/' + entry.name;
        struct stat est;
        if (::lstat(a.constData(), &est) != 0) {
            if (errno == ENOENT)   // deleted by a job meanwhile
                continue;
            return *err = errno, *failedPath = a, false;
        }
        if (leaveOut && leaveOut(entry.name, est)) {
            // Counted as carried, so the old tree's link goes with it
            // rather than coming over as a late file.
            if (carried)
                carried->insert({quint64(est.st_dev), quint64(est.st_ino)});
            continue;
        }
        bool copied = false;
        if (S_ISDIR(est.st_mode)) {
            if (!linkTree(a, b, err, failedPath, carried, false, linked, {}, copyInstead ? copyAll() : CopyInstead()))
                return false;
            continue;
        }
        if (!carryEntry(a, b, est, err, &copied, copyInstead && copyInstead(entry.name, est))) {
            if (*err == ENOENT)
                continue;
            return *failedPath = a, false;
        }
        if (carried)
            carried->insert({quint64(est.st_dev), quint64(est.st_ino)});
        if (linked)
            (*linked)[to].insert(entry.name, linkedEntry(entry, est, copied, b));
    }
    return true;
}

// Removes an entry of the new tree, and what a link pass noted under it.
void removeLinked(const QByteArray& path, LinkedFolders& linked)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(path.constData());
        return;
    }
    FileManager::removeItem(QFile::decodeName(path));
    const QByteArray inside = path + '/';
    for (auto it = linked.begin(); it != linked.end();) {
        if (it.key() == path || it.key().startsWith(inside))
            it = linked.erase(it);
        else
            ++it;
    }
}

// Brings a tree that linkTree made at `to` up to date with `from`, as if it
// were linked now: entries added or replaced since are carried, those gone
// are removed, and a file that is still the one linked stays as it is.
bool refreshTree(const QByteArray& from, const QByteArray& to, int* err, QByteArray* failedPath, LinkedFolders& linked,
                 const CopyInstead& copyInstead = {})
{
    auto names = listedEntries(from);
    if (!names)
        return *err = errno, *failedPath = from, false;
    auto made = entries(to);
    if (!made)
        return *err = errno, *failedPath = to, false;
    const QHash<QByteArray, LinkedEntry> was = linked.take(to);
    QHash<QByteArray, LinkedEntry> now;
    QSet<QByteArray> kept;
    for (const ListedEntry& entry : *names) {
        const QByteArray a = from + '/' + entry.name, b = to + '/' + entry.name;
        const auto before = was.constFind(entry.name);
        const bool noted = before != was.cend();
        // A hard link of the file the name still stands for is that file.
        if (noted && entry.type == DT_REG && !before->copied && before->listedInode == entry.inode) {
            now.insert(entry.name, *before);
            kept.insert(entry.name);
            continue;
        }
        struct stat est;
        if (::lstat(a.constData(), &est) != 0) {
            if (errno == ENOENT)
                continue;
            return *err = errno, *failedPath = a, false;
        }
        if (S_ISDIR(est.st_mode)) {
            const CopyInstead inner = copyInstead ? copyAll() : CopyInstead();
            if (isDirectory(b)) {
                if (!refreshTree(a, b, err, failedPath, linked, inner))
                    return false;
            } else {
                removeLinked(b, linked);
                if (!linkTree(a, b, err, failedPath, nullptr, false, &linked, {}, inner))
                    return false;
            }
            kept.insert(entry.name);
            continue;
        }
        if (noted && stampOf(est) == PackageEntryStamp{before->device, before->inode, before->size, before->modified}) {
            now.insert(entry.name, *before);
            kept.insert(entry.name);
            continue;
        }
        removeLinked(b, linked);
        bool copied = false;
        if (!carryEntry(a, b, est, err, &copied, copyInstead && copyInstead(entry.name, est))) {
            if (*err == ENOENT)
                continue;
            return *failedPath = a, false;
        }
        now.insert(entry.name, linkedEntry(entry, est, copied, b));
        kept.insert(entry.name);
    }
    for (const QByteArray& name : *made)
        if (!kept.contains(name))
            removeLinked(to + '/' + name, linked);
    if (!now.isEmpty())
        linked.insert(to, std::move(now));
    return true;
}

// Brings files that appeared in `from` after the link pass into `to`, where
// they are missing (a save elsewhere leaves the source as it is).
void linkLateFiles(const QByteArray& from, const QByteArray& to, const LeaveOut& leaveOut = {},
                   const CopyInstead& copyInstead = {})
{
    auto names = entries(from);
    if (!names)
        return;
    if (!isDirectory(to) && ::mkdir(to.constData(), 0777) != 0)
        return;
    for (const QByteArray& name : *names) {
        const QByteArray a = from + '/' + name, b = to + '/' + name;
        struct stat sa, sb;
        if (::lstat(a.constData(), &sa) != 0)
            continue;
        const bool present = ::lstat(b.constData(), &sb) == 0;
        if (leaveOut && leaveOut(name, sa))
            continue;
        if (S_ISDIR(sa.st_mode)) {
            if (!present || S_ISDIR(sb.st_mode))
                linkLateFiles(a, b, {}, copyInstead ? copyAll() : CopyInstead());
        } else if (!present) {
            int err = 0;
            carryEntry(a, b, sa, &err, nullptr, copyInstead && copyInstead(name, sa));
        }
    }
}

// Empties the old tree's folder `from` into `to` and removes it. Files a job
// added or replaced since the link pass (another inode) are renamed over;
// links of files the new tree holds are dropped, and so are files the save
// carried (`carried`, when known) that the new tree has since replaced or
// deleted. A job may still be creating a file in `from` by a path it
// resolved before the swap, so the folder is only gone once rmdir succeeds:
// from then on such a create fails with ENOENT instead of vanishing with the
// old tree. A link in place of a folder is never followed: what it points to
// is no part of the package.
void drainLateFiles(const QByteArray& from, const QByteArray& to, const CarriedFiles* carried)
{
    for (int pass = 0; pass < 1000; ++pass) {
        if (!isDirectory(from))
            return;
        auto names = entries(from);
        if (!names)
            return;
        if (!isDirectory(to) && ::mkdir(to.constData(), 0777) != 0)
            return;
        for (const QByteArray& name : *names) {
            const QByteArray a = from + '/' + name, b = to + '/' + name;
            struct stat sa, sb;
            if (::lstat(a.constData(), &sa) != 0)
                continue;
            const bool present = ::lstat(b.constData(), &sb) == 0;
            if (S_ISDIR(sa.st_mode)) {
                if (!present || S_ISDIR(sb.st_mode))
                    drainLateFiles(a, b, carried);
                continue;
            }
            const bool same = present && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
            const bool wasCarried = carried && carried->contains({quint64(sa.st_dev), quint64(sa.st_ino)});
            if (same || wasCarried || (present && S_ISDIR(sb.st_mode)))
                ::unlink(a.constData());
            else
                ::rename(a.constData(), b.constData());
        }
        if (::rmdir(from.constData()) == 0 || (errno != ENOTEMPTY && errno != EEXIST))
            return;
    }
}

bool exchange(const QByteArray& a, const QByteArray& b, unsigned flags)
{
    return ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), flags) == 0;
}

bool renameUnsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// "." + UUID + ".aside." + the package's own name.
constexpr qsizetype uuidLength = 36;
const QLatin1StringView asideInfix(".aside.");

bool isUuid(QStringView s)
{
    return s.size() == uuidLength && !QUuid::fromString(s).isNull() && s == s.toString().toUpper();
}

QString asideOriginal(const QString& name)
{
    if (name.size() <= 1 + uuidLength + asideInfix.size() || !name.startsWith(u'.')
        || !isUuid(QStringView(name).mid(1, uuidLength)) || QStringView(name).mid(1 + uuidLength, asideInfix.size()) != asideInfix)
        return {};
    return name.mid(1 + uuidLength + asideInfix.size());
}

// An entry read by the rule for every file of a package: a regular file
// (never through a link), opened without blocking, at most the size the
// writer writes. The archive's own limits bound what it expands to.
std::optional<QVariant> readArchive(const QByteArray& path, PlatformError* error, PackageEntryStamp* stamp = nullptr)
{
    struct stat st;
    PlatformError archiveError;
    QVariant value = KeyedArchive::unarchiveRegularFile(QFile::decodeName(path), &archiveError, maximumEntrySize, true, &st);
    if (!archiveError.isNull()) {
        if (error)
            *error = archiveError;
        return std::nullopt;
    }
    // The file as opened: one replaced meanwhile has another stamp.
    if (stamp)
        *stamp = stampOf(st);
    return value;
}

std::optional<double> ordinalOf(const QVariantMap& workspace)
{
    auto it = workspace.constFind(QStringLiteral("ordinal"));
    if (it == workspace.constEnd())
        return std::nullopt;
    switch (it->typeId()) {
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Double:
        return it->toDouble();
    default:
        return std::nullopt;
    }
}

std::mutex s_renderStemsLock;
QHash<QString, quint64> s_renderStems;
quint64 s_renderSerial = 0;

// Whether a render job made after the listing numbered `serial` names
// its files by `stem`.
bool startedSince(const QString& stem, quint64 serial)
{
    std::lock_guard lock(s_renderStemsLock);
    return s_renderStems.value(stem, 0) > serial;
}

bool isUpperHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

// ---- the job record: lines "renders/<UUID>" and "assets/<UUID>"

// Held by whatever changes a package's record, and by a save from reading
// its source's record until the swap: an entry a job adds meanwhile lands
// in the record the save reads or in the new package's. One of a few, by
// the package's path, so that a long save holds up no other package's jobs.
// Readers need none: a record changes by appends and whole replacements.
std::mutex& recordLock(const QByteArray& package)
{
    static std::mutex locks[16];
    return locks[qHash(package) % 16];
}

struct RecordEntries {
    QSet<QString> renders, assets;
    bool isEmpty() const { return renders.isEmpty() && assets.isEmpty(); }
    QSet<QString>& of(DocumentPackage::JobFolder folder)
    {
        return folder == DocumentPackage::JobFolder::Renders ? renders : assets;
    }
};

constexpr qint64 maximumRecordSize = 16 << 20;

QByteArray recordPath(const QByteArray& package)
{
    return package + '/' + DocumentPackage::jobRecordName;
}

// What is not a regular file of a sound size, or not a UUID after its
// folder, names nothing: a file is the program's only by an entry.
RecordEntries readRecord(const QByteArray& package)
{
    RecordEntries r;
    const int fd = ::open(recordPath(package).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return r;
    struct stat st;
    QByteArray data;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maximumRecordSize) {
        data.resize(qsizetype(st.st_size));
        qsizetype got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        data.truncate(got);
    }
    ::close(fd);
    for (const QByteArray& line : data.split('\n')) {
        const qsizetype slash = line.indexOf('/');
        const QString stem = QString::fromLatin1(line.mid(slash + 1));
        if (slash < 0 || !isUuid(stem))
            continue;
        if (line.left(slash) == "renders")
            r.renders.insert(stem);
        else if (line.left(slash) == "assets")
            r.assets.insert(stem);
    }
    return r;
}

QByteArray recordText(const RecordEntries& r)
{
    QByteArray text;
    for (const auto& [folder, stems] : {std::pair{"renders/", &r.renders}, std::pair{"assets/", &r.assets}}) {
        QStringList sorted(stems->cbegin(), stems->cend());
        sorted.sort();
        for (const QString& stem : sorted)
            text += folder + stem.toLatin1() + '\n';
    }
    return text;
}

// A new file, on disk before it is placed.
bool writeRecordFile(const QByteArray& path, const RecordEntries& r, int* err)
{
    const QByteArray text = recordText(r);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return *err = errno, false;
    const bool ok = writeAll(fd, text.constData(), text.size(), err) && (::fsync(fd) == 0 || (*err = errno, false));
    if (::close(fd) != 0 && ok)
        return *err = errno, false;
    return ok;
}

// Under its record lock: the package's record as `r`, none when empty.
void replaceRecord(const QByteArray& package, const RecordEntries& r)
{
    const QByteArray path = recordPath(package);
    if (r.isEmpty()) {
        ::unlink(path.constData());
        return;
    }
    const QByteArray temporary = path + '.' + newUuid().toLatin1();
    int err = 0;
    if (!writeRecordFile(temporary, r, &err) || ::rename(temporary.constData(), path.constData()) != 0)
        ::unlink(temporary.constData());
}

void clearEntries(const QByteArray& package, DocumentPackage::JobFolder folder, const QSet<QString>& stems)
{
    if (stems.isEmpty())
        return;
    std::lock_guard lock(recordLock(package));
    RecordEntries r = readRecord(package);
    const qsizetype before = r.of(folder).size();
    r.of(folder).subtract(stems);
    if (r.of(folder).size() != before)
        replaceRecord(package, r);
}

} // namespace

QString DocumentPackage::packageOfAssetFolder(const QString& assetFolder)
{
    const QFileInfo folder(assetFolder);
    const QString package = folder.absolutePath();
    if (folder.fileName() != QLatin1String("assets") || !package.endsWith(QLatin1String(".sonavel")))
        return {};
    return package;
}

bool DocumentPackage::recordJobFiles(const QString& package, JobFolder folder, const QString& stem)
{
    if (!isUuid(stem))
        return errno = EINVAL, false;
    const QByteArray root = enc(QFileInfo(package).absoluteFilePath());
    const QByteArray line = (folder == JobFolder::Renders ? "renders/" : "assets/") + stem.toLatin1() + '\n';
    std::lock_guard lock(recordLock(root));
    const int fd = ::open(recordPath(root).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          0666);
    if (fd < 0)
        return false;
    struct stat st;
    int err = 0;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok)
        err = errno ? errno : EINVAL;
    ok = ok && writeAll(fd, line.constData(), line.size(), &err) && (::fsync(fd) == 0 || (err = errno, false));
    ::close(fd);
    // A record just made is on disk only once its folder's entry is.
    if (ok && st.st_size == 0) {
        const int dir = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    if (!ok)
        errno = err;
    return ok;
}

QSet<QString> DocumentPackage::recordedStems(const QString& package, JobFolder folder)
{
    return readRecord(enc(QFileInfo(package).absoluteFilePath())).of(folder);
}

void DocumentPackage::clearRecorded(const QString& package, JobFolder folder, const QSet<QString>& stems)
{
    clearEntries(enc(QFileInfo(package).absoluteFilePath()), folder, stems);
}

void DocumentPackage::removeRecordedAssetFiles(const QString& package, const QSet<QString>& stems)
{
    const QByteArray root = enc(QFileInfo(package).absoluteFilePath());
    const QSet<QString> recorded = recordedStems(package, JobFolder::Assets) & stems;
    if (recorded.isEmpty())
        return;
    const QByteArray folder = root + "/assets";
    if (const auto names = listedEntries(folder)) {
        for (const ListedEntry& entry : *names) {
            const QString name = QFile::decodeName(entry.name);
            const QByteArray path = folder + '/' + entry.name;
            struct stat st;
            if (recorded.contains(name.section(u'.', 0, 0)) && ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
                ::unlink(path.constData());
        }
    }
    clearEntries(root, JobFolder::Assets, recorded);
}

QString DocumentPackage::renderStem(QStringView name)
{
    for (qsizetype i = 0; i + uuidLength <= name.size(); ++i) {
        bool uuid = true;
        for (qsizetype j = 0; j < uuidLength && uuid; ++j) {
            const QChar c = name[i + j];
            uuid = (j == 8 || j == 13 || j == 18 || j == 23) ? c == u'-' : isUpperHex(c);
        }
        if (uuid)
            return name.mid(i, uuidLength).toString();
    }
    return {};
}

quint64 DocumentPackage::noteRenderStem(const QString& stem)
{
    std::lock_guard lock(s_renderStemsLock);
    const quint64 serial = ++s_renderSerial;
    s_renderStems.insert(stem, serial);
    return serial;
}

quint64 DocumentPackage::renderSerial()
{
    std::lock_guard lock(s_renderStemsLock);
    return s_renderSerial;
}

void DocumentPackage::removeUnlistedRenders(const QString& package, const QSet<QString>& stems)
{
    const QByteArray root = enc(QFileInfo(package).absoluteFilePath()), folder = root + "/renders";
    const QSet<QString> recorded = recordedStems(package, JobFolder::Renders);
    if (const auto names = listedEntries(folder)) {
        for (const ListedEntry& entry : *names) {
            const QByteArray path = folder + '/' + entry.name;
            struct stat st;
            const QString stem = renderStem(QFile::decodeName(entry.name));
            // Only the program's: a file of no record is a user's.
            if (!stem.isEmpty() && !stems.contains(stem) && (recorded.contains(stem) || startedSince(stem, 0))
                && ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
                ::unlink(path.constData());
        }
    }
    clearEntries(root, JobFolder::Renders, recorded - stems);
}

bool DocumentPackage::isHiddenPackageName(const QString& name)
{
    const QLatin1StringView suffix(".sonavel");
    return name.size() == 1 + uuidLength + suffix.size() && name.startsWith(u'.') && name.endsWith(suffix)
        && isUuid(QStringView(name).mid(1, uuidLength));
}

bool DocumentPackage::isHiddenRenderFolderName(const QString& name)
{
    const QLatin1StringView suffix(".render");
    return name.size() == 1 + uuidLength + suffix.size() && name.startsWith(u'.') && name.endsWith(suffix)
        && isUuid(QStringView(name).mid(1, uuidLength));
}

QString DocumentPackage::newUnsavedMovieName(const QString& extension)
{
    return u'.' + newUuid() + QStringLiteral(".video") + (extension.isEmpty() ? QString() : u'.' + extension);
}

bool DocumentPackage::isUnsavedMovieName(const QString& name)
{
    const QStringView rest = QStringView(name).mid(1 + uuidLength);
    return name.startsWith(u'.') && name.size() > 1 + uuidLength && isUuid(QStringView(name).mid(1, uuidLength))
        && (rest == u".video" || rest.startsWith(u".video."));
}

QString DocumentPackage::savedMovieName(const QString& unsavedName)
{
    return unsavedName.mid(1 + uuidLength + 1);
}

void DocumentPackage::removeUnsavedMovies(const QString& package)
{
    const QByteArray root = enc(package);
    const auto names = entries(root);
    if (!names)
        return;
    for (const QByteArray& name : *names) {
        struct stat st;
        const QByteArray path = root + '/' + name;
        if (isUnsavedMovieName(QFile::decodeName(name)) && ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(path.constData());
    }
}

bool DocumentPackage::holdsDocument(const QString& path)
{
    PlatformError ignored;
    const auto value = readArchive(enc(path) + "/document.plist", &ignored);
    return value && value->typeId() == QMetaType::QVariantMap;
}

PackageEntryStamp PackageEntryStamp::of(const QString& path)
{
    return stampOf(enc(path));
}

bool DocumentPackage::write(const DocumentSnapshot& snapshot, const QString& source, const QString& target,
                            PlatformError* error, const TestHooks* hooks, Written* written)
{
    auto injected = [&](Step step) { return hooks && hooks->failAt ? hooks->failAt(step) : 0; };
    const bool keepOldTree = written && written->keepOldTree;

    const QFileInfo targetInfo(target);
    const QString folder = targetInfo.absolutePath();
    const QString targetPath = targetInfo.absoluteFilePath();
    const QByteArray targetBytes = enc(targetPath);
    // Not knowing where the document came from, a package already at the
    // target may hold its files: they are kept, never deleted with it.
    const QString sourcePath = source.isEmpty() ? (isDirectory(targetBytes) ? targetPath : QString())
                                                : QFileInfo(source).absoluteFilePath();
    const bool inPlace = !sourcePath.isEmpty() && sourcePath == targetPath;
    const QByteArray hidden = enc(folder + "/." + newUuid() + ".sonavel");
    const QByteArray sourceBytes = enc(sourcePath);
    const bool haveSource = !sourceBytes.isEmpty() && isDirectory(sourceBytes);
    auto carriedFiles = std::make_shared<CarriedFiles>();

    if (int err = injected(Step::CreateFolder))
        return fail(err, QFile::decodeName(hidden), error);
    if (::mkdir(hidden.constData(), 0777) != 0)
        return fail(errno, QFile::decodeName(hidden), error);

    // Stopped before anything is removed: its threads write into the hidden package.
    std::optional<EntryEncoder> encoder;
    auto abandon = [&](int err, const QByteArray& path) {
        if (encoder)
            encoder->stop();
        FileManager::removeItem(QFile::decodeName(hidden));
        return fail(err, QFile::decodeName(path), error);
    };
    int err = 0;
    PlatformError archiveError;   // a value that is no property list
    auto put = [&](const QByteArray& path, const QVariant& root) {
        QByteArray data = KeyedArchive::archive(root, &archiveError);
        if (!archiveError.isNull())
            return err = -1, false;
        return writeNewFile(path, data, &err);
    };
    auto abandonWith = [&](const QByteArray& path) {
        if (err != -1)
            return abandon(err, path);
        if (encoder)
            encoder->stop();
        FileManager::removeItem(QFile::decodeName(hidden));
        if (error) {
            *error = archiveError;
            // The log names the entry as well as the value.
            error->userInfo.insert(PlatformErrorFilePathKey, QFile::decodeName(path));
        }
        return false;
    };

    // Small entries, all fresh. Fresh workspace entries go to the
    // encoder's threads first, as they take longest; linked ones are carried
    // over here meanwhile.
    if ((err = injected(Step::WriteEntries)))
        return abandon(err, hidden);
    const QByteArray workspaces = hidden + "/workspaces";
    if (::mkdir(workspaces.constData(), 0777) != 0)
        return abandon(errno, workspaces);
    Written carried;
    std::vector<EntryEncoder::Job> fresh;
    for (qsizetype i = 0; i < snapshot.workspaces.size(); ++i) {
        const WorkspaceSnapshot& workspace = snapshot.workspaces[i];
        if (!workspace.linkedEntry.isEmpty())
            continue;
        EntryEncoder::Job job;
        job.properties = workspace.properties;
        job.properties.insert(QStringLiteral("ordinal"), qint64(i));
        if (i == snapshot.currentWorkspace && snapshot.currentLayout)
            job.properties.insert(QStringLiteral("layout"), *snapshot.currentLayout);
        job.name = newUuid() + QStringLiteral(".plist");
        job.path = workspaces + '/' + enc(job.name);
        job.index = i;
        const QByteArray previousName = enc(workspace.previousEntry);
        job.reuse.previous = workspace.items;
        if (haveSource && workspace.items && !previousName.isEmpty() && !previousName.contains('/')
            && !previousName.startsWith('.')) {
            job.previousPath = sourceBytes + "/workspaces/" + previousName;
            job.previousStamp = workspace.previousStamp;
        }
        fresh.push_back(std::move(job));
    }
    encoder.emplace(std::move(fresh));
    QVariantMap version{{QStringLiteral("index"), quint64(1)}, {QStringLiteral("name"), QStringLiteral("2.0")}};
    if (!put(hidden + "/version.plist", version))
        return abandonWith(hidden + "/version.plist");
    QVariantMap document = snapshot.documentProperties;
    if (snapshot.windowFrame)
        document.insert(QStringLiteral("windowFrame"), *snapshot.windowFrame);
    if (snapshot.workspacesAreaExpanded)
        document.insert(QStringLiteral("workspacesAreaExpanded"), *snapshot.workspacesAreaExpanded);
    if (snapshot.videoPreviewFrame)
        document.insert(QStringLiteral("videoPreviewFrame"), *snapshot.videoPreviewFrame);
    if (!put(hidden + "/document.plist", document))
        return abandonWith(hidden + "/document.plist");
    carried.workspaceEntries.resize(snapshot.workspaces.size());
    carried.workspaceStamps.resize(snapshot.workspaces.size());
    carried.workspaceItems.resize(snapshot.workspaces.size());
    for (qsizetype i = 0; i < snapshot.workspaces.size(); ++i) {
        const WorkspaceSnapshot& workspace = snapshot.workspaces[i];
        if (workspace.linkedEntry.isEmpty())
            continue;
        const QByteArray name = enc(workspace.linkedEntry);
        const QByteArray from = sourceBytes + "/workspaces/" + name, to = workspaces + '/' + name;
        if (!haveSource || name.contains('/') || name.startsWith('.'))
            return abandon(ESTALE, from);
        if (!carryStampedEntry(from, to, workspace.stamp, &err))
            return abandon(err, from);
        carried.workspaceEntries[i] = workspace.linkedEntry;
        carried.workspaceStamps[i] = stampOf(to);
        carried.workspaceItems[i] = workspace.items;
    }
    // Entries the document could not read go along unread; one gone since
    // has nothing left to keep.
    if (!snapshot.keptWorkspaceEntries.isEmpty()) {
        const QByteArray keptFrom = enc(QFileInfo(snapshot.keptFrom).absoluteFilePath()) + "/workspaces/";
        for (const QString& entry : snapshot.keptWorkspaceEntries) {
            const QByteArray name = enc(entry), from = keptFrom + name, to = workspaces + '/' + name;
            struct stat st;
            if (name.isEmpty() || name.contains('/') || name.startsWith('.') || ::lstat(from.constData(), &st) != 0)
                continue;
            QByteArray failedPath = from;
            const bool ok = S_ISDIR(st.st_mode) ? linkTree(from, to, &err, &failedPath, nullptr)
                                                : carryEntry(from, to, st, &err);
            if (!ok && err != ENOENT)
                return abandon(err, failedPath);
        }
    }
    if (!put(hidden + "/assets.plist", snapshot.assets))
        return abandonWith(hidden + "/assets.plist");
    if (!snapshot.windowImage.isEmpty()) {
        const QByteArray quickLook = hidden + "/QuickLook";
        if (::mkdir(quickLook.constData(), 0777) != 0)
            return abandon(errno, quickLook);
        for (const char* name : {"/Thumbnail.png", "/Preview.png"}) {
            if (!writeNewFile(quickLook + name, snapshot.windowImage, &err))
                return abandon(err, quickLook + name);
        }
    }

    // The bulky folders, file by file; a folder the old package lacks is
    // made empty so that the package can always be saved again. "assets"
    // goes last, with its index held up to the swap; while workspaces are
    // encoded it is linked meanwhile, then brought up to date under the
    // hold, so that it ends up as if linked right before the swap.
    if ((err = injected(Step::LinkFolders)))
        return abandon(err, hidden);
    QByteArray failedPath;
    // From here to the swap no job changes a record: what the source's
    // holds now is what the new package's is made from.
    std::unique_lock recordHeld(recordLock(sourceBytes));
    const RecordEntries recorded = haveSource ? readRecord(sourceBytes) : RecordEntries();
    const auto renderOfTheProgram = [&](const QString& stem) {
        return !stem.isEmpty()
            && (recorded.renders.contains(stem) || startedSince(stem, 0)
                || (snapshot.renders && (snapshot.renders->stems.contains(stem) || snapshot.renders->savedStems.contains(stem))));
    };
    const QByteArray rendersFrom = sourceBytes + "/renders", rendersTo = hidden + "/renders";
    // A file the program wrote for a render no record lists (deleted, never
    // saved, or left by a crash) stays behind with the old tree; a render
    // begun since the listing may have placed its files meanwhile.
    LeaveOut leaveOutRender;
    if (snapshot.renders)
        leaveOutRender = [&, listing = *snapshot.renders](const QByteArray& name, const struct stat& st) {
            if (!S_ISREG(st.st_mode))
                return false;
            const QString stem = renderStem(QFile::decodeName(name));
            return !listing.stems.contains(stem) && !startedSince(stem, listing.serial) && renderOfTheProgram(stem);
        };
    // Saved elsewhere, the two packages share only files the program wrote
    // and never writes in place; a user's own file may be, and is copied.
    CopyInstead copyUsersRender, copyUsersAsset;
    if (!inPlace) {
        copyUsersRender = [&](const QByteArray& name, const struct stat&) {
            return !renderOfTheProgram(renderStem(QFile::decodeName(name)));
        };
        if (snapshot.assetKeys)
            copyUsersAsset = [&, keys = *snapshot.assetKeys](const QByteArray& raw, const struct stat&) {
                const QString name = QFile::decodeName(raw);
                const qsizetype dot = name.lastIndexOf(u'.');
                // A sample file, one of its summaries ("<key>.<class>"), the index.
                return name != QLatin1String("assets.plist") && !keys.contains(name)
                    && !(dot > 0 && keys.contains(name.left(dot))) && !recorded.assets.contains(name.section(u'.', 0, 0));
            };
    }
    if (haveSource && isFolderToRead(rendersFrom)) {
        if (!linkTree(rendersFrom, rendersTo, &err, &failedPath, carriedFiles.get(), true, nullptr, leaveOutRender,
                      copyUsersRender))
            return abandon(err, failedPath);
    } else if (::mkdir(rendersTo.constData(), 0777) != 0) {
        return abandon(errno, rendersTo);
    }
    if (haveSource) {
        auto names = entries(sourceBytes);
        if (!names)
            return abandon(errno, sourceBytes);
        // The movie imported since the last save takes the place of the
        // saved one of its name; unsaved movies stay with the old tree.
        const QByteArray movieFrom = sourceBytes + '/' + enc(snapshot.unsavedMovie);
        struct stat movieStat {};
        const bool haveMovie = DocumentPackage::isUnsavedMovieName(snapshot.unsavedMovie)
                               && ::lstat(movieFrom.constData(), &movieStat) == 0 && S_ISREG(movieStat.st_mode);
        const QByteArray movie = haveMovie ? enc(DocumentPackage::savedMovieName(snapshot.unsavedMovie)) : QByteArray();
        if (!movie.isEmpty() && !carryEntry(movieFrom, hidden + '/' + movie, movieStat, &err) && err != ENOENT)
            return abandon(err, movieFrom);
        const auto leftOut = [&](const QByteArray& name) {
            return name == movie || DocumentPackage::isUnsavedMovieName(QFile::decodeName(name));
        };
        for (const QByteArray& name : *names) {
            struct stat st;
            const QByteArray from = sourceBytes + '/' + name;
            if (!isVideoName(name) || leftOut(name) || ::lstat(from.constData(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            if (!carryEntry(from, hidden + '/' + name, st, &err) && err != ENOENT)
                return abandon(err, from);
        }
        // What the writer does not know (a file a user put in the package)
        // goes along as it is: a save never drops what it did not write.
        for (const QByteArray& name : *names) {
            struct stat st;
            const QByteArray from = sourceBytes + '/' + name;
            if (isWrittenName(name) || isVideoName(name) || leftOut(name) || ::lstat(from.constData(), &st) != 0)
                continue;
            failedPath = from;
            const bool ok = S_ISDIR(st.st_mode)
                                ? linkTree(from, hidden + '/' + name, &err, &failedPath, nullptr, false, nullptr, {},
                                           inPlace ? CopyInstead() : copyAll())
                                : carryEntry(from, hidden + '/' + name, st, &err, nullptr, !inPlace);
            if (!ok && err != ENOENT)
                return abandon(err, failedPath);
        }
    }
    const QByteArray assetsFrom = sourceBytes + "/assets", assetsTo = hidden + "/assets";
    LinkedFolders assetsLinked;
    // The source folder linked (device, inode), if there was one.
    std::optional<std::pair<quint64, quint64>> assetsSource;
    const auto assetsFolder = [&]() -> std::optional<std::pair<quint64, quint64>> {
        struct stat st;
        if (haveSource && ::stat(assetsFrom.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return std::pair{quint64(st.st_dev), quint64(st.st_ino)};
        return std::nullopt;
    };
    const auto linkAssets = [&] {
        assetsLinked.clear();
        assetsSource = assetsFolder();
        if (assetsSource) {
            if (!linkTree(assetsFrom, assetsTo, &err, &failedPath, nullptr, true, &assetsLinked, {}, copyUsersAsset))
                return abandon(err, failedPath);
            return true;
        }
        if (::mkdir(assetsTo.constData(), 0777) != 0)
            return abandon(errno, assetsTo);
        if (!put(assetsTo + "/assets.plist", QVariantList()))
            return abandonWith(assetsTo + "/assets.plist");
        return true;
    };
    const bool linkedEarly = !encoder->jobs().empty();
    if (linkedEarly && !linkAssets())
        return false;
    if (hooks && hooks->whileEncoding)
        hooks->whileEncoding();
    if (const EntryEncoder::Job* failed = encoder->finish()) {
        if (failed->err != -1)
            return abandon(failed->err, failed->path);
        err = -1;
        archiveError = failed->archiveError;
        return abandonWith(failed->path);
    }
    for (const EntryEncoder::Job& job : encoder->jobs()) {
        carried.workspaceEntries[job.index] = job.name;
        carried.workspaceStamps[job.index] = stampOf(job.path);
        carried.workspaceItems[job.index] = job.reuse.written;
    }
    std::unique_lock<std::mutex> indexHeld;
    if (written && written->holdAssetIndex)
        indexHeld = written->holdAssetIndex();
    if (!linkedEarly) {
        if (!linkAssets())
            return false;
    } else if (assetsFolder() != assetsSource) {
        // Made, removed or replaced meanwhile: linked afresh.
        FileManager::removeItem(QFile::decodeName(assetsTo));
        if (!linkAssets())
            return false;
    } else if (assetsSource && !refreshTree(assetsFrom, assetsTo, &err, &failedPath, assetsLinked, copyUsersAsset)) {
        return abandon(err, failedPath);
    }
    // The record goes on with the entries no save has seen to: renders a
    // job begun since the listing may still place, assets the model does
    // not play yet (an undo may play them again; an open removes them).
    {
        RecordEntries next;
        for (const QString& stem : recorded.renders)
            if (!snapshot.renders || (!snapshot.renders->stems.contains(stem) && startedSince(stem, snapshot.renders->serial)))
                next.renders.insert(stem);
        for (const QString& stem : recorded.assets)
            if (!snapshot.assetBases || !snapshot.assetBases->contains(stem))
                next.assets.insert(stem);
        if (!next.isEmpty() && !writeRecordFile(recordPath(hidden), next, &err))
            return abandon(err, recordPath(hidden));
    }
    for (const auto& folder : std::as_const(assetsLinked))
        for (const LinkedEntry& entry : folder)
            carriedFiles->insert({entry.device, entry.inode});
    if (hooks && hooks->afterLink)
        hooks->afterLink();

    // The swap: after it the target is the new package.
    if ((err = injected(Step::Swap)))
        return abandon(err, targetBytes);
    QByteArray oldTree;
    struct stat st;
    if (::lstat(targetBytes.constData(), &st) == 0) {
        const bool exchanged = !(hooks && hooks->exchangeUnsupported) && exchange(hidden, targetBytes, RENAME_EXCHANGE);
        if (exchanged) {
            oldTree = hidden;
        } else if (hooks && hooks->exchangeUnsupported ? true : renameUnsupported(errno)) {
            // Without the exchange: the old package goes aside under a name
            // that tells the next start where to put it back.
            const QByteArray aside = enc(folder + "/." + newUuid() + asideInfix + targetInfo.fileName());
            if (::rename(targetBytes.constData(), aside.constData()) != 0)
                return abandon(errno, targetBytes);
            if (::rename(hidden.constData(), targetBytes.constData()) != 0) {
                int e = errno;
                ::rename(aside.constData(), targetBytes.constData());
                return abandon(e, targetBytes);
            }
            oldTree = aside;
        } else {
            return abandon(errno, targetBytes);
        }
    } else if (errno != ENOENT) {
        return abandon(errno, targetBytes);
    } else if (!exchange(hidden, targetBytes, RENAME_NOREPLACE)) {
        if (!renameUnsupported(errno))
            return abandon(errno, targetBytes);
        PlatformError moveError;
        if (!FileManager::moveItem(QFile::decodeName(hidden), targetPath, &moveError)) {
            FileManager::removeItem(QFile::decodeName(hidden));
            if (error)
                *error = moveError;
            return false;
        }
    }
    if (indexHeld.owns_lock())
        indexHeld.unlock();
    recordHeld.unlock();
    carried.carriedFiles = carriedFiles;

    // Saved. What follows only tidies up; what it leaves the next start
    // clears away.
    if (written) {
        carried.holdAssetIndex = std::move(written->holdAssetIndex);
        *written = std::move(carried);
    }
    if (injected(Step::MoveLateFiles))
        return true;
    if (inPlace && !oldTree.isEmpty()) {
        // A caller that keeps the old tree drains it as it removes it.
        if (!keepOldTree) {
            for (const char* name : {"assets", "renders"})
                drainLateFiles(oldTree + '/' + name, targetBytes + '/' + name, carriedFiles.get());
        }
    } else if (haveSource && !inPlace) {
        for (const char* name : {"assets", "renders"}) {
            if (isFolderToRead(sourceBytes + '/' + name))
                linkLateFiles(sourceBytes + '/' + name, targetBytes + '/' + name,
                              std::strcmp(name, "renders") ? LeaveOut() : leaveOutRender,
                              std::strcmp(name, "renders") ? copyUsersAsset : copyUsersRender);
        }
    }
    if (oldTree.isEmpty() || injected(Step::RemoveOld))
        return true;
    // Only the package's own earlier tree: one a save replaced elsewhere has
    // no late files of this package to carry over.
    if (keepOldTree && inPlace) {
        written->oldTree = QFile::decodeName(oldTree);
        return true;
    }
    FileManager::removeItem(QFile::decodeName(oldTree));
    return true;
}

void DocumentPackage::removeOldTree(const QString& oldTree, const QString& target,
                                    const std::shared_ptr<const CarriedFiles>& carried)
{
    const QByteArray from = enc(oldTree), to = enc(QFileInfo(target).absoluteFilePath());
    for (const char* name : {"/assets", "/renders"})
        drainLateFiles(from + name, to + name, carried.get());
    FileManager::removeItem(oldTree);
}

DocumentPackageContents DocumentPackage::read(const QString& path)
{
    DocumentPackageContents contents;
    const QByteArray root = enc(path);
    auto names = entries(root);
    if (!names)
        return contents;
    std::sort(names->begin(), names->end());
    auto unreadable = [&](const QString& entry, PlatformError error) {
        if (error.isNull())
            error = PlatformError::cocoa(CocoaErrorCode::coderReadCorrupt);
        qWarning("The entry \"%s\" of the package %s cannot be read: %s", qPrintable(entry), qPrintable(path),
                 qPrintable(error.localizedDescription()));
        contents.unreadableEntries.append({entry, error});
    };
    struct ReadWorkspace {
        std::optional<double> ordinal;
        QVariantMap properties;
        QString entry;
        PackageEntryStamp stamp;
    };
    QList<ReadWorkspace> workspaces;
    for (const QByteArray& name : *names) {
        const QByteArray entry = root + '/' + name;
        PlatformError error;
        if (name == "document.plist") {
            auto value = readArchive(entry, &error);
            if (value && value->typeId() == QMetaType::QVariantMap)
                contents.documentProperties = value->toMap();
            else
                unreadable(QStringLiteral("document.plist"), error);
        } else if (name == "assets.plist") {
            auto value = readArchive(entry, &error);
            bool bad = !value || value->typeId() != QMetaType::QVariantList;
            if (!bad) {
                for (const QVariant& asset : value->toList())
                    bad = bad || asset.typeId() != QMetaType::QVariantMap;
            }
            if (bad) {
                unreadable(QStringLiteral("assets.plist"), error);
                continue;
            }
            for (const QVariant& asset : value->toList())
                contents.assets.append(asset.toMap());
        } else if (name == "workspaces") {
            std::optional<QList<QByteArray>> inner;
            if (isDirectory(entry))
                inner = entries(entry);
            else
                errno = ENOTDIR;
            if (!inner) {
                unreadable(QStringLiteral("workspaces"), PlatformError::fromErrno(errno, QFile::decodeName(entry)));
                continue;
            }
            std::sort(inner->begin(), inner->end());
            for (const QByteArray& file : *inner) {
                if (file.startsWith('.'))
                    continue;
                PackageEntryStamp stamp;
                PlatformError entryError;
                auto value = readArchive(entry + '/' + file, &entryError, &stamp);
                if (value && value->typeId() == QMetaType::QVariantMap) {
                    QVariantMap map = value->toMap();
                    const auto ordinal = ordinalOf(map);
                    // A name that does not survive decoding cannot be linked by it.
                    const QString name = QFile::decodeName(file);
                    if (enc(name) != file)
                        stamp = PackageEntryStamp();
                    workspaces.append({ordinal, std::move(map), name, stamp});
                } else {
                    unreadable("workspaces/" + QFile::decodeName(file), entryError);
                }
            }
        } else if (isVideoName(name)) {
            struct stat st;
            if (::lstat(entry.constData(), &st) == 0 && S_ISREG(st.st_mode))
                contents.videoFiles.append(QFile::decodeName(name));
        }
    }
    // Without an ordinal a workspace goes after those that have one.
    std::stable_sort(workspaces.begin(), workspaces.end(), [](const auto& a, const auto& b) {
        if (!a.ordinal || !b.ordinal)
            return a.ordinal.has_value() && !b.ordinal.has_value();
        return *a.ordinal < *b.ordinal;
    });
    for (auto& w : workspaces) {
        contents.workspaces.append(std::move(w.properties));
        contents.workspaceEntries.append(w.entry);
        contents.workspaceStamps.append(w.stamp);
    }
    return contents;
}

void DocumentPackage::recoverFolder(const QString& folder)
{
    const QByteArray dir = enc(folder);
    auto names = entries(dir);
    if (!names)
        return;
    for (const QByteArray& raw : *names) {
        const QString name = QFile::decodeName(raw);
        const QByteArray path = dir + '/' + raw;
        // A render that crashed leaves its job folder beside the package.
        if (isHiddenPackageName(name) || isHiddenRenderFolderName(name)) {
            FileManager::removeItem(QFile::decodeName(path));
            continue;
        }
        const QString original = asideOriginal(name);
        if (original.isEmpty())
            continue;
        const QByteArray originalPath = dir + '/' + enc(original);
        struct stat st;
        if (::lstat(originalPath.constData(), &st) != 0 && errno == ENOENT) {
            // The save stopped between its two renames: the old package
            // is the only whole one.
            ::rename(path.constData(), originalPath.constData());
            continue;
        }
        for (const char* sub : {"/assets", "/renders"})
            drainLateFiles(path + sub, originalPath + sub, nullptr);
        FileManager::removeItem(QFile::decodeName(path));
    }
}
