// 1,000 resizes of the document window (six bars in the stack) beside the
// same widgets (toolbar, sources panes and footer, bars, details tab bar)
// held by QSplitters and QVBoxLayouts, in the same run: each resize lays the
// window out and paints it. Offscreen unless told otherwise.
#include "platform/ui/UiClock.h"
#include "project/window/Bar.h"
#include "project/window/ContentArea.h"
#include "project/window/DetailsArea.h"
#include "project/window/SourcesArea.h"
#include "project/window/TabBar.h"
#include "project/window/TabIcons.h"
#include "project/window/Panes.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

namespace {

// Google Benchmark runs two cases in one process, each building and showing its window before the
// timed loop, so construction is not measured. Both drive their window through the same resize
// helper with a counter starting at 0, so they meet the same sequence of sizes. The second case
// borrows views from controllers held as locals and has to hand them back before those locals are
// destroyed.
constexpr int kResizes = 1000;

// Widths run from 1200 to 1338 and heights from 800 to 868. As 7 and 5 share no factor, a size
// recurs after 35 steps and neighbours always differ: i = 6 gives 1338 by 817, i = 7 gives 1200 by
// 834.
QSize sizeAt(int i) { return QSize(1200 + (i % 7) * 23, 800 + (i % 5) * 17); }

void resizeAndPaint(QWidget& window, int i)
{
    window.resize(sizeAt(i));
    // repaint() paints at once instead of queueing an update; the event pass after it delivers
    // posted layout requests, so their cost stays within this step.
    window.repaint();
    QCoreApplication::processEvents();
}

void BM_WindowController(benchmark::State& state)
{
    WindowController window;
    window.setLayout(WindowController::defaultLayout());
    window.show();
    QCoreApplication::processEvents();
    int i = 0;
    for (auto _ : state)
        for (int n = 0; n < kResizes; ++n)
            resizeAndPaint(window, i++);
}
// One iteration is 1,000 resizes, so the reported milliseconds read directly as microseconds per
// resize.
BENCHMARK(BM_WindowController)->Iterations(3)->Unit(benchmark::kMillisecond);

// The filled background gives an otherwise empty label something to paint. It is returned without
// a parent, so the caller must add it to a layout that will adopt it.
QWidget* blank()
{
    auto* w = new QLabel;
    w->setAutoFillBackground(true);
    w->setBackgroundRole(QPalette::Base);
    return w;
}

void BM_SplittersAndBoxLayout(benchmark::State& state)
{
    QMainWindow window;
    // The window's own toolbar, and its sources column's panes and footer.
    const auto toolbarArea = ViewController::create(QStringLiteral("ToolbarArea"));
    // A missing area or a view that is not a QToolBar just leaves the toolbar out.
    if (auto* toolbar = toolbarArea ? qobject_cast<QToolBar*>(toolbarArea->view()) : nullptr)
        window.addToolBar(Qt::TopToolBarArea, toolbar);
    SourcesArea sourcesArea;
    sourcesArea.view();
    auto* columns = new QSplitter(Qt::Horizontal);
    auto* sources = new QWidget;
    auto* sourcesLayout = new QVBoxLayout(sources);
    sourcesLayout->setContentsMargins(0, 0, 0, 0);
    sourcesLayout->setSpacing(0);
    sourcesLayout->addWidget(sourcesArea.layersPane()->view(), 1);
    sourcesArea.footer()->setFixedHeight(int(SourcesArea::FooterHeight));
    sourcesLayout->addWidget(sourcesArea.footer());
    sourcesLayout->addWidget(sourcesArea.libraryPane()->view(), 1);
    sourcesArea.layersPane()->windowDidLoad();
    sourcesArea.libraryPane()->windowDidLoad();
    columns->addWidget(sources);

    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    auto* layersBar = blank();
    layersBar->setFixedHeight(22);
    contentLayout->addWidget(layersBar);
    auto* scroll = new QScrollArea;
    // The stack follows the viewport's width, so horizontal resizes reach the bars.
    scroll->setWidgetResizable(true);
    auto* stack = new QWidget;
    auto* stackLayout = new QVBoxLayout(stack);
    stackLayout->setContentsMargins(0, 0, 0, 0);
    stackLayout->setSpacing(0);
    // Holds the bars through the timed loop, while the layout has only their views.
    std::vector<std::shared_ptr<Bar>> bars;
    for (const QString& name : ContentArea::defaultOrder()) {
        auto bar = Bar::create(name);
        bar->windowDidLoad();
        // A content height of 100 gives 122 when expanded; a collapsed bar gets 22.
        bar->barView()->setFixedHeight(int(bar->isExpanded() ? bar->contentHeight() + 22 : 22));
        stackLayout->addWidget(bar->barView());
        bars.push_back(bar);
    }
    // Takes up spare height, which the fixed-height bars cannot.
    stackLayout->addStretch();
    scroll->setWidget(stack);
    contentLayout->addWidget(scroll);
    columns->addWidget(content);

    auto* details = new QWidget;
    auto* detailsLayout = new QVBoxLayout(details);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    detailsLayout->setSpacing(0);
    auto* tabs = new TabBar;
    tabs->setFixedHeight(28);
    for (const QString& id : DetailsArea::identifiers()) {
        auto item = TabBarItem::item();
        item->identifier = id;
        item->normalImage = TabIcons::image(QStringLiteral("DetailsArea_%1_normal").arg(id));
        item->selectedImage = TabIcons::image(QStringLiteral("DetailsArea_%1_selected").arg(id));
        tabs->addItem(item);
    }
    detailsLayout->addWidget(tabs);
    detailsLayout->addWidget(blank());
    columns->addWidget(details);
    // The three widths add up to 1200, the starting window width.
    columns->setSizes({250, 730, 220});
    window.setCentralWidget(columns);
    window.resize(1200, 800);
    window.show();
    QCoreApplication::processEvents();
    int i = 0;
    for (auto _ : state)
        for (int n = 0; n < kResizes; ++n)
            resizeAndPaint(window, i++);
    // A QWidget deletes its children, so borrowed views must leave the window's tree first.
    for (auto& bar : bars)
        bar->barView()->setParent(nullptr);
    // The area's controllers own these views; the window must not delete them.
    sourcesArea.layersPane()->view()->setParent(nullptr);
    sourcesArea.libraryPane()->view()->setParent(nullptr);
    // The footer goes under the area's own view, which will delete it as a child.
    sourcesArea.footer()->setParent(sourcesArea.view());
    if (toolbarArea)
        toolbarArea->view()->setParent(nullptr);
}
BENCHMARK(BM_SplittersAndBoxLayout)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform plugin during construction.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UiClock::setDurationsZeroed(true);
    // QApplication has already removed the Qt options it recognised from argc and argv, so both
    // libraries can share one command line.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
