#include "platform/ui/FirstWindow.h"

#include "platform/ui/Sheets.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

// A window that never becomes exposed (started minimised, a window manager
// that holds it back) still lets the queue run once the loop has been free
// this long without a window shown or exposed.
constexpr int longestWaitMilliseconds = 1000;

struct Waiting {
    bool bound = false;
    QPointer<QObject> context;
    std::function<void()> work;
};

struct State {
    bool launching = false;
    bool checkPosted = false;
    bool running = false;  // the queue runs, a piece a turn
    bool settling = false;  // a check found nothing waiting; one more comes
    std::vector<Waiting> queue;
    QPointer<QObject> watcher;
};

State& state()
{
    static State s;
    return s;
}

// One piece a turn: input come meanwhile (a click on the window just
// painted) is answered between them, not after all of them. Work queued
// meanwhile runs after what waits before it.
void runNext()
{
    State& s = state();
    if (s.queue.empty()) {
        s.launching = s.running = false;
        return;
    }
    const Waiting waiting = std::move(s.queue.front());
    s.queue.erase(s.queue.begin());
    if (!waiting.bound || waiting.context)
        waiting.work();
    QTimer::singleShot(0, QCoreApplication::instance(), runNext);
}

void runQueue()
{
    State& s = state();
    if (!s.launching || s.running)
        return;
    s.running = true;
    s.settling = false;
    delete s.watcher.data();
    runNext();
}

// A shown window not exposed yet: its first paint comes when the window
// system exposes it, and the queue's work would hold that paint back (an
// alert opened over a document's window stayed black for as long).
// A sheet over a window not painted yet opens after that paint: it is
// waited for as well.
bool windowWaitsToBeShown()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const auto windows = QGuiApplication::topLevelWindows();
    return sheetsWaitForFirstPaint()
           || std::any_of(windows.begin(), windows.end(),
                          [](const QWindow* window) { return window->isVisible() && !window->isExposed(); });
}

void check();

// On a turn of its own: after the window just exposed has painted, and
// after what the turns before showed (a document's window, then its alert).
void postCheck()
{
    State& s = state();
    if (s.checkPosted)
        return;
    s.checkPosted = true;
    QTimer::singleShot(0, QCoreApplication::instance(), check);
}

// Sees windows shown and exposed while the queue waits for them.
class ExposeWatcher final : public QObject {
public:
    ExposeWatcher() : QObject(QCoreApplication::instance())
    {
        QCoreApplication::instance()->installEventFilter(this);
        m_fallback.setSingleShot(true);
        m_fallback.setInterval(longestWaitMilliseconds);
        connect(&m_fallback, &QTimer::timeout, this, &ExposeWatcher::fallback);
        restart();
    }
    ~ExposeWatcher() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() == QEvent::Expose || event->type() == QEvent::Show) && watched->isWindowType()) {
            restart();
            postCheck();
        }
        return false;
    }

private:
    void restart()
    {
        m_fallback.start();
        m_clock.start();
    }
    // A timeout long overdue means the loop was busy (a window's first
    // paint can take seconds in a slow build), not that a window is held
    // back: it waits another round. Else the queue runs a turn later, after
    // window events already come in (an exposure behind the busy loop).
    void fallback()
    {
        if (m_clock.elapsed() > 2 * longestWaitMilliseconds)
            restart();
        else
            QTimer::singleShot(0, QCoreApplication::instance(), runQueue);
    }

    QTimer m_fallback;
    QElapsedTimer m_clock;
};

void check()
{
    State& s = state();
    s.checkPosted = false;
    if (!s.launching || s.running)
        return;
    if (!windowWaitsToBeShown()) {
        // Once more a turn later: what was queued before this check (the
        // alert of a window exposed meanwhile) has begun by then, and may
        // have shown a window of its own.
        if (!std::exchange(s.settling, true)) {
            postCheck();
            return;
        }
        runQueue();
        return;
    }
    s.settling = false;
    if (!s.watcher)
        s.watcher = new ExposeWatcher;
}

}  // namespace

namespace FirstWindow {

void beginLaunch()
{
    state().launching = true;
    state().settling = false;
}

void loopStarted()
{
    // A turn later: the windows the start opens (its files' documents come
    // a turn after the loop starts) are shown by then.
    if (state().launching)
        postCheck();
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
    if (!field->text().isEmpty()) {
        field->setClearButtonEnabled(true);
        return;
    }
    auto first = std::make_shared<QMetaObject::Connection>();
    *first = QObject::connect(field, &QLineEdit::textChanged, field, [field, first](const QString& text) {
        if (text.isEmpty())
            return;
        QObject::disconnect(*first);
        field->setClearButtonEnabled(true);
    });
}

}  // namespace FirstWindow
