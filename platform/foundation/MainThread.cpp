#include "platform/foundation/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// Work for the main thread passes through this mutex-guarded queue, and an
// eventfd wakes the main loop: nothing crosses threads through Qt's event
// queue, whose locks the thread sanitizer cannot see.
class MainThreadInbox {
public:
    // Made on the main thread with the application object; null before.
    static MainThreadInbox* shared() { return s_shared.load(std::memory_order_acquire); }

    static void create()
    {
        if (!shared() && QThread::currentThread() == QCoreApplication::instance()->thread())
            s_shared.store(new MainThreadInbox, std::memory_order_release);
    }

    void post(std::function<void()> function)
    {
        {
            const std::lock_guard lock(m_lock);
            m_work.push_back(std::move(function));
        }
        const quint64 one = 1;
        while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

private:
    MainThreadInbox() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_notifier(m_fd, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this] { drain(); });
    }

    // Re-entered when a function runs a nested event loop; each takes its
    // own item, so none runs twice.
    void drain()
    {
        quint64 count = 0;
        while (::read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
        }
        for (;;) {
            std::function<void()> next;
            {
                const std::lock_guard lock(m_lock);
                if (m_work.empty())
                    return;
                next = std::move(m_work.front());
                m_work.pop_front();
            }
            next();
        }
    }

    static inline std::atomic<MainThreadInbox*> s_shared{nullptr};
    int m_fd;
    QSocketNotifier m_notifier;
    std::mutex m_lock;
    std::deque<std::function<void()>> m_work;
};

void createMainThreadInbox() { MainThreadInbox::create(); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(createMainThreadInbox)

bool isMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void dispatchToMainThread(std::function<void()> function)
{
    if (!function)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        function();
        return;
    }
    if (MainThreadInbox* inbox = MainThreadInbox::shared())
        inbox->post(std::move(function));
    else
        QMetaObject::invokeMethod(app, std::move(function), Qt::QueuedConnection);
}

void dispatchToMainThreadSync(std::function<void()> function)
{
    if (!function)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        function();
        return;
    }
    // A wait of our own rather than a blocking queued connection, for the
    // same reason as the inbox.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    dispatchToMainThread([&] {
        function();
        const std::lock_guard lock(mutex);
        done = true;
        finished.notify_one();
    });
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
}
