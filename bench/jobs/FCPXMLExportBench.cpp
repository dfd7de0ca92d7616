// Eight stereo five-minute 48 kHz layers exported to 24-bit WAVE stems by
// the exchange-file export, beside libsndfile writing the same samples as
// eight 24-bit WAVE files, in the same run. Each side runs five times in
// turn, each time after a sync so neither pays for the other's write-back;
// prints the medians and the best of wall and CPU time and their ratios
// (on a loaded machine the best is the steadier figure).

#include "bench/jobs/JobBenchSupport.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/jobs/ExportFCPXMLOperation.h"

#include <sndfile.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace {

// A document is saved to a temporary folder and filled with layers whose samples also stay in
// memory for libsndfile. Two lambdas of the same shape, one per side, make a folder, sync, run
// their writer and fill a Timing, returning false on failure. The run loop alternates which goes
// first, collects wall and CPU times in four vectors and deletes the output. The report then picks
// one figure from each vector.
constexpr int Layers = 8;
constexpr double Rate = 48000;
constexpr double Seconds = 300;
constexpr int Block = 4096;

// One channel is 48000 x 300 = 14,400,000 floats, so the sixteen channels main keeps take about
// 922 MB.
std::vector<float> signalOf(int layer, int channel) { return JobBench::tone(layer, channel, Rate, Seconds, 0.25f); }

using JobBench::seconds;

// An odd count gives the median a true middle value: index 2 of the five sorted times.
constexpr int Runs = 5;

// The process's CPU seconds: a loaded machine stretches wall time, not this.
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // Whole seconds plus nanoseconds: 2 s and 500,000,000 ns give 2.5. The clock sums the
    // process's threads, so this can exceed the wall time.
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

// Takes a copy so that sorting leaves the caller's run order alone. The list must not be empty,
// and an even count would give the upper of the two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double best(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

