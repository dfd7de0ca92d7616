// A 10-minute stereo 24-bit 44.1 kHz AIFF file with 100 labels, written and
// read in blocks of 4096 frames: by our format class (float lists in, float
// lists out) and by libsndfile (sf_writef_float / sf_readf_float, with the
// interleaving to planar channels that our lists need, and 100 cue points
// that it writes as markers), so both do the same job end to end. Rates are
// frames per second; the goal is ours / libsndfile >= 1 both ways.

#include "bench/support/BenchSupport.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/files/QBLAudioFileAIFFContent.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr uint64_t kRate = 44100;
// 26,460,000 frames. This is not a multiple of kBlock, so loops that step by kBlock round up: 6460
// blocks, or 26,460,160 frames, are written. Both writers round alike, and the rates count kFrames
// on both sides.
constexpr uint64_t kFrames = kRate * 600;
constexpr uint64_t kBlock = 4096;
constexpr uint64_t kChannels = 2;
constexpr int kLabels = 100;

// Files of this run only: runs side by side do not share them.
QString scratch(const char* name)
{
    // Created on the first call and removed with its files when the process ends, so paths from
    // here are valid only during the run.
    static QTemporaryDir dir;
    return dir.filePath(QLatin1String(name));
}

const QBLAudioBufferList& noiseBlock()
{
    // Built once, on the first call, from a fixed seed: both writers send this same block over and
    // over, and its content does not change between runs.
    static const auto list = [] {
        auto l = QBLAudioBufferList::withChannels(kChannels, kBlock);
        std::mt19937 rng(5);
        // The full signed 24-bit range. Divided by 2^23 it gives -1.0 up to just under 1.0
        // (8388607 / 8388608), and a float holds each of these steps exactly.
        std::uniform_int_distribution<int32_t> value(-(1 << 23), (1 << 23) - 1);
        for (uint64_t c = 0; c < kChannels; ++c)
            for (uint64_t f = 0; f < kBlock; ++f)
                l->setValue(float(value(rng)) / float(1 << 23), f, c);
        return l;
    }();
    return *list;
}

// Writes the complete file under the content's own URL in the temporary directory, then moves it
// to target. A false return means that a step failed and the steps after it did not run.
bool writeOurs(const QString& target)
{
    QBLAudioFileAIFFContent content;
    content.setBitDepth(24);
    content.setSampleRate(kRate);
    content.setNumberOfChannels(kChannels);
    content.setWritingDirectory(QUrl::fromLocalFile(QDir::tempPath()));
    content.metadata().insert(QStringLiteral("name"), QStringLiteral("Benchmark"));
    // One label every 6 seconds, even ones as markers without length and odd ones as 3-second
    // regions. The last, number 99, runs from 594 s to 597 s and so still lies inside the 600 s of
    // audio.
    for (int i = 0; i < kLabels; ++i) {
        auto label = QBLAudioLabel::labelOfType(i % 2 ? QStringLiteral("region") : QStringLiteral("marker"));
        label->setLocation(i * 6.0);
        label->setLength(i % 2 ? 3.0 : 0.0);
        label->setValueForKey(QStringLiteral("name"), QStringLiteral("Label %1").arg(i));
        content.labels().append(label);
    }
    if (!content.beginWrite())
        return false;
    for (uint64_t done = 0; done < kFrames; done += kBlock)
        if (!content.writeAudio(noiseBlock()))
            return false;
    if (!content.endWrite())
        return false;
    // Clears what an earlier iteration left at target. The result is ignored because on the first
    // pass there is nothing to remove.
    QFile::remove(target);
    return QBLExtension::moveTo(content.URL(), QUrl::fromLocalFile(target));
}

void BM_WriteAIFF_Sonavel(benchmark::State& state)
{
    for (auto _ : state)
        if (!writeOurs(scratch("ours.aif")))
            state.SkipWithError("write failed");
    state.SetItemsProcessed(int64_t(state.iterations() * kFrames));
}

