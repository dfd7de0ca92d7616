// The analyze job on ten minutes of stereo at 48 kHz (one layer of in-memory
// assets) beside libavfilter's astats and ebur128 on the same samples; and
// the loudness meter in integrated mode beside libebur128's integrated
// loudness, in 512-frame blocks. Run build/bench/jobs/bench_analyze by hand.

#include "bench/support/BenchSupport.h"
#include "platform/foundation/IndexSet.h"
#include "platform/foundation/UndoManager.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLHeadAudioProcessor.h"
#include "project/document/Channel.h"
#include "project/document/DocumentModel.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/jobs/AnalyzeOperation.h"
#include "project/meters/LUMeterAudioProcessor.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <ebur128.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Four benchmarks form two pairs that all draw on the noise from programme(), made once and kept
// for the process. The analyze pair goes through the whole ten minutes in each iteration, with a
// new job or a new filter graph every time. The meter pair feeds 1000 blocks per iteration into a
// meter that lives through the whole run, and starts over when the noise runs out. Each benchmark
// has the noise made before its timed loop and reports how many seconds of audio it handles per
// second.
constexpr double Rate = 48000;
constexpr int64_t Frames = 48000 * 600;
// Divides Frames evenly, 28800000 / 512 = 56250, so a loop in steps of Block ends exactly at the
// last sample and its copies stay within the data.
constexpr int Block = 512;

// Ten minutes of noise with a slow swell, channel-planar.
const std::vector<std::vector<float>>& programme()
{
    static const std::vector<std::vector<float>> samples = [] {
        std::vector<std::vector<float>> s(2, std::vector<float>(size_t(Frames)));
        // The fixed seed gives the same noise on each run, so results from different runs rest on
        // the same input.
        std::mt19937 random(3);
        std::normal_distribution<float> noise(0, 0.1f);
        for (int64_t i = 0; i < Frames; ++i) {
            // The gain moves between 0 and 1 with a period of about 21 seconds (2 * pi / 0.3), so
            // the loudness changes throughout. Both channels share it but draw separate noise
            // values.
            const float swell = 0.5f + 0.5f * float(std::sin(double(i) / Rate * 0.3));
            s[0][size_t(i)] = swell * noise(random);
            s[1][size_t(i)] = swell * noise(random);
        }
        return s;
    }();
    return samples;
}

// The least a Workspace needs for a document here: it supplies the asset controller that holds the
// samples, ignores change counts and reports index 0 for any workspace.
struct BenchDocument : ScriptableObject, WorkspaceDocument {
    std::shared_ptr<QBLAudioArrangementAssetController> controller = std::make_shared<QBLAudioArrangementAssetController>();
    void updateChangeCount() override {}
    std::shared_ptr<QBLAudioArrangementAssetController> assetController() override { return controller; }
    qsizetype indexOfObjectInWorkspaces(const Workspace*) const override { return 0; }
};

void BM_Analyze_Sonavel(benchmark::State& state)
{
    auto document = std::make_shared<BenchDocument>();
    auto workspace = Workspace::workspace();
    workspace->setDocument(document);
    auto layer = Layer::layer();
    QList<std::shared_ptr<Channel>> channels;
    for (int c = 0; c < 2; ++c) {
        QString key;
        const auto& samples = programme()[size_t(c)];
        // QByteArray copies the samples, 115200000 bytes per channel. The key filled in here is
        // the edit's only link to them.
        document->controller->addAssetData(
            QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float))), Rate,
            &key);
        auto edit = Edit::edit();
        // In seconds: 28800000 / 48000 = 600, so a single edit spans the whole channel.
        edit->setLength(double(Frames) / Rate);
        edit->setAssetKey(key);
        auto channel = Channel::channel();
        channel->insertEdits({edit}, IndexSet(0));
        channel->setOutputChannelIndexes({qint64(c)});
        channel->setAbbreviation(c ? "R" : "L");
        channels.append(channel);
    }
    layer->insertChannels(channels, IndexSet(IndexSet::Range{0, 2}));
    // Switched off before the layer goes in, so the insertion leaves nothing on the undo stack.
    workspace->undoManager()->disableUndoRegistration();
    workspace->insertLayers({layer}, IndexSet(0));
    for (auto _ : state) {
        auto job = std::make_shared<AnalyzeOperation>();
        // QVariant keeps the exact type it is given, so the layer is cast to a ScriptableObject
        // pointer first; a pointer to Layer would be stored as a different type.
        job->setInstructions({{"source", QVariant::fromValue(std::static_pointer_cast<ScriptableObject>(layer))},
                              {"start", 0.0},
                              {"end", double(Frames) / Rate}});
        job->start();
        // Read straight after start(), so this relies on the job having finished by the time
        // start() returns.
        if (!job->results())
            state.SkipWithError("no results");
        // Delivers whatever events are queued for this thread within the iteration, so they cannot
        // pile up from one job to the next.
        QCoreApplication::processEvents();
    }
    state.counters["x real time"] =
        benchmark::Counter(double(state.iterations()) * double(Frames) / Rate, benchmark::Counter::kIsRate);
}

