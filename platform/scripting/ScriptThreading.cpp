#include "platform/scripting/ScriptThreading.h"

#include "platform/foundation/MainThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <set>

namespace {
std::atomic<bool> s_cancelled{false};

// Never destroyed: a script thread still waiting when the program exits
// unregisters after static destructors have run.
std::mutex& s_registryLock = *new std::mutex;
std::set<ScriptWaitState*>& s_waits = *new std::set<ScriptWaitState*>;

struct Registration {
    ScriptWaitState* state;
    explicit Registration(ScriptWaitState* s) : state(s)
    {
        std::lock_guard lock(s_registryLock);
        s_waits.insert(state);
    }
    ~Registration()
    {
        std::lock_guard lock(s_registryLock);
        s_waits.erase(state);
    }
};

ScriptError cancelledError() { return {ScriptErrorNumber::userCancelled, ScriptError::defaultMessage(ScriptErrorNumber::userCancelled)}; }
}

// Without an application object there is no main loop: the caller's thread
// counts as the main thread (benchmarks, tools).
bool ScriptThreading::isMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

bool ScriptWaitState::fulfil(const ScriptValue& value, const ScriptError& e)
{
    std::lock_guard guard(lock);
    if (state != State::Pending)
        return false;
    state = State::Resumed;
    result = value;
    error = e;
    condition.notify_all();
    if (loop) {
        if (ScriptThreading::isMainThread()) {
            loop->quit();
        } else {
            // The waiter clears `loop` under the lock before the loop goes.
            std::weak_ptr<ScriptWaitState> weak = weak_from_this();
            dispatchToMainThread([weak] {
                if (auto self = weak.lock()) {
                    std::lock_guard guard(self->lock);
                    if (self->loop)
                        self->loop->quit();
                }
            });
        }
    }
    return true;
}

ScriptValue ScriptWaitState::wait(double seconds)
{
    Registration registration(this);
    if (s_cancelled)
        fulfil({}, cancelledError());
    if (ScriptThreading::isMainThread() && QCoreApplication::instance()) {
        QEventLoop eventLoop;
        {
            std::lock_guard guard(lock);
            if (state == State::Pending)
                loop = &eventLoop;
        }
        if (loop) {
            QTimer timer;
            timer.setSingleShot(true);
            QObject::connect(&timer, &QTimer::timeout, &eventLoop, [this, &eventLoop] {
                {
                    std::lock_guard guard(lock);
                    if (state == State::Pending) {
                        state = State::TimedOut;
                        error = {ScriptErrorNumber::timedOut, ScriptError::defaultMessage(ScriptErrorNumber::timedOut)};
                    }
                }
                eventLoop.quit();
            });
            timer.start(int(std::clamp(seconds, 0.0, 2.0e6) * 1000.0));
            eventLoop.exec(QEventLoop::ExcludeUserInputEvents);
            std::lock_guard guard(lock);
            loop = nullptr;
        }
    } else {
        std::unique_lock guard(lock);
        const auto deadline = std::chrono::steady_clock::now()
                            + std::chrono::milliseconds(qint64(std::clamp(seconds, 0.0, 2.0e6) * 1000.0));
        if (!condition.wait_until(guard, deadline, [this] { return state != State::Pending; })) {
            state = State::TimedOut;
            error = {ScriptErrorNumber::timedOut, ScriptError::defaultMessage(ScriptErrorNumber::timedOut)};
        }
    }
    std::lock_guard guard(lock);
    if (!error.isNull())
        throw ScriptException(error.number, error.message);
    return result;
}

void ScriptThreading::runOnMainThread(const std::function<void()>& function)
{
    if (isMainThread()) {
        function();
        return;
    }
    // The queued call refers to `function` and whatever it captured from
    // this thread's stack, so it never outlives this frame: a call still
    // queued when the wait ends is withdrawn, a running one is waited for.
    struct Call {
        enum class Phase { Queued, Running, Finished, Withdrawn };
        std::mutex lock;
        std::condition_variable finished;
        Phase phase = Phase::Queued;
    };
    auto state = std::make_shared<ScriptWaitState>();
    auto call = std::make_shared<Call>();
    const std::function<void()>* target = &function;
    dispatchToMainThread([state, call, target] {
        {
            std::lock_guard guard(call->lock);
            if (call->phase == Call::Phase::Withdrawn)
                return;
            call->phase = Call::Phase::Running;
        }
        ScriptError error;
        try {
            (*target)();
        } catch (const ScriptException& e) {
            error = e.error;
        } catch (...) {
            // Anything else a model method throws fails the command, not the program.
            error = {ScriptErrorNumber::handlerFailed, ScriptError::defaultMessage(ScriptErrorNumber::handlerFailed)};
        }
        {
            std::lock_guard guard(call->lock);
            call->phase = Call::Phase::Finished;
            call->finished.notify_all();
        }
        state->fulfil({}, error);
    });
    try {
        // Commands take as long as they take on the main thread; only shutdown
        // releases this wait.
        state->wait(1.0e6);
    } catch (...) {
        std::unique_lock guard(call->lock);
        if (call->phase == Call::Phase::Queued)
            call->phase = Call::Phase::Withdrawn;
        else
            call->finished.wait(guard, [&] { return call->phase == Call::Phase::Finished; });
        throw;
    }
}

void ScriptThreading::cancelAllWaits()
{
    s_cancelled = true;
    std::vector<ScriptWaitState*> waits;
    {
        std::lock_guard lock(s_registryLock);
        waits.assign(s_waits.begin(), s_waits.end());
        for (ScriptWaitState* state : waits)
            state->fulfil({}, cancelledError());
    }
}

void ScriptThreading::resetCancellation() { s_cancelled = false; }

bool ScriptThreading::isCancelled() { return s_cancelled; }

ScriptThreadPool::ScriptThreadPool(int maximumThreads) : m_maximum(std::max(1, maximumThreads)) {}

ScriptThreadPool::~ScriptThreadPool()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

ScriptThreadPool& ScriptThreadPool::shared()
{
    static ScriptThreadPool* pool = new ScriptThreadPool(4);
    return *pool;
}

void ScriptThreadPool::start(std::function<void()> task)
{
    std::lock_guard lock(m_lock);
    m_tasks.push_back(std::move(task));
    // An idle thread that was woken stays counted as idle until it takes its
    // task, so compare the waiting tasks with the idle threads, not the idle
    // threads with zero.
    if (qsizetype(m_tasks.size()) > m_idle && int(m_threads.size()) < m_maximum)
        m_threads.emplace_back([this] { work(); });
    m_wake.notify_one();
}

bool ScriptThreadPool::isIdle()
{
    std::lock_guard lock(m_lock);
    return m_tasks.empty() && m_idle == int(m_threads.size());
}

void ScriptThreadPool::work()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return !m_tasks.empty() || m_stopping; });
        --m_idle;
        if (m_tasks.empty())
            return;
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
}
