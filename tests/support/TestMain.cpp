// Test entry point: a QCoreApplication exists (main thread, event loop for
// queued calls and per-turn undo groups), but no display is needed.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
