// The program as it starts and quits: the order of the start-up steps, the
// documents it opens, scripts against the running program, and the steps
// of quitting (with MIDI on the loopback, and with MIDI off).

#include "platform/foundation/UserDefaults.h"
#include "platform/midi/MIDILoopback.h"
#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptCommand.h"
#include "platform/scripting/ScriptingEnvironment.h"
#include "project/shell/ApplicationScripting.h"
#include "project/core/QBLMIDIController.h"
#include "project/document/DocumentBase.h"
#include "project/document/DocumentController.h"
#include "project/shell/interface/ApplicationDelegate.h"
#include "project/window/WindowController.h"
#include "project/shell/interface/QBLApplication.h"

#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cstdio>
#include <cstdlib>

#include "ShellTestSupport.h"

// Compares only the beginning of the trace, because other tests in the same process may have added
// steps after the launch.
TEST(Startup, StepsRunInOrder)
{
    launchOnce();
    const QStringList expected = {"init", "registerDefaults", "musicFolder", "srandom", "urlHandler", "dataFolder", "scripting",
                                  "documentController", "loadDefaultCommands", "buildMainMenu", "effectsDatabase",
                                  "colors", "shapes", "actions", "scriptsMenu", "windowMenu", "outputDevice", "midi",
                                  "dropbox", "loadCommandEquivalents", "soundCloud", "launched", "openDocuments"};
    QStringList trace = QBLApplication::instance()->trace();
    // Cuts the trace to the 23 expected steps. With a shorter trace std::min keeps the iterator
    // inside the list, and the comparison then fails on the missing steps.
    trace.erase(trace.begin() + std::min<qsizetype>(trace.size(), expected.size()), trace.end());
    EXPECT_EQ(trace, expected);
    // MIDI was enabled for this launch (see launchOnce).
    EXPECT_TRUE(QBLMIDIController::isRunning());
}

TEST(Startup, LaunchOpensAWindowWithTheMenus)
{
    launchOnce();
    QBLApplication* app = QBLApplication::instance();
    ASSERT_FALSE(DocumentController::shared().orderedDocuments().isEmpty());
    const auto document = DocumentController::shared().orderedDocuments().first();
    ASSERT_EQ(document->windowControllers().size(), 1);
    auto* window = dynamic_cast<WindowController*>(document->windowControllers().first().get());
    ASSERT_NE(window, nullptr);
    // "[*]" is Qt's placeholder for the mark of a modified window; windowTitle() returns it
    // unreplaced.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Untitled[*]"));
    const QList<QAction*> menus = window->menuBar()->actions();
    ASSERT_EQ(menus.size(), app->mainMenu().size());
    EXPECT_EQ(menus.at(1)->text(), QStringLiteral("File"));
    ASSERT_NE(app->windowsMenu(), nullptr);
    EXPECT_EQ(app->windowsMenu()->title(), QStringLiteral("Window"));
    // Shortcuts are text in the menu, never a key sequence on the item.
    for (QAction* item : app->mainMenu().at(1)->actions()) {
        // Qt draws the text after a tab in the shortcut column without registering a key for it.
        EXPECT_TRUE(item->shortcut().isEmpty());
        if (item->text().startsWith(QStringLiteral("Save\t"))) {
            EXPECT_EQ(item->text(), QStringLiteral("Save\tCtrl+S"));
        }
    }
    // The Window menu lists the open windows.
    emit app->windowsMenu()->aboutToShow();
    // Read only after aboutToShow, which is emitted by hand since no menu is really opened here.
    QStringList titles;
    for (QAction* item : app->windowsMenu()->actions())
        titles << item->text();
    EXPECT_TRUE(titles.contains(QStringLiteral("Untitled")));
}

TEST(Startup, ScriptsCountAndMakeDocumentsInTheRunningProgram)
{
    launchOnce();
    // Counts are compared with this one, not with fixed numbers, as the tests share one
    // application and its documents.
    const qsizetype before = DocumentController::shared().orderedDocuments().size();
    ScriptError error;
    EXPECT_EQ(Script("count documents").execute(&error).toInteger(), before);
    Script("make new document").execute(&error);
    EXPECT_EQ(error.number, 0) << error.message.toStdString();
    EXPECT_EQ(Script("number of documents").execute(&error).toInteger(), before + 1);
    // The new document is expected at the front of the ordered list; it is also the one closed
    // below, which restores the earlier count.
    const auto front = DocumentController::shared().orderedDocuments().first();
    ASSERT_EQ(front->windowControllers().size(), 1);
    EXPECT_TRUE(dynamic_cast<QWidget*>(front->windowControllers().first().get())->isVisible());
    front->close();
    processEventsFor(0);
}

TEST(Startup, FilesGivenAtStartOpenInPlaceOfTheUntitledDocument)
{
    launchOnce();
    ApplicationDelegate* delegate = QBLApplication::instance()->delegate();
    for (const auto& document : DocumentController::shared().orderedDocuments())
        document->close();
    processEventsFor(0);
    ASSERT_TRUE(DocumentController::shared().autosavedUntitledDocuments().isEmpty());
    delegate->setOpensFilesAtLaunch(true);
    // Called directly, a second time after the real launch, with no document open: with the flag
    // set the list has to stay empty, and without it exactly one document appears.
    delegate->applicationDidFinishLaunching();
    EXPECT_TRUE(DocumentController::shared().orderedDocuments().isEmpty());
    delegate->setOpensFilesAtLaunch(false);
    delegate->applicationDidFinishLaunching();
    // The untitled document stays, as after the launch the other tests expect.
    ASSERT_EQ(DocumentController::shared().orderedDocuments().size(), 1);
}

