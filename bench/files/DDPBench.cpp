// A 10-minute DDP image (44.1 kHz 16-bit stereo, 106 MB of image.dat)
// written in CD sectors (588 frames, as the render job pulls them) and read
// in one-second blocks, by our DDP format class and by libsndfile writing
// and reading the same audio as 16-bit little-endian raw, in the same run.
// Both start from and end in planar float channels. The checksum rows time
// the "masterFile" finish of a written image beside md5sum over the same
// image.dat (read from the page cache in both).

#include "bench/support/BenchSupport.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/files/QBLAudioFileDDPContent.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <random>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

constexpr uint64_t kRate = 44100;
constexpr uint64_t kFrames = kRate * 600;
constexpr uint64_t kSector = 588;
constexpr uint64_t kReadBlock = kRate;

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

QString filePath(const char* name)
{
    return folder().filePath(QString::fromLatin1(name));
}

const QBLAudioBufferList& sector()
{
    static std::shared_ptr<QBLAudioBufferList> list = [] {
        auto l = QBLAudioBufferList::withChannels(2, kSector);
        std::mt19937 random(1);
        std::uniform_int_distribution<int32_t> value(-32768, 32767);
        for (uint64_t c = 0; c < 2; ++c)
            for (uint64_t f = 0; f < kSector; ++f)
                l->setValue(float(value(random)) / 32768.0f, f, c);
        return l;
    }();
    return *list;
}

void setBytes(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations() * kFrames * 4));
}

// A content ready for endWrite: ten minutes written, the given checksums.
std::unique_ptr<QBLAudioFileDDPContent> writtenImage(const QString& md5Method)
{
    auto ddp = std::make_unique<QBLAudioFileDDPContent>();
    ddp->setSampleRate(double(kRate));
    ddp->setNumberOfChannels(2);
    ddp->setWritingDirectory(QUrl::fromLocalFile(folder().path()));
    auto track = QBLAudioLabel::labelOfType(QStringLiteral("track"));
    track->setLength(double(kFrames) / double(kRate));
    track->setValueForKey(QStringLiteral("name"), QStringLiteral("Ten minutes"));
    ddp->labels().append(track);
    ddp->metadata().insert(QStringLiteral("title"), QStringLiteral("Benchmark"));
    ddp->setIncludeCDTEXT(true);
    ddp->setMd5Method(md5Method);
    bool ok = ddp->beginWrite();
    for (uint64_t f = 0; ok && f < kFrames; f += kSector)
        ok = ddp->writeAudio(sector());
    return ok ? std::move(ddp) : nullptr;
}

// The image the read and checksum cases use, written once on first use, so
// that they need no write case before them.
QString readImage()
{
    static const QString path = [] {
        const QString p = filePath("fixture");
        auto ddp = writtenImage(QString());
        if (!ddp || !ddp->endWrite() || !QBLExtension::moveTo(ddp->URL(), QUrl::fromLocalFile(p)))
            qFatal("cannot write the image to read");
        return p;
    }();
    return path;
}

void BM_WriteDDP_Sonavel(benchmark::State& state)
{
    for (auto _ : state) {
        QBLExtension::deleteItem(QUrl::fromLocalFile(filePath("sonavel")));
        auto ddp = writtenImage(QString());
        if (!ddp || !ddp->endWrite() || !QBLExtension::moveTo(ddp->URL(), QUrl::fromLocalFile(filePath("sonavel")))) {
            state.SkipWithError("write failed");
            break;
        }
    }
    setBytes(state);
}

void BM_WriteRaw_Sndfile(benchmark::State& state)
{
    std::vector<float> interleaved(kSector * 2);
    for (auto _ : state) {
        SF_INFO info{};
        info.samplerate = int(kRate);
        info.channels = 2;
        info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
        SNDFILE* file = sf_open(QFile::encodeName(filePath("sndfile.raw")).constData(), SFM_WRITE, &info);
        if (!file) {
            state.SkipWithError("sf_open failed");
            break;
        }
        for (uint64_t f = 0; f < kFrames; f += kSector) {
            const float* l = sector().channel(0);
            const float* r = sector().channel(1);
            for (uint64_t i = 0; i < kSector; ++i) {
                interleaved[2 * i] = l[i];
                interleaved[2 * i + 1] = r[i];
            }
            sf_writef_float(file, interleaved.data(), sf_count_t(kSector));
        }
        sf_close(file);
    }
    setBytes(state);
}

