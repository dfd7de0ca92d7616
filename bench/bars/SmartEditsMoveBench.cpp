// A block of 100 edits moved across a channel of 10,000 (from row 100 to
// above row 9,000) by the smart-edits bar's drop placement, beside the same
// move made with the landed range edits: deleteRange over the block's span,
// insertRange at the target, and the block's edits put back and placed.
// Both in a document workspace with undo registered, as one undo group,
// undone (untimed) after each move; the bar is not in a window, so only the
// model's work is measured. Run with --benchmark_repetitions and
// --benchmark_enable_random_interleaving for interleaved runs.
#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/UndoManager.h"
#include "platform/ui/UiClock.h"
#include "project/bars/SmartEditsBar.h"
#include "project/core/QBLRanges.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/window/ContentArea.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kEdits = 10000;
constexpr int kBlock = 100;
constexpr int kFrom = 100;
constexpr int kTo = 9000;

struct Lane {
    std::shared_ptr<Document> document = Document::document();
    std::shared_ptr<Workspace> workspace = document->currentWorkspace();
    std::shared_ptr<Channel> channel = Channel::channel();
    QList<std::shared_ptr<Edit>> block;
    double target = 0;
    Lane()
    {
        auto layer = Layer::layer();
        layer->insertChannels({channel}, IndexSet{0});
        QList<std::shared_ptr<Edit>> edits;
        for (int i = 0; i < kEdits; ++i) {
            auto edit = Edit::edit();
            edit->setLocation(i * 1.0);
            edit->setLength(0.75);
            edit->setStartFadeLength(0);
            edit->setEndFadeLength(0);
            edits.append(edit);
        }
        channel->insertEdits(edits, IndexSet(IndexSet::Range{0, IndexSet::Index(kEdits)}));
        workspace->insertLayers({layer}, IndexSet{0});
        block = edits.mid(kFrom, kBlock);
        target = edits[kTo]->location();
        workspace->undoManager()->removeAllActions();
    }
    ~Lane() { document->close(); }
    UndoManager& undo() { return *workspace->undoManager(); }
};

template <class Move>
void run(benchmark::State& state, Move&& move)
{
    Lane lane;
    for (auto _ : state) {
        lane.undo().beginUndoGrouping();
        move(lane);
        lane.undo().endUndoGrouping();
        state.PauseTiming();
        lane.undo().undo();
        lane.undo().removeAllActions();
        state.ResumeTiming();
    }
}

void barMove(benchmark::State& state)
{
    SmartEditsBar bar;
    run(state, [&](Lane& lane) { bar.moveEdits(lane.block, lane.target); });
}

void rangeEditsMove(benchmark::State& state)
{
    run(state, [](Lane& lane) {
        _NSDoubleRange u{lane.block.first()->location(), 0};
        for (const auto& edit : lane.block)
            u = NSUnionDoubleRange(u, {edit->location(), edit->length()});
        QList<double> starts;
        for (const auto& edit : lane.block)
            starts.append(edit->location());
        lane.channel->deleteRange(u);
        const double at = lane.target - u.length;
        lane.channel->insertRange({at, u.length});
        lane.channel->insertEdits(lane.block, IndexSet(IndexSet::Range{0, IndexSet::Index(lane.block.size())}));
        for (qsizetype i = 0; i < lane.block.size(); ++i)
            lane.block[i]->setLocation(starts[i] - u.location + at);
    });
}

}  // namespace

BENCHMARK(barMove)->Unit(benchmark::kMillisecond);
BENCHMARK(rangeEditsMove)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    AudioHardware::setPortAudioEnabled(false);
    UiClock::setDurationsZeroed(true);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
