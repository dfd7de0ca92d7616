/*
 * Copies a render's files into a given folder, each under its exported name. main() checks the
 * folder, counts files for the progress, then takes the items in order: files go through
 * copyFile(), cue sheets through writeCueSheet(), folders through copyFolder(). Each result is
 * built under a hidden name in the target folder before placeOver() puts it at its final name, so
 * a failed copy leaves the old item in place. One item's failure does not stop the rest, except
 * when a folder cannot be created; the first error is kept under m_lock for error().
 */
#include "project/jobs/RenderSaveOperation.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PlatformError.h"
#include "project/core/QBLFileNames.h"
#include "project/core/QBLErrorText.h"
#include "project/core/QBLLocalizedString.h"
#include "project/jobs/Render.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

std::mutex s_hookLock;
// One hook for the whole process, shared by all save operations and guarded by s_hookLock.
RenderSaveOperation::ChunkHook s_chunkHook;

// Returns a copy, so the hook is called later without s_hookLock held and may itself call
// setChunkHook().
RenderSaveOperation::ChunkHook chunkHook()
{
    std::lock_guard lock(s_hookLock);
    return s_chunkHook;
}

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// `action` is the key of a localized format that takes `name`, not finished text.
QBLErrorRef fileError(int err, const char* action, const QString& name)
{
    return QBLError::errorWithNSError(PlatformError::fromErrno(err),
                                      cocoaFormat(QBLLocalizedString(QString::fromLatin1(action)), name));
}

// A failure while writing an item, which knows only its hidden temporary,
// told by the item's name and the folder it was to go in.
QBLErrorRef savingIn(const QBLErrorRef& error, const QString& name, const QString& folder)
{
    if (!error)
        return error;
    // Domain, code and the remaining user info stay as they were, so callers can still tell errors
    // apart by code; only the description is replaced, with the old failure reason worked into the
    // new sentence.
    PlatformError named;
    named.domain = error->domain();
    named.code = error->code();
    named.userInfo = error->userInfo();
    named.userInfo.insert(QString::fromLatin1(QBLError::descriptionKey),
                          qblErrorSentence(cocoaFormat(QBLLocalizedString(QStringLiteral("RenderSaveOperation_action_savingIn")),
                                                       name, folder),
                                           error->localizedFailureReason()));
    return QBLError::errorFromPlatformError(named);
}

