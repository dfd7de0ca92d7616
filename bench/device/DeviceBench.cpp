// Real-time load of playback: 16 layer-like branches (source -> hinge ->
// router, stereo) into a mixer, pulled by the device head in 256-frame
// blocks at 48 kHz. The head is driven directly (the null device is only
// its format), so the figures are the render cost, without the device's own
// pacing. "load" is render time per block / block duration.
//
//   hinged/device_thread: what the device thread spends per block while the
//     hinges render ahead on their workers;
//   hinged/until_rendered: per block, until every hinge's worker has also
//     finished (the wall time of the parallel render);
//   single_thread: hinges passing through, every branch on the calling
//     thread: the CPU cost of the branches; 1 / load branches-worth fit a core.
//   plain_loops: the same sines summed into the device's buffer by plain
//     loops, without the graph, the hinges or the device head: the floor
//     under single_thread (both give the same samples).

#include "bench/support/BenchSupport.h"
#include "platform/audiodevice/AudioHardware.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioRouter.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/core/QBLMixerAudioProcessor.h"
#include "project/core/QBLOSXHardwareAudioProcessor.h"
#include "project/core/QBLRouterAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

constexpr uint32_t kFrames = 256;
constexpr double kRate = 48000;
constexpr int kBranches = 16;

double branchStep(int branch) { return 2 * M_PI * (220.0 + 30 * branch) / kRate; }

void sine(float* p, uint64_t frames, int64_t sampleTime, double step, uint64_t channel)
{
    const double start = double(sampleTime) * step;
    for (uint64_t k = 0; k < frames; ++k)
        p[k] = 0.1f * std::sin(float(start + double(k) * step + double(channel)));
}

// A sine per channel: a source that costs something, like a decoder would.
class SineSource : public QBLAudioProcessor {
public:
    QBL_CLASS(SineSource)
    explicit SineSource(double step) : m_step(step) {}
    bool initializeForRender(QBLErrorRef* = nullptr) override { return true; }
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info) override
    {
        for (uint64_t c = 0; c < buffer.numberOfChannels(); ++c)
            sine(buffer.channel(c), buffer.frames(), info.sampleTime(), m_step, c);
    }

private:
    double m_step;
};

struct Playback {
    std::shared_ptr<QBLAudioStream> stream = std::make_shared<QBLAudioStream>();
    std::shared_ptr<QBLOSXHardwareAudioProcessor> head;
    std::vector<std::shared_ptr<QBLHingeAudioProcessor>> hinges;
    std::vector<float> deviceBuffer = std::vector<float>(kFrames * 2);
    AudioBufferList list{};
    AudioTimeStamp time;

    void link(QBLAudioProcessor& up, QBLAudioProcessor& down, uint64_t bus = 0)
    {
        auto c = std::make_shared<QBLAudioConnection>();
        stream->addConnectionsObject(c);
        stream->connectOutputBus(up.outputBuses().at(0), c);
        stream->connectInputBus(down.inputBuses().at(bus), c);
    }

    explicit Playback(bool hinged)
    {
        AudioHardware::setPortAudioEnabled(false);
        AudioHardware::NullDeviceConfiguration config;
        config.bufferFrames = kFrames;
        config.sampleRate = kRate;
        AudioHardware::configureNullDevice(AudioHardware::nullOutputDevice(), config);
        head = QBLAudioProcessor::create<QBLOSXHardwareAudioProcessor>();
        auto mixer = QBLAudioProcessor::create<QBLMixerAudioProcessor>();
        auto conductor = QBLAudioProcessor::create<QBLConductorAudioProcessor>();
        mixer->setNumberOfInputBuses(kBranches);
        stream->addProcessorsObject(head);
        stream->addProcessorsObject(conductor);
        stream->addProcessorsObject(mixer);
        link(*mixer, *conductor);
        link(*conductor, *head);
        for (int i = 0; i < kBranches; ++i) {
            auto source = std::make_shared<SineSource>(branchStep(i));
            source->init();
            auto hinge = QBLAudioProcessor::create<QBLHingeAudioProcessor>();
            auto router = QBLAudioProcessor::create<QBLRouterAudioProcessor>();
            router->setNumberOfInputChannels(2);
            router->router()->tieInputChannel(0, 0);
            router->router()->tieInputChannel(1, 1);
            hinge->setEnabled(hinged);
            for (const auto& p : std::initializer_list<std::shared_ptr<QBLAudioProcessor>>{source, hinge, router})
                stream->addProcessorsObject(p);
            link(*source, *hinge);
            link(*hinge, *router);
            link(*router, *mixer, uint64_t(i));
            hinges.push_back(hinge);
        }
        stream->setRenderHeadProcessor(head);
        QBLErrorRef error;
        if (!stream->initialize(&error))
            qFatal("initialize: %s", qPrintable(error->localizedDescription()));
        conductor->start();
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {2, uint32_t(deviceBuffer.size() * sizeof(float)), deviceBuffer.data()};
    }

