// Eight stereo layers 1920 points wide, each redraw of all of them and a
// page scroll (the buffers filled again for the next span, then redrawn),
// through WaveformLayer in a layer host, beside the same getWaveform
// buffers drawn by QPainter::drawLines on a plain widget and by a
// QGraphicsView with one path per lane, in one run. Offscreen unless told
// otherwise.
#include "platform/ui/LayerHostWidget.h"
#include "project/arrangement/QBLAudioArrangement.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementChannel.h"
#include "project/arrangement/QBLAudioArrangementEdit.h"
#include "project/arrangement/QBLWaveformBuffer.h"
#include "project/waveform/layers/WaveformLayer.h"

#include <QApplication>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>
#include <QPainterPath>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kLayers = 8;
constexpr int kWidth = 1920;
// The widgets are 8 x 60 = 480 points high, and a layer's 60 points split into 30 for the left
// channel and 30 for the right.
constexpr int kLaneHeight = 60;  // per layer: two lanes
constexpr double kRate = 48000;

// One stereo arrangement of ten minutes of a swept tone, and its buffers.
struct Material {
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();
    std::shared_ptr<QBLAudioArrangement> arrangement = QBLAudioArrangement::arrangement();
    std::vector<std::shared_ptr<QBLWaveformBuffer>> buffers;
    // Start of the span now held in the buffers, in seconds. It changes only in scroll(), which
    // refills them at once, so the two stay in step.
    double location = 0;
    // Fewer than 256 frames per point: read from the samples (an asset
    // made in memory has no summaries).
    static constexpr double Span = 10;

    // Builds the one mono asset, points both channels at it, then fills the buffers and stops the
    // program if they hold no signal, since timings of empty lanes would mean nothing.
    Material()
    {
        // 48,000 x 600 = 28,800,000 frames, or about 115 MB of floats.
        const qsizetype frames = qsizetype(kRate * 600);
        QByteArray data(frames * qsizetype(sizeof(float)), 0);
        auto* samples = reinterpret_cast<float*>(data.data());
        // The phase grows with the square of i, so the pitch rises from 0.01 to about 0.59 radians
        // per sample, still well below the limit of pi. The slow second sine swells and fades the
        // level about every 13 seconds, so scrolled spans differ in shape.
        for (qsizetype i = 0; i < frames; ++i)
            samples[i] = float(0.8 * std::sin(i * (0.01 + 0.00000001 * i)) * std::sin(i * 0.00001));
        QString key;
        assets->addAssetData(data, kRate, &key);
        arrangement->setAssetController(assets);
        arrangement->setWaveformClassName(QStringLiteral("QBLMinMaxWaveform"));
        for (int c = 0; c < 2; ++c) {
            auto channel = QBLAudioArrangementChannel::channel();
            auto edit = QBLAudioArrangementEdit::edit();
            edit->setLength(600);
            edit->setAssetKey(key);
            channel->insertObjectInEditsAtIndex(edit, 0);
            arrangement->insertObjectInChannelsAtIndex(channel, c);
        }
        for (int n = 0; n < kLayers; ++n)
            buffers.push_back(QBLWaveformBuffer::withChannels(2, kWidth));
        fill();
        float peak = 0;
        // Looks only at the positive peaks of channel 0; channel 1 plays the same asset over the
        // same 600 seconds.
        for (const auto& b : buffers)
            peak = std::max(peak, *std::max_element(b->positiveValuesForChannel(0), b->positiveValuesForChannel(0) + kWidth));
        if (peak == 0)
            qFatal("the buffers are silent");
    }
    // Reads the same span into each of the buffers: 10 s x 48,000 / 1920 points = 250 frames per
    // point.
    void fill()
    {
        for (const auto& b : buffers) {
            b->setFrames(kWidth);
            arrangement->getWaveform(*b, {location, Span});
        }
    }
    void scroll()
    {
        // Wraps at 590, so the location runs 0, 10, ... 580 and then returns to 0; a span never
        // reaches past the 600 seconds of content.
        location = std::fmod(location + Span, 600 - Span);
        fill();
    }
};

// Built on the first call and shared from then on. The benchmarks call it ahead of their timed
// loops, which keeps the costly setup out of the results. The scroll location carries over from
// one benchmark to the next.
Material& material()
{
    static Material m;
    return m;
}

