// Pencil mode. A 10,000-event stroke over a layer of one second of 48 kHz
// audio, shown one sample a point on a view 1,920 points wide: each event
// writes its staircase into the drawing and the view is painted. Beside it a
// plain widget holding the same samples takes the same staircase and paints
// them as a QPainter polyline. Then leaving pencil mode over eight minutes of
// stereo (samples and summaries written, the asset made) beside sox writing
// the same raw floats, one file per channel. The runs alternate, five rounds
// by default; the program prints each round and the ratios' minimum and
// median. Offscreen unless told otherwise.

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/UndoManager.h"
#include "platform/ui/MouseEvent.h"
#include "project/arrangement/QBLAudioArrangementAsset.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformBarLayers.h"
#include "project/waveform/WaveformViews.h"
#include "bench/support/Timing.h"
#include "bench/waveform/WaveformBenchWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Compares drawing with the pencil against a bare polyline widget, and leaving pencil mode against
// sox. main opens a document window, adds one short and one long layer over generated sines, and
// then runs rounds in which each side does the same work back to back. Every round first resets
// both layers to a single edit per channel, and the files a round leaves are cleared between
// steps. Ratios are collected per round, so a slow spell of the machine tends to touch both sides
// of a pair.
constexpr int kWidth = 1920;
constexpr int kHeight = 400;
constexpr int kEvents = 10000;
constexpr double kRate = 48000;
constexpr double kExitSeconds = 480;

// The stroke: across the view and back, a point or a few a step, up and
// down inside the lane.
double strokeX(int i) { return std::abs(((i * 3) % (2 * (kWidth - 2))) - (kWidth - 2)) + 1; }
// A fraction of the lane's height between 0.05 and 0.95, never quite at an edge. One swing takes
// about 483 events (2 pi / 0.013), so the stroke makes some 20 of them.
double strokeHeight(int i) { return 0.5 + 0.45 * std::sin(i * 0.013); }

// The same samples painted as a polyline, one point per sample.
class PolylineWidget : public QWidget {
public:
    std::vector<float> samples = std::vector<float>(kWidth, 0.0f);
    // Index of the sample written last; the next write fills the gap from here.
    qint64 last = 0;

    // Maps a height of 0 to 1 onto -1 to 1, so 0.95 becomes 0.9, and gives that value to every
    // sample between the last position and this one. The starting sample keeps its value: moving
    // from 10 to 13 writes 11, 12 and 13, and going back to 10 writes 12, 11 and 10. Only when the
    // position stays put is that sample itself replaced. The clamp keeps the index within the
    // vector.
    void write(double x, double height)
    {
        const float value = float(height * 2 - 1);
        const qint64 i = std::clamp<qint64>(qint64(std::llround(x)), 0, kWidth - 1);
        if (i == last)
            samples[size_t(i)] = value;
        for (qint64 j = last + 1; j <= i; ++j)
            samples[size_t(j)] = value;
        for (qint64 j = i; j < last; ++j)
            samples[size_t(j)] = value;
        last = i;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(236, 236, 236));
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(40, 60, 120), 1));
        points.resize(samples.size());
        const double h = height();
        // A sample of 1 sits at the top edge and -1 at the bottom; the half point centres each
        // sample in its column.
        for (size_t i = 0; i < samples.size(); ++i)
            points[i] = QPointF(double(i) + 0.5, h / 2 - double(samples[i]) * h / 2);
        p.drawPolyline(points.data(), int(points.size()));
    }

private:
    // Kept between paints so that repainting 10,000 times does not allocate the points afresh.
    std::vector<QPointF> points;
};

