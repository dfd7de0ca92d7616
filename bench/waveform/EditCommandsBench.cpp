// The waveform bar's delete, paste and crop on two hours of eight stereo
// layers holding 10,000 edits and 5,000 labels (delete and crop with the
// master layer current, so every layer is cut; paste into one layer), each
// undone outside the timing, beside sox cutting and joining a two-hour
// stereo 44.1 kHz file the destructive way, in the same run. sox does one
// layer's file only, so its side is eight times too kind.
//   bench_edit_commands [--no-sox] [benchmark flags]
#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "project/arrangement/QBLAudioArrangement.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/DocumentModel.h"
#include "project/document/Edit.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformEditCommands.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// Times editing commands on one large in-memory document, and the same cuts done by sox on a file.
// Scene builds the document once with undo registration off, and its run method performs a
// command, lets the event loop finish the work, then undoes it with the clock stopped. All three
// command benchmarks share that scene, so each depends on the undo having restored it. The sox
// benchmarks share one generated input file and are registered in main only when sox is found and
// not switched off.
constexpr int kLayers = 8;
constexpr int kEdits = 10000;
constexpr int kLabels = 5000;
constexpr double kLength = 7200;
constexpr double kRate = 44100;

// The least a workspace needs from its document: it hands out the asset controller, ignores change
// counts and reports every workspace at index 0.
struct BenchDocument : WorkspaceDocument {
    std::shared_ptr<QBLAudioArrangementAssetController> controller = std::make_shared<QBLAudioArrangementAssetController>();
    void updateChangeCount() override {}
    std::shared_ptr<QBLAudioArrangementAssetController> assetController() override { return controller; }
    qsizetype indexOfObjectInWorkspaces(const Workspace*) const override { return 0; }
};

struct Scene {
    std::shared_ptr<BenchDocument> document = std::make_shared<BenchDocument>();
    std::shared_ptr<Workspace> workspace = Workspace::workspace();
    std::shared_ptr<Pasteboard> board = Pasteboard::withUniqueName();
    QList<std::shared_ptr<Layer>> layers;

    Scene()
    {
        DocumentModel::registerDefaults();
        UserDefaults::standard().registerDefaults({{QString::fromLatin1(QBLAudioArrangement::EditAntiClickKey), false}});
        workspace->setDocument(document);
        QString key;
        // The model never reads the samples for these commands: one second serves.
        document->controller->addAssetData(QByteArray(int(sizeof(float) * kRate), 0), kRate, &key);
        UndoManager& undo = *workspace->undoManager();
        // Building the scene must leave nothing on the undo stack, so that the undo in run can
        // meet only the command just performed.
        undo.disableUndoRegistration();
        // 10,000 edits over 16 channels give 625 each, and 7200 / 625 makes every edit 11.52 s
        // long, end to end without gaps. Labels also come to 625 a layer, 11.52 s apart.
        const int perChannel = kEdits / (kLayers * 2);
        const double editLength = kLength / perChannel;
        const int labelsPerLayer = kLabels / kLayers;
        for (int l = 0; l < kLayers; ++l) {
            auto layer = Layer::layer();
            QList<ChannelPtr> channels{Channel::channel(), Channel::channel()};
            layer->insertChannels(channels, IndexSet(IndexSet::Range{0, 2}));
            for (const auto& channel : channels) {
                QList<std::shared_ptr<Edit>> edits;
                for (int i = 0; i < perChannel; ++i) {
                    auto edit = Edit::edit();
                    edit->setAssetKey(key);
                    edit->setLocation(i * editLength);
                    edit->setLength(editLength);
                    edits.append(edit);
                }
                channel->insertEdits(edits, IndexSet(IndexSet::Range{0, perChannel}));
            }
            QList<std::shared_ptr<Label>> labels;
            for (int i = 0; i < labelsPerLayer; ++i)
                labels.append(Label::labelWithProperties(
                    {{"type", i % 2 ? "region" : "marker"}, {"location", i * kLength / labelsPerLayer}, {"length", i % 2 ? 3.0 : 0.0}}));
            layer->insertLabels(labels, IndexSet(IndexSet::Range{0, labelsPerLayer}));
            workspace->insertLayers({layer}, IndexSet(l));
            layers.append(layer);
        }
        undo.enableUndoRegistration();
        // Drains work queued while building, so it is not charged to the first timed command.
        QCoreApplication::processEvents();
    }
    ~Scene() { board->releaseGlobally(); }

    // One command as one event turn; the undo afterwards is not timed.
    void run(benchmark::State& state, const char* action, bool master, _NSDoubleRange selection)
    {
        // The conversion gives both branches of the conditional one type.
        workspace->setCurrentLayer(master ? std::shared_ptr<Layer>(workspace->masterLayer()) : layers.first());
        for (auto _ : state) {
            // Set again on each pass, so every command starts from the same selection whatever the
            // one before did to it.
            workspace->setSelectionRange(selection);
            WaveformEditCommands(workspace, board).perform(QString::fromLatin1(action));
            QCoreApplication::processEvents();
            state.PauseTiming();
            workspace->undoManager()->undo();
            state.ResumeTiming();
        }
    }
};

