// A 1080p H.264 movie (30 frames a second, a keyframe every second): 300
// pictures asked 1/30 s apart, as the preview does while playing, and 100
// exact seeks to random times, beside a plain libavformat, libavcodec and
// libswscale loop that reaches the same frames the same way (decoding on
// while the next frame is wanted, else seeking to the keyframe at or before
// and decoding up to the frame), in the same run.

#include "platform/media/MediaVideoReader.h"

#include "bench/support/BenchSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cmath>
#include <vector>

namespace {

// Times a movie reader against a hand-written FFmpeg loop on one generated movie, once with evenly
// spaced requests and once with random ones. runOurs() and runPlain() walk the same list of times
// and open a new reader in each iteration, so opening is part of the time and no decoder state
// carries over. The plain reader remembers the timestamp of the frame it holds and uses it to
// choose between reusing that frame, decoding on and seeking. The movie has 360 frames, which
// leaves room after the 300 sequential requests.
constexpr double kSeconds = 12;

QString movie()
{
    // Declared before the path because the lambda uses it. The folder and the movie are removed at
    // exit.
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("movie.mp4"));
        // Blocks until the encoder is done. "-g 30" at 30 frames a second limits the distance
        // between keyframes to one second, and so the decoding after a seek.
        QProcess::execute(QStringLiteral("ffmpeg"),
                          {"-v", "error", "-y", "-f", "lavfi", "-i",
                           QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=%1").arg(kSeconds), "-c:v",
                           "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "30", file});
        return file;
    }();
    return path;
}

std::vector<double> sequentialTimes()
{
    std::vector<double> times;
    for (int i = 0; i < 300; ++i)
        times.push_back(i / 30.0);
    return times;
}

std::vector<double> randomTimes()
{
    // The fixed seed gives the same times on every call, so both readers seek to the same places
    // in the same order.
    QRandomGenerator random(7);
    std::vector<double> times;
    // Rounds down to the start of a frame: 5.02 s is 150.6 frames, which becomes frame 150 at 5.0
    // s. The 0.1 s margin keeps requests away from the end of the movie.
    for (int i = 0; i < 100; ++i)
        times.push_back(std::floor(random.bounded(kSeconds - 0.1) * 30) / 30);
    return times;
}

// The plain loop: one stream, one decoder, one converter.
class PlainReader {
public:
    // Stream information is read before a stream is chosen, as the picture size and frame rate
    // used further down come from it.
    explicit PlainReader(const QString& path)
    {
        avformat_open_input(&m_format, path.toLocal8Bit().constData(), nullptr, nullptr);
        avformat_find_stream_info(m_format, nullptr);
        const AVCodec* codec = nullptr;
        m_index = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        m_stream = m_format->streams[m_index];
        m_codec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(m_codec, m_stream->codecpar);
        m_codec->pkt_timebase = m_stream->time_base;
        avcodec_open2(m_codec, codec, nullptr);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        // The length of one frame in stream ticks: at 30 frames a second and a time base of
        // 1/15360 this is 512.
        m_frameTicks = av_rescale_q(1, av_inv_q(m_stream->avg_frame_rate), m_stream->time_base);
        // Four bytes a pixel for BGRA, 8,294,400 bytes at 1920x1080, allocated once and
        // overwritten by each picture.
        m_pixels.resize(size_t(m_codec->width) * m_codec->height * 4);
    }
    // m_stream isn't freed here because it belongs to m_format and goes with it.
    ~PlainReader()
    {
        sws_freeContext(m_scaler);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_codec);
        avformat_close_input(&m_format);
    }

