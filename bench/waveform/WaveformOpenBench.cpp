// A document whose current layer holds 100,000 labels (every tenth a range)
// over 83 minutes, made here, opened in a shown window: the time from show
// to the first painted frame, then window resizes and scroll steps of the
// waveform bar, each committed and painted, and the resident memory of the
// model alone and with the window. Each round opens the document in a
// process of its own; given the path of another build of this program, the
// two run interleaved (A B A B ...) and the program prints both sides, the
// ratios (other / this) and each figure's minimum and median. Offscreen
// unless told otherwise. BENCH_LABELS and BENCH_EDITS set the counts
// (edits go on the current layer's one channel, one a second), BENCH_RESIZES
// and BENCH_SCROLLS the frames measured (20 and 100). BENCH_LAYERS
// sets the number of layers (2 unless told); when given, each layer sounds:
// its channel holds one edit of a sox-made tone over the whole view.
// BENCH_CPU=1 times resizes and scrolls in the process's processor time
// (threads and all) rather than wall time, for a loaded machine;
// BENCH_CPU=main in the interface thread's alone (where a frame is made:
// the column workers' spinning is left out, its waits for them are not).
// BENCH_SHOT names a PNG file for the waveform view as first shown (and,
// beside it with "-resized" and "-scrolled" before the extension, as left
// by the resizes and by the scrolls);
// BENCH_QPAINTER=1 draws the waveforms through QPainter only (to compare
// the pictures).

#include "bench/waveform/WaveformBenchWindow.h"
#include "bench/support/Timing.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/UndoManager.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/jobs/ImportOperation.h"
#include "project/waveform/WaveformViews.h"
#include "project/waveform/layers/WaveformLayer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

int envCount(const char* name, int fallback)
{
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariableIntValue(name) : fallback;
}

// The time `run` takes: wall time, or processor time with BENCH_CPU=1
// (the process's) or BENCH_CPU=main (this thread's).
double frameMilliseconds(const std::function<void()>& run)
{
    const QString cpu = qEnvironmentVariable("BENCH_CPU");
    if (cpu != QLatin1String("1") && cpu != QLatin1String("main"))
        return milliseconds(run);
    const clockid_t clock = cpu == QLatin1String("main") ? CLOCK_THREAD_CPUTIME_ID : CLOCK_PROCESS_CPUTIME_ID;
    const auto now = [clock] {
        timespec t{};
        clock_gettime(clock, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    };
    const double start = now();
    run();
    return now() - start;
}

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    return 0;
}

// The key of a sox-made tone of `seconds` imported into `assets` (whose
// folder is `folder`) as the program imports it, summaries and all; empty
// when it could not be made.
QString importTone(const QTemporaryDir& folder, QBLAudioArrangementAssetController& assets, double seconds)
{
    const QString file = folder.filePath(QStringLiteral("tone.wav"));
    if (QProcess::execute(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "1", "-b", "24", file, "synth",
                                                  QString::number(seconds), "sine", "110-880", "vol", "0.6"}) != 0)
        return {};
    KeyedArchive::archiveFile(QVariantList{}, folder.filePath(QStringLiteral("assets.plist")));
    assets.setAssetDirectory(QUrl::fromLocalFile(folder.path()));
    auto job = std::make_shared<ImportOperation>();
    job->setAssetController(std::shared_ptr<QBLAudioArrangementAssetController>(&assets, [](auto*) {}));
    job->setSource(QUrl::fromLocalFile(file));
    OperationQueue queue;
    queue.addOperation(job);
    queue.waitUntilAllOperationsAreFinished();
    if (job->error())
        return {};
    auto imported = Arrangement::arrangement();
    imported->setProperties(job->arrangement());
    const auto channels = imported->documentChannels();
    return channels.isEmpty() || channels.front()->countOfEdits() == 0 ? QString() : channels.front()->editAt(0)->assetKey();
}

constexpr double kShown = 60;  // seconds in view

