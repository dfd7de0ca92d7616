// Test entry point: a QCoreApplication exists (main thread, event loop for
// queued calls and per-turn undo groups), but no display is needed. Home and
// the XDG folders point into a temporary folder, so tests never read or write
// the user's own settings, support folder or music folder.
#include "tests/support/TestFonts.h"
#include "tests/support/TestHome.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const TestHome home;
    pinTestFonts();
    // Notifications and other bus traffic never reach the user's session; a
    // test that wants a bus starts its own and says so.
    if (qgetenv("SONAVEL_TEST_SESSION_BUS") != "1")
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
