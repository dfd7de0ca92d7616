// Test entry point of the application shell: the application object itself
// (its notify() dispatches keys), on the offscreen platform with the null
// audio device and the MIDI loopback. Home and the XDG folders point into a
// temporary folder, as in TestMain.cpp (or into SONAVEL_TEST_HOME).
#include "project/shell/interface/QBLApplication.h"

#include <QDir>
#include <QFont>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/sonavel-test-home-XXXXXX"));
    // A test that starts this program as its child names the home the child
    // leaves its files in.
    const QByteArray given = qgetenv("SONAVEL_TEST_HOME");
    if (!given.isEmpty() || home.isValid()) {
        const QByteArray root = given.isEmpty() ? QFile::encodeName(home.path()) : given;
        qputenv("HOME", root);
        qputenv("XDG_CONFIG_HOME", root + "/.config");
        qputenv("XDG_DATA_HOME", root + "/.local/share");
        qputenv("XDG_CACHE_HOME", root + "/.cache");
        qputenv("XDG_MUSIC_DIR", root + "/Music");
        // The effects database scans plug-ins: none of the system's.
        qputenv("LV2_PATH", root + "/.lv2");
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SONAVEL_AUDIO_BACKEND", "null");
    qputenv("SONAVEL_MIDI_BACKEND", "loopback");
    QBLApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
