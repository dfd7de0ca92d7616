// The layers pane of a window over 200 layers of 4 effects of 2 automations:
// the outline reloaded, every row expanded, 1,000 inserts, removals and
// moves of layers, and a scroll through every row; beside a QTreeView over a
// QStandardItemModel holding the same rows and given the same changes, in
// one run. Offscreen unless told otherwise.
#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/UndoManager.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/document/Automation.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/panes/LayersPane.h"
#include "project/window/SourcesArea.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// Measures the layers pane and a QTreeView on rows of the same shape, both in bulk changes and in
// scrolling. paneRun and treeRun each build a fresh holder and their spare rows first, then start
// the clocks and work through the sequence from changeAt. They return the wall time and leave the
// processor time in lastRunThreadSeconds, which has to be read before the next run. The update
// benchmarks report the returned time as manual time, so building and tearing down stay out of it.
// The side-by-side benchmark collects both times over several rounds and publishes them as
// counters.
constexpr int kLayers = 200;
constexpr int kEffects = 4;
constexpr int kAutomations = 2;
constexpr int kChanges = 1000;

// Gives a layer with 4 effects of 2 automations each, which makes 1 + 4 + 8 = 13 rows when fully
// expanded. makeRow builds the same shape for the tree, so a change here belongs there too.
LayerPtr makeLayer(int n)
{
    auto layer = Layer::layer();
    layer->setName(QStringLiteral("Layer %1").arg(n));
    QList<EffectPtr> effects;
    for (int e = 0; e < kEffects; ++e) {
        auto effect = Effect::effect();
        auto processor = std::make_shared<QBLAudioProcessor>();
        processor->setParameters({{QStringLiteral("gain"), QVariantMap{{QStringLiteral("isSettable"), true},
                                                                       {QStringLiteral("name"), QStringLiteral("Gain")}}}});
        effect->setProcessor(processor);
        effect->setName(QStringLiteral("Effect %1").arg(e + 1));
        QList<AutomationPtr> automations;
        for (int a = 0; a < kAutomations; ++a) {
            auto automation = Automation::automation();
            automation->setName(QStringLiteral("Automation %1").arg(a + 1));
            automations.append(automation);
        }
        effect->insertAutomations(automations, IndexSet(IndexSet::Range{0, IndexSet::Index(kAutomations)}));
        effects.append(effect);
    }
    layer->insertEffects(effects, IndexSet(IndexSet::Range{0, IndexSet::Index(kEffects)}));
    return layer;
}

// A row as the pane shows it: a check box, then the name. Children hang
// from the row's first item, the one a QTreeView expands.
QList<QStandardItem*> boxAndName(const QString& name)
{
    auto* box = new QStandardItem;
    box->setCheckable(true);
    return {box, new QStandardItem(name)};
}

// The items belong to nobody until the row is put into a model, which then owns them along with
// their children.
QList<QStandardItem*> makeRow(int n)
{
    const QList<QStandardItem*> layer = boxAndName(QStringLiteral("Layer %1").arg(n));
    for (int e = 0; e < kEffects; ++e) {
        const QList<QStandardItem*> effect = boxAndName(QStringLiteral("Effect %1").arg(e + 1));
        for (int a = 0; a < kAutomations; ++a)
            effect[0]->appendRow(boxAndName(QStringLiteral("Automation %1").arg(a + 1)));
        layer[0]->appendRow(effect);
    }
    return layer;
}

// The change number i: an insert, a removal or a move, at places spread
// over the list of `count` layers.
struct Change {
    int kind;  // 0 insert, 1 remove, 2 move
    int at;
    // Read for moves alone, although changeAt fills it in for every kind.
    int to;
};
Change changeAt(int i, int count)
{
    // Kinds come in the order insert, remove, move, so a list of 200 goes to 201 and back to 200
    // in each round of three. For i = 2 and a count of 200 this gives a move from 15838 % 200 = 38
    // to 209471 % 200 = 71. The count has to be above zero, and an insert never lands behind the
    // last row.
    return {i % 3, (i * 7919) % count, (i * 104729 + 13) % count};
}

struct Pane {
    std::shared_ptr<Document> document = Document::document();
    std::shared_ptr<WindowController> window;
    LayersPane* pane = nullptr;
    std::shared_ptr<Workspace> workspace;
    Pane()
    {
        workspace = document->currentWorkspace();
        // Switched off before the first insert and not switched on again, so it covers the timed
        // changes as well.
        workspace->undoManager()->disableUndoRegistration();
        QList<LayerPtr> layers;
        for (int n = 0; n < kLayers; ++n)
            layers.append(makeLayer(n));
        workspace->insertLayers(layers, IndexSet(IndexSet::Range{0, IndexSet::Index(kLayers)}));
        // The layers are closed before the window is made. Opening them is left to the benchmarks:
        // paneRun does it with the clock running, the scroll benchmark before its loop.
        for (const auto& layer : layers)
            layer->setExpanded(false);
        DocumentController::shared().addDocument(document);
        window = std::shared_ptr<WindowController>(new WindowController);
        document->addWindowController(window);
        window->resize(900, 700);
        window->show();
        QCoreApplication::processEvents();
        pane = dynamic_cast<LayersPane*>(window->sourcesArea()->layersPane());
    }
    ~Pane()
    {
        // The document is closed while the window still exists; then this reference to the window
        // goes, ahead of those to the workspace and the document.
        document->close();
        window.reset();
    }
};

