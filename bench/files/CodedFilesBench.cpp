// FLAC, Ogg Vorbis and MP3: a 10-minute stereo file (44.1 kHz) encoded, read
// in one-second blocks and read as 1,000 random one-second blocks, by our
// format classes and by libsndfile (the same libFLAC and libvorbis; mpg123
// and LAME for MP3) in the same run. Both readers read the file our class
// wrote (their own file, made before they start). Both sides start from and
// end in planar float channels: the libsndfile rows include the
// (de)interleaving. Goals, ours / libsndfile in speed: at least 0.9
// sequential, at least 0.5 random. `bench_coded_files --flac-ratio [reps]`
// times the FLAC write of both sides in turn and prints their ratio.
//
// Settings: FLAC 16 bits at level 5 on both sides; Vorbis quality 0.4 on
// both; MP3 ours at 160 kbit/s constant, libsndfile at constant bit rate
// with its default level. Nearly all of an MP3 write is LAME's own work,
// so its speed follows the quality setting (format 3 shows ours at -q 5).

#include "bench/support/BenchSupport.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/files/QBLAudioFileFLACContent.h"
#include "project/files/QBLAudioFileMP3Content.h"
#include "project/files/QBLAudioFileReader.h"
#include "project/files/QBLAudioFileVorbisContent.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr uint64_t kRate = 44100;
constexpr uint64_t kChannels = 2;
constexpr uint64_t kSeconds = 600;
constexpr uint64_t kFrames = kRate * kSeconds;
constexpr uint64_t kBlock = kRate;
constexpr int kRandomReads = 1000;

// MP3Q5: ours at quality 0.45, LAME's own default algorithm (-q 5); the
// default quality 0.8 picks the slower -q 2.
enum Format { FLAC, Vorbis, MP3, MP3Q5 };
const char* const kNames[] = {"flac", "ogg", "mp3", "q5.mp3"};

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

QString filePath(Format format, const char* who)
{
    return folder().filePath(QStringLiteral("%1.%2").arg(QLatin1String(who), QLatin1String(kNames[format])));
}

// Music-like blocks: a few tones and some noise, different every second.
const QBLAudioBufferList& block(uint64_t second)
{
    static std::vector<std::shared_ptr<QBLAudioBufferList>> blocks = [] {
        std::vector<std::shared_ptr<QBLAudioBufferList>> all;
        std::mt19937 random(1);
        std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
        for (int b = 0; b < 8; ++b) {
            auto l = QBLAudioBufferList::withChannels(kChannels, kBlock);
            for (uint64_t c = 0; c < kChannels; ++c)
                for (uint64_t f = 0; f < kBlock; ++f) {
                    const double t = double(f) / kRate;
                    l->setValue(float(0.3 * std::sin(2 * M_PI * (220 + 55 * b + 3 * c) * t) +
                                      0.2 * std::sin(2 * M_PI * (1320 + 110 * b) * t)) + noise(random),
                                f, c);
                }
            all.push_back(l);
        }
        return all;
    }();
    return *blocks[second % blocks.size()];
}

std::shared_ptr<QBLAudioFileContent> newContent(Format format)
{
    std::shared_ptr<QBLAudioFileContent> content;
    switch (format) {
    case FLAC:
        content = std::make_shared<QBLAudioFileFLACContent>();
        content->setBitDepth(16);
        content->setQuality(0.625f);  // level 5
        break;
    case Vorbis:
        content = std::make_shared<QBLAudioFileVorbisContent>();
        content->setQuality(0.4f);
        break;
    case MP3:
    case MP3Q5:
        content = std::make_shared<QBLAudioFileMP3Content>();
        content->setBitrate(160000);
        if (format == MP3Q5)
            content->setQuality(0.45f);
        break;
    }
    content->setSampleRate(kRate);
    content->setNumberOfChannels(kChannels);
    return content;
}

void setFrames(benchmark::State& state, uint64_t frames)
{
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations() * frames), benchmark::Counter::kIsRate);
}

