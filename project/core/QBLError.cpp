/*
 * Builds errors whose texts are looked up by class name and code, and turns platform errors into
 * them. The constructor gets the reason from failureReasonForError(), joins it to the action with
 * qblErrorSentence() and stores the texts in m_userInfo, where the accessors read them. Nothing
 * changes an error after that, so qblErrorWithAction() makes a new one to add an action. The alert
 * hook is shared between threads and has its own lock.
 */
#include "project/core/QBLError.h"
#include "project/core/QBLErrorText.h"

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

// Takes the highest byte first: 0x666D743F gives "fmt?".
QString fourCharacters(quint32 code)
{
    QString s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s.append(QChar(char16_t((code >> shift) & 0xFF)));
    return s;
}

}  // namespace

// Ends with a single full stop, whatever stops the parts came with: "Saving failed." and "the disk
// is full." become "Saving failed", the localized conjunction, "the disk is full" and one stop.
QString qblErrorSentence(const QString& action, const QString& reason)
{
    const auto bare = [](QString text) {
        text = text.trimmed();
        while (text.endsWith(u'.'))
            text.chop(1);
        return text;
    };
    const QString what = bare(action);
    QString why = bare(reason);
    if (what.isEmpty()) {
        // Without an action the reason opens the sentence and needs the capital; at(0) requires a
        // text that is not empty.
        if (!why.isEmpty())
            why[0] = why.at(0).toUpper();
        return why + u'.';
    }
    if (why.isEmpty())
        return what + u'.';
    return cocoaFormat(QStringLiteral("%@ %@ %@."), what, QBLLocalizedString(QStringLiteral("QBLError_conjunction")), why);
}

namespace {

// An error of any class given the action it was made without; it answers
// to its first class's name, so domain, code, reason and texts stay.
class ActionedError : public QBLError {
public:
    ActionedError(const QString& className, qint64 code, const QString& action)
        : QBLError(className, code, action), m_className(className)
    {
    }
    QString className() const override { return m_className; }

private:
    QString m_className;
};

}  // namespace

// An error made without an action is recognized by its description, which then equals the sentence
// built from its reason alone.
QBLErrorRef qblErrorWithAction(const QBLErrorRef& error, const QString& action)
{
    // A platform error taken as it is, or one that names what failed, stays.
    if (!error || action.isEmpty() || !error->userInfo().contains(QString::fromLatin1(QBLError::recoveryAttempterKey))
        || error->localizedDescription() != qblErrorSentence({}, error->localizedFailureReason()))
        return error;
    // The new object is not of the first error's C++ type, so a cast to that type fails;
    // className() and the domain still identify it.
    return std::make_shared<const ActionedError>(error->className(), error->code(), action);
}

// The class name comes in as an argument because a virtual className() called here would answer
// for QBLError, not for the class being built.
QBLError::QBLError(const QString& className, qint64 code, const QString& action)
    : m_domain(domainForClass(className)), m_code(code)
{
    const QString reason = failureReasonForError(className, code);
    m_userInfo.insert(failureReasonKey, reason);
    m_userInfo.insert(descriptionKey, qblErrorSentence(action, reason));
    m_userInfo.insert(recoveryOptionsKey, recoveryOptions());
    // The recovery attempter is the error itself; no class implements a
    // recovery, so the key only marks that one is named.
    m_userInfo.insert(recoveryAttempterKey, className);
}

// Keeps the platform's domain, code and texts and fills in a description only where none was
// supplied. No recovery attempter is added, and qblErrorWithAction() returns an error without one
// unchanged.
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
        // The unsigned cast turns negative codes into huge ones, so 260 becomes a QBLFileError
        // while 1024 and -1 become a QBLCocoaError.
        if (quint64(error.code) < 1024)
            return QBLFileError::errorWithCode(error.code, action);
        return QBLCocoaError::errorWithCode(error.code, action);
    }
    if (error.domain == QLatin1String("NSURLErrorDomain"))
        return QBLURLError::errorWithCode(error.code, action);
    if (error.domain == QLatin1String("NSXMLParserErrorDomain"))
        return QBLXMLParserError::errorWithCode(error.code, action);
    // From any other domain only the code survives; the new error's domain is QBLErrorDomain.
    return QBLError::errorWithCode(error.code, action);
}

QBLErrorRef QBLError::errorFromPlatformError(const PlatformError& error)
{
    if (error.isNull())
        return nullptr;
    // The constructor is private and so out of reach for std::make_shared.
    return std::shared_ptr<const QBLError>(new QBLError(Raw{}, error));
}

QString QBLError::domainForClass(const QString& className)
{
    return className + QStringLiteral("Domain");
}

// Tries the decimal key, then the four-character key, then the default text. A lookup that hands
// back its own key counts as a miss.
QString QBLError::failureReasonForError(const QString& className, qint64 code)
{
    // A 32-bit status that was widened without its sign gets it back: 4294967295 looks for the key
    // ending in -1.
    const qint32 low = qint32(quint32(quint64(code) & 0xFFFFFFFFu));
    const QString decimalKey = QStringLiteral("%1_failureReason_%2").arg(className).arg(low);
    QString text = QBLLocalizedString(decimalKey);
    if (text != decimalKey)
        return text;
    const QString fourCharKey = QStringLiteral("%1_failureReason_%2").arg(className, fourCharacters(quint32(low)));
    text = QBLLocalizedString(fourCharKey);
    if (text != fourCharKey)
        return text;
    // SQLite's extended codes carry their primary code in the low byte.
    if (className == QLatin1String("QBLDatabaseError")) {
        // Extended code 2067 falls back to the text for 19.
        const QString primaryKey = QStringLiteral("%1_failureReason_%2").arg(className).arg(low & 0xff);
        text = QBLLocalizedString(primaryKey);
        if (text != primaryKey)
            return text;
    }
    // The default text is given the whole 64-bit code, not the low half used for the keys.
    return cocoaFormat(QBLLocalizedString(QStringLiteral("QBLError_defaultFailureReason")), code);
}

QStringList QBLError::recoveryOptions()
{
    return {QBLLocalizedString(QStringLiteral("QBLError_ok")), QBLLocalizedString(QStringLiteral("QBLError_tellMeWhy"))};
}

QString QBLError::localizedDescription() const
{
    return m_userInfo.value(descriptionKey).toString();
}

QString QBLError::localizedFailureReason() const
{
    // Empty for a platform error that was taken as it is and brought no reason.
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

// An empty hook turns alerts off again.
void QBLError::setAlertHook(AlertHook hook)
{
    std::lock_guard guard(s_hookLock);
    s_alertHook = std::move(hook);
}

void QBLError::alert() const
{
    AlertHook hook;
    {
        // The hook is copied under the lock and called after its release, so a hook may itself
        // call alert() or setAlertHook() without a deadlock.
        std::lock_guard guard(s_hookLock);
        hook = s_alertHook;
    }
    // Only while the application's event loop runs, as the original did.
    if (!hook || !QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    hook(*this);
}
