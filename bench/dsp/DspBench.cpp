// Multiples of real time ("realtime" counter = seconds of audio per second).
// Each engine runs beside a peer on the same programme in the same blocks:
// the loudness meter beside libebur128, the dither beside libsox's
// `dither -s` to 16 bits, the crossfeed beside libbs2b.
#include "plugin-builder/EarbridgeFramework/EarbridgePublic.h"
#include "plugin-builder/TNZGDitherPub/TNZGDitherPub.h"
#include "plugin-builder/TNZLoudnessPub/TNZLoudnessPub.h"

#include <benchmark/benchmark.h>
#include <bs2b/bs2b.h>
#include <ebur128.h>
#include <sox.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Frames handed over per call. It is also the size given to each engine's init and the length of
// the block buffers, so no process call may carry more than this.
constexpr unsigned kBlock = 512;

// A deterministic stereo programme: filtered noise whose level changes every
// 2.5 s between -45 and -12 dBFS, generated block by block.
class Programme {
public:
    // The seed is fixed, so two instances at the same rate yield the same samples, which lets
    // separate benchmarks compare engines on equal input. All state lives in members: successive
    // next() calls continue the signal, and the block size does not change it.
    explicit Programme(double rate) : m_rate(rate) {}

    void next(float* left, float* right, unsigned frames)
    {
        for (unsigned i = 0; i < frames; ++i, ++m_frame) {
            // A new level is drawn every 120000 frames at 48 kHz (110250 at 44.1 kHz). Frame 0
            // draws one too, so the initial m_gain is never heard. uniform() gives 0 to just under
            // 1, hence a gain from about 0.0056 (-45 dB) to about 0.251 (-12 dB).
            if (m_frame % uint64_t(m_rate * 2.5) == 0)
                m_gain = std::pow(10.0, (-45.0 + 33.0 * uniform()) / 20.0);
            // One-pole low-passes whose weights add up to 1, so a state cannot leave gauss()'s
            // range of about +-3.46. With the largest gain of 0.251 a sample stays below about
            // 0.87, short of full scale.
            m_s0 = 0.7 * m_s0 + 0.3 * gauss();
            m_s1 = 0.7 * m_s1 + 0.3 * gauss();
            left[i] = float(m_gain * m_s0);
            // The right channel shares half of its signal with the left, so the two are correlated
            // but not identical, as in ordinary stereo material.
            right[i] = float(m_gain * 0.5 * (m_s0 + m_s1));
        }
    }

private:
    double uniform()
    {
        // A linear congruential generator that relies on unsigned wrap-around modulo 2^64. The low
        // bits of such a generator are the weakest, so only the top 53 are used; scaled by 2^-53
        // they fill a double's mantissa and give a value in [0, 1).
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return double(m_state >> 11) * 0x1.0p-53;
    }
    // Four uniforms add up to a mean of 2 and a variance of 4/12. Subtracting 2 and multiplying by
    // the square root of 3 gives mean 0 and variance 1: a bounded approximation of a normal
    // distribution.
    double gauss() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508; }

    double m_rate;
    uint64_t m_frame = 0;
    uint64_t m_state = 42;
    double m_gain = 0.1, m_s0 = 0, m_s1 = 0;
};

