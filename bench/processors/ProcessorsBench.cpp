// Each case processes stereo 48 kHz audio in 512-frame blocks; the rate is
// reported as frames per second. Our processors run in a graph (source ->
// processor -> head); the source copies the same fresh block in each time,
// so the cost is the processor's plus the graph's and a copy (the direct
// engines copy their input in too). libsox's effects run their flow
// functions directly on interleaved 32-bit samples, one flow per channel
// where the effect works channel by channel, as its effects chain does.

#include "bench/support/BenchSupport.h"
#include "platform/foundation/IndexSet.h"
#include "project/core/QBLAudioAutomation.h"
#include "project/core/QBLAudioConnection.h"
#include "platform/vector/AudioBufferList.h"
#include "project/arrangement/QBLMappedAudioAutomation.h"
#include "plugin-builder/EarbridgeFramework/EarbridgePublic.h"
#include "project/processors/CrossfeedAudioProcessor.h"
#include "project/processors/QBLDynamicsAudioProcessor.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "project/processors/QBLPitchDetectorAudioProcessor.h"
#include "project/processors/SumChannelsAudioProcessor.h"
#include "project/processors/TNZDitherAudioProcessor.h"
#include "project/processors/TNZDitherEngine.h"
#include "tests/project/core/GraphTestSupport.h"

#include <aubio/aubio.h>
#include <bs2b/bs2b.h>
#include <sox.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Times audio processors on one fixed stereo block, and sets library effects and bare engines
// beside them on like input. Processor cases build their object and hand it to runProcessor, which
// wires the graph, initializes it and pulls one block per iteration; libsox cases go through
// runSox, which prepares the effect's flows before timing only their flow calls. The engine,
// libbs2b and aubio cases call their code directly and refill their input from sourceBlock() in
// each iteration. Each case reports the frames it handled as items, so cases with different block
// lengths compare by rate.
constexpr double kRate = 48000;
constexpr uint64_t kFrames = 512;

// The same stereo block every time, as a table of frames.
const std::vector<float>& sourceBlock()
{
    // Built on the first call and shared by later ones, so the sines are not computed again in the
    // timed loops.
    static const std::vector<float> block = [] {
        std::vector<float> b(2 * kFrames);
        // Channel after channel, not interleaved: channel c starts at c * 512, so the second
        // channel's frame 3 is element 515. The second channel is one radian ahead of the first,
        // which keeps the two different and gives the mid/side cases a side signal that is not
        // zero.
        for (uint64_t c = 0; c < 2; ++c)
            for (uint64_t k = 0; k < kFrames; ++k)
                b[c * kFrames + k] = float(std::sin(0.01 * double(k) + double(c))) * 0.5f;
        return b;
    }();
    return block;
}

// Copies a fresh block into the pulled buffer, so that no processor works
// on its own previous output (which would decay towards denormals).
class BenchSource : public QBLAudioProcessor {
public:
    QBL_CLASS(BenchSource)
    bool initializeForRender(QBLErrorRef* = nullptr) override { return true; }
    // Bus and stream info are ignored, so the block is the same whatever the sample time, even
    // after runProcessor sets the time back.
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo&) override
    {
        const std::vector<float>& block = sourceBlock();
        // Both limits keep the copy inside the source block and the pulled buffer. Channels past
        // the second and frames past 512 are left as they were; the 4 is the size of a float.
        for (uint64_t c = 0; c < std::min<uint64_t>(buffer.numberOfChannels(), 2); ++c)
            std::memcpy(buffer.channel(c), block.data() + c * kFrames, std::min(buffer.frames(), kFrames) * 4);
    }
};

// A gain automation as a user draws one: the product's automation class, a
// segmented map of eleven points across 10 s between -30 and 0 dB (a
// breakpoint each second). The benches play those 10 s over and over.
constexpr int64_t kAutomatedFrames = int64_t(10 * kRate);

std::shared_ptr<QBLAudioAutomation> gainAutomation()
{
    auto automation = std::make_shared<QBLMappedAudioAutomation>();
    automation->setParameterKey(QStringLiteral("gain"));
    automation->setLocation(0);
    automation->setLength(double(kAutomatedFrames) / kRate);
    automation->setMinimum(-30);
    automation->setMaximum(0);
    const auto map = automation->valueMap();
    const float levels[] = {1.0f, 0.6f, 0.8f, 0.8f, 0.2f, 0.5f, 1.0f, 0.7f, 0.9f, 0.3f, 0.6f};
    const qsizetype count = std::size(levels);
    // The count comes first, because the loop below fetches the points by index and sets them in
    // place.
    map->setCountOfControlPoints(count);
    // Positions are fractions of the automation's length, not seconds: point 3 is at 3/10 = 0.3,
    // which is 3 s into the 10 s. Dividing by count - 1 puts the last point at exactly 1.
    for (qsizetype i = 0; i < count; ++i)
        map->objectInControlPointsAtIndex(i)->setPoint({double(i) / double(count - 1), levels[i]});
    return automation;
}

