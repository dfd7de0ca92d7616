// The layer mixer against libavfilter's amix (normalize=0): 32 stereo layers,
// 512-frame blocks at 48 kHz, every layer "add", the same precomputed
// signals on both sides. Each side copies every layer's block once (the
// mixer's sources into its scratch buffer, amix's inputs into its queues)
// and sums them. Before timing, one block of each is compared.

#include "bench/support/BenchSupport.h"
#include "project/document/Layer.h"
#include "project/document/LayerMixerAudioProcessor.h"
#include "tests/project/core/GraphTestSupport.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Times the summing of many layers in two graphs fed with equal signals: a QBLAudioStream that
// ends in an offline head, and an AVFilterGraph that ends in a buffer sink. MixerSide and AmixSide
// do their setup in their constructors and mark failure with a null stream or graph, which callers
// test before asking for a block. The mixer is then pulled through its head, while amix is pushed
// one frame per input and read at its sink. main compares the outputs first, then runs the
// benchmarks, each on a fresh side.
constexpr int Layers = 32;
constexpr int Channels = 2;
constexpr int Frames = 512;
constexpr int Blocks = 16;  // the signals repeat after this many blocks

// Sample n of channel c of layer l.
std::vector<float> signalOfLayer(int l, int c)
{
    // The length is 512 * 16 = 8192 samples. Each layer peaks at 0.02, so 32 of them sum to at
    // most 0.64 and stay below full scale.
    std::vector<float> data(size_t(Frames) * Blocks);
    for (size_t n = 0; n < data.size(); ++n)
        data[n] = 0.02f * float(std::sin(0.001 * double(n) * double(l + 1) + double(c)));
    return data;
}

// Copies its block of the precomputed signal, by the render info's time.
class BenchLayerSource : public QBLAudioProcessor {
public:
    QBL_CLASS(BenchLayerSource)
    bool initializeForRender(QBLErrorRef* = nullptr) override { return true; }
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info) override
    {
        // Time wraps every 8192 samples, so sample time 8704 reads from offset 512 again. The copy
        // stays inside signal only when blocks start at multiples of Frames and hold at most
        // Frames: the last offset is then 7680, and 7680 + 512 = 8192.
        const size_t offset = size_t(info.sampleTime() % (int64_t(Frames) * Blocks));
        for (uint64_t c = 0; c < buffer.numberOfChannels() && c < Channels; ++c)
            std::memcpy(buffer.channel(c), signal[c].data() + offset, buffer.frames() * sizeof(float));
    }
    std::vector<float> signal[Channels];
};

struct MixerSide {
    std::shared_ptr<QBLAudioStream> stream;
    std::shared_ptr<GraphTestOfflineHead> head;
    QList<std::shared_ptr<Layer>> layers;

    MixerSide()
    {
        QVariantList buses;
        // Processors are tied together by name: source s0 feeds mixer bus in0, s1 feeds in1, and
        // the mixer feeds head.
        QVariantList processors{processorEntry("GraphTestOfflineHead", "head",
                                               {{"isRenderHead", true},
                                                {"numberOfChannels", quint64(Channels)},
                                                {"maxFrames", quint64(Frames)}})};
        QVariantList connections{connectionEntry("out", "mixer", "head")};
        for (int i = 0; i < Layers; ++i) {
            const QString n = QString::number(i);
            buses.append(QVariantMap{{"identifier", "in" + n}});
            processors.append(processorEntry("BenchLayerSource", "s" + n));
            connections.append(connectionEntry("c" + n, "s" + n, "in" + n));
            layers.append(Layer::layer());
        }
        processors.append(processorEntry("LayerMixerAudioProcessor", "mixer", {{"inputBuses", buses}}));
        stream = QBLAudioStream::withDescription(description(processors, connections));
        if (!stream)
            return;
        head = std::dynamic_pointer_cast<GraphTestOfflineHead>(stream->processorWithIdentifier("head"));
        // The sources exist only once the stream has been made, so their signals are filled here,
        // before anything is pulled.
        for (int i = 0; i < Layers; ++i) {
            auto source = std::dynamic_pointer_cast<BenchLayerSource>(stream->processorWithIdentifier("s" + QString::number(i)));
            for (int c = 0; c < Channels; ++c)
                source->signal[c] = signalOfLayer(i, c);
        }
        std::dynamic_pointer_cast<LayerMixerAudioProcessor>(stream->processorWithIdentifier("mixer"))
            ->setLayerCollection(LayerCollection::ofLayers(layers));
        // A failed initialize drops the stream, so callers need one test for both kinds of
        // failure.
        if (!stream->initialize())
            stream.reset();
    }
};

// Owns the filter graph and the frames. The contexts in sources and sink belong to the graph and
// go with it, so they must not be used once graph is null.
struct AmixSide {
    AVFilterGraph* graph = nullptr;
    std::vector<AVFilterContext*> sources;
    AVFilterContext* sink = nullptr;
    std::vector<AVFrame*> frames;  // per layer, Blocks blocks each
    AVFrame* out = av_frame_alloc();
    int64_t block = 0;

