// Each case processes stereo 48 kHz audio in 512-frame blocks; the rate is
// reported as frames per second. Our processors run in a graph (source ->
// processor -> head); the source leaves the block as it is, so the cost is
// the processor's plus the graph's. libsox's effects run their flow
// functions directly on interleaved 32-bit samples, one flow per channel
// where the effect works channel by channel, as its effects chain does.

#include "bench/support/BenchSupport.h"
#include "platform/foundation/IndexSet.h"
#include "project/core/QBLAudioAutomation.h"
#include "project/core/QBLAudioConnection.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "project/processors/SumChannelsAudioProcessor.h"
#include "tests/project/core/GraphTestSupport.h"

#include <sox.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kRate = 48000;
constexpr uint64_t kFrames = 512;

// Leaves the pulled buffer as it is.
class BenchSource : public QBLAudioProcessor {
public:
    QBL_CLASS(BenchSource)
    bool initializeForRender(QBLErrorRef* = nullptr) override { return true; }
    void render(QBLAudioBufferList&, QBLAudioOutputBus&, QBLAudioStreamRenderInfo&) override {}
};

class RampAutomation : public QBLAudioAutomation {
public:
    QBL_CLASS(RampAutomation)
    std::shared_ptr<QBLAudioProcessor> processor() const override { return {}; }
    void setProcessor(const std::shared_ptr<QBLAudioProcessor>&) override {}
    QVariantMap properties() const override { return {}; }
    void setProperties(const QVariantMap&) override {}
    bool isEnabled() const override { return true; }
    QString parameterKey() const override { return QStringLiteral("gain"); }
    double location() const override { return 0; }
    double length() const override { return 1e9; }
    float valueForLocation(double t) const override { return float(-std::fmod(t, 10.0)); }
};

void connect(QBLAudioStream& stream, QBLAudioProcessor& up, QBLAudioProcessor& down)
{
    auto c = std::make_shared<QBLAudioConnection>();
    stream.addConnectionsObject(c);
    stream.connectOutputBus(up.outputBuses().at(0), c);
    stream.connectInputBus(down.inputBuses().at(0), c);
}

