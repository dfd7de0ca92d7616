// The hosted units against the engines under them, on the same data in the
// same run: stereo blocks of 512 output frames at 48 kHz, the input a
// two-tone signal read from one table. Our side runs in a graph (source ->
// processor -> head); the source copies the table into whatever buffer it is
// handed, and every direct case copies the same table into its own input,
// so both sides pay for getting their input. Rates are output frames per
// second.
//
//   hosted LV2 test plug-in     vs  lilv_instance_run on the same plug-in
//     (and the unit alone, driven without a graph; and the graph with a
//     processor that only passes its input on); `bench_units --lv2-ratio`
//     runs the two in turn and prints their ratio; `--lv2-finite` the
//     plug-in with and without the host's check of its output for NaN
//   converter 44.1 -> 48 kHz    vs  the converter engine (libsoxr VHQ beside)
//   varispeed at rate 1.5       vs  libsamplerate's callback interface
//   time-pitch at rate 1.5      vs  Rubber Band in real-time mode
//   parametric EQ               vs  libsox's equalizer

#include "bench/support/BenchSupport.h"
#include "platform/audiounits/AudioComponent.h"
#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/audiounits/Lv2Units.h"
#include "platform/audiounits/TNZConverterEngine.h"
#include "platform/vector/AudioBufferList.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/processors/APLAudioUnitAudioProcessor.h"
#include "project/processors/APLConverterAudioProcessor.h"
#include "project/processors/APLParametricEQAudioProcessor.h"
#include "project/processors/APLSpeedAudioProcessors.h"
#include "tests/project/core/GraphTestSupport.h"

#include <lilv/lilv.h>
#include <rubberband/RubberBandStretcher.h>
#include <samplerate.h>
#include <sox.h>
#include <soxr.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr double kRate = 48000;
constexpr double kSourceRate = 44100;
constexpr uint32_t kFrames = 512;
constexpr uint32_t kChannels = 2;

// One period-free stretch of signal, twice over so any request of up to
// kTableFrames frames is one contiguous copy.
constexpr uint32_t kTableFrames = 1 << 14;

const std::vector<float>& table(uint32_t channel)
{
    static const std::array<std::vector<float>, kChannels> tables = [] {
        std::array<std::vector<float>, kChannels> t;
        for (uint32_t c = 0; c < kChannels; ++c) {
            t[c].resize(2 * size_t(kTableFrames));
            for (size_t k = 0; k < t[c].size(); ++k) {
                const double i = double(k % kTableFrames);
                t[c][k] = float(0.4 * std::sin(0.031 * i + c) + 0.2 * std::sin(0.0071 * i));
            }
        }
        return t;
    }();
    return tables[channel];
}

// Channel c from frame `at` of the signal.
const float* signalAt(uint32_t c, int64_t at)
{
    return table(c).data() + size_t(((at % kTableFrames) + kTableFrames) % kTableFrames);
}

void copySignal(float* out, uint32_t c, int64_t at, uint32_t frames)
{
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, kTableFrames);
        std::memcpy(out + done, signalAt(c, at + done), n * sizeof(float));
        done += n;
    }
}

class BenchSignalSource : public QBLAudioProcessor {
public:
    QBL_CLASS(BenchSignalSource)
    bool initializeForRender(QBLErrorRef* = nullptr) override { return true; }
    // Straight from the list, as the direct cases copy into theirs: the
    // source's own overhead is no part of the host's.
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info) override
    {
        AudioBufferList* const list = buffer.audioBufferList();
        if (!list)
            return;
        const uint32_t frames = uint32_t(buffer.frames());
        for (uint32_t c = 0; c < list->mNumberBuffers; ++c)
            copySignal(static_cast<float*>(list->mBuffers[c].mData), c, info.sampleTime(), frames);
    }
};

// The graph's own cost: a processor that hands its input on.
class BenchPassThrough : public QBLAudioProcessor {
public:
    QBL_CLASS(BenchPassThrough)
    // The input takes the output's format, or the source is never pulled.
    bool initializeForRender(QBLErrorRef* = nullptr) override
    {
        if (const auto input = inputConnection(); input && outputConnection())
            input->conformToConnection(*outputConnection());
        return true;
    }
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info) override
    {
        inputBus()->render(buffer, info);
    }
};