// Joins the first output bus of `up` to the first input bus of `down`. The same connection object
// goes to both buses, which is what links them; the stream is given it before either end is
// attached.
void connect(QBLAudioStream& stream, QBLAudioProcessor& up, QBLAudioProcessor& down)
{
    auto c = std::make_shared<QBLAudioConnection>();
    stream.addConnectionsObject(c);
    stream.connectOutputBus(up.outputBuses().at(0), c);
    stream.connectInputBus(down.inputBuses().at(0), c);
}

// The processor must be new to any stream and have its settings made; this adds it to a stream of
// its own. With `realtime` false the head's render info is marked as not realtime, which is the
// one difference between BM_FaderAutomation and BM_FaderAutomationExact.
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
    // The graph is complete, head included, before it is initialized; a failure there ends the
    // case without timing anything.
    stream->setRenderHeadProcessor(head);
    if (!stream->initialize()) {
        state.SkipWithError("initialization failed");
        return;
    }
    head->info().setRealtime(realtime);
    // Null for anything but a fader, so the other processors skip the ramp step in the loop. The
    // automated fader cases take it too.
    auto* fader = dynamic_cast<QBLFaderAudioProcessor*>(processor.get());
    int n = 0;
    for (auto _ : state) {
        // The value differs from the previous block's each time: 0.5 on odd iterations, 0.7 on
        // even ones. A constant value would leave nothing to ramp.
        if (fader)
            fader->setScalar(++n % 2 ? 0.5f : 0.7f);  // every block a ramp
        // The span is 480000 frames, or 937.5 blocks, so the block starting at 479744 runs 256
        // frames past the end before the time returns to 0. Without the reset a long run would
        // mostly measure the time after the last breakpoint.
        if (head->info().sampleTime() >= kAutomatedFrames)  // the automated span again
            head->info().setSampleTime(0);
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
    fader->insertAutomations({gainAutomation()}, IndexSet{0});
    runProcessor(state, fader);
}

