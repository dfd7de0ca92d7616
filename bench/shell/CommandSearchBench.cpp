// 500 searches over a tree of 2,000 commands in 100 groups: the keyboard
// commands pane's outline (accent- and case-folding, groups' predicates,
// a rebuilt snapshot) beside QSortFilterProxyModel (recursive,
// case-insensitive) over a QStandardItemModel of the same tree. Each search
// walks every row the filter leaves, since the proxy maps rows lazily.

#include "project/shell/preferences/QBLCommandsOutlineModel.h"

#include <QCoreApplication>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <benchmark/benchmark.h>

namespace {

// Each benchmark builds the same tree from title() before its timed loop, then sets one search
// text after another and counts the rows left with walk(). The walk is part of the measured time
// on both sides. The "rows" counters show how much each filter let through, and they can differ,
// because the two sides don't match text by the same rules.
constexpr int kGroups = 100;
constexpr int kCommandsPerGroup = 20;
constexpr int kSearches = 500;

const QStringList kWords = {"Cut", "Copy", "Paste", "Fade", "Marker", "Région", "Écho", "Layer", "Split", "Normalize",
                            "Loop", "Select", "Move", "Zoom", "Play", "Stop", "Record", "Trim", "Gain", "Éditer"};
// Ranges from "zz", which is in no title, to single letters that many titles hold; "region" finds
// "Région" only where accents are folded. With ten terms and 500 searches each comes up 50 times.
const QStringList kSearchTerms = {"cut", "CUT", "marker", "region", "e", "zz", "layer 7", "fade in", "o", "trim 1"};

// Mixes two words by different strides and ends in a number of its own, from 0 to 1999. Group 1,
// command 2 takes words 3 and 13 and the number 22: "Fade Zoom 22".
QString title(int group, int command)
{
    return QStringLiteral("%1 %2 %3").arg(kWords[(group + command) % kWords.size()],
                                           kWords[(group * 7 + command * 3) % kWords.size()]).arg(group * kCommandsPerGroup + command);
}

// Counts the rows below parent at every depth, without parent itself; an invalid index means the
// root. The whole tree unfiltered gives 100 + 2,000 = 2,100.
int walk(const QAbstractItemModel& model, const QModelIndex& parent)
{
    int rows = 0;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        ++rows;
        rows += walk(model, model.index(row, 0, parent));
    }
    return rows;
}

void BM_OutlineSearch(benchmark::State& state)
{
    QBLCommandHierarchy hierarchy;
    for (int g = 0; g < kGroups; ++g) {
        auto group = QBLCommandGroup::group();
        group->setTitle(QStringLiteral("Group %1").arg(g));
        for (int c = 0; c < kCommandsPerGroup; ++c) {
            auto command = QBLCommand::command();
            command->setTitle(title(g, c));
            group->addItem(command);
        }
        hierarchy.addCommandGroup(group);
    }
    QBLCommandsOutlineModel model(hierarchy);
    long rows = 0;
    for (auto _ : state)
        for (int i = 0; i < kSearches; ++i) {
            model.setSearchText(kSearchTerms[i % kSearchTerms.size()]);
            rows += walk(model, {});
        }
    state.counters["rows"] = double(rows);
}

void BM_QSortFilterProxySearch(benchmark::State& state)
{
    QStandardItemModel source;
    for (int g = 0; g < kGroups; ++g) {
        // The model takes ownership of the items with appendRow, so nothing is deleted here.
        auto* group = new QStandardItem(QStringLiteral("Group %1").arg(g));
        for (int c = 0; c < kCommandsPerGroup; ++c)
            group->appendRow(new QStandardItem(title(g, c)));
        source.appendRow(group);
    }
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    // Without this, a group whose own title doesn't match would hide its matching commands.
    proxy.setRecursiveFilteringEnabled(true);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    long rows = 0;
    for (auto _ : state)
        for (int i = 0; i < kSearches; ++i) {
            proxy.setFilterFixedString(kSearchTerms[i % kSearchTerms.size()]);
            rows += walk(proxy, {});
        }
    state.counters["rows"] = double(rows);
}

// One iteration is already all 500 searches. Each of the three repetitions calls the function
// anew, so the row counter covers a single pass.
BENCHMARK(BM_OutlineSearch)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_QSortFilterProxySearch)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