    // Leaves in m_pixels the picture shown at the given time. Conversion runs on every call, even
    // when the frame held already covers the time.
    void frameAt(double seconds)
    {
        // The small addition guards against rounding: 7/30 s is tick 3584 at 1/15360, and a result
        // just under that would floor to 3583, inside the previous frame.
        const int64_t target = int64_t(std::floor(seconds / av_q2d(m_stream->time_base) + 1e-6));
        // True when the target lies in the frame right after the one held. With m_pts 5120 and 512
        // ticks a frame, that is 5632 up to but not including 6144.
        const bool next = m_pts != AV_NOPTS_VALUE && target >= m_pts + m_frameTicks && target < m_pts + 2 * m_frameTicks;
        // Seeks for everything except the held frame and its successor, so going back or skipping
        // ahead by even one frame restarts from a keyframe.
        if (!next && !(m_pts != AV_NOPTS_VALUE && target >= m_pts && target < m_pts + m_frameTicks)) {
            av_seek_frame(m_format, m_index, target, AVSEEK_FLAG_BACKWARD);
            // Drops frames from the old position and ends any draining, so the decoder accepts
            // packets again. Clearing m_pts then forces at least one decode.
            avcodec_flush_buffers(m_codec);
            m_pts = AV_NOPTS_VALUE;
        }
        // Decodes until the frame held ends after the target. For 1.5 s with a keyframe at 1.0 s,
        // that means frames 30 to 45, sixteen in all.
        while (m_pts == AV_NOPTS_VALUE || m_pts + m_frameTicks <= target) {
            if (!decode())
                break;
        }
        // Returns the existing converter while size and format stay the same, and replaces it when
        // they change.
        m_scaler = sws_getCachedContext(m_scaler, m_frame->width, m_frame->height, AVPixelFormat(m_frame->format),
                                        m_frame->width, m_frame->height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr,
                                        nullptr);
        uint8_t* planes[4] = {m_pixels.data(), nullptr, nullptr, nullptr};
        int strides[4] = {m_frame->width * 4, 0, 0, 0};
        sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, strides);
    }

private:
    // Produces one frame and records its timestamp, or returns false when the file and the decoder
    // are both exhausted.
    bool decode()
    {
        for (;;) {
            // The decoder is asked first because it may already hold a finished frame. A packet is
            // read only when it has none to give.
            if (avcodec_receive_frame(m_codec, m_frame) >= 0) {
                m_pts = m_frame->best_effort_timestamp;
                return true;
            }
            if (av_read_frame(m_format, m_packet) < 0) {
                // At the end of the file a null packet releases the delayed frames. One is
                // returned here, and later calls get the rest from the receive at the top of the
                // loop.
                avcodec_send_packet(m_codec, nullptr);
                if (avcodec_receive_frame(m_codec, m_frame) >= 0) {
                    m_pts = m_frame->best_effort_timestamp;
                    return true;
                }
                return false;
            }
            // Packets of other streams are dropped, but every packet read is unreferenced before
            // the next read.
            if (m_packet->stream_index == m_index)
                avcodec_send_packet(m_codec, m_packet);
            av_packet_unref(m_packet);
        }
    }

    AVFormatContext* m_format = nullptr;
    AVStream* m_stream = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_scaler = nullptr;
    int m_index = -1;
    // AV_NOPTS_VALUE means that no usable frame is held, which makes frameAt() seek and decode.
    int64_t m_pts = AV_NOPTS_VALUE;
    int64_t m_frameTicks = 1;
    std::vector<uint8_t> m_pixels;
};

void runOurs(benchmark::State& state, const std::vector<double>& times)
{
    const QString path = movie();
    for (auto _ : state) {
        auto reader = MediaVideoReader::openFile(path);
        if (!reader) {
            state.SkipWithError("the movie does not open");
            return;
        }
        // One frame object serves the whole list of times and is read only after the last request.
        MediaVideoFrame frame;
        for (double t : times)
            reader->frameAt(t, &frame);
        benchmark::DoNotOptimize(frame.pixels.data());
    }
}

void runPlain(benchmark::State& state, const std::vector<double>& times)
{
    const QString path = movie();
    for (auto _ : state) {
        PlainReader reader(path);
        for (double t : times)
            reader.frameAt(t);
    }
}

void BM_Playing300_Sonavel(benchmark::State& state) { runOurs(state, sequentialTimes()); }
void BM_Playing300_FFmpeg(benchmark::State& state) { runPlain(state, sequentialTimes()); }
void BM_Seeks100_Sonavel(benchmark::State& state) { runOurs(state, randomTimes()); }
void BM_Seeks100_FFmpeg(benchmark::State& state) { runPlain(state, randomTimes()); }

}  // namespace

// An iteration covers the whole list, so the reported time is for opening the movie and getting
// 300 pictures, not for one picture.
BENCHMARK(BM_Playing300_Sonavel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Playing300_FFmpeg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Seeks100_Sonavel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Seeks100_FFmpeg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
