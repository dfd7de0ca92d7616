// Test entry point for interface tests: a QApplication on the offscreen
// platform (no display needed) with DejaVu Sans as the application font and
// only the build's own fonts (TestFonts.h), so drawn text matches the
// reference images on every machine. Home and the XDG
// folders point into a temporary folder, as in TestMain.cpp.
#include "tests/support/TestFonts.h"
#include "tests/support/TestHome.h"

#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const TestHome home;
    pinTestFonts();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
