/*
 * Tests the shell that wraps a DSP class and handles parameter changes, the on/off fade, latency
 * and buffer layouts. FakeDSP stands in for a real effect, writing a constant or copying its
 * input, so what the shell adds can be read straight from the output. It also records what the
 * shell passed to it, and the tests reach it through shell.dsp(). The Shell fixture keeps its
 * state between runs, so the order of the runs within a test matters.
 */
#include "plugin-builder/externals/AudioHelpers/PluginShell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct FakeResults {
    int blocks;
};

// Either passes its input through or writes a constant, with a settable latency.
class FakeDSP : public TNZAbstractDSP<FakeResults> {
public:
    static const float kDefaults[2];
    // Static because the shell creates the DSP and the fixture's constructor already calls init. A
    // test has to set it before building a Shell, and put it back to 0 so later tests do not
    // inherit it.
    static inline unsigned latency = 0;

    FakeDSP() : TNZAbstractDSP<FakeResults>(kDefaults) {}
    void init(unsigned maxFrames, double rate, unsigned in, unsigned out, unsigned sc, unsigned os) override
    {
        // The base class is set up first, and the latency is stored afterwards so that the base
        // init cannot overwrite it.
        TNZAbstractDSP::init(maxFrames, rate, in, out, sc, os);
        m_maxLatency = latency;
    }
    void process(TNZAudioBuffer<float>* in, TNZAudioBuffer<float>* out, TNZAudioBuffer<float>*, unsigned frames,
                 const AudioTimeStamp*, bool) override
    {
        // The flags are replaced on each call, so they describe only the latest block, or the
        // latest piece when a long block is split.
        for (int i = 0; i < 2; ++i)
            changed[i] = parameterChanged(i);
        firstOutput = out->mData[0];
        for (unsigned c = 0; c < out->mNumCh; ++c)
            for (unsigned i = 0; i < frames; ++i)
                out->mData[c][i] = passThrough ? in->mData[c][i] : 0.5f;
        ++m_results.blocks;
    }
    float coerceParameterValue(int, float value) override { return value; }
    int parameterCount() override { return 2; }

    bool changed[2] = {false, false};
    bool passThrough = false;
    float* firstOutput = nullptr;
};
// Parameter 0 is the master switch and starts on; parameter 1 starts at 0.25, the value the first
// test sets again to show that an equal value is not a change.
const float FakeDSP::kDefaults[2] = {1.0f, 0.25f};

struct Shell {
    TNZPublicDSP<FakeDSP> shell;
    unsigned maxFrames;
    explicit Shell(unsigned maxFrames = 441, unsigned channels = 1) : maxFrames(maxFrames)
    {
        shell.init(maxFrames, 44100, channels, channels, 0);
    }
    // Runs `frames` of mono input in blocks of maxFrames and returns the output.
    std::vector<float> run(const std::vector<float>& input)
    {
        std::vector<float> in = input, out(input.size());
        TNZAudioBuffer<float> inView(1), outView(1);
        for (size_t pos = 0; pos < in.size(); pos += maxFrames) {
            const unsigned n = unsigned(std::min<size_t>(maxFrames, in.size() - pos));
            inView.mData[0] = in.data() + pos;
            outView.mData[0] = out.data() + pos;
            shell.process(&inView, &outView, n, nullptr, false);
        }
        inView.mData[0] = outView.mData[0] = nullptr;
        return out;
    }
};

} // namespace

TEST(PluginShell, ParameterChangesAreReportedForOneBlock)
{
    Shell s;
    FakeDSP* dsp = s.shell.dsp();
    // An input of 441 samples is exactly one block at the default size, so each run here makes one
    // process call. That is why the block count at the end is 5.
    s.run(std::vector<float>(441));
    EXPECT_TRUE(dsp->changed[0] && dsp->changed[1]);  // the first block reports everything
    s.run(std::vector<float>(441));
    EXPECT_FALSE(dsp->changed[0] || dsp->changed[1]);

    s.shell.setParameter(1, 0.25f, true);  // same value: nothing, even with force
    s.run(std::vector<float>(441));
    EXPECT_FALSE(dsp->changed[1]);

    s.shell.setParameter(1, 0.5f, false);
    s.run(std::vector<float>(441));
    EXPECT_TRUE(dsp->changed[1]);
    s.run(std::vector<float>(441));
    EXPECT_FALSE(dsp->changed[1]);
    EXPECT_EQ(s.shell.getParameter(1), 0.5f);
    EXPECT_EQ(s.shell.getResults().blocks, 5);
}

