// 100 zoom steps of the destination bar, 1,600 points wide, over eight
// stereo layers of ten minutes (one sox-made file imported once, placed in
// each layer) with 500 labels on the destination, beside a QGraphicsView
// whose scene holds the same waveform paths and label lines as items,
// rebuilt for each step from the same summaries. The two run interleaved,
// three rounds by default (a round takes about two minutes, the scene most
// of it); the program prints each round and the ratios' minimum and median.
// Offscreen unless told otherwise.
//   bench_destination [rounds]

#include "platform/audiodevice/AudioHardware.h"
#include "project/arrangement/QBLWaveformBuffer.h"
#include "project/bars/DestinationBar.h"
#include "project/bars/DestinationViews.h"
#include "project/document/Arrangement.h"
#include "project/document/Asset.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/jobs/ImportOperation.h"
#include "project/window/ContentArea.h"
#include "project/window/WindowController.h"
#include "bench/support/Timing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kWidth = 1600;   // the waveform area
constexpr int kHeight = 200;
constexpr int kLayers = 8;
constexpr int kLabels = 500;
constexpr int kSteps = 100;
constexpr double kLength = 600;

// The visible length of step i: the whole ten minutes down to one second.
double lengthAt(int i) { return kLength * std::pow(1.0 / kLength, double(i) / (kSteps - 1)); }

}  // namespace

int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    QTemporaryDir dir;
    const QString file = dir.filePath("long.wav");
    if (QProcess::execute("sox", {"-R", "-n", "-r", "48000", "-c", "2", "-b", "16", file, "synth", "600", "sine",
                                  "110-880", "vol", "0.5"})
        != 0) {
        qCritical("sox could not make the file");
        return 1;
    }
    if (!std::make_shared<ImportOperation>())
        return 1;
    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->resize(1800, 900);
    window->show();
    document->importItems({QUrl::fromLocalFile(file)}, {});
    while (document->countOfAssets() < 1 || document->objectInAssetsAtIndex(0)->operation())
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);

    const auto workspace = document->currentWorkspace();
    const auto asset = document->objectInAssetsAtIndex(0);
    for (int n = 0; n < kLayers; ++n) {
        auto layer = Layer::layer();
        workspace->insertLayers({layer}, IndexSet(n));
        layer->addAsset(asset, 0);
    }
    const auto destination = workspace->layers().first();
    const QStringList types{"marker", "cue", "note", "region"};
    QList<std::shared_ptr<Label>> labels;
    for (int i = 0; i < kLabels; ++i)
        labels.append(Label::labelWithProperties(
            {{"type", types[i % types.size()]}, {"location", kLength * (i + 0.5) / kLabels}, {"length", i % 4 == 3 ? 0.5 : 0.0}}));
    destination->insertLabels(labels, IndexSet(IndexSet::Range{0, kLabels}));
    document->setDestinationLayer(destination);
    workspace->setWaveformDisplayLocation(0);
    workspace->setWaveformDisplayLength(kLength);

    auto* bar = dynamic_cast<DestinationBar*>(window->contentArea()->barForClassName("DestinationBar"));
    app.processEvents();
    DestinationWaveformView* view = bar->waveformView();
    view->resize(kWidth + 30, kHeight + 50);
    view->commit();
    view->repaint();

    // The same picture as items: per layer one path per channel of the
    // column strokes, per label end in view one line.
    QGraphicsScene scene(0, 0, kWidth, kHeight);
    QGraphicsView graphics(&scene);
    graphics.resize(kWidth + 4, kHeight + 4);
    graphics.setRenderHint(QPainter::Antialiasing);
    graphics.show();
    app.processEvents();
    auto buffer = QBLWaveformBuffer::withChannels(2, kWidth);
    const auto rebuild = [&](double location, double length) {
        scene.clear();
        for (const auto& layer : workspace->layers()) {
            const auto arrangement = layer->arrangement();
            arrangement->setWaveformClassName(QStringLiteral("QBLMinMaxWaveform"));
            buffer->setFrames(kWidth);
            buffer->clear();
            arrangement->getWaveform(*buffer, {location, length});
            const QColor grey = QColor::fromHsvF(0, 0, 0.5f, layer->isDestination() ? 1.0f : 0.25f);
            for (uint64_t c = 0; c < 2; ++c) {
                QPainterPath path;
                const double zero = kHeight / 4.0 * (2 * double(c) + 1);
                for (int x = 0; x < kWidth; ++x) {
                    path.moveTo(x + 0.5, zero - buffer->positiveValueAtFrame(uint64_t(x), c) * kHeight / 4);
                    path.lineTo(x + 0.5, zero - buffer->negativeValueAtFrame(uint64_t(x), c) * kHeight / 4);
                }
                scene.addPath(path, QPen(grey, 1));
            }
        }
        for (const auto& label : destination->labels())
            for (const double t : {label->location(), label->location() + label->length()}) {
                if (t < location || t > location + length)
                    continue;
                const double x = std::floor((t - location) / length * kWidth) + 0.5;
                scene.addLine(x, 0, x, kHeight, QPen(QBrush(label->pattern()), 1.5));
                if (label->length() == 0)
                    break;
            }
        graphics.viewport()->repaint();
    };

    const auto barZoom = [&] {
        for (int i = 0; i < kSteps; ++i) {
            bar->setWaveformDisplayLength(lengthAt(i), 0);
            view->commit();
            view->repaint(view->lastDamage());
        }
        workspace->setWaveformDisplayLength(kLength);
        workspace->setWaveformDisplayLocation(0);
        view->commit();
    };
    const auto graphicsZoom = [&] {
        for (int i = 0; i < kSteps; ++i)
            rebuild(0, lengthAt(i));
    };

    std::vector<double> ratios;
    std::printf("round  bar zoom  graphics view zoom (ms for %d steps)\n", kSteps);
    for (int r = 0; r < rounds; ++r) {
        const double b = milliseconds(barZoom), g = milliseconds(graphicsZoom);
        ratios.push_back(b / g);
        std::printf("%5d  %8.1f  %18.1f\n", r + 1, b, g);
    }
    std::printf("bar / graphics view: min %.2f  median %.2f\n", *std::min_element(ratios.begin(), ratios.end()),
                median(ratios));
    document->close();
    return 0;
}
