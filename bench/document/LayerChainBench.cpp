// Ten minutes of a stereo layer rendered offline through its whole chain
// (generator, converter, two effects, fader,
// router, hinge, the mixer standing in for the layer mixer) beside the same
// arrangement rendered alone and each processor alone on a constant source,
// all in the same run. Goal: the chain within 1.1x of the sum of its parts.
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

#include <chrono>
#include <cmath>
#include <functional>

namespace {

constexpr double kRate = 48000;
constexpr double kSeconds = 600;
constexpr uint64_t kBlock = 512;
constexpr double kEditSeconds = 10;

using ProcessorPtr = std::shared_ptr<QBLAudioProcessor>;

std::shared_ptr<QBLAudioArrangementAssetController> assets()
{
    static auto controller = [] {
        auto c = std::make_shared<QBLAudioArrangementAssetController>();
        std::vector<float> samples(size_t(kRate * kEditSeconds));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.5f * float(std::sin(2 * M_PI * 997 * double(i) / kRate));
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
    // Seconds for the whole ten minutes.
    double render()
    {
        if (!stream->initialize())
            std::abort();
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t done = 0; done < uint64_t(kRate * kSeconds); done += kBlock)
            benchmark::DoNotOptimize(head->pull(kBlock).channel(0));
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        stream->uninitialize();
        return elapsed.count();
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

// A constant stereo source through `processor` (none: the source alone).
double renderAlone(const ProcessorPtr& processor)
{
    Graph g;
    auto source = QBLAudioProcessor::create<GraphTestSource>();
    source->hasConstant = true;
    source->constant = 0.25f;
    g.stream->addProcessorsObject(source);
    if (!processor) {
        g.link(source, g.head->inputBuses().at(0));
        return g.render();
    }
    g.stream->addProcessorsObject(processor);
    g.link(source, processor->inputBuses().at(0));
    g.link(processor, g.head->inputBuses().at(0));
    return g.render();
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
    const double source = renderAlone(nullptr);
    for (auto _ : state)
        state.SetIterationTime(renderAlone(part.second()) - source);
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
        const double source = best([] { return renderAlone(nullptr); });
        double sum = best(renderArrangement);
        state.counters["arrangement_s"] = sum;
        for (const auto& part : parts()) {
            const double alone = std::max(0.0, best([&] { return renderAlone(part.second()); }) - source);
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

BENCHMARK(BM_Chain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Arrangement)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProcessorAlone)->DenseRange(0, 6)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChainOverSum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