// The whole programme rendered ahead of time, so that generating it is not part of what is timed.
// It is held both as separate channels and interleaved because the engines differ in the layout
// they take.
struct StereoSignal {
    std::vector<float> left, right, interleaved;
    // The sizes of right and interleaved are read from left, which works because members are
    // initialised in declaration order; left must stay declared first.
    StereoSignal(double rate, double seconds) : left(size_t(rate * seconds)), right(left.size()), interleaved(2 * left.size())
    {
        Programme p(rate);
        p.next(left.data(), right.data(), unsigned(left.size()));
        for (size_t i = 0; i < left.size(); ++i) {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
    }

    // Copies the programme a block at a time into `blockLeft` and
    // `blockRight` (kBlock long each) and calls process(frames) on each block,
    // as a host hands audio to a plug-in.
    template <typename Process>
    void inBlocks(std::vector<float>& blockLeft, std::vector<float>& blockRight, Process&& process) const
    {
        for (size_t pos = 0; pos < left.size(); pos += kBlock) {
            // The last block may be short: 20 s at 44.1 kHz is 882000 frames, 1722 full blocks and
            // one of 336. Callers must use the count they are passed, since the rest of the
            // buffers still holds the previous block.
            const unsigned n = unsigned(std::min<size_t>(kBlock, left.size() - pos));
            // Engines process the block buffers in place, so they get copies; the signal itself is
            // shared by several benchmarks and must stay unchanged.
            std::copy(left.begin() + pos, left.begin() + pos + n, blockLeft.begin());
            std::copy(right.begin() + pos, right.begin() + pos + n, blockRight.begin());
            process(n);
        }
    }
};

// Owns the memory of a variable-length AudioBufferList, but not the audio its entries point to:
// the buffers passed to set() must outlive their use through list().
class BufferList {
public:
    // Room for the header structure plus one AudioBuffer per entry, zero-filled by the vector. The
    // count is fixed here, and set() does not check its index against it.
    explicit BufferList(unsigned buffers) : m_storage(sizeof(AudioBufferList) + buffers * sizeof(AudioBuffer))
    {
        list()->mNumberBuffers = buffers;
    }
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(m_storage.data()); }
    // Describes one mono buffer. The size is in bytes, so 512 frames become 2048 and a short block
    // of 336 becomes 1344.
    void set(unsigned i, float* data, unsigned frames)
    {
        *audioBufferAt(list(), i) = AudioBuffer{1, unsigned(frames * sizeof(float)), data};
    }

private:
    std::vector<char> m_storage;
};

// Built on the first call and then kept for the whole run. Benchmarks fetch it before their timing
// loop, so the rendering is not charged to whichever runs first.
const StereoSignal& signal48k()
{
    static const StereoSignal s(48000, 60);
    return s;
}

const StereoSignal& signal44k()
{
    static const StereoSignal s(44100, 20);
    return s;
}

