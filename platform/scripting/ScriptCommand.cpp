#include "platform/scripting/ScriptCommand.h"

#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptThreading.h"
#include "platform/scripting/ScriptableObject.h"
#include "platform/scripting/ScriptingEnvironment.h"

#include <QDebug>

QBL_REGISTER_CLASS(ScriptCommand, RegisteredObject);

ScriptCommand::ScriptCommand() : m_wait(std::make_shared<ScriptWaitState>()) {}

ScriptCommand::~ScriptCommand() = default;

void ScriptCommand::configure(const ScriptCommandDef* definition, ScriptApplication* application,
                              std::shared_ptr<ScriptableObject> receiver, ScriptValue direct, QHash<QString, ScriptValue> arguments)
{
    m_definition = definition;
    m_application = application;
    m_receiver = std::move(receiver);
    m_direct = std::move(direct);
    m_arguments = std::move(arguments);
}

std::vector<std::shared_ptr<ScriptableObject>> ScriptCommand::directObjects() const
{
    std::vector<std::shared_ptr<ScriptableObject>> objects;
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
    std::lock_guard guard(m_wait->lock);
    m_wait->error.number = number;
}

void ScriptCommand::setScriptErrorString(const QString& text)
{
    std::lock_guard guard(m_wait->lock);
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

void ScriptCommand::suspendExecution() { m_suspended = true; }

void ScriptCommand::resumeExecution(const ScriptValue& result)
{
    ScriptError error;
    {
        std::lock_guard guard(m_wait->lock);
        error = m_wait->error;
        m_wait->error = {};
    }
    if (error.number != 0 && error.message.isEmpty())
        error.message = ScriptError::defaultMessage(error.number);
    if (error.number == 0)
        error = {};
    if (!m_wait->fulfil(result, error)) {
        std::lock_guard guard(m_wait->lock);
        if (m_wait->error.isNull())
            m_wait->error = error;  // keep what the waiter may still read
        qInfo().noquote() << QStringLiteral("Script command “%1” resumed after its wait ended; dropped.").arg(term());
    }
}

ScriptValue ScriptCommand::performDefaultImplementation()
{
    if (!m_receiver || !m_application)
        throw ScriptException(ScriptErrorNumber::notUnderstood,
                              QStringLiteral("The “%1” message has no receiver.").arg(term()));
    const ScriptHandler handler = m_application->handlers().handler(m_receiver->className(), term());
    if (!handler) {
        const auto specifier = m_receiver->objectSpecifier();
        throw ScriptException(ScriptErrorNumber::notUnderstood,
                              QStringLiteral("%1 doesn’t understand the “%2” message.")
                                  .arg(specifier ? specifier->text() : m_receiver->className(), term()));
    }
    return handler(*this);
}

QString ScriptCommand::description() const
{
    QString text = term();
    if (!m_direct.isMissing())
        text += QLatin1Char(' ') + m_direct.displayString();
    if (m_definition) {
        for (const auto& p : m_definition->parameters) {
            const auto it = m_arguments.find(p.key);
            if (it != m_arguments.end())
                text += QLatin1Char(' ') + p.term + QLatin1Char(' ') + it->displayString();
        }
    }
    return text;
}
