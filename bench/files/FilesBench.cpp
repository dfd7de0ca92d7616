// Writing and reading a 10-minute stereo 24-bit AU file (44.1 kHz, 159 MB)
// in one-second blocks, by our AU format class and by libsndfile, on the
// same file in the same run. Both start from and end in planar float
// channels, as the graph needs them: the libsndfile rows include the
// (de)interleaving around sf_writef_float / sf_readf_float.

#include "bench/support/BenchSupport.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/files/QBLAudioFileAUContent.h"
#include "project/files/QBLAudioFileReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <random>
#include <vector>

namespace {

constexpr uint64_t kRate = 44100;
constexpr uint64_t kChannels = 2;
constexpr uint64_t kFrames = kRate * 600;
// One second, so kFrames is exactly 600 blocks and no loop here has a short last block. Another
// block size would have to divide kFrames as well, or the reads would run past the end.
constexpr uint64_t kBlock = kRate;

// Holds the finished files and also serves as the writing directory of writeOurs, so its final
// move stays inside one folder. It is deleted with its contents when the process ends.
QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

QString filePath(const char* name)
{
    return folder().filePath(QString::fromLatin1(name));
}

const QBLAudioBufferList& block()
{
    // Filled on the first call from a fixed seed and then reused: the file is this one second of
    // noise 600 times over, the same for both writers.
    static std::shared_ptr<QBLAudioBufferList> list = [] {
        auto l = QBLAudioBufferList::withChannels(kChannels, kBlock);
        std::mt19937 random(1);
        std::uniform_int_distribution<int32_t> value(-(1 << 23), (1 << 23) - 1);
        // Whole 24-bit steps scaled by 2^23, from -1.0 to just under 1.0. A float has 24 bits of
        // precision, so the division loses nothing.
        for (uint64_t c = 0; c < kChannels; ++c)
            for (uint64_t f = 0; f < kBlock; ++f)
                l->setValue(float(value(random)) / float(1 << 23), f, c);
        return l;
    }();
    return *list;
}

void setBytes(benchmark::State& state)
{
    // Three bytes a sample: 26,460,000 * 2 * 3 = 158,760,000 bytes of audio per iteration, without
    // the file header. The counter gives the same work in frames, divided by the elapsed time.
    state.SetBytesProcessed(int64_t(state.iterations() * kFrames * kChannels * 3));
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations() * kFrames), benchmark::Counter::kIsRate);
}

// The format is set before beginWrite, and ok ends the loop at the first failed block. The chained
// return then skips endWrite and the move, so path gets a file only after a complete write.
bool writeOurs(const QString& path)
{
    QFile::remove(path);
    QBLAudioFileAUContent au;
    au.setBitDepth(24);
    au.setSampleRate(kRate);
    au.setNumberOfChannels(kChannels);
    au.setWritingDirectory(QUrl::fromLocalFile(folder().path()));
    bool ok = au.beginWrite();
    for (uint64_t f = 0; ok && f < kFrames; f += kBlock)
        ok = au.writeAudio(block());
    return ok && au.endWrite() && QBLExtension::moveTo(au.URL(), QUrl::fromLocalFile(path));
}

void BM_WriteAU_Sonavel(benchmark::State& state)
{
    for (auto _ : state) {
        if (!writeOurs(filePath("sonavel.au")))
            state.SkipWithError("write failed");
    }
    setBytes(state);
}

// A file apart from sonavel.au, which the write case removes and writes again. Both read cases
// take this path, so they compare on the same bytes.
const QString& readFile()
{
    return fileWrittenOnce(filePath("read.au"), writeOurs);
}

void BM_WriteAU_Sndfile(benchmark::State& state)
{
    std::vector<float> interleaved(kBlock * kChannels);
    for (auto _ : state) {
        SF_INFO info{};
        info.samplerate = int(kRate);
        info.channels = int(kChannels);
        info.format = SF_FORMAT_AU | SF_FORMAT_PCM_24;
        // Opening for writing empties an existing file, so each iteration starts afresh without a
        // separate remove.
        SNDFILE* file = sf_open(QFile::encodeName(filePath("sndfile.au")).constData(), SFM_WRITE, &info);
        if (!file) {
            state.SkipWithError("sf_open failed");
            break;
        }
        for (uint64_t f = 0; f < kFrames; f += kBlock) {
            // Planar to interleaved: left samples go to even places and right ones to odd places,
            // so frame 5 fills 10 and 11. The loop is written for two channels, whatever kChannels
            // says.
            const float* l = block().channel(0);
            const float* r = block().channel(1);
            for (uint64_t i = 0; i < kBlock; ++i) {
                interleaved[2 * i] = l[i];
                interleaved[2 * i + 1] = r[i];
            }
            sf_writef_float(file, interleaved.data(), sf_count_t(kBlock));
        }
        sf_close(file);
    }
    setBytes(state);
}

void BM_ReadAU_Sonavel(benchmark::State& state)
{
    auto list = QBLAudioBufferList::withChannels(kChannels, kBlock);
    // Taken outside the timed loop, like the buffer list, so neither setup adds to the read time.
    const QString path = readFile();
    for (auto _ : state) {
        auto reader = QBLAudioFileReader::withURL(QUrl::fromLocalFile(path));
        // The exact length is checked because the loop below trusts kFrames: its last block starts
        // at 26,415,900 and ends on the final frame.
        if (!reader || reader->frames() != kFrames) {
            state.SkipWithError("no file");
            break;
        }
        for (uint64_t f = 0; f < kFrames; f += kBlock)
            reader->fileContent()->getAudio(*list, f);
        benchmark::DoNotOptimize(list->channel(1)[kBlock - 1]);
    }
    setBytes(state);
}

void BM_ReadAU_Sndfile(benchmark::State& state)
{
    std::vector<float> interleaved(kBlock * kChannels);
    auto list = QBLAudioBufferList::withChannels(kChannels, kBlock);
    const QByteArray path = QFile::encodeName(readFile());
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.constData(), SFM_READ, &info);
        if (!file) {
            state.SkipWithError("sf_open failed");
            break;
        }
        for (uint64_t f = 0; f < kFrames; f += kBlock) {
            // Reads follow one another from the start without a seek; the file position moves on
            // by one block each time.
            sf_readf_float(file, interleaved.data(), sf_count_t(kBlock));
            float* l = list->channel(0);
            float* r = list->channel(1);
            for (uint64_t i = 0; i < kBlock; ++i) {
                l[i] = interleaved[2 * i];
                r[i] = interleaved[2 * i + 1];
            }
        }
        sf_close(file);
        // Uses a sample from the end of the last block, so the compiler cannot drop the copying
        // into the list as unused work.
        benchmark::DoNotOptimize(list->channel(1)[kBlock - 1]);
    }
    setBytes(state);
}

// Three fixed iterations move about 476 MB of audio per case, the same amount on both sides.
BENCHMARK(BM_WriteAU_Sonavel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteAU_Sndfile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadAU_Sonavel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadAU_Sndfile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
