// Speed of the spectrogram and the spectrograph ("medium", 1/12 octave,
// stereo 48 kHz, 512-frame blocks, pulled through a graph) beside aubio's
// phase vocoder (hop = window) with a filterbank of as many bands, fed the
// same samples summed the same way; a bare FFTW real transform of each frame
// is the floor. Run build/bench/meters/bench_band_meters by hand.

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"
#include "project/meters/FrequencyBandAnalysis.h"
#include "project/meters/SpectrogramAudioProcessor.h"
#include "project/meters/SpectrographAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"

#include <aubio/aubio.h>
#include <fftw3.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// Times two band meters of the project against aubio and bare FFTW in 512-frame steps, so the item
// rates compare as audio frames per second. For the meters, a source copies looped noise blocks
// into a small graph and the head pulls one block per iteration. The aubio run reads the same
// blocks directly and analyses once a full window has gathered; the FFTW run only counts frames
// until a transform is due.
constexpr int Block = 512;
constexpr int Blocks = 400;
constexpr double Rate = 48000;

const std::vector<float>& material()
{
    // Built on the first call and then shared; the fixed seed gives the meters and aubio the same
    // noise. Channel 0 is the first 512 * 400 = 204800 samples, channel 1 the next 204800.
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
    // Block numbers wrap after 400, so callers may keep counting up: channel 1, block 401 starts
    // at sample (400 + 1) * 512 = 205312.
    return material().data() + (size_t(channel) * Blocks + size_t(block % Blocks)) * Block;
}

class BandBenchSource : public QBLAudioProcessor {
public:
    QBL_CLASS(BandBenchSource)
    bool initializeForRender(QBLErrorRef* = nullptr) override { return true; }
    // Writes 512 samples into two channels whatever the request says, so the head must pull
    // exactly Block frames in stereo.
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
    meter->setValue("medium", "speed");
    meter->setValue("1/12oct", "resolution");
    meter->setValue("ppmTypeII", "ballistics");
    auto stream = std::make_shared<QBLAudioStream>();
    auto source = QBLAudioProcessor::create<BandBenchSource>();
    auto head = QBLAudioProcessor::create<ProcessorTestHead>();
    head->sampleRate = Rate;
    head->channels = 2;
    head->maxFrames = Block;
    for (const auto& p : {std::static_pointer_cast<QBLAudioProcessor>(source), meter,
                          std::static_pointer_cast<QBLAudioProcessor>(head)})
        stream->addProcessorsObject(p);
    const auto connect = [&](QBLAudioProcessor& up, QBLAudioProcessor& down) {
        auto c = std::make_shared<QBLAudioConnection>();
        stream->addConnectionsObject(c);
        stream->connectOutputBus(up.outputBuses().at(0), c);
        stream->connectInputBus(down.inputBuses().at(0), c);
    };
    connect(*source, *meter);
    connect(*meter, *head);
    stream->setRenderHeadProcessor(head);
    // After SkipWithError the timing loop below makes no iterations, so a graph that failed to
    // initialize is not pulled.
    if (!stream->initialize())
        state.SkipWithError("graph");
    for (auto _ : state)
        benchmark::DoNotOptimize(head->pull(Block).channel(0));
    state.SetItemsProcessed(state.iterations() * Block);
}

void BM_Spectrogram(benchmark::State& state) { runMeter(state, QBLAudioProcessor::create<SpectrogramAudioProcessor>()); }
void BM_Spectrograph(benchmark::State& state) { runMeter(state, QBLAudioProcessor::create<SpectrographAudioProcessor>()); }

