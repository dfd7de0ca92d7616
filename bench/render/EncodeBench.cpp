// A ten-minute stereo workspace rendered to FLAC, Ogg Vorbis, MP3 and M4A
// with the panes' factory settings, through the script the render sheet
// writes, beside ffmpeg encoding the same WAVE file to the same four formats
// with matching settings (FLAC level 5, Vorbis quality 4, LAME 160 kbit/s at
// quality 2, AAC 256 kbit/s), in one run, interleaved:
//   build/bench/render/bench_encode --benchmark_repetitions=5
// Offscreen unless told otherwise; sox makes the source.
#include "platform/foundation/MainThread.h"
#include "platform/foundation/UserDefaults.h"
#include "project/document/JobScripts.h"
#include "project/document/Workspace.h"
#include "project/jobs/Render.h"
#include "project/render/RenderPanel.h"
#include "tests/project/document_commands/TextsApplication.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

// Times two ways of making the same four files from one source. The Fixture does the slow
// preparation once: it makes the source, imports it, and walks the render sheet to collect the
// script that BM_SheetScript then runs in each pass. BM_FFmpeg reads the same source file through
// one ffmpeg process per format. main must point the settings folders at a temporary place and
// create the QApplication before the fixture is first used, because building it changes user
// defaults and creates a view controller.
COMMANDS_TEST_REGISTER_TEXTS_APPLICATION

namespace {

constexpr double kSeconds = 600;

// Members are built in the order they are declared, so document must stay above application, which
// is constructed from it.
struct Fixture {
    QTemporaryDir dir;
    DocumentPtr document = Document::document();
    CommandsTest::TextsApplication application{document};
    QString source;
    QString script;

    Fixture()
    {
        document->setScriptingContainer(application.root, QStringLiteral("documents"));
        source = dir.filePath(QStringLiteral("source.wav"));
        // Pink noise under a chord: enough detail that no encoder idles.
        QProcess::execute(QStringLiteral("sox"),
                          {QStringLiteral("-R"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                           QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), source, QStringLiteral("synth"),
                           QString::number(kSeconds), QStringLiteral("pinknoise"), QStringLiteral("sine"), QStringLiteral("440"),
                           QStringLiteral("vol"), QStringLiteral("0.25")});
        run(JobScripts::importFiles({QUrl::fromLocalFile(source)}, false));
        const auto workspace = document->currentWorkspace();
        // The import leaves the asset in the document, and this also puts it in the workspace to
        // be rendered.
        workspace->insertAssets({document->objectInAssetsAtIndex(0)}, IndexSet(0));

        // The sheet's own script with every pane at its factory settings.
        for (const char* name : {"RenderContentPane", "RenderSampleRatePane", "RenderFLACPane", "RenderVorbisPane",
                                 "RenderMP3Pane", "RenderM4APane", "RenderTitlePane"})
            UserDefaults::standard().removeValue(QString::fromLatin1(name) + QStringLiteral("_instructions"));
        UserDefaults::standard().removeValue(QStringLiteral("RenderDitherPane_instructions_withManufacturers"));
        // Stored before the panel is created, so that the format pane comes up with all four
        // formats chosen.
        UserDefaults::standard().setValue(QStringLiteral("RenderFormatPane_instructions"),
                                          QVariantMap{{QStringLiteral("formats"), QVariantList{QStringLiteral("flac"), QStringLiteral("vorbis"),
                                                                                               QStringLiteral("mp3"), QStringLiteral("m4a")}}});
        auto panel = std::dynamic_pointer_cast<RenderPanel>(ViewController::create(QStringLiteral("RenderPanel")));
        panel->setWorkspace(workspace);
        // Stops on the last pane instead of stepping past it: with five panes it ends at index 4.
        // The number of panes is read again at each step, so panes that come or go on the way are
        // allowed for.
        while (panel->currentPaneIndex() + 1 < panel->panes().size())
            panel->next();
        script = panel->script();
        panel->setWorkspace(nullptr);
    }

    // Runs a script to its end while keeping the main thread's events flowing, which a plain
    // blocking wait would not do.
    void run(const QString& text)
    {
        Script made(text, application.options(3600));
        QEventLoop loop;
        made.executeAsynchronously([&](const ScriptValue&, const ScriptError& error) {
            // The loop is ended from the main thread, whichever thread the callback arrives on.
            // The error is copied because the reference may be gone by the time this runs; loop is
            // still alive, since run does not return until it quits.
            dispatchToMainThread([&, error] {
                // A failed script ends the whole program, so no time is reported for a render that
                // did not finish.
                if (!error.isNull())
                    qFatal("bench_encode: %s", qPrintable(error.message));
                loop.quit();
            });
        });
        loop.exec();
    }
};

// Built on the first call and shared by both benchmarks. It is never deleted, so nothing in it is
// torn down after main's QApplication has gone.
Fixture& fixture()
{
    static Fixture* made = new Fixture;
    return *made;
}

void BM_SheetScript(benchmark::State& state)
{
    Fixture& f = fixture();
    const auto workspace = f.document->currentWorkspace();
    for (auto _ : state) {
        f.run(f.script);
        state.PauseTiming();
        // Each render's files go, so the disk holds one set at a time.
        for (const auto& record : workspace->records(WorkspaceRecord::Kind::Render))
            if (const auto render = std::dynamic_pointer_cast<Render>(record))
                render->deleteRender();
        state.ResumeTiming();
    }
}
// One iteration is one full set of four files; spread comes from repetitions. Wall time is used
// because the work need not happen on the calling thread.
BENCHMARK(BM_SheetScript)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_FFmpeg(benchmark::State& state)
{
    Fixture& f = fixture();
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    // The last item of each list is the output name, which the loop turns into a full path.
    const QList<QStringList> encodings = {
        {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-compression_level"), QStringLiteral("5"), QStringLiteral("out.flac")},
        {QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-q:a"), QStringLiteral("4"), QStringLiteral("out.ogg")},
        {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("160k"), QStringLiteral("-compression_level"),
         QStringLiteral("2"), QStringLiteral("out.mp3")},
        {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("256k"), QStringLiteral("out.m4a")}};
    for (auto _ : state)
        for (QStringList arguments : encodings) {
            arguments.last() = f.dir.filePath(arguments.last());
            // execute waits for ffmpeg to finish, so the four encodings run one after another. The
            // names repeat between passes, and -y lets ffmpeg overwrite the files instead of
            // asking.
            QProcess::execute(ffmpeg, QStringList{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), f.source}
                                          + arguments);
        }
}
// ffmpeg runs in processes of its own, whose work would not show in this process's CPU time, hence
// wall time.
BENCHMARK(BM_FFmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // The sheet's settings and the default folder stay out of the user's own.
    QTemporaryDir home;
    const QByteArray root = QFile::encodeName(home.path());
    // Set before QApplication and the first use of the user defaults, so that no path is looked up
    // with the user's own values.
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_MUSIC_DIR", root + "/Music");
    // A platform chosen by the caller is kept, so the sheet can still be watched on a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<char*> args(argv, argv + argc);
    // A writable array, because Initialize takes char** and not const strings. It is added after
    // the caller's arguments, so it wins over the same flag given on the command line.
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    // Built here so that making and importing the source is not counted in whichever benchmark
    // happens to run first.
    fixture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