// Call it after the loop, when iterations() is final. The rate flag divides the total audio by the
// measured time: 10 passes over 60 s of programme in 2 s report 300.
void setRealtime(benchmark::State& state, double seconds)
{
    state.counters["realtime"] = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Loudness(benchmark::State& state)
{
    const bool truePeak = state.range(0) != 0;
    const StereoSignal& s = signal48k();
    std::vector<float> left(kBlock), right(kBlock);
    BufferList list(2);
    for (auto _ : state) {
        // A new meter for each pass, so no measurement carries over from the one before; its init
        // and cleanup are therefore part of the time, as are ebur128_init and ebur128_destroy in
        // the peer.
        TNZLoudnessPub meter;
        meter.init(kBlock, 48000, 2, 2);
        meter.setParameter(1, truePeak ? 1.0f : 0.0f);
        s.inBlocks(left, right, [&](unsigned n) {
            list.set(0, left.data(), n);
            list.set(1, right.data(), n);
            meter.process(list.list(), list.list(), n, nullptr);
        });
        benchmark::DoNotOptimize(meter.getResults());
        meter.cleanup();
    }
    setRealtime(state, double(s.left.size()) / 48000.0);
}
BENCHMARK(BM_Loudness)->ArgName("truePeak")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Libebur128(benchmark::State& state)
{
    const bool truePeak = state.range(0) != 0;
    const StereoSignal& s = signal48k();
    for (auto _ : state) {
        // libebur128 only answers queries whose mode was requested here, so the flags must cover
        // each value read after the loop.
        ebur128_state* st = ebur128_init(2, 48000,
                                         EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_LRA |
                                             (truePeak ? EBUR128_MODE_TRUE_PEAK : EBUR128_MODE_SAMPLE_PEAK));
        for (size_t pos = 0; pos < s.left.size(); pos += kBlock) {
            const size_t n = std::min<size_t>(kBlock, s.left.size() - pos);
            // The position counts frames while the data holds two floats per frame, hence the
            // factor 2: frame 512 starts at float 1024.
            ebur128_add_frames_float(st, s.interleaved.data() + 2 * pos, n);
        }
        double integrated = 0, range = 0, peak = 0;
        ebur128_loudness_global(st, &integrated);
        ebur128_loudness_range(st, &range);
        if (truePeak)
            ebur128_true_peak(st, 0, &peak);
        else
            ebur128_sample_peak(st, 0, &peak);
        // Summing the results makes all of them observable, so the compiler cannot drop the
        // queries.
        benchmark::DoNotOptimize(integrated + range + peak);
        ebur128_destroy(&st);
    }
    setRealtime(state, double(s.left.size()) / 48000.0);
}
BENCHMARK(BM_Libebur128)->ArgName("truePeak")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 30 minutes of stereo programme through both meters; the counters are the
// differences (ours minus libebur128's) in LU.
void BM_LoudnessAgreement30Minutes(benchmark::State& state)
{
    const double rate = 48000;
    // 86400000 frames, exactly 168750 blocks, so no short block is needed. The programme is
    // generated as it goes: held as a StereoSignal it would take 16 bytes per frame, about 1.4 GB.
    // The level changes 720 times, which gives the loudness range something to measure.
    const uint64_t total = uint64_t(rate * 1800);
    for (auto _ : state) {
        TNZLoudnessPub meter;
        meter.init(kBlock, rate, 2, 2);
        ebur128_state* st = ebur128_init(2, unsigned(rate), EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_LRA);
        Programme p(rate);
        std::vector<float> left(kBlock), right(kBlock), interleaved(2 * kBlock);
        BufferList list(2);
        for (uint64_t pos = 0; pos < total; pos += kBlock) {
            p.next(left.data(), right.data(), kBlock);
            // The interleaved copy is made before meter.process, which is given the same buffers
            // for input and output; this way both meters see the same samples whatever it writes
            // there.
            for (unsigned i = 0; i < kBlock; ++i) {
                interleaved[2 * i] = left[i];
                interleaved[2 * i + 1] = right[i];
            }
            ebur128_add_frames_float(st, interleaved.data(), kBlock);
            list.set(0, left.data(), kBlock);
            list.set(1, right.data(), kBlock);
            meter.process(list.list(), list.list(), kBlock, nullptr);
        }
        double integrated = 0, shortTerm = 0, range = 0;
        ebur128_loudness_global(st, &integrated);
        // Short-term loudness covers the last 3 s only, so this compares the two meters at the end
        // of the programme, not over its length.
        ebur128_loudness_shortterm(st, &shortTerm);
        ebur128_loudness_range(st, &range);
        ebur128_destroy(&st);
        const TNZLoudnessResults r = meter.getResults();
        meter.cleanup();
        state.counters["dIntegrated"] = r.integratedLUFS - integrated;
        state.counters["dShortTerm"] = r.shortTermLUFS - shortTerm;
        state.counters["dRange"] = r.loudnessRange - range;
        state.counters["integrated"] = r.integratedLUFS;
        state.counters["range"] = r.loudnessRange;
    }
}
BENCHMARK(BM_LoudnessAgreement30Minutes)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Dither16BitShaped(benchmark::State& state)
{
    const StereoSignal& s = signal44k();
    std::vector<float> left(kBlock), right(kBlock);
    BufferList list(2);
    for (auto _ : state) {
        TNZGDitherPub dither;
        dither.init(kBlock, 44100, 2, 2);
        dither.setAllValuesForPreset(1);  // 16 bits, optimal amount and shaping
        s.inBlocks(left, right, [&](unsigned n) {
            list.set(0, left.data(), n);
            list.set(1, right.data(), n);
            dither.process(list.list(), list.list(), n, nullptr);
        });
        benchmark::DoNotOptimize(left.data());
        dither.cleanup();
    }
    setRealtime(state, double(s.left.size()) / 44100.0);
}
BENCHMARK(BM_Dither16BitShaped)->Unit(benchmark::kMillisecond);

void BM_Crossfeed(benchmark::State& state)
{
    const StereoSignal& s = signal44k();
    std::vector<float> left(kBlock), right(kBlock);
    for (auto _ : state) {
        EarbridgePublic e;
        // The sample rate is set before Initialize and the listening settings after it; keep that
        // order when adding a setting.
        e.sampleRate = 44100;
        e.Initialize();
        e.speakerAngle = 30;
        e.crossfeedAmount = 1.0f;
        e.trebleGain = 2.0f;
        e.bassGain = 1.5f;
        e.eqClipProtection = true;
        s.inBlocks(left, right, [&](unsigned n) { e.ProcessStereo(left.data(), right.data(), left.data(), right.data(), n); });
        benchmark::DoNotOptimize(left.data());
    }
    setRealtime(state, double(s.left.size()) / 44100.0);
}
BENCHMARK(BM_Crossfeed)->Unit(benchmark::kMillisecond);

// libsox's shaped dither to 16 bits, one flow per channel as its effects
// chain runs it, on 32-bit samples of the same programme in the same blocks.
void BM_SoxDitherShaped(benchmark::State& state)
{
    // Static, because the benchmark library may call this function several times while it settles
    // on an iteration count, and libsox should be initialised once.
    static const bool initialized = sox_init() == SOX_SUCCESS;
    const sox_effect_handler_t* handler = initialized ? sox_find_effect("dither") : nullptr;
    if (!handler) {
        state.SkipWithError("no libsox dither");
        return;
    }
    const StereoSignal& s = signal44k();
    std::vector<sox_sample_t> channels[2];
    // Scales to 32-bit integers outside the timed loop. The upper clamp is 1 - 2^-31, which
    // becomes 2147483647; a full 1.0 would become 2^31 and overflow, whereas -1.0 fits exactly.
    for (int c = 0; c < 2; ++c)
        for (float v : c ? s.right : s.left)
            channels[c].push_back(sox_sample_t(std::lround(std::clamp(double(v), -1.0, 0x1.fffffffcp-1) * 0x1p31)));
    std::vector<sox_sample_t> out(kBlock);
    for (auto _ : state) {
        sox_effect_t* effects[2];
        for (int c = 0; c < 2; ++c) {
            sox_effect_t* e = effects[c] = sox_create_effect(handler);
            // A writable array, since the options call takes char pointers that a string literal
            // does not convert to.
            char shaped[] = "-s";
            char* argv[] = {shaped};
            if (sox_effect_options(e, 1, argv) != SOX_SUCCESS) {
                state.SkipWithError("options refused");
                return;
            }
            // No effects chain is built, so the signal formats it would fill in are set by hand
            // before start. The output copies the input format first and then lowers its precision
            // from 32 to 16, which is the reduction to be dithered.
            e->in_signal.rate = 44100;
            e->in_signal.channels = 1;
            e->in_signal.precision = 32;
            e->out_signal = e->in_signal;
            e->out_signal.precision = 16;
            e->flows = 2;
            e->flow = size_t(c);
            if (e->handler.start(e) != SOX_SUCCESS) {
                state.SkipWithError("start failed");
                return;
            }
        }
        for (size_t pos = 0; pos < s.left.size(); pos += kBlock) {
            const size_t n = std::min<size_t>(kBlock, s.left.size() - pos);
            for (int c = 0; c < 2; ++c) {
                // Both counts are in-out arguments: flow replaces them with what it consumed and
                // produced, so they are set again for each call.
                size_t isamp = n, osamp = n;
                effects[c]->handler.flow(effects[c], channels[c].data() + pos, out.data(), &isamp, &osamp);
            }
            benchmark::DoNotOptimize(out.data());
        }
        for (sox_effect_t* e : effects) {
            e->flows = 1;  // deletion stops flows 0 ... flows-1 as an array
            sox_delete_effect(e);
        }
    }
    setRealtime(state, double(s.left.size()) / 44100.0);
}
BENCHMARK(BM_SoxDitherShaped)->Unit(benchmark::kMillisecond);

// libbs2b at its default level on interleaved blocks (as it takes them) of
// the same programme.
void BM_Bs2b(benchmark::State& state)
{
    const StereoSignal& s = signal44k();
    std::vector<float> block(2 * kBlock);
    for (auto _ : state) {
        t_bs2bdp bs2b = bs2b_open();
        bs2b_set_srate(bs2b, 44100);
        bs2b_set_level(bs2b, BS2B_DEFAULT_CLEVEL);
        for (size_t pos = 0; pos < s.left.size(); pos += kBlock) {
            const size_t n = std::min<size_t>(kBlock, s.left.size() - pos);
            // The cross-feed overwrites its buffer, so it works on a copy. It takes a count of
            // stereo pairs, not floats: the last block copies 672 floats and passes 336.
            std::copy(s.interleaved.begin() + 2 * pos, s.interleaved.begin() + 2 * (pos + n), block.begin());
            bs2b_cross_feed_f(bs2b, block.data(), int(n));
            benchmark::DoNotOptimize(block.data());
        }
        bs2b_close(bs2b);
    }
    setRealtime(state, double(s.left.size()) / 44100.0);
}
BENCHMARK(BM_Bs2b)->Unit(benchmark::kMillisecond);

} // namespace

// Expands to main(), so it has to stand outside the anonymous namespace.
BENCHMARK_MAIN();