void BM_WaveformLayers(benchmark::State& state)
{
    Material& m = material();
    LayerHostWidget host;
    host.resize(kWidth, kLayers * kLaneHeight);
    std::vector<std::shared_ptr<WaveformLayer>> layers;
    for (int n = 0; n < kLayers; ++n) {
        auto l = WaveformLayer::layer();
        l->setFrame(QRectF(0, n * kLaneHeight, kWidth, kLaneHeight));
        // The layer gets the same buffer object that fill() writes to, so a scroll needs no new
        // call here, only the setNeedsDisplay in the loop.
        l->setWaveformBuffer(m.buffers[std::size_t(n)]);
        host.rootLayer()->addSublayer(l);
        layers.push_back(l);
    }
    host.show();
    QCoreApplication::processEvents();
    // Argument 0 times the redraw alone; argument 1 adds the refill of the buffers to the timed
    // work.
    const bool scroll = state.range(0) != 0;
    for (auto _ : state) {
        if (scroll)
            m.scroll();
        for (const auto& l : layers)
            l->setNeedsDisplay();
        host.repaint();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_WaveformLayers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same buffers as vertical lines per column on a plain widget.
class LinesWidget : public QWidget {
public:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor::fromRgbF(0.15f, 0.15f, 0.5f), 1);
        // A flat cap ends the line exactly at its two values; a square one would add half a point
        // at both ends.
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        QVector<QLineF> lines(kWidth);
        for (int n = 0; n < kLayers; ++n)
            for (int c = 0; c < 2; ++c) {
                const float* P = material().buffers[std::size_t(n)]->positiveValuesForChannel(uint64_t(c));
                const float* N = material().buffers[std::size_t(n)]->negativeValuesForChannel(uint64_t(c));
                // h is half a lane, 15 points, and y0 the lane's middle. For n = 1, c = 1, y0 = 60
                // + 3 x 15 = 105, so a value of 1 lands at 90 and -1 at 120. The half point added
                // to x centres the line on its pixel column.
                const double h = kLaneHeight / 4.0, y0 = n * kLaneHeight + (2 * c + 1) * h;
                for (int x = 0; x < kWidth; ++x)
                    lines[x] = QLineF(x + 0.5, y0 - P[x] * h, x + 0.5, y0 - N[x] * h);
                p.drawLines(lines);
            }
    }
};

void BM_PainterLines(benchmark::State& state)
{
    Material& m = material();
    LinesWidget widget;
    widget.resize(kWidth, kLayers * kLaneHeight);
    widget.show();
    QCoreApplication::processEvents();
    const bool scroll = state.range(0) != 0;
    for (auto _ : state) {
        if (scroll)
            m.scroll();
        widget.repaint();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_PainterLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GraphicsView(benchmark::State& state)
{
    Material& m = material();
    QGraphicsScene scene(0, 0, kWidth, kLayers * kLaneHeight);
    QGraphicsView view(&scene);
    view.setRenderHint(QPainter::Antialiasing);
    // Without a frame the viewport keeps the full size of the scene, so nothing has to scroll and
    // the area painted matches the other two benchmarks.
    view.setFrameStyle(0);
    view.resize(kWidth, kLayers * kLaneHeight);
    // The scene owns the items; these pointers are only for reaching a lane again, at index n * 2
    // + c.
    std::vector<QGraphicsPathItem*> items;
    for (int i = 0; i < kLayers * 2; ++i)
        items.push_back(scene.addPath(QPainterPath(), QPen(QColor::fromRgbF(0.15f, 0.15f, 0.5f), 1)));
    view.show();
    QCoreApplication::processEvents();
    const bool scroll = state.range(0) != 0;
    for (auto _ : state) {
        if (scroll)
            m.scroll();
        for (int n = 0; n < kLayers; ++n)
            for (int c = 0; c < 2; ++c) {
                const float* P = m.buffers[std::size_t(n)]->positiveValuesForChannel(uint64_t(c));
                const float* N = m.buffers[std::size_t(n)]->negativeValuesForChannel(uint64_t(c));
                const double h = kLaneHeight / 4.0, y0 = n * kLaneHeight + (2 * c + 1) * h;
                // The path is built again on each pass, even without a scroll, just as LinesWidget
                // computes its lines again on each paint.
                QPainterPath path;
                for (int x = 0; x < kWidth; ++x) {
                    // A moveTo per column starts a new subpath, so neighbouring columns are not
                    // joined.
                    path.moveTo(x + 0.5, y0 - P[x] * h);
                    path.lineTo(x + 0.5, y0 - N[x] * h);
                }
                items[std::size_t(n * 2 + c)]->setPath(path);
            }
        // A graphics view paints on its viewport, so that is the widget to repaint.
        view.viewport()->repaint();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_GraphicsView)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform plugin when constructed. A value
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
