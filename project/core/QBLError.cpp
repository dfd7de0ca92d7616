#include "project/core/QBLError.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLLocalizedString.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include <mutex>

const char* const QBLError::descriptionKey = "NSLocalizedDescription";
const char* const QBLError::failureReasonKey = "NSLocalizedFailureReason";
const char* const QBLError::recoveryOptionsKey = "NSLocalizedRecoveryOptions";
const char* const QBLError::recoveryAttempterKey = "NSRecoveryAttempter";

namespace {

std::mutex s_hookLock;
QBLError::AlertHook s_alertHook;

QString fourCharacters(quint32 code)
{
    QString s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s.append(QChar(char16_t((code >> shift) & 0xFF)));
    return s;
}

}  // namespace

QBLError::QBLError(const QString& className, qint64 code, const QString& action)
    : m_domain(domainForClass(className)), m_code(code)
{
    const QString reason = failureReasonForError(className, code);
    m_userInfo.insert(failureReasonKey, reason);
    m_userInfo.insert(descriptionKey,
                      cocoaFormat(QStringLiteral("%@ %@ %@."), action.isNull() ? QStringLiteral("") : action,
                                  QBLLocalizedString(QStringLiteral("QBLError_conjunction")), reason));
    m_userInfo.insert(recoveryOptionsKey, recoveryOptions());
    // The recovery attempter is the error itself; no class implements a
    // recovery, so the key only marks that one is named.
    m_userInfo.insert(recoveryAttempterKey, className);
}

QBLError::QBLError(Raw, const PlatformError& error)
    : m_domain(error.domain), m_code(error.code), m_userInfo(error.userInfo)
{
    if (!m_userInfo.contains(descriptionKey))
        m_userInfo.insert(descriptionKey, error.localizedDescription());
}

QBLErrorRef QBLError::errorWithCode(qint64 code, const QString& action)
{
    return std::make_shared<const QBLError>(code, action);
}

QBLErrorRef QBLError::errorWithNSError(const PlatformError& error, const QString& action)
{
    if (error.isNull())
        return nullptr;
    if (error.domain == QLatin1String("NSCocoaErrorDomain")) {
        if (quint64(error.code) < 1024)
            return QBLFileError::errorWithCode(error.code, action);
        return QBLCocoaError::errorWithCode(error.code, action);
    }
    if (error.domain == QLatin1String("NSURLErrorDomain"))
        return QBLURLError::errorWithCode(error.code, action);
    if (error.domain == QLatin1String("NSXMLParserErrorDomain"))
        return QBLXMLParserError::errorWithCode(error.code, action);
    return QBLError::errorWithCode(error.code, action);
}

QBLErrorRef QBLError::errorFromPlatformError(const PlatformError& error)
{
    if (error.isNull())
        return nullptr;
    return std::shared_ptr<const QBLError>(new QBLError(Raw{}, error));
}

QString QBLError::domainForClass(const QString& className)
{
    return className + QStringLiteral("Domain");
}

QString QBLError::failureReasonForError(const QString& className, qint64 code)
{
    const qint32 low = qint32(quint32(quint64(code) & 0xFFFFFFFFu));
    const QString decimalKey = QStringLiteral("%1_failureReason_%2").arg(className).arg(low);
    QString text = QBLLocalizedString(decimalKey);
    if (text != decimalKey)
        return text;
    const QString fourCharKey = QStringLiteral("%1_failureReason_%2").arg(className, fourCharacters(quint32(low)));
    text = QBLLocalizedString(fourCharKey);
    if (text != fourCharKey)
        return text;
    return cocoaFormat(QBLLocalizedString(QStringLiteral("QBLError_defaultFailureReason")), code);
}

QStringList QBLError::recoveryOptions()
{
    return {QBLLocalizedString(QStringLiteral("QBLError_ok")), QBLLocalizedString(QStringLiteral("QBLError_tellMeWhy"))};
}

QString QBLError::alertMessageForClass(const QString& className)
{
    return QBLLocalizedString(className + QStringLiteral("_message"));
}

QString QBLError::localizedDescription() const
{
    return m_userInfo.value(descriptionKey).toString();
}

QString QBLError::localizedFailureReason() const
{
    return m_userInfo.value(failureReasonKey).toString();
}

QStringList QBLError::localizedRecoveryOptions() const
{
    return m_userInfo.value(recoveryOptionsKey).toStringList();
}

void QBLError::log() const
{
    qWarning().noquote() << localizedDescription();
}

void QBLError::setAlertHook(AlertHook hook)
{
    std::lock_guard guard(s_hookLock);
    s_alertHook = std::move(hook);
}

void QBLError::alert() const
{
    AlertHook hook;
    {
        std::lock_guard guard(s_hookLock);
        hook = s_alertHook;
    }
    // Only while the application's event loop runs, as the original did.
    if (!hook || !QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    hook(*this);
}
