/*
 * Builds error values and turns them into text for users and for the log; the factories store what
 * they are given in userInfo, and the description methods read it back, with a generic sentence
 * where no description was stored.
 */
#include "platform/foundation/PlatformError.h"

#include <QStringList>

#include <cstring>

const char* const PlatformErrorDescriptionKey = "NSLocalizedDescription";
const char* const PlatformErrorFilePathKey = "NSFilePath";
const char* const PlatformErrorCocoaDomain = "NSCocoaErrorDomain";
const char* const PlatformErrorDebugDescriptionKey = "NSDebugDescription";
const char* const PlatformErrorKeyPathKey = "QBLKeyPath";

QString PlatformError::localizedDescription() const
{
    const QString text = userInfo.value(PlatformErrorDescriptionKey).toString();
    if (!text.isEmpty())
        return text;
    // Reached when no text was stored: NSCocoaErrorDomain with code 3072 gives "The operation
    // couldn't be completed. (NSCocoaErrorDomain error 3072.)".
    return QStringLiteral("The operation couldn't be completed. (%1 error %2.)").arg(domain).arg(code);
}

QString PlatformError::debugDescription() const
{
    QString text = localizedDescription();
    if (const QString reason = userInfo.value(PlatformErrorDebugDescriptionKey).toString(); !reason.isEmpty())
        text += QStringLiteral(" (%1)").arg(reason);
    // Keys are joined with slashes: assets, 0 and URL show as at "assets/0/URL".
    if (const QStringList path = userInfo.value(PlatformErrorKeyPathKey).toStringList(); !path.isEmpty())
        text += QStringLiteral(" at \"%1\"").arg(path.join(QLatin1Char('/')));
    if (const QString file = userInfo.value(PlatformErrorFilePathKey).toString(); !file.isEmpty())
        text += QStringLiteral(" in %1").arg(file);
    return text;
}

PlatformError PlatformError::fromErrno(int err, const QString& path)
{
    PlatformError e;
    e.domain = PlatformErrorCocoaDomain;
    e.code = err;
    // strerror answers in the locale's 8-bit encoding, hence fromLocal8Bit.
    e.userInfo.insert(PlatformErrorDescriptionKey, QString::fromLocal8Bit(std::strerror(err)));
    if (!path.isEmpty())
        e.userInfo.insert(PlatformErrorFilePathKey, path);
    return e;
}

PlatformError PlatformError::cocoa(qint64 code, const QString& description)
{
    PlatformError e;
    e.domain = PlatformErrorCocoaDomain;
    e.code = code;
    // Leaving the key out lets localizedDescription fall back to domain and code.
    if (!description.isEmpty())
        e.userInfo.insert(PlatformErrorDescriptionKey, description);
    return e;
}
