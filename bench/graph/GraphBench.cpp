// Pulls a graph of 64 processors (routers, delays, mixers; stereo, 512-frame
// blocks) and reports the time per block and per processor per block.
//
// source -> splitter -> 15 branches of [router -> delay -> router -> mixer]
// -> 3 submixers of 5 branches -> final mixer -> head

#include "bench/support/BenchSupport.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLDelayAudioProcessor.h"
#include "project/core/QBLHeadAudioProcessor.h"

#include <benchmark/benchmark.h>

namespace {

constexpr uint64_t blockFrames = 512;
constexpr int branches = 15;
constexpr int graphProcessors = branches * 4 + 3 + 1;

class BenchHead : public QBLHeadAudioProcessor {
public:
    QBL_CLASS(BenchHead)
    bool initializeForRender(QBLErrorRef* error) override
    {
        const auto input = inputConnection();
        input->setSampleRate(48000);
        input->setNumberOfChannels(2);
        input->setMaxFrames(blockFrames);
        info().setRealtime(false);
        info().setRunning(true);
        buffer = QBLAudioBufferList::withChannels(2, blockFrames, error);
        return buffer != nullptr;
    }
    void pull()
    {
        inputBus()->render(*buffer, info());
        info().setSampleTime(info().sampleTime() + int64_t(blockFrames));
    }
    std::shared_ptr<QBLAudioBufferList> buffer;
};
QBL_REGISTER_CLASS(BenchHead, QBLHeadAudioProcessor);

class BenchSource : public QBLAudioProcessor {
public:
    QBL_CLASS(BenchSource)
    bool initializeForRender(QBLErrorRef*) override { return true; }
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info) override
    {
        for (uint64_t c = 0; c < buffer.numberOfChannels(); ++c) {
            float* d = buffer.channel(c);
            for (uint64_t n = 0; n < buffer.frames(); ++n)
                d[n] = float((info.sampleTime() + int64_t(n)) % 997) * 1e-3f;
        }
    }
};
QBL_REGISTER_CLASS(BenchSource, QBLAudioProcessor);

QVariantMap entry(const QString& cls, const QString& id, QVariantMap extra = {})
{
    extra.insert("class", cls);
    extra.insert("identifier", id);
    return extra;
}

QVariantList namedBuses(const QString& prefix, int count)
{
    QVariantList buses;
    for (int i = 0; i < count; ++i)
        buses.append(QVariantMap{{"identifier", QStringLiteral("%1%2").arg(prefix).arg(i)}});
    return buses;
}

QVariantMap graphDescription()
{
    const QVariantList swap{QVariantMap{{"inputChannel", 0}, {"outputChannel", 1}},
                            QVariantMap{{"inputChannel", 1}, {"outputChannel", 0}}};
    QVariantList processors{entry("BenchHead", "head", {{"isRenderHead", true}}), entry("BenchSource", "source"),
                            entry("QBLSplitterAudioProcessor", "splitter", {{"outputBuses", namedBuses("split", branches)}}),
                            entry("QBLMixerAudioProcessor", "final", {{"inputBuses", namedBuses("final", 3)}})};
    QVariantList connections{QVariantMap{{"identifier", "in"}, {"input", "source"}, {"output", "splitter"}},
                             QVariantMap{{"identifier", "out"}, {"input", "final"}, {"output", "head"}}};
    auto connect = [&](const QString& from, const QString& to) {
        connections.append(QVariantMap{{"identifier", from + "->" + to}, {"input", from}, {"output", to}});
    };
    for (int s = 0; s < 3; ++s) {
        processors.append(entry("QBLMixerAudioProcessor", QStringLiteral("sub%1").arg(s),
                                {{"inputBuses", namedBuses(QStringLiteral("sub%1_").arg(s), 5)}}));
        connect(QStringLiteral("sub%1").arg(s), QStringLiteral("final%1").arg(s));
    }
    for (int b = 0; b < branches; ++b) {
        const QString n = QString::number(b);
        processors.append(entry("QBLRouterAudioProcessor", "r1_" + n, {{"numberOfInputChannels", 2}, {"ties", swap}}));
        processors.append(entry("QBLDelayAudioProcessor", "d_" + n));
        processors.append(entry("QBLRouterAudioProcessor", "r2_" + n, {{"numberOfInputChannels", 2}, {"ties", swap}}));
        processors.append(entry("QBLMixerAudioProcessor", "m_" + n));
        connect("split" + n, "r1_" + n);
        connect("r1_" + n, "d_" + n);
        connect("d_" + n, "r2_" + n);
        connect("r2_" + n, "m_" + n);
        connect("m_" + n, QStringLiteral("sub%1_%2").arg(b / 5).arg(b % 5));
    }
    return {{"processors", processors}, {"connections", connections}};
}

void BM_PullGraph(benchmark::State& state)
{
    QBLErrorRef error;
    auto stream = QBLAudioStream::withDescription(graphDescription(), &error);
    if (!stream) {
        state.SkipWithError(error ? error->localizedDescription().toStdString().c_str() : "no stream");
        return;
    }
    for (int b = 0; b < branches; ++b)
        std::dynamic_pointer_cast<QBLDelayAudioProcessor>(stream->processorWithIdentifier(QStringLiteral("d_%1").arg(b)))
            ->setFrameDelay(uint64_t(37 * b + 1));
    if (!stream->initialize(&error)) {
        state.SkipWithError(error->localizedDescription().toStdString().c_str());
        return;
    }
    auto head = std::dynamic_pointer_cast<BenchHead>(stream->renderHeadProcessor());
    for (auto _ : state) {
        head->pull();
        benchmark::DoNotOptimize(head->buffer->channel(0)[0]);
    }
    state.counters["processors"] = graphProcessors;
    state.counters["ns_per_processor_block"] = benchmark::Counter(
        double(state.iterations()) * graphProcessors, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(blockFrames));
}
BENCHMARK(BM_PullGraph)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
