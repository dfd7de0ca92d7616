// The render sheet opened and stepped through its panes 100 times, beside a
// QWizard holding the same panes' widgets opened and stepped the same way,
// in one run. Slides take no time (as the wizard's pages), so both measure
// building, filling and showing. Offscreen unless told otherwise.
#include "platform/audiodevice/AudioHardware.h"
#include "platform/ui/UiClock.h"
#include "project/document/Document.h"
#include "project/document/Workspace.h"
#include "project/render/RenderPanel.h"
#include "project/render/RenderPane.h"

#include <QApplication>
#include <QDialog>
#include <QVBoxLayout>
#include <QWizard>

#include <benchmark/benchmark.h>

namespace {

constexpr int kOpenings = 100;

void BM_RenderSheet(benchmark::State& state)
{
    auto document = Document::document();
    for (auto _ : state)
        for (int n = 0; n < kOpenings; ++n) {
            auto panel = std::dynamic_pointer_cast<RenderPanel>(ViewController::create(QStringLiteral("RenderPanel")));
            panel->setWorkspace(document->currentWorkspace());
            panel->sheet()->show();
            QCoreApplication::processEvents();
            while (panel->currentPaneIndex() + 1 < panel->panes().size()) {
                panel->next();
                QCoreApplication::processEvents();
            }
            panel->cancel();
            panel->setWorkspace(nullptr);
        }
}
BENCHMARK(BM_RenderSheet)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_QWizard(benchmark::State& state)
{
    for (auto _ : state)
        for (int n = 0; n < kOpenings; ++n) {
            QWizard wizard;
            std::vector<std::shared_ptr<RenderPane>> panes;
            for (const QString& name : RenderPanel::paneClassNames()) {
                auto pane = std::dynamic_pointer_cast<RenderPane>(ViewController::create(name));
                if (!pane)
                    continue;
                auto* page = new QWizardPage;
                auto* layout = new QVBoxLayout(page);
                QWidget* view = pane->view();
                pane->paneWillAppear();
                layout->addWidget(view);
                wizard.addPage(page);
                panes.push_back(pane);
            }
            wizard.show();
            QCoreApplication::processEvents();
            for (std::size_t p = 1; p < panes.size(); ++p) {
                wizard.next();
                panes[p]->paneWillAppear();
                QCoreApplication::processEvents();
            }
            wizard.reject();
            // The pages hold the panes' views, which the panes own.
            for (const auto& pane : panes)
                pane->view()->setParent(nullptr);
        }
}
BENCHMARK(BM_QWizard)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    UiClock::setDurationsZeroed(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