void BM_WriteAIFF_Sndfile(benchmark::State& state)
{
    std::vector<float> interleaved(kBlock * kChannels);
    const QByteArray path = QFile::encodeName(scratch("sndfile.aif"));
    // SF_CUES has room for exactly 100 cue points, so kLabels cannot grow without a larger cue
    // type; the loop below would run past the array.
    SF_CUES cues{};
    cues.cue_count = kLabels;
    for (int i = 0; i < kLabels; ++i) {
        cues.cue_points[i].indx = i + 1;
        // The same places as the labels in writeOurs, in frames instead of seconds: label 99 is at
        // 99 * 6 * 44100 = 26,195,400, which fits in 32 bits.
        cues.cue_points[i].position = uint32_t(i * 6 * kRate);
        cues.cue_points[i].sample_offset = uint32_t(i * 6 * kRate);
        std::snprintf(cues.cue_points[i].name, sizeof cues.cue_points[i].name, "Label %d", i);
    }
    for (auto _ : state) {
        SF_INFO info{};
        info.samplerate = int(kRate);
        info.channels = int(kChannels);
        info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_24;
        SNDFILE* file = sf_open(path.constData(), SFM_WRITE, &info);
        if (!file) {
            state.SkipWithError("sf_open failed");
            return;
        }
        // The cue points are header data, so they are handed over before the first frame is
        // written.
        sf_command(file, SFC_SET_CUE, &cues, sizeof cues);
        for (uint64_t done = 0; done < kFrames; done += kBlock) {
            const QBLAudioBufferList& block = noiseBlock();
            // Frame f of channel c goes to f * 2 + c: frame 10 of the right channel lands at index
            // 21. This copy is inside the timed loop on purpose, as part of the libsndfile cost.
            for (uint64_t f = 0; f < kBlock; ++f)
                for (uint64_t c = 0; c < kChannels; ++c)
                    interleaved[f * kChannels + c] = block.channel(c)[f];
            sf_writef_float(file, interleaved.data(), sf_count_t(kBlock));
        }
        sf_close(file);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kFrames));
}

// Both read cases get their path here, so they read the same file. It has a name of its own
// because the write cases replace ours.aif and sndfile.aif while they run.
const QString& readFile()
{
    return fileWrittenOnce(scratch("read.aif"), writeOurs);
}

void BM_ReadAIFF_Sonavel(benchmark::State& state)
{
    // Fetched before the timed loop, so that writing the file, if it is still needed, does not
    // count as reading.
    const QString path = readFile();
    auto list = QBLAudioBufferList::withChannels(kChannels, kBlock);
    for (auto _ : state) {
        QBLAudioFileAIFFContent content;
        content.setURL(QUrl::fromLocalFile(path));
        // A new content object parses the file in each iteration, so header and labels are part of
        // the measured time. The label count guards against a fast result from a parse that lost
        // some of the 100 labels.
        if (!content.parse() || content.labels().size() != kLabels) {
            state.SkipWithError("parse failed");
            return;
        }
        for (uint64_t f = 0; f < content.frames(); f += kBlock)
            content.getAudio(*list, f);
        benchmark::DoNotOptimize(list->channel(0)[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kFrames));
}

void BM_ReadAIFF_Sndfile(benchmark::State& state)
{
    // The same file as ours reads, labels included.
    const QByteArray path = QFile::encodeName(readFile());
    std::vector<float> interleaved(kBlock * kChannels);
    auto list = QBLAudioBufferList::withChannels(kChannels, kBlock);
    for (auto _ : state) {
        // Must be zeroed for reading: libsndfile expects format 0 for files with a header and
        // fills in the fields itself.
        SF_INFO info{};
        SNDFILE* file = sf_open(path.constData(), SFM_READ, &info);
        if (!file) {
            state.SkipWithError("sf_open failed");
            return;
        }
        // Steps by kBlock and not by the count read, so the loop ends even if a read returns
        // nothing. The copy below uses n, so a short read does not bring in stale samples.
        for (uint64_t done = 0; done < uint64_t(info.frames); done += kBlock) {
            const sf_count_t n = sf_readf_float(file, interleaved.data(), sf_count_t(kBlock));
            for (sf_count_t f = 0; f < n; ++f)
                for (uint64_t c = 0; c < kChannels; ++c)
                    list->channel(c)[f] = interleaved[uint64_t(f) * kChannels + c];
        }
        sf_close(file);
        benchmark::DoNotOptimize(list->channel(0)[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kFrames));
}

// The fixed count replaces the library's own search for a number of iterations; each case handles
// the ten minutes three times.
BENCHMARK(BM_WriteAIFF_Sonavel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteAIFF_Sndfile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadAIFF_Sonavel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadAIFF_Sndfile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
