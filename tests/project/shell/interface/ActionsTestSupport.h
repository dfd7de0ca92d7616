#pragma once
// What the action, menu and URL tests share: alerts answered by the test,
// log lines collected, scripts run against the scripting tests' model.

#include "platform/ui/AlertPresenter.h"
#include "project/shell/interface/Action.h"

#include "../../../platform/scripting/TestModel.h"
#include "ShellTestSupport.h"

#include <QStringList>

#include <functional>
#include <mutex>

// Records alerts; answers each at once with `answer` (a button index) when
// it is set, else keeps the completion for the test.
class TestAlerts : public AlertPresenter {
public:
    explicit TestAlerts(int answer = -1) : answer(answer) { AlertPresenter::setShared(this); }
    ~TestAlerts() override { AlertPresenter::setShared(nullptr); }
    void present(const Alert& alert, QWidget*, std::function<void(int)> completion) override
    {
        alerts.append(alert);
        if (answer >= 0)
            completion(NSAlertFirstButtonReturn + answer);
        else
            pending.append(std::move(completion));
    }
    int answer;
    QList<Alert> alerts;
    QList<std::function<void(int)>> pending;
};

// Log lines while it lives, script threads' lines included (read `lines`
// directly only once no script runs).
class LogCapture {
public:
    LogCapture() { m_previous = qInstallMessageHandler(&LogCapture::handler); current() = this; }
    ~LogCapture()
    {
        {
            std::lock_guard guard(lock());
            current() = nullptr;
        }
        qInstallMessageHandler(m_previous);
    }
    bool contains(const QString& text) const
    {
        std::lock_guard guard(lock());
        for (const QString& line : lines)
            if (line.contains(text))
                return true;
        return false;
    }
    QStringList lines;

private:
    static LogCapture*& current()
    {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static std::mutex& lock()
    {
        static std::mutex mutex;
        return mutex;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        std::lock_guard guard(lock());
        if (current())
            current()->lines.append(message);
    }
    QtMessageHandler m_previous = nullptr;
};

// A fresh test model that action scripts and the shell's generated scripts
// run in while it lives.
class ModelScope {
public:
    ModelScope() : m_previous(Action::setScriptingEnvironment(&model.environment)) { TestModel::clearCalls(); }
    ~ModelScope()
    {
        Action::setScriptingEnvironment(m_previous);
        TestModel::clearCalls();
    }
    TestModel model;

private:
    ScriptingEnvironment* m_previous;
};

inline bool calledWith(const QString& term)
{
    for (const TestCall& call : TestModel::calls())
        if (call.term == term)
            return true;
    return false;
}
