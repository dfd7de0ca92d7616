/*
 * Reduces file URLs to local paths and runs the file operations on them through FileManager or
 * libc, turning a failure into a QBLError in the caller's optional out-pointer. The existence
 * tests share one stat helper, and `filename` and `renameTo` share one rule for where an extension
 * starts. The text half converts between QString, Mac OS Roman, ASCII and four-character codes,
 * and prepares text for searching and sorting. Search drops accents, while `naturalCompare` folds
 * only case. The one thing remembered between calls is the support folder's URL, guarded by a
 * mutex.
 */
#include "project/core/QBLExtension.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/FileManager.h"
#include "project/core/QBLLocalizedString.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

namespace {

// Mac OS Roman, bytes 0x80 to 0xFF.
constexpr char16_t macRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Empty for a URL that is not a local file; `statOf` then reports nothing found.
QString pathOf(const QUrl& url)
{
    return url.toLocalFile();
}

// Cleaning first drops a trailing slash, so "/a/Takes/" gives "Takes" and not an empty name.
QString lastPathComponent(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(u'/');
    return slash < 0 ? clean : clean.mid(slash + 1);
}

// The position of the dot that starts the extension of a name, or -1. A
// leading dot starts no extension: ".Take" is a hidden name.
qsizetype extensionDot(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? dot : -1;
}

// Without the dot: "a.tar.gz" gives "gz", while "Take" and ".Take" give an empty string.
QString extensionOf(const QString& name)
{
    const qsizetype dot = extensionDot(name);
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString actionWithFilename(const char* key, const QUrl& url)
{
    return cocoaFormat(QBLLocalizedString(QString::fromLatin1(key)), QBLExtension::filename(url));
}

// Returns false in every case, so a caller can report the error and fail in one return statement.
// A null `error` just drops the details.
bool wrapped(QBLErrorRef* error, const PlatformError& platformError, const QString& action)
{
    if (error)
        *error = QBLError::errorWithNSError(platformError, action);
    return false;
}

// Compares paths as text: "/a/./b" matches "/a/b", but links are not resolved, so two routes to
// one item through a link count as different.
bool sameItem(const QUrl& url, const QUrl& target)
{
    return url == target || QDir::cleanPath(pathOf(url)) == QDir::cleanPath(pathOf(target));
}

// All false means no item. A FIFO or socket is found but is neither directory nor regular.
struct StatResult {
    bool found = false;
    bool isDirectory = false;
    bool isRegular = false;
};

// `stat` follows links, so a link counts as what it points to and a dangling one as missing. Any
// other failure, such as a parent folder that may not be searched, also reads as not found.
StatResult statOf(const QUrl& url)
{
    struct stat st;
    const QString path = pathOf(url);
    if (path.isEmpty() || stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, S_ISDIR(st.st_mode), S_ISREG(st.st_mode)};
}

}  // namespace

namespace QBLExtension {

QString dataFolderPath()
{
    // The generic location carries neither organization nor application name, so the application's
    // is added here.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/')
         + QCoreApplication::applicationName();
}

QStringList dataFolderPaths()
{
    QStringList paths;
    for (const QString& base : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        paths.append(base + QLatin1Char('/') + QCoreApplication::applicationName());
    return paths;
}

namespace {

// `lstat` does not follow links: a link to a folder is no real folder, which keeps the merge from
// moving entries out of wherever it points.
bool isRealFolder(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Moves each entry of `from` into `to` where `to` has none of that name,
// merging folders; what is left stays in `from`, which goes when empty.
void mergeFolder(const QString& from, const QString& to)
{
    const QDir source(from);
    // Hidden and system entries are listed too; one missed here would stay behind and keep the
    // final rmdir from removing the folder.
    const QStringList names = source.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QByteArray src = QFile::encodeName(from + QLatin1Char('/') + name);
        const QByteArray dst = QFile::encodeName(to + QLatin1Char('/') + name);
        struct stat st;
        // Only ENOENT shows that the name is free. `rename` would silently replace an existing
        // file, and `lstat` also notices a dangling link in the way.
        if (::lstat(dst.constData(), &st) != 0 && errno == ENOENT) {
            if (::rename(src.constData(), dst.constData()) != 0)
                qWarning("Could not move %s to %s: %s", src.constData(), dst.constData(), std::strerror(errno));
        } else if (isRealFolder(src) && isRealFolder(dst)) {
            // The inner call removes `src` once it is empty, so the outer folder can become empty
            // as well. A name held by a file on one side and a folder on the other matches neither
            // branch and stays in `from`.
            mergeFolder(QFile::decodeName(src), QFile::decodeName(dst));
        }
    }
    ::rmdir(QFile::encodeName(from).constData());
}

}  // namespace

void moveOldDataFolder()
{
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    // With an empty organization the old path would be "<data>//<application>", which is the data
    // folder itself.
    if (organization.isEmpty() || application.isEmpty())
        return;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString folder = dataFolderPath();
    const QString old = data + QLatin1Char('/') + organization + QLatin1Char('/') + application;
    // Set aside first: the old folder may lie inside the new one (both
    // names the same) and may hold an entry of its own name.
    const QString aside = folder + QLatin1Char('/') + application + QStringLiteral(".old");
    if (isRealFolder(QFile::encodeName(old))) {
        // `aside` lies inside the data folder, so that folder has to exist before the rename.
        if (!QDir().mkpath(folder))
            return;
        // An `aside` left by an earlier run may hold entries, and `rename` cannot replace a folder
        // that is not empty; then the old entries are merged into it instead.
        if (!isRealFolder(QFile::encodeName(aside))) {
            if (::rename(QFile::encodeName(old).constData(), QFile::encodeName(aside).constData()) != 0) {
                qWarning("Could not move the old data folder %s: %s", qPrintable(old), std::strerror(errno));
                return;
            }
        } else {
            mergeFolder(old, aside);
        }
        qInfo("The data folder moved from %s to %s", qPrintable(old), qPrintable(folder));
    }
    // Also what an interrupted or conflicting move left.
    if (isRealFolder(QFile::encodeName(aside)))
        mergeFolder(aside, folder);
    // `rmdir` removes only an empty folder, so one that still holds other applications' data
    // survives. When both names are equal this path is the data folder, which must stay.
    if (organization != application)
        ::rmdir(QFile::encodeName(data + QLatin1Char('/') + organization).constData());
}

QUrl supportDirectory(QBLErrorRef* error)
{
    static std::mutex lock;
    static std::optional<QUrl> remembered;
    // Held while the folder is created, so a second thread's first call waits for that attempt to
    // finish instead of getting the URL early.
    std::lock_guard guard(lock);
    if (remembered)
        return *remembered;
    const QUrl url = QUrl::fromLocalFile(dataFolderPath());
    remembered = url;
    QBLErrorRef creationError;
    if (!createDirectory(url, &creationError)) {
        if (error)
            *error = creationError;
        return {};
    }
    return url;
}

QUrl temporaryDirectory()
{
    return QUrl::fromLocalFile(QDir::tempPath());
}

bool exists(const QUrl& url)
{
    return statOf(url).found;
}

bool existsAsDirectory(const QUrl& url)
{
    const StatResult s = statOf(url);
    return s.found && s.isDirectory;
}

bool existsAsFile(const QUrl& url)
{
    // A FIFO or device is no file to read: opening one could block or never end.
    return statOf(url).isRegular;
}

bool createFile(const QUrl& url, QBLErrorRef* error)
{
    // Mode "a" creates a missing file without truncating an existing one, as "w" would.
    FILE* file = std::fopen(QFile::encodeName(pathOf(url)).constData(), "a");
    if (!file) {
        // Saved at once, because the calls that build the message may change errno.
        const int err = errno;
        return QBLFail<QBLFileError>(error, err, QBLLocalizedString(QStringLiteral("QBLFile_action_creatingFile")));
    }
    std::fclose(file);
    return true;
}

bool createDirectory(const QUrl& url, QBLErrorRef* error)
{
    PlatformError platformError;
    if (FileManager::createDirectory(pathOf(url), true, &platformError))
        return true;
    return wrapped(error, platformError, QBLLocalizedString(QStringLiteral("QBLFile_action_creatingDirectory")));
}

bool renameTo(const QUrl& url, const QString& name, QBLErrorRef* error)
{
    // Names come from users and scripts: only a single component in the same folder.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(QChar(u'\0')))
        return QBLFail<QBLFileError>(error, EINVAL, actionWithFilename("QBLFile_action_moving", url));
    // Without cleaning, "/a/b/" would give the folder "/a/b/", and the target would land inside
    // the item being moved.
    const QString path = QDir::cleanPath(pathOf(url));
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QString() : path.left(slash + 1);
    QString target = folder + name;
    const QString extension = extensionOf(lastPathComponent(path));
    // "Take 1.wav" renamed to "Mix" becomes "Mix.wav". A dot in the new name counts as an
    // extension, so "v1.2" stays "v1.2" with nothing added.
    if (extensionOf(name).isEmpty() && !extension.isEmpty())
        target += u'.' + extension;
    return moveTo(url, QUrl::fromLocalFile(target), error);
}

bool moveTo(const QUrl& url, const QUrl& target, QBLErrorRef* error)
{
    // Tested before the move, since the item would otherwise stand in the way of its own target.
    if (sameItem(url, target))
        return true;
    PlatformError platformError;
    if (FileManager::moveItem(pathOf(url), pathOf(target), &platformError))
        return true;
    return wrapped(error, platformError, actionWithFilename("QBLFile_action_moving", url));
}

bool copyTo(const QUrl& url, const QUrl& target, QBLErrorRef* error)
{
    if (sameItem(url, target))
        return true;
    PlatformError platformError;
    if (FileManager::copyItem(pathOf(url), pathOf(target), &platformError))
        return true;
    return wrapped(error, platformError, actionWithFilename("QBLFile_action_copying", url));
}

bool deleteItem(const QUrl& url, QBLErrorRef* error)
{
    PlatformError platformError;
    if (FileManager::removeItem(pathOf(url), &platformError))
        return true;
    return wrapped(error, platformError, actionWithFilename("QBLFile_action_deleting", url));
}

std::optional<QList<QUrl>> contentsOfDirectory(const QUrl& url, QBLErrorRef* error)
{
    PlatformError platformError;
    const QString path = pathOf(url);
    const std::optional<QStringList> names = FileManager::contentsOfDirectory(path, &platformError);
    if (!names) {
        wrapped(error, platformError,
                cocoaFormat(QBLLocalizedString(QStringLiteral("QBLFile_action_gettingDirectoryContents")),
                            lastPathComponent(path)));
        return std::nullopt;
    }
    // The root already ends in a slash; adding another would give "//name".
    const QString folder = path.endsWith(u'/') ? path : path + u'/';
    QList<QUrl> urls;
    urls.reserve(names->size());
    for (const QString& name : *names)
        urls.append(QUrl::fromLocalFile(folder + name));
    return urls;
}

bool getSizeOfFile(const QUrl& url, quint64* size, QBLErrorRef* error)
{
    PlatformError platformError;
    const std::optional<quint64> value = FileManager::fileSize(pathOf(url), &platformError);
    if (!value) {
        if (error)
            *error = QBLError::errorFromPlatformError(platformError);
        return false;
    }
    // `size` may be null when only success matters; on failure it is left unchanged.
    if (size)
        *size = *value;
    return true;
}

// Only the last extension goes: "Take 1.5.wav" gives "Take 1.5", and ".Take" stays whole.
QString filename(const QUrl& url)
{
    const QString name = lastPathComponent(pathOf(url));
    const qsizetype dot = extensionDot(name);
    return dot < 0 ? name : name.left(dot);
}

QString safeComponent(const QString& text)
{
    QString safe = text;
    safe.replace(u'/', u'_');
    safe.remove(QChar(u'\0'));
    // Tested after the NULs are gone, because removing one can leave an empty name or join two
    // dots into "..".
    if (safe.isEmpty() || safe == u"." || safe == u"..")
        return QStringLiteral("_");
    return safe;
}

QString stringWithFourCharCode(quint32 code)
{
    // Only the lowest byte decides: 0x57415645 ends in 0x45 and gives "WAVE", while 0 gives four
    // spaces.
    const quint8 last = quint8(code & 0xFF);
    if (last < 0x20 || last > 0x7E)
        return QStringLiteral("    ");
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((code >> shift) & 0xFF));
    return stringFromMacOSRoman(bytes);
}

QString stringFromMacOSRoman(const QByteArray& bytes)
{
    QString s;
    s.reserve(bytes.size());
    for (const char c : bytes) {
        // `char` may be signed; without the cast a high byte would be negative, pass the ASCII
        // test and miss the table.
        const quint8 byte = quint8(c);
        s.append(QChar(byte < 0x80 ? char16_t(byte) : macRomanHigh[byte - 0x80]));
    }
    return s;
}

QByteArray lossyMacOSRoman(const QString& string)
{
    // A character's byte, or 0 when Mac OS Roman has none.
    const auto byteOf = [](char32_t c) -> char {
        if (c < 0x80)
            return char(c);
        for (int i = 0; i < 128; ++i)
            if (macRomanHigh[i] == c)
                return char(0x80 + i);
        return 0;
    };
    QByteArray bytes;
    bytes.reserve(string.size());
    // Composing first lets "e" followed by a combining acute match the single character "é". UCS-4
    // keeps a surrogate pair together, so an emoji gives one '?' and not two.
    for (const char32_t c : string.normalized(QString::NormalizationForm_C).toUcs4()) {
        // `byteOf` returns 0 both for no match and for NUL itself, so a real NUL is let through by
        // the second test.
        if (const char b = byteOf(c); b || c == 0) {
            bytes.append(b);
            continue;
        }
        // Its base letters; the accents split off have no form of their own.
        const QString decomposed = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_D);
        qsizetype kept = 0;
        for (const char32_t part : decomposed.toUcs4()) {
            if (const char b = byteOf(part)) {
                bytes.append(b);
                ++kept;
            }
        }
        // "ő" has no byte but splits into "o" and an accent, so it gives "o"; a character with no
        // usable part gives '?'.
        if (kept == 0)
            bytes.append('?');
    }
    return bytes;
}

quint32 fourCharCode(const QString& string)
{
    const QByteArray utf8 = string.toUtf8();
    quint32 code = 0;
    // "WAVE" gives 0x57415645 and "ab" gives 0x6162. The cut is by bytes, so it can fall inside a
    // character that is not ASCII.
    for (qsizetype i = 0; i < std::min<qsizetype>(4, utf8.size()); ++i)
        code = (code << 8) | quint8(utf8[i]);
    return code;
}

namespace {

QByteArray lossyASCII(const QString& string)
{
    // Splits "é" into "e" and a mark, and the loop drops the mark. "ß" has no decomposition and
    // disappears entirely.
    const QString decomposed = string.normalized(QString::NormalizationForm_D);
    QByteArray ascii;
    ascii.reserve(decomposed.size() + 1);
    for (QChar c : decomposed) {
        if (c.unicode() < 0x80)
            ascii.append(char(c.unicode()));
    }
    return ascii;
}

}  // namespace

QByteArray lossyASCIICString(const QString& string)
{
    QByteArray bytes = lossyASCII(string);
    bytes.append('\0');
    return bytes;
}

std::optional<QByteArray> lossyASCIIPascalString(const QString& string)
{
    QByteArray bytes = lossyASCII(string);
    // The length byte holds at most 255. "Café" becomes the byte 4 followed by "Cafe".
    if (bytes.size() >= 256)
        return std::nullopt;
    bytes.prepend(char(quint8(bytes.size())));
    return bytes;
}

QStringList searchWords(const QString& text)
{
    return text.split(u' ', Qt::KeepEmptyParts);
}

QString foldedForSearch(const QString& text)
{
    // ASCII has no marks and folds as it lowers: the common case skips the
    // decomposition.
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii)
        return text.toLower();
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const auto category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing)
            continue;
        kept.append(c);
    }
    return kept.toCaseFolded();
}

