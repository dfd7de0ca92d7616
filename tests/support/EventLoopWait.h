#pragma once
// Waiting for what another thread or the event loop will do.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>

#include <chrono>
#include <functional>
#include <thread>

// Runs the event loop until `done` holds. The bound only turns a hang into a
// failure: on a loaded machine any shorter one, or a count of turns, runs out
// before the work it waits for.
inline bool waitUntil(const std::function<bool()>& done, int milliseconds = 20000)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Leaves the core to the thread being waited for on a busy machine.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Lets queued calls run; only before checking that something did not
// happen, as what is awaited may take longer on a busy machine.
inline void processEventsFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (timer.elapsed() < milliseconds);
}
