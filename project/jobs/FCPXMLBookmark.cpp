#include "project/jobs/FCPXMLBookmark.h"

#include "platform/foundation/PropertyList.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

#include <sys/stat.h>

namespace FCPXMLBookmark {

namespace {

bool isRegularFile(const QString& path)
{
    struct stat status;
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

QByteArray make(const QString& filePath, const QString& xmlFolder)
{
    const QVariantMap bookmark{{QStringLiteral("path"), QFileInfo(filePath).absoluteFilePath()},
                               {QStringLiteral("relativePath"), QDir(xmlFolder).relativeFilePath(filePath)}};
    return PropertyList::write(bookmark).toBase64();
}

QString resolve(const QString& text, const QString& xmlFolder)
{
    if (text.size() > maximumTextLength)
        return {};
    // Line breaks and other characters outside the alphabet are skipped.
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
        return {};
    const QVariantMap bookmark = PropertyList::read(*decoded).toMap();
    const QString relative = bookmark.value(QStringLiteral("relativePath")).toString();
    const QString absolute = bookmark.value(QStringLiteral("path")).toString();
    if (!relative.isEmpty() && !xmlFolder.isEmpty() && QDir::isRelativePath(relative)) {
        const QString path = QDir::cleanPath(QDir(xmlFolder).filePath(relative));
        if (isRegularFile(path))
            return path;
    }
    if (!absolute.isEmpty() && QDir::isAbsolutePath(absolute) && isRegularFile(absolute))
        return QDir::cleanPath(absolute);
    return {};
}

}  // namespace FCPXMLBookmark
