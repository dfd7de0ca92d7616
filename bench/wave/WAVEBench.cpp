// A 10-minute stereo 24-bit 48 kHz WAVE file with markers, regions and a
// broadcast chunk, written and read in blocks of 4096 frames: by our format
// class (float lists in, float lists out) and by libsndfile (sf_writef_float /
// sf_readf_float, with the interleaving to planar channels that our lists
// need, so both do the same job end to end). Both readers read one file our
// class writes before they start. Rates are frames per second.
// Also: parsing a file of many cue points with labels (items are cues),
// beside libavformat opening the same file, which reads them as chapters
// with their titles (libsndfile refuses cue chunks this large); only at the
// smaller size, as its chapter list takes each id by a linear search and
// needs about 25 s for 100,000.

#include "bench/support/BenchSupport.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/files/QBLAudioFileWAVEContent.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sndfile.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <random>
#include <vector>

namespace {

// Measures throughput for long audio files and for label-heavy ones, each time with our format
// class beside a library. The writers send one fixed noise block over and over, so making samples
// costs next to nothing in the loops. The readers get their path from readFile before timing
// begins, and decode the whole file on each pass. The cue benchmarks instead build a tiny file
// byte by byte, through le32, riffChunk and writeCueFile, then time only opening and parsing it.
// scratch supplies the folder for all of these files.
constexpr uint64_t kRate = 48000;
constexpr uint64_t kFrames = kRate * 600;
constexpr uint64_t kBlock = 4096;
constexpr uint64_t kChannels = 2;

// Files of this run only: runs side by side do not share them.
QString scratch(const char* name)
{
    // Made on the first call and shared by later ones; its destructor deletes the folder and what
    // is left in it when the program ends normally.
    static QTemporaryDir dir;
    return dir.filePath(QLatin1String(name));
}

std::shared_ptr<QBLAudioBufferList> noiseBlock()
{
    auto list = QBLAudioBufferList::withChannels(kChannels, kBlock);
    // The fixed seed gives each call the same samples, so writeOurs and BM_WriteSndfile encode
    // identical noise although each keeps its own block.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-0.9f, 0.9f);
    for (uint64_t c = 0; c < kChannels; ++c)
        for (uint64_t f = 0; f < kBlock; ++f)
            list->setValue(dist(rng), f, c);
    return list;
}

bool writeOurs(const QString& target)
{
    QBLAudioFileWAVEContent content;
    content.setBitDepth(24);
    content.setSampleRate(kRate);
    content.setNumberOfChannels(kChannels);
    // The class writes into the temp folder under a name of its own, read back below through
    // URL(); the finished file is then moved to the target.
    content.setWritingDirectory(QUrl::fromLocalFile(QDir::tempPath()));
    content.metadata().insert(QStringLiteral("description"), QStringLiteral("Benchmark"));
    content.metadata().insert(QStringLiteral("originator"), QStringLiteral("Sonavel"));
    for (int i = 0; i < 100; ++i) {
        auto label = QBLAudioLabel::labelOfType(i % 2 ? QStringLiteral("region") : QStringLiteral("marker"));
        label->setLocation(i * 6.0);
        // Odd labels are 3-second regions and even ones are markers without length. The last,
        // number 99, is a region from 594 to 597 s, inside the 600 s of audio.
        label->setLength(i % 2 ? 3.0 : 0.0);
        label->setValueForKey(QStringLiteral("name"), QStringLiteral("Label %1").arg(i));
        content.labels().append(label);
    }
    static const auto block = noiseBlock();
    if (!content.beginWrite())
        return false;
    // Whole blocks only, so the length rounds up: 28,800,000 / 4096 is 7031.25, which makes 7032
    // blocks or 28,803,072 frames. BM_WriteSndfile uses the same loop and writes as many.
    for (uint64_t done = 0; done < kFrames; done += kBlock)
        if (!content.writeAudio(*block))
            return false;
    if (!content.endWrite())
        return false;
    // Repeated passes reuse one target name, so the previous file goes first. On the first pass
    // there is nothing to remove, which is why the result is ignored.
    QFile::remove(target);
    return QBLExtension::moveTo(content.URL(), QUrl::fromLocalFile(target));
}

void BM_WriteOurs(benchmark::State& state)
{
    for (auto _ : state)
        if (!writeOurs(scratch("ours.wav")))
            state.SkipWithError("write failed");
    state.SetItemsProcessed(int64_t(state.iterations() * kFrames));
}

const QString& readFile()
{
    return fileWrittenOnce(scratch("read.wav"), writeOurs);
}

void BM_ReadOurs(benchmark::State& state)
{
    const QString path = readFile();
    auto list = QBLAudioBufferList::withChannels(kChannels, kBlock);
    for (auto _ : state) {
        // A fresh object for each pass, so that parsing the headers is timed along with the audio,
        // as sf_open is in BM_ReadSndfile.
        QBLAudioFileWAVEContent content;
        content.setURL(QUrl::fromLocalFile(path));
        if (!content.parse()) {
            state.SkipWithError("parse failed");
            return;
        }
        for (uint64_t f = 0; f < content.frames(); f += kBlock)
            content.getAudio(*list, f);
        benchmark::DoNotOptimize(list->channel(0)[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kFrames));
}

void BM_WriteSndfile(benchmark::State& state)
{
    static const auto block = noiseBlock();
    std::vector<float> interleaved(kBlock * kChannels);
    // sf_open takes a byte path, so the name is converted to the file system's encoding.
    const QByteArray path = QFile::encodeName(scratch("sndfile.wav"));
    for (auto _ : state) {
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
            // Sample c of frame f goes to f * 2 + c: the second channel of frame 5 lands at index
            // 11.
            for (uint64_t f = 0; f < kBlock; ++f)
                for (uint64_t c = 0; c < kChannels; ++c)
                    interleaved[f * kChannels + c] = block->channel(c)[f];
            sf_writef_float(file, interleaved.data(), sf_count_t(kBlock));
        }
        // Closing is timed too, because libsndfile completes the header there; its counterpart in
        // writeOurs is endWrite.
        sf_close(file);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kFrames));
}

