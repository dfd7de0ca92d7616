// The overview bar over 32 stereo layers of ten minutes, 1,200 points wide:
// a full redraw (every channel queried for both signs, summed, drawn) and a
// playhead tick, beside a plain widget that makes the same queries, draws
// the sum with QPainter::drawPolygon and is repainted whole for each. The
// two run interleaved, seven rounds by default; the program prints each
// round and the ratios' minimum and median. Offscreen unless told otherwise.
//   bench_overview_bar [rounds]

#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/OperationQueue.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/bars/OverviewBar.h"
#include "project/bars/OverviewLayers.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Layer.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/jobs/ImportOperation.h"
#include "project/window/ContentArea.h"
#include "project/window/WindowController.h"
#include "bench/support/Timing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 120;
constexpr int kLayers = 32;
constexpr double kLength = 600;
// Each figure in the printed table is the time for this many draws, not for one.
constexpr int kRepeats = 20;

// The same queries and sums as the overview, drawn as one polygon.
class PlainOverview : public QWidget {
public:
    QList<std::shared_ptr<Layer>> layers;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const int n = width();
        const auto count = static_cast<size_t>(n);
        // The vectors start zeroed. pos and neg gather the sum over all layers and are never reset
        // within a paint, while layerPos and layerNeg are cleared for each layer.
        std::vector<float> temp(count), layerPos(count), layerNeg(count), pos(count), neg(count);
        for (const auto& layer : layers) {
            std::fill(layerPos.begin(), layerPos.end(), 0.0f);
            std::fill(layerNeg.begin(), layerNeg.end(), 0.0f);
            // Channels of one layer are merged by their extreme, and only the layers are added.
            // Channels peaking at 0.3 and 0.5 in a column give their layer 0.5, and two such
            // layers give 1.0.
            for (const auto& channel : layer->arrangement()->documentChannels()) {
                channel->getWaveform(temp.data(), uint64_t(n), {0, kLength}, QStringLiteral("QBLMinMaxWaveform"), true);
                for (int i = 0; i < n; ++i)
                    layerPos[size_t(i)] = std::max(layerPos[size_t(i)], temp[size_t(i)]);
                // temp is reused for the second query, so the positive values must already be
                // folded into layerPos. Starting both folds from 0 keeps layerPos at or above zero
                // and layerNeg at or below it.
                channel->getWaveform(temp.data(), uint64_t(n), {0, kLength}, QStringLiteral("QBLMinMaxWaveform"), false);
                for (int i = 0; i < n; ++i)
                    layerNeg[size_t(i)] = std::min(layerNeg[size_t(i)], temp[size_t(i)]);
            }
            for (int i = 0; i < n; ++i) {
                pos[size_t(i)] += layerPos[size_t(i)];
                neg[size_t(i)] += layerNeg[size_t(i)];
            }
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), Qt::white);
        const double mid = height() / 2.0, half = height() / 2.0;
        QPolygonF polygon;
        // The outline runs left to right along the positive sums and then right to left along the
        // negative ones, so it closes without crossing itself. At height 120 the middle is 60: a
        // sum of 0.5 lands at y = 30, and anything above 1 is held at y = 0. The 0.5 puts each
        // point at the centre of its pixel column.
        for (int i = 0; i < n; ++i)
            polygon << QPointF(i + 0.5, mid - std::clamp(pos[size_t(i)], -1.0f, 1.0f) * half);
        for (int i = n - 1; i >= 0; --i)
            polygon << QPointF(i + 0.5, mid - std::clamp(neg[size_t(i)], -1.0f, 1.0f) * half);
        p.setPen(QColor::fromRgbF(0.15f, 0.15f, 0.5f));
        p.setBrush(QColor::fromRgbF(0.3f, 0.3f, 0.75f));
        p.drawPolygon(polygon);
        p.setPen(QPen(QColor::fromRgbF(0.5f, 0.5f, 0.5f), 1.5));
        p.drawLine(QPointF(playhead, 0), QPointF(playhead, height()));
    }

public:
    // A horizontal position in the widget, not a time in seconds.
    double playhead = 0.5;
};

}  // namespace