void runProcessor(benchmark::State& state, const std::shared_ptr<QBLAudioProcessor>& processor, bool realtime = true)
{
    auto stream = std::make_shared<QBLAudioStream>();
    auto source = QBLAudioProcessor::create<BenchSource>();
    auto head = QBLAudioProcessor::create<GraphTestOfflineHead>();
    head->sampleRate = kRate;
    head->channels = 2;
    head->maxFrames = kFrames;
    for (const auto& p : {std::static_pointer_cast<QBLAudioProcessor>(source), processor,
                          std::static_pointer_cast<QBLAudioProcessor>(head)})
        stream->addProcessorsObject(p);
    connect(*stream, *source, *processor);
    connect(*stream, *processor, *head);
    stream->setRenderHeadProcessor(head);
    if (!stream->initialize()) {
        state.SkipWithError("initialization failed");
        return;
    }
    head->info().setRealtime(realtime);
    QBLAudioBufferList& buffer = *head->buffer();
    for (uint64_t c = 0; c < 2; ++c)
        for (uint64_t k = 0; k < kFrames; ++k)
            buffer.channel(c)[k] = float(std::sin(0.01 * double(k) + double(c))) * 0.5f;
    auto* fader = dynamic_cast<QBLFaderAudioProcessor*>(processor.get());
    int n = 0;
    for (auto _ : state) {
        if (fader)
            fader->setScalar(++n % 2 ? 0.5f : 0.7f);  // every block a ramp
        benchmark::DoNotOptimize(head->pull(kFrames).channel(0)[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
}

void BM_FaderRamp(benchmark::State& state)
{
    runProcessor(state, QBLAudioProcessor::create<QBLFaderAudioProcessor>());
}

void BM_FaderAutomation(benchmark::State& state)
{
    auto fader = QBLAudioProcessor::create<QBLFaderAudioProcessor>();
    fader->insertAutomations({std::make_shared<RampAutomation>()}, IndexSet{0});
    runProcessor(state, fader);
}

void BM_FaderAutomationExact(benchmark::State& state)
{
    auto fader = QBLAudioProcessor::create<QBLFaderAudioProcessor>();
    fader->insertAutomations({std::make_shared<RampAutomation>()}, IndexSet{0});
    runProcessor(state, fader, false);
}

void BM_RemoveDC(benchmark::State& state)
{
    runProcessor(state, QBLAudioProcessor::processorOfClass("QBLRemoveDCAudioProcessor"));
}

void BM_MidSideEncoder(benchmark::State& state)
{
    runProcessor(state, QBLAudioProcessor::processorOfClass("MSEncoderAudioProcessor"));
}

void BM_SumChannels(benchmark::State& state)
{
    runProcessor(state, QBLAudioProcessor::create<SumChannelsAudioProcessor>());
}

// One libsox effect on stereo blocks: one flow for multichannel effects,
// else one per channel on its own samples.
void runSox(benchmark::State& state, const char* name, std::vector<const char*> options)
{
    static const bool initialized = sox_init() == SOX_SUCCESS;
    if (!initialized) {
        state.SkipWithError("sox_init failed");
        return;
    }
    const sox_effect_handler_t* handler = sox_find_effect(name);
    const bool multichannel = handler->flags & SOX_EFF_MCHAN;
    const unsigned channels = 2, flows = multichannel ? 1 : channels, perFlow = channels / flows;
    std::vector<sox_effect_t*> effects;
    for (unsigned f = 0; f < flows; ++f) {
        sox_effect_t* e = sox_create_effect(handler);
        std::vector<char*> argv;
        for (const char* o : options)
            argv.push_back(const_cast<char*>(o));
        if (sox_effect_options(e, int(argv.size()), argv.data()) != SOX_SUCCESS) {
            state.SkipWithError("options refused");
            return;
        }
        e->in_signal.rate = kRate;
        e->in_signal.channels = perFlow;
        e->in_signal.precision = 32;
        e->out_signal = e->in_signal;
        e->flows = flows;
        e->flow = f;
        if (e->handler.start(e) != SOX_SUCCESS) {
            state.SkipWithError("start failed");
            return;
        }
        effects.push_back(e);
    }
    const unsigned outPerFlow = effects[0]->out_signal.channels;
    std::vector<std::vector<sox_sample_t>> in(flows, std::vector<sox_sample_t>(kFrames * perFlow));
    std::vector<std::vector<sox_sample_t>> out(flows, std::vector<sox_sample_t>(kFrames * std::max(outPerFlow, perFlow)));
    for (unsigned f = 0; f < flows; ++f)
        for (size_t i = 0; i < in[f].size(); ++i)
            in[f][i] = sox_sample_t(std::sin(0.01 * double(i) + f) * 1e9);
    for (auto _ : state) {
        for (unsigned f = 0; f < flows; ++f) {
            size_t isamp = kFrames * perFlow, osamp = kFrames * outPerFlow;
            effects[f]->handler.flow(effects[f], in[f].data(), out[f].data(), &isamp, &osamp);
        }
        benchmark::DoNotOptimize(out[0][0]);
    }
    for (sox_effect_t* e : effects) {
        e->flows = 1;  // deletion stops flows 0 ... flows-1 as an array
        sox_delete_effect(e);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
}

void BM_SoxVol(benchmark::State& state) { runSox(state, "vol", {"0.5"}); }
void BM_SoxHighpass(benchmark::State& state) { runSox(state, "highpass", {"-1", "20"}); }
void BM_SoxRemixMidSide(benchmark::State& state) { runSox(state, "remix", {"-m", "1v0.5,2v0.5", "1v0.5,2v-0.5"}); }
void BM_SoxRemixSum(benchmark::State& state) { runSox(state, "remix", {"-m", "1v0.5,2v0.5", "0"}); }

}  // namespace

QBL_REGISTER_CLASS(BenchSource, QBLAudioProcessor);

BENCHMARK(BM_FaderRamp);
BENCHMARK(BM_SoxVol);
BENCHMARK(BM_FaderAutomation);
BENCHMARK(BM_FaderAutomationExact);
BENCHMARK(BM_RemoveDC);
BENCHMARK(BM_SoxHighpass);
BENCHMARK(BM_MidSideEncoder);
BENCHMARK(BM_SoxRemixMidSide);
BENCHMARK(BM_SumChannels);
BENCHMARK(BM_SoxRemixSum);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