bool writeOurs(Format format, const QString& path)
{
    QFile::remove(path);
    auto content = newContent(format);
    content->setWritingDirectory(QUrl::fromLocalFile(folder().path()));
    bool ok = content->beginWrite();
    for (uint64_t s = 0; ok && s < kSeconds; ++s)
        ok = content->writeAudio(block(s));
    return ok && content->endWrite() && QBLExtension::moveTo(content->URL(), QUrl::fromLocalFile(path));
}

void BM_Write_Sonavel(benchmark::State& state)
{
    const auto format = Format(state.range(0));
    for (auto _ : state) {
        if (!writeOurs(format, filePath(format, "sonavel")))
            state.SkipWithError("write failed");
    }
    setFrames(state, kFrames);
}

// The file both readers read: written by our class once on first use, apart
// from the write cases' files, so that no read needs a write case first.
QString readFile(Format format)
{
    static QString paths[std::size(kNames)];
    if (paths[format].isEmpty()) {
        const QString path = filePath(format, "read");
        if (!writeOurs(format, path))
            qFatal("cannot write the file to read");
        paths[format] = path;
    }
    return paths[format];
}

void interleave(const QBLAudioBufferList& list, std::vector<float>& out)
{
    const float* l = list.channel(0);
    const float* r = list.channel(1);
    for (uint64_t i = 0; i < kBlock; ++i) {
        out[2 * i] = l[i];
        out[2 * i + 1] = r[i];
    }
}

void deinterleave(const std::vector<float>& in, QBLAudioBufferList& list)
{
    float* l = list.channel(0);
    float* r = list.channel(1);
    for (uint64_t i = 0; i < kBlock; ++i) {
        l[i] = in[2 * i];
        r[i] = in[2 * i + 1];
    }
}

// libsndfile's side of a write: the same blocks, interleaved for it.
bool writeSndfile(Format format)
{
    static std::vector<float> interleaved(kBlock * kChannels);
    SF_INFO info{};
    info.samplerate = int(kRate);
    info.channels = int(kChannels);
    info.format = format == FLAC     ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                  : format == Vorbis ? SF_FORMAT_OGG | SF_FORMAT_VORBIS
                                     : SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE* file = sf_open(QFile::encodeName(filePath(format, "sndfile")).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    if (format == FLAC) {
        double level = 5.0 / 8.0;
        sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    } else if (format == Vorbis) {
        double level = 1.0 - 0.4;  // libsndfile's level runs against the quality
        sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    } else {
        int mode = SF_BITRATE_MODE_CONSTANT;
        sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    }
    for (uint64_t s = 0; s < kSeconds; ++s) {
        interleave(block(s), interleaved);
        sf_writef_float(file, interleaved.data(), sf_count_t(kBlock));
    }
    return sf_close(file) == 0;
}

void BM_Write_Sndfile(benchmark::State& state)
{
    const auto format = Format(state.range(0));
    for (auto _ : state) {
        if (!writeSndfile(format)) {
            state.SkipWithError(sf_strerror(nullptr));
            break;
        }
    }
    setFrames(state, kFrames);
}

std::vector<uint64_t> randomStarts()
{
    std::mt19937 random(2);
    std::uniform_int_distribution<uint64_t> start(0, kFrames - kBlock);
    std::vector<uint64_t> starts(kRandomReads);
    for (uint64_t& s : starts)
        s = start(random);
    return starts;
}

void BM_Read_Sonavel(benchmark::State& state)
{
    const auto format = Format(state.range(0));
    const bool random = state.range(1);
    const std::vector<uint64_t> starts = randomStarts();
    auto list = QBLAudioBufferList::withChannels(kChannels, kBlock);
    list->setFrames(kBlock);
    const QString path = readFile(format);
    for (auto _ : state) {
        auto reader = QBLAudioFileReader::withURL(QUrl::fromLocalFile(path));
        if (!reader || reader->frames() != kFrames) {
            state.SkipWithError("no file");
            break;
        }
        bool ok = true;
        if (random)
            for (uint64_t start : starts)
                ok = reader->fileContent()->getAudio(*list, start) && ok;
        else
            for (uint64_t f = 0; f < kFrames; f += kBlock)
                ok = reader->fileContent()->getAudio(*list, f) && ok;
        if (!ok)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(list->channel(1)[kBlock - 1]);
    }
    setFrames(state, random ? kRandomReads * kBlock : kFrames);
}

void BM_Read_Sndfile(benchmark::State& state)
{
    const auto format = Format(state.range(0));
    const bool random = state.range(1);
    const std::vector<uint64_t> starts = randomStarts();
    std::vector<float> interleaved(kBlock * kChannels);
    auto list = QBLAudioBufferList::withChannels(kChannels, kBlock);
    list->setFrames(kBlock);
    const QByteArray path = QFile::encodeName(readFile(format));
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.constData(), SFM_READ, &info);
        if (!file) {
            state.SkipWithError(sf_strerror(nullptr));
            break;
        }
        bool ok = true;
        auto readAt = [&](uint64_t start, bool seek) {
            if (seek && sf_seek(file, sf_count_t(start), SEEK_SET) < 0)
                ok = false;
            if (sf_readf_float(file, interleaved.data(), sf_count_t(kBlock)) != sf_count_t(kBlock))
                ok = false;
            deinterleave(interleaved, *list);
        };
        if (random)
            for (uint64_t start : starts)
                readAt(start, true);
        else
            for (uint64_t f = 0; f < kFrames; f += kBlock)
                readAt(f, false);
        sf_close(file);
        if (!ok)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(list->channel(1)[kBlock - 1]);
    }
    setFrames(state, random ? kRandomReads * kBlock : kFrames);
}