// Writes an index that lists no assets, which has to be in place before the folder goes to
// setAssetDirectory. Returns the folder so the caller can do both in one line.
QString writeIndex(const QString& folder)
{
    KeyedArchive::archiveFile(QVariantList{}, folder + QStringLiteral("/assets.plist"));
    return folder;
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt chooses its platform plugin while the application object is built, so the environment
    // variable set here must come first.
    prepareWindowBench();
    QApplication app(argc, argv);
    const int rounds = benchRounds(argc, argv, 5);
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (sox.isEmpty()) {
        std::fprintf(stderr, "bench_pencil: sox is needed\n");
        return 1;
    }
    QTemporaryDir scratch;
    const QString folder = writeIndex(scratch.path());

    const WaveformBenchWindow opened;
    const auto& workspace = opened.workspace;
    // Arrangements hold their controller weakly.
    auto assets = std::make_shared<QBLAudioArrangementAssetController>();
    if (!assets->setAssetDirectory(QUrl::fromLocalFile(folder))) {
        std::fprintf(stderr, "bench_pencil: no asset folder\n");
        return 1;
    }
    // A layer of `channels` channels of `seconds` of a 440 Hz sine.
    const auto makeLayer = [&](int channels, double seconds) {
        std::vector<float> sine(size_t(seconds * kRate));
        for (size_t i = 0; i < sine.size(); ++i)
            sine[i] = float(0.5 * std::sin(double(i) * 2 * M_PI * 440 / kRate));
        QString key;
        // The byte array copies the samples, so the vector may go when the lambda ends. All
        // channels of the layer share this one asset through its key.
        assets->addAssetData(QByteArray(reinterpret_cast<const char*>(sine.data()), qsizetype(sine.size() * sizeof(float))), kRate,
                             &key);
        auto layer = Layer::layer();
        layer->arrangement()->setAssetController(assets);
        QList<std::shared_ptr<Channel>> list;
        for (int c = 0; c < channels; ++c)
            list.append(Channel::channel());
        layer->insertChannels(list, IndexSet(IndexSet::Range{0, IndexSet::Index(channels)}));
        workspace->insertLayers({layer}, IndexSet(IndexSet::Index(workspace->countOfLayers())));
        return std::pair{layer, key};
    };
    // Back to one edit of the sine per channel (the files a round wrote are gone).
    const auto reset = [&](const std::pair<std::shared_ptr<Layer>, QString>& made, double seconds) {
        for (qsizetype c = 0; c < made.first->countOfChannels(); ++c) {
            const auto channel = made.first->objectInChannelsAtIndex(c);
            while (channel->countOfEdits() > 0)
                channel->removeObjectFromEditsAtIndex(0);
            auto edit = Edit::edit();
            edit->setAssetKey(made.second);
            edit->setLocation(0);
            edit->setLength(seconds);
            channel->insertEdits({edit}, IndexSet(0));
        }
        // Drops the history too: an undo could otherwise bring back edits whose files clearFolder
        // has deleted, and old rounds would pile up.
        workspace->undoManager()->removeAllActions();
    };
    const auto stroked = makeLayer(1, 1), exited = makeLayer(2, kExitSeconds);
    const auto strokeLayer = stroked.first, exitLayer = exited.first;
    reset(stroked, 1);
    reset(exited, kExitSeconds);
    workspace->setCurrentLayer(strokeLayer);

    auto* bar = opened.bar();
    bar->setShowEdits(false);
    app.processEvents();
    WaveformWaveformView* view = bar->waveformView();
    view->setFixedSize(kWidth + 30, kHeight);
    app.processEvents();
    // 1920 / 48000 is 0.04 s, one sample for each point of the lane. The view then shows 0.25 to
    // 0.29 s, well inside the one-second layer.
    workspace->setWaveformDisplayLength(kWidth / kRate);
    workspace->setWaveformDisplayLocation(0.25);
    // Brings the layers up to date with the new size and range, so that the lane's frame read
    // below is the one the stroke will meet.
    view->commit();
    view->repaint();
    const QRectF lane = bar->foregroundRangesLayer()->frame();

    PolylineWidget plain;
    // As high as the lane, not the whole view, so both sides paint curves of the same size.
    plain.setFixedSize(kWidth, int(lane.height()));
    plain.show();
    app.processEvents();

    const auto event = [](MouseEvent::Type type, QPointF point) {
        MouseEvent e;
        e.type = type;
        e.point = point;
        e.buttons = type == MouseEvent::Type::LeftMouseUp ? Qt::NoButton : Qt::LeftButton;
        e.clickCount = type == MouseEvent::Type::LeftMouseDragged ? 0 : 1;
        return e;
    };
    // strokeX starts at 1919, runs down to the left edge in steps of 3 and comes back, staying
    // within 1 to 1919.
    const auto at = [&](int i) { return QPointF(lane.x() + strokeX(i), lane.y() + strokeHeight(i) * lane.height()); };
    const auto barStroke = [&] {
        view->dispatchMouseEvent(event(MouseEvent::Type::LeftMouseDown, at(0)));
        for (int i = 1; i <= kEvents; ++i) {
            view->dispatchMouseEvent(event(MouseEvent::Type::LeftMouseDragged, at(i)));
            view->commit();
            // repaint paints at once, where update would merge several events into one paint. Only
            // the damaged part is redrawn here, whereas the plain widget redraws itself in full.
            view->repaint(view->lastDamage());
        }
        view->dispatchMouseEvent(event(MouseEvent::Type::LeftMouseUp, at(kEvents)));
    };
    const auto plainStroke = [&] {
        // strokeX(0) is 1919. Starting there keeps the first write to one sample instead of
        // filling the row from 0.
        plain.last = qint64(strokeX(0));
        for (int i = 0; i <= kEvents; ++i) {
            plain.write(strokeX(i), strokeHeight(i));
            plain.repaint();
        }
    };

    // Leaving: the pencil over eight minutes of stereo is entered untimed.
    const auto clearFolder = [&] {
        // Spares the asset index and sox's input, which later rounds still need; the outputs of
        // the exit and of sox go, so each side starts without the other's files.
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            if (name != QLatin1String("assets.plist") && !name.endsWith(QLatin1String(".raw")))
                QFile::remove(folder + QLatin1Char('/') + name);
    };
    // The .raw ending is what lets this file outlive clearFolder.
    const QString raw = folder + QStringLiteral("/drawing.raw");
    {
        // sox's input: the floats the exit writes, one channel.
        std::vector<float> sine(size_t(kExitSeconds * kRate));
        for (size_t i = 0; i < sine.size(); ++i)
            sine[i] = float(0.5 * std::sin(double(i) * 2 * M_PI * 440 / kRate));
        QFile file(raw);
        file.open(QIODevice::WriteOnly);
        file.write(reinterpret_cast<const char*>(sine.data()), qint64(sine.size() * sizeof(float)));
    }
    const auto barExit = [&] {
        bar->exitPencilCursorMode();
    };
    const auto soxExit = [&] {
        // Two runs one after the other, both reading the same mono input, as the exit has two
        // channels to write. Headerless files carry no format, so it is spelled out for input and
        // output.
        for (int c = 0; c < 2; ++c) {
            QProcess process;
            process.start(sox, {QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-e"), QStringLiteral("floating-point"),
                                QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("-L"), QStringLiteral("-r"),
                                QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("1"), raw, QStringLiteral("-t"),
                                QStringLiteral("raw"), QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-b"),
                                QStringLiteral("32"), QStringLiteral("-L"),
                                folder + QStringLiteral("/sox-%1.f32").arg(c)});
            process.waitForFinished(-1);
        }
    };

    std::vector<double> strokeRatios, exitRatios;
    std::printf("round  bar stroke  polyline stroke  (ms for %d events)  bar exit  sox  (ms, %.0f s of stereo)\n", kEvents,
                kExitSeconds);
    for (int r = 0; r < rounds; ++r) {
        reset(stroked, 1);
        reset(exited, kExitSeconds);
        workspace->setCurrentLayer(strokeLayer);
        workspace->setWaveformDisplayLength(kWidth / kRate);
        workspace->setWaveformDisplayLocation(0.25);
        // The mode may be refused, so the check below stops the program before it times a stroke
        // that draws nothing.
        bar->setCursorMode(QStringLiteral("pencil"));
        if (!bar->isPencilEditing()) {
            std::fprintf(stderr, "bench_pencil: the pencil was refused\n");
            return 1;
        }
        view->commit();
        view->repaint();
        const double b = milliseconds(barStroke), p = milliseconds(plainStroke);
        // Leaving the pencil here is part of the cleaning up and is not timed; the exit measured
        // below uses the long layer.
        bar->setCursorMode(QStringLiteral("normal"));
        clearFolder();

        workspace->setCurrentLayer(exitLayer);
        bar->enterPencilCursorModeForRange(0, kExitSeconds);
        if (!bar->isPencilEditing()) {
            std::fprintf(stderr, "bench_pencil: eight minutes refused\n");
            return 1;
        }
        const double e = milliseconds(barExit);
        // Still editing after the exit means that it did not go through, and its time would be
        // worthless.
        if (bar->isPencilEditing()) {
            std::fprintf(stderr, "bench_pencil: the exit failed\n");
            return 1;
        }
        clearFolder();
        const double s = milliseconds(soxExit);
        clearFolder();
        // Above 1 the bar is the slower side: 300 ms against 200 ms gives 1.50.
        strokeRatios.push_back(b / p);
        exitRatios.push_back(e / s);
        // The empty 24-character field stands under the heading's note on events and keeps the
        // last two columns in line.
        std::printf("%5d  %10.1f  %15.1f  %24s  %8.1f  %5.1f\n", r + 1, b, p, "", e, s);
    }
    // The minimum shows the round least disturbed in the bar's favour, the median the usual one.
    std::printf("stroke, bar / polyline: min %.2f  median %.2f\n", *std::min_element(strokeRatios.begin(), strokeRatios.end()),
                median(strokeRatios));
    std::printf("exit, bar / sox: min %.2f  median %.2f\n", *std::min_element(exitRatios.begin(), exitRatios.end()),
                median(exitRatios));
    opened.document->close();
    return 0;
}
