// Ten minutes of stereo 24-bit WAVE imported (sample files and summaries)
// beside libsndfile converting the same file into two raw float files, and
// ten minutes of a stereo sine generated beside libsox's synth writing two
// raw float files. Each pair runs in the same process, one after the other.

#include "platform/foundation/KeyedArchive.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/jobs/GenerateOperation.h"
#include "project/jobs/ImportOperation.h"

#include "bench/support/BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sndfile.h>
#include <sox.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Two pairs of benchmarks share one scratch folder, and each iteration gets a new asset folder
// inside it. Setup and removal of the previous folder happen with timing paused, so the measured
// part is the job's start() or the library's read, convert and write loop. Every benchmark reports
// frames per second from the same duration and rate, which makes the two sides of a pair directly
// comparable.
constexpr double kSeconds = 600;
constexpr int kRate = 48000;

// Created on first use and removed at process exit, so the source file can serve both import
// benchmarks.
QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// The static initializer runs sox once, on the first call. Callers ask for the path before their
// timing loop, so writing the roughly 173 MB source is not measured.
QString sourceFile()
{
    static const QString path = [] {
        const QString file = scratch().filePath(QStringLiteral("Source.wav"));
        QProcess::execute(QStringLiteral("sox"), {"-n", "-b", "24", "-r", QString::number(kRate), "-c", "2", file,
                                                  "synth", QString::number(kSeconds), "sine", "440", "sine", "660",
                                                  "vol", "0.7"});
        return file;
    }();
    return path;
}

// A fresh asset folder per run, removed after it.
struct Folder {
    // Declared before the controller, so it is destroyed after it: the controller is released
    // before its folder is deleted.
    QTemporaryDir dir{scratch().filePath(QStringLiteral("assets-XXXXXX"))};
    std::shared_ptr<QBLAudioArrangementAssetController> controller =
        std::make_shared<QBLAudioArrangementAssetController>();
    Folder()
    {
        // The empty asset list is written before the controller is pointed at the folder.
        KeyedArchive::archiveFile(QVariantList{}, dir.filePath(QStringLiteral("assets.plist")));
        controller->setAssetDirectory(QUrl::fromLocalFile(dir.path()));
    }
};

void BM_Import_Sonavel(benchmark::State& state)
{
    const QString file = sourceFile();
    // Held outside the loop so that the previous folder is deleted at the reset below, under
    // paused timing. A folder local to the loop body would be deleted on the clock.
    std::unique_ptr<Folder> held;
    for (auto _ : state) {
        state.PauseTiming();
        held.reset();
        held = std::make_unique<Folder>();
        Folder& folder = *held;
        auto job = std::make_shared<ImportOperation>();
        job->setAssetController(folder.controller);
        job->setSource(QUrl::fromLocalFile(file));
        state.ResumeTiming();
        // The error is read straight after this returns, so the whole import is expected to happen
        // within the call.
        job->start();
        if (job->error())
            state.SkipWithError("import failed");
    }
    // One iteration is 600 x 48000 = 28,800,000 frames; the rate flag divides the total by the
    // elapsed time.
    state.counters["frames/s"] = benchmark::Counter(state.iterations() * kSeconds * kRate, benchmark::Counter::kIsRate);
}

void BM_Import_Sndfile(benchmark::State& state)
{
    const QString file = sourceFile();
    // One second of audio per read. The interleaved buffer needs twice as many floats as either
    // channel's.
    constexpr sf_count_t kBlock = kRate;
    std::vector<float> interleaved(size_t(kBlock) * 2), left(kBlock), right(kBlock);
    std::unique_ptr<Folder> held;
    for (auto _ : state) {
        state.PauseTiming();
        held.reset();
        held = std::make_unique<Folder>();
        Folder& folder = *held;
        state.ResumeTiming();
        SF_INFO info{};
        SNDFILE* in = sf_open(QFile::encodeName(file).constData(), SFM_READ, &info);
        FILE* outs[2] = {std::fopen(QFile::encodeName(folder.dir.filePath("L.raw")).constData(), "wb"),
                         std::fopen(QFile::encodeName(folder.dir.filePath("R.raw")).constData(), "wb")};
        if (!in || !outs[0] || !outs[1]) {
            state.SkipWithError("open failed");
            break;
        }
        for (;;) {
            // Returns frames, not samples, and 0 at the end of the file. A short last block is
            // handled by using n below.
            const sf_count_t n = sf_readf_float(in, interleaved.data(), kBlock);
            if (n <= 0)
                break;
            for (sf_count_t i = 0; i < n; ++i) {
                left[size_t(i)] = interleaved[size_t(2 * i)];
                right[size_t(i)] = interleaved[size_t(2 * i + 1)];
            }
            std::fwrite(left.data(), sizeof(float), size_t(n), outs[0]);
            std::fwrite(right.data(), sizeof(float), size_t(n), outs[1]);
        }
        sf_close(in);
        // Closing inside the timed part counts the flush of stdio's remaining buffered data.
        std::fclose(outs[0]);
        std::fclose(outs[1]);
    }
    state.counters["frames/s"] = benchmark::Counter(state.iterations() * kSeconds * kRate, benchmark::Counter::kIsRate);
}

