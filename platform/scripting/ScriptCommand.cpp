/*
 * Carries one command from the interpreter to its handler and brings the outcome back. After
 * configure has filled it in, performDefaultImplementation looks up the handler by receiver class
 * and term; the handler reports errors through the setters and may suspend the command until
 * resumeExecution delivers a result. The error lives in the shared wait state under its lock,
 * because the job that finishes the command may be on another thread. The rest turns the command
 * back into script text for recording.
 */
#include "platform/scripting/ScriptCommand.h"

#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptQuoting.h"
#include "platform/scripting/ScriptSpecifier.h"
#include "platform/scripting/ScriptThreading.h"
#include "platform/scripting/ScriptableObject.h"
#include "platform/scripting/ScriptingEnvironment.h"

#include <QDebug>

QBL_REGISTER_CLASS(ScriptCommand, RegisteredObject);

// The wait state has its own shared ownership, so a waiter can hold on to it independently of the
// command.
ScriptCommand::ScriptCommand() : m_wait(std::make_shared<ScriptWaitState>()) {}

ScriptCommand::~ScriptCommand() = default;

void ScriptCommand::configure(const ScriptCommandDef* definition, ScriptApplication* application,
                              std::shared_ptr<ScriptableObject> receiver, ScriptValue direct, QHash<QString, ScriptValue> arguments)
{
    // The definition and the application are kept as plain pointers, so both must outlive the
    // command.
    m_definition = definition;
    m_application = application;
    m_receiver = std::move(receiver);
    m_direct = std::move(direct);
    m_arguments = std::move(arguments);
}

std::vector<std::shared_ptr<ScriptableObject>> ScriptCommand::directObjects() const
{
    std::vector<std::shared_ptr<ScriptableObject>> objects;
    // A std::function lets the lambda call itself for nested lists. Values that are not objects
    // are skipped, so the result can be shorter than the list.
    std::function<void(const ScriptValue&)> collect = [&](const ScriptValue& v) {
        if (v.kind() == ScriptValue::Kind::List) {
            for (const auto& item : *v.listData())
                collect(item);
        } else if (auto object = v.objectValue()) {
            objects.push_back(object);
        }
    };
    collect(m_direct);
    return objects;
}

QVariantMap ScriptCommand::evaluatedArguments() const
{
    QVariantMap map;
    for (auto it = m_arguments.begin(); it != m_arguments.end(); ++it)
        map.insert(it.key(), it.value().toVariant());
    return map;
}

void ScriptCommand::setScriptErrorNumber(int number)
{
    // Number and text are stored under separate locks. Both must be set before resumeExecution,
    // which takes them together.
    std::lock_guard guard(m_wait->lock);
    m_wait->error.number = number;
}

void ScriptCommand::setScriptErrorString(const QString& text)
{
    std::lock_guard guard(m_wait->lock);
    // Text alone does not make an error: resumeExecution ignores it while the number is 0.
    m_wait->error.message = text;
}

int ScriptCommand::scriptErrorNumber() const
{
    std::lock_guard guard(m_wait->lock);
    return m_wait->error.number;
}

QString ScriptCommand::scriptErrorString() const
{
    std::lock_guard guard(m_wait->lock);
    return m_wait->error.message;
}

// The flag has no lock, so it belongs to the thread that runs the handler.
void ScriptCommand::suspendExecution() { m_suspended = true; }

void ScriptCommand::resumeExecution(const ScriptValue& result)
{
    ScriptError error;
    {
        // The error is taken out and cleared in one step, and the inner scope releases the lock
        // before fulfil is called.
        std::lock_guard guard(m_wait->lock);
        error = m_wait->error;
        m_wait->error = {};
    }
    // A handler may set just a number and gets the standard text for it.
    if (error.number != 0 && error.message.isEmpty())
        error.message = ScriptError::defaultMessage(error.number);
    // The number decides: text with number 0 is dropped and the command succeeds.
    if (error.number == 0)
        error = {};
    // False means the wait is already over, so the result is lost. The error taken out above goes
    // back, unless another was stored in the meantime.
    if (!m_wait->fulfil(result, error)) {
        std::lock_guard guard(m_wait->lock);
        if (m_wait->error.isNull())
            m_wait->error = error;  // keep what the waiter may still read
        qInfo().noquote() << QStringLiteral("Script command “%1” resumed after its wait ended; dropped.").arg(term());
    }
}

