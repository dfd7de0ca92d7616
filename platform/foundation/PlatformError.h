#pragma once
// The platform's own error value: what the platform layers report where the
// original system got an NSError (a domain, a code and user info). The core
// library's QBLError wraps these with their code kept.

#include <QString>
#include <QVariantMap>

struct PlatformError {
    QString domain;
    qint64 code = 0;
    QVariantMap userInfo;

    bool isNull() const { return domain.isEmpty(); }
    QString localizedDescription() const;
    // For the log: the description, the reason below it, and for a value a
    // writer could not write, where it stood ("assets/0/details/URL").
    QString debugDescription() const;

    // File-system failures: Cocoa domain with the errno as code, so that the
    // core library wraps them into QBLFileError keeping the errno.
    static PlatformError fromErrno(int err, const QString& path = {});
    static PlatformError cocoa(qint64 code, const QString& description = {});
};

// Cocoa error codes the platform layers produce.
namespace CocoaErrorCode {
constexpr qint64 fileReadCorruptFile = 259;
constexpr qint64 userCancelled = 3072;
constexpr qint64 propertyListReadCorrupt = 3840;
constexpr qint64 propertyListWriteInvalid = 3851;
constexpr qint64 coderReadCorrupt = 4864;
constexpr qint64 coderValueNotFound = 4865;
}

extern const char* const PlatformErrorDescriptionKey;   // "NSLocalizedDescription"
extern const char* const PlatformErrorFilePathKey;      // "NSFilePath"
extern const char* const PlatformErrorCocoaDomain;      // "NSCocoaErrorDomain"
extern const char* const PlatformErrorDebugDescriptionKey;  // "NSDebugDescription"
// The keys and indexes down to a value that could not be written, outermost
// first (a QStringList).
extern const char* const PlatformErrorKeyPathKey;
