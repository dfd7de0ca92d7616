// Test entry point of the application shell: the application object itself
// (its notify() dispatches keys), on the offscreen platform with the null
// audio device and the MIDI loopback. Home and the XDG folders point into a
// temporary folder, as in TestMain.cpp (or into SONAVEL_TEST_HOME).
#include "project/shell/interface/QBLApplication.h"
#include "tests/support/TestFonts.h"
#include "tests/support/TestHome.h"

#include <QFile>
#include <QFont>

#include <gtest/gtest.h>

namespace {

// The offscreen platform's screen is 800 x 600 unless told otherwise, and
// the program fits a first window to its screen: the tests get a screen the
// size of a desktop's, so windows open at their own size.
QByteArray offscreenDesktop(const QByteArray& folder)
{
    QFile file(QFile::decodeName(folder) + QStringLiteral("/offscreen-screen.json"));
    if (folder.isEmpty() || !file.open(QIODevice::WriteOnly))
        return "offscreen";
    file.write(R"({"screens": [{"name": "OffscreenScreen", "x": 0, "y": 0, "width": 1920, "height": 1200,)"
               R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    return "offscreen:configfile=" + QFile::encodeName(file.fileName());
}

}  // namespace

int main(int argc, char** argv)
{
    const TestHome home;
    pinTestFonts();
    // The effects database scans plug-ins: none of the system's, only those
    // a test that runs itself again gives its child.
    if (const QByteArray given = qgetenv("SONAVEL_TEST_LV2_PATH"); !given.isEmpty())
        qputenv("LV2_PATH", given);
    else if (!home.root().isEmpty())
        qputenv("LV2_PATH", home.root() + "/.lv2");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen")
        qputenv("QT_QPA_PLATFORM", offscreenDesktop(home.root()));
    qputenv("SONAVEL_AUDIO_BACKEND", "null");
    qputenv("SONAVEL_MIDI_BACKEND", "loopback");
    QBLApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