double seconds(std::chrono::steady_clock::time_point since)
{
    // The steady clock cannot be set back, so the difference is never negative.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The main thread's processor time, beside the wall time: on a machine
// others load, it shows the work done where the wall time mostly shows
// the waiting.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
// A second result of paneRun and treeRun, overwritten by whichever ran last.
double lastRunThreadSeconds = 0;

// The same changes either through the pane or with the pane detached: the
// model's own cost (the playback graph follows every change) is the second,
// the pane's the difference. The seconds the changes took.
double paneRun(std::unique_ptr<Pane>& pane, bool attached)
{
    // The old pane is destroyed before the new one is built; assigning the new one directly would
    // have both windows alive for a moment. The caller keeps the pointer, so this run's own
    // teardown comes after its clocks have stopped.
    pane.reset();
    pane = std::make_unique<Pane>();
    Pane& p = *pane;
    if (!attached)
        p.pane->setSourcesArea(nullptr);
    LayersTable* table = p.pane->table();
    QList<LayerPtr> spare;
    // Steps 0 to 999 contain 334 inserts, and 1000 / 3 + 1 is exactly 334. Fewer spares would
    // leave takeLast with an empty list. They are made before the clocks start, so creating layers
    // is not counted.
    for (int n = 0; n < kChanges / 3 + 1; ++n)
        spare.append(makeLayer(kLayers + n));
    const double startThread = threadSeconds();
    const auto start = std::chrono::steady_clock::now();
    {
        // The reload and the expanding belong to the pane's share, so the detached run goes
        // straight to the changes.
        if (attached) {
            table->reloadData();
            for (const auto& layer : p.workspace->layers()) {
                table->expandItem(layer.get());
                for (const auto& effect : layer->effects())
                    table->expandItem(effect.get());
            }
        }
        for (int i = 0; i < kChanges; ++i) {
            // The count is read anew for each step, since inserts and removals change it and the
            // places have to stay within the list.
            const Change c = changeAt(i, int(p.workspace->countOfLayers()));
            if (c.kind == 0) {
                p.workspace->insertLayers({spare.takeLast()}, IndexSet(c.at));
            } else if (c.kind == 1) {
                p.workspace->removeLayersAtIndexes(IndexSet(c.at));
            } else {
                const auto layer = p.workspace->objectInLayersAtIndex(c.at);
                p.workspace->moveLayers({layer}, IndexSet(c.to));
            }
        }
        // Updates the changes have posted are handled before the clocks stop, so deferred work is
        // counted too.
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(table->numberOfRows());
    }
    lastRunThreadSeconds = threadSeconds() - startThread;
    return seconds(start);
}

void paneUpdates(benchmark::State& state, bool attached)
{
    std::unique_ptr<Pane> pane;
    for (auto _ : state)
        state.SetIterationTime(paneRun(pane, attached));
}

void BM_LayersPaneUpdates(benchmark::State& state) { paneUpdates(state, true); }
void BM_ModelAloneUpdates(benchmark::State& state) { paneUpdates(state, false); }
BENCHMARK(BM_ModelAloneUpdates)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayersPaneUpdates)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

struct Tree {
    // Declared before the view, so that the view is destroyed first.
    QStandardItemModel model;
    QTreeView view;
    Tree()
    {
        model.setColumnCount(2);
        view.setModel(&model);
        view.setHeaderHidden(true);
        // Lets the view take one row's height for all of them instead of measuring each.
        view.setUniformRowHeights(true);
        // About the size of the pane's outline in the bench window.
        view.resize(250, 240);
        view.show();
        QCoreApplication::processEvents();
    }
};

double treeRun(std::unique_ptr<Tree>& tree)
{
    tree.reset();
    tree = std::make_unique<Tree>();
    Tree& t = *tree;
    QList<QList<QStandardItem*>> rows;
    // The items are created before the clocks start; putting them into the model is part of the
    // timed reload.
    for (int n = 0; n < kLayers; ++n)
        rows.append(makeRow(n));
    QList<QList<QStandardItem*>> spare;
    for (int n = 0; n < kChanges / 3 + 1; ++n)
        spare.append(makeRow(kLayers + n));
    const double startThread = threadSeconds();
    const auto start = std::chrono::steady_clock::now();
    {
        // The reload: the rows filled in while the view looks away.
        t.view.setModel(nullptr);
        for (auto& row : rows)
            t.model.invisibleRootItem()->appendRow(row);
        t.view.setModel(&t.model);
        // Setting a model resets which rows are expanded, so this has to follow setModel.
        t.view.expandAll();
        QStandardItem* root = t.model.invisibleRootItem();
        for (int i = 0; i < kChanges; ++i) {
            const Change c = changeAt(i, root->rowCount());
            if (c.kind == 0) {
                root->insertRow(c.at, spare.takeLast());
                // A newly inserted row starts collapsed, so it is opened with its effects to keep
                // the tree fully expanded.
                t.view.expandRecursively(t.model.index(c.at, 0));
            } else if (c.kind == 1) {
                // The model deletes the removed row together with its children.
                root->removeRow(c.at);
            } else {
                t.model.moveRow(QModelIndex(), c.at, QModelIndex(), c.to > c.at ? c.to + 1 : c.to);
            }
        }
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(root->rowCount());
    }
    lastRunThreadSeconds = threadSeconds() - startThread;
    return seconds(start);
}

