// 2,000 layers with a 1-point playhead moved 300 times, a commit and repaint
// each, beside QGraphicsView showing the same items in the same run; and a
// full redraw of each. Runs on the offscreen platform unless told otherwise.
#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/LayerHostWidget.h"

#include <QApplication>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>

#include <benchmark/benchmark.h>

namespace {

// Times a moving playhead and a full repaint over the same boxes, once with the layer host and
// once with QGraphicsView. LayerScene and ViewScene build matching content from these constants,
// 20 lanes of 40 by 100 boxes of 16, which fill the 1600 by 800 area exactly. Their constructors
// show the widget and call settle(), which keeps that work out of the timed loops. The move cases
// change one position and settle again, while the redraw cases repaint directly. main() must
// create the QApplication before a scene can build its widgets.
constexpr int kWidth = 1600, kHeight = 800, kLanes = 20, kPerLane = 100;

// Box 2 of lane 1 lies at x 33, y 42. LayerScene repeats the x formula but a fixed y of 2, as its
// lane containers carry the lane offset.
QRectF boxRect(int lane, int i) { return QRectF(i * 16 + 1, lane * 40 + 2, 12, 36); }

// The second pass handles work that was posted during the first, such as a repaint requested by a
// commit.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

struct LayerScene {
    LayerHostWidget host;
    std::shared_ptr<GraphicsLayer> playhead;
    LayerScene()
    {
        host.resize(kWidth, kHeight);
        for (int lane = 0; lane < kLanes; ++lane) {
            auto container = GraphicsLayer::layer();
            container->setFrame(QRectF(0, lane * 40, kWidth, 40));
            for (int i = 0; i < kPerLane; ++i) {
                auto box = GraphicsLayer::layer();
                box->setFrame(QRectF(i * 16 + 1, 2, 12, 36));
                box->setBackgroundColor(QColor(90, 140, 200));
                box->setBorderColor(QColor(40, 40, 40));
                box->setBorderWidth(1);
                container->addSublayer(box);
            }
            host.rootLayer()->addSublayer(container);
        }
        playhead = GraphicsLayer::layer();
        playhead->setFrame(QRectF(10, 0, 1, kHeight));
        playhead->setBackgroundColor(Qt::red);
        host.rootLayer()->addSublayer(playhead);
        host.show();
        settle();
    }
};

struct ViewScene {
    // Declared before the view, which takes its address and must be destroyed first.
    QGraphicsScene scene{0, 0, kWidth, kHeight};
    QGraphicsView view{&scene};
    QGraphicsRectItem* playhead;
    ViewScene()
    {
        view.setFrameShape(QFrame::NoFrame);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setRenderHint(QPainter::Antialiasing);  // as the layers draw
        view.resize(kWidth, kHeight);
        // A 1-wide pen is centred on the outline, so the half-unit inset keeps the stroke inside
        // the box: edges 1 and 13 become 1.5 and 12.5.
        for (int lane = 0; lane < kLanes; ++lane)
            for (int i = 0; i < kPerLane; ++i) {
                // y grows downwards here; the same boxes, mirrored, cost the same.
                auto* item = scene.addRect(boxRect(lane, i).adjusted(0.5, 0.5, -0.5, -0.5), QPen(QColor(40, 40, 40), 1),
                                           QColor(90, 140, 200));
                Q_UNUSED(item);
            }
        playhead = scene.addRect(QRectF(0, 0, 1, kHeight), Qt::NoPen, Qt::red);
        playhead->setPos(10, 0);
        view.show();
        settle();
    }
};

void BM_LayersPlayheadMove(benchmark::State& state)
{
    LayerScene s;
    double x = 10;
    for (auto _ : state) {
        // Starting from 10, the 300 iterations end at 310, well short of the wrap at 1580.
        x = x >= kWidth - 20 ? 10 : x + 1;
        // The position is the strip's centre, hence half its width and half its height.
        s.playhead->setPosition(QPointF(x + 0.5, kHeight / 2.0));
        settle();  // the commit, then the repaint of the damaged strips
    }
}
BENCHMARK(BM_LayersPlayheadMove)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_GraphicsViewPlayheadMove(benchmark::State& state)
{
    ViewScene s;
    double x = 10;
    for (auto _ : state) {
        x = x >= kWidth - 20 ? 10 : x + 1;
        s.playhead->setPos(x, 0);
        settle();
    }
}
BENCHMARK(BM_GraphicsViewPlayheadMove)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_LayersFullRedraw(benchmark::State& state)
{
    LayerScene s;
    // repaint() paints before it returns, so no event processing is needed or timed.
    for (auto _ : state)
        s.host.repaint();
}
BENCHMARK(BM_LayersFullRedraw)->Iterations(100)->Unit(benchmark::kMicrosecond);

void BM_GraphicsViewFullRedraw(benchmark::State& state)
{
    ViewScene s;
    for (auto _ : state)
        s.view.viewport()->repaint();
}
BENCHMARK(BM_GraphicsViewFullRedraw)->Iterations(100)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Qt reads this variable while constructing the application, so a later change would have no
    // effect.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
