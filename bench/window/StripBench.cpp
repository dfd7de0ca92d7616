// The workspaces strip with 30 workspaces laid out again and painted at 100
// widths, beside a QTabBar holding the same tabs resized and painted the
// same way, in one run. Offscreen unless told otherwise.
#include "platform/audiodevice/AudioHardware.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Workspace.h"
#include "project/window/WindowController.h"
#include "project/window/WorkspacesArea.h"

#include <QApplication>
#include <QTabBar>

#include <benchmark/benchmark.h>

namespace {

constexpr int kWidths = 100;
constexpr int kWorkspaces = 30;

// Widths stay between 600 and 1999 and jump at each step: 600, 637, 674, then back to 606 at i =
// 38. As 37 and 1400 share no factor, no width repeats within the 500 calls of a benchmark.
int widthAt(int i) { return 600 + (i * 37) % 1400; }

void BM_WorkspacesStrip(benchmark::State& state)
{
    auto document = Document::document();
    // Starts at 1 because the new document is taken to hold one workspace already, which makes 30
    // with those added here.
    for (int i = 1; i < kWorkspaces; ++i) {
        auto workspace = Workspace::workspace();
        workspace->setName(QStringLiteral("Workspace %1").arg(i + 1));
        document->insertWorkspaces({workspace}, IndexSet(document->countOfWorkspaces()));
    }
    auto window = std::shared_ptr<WindowController>(new WindowController);
    document->addWindowController(window);
    auto* area = static_cast<WorkspacesArea*>(window->workspacesArea().get());
    QWidget* strip = area->view();
    // Without a parent the strip is a window of its own, so the main window's layout no longer
    // sets its size. Changing the parent hides a widget, hence the show that follows.
    strip->setParent(nullptr);
    strip->show();
    QCoreApplication::processEvents();
    int i = 0;
    for (auto _ : state)
        for (int n = 0; n < kWidths; ++n) {
            strip->resize(widthAt(i++), 24);  // the frame change lays the tabs out again
            area->areaView()->commit();
            strip->repaint();
        }
    document->close();
}
// One iteration is a full pass over 100 widths, so the reported time is for 100 layouts and
// paints, not one.
BENCHMARK(BM_WorkspacesStrip)->Iterations(5)->Unit(benchmark::kMillisecond);

// The resize and repaint follow the same width sequence as the strip, with i also running on
// across iterations.
void BM_QTabBar(benchmark::State& state)
{
    QTabBar bar;
    bar.setExpanding(false);
    bar.setUsesScrollButtons(true);
    bar.setTabsClosable(true);
    bar.setMovable(true);
    for (int t = 0; t < kWorkspaces; ++t)
        bar.addTab(QStringLiteral("Workspace %1").arg(t + 1));
    bar.show();
    QCoreApplication::processEvents();
    int i = 0;
    for (auto _ : state)
        for (int n = 0; n < kWidths; ++n) {
            bar.resize(widthAt(i++), 24);
            bar.repaint();
        }
}
BENCHMARK(BM_QTabBar)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
