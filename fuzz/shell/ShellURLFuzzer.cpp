// Bytes as a "sonavel:" URL handed to the running program, every question
// answered Run (or Add): scripts run against the scripting tests' model and
// are cancelled when they run long; installed actions are removed again.

#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptThreading.h"
#include "platform/ui/AlertPresenter.h"
#include "project/shell/interface/ApplicationDelegate.h"
#include "project/shell/interface/QBLApplication.h"
#include "tests/platform/scripting/TestModel.h"

#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Cancels every script once the armed run is past its deadline.
class Watchdog {
public:
    Watchdog() { std::thread([this] { watch(); }).detach(); }
    void arm(Clock::duration budget)
    {
        std::lock_guard guard(m_lock);
        m_deadline = Clock::now() + budget;
        m_armed = true;
        m_wake.notify_one();
    }
    void disarm()
    {
        std::lock_guard guard(m_lock);
        m_armed = false;
        if (m_fired)
            ScriptThreading::resetCancellation();
        m_fired = false;
    }

private:
    void watch()
    {
        std::unique_lock guard(m_lock);
        for (;;) {
            if (!m_armed || m_fired)
                m_wake.wait(guard);
            else if (Clock::now() < m_deadline)
                m_wake.wait_until(guard, m_deadline);
            else {
                m_fired = true;
                Script::cancelAllWaits();
            }
        }
    }
    std::mutex m_lock;
    std::condition_variable m_wake;
    Clock::time_point m_deadline;
    bool m_armed = false;
    bool m_fired = false;
};

class Agree : public AlertPresenter {
public:
    void present(const Alert&, QWidget*, std::function<void(int)> completion) override
    {
        completion(NSAlertFirstButtonReturn);
    }
};

QBLApplication* g_application = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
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
    static char name[] = "fuzz_shell_url";
    static char* argv[] = {name, nullptr};
    g_application = new QBLApplication(argc, argv);
    g_application->setSupportFolder(home.path() + QStringLiteral("/support"));
    static Agree agree;
    AlertPresenter::setShared(&agree);
    g_application->delegate()->loadActions();
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    static Watchdog* watchdog = new Watchdog;
    TestModel model;
    const auto previous = Action::setScriptingEnvironment(&model.environment);
    watchdog->arm(std::chrono::milliseconds(250));
    g_application->getUrl(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    watchdog->disarm();
    ApplicationDelegate* delegate = g_application->delegate();
    QList<ActionPtr> custom;
    for (const auto& action : delegate->actions())
        if (action->isCustom())
            custom.append(action);
    delegate->removeCustomActions(custom);
    QCoreApplication::processEvents();
    Action::setScriptingEnvironment(previous);
    return 0;
}
