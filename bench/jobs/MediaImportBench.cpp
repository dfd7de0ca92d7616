// Ten minutes of stereo AAC in an MP4 through the media path (decoding,
// sample files and summaries) beside a plain libavformat/libavcodec decode
// of the same file to float samples, in the same process.

#include "platform/foundation/KeyedArchive.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/jobs/ImportOperation.h"

#include "bench/support/BenchSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>
#include <vector>

namespace {

// Compares two ways of turning the same generated MP4 into float samples: an import job run
// against an asset folder, and a bare demux and decode loop. Both cases call sourceFile() before
// their loops, and its first call builds the file, so encoding is never timed. The import case
// needs a new folder each time and sets it up with the clock paused, while the decode case times
// everything from opening the file to closing it. Both turn the same nominal length and rate into
// a frames per second counter, so the two figures can be compared directly.
constexpr double kSeconds = 600;
// Feeds both the generated file and the counters, which keeps them in step: 600 s * 48000 gives
// 28,800,000 frames an iteration.
constexpr int kRate = 48000;

// Created on first use and removed with its contents at exit. The source file and the import
// folders all live inside it.
QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

QString sourceFile()
{
    // The lambda runs once for the process, so the second case reuses the file made by the first.
    static const QString path = [] {
        const QString file = scratch().filePath(QStringLiteral("Source.mp4"));
        // Blocks until ffmpeg exits, so the path is returned only after the encoder is done. The
        // two expressions parted by "|" become the two channels, 440 Hz and 660 Hz.
        QProcess::execute(QStringLiteral("ffmpeg"),
                          {"-v", "error", "-f", "lavfi", "-i",
                           QStringLiteral("aevalsrc=0.4*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=%1:d=%2").arg(kRate).arg(kSeconds),
                           "-c:a", "aac", "-b:a", "192k", file});
        return file;
    }();
    return path;
}

// Member order matters: the directory exists before the constructor body uses its path, and on
// destruction the controller reference is dropped before the directory is deleted.
struct Folder {
    QTemporaryDir dir{scratch().filePath(QStringLiteral("assets-XXXXXX"))};
    std::shared_ptr<QBLAudioArrangementAssetController> controller =
        std::make_shared<QBLAudioArrangementAssetController>();
    Folder()
    {
        // The empty asset list is written first, so the controller is pointed at a folder that
        // already holds its assets.plist.
        KeyedArchive::archiveFile(QVariantList{}, dir.filePath(QStringLiteral("assets.plist")));
        controller->setAssetDirectory(QUrl::fromLocalFile(dir.path()));
    }
};

void BM_MediaImport_Sonavel(benchmark::State& state)
{
    const QString file = sourceFile();
    // Declared outside the loop so that an iteration's folder survives until the next paused
    // section, which keeps its deletion out of the timing.
    std::unique_ptr<Folder> held;
    for (auto _ : state) {
        state.PauseTiming();
        // Assigning alone would create the new folder before destroying the old one. Resetting
        // first keeps one import's files on disk at a time.
        held.reset();
        held = std::make_unique<Folder>();
        auto job = std::make_shared<ImportOperation>();
        job->setAssetController(held->controller);
        job->setSource(QUrl::fromLocalFile(file));
        state.ResumeTiming();
        job->importWithAVFoundation(QUrl::fromLocalFile(file));
        if (job->error())
            state.SkipWithError("import failed");
    }
    state.counters["frames/s"] = benchmark::Counter(state.iterations() * kSeconds * kRate, benchmark::Counter::kIsRate);
}

// What any program decoding the file must do: demux, decode, and hold the
// samples as float.
void BM_MediaImport_FFmpegDecode(benchmark::State& state)
{
    const QByteArray file = QFile::encodeName(sourceFile());
    // Grows to the largest frame seen and is kept across iterations, so later ones need no new
    // allocation.
    std::vector<float> sink(8192);
    for (auto _ : state) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, file.constData(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(format, nullptr) < 0) {
            state.SkipWithError("open failed");
            break;
        }
        const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
        avcodec_open2(context, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        int64_t frames = 0;
        // One packet may give no frame or several, so this takes frames until the decoder reports
        // that it needs input or has ended.
        auto receive = [&] {
            while (avcodec_receive_frame(context, frame) == 0) {
                // Planar float out of the decoder, copied out once as a reader would.
                for (int c = 0; c < frame->ch_layout.nb_channels; ++c) {
                    const float* plane = reinterpret_cast<const float*>(frame->extended_data[c]);
                    if (size_t(frame->nb_samples) > sink.size())
                        sink.resize(size_t(frame->nb_samples));
                    // Each channel overwrites the one before it, since only the cost of the copy
                    // counts.
                    std::copy(plane, plane + frame->nb_samples, sink.begin());
                }
                frames += frame->nb_samples;
                // Makes the copied samples count as used, so the copy can't be optimised away.
                benchmark::DoNotOptimize(sink.data());
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream && avcodec_send_packet(context, packet) >= 0)
                receive();
            av_packet_unref(packet);
        }
        // A null packet switches the decoder to draining. The receive() after it collects the
        // frames still held back, which would otherwise be missing from the work measured.
        avcodec_send_packet(context, nullptr);
        receive();
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        avformat_close_input(&format);
        benchmark::DoNotOptimize(frames);
    }
    state.counters["frames/s"] = benchmark::Counter(state.iterations() * kSeconds * kRate, benchmark::Counter::kIsRate);
}

}  // namespace

// Wall time also serves as the base of the frames/s rate: three iterations count 86,400,000 frames
// over the time they took together.
BENCHMARK(BM_MediaImport_Sonavel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_MediaImport_FFmpegDecode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
