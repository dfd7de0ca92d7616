// 1,000 opens and closes of an inspector content from a row of the kit in
// the window's popover (a new content each time, as every opener makes),
// beside a QDialog holding the same widgets shown and hidden, in one run.
// Offscreen unless told otherwise.
//
// `bench_popovers --ratio [reps]`: each set (layer, fade, edit) in turns of
// 50 opens of the popover and 50 of the dialog, the first of each pair
// alternating, 1,000 a side per repetition, timed by the thread's processor
// time; prints every repetition's popover / dialog and, per set, minimum /
// median / maximum (goal <= 1.2 on the median in every set).
#include "platform/audiodevice/AudioHardware.h"
#include "platform/ui/PopoverButton.h"
#include "platform/ui/UiClock.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Shape.h"
#include "project/popovers/EditPopoverContent.h"
#include "project/popovers/FadePopoverContent.h"
#include "project/popovers/LayerPopoverContent.h"
#include "project/popovers/PopoverRowView.h"
#include "project/window/FrameView.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QDialog>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

namespace {

// Measures what it costs to show inspector content in the window's popover against showing it in a
// QDialog. A Window supplies the document and the popover, a bench function adds the layer, fade
// or edits, and paired configure and clear functions put those into a content and take them out.
// The popover side clicks a Row's button, while the dialog side configures one content once and
// then only shows, paints and hides it. The benchmarks time each side alone; ratios runs both in
// alternating slices over one document.
constexpr int kOpens = 1000;

using Configure = std::function<void(ViewController&)>;

// Hands PopoverRowView the class name and the two functions for its content. The functions may
// refer to the caller's locals, so the popover may be opened only while those live.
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

// Shows a window on a fresh document. The events of that first show are run in the constructor,
// before any timing, and the destructor closes the document while the window member is still
// alive.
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
void openAndClose(Window& w, Row& row, int opens)
{
    Popover& popover = *w.window->popover();
    for (int n = 0; n < opens; ++n) {
        // The button toggles: this click opens and the one below closes, so a turn must start with
        // the popover closed.
        row.popoverButton()->click();
        // grab paints at once into a pixmap, which keeps the painting inside the timed span
        // instead of leaving it to a later paint event.
        benchmark::DoNotOptimize(popover.frameWidget()->grab());
        row.popoverButton()->click();
        // Runs what the close left queued, so that its cost falls in this turn.
        QCoreApplication::processEvents();
    }
}

void openAndClose(benchmark::State& state, Window& w, Row& row)
{
    // One iteration is 1,000 opens, so a result of 250 ms reads as 250 us per open.
    for (auto _ : state)
        openAndClose(w, row, kOpens);
}

// The same content's widgets in a dialog made once, shown, painted, hidden.
void holdContent(QDialog& dialog, ViewController& content)
{
    // The layout makes the view a child of the dialog, and zero margins keep it from adding a
    // border around the content.
    auto* column = new QVBoxLayout(&dialog);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(content.view());
}

void showAndHide(QDialog& dialog, int opens)
{
    for (int n = 0; n < opens; ++n) {
        dialog.show();
        benchmark::DoNotOptimize(dialog.grab());
        dialog.hide();
        QCoreApplication::processEvents();
    }
}

void showAndHide(benchmark::State& state, ViewController& content)
{
    QDialog dialog;
    holdContent(dialog, content);
    for (auto _ : state)
        showAndHide(dialog, kOpens);
}

LayerPtr benchLayer(Window& w)
{
    auto workspace = w.document->currentWorkspace();
    auto layer = Layer::layer();
    layer->setName(QStringLiteral("Voice"));
    workspace->insertLayers({layer}, IndexSet(workspace->countOfLayers()));
    return layer;
}

// The cast is unchecked: content must be a LayerPopoverContent, so the class name passed along
// with this function has to match. The layer is set last, once document and workspace are in
// place, and clearLayer undoes the three in reverse.
void configureLayer(ViewController& content, Window& w, const LayerPtr& layer)
{
    auto& c = static_cast<LayerPopoverContent&>(content);
    c.setDocument(w.document);
    c.setWorkspace(w.document->currentWorkspace());
    c.setLayer(layer);
}

void clearLayer(ViewController& content)
{
    auto& c = static_cast<LayerPopoverContent&>(content);
    c.setLayer(nullptr);
    c.setWorkspace(nullptr);
    c.setDocument(nullptr);
}

void BM_LayerPopover(benchmark::State& state)
{
    Window w;
    LayerPtr layer = benchLayer(w);
    // The content view owns the row as its Qt parent, so nothing deletes it here.
    auto* row = new Row(
        w.window->contentView(), QStringLiteral("LayerPopoverContent"),
        [&](ViewController& content) { configureLayer(content, w, layer); }, clearLayer);
    // Where the layers pane's rows sit: the popover opens over the content area.
    row->setGeometry(40, 300, 200, 22);
    row->show();
    openAndClose(state, w, *row);
}
// Fixed at three iterations, 3,000 opens in all, instead of letting the library choose a count
// that fills its minimum time.
BENCHMARK(BM_LayerPopover)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_LayerDialog(benchmark::State& state)
{
    Window w;
    LayerPtr layer = benchLayer(w);
    // Made and configured once, outside the timed loop, whereas a Row passes its configure
    // function along with every open.
    auto content = std::dynamic_pointer_cast<LayerPopoverContent>(ViewController::create(QStringLiteral("LayerPopoverContent")));
    content->setDocument(w.document);
    content->setWorkspace(w.document->currentWorkspace());
    content->setLayer(layer);
    showAndHide(state, *content);
    content->view()->setParent(nullptr);
}
BENCHMARK(BM_LayerDialog)->Iterations(3)->Unit(benchmark::kMillisecond);

// A fade on a layer, as the shapes make it.
std::shared_ptr<Effect> benchFade(Window& w)
{
    LayerPtr layer = benchLayer(w);
    const auto shapes = Shape::shapesFromResource();
    // Null when there are no shapes or when the first shape's result is not an Effect.
    return shapes.isEmpty() ? nullptr : std::dynamic_pointer_cast<Effect>(shapes.first()->handleAdd(layer, 0.5));
}

void configureFade(ViewController& content, Window& w, const std::shared_ptr<Effect>& fade)
{
    auto& c = static_cast<FadePopoverContent&>(content);
    c.setFade(fade);
    c.setWorkspace(w.document->currentWorkspace());
}

// Undoes configureFade from the end: the workspace first, then the fade.
void clearFade(ViewController& content)
{
    auto& c = static_cast<FadePopoverContent&>(content);
    c.setWorkspace(nullptr);
    c.setFade(nullptr);
}

void BM_FadePopover(benchmark::State& state)
{
    Window w;
    const auto fade = benchFade(w);
    auto* row = new Row(
        w.window->contentView(), QStringLiteral("FadePopoverContent"),
        [&](ViewController& content) { configureFade(content, w, fade); }, clearFade);
    row->setGeometry(40, 300, 200, 22);
    row->show();
    openAndClose(state, w, *row);
}
BENCHMARK(BM_FadePopover)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FadeDialog(benchmark::State& state)
{
    Window w;
    const auto fade = benchFade(w);
    auto content = ViewController::create(QStringLiteral("FadePopoverContent"));
    configureFade(*content, w, fade);
    showAndHide(state, *content);
    content->view()->setParent(nullptr);
}
BENCHMARK(BM_FadeDialog)->Iterations(3)->Unit(benchmark::kMillisecond);

// Eight action edits: one per channel of an eight-channel layer, lined up.
QList<std::shared_ptr<Edit>> benchEdits(Window& w)
{
    LayerPtr layer = benchLayer(w);
    QList<ChannelPtr> channels;
    for (int c = 0; c < 8; ++c)
        channels.append(Channel::channel());
    // The range has to cover as many indexes as the loop above made channels.
    layer->insertChannels(channels, IndexSet(IndexSet::Range{0, 8}));
    QList<std::shared_ptr<Edit>> edits;
    for (const ChannelPtr& channel : channels) {
        auto edit = Edit::edit();
        edit->setLocation(1);
        edit->setLength(2);
        channel->insertEdits({edit}, IndexSet(0));
        edits.append(edit);
    }
    return edits;
}

void configureEdit(ViewController& content, Window& w, const QList<std::shared_ptr<Edit>>& edits)
{
    auto& c = static_cast<EditPopoverContent&>(content);
    c.setWorkspace(w.document->currentWorkspace());
    // first() needs a list that is not empty; benchEdits returns eight edits. All of them, the
    // first included, then go in as the action edits.
    c.setEdit(edits.first());
    c.setActionEdits(edits);
}

void clearEdit(ViewController& content)
{
    auto& c = static_cast<EditPopoverContent&>(content);
    c.setEdit(nullptr);
    c.setWorkspace(nullptr);
}

void BM_EditPopover(benchmark::State& state)
{
    Window w;
    const auto edits = benchEdits(w);
    auto* row = new Row(
        w.window->contentView(), QStringLiteral("EditPopoverContent"),
        [&](ViewController& content) { configureEdit(content, w, edits); }, clearEdit);
    row->setGeometry(40, 300, 200, 22);
    row->show();
    openAndClose(state, w, *row);
}
BENCHMARK(BM_EditPopover)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_EditDialog(benchmark::State& state)
{
    Window w;
    const auto edits = benchEdits(w);
    auto content = ViewController::create(QStringLiteral("EditPopoverContent"));
    configureEdit(*content, w, edits);
    showAndHide(state, *content);
    content->view()->setParent(nullptr);
}
BENCHMARK(BM_EditDialog)->Iterations(3)->Unit(benchmark::kMillisecond);

// --ratio: one set's row and dialog over the same window's document.
struct Set {
    const char* name;
    // Must name the class that configure and clear cast to, since neither checks.
    QString className;
    Configure configure;
    Configure clear;
};

// Counts only the calling thread's processor time, so waiting and work on other threads do not
// show in it. Only the difference of two calls is used.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Takes a copy because sorting reorders it; v must not be empty. An even count averages the two
// middle values, so 1, 2, 4, 9 gives 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void ratioOfSet(Window& w, const Set& set, int reps)
{
    // Has to divide kOpens evenly: 1000 / 50 = 20 slices a side, and the per-open figures below
    // divide by kOpens.
    constexpr int kSlice = 50;
    auto* row = new Row(w.window->contentView(), set.className, set.configure, set.clear);
    row->setGeometry(40, 300, 200, 22);
    row->show();
    auto content = ViewController::create(set.className);
    set.configure(*content);
    QDialog dialog;
    holdContent(dialog, *content);
    // Both sides once before the timed turns: first opens load and lay out.
    openAndClose(w, *row, kSlice);
    showAndHide(dialog, kSlice);
    std::vector<double> ratios;
    std::printf("%s\n| repetition | popover (us per open) | dialog (us per open) | popover / dialog |\n|---|---|---|---|\n",
                set.name);
    for (int rep = 0; rep < reps; ++rep) {
        std::array<double, 2> seconds{0, 0};
        for (int slice = 0; slice < kOpens / kSlice; ++slice)
            for (int k = 0; k < 2; ++k) {
                // Repetition 0 goes popover, dialog, then dialog, popover, and so on; repetition 1
                // starts with the dialog. In 20 slices each side leads ten times, so drift over
                // the run and the effect of going second fall on both alike.
                const int side = (rep + slice + k) % 2;  // 0 popover, 1 dialog
                const double start = threadSeconds();
                if (side == 0)
                    openAndClose(w, *row, kSlice);
                else
                    showAndHide(dialog, kSlice);
                seconds[size_t(side)] += threadSeconds() - start;
            }
        // For example, 0.30 s against 0.25 s gives 1.200, printed beside 300.0 and 250.0 us per
        // open.
        ratios.push_back(seconds[0] / seconds[1]);
        std::printf("| %d | %.1f | %.1f | %.3f |\n", rep + 1, seconds[0] / kOpens * 1e6, seconds[1] / kOpens * 1e6,
                    ratios.back());
    }
    std::printf("%s popover / dialog: min %.3f / median %.3f / max %.3f\n\n", set.name,
                *std::min_element(ratios.begin(), ratios.end()), median(ratios),
                *std::max_element(ratios.begin(), ratios.end()));
    // The dialog is destroyed before content and would delete the view as its child, so the view
    // is taken out first.
    content->view()->setParent(nullptr);
    delete row;
}

int ratios(int reps)
{
    {
        // Each set has a block of its own, so its document is closed before the next set opens a
        // window.
        Window w;
        LayerPtr layer = benchLayer(w);
        ratioOfSet(w,
                   {"layer", QStringLiteral("LayerPopoverContent"),
                    [&](ViewController& content) { configureLayer(content, w, layer); }, clearLayer},
                   reps);
    }
    {
        Window w;
        const auto fade = benchFade(w);
        ratioOfSet(w,
                   {"fade", QStringLiteral("FadePopoverContent"),
                    [&](ViewController& content) { configureFade(content, w, fade); }, clearFade},
                   reps);
    }
    {
        Window w;
        const auto edits = benchEdits(w);
        ratioOfSet(w,
                   {"edit", QStringLiteral("EditPopoverContent"),
                    [&](ViewController& content) { configureEdit(content, w, edits); }, clearEdit},
                   reps);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The platform plugin is chosen when QApplication is constructed, so the variable must be set
    // before that; a value already given wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    AudioHardware::setPortAudioEnabled(false);
    UiClock::setDurationsZeroed(true);
    QApplication app(argc, argv);
    // QApplication has by now removed the Qt options it knows, so argv[1] is the first argument
    // left. A count of 1, or a word that is not a number, gives 3 repetitions; no count gives 9.
    if (argc >= 2 && std::strcmp(argv[1], "--ratio") == 0)
        return ratios(argc >= 3 ? std::max(3, std::atoi(argv[2])) : 9);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
