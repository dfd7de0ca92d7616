#pragma once
// A command as its handler sees it: the evaluated direct parameter and
// arguments by key, the receiver, an error number and text to report, and
// suspension: a handler that waits for a job suspends the command and returns;
// whoever finishes the job resumes it (from any thread, once).

#include "platform/foundation/ClassRegistry.h"
#include "platform/scripting/ScriptDictionary.h"
#include "platform/scripting/ScriptValue.h"

#include <QHash>
#include <QVariantMap>

#include <memory>
#include <vector>

class ScriptableObject;
class ScriptApplication;
struct ScriptWaitState;

class ScriptCommand : public RegisteredObject, public std::enable_shared_from_this<ScriptCommand> {
public:
    QBL_CLASS(ScriptCommand)
    ScriptCommand();
    ~ScriptCommand() override;

    const ScriptCommandDef* definition() const { return m_definition; }
    QString term() const { return m_definition ? m_definition->term : QString(); }
    ScriptApplication* application() const { return m_application; }

    // The object the command is sent to (none for command classes).
    std::shared_ptr<ScriptableObject> receiver() const { return m_receiver; }
    ScriptValue directParameter() const { return m_direct; }
    // The objects the direct parameter names, lists flattened in order.
    std::vector<std::shared_ptr<ScriptableObject>> directObjects() const;
    bool hasArgument(const QString& key) const { return m_arguments.contains(key); }
    ScriptValue argument(const QString& key) const { return m_arguments.value(key); }
    const QHash<QString, ScriptValue>& arguments() const { return m_arguments; }
    // Arguments as the model takes them (objects as ScriptableObjectPtr,
    // files as QUrl, enumerators as their value text).
    QVariantMap evaluatedArguments() const;

    void setScriptErrorNumber(int number);
    void setScriptErrorString(const QString& text);
    int scriptErrorNumber() const;
    QString scriptErrorString() const;

    // Called by the handler while it runs (main thread): the script waits for
    // resumeExecution after the handler returns.
    void suspendExecution();
    bool isSuspended() const { return m_suspended; }
    // Any thread, at most once; later calls (or calls after the wait timed
    // out) are dropped with a log line. An error number set before reaches
    // the script as that error.
    void resumeExecution(const ScriptValue& result = {});

    // Command classes override this; the default runs the handler registered
    // for the receiver's class and this command's term (-1708 without one).
    virtual ScriptValue performDefaultImplementation();

    // "render workspace 1 of document 1 as type AIFF …", for the recording hook.
    QString description() const;

    // Engine side.
    void configure(const ScriptCommandDef* definition, ScriptApplication* application,
                   std::shared_ptr<ScriptableObject> receiver, ScriptValue direct, QHash<QString, ScriptValue> arguments);
    const std::shared_ptr<ScriptWaitState>& waitState() const { return m_wait; }

private:
    const ScriptCommandDef* m_definition = nullptr;
    ScriptApplication* m_application = nullptr;
    std::shared_ptr<ScriptableObject> m_receiver;
    ScriptValue m_direct;
    QHash<QString, ScriptValue> m_arguments;
    bool m_suspended = false;
    std::shared_ptr<ScriptWaitState> m_wait;
};
