// Test entry point of the application shell: the application object itself
// (its notify() dispatches keys), on the offscreen platform with the null
// audio device and the MIDI loopback. Home and the XDG folders point into a
// temporary folder, as in TestMain.cpp (or into SONAVEL_TEST_HOME).
#include "project/shell/interface/QBLApplication.h"
#include "tests/support/TestFonts.h"
#include "tests/support/TestHome.h"

#include <QFont>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const TestHome home;
    pinTestFonts();
    // The effects database scans plug-ins: none of the system's.
    if (!home.root().isEmpty())
        qputenv("LV2_PATH", home.root() + "/.lv2");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SONAVEL_AUDIO_BACKEND", "null");
    qputenv("SONAVEL_MIDI_BACKEND", "loopback");
    QBLApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
