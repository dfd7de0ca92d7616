// A 10-minute stereo 24-bit 48 kHz WAVE recording pushed in 512-frame blocks:
// through the stream writer (render-side copies into its ring, the disk
// thread writing the file and four summary classes per channel), timed from
// the start to the return of stopWriting; and through libsndfile's
// sf_writef_float with the interleaving our planar blocks need. The pusher
// waits only when every buffer of the ring is queued, so nothing is dropped
// and the disk thread sets the pace. Rates are frames per second; the goal
// is ours / libsndfile >= 1.

#include "bench/support/BenchSupport.h"
#include "project/arrangement/QBLStreamWriterAudioProcessor.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStreamDescription.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/core/QBLBufferList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

// Both benchmarks take the same block from noiseBlock and write it over and over until kFrames
// frames are out, then delete the result with the clock stopped. BM_StreamWriter sets up one
// writer and, in each pass, starts it, pushes blocks at a pace held back by the count in
// WrittenCounter, and stops it. BM_LibsndfileWritef opens, interleaves, writes and closes within
// the timed pass. Both report frames, so their rates compare directly.
constexpr double kRate = 48000;
// A whole number of blocks: 28,800,000 / 512 = 56,250. The loops advance by full blocks, so a
// length that is not a multiple of kBlock would write more frames than SetItemsProcessed reports.
constexpr uint64_t kFrames = 48000 * 600;
constexpr uint64_t kBlock = 512;
constexpr uint64_t kChannels = 2;

// Built once, on the first call, from a fixed seed, so both benchmarks write the same samples.
// Each value is a 24-bit integer divided by 2^23, which gives -1 up to just below 1 and fits a
// float exactly.
const QBLAudioBufferList& noiseBlock()
{
    static const auto list = [] {
        auto l = QBLAudioBufferList::withChannels(kChannels, kBlock);
        std::mt19937 rng(5);
        std::uniform_int_distribution<int32_t> value(-(1 << 23), (1 << 23) - 1);
        for (uint64_t c = 0; c < kChannels; ++c)
            for (uint64_t f = 0; f < kBlock; ++f)
                l->setValue(float(value(rng)) / float(1 << 23), f, c);
        return l;
    }();
    return *list;
}

// Counts the buffers the writer reports as written. The count is atomic because the pushing loop
// reads it while the writer may be raising it on another thread.
struct WrittenCounter : QBLStreamWriterAudioProcessorDelegate {
    std::atomic<uint64_t> buffers{0};
    void streamWriterDidWrite(QBLStreamWriterAudioProcessor&) override { buffers.fetch_add(1); }
};

void BM_StreamWriter(benchmark::State& state)
{
    QTemporaryDir dir;
    auto writer = QBLAudioProcessor::create<QBLStreamWriterAudioProcessor>();
    auto connection = std::make_shared<QBLAudioConnection>();
    connection->setSampleRate(kRate);
    connection->setNumberOfChannels(kChannels);
    connection->setMaxFrames(kBlock);
    writer->inputBus()->setConnection(connection);
    writer->setBaseDirectory(QUrl::fromLocalFile(dir.path()));
    writer->setFormat(QStringLiteral("WAVE File"));
    writer->setEncoding(kAudioFormatLinearPCM);
    writer->setBitDepth(24);
    writer->setFloatingPoint(false);
    writer->setWaveformClasses({QStringLiteral("QBLMinMaxWaveform"), QStringLiteral("QBLSmallMinMaxWaveform"),
                                QStringLiteral("QBLRMSWaveform"), QStringLiteral("QBLMeanWaveform")});
    WrittenCounter counter;
    writer->setDelegate(&counter);
    // The writer's input takes a buffer it could change, so it gets a copy and the shared noise
    // block stays as it was made.
    auto block = noiseBlock().copy();
    auto& buffer = static_cast<QBLAudioBufferList&>(*block);
    QBLAudioStreamRenderInfo info;
    int take = 0;
    for (auto _ : state) {
        writer->setBaseFilename(QStringLiteral("take%1").arg(take++));
        // Reset before the writer starts, because the wait below compares this count with frames
        // counted from zero in the same pass.
        counter.buffers = 0;
        if (!writer->startWriting()) {
            state.SkipWithError("startWriting failed");
            return;
        }
        // The wait divides frames by this to get the number of buffers filled. With a capacity of
        // 4096 and a ring of 4, for example, the block ending at frame 16,384 gives 4 >= 0 + 4 and
        // waits until one buffer has been written.
        const uint64_t capacity = writer->bufferCapacity();
        for (uint64_t done = 0; done < kFrames; done += kBlock) {
            // Wait only while every buffer of the ring is queued.
            while ((done + kBlock) / capacity >= counter.buffers.load() + QBLStreamWriterAudioProcessor::NumberOfBuffers)
                std::this_thread::yield();
            writer->input(buffer, *writer->inputBus(), info);
        }
        // A pass with dropped frames would have written less than it is credited for, so it ends
        // the benchmark with an error instead of giving a rate.
        if (!writer->stopWriting() || writer->droppedFrames() != 0) {
            state.SkipWithError("recording failed or dropped frames");
            return;
        }
        state.PauseTiming();
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
            QFile::remove(QDir(dir.path()).filePath(name));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
}

void BM_LibsndfileWritef(benchmark::State& state)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(QDir(dir.path()).filePath(QStringLiteral("take.wav")));
    const QBLAudioBufferList& block = noiseBlock();
    std::vector<float> interleaved(kBlock * kChannels);
    for (auto _ : state) {
        // For writing, libsndfile takes the rate, channels and format from this struct, so they
        // are set before sf_open; the other fields start at zero.
        SF_INFO info{};
        info.samplerate = int(kRate);
        info.channels = int(kChannels);
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* file = sf_open(path.constData(), SFM_WRITE, &info);
        if (!file) {
            state.SkipWithError("sf_open failed");
            return;
        }
        for (uint64_t done = 0; done < kFrames; done += kBlock) {
            // Frame f of channel c goes to f * 2 + c, so frame 3 of channel 1 lands at index 7.
            // This stays inside the timed loop as part of the cost of planar input.
            for (uint64_t f = 0; f < kBlock; ++f)
                for (uint64_t c = 0; c < kChannels; ++c)
                    interleaved[f * kChannels + c] = block.channel(c)[f];
            // The count is in frames, not samples: 512 here stands for 1024 floats.
            sf_writef_float(file, interleaved.data(), sf_count_t(kBlock));
        }
        // Closed before the clock stops, so finishing the file is timed, as stopWriting is in the
        // other benchmark.
        sf_close(file);
        state.PauseTiming();
        QFile::remove(QString::fromLocal8Bit(path));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
}

}  // namespace

// Real time is needed because CPU time of the calling thread would leave out work done on the disk
// thread.
BENCHMARK(BM_StreamWriter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LibsndfileWritef)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