void BM_FaderAutomationExact(benchmark::State& state)
{
    auto fader = QBLAudioProcessor::create<QBLFaderAudioProcessor>();
    fader->insertAutomations({gainAutomation()}, IndexSet{0});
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
void runSox(benchmark::State& state, const char* name, std::vector<const char*> options, unsigned outPrecision = 32)
{
    // Run once per process, with the result kept: if it fails, each libsox case is skipped, not
    // only the first.
    static const bool initialized = sox_init() == SOX_SUCCESS;
    if (!initialized) {
        state.SkipWithError("sox_init failed");
        return;
    }
    const sox_effect_handler_t* handler = sox_find_effect(name);
    const bool multichannel = handler->flags & SOX_EFF_MCHAN;
    // A multichannel effect gets one flow of two interleaved channels; another gets two flows of
    // one channel each. Either way an iteration handles the same 512 stereo frames.
    const unsigned channels = 2, flows = multichannel ? 1 : channels, perFlow = channels / flows;
    std::vector<sox_effect_t*> effects;
    for (unsigned f = 0; f < flows; ++f) {
        sox_effect_t* e = sox_create_effect(handler);
        std::vector<char*> argv;
        for (const char* o : options)
            argv.push_back(const_cast<char*>(o));
        // The array holds the options alone, without the effect's name in front.
        if (sox_effect_options(e, int(argv.size()), argv.data()) != SOX_SUCCESS) {
            state.SkipWithError("options refused");
            return;
        }
        // The signal formats must be in place before start, which reads them to set the effect up.
        // Output precision stays at 32 bits except for the dither case, which asks for 16 so that
        // there are bits to drop.
        e->in_signal.rate = kRate;
        e->in_signal.channels = perFlow;
        e->in_signal.precision = 32;
        e->out_signal = e->in_signal;
        e->out_signal.precision = outPrecision;
        e->flows = flows;
        e->flow = f;
        // Any result but success ends the case, including the one by which an effect says it has
        // nothing to do and would be left out of a chain.
        if (e->handler.start(e) != SOX_SUCCESS) {
            state.SkipWithError("start failed");
            return;
        }
        effects.push_back(e);
    }
    // Read after start, since an effect such as remix sets its own number of output channels
    // there.
    const unsigned outPerFlow = effects[0]->out_signal.channels;
    std::vector<std::vector<sox_sample_t>> in(flows, std::vector<sox_sample_t>(kFrames * perFlow));
    std::vector<std::vector<sox_sample_t>> out(flows, std::vector<sox_sample_t>(kFrames * std::max(outPerFlow, perFlow)));
    // The peak of 1e9 is about 0.47 of the 32-bit full scale, near the 0.5 peak of sourceBlock().
    for (unsigned f = 0; f < flows; ++f)
        for (size_t i = 0; i < in[f].size(); ++i)
            in[f][i] = sox_sample_t(std::sin(0.01 * double(i) + f) * 1e9);
    for (auto _ : state) {
        for (unsigned f = 0; f < flows; ++f) {
            // Counted in samples over all channels of the flow, 1024 for two channels. Flow
            // overwrites both with what it consumed and produced, so they are set anew for each
            // call. The input is only read, so it needs no fresh copy.
            size_t isamp = kFrames * perFlow, osamp = kFrames * outPerFlow;
            effects[f]->handler.flow(effects[f], in[f].data(), out[f].data(), &isamp, &osamp);
        }
        benchmark::DoNotOptimize(out[0][0]);
    }
    for (sox_effect_t* e : effects) {
        // Each effect here was allocated alone, so a count of 2 would make the deletion read past
        // it.
        e->flows = 1;  // deletion stops flows 0 ... flows-1 as an array
        sox_delete_effect(e);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
}

void BM_Dither(benchmark::State& state)
{
    auto dither = QBLAudioProcessor::create<TNZDitherAudioProcessor>();
    dither->setNoiseShaping("high");
    runProcessor(state, dither);
}

// The bare engine on the same blocks, through its bridge.
void BM_DitherEngine(benchmark::State& state)
{
    TNZDitherEngine engine;
    if (!engine.init(unsigned(kFrames), kRate, 2)) {
        state.SkipWithError("init failed");
        return;
    }
    const float parameters[] = {1, 2, 2, 0, 4};
    for (unsigned k = 0; k < 5; ++k)
        engine.setParameter(k, parameters[k]);
    std::vector<float> samples(2 * kFrames);
    // Raw bytes, because the list's size depends on its number of buffers; here there is room for
    // two.
    std::vector<char> storage(AudioBufferListSize(2));
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    list->mNumberBuffers = 2;
    // One channel per buffer, 512 * 4 = 2048 bytes, pointing into `samples`. Refilling `samples`
    // therefore refills the list, and the vector must not be resized while the list is in use.
    for (uint32_t c = 0; c < 2; ++c)
        list->mBuffers[c] = {1, uint32_t(kFrames * sizeof(float)), samples.data() + c * kFrames};
    // Counts frames and runs on from block to block, so the engine sees one continuous stream.
    int64_t t = 0;
    for (auto _ : state) {
        std::memcpy(samples.data(), sourceBlock().data(), samples.size() * 4);
        engine.process(list, unsigned(kFrames), t);
        t += int64_t(kFrames);
        benchmark::DoNotOptimize(samples[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
}

void BM_Crossfeed(benchmark::State& state)
{
    auto crossfeed = QBLAudioProcessor::create<CrossfeedAudioProcessor>();
    crossfeed->setEnabled(true);
    crossfeed->setSpeakerAngle(30);
    crossfeed->setCrossfeedAmount(1);
    runProcessor(state, crossfeed);
}

void BM_CrossfeedEngine(benchmark::State& state)
{
    EarbridgePublic engine;
    // The rate is set before Initialize; the angle and amount match those of BM_Crossfeed, so that
    // the two cases differ by the graph around the engine.
    engine.sampleRate = float(kRate);
    engine.Initialize();
    engine.speakerAngle = 30;
    engine.crossfeedAmount = 1;
    std::vector<float> left(kFrames), right(kFrames);
    for (auto _ : state) {
        std::memcpy(left.data(), sourceBlock().data(), kFrames * 4);
        std::memcpy(right.data(), sourceBlock().data() + kFrames, kFrames * 4);
        // Input and output are the same arrays, so the engine overwrites its input and both
        // channels must be copied in again for each block.
        engine.ProcessStereo(left.data(), right.data(), left.data(), right.data(), unsigned(kFrames));
        benchmark::DoNotOptimize(left[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
}

void BM_Bs2b(benchmark::State& state)
{
    t_bs2bdp bs2b = bs2b_open();
    bs2b_set_srate(bs2b, uint32_t(kRate));
    bs2b_set_level(bs2b, BS2B_DEFAULT_CLEVEL);
    // Interleaved, as libbs2b takes it.
    std::vector<float> fresh(2 * kFrames), samples(2 * kFrames);
    // Reordered once, outside the timed loop: the second channel's frame 3 moves from element 515
    // to element 7. The loop then pays only for a plain copy, needed because the crossfeed works
    // in place.
    for (size_t k = 0; k < kFrames; ++k)
        for (size_t c = 0; c < 2; ++c)
            fresh[2 * k + c] = sourceBlock()[c * kFrames + k];
    for (auto _ : state) {
        std::memcpy(samples.data(), fresh.data(), samples.size() * 4);
        bs2b_cross_feed_f(bs2b, samples.data(), int(kFrames));
        benchmark::DoNotOptimize(samples[0]);
    }
    bs2b_close(bs2b);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
}

void BM_Dynamics(benchmark::State& state)
{
    runProcessor(state, QBLAudioProcessor::processorWithSettings({{"class", "QBLDynamicsAudioProcessor"},
                                                                  {"compressionEnabled", true},
                                                                  {"compressionSlope", 3}}));
}

void BM_PitchDetector(benchmark::State& state)
{
    runProcessor(state, QBLAudioProcessor::create<QBLPitchDetectorAudioProcessor>());
}

// aubio's yinfft with a 2048 window at hop 1024 on the first channel (as the
// detector analyses), fed in hops of the detector's frames: its source's
// block twice, copied in each time as the detector's source copies it.
void BM_AubioYinfft(benchmark::State& state)
{
    aubio_pitch_t* pitch = new_aubio_pitch("yinfft", 2048, 1024, uint_t(kRate));
    fvec_t* in = new_fvec(1024);
    fvec_t* out = new_fvec(1);
    // The copies below move raw floats, which would be garbage in an aubio built with double
    // samples; such a build stops here.
    static_assert(sizeof(smpl_t) == sizeof(float));
    for (auto _ : state) {
        std::memcpy(in->data, sourceBlock().data(), kFrames * sizeof(smpl_t));
        std::memcpy(in->data + kFrames, sourceBlock().data(), kFrames * sizeof(smpl_t));
        aubio_pitch_do(pitch, in, out);
        benchmark::DoNotOptimize(out->data[0]);
    }
    del_fvec(out);
    del_fvec(in);
    del_aubio_pitch(pitch);
    // One hop is two blocks, so 1024 frames are counted per iteration, not 512, and the rate stays
    // comparable with BM_PitchDetector.
    state.SetItemsProcessed(int64_t(state.iterations()) * 1024);
}

void BM_SoxVol(benchmark::State& state) { runSox(state, "vol", {"0.5"}); }
void BM_SoxHighpass(benchmark::State& state) { runSox(state, "highpass", {"-1", "20"}); }
// The first output is half the sum and the second half the difference: 0.4 and 0.2 give 0.3 and
// 0.1.
void BM_SoxRemixMidSide(benchmark::State& state) { runSox(state, "remix", {"-m", "1v0.5,2v0.5", "1v0.5,2v-0.5"}); }
// The "0" makes a silent second output, so the effect still writes two channels.
void BM_SoxRemixSum(benchmark::State& state) { runSox(state, "remix", {"-m", "1v0.5,2v0.5", "0"}); }
void BM_SoxDitherShaped(benchmark::State& state) { runSox(state, "dither", {"-s"}, 16); }
// Levels up to -12 dB pass unchanged; above that, 12 dB of input becomes 6 dB of output, a ratio
// of 2:1, with a 6 dB soft knee.
void BM_SoxCompand(benchmark::State& state) { runSox(state, "compand", {"0.01,0.1", "6:-70,-70,-12,-12,0,-6"}); }

}  // namespace

QBL_REGISTER_CLASS(BenchSource, QBLAudioProcessor);

// A reported time is for one iteration, which for a 512-frame case is about 10.7 ms of audio.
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
BENCHMARK(BM_Dither);
BENCHMARK(BM_DitherEngine);
BENCHMARK(BM_SoxDitherShaped);
BENCHMARK(BM_Crossfeed);
BENCHMARK(BM_CrossfeedEngine);
BENCHMARK(BM_Bs2b);
BENCHMARK(BM_Dynamics);
BENCHMARK(BM_SoxCompand);
BENCHMARK(BM_PitchDetector);
BENCHMARK(BM_AubioYinfft);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