Scene& scene()
{
    // Built on first use, which is inside a benchmark but ahead of its timing loop, and after main
    // has made the application object.
    static Scene s;
    return s;
}

void BM_Delete(benchmark::State& state)
{
    // From 3600.5 to 3601.5 s. That lies within edit 312 of each channel (3594.24 to 3605.76 s),
    // so the cut falls inside an edit and not on a border.
    scene().run(state, "delete:", true, {3600.5, 1});
}

void BM_Crop(benchmark::State& state)
{
    // Keeps 1800.25 to 5400.25 s. In each channel that touches edits 156 to 468, the two outer
    // ones only in part.
    scene().run(state, "crop:", true, {1800.25, 3600});
}

void BM_Paste(benchmark::State& state)
{
    Scene& s = scene();
    s.workspace->setCurrentLayer(s.layers.first());
    s.workspace->setSelectionRange({100.1, 30});
    // Copied once, untimed, and pasted on every pass. The 30 s from 100.1 s touch four edits in
    // each channel, numbers 8 to 11.
    WaveformEditCommands(s.workspace, s.board).copy();
    // A selection of zero length: it marks a place to insert and replaces nothing.
    s.run(state, "paste:", false, {3600.5, 0});
}

QString soxPath() { return QStandardPaths::findExecutable(QStringLiteral("sox")); }

bool runSox(const QStringList& arguments)
{
    QProcess process;
    process.start(soxPath(), arguments);
    // -1 lifts QProcess's default limit of 30 seconds, which long files could exceed. A program
    // that does not start also gives false here.
    return process.waitForFinished(-1) && process.exitCode() == 0;
}

QTemporaryDir& soxFolder()
{
    static QTemporaryDir dir;
    // The static runs sox once, on the first call, before the callers start timing. The input
    // takes about 1.27 GB (7200 s x 44,100 x 4 bytes); the parts and the joined output land beside
    // it, so the temp folder needs room for roughly three times that.
    static const bool made = runSox({"-R", "-n", "-r", "44100", "-b", "16", "-c", "2", dir.filePath("in.wav"), "synth",
                                     QString::number(kLength), "sine", "440", "gain", "-6"});
    (void)made;
    return dir;
}

// delete: the part before, the part after, joined.
void BM_SoxDelete(benchmark::State& state)
{
    QTemporaryDir& dir = soxFolder();
    const QString in = dir.filePath("in.wav");
    for (auto _ : state) {
        // trim takes a start and a length, and without a length runs to the end. The two parts
        // leave out 3600.5 to 3601.5 s, the range BM_Delete removes.
        runSox({in, dir.filePath("a.wav"), "trim", "0", "3600.5"});
        runSox({in, dir.filePath("b.wav"), "trim", "3601.5"});
        runSox({dir.filePath("a.wav"), dir.filePath("b.wav"), dir.filePath("out.wav")});
    }
}

void BM_SoxCrop(benchmark::State& state)
{
    QTemporaryDir& dir = soxFolder();
    for (auto _ : state)
        runSox({dir.filePath("in.wav"), dir.filePath("out.wav"), "trim", "1800.25", "3600"});
}

void BM_SoxPaste(benchmark::State& state)
{
    QTemporaryDir& dir = soxFolder();
    const QString in = dir.filePath("in.wav");
    for (auto _ : state) {
        // The same 30 s that BM_Paste copies; the input is then split at 3600.5 s and the cut is
        // joined in between.
        runSox({in, dir.filePath("cut.wav"), "trim", "100.1", "30"});
        runSox({in, dir.filePath("a.wav"), "trim", "0", "3600.5"});
        runSox({in, dir.filePath("b.wav"), "trim", "3600.5"});
        runSox({dir.filePath("a.wav"), dir.filePath("cut.wav"), dir.filePath("b.wav"), dir.filePath("out.wav")});
    }
}

}  // namespace

BENCHMARK(BM_Delete)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paste)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crop)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool sox = !soxPath().isEmpty();
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        // Our own flag is taken out before the benchmark library sees the arguments. The program
        // name at index 0 stays, as Initialize expects it there.
        if (std::strcmp(argv[i], "--no-sox") == 0)
            sox = false;
        else
            rest.push_back(argv[i]);
    }
    if (sox) {
        // Registered at run time, so that these are simply absent without sox. One pass each,
        // since every pass rewrites files of up to two hours.
        benchmark::RegisterBenchmark("BM_SoxDelete", BM_SoxDelete)->Unit(benchmark::kMillisecond)->Iterations(1);
        benchmark::RegisterBenchmark("BM_SoxPaste", BM_SoxPaste)->Unit(benchmark::kMillisecond)->Iterations(1);
        benchmark::RegisterBenchmark("BM_SoxCrop", BM_SoxCrop)->Unit(benchmark::kMillisecond)->Iterations(1);
    }
    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
