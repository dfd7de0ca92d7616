// One label, one edit and one layer deleted, undone and added in a document
// whose current layer holds 100,000 labels and 5,000 edits, beside the same
// in a document of 100 labels and 100 edits. Both documents are generated
// here and opened in a window that is not shown, so the times are the
// model's and the bar's answer to each change without the painting. The two
// sides run interleaved, five rounds by default; the program prints each
// round and each operation's ratio (large / small), minimum and median.
// BENCH_LABELS and BENCH_EDITS set the large document's counts; BENCH_REPS
// the changes per timing; BENCH_ONLY runs the operations whose name matches
// it (a regular expression; for a profiler). BENCH_LABELS_PANE=1 shows both
// windows with the labels pane open on the layer that holds the labels, so
// its answer to each label change is timed too; the events each change
// posts (painting, layout) are delivered between changes, untimed.
// BENCH_LABELS_PANE=2 scrolls the pane to its last row, so each change lies
// above the rows in sight.

#include "bench/waveform/WaveformBenchWindow.h"
#include "bench/support/Timing.h"

#include "platform/foundation/UndoManager.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/panes/LabelsPane.h"
#include "project/window/DetailsArea.h"

#include <QApplication>
#include <QRegularExpression>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

int envCount(const char* name, int fallback)
{
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariableIntValue(name) : fallback;
}

std::shared_ptr<Label> labelAt(int i)
{
    // Every tenth a region: two ends on the waveform.
    const bool region = i % 10 == 9;
    return Label::labelWithProperties({{"type", region ? "region" : "marker"},
                                       {"location", i * 0.05},
                                       {"length", region ? 0.02 : 0.0}});
}

std::shared_ptr<Edit> editAt(int i)
{
    auto edit = Edit::edit();
    edit->setLocation(i * 1.0);
    edit->setLength(0.9);
    return edit;
}

// A document of two layers, the first current with `labels` labels and
// `edits` edits on its one channel, opened in a window that is never shown.
struct Side {
    std::shared_ptr<Document> document;
    std::shared_ptr<WindowController> window;
    std::shared_ptr<Layer> layer;
    int labels = 0;
    int edits = 0;

    Side(int labelCount, int editCount) : labels(labelCount), edits(editCount)
    {
        document = Document::document();
        DocumentController::shared().addDocument(document);
        auto* undo = document->undoManager();
        undo->setGroupsByEvent(false);
        undo->disableUndoRegistration();
        const auto workspace = document->currentWorkspace();
        for (int l = 0; l < 2; ++l) {
            auto made = Layer::layer();
            made->insertChannels({Channel::channel()}, IndexSet(0));
            workspace->insertLayers({made}, IndexSet(qsizetype(l)));
        }
        layer = workspace->layers().front();
        workspace->setCurrentLayer(layer);
        QList<std::shared_ptr<Edit>> editList;
        for (int i = 0; i < edits; ++i)
            editList.append(editAt(i));
        layer->objectInChannelsAtIndex(0)->insertEdits(editList, IndexSet(IndexSet::Range{0, IndexSet::Index(edits)}));
        QList<std::shared_ptr<Label>> labelList;
        for (int i = 0; i < labels; ++i)
            labelList.append(labelAt(i));
        layer->insertLabels(labelList, IndexSet(IndexSet::Range{0, IndexSet::Index(labels)}));
        undo->enableUndoRegistration();
        window = std::make_shared<WindowController>();
        document->addWindowController(window);
        window->resize(2400, 1000);
    }

    // The labels pane, current in a shown window and listing the first layer.
    LabelsPane* showLabelsPane(bool atEnd) const
    {
        window->setDetailsAreaCollapsed(false);
        window->detailsArea()->setCurrentPaneIdentifier(QStringLiteral("labels"));
        window->show();
        auto* pane = dynamic_cast<LabelsPane*>(window->detailsArea()->paneForIdentifier(QStringLiteral("labels")));
        pane->setLayout({{QStringLiteral("labelsPaneLayerIndex"), qint64(0)}});
        QCoreApplication::processEvents();
        if (atEnd) {
            pane->table()->scrollRowToVisible(pane->table()->numberOfRows() - 1);
            QCoreApplication::processEvents();
        }
        return pane;
    }

    // One undoable change in a group of its own.
    void change(const std::function<void()>& f) const
    {
        auto* undo = document->undoManager();
        undo->beginUndoGrouping();
        f();
        undo->endUndoGrouping();
    }
    void undo() const { document->undoManager()->undo(); }
    const std::shared_ptr<Workspace> workspace() const { return document->currentWorkspace(); }
};

struct TimedChange {
    const char* name;
    // Times one change on a side, in ms.
    std::function<double(Side&)> run;
};

}  // namespace

