// Sequential decoding of a 10-minute stereo AAC M4A file (44.1 kHz, 160
// kbit/s, written by our M4A format class) in one-second blocks into planar
// float: our format class beside a bare libavformat/libavcodec loop on the
// same file in the same run.

#include "bench/support/BenchSupport.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"
#include "project/files/QBLAudioFileM4AContent.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Two benchmarks read one file, which filePath() encodes on its first call and afterwards only
// hands out by path. Both call it before their timed loop, so the encoding is not counted. Each
// iteration opens the file afresh, walks through it to the end and closes it, so the cost of
// opening is part of the figure on both sides. The output buffers are allocated once per benchmark
// and overwritten block after block, and setRate() turns the iteration count into a rate by which
// the two compare.
constexpr uint64_t kRate = 44100;
constexpr uint64_t kChannels = 2;
constexpr uint64_t kFrames = kRate * 600;
constexpr uint64_t kBlock = kRate;

const QString& filePath()
{
    // Static, so the directory and the file in it last until the process ends, when QTemporaryDir
    // removes them.
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("bench.m4a"));
        QBLAudioFileM4AContent writer;
        writer.setEncoding(kAudioFormatMPEG4AAC);
        writer.setSampleRate(kRate);
        writer.setNumberOfChannels(kChannels);
        writer.setBitrate(160000);
        writer.setWritingDirectory(QUrl::fromLocalFile(dir.path()));
        auto block = QBLAudioBufferList::withChannels(kChannels, kBlock);
        block->setFrames(kBlock);
        bool ok = writer.beginWrite();
        for (uint64_t at = 0; ok && at < kFrames; at += kBlock) {
            for (uint64_t c = 0; c < kChannels; ++c)
                for (uint64_t f = 0; f < kBlock; ++f) {
                    const double t = double(at + f) / kRate;
                    // Left gets 220 and 3100 Hz, right 440 and 6200 Hz; the amplitudes add up to
                    // 0.4, so nothing clips. Time is taken from at + f, which keeps the sines
                    // unbroken across blocks.
                    block->setValue(float(0.3 * std::sin(2 * M_PI * (220.0 * (c + 1)) * t) + 0.1 * std::sin(2 * M_PI * 3100 * t * (1 + c))), f, c);
                }
            ok = writer.writeAudio(*block);
        }
        // The short circuit sets the order: endWrite() finishes the file before it is moved to its
        // fixed name, and neither step runs after a failed write.
        if (!ok || !writer.endWrite() || !QBLExtension::moveTo(writer.URL(), QUrl::fromLocalFile(p)))
            qFatal("the benchmark's file could not be written");
        return p;
    }();
    return path;
}

void setRate(benchmark::State& state)
{
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations() * kFrames), benchmark::Counter::kIsRate);
}

void BM_DecodeM4A_Sonavel(benchmark::State& state)
{
    const QString& path = filePath();
    auto list = QBLAudioBufferList::withChannels(kChannels, kBlock);
    for (auto _ : state) {
        QBLAudioFileM4AContent content;
        content.setURL(QUrl::fromLocalFile(path));
        if (!content.parse())
            state.SkipWithError("parse failed");
        for (uint64_t at = 0; at < content.frames(); at += kBlock) {
            list->setFrames(kBlock);
            if (!content.getAudio(*list, at))
                state.SkipWithError("read failed");
        }
        benchmark::DoNotOptimize(list->channel(0)[0]);
    }
    setRate(state);
}

// What a program decoding the file by hand does: demux, decode, copy the
// planar float frames out in one-second blocks.
void BM_DecodeM4A_FFmpeg(benchmark::State& state)
{
    const QByteArray path = filePath().toLocal8Bit();
    std::vector<std::vector<float>> planes(kChannels, std::vector<float>(kBlock));
    for (auto _ : state) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, path.constData(), nullptr, nullptr) < 0 || avformat_find_stream_info(format, nullptr) < 0) {
            state.SkipWithError("open failed");
            break;
        }
        const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        // The stream's parameters carry the AAC setup data that MP4 keeps apart from the packets,
        // so they must reach the context before it is opened.
        avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
        avcodec_open2(context, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        size_t filled = 0;
        auto take = [&] {
            // Receives until the decoder wants more input or has ended; both come back as
            // non-zero.
            while (avcodec_receive_frame(context, frame) == 0) {
                for (int i = 0; i < frame->nb_samples;) {
                    // A decoded frame can straddle two blocks: with frames of 1024 samples, 43 of
                    // them fill 44032 of the 44100 places, the 44th gives 68 and its other 956
                    // begin the next block.
                    const size_t n = std::min<size_t>(size_t(frame->nb_samples - i), kBlock - filled);
                    for (uint64_t c = 0; c < kChannels; ++c)
                        std::memcpy(planes[c].data() + filled, reinterpret_cast<const float*>(frame->extended_data[c]) + i,
                                    n * sizeof(float));
                    filled = (filled + n) % kBlock;
                    i += int(n);
                }
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream && avcodec_send_packet(context, packet) >= 0)
                take();
            av_packet_unref(packet);
        }
        // A null packet starts the draining; take() then collects the frames the decoder still
        // held.
        avcodec_send_packet(context, nullptr);
        take();
        benchmark::DoNotOptimize(planes[0][0]);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        avformat_close_input(&format);
    }
    setRate(state);
}

}  // namespace

BENCHMARK(BM_DecodeM4A_Sonavel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeM4A_FFmpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