ScriptValue ScriptCommand::performDefaultImplementation()
{
    // Both pointers are used below, so this check has to come first.
    if (!m_receiver || !m_application)
        throw ScriptException(ScriptErrorNumber::notUnderstood,
                              QStringLiteral("The “%1” message has no receiver.").arg(term()));
    const ScriptHandler handler = m_application->handlers().handler(m_receiver->className(), term());
    if (!handler) {
        // Some receivers have no specifier; the message then names them by class.
        const auto specifier = m_receiver->objectSpecifier();
        throw ScriptException(ScriptErrorNumber::notUnderstood,
                              QStringLiteral("%1 doesn’t understand the “%2” message.")
                                  .arg(specifier ? specifier->text() : m_receiver->className(), term()));
    }
    return handler(*this);
}

namespace {
// A value as script text in the application's own terms, so that a recorded
// command reads (and runs) as written: objects by their canonical specifier
// with the dictionary's terms (the model names its containers by key),
// files as POSIX files.
QString scriptText(const ScriptValue& v, const ScriptDictionary* dictionary, int depth = 0)
{
    // Deep or self-containing values end in the plain display form, which
    // bounds itself.
    constexpr int maximumDepth = 32;
    // Cases that cannot be written in the application's terms break out to the display form at the
    // end.
    switch (v.kind()) {
    case ScriptValue::Kind::Object:
        // Without a dictionary the specifier keeps its own key names.
        if (const auto specifier = v.specifier())
            return (dictionary ? specifier->withTerms(*dictionary) : specifier)->text();
        break;
    case ScriptValue::Kind::File: return QStringLiteral("POSIX file ") + appleScriptQuoted(v.string());
    case ScriptValue::Kind::List:
        // Levels 0 to 31 are written out here; a list at depth 32 uses the display form. Records
        // share the same counter.
        if (depth < maximumDepth) {
            QStringList parts;
            for (const auto& item : *v.listData())
                parts << scriptText(item, dictionary, depth + 1);
            return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
        }
        break;
    case ScriptValue::Kind::Record:
        if (depth < maximumDepth) {
            QStringList parts;
            for (const auto& f : *v.recordData()) {
                // The label written in the script wins, then the dictionary's term for the key,
                // then the bare key.
                QString label = f.label.isEmpty() ? f.key : f.label;
                if (dictionary && f.label.isEmpty())
                    if (const QString term = dictionary->termForKey(f.key, false); !term.isEmpty())
                        label = term;
                parts << label + QLatin1Char(':') + scriptText(*f.value, dictionary, depth + 1);
            }
            return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
        }
        break;
    default: break;
    }
    return v.displayString();
}
}

QString ScriptCommand::description() const
{
    // Without an application there is no dictionary, and scriptText then falls back to keys.
    const ScriptDictionary* dictionary = m_application ? m_application->dictionary() : nullptr;
    QString text = term();
    // `make` carries its class as the direct value; it reads `make new <class>`.
    const ScriptParameterDef* newClass = m_definition ? m_definition->parameter(QStringLiteral("new")) : nullptr;
    const bool classAsNew = newClass && m_direct.kind() == ScriptValue::Kind::Class;
    if (classAsNew)
        text += QStringLiteral(" new ") + m_direct.string();
    else if (!m_direct.isMissing())
        text += QLatin1Char(' ') + scriptText(m_direct, dictionary);
    if (m_definition) {
        // Walking the definition and not the argument hash gives the parameters a fixed order, so
        // the same command reads the same each time. An argument the definition does not list is
        // left out.
        for (const auto& p : m_definition->parameters) {
            // The class was already written after "new" above, so this parameter must not appear a
            // second time.
            if (classAsNew && &p == newClass)
                continue;
            const auto it = m_arguments.find(p.key);
            if (it != m_arguments.end())
                text += QLatin1Char(' ') + p.term + QLatin1Char(' ') + scriptText(*it, dictionary);
        }
    }
    return text;
}