// abuffer -> astats -> ebur128 -> abuffersink, planar float frames of 512.
void BM_Analyze_Avfilter(benchmark::State& state)
{
    // Both filters log their measurements at info level, which would put the cost of printing into
    // the timing.
    av_log_set_level(AV_LOG_ERROR);
    programme();
    for (auto _ : state) {
        AVFilterGraph* graph = avfilter_graph_alloc();
        AVFilterContext *source = nullptr, *stats = nullptr, *loudness = nullptr, *sink = nullptr;
        // The chain stops at the first failure, so no link is tried with a filter that was not
        // created. The source must state its format itself, having nothing upstream to take it
        // from, and video=0 leaves ebur128 with its audio output alone.
        const bool made =
            avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), "in",
                                         "sample_rate=48000:sample_fmt=fltp:channel_layout=stereo:time_base=1/48000",
                                         nullptr, graph) >= 0
            && avfilter_graph_create_filter(&stats, avfilter_get_by_name("astats"), "stats", "metadata=0", nullptr, graph) >= 0
            && avfilter_graph_create_filter(&loudness, avfilter_get_by_name("ebur128"), "loudness", "video=0", nullptr,
                                            graph) >= 0
            && avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph) >= 0
            && avfilter_link(source, 0, stats, 0) >= 0 && avfilter_link(stats, 0, loudness, 0) >= 0
            && avfilter_link(loudness, 0, sink, 0) >= 0 && avfilter_graph_config(graph, nullptr) >= 0;
        if (!made) {
            state.SkipWithError("filter graph");
            avfilter_graph_free(&graph);
            return;
        }
        AVFrame* in = av_frame_alloc();
        AVFrame* out = av_frame_alloc();
        for (int64_t t = 0; t < Frames; t += Block) {
            // Set anew for each block, because handing the frame to the source also resets its
            // fields. Format, sample count and layout must be in place before
            // av_frame_get_buffer(), which sizes the planes from them.
            in->format = AV_SAMPLE_FMT_FLTP;
            in->sample_rate = 48000;
            in->nb_samples = Block;
            av_channel_layout_default(&in->ch_layout, 2);
            av_frame_get_buffer(in, 0);
            for (int c = 0; c < 2; ++c)
                std::memcpy(in->extended_data[c], programme()[size_t(c)].data() + t, Block * sizeof(float));
            // The time base is 1/48000, so a timestamp is simply the frame index.
            in->pts = t;
            if (av_buffersrc_add_frame(source, in) < 0)  // takes the frame's data
                state.SkipWithError("frame refused");
            // Emptied after each block, so that output does not collect in the sink; the loop ends
            // when the graph wants more input.
            while (av_buffersink_get_frame(sink, out) >= 0)
                av_frame_unref(out);
        }
        if (av_buffersrc_add_frame(source, nullptr) < 0)  // the end: ebur128 sums up
            state.SkipWithError("end refused");
        while (av_buffersink_get_frame(sink, out) >= 0)
            av_frame_unref(out);
        av_frame_free(&in);
        av_frame_free(&out);
        avfilter_graph_free(&graph);
    }
    state.counters["x real time"] =
        benchmark::Counter(double(state.iterations()) * double(Frames) / Rate, benchmark::Counter::kIsRate);
}

// Copies the programme into each pulled block.
class BenchSource : public QBLAudioProcessor {
public:
    QBL_CLASS(BenchSource)
    bool initializeForRender(QBLErrorRef* = nullptr) override { return true; }
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo&) override
    {
        for (uint64_t c = 0; c < 2; ++c)
            std::memcpy(buffer.channel(c), programme()[c].data() + position, buffer.frames() * sizeof(float));
        // Wraps at Frames - Block, a whole 56249 blocks, so the position stays below that limit
        // and a copy of up to 512 frames cannot pass the end of the noise.
        position = (position + int64_t(buffer.frames())) % (Frames - Block);
    }
    int64_t position = 0;
};

