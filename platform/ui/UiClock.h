#pragma once
// The one clock of the interface: animations, opacity transitions, periodic
// tracking events and event replays all read it and schedule on it, so a test
// that injects a manual clock controls every moving part at once.

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>

class UiClock {
public:
    using TimerId = quint64;

    virtual ~UiClock();

    // Seconds on this clock's own time line.
    virtual double now() const = 0;

    // Calls `fire` at now() + delay, then every `period` seconds (0: once).
    // Timers due at the same time fire in the order they were started.
    TimerId startTimer(double delay, double period, std::function<void()> fire);
    void stopTimer(TimerId id);
    bool isTimerActive(TimerId id) const { return m_timers.count(id) != 0; }
    // How many timers run (an idle interface runs none).
    std::size_t activeTimerCount() const { return m_timers.size(); }

    // The system clock unless a test or replay installed another one.
    static UiClock& shared();
    // Does not take ownership; nullptr restores the system clock.
    static void setShared(UiClock* clock);

    // One switch for tests and for users who turn motion off: every
    // animation and transition takes no time.
    static bool durationsZeroed();
    static void setDurationsZeroed(bool zeroed);

protected:
    // Runs every timer due at or before `time`, earliest first; a timer that
    // is due again before `time` fires again. now() must already be `time`.
    void fireTimersUpTo(double time);
    // The earliest due time, or a negative value when no timer runs.
    double nextDueTime() const;
    // Called whenever the earliest due time may have changed.
    virtual void scheduleChanged() {}

private:
    struct Timer {
        double due;
        double period;
        quint64 order;
        std::shared_ptr<std::function<void()>> fire;
    };
    std::map<TimerId, Timer> m_timers;
    TimerId m_nextId = 1;
    quint64 m_nextOrder = 0;
};
