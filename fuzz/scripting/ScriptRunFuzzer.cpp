// Random scripts compiled and run against the scripting tests' object model:
// every run ends with a result or a script error, never a crash. A fresh
// model per input keeps each input reproducible on its own. Scripts that run
// past their time are cancelled (-128), as quitting the application would,
// so a hostile loop ends; a run that ignores the cancellation shows up as a
// libFuzzer timeout.

#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptThreading.h"
#include "fuzz/support/ScriptWatchdog.h"
#include "tests/platform/scripting/TestModel.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

using Watchdog = ScriptWatchdog;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Long texts only slow the run down; what they would find, short ones find.
    if (size > 4096)
        return 0;
    static Watchdog* watchdog = new Watchdog;
    TestModel model;
    model.environment.setLogHook([](const QString&) {});
    Script::Options options;
    options.environment = &model.environment;
    options.defaultTimeout = 0.05;
    Script script(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)), options);
    watchdog->arm(std::chrono::milliseconds(250));
    PlatformError error;
    (void)script.executeSynchronously(&error);
    watchdog->disarm();
    return 0;
}