// A hidden name of our own beside the target.
QString hiddenSibling(const QDir& folder)
{
    // It has to be in the target folder itself: rename() cannot cross file systems, and a
    // temporary elsewhere could not be moved into place in one step.
    return folder.filePath(QLatin1Char('.') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

// The cue sheet with each FILE line naming `name`, its file type kept. The
// name goes in as the file system spells it; a double quote would end the
// quoted field early, so it becomes a single one.
QByteArray sheetNamingFile(const QByteArray& sheet, const QString& name)
{
    QByteArray quoted = QFile::encodeName(name);
    quoted.replace('"', '\'');
    // Splitting and joining at '\n' keeps a final newline, which comes back as an empty last
    // element. With the name b.wav, the line FILE "a.wav" WAVE becomes FILE "b.wav" WAVE; lines
    // that do not start with FILE and white space pass through unchanged.
    QList<QByteArray> lines = sheet.split('\n');
    for (QByteArray& line : lines) {
        // trimmed() below also strips the '\r', so it is remembered here and put back, which keeps
        // the line ending of a CRLF sheet.
        const bool cr = line.endsWith('\r');
        const QByteArray words = line.trimmed();
        if (!words.startsWith("FILE") || words.size() < 5 || !std::isspace(uchar(words[4])))
            continue;
        const QByteArray rest = words.mid(5).trimmed();
        QByteArray type;
        if (rest.startsWith('"')) {
            const qsizetype close = rest.indexOf('"', 1);
            type = close < 0 ? QByteArray() : rest.mid(close + 1).trimmed();
        } else {
            // An unquoted name may hold spaces itself, so the type is what follows the last one: a
            // b.wav WAVE gives WAVE. Without a space there is no type, and the line is written
            // with the name alone.
            const qsizetype space = rest.lastIndexOf(' ');
            type = space < 0 ? QByteArray() : rest.mid(space + 1);
        }
        line = "FILE \"" + quoted + "\"" + (type.isEmpty() ? QByteArray() : " " + type) + (cr ? "\r" : "");
    }
    return lines.join('\n');
}

// Closes the descriptor on each early return. Code that closes it by hand must set fd to -1
// afterwards, or the destructor closes the same number again, which another thread may have been
// given by then. For the same reason an Fd must not be copied.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Puts the finished `temporary` where `target` is. An existing folder (or
// anything renaming cannot replace) is exchanged and then removed; a file
// is replaced in one rename.
bool placeOver(const QString& temporary, const QString& target, int* err)
{
    struct stat st;
    // lstat() does not follow links, so a symbolic link at the target counts as a file and is
    // itself replaced; what it points to is not touched.
    const bool exists = ::lstat(encoded(target).constData(), &st) == 0;
    if (!exists || !S_ISDIR(st.st_mode)) {
        struct stat made;
        const bool madeFolder = ::lstat(encoded(temporary).constData(), &made) == 0 && S_ISDIR(made.st_mode);
        // A file over a file (or over nothing) is one atomic rename; a folder
        // over a file must exchange.
        if (!exists || !madeFolder) {
            if (::rename(encoded(temporary).constData(), encoded(target).constData()) == 0)
                return true;
            *err = errno;
            return false;
        }
    }
    // Both names must exist for an exchange, which holds here because a missing target took the
    // rename above. If the file system does not support exchanging, the call fails, the target
    // stays as it was and the caller removes the temporary.
    if (::renameat2(AT_FDCWD, encoded(temporary).constData(), AT_FDCWD, encoded(target).constData(), RENAME_EXCHANGE)
        != 0) {
        *err = errno;
        return false;
    }
    // The old item now sits under the hidden name.
    PlatformError removal;
    if (!FileManager::removeItem(temporary, &removal))
        qWarning().noquote() << "The replaced item could not be removed:" << temporary;
    // The new item is in place by now, so a leftover under the hidden name is only logged and does
    // not fail the save.
    return true;
}

}  // namespace

namespace {

bool isCueSheet(const QString& path)
{
    return path.endsWith(QLatin1String(".cue"), Qt::CaseInsensitive);
}

}  // namespace

// Sheets are told by their extension. If the render's first other file is exported as Mix.wav,
// each sheet gets Mix.wav as its cueFileName. With no such file the name stays empty, and main()
// then copies the sheet byte for byte.
RenderSaveOperation::RenderSaveOperation(const Render& render, const QUrl& directory) : m_directory(directory)
{
    const QList<QUrl> urls = render.renderURLs();
    // A render's cue sheet names its first file.
    QString audioName;
    for (const QUrl& url : urls)
        if (!isCueSheet(url.toLocalFile())) {
            audioName = render.exportedName(url);
            break;
        }
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        m_items.append({path, render.exportedName(url), isCueSheet(path) ? audioName : QString()});
    }
}

// Here the caller decides: an item with a cueFileName is rewritten as a cue sheet whatever its
// extension, and one without is copied as it is.
RenderSaveOperation::RenderSaveOperation(QList<Item> items, const QUrl& directory)
    : m_items(std::move(items))
    , m_directory(directory)
{
}

QBLErrorRef RenderSaveOperation::error() const
{
    std::lock_guard lock(m_lock);
    return qblErrorWithAction(m_error, QBLLocalizedString(QStringLiteral("RenderSaveOperation_action_saving")));
}

void RenderSaveOperation::setFailure(QBLErrorRef error)
{
    std::lock_guard lock(m_lock);
    // The first failure is the one reported.
    if (!m_error)
        m_error = std::move(error);
}

// Returns the hook that was set before, so a caller can put it back. A copy already under way
// keeps the hook it started with; the new one applies from the next file.
RenderSaveOperation::ChunkHook RenderSaveOperation::setChunkHook(ChunkHook hook)
{
    std::lock_guard lock(s_hookLock);
    std::swap(s_chunkHook, hook);
    return hook;
}

