// Scrubbing one channel of a 1 kHz sine for 10 s of output in each style at
// rates 0.3, 1 and -1.7, beside libsamplerate's SRC_SINC_FASTEST resampling
// the same signal by the same factor (a varispeed read; libsamplerate cannot
// read backwards, so -1.7 runs forwards at 1.7). Rates are output frames per
// second; goals: style 0 at least as fast as libsamplerate, styles 1 and 2
// at least 20 x real time (960,000 frames/s at 48 kHz). Both run on one
// thread, so the rates are per CPU second.

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/core/QBLBufferList.h"
#include "project/processors/ScrubberAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kRate = 48000;
constexpr uint64_t kBlock = 512;
constexpr int64_t kOutputFrames = 480000;

float sine(int64_t t)
{
    return float(0.5 * std::sin(2 * M_PI * 1000.0 * double(t) / kRate));
}

class BenchSource : public QBLAudioProcessor {
public:
    QBL_CLASS(BenchSource)
    bool initializeForRender(QBLErrorRef* = nullptr) override { return true; }
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info) override
    {
        for (uint64_t i = 0; i < buffer.frames(); ++i)
            buffer.channel(0)[i] = sine(info.sampleTime() + int64_t(i));
    }
};

void BM_Scrub(benchmark::State& state)
{
    const int style = int(state.range(0));
    const double rate = double(state.range(1)) / 10.0;
    auto source = QBLAudioProcessor::create<BenchSource>();
    auto scrubber = QBLAudioProcessor::create<ScrubberAudioProcessor>();
    auto input = std::make_shared<QBLAudioConnection>();
    auto output = std::make_shared<QBLAudioConnection>();
    input->setInput(source->outputBuses().front());
    input->setOutput(scrubber->inputBuses().front());
    source->outputBus()->setConnection(input);
    scrubber->inputBus()->setConnection(input);
    scrubber->outputBus()->setConnection(output);
    output->setSampleRate(kRate);
    output->setNumberOfChannels(1);
    output->setMaxFrames(kBlock);
    input->setActive(true);
    scrubber->initializeForRender();
    scrubber->setMaximumRate(2);
    auto buffer = QBLAudioBufferList::withChannels(1, kBlock);
    QBLAudioStreamRenderInfo info;
    for (auto _ : state) {
        scrubber->setEnabled(false);
        scrubber->setStyle(uint64_t(style));
        scrubber->setLocation(20.0);  // room to scrub backwards
        scrubber->setEnabled(true);
        scrubber->scrubRateDidChange(rate);
        for (int64_t done = 0; done < kOutputFrames; done += int64_t(kBlock))
            scrubber->render(*buffer, *scrubber->outputBus(), info);
        benchmark::DoNotOptimize(buffer->channel(0)[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kOutputFrames);
}

void BM_LibsamplerateSincFastest(benchmark::State& state)
{
    const double rate = std::abs(double(state.range(0)) / 10.0);
    const int64_t inputFrames = int64_t(double(kOutputFrames) * rate) + 4096;
    std::vector<float> in(static_cast<size_t>(inputFrames));
    for (int64_t t = 0; t < inputFrames; ++t)
        in[size_t(t)] = sine(t);
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        int error = 0;
        SRC_STATE* src = src_new(SRC_SINC_FASTEST, 1, &error);
        int64_t produced = 0;
        int64_t consumed = 0;
        while (produced < kOutputFrames) {
            SRC_DATA data{};
            data.data_in = in.data() + consumed;
            data.input_frames = long(std::min<int64_t>(4096, inputFrames - consumed));
            data.data_out = out.data();
            data.output_frames = long(kBlock);
            data.src_ratio = 1.0 / rate;
            if (src_process(src, &data) != 0 || (data.output_frames_gen == 0 && data.input_frames_used == 0))
                break;
            consumed += data.input_frames_used;
            produced += data.output_frames_gen;
        }
        src_delete(src);
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kOutputFrames);
}

}  // namespace

// Rates in tenths: 0.3, 1 and -1.7.
BENCHMARK(BM_Scrub)
    ->ArgsProduct({{0, 1, 2}, {3, 10, -17}})
    ->ArgNames({"style", "rate_x10"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibsamplerateSincFastest)
    ->Arg(3)
    ->Arg(10)
    ->Arg(-17)
    ->ArgName("rate_x10")
    ->Unit(benchmark::kMillisecond);
