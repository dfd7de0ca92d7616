#pragma once
// Errors of the system: a domain, a code and localized texts built from the
// error class's name, a code and an action phrase.

#include "platform/foundation/PlatformError.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class QBLError;
using QBLErrorRef = std::shared_ptr<const QBLError>;

class QBLError {
public:
    static QString staticClassName() { return QStringLiteral("QBLError"); }
    virtual ~QBLError() = default;
    virtual QString className() const { return staticClassName(); }

    QBLError(qint64 code, const QString& action) : QBLError(staticClassName(), code, action) {}

    static QBLErrorRef errorWithCode(qint64 code, const QString& action = {});
    // Wraps a platform error into the class its domain and code select,
    // whatever class this is called on; none for a null platform error.
    static QBLErrorRef errorWithNSError(const PlatformError& error, const QString& action = {});
    // The platform error as it is, not wrapped.
    static QBLErrorRef errorFromPlatformError(const PlatformError& error);

    // Class operations, by error class name.
    static QString domainForClass(const QString& className);
    static QString failureReasonForError(const QString& className, qint64 code);
    static QStringList recoveryOptions();

    QString domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    const QVariantMap& userInfo() const { return m_userInfo; }
    QString localizedDescription() const;
    QString description() const { return localizedDescription(); }
    QString localizedFailureReason() const;
    QStringList localizedRecoveryOptions() const;

    // Writes the description to the system log.
    void log() const;
    // Presents the error through the hook the application installs; does
    // nothing until then (library code never shows UI).
    void alert() const;
    using AlertHook = std::function<void(const QBLError&)>;
    static void setAlertHook(AlertHook hook);

    static const char* const descriptionKey;        // "NSLocalizedDescription"
    static const char* const failureReasonKey;      // "NSLocalizedFailureReason"
    static const char* const recoveryOptionsKey;    // "NSLocalizedRecoveryOptions"
    static const char* const recoveryAttempterKey;  // "NSRecoveryAttempter"

protected:
    QBLError(const QString& className, qint64 code, const QString& action);

private:
    struct Raw {};
    QBLError(Raw, const PlatformError& error);

    QString m_domain;
    qint64 m_code = 0;
    QVariantMap m_userInfo;
};

// Declares a component error class: its name alone decides the domain and the
// keys of its texts.
#define QBL_DECLARE_ERROR_CLASS(Name, Base)                                             \
    class Name : public Base {                                                          \
    public:                                                                             \
        static QString staticClassName() { return QStringLiteral(#Name); }              \
        QString className() const override { return staticClassName(); }                \
        Name(qint64 code, const QString& action) : Base(staticClassName(), code, action) {} \
        static QBLErrorRef errorWithCode(qint64 code, const QString& action = {})       \
        {                                                                               \
            return std::make_shared<const Name>(code, action);                          \
        }                                                                               \
        static QString classDomain() { return domainForClass(staticClassName()); }        \
        static QString failureReasonForError(qint64 code)                               \
        {                                                                               \
            return QBLError::failureReasonForError(staticClassName(), code);            \
        }                                                                               \
                                                                                        \
    protected:                                                                          \
        Name(const QString& className, qint64 code, const QString& action)              \
            : Base(className, code, action) {}                                          \
    }
#define QBL_DECLARE_ERROR(Name) QBL_DECLARE_ERROR_CLASS(Name, QBLError)

// The four classes that receive wrapped platform errors.
QBL_DECLARE_ERROR(QBLFileError);
QBL_DECLARE_ERROR(QBLCocoaError);
QBL_DECLARE_ERROR(QBLURLError);
QBL_DECLARE_ERROR(QBLXMLParserError);

// Sets *error when the caller asked for one (the error is built only then)
// and returns false, for `return QBLFail<QBLAudioStreamError>(error, 3, action);`.
template <class E>
bool QBLFail(QBLErrorRef* error, qint64 code, const QString& action = {})
{
    if (error)
        *error = E::errorWithCode(code, action);
    return false;
}
inline bool QBLFail(QBLErrorRef* error, QBLErrorRef value)
{
    if (error)
        *error = std::move(value);
    return false;
}
