// An exchange file naming N short WAVE assets imported by the FCPXML import
// (every asset read into the package, and the layers placing them made),
// beside `xmllint --stream` reading the same file, in turns; the time per
// asset (goal: at most 1 ms) at 100 and 3,000 assets, so that a cost growing
// with the count shows.

#include "project/document/Document.h"
#include "project/jobs/ImportFCPXMLOperation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

// Synthetic WAVE files and an exchange file naming them are written once per benchmark case, and
// then read repeatedly by a spawned xmllint and by an import into a newly saved document. Both
// readers return wall seconds, which the benchmark gathers itself and reports as counters. A
// failed setup step or an import with the wrong number of layers aborts the process, so a partial
// result does not reach the figures.
extern char** environ;

namespace {

// Writes the lowest byte first, as WAVE fields need: 48000 is 0xBB80, so four bytes come out as 80
// BB 00 00.
QByteArray le(uint32_t v, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
    return out;
}

// A tenth of a second of mono 16-bit 48 kHz, a different tone per file.
QByteArray waveFile(int n)
{
    // 4800 frames at 48 kHz last 0.1 s, matching the 1/10s durations written in the exchange file.
    const uint32_t frames = 4800;
    QByteArray data;
    // A sawtooth stepping from -10000 to at most 9900. With n = 0 it repeats after 200 frames (240
    // Hz), with n = 1 after 100 (480 Hz). The subtraction wraps in unsigned arithmetic, and the
    // 16-bit cast brings the negative value back.
    for (uint32_t k = 0; k < frames; ++k)
        data.append(le(uint32_t(uint16_t(int16_t(((k * (n + 1)) % 200) * 100 - 10000))), 2));
    // A 44-byte header and then the samples. With 9600 data bytes the RIFF size is 9636, and the
    // byte rate of 96000 is 48000 frames of 2 bytes.
    return "RIFF" + le(uint32_t(36 + data.size()), 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(1, 2)
           + le(48000, 4) + le(96000, 4) + le(2, 2) + le(16, 2) + "data" + le(uint32_t(data.size()), 4) + data;
}

// Owns the temporary folder, so the WAVE files and the exchange file last just as long as this
// object; it must outlive the runs that read them.
struct Exchange {
    QTemporaryDir dir;
    QString path;
    explicit Exchange(int assets)
    {
        QByteArray resources, spine;
        for (int a = 0; a < assets; ++a) {
            const QString wav = dir.filePath(QStringLiteral("a%1.wav").arg(a));
            QFile file(wav);
            // Contents repeat after 50 files, so 3000 assets are 3000 distinct files with 50
            // different tones.
            if (!file.open(QIODevice::WriteOnly) || file.write(waveFile(a % 50)) <= 0)
                std::abort();
            // The address goes in last because its percent escapes could be taken for place
            // markers by a later arg().
            resources += QStringLiteral("<asset id=\"r%1\" name=\"a%1\" src=\"%2\" hasAudio=\"1\" duration=\"1/10s\"/>\n")
                             .arg(a)
                             .arg(QUrl::fromLocalFile(wav).toString(QUrl::FullyEncoded))
                             .toUtf8();
            // Clips lie end to end: clip 12 starts at 12/10 s and refers to asset r12.
            spine += QStringLiteral("<clip name=\"c%1\" offset=\"%1/10s\" duration=\"1/10s\"><audio ref=\"r%1\" "
                                    "duration=\"1/10s\"/></clip>\n")
                         .arg(a)
                         .toUtf8();
        }
        path = dir.filePath(QStringLiteral("Many.fcpxml"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        // The local QFile is closed when the constructor returns, so the text is fully on disk
        // before a reader opens it.
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.2\">\n"
                   "<project name=\"P\"><resources>\n" + resources + "</resources>\n<sequence><spine>\n" + spine
                   + "</spine></sequence></project>\n</fcpxml>\n");
    }
};

double seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Uses a new document and folder per call, so no run starts with assets from an earlier one.
// Saving happens before the clock starts.
double importOnce(const QString& path, int assets)
{
    QTemporaryDir folder;
    auto document = Document::document();
    bool saved = false;
    document->saveToURL(QUrl::fromLocalFile(folder.filePath(QStringLiteral("Film.sonavel"))),
                        DocumentBase::SaveOperation::SaveAs, [&](const PlatformError* error) { saved = !error; });
    while (!saved)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    auto job = std::dynamic_pointer_cast<ImportFCPXMLOperation>(ExchangeJob::make(ExchangeJob::ImportClassName));
    job->setSourceURL(QUrl::fromLocalFile(path));
    job->setDocument(document);
    const auto start = std::chrono::steady_clock::now();
    document->addOperation(job);
    // Events are processed while waiting, so that work the job posts to this thread can run.
    while (!job->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
    // The layers the document takes at the end, one per clip.
    const qsizetype layers = job->error() ? 0 : job->layers().size();
    const double taken = seconds(start);
    // A fast import that failed or lost clips would look like a good time, so it ends the process
    // instead.
    if (job->error() || layers != assets)
        std::abort();
    document->close();
    return taken;
}

double xmllintOnce(const QString& path)
{
    const QByteArray file = QFile::encodeName(path);
    const char* argv[] = {"xmllint", "--stream", "--noout", file.constData(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // Looks xmllint up on the PATH. The clock is already running, so the result includes starting
    // the process as well as parsing.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        std::abort();
    int status = 0;
    waitpid(pid, &status, 0);
    return seconds(start);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_ImportBesideXmllint(benchmark::State& state)
{
    const int assets = int(state.range(0));
    const int repetitions = int(state.range(1));
    Exchange exchange(assets);
    std::vector<double> imported, linted;
    // The benchmark is registered with one iteration, so the repetitions are run by hand; that
    // keeps the single times needed for the minimum and the median.
    for (auto _ : state)
        for (int r = 0; r < repetitions; ++r) {
            linted.push_back(xmllintOnce(exchange.path));
            imported.push_back(importOnce(exchange.path, assets));
        }
    const auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    // Seconds to milliseconds, shared among the assets: 1.5 s for 3000 assets is 0.5 ms each.
    state.counters["ms_per_asset_min"] = least(imported) * 1e3 / assets;
    state.counters["ms_per_asset_median"] = median(imported) * 1e3 / assets;
    state.counters["xmllint_ms_min"] = least(linted) * 1e3;
    state.counters["xmllint_ms_median"] = median(linted) * 1e3;
    state.counters["over_xmllint_median"] = median(imported) / median(linted);
}

BENCHMARK(BM_ImportBesideXmllint)->Args({100, 7})->Args({3000, 7})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Must exist before the benchmarks run, since the import waits by processing this
    // application's events.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
