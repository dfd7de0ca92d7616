/*
 * Writes and reads two kinds of bookmark, for files and for folders, as a small property list in
 * Base64. Both readers go through decode, which turns unreadable text into nothing, and then look
 * at the disk, so a path comes back only if the right kind of thing stands there. The dictionary
 * keys differ, which keeps the two kinds apart.
 */
#include "project/jobs/FCPXMLBookmark.h"

#include "platform/foundation/PropertyList.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

#include <sys/stat.h>

#include <optional>

namespace FCPXMLBookmark {

namespace {

bool isRegularFile(const QString& path)
{
    // stat follows symbolic links, so a link to a regular file passes, while folders, devices and
    // FIFOs do not.
    struct stat status;
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// Base64 text, line breaks and other characters outside the alphabet skipped.
std::optional<QVariantMap> decode(const QString& text)
{
    // Measured before filtering, so skipped characters count towards the limit.
    if (text.size() > maximumTextLength)
        return std::nullopt;
    QByteArray base64;
    base64.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/'
            || u == '=')
            base64.append(char(u));
    }
    const auto decoded = QByteArray::fromBase64Encoding(base64);
    if (!decoded)
        return std::nullopt;
    const QVariant root = PropertyList::read(*decoded);
    if (root.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return root.toMap();
}

bool isDirectory(const QString& path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

QByteArray make(const QString& filePath, const QString& xmlFolder)
{
    // For /a/out/x.wav and the folder /a/xml the relative path is "../out/x.wav". The file itself
    // is not checked here.
    const QVariantMap bookmark{{QStringLiteral("path"), QFileInfo(filePath).absoluteFilePath()},
                               {QStringLiteral("relativePath"), QDir(xmlFolder).relativeFilePath(filePath)}};
    return PropertyList::write(bookmark).toBase64();
}

QString resolve(const QString& text, const QString& xmlFolder)
{
    const auto decoded = decode(text);
    if (!decoded)
        return {};
    const QVariantMap& bookmark = *decoded;
    const QString relative = bookmark.value(QStringLiteral("relativePath")).toString();
    const QString absolute = bookmark.value(QStringLiteral("path")).toString();
    // An empty folder would make QDir use the current directory, so the relative path is then
    // passed over. If both folders moved to /b, "../out/x.wav" from /b/xml resolves to
    // /b/out/x.wav.
    if (!relative.isEmpty() && !xmlFolder.isEmpty() && QDir::isRelativePath(relative)) {
        const QString path = QDir::cleanPath(QDir(xmlFolder).filePath(relative));
        if (isRegularFile(path))
            return path;
    }
    if (!absolute.isEmpty() && QDir::isAbsolutePath(absolute) && isRegularFile(absolute))
        return QDir::cleanPath(absolute);
    return {};
}

QByteArray makeFolder(const QString& folderPath)
{
    // A relative folder is made absolute first, as resolveFolder accepts nothing else.
    const QString path = folderPath.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(folderPath).absoluteFilePath());
    if (path.isEmpty() || !isDirectory(path))
        return {};
    return PropertyList::write(QVariantMap{{QStringLiteral("folderPath"), path}}).toBase64();
}

QString resolveFolder(const QString& text, bool* stale)
{
    // Cleared first, so each early return leaves it false.
    if (stale)
        *stale = false;
    const auto decoded = decode(text);
    const QVariant value = decoded ? decoded->value(QStringLiteral("folderPath")) : QVariant();
    // A file bookmark has no "folderPath", so the value is not a string and the result is empty
    // without being stale.
    const QString path = value.typeId() == QMetaType::QString ? value.toString() : QString();
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return {};
    if (!isDirectory(path)) {
        if (stale)
            *stale = true;
        return {};
    }
    return QDir::cleanPath(path);
}

}  // namespace FCPXMLBookmark
