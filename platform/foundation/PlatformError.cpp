#include "platform/foundation/PlatformError.h"

#include <cstring>

const char* const PlatformErrorDescriptionKey = "NSLocalizedDescription";
const char* const PlatformErrorFilePathKey = "NSFilePath";
const char* const PlatformErrorCocoaDomain = "NSCocoaErrorDomain";

QString PlatformError::localizedDescription() const
{
    const QString text = userInfo.value(PlatformErrorDescriptionKey).toString();
    if (!text.isEmpty())
        return text;
    return QStringLiteral("The operation couldn't be completed. (%1 error %2.)").arg(domain).arg(code);
}

PlatformError PlatformError::fromErrno(int err, const QString& path)
{
    PlatformError e;
    e.domain = PlatformErrorCocoaDomain;
    e.code = err;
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
    if (!description.isEmpty())
        e.userInfo.insert(PlatformErrorDescriptionKey, description);
    return e;
}
