// Ten minutes of four stereo 44.1 kHz layers burnt as one track to the
// simulated drive (the burn graph pulled sector by sector into CD audio),
// beside in-process libavfilter making the same CD audio (four abuffer into
// amix normalize=0, converted to interleaved s16 and written to a file), on
// the same samples in the same run. Each side runs `repetitions` times in
// turn; the best wall and CPU times of each and their ratios are printed.
// Usage: bench_burn [converter name] [seconds] [repetitions]

#include "platform/disc/SimulatedDiscDrive.h"
#include "platform/foundation/KeyedArchive.h"
#include "bench/jobs/JobBenchSupport.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/DocumentModel.h"
#include "project/document/Edit.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/jobs/Burn.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Tones are made once in main and held in one flat vector, and both sides read it: the burn
// through assets stored with the document's controller, libavfilter through blocks copied into
// frames. The duration has to be settled before the first tone is made, and the drive opener
// installed before the first burn starts. A repetition inserts a burn record, polls it to its end,
// removes it, then runs the libavfilter graph. The best times gathered over the repetitions feed
// the closing line.
constexpr int Layers = 4;
constexpr double Rate = 44100;
constexpr int Block = 4096;
// Not constexpr because main may replace it from the second argument. The tones, the layers' edits
// and the track label all take their length from it, so it must not change once the first tone
// exists.
double Seconds = 600;

using JobBench::Document;

// At a level of 0.1 the four layers sum to at most 0.4 of full scale, so the unnormalized mix
// cannot clip when it becomes 16-bit.
std::vector<float> signalOf(int layer, int channel) { return JobBench::tone(layer, channel, Rate, Seconds, 0.1f); }

using JobBench::cpuSeconds;
using JobBench::seconds;

// Minus one means "no measurement": keepBest replaces it with the first real time, and
// mixWithAvfilter returns a default Times on failure, which main detects by the negative wall
// time.
struct Times {
    double wall = -1;
    double cpu = -1;
};

// Wall and CPU are kept independently, so the pair may come from different runs: (2.0, 1.5)
// followed by (1.8, 1.6) leaves (1.8, 1.5).
void keepBest(Times* best, Times times)
{
    if (best->wall < 0 || times.wall < best->wall)
        best->wall = times.wall;
    if (best->cpu < 0 || times.cpu < best->cpu)
        best->cpu = times.cpu;
}