void BM_ReadDDP_Sonavel(benchmark::State& state)
{
    auto list = QBLAudioBufferList::withChannels(2, kReadBlock);
    const QString image = readImage();
    for (auto _ : state) {
        QBLAudioFileDDPContent ddp;
        ddp.setURL(QUrl::fromLocalFile(image));
        if (!ddp.parse() || ddp.frames() != kFrames) {
            state.SkipWithError("no image");
            break;
        }
        for (uint64_t f = 0; f < kFrames; f += kReadBlock)
            ddp.getAudio(*list, f);
        benchmark::DoNotOptimize(list->channel(1)[kReadBlock - 1]);
    }
    setBytes(state);
}

void BM_ReadRaw_Sndfile(benchmark::State& state)
{
    std::vector<float> interleaved(kReadBlock * 2);
    auto list = QBLAudioBufferList::withChannels(2, kReadBlock);
    const QByteArray image = QFile::encodeName(QDir(readImage()).filePath("image.dat"));
    for (auto _ : state) {
        SF_INFO info{};
        info.samplerate = int(kRate);
        info.channels = 2;
        info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
        SNDFILE* file = sf_open(image.constData(), SFM_READ, &info);
        if (!file) {
            state.SkipWithError("sf_open failed");
            break;
        }
        for (uint64_t f = 0; f < kFrames; f += kReadBlock) {
            sf_readf_float(file, interleaved.data(), sf_count_t(kReadBlock));
            float* l = list->channel(0);
            float* r = list->channel(1);
            for (uint64_t i = 0; i < kReadBlock; ++i) {
                l[i] = interleaved[2 * i];
                r[i] = interleaved[2 * i + 1];
            }
        }
        sf_close(file);
        benchmark::DoNotOptimize(list->channel(1)[kReadBlock - 1]);
    }
    setBytes(state);
}

// The finish of a "masterFile" write: the streamed MD5 of image.dat and the
// small records with their lines.
void BM_ChecksumMaster_Sonavel(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto ddp = writtenImage(QStringLiteral("masterFile"));
        state.ResumeTiming();
        if (!ddp || !ddp->endWrite()) {
            state.SkipWithError("write failed");
            break;
        }
        state.PauseTiming();
        QBLExtension::deleteItem(ddp->URL());
        state.ResumeTiming();
    }
    setBytes(state);
}

void BM_Checksum_md5sum(benchmark::State& state)
{
    const QByteArray path = QFile::encodeName(QDir(readImage()).filePath("image.dat"));
    const auto childMilliseconds = [] {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    };
    // The children of earlier runs in this process count too: only this
    // run's are its figure.
    const double before = childMilliseconds();
    for (auto _ : state) {
        state.PauseTiming();
        QFile warm(QString::fromLocal8Bit(path));
        if (!warm.open(QIODevice::ReadOnly)) {
            state.SkipWithError("no image");
            break;
        }
        while (!warm.read(1 << 20).isEmpty()) {
        }
        state.ResumeTiming();
        pid_t pid = 0;
        char program[] = "md5sum";
        char* argv[] = {program, const_cast<char*>(path.constData()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        int status = -1;
        if (posix_spawnp(&pid, program, &actions, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
            status != 0)
            state.SkipWithError("md5sum failed");
        posix_spawn_file_actions_destroy(&actions);
    }
    // The tool's own processor time, comparable with the CPU column of the
    // other rows when the machine is busy.
    state.counters["md5sum_cpu_ms"] = (childMilliseconds() - before) / double(state.iterations());
    setBytes(state);
}

BENCHMARK(BM_WriteDDP_Sonavel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WriteRaw_Sndfile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadDDP_Sonavel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadRaw_Sndfile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ChecksumMaster_Sonavel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Checksum_md5sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
