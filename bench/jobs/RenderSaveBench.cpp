// Saving a render's copies: a 1 GiB WAVE file and a DDP image folder copied
// into a fresh folder by the save job, beside coreutils' `cp -r` copying
// the same two items, in the same run. Both read from the page cache and
// start with nothing left to write back.

#include "project/jobs/RenderSaveOperation.h"

#include "bench/support/BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include <unistd.h>

namespace {

constexpr qint64 kWaveBytes = qint64(1) << 30;

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

void writePattern(const QString& path, qint64 bytes, char seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    QByteArray block(1 << 20, seed);
    for (qsizetype k = 0; k < block.size(); ++k)
        block[k] = char(seed + k * 7);
    for (qint64 written = 0; written < bytes; written += block.size())
        file.write(block.constData(), std::min<qint64>(block.size(), bytes - written));
}

// "Album.wav" and the "Album" DDP folder in the scratch folder.
QList<RenderSaveOperation::Item> sources()
{
    static const QList<RenderSaveOperation::Item> items = [] {
        const QDir dir(scratch().path());
        writePattern(dir.filePath("SOURCE.wav"), kWaveBytes, 'w');
        dir.mkpath("SOURCE");
        writePattern(dir.filePath("SOURCE/DDPID"), 128, 'i');
        writePattern(dir.filePath("SOURCE/DDPMS"), 512, 'm');
        writePattern(dir.filePath("SOURCE/PQDESCR"), 4096, 'p');
        writePattern(dir.filePath("SOURCE/IMAGE.DAT"), qint64(700) << 20, 'd');
        // Written back before any timing, so neither side pays for it.
        ::sync();
        return QList<RenderSaveOperation::Item>{{dir.filePath("SOURCE.wav"), "Album.wav"},
                                                 {dir.filePath("SOURCE"), "Album"}};
    }();
    return items;
}

void BM_RenderSave_Sonavel(benchmark::State& state)
{
    const auto items = sources();
    std::unique_ptr<QTemporaryDir> target;
    for (auto _ : state) {
        state.PauseTiming();
        target.reset();
        target = std::make_unique<QTemporaryDir>(scratch().filePath("out-XXXXXX"));
        ::sync();
        RenderSaveOperation job(items, QUrl::fromLocalFile(target->path()));
        state.ResumeTiming();
        job.start();
        if (job.error())
            state.SkipWithError("the save failed");
    }
    state.counters["bytes/s"] = benchmark::Counter(double(state.iterations()) * double(kWaveBytes + (qint64(700) << 20)),
                                                   benchmark::Counter::kIsRate);
}

void BM_RenderSave_CpR(benchmark::State& state)
{
    const auto items = sources();
    std::unique_ptr<QTemporaryDir> target;
    for (auto _ : state) {
        state.PauseTiming();
        target.reset();
        target = std::make_unique<QTemporaryDir>(scratch().filePath("out-XXXXXX"));
        const QDir out(target->path());
        ::sync();
        state.ResumeTiming();
        for (const auto& item : items)
            if (QProcess::execute("cp", {"-r", item.source, out.filePath(item.name)}) != 0)
                state.SkipWithError("cp failed");
    }
    state.counters["bytes/s"] = benchmark::Counter(double(state.iterations()) * double(kWaveBytes + (qint64(700) << 20)),
                                                   benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_RenderSave_Sonavel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RenderSave_CpR)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
