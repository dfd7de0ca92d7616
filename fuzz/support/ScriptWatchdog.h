#pragma once
// A watchdog for fuzz targets that run scripts: a run past its budget is
// cancelled (-128), as quitting the application would, so a hostile loop
// ends; a run that ignores the cancellation shows up as a libFuzzer timeout.

#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptThreading.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Cancels every script once the armed run is past its deadline.
class ScriptWatchdog {
public:
    using Clock = std::chrono::steady_clock;

    ScriptWatchdog() { std::thread([this] { watch(); }).detach(); }
    void arm(Clock::duration budget)
    {
        std::lock_guard guard(m_lock);
        m_deadline = Clock::now() + budget;
        m_armed = true;
        m_wake.notify_one();
    }
    void disarm()
    {
        std::lock_guard guard(m_lock);
        m_armed = false;
        if (m_fired)
            ScriptThreading::resetCancellation();
        m_fired = false;
    }

private:
    void watch()
    {
        std::unique_lock guard(m_lock);
        for (;;) {
            if (!m_armed || m_fired)
                m_wake.wait(guard);
            else if (Clock::now() < m_deadline)
                m_wake.wait_until(guard, m_deadline);
            else {
                m_fired = true;
                Script::cancelAllWaits();
            }
        }
    }
    std::mutex m_lock;
    std::condition_variable m_wake;
    Clock::time_point m_deadline;
    bool m_armed = false;
    bool m_fired = false;
};