bool containsCaseDiacriticInsensitive(const QString& text, const QString& word)
{
    // `contains` finds an empty string in every text, so the empty word is refused here.
    if (word.isEmpty())
        return false;
    return foldedForSearch(text).contains(foldedForSearch(word));
}

int naturalCompare(const QString& x, const QString& y)
{
    // Folded a character at a time: sorting compares each name many times.
    const auto fold = [](QChar c) {
        if (c.unicode() >= 0x80)
            return c.toCaseFolded();
        return c >= u'A' && c <= u'Z' ? QChar(c.unicode() + 32) : c;
    };
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < x.size() && j < y.size()) {
        if (x[i].isDigit() && y[j].isDigit()) {
            // Digit runs by value: skip leading zeros, then the longer run
            // is the larger number, else the first differing digit decides.
            auto run = [](const QString& s, qsizetype& at) {
                while (at < s.size() && s[at].isDigit() && s[at].digitValue() == 0)
                    ++at;
                const qsizetype start = at;
                while (at < s.size() && s[at].isDigit())
                    ++at;
                return std::pair(start, at);
            };
            const auto [xs, xe] = run(x, i);
            const auto [ys, ye] = run(y, j);
            // Comparing lengths first means no run is ever converted to a number, so long ones
            // cannot overflow. "10" against "9" is two digits against one, hence larger.
            if (xe - xs != ye - ys)
                return xe - xs < ye - ys ? -1 : 1;
            for (qsizetype k = 0; k < xe - xs; ++k) {
                const int dx = x[xs + k].digitValue();
                const int dy = y[ys + k].digitValue();
                if (dx != dy)
                    return dx < dy ? -1 : 1;
            }
            // `run` has already moved `i` and `j` past both runs. Runs of zeros only are empty
            // here and so equal.
            continue;
        }
        const QChar a = fold(x[i]);
        const QChar b = fold(y[j]);
        if (a != b)
            return a.unicode() < b.unicode() ? -1 : 1;
        ++i;
        ++j;
    }
    // Whatever has text left sorts later: "Take" comes before "Take 2".
    if (i < x.size())
        return 1;
    if (j < y.size())
        return -1;
    // Equal here does not mean identical: "Take 007" and "take 7" give 0, so a caller needing a
    // fixed order must break the tie itself.
    return 0;
}

}  // namespace QBLExtension