// Returns the wall seconds, or -1 as soon as a file cannot be opened; sndfileOnce turns that into
// a failed run.
double writeWithSndfile(const std::vector<std::vector<float>>& layerSamples, const QString& folder)
{
    const auto started = std::chrono::steady_clock::now();
    std::vector<float> interleaved(size_t(Block) * 2);
    for (int l = 0; l < Layers; ++l) {
        SF_INFO info{};
        info.samplerate = int(Rate);
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* file = sf_open(QDir(folder).filePath(QStringLiteral("%1.wav").arg(l)).toLocal8Bit().constData(),
                                SFM_WRITE, &info);
        if (!file)
            return -1;
        const auto& left = layerSamples[size_t(l * 2)];
        const auto& right = layerSamples[size_t(l * 2 + 1)];
        // 14,400,000 frames make 3516 blocks, the last holding 2560, hence the minimum taken for
        // n.
        for (size_t at = 0; at < left.size(); at += Block) {
            const size_t n = std::min<size_t>(Block, left.size() - at);
            for (size_t k = 0; k < n; ++k) {
                interleaved[2 * k] = left[at + k];
                interleaved[2 * k + 1] = right[at + k];
            }
            // The count is in frames, not floats: n frames consume 2n interleaved values, which
            // libsndfile converts to 24 bits.
            sf_writef_float(file, interleaved.data(), sf_count_t(n));
        }
        // Closing completes the WAVE header and stays inside the measured time.
        sf_close(file);
    }
    return seconds(started);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir dir;
    auto document = Document::document();
    bool saved = false;
    // The callback gets a null error on success. It writes to a local by reference, so main has to
    // stay in this scope while the save is pending.
    document->saveToURL(QUrl::fromLocalFile(QDir(dir.path()).filePath("Bench.sonavel")),
                        DocumentBase::SaveOperation::SaveAs, [&](const PlatformError* error) { saved = !error; });
    // Bounds the wait to a minute. A save that reports an error leaves the flag false, so the loop
    // then runs to this deadline before the message is printed.
    const QDeadlineTimer deadline(60000);
    while (!saved && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    if (!saved || !document->assetController()) {
        std::fprintf(stderr, "the document could not be saved\n");
        return 1;
    }
    const auto controller = document->assetController();
    const auto workspace = document->currentWorkspace();
    std::vector<std::vector<float>> layerSamples;
    for (int l = 0; l < Layers; ++l) {
        for (int c = 0; c < 2; ++c)
            layerSamples.push_back(signalOf(l, c));
        auto layer = JobBench::stereoLayer(*controller, &layerSamples[layerSamples.size() - 2], Rate, Seconds);
        layer->setName(QStringLiteral("Layer %1").arg(l + 1));
        // The layer's asset keys were issued by this controller, so its arrangement is given the
        // same one.
        layer->arrangement()->setAssetController(controller);
        workspace->insertLayers({layer}, IndexSet(l));
    }

    // The clocks start after the sync and stop when start() returns, before the error check and
    // the event processing, so neither of those is measured.
    const auto exportOnce = [&](const QString& folder, Timing* timing) {
        QDir(folder).mkpath(".");
        ::sync();
        const double cpu = cpuSeconds();
        const auto started = std::chrono::steady_clock::now();
        auto job = std::make_shared<ExportFCPXMLOperation>();
        job->setDocument(document);
        job->setDestinationURL(QUrl::fromLocalFile(folder));
        job->start();
        *timing = {seconds(started), cpuSeconds() - cpu};
        if (job->error()) {
            std::fprintf(stderr, "export failed: %s\n", qPrintable(job->error()->localizedDescription()));
            return false;
        }
        // The job's graphs are released on this (main) thread.
        QCoreApplication::processEvents();
        return true;
    };
    const auto sndfileOnce = [&](const QString& folder, Timing* timing) {
        QDir(folder).mkpath(".");
        ::sync();
        const double cpu = cpuSeconds();
        // The wall time comes from inside the writer, while the CPU time is taken around the call;
        // a negative wall time marks failure.
        timing->wall = writeWithSndfile(layerSamples, folder);
        timing->cpu = cpuSeconds() - cpu;
        return timing->wall >= 0;
    };
    std::vector<double> oursWall, oursCPU, theirsWall, theirsCPU;
    for (int run = 0; run < Runs; ++run) {
        const QString ours = QDir(dir.path()).filePath(QStringLiteral("ours%1").arg(run));
        const QString theirs = QDir(dir.path()).filePath(QStringLiteral("sndfile%1").arg(run));
        // Here a is the export and b is libsndfile, whichever goes first: the export leads in runs
        // 0, 2 and 4, libsndfile in 1 and 3. The && skips the second side if the first fails.
        Timing a, b;
        // Turn about, so neither side always runs on a fuller page cache.
        const bool done = run % 2 ? sndfileOnce(theirs, &b) && exportOnce(ours, &a)
                                  : exportOnce(ours, &a) && sndfileOnce(theirs, &b);
        if (!done)
            return 1;
        // Removing both outputs before the next run keeps the disk from filling: libsndfile's
        // eight files alone are about 691 MB.
        QDir(ours).removeRecursively();
        QDir(theirs).removeRecursively();
        oursWall.push_back(a.wall);
        oursCPU.push_back(a.cpu);
        theirsWall.push_back(b.wall);
        theirsCPU.push_back(b.cpu);
        std::printf("run %d: FCPXML export %.2f s (CPU %.2f s), libsndfile %.2f s (CPU %.2f s)\n", run + 1, a.wall,
                    a.cpu, b.wall, b.cpu);
    }
    // The figures are picked separately, so wall and CPU may come from different runs, and the
    // ratio is one of medians or of bests, not a median of ratios.
    const auto report = [&](const char* label, double (*pick)(const std::vector<double>&)) {
        const double wall = pick(oursWall), cpu = pick(oursCPU);
        const double theirWall = pick(theirsWall), theirCPU = pick(theirsCPU);
        std::printf("%s: FCPXML export %.2f s (CPU %.2f s), libsndfile %.2f s (CPU %.2f s), ratio %.2f (CPU %.2f)\n",
                    label, wall, cpu, theirWall, theirCPU, wall / theirWall, cpu / theirCPU);
    };
    // median takes its list by value, so its type does not fit the function pointer; this lambda
    // without captures adapts it.
    report("median", [](const std::vector<double>& v) { return median(v); });
    report("best", best);
    document->close();
    return 0;
}
