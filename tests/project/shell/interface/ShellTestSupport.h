#pragma once
// The one launch of the application the tests share, and helpers.

#include "platform/foundation/UserDefaults.h"
#include "project/shell/interface/ApplicationDelegate.h"
#include "project/shell/interface/QBLApplication.h"
#include "tests/support/EventLoopWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>

inline void launchOnce()
{
    static const bool launched = [] {
        UserDefaults::standard().setValue(QStringLiteral("midiEnabled"), true);
        QBLApplication::instance()->finishLaunching();
        return true;
    }();
    (void)launched;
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
