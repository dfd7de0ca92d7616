#include "platform/ui/FirstWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <utility>
#include <vector>

namespace {

// A window that never becomes exposed (started minimised, a window manager
// that holds it back) still lets the queue run.
constexpr int longestWaitMilliseconds = 1000;

struct Waiting {
    bool bound = false;
    QPointer<QObject> context;
    std::function<void()> work;
};

struct State {
    bool launching = false;
    std::vector<Waiting> queue;
    QPointer<QObject> watcher;
};

State& state()
{
    static State s;
    return s;
}

void runQueue()
{
    State& s = state();
    if (!s.launching)
        return;
    s.launching = false;
    delete s.watcher.data();
    // Work may queue more; it runs at once now.
    const auto queue = std::exchange(s.queue, {});
    for (const auto& waiting : queue)
        if (!waiting.bound || waiting.context)
            waiting.work();
}

// Sees every window's first exposure; the queue runs on the next turn, after
// the exposed window has painted.
class ExposeWatcher final : public QObject {
public:
    ExposeWatcher() : QObject(QCoreApplication::instance())
    {
        QCoreApplication::instance()->installEventFilter(this);
        QTimer::singleShot(longestWaitMilliseconds, this, &ExposeWatcher::later);
    }
    ~ExposeWatcher() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && !m_seen)
            if (auto* window = qobject_cast<QWindow*>(watched); window && window->isExposed()) {
                m_seen = true;
                later();
            }
        return false;
    }

private:
    void later() { QTimer::singleShot(0, QCoreApplication::instance(), runQueue); }

    bool m_seen = false;
};

bool windowWaitsToBeShown()
{
    const auto windows = QGuiApplication::topLevelWindows();
    bool waiting = false;
    for (const QWindow* window : windows) {
        if (!window->isVisible())
            continue;
        if (window->isExposed())
            return false;
        waiting = true;
    }
    return waiting;
}

}  // namespace

namespace FirstWindow {

void beginLaunch()
{
    state().launching = true;
}

void loopStarted()
{
    State& s = state();
    if (!s.launching || s.watcher)
        return;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && windowWaitsToBeShown())
        s.watcher = new ExposeWatcher;
    else
        QTimer::singleShot(0, QCoreApplication::instance(), runQueue);
}

bool isLaunching()
{
    return state().launching;
}

void afterShown(QObject* context, std::function<void()> work)
{
    State& s = state();
    if (!s.launching) {
        work();
        return;
    }
    s.queue.push_back({context != nullptr, context, std::move(work)});
}

void enableClearButton(QLineEdit* field)
{
    afterShown(field, [field] { field->setClearButtonEnabled(true); });
}

}  // namespace FirstWindow
