// Ten minutes of a stereo layer rendered offline through its whole chain
// (generator, converter, two effects, fader,
// router, hinge, the mixer standing in for the layer mixer) beside the same
// arrangement rendered alone and each processor alone on a source of the
// same tone that times itself (its time is left out block by block, so a part's time
// is measured, not taken as the difference of two renders), all in the same
// run. Goal: the chain within 1.1x of the sum of its parts.
// "chain_over_sum" of BM_ChainOverSum is that ratio.

#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementAudioGenerator.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioRouter.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/core/QBLMixerAudioProcessor.h"
#include "project/core/QBLRouterAudioProcessor.h"
#include "project/document/Effect.h"
#include "project/document/LayerChain.h"
#include "project/document/Workspace.h"
#include "project/processors/APLConverterAudioProcessor.h"
#include "project/processors/InvertPhaseAudioProcessor.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "project/processors/QBLRemoveDCAudioProcessor.h"
#include "tests/project/core/GraphTestSupport.h"

#include "bench/support/BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

namespace {

constexpr double kRate = 48000;
constexpr double kSeconds = 600;
constexpr uint64_t kBlock = 512;
constexpr double kEditSeconds = 10;

using ProcessorPtr = std::shared_ptr<QBLAudioProcessor>;

// The edits' sound: ten seconds of a 997 Hz tone.
const std::vector<float>& tone()
{
    static const std::vector<float> samples = [] {
        std::vector<float> t(size_t(kRate * kEditSeconds));
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = 0.5f * float(std::sin(2 * M_PI * 997 * double(i) / kRate));
        return t;
    }();
    return samples;
}

std::shared_ptr<QBLAudioArrangementAssetController> assets()
{
    static auto controller = [] {
        auto c = std::make_shared<QBLAudioArrangementAssetController>();
        const std::vector<float>& samples = tone();
        QString key;
        c->addAssetData(QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 4)), kRate,
                        &key);
        return c;
    }();
    return controller;
}

// Ten-second edits end to end over ten minutes on both channels.
LayerPtr stereoLayer()
{
    auto layer = Layer::layer();
    layer->arrangement()->setAssetController(assets());
    const QString key = *assets()->assetKeys().begin();
    QList<ChannelPtr> channels{Channel::channel(), Channel::channel()};
    layer->insertChannels(channels, IndexSet(IndexSet::Range{0, 2}));
    for (int c = 0; c < 2; ++c) {
        QList<EditPtr> edits;
        for (int e = 0; e < int(kSeconds / kEditSeconds); ++e) {
            auto edit = Edit::edit();
            edit->setAssetKey(key);
            edit->setLocation(e * kEditSeconds);
            edit->setLength(kEditSeconds);
            edits.append(edit);
        }
        channels[c]->insertEdits(edits, IndexSet(IndexSet::Range{0, edits.size()}));
        channels[c]->setOutputChannelIndexes({c});
    }
    return layer;
}

using Clock = std::chrono::steady_clock;

// The edits' tone on every channel, from a source that times its own work,
// so that a processor's share of a block is measured within that block: the
// block's time less the source's.
class TimedSource : public QBLAudioProcessor {
public:
    QBL_CLASS(TimedSource)
    bool initializeForRender(QBLErrorRef* = nullptr) override { return true; }
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info) override
    {
        const auto start = Clock::now();
        const std::vector<float>& t = tone();
        for (uint64_t c = 0; c < buffer.numberOfChannels(); ++c)
            for (uint64_t done = 0; done < buffer.frames();) {
                const size_t at = size_t(uint64_t(info.sampleTime()) + done) % t.size();
                const uint64_t n = std::min<uint64_t>(buffer.frames() - done, t.size() - at);
                std::copy_n(t.data() + at, n, buffer.channel(c) + done);
                done += n;
            }
        own += Clock::now() - start;
    }
    Clock::duration own{};
};

struct Graph {
    std::shared_ptr<QBLAudioStream> stream = std::make_shared<QBLAudioStream>();
    std::shared_ptr<GraphTestOfflineHead> head = QBLAudioProcessor::create<GraphTestOfflineHead>();

    Graph()
    {
        head->sampleRate = kRate;
        head->channels = 2;
        head->maxFrames = kBlock;
        stream->addProcessorsObject(head);
        stream->setRenderHeadProcessor(head);
    }
    std::shared_ptr<QBLAudioConnection> link(const ProcessorPtr& from, const std::shared_ptr<QBLAudioInputBus>& to)
    {
        auto connection = std::make_shared<QBLAudioConnection>();
        stream->addConnectionsObject(connection);
        stream->connectOutputBus(from->outputBuses().at(0), connection);
        stream->connectInputBus(to, connection);
        return connection;
    }
    // Seconds for the whole ten minutes, less what `source` spent. Timed
    // block by block (a clock read costs little beside a block): a block
    // that took over a millisecond was preempted on a busy machine, and the
    // others stand in for it.
    double render(TimedSource* source = nullptr)
    {
        if (!stream->initialize())
            std::abort();
        const uint64_t blocks = uint64_t(kRate * kSeconds) / kBlock;
        Clock::duration kept{};
        uint64_t keptBlocks = 0;
        for (uint64_t b = 0; b < blocks; ++b) {
            if (source)
                source->own = {};
            const auto start = Clock::now();
            benchmark::DoNotOptimize(head->pull(kBlock).channel(0));
            const auto block = Clock::now() - start - (source ? source->own : Clock::duration{});
            if (block < std::chrono::milliseconds(1)) {
                kept += block;
                ++keptBlocks;
            }
        }
        stream->uninitialize();
        return std::chrono::duration<double>(kept).count() * double(blocks) / double(std::max<uint64_t>(keptBlocks, 1));
    }
};