void BM_GenerateSine_Sonavel(benchmark::State& state)
{
    std::unique_ptr<Folder> held;
    for (auto _ : state) {
        state.PauseTiming();
        held.reset();
        held = std::make_unique<Folder>();
        Folder& folder = *held;
        auto job = std::make_shared<GenerateOperation>();
        job->setAssetController(folder.controller);
        job->setInstructions({{"waveform", "sine"}, {"frequency", 440.0}, {"level", -3.0},
                              {"sampleRate", double(kRate)}, {"length", kSeconds}, {"numberOfChannels", 2}});
        state.ResumeTiming();
        job->start();
        if (job->error())
            state.SkipWithError("generation failed");
    }
    state.counters["frames/s"] = benchmark::Counter(state.iterations() * kSeconds * kRate, benchmark::Counter::kIsRate);
}

void BM_GenerateSine_Sox(benchmark::State& state)
{
    // A function-local static, so the library is initialized once even if the benchmark function
    // is entered again.
    static const bool initialized = sox_init() == SOX_SUCCESS;
    if (!initialized) {
        state.SkipWithError("sox_init failed");
        return;
    }
    constexpr size_t kBlock = 65536;
    std::vector<sox_sample_t> interleaved(kBlock * 2);
    std::vector<float> left(kBlock), right(kBlock);
    const QByteArray length = QByteArray::number(kSeconds);
    std::unique_ptr<Folder> held;
    for (auto _ : state) {
        state.PauseTiming();
        held.reset();
        held = std::make_unique<Folder>();
        Folder& folder = *held;
        sox_effect_t* synth = sox_create_effect(sox_find_effect("synth"));
        // The effect's own arguments: length, waveform and frequency. The casts are there because
        // the interface takes non-const strings; length must outlive the call.
        char* argv[] = {const_cast<char*>(length.constData()), const_cast<char*>("sine"), const_cast<char*>("440")};
        sox_effect_options(synth, 3, argv);
        // The effect is driven directly rather than through an effects chain, so its signal
        // description has to be filled in here before start is called.
        synth->in_signal.rate = kRate;
        synth->in_signal.channels = 2;
        synth->in_signal.precision = 32;
        synth->in_signal.length = 0;
        synth->out_signal = synth->in_signal;
        state.ResumeTiming();
        FILE* outs[2] = {std::fopen(QFile::encodeName(folder.dir.filePath("L.raw")).constData(), "wb"),
                         std::fopen(QFile::encodeName(folder.dir.filePath("R.raw")).constData(), "wb")};
        if (synth->handler.start(synth) != SOX_SUCCESS || !outs[0] || !outs[1]) {
            state.SkipWithError("synth failed");
            break;
        }
        // synth fills its input with the tone; the input is silence.
        std::vector<sox_sample_t> silence(kBlock * 2, 0);
        size_t frames = 0;
        const size_t total = size_t(kSeconds * kRate);
        while (frames < total) {
            const size_t n = std::min(kBlock, total - frames);
            // The counts cover both channels, so n frames are 2n samples. The call overwrites them
            // with what it consumed and produced.
            size_t isamp = n * 2, osamp = n * 2;
            synth->handler.flow(synth, silence.data(), interleaved.data(), &isamp, &osamp);
            // Goes by what was produced, which may be less than asked; the frame count then
            // advances by that amount. Zero output ends the loop, which would otherwise not
            // finish.
            const size_t got = osamp / 2;
            if (!got)
                break;
            for (size_t i = 0; i < got; ++i) {
                // Declares the temporaries that the conversion macro uses; the macro also needs a
                // clip counter, which is not read afterwards.
                SOX_SAMPLE_LOCALS;
                size_t clips = 0;
                left[i] = float(SOX_SAMPLE_TO_FLOAT_32BIT(interleaved[2 * i], clips));
                right[i] = float(SOX_SAMPLE_TO_FLOAT_32BIT(interleaved[2 * i + 1], clips));
            }
            std::fwrite(left.data(), sizeof(float), got, outs[0]);
            std::fwrite(right.data(), sizeof(float), got, outs[1]);
            frames += got;
        }
        std::fclose(outs[0]);
        std::fclose(outs[1]);
        sox_delete_effect(synth);
    }
    state.counters["frames/s"] = benchmark::Counter(state.iterations() * kSeconds * kRate, benchmark::Counter::kIsRate);
}

}  // namespace

// The iteration count is fixed because one pass handles ten minutes of audio. Real time is used
// because the default CPU figure covers just the calling thread and would miss work done on
// others.
BENCHMARK(BM_Import_Sonavel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Import_Sndfile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GenerateSine_Sonavel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GenerateSine_Sox)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
