// A 1,000-event selection drag across the destination bar, 1,600 points
// wide, over eight stereo layers of a minute whose labels and edits give
// some 20,000 snap targets (snapping to all layers, every label type, smart
// edits; the labels snapped to but not shown), with the selection band, the
// handles and the read-outs redrawn at each event; beside a QGraphicsView holding the same waveform paths, a
// band and two handle items and three text items that the same events move
// (the nearest target found by a binary search of the same times). The two
// run interleaved, five rounds by default; the program prints each round
// and the ratios' minimum and median. Offscreen unless told otherwise.
//   bench_destination_drag [rounds]

#include "platform/audiodevice/AudioHardware.h"
#include "platform/ui/MouseEvent.h"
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
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Sends the same pointer path through two pictures of the same layers and times each whole pass.
// One side drives the real bar with mouse events and repaints its waveform and footer views after
// every event; the other finds the snapped time itself and moves a few scene items. The snap times
// are taken from the bar once, before timing, and shared with the scene side, so both work from
// the same targets. Everything is repainted at once rather than queued, which keeps the drawing
// inside the measured time.
constexpr int kWidth = 1600;  // the waveform area
constexpr int kHeight = 200;
constexpr int kLayers = 8;
// Over eight layers this makes 9,800 labels, whose starts and ends account for 19,600 of the snap
// targets.
constexpr int kLabelsPerLayer = 1225;  // two ends each
constexpr int kEvents = 1000;
constexpr double kLength = 60;

// The pointer's x in the waveform area at event i: across and back.
double xAt(int i)
{
    const double f = double(i) / (kEvents - 1);
    // A triangle wave: from 50 up to about 1548.5 at the two middle events, and back to 50 at the
    // last. Event 250 lies at about 800.8.
    return 50 + (kWidth - 100) * (f < 0.5 ? 2 * f : 2 - 2 * f);
}

}  // namespace

