#pragma once
// Waiting in scripts: a command executed on the main thread for a script on
// another thread, and a suspended command waiting for its resumption (a
// nested event loop without user input on the main thread, a condition
// variable elsewhere). At shutdown every wait is released with -128.

#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptValue.h"

#include <QPointer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QEventLoop;

struct ScriptWaitState : std::enable_shared_from_this<ScriptWaitState> {
    enum class State { Pending, Resumed, TimedOut, Cancelled };
    std::mutex lock;
    std::condition_variable condition;
    State state = State::Pending;
    ScriptValue result;
    ScriptError error;
    QPointer<QEventLoop> loop;

    // Fulfils a pending wait; false when it was already over.
    bool fulfil(const ScriptValue& value, const ScriptError& error);
    // Waits up to `seconds`; throws -1712 on expiry and -128 at shutdown.
    ScriptValue wait(double seconds);
};

namespace ScriptThreading {
// Runs `function` on the main thread and returns when it is done; at once
// when already there. Script errors thrown inside reach the caller.
void runOnMainThread(const std::function<void()>& function);
// Releases every wait with -128 and refuses new ones (application quit).
void cancelAllWaits();
// Lets waits happen again (tests that quit and start over).
void resetCancellation();
bool isMainThread();
bool isCancelled();
}
