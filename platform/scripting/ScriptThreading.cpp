#include "platform/scripting/ScriptThreading.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QThread>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <deque>
#include <chrono>
#include <set>

namespace {
std::atomic<bool> s_cancelled{false};

// Work for the main thread passes through this mutex-guarded queue, and an
// eventfd wakes the main loop: nothing crosses threads through Qt's event
// queue, whose locks the thread sanitizer cannot see.
class MainThreadInbox : public QObject {
    Q_OBJECT
public:
    // Created on the main thread (ScriptThreading::prepare, or the first
    // use there); a first use elsewhere asks the main thread to create it.
    static MainThreadInbox& shared()
    {
        static MainThreadInbox* inbox = [] {
            MainThreadInbox* created = nullptr;
            if (ScriptThreading::isMainThread())
                created = new MainThreadInbox;
            else
                QMetaObject::invokeMethod(QCoreApplication::instance(), [&created] { created = new MainThreadInbox; },
                                          Qt::BlockingQueuedConnection);
            return created;
        }();
        return *inbox;
    }

    void post(std::function<void()> function)
    {
        {
            std::lock_guard lock(m_lock);
            m_work.push_back(std::move(function));
        }
        const quint64 one = 1;
        while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

private:
    MainThreadInbox()
        : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_notifier(m_fd, QSocketNotifier::Read, this)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, &MainThreadInbox::drain);
    }

    void drain()
    {
        quint64 count = 0;
        while (::read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
        }
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(m_lock);
                if (m_work.empty())
                    return;
                next = std::move(m_work.front());
                m_work.pop_front();
            }
            next();
        }
    }

    int m_fd;
    QSocketNotifier m_notifier;
    std::mutex m_lock;
    std::deque<std::function<void()>> m_work;
};

std::mutex s_registryLock;
std::set<ScriptWaitState*> s_waits;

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
            MainThreadInbox::shared().post([weak] {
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
    auto state = std::make_shared<ScriptWaitState>();
    MainThreadInbox::shared().post([state, function] {
        ScriptError error;
        try {
            function();
        } catch (const ScriptException& e) {
            error = e.error;
        } catch (...) {
            // Anything else a model method throws fails the command, not the program.
            error = {ScriptErrorNumber::handlerFailed, ScriptError::defaultMessage(ScriptErrorNumber::handlerFailed)};
        }
        state->fulfil({}, error);
    });
    // Commands take as long as they take on the main thread; only shutdown
    // releases this wait.
    state->wait(1.0e6);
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

void ScriptThreading::prepare()
{
    if (QCoreApplication::instance())
        MainThreadInbox::shared();
}

#include "ScriptThreading.moc"
