// 1,000 opens and closes of an inspector content from a row of the kit in
// the window's popover (a new content each time, as every opener makes),
// beside a QDialog holding the same widgets shown and hidden, in one run.
// Offscreen unless told otherwise.
#include "platform/audiodevice/AudioHardware.h"
#include "platform/ui/PopoverButton.h"
#include "platform/ui/UiClock.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/popovers/LayerPopoverContent.h"
#include "project/popovers/PopoverRowView.h"
#include "project/window/FrameView.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QDialog>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <functional>

namespace {

constexpr int kOpens = 1000;

using Configure = std::function<void(ViewController&)>;

class Row : public PopoverRowView {
public:
    Row(QWidget* parent, QString className, Configure configure, Configure clear)
        : PopoverRowView(parent), m_className(std::move(className)), m_configure(std::move(configure)),
          m_clear(std::move(clear))
    {
    }
    void openPopover() override { showContent(m_className, m_configure); }

protected:
    void clearPopoverContent(ViewController& content) override { m_clear(content); }

private:
    QString m_className;
    Configure m_configure;
    Configure m_clear;
};

struct Window {
    std::shared_ptr<Document> document = Document::document();
    std::shared_ptr<WindowController> window;
    Window()
    {
        DocumentController::shared().addDocument(document);
        window = std::shared_ptr<WindowController>(new WindowController);
        document->addWindowController(window);
        window->show();
        QCoreApplication::processEvents();
    }
    ~Window() { document->close(); }
};

// The popover opened and closed by its row's button; each open paints the
// popover's widgets (grab: the overlay's window below is not counted, as
// the dialog's screen below is not).
void openAndClose(benchmark::State& state, Window& w, Row& row)
{
    Popover& popover = *w.window->popover();
    for (auto _ : state)
        for (int n = 0; n < kOpens; ++n) {
            row.popoverButton()->click();
            benchmark::DoNotOptimize(popover.frameWidget()->grab());
            row.popoverButton()->click();
            QCoreApplication::processEvents();
        }
}

// The same content's widgets in a dialog made once, shown, painted, hidden.
void showAndHide(benchmark::State& state, ViewController& content)
{
    QDialog dialog;
    auto* column = new QVBoxLayout(&dialog);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(content.view());
    for (auto _ : state)
        for (int n = 0; n < kOpens; ++n) {
            dialog.show();
            benchmark::DoNotOptimize(dialog.grab());
            dialog.hide();
            QCoreApplication::processEvents();
        }
}

LayerPtr benchLayer(Window& w)
{
    auto workspace = w.document->currentWorkspace();
    auto layer = Layer::layer();
    layer->setName(QStringLiteral("Voice"));
    workspace->insertLayers({layer}, IndexSet(workspace->countOfLayers()));
    return layer;
}

void BM_LayerPopover(benchmark::State& state)
{
    Window w;
    LayerPtr layer = benchLayer(w);
    auto* row = new Row(
        w.window->contentView(), QStringLiteral("LayerPopoverContent"),
        [&](ViewController& content) {
            auto& c = static_cast<LayerPopoverContent&>(content);
            c.setDocument(w.document);
            c.setWorkspace(w.document->currentWorkspace());
            c.setLayer(layer);
        },
        [](ViewController& content) {
            auto& c = static_cast<LayerPopoverContent&>(content);
            c.setLayer(nullptr);
            c.setWorkspace(nullptr);
            c.setDocument(nullptr);
        });
    // Where the layers pane's rows sit: the popover opens over the content area.
    row->setGeometry(40, 300, 200, 22);
    row->show();
    openAndClose(state, w, *row);
}
BENCHMARK(BM_LayerPopover)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_LayerDialog(benchmark::State& state)
{
    Window w;
    LayerPtr layer = benchLayer(w);
    auto content = std::dynamic_pointer_cast<LayerPopoverContent>(ViewController::create(QStringLiteral("LayerPopoverContent")));
    content->setDocument(w.document);
    content->setWorkspace(w.document->currentWorkspace());
    content->setLayer(layer);
    showAndHide(state, *content);
    content->view()->setParent(nullptr);
}
BENCHMARK(BM_LayerDialog)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    AudioHardware::setPortAudioEnabled(false);
    UiClock::setDurationsZeroed(true);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
