#pragma once
// The one launch of the application the tests share, and helpers.

#include "platform/foundation/UserDefaults.h"
#include "project/shell/interface/ApplicationDelegate.h"
#include "project/shell/interface/QBLApplication.h"
#include "tests/support/EventLoopWait.h"

#include <QCoreApplication>

inline void launchOnce()
{
    static const bool launched = [] {
        UserDefaults::standard().setValue(QStringLiteral("midiEnabled"), true);
        QBLApplication::instance()->finishLaunching();
        return true;
    }();
    (void)launched;
}

