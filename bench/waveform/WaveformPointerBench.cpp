// Pointer moves over the waveform: each move asks the layer tree what lies
// under the pointer, as the bar does to choose its cursor. A document of
// 5,000 edits on each of two channels and 20,000 labels beside one of 100
// edits and 100 labels, both generated here and shown offscreen; 1,000
// moves across the view per run. The two sides run interleaved, seven
// rounds by default; the program prints each round, the time per move and
// the ratio (large / small), minimum and median. BENCH_EDITS and
// BENCH_LABELS set the large document's counts.

#include "bench/waveform/WaveformBenchWindow.h"
#include "bench/support/Timing.h"

#include "platform/ui/GraphicsLayer.h"
#include "platform/foundation/UndoManager.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/waveform/WaveformViews.h"

#include <QApplication>

#include <cstdio>
#include <vector>

namespace {

constexpr int kMoves = 1000;

int envCount(const char* name, int fallback)
{
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariableIntValue(name) : fallback;
}

// Two stereo layers, the first current with `edits` edits of 1 s on each
// channel and `labels` labels; the view shows 60 s.
struct Side {
    std::shared_ptr<Document> document;
    std::shared_ptr<WindowController> window;
    WaveformBar* bar = nullptr;

    Side(int edits, int labels)
    {
        document = Document::document();
        DocumentController::shared().addDocument(document);
        document->undoManager()->disableUndoRegistration();
        const auto workspace = document->currentWorkspace();
        for (int l = 0; l < 2; ++l) {
            auto layer = Layer::layer();
            layer->insertChannels({Channel::channel(), Channel::channel()}, IndexSet(IndexSet::Range{0, 2}));
            for (int c = 0; c < 2; ++c) {
                QList<std::shared_ptr<Edit>> list;
                for (int i = 0; l == 0 && i < edits; ++i) {
                    auto edit = Edit::edit();
                    edit->setLocation(i * 1.0);
                    edit->setLength(0.9);
                    list.append(edit);
                }
                layer->objectInChannelsAtIndex(c)->insertEdits(list, IndexSet(IndexSet::Range{0, IndexSet::Index(list.size())}));
            }
            QList<std::shared_ptr<Label>> list;
            for (int i = 0; l == 0 && i < labels; ++i)
                list.append(Label::labelWithProperties({{"type", "marker"}, {"location", i * 0.25 + 0.1}}));
            layer->insertLabels(list, IndexSet(IndexSet::Range{0, IndexSet::Index(list.size())}));
            workspace->insertLayers({layer}, IndexSet(qsizetype(l)));
        }
        workspace->setCurrentLayer(workspace->layers().front());
        workspace->setWaveformDisplayLength(60);
        workspace->setWaveformDisplayLocation(0);
        document->undoManager()->enableUndoRegistration();
        window = std::make_shared<WindowController>();
        document->addWindowController(window);
        window->resize(1600, 900);
        window->show();
        bar = dynamic_cast<WaveformBar*>(window->contentArea()->barForClassName("WaveformBar"));
        bar->waveformView()->commit();
    }

    // Moves across the waveform area, each answered by a hit test.
    double moves() const
    {
        GraphicsLayer* root = bar->waveformView()->rootLayer().get();
        const QRectF area = bar->foregroundRangesLayer()->frame();
        std::size_t hits = 0;
        const double ms = milliseconds([&] {
            for (int i = 0; i < kMoves; ++i) {
                const QPointF p(area.left() + (i * 7919 % 1000) / 1000.0 * area.width(),
                                area.top() + (i * 104729 % 1000) / 1000.0 * area.height());
                hits += root->hitTest(p) != nullptr;
            }
        });
        if (hits == 0)
            std::printf("(no layer under any move)\n");
        return ms / kMoves;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    prepareWindowBench();
    QApplication app(argc, argv);
    const int rounds = benchRounds(argc, argv, 7);
    Side small(100, 100);
    QElapsedTimer opened;
    opened.start();
    Side large(envCount("BENCH_EDITS", 5000), envCount("BENCH_LABELS", 20000));
    std::printf("edit layers: %zu / %zu, label layers: %zu / %zu (large opened and committed in %.0f ms)\n",
                small.bar->editLayers().size(), large.bar->editLayers().size(), small.bar->labelLayers().size(),
                large.bar->labelLayers().size(), double(opened.elapsed()));
    std::vector<double> ratios, times;
    std::printf("round  small ms/move  large ms/move  ratio\n");
    for (int r = 0; r < rounds; ++r) {
        double t[2];
        for (int k = 0; k < 2; ++k) {
            const int side = (k + r) % 2;
            t[side] = (side == 0 ? small : large).moves();
        }
        ratios.push_back(t[1] / t[0]);
        times.push_back(t[1]);
        std::printf("%5d  %13.4f  %13.4f  %5.2f\n", r + 1, t[0], t[1], t[1] / t[0]);
    }
    std::printf("large ms/move: min %.4f  median %.4f\n", *std::min_element(times.begin(), times.end()), median(times));
    std::printf("large / small: min %.2f  median %.2f\n", *std::min_element(ratios.begin(), ratios.end()), median(ratios));
    small.document->close();
    large.document->close();
    return 0;
}
