// The smart-edits bar over a channel of 5,000 edits: 500 location changes,
// each re-sorted into the rows through applyIdentityDiff and drawn, and a
// scroll through every row a page at a time; beside a QTableView on a
// QSortFilterProxyModel with dynamic sorting over the same 21 columns,
// given the same changes and the same scroll, in one run. Offscreen unless
// told otherwise; run with --benchmark_repetitions and
// --benchmark_enable_random_interleaving for interleaved runs.
#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/UndoManager.h"
#include "platform/ui/UiClock.h"
#include "project/bars/SmartEditsBar.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/window/ContentArea.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kEdits = 5000;
constexpr int kChanges = 500;

// The same changes for both: an edit by its insertion index and its new place.
int changedEdit(int i) { return (i * 7919) % kEdits; }
// Places fall on quarter seconds from 0 to 4999.75: i = 1 in round 1 gives 104760 % 20000 = 4760,
// so 1190. Each round shifts every place by 7.75 seconds, wrapping at 5000, so an edit never gets
// the location it had the round before.
double newLocation(int i, int round) { return double((i * 104729 + round * 31) % (kEdits * 4)) * 0.25; }

struct Window {
    std::shared_ptr<Document> document = Document::document();
    std::shared_ptr<WindowController> window;
    SmartEditsBar* bar = nullptr;
    std::shared_ptr<Channel> channel;
    // In insertion order, which is what changedEdit() indexes; the order of the bar's rows plays
    // no part in it.
    QList<std::shared_ptr<Edit>> edits;
    Window()
    {
        auto workspace = document->currentWorkspace();
        workspace->undoManager()->disableUndoRegistration();
        auto layer = Layer::layer();
        channel = Channel::channel();
        layer->insertChannels({channel}, IndexSet{0});
        for (int i = 0; i < kEdits; ++i) {
            auto edit = Edit::edit();
            edit->setName(QStringLiteral("Edit %1").arg(i));
            // Locations run down from 5000 to 1, so sorting by location starts from the exact
            // reverse of insertion order.
            edit->setLocation(double(kEdits - i));
            edit->setLength(0.75);
            edits.append(edit);
        }
        channel->insertEdits(edits, IndexSet(IndexSet::Range{0, IndexSet::Index(kEdits)}));
        workspace->insertLayers({layer}, IndexSet{0});
        workspace->setCurrentLayer(layer);
        DocumentController::shared().addDocument(document);
        window = std::shared_ptr<WindowController>(new WindowController);
        document->addWindowController(window);
        window->resize(1900, 900);
        window->show();
        bar = dynamic_cast<SmartEditsBar*>(window->contentArea()->barForClassName(QStringLiteral("SmartEditsBar")));
        // Returning here leaves bar null but still completes the object, so the destructor runs
        // and closes the document.
        if (!bar)
            return;
        bar->setExpanded(true);
        // Every column is shown so that the bar draws as many as the 21 of the Qt table.
        for (const QString& column : SmartEditsBar::columnIdentifiers())
            bar->setColumnHidden(false, column);
        QCoreApplication::processEvents();
    }
    // The document is closed while the window is still held; only then is the window let go.
    ~Window()
    {
        document->close();
        window.reset();
    }
};

// The Qt side of the comparison. The members are declared source first, so they are destroyed in
// the order view, proxy, model, and none outlives what it reads from.
struct Table {
    QStandardItemModel model{kEdits, 21};
    QSortFilterProxyModel proxy;
    QTableView view;
    explicit Table(QSize size)
    {
        // Column 2 repeats the edits' falling locations. The cells hold doubles, not text, so the
        // proxy sorts them as numbers: 9 comes before 10.
        for (int row = 0; row < kEdits; ++row) {
            model.setData(model.index(row, 0), QStringLiteral("Edit %1").arg(row));
            for (int column = 1; column < 21; ++column)
                model.setData(model.index(row, column), column == 2 ? double(kEdits - row) : 0.75);
        }
        proxy.setSourceModel(&model);
        // Makes the proxy move a row as soon as its source value changes. It needs the sort()
        // below, since without a sort column there is no order to keep.
        proxy.setDynamicSortFilter(true);
        proxy.sort(2);
        view.setModel(&proxy);
        view.verticalHeader()->hide();
        // The bar's row height and column widths, together with the size passed in, give both
        // tables about the same cells to draw.
        view.verticalHeader()->setDefaultSectionSize(int(SmartEditsBar::rowHeight()));
        for (int column = 0; column < 21; ++column)
            view.setColumnWidth(column, SmartEditsBar::columnWidth(SmartEditsBar::columnIdentifiers()[column]));
        view.resize(size);
        view.show();
        QCoreApplication::processEvents();
    }
};

QSize tableSize(Window& w) { return w.bar->table()->size(); }

void smartEditsUpdates(benchmark::State& state)
{
    Window w;
    if (!w.bar) {
        state.SkipWithError("no smart-edits bar");
        return;
    }
    QWidget* viewport = w.bar->table()->viewport();
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int i = 0; i < kChanges; ++i) {
            w.edits[changedEdit(i)]->setLocation(newLocation(i, round));
            // Drawn at once after each change, so the 500 changes cannot be merged into one draw.
            viewport->repaint();
        }
    }
}

void tableViewUpdates(benchmark::State& state)
{
    // The window is built here too, because the Qt table takes its size from the bar's table.
    Window w;
    Table t(tableSize(w));
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int i = 0; i < kChanges; ++i) {
            // The index is into the source model, where row n remains edit n however the proxy has
            // sorted it. Going through the proxy would change whichever row happened to be there.
            t.model.setData(t.model.index(changedEdit(i), 2), newLocation(i, round));
            t.view.viewport()->repaint();
        }
    }
}

// From the top to the bottom a page at a time, each page drawn.
template <class View>
void scrollThrough(View& view, QScrollBar& bar)
{
    // At least 1, since a page step of 0 would keep the loop at the same value for ever.
    const int page = std::max(1, bar.pageStep());
    for (int value = 0; value <= bar.maximum(); value += page) {
        bar.setValue(value);
        view.repaint();
    }
    // Back to the top, so every iteration scrolls the same way from the same place.
    bar.setValue(0);
}

void smartEditsScroll(benchmark::State& state)
{
    Window w;
    if (!w.bar) {
        state.SkipWithError("no smart-edits bar");
        return;
    }
    RowTableView* table = w.bar->table();
    for (auto _ : state)
        scrollThrough(*table->viewport(), *table->verticalScrollBar());
}

void tableViewScroll(benchmark::State& state)
{
    Window w;
    Table t(tableSize(w));
    for (auto _ : state)
        scrollThrough(*t.view.viewport(), *t.view.verticalScrollBar());
}

}  // namespace

BENCHMARK(smartEditsUpdates)->Unit(benchmark::kMillisecond);
BENCHMARK(tableViewUpdates)->Unit(benchmark::kMillisecond);
BENCHMARK(smartEditsScroll)->Unit(benchmark::kMillisecond);
BENCHMARK(tableViewScroll)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    AudioHardware::setPortAudioEnabled(false);
    UiClock::setDurationsZeroed(true);
    QApplication app(argc, argv);
    // One font for the whole application, so the bar and the Qt table draw their text alike.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