// One open in this process: prints "open resize scroll model window" (ms,
// ms per frame, ms per frame, MiB, MiB).
int runOnce(QApplication& app)
{
    const int labels = envCount("BENCH_LABELS", 100000);
    const int edits = envCount("BENCH_EDITS", 0);
    const int layers = std::max(1, envCount("BENCH_LAYERS", 2));
    // Past the last scroll step.
    constexpr double toneSeconds = 200;
    QTemporaryDir folder;
    auto assets = std::make_shared<QBLAudioArrangementAssetController>();
    QString tone;
    if (qEnvironmentVariableIsSet("BENCH_LAYERS") && (tone = importTone(folder, *assets, toneSeconds)).isEmpty()) {
        std::fprintf(stderr, "the tone could not be made\n");
        return 1;
    }
    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto* undo = document->undoManager();
    undo->disableUndoRegistration();
    const auto workspace = document->currentWorkspace();
    QList<std::shared_ptr<Layer>> layerList;
    for (int l = 0; l < layers; ++l) {
        auto made = Layer::layer();
        auto channel = Channel::channel();
        if (!tone.isEmpty())
            made->arrangement()->setAssetController(assets);
        // The current layer's channel takes the counted edits instead.
        if (!tone.isEmpty() && (l > 0 || edits == 0)) {
            auto edit = Edit::edit();
            edit->setAssetKey(tone);
            edit->setLength(toneSeconds);
            channel->insertEdits({edit}, IndexSet(0));
        }
        made->insertChannels({channel}, IndexSet(0));
        made->setColorIndex(quint64(l % 8 + 1));
        layerList.append(made);
    }
    workspace->insertLayers(layerList, IndexSet(IndexSet::Range{0, IndexSet::Index(layers)}));
    const auto layer = workspace->layers().front();
    workspace->setCurrentLayer(layer);
    QList<std::shared_ptr<Edit>> editList;
    for (int i = 0; i < edits; ++i) {
        auto edit = Edit::edit();
        edit->setLocation(i * 1.0);
        edit->setLength(0.9);
        if (!tone.isEmpty()) {
            edit->setAssetKey(tone);
            edit->setAssetStart(std::fmod(i * 1.0, toneSeconds - 1));
        }
        editList.append(edit);
    }
    layer->objectInChannelsAtIndex(0)->insertEdits(editList, IndexSet(IndexSet::Range{0, IndexSet::Index(edits)}));
    QList<std::shared_ptr<Label>> labelList;
    for (int i = 0; i < labels; ++i) {
        const bool region = i % 10 == 9;
        labelList.append(Label::labelWithProperties(
            {{"type", region ? "region" : "marker"}, {"location", i * 0.05}, {"length", region ? 0.02 : 0.0}}));
    }
    layer->insertLabels(labelList, IndexSet(IndexSet::Range{0, IndexSet::Index(labels)}));
    workspace->setWaveformDisplayLength(kShown);
    workspace->setWaveformDisplayLocation(0);
    undo->enableUndoRegistration();
    app.processEvents();
    const double model = residentMiB();

    if (qEnvironmentVariable("BENCH_QPAINTER") == QLatin1String("1"))
        WaveformLayer::setDirectDrawing(false);
    std::shared_ptr<WindowController> window;
    WaveformWaveformView* view = nullptr;
    const double open = milliseconds([&] {
        window = std::make_shared<WindowController>();
        document->addWindowController(window);
        window->resize(2400, 1000);
        window->show();
        app.processEvents();
        auto* bar = dynamic_cast<WaveformBar*>(window->contentArea()->barForClassName(QStringLiteral("WaveformBar")));
        view = bar->waveformView();
        view->commit();
        view->repaint();
    });
    const QString shot = qEnvironmentVariable("BENCH_SHOT");
    const auto saveShot = [&](const char* suffix) {
        if (shot.isEmpty())
            return;
        QString name = shot;
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        name.insert(dot < 0 ? name.size() : dot, QLatin1String(suffix));
        view->grab().toImage().save(name);
    };
    saveShot("");
    // Fewer frames keep a slow side's rounds short.
    const int kResizes = std::max(1, envCount("BENCH_RESIZES", 20));
    const int kScrolls = std::max(1, envCount("BENCH_SCROLLS", 100));
    const double resize = frameMilliseconds([&] {
        for (int i = 0; i < kResizes; ++i) {
            window->resize(2400 - 60 * ((i % 5) + 1), 1000 - 30 * ((i % 3) + 1));
            app.processEvents();
            view->commit();
            view->repaint();
        }
    }) / kResizes;
    saveShot("-resized");
    const double scroll = frameMilliseconds([&] {
        for (int i = 0; i < kScrolls; ++i) {
            workspace->setWaveformDisplayLocation(100 + i * 0.5);
            view->commit();
            view->repaint(view->lastDamage());
        }
    }) / kScrolls;
    saveShot("-scrolled");
    const double shown = residentMiB();
    std::printf("%.1f %.3f %.3f %.1f %.1f\n", open, resize, scroll, model, shown);
    std::fflush(stdout);
    // The figures are out: the teardown is not measured, but the tone and
    // its summaries go (tens of MiB a run, which _Exit would leave behind).
    folder.remove();
    std::_Exit(0);
}