void formats(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"format"})->Arg(FLAC)->Arg(Vorbis)->Arg(MP3)->Unit(benchmark::kMillisecond)->Iterations(1);
}

void reads(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"format", "random"})->Unit(benchmark::kMillisecond)->Iterations(1);
    for (int format : {FLAC, Vorbis, MP3})
        for (int random : {0, 1})
            b->Args({format, random});
}

BENCHMARK(BM_Write_Sonavel)->Apply(formats)->Arg(MP3Q5);
BENCHMARK(BM_Write_Sndfile)->Apply(formats);
BENCHMARK(BM_Read_Sonavel)->Apply(reads);
BENCHMARK(BM_Read_Sndfile)->Apply(reads);

// --flac-ratio [reps]: the FLAC write of both sides in turn (the order
// alternating), each timed by the thread's processor time; prints every
// repetition and ours / libsndfile's time, minimum and median (goal <= 1).
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

int flacRatio(int reps)
{
    block(0);
    std::vector<double> ours, theirs, ratio;
    for (int rep = 0; rep < reps; ++rep)
        for (int k = 0; k < 2; ++k) {
            const bool sonavel = (rep + k) % 2 == 0;
            const double start = threadSeconds();
            const bool ok = sonavel ? writeOurs(FLAC, filePath(FLAC, "sonavel")) : writeSndfile(FLAC);
            if (!ok) {
                std::fprintf(stderr, "write failed\n");
                return 1;
            }
            (sonavel ? ours : theirs).push_back(threadSeconds() - start);
        }
    std::printf("FLAC level 5, 16 bits, 10 min stereo, processor time (ms)\n| repetition | ours | libsndfile | ours / libsndfile |\n|---|---|---|---|\n");
    for (int rep = 0; rep < reps; ++rep) {
        ratio.push_back(ours[size_t(rep)] / theirs[size_t(rep)]);
        std::printf("| %d | %.1f | %.1f | %.3f |\n", rep + 1, ours[size_t(rep)] * 1e3, theirs[size_t(rep)] * 1e3, ratio.back());
    }
    std::sort(ratio.begin(), ratio.end());
    const double median = reps % 2 ? ratio[size_t(reps / 2)] : (ratio[size_t(reps / 2 - 1)] + ratio[size_t(reps / 2)]) / 2;
    std::printf("time ours / libsndfile: min %.3f / median %.3f / max %.3f\n", ratio.front(), median, ratio.back());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--flac-ratio") == 0) {
        QCoreApplication app(argc, argv);
        return flacRatio(argc >= 3 ? std::max(7, std::atoi(argv[2])) : 9);
    }
    return runBenchmarks(argc, argv);
}