int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, which becomes one round. At least one round is
    // needed, since the minimum and median are taken from the filled vectors.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->resize(2000, 900);
    window->show();
    // One ten-minute sox-made file imported as the program imports, so the
    // asset has its summaries (the overview reads those, never samples),
    // under every layer.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tone.wav"));
    // QProcess::execute returns a negative value when the program cannot be started or crashes, so
    // a missing sox ends here as well as a failed one.
    if (QProcess::execute(QStringLiteral("sox"), {"-R", "-n", "-r", "48000", "-c", "2", "-b", "16", file, "synth",
                                                   QString::number(kLength), "sine", "220", "sine", "330", "tremolo",
                                                   "0.05", "60", "vol", "0.5"})
        != 0) {
        std::fprintf(stderr, "sox could not make the tone\n");
        return 1;
    }
    auto assets = std::make_shared<QBLAudioArrangementAssetController>();
    // An empty asset list is written first, so the file is already in the folder when the
    // controller is pointed at it.
    KeyedArchive::archiveFile(QVariantList{}, dir.filePath(QStringLiteral("assets.plist")));
    assets->setAssetDirectory(QUrl::fromLocalFile(dir.path()));
    auto job = std::make_shared<ImportOperation>();
    job->setAssetController(assets);
    job->setSource(QUrl::fromLocalFile(file));
    OperationQueue queue;
    queue.addOperation(job);
    // The job's error and arrangement are read only after this wait; before it the import may
    // still be running.
    queue.waitUntilAllOperationsAreFinished();
    if (job->error()) {
        std::fprintf(stderr, "%s\n", qPrintable(job->error()->localizedDescription()));
        return 1;
    }
    // Goes after the wait because the import reads this file. The folder itself must stay until
    // the end, as it is also the asset directory.
    QFile::remove(file);
    const auto workspace = document->currentWorkspace();
    QList<std::shared_ptr<Layer>> layers;
    for (int l = 0; l < kLayers; ++l) {
        // Each pass builds a fresh arrangement from the one import result, so the file is imported
        // once for all 32 layers.
        auto imported = Arrangement::arrangement();
        imported->setProperties(job->arrangement());
        // The list is copied before the removal and keeps hold of the channels while they move
        // from the temporary arrangement to the layer.
        const auto channels = imported->documentChannels();
        imported->removeChannelsAtIndexes(IndexSet(IndexSet::Range{0, channels.size()}));
        auto layer = Layer::layer();
        // The layer's arrangement gets the controller that ran the import before it receives
        // channels that refer to that controller's assets.
        layer->arrangement()->setAssetController(assets);
        layer->insertChannels(channels, IndexSet(IndexSet::Range{0, channels.size()}));
        // The 32 levels add up to 1.
        layer->setLevel(1.0f / kLayers);
        layers.append(layer);
    }
    workspace->insertLayers(layers, IndexSet(IndexSet::Range{0, kLayers}));
    auto* bar = dynamic_cast<OverviewBar*>(window->contentArea()->barForClassName(QStringLiteral("OverviewBar")));
    if (!bar) {
        std::fprintf(stderr, "no overview bar\n");
        return 1;
    }
    // Work posted by showing the window and inserting the layers is handled first, and only then
    // is the view given its own size.
    app.processEvents();
    OverviewWaveformView* view = bar->waveformView();
    view->resize(kWidth, kHeight);
    view->commit();
    // This first commit and draw happens outside the timed sections, so its cost is not in the
    // first round.
    view->repaint();

    PlainOverview plain;
    plain.layers = layers;
    plain.resize(kWidth, kHeight);
    plain.show();
    app.processEvents();

    const auto barRedraw = [&] {
        for (int i = 0; i < kRepeats; ++i) {
            // Marking the layer is what makes each pass a full redraw; barTick leaves this out and
            // draws only what the playhead's move has damaged.
            bar->waveformLayer()->setNeedsDisplay();
            view->commit();
            view->repaint(view->lastDamage());
        }
    };
    // A tick moves the playhead as the timer does.
    const auto stream = std::dynamic_pointer_cast<Stream>(document->stream());
    double location = 0;
    const auto barTick = [&] {
        for (int i = 0; i < kRepeats; ++i) {
            // Half a second of 600 across 1,200 points is one point, the same step the plain
            // widget's playhead takes. The remainder sends 599.5 + 0.5 back to 0, so the location
            // stays below the end.
            location = std::fmod(location + 0.5, kLength);
            stream->setLocation(location);
            view->commit();
            view->repaint(view->lastDamage());
        }
    };
    const auto plainRepaint = [&] {
        for (int i = 0; i < kRepeats; ++i) {
            plain.playhead += 1;
            plain.repaint();
        }
    };

    std::vector<double> redrawRatios, tickRatios;
    std::printf("round  bar redraw  bar tick  plain repaint (ms for %d)\n", kRepeats);
    for (int r = 0; r < rounds; ++r) {
        // The three run in the order written, so the plain repaint sits between the two bar
        // timings and both ratios of a round use that same measurement.
        const double br = milliseconds(barRedraw), pr = milliseconds(plainRepaint), bt = milliseconds(barTick);
        // The two ratios point opposite ways: a redraw ratio below 1 and a tick ratio above 1 both
        // favour the bar. With 30 ms for the redraw, 60 for the plain repaint and 2 for the tick,
        // they are 0.5 and 30.
        redrawRatios.push_back(br / pr);
        tickRatios.push_back(pr / bt);
        std::printf("%5d  %10.1f  %8.2f  %13.1f\n", r + 1, br, bt, pr);
    }
    // For this ratio the minimum is the bar's best round; for the tick ratio below it is the bar's
    // worst.
    std::printf("bar redraw / plain repaint: min %.2f  median %.2f\n",
                *std::min_element(redrawRatios.begin(), redrawRatios.end()), median(redrawRatios));
    std::printf("plain repaint / bar tick:   min %.1f  median %.1f\n",
                *std::min_element(tickRatios.begin(), tickRatios.end()), median(tickRatios));
    document->close();
    return 0;
}