// Prepares the document and the bar first, then the scene, and only then times the rounds. The
// scene reads its waveforms from the finished layers, so it has to come after them.
int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    // Has to be set before QApplication is constructed, since that is when Qt picks its platform
    // plugin. A value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, which the lower bound turns into one round. At
    // least one round is needed for the minimum and median at the end.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QTemporaryDir dir;
    const QString file = dir.filePath("part.wav");
    if (QProcess::execute("sox", {"-R", "-n", "-r", "48000", "-c", "2", "-b", "16", file, "synth", "6", "sine", "110-880",
                                  "vol", "0.5"})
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
    // The count is tested first, so asset 0 is not asked for before it exists.
    while (document->countOfAssets() < 1 || document->objectInAssetsAtIndex(0)->operation())
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);

    const auto workspace = document->currentWorkspace();
    const auto asset = document->objectInAssetsAtIndex(0);
    const QStringList types{"marker", "cue", "note", "region"};
    for (int n = 0; n < kLayers; ++n) {
        auto layer = Layer::layer();
        workspace->insertLayers({layer}, IndexSet(n));
        // Ten placements of the six-second file, at 0, 6 and so on to 54, fill the minute end to
        // end.
        for (int at = 0; at < int(kLength); at += 6)
            layer->addAsset(asset, at);
        QList<std::shared_ptr<Label>> labels;
        // Labels of a layer stand about 49 ms apart, and each further layer is shifted by 0.13 of
        // that, about 6.4 ms, so that labels of different layers do not share a start. Label 1 of
        // layer 2 starts at about 0.0617 s.
        for (int i = 0; i < kLabelsPerLayer; ++i)
            labels.append(Label::labelWithProperties({{"type", types[i % types.size()]},
                                                      {"location", kLength * (i + 0.13 * n) / kLabelsPerLayer},
                                                      {"length", 0.01}}));
        layer->insertLabels(labels, IndexSet(IndexSet::Range{0, kLabelsPerLayer}));
    }
    const auto destination = workspace->layers().first();
    document->setDestinationLayer(destination);
    workspace->setWaveformDisplayLocation(0);
    workspace->setWaveformDisplayLength(kLength);

    auto* bar = dynamic_cast<DestinationBar*>(window->contentArea()->barForClassName("DestinationBar"));
    bar->setSnap("hard");
    bar->setSnapToAllLayers(true);
    for (const QString& type : DestinationBar::allLabelTypes())
        bar->addSnapIdentifiersObject(type);
    bar->addSnapIdentifiersObject("smartEdit");
    // Snapped to, not shown: the picture is the waveforms and the selection
    // on both sides.
    const QStringList allTypes = DestinationBar::allLabelTypes();
    bar->removeLabelTypes(QSet<QString>(allTypes.begin(), allTypes.end()));
    app.processEvents();
    DestinationWaveformView* view = bar->waveformView();
    DestinationFooterView* footer = bar->footerView();
    // The 30 extra points are a margin of 15 on either side of the 1,600 wide waveform area, which
    // is why send() adds 15 to x.
    view->resize(kWidth + 30, kHeight + 50);
    footer->resize(kWidth + 30, 22);
    // Draws the full picture once before timing, so the rounds measure only what the drag changes.
    view->commit();
    view->repaint();
    bar->prepareSnapping();
    // Copied between the prepare and conclude calls, so the list outlasts the snapping session.
    // The binary search in graphicsDrag needs it in ascending order; an empty list leaves the
    // scene's selection unsnapped.
    const std::vector<double> targets = bar->snapLocations().value_or(std::vector<double>());
    bar->concludeSnapping();
    std::printf("%zu snap targets\n", targets.size());

    // The same picture as items.
    QGraphicsScene scene(0, 0, kWidth, kHeight + 22);
    QGraphicsView graphics(&scene);
    graphics.resize(kWidth + 4, kHeight + 26);
    graphics.setRenderHint(QPainter::Antialiasing);
    auto buffer = QBLWaveformBuffer::withChannels(2, kWidth);
    for (const auto& layer : workspace->layers()) {
        const auto arrangement = layer->arrangement();
        arrangement->setWaveformClassName(QStringLiteral("QBLMinMaxWaveform"));
        buffer->setFrames(kWidth);
        // One buffer serves all layers, so the columns of the previous layer are wiped before the
        // next is read.
        buffer->clear();
        arrangement->getWaveform(*buffer, {0, kLength});
        const QColor grey = QColor::fromHsvF(0, 0, 0.5f, layer->isDestination() ? 1.0f : 0.25f);
        for (uint64_t c = 0; c < 2; ++c) {
            QPainterPath path;
            // Each channel gets half the height, with zero lines at 50 and 150. A positive value
            // of 0.5 in the first channel reaches up to 50 - 0.5 * 50 = 25.
            const double zero = kHeight / 4.0 * (2 * double(c) + 1);
            for (int x = 0; x < kWidth; ++x) {
                // The half point puts the one-point stroke on the middle of a pixel column, so
                // antialiasing does not spread it over two.
                path.moveTo(x + 0.5, zero - buffer->positiveValueAtFrame(uint64_t(x), c) * kHeight / 4);
                path.lineTo(x + 0.5, zero - buffer->negativeValueAtFrame(uint64_t(x), c) * kHeight / 4);
            }
            // Drawn once and kept as an image, as the bar keeps its layers'.
            scene.addPath(path, QPen(grey, 1))->setCacheMode(QGraphicsItem::DeviceCoordinateCache);
        }
    }
    auto* band = scene.addRect(0, 0, 0, kHeight, Qt::NoPen, QColor::fromRgbF(0.6f, 0.6f, 0.6f, 0.33f));
    QGraphicsRectItem* handles[2];
    for (auto*& handle : handles) {
        // Drawn around its own x = 0, from -7 to 8, so moving a handle takes just setPos with the
        // selection edge. The line is a child item and moves with it.
        handle = scene.addRect(-7, kHeight - 19, 15, 19, QPen(Qt::darkGray), QColor(Qt::gray));
        scene.addLine(0, 0, 0, kHeight - 19, QPen(QColor::fromRgbF(0.6f, 0.6f, 0.6f, 0.75f), 1.5))->setParentItem(handle);
    }
    QGraphicsSimpleTextItem* texts[3];
    for (int i = 0; i < 3; ++i) {
        texts[i] = scene.addSimpleText(QString());
        texts[i]->setPos(i * 150, kHeight + 4);
    }
    graphics.show();
    app.processEvents();

    // Each event is followed by a commit and a repaint of both views. lastDamage() is read after
    // commit(), so only the area touched by this event is redrawn.
    const auto send = [&](MouseEvent::Type type, double x, double dx) {
        MouseEvent e;
        e.type = type;
        e.point = QPointF(15 + x, 125);
        e.buttons = type == MouseEvent::Type::LeftMouseUp ? Qt::NoButton : Qt::LeftButton;
        e.clickCount = 1;
        e.deltaX = dx;
        view->dispatchMouseEvent(e);
        view->commit();
        view->repaint(view->lastDamage());
        footer->commit();
        footer->repaint(footer->lastDamage());
    };
    const auto barDrag = [&] {
        send(MouseEvent::Type::LeftMouseDown, xAt(0), 0);
        // With the press and the release this makes 1,001 events. Every drag carries its distance
        // from the one before, about 3 points on the way out and -3 on the way back.
        for (int i = 1; i < kEvents; ++i)
            send(MouseEvent::Type::LeftMouseDragged, xAt(i), xAt(i) - xAt(i - 1));
        send(MouseEvent::Type::LeftMouseUp, xAt(kEvents - 1), 0);
    };
    const auto graphicsDrag = [&] {
        // The pass starts at x = 50, which is 50 / 1600 * 60 = 1.875 s, and this end stays fixed
        // and unsnapped.
        const double anchor = xAt(0) / kWidth * kLength;
        for (int i = 0; i < kEvents; ++i) {
            const double t = xAt(i) / kWidth * kLength;
            double snapped = t;
            // Finds the first target not before t; the nearest is either that one or its left
            // neighbour.
            const auto it = std::lower_bound(targets.begin(), targets.end(), t);
            if (it != targets.end())
                snapped = *it;
            // Takes the left neighbour if it is at least as close, so a tie goes to the earlier
            // time, or if t lies beyond the last target. Testing for the end first keeps it from
            // being dereferenced. For t = 2.00 between 1.96 and 2.01, the later one stays.
            if (it != targets.begin() && (it == targets.end() || t - *(it - 1) <= *it - t))
                snapped = *(it - 1);
            // Sorting the two times keeps the width from going negative when the snapped time
            // falls before the anchor.
            const double x0 = std::min(anchor, snapped) / kLength * kWidth;
            const double x1 = std::max(anchor, snapped) / kLength * kWidth;
            band->setRect(x0, 0, x1 - x0, kHeight);
            handles[0]->setPos(x0, 0);
            handles[1]->setPos(x1, 0);
            texts[0]->setText(QString::number(std::min(anchor, snapped), 'f', 3));
            texts[1]->setText(QString::number(std::max(anchor, snapped), 'f', 3));
            texts[2]->setText(QString::number(std::abs(snapped - anchor), 'f', 3));
            graphics.viewport()->repaint();
        }
    };

    std::vector<double> ratios;
    std::printf("round  bar drag  graphics view drag (ms for %d events)\n", kEvents);
    for (int r = 0; r < rounds; ++r) {
        // The bar pass runs first in every round, then the scene pass. A ratio below 1 means the
        // bar was faster.
        const double b = milliseconds(barDrag), g = milliseconds(graphicsDrag);
        ratios.push_back(b / g);
        std::printf("%5d  %8.1f  %17.1f\n", r + 1, b, g);
    }
    std::printf("bar / graphics view: min %.2f  median %.2f\n", *std::min_element(ratios.begin(), ratios.end()),
                median(ratios));
    document->close();
    return 0;
}