void connect(QBLAudioStream& stream, QBLAudioProcessor& up, QBLAudioProcessor& down)
{
    auto c = std::make_shared<QBLAudioConnection>();
    stream.addConnectionsObject(c);
    stream.connectOutputBus(up.outputBuses().at(0), c);
    stream.connectInputBus(down.inputBuses().at(0), c);
}

// source -> processor -> head, initialized for 512-frame blocks; a null
// stream when it cannot be set up.
struct Graph {
    std::shared_ptr<QBLAudioStream> stream;
    std::shared_ptr<GraphTestOfflineHead> head;
};

Graph makeGraph(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    if (!processor)
        return {};
    auto stream = std::make_shared<QBLAudioStream>();
    auto source = QBLAudioProcessor::create<BenchSignalSource>();
    auto head = QBLAudioProcessor::create<GraphTestOfflineHead>();
    head->sampleRate = kRate;
    head->channels = kChannels;
    head->maxFrames = kFrames;
    for (const auto& p : {std::static_pointer_cast<QBLAudioProcessor>(source), processor,
                          std::static_pointer_cast<QBLAudioProcessor>(head)})
        stream->addProcessorsObject(p);
    connect(*stream, *source, *processor);
    connect(*stream, *processor, *head);
    stream->setRenderHeadProcessor(head);
    if (!stream->initialize())
        return {};
    head->info().setRealtime(true);
    return {stream, head};
}

