// Ten minutes of eight stereo 44.1 kHz layers rendered to 24-bit 48 kHz
// WAVE by the render job, beside in-process libavfilter doing the same
// (eight aresample with soxr into amix normalize=0, written by libsndfile),
// on the same samples in the same run. Each side runs `repetitions` times in
// turn; the best wall and CPU times of each and their ratios are printed.
// soxr resamples at the precision that matches the converter's stopband
// (the linear "Low Quality" one about 126 dB: 20 bits, soxr's HQ; the others
// 162 dB and more: 28 bits, its VHQ), so both sides do the same resampling.
// Usage: bench_render [converter name] [seconds] [repetitions] [soxr bits]

#include "platform/foundation/KeyedArchive.h"
#include "bench/jobs/JobBenchSupport.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/DocumentModel.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/jobs/RenderOperation.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}
#include <sndfile.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Renders the same eight stereo layers through the render job and through a libavfilter graph, and
// prints how their times compare. main() makes the samples once, keeps them in layerSamples for
// the graph and puts the same data into the workspace for the job. It then runs the two sides in
// turn, and keepBest() gathers the lowest times. A Times with a negative wall marks a failed run
// and ends the program with status 1. Channel c of layer i sits at index i * 2 + c in
// layerSamples, an order that both the filling and the reading rely on.
constexpr int Layers = 8;
// The filter arguments in renderWithAvfilter() spell this rate and OutRate as text, so a change
// here has to be made there too.
constexpr double InRate = 44100;
constexpr double OutRate = 48000;
// Frames pushed per layer in one round. A layer of 26,460,000 frames takes 6459 full blocks and a
// last one of 3936.
constexpr int Block = 4096;
// Not constant because main() may replace it from the command line, which has to happen before
// signalOf() is first called.
double Seconds = 600;

using JobBench::Document;

std::vector<float> signalOf(int layer, int channel) { return JobBench::tone(layer, channel, InRate, Seconds, 0.05f); }

using JobBench::cpuSeconds;
using JobBench::seconds;

// Negative means no result yet, or a failed run. Real measurements are zero or more.
struct Times {
    double wall = -1;
    double cpu = -1;
};

// libavfilter's graph: abuffer -> aresample (soxr) per layer -> amix ->
// abuffersink, written as 24-bit WAVE by libsndfile.
Times renderWithAvfilter(const std::vector<std::vector<float>>& layerSamples, int precision, const QString& path)
{
    // The clocks start before the graph is built and stop after it is freed, so setup, file
    // writing and teardown all count.
    const auto started = std::chrono::steady_clock::now();
    const double startedCPU = cpuSeconds();
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterContext* mix = nullptr;
    AVFilterContext* sink = nullptr;
    char args[256];
    // normalize=0 makes amix add its inputs without scaling them down for their number. The inputs
    // option also creates the pads that the loop below links to, one per layer.
    std::snprintf(args, sizeof args, "inputs=%d:normalize=0:duration=longest", Layers);
    avfilter_graph_create_filter(&mix, avfilter_get_by_name("amix"), "mix", args, nullptr, graph);
    avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph);
    avfilter_link(mix, 0, sink, 0);
    std::vector<AVFilterContext*> sources;
    for (int i = 0; i < Layers; ++i) {
        AVFilterContext* source = nullptr;
        AVFilterContext* resample = nullptr;
        // With a time base of one sample period, a frame's pts is simply its sample position. fltp
        // means one float plane per channel.
        std::snprintf(args, sizeof args, "time_base=1/44100:sample_rate=44100:sample_fmt=fltp:channel_layout=stereo");
        avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), ("in" + std::to_string(i)).c_str(), args,
                                     nullptr, graph);
        std::snprintf(args, sizeof args, "48000:resampler=soxr:precision=%d", precision);
        avfilter_graph_create_filter(&resample, avfilter_get_by_name("aresample"), ("rs" + std::to_string(i)).c_str(),
                                     args, nullptr, graph);
        avfilter_link(source, 0, resample, 0);
        avfilter_link(resample, 0, mix, unsigned(i));
        sources.push_back(source);
    }
    // Format negotiation and link checks happen here, so every filter must be created and linked
    // beforehand.
    if (avfilter_graph_config(graph, nullptr) < 0) {
        std::fprintf(stderr, "libavfilter graph failed\n");
        return {};
    }
    SF_INFO info{};
    info.samplerate = int(OutRate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    std::vector<float> interleaved;
    AVFrame* out = av_frame_alloc();
    // Takes whatever the graph has ready and stops when it needs more input or has ended. Planes
    // are interleaved for libsndfile: frame 3 of channel 1 goes to index 3 * 2 + 1 = 7.
    auto drain = [&] {
        while (av_buffersink_get_frame(sink, out) >= 0) {
            interleaved.resize(size_t(out->nb_samples) * 2);
            for (int k = 0; k < out->nb_samples; ++k)
                for (int c = 0; c < 2; ++c)
                    interleaved[size_t(k) * 2 + size_t(c)] = reinterpret_cast<const float*>(out->extended_data[c])[k];
            // The count is in frames, not single samples. libsndfile converts the floats to 24-bit
            // integers as it writes.
            sf_writef_float(file, interleaved.data(), out->nb_samples);
            av_frame_unref(out);
        }
    };
    // The first channel's length stands for all of them, so the vectors must be equally long or
    // the copy below would run past an end.
    const size_t total = layerSamples[0].size();
    for (size_t at = 0; at < total; at += Block) {
        const int n = int(std::min<size_t>(Block, total - at));
        for (int i = 0; i < Layers; ++i) {
            AVFrame* frame = av_frame_alloc();
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = int(InRate);
            frame->nb_samples = n;
            frame->pts = int64_t(at);
            const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            av_channel_layout_copy(&frame->ch_layout, &stereo);
            // Allocates the planes from the format, sample count and channel layout, so those must
            // be set first.
            av_frame_get_buffer(frame, 0);
            for (int c = 0; c < 2; ++c)
                std::memcpy(frame->extended_data[c], layerSamples[size_t(i * 2 + c)].data() + at, size_t(n) * sizeof(float));
            // On success the source takes over the frame's buffers and leaves the frame blank, so
            // the av_frame_free() below releases just the shell. On failure it releases the
            // samples too.
            const int added = av_buffersrc_add_frame(sources[size_t(i)], frame);
            av_frame_free(&frame);
            if (added < 0)
                return {};
        }
        // amix needs input from every layer to move on, so output is collected after a full round.
        // Without this, the mixed audio would pile up in memory until the end.
        drain();
    }
    // A null frame marks the end of a source. It lets the resampler give out its remaining tail
    // and amix finish, and the last drain() picks that up.
    for (AVFilterContext* source : sources)
        if (av_buffersrc_add_frame(source, nullptr) < 0)
            return {};
    drain();
    sf_close(file);
    av_frame_free(&out);
    avfilter_graph_free(&graph);
    return {seconds(started), cpuSeconds() - startedCPU};
}