// abuffer per layer -> amix (normalize=0) -> aformat s16 -> abuffersink,
// the interleaved 16-bit samples written to a file.
Times mixWithAvfilter(const std::vector<std::vector<float>>& layerSamples, const QString& path)
{
    // Started before the graph is built, so setup, file writing and teardown all count towards
    // libavfilter's time.
    const auto started = std::chrono::steady_clock::now();
    const double startedCPU = cpuSeconds();
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterContext* mix = nullptr;
    AVFilterContext* format = nullptr;
    AVFilterContext* sink = nullptr;
    char args[256];
    // The input count must match the sources linked below, one per mixer pad. With normalize=0 the
    // inputs are plainly summed instead of being scaled down by their number.
    std::snprintf(args, sizeof args, "inputs=%d:normalize=0:duration=longest", Layers);
    avfilter_graph_create_filter(&mix, avfilter_get_by_name("amix"), "mix", args, nullptr, graph);
    avfilter_graph_create_filter(&format, avfilter_get_by_name("aformat"), "format",
                                 "sample_fmts=s16:sample_rates=44100:channel_layouts=stereo", nullptr, graph);
    avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph);
    avfilter_link(mix, 0, format, 0);
    avfilter_link(format, 0, sink, 0);
    std::vector<AVFilterContext*> sources;
    for (int i = 0; i < Layers; ++i) {
        AVFilterContext* source = nullptr;
        // These values must agree with the frames built below and with Rate, which this text does
        // not read. A time base of 1/44100 lets a frame's pts be a plain sample index.
        std::snprintf(args, sizeof args, "time_base=1/44100:sample_rate=44100:sample_fmt=fltp:channel_layout=stereo");
        avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), ("in" + std::to_string(i)).c_str(), args,
                                     nullptr, graph);
        avfilter_link(source, 0, mix, unsigned(i));
        sources.push_back(source);
    }
    if (avfilter_graph_config(graph, nullptr) < 0) {
        std::fprintf(stderr, "libavfilter graph failed\n");
        return {};
    }
    std::FILE* file = std::fopen(path.toLocal8Bit().constData(), "wb");
    AVFrame* out = av_frame_alloc();
    // Pulls until the sink reports a negative code, which means either that it needs more input or
    // that the stream has ended. The same lambda therefore serves both after a round of blocks and
    // after the final flush.
    auto drain = [&] {
        while (av_buffersink_get_frame(sink, out) >= 0) {
            // The format is packed, so both channels are in data[0] and one stereo frame is 2 x 2
            // = 4 bytes; 1024 frames write 4096 bytes.
            std::fwrite(out->data[0], 4, size_t(out->nb_samples), file);
            av_frame_unref(out);
        }
    };
    // The channels are equally long, so the first gives the length. At 600 s that is 26,460,000
    // samples, or 6460 blocks with 3936 samples in the last.
    const size_t total = layerSamples[0].size();
    for (size_t at = 0; at < total; at += Block) {
        const int n = int(std::min<size_t>(Block, total - at));
        for (int i = 0; i < Layers; ++i) {
            AVFrame* frame = av_frame_alloc();
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = int(Rate);
            frame->nb_samples = n;
            frame->pts = int64_t(at);
            const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            av_channel_layout_copy(&frame->ch_layout, &stereo);
            // Sizes the planes from the format, sample count and channel layout, so those must be
            // set first.
            av_frame_get_buffer(frame, 0);
            // The format is planar, one plane per channel. Layer i has its channels at 2i and 2i +
            // 1 of the flat vector, so layer 3's right channel is entry 7.
            for (int c = 0; c < 2; ++c)
                std::memcpy(frame->extended_data[c], layerSamples[size_t(i * 2 + c)].data() + at, size_t(n) * sizeof(float));
            // The source takes over the frame's data reference, so the free that follows releases
            // just the emptied frame, or the whole of it if the call failed.
            const int added = av_buffersrc_add_frame(sources[size_t(i)], frame);
            av_frame_free(&frame);
            if (added < 0)
                return {};
        }
        // Draining after each round of four blocks keeps mixed audio from piling up in the graph.
        drain();
    }
    // A null frame marks the end of an input. Without it, samples still held inside the filters
    // would not reach the last drain.
    for (AVFilterContext* source : sources)
        if (av_buffersrc_add_frame(source, nullptr) < 0)
            return {};
    drain();
    std::fclose(file);
    av_frame_free(&out);
    avfilter_graph_free(&graph);
    return {seconds(started), cpuSeconds() - startedCPU};
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const auto args = JobBench::positionalArguments(argc, argv);
    const QString converter = args.size() > 0 ? QString::fromLocal8Bit(args[0]) : QStringLiteral("Apple Standard");
    if (args.size() > 1)
        Seconds = std::atof(args[1]);
    // Text that atoi reads as 0 still gives one run; with none, the closing ratios would be built
    // from the -1 markers.
    const int repetitions = args.size() > 2 ? std::max(1, std::atoi(args[2])) : 3;
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("Doc.sonavel/assets");
    const QString assets = QDir(dir.path()).filePath("Doc.sonavel/assets");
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
        // Points at the pair just pushed. The pointer holds only until the next push_back, which
        // may move the vectors, but stereoLayer has copied the samples by then.
        auto layer = JobBench::stereoLayer(*document->controller, &layerSamples[layerSamples.size() - 2], Rate, Seconds);
        workspace->insertLayers({layer}, IndexSet(l));
    }
    // One label spanning the whole duration, placed on the first layer, makes the four layers a
    // single track.
    auto track = Label::labelOfType("track");
    track->setLocation(0);
    track->setLength(Seconds);
    workspace->objectInLayersAtIndex(0)->insertLabels({track}, IndexSet(0));

    SimulatedDiscDrive::Settings settings;
    settings.imagePath = QDir(dir.path()).filePath("disc.img");
    settings.layoutPath = QDir(dir.path()).filePath("disc.plist");
    DiscDrive::setOpener(SimulatedDiscDrive::opener(settings));

    Times ours, theirs;
    for (int r = 0; r < repetitions; ++r) {
        const auto started = std::chrono::steady_clock::now();
        const double startedCPU = cpuSeconds();
        auto burn = Burn::burn();
        burn->setInstructions({{"device", settings.address}, {"converter", converter}});
        workspace->insertRecords(WorkspaceRecord::Kind::Burn, {burn}, IndexSet(0));
        burn->start();
        // The burn advances its state through pollDrive, so this thread must keep calling it. The
        // half-millisecond sleep keeps the wait from adding a busy loop to the CPU time, and can
        // delay noticing the end by about as much.
        while (burn->isBurning()) {
            QThread::usleep(500);
            burn->pollDrive();
        }
        const Times job{seconds(started), cpuSeconds() - startedCPU};
        if (burn->error()) {
            std::fprintf(stderr, "burn failed: %s\n", qPrintable(burn->error()->localizedDescription()));
            return 1;
        }
        // Done after the times are taken, so that removal is not measured and the next repetition
        // again inserts its record at index 0.
        workspace->removeRecordsAtIndexes(WorkspaceRecord::Kind::Burn, IndexSet(0));
        const Times avfilter = mixWithAvfilter(layerSamples, QDir(dir.path()).filePath("avfilter.raw"));
        if (avfilter.wall < 0)
            return 1;
        std::printf("  run %d: burn %.2f s wall %.2f s CPU, libavfilter %.2f s wall %.2f s CPU\n", r + 1, job.wall,
                    job.cpu, avfilter.wall, avfilter.cpu);
        keepBest(&ours, job);
        keepBest(&theirs, avfilter);
    }
    // A ratio above 1 means the burn was slower: 6 s against 4 s prints 1.50.
    std::printf("burn to the simulated drive (%s): %.2f s wall %.2f s CPU, libavfilter amix to s16: %.2f s wall "
                "%.2f s CPU, ratio %.2f wall %.2f CPU (best of %d)\n",
                qPrintable(converter), ours.wall, ours.cpu, theirs.wall, theirs.cpu, ours.wall / theirs.wall,
                ours.cpu / theirs.cpu, repetitions);
    return 0;
}