namespace {

// Returns void because a failing ASSERT leaves by a plain return; the caller then learns of it
// through HasFailure(). It ends the application's shared state, so it must not run in the process
// of the other tests.
void quitEndsWaitsMidiAndTheDatabaseAlsoWithMidiOff()
{
    launchOnce();
    QBLApplication* app = QBLApplication::instance();
    int databaseShutdowns = 0;
    // The hook refers to a local variable, so it is cleared before the function ends.
    ApplicationDelegate::hooks().shutdownEffectsDatabase = [&] { ++databaseShutdowns; };
    ASSERT_TRUE(QBLMIDIController::isRunning());

    // A script waits on a command nobody resumes, and a device keeps sending
    // MIDI while the program quits: the wait ends with -128 and the input
    // thread never touches a controller that is gone.
    std::shared_ptr<ScriptCommand> waiting;
    // Keeping a shared pointer holds the suspended command alive and tells the wait below that the
    // script has got this far.
    ScriptHandlers::shared().registerHandler(ApplicationScripting::staticClassName(), QStringLiteral("add"),
                                             [&](ScriptCommand& command) {
                                                 command.suspendExecution();
                                                 waiting = command.shared_from_this();
                                                 return ScriptValue();
                                             });
    // Zero means the completion has not run. A script that ends without an error is stored as 1,
    // so it cannot be taken for one still waiting.
    std::atomic<int> scriptError{0};
    Script("add 1 to 2").executeAsynchronously(
        [&](const ScriptValue&, const ScriptError& error) { scriptError = error.number ? error.number : 1; });
    struct Counter : QBLMIDIReceiver {
        // Atomic because messages are counted on the input thread while this one reads the count.
        std::atomic<int> messages{0};
        void midiInput(QBLMIDIEndpoint*, const QBLMIDIMessageRef&) override { ++messages; }
    } counter;
    const int device = MIDILoopback::addDevice(QStringLiteral("Keyboard"));
    MIDILoopback::addPort(device, QStringLiteral("Keyboard Out"), true, false);
    // Both have to be there before quitting: the suspended script, and an endpoint for the
    // receiver to be added to.
    waitUntil([&] { return waiting && QBLMIDIController::sharedController()->physicalInputs()->countOfEndpoints() > 0; });
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(QBLMIDIController::sharedController()->physicalInputs()->addReceiver(&counter));
    std::atomic<bool> sending{true};
    std::thread keyboard([&] {
        while (sending)
            MIDILoopback::deliver(MIDILoopback::endpoint(device, 0), {QByteArray::fromHex("903c40")});
    });
    // Quitting starts only once a message has come through, so input is known to be flowing when
    // terminate() runs.
    while (counter.messages == 0)
        processEventsFor(1);
    // The result is checked only further down: an ASSERT returning from here would destroy a
    // thread not yet joined, which ends the process.
    const bool quit = app->terminate();
    sending = false;
    keyboard.join();
    // After the join no new message is sent, so this waits just for those under way. It has to
    // happen before counter goes out of scope.
    MIDILoopback::waitForDeliveries();
    waitUntil([&] { return scriptError != 0; });
    EXPECT_EQ(scriptError, -128);
    waiting.reset();
    // Replaces the handler, which refers to the local variable waiting, with an empty one.
    ScriptHandlers::shared().registerHandler(ApplicationScripting::staticClassName(), QStringLiteral("add"), {});
    MIDILoopback::removeDevice(device);
    ASSERT_TRUE(quit);
    const QStringList quitSteps = {"cancelScripts", "midiShutdown", "databaseShutdown"};
    // The last three entries are compared, so nothing may be traced after the database shutdown.
    EXPECT_EQ(app->trace().mid(app->trace().size() - 3), quitSteps);
    EXPECT_FALSE(QBLMIDIController::isRunning());
    EXPECT_EQ(databaseShutdowns, 1);
    EXPECT_TRUE(DocumentController::shared().orderedDocuments().isEmpty());
    // MIDI off: the same steps.
    ASSERT_TRUE(app->terminate());
    // The second quit has to trace all three steps again although MIDI no longer runs, and brings
    // the database count to 2.
    EXPECT_EQ(app->trace().mid(app->trace().size() - 3), quitSteps);
    EXPECT_EQ(databaseShutdowns, 2);
    ApplicationDelegate::hooks().shutdownEffectsDatabase = {};
}

}  // namespace

// Quitting ends what every other test uses (scripts, MIDI, the documents), so
// it runs in a process of its own.
TEST(Startup, QuitEndsWaitsMidiAndTheDatabaseAlsoWithMidiOff)
{
    // In this style the child starts the test program afresh and runs only this test, instead of
    // going on from a fork of a process that has threads. It therefore makes a launch of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit skips static destructors and does not flush stdout, so failure messages have to be
    // flushed before it. The exit code carries the outcome to the parent: 0 only when no check
    // failed.
    EXPECT_EXIT(
        {
            quitEndsWaitsMidiAndTheDatabaseAlsoWithMidiOff();
            std::fflush(stdout);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
