// Speed of the level and correlation meters (stereo, 48 kHz, 512-frame
// blocks, pulled through a graph) beside libavfilter's astats (per-channel
// peak and RMS only) and aphasemeter (no video) run on the same blocks.
// Run build/bench/meters/bench_meters by hand.

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"
#include "project/meters/CorrelationMeterAudioProcessor.h"
#include "project/meters/LevelMeterAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace {

// Times the level and correlation meters against two libavfilter filters on identical blocks of
// looped noise. Our meters sit between a copying source and a head that pulls 512 frames per
// iteration, while the filters sit between a buffer source and a sink that take and give frames.
// Both sides copy each block from the shared material inside the timed loop and count frames as
// items, so their rates can be set side by side.
constexpr int Block = 512;
constexpr int Blocks = 400;  // about 4.3 s of audio, looped

// Two seconds of decorrelated noise, channel-planar.
const std::vector<float>& material()
{
    // Filled once, on first use, from a fixed seed, so a later benchmark in the same run finds the
    // same samples.
    static const std::vector<float> samples = [] {
        std::vector<float> s(2 * Block * Blocks);
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0, 0.2f);
        for (float& v : s)
            v = noise(random);
        return s;
    }();
    return samples;
}

const float* blockOf(int channel, int64_t block)
{
    // The whole of channel 0 comes before channel 1, so a channel step is 400 blocks: channel 1,
    // block 2 starts at (400 + 2) * 512 = 205824. Block 400 wraps to block 0.
    return material().data() + (size_t(channel) * Blocks + size_t(block % Blocks)) * Block;
}

// Copies the material into each pulled block.
class BenchSource : public QBLAudioProcessor {
public:
    QBL_CLASS(BenchSource)
    bool initializeForRender(QBLErrorRef* = nullptr) override { return true; }
    // The copy is always Block samples for each of two channels, which holds only while the head
    // is set to stereo and pulls Block frames.
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo&) override
    {
        for (uint64_t c = 0; c < 2; ++c)
            std::memcpy(buffer.channel(c), blockOf(int(c), block), Block * sizeof(float));
        ++block;
    }
    int64_t block = 0;
};

void runMeter(benchmark::State& state, const std::shared_ptr<QBLAudioProcessor>& meter)
{
    meter->setValue(true, "enabled");
    // The test chain's generator computes samples one call at a time: a
    // copying source takes its place.
    auto stream = std::make_shared<QBLAudioStream>();
    auto source = QBLAudioProcessor::create<BenchSource>();
    auto head = QBLAudioProcessor::create<ProcessorTestHead>();
    head->sampleRate = 48000;
    head->channels = 2;
    head->maxFrames = Block;
    for (const auto& p : {std::static_pointer_cast<QBLAudioProcessor>(source), meter,
                          std::static_pointer_cast<QBLAudioProcessor>(head)})
        stream->addProcessorsObject(p);
    // Ties one new connection to the first output bus of the upper processor and the first input
    // bus of the lower one.
    const auto connect = [&](QBLAudioProcessor& up, QBLAudioProcessor& down) {
        auto c = std::make_shared<QBLAudioConnection>();
        stream->addConnectionsObject(c);
        stream->connectOutputBus(up.outputBuses().at(0), c);
        stream->connectInputBus(down.inputBuses().at(0), c);
    };
    connect(*source, *meter);
    connect(*meter, *head);
    stream->setRenderHeadProcessor(head);
    // Once an error is set the benchmark loop does not run, so the head is not pulled from a
    // failed graph.
    if (!stream->initialize())
        state.SkipWithError("graph");
    struct Chain {
        std::shared_ptr<ProcessorTestHead> head;
    } chain{head};
    for (auto _ : state)
        benchmark::DoNotOptimize(chain.head->pull(Block).channel(0));
    state.SetItemsProcessed(state.iterations() * Block);
}

void BM_LevelMeter(benchmark::State& state)
{
    runMeter(state, QBLAudioProcessor::create<LevelMeterAudioProcessor>());
}

void BM_CorrelationMeter(benchmark::State& state)
{
    runMeter(state, QBLAudioProcessor::create<CorrelationMeterAudioProcessor>());
}

// abuffer -> <filter> -> abuffersink, fed planar float frames of 512.
void runFilter(benchmark::State& state, const char* filter, const char* options)
{
    av_log_set_level(AV_LOG_ERROR);  // astats reports its totals when freed
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterContext *source = nullptr, *meter = nullptr, *sink = nullptr;
    // The order matters: filters must exist before they are linked, and links before the graph is
    // configured. The && chain stops at the first failure, so no null filter is linked.
    const bool made =
        avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), "in",
                                     "sample_rate=48000:sample_fmt=fltp:channel_layout=stereo:time_base=1/48000",
                                     nullptr, graph) >= 0
        && avfilter_graph_create_filter(&meter, avfilter_get_by_name(filter), "meter", options, nullptr, graph) >= 0
        && avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph) >= 0
        && avfilter_link(source, 0, meter, 0) >= 0 && avfilter_link(meter, 0, sink, 0) >= 0
        && avfilter_graph_config(graph, nullptr) >= 0;
    if (!made) {
        state.SkipWithError("filter graph");
        // Freeing the graph also frees the filters made in it, however many were made before the
        // failure.
        avfilter_graph_free(&graph);
        return;
    }
    AVFrame* in = av_frame_alloc();
    AVFrame* out = av_frame_alloc();
    int64_t block = 0;
    for (auto _ : state) {
        // Adding a frame to the buffer source hands over its data and resets the frame, so format,
        // rate, size and layout are set again and a new buffer is allocated in each iteration.
        // That cost is part of the measured time.
        in->format = AV_SAMPLE_FMT_FLTP;
        in->sample_rate = 48000;
        in->nb_samples = Block;
        av_channel_layout_default(&in->ch_layout, 2);
        av_frame_get_buffer(in, 0);
        for (int c = 0; c < 2; ++c)
            std::memcpy(in->extended_data[c], blockOf(c, block), Block * sizeof(float));
        // The time base is 1/48000, so the timestamp is a frame count: block 3 starts at 1536.
        in->pts = block * Block;
        ++block;
        if (av_buffersrc_add_frame(source, in) < 0)  // takes the frame's data
            state.SkipWithError("frame refused");
        // Empties the sink until it has no frame ready and returns a negative code. One input need
        // not give exactly one output, and each frame is released before the next is received into
        // it.
        while (av_buffersink_get_frame(sink, out) >= 0) {
            benchmark::DoNotOptimize(out->extended_data[0]);
            av_frame_unref(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * Block);
    av_frame_free(&in);
    av_frame_free(&out);
    avfilter_graph_free(&graph);
}

void BM_Astats(benchmark::State& state)
{
    // Limits astats to peak and RMS per channel, without overall figures or metadata, to keep its
    // work close to the level meter's.
    runFilter(state, "astats", "measure_perchannel=Peak_level+RMS_level:measure_overall=none:metadata=0");
}

void BM_Aphasemeter(benchmark::State& state) { runFilter(state, "aphasemeter", "video=0"); }

}  // namespace

QBL_REGISTER_CLASS(BenchSource, QBLAudioProcessor);

// Each meter is registered just before the filter it is compared with, so the pairs stand together
// in the results.
BENCHMARK(BM_LevelMeter);
BENCHMARK(BM_Astats);
BENCHMARK(BM_CorrelationMeter);
BENCHMARK(BM_Aphasemeter);
BENCHMARK_MAIN();
