#include "platform/foundation/Allocator.h"
#include "project/shell/interface/QBLApplication.h"
#include "project/shell/interface/SingleInstance.h"
#include "project/shell/preferences/OnlineAccounts.h"
#include "project/shell/preferences/PreferencesWindowController.h"

#include <dlfcn.h>

#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    keepFreedMemoryForReuse();
    // Runs after the destructors of everything made later.
    std::atexit([] { QBLApplication::noteQuitStep("exit"); });
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    arguments = SingleInstance::normalizedArguments(arguments);

    // A later start hands its files and URLs to the running program; the
    // lock keeps two starts from both serving.
    SingleInstance instance;
    instance.lock();
    switch (instance.forward(arguments)) {
    case SingleInstance::Forward::Delivered:
        return 0;
    case SingleInstance::Forward::Failed:
        return 1;
    case SingleInstance::Forward::NoInstance:
        break;
    }

    // The font configuration loads meanwhile (fontconfig, which Qt brings,
    // reads and parses its files: several milliseconds); the window's first
    // font finds it loaded.
    std::thread fonts([] {
        if (const auto init = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "FcInit")))
            init();
    });
    QBLApplication application(argc, argv);
    instance.listen([&application](const QStringList& forwarded) { application.handleArguments(forwarded); });
    instance.release();
    PreferencesWindowController::install();
    OnlineAccounts::install();
    freeMemoryAfterExit();
    const int result = application.run(arguments);
    fonts.join();
    return result;
}