TEST(PluginShell, MasterOffFadesToTheDryInputAndBack)
{
    Shell s;
    const std::vector<float> silence(441);  // dry input 0, processed output 0.5
    // With the master on from the start, processed audio is there from the first sample, with no
    // fade in.
    EXPECT_EQ(s.run(silence)[0], 0.5f);

    s.shell.setParameter(0, 0.0f, false);
    const std::vector<float> fade = s.run(std::vector<float>(4410));
    // A full swing takes 50 ms (2205 samples) along a curve that starts and ends flat.
    EXPECT_NEAR(fade[0], 0.5f, 1e-3);
    // Halfway through the 2205 samples the mix of 0.5 processed and 0 dry is 0.25. The fade spans
    // five blocks of 441, so its position has to carry over from one block to the next.
    EXPECT_NEAR(fade[1102], 0.25f, 1e-3);
    for (size_t i = 1; i < 2205; ++i)
        ASSERT_LE(fade[i], fade[i - 1]) << i;
    EXPECT_EQ(fade[2204], 0.0f);
    EXPECT_EQ(fade[4409], 0.0f);
    // The DSP is still active after the fade; reaching dry output and settling off are separate
    // steps.
    EXPECT_EQ(s.shell.onOff()->state(), TNZOnOff::Active);

    // Five seconds of processed frames after the change, it settles off.
    s.run(std::vector<float>(44100 * 5));
    EXPECT_EQ(s.shell.onOff()->state(), TNZOnOff::SettledOff);

    // Turning the master on from the settled state first gives one block of dry output. The fade
    // up then starts at sample 441 and reaches 0.5 at 2646.
    s.shell.setParameter(0, 1.0f, false);
    const std::vector<float> back = s.run(std::vector<float>(4410));
    for (size_t i = 0; i < 441; ++i)
        ASSERT_EQ(back[i], 0.0f) << i;  // one block still dry
    EXPECT_GT(back[441 + 1102], 0.2f);
    EXPECT_EQ(back[441 + 2205], 0.5f);
}

TEST(PluginShell, DryPathIsDelayedByTheLatency)
{
    FakeDSP::latency = 64;
    Shell s(256);
    // The shell has already read the latency in its constructor, so clearing the static value here
    // does not affect s.
    FakeDSP::latency = 0;
    EXPECT_EQ(s.shell.getLatencyInSamps(), 64u);
    s.shell.setParameter(0, 0.0f, false);
    std::vector<float> ramp(44100);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i % 1000) / 1000.0f;
    // The comparison starts at 4410, twice the length of a full fade, when only the dry path is
    // left. The ramp repeats every 1000 samples, so a wrong delay cannot match: sample 4410 must
    // equal ramp[4346], 0.346.
    const std::vector<float> out = s.run(ramp);
    for (size_t i = 4410; i < ramp.size(); ++i)
        ASSERT_EQ(out[i], ramp[i - 64]) << i;
}

TEST(PluginShell, BufferListsAndLongBlocks)
{
    Shell s(256, 2);
    s.shell.dsp()->passThrough = true;

    // One interleaved stereo buffer in, two planar buffers out (the caller's own).
    const unsigned frames = 1000;  // longer than the maximum: processed in pieces
    std::vector<float> interleaved(2 * frames), left(frames), right(frames);
    for (unsigned i = 0; i < frames; ++i) {
        interleaved[2 * i] = float(i);
        interleaved[2 * i + 1] = -float(i);
    }
    // AudioBufferList already contains room for one AudioBuffer, so the single interleaved buffer
    // needs no more and the two planar ones need one extra.
    std::vector<char> inStorage(sizeof(AudioBufferList)), outStorage(sizeof(AudioBufferList) + sizeof(AudioBuffer));
    auto* in = reinterpret_cast<AudioBufferList*>(inStorage.data());
    in->mNumberBuffers = 1;
    in->mBuffers[0] = AudioBuffer{2, unsigned(interleaved.size() * sizeof(float)), interleaved.data()};
    auto* out = reinterpret_cast<AudioBufferList*>(outStorage.data());
    out->mNumberBuffers = 2;
    *audioBufferAt(out, 0) = AudioBuffer{1, frames * 4, left.data()};
    *audioBufferAt(out, 1) = AudioBuffer{1, frames * 4, right.data()};

    // With a maximum of 256, the 1000 frames are split into three pieces of 256 and a last one of
    // 232 that starts at frame 768. Opposite signs on the two channels reveal a swap while the
    // interleaved input is separated.
    s.shell.process(in, out, frames, nullptr, false);
    for (unsigned i = 0; i < frames; ++i) {
        ASSERT_EQ(left[i], float(i)) << i;
        ASSERT_EQ(right[i], -float(i)) << i;
    }
    EXPECT_EQ(s.shell.dsp()->firstOutput, left.data() + 768);  // the last piece wrote straight into the caller's buffer
}
