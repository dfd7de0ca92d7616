// A 10-minute stereo 24-bit 44.1 kHz PCM CAF file written and read in blocks
// of 4096 frames by our format class and by libsndfile (with the interleaving
// to planar channels that our lists need), and 1,000 small generated files of
// several formats described by our file information and opened and closed by
// libsndfile. Rates are frames (or files) per second; the goal is ours /
// libsndfile >= 1.

#include "bench/support/BenchSupport.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/files/QBLAudioFileCAFContent.h"
#include "project/files/QBLAudioFileInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QStringList>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <random>
#include <vector>

namespace {

// Times three jobs, each done by our classes and by libsndfile on the same input, so that the two
// rates can be set side by side. Both writers send one shared noise block again and again, both
// readers take one file made by writeOurs, and both describers walk one list of generated files.
// The readers and describers fetch their input ahead of the timed loop, so making it is not
// measured. The items set after each loop become the reported rate.
constexpr uint64_t kRate = 44100;
// 26,460,000 frames, which is not a multiple of kBlock. The write loops send whole blocks, so they
// run 6,460 times and store 26,460,160 frames.
constexpr uint64_t kFrames = kRate * 600;
constexpr uint64_t kBlock = 4096;
constexpr uint64_t kChannels = 2;
constexpr int kFiles = 1000;

// Files of this run only: runs side by side do not share them.
QString scratch(const QString& name)
{
    // Created at the first call and deleted with its contents when statics are destroyed at exit,
    // so the paths stay usable for the whole run.
    static QTemporaryDir dir;
    return dir.filePath(name);
}

const QBLAudioBufferList& noiseBlock()
{
    // Built once with a fixed seed, so both writers encode identical samples. The static keeps the
    // list alive for the reference returned below.
    static const auto list = [] {
        auto l = QBLAudioBufferList::withChannels(kChannels, kBlock);
        std::mt19937 rng(5);
        // The range of a signed 24-bit sample. Divided by 2^23, -8388608 becomes -1 and 8388607
        // falls just short of 1, and a float holds every such quotient exactly.
        std::uniform_int_distribution<int32_t> value(-(1 << 23), (1 << 23) - 1);
        for (uint64_t c = 0; c < kChannels; ++c)
            for (uint64_t f = 0; f < kBlock; ++f)
                l->setValue(float(value(rng)) / float(1 << 23), f, c);
        return l;
    }();
    return *list;
}

// Returns false at the first step that fails, before the target is touched. The signature also has
// to suit fileWrittenOnce, which readFile hands this function to.
bool writeOurs(const QString& target)
{
    QBLAudioFileCAFContent content;
    content.setBitDepth(24);
    content.setSampleRate(kRate);
    content.setNumberOfChannels(kChannels);
    content.setWritingDirectory(QUrl::fromLocalFile(QDir::tempPath()));
    if (!content.beginWrite())
        return false;
    for (uint64_t done = 0; done < kFrames; done += kBlock)
        if (!content.writeAudio(noiseBlock()))
            return false;
    if (!content.endWrite())
        return false;
    // Later iterations find the previous result under this name, so it is cleared before the move.
    // On the first pass there is nothing to remove, hence the ignored result.
    QFile::remove(target);
    return QBLExtension::moveTo(content.URL(), QUrl::fromLocalFile(target));
}

void BM_WriteCAF_Sonavel(benchmark::State& state)
{
    for (auto _ : state)
        if (!writeOurs(scratch("ours.caf")))
            state.SkipWithError("write failed");
    state.SetItemsProcessed(int64_t(state.iterations() * kFrames));
}

// Opening, interleaving and closing all lie inside the timed loop, as the counterpart also begins,
// converts and finishes a whole file per iteration.
void BM_WriteCAF_Sndfile(benchmark::State& state)
{
    std::vector<float> interleaved(kBlock * kChannels);
    const QByteArray path = QFile::encodeName(scratch("sndfile.caf"));
    for (auto _ : state) {
        // For writing, libsndfile needs rate, channels and format filled in by the caller. A fresh
        // struct per pass keeps anything sf_open stores there from carrying over.
        SF_INFO info{};
        info.samplerate = int(kRate);
        info.channels = int(kChannels);
        info.format = SF_FORMAT_CAF | SF_FORMAT_PCM_24;
        SNDFILE* file = sf_open(path.constData(), SFM_WRITE, &info);
        if (!file) {
            state.SkipWithError("sf_open failed");
            return;
        }
        for (uint64_t done = 0; done < kFrames; done += kBlock) {
            const QBLAudioBufferList& block = noiseBlock();
            // Frame by frame, channels side by side: frame 3 of channel 1 lands at index 3 * 2 + 1
            // = 7.
            for (uint64_t f = 0; f < kBlock; ++f)
                for (uint64_t c = 0; c < kChannels; ++c)
                    interleaved[f * kChannels + c] = block.channel(c)[f];
            sf_writef_float(file, interleaved.data(), sf_count_t(kBlock));
        }
        sf_close(file);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kFrames));
}

// Both readers get their path here, so libsndfile decodes the very bytes that writeOurs produced.
const QString& readFile()
{
    return fileWrittenOnce(scratch("read.caf"), writeOurs);
}