void RenderSaveOperation::main()
{
    const QString folderPath = m_directory.toLocalFile();
    struct stat st;
    if (folderPath.isEmpty() || ::stat(encoded(folderPath).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        setFailure(RenderSaveOperationError::errorWithCode(NoFolder, QBLLocalizedString(QStringLiteral("RenderSaveOperation_action_saving"))));
        return;
    }
    const QDir folder(folderPath);
    // A missing item counts for nothing, a folder for each of its files.
    m_numberOfFiles = 0;
    for (const Item& item : std::as_const(m_items)) {
        if (::stat(encoded(item.source).constData(), &st) != 0)
            continue;
        // The filter must match the one in copyFolder(), which adds one to m_currentFile for each
        // entry it copies; otherwise the progress would not fit the total.
        if (S_ISDIR(st.st_mode))
            m_numberOfFiles += float(QDir(item.source).entryList(QDir::Files | QDir::Hidden | QDir::System).size());
        else
            m_numberOfFiles += 1;
    }
    m_currentFile = 0;
    for (const Item& item : std::as_const(m_items)) {
        QBLErrorRef failure;
        // Has to come before the join: filePath() returns an absolute name unchanged, and ".."
        // would lead out of the folder.
        if (!QBLExtension::isSingleName(item.name)) {
            setFailure(fileError(EINVAL, "RenderSaveOperation_action_copying", item.name));
            continue;
        }
        const QString target = folder.filePath(item.name);
        if (::stat(encoded(item.source).constData(), &st) != 0) {
            // Checked first, so a missing source leaves no empty file.
            setFailure(fileError(errno, "RenderSaveOperation_action_copying", item.name));
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!copyFolder(item.source, target, &failure)) {
                setFailure(failure);
                // A folder that cannot be made in the target ends the save.
                if (m_stopAll)
                    break;
            }
            continue;
        }
        const QString temporary = hiddenSibling(folder);
        int err = 0;
        const bool made = item.cueFileName.isEmpty() ? copyFile(item.source, temporary, &failure)
                                                     : writeCueSheet(item, temporary, &failure);
        // The unlink also runs when the temporary was never created; it then just fails, and its
        // result is ignored.
        if (!made) {
            ::unlink(encoded(temporary).constData());
            setFailure(savingIn(failure, item.name, folderPath));
        } else if (!placeOver(temporary, target, &err)) {
            ::unlink(encoded(temporary).constData());
            setFailure(savingIn(fileError(err, "RenderSaveOperation_action_copying", item.name), item.name, folderPath));
        }
        m_currentFile += 1;
    }
    // Cue sheets report no progress of their own and a rejected name is counted but never added to
    // m_currentFile, so the running value can end below 1.
    m_progress.store(1.0f, std::memory_order_relaxed);
}

// Fills a hidden folder and swaps it in only when all entries are copied. An existing target
// folder is replaced, not merged: files found only in the old one are gone afterwards. Only files
// directly in `source` are listed, not subfolders.
bool RenderSaveOperation::copyFolder(const QString& source, const QString& target, QBLErrorRef* error)
{
    const QDir folder(QFileInfo(target).path());
    const QString name = QFileInfo(target).fileName();
    const QString building = hiddenSibling(folder);
    if (::mkdir(encoded(building).constData(), 0777) != 0) {
        *error = fileError(errno, "RenderSaveOperation_action_creatingFolder", name);
        m_stopAll = true;
        return false;
    }
    const QStringList entries = QDir(source).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& entry : entries) {
        if (!copyFile(QDir(source).filePath(entry), QDir(building).filePath(entry), error)) {
            FileManager::removeItem(building);
            return false;
        }
        m_currentFile += 1;
    }
    int err = 0;
    if (!placeOver(building, target, &err)) {
        FileManager::removeItem(building);
        *error = fileError(err, "RenderSaveOperation_action_copying", name);
        return false;
    }
    return true;
}