void BM_ReadSndfile(benchmark::State& state)
{
    const QByteArray path = QFile::encodeName(readFile());
    // sf_readf_float fills frames times the file's channel count, so this size holds only while
    // writeOurs makes stereo files.
    std::vector<float> interleaved(kBlock * kChannels);
    auto list = QBLAudioBufferList::withChannels(kChannels, kBlock);
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.constData(), SFM_READ, &info);
        if (!file) {
            state.SkipWithError("sf_open failed");
            return;
        }
        sf_count_t n = 0;
        // The call returns the frames it read, and 0 at the end. Copying n frames rather than
        // kBlock keeps a short last block from bringing in stale samples.
        while ((n = sf_readf_float(file, interleaved.data(), sf_count_t(kBlock))) > 0) {
            for (sf_count_t f = 0; f < n; ++f)
                for (uint64_t c = 0; c < kChannels; ++c)
                    list->channel(c)[f] = interleaved[size_t(f) * kChannels + c];
        }
        benchmark::DoNotOptimize(list->channel(0)[0]);
        sf_close(file);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kFrames));
}

// 100,000 cue points with a label each and 1,000 region texts: the cue and
// label lists are matched by id.
QByteArray le32(uint32_t v)
{
    // Low byte first, as RIFF wants: 48000 is 0xBB80 and becomes 80 BB 00 00.
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char(v >> (8 * i)));
    return b;
}

QByteArray riffChunk(const char* type, const QByteArray& data)
{
    // The size field leaves out the pad byte that follows odd data. The label of cue 10 has 4 + 4
    // + 2 + 1 = 11 bytes: the field says 11, yet the chunk takes 8 + 11 + 1 = 20. The type must
    // have four characters.
    QByteArray c = QByteArray(type, 4) + le32(uint32_t(data.size())) + data;
    if (data.size() % 2)
        c.append('\0');
    return c;
}

bool writeCueFile(const QString& path, uint32_t count)
{
    QByteArray cues = le32(count);
    QByteArray adtl = "adtl";
    for (uint32_t id = 1; id <= count; ++id) {
        // One 24-byte cue record: id, position, the chunk it refers to, two zero offsets and the
        // sample offset. Ids start at 1 and tie the record to its labl and ltxt chunks.
        cues += le32(id) + le32(id * 10) + "data" + le32(0) + le32(0) + le32(id * 10);
        adtl += riffChunk("labl", le32(id) + "Cue " + QByteArray::number(id) + '\0');
    }
    // These reuse the ids of the first cues, giving them a length of 100 samples without adding
    // cues: 16,000 cues get 160 such texts.
    for (uint32_t id = 1; id <= count / 100; ++id)
        adtl += riffChunk("ltxt", le32(id) + le32(100) + "rgn " + QByteArray(8, '\0'));
    // Each outer number packs two 16-bit fields, the low half first: PCM and one channel, then a
    // block of 2 bytes and 16 bits a sample.
    const QByteArray format = le32(0x00010001) + le32(48000) + le32(96000) + le32(0x00100002);
    const QByteArray body = "WAVE" + riffChunk("fmt ", format) + riffChunk("data", QByteArray(4, '\0'))
                            + riffChunk("cue ", cues) + riffChunk("LIST", adtl);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("RIFF" + le32(uint32_t(body.size())) + body) > 0;
}

void BM_ParseCues(benchmark::State& state)
{
    const QString path = scratch("cues.wav");
    if (!writeCueFile(path, uint32_t(state.range(0)))) {
        state.SkipWithError("no file");
        return;
    }
    for (auto _ : state) {
        QBLAudioFileWAVEContent content;
        content.setURL(QUrl::fromLocalFile(path));
        // The count is checked on every pass, so a parser that dropped cues could not pass for a
        // fast one.
        if (!content.parse() || content.labels().size() != state.range(0)) {
            state.SkipWithError("parse failed");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * state.range(0)));
    QFile::remove(path);
}

void BM_ParseCuesAvformat(benchmark::State& state)
{
    const QString path = scratch("cues-avformat.wav");
    if (!writeCueFile(path, uint32_t(state.range(0)))) {
        state.SkipWithError("no file");
        return;
    }
    const QByteArray name = QFile::encodeName(path);
    av_log_set_level(AV_LOG_ERROR);
    for (auto _ : state) {
        // Must be null, so that avformat_open_input allocates the context itself; when opening
        // fails there is nothing left to close.
        AVFormatContext* context = nullptr;
        if (avformat_open_input(&context, name.constData(), nullptr, nullptr) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        // Taken before closing, which frees the context and sets the pointer to null.
        const bool all = context->nb_chapters == unsigned(state.range(0));
        avformat_close_input(&context);
        if (!all) {
            state.SkipWithError("cues missing");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * state.range(0)));
    QFile::remove(path);
}

// No fixed iteration count here, so the library calls the function again with more passes until
// the time suffices, and the cue file is rewritten on each call. The ten-minute benchmarks below
// are held to three passes.
BENCHMARK(BM_ParseCues)->Arg(16000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseCuesAvformat)->Arg(16000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WriteSndfile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadSndfile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
