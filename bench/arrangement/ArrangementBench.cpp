// Summary tables of 10 minutes of 48 kHz mono float, per class, timed beside
// a memcpy of the same samples in the same run. Reports samples per second
// and the ratio of summary time to copy time (goal for min/max: at least
// 1 G samples/s on one core).

#include "project/arrangement/QBLWaveform.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kFrames = size_t(10) * 60 * 48000;

const std::vector<float>& samples()
{
    static const std::vector<float> s = [] {
        std::vector<float> v(kFrames);
        uint32_t x = 1;
        for (size_t i = 0; i < v.size(); ++i) {
            x = x * 1664525u + 1013904223u;
            v[i] = float(std::sin(double(i) * 0.001)) * 0.5f + float(int32_t(x >> 8) - (1 << 23)) / float(1 << 25);
        }
        return v;
    }();
    return s;
}

void BM_Summary(benchmark::State& state, const char* className)
{
    const std::vector<float>& s = samples();
    std::vector<float> copy(s.size());
    auto waveform = QBLWaveform::waveformWithClassName(className);
    double summarySeconds = 0, copySeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        waveform->computeTableForSamples(s.data(), s.size());
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), s.data(), s.size() * sizeof(float));
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(waveform->table().constData());
        benchmark::DoNotOptimize(copy.data());
        const double summary = std::chrono::duration<double>(t1 - t0).count();
        summarySeconds += summary;
        copySeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(summary);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.size()));
    state.counters["vs_memcpy"] = summarySeconds / copySeconds;
}

}  // namespace

BENCHMARK_CAPTURE(BM_Summary, MinMax, "QBLMinMaxWaveform")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Summary, Magnitude, "QBLMagnitudeWaveform")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Summary, Mean, "QBLMeanWaveform")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Summary, RMS, "QBLRMSWaveform")->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