struct Figures {
    std::vector<double> v[5];
};

bool runChild(const QString& program, Figures& into, const char* side)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, {QStringLiteral("--once")});
    if (!p.waitForFinished(-1))
        return false;
    const QList<QByteArray> words = p.readAllStandardOutput().trimmed().split('\n').back().split(' ');
    if (words.size() != 5) {
        std::fprintf(stderr, "%s gave no figures\n", side);
        return false;
    }
    std::printf("  %-6s open %9.1f ms  resize %8.2f ms  scroll %8.2f ms  model %7.1f MiB  window %7.1f MiB\n", side,
                words[0].toDouble(), words[1].toDouble(), words[2].toDouble(), words[3].toDouble(), words[4].toDouble());
    for (int i = 0; i < 5; ++i)
        into.v[i].push_back(words[i].toDouble());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    prepareWindowBench();
    QApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--once") == 0)
        return runOnce(app);
    const int rounds = benchRounds(argc, argv, 5);
    const QString other = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    Figures mine, theirs;
    std::printf("labels %d, edits %d, layers %d; resize and scroll in ms per painted frame\n",
                envCount("BENCH_LABELS", 100000), envCount("BENCH_EDITS", 0), envCount("BENCH_LAYERS", 2));
    for (int r = 0; r < rounds; ++r) {
        std::printf("round %d\n", r + 1);
        // The other first in odd rounds.
        for (int k = 0; k < (other.isEmpty() ? 1 : 2); ++k) {
            const bool otherSide = !other.isEmpty() && (k + r) % 2 == 0;
            if (!runChild(otherSide ? other : QCoreApplication::applicationFilePath(), otherSide ? theirs : mine,
                          otherSide ? "other" : "this"))
                return 1;
        }
    }
    const char* names[] = {"open (ms)", "resize (ms/frame)", "scroll (ms/frame)", "model (MiB)", "window (MiB)"};
    std::printf("min / median of %d rounds:\n", rounds);
    for (int i = 0; i < 5; ++i) {
        const auto& a = mine.v[i];
        std::printf("  %-18s this %10.2f / %10.2f", names[i], *std::min_element(a.begin(), a.end()), median(a));
        if (!other.isEmpty()) {
            const auto& b = theirs.v[i];
            std::printf("   other %10.2f / %10.2f   other/this %6.2f / %6.2f", *std::min_element(b.begin(), b.end()),
                        median(b), *std::min_element(b.begin(), b.end()) / *std::min_element(a.begin(), a.end()),
                        median(b) / median(a));
        }
        std::printf("\n");
    }
    std::printf("window / model memory (this): %.2f\n", median(mine.v[4]) / median(mine.v[3]));
    return 0;
}