void BM_ReadCAF_Sonavel(benchmark::State& state)
{
    const QString path = readFile();
    auto list = QBLAudioBufferList::withChannels(kChannels, kBlock);
    for (auto _ : state) {
        // A new object per iteration makes opening and parsing part of the measured time, matching
        // the sf_open and sf_close in the libsndfile reader.
        QBLAudioFileCAFContent content;
        content.setURL(QUrl::fromLocalFile(path));
        if (!content.parse()) {
            state.SkipWithError("parse failed");
            return;
        }
        // The bound is the frame count found in the file, not kFrames, so the frames beyond
        // kFrames in the last block are read too.
        for (uint64_t f = 0; f < content.frames(); f += kBlock)
            content.getAudio(*list, f);
        benchmark::DoNotOptimize(list->channel(0)[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kFrames));
}

void BM_ReadCAF_Sndfile(benchmark::State& state)
{
    const QByteArray path = QFile::encodeName(readFile());
    std::vector<float> interleaved(kBlock * kChannels);
    auto list = QBLAudioBufferList::withChannels(kChannels, kBlock);
    for (auto _ : state) {
        // Must be zeroed for reading: sf_open takes the format from the header and fills in the
        // fields, including the frame count that bounds the loop below.
        SF_INFO info{};
        SNDFILE* file = sf_open(path.constData(), SFM_READ, &info);
        if (!file) {
            state.SkipWithError("sf_open failed");
            return;
        }
        for (uint64_t done = 0; done < uint64_t(info.frames); done += kBlock) {
            const sf_count_t n = sf_readf_float(file, interleaved.data(), sf_count_t(kBlock));
            // Only the n frames really delivered are spread to the channels. The outer loop
            // advances by kBlock regardless, so a short read cannot keep it running.
            for (sf_count_t f = 0; f < n; ++f)
                for (uint64_t c = 0; c < kChannels; ++c)
                    list->channel(c)[f] = interleaved[uint64_t(f) * kChannels + c];
        }
        sf_close(file);
        benchmark::DoNotOptimize(list->channel(0)[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kFrames));
}

// 1,000 files of a few hundred frames, in the formats both sides read from
// their headers: WAVE, AIFF, AU, Wave64, CAF, FLAC.
const QStringList& generatedFiles()
{
    // Written once and shared by both describing benchmarks, whichever runs first.
    static const QStringList files = [] {
        QStringList out;
        const struct {
            const char* extension;
            int format;
        } kinds[] = {{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16}, {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
                     {"au", SF_FORMAT_AU | SF_FORMAT_FLOAT},     {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
                     {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},  {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}};
        // Room for 500 stereo frames. The longest file below takes 300 + 199 = 499, so the write
        // stays inside the vector.
        std::vector<float> samples(2 * 500, 0.25f);
        // sf_open creates files but not directories, so the folder has to exist first.
        QDir().mkpath(scratch("many"));
        for (int i = 0; i < kFiles; ++i) {
            // Cycles through the six kinds. 1,000 is 6 * 166 + 4, so the first four kinds get 167
            // files and the last two 166.
            const auto& kind = kinds[i % 6];
            const QString path = QDir(scratch("many")).filePath(QStringLiteral("f%1.%2").arg(i).arg(QLatin1String(kind.extension)));
            SF_INFO info{};
            info.samplerate = 44100;
            info.channels = 2;
            info.format = kind.format;
            // A format that this libsndfile build cannot write, such as FLAC without its codec, is
            // left out of the list. The rates therefore count files.size(), not kFiles.
            if (SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info)) {
                // Lengths vary from 300 to 499 frames: file 13 is f13.aiff with 313 frames.
                sf_writef_float(file, samples.data(), 300 + i % 200);
                sf_close(file);
                out.append(path);
            }
        }
        return out;
    }();
    return files;
}

void BM_DescribeFiles_Sonavel(benchmark::State& state)
{
    const QStringList& files = generatedFiles();
    // Converted ahead of the loop so that building URLs is not timed; the libsndfile side prepares
    // its encoded paths likewise.
    QList<QUrl> urls;
    for (const QString& file : files)
        urls.append(QUrl::fromLocalFile(file));
    for (auto _ : state) {
        // Summing the frame counts and passing the total to DoNotOptimize gives the work a visible
        // result, so it cannot be dropped as unused.
        uint64_t frames = 0;
        for (const QUrl& url : urls)
            if (auto info = QBLAudioFileInfo::withURL(url))
                frames += info->frames();
        benchmark::DoNotOptimize(frames);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * files.size());
}

void BM_DescribeFiles_Sndfile(benchmark::State& state)
{
    const QStringList& files = generatedFiles();
    std::vector<QByteArray> paths;
    for (const QString& file : files)
        paths.push_back(QFile::encodeName(file));
    for (auto _ : state) {
        uint64_t frames = 0;
        for (const QByteArray& path : paths) {
            SF_INFO info{};
            if (SNDFILE* file = sf_open(path.constData(), SFM_READ, &info)) {
                frames += uint64_t(info.frames);
                sf_close(file);
            }
        }
        benchmark::DoNotOptimize(frames);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * files.size());
}

// Fixed iteration counts stop the library from choosing its own, and give both sides of a pair the
// same number of passes.
BENCHMARK(BM_WriteCAF_Sonavel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteCAF_Sndfile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadCAF_Sonavel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadCAF_Sndfile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DescribeFiles_Sonavel)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DescribeFiles_Sndfile)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