    AmixSide()
    {
        graph = avfilter_graph_alloc();
        char args[256];
        // These values must match the frames made below. The time base of one sample makes a
        // frame's pts a sample count.
        std::snprintf(args, sizeof args, "time_base=1/48000:sample_rate=48000:sample_fmt=fltp:channel_layout=stereo");
        AVFilterContext* mix = nullptr;
        char mixArgs[64];
        // With normalize=0 amix does not scale its inputs down, so its output can be compared with
        // a plain sum.
        std::snprintf(mixArgs, sizeof mixArgs, "inputs=%d:normalize=0", Layers);
        if (avfilter_graph_create_filter(&mix, avfilter_get_by_name("amix"), "mix", mixArgs, nullptr, graph) < 0 ||
            avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph) < 0 ||
            avfilter_link(mix, 0, sink, 0) < 0) {
            fail();
            return;
        }
        for (int i = 0; i < Layers; ++i) {
            AVFilterContext* source = nullptr;
            const std::string name = "in" + std::to_string(i);
            if (avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), name.c_str(), args, nullptr,
                                             graph) < 0 ||
                avfilter_link(source, 0, mix, unsigned(i)) < 0) {
                fail();
                return;
            }
            sources.push_back(source);
            std::vector<float> signal[Channels];
            for (int c = 0; c < Channels; ++c)
                signal[c] = signalOfLayer(i, c);
            for (int b = 0; b < Blocks; ++b) {
                AVFrame* frame = av_frame_alloc();
                frame->format = AV_SAMPLE_FMT_FLTP;
                frame->sample_rate = 48000;
                frame->nb_samples = Frames;
                const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
                av_channel_layout_copy(&frame->ch_layout, &stereo);
                // av_frame_get_buffer sizes the planes from the format, sample count and channel
                // layout, so those are set before it.
                if (av_frame_get_buffer(frame, 0) < 0) {
                    fail();
                    return;
                }
                for (int c = 0; c < Channels; ++c)
                    std::memcpy(frame->extended_data[c], signal[c].data() + size_t(b) * Frames, Frames * sizeof(float));
                frames.push_back(frame);
            }
        }
        if (avfilter_graph_config(graph, nullptr) < 0)
            fail();
    }
    ~AmixSide()
    {
        for (AVFrame* f : frames)
            av_frame_free(&f);
        av_frame_free(&out);
        avfilter_graph_free(&graph);
    }
    // avfilter_graph_free also sets graph to null, which is the mark callers test and which makes
    // the free in the destructor do nothing.
    void fail() { avfilter_graph_free(&graph); }

    // Pushes one block into every input and takes the mix out; out holds it
    // until the next call.
    bool mixBlock()
    {
        // The sink writes a new reference into out, so the previous block's is dropped first or
        // its buffer would leak.
        av_frame_unref(out);
        const int b = int(block % Blocks);
        for (int i = 0; i < Layers; ++i) {
            // Frames lie layer by layer: layer 2, block 3 is at 2 * 16 + 3 = 35.
            AVFrame* frame = frames[size_t(i) * Blocks + size_t(b)];
            // pts does not wrap with the signal: block 17 has pts 8704, though its samples are
            // those of block 1.
            frame->pts = block * Frames;
            // KEEP_REF leaves our frame intact and gives the filter its own reference; without it
            // the frame would be empty when its turn comes again 16 blocks later.
            if (av_buffersrc_add_frame_flags(sources[size_t(i)], frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
                return false;
        }
        ++block;
        return av_buffersink_get_frame(sink, out) >= 0;
    }
};

void BM_LayerMixer32Stereo(benchmark::State& state)
{
    MixerSide side;
    if (!side.stream) {
        state.SkipWithError("mixer graph failed");
        return;
    }
    for (auto _ : state) {
        const QBLAudioBufferList& out = side.head->pull(Frames);
        benchmark::DoNotOptimize(out.channel(0)[0]);
    }
    // An item is one frame, both channels together, so items per second divided by 48000 tells how
    // many times faster than real time it runs.
    state.SetItemsProcessed(state.iterations() * Frames);
}
BENCHMARK(BM_LayerMixer32Stereo);

void BM_AmixNormalize0_32Stereo(benchmark::State& state)
{
    AmixSide side;
    if (!side.graph) {
        state.SkipWithError("amix graph failed");
        return;
    }
    for (auto _ : state) {
        if (!side.mixBlock()) {
            state.SkipWithError("amix gave no block");
            return;
        }
        benchmark::DoNotOptimize(side.out->extended_data[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * Frames);
}
BENCHMARK(BM_AmixNormalize0_32Stereo);

// Both sides on the same three blocks: the largest difference.
void compareOnce()
{
    MixerSide mixer;
    AmixSide amix;
    if (!mixer.stream || !amix.graph) {
        std::fprintf(stderr, "comparison skipped: a graph failed\n");
        return;
    }
    float largest = 0;
    int compared = 0;
    // Up to 3 * 2 * 512 = 3072 samples are compared; a lower printed count means that amix stopped
    // early or gave a short block.
    for (int b = 0; b < 3; ++b) {
        const QBLAudioBufferList& out = mixer.head->pull(Frames);
        if (!amix.mixBlock())
            break;
        for (int c = 0; c < Channels; ++c) {
            const float* a = reinterpret_cast<const float*>(amix.out->extended_data[c]);
            for (int n = 0; n < amix.out->nb_samples && n < Frames; ++n, ++compared)
                largest = std::max(largest, std::fabs(out.channel(uint64_t(c))[n] - a[n]));
        }
    }
    std::fprintf(stderr, "mixer vs amix: %d samples compared, largest difference %g\n", compared, double(largest));
}

}  // namespace

QBL_REGISTER_CLASS(BenchLayerSource, QBLAudioProcessor);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    compareOnce();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
