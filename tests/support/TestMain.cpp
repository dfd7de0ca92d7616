// Test entry point: a QCoreApplication exists (main thread, event loop for
// queued calls and per-turn undo groups), but no display is needed. Home and
// the XDG folders point into a temporary folder, so tests never read or write
// the user's own settings, support folder or music folder.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/sonavel-test-home-XXXXXX"));
    if (home.isValid()) {
        const QByteArray root = QFile::encodeName(home.path());
        qputenv("HOME", root);
        qputenv("XDG_CONFIG_HOME", root + "/.config");
        qputenv("XDG_DATA_HOME", root + "/.local/share");
        qputenv("XDG_CACHE_HOME", root + "/.cache");
        qputenv("XDG_MUSIC_DIR", root + "/Music");
    }
    // Notifications and other bus traffic never reach the user's session; a
    // test that wants a bus starts its own and says so.
    if (qgetenv("SONAVEL_TEST_SESSION_BUS") != "1")
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