int main(int argc, char** argv)
{
    prepareWindowBench();
    QApplication app(argc, argv);
    const int rounds = benchRounds(argc, argv, 5);
    const int reps = envCount("BENCH_REPS", 5);
    const QString only = qEnvironmentVariable("BENCH_ONLY");
    Side small(100, 100);
    Side large(envCount("BENCH_LABELS", 100000), envCount("BENCH_EDITS", 5000));
    WaveformBar* bars[] = {dynamic_cast<WaveformBar*>(small.window->contentArea()->barForClassName("WaveformBar")),
                           dynamic_cast<WaveformBar*>(large.window->contentArea()->barForClassName("WaveformBar"))};
    std::printf("label layers: %zu / %zu, edit layers: %zu / %zu\n", bars[0]->labelLayers().size(),
                bars[1]->labelLayers().size(), bars[0]->editLayers().size(), bars[1]->editLayers().size());
    const int paneMode = qEnvironmentVariableIntValue("BENCH_LABELS_PANE");
    const bool withPane = paneMode != 0;
    if (withPane) {
        LabelsPane* panes[] = {small.showLabelsPane(paneMode == 2), large.showLabelsPane(paneMode == 2)};
        std::printf("labels pane rows: %d / %d, visible: %d / %d\n", panes[0]->table()->numberOfRows(),
                    panes[1]->table()->numberOfRows(), int(panes[0]->table()->isVisible()),
                    int(panes[1]->table()->isVisible()));
    }

    const auto repeated = [&](Side&, const std::function<void()>& before, const std::function<void()>& timed,
                              const std::function<void()>& after) {
        double total = 0;
        const auto settle = [&] {
            if (withPane)
                QCoreApplication::processEvents();
        };
        for (int i = 0; i < reps; ++i) {
            before();
            settle();
            total += milliseconds(timed);
            settle();
            after();
            settle();
        }
        return total / reps;
    };
    const auto none = [] {};
    const std::vector<TimedChange> operations{
        {"delete one label",
         [&](Side& s) {
             return repeated(s, none, [&] { s.change([&] { s.layer->removeLabelsAtIndexes(IndexSet(s.labels / 2)); }); },
                             [&] { s.undo(); });
         }},
        {"undo a label's deletion",
         [&](Side& s) {
             return repeated(s, [&] { s.change([&] { s.layer->removeLabelsAtIndexes(IndexSet(s.labels / 2)); }); },
                             [&] { s.undo(); }, none);
         }},
        {"add one label",
         [&](Side& s) {
             return repeated(s, none,
                             [&] { s.change([&] { s.layer->insertLabels({labelAt(s.labels / 2)}, IndexSet(s.labels / 2)); }); },
                             [&] { s.undo(); });
         }},
        {"delete one edit",
         [&](Side& s) {
             const auto channel = s.layer->objectInChannelsAtIndex(0);
             return repeated(s, none, [&] { s.change([&] { channel->removeEditsAtIndexes(IndexSet(s.edits / 2)); }); },
                             [&] { s.undo(); });
         }},
        {"undo an edit's deletion",
         [&](Side& s) {
             const auto channel = s.layer->objectInChannelsAtIndex(0);
             return repeated(s, [&] { s.change([&] { channel->removeEditsAtIndexes(IndexSet(s.edits / 2)); }); },
                             [&] { s.undo(); }, none);
         }},
        {"select one edit",
         [&](Side& s) {
             // Not the edit deleted and restored above: its box, made anew,
             // stacks last among the unselected and would move one place.
             const auto edit = s.layer->objectInChannelsAtIndex(0)->documentEdits().at(s.edits / 2 + 1);
             return repeated(s, none, [&] { edit->setSelected(true); }, [&] { edit->setSelected(false); });
         }},
        {"delete the layer, per item",
         [&](Side& s) {
             const double n = s.labels + s.edits;
             return milliseconds([&] { s.change([&] { s.workspace()->removeLayersAtIndexes(IndexSet(0)); }); }) / n;
         }},
        {"undo the layer's deletion, per item",
         [&](Side& s) {
             const double n = s.labels + s.edits;
             const double t = milliseconds([&] { s.undo(); }) / n;
             s.workspace()->setCurrentLayer(s.layer);
             return t;
         }},
    };

    std::map<std::string, std::vector<double>> ratios;
    for (int r = 0; r < rounds; ++r) {
        std::printf("round %d\n", r + 1);
        for (const auto& op : operations) {
            if (!QString::fromLatin1(op.name).contains(QRegularExpression(only)))
                continue;
            // Small first in even rounds, large first in odd ones.
            double t[2];
            for (int k = 0; k < 2; ++k) {
                const int side = (k + r) % 2;
                t[side] = op.run(side == 0 ? small : large);
            }
            ratios[op.name].push_back(t[1] / t[0]);
            std::printf("  %-36s %10.4f ms  %10.4f ms  ratio %8.2f\n", op.name, t[0], t[1], t[1] / t[0]);
        }
    }
    std::printf("large / small (min / median of %d rounds):\n", rounds);
    for (const auto& op : operations) {
        const auto& v = ratios[op.name];
        if (v.empty())
            continue;
        std::printf("  %-36s %8.2f / %8.2f\n", op.name, *std::min_element(v.begin(), v.end()), median(v));
    }
    small.document->close();
    large.document->close();
    return 0;
}
