#pragma once
// What the shell's fuzz targets share: one application with its support
// folder in a temporary home, every question answered yes, scripts run
// against the scripting tests' model and cancelled when they run long, and
// the custom actions an input installed removed again.

#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptThreading.h"
#include "platform/ui/AlertPresenter.h"
#include "project/shell/interface/ApplicationDelegate.h"
#include "project/shell/interface/QBLApplication.h"
#include "project/shell/interface/ShellUserInterface.h"
#include "fuzz/support/ScriptWatchdog.h"
#include "tests/platform/scripting/TestModel.h"

#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace shellfuzzing {

using Clock = std::chrono::steady_clock;

using Watchdog = ScriptWatchdog;

class Agree : public AlertPresenter {
public:
    void present(const Alert&, QWidget*, std::function<void(int)> completion) override
    {
        completion(NSAlertFirstButtonReturn);
    }
};

// The application, its actions loaded; made once.
inline QBLApplication* application(const char* programName)
{
    static QBLApplication* made = [programName] {
        static QTemporaryDir home;
        const QByteArray root = QFile::encodeName(home.path());
        qputenv("HOME", root);
        qputenv("XDG_CONFIG_HOME", root + "/.config");
        qputenv("XDG_DATA_HOME", root + "/.local/share");
        qputenv("XDG_MUSIC_DIR", root + "/Music");
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("SONAVEL_AUDIO_BACKEND", "null");
        qputenv("SONAVEL_MIDI_BACKEND", "loopback");
        static int argc = 1;
        static QByteArray name(programName);
        static char* argv[] = {name.data(), nullptr};
        auto* application = new QBLApplication(argc, argv);
        application->setSupportFolder(home.path() + QStringLiteral("/support"));
        static Agree agree;
        AlertPresenter::setShared(&agree);
        // Refusals are alerts at once, not held for a loop that never runs.
        ShellUserInterface::loopStarted();
        application->delegate()->loadActions();
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return application;
    }();
    return made;
}

// Runs `body` with a fresh model as the scripts' environment, then lets the
// scripts it started finish (cancelled after 250 ms) and removes the custom
// actions it installed.
template <typename Body>
void runWithModel(QBLApplication& application, Body body)
{
    static Watchdog* watchdog = new Watchdog;
    TestModel model;
    const auto previous = Action::setScriptingEnvironment(&model.environment);
    watchdog->arm(std::chrono::milliseconds(250));
    body();
    // Scripts on the pool run their commands through this thread's loop.
    while (!ScriptThreadPool::shared().isIdle())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    watchdog->disarm();
    ApplicationDelegate* delegate = application.delegate();
    QList<ActionPtr> custom;
    for (const auto& action : delegate->actions())
        if (action->isCustom())
            custom.append(action);
    delegate->removeCustomActions(custom);
    QCoreApplication::processEvents();
    Action::setScriptingEnvironment(previous);
}

}  // namespace shellfuzzing
