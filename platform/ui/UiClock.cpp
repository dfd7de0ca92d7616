/*
 * Keeps a set of timers and runs their callbacks in due order on a time line that a subclass
 * supplies. Starting or stopping a timer calls scheduleChanged(), where the system clock arms its
 * one QTimer for the earliest due time. When that fires, fireTimersUpTo() runs what is due and the
 * wake-up is armed again. shared() returns the installed clock if there is one, else a system
 * clock made on first use.
 */
#include "platform/ui/UiClock.h"

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <cmath>

namespace {

// Wall time since first use; one QTimer armed for the earliest due timer.
class SystemUiClock final : public UiClock {
public:
    SystemUiClock()
    {
        m_elapsed.start();
        m_wake.setSingleShot(true);
        m_wake.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_wake, &QTimer::timeout, [this] {
            fireTimersUpTo(now());
            // The wake-up is single-shot, and a repeating timer moves its due time without calling
            // scheduleChanged(), so it must be armed again here.
            scheduleChanged();
        });
    }
    double now() const override { return double(m_elapsed.nsecsElapsed()) / 1e9; }

protected:
    void scheduleChanged() override
    {
        const double due = nextDueTime();
        if (due < 0) {
            m_wake.stop();
            return;
        }
        const double wait = std::max(0.0, due - now());
        // Rounded up to whole milliseconds so the wake-up isn't set before the due time: a wait of
        // 0.0042 s becomes 5 ms, not 4.
        m_wake.start(int(std::ceil(wait * 1000.0)));
    }

private:
    QElapsedTimer m_elapsed;
    QTimer m_wake;
};

UiClock* s_installed = nullptr;
std::atomic<bool> s_zeroed{false};

} // namespace

UiClock::~UiClock() = default;

UiClock& UiClock::shared()
{
    if (s_installed)
        return *s_installed;
    static SystemUiClock* system = new SystemUiClock;  // lives as long as the application
    return *system;
}

// Timers and their ids belong to the clock that started them, so those already running stay on the
// old clock.
void UiClock::setShared(UiClock* clock) { s_installed = clock; }

bool UiClock::durationsZeroed() { return s_zeroed.load(); }
void UiClock::setDurationsZeroed(bool zeroed) { s_zeroed.store(zeroed); }

UiClock::TimerId UiClock::startTimer(double delay, double period, std::function<void()> fire)
{
    const TimerId id = m_nextId++;
    m_timers.emplace(id, Timer{now() + std::max(0.0, delay), std::max(0.0, period), m_nextOrder++,
                              std::make_shared<std::function<void()>>(std::move(fire))});
    scheduleChanged();
    return id;
}

void UiClock::stopTimer(TimerId id)
{
    // An unknown or already finished id erases nothing and leaves the schedule alone.
    if (m_timers.erase(id))
        scheduleChanged();
}

double UiClock::nextDueTime() const
{
    double best = -1;
    for (const auto& [id, t] : m_timers)
        if (best < 0 || t.due < best)
            best = t.due;
    return best;
}

void UiClock::fireTimersUpTo(double time)
{
    // Each pass searches the whole map again, because a callback may start or stop timers and so
    // invalidate a kept iterator.
    for (;;) {
        auto next = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (it->second.due > time + 1e-12)
                continue;
            if (next == m_timers.end() || it->second.due < next->second.due
                || (it->second.due == next->second.due && it->second.order < next->second.order))
                next = it;
        }
        if (next == m_timers.end())
            return;
        // Keep the callable alive: it may stop its own timer.
        const std::shared_ptr<std::function<void()>> fire = next->second.fire;
        // The timer is moved on or erased before its callback runs, so the callback sees the final
        // state. The next due time counts from the last one, not from now, so lateness doesn't add
        // up: due 1.0, period 0.5 and time 2.2 fires for 1.0, 1.5 and 2.0, then waits for 2.5.
        if (next->second.period > 0) {
            next->second.due += next->second.period;
            next->second.order = m_nextOrder++;
        } else {
            m_timers.erase(next);
        }
        (*fire)();
    }
}