void runProcessor(benchmark::State& state, const std::shared_ptr<QBLAudioProcessor>& processor)
{
    const Graph graph = makeGraph(processor);
    if (!graph.stream) {
        state.SkipWithError(processor ? "initialization failed" : "no processor");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(graph.head->pull(kFrames).channel(0)[0]);
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// Planar buffers with a list over them, page-aligned: a copy whose source
// lies just behind its destination within a 4 KiB page stalls on false
// store-to-load dependencies, and the direct cases' input must not owe its
// speed or slowness to where the heap put it.
struct Planar {
    Planar(uint32_t channels, uint32_t frames)
        : storage(static_cast<float*>(std::aligned_alloc(4096, (size_t(channels) * frames * 4 + 4095) / 4096 * 4096))),
          list(new uint8_t[AudioBufferListSize(channels)]),
          capacity(frames)
    {
        std::memset(storage.get(), 0, size_t(channels) * frames * 4);
        get()->mNumberBuffers = channels;
        for (uint32_t c = 0; c < channels; ++c)
            get()->mBuffers[c] = {1, frames * 4, channel(c)};
    }
    AudioBufferList* get() { return reinterpret_cast<AudioBufferList*>(list.get()); }
    float* channel(uint32_t c) { return storage.get() + size_t(c) * capacity; }
    struct Free {
        void operator()(float* p) const { std::free(p); }
    };
    std::unique_ptr<float[], Free> storage;
    std::unique_ptr<uint8_t[]> list;
    uint32_t capacity;
};

// --- hosted LV2 plug-in ----------------------------------------------------

const QByteArray kTestPluginUri = "urn:sonavel:test-gain-delay";
constexpr float kTestPluginGainDb = -6;

std::shared_ptr<QBLAudioProcessor> hostedTestPlugin()
{
    auto processor = QBLAudioProcessor::create<APLAudioUnitAudioProcessor>();
    if (!processor->setComponent(kAudioUnitType_Effect, Lv2Units::subtypeForURI(kTestPluginUri),
                                 Lv2Units::kManufacturer))
        return nullptr;
    processor->setValue(kTestPluginGainDb, 4, 0, 0);
    return processor;
}

void BM_HostedTestPlugin(benchmark::State& state)
{
    auto processor = hostedTestPlugin();
    if (!processor) {
        state.SkipWithError("test plug-in not listed (LV2_PATH)");
        return;
    }
    runProcessor(state, processor);
}

// The same graph with a processor that only passes its input on: the part
// of the hosted case that any processor pays.
void BM_GraphPassThrough(benchmark::State& state)
{
    runProcessor(state, QBLAudioProcessor::create<BenchPassThrough>());
}

// The unit alone, without the processor and graph: what the platform layer
// adds to the plug-in.
OSStatus supplySignal(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp* timeStamp, uint32_t, uint32_t frames,
                      AudioBufferList* data)
{
    for (uint32_t c = 0; c < data->mNumberBuffers; ++c)
        copySignal(static_cast<float*>(data->mBuffers[c].mData), c, int64_t(timeStamp->mSampleTime), frames);
    return noErr;
}

void BM_TestPluginUnit(benchmark::State& state)
{
    const AudioComponentDescription description{kAudioUnitType_Effect, Lv2Units::subtypeForURI(kTestPluginUri),
                                                Lv2Units::kManufacturer, 0, 0};
    std::unique_ptr<AudioUnitInstance> unit;
    if (AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &description), &unit) != noErr) {
        state.SkipWithError("test plug-in not listed (LV2_PATH)");
        return;
    }
    AudioStreamBasicDescription format;
    format.mSampleRate = kRate;
    format.mFormatID = QBLFourCharCode("lpcm");
    format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    format.mBytesPerPacket = format.mBytesPerFrame = 4;
    format.mFramesPerPacket = 1;
    format.mChannelsPerFrame = kChannels;
    format.mBitsPerChannel = 32;
    uint32_t frames = kFrames;
    const AURenderCallbackStruct callback{&supplySignal, nullptr};
    unit->setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, sizeof format);
    unit->setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof format);
    unit->setProperty(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames, sizeof frames);
    unit->setProperty(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback, sizeof callback);
    unit->setParameter(4, kAudioUnitScope_Global, 0, kTestPluginGainDb, 0);
    if (unit->initialize() != noErr) {
        state.SkipWithError("initialization failed");
        return;
    }
    Planar out(kChannels, kFrames);
    AudioTimeStamp stamp;
    stamp.mSampleTime = 0;
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    for (auto _ : state) {
        AudioUnitRenderActionFlags flags = 0;
        unit->render(&flags, &stamp, 0, kFrames, out.get());
        stamp.mSampleTime += kFrames;
        benchmark::DoNotOptimize(out.channel(0)[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// The same plug-in through lilv alone: ports connected once, the block's
// input copied in, one run per block.
struct DirectTestPlugin {
    DirectTestPlugin()
    {
        lilv_world_load_all(world);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        instance = plugin ? lilv_plugin_instantiate(plugin, kRate, nullptr) : nullptr;
        if (!instance)
            return;
        lilv_instance_connect_port(instance, 0, in.channel(0));
        lilv_instance_connect_port(instance, 1, in.channel(1));
        lilv_instance_connect_port(instance, 2, out.channel(0));
        lilv_instance_connect_port(instance, 3, out.channel(1));
        lilv_instance_connect_port(instance, 4, &gain);
        lilv_instance_connect_port(instance, 5, &latency);
        lilv_instance_connect_port(instance, 6, &freeWheel);
        lilv_instance_activate(instance);
    }
    ~DirectTestPlugin()
    {
        if (instance) {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
        lilv_node_free(uri);
        lilv_world_free(world);
    }
    float block()
    {
        for (uint32_t c = 0; c < kChannels; ++c)
            copySignal(in.channel(c), c, t, kFrames);
        lilv_instance_run(instance, kFrames);
        t += kFrames;
        return out.channel(0)[0];
    }
    LilvWorld* world = lilv_world_new();
    LilvNode* uri = lilv_new_uri(world, kTestPluginUri.constData());
    LilvInstance* instance = nullptr;
    Planar in{kChannels, kFrames}, out{kChannels, kFrames};
    float gain = kTestPluginGainDb, latency = 0, freeWheel = 0;
    int64_t t = 0;
};

void BM_TestPluginDirect(benchmark::State& state)
{
    DirectTestPlugin direct;
    if (!direct.instance) {
        state.SkipWithError("test plug-in not found (LV2_PATH)");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(direct.block());
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// --lv2-ratio [reps]: the hosted test plug-in and lilv alone, 20,000 blocks
// each per repetition, timed by the thread's processor time; prints every
// repetition and hosted / direct, minimum / median / maximum (goal <= 1.05
// on the median). The two take turns in slices of 500 blocks (about half a
// millisecond), the first of each pair alternating, so a burst of load on
// the machine falls on both sides of a repetition, not on one.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One repetition of two sides run in turns of `slice` blocks, the side
// starting each turn alternating: both sides' total seconds (side 0 is
// run(true, …)).
template <class Run>
std::array<double, 2> inTurns(Run& run, int blocks, int slice, int first)
{
    std::array<double, 2> seconds{0, 0};
    for (int turn = 0; turn < blocks / slice; ++turn)
        for (int k = 0; k < 2; ++k) {
            const int side = (first + turn + k) % 2;
            seconds[size_t(side)] += run(side == 0, slice);
        }
    return seconds;
}

double medianOfSorted(const std::vector<double>& sorted)
{
    const size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

int lv2Ratio(int reps)
{
    constexpr int kBlocks = 20000;
    constexpr int kSliceBlocks = 500;
    const Graph hosted = makeGraph(hostedTestPlugin());
    DirectTestPlugin direct;
    if (!hosted.stream || !direct.instance) {
        std::fprintf(stderr, "test plug-in not found (LV2_PATH)\n");
        return 1;
    }
    auto run = [&](bool graph, int blocks) {
        float sink = 0;
        const double start = threadSeconds();
        for (int b = 0; b < blocks; ++b)
            sink += graph ? hosted.head->pull(kFrames).channel(0)[0] : direct.block();
        benchmark::DoNotOptimize(sink);
        return threadSeconds() - start;
    };
    // Side 0 hosted, 1 direct.
    auto repetition = [&](int first) { return inTurns(run, kBlocks, kSliceBlocks, first); };
    repetition(0);
    std::vector<double> times[2], ratio;
    for (int rep = 0; rep < reps; ++rep) {
        const std::array<double, 2> seconds = repetition(rep);
        times[0].push_back(seconds[0]);
        times[1].push_back(seconds[1]);
    }
    std::printf("LV2 test plug-in, stereo, 512-frame blocks at 48 kHz, %d blocks per side and repetition in turns of %d, "
                "processor time per block (ns)\n| repetition | hosted | lilv_instance_run | hosted / direct |\n"
                "|---|---|---|---|\n",
                kBlocks, kSliceBlocks);
    for (int rep = 0; rep < reps; ++rep) {
        ratio.push_back(times[0][size_t(rep)] / times[1][size_t(rep)]);
        std::printf("| %d | %.1f | %.1f | %.3f |\n", rep + 1, times[0][size_t(rep)] / kBlocks * 1e9,
                    times[1][size_t(rep)] / kBlocks * 1e9, ratio.back());
    }
    std::sort(ratio.begin(), ratio.end());
    const double median = medianOfSorted(ratio);
    std::printf("hosted / direct: min %.3f / median %.3f / max %.3f\n", ratio.front(), median, ratio.back());
    return 0;
}

// --lv2-finite [reps]: what the check of each block for NaN and infinity
// costs: the test plug-in run by lilv alone, with and without the host's
// check of its two output channels after each block, in turns as above
// (the plug-in is a bare gain and delay, so this is the check's largest
// share of a block). Prints with / without, minimum / median / maximum.
int lv2Finite(int reps)
{
    constexpr int kBlocks = 20000;
    constexpr int kSliceBlocks = 500;
    DirectTestPlugin direct;
    if (!direct.instance) {
        std::fprintf(stderr, "test plug-in not found (LV2_PATH)\n");
        return 1;
    }
    int silenced = 0;
    auto run = [&](bool checked, int blocks) {
        float sink = 0;
        const double start = threadSeconds();
        for (int b = 0; b < blocks; ++b) {
            sink += direct.block();
            if (checked) {
                bool finite = true;
                for (uint32_t c = 0; c < kChannels; ++c)
                    finite &= Lv2Units::isFiniteBlock(direct.out.channel(c), kFrames);
                silenced += !finite;
            }
        }
        benchmark::DoNotOptimize(sink);
        return threadSeconds() - start;
    };
    // Side 0 checked, 1 not.
    auto repetition = [&](int first) { return inTurns(run, kBlocks, kSliceBlocks, first); };
    repetition(0);
    std::vector<double> ratio;
    std::printf("LV2 test plug-in run by lilv, stereo, 512-frame blocks at 48 kHz, %d blocks per side and repetition "
                "in turns of %d, processor time per block (ns)\n| repetition | with the check | without | with / "
                "without |\n|---|---|---|---|\n",
                kBlocks, kSliceBlocks);
    for (int rep = 0; rep < reps; ++rep) {
        const std::array<double, 2> seconds = repetition(rep);
        ratio.push_back(seconds[0] / seconds[1]);
        std::printf("| %d | %.1f | %.1f | %.4f |\n", rep + 1, seconds[0] / kBlocks * 1e9, seconds[1] / kBlocks * 1e9,
                    ratio.back());
    }
    std::sort(ratio.begin(), ratio.end());
    const double median = medianOfSorted(ratio);
    std::printf("with / without: min %.4f / median %.4f / max %.4f (%d blocks silenced)\n", ratio.front(), median,
                ratio.back(), silenced);
    return 0;
}

// --- converter ---------------------------------------------------------------

// Complexity and quality as the render jobs set them; the engine quality each
// gives (see the converter unit).
struct ConverterCase {
    uint32_t complexity;
    const char* label;
    float quality;
    int engineQuality;
};
constexpr ConverterCase kConverterCases[] = {{QBLFourCharCode("norm"), "norm", 1, 3},
                                             {QBLFourCharCode("bats"), "bats", 1, 5}};

void BM_Converter(benchmark::State& state)
{
    const ConverterCase& c = kConverterCases[state.range(0)];
    state.SetLabel(c.label);
    auto converter = QBLAudioProcessor::create<APLConverterAudioProcessor>();
    converter->setComplexity(c.complexity);
    converter->setQuality(c.quality);
    converter->setInSampleRate(kSourceRate);
    runProcessor(state, converter);
}

void BM_ConverterEngine(benchmark::State& state)
{
    const ConverterCase& c = kConverterCases[state.range(0)];
    state.SetLabel(c.label);
    TNZConverterEngine engine;
    if (engine.setupPrepared(kSourceRate, kRate, kFrames, kChannels, c.engineQuality, 0) != 0) {
        state.SkipWithError("setup failed");
        return;
    }
    Planar in(kChannels, engine.getSourceLengthMax()), out(kChannels, kFrames);
    int64_t t = 0;
    for (auto _ : state) {
        unsigned needed = 0;
        engine.prepare(kFrames, needed);
        for (uint32_t ch = 0; ch < kChannels; ++ch) {
            copySignal(in.channel(ch), ch, t, needed);
            in.get()->mBuffers[ch].mDataByteSize = needed * 4;
            out.get()->mBuffers[ch].mDataByteSize = kFrames * 4;
        }
        t += needed;
        engine.processPrepared(in.get(), out.get());
        benchmark::DoNotOptimize(out.channel(0)[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// libsoxr at its very-high quality, planar floats, fed the input that the
// next 512 output frames need.
void BM_SoxrVHQ(benchmark::State& state)
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(kSourceRate, kRate, kChannels, &error, &io, &quality, nullptr);
    if (error) {
        state.SkipWithError(error);
        return;
    }
    Planar in(kChannels, 2 * kFrames), out(kChannels, 2 * kFrames);
    const float* inputs[kChannels];
    float* outputs[kChannels];
    int64_t t = 0;
    double owed = 0;
    int64_t made = 0;
    for (auto _ : state) {
        owed += kFrames * kSourceRate / kRate;
        const auto n = uint32_t(owed);
        owed -= n;
        for (uint32_t c = 0; c < kChannels; ++c) {
            copySignal(in.channel(c), c, t, n);
            inputs[c] = in.channel(c);
            outputs[c] = out.channel(c);
        }
        t += n;
        size_t done = 0, got = 0;
        soxr_process(soxr, inputs, n, &done, outputs, 2 * kFrames, &got);
        made += int64_t(got);
        benchmark::DoNotOptimize(out.channel(0)[0]);
    }
    soxr_delete(soxr);
    state.SetItemsProcessed(made);
}

// --- varispeed ---------------------------------------------------------------

constexpr float kSpeed = 1.5f;

// Render quality (0-127) and the libsamplerate converter it selects.
struct VarispeedCase {
    float quality;
    int converter;
    const char* label;
};
constexpr VarispeedCase kVarispeedCases[] = {{1, SRC_SINC_BEST_QUALITY, "best"},
                                             {40 / 127.0f, SRC_SINC_FASTEST, "fastest"},
                                             {0, SRC_LINEAR, "linear"}};

void BM_Varispeed(benchmark::State& state)
{
    const VarispeedCase& c = kVarispeedCases[state.range(0)];
    state.SetLabel(c.label);
    auto varispeed = QBLAudioProcessor::create<APLVarispeedAudioProcessor>();
    varispeed->setPlaybackRate(kSpeed);
    varispeed->setQuality(c.quality);
    runProcessor(state, varispeed);
}

struct InterleavedSupply {
    std::vector<float> buffer = std::vector<float>(size_t(kChannels) * kFrames);
    int64_t t = 0;
    static long callback(void* self, float** data)
    {
        auto* s = static_cast<InterleavedSupply*>(self);
        const float* in[kChannels];
        for (uint32_t c = 0; c < kChannels; ++c)
            in[c] = signalAt(c, s->t);
        for (uint32_t i = 0; i < kFrames; ++i)
            for (uint32_t c = 0; c < kChannels; ++c)
                s->buffer[size_t(i) * kChannels + c] = in[c][i];
        s->t += kFrames;
        *data = s->buffer.data();
        return kFrames;
    }
};

// libsamplerate as a host would call it for interleaved audio: no planar
// buffers on either side.
void BM_VarispeedEngine(benchmark::State& state)
{
    const VarispeedCase& c = kVarispeedCases[state.range(0)];
    state.SetLabel(c.label);
    InterleavedSupply supply;
    int error = 0;
    SRC_STATE* src = src_callback_new(&InterleavedSupply::callback, c.converter, int(kChannels), &error, &supply);
    if (!src) {
        state.SkipWithError("src_callback_new failed");
        return;
    }
    std::vector<float> out(size_t(kChannels) * kFrames);
    for (auto _ : state) {
        src_callback_read(src, 1.0 / kSpeed, kFrames, out.data());
        benchmark::DoNotOptimize(out[0]);
    }
    src_delete(src);
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// --- time-pitch ----------------------------------------------------------------

void BM_TimePitch(benchmark::State& state)
{
    std::shared_ptr<APLTimePitchAudioProcessor> unit;
    if (state.range(0))
        unit = QBLAudioProcessor::create<APLNewTimePitchAudioProcessor>();
    else
        unit = QBLAudioProcessor::create<APLTimePitchAudioProcessor>();
    state.SetLabel(state.range(0) ? "finer" : "faster");
    unit->setPlaybackRate(kSpeed);
    runProcessor(state, unit);
}

// Rubber Band with the units' options, fed from the table as it asks.
void BM_TimePitchEngine(benchmark::State& state)
{
    using RubberBand::RubberBandStretcher;
    const bool finer = state.range(0) != 0;
    state.SetLabel(finer ? "finer" : "faster");
    RubberBandStretcher stretcher(size_t(kRate), kChannels,
                                  RubberBandStretcher::OptionProcessRealTime
                                      | RubberBandStretcher::OptionThreadingNever
                                      | RubberBandStretcher::OptionPitchHighConsistency
                                      | (finer ? RubberBandStretcher::OptionEngineFiner
                                               : RubberBandStretcher::OptionEngineFaster),
                                  1.0 / kSpeed, 1.0);
    stretcher.setMaxProcessSize(kFrames);
    Planar in(kChannels, kFrames), out(kChannels, kFrames);
    const float* inputs[kChannels] = {in.channel(0), in.channel(1)};
    float* outputs[kChannels] = {out.channel(0), out.channel(1)};
    int64_t t = 0;
    for (auto _ : state) {
        while (stretcher.available() < int(kFrames)) {
            const auto n = uint32_t(std::clamp<size_t>(stretcher.getSamplesRequired(), 1, kFrames));
            for (uint32_t c = 0; c < kChannels; ++c)
                copySignal(in.channel(c), c, t, n);
            t += n;
            stretcher.process(inputs, n, false);
        }
        stretcher.retrieve(outputs, kFrames);
        benchmark::DoNotOptimize(out.channel(0)[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// --- parametric EQ -------------------------------------------------------------

void BM_ParametricEQ(benchmark::State& state)
{
    auto eq = QBLAudioProcessor::create<APLParametricEQAudioProcessor>();
    eq->setValue(QVariant(1000.0), "frequency");
    eq->setValue(QVariant(1.0), "bandwidth");
    eq->setValue(QVariant(6.0), "gain");
    runProcessor(state, eq);
}

// libsox's equalizer 1000 1o 6: one flow per channel on interleaved 32-bit
// integer samples, as its effects chain runs it, the input converted from
// the table each block as sox's reader would.
void BM_SoxEqualizer(benchmark::State& state)
{
    static const bool initialized = sox_init() == SOX_SUCCESS;
    if (!initialized) {
        state.SkipWithError("sox_init failed");
        return;
    }
    const sox_effect_handler_t* handler = sox_find_effect("equalizer");
    std::vector<sox_effect_t*> effects;
    for (uint32_t f = 0; f < kChannels; ++f) {
        sox_effect_t* e = sox_create_effect(handler);
        char* argv[] = {const_cast<char*>("1000"), const_cast<char*>("1o"), const_cast<char*>("6")};
        if (sox_effect_options(e, 3, argv) != SOX_SUCCESS) {
            state.SkipWithError("options refused");
            return;
        }
        e->in_signal.rate = kRate;
        e->in_signal.channels = 1;
        e->in_signal.precision = 32;
        e->out_signal = e->in_signal;
        e->flows = kChannels;
        e->flow = f;
        if (e->handler.start(e) != SOX_SUCCESS) {
            state.SkipWithError("start failed");
            return;
        }
        effects.push_back(e);
    }
    std::vector<std::vector<sox_sample_t>> in(kChannels, std::vector<sox_sample_t>(kFrames));
    std::vector<std::vector<sox_sample_t>> out(kChannels, std::vector<sox_sample_t>(kFrames));
    int64_t t = 0;
    for (auto _ : state) {
        for (uint32_t f = 0; f < kChannels; ++f) {
            const float* x = signalAt(f, t);
            for (uint32_t i = 0; i < kFrames; ++i)
                in[f][i] = sox_sample_t(x[i] * 2147483647.0f * 0.5f);
            size_t isamp = kFrames, osamp = kFrames;
            effects[f]->handler.flow(effects[f], in[f].data(), out[f].data(), &isamp, &osamp);
        }
        t += kFrames;
        benchmark::DoNotOptimize(out[0][0]);
    }
    for (sox_effect_t* e : effects) {
        e->flows = 1;
        sox_delete_effect(e);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

}  // namespace

QBL_REGISTER_CLASS(BenchSignalSource, QBLAudioProcessor);
QBL_REGISTER_CLASS(BenchPassThrough, QBLAudioProcessor);

BENCHMARK(BM_HostedTestPlugin);
BENCHMARK(BM_TestPluginUnit);
BENCHMARK(BM_GraphPassThrough);
BENCHMARK(BM_TestPluginDirect);
BENCHMARK(BM_Converter)->DenseRange(0, 1);
BENCHMARK(BM_ConverterEngine)->DenseRange(0, 1);
BENCHMARK(BM_SoxrVHQ);
BENCHMARK(BM_Varispeed)->DenseRange(0, 2);
BENCHMARK(BM_VarispeedEngine)->DenseRange(0, 2);
BENCHMARK(BM_TimePitch)->DenseRange(0, 1);
BENCHMARK(BM_TimePitchEngine)->DenseRange(0, 1);
BENCHMARK(BM_ParametricEQ);
BENCHMARK(BM_SoxEqualizer);

int main(int argc, char** argv)
{
#ifdef SONAVEL_BENCH_LV2_DIR
    setenv("LV2_PATH", SONAVEL_BENCH_LV2_DIR, 0);
#endif
    if (argc >= 2 && std::strcmp(argv[1], "--lv2-ratio") == 0) {
        QCoreApplication app(argc, argv);
        return lv2Ratio(argc >= 3 ? std::max(7, std::atoi(argv[2])) : 15);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--lv2-finite") == 0) {
        QCoreApplication app(argc, argv);
        return lv2Finite(argc >= 3 ? std::max(7, std::atoi(argv[2])) : 15);
    }
    return runBenchmarks(argc, argv);
}