void BM_QTreeViewUpdates(benchmark::State& state)
{
    std::unique_ptr<Tree> tree;
    for (auto _ : state)
        state.SetIterationTime(treeRun(tree));
}
BENCHMARK(BM_QTreeViewUpdates)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The pane and the QTreeView in turns (which goes first alternates): both
// sides' min and median and their ratios, in wall time and (cpu_ratio_*)
// in the main thread's processor time.
void BM_LayersPaneBesideQTreeView(benchmark::State& state)
{
    std::vector<double> pane, tree, paneThread, treeThread;
    // The processor time is picked up right after the run, before the other side overwrites it.
    const auto runPane = [&](std::unique_ptr<Pane>& p) {
        pane.push_back(paneRun(p, true));
        paneThread.push_back(lastRunThreadSeconds);
    };
    const auto runTree = [&](std::unique_ptr<Tree>& t) {
        tree.push_back(treeRun(t));
        treeThread.push_back(lastRunThreadSeconds);
    };
    for (auto _ : state) {
        // The two pointers live across the rounds, so the last tree is still there while a pane
        // runs and the other way round; each is replaced at its own next run.
        std::unique_ptr<Pane> p;
        std::unique_ptr<Tree> t;
        for (int r = 0; r < int(state.range(0)); ++r) {
            // With five rounds the pane goes first in rounds 0, 2 and 4, and the tree in rounds 1
            // and 3.
            if (r % 2 == 0) {
                runPane(p);
                runTree(t);
            } else {
                runTree(t);
                runPane(p);
            }
        }
    }
    const auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    // Takes its list by value, so sorting leaves the caller's order alone. Of five values it
    // returns the third; an even number would give the upper of the two middle ones.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["pane_min_ms"] = least(pane) * 1e3;
    state.counters["pane_median_ms"] = median(pane) * 1e3;
    state.counters["tree_min_ms"] = least(tree) * 1e3;
    state.counters["tree_median_ms"] = median(tree) * 1e3;
    // The least pane time over the least tree time, which may come from different rounds. Below 1
    // the pane was the faster.
    state.counters["ratio_min"] = least(pane) / least(tree);
    state.counters["ratio_median"] = median(pane) / median(tree);
    state.counters["cpu_ratio_min"] = least(paneThread) / least(treeThread);
    state.counters["cpu_ratio_median"] = median(paneThread) / median(treeThread);
}
// The argument is the number of rounds, all run within a single iteration.
BENCHMARK(BM_LayersPaneBesideQTreeView)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LayersPaneScroll(benchmark::State& state)
{
    Pane p;
    LayersTable* table = p.pane->table();
    // Expanding and the events it causes are done before the loop, so scrolling and painting are
    // what is timed.
    for (const auto& layer : p.workspace->layers()) {
        table->expandItem(layer.get());
        for (const auto& effect : layer->effects())
            table->expandItem(effect.get());
    }
    QCoreApplication::processEvents();
    for (auto _ : state) {
        const int rows = table->numberOfRows();
        // Every twentieth row is brought into view and painted, on both sides alike.
        for (int row = 0; row < rows; row += 20) {
            table->scrollRowToVisible(row);
            table->repaint();
        }
    }
}
BENCHMARK(BM_LayersPaneScroll)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_QTreeViewScroll(benchmark::State& state)
{
    Tree t;
    for (int n = 0; n < kLayers; ++n)
        t.model.invisibleRootItem()->appendRow(makeRow(n));
    // indexBelow steps through expanded rows and passes over collapsed children, so everything has
    // to be open before the walk in the loop.
    t.view.expandAll();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        QList<QModelIndex> all;
        // The walk ends when indexBelow returns an invalid index after the last row. It collects
        // 200 × 13 = 2,600 rows, which makes 130 stops at 20 rows each, and it is done again in
        // each iteration.
        for (QModelIndex index = t.model.index(0, 0); index.isValid(); index = t.view.indexBelow(index))
            all.append(index);
        for (qsizetype row = 0; row < all.size(); row += 20) {
            t.view.scrollTo(all[row]);
            t.view.repaint();
        }
    }
}
BENCHMARK(BM_QTreeViewScroll)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // The platform is chosen when QApplication is built, so the default has to be in place first;
    // a value already set is left as it is.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