bool RenderSaveOperation::writeCueSheet(const Item& item, const QString& target, QBLErrorRef* error)
{
    // A sheet is a few lines; one far larger is not one of ours.
    constexpr qint64 largest = 1 << 20;
    const QString name = QFileInfo(item.source).fileName();
    QFile in(item.source);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = fileError(errno ? errno : EIO, "QBLFile_action_opening", name);
        return false;
    }
    // The limit is 1048576 bytes; a sheet of exactly that size is still read. Checking before
    // readAll() keeps a huge file out of memory.
    if (in.size() > largest) {
        *error = fileError(EFBIG, "QBLFile_action_reading", name);
        return false;
    }
    const QByteArray sheet = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        *error = fileError(EIO, "QBLFile_action_reading", name);
        return false;
    }
    const QByteArray text = sheetNamingFile(sheet, item.cueFileName);
    Fd out;
    // O_EXCL makes the open fail if the name is already taken, so nothing existing is overwritten.
    out.fd = ::open(encoded(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out.fd < 0) {
        *error = fileError(errno, "QBLFile_action_creatingFile", QFileInfo(target).fileName());
        return false;
    }
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped and
    // simply retries after a signal.
    for (qsizetype written = 0; written < text.size();) {
        const ssize_t w = ::write(out.fd, text.constData() + written, size_t(text.size() - written));
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0) {
            *error = fileError(errno, "QBLFile_action_writing", name);
            return false;
        }
        written += w;
    }
    // Closed by hand because some file systems report a failed write only at close, and the
    // destructor would drop that error.
    const int closed = ::close(out.fd);
    out.fd = -1;
    if (closed != 0) {
        *error = fileError(errno, "QBLFile_action_writing", name);
        return false;
    }
    return true;
}

bool RenderSaveOperation::copyFile(const QString& source, const QString& target, QBLErrorRef* error)
{
    const QString name = QFileInfo(source).fileName();
    Fd in;
    in.fd = ::open(encoded(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) {
        *error = fileError(errno, "QBLFile_action_opening", name);
        return false;
    }
    struct stat st;
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = fileError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "QBLFile_action_opening", name);
        return false;
    }
    Fd out;
    out.fd = ::open(encoded(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out.fd < 0) {
        *error = fileError(errno, "QBLFile_action_creatingFile", QFileInfo(target).fileName());
        return false;
    }
    // Used for the progress only. The copy runs until a read returns 0, so a source that grows
    // meanwhile is still copied to its end, with the fraction held at 1.
    const qint64 length = st.st_size;
    const ChunkHook hook = chunkHook();
    qint64 copied = 0;
    bool inKernel = true;
    std::vector<char> buffer;
    for (;;) {
        ssize_t n = -1;
        if (inKernel) {
            n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, size_t(ChunkSize), 0);
            // Falling back is possible only while nothing is copied; after the first chunk the
            // same errors fail the file. Both offsets are passed as null, so the descriptors' own
            // positions are used, and read() and write() start at the beginning.
            if (n < 0 && copied == 0
                && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM)) {
                // File systems that cannot copy in the kernel: through one buffer.
                inKernel = false;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *error = fileError(errno, "QBLFile_action_writing", name);
                return false;
            }
        } else {
            if (buffer.empty())
                buffer.resize(size_t(ChunkSize));
            n = ::read(in.fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *error = fileError(errno, "QBLFile_action_reading", name);
                return false;
            }
            for (ssize_t written = 0; written < n;) {
                const ssize_t w = ::write(out.fd, buffer.data() + written, size_t(n - written));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0) {
                    *error = fileError(errno, "QBLFile_action_writing", name);
                    return false;
                }
                written += w;
            }
        }
        if (n == 0)
            break;
        copied += n;
        if (m_numberOfFiles > 0) {
            // With four files, one done and the second half copied, this gives (1 + 0.5) / 4 =
            // 0.375.
            const float fraction = length > 0 ? float(std::min<double>(1.0, double(copied) / double(length))) : 1.0f;
            m_progress.store(std::min(1.0f, (m_currentFile + fraction) / m_numberOfFiles), std::memory_order_relaxed);
        }
        // Called after each chunk with the bytes copied so far, so not at all for an empty file.
        // Returning false fails the copy as an I/O error, and the caller removes the partial
        // result.
        if (hook && !hook(source, copied)) {
            *error = fileError(EIO, "QBLFile_action_writing", name);
            return false;
        }
    }
    const int closed = ::close(out.fd);
    out.fd = -1;
    if (closed != 0) {
        *error = fileError(errno, "QBLFile_action_writing", name);
        return false;
    }
    return true;
}