// aubio: the channels summed into hop-sized frames, pvoc, then a filterbank
// of as many triangle bands, spaced as ours.
void runAubio(benchmark::State& state, uint_t window, double baseFrequency)
{
    const uint64_t bands = SpectralBands::countFor(Rate / 2, baseFrequency, 12);
    aubio_pvoc_t* pvoc = new_aubio_pvoc(window, window);
    aubio_filterbank_t* bank = new_aubio_filterbank(uint_t(bands), window);
    // Neighbouring triangles overlap, so n bands need n + 2 edges: band k rises from edge k, peaks
    // at edge k + 1 and falls to edge k + 2.
    fvec_t* edges = new_fvec(uint_t(bands + 2));
    // Edge 0 lies half a band below baseFrequency and edge 1 half a band above it. The cap holds
    // the top edges at 23999 Hz, just under half the sample rate.
    for (uint_t i = 0; i < bands + 2; ++i)
        edges->data[i] = smpl_t(std::min(baseFrequency * std::pow(2.0, (double(i) - 0.5) / 12), Rate / 2 - 1));
    aubio_filterbank_set_triangle_bands(bank, edges, smpl_t(Rate));
    fvec_t* frame = new_fvec(window);
    cvec_t* grain = new_cvec(window);
    fvec_t* out = new_fvec(uint_t(bands));
    uint_t cursor = 0;
    int64_t block = 0;
    for (auto _ : state) {
        const float* left = blockOf(0, block);
        const float* right = blockOf(1, block);
        ++block;
        for (int k = 0; k < Block; ++k)
            frame->data[cursor + uint_t(k)] = left[k] + right[k];
        cursor += Block;
        // The window must be a multiple of 512 for the cursor to land on it: 2048 fills in 4
        // blocks, 8192 in 16.
        if (cursor == window) {
            cursor = 0;
            aubio_pvoc_do(pvoc, frame, grain);
            aubio_filterbank_do(bank, grain, out);
            benchmark::DoNotOptimize(out->data[0]);
        }
    }
    state.SetItemsProcessed(state.iterations() * Block);
    del_fvec(out);
    del_cvec(grain);
    del_fvec(frame);
    del_fvec(edges);
    del_aubio_filterbank(bank);
    del_aubio_pvoc(pvoc);
}

void BM_AubioSpectrogramBands(benchmark::State& state) { runAubio(state, 2048, SpectrogramAudioProcessor::BaseFrequency); }
void BM_AubioSpectrographBands(benchmark::State& state) { runAubio(state, 8192, SpectrographAudioProcessor::BaseFrequency); }

// The floor: one real transform per frame, nothing else.
void runFFTW(benchmark::State& state, int n)
{
    std::vector<float> in(size_t(n), 0.1f);
    fftwf_complex* out = fftwf_alloc_complex(size_t(n / 2 + 1));
    // A real transform of n points gives n / 2 + 1 bins, 1025 for 2048. The plan keeps both
    // pointers, so neither buffer may move or be freed before it is destroyed.
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in.data(), out, FFTW_ESTIMATE);
    int cursor = 0;
    for (auto _ : state) {
        cursor += Block;
        // One transform falls due every 4 iterations for 2048 and every 16 for 8192, the same pace
        // as the aubio run.
        if (cursor == n) {
            cursor = 0;
            fftwf_execute(plan);
            benchmark::DoNotOptimize(out[1][0]);
        }
    }
    state.SetItemsProcessed(state.iterations() * Block);
    fftwf_destroy_plan(plan);
    fftwf_free(out);
}

void BM_FFTWFloor2048(benchmark::State& state) { runFFTW(state, 2048); }
void BM_FFTWFloor8192(benchmark::State& state) { runFFTW(state, 8192); }

}  // namespace

QBL_REGISTER_CLASS(BandBenchSource, QBLAudioProcessor);

BENCHMARK(BM_Spectrogram);
BENCHMARK(BM_AubioSpectrogramBands);
BENCHMARK(BM_FFTWFloor2048);
BENCHMARK(BM_Spectrograph);
BENCHMARK(BM_AubioSpectrographBands);
BENCHMARK(BM_FFTWFloor8192);
BENCHMARK_MAIN();
