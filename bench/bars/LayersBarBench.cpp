// The layers bar of a window over 200 layers laid out at 100 widths (each
// layout drawn), with one layer renamed per width; beside a QHBoxLayout of
// 200 QToolButtons whose names QFontMetrics::elidedText cuts to the same
// 172-point limit, given the same widths and renames, in one run.
// Offscreen unless told otherwise.
#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/UndoManager.h"
#include "project/bars/LayersBar.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/window/ContentArea.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// With kWidths below kLayers, the i % kLayers in both loops never wraps: layers 0 to 99 are
// renamed and 100 to 199 keep "take 0". Raising kWidths above 200 would rename some layers twice
// in one pass.
constexpr int kLayers = 200;
constexpr int kWidths = 100;

QString nameOf(int n, int round) { return QStringLiteral("Layer %1 take %2").arg(n).arg(round); }
// Steps by 137 modulo 2400, so the widths stay within 300 to 2699 and jump about instead of
// growing: i = 0 gives 300, 1 gives 437, 17 gives 2629 and 18 wraps to 366. 137 and 2400 share no
// factor, so no width repeats within a pass.
int widthAt(int i) { return 300 + (i * 137) % 2400; }

struct Window {
    std::shared_ptr<Document> document = Document::document();
    std::shared_ptr<WindowController> window;
    LayersBar* bar = nullptr;
    std::shared_ptr<Workspace> workspace;
    Window()
    {
        workspace = document->currentWorkspace();
        // Registration goes off before the first insert, so neither the setup nor the timed
        // renames pile up undo records.
        workspace->undoManager()->disableUndoRegistration();
        QList<LayerPtr> layers;
        for (int n = 0; n < kLayers; ++n) {
            auto layer = Layer::layer();
            layer->setName(nameOf(n, 0));
            layers.append(layer);
        }
        workspace->insertLayers(layers, IndexSet(IndexSet::Range{0, IndexSet::Index(kLayers)}));
        DocumentController::shared().addDocument(document);
        window = std::shared_ptr<WindowController>(new WindowController);
        document->addWindowController(window);
        window->resize(1200, 700);
        window->show();
        QCoreApplication::processEvents();
        // Stays null if the cast fails; layersBar() tests for that before it uses the view. The
        // pointer does not own the bar, so it must not outlive the window.
        bar = dynamic_cast<LayersBar*>(window->contentArea()->layersBar().get());
    }
    ~Window()
    {
        document->close();
        window.reset();
    }
};

void layersBar(benchmark::State& state)
{
    Window w;
    if (!w.bar) {
        state.SkipWithError("no layers bar");
        return;
    }
    QWidget* view = w.bar->view();
    int round = 0;
    for (auto _ : state) {
        // Rounds start at 1 because the setup names are round 0; every timed rename therefore
        // changes the text.
        ++round;
        for (int i = 0; i < kWidths; ++i) {
            w.workspace->objectInLayersAtIndex(i % kLayers)->setName(nameOf(i, round));
            view->resize(widthAt(i), 22);
            w.bar->updateLayout();
            // repaint() draws before it returns, where update() would merge the hundred requests
            // into fewer draws. One benchmark iteration thus covers 100 renames, layouts and
            // draws.
            view->repaint();
        }
    }
}

void toolButtons(benchmark::State& state)
{
    QWidget strip;
    // QWidget::repaint() does nothing on a hidden widget, so the strip has to be shown; this
    // attribute lets show() count without putting a window on the screen.
    strip.setAttribute(Qt::WA_DontShowOnScreen);
    auto* row = new QHBoxLayout(&strip);
    row->setContentsMargins(4, 0, 0, 0);
    row->setSpacing(4);
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPointSizeF(11);
    const QFontMetrics metrics(font);
    QList<QToolButton*> buttons;
    auto setName = [&](QToolButton* button, const QString& name) {
        // Must measure with the font the buttons get, or the cut falls at another width. The 12
        // taken off leaves 160 for the text itself, and the tooltip keeps the full name.
        button->setText(metrics.elidedText(name, Qt::ElideRight, 172 - 12));
        button->setToolTip(name);
    };
    for (int n = 0; n < kLayers; ++n) {
        auto* button = new QToolButton(&strip);
        button->setFont(font);
        setName(button, nameOf(n, 0));
        row->addWidget(button);
        buttons.append(button);
    }
    row->addStretch(1);
    strip.resize(1200, 22);
    strip.show();
    QCoreApplication::processEvents();
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int i = 0; i < kWidths; ++i) {
            setName(buttons[i % kLayers], nameOf(i, round));
            strip.resize(widthAt(i), 22);
            // A resize or a new text only marks the layout for later work; activating it here
            // places the buttons before the repaint instead of in a later event.
            row->activate();
            strip.repaint();
        }
    }
}

}  // namespace

BENCHMARK(layersBar)->Unit(benchmark::kMillisecond);
BENCHMARK(toolButtons)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The platform plugin is chosen while QApplication is constructed, so the default has to be in
    // the environment before that. A value set by the user wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