ProcessorPtr effect(int which)
{
    if (which == 0)
        return QBLAudioProcessor::create<RemoveDCAudioProcessor>();
    return QBLAudioProcessor::create<InvertPhaseAudioProcessor>();
}

// The whole chain with two effects, assembled as the graph owners do.
double renderChain()
{
    Graph g;
    auto layer = stereoLayer();
    for (int i = 0; i < 2; ++i) {
        auto e = Effect::effect();
        e->setProcessor(effect(i));
        layer->insertEffects({e}, IndexSet(i));
    }
    auto mixer = QBLAudioProcessor::create<QBLMixerAudioProcessor>();
    g.stream->addProcessorsObject(mixer);
    g.link(mixer, g.head->inputBuses().at(0));
    if (!LayerChain::assemble(*g.stream, *layer, mixer->inputBuses().at(0), 2))
        std::abort();
    return g.render();
}

// The layer's arrangement alone: its generator straight into the head.
double renderArrangement()
{
    Graph g;
    auto layer = stereoLayer();
    auto generator = QBLAudioProcessor::create<QBLAudioArrangementAudioGenerator>();
    generator->setArrangement(layer->arrangement());
    g.stream->addProcessorsObject(generator);
    g.link(generator, g.head->inputBuses().at(0));
    return g.render();
}

// `processor` on the tone in stereo, the source's own time left out:
// the processor and the graph's links to it.
double renderAlone(const ProcessorPtr& processor)
{
    Graph g;
    auto source = QBLAudioProcessor::create<TimedSource>();
    g.stream->addProcessorsObject(source);
    g.stream->addProcessorsObject(processor);
    g.link(source, processor->inputBuses().at(0));
    g.link(processor, g.head->inputBuses().at(0));
    return g.render(source.get());
}

std::vector<std::pair<const char*, std::function<ProcessorPtr()>>> parts()
{
    return {
        {"converter",
         [] {
             auto c = QBLAudioProcessor::create<APLConverterAudioProcessor>();
             c->setLatencyCompensationEnabled(true);
             c->setInSampleRate(kRate);
             return c;
         }},
        {"removeDC", [] { return effect(0); }},
        {"invertPhase", [] { return effect(1); }},
        {"fader",
         [] {
             auto f = QBLAudioProcessor::create<QBLFaderAudioProcessor>();
             f->setScalar(0.5f);
             return f;
         }},
        {"router",
         [] {
             auto r = QBLAudioProcessor::create<QBLRouterAudioProcessor>();
             r->setNumberOfInputChannels(2);
             r->setNumberOfOutputChannels(2);
             r->router()->tieInputChannel(0, 0);
             r->router()->tieInputChannel(1, 1);
             return r;
         }},
        {"hinge", [] { return QBLAudioProcessor::create<QBLHingeAudioProcessor>(); }},
        {"mixer", [] { return QBLAudioProcessor::create<QBLMixerAudioProcessor>(); }},
    };
}

void BM_Chain(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(renderChain());
}

void BM_Arrangement(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(renderArrangement());
}

void BM_ProcessorAlone(benchmark::State& state)
{
    const auto part = parts().at(size_t(state.range(0)));
    state.SetLabel(part.first);
    for (auto _ : state)
        state.SetIterationTime(renderAlone(part.second()));
}

// Best of three of each, then chain / (arrangement + every part alone).
void BM_ChainOverSum(benchmark::State& state)
{
    auto best = [](const std::function<double()>& f) {
        double t = f();
        for (int i = 0; i < 2; ++i)
            t = std::min(t, f());
        return t;
    };
    for (auto _ : state) {
        const double chain = best(renderChain);
        double sum = best(renderArrangement);
        state.counters["arrangement_s"] = sum;
        for (const auto& part : parts()) {
            const double alone = best([&] { return renderAlone(part.second()); });
            state.counters[std::string(part.first) + "_s"] = alone;
            sum += alone;
        }
        state.counters["chain_s"] = chain;
        state.counters["sum_s"] = sum;
        state.counters["chain_over_sum"] = chain / sum;
        state.SetIterationTime(chain);
    }
}

}  // namespace

QBL_REGISTER_CLASS(TimedSource, QBLAudioProcessor);

BENCHMARK(BM_Chain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Arrangement)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProcessorAlone)->DenseRange(0, 6)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChainOverSum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