    void cycle()
    {
        std::fill(deviceBuffer.begin(), deviceBuffer.end(), 0.0f);
        head->renderAudioToBuffer(&list, time);
        time.mSampleTime += kFrames;
    }

    void waitForWorkers()
    {
        for (const auto& h : hinges)
            while (!h->isIdle())
                std::this_thread::yield();
    }
};

using Clock = std::chrono::steady_clock;

// Plain figures: seconds per block / block duration, and the branches that
// would fill the block duration on one core.
void report(benchmark::State& state, Clock::duration measured, bool perCore)
{
    const double blockSeconds = kFrames / kRate;
    const double perBlock = std::chrono::duration<double>(measured).count() / double(state.iterations());
    state.counters["load"] = perBlock / blockSeconds;
    if (perCore)
        state.counters["branches_per_core"] = kBranches * blockSeconds / perBlock;
}

void BM_HingedDeviceThread(benchmark::State& state)
{
    Playback playback(true);
    Clock::duration measured{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        playback.cycle();
        measured += Clock::now() - t0;
        playback.waitForWorkers();
    }
    report(state, measured, false);
}
BENCHMARK(BM_HingedDeviceThread)->Name("hinged/device_thread")->UseRealTime()->MinTime(1.0);

void BM_HingedUntilRendered(benchmark::State& state)
{
    Playback playback(true);
    Clock::duration measured{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        playback.cycle();
        playback.waitForWorkers();
        measured += Clock::now() - t0;
    }
    report(state, measured, false);
}
BENCHMARK(BM_HingedUntilRendered)->Name("hinged/until_rendered")->UseRealTime()->MinTime(1.0);

void BM_SingleThread(benchmark::State& state)
{
    Playback playback(false);
    Clock::duration measured{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        playback.cycle();
        measured += Clock::now() - t0;
    }
    report(state, measured, true);
}
BENCHMARK(BM_SingleThread)->Name("single_thread")->UseRealTime()->MinTime(1.0);

// The branches' sines summed in the mixer's order and interleaved into the
// device's buffer.
struct PlainLoops {
    std::vector<float> deviceBuffer = std::vector<float>(kFrames * 2);
    std::vector<float> branch = std::vector<float>(kFrames), sum = std::vector<float>(kFrames);
    int64_t time = 0;

    void cycle()
    {
        for (uint64_t c = 0; c < 2; ++c) {
            sine(sum.data(), kFrames, time, branchStep(0), c);
            for (int i = 1; i < kBranches; ++i) {
                sine(branch.data(), kFrames, time, branchStep(i), c);
                for (uint32_t k = 0; k < kFrames; ++k)
                    sum[k] += branch[k];
            }
            for (uint32_t k = 0; k < kFrames; ++k)
                deviceBuffer[2 * k + c] = sum[k];
        }
        time += kFrames;
    }
};

void BM_PlainLoops(benchmark::State& state)
{
    {
        Playback playback(false);
        PlainLoops loops;
        for (int block = 0; block < 4; ++block) {
            playback.cycle();
            loops.cycle();
            if (playback.deviceBuffer != loops.deviceBuffer) {
                state.SkipWithError("the loops and the playback disagree");
                return;
            }
        }
    }
    PlainLoops loops;
    Clock::duration measured{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        loops.cycle();
        benchmark::DoNotOptimize(loops.deviceBuffer.data());
        measured += Clock::now() - t0;
    }
    report(state, measured, true);
}
BENCHMARK(BM_PlainLoops)->Name("plain_loops")->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