// Asks for the format that the libavfilter side writes, 24-bit WAVE at OutRate, and times
// creating, preparing and running the job.
Times renderWithJob(const std::shared_ptr<Workspace>& workspace, const QString& converter)
{
    const auto started = std::chrono::steady_clock::now();
    const double startedCPU = cpuSeconds();
    auto job = std::make_shared<RenderOperation>();
    job->prepare(workspace, {{"format", "WAVE File"}, {"encoding", "lpcm"}, {"sampleRate", OutRate},
                             {"bitDepth", 24}, {"converter", converter}});
    job->start();
    // Taken before the error check and the removal of the rendered files, so neither counts.
    const Times times{seconds(started), cpuSeconds() - startedCPU};
    if (job->error()) {
        std::fprintf(stderr, "render failed: %s\n", qPrintable(job->error()->localizedDescription()));
        return {};
    }
    for (const QUrl& url : job->resultURLs())
        QFile::remove(url.toLocalFile());
    return times;
}

void keepBest(Times* best, Times times)
{
    if (best->wall < 0 || times.wall < best->wall)
        best->wall = times.wall;
    if (best->cpu < 0 || times.cpu < best->cpu)
        best->cpu = times.cpu;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const auto args = JobBench::positionalArguments(argc, argv);
    const QString converter = args.size() > 0 ? QString::fromLocal8Bit(args[0]) : QStringLiteral("Apple Standard");
    if (args.size() > 1)
        Seconds = std::atof(args[1]);
    // Text that isn't a number reads as 0 and is raised to 1, so at least one run takes place and
    // the ratios have real values.
    const int repetitions = args.size() > 2 ? std::max(1, std::atoi(args[2])) : 3;
    // A fourth argument overrides the precision. Otherwise it follows from the ending of the
    // converter's name.
    const int precision = args.size() > 3 ? std::atoi(args[3]) : converter.endsWith(QLatin1String("Low Quality")) ? 20 : 28;
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("Doc.sonavel/assets");
    const QString assets = QDir(dir.path()).filePath("Doc.sonavel/assets");
    // The empty asset list is in place before the controller is given the folder.
    KeyedArchive::archiveFile(QVariantList{}, QDir(assets).filePath("assets.plist"));
    auto document = std::make_shared<Document>();
    document->controller->setAssetDirectory(QUrl::fromLocalFile(assets));
    auto workspace = Workspace::workspace();
    workspace->setDocument(document);
    workspace->setNumberOfChannels(2);
    std::vector<std::vector<float>> layerSamples;
    for (int l = 0; l < Layers; ++l) {
        for (int c = 0; c < 2; ++c)
            layerSamples.push_back(signalOf(l, c));
        // Points at the two channels just added: for layer 2 the vector holds six entries and this
        // is entry 4. The pointer is good only until the next push_back, which may move the
        // entries.
        auto layer = JobBench::stereoLayer(*document->controller, &layerSamples[layerSamples.size() - 2], InRate, Seconds);
        workspace->insertLayers({layer}, IndexSet(l));
    }

    Times ours, theirs;
    // Alternating the two sides exposes both to much the same machine load, rather than running
    // one of them entirely later.
    for (int r = 0; r < repetitions; ++r) {
        const Times job = renderWithJob(workspace, converter);
        const Times avfilter = renderWithAvfilter(layerSamples, precision, QDir(dir.path()).filePath("avfilter.wav"));
        if (job.wall < 0 || avfilter.wall < 0)
            return 1;
        std::printf("  run %d: render job %.2f s wall %.2f s CPU, libavfilter %.2f s wall %.2f s CPU\n", r + 1,
                    job.wall, job.cpu, avfilter.wall, avfilter.cpu);
        keepBest(&ours, job);
        keepBest(&theirs, avfilter);
    }
    // The ratios divide the job's best by libavfilter's best, so a value below 1 means the job
    // took less time.
    std::printf("render job (%s): %.2f s wall %.2f s CPU, libavfilter (soxr %d bits) + libsndfile: %.2f s wall "
                "%.2f s CPU, ratio %.2f wall %.2f CPU (best of %d)\n",
                qPrintable(converter), ours.wall, ours.cpu, precision, theirs.wall, theirs.cpu, ours.wall / theirs.wall,
                ours.cpu / theirs.cpu, repetitions);
    return 0;
}