class BenchHead : public QBLHeadAudioProcessor {
public:
    QBL_CLASS(BenchHead)
    bool initializeForRender(QBLErrorRef* error = nullptr) override
    {
        if (const auto input = inputConnection()) {
            input->setSampleRate(Rate);
            input->setNumberOfChannels(2);
            input->setMaxFrames(Block);
        }
        buffer = QBLAudioBufferList::withChannels(2, Block, error);
        return buffer != nullptr;
    }
    std::shared_ptr<QBLAudioBufferList> buffer;
};

void BM_LUMeter_Sonavel(benchmark::State& state)
{
    auto meter = QBLAudioProcessor::create<LUMeterAudioProcessor>();
    meter->setEnabled(true);
    meter->setMeasurementType("integrated");
    auto stream = std::make_shared<QBLAudioStream>();
    auto source = QBLAudioProcessor::create<BenchSource>();
    auto head = QBLAudioProcessor::create<BenchHead>();
    for (const auto& p : {std::static_pointer_cast<QBLAudioProcessor>(source), std::static_pointer_cast<QBLAudioProcessor>(meter),
                          std::static_pointer_cast<QBLAudioProcessor>(head)})
        stream->addProcessorsObject(p);
    // The connection joins the stream before its ends are attached: first the upstream output bus,
    // then the downstream input bus.
    const auto connect = [&](QBLAudioProcessor& up, QBLAudioProcessor& down) {
        auto c = std::make_shared<QBLAudioConnection>();
        stream->addConnectionsObject(c);
        stream->connectOutputBus(up.outputBuses().at(0), c);
        stream->connectInputBus(down.inputBuses().at(0), c);
    };
    connect(*source, *meter);
    connect(*meter, *head);
    stream->setRenderHeadProcessor(head);
    if (!stream->initialize())
        state.SkipWithError("graph");
    QBLAudioStreamRenderInfo info;
    programme();  // made before the timing
    for (auto _ : state) {
        // 1000 blocks are 512000 frames, about 10.7 seconds of audio. The meter is not reset in
        // between, so its integrated value spans all iterations so far.
        for (int i = 0; i < 1000; ++i)
            head->inputBus()->render(*head->buffer, info);
        benchmark::DoNotOptimize(meter->level());
    }
    state.counters["x real time"] =
        benchmark::Counter(double(state.iterations()) * 1000 * Block / Rate, benchmark::Counter::kIsRate);
}

void BM_LUMeter_Libebur128(benchmark::State& state)
{
    ebur128_state* st = ebur128_init(2, unsigned(Rate), EBUR128_MODE_I);
    std::vector<float> interleaved(2 * Block);
    int64_t position = 0;
    programme();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            // libebur128 takes interleaved samples: frame 3 of the right channel lands at index 7.
            // This conversion is part of the measured time.
            for (int k = 0; k < Block; ++k)
                for (int c = 0; c < 2; ++c)
                    interleaved[size_t(2 * k + c)] = programme()[size_t(c)][size_t(position + k)];
            // The last argument counts frames, not samples, hence Block although the buffer holds
            // twice as many floats.
            ebur128_add_frames_float(st, interleaved.data(), Block);
            position = (position + Block) % (Frames - Block);
        }
        double loudness = 0;
        // Asked for once per 1000 blocks, like level() in the other meter benchmark, and likewise
        // covers everything fed since the state was made.
        ebur128_loudness_global(st, &loudness);
        benchmark::DoNotOptimize(loudness);
    }
    ebur128_destroy(&st);
    state.counters["x real time"] =
        benchmark::Counter(double(state.iterations()) * 1000 * Block / Rate, benchmark::Counter::kIsRate);
}

}  // namespace

QBL_REGISTER_CLASS(BenchSource, QBLAudioProcessor);
QBL_REGISTER_CLASS(BenchHead, QBLAudioProcessor);

// With UseRealTime() the rate is taken from wall time. CPU time counts the calling thread alone by
// default and would miss work done on other threads.
BENCHMARK(BM_Analyze_Sonavel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Analyze_Avfilter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LUMeter_Sonavel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LUMeter_Libebur128)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
