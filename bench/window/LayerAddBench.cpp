// The new-layer command repeated 400 times on a document whose window is
// shown (offscreen, null audio device), each add followed by the event
// loop's pending work. Prints the processor time of the main thread and of
// the whole process per add around the 10th, 50th, 100th, 200th and 400th
// add (the median of the five adds ending there), and the 400th over the
// 10th (goal: at most 1.5).
//
//   bench_layer_add [adds]   (default 400)

#include "platform/audiodevice/AudioHardware.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/Workspace.h"
#include "project/window/WindowController.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Cost {
    double thread = 0;
    double process = 0;
};

Cost medianAround(const std::vector<Cost>& costs, size_t n)
{
    const size_t first = n >= 5 ? n - 5 : 0;
    std::vector<double> thread, process;
    for (size_t k = first; k < n && k < costs.size(); ++k) {
        thread.push_back(costs[k].thread);
        process.push_back(costs[k].process);
    }
    if (thread.empty())
        return {};
    std::nth_element(thread.begin(), thread.begin() + qsizetype(thread.size() / 2), thread.end());
    std::nth_element(process.begin(), process.begin() + qsizetype(process.size() / 2), process.end());
    return {thread[thread.size() / 2], process[process.size() / 2]};
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    const size_t adds = argc > 1 ? size_t(std::max(10, std::atoi(argv[1]))) : 400;
    PlaybackDefaults::registerDefaults();
    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->show();
    QCoreApplication::processEvents();

    std::vector<Cost> costs;
    for (size_t k = 0; k < adds; ++k) {
        const double thread = cpuSeconds(CLOCK_THREAD_CPUTIME_ID), process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        document->newLayer();
        QCoreApplication::processEvents();
        costs.push_back({cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread, cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process});
    }
    std::printf("| add | main thread ms | process ms |\n|---|---|---|\n");
    for (size_t n : {size_t(10), size_t(50), size_t(100), size_t(200), adds}) {
        if (n > adds)
            continue;
        const Cost c = medianAround(costs, n);
        std::printf("| %zu | %.2f | %.2f |\n", n, c.thread * 1e3, c.process * 1e3);
    }
    const Cost first = medianAround(costs, 10), last = medianAround(costs, adds);
    std::printf("add %zu over add 10: %.2f main thread, %.2f process\n", adds, last.thread / first.thread,
                last.process / first.process);
    document->close();
    return 0;
}
