#pragma once
// Waiting in scripts: a command executed on the main thread for a script on
// another thread, and a suspended command waiting for its resumption (a
// nested event loop without user input on the main thread, a condition
// variable elsewhere). At shutdown every wait is released with -128.

#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptValue.h"

#include <QPointer>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
// when already there. Script errors thrown inside reach the caller. The
// function may use the caller's stack: when the wait ends early (shutdown),
// a call not yet started is withdrawn and a running one is waited for
// before the error reaches the caller.
void runOnMainThread(const std::function<void()>& function);
// Releases every wait with -128 and refuses new ones (application quit).
void cancelAllWaits();
// Lets waits happen again (tests that quit and start over).
void resetCancellation();
bool isMainThread();
bool isCancelled();
}

// The script threads: plain threads fed from a mutex-guarded queue, started
// on demand up to a maximum. A task starts at once while fewer tasks than
// that run: scripts may wait hours for a render, and the next one must not
// wait behind them.
class ScriptThreadPool {
public:
    explicit ScriptThreadPool(int maximumThreads);
    // Runs what was queued, then ends the threads.
    ~ScriptThreadPool();
    // Four threads, kept for the life of the process.
    static ScriptThreadPool& shared();

    void start(std::function<void()> task);
    // Nothing queued and nothing running (fuzzers that wait for scripts).
    bool isIdle();

private:
    void work();

    const int m_maximum;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    int m_idle = 0;
    bool m_stopping = false;
};
