// Three stereo 48 kHz layers of ten minutes, each playing sample files of
// the asset folder, rendered to 24-bit WAVE by the render job, beside
// `sox -m` mixing the same samples from three 24-bit WAVE files into one,
// in the same run (goal: at most sox's processor time). Both read from the
// page cache. Each case reports the processor time of an iteration as its
// time (ours: every thread of the process; sox: the child's) and frames
// as items, so tools/bench-ratio.py compares processor time:
//
//   tools/bench-ratio.py build/bench/jobs/bench_render_mix --time-ratio
//       BM_RenderMix_Job/iterations:1/manual_time BM_RenderMix_SoxMix/iterations:1/manual_time
//
// Usage: bench_render_mix [seconds] (default 600).

#include "bench/jobs/JobBenchSupport.h"
#include "bench/support/BenchSupport.h"
#include "platform/foundation/KeyedArchive.h"
#include "project/document/Workspace.h"
#include "project/jobs/RenderOperation.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

constexpr int Layers = 3;
constexpr double Rate = 48000;
double Seconds = 600;

struct Scene {
    QTemporaryDir dir;
    std::shared_ptr<JobBench::Document> document = std::make_shared<JobBench::Document>();
    WorkspacePtr workspace = Workspace::workspace();
    QStringList soxInputs;
    uint64_t frames = 0;

    Scene()
    {
        const QDir root(dir.path());
        root.mkpath("Doc.sonavel/assets");
        const QString assets = root.filePath("Doc.sonavel/assets");
        KeyedArchive::archiveFile(QVariantList{}, QDir(assets).filePath("assets.plist"));
        document->controller->setAssetDirectory(QUrl::fromLocalFile(assets));
        workspace->setDocument(document);
        workspace->setNumberOfChannels(2);
        for (int l = 0; l < Layers; ++l) {
            std::vector<float> samples[2] = {JobBench::tone(l, 0, Rate, Seconds, 0.2f),
                                             JobBench::tone(l, 1, Rate, Seconds, 0.2f)};
            frames = samples[0].size();
            // The asset folder keeps headerless native floats, as imports store them.
            auto layer = Layer::layer();
            QList<ChannelPtr> channels;
            for (int c = 0; c < 2; ++c) {
                const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
                QFile file(QDir(assets).filePath(name));
                if (!file.open(QIODevice::WriteOnly)
                    || file.write(reinterpret_cast<const char*>(samples[c].data()), qint64(frames * 4)) != qint64(frames * 4))
                    qFatal("cannot write an asset");
                file.close();
                QString key;
                if (!document->controller->addAssetAtURL(QUrl::fromLocalFile(file.fileName()), Rate, 32, true, 1, &key))
                    qFatal("cannot register an asset");
                auto channel = Channel::channel();
                auto edit = Edit::edit();
                edit->setLength(Seconds);
                edit->setAssetKey(key);
                channel->insertEdits({edit}, IndexSet(0));
                channel->setOutputChannelIndexes({c});
                channels.append(channel);
            }
            layer->insertChannels(channels, IndexSet(IndexSet::Range{0, 2}));
            workspace->insertLayers({layer}, IndexSet(l));
            // sox's input: the same samples as 24-bit integers (exact in both).
            std::vector<char> wave(44 + frames * 6);
            auto put = [&](size_t at, uint32_t v, int bytes) {
                for (int b = 0; b < bytes; ++b)
                    wave[at + size_t(b)] = char(v >> (8 * b));
            };
            std::memcpy(wave.data(), "RIFF\0\0\0\0WAVEfmt ", 16);
            put(4, uint32_t(wave.size() - 8), 4);
            put(16, 16, 4);
            put(20, 1, 2);
            put(22, 2, 2);
            put(24, uint32_t(Rate), 4);
            put(28, uint32_t(Rate * 6), 4);
            put(32, 6, 2);
            put(34, 24, 2);
            std::memcpy(wave.data() + 36, "data", 4);
            put(40, uint32_t(frames * 6), 4);
            for (uint64_t k = 0; k < frames; ++k)
                for (int c = 0; c < 2; ++c)
                    put(44 + size_t(k * 6 + uint64_t(c) * 3), uint32_t(int32_t(std::lround(samples[c][k] * 8388608.0))), 3);
            const QString path = root.filePath(QStringLiteral("layer%1.wav").arg(l));
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly) || out.write(wave.data(), qint64(wave.size())) != qint64(wave.size()))
                qFatal("cannot write sox's input");
            soxInputs.append(path);
        }
        // Both sides start with their inputs in the page cache.
        ::sync();
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

void BM_RenderMix_Job(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state) {
        const double started = JobBench::cpuSeconds();
        auto job = std::make_shared<RenderOperation>();
        // Both sides at one rate: the converter is named but not used.
        job->prepare(s.workspace, {{"format", "WAVE File"}, {"encoding", "lpcm"}, {"sampleRate", Rate}, {"bitDepth", 24},
                                   {"converter", "Apple Standard"}});
        job->start();
        state.SetIterationTime(JobBench::cpuSeconds() - started);
        if (job->error()) {
            state.SkipWithError(qPrintable(job->error()->localizedDescription()));
            return;
        }
        for (const QUrl& url : job->resultURLs())
            QFile::remove(url.toLocalFile());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.frames));
}

double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
         + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void BM_RenderMix_SoxMix(benchmark::State& state)
{
    Scene& s = scene();
    const QByteArray sox = QFile::encodeName(QStandardPaths::findExecutable("sox"));
    if (sox.isEmpty()) {
        state.SkipWithError("no sox");
        return;
    }
    const QByteArray output = QFile::encodeName(QDir(s.dir.path()).filePath("sox.wav"));
    std::vector<QByteArray> words{sox, "-m"};
    for (const QString& input : s.soxInputs)
        words.push_back(QFile::encodeName(input));
    words.insert(words.end(), {"-b", "24", output});
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        const double started = childrenCpuSeconds();
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) != pid
            || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("sox failed");
            return;
        }
        state.SetIterationTime(childrenCpuSeconds() - started);
        QFile::remove(QString::fromLocal8Bit(output));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.frames));
}

BENCHMARK(BM_RenderMix_Job)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RenderMix_SoxMix)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    const auto args = JobBench::positionalArguments(argc, argv);
    if (!args.empty())
        Seconds = std::atof(args[0]);
    return runBenchmarks(argc, argv);
}
