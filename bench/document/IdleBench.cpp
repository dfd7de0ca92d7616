// What an idle program costs: a document whose one layer carries 0, 10 or
// 100 hosted effects, left alone on its event loop, beside a Qt hello-world
// (a window with a label) doing the same. Each runs in a child process
// (offscreen, null audio device); once it is ready the parent counts the
// processor ticks (1/100 s) the whole process and its main thread use over
// the period (goal: the hello-world's, that is none).
//
//   bench_idle [seconds]   (default 10)

#include "platform/foundation/UndoManager.h"
#include "project/document/Document.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/processors/APLParametricEQAudioProcessor.h"

#include "tests/project/transport/TransportTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The child: builds its subject, says so on `ready`, and idles until killed.
int idle(int argc, char** argv, int effects, int ready)
{
    QApplication application(argc, argv);
    std::unique_ptr<QLabel> hello;
    DocumentPtr document;
    if (effects < 0) {
        hello = std::make_unique<QLabel>(QStringLiteral("Hello"));
        hello->resize(640, 480);
        hello->show();
    } else {
        useNullDevicesOnly();
        document = Document::document();
        const auto workspace = document->currentWorkspace();
        workspace->undoManager()->disableUndoRegistration();
        auto layer = Layer::layer();
        workspace->insertLayers({layer}, IndexSet(0));
        for (int e = 0; e < effects; ++e) {
            auto effect = Effect::effect();
            effect->setProcessor(QBLAudioProcessor::create<APLParametricEQAudioProcessor>());
            layer->insertEffects({effect}, IndexSet(qsizetype(e)));
        }
    }
    QTimer::singleShot(0, [ready] {
        const char byte = 'r';
        if (::write(ready, &byte, 1) != 1)
            std::_Exit(1);
        ::close(ready);
    });
    return application.exec();
}

// utime + stime of a /proc stat file, in ticks.
long ticksOf(const std::string& path)
{
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Fields after the command: state is the 3rd; utime the 14th, stime the 15th.
    const char* p = text.c_str() + close + 2;
    long utime = 0, stime = 0;
    for (int field = 3; field <= 15 && *p; ++field) {
        if (field == 14)
            utime = std::strtol(p, nullptr, 10);
        if (field == 15)
            stime = std::strtol(p, nullptr, 10);
        p = std::strchr(p, ' ');
        if (!p)
            break;
        ++p;
    }
    return utime + stime;
}

struct Ticks {
    long process = -1;
    long mainThread = -1;
};

Ticks measure(const char* self, int effects, double seconds)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string count = std::to_string(effects);
        std::string readyFd = std::to_string(fds[1]);
        char* argv[] = {const_cast<char*>(self), const_cast<char*>("--idle-child"), count.data(), readyFd.data(), nullptr};
        ::execv(self, argv);
        std::_Exit(127);
    }
    ::close(fds[1]);
    char byte = 0;
    const bool ready = ::read(fds[0], &byte, 1) == 1;
    ::close(fds[0]);
    Ticks ticks;
    if (ready) {
        // Let start-up work (a scan, a first layout) finish first.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const std::string process = "/proc/" + std::to_string(pid) + "/stat";
        const std::string main = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat";
        const long p0 = ticksOf(process), m0 = ticksOf(main);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        ticks = {ticksOf(process) - p0, ticksOf(main) - m0};
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return ticks;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 4 && std::strcmp(argv[1], "--idle-child") == 0)
        return idle(1, argv, std::atoi(argv[2]), std::atoi(argv[3]));
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    std::printf("| subject | ticks per %g s, process | main thread |\n|---|---|---|\n", seconds);
    const struct {
        const char* name;
        int effects;
    } subjects[] = {{"Qt hello-world", -1}, {"document, 0 effects", 0}, {"document, 10 effects", 10},
                    {"document, 100 effects", 100}};
    for (const auto& subject : subjects) {
        const Ticks ticks = measure(argv[0], subject.effects, seconds);
        std::printf("| %s | %ld | %ld |\n", subject.name, ticks.process, ticks.mainThread);
        std::fflush(stdout);
    }
    return 0;
}
