// Pulls a graph of 64 processors (routers, delays, mixers; stereo, 512-frame
// blocks) and reports the time per block and per processor per block,
// beside the same copies, delays and sums written as plain loops over the
// same blocks (the floor the graph's own cost stands on; both give the
// same samples).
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

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// The same signal path is run twice: as a QBLAudioStream built from graphDescription() and pulled
// through BenchHead, and as the bare loops of PlainLoops. Both take their input from
// sourceSample() at a running sample time and their delays from branchDelay(), so their output can
// be compared bit for bit, which BM_PlainLoops does before it times anything. The graph needs a
// fixed order: build the stream, set the delays, initialize, then pull. warmUp() runs on either
// side ahead of the timed loop.
constexpr uint64_t blockFrames = 512;
constexpr int branches = 15;
// 15 * 4 + 3 + 1 = 64: the branches, the submixers and the final mixer. Source, splitter and head
// are left out of the count.
constexpr int graphProcessors = branches * 4 + 3 + 1;

// Runs from 1 frame for branch 0 to 519 for branch 14, so the longest delay reaches past one
// 512-frame block.
uint64_t branchDelay(int branch) { return uint64_t(37 * branch + 1); }

// A ramp from 0 to 0.996 that restarts every 997 samples. It depends on the absolute time alone,
// so graph and loops get identical floats, and as 997 is no multiple of the block length,
// successive blocks differ.
float sourceSample(int64_t time) { return float(time % 997) * 1e-3f; }

// The pulling end of the graph. Initialization fixes the format on its input connection and
// allocates the one buffer that each pull() overwrites, so a caller must read the result before
// pulling again.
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
        // Advanced after the render, because BenchSource computes its samples from this time;
        // without the step each pull would yield the same block.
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
                d[n] = sourceSample(info.sampleTime() + int64_t(n));
        }
    }
};
QBL_REGISTER_CLASS(BenchSource, QBLAudioProcessor);

// Takes extra by value and adds the two common keys to that copy; an entry already under "class"
// or "identifier" would be replaced.
QVariantMap entry(const QString& cls, const QString& id, QVariantMap extra = {})
{
    extra.insert("class", cls);
    extra.insert("identifier", id);
    return extra;
}

// Numbers the buses from 0: the prefix "split" with 15 gives split0 to split14. The connections
// refer to buses by these names, so both must be spelled alike.
QVariantList namedBuses(const QString& prefix, int count)
{
    QVariantList buses;
    for (int i = 0; i < count; ++i)
        buses.append(QVariantMap{{"identifier", QStringLiteral("%1%2").arg(prefix).arg(i)}});
    return buses;
}

QVariantMap graphDescription()
{
    // Input 0 goes to output 1 and input 1 to output 0. Both routers of a branch use it, so the
    // second undoes the first.
    const QVariantList swap{QVariantMap{{"inputChannel", 0}, {"outputChannel", 1}},
                            QVariantMap{{"inputChannel", 1}, {"outputChannel", 0}}};
    QVariantList processors{entry("BenchHead", "head", {{"isRenderHead", true}}), entry("BenchSource", "source"),
                            entry("QBLSplitterAudioProcessor", "splitter", {{"outputBuses", namedBuses("split", branches)}}),
                            entry("QBLMixerAudioProcessor", "final", {{"inputBuses", namedBuses("final", 3)}})};
    QVariantList connections{QVariantMap{{"identifier", "in"}, {"input", "source"}, {"output", "splitter"}},
                             QVariantMap{{"identifier", "out"}, {"input", "final"}, {"output", "head"}}};
    // A connection's "input" is the upstream end and its "output" the downstream one. Either may
    // name a processor or one of its buses, as in split3 -> r1_3.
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
        // Five branches share a submixer: branch 7 ends in bus sub1_2, since 7 / 5 is 1 and 7 % 5
        // is 2.
        connect("m_" + n, QStringLiteral("sub%1_%2").arg(b / 5).arg(b % 5));
    }
    return {{"processors", processors}, {"connections", connections}};
}

constexpr uint64_t kDelayRing = 48000 + blockFrames;

// Once round the delays' rings before timing: the first pass faults their
// pages in, which a short run would otherwise count as the graph's cost.
template <class Pull>
void warmUp(Pull&& pull)
{
    // With a ring of 48512 frames this makes 95 pulls, for done = 0 up to 48128. They cover 48640
    // frames, just over one full round.
    for (uint64_t done = 0; done <= kDelayRing; done += blockFrames)
        pull();
}

void BM_PullGraph(benchmark::State& state)
{
    QBLErrorRef error;
    auto stream = QBLAudioStream::withDescription(graphDescription(), &error);
    if (!stream) {
        // The error may be unset even though no stream came back, hence the fallback text.
        state.SkipWithError(error ? error->localizedDescription().toStdString().c_str() : "no stream");
        return;
    }
    for (int b = 0; b < branches; ++b)
        std::dynamic_pointer_cast<QBLDelayAudioProcessor>(stream->processorWithIdentifier(QStringLiteral("d_%1").arg(b)))
            ->setFrameDelay(branchDelay(b));
    if (!stream->initialize(&error)) {
        state.SkipWithError(error->localizedDescription().toStdString().c_str());
        return;
    }
    auto head = std::dynamic_pointer_cast<BenchHead>(stream->renderHeadProcessor());
    const auto delay = std::dynamic_pointer_cast<QBLDelayAudioProcessor>(stream->processorWithIdentifier(QStringLiteral("d_0")));
    // The comparison holds only if both sides walk through equally large rings, so the size
    // assumed in kDelayRing is checked against the real processor.
    if (!delay || delay->maximumFrameDelay() + blockFrames != kDelayRing) {
        state.SkipWithError("the delays' rings are not the size the plain loops use");
        return;
    }
    warmUp([&] { head->pull(); });
    for (auto _ : state) {
        head->pull();
        benchmark::DoNotOptimize(head->buffer->channel(0)[0]);
    }
    state.counters["processors"] = graphProcessors;
    // The rate would be processor blocks per second; kInvert turns it into seconds per processor
    // block. A graph block of 6.4 microseconds thus shows as 100 ns.
    state.counters["ns_per_processor_block"] = benchmark::Counter(
        double(state.iterations()) * graphProcessors, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(blockFrames));
}
BENCHMARK(BM_PullGraph)->Unit(benchmark::kMicrosecond);

// The graph's work without the graph: each branch copies the source with
// its channels swapped, delays it through a ring, swaps it back into its
// own block, and the blocks are summed five to a submix and the submixes
// into the output, in the mixers' order.
class PlainLoops {
public:
    // The delay's own ring: its default longest delay and a block.
    static constexpr uint64_t kRing = kDelayRing;
    // The longest delay plus one block must fit, here 512 + 519 = 1031 frames, or a write would
    // run over samples not yet read.
    static_assert(kRing >= blockFrames + 37 * (branches - 1) + 1);

    PlainLoops()
    {
        // Each ring holds both channels end to end, channel c starting at c * kRing. The zeros are
        // the silence heard until a branch's delay has passed.
        for (auto& ring : m_rings)
            ring.assign(2 * kRing, 0.0f);
    }

    // Returns a reference to m_out, which the next call overwrites.
    const std::array<std::vector<float>, 2>& pull()
    {
        for (uint64_t n = 0; n < blockFrames; ++n)
            m_source[0][n] = m_source[1][n] = sourceSample(m_time + int64_t(n));
        for (auto& channel : m_out)
            std::memset(channel.data(), 0, blockFrames * sizeof(float));
        // Frames to read before the ring's end. At cursor 48128 that is 384, and the other 128
        // come from the ring's start; at most cursors the second copy has length zero.
        const uint64_t first = std::min(blockFrames, kRing - m_cursor);
        for (int s = 0; s < 3; ++s) {
            for (auto& channel : m_sub)
                std::memset(channel.data(), 0, blockFrames * sizeof(float));
            for (int b = 5 * s; b < 5 * s + 5; ++b) {
                float* ring = m_rings[size_t(b)].data();
                // Writing runs ahead of the shared read cursor by the delay. The write has to come
                // first: with a delay of 1, 511 of the 512 frames read below were written in this
                // same pass.
                const uint64_t write = (m_cursor + branchDelay(b)) % kRing;
                const uint64_t firstWrite = std::min(blockFrames, kRing - write);
                for (int c = 0; c < 2; ++c) {
                    float* channelRing = ring + c * kRing;
                    const float* swapped = m_source[size_t(1 - c)].data();
                    std::memcpy(channelRing + write, swapped, firstWrite * sizeof(float));
                    std::memcpy(channelRing, swapped + firstWrite, (blockFrames - firstWrite) * sizeof(float));
                }
                // A loop of its own, because channel 0 reads the ring's channel 1: both ring
                // channels must be written before either is read.
                for (int c = 0; c < 2; ++c) {
                    const float* channelRing = ring + (1 - c) * kRing;
                    float* branch = m_branch[size_t(c)].data();
                    std::memcpy(branch, channelRing + m_cursor, first * sizeof(float));
                    std::memcpy(branch + first, channelRing, (blockFrames - first) * sizeof(float));
                    float* sub = m_sub[size_t(c)].data();
                    for (uint64_t n = 0; n < blockFrames; ++n)
                        sub[n] += branch[n];
                }
            }
            // Float addition depends on its order, so the branches are summed into a submix first
            // and the submixes are added one by one; a single flat sum could differ in the last
            // bits.
            for (int c = 0; c < 2; ++c)
                for (uint64_t n = 0; n < blockFrames; ++n)
                    m_out[size_t(c)][n] += m_sub[size_t(c)][n];
        }
        // Moves only after all 15 branches, which share the cursor.
        m_cursor = (m_cursor + blockFrames) % kRing;
        m_time += int64_t(blockFrames);
        return m_out;
    }

private:
    std::array<std::vector<float>, branches> m_rings;
    std::array<std::vector<float>, 2> m_source{std::vector<float>(blockFrames), std::vector<float>(blockFrames)};
    std::array<std::vector<float>, 2> m_branch{std::vector<float>(blockFrames), std::vector<float>(blockFrames)};
    std::array<std::vector<float>, 2> m_sub{std::vector<float>(blockFrames), std::vector<float>(blockFrames)};
    std::array<std::vector<float>, 2> m_out{std::vector<float>(blockFrames), std::vector<float>(blockFrames)};
    uint64_t m_cursor = 0;
    int64_t m_time = 0;
};

void BM_PlainLoops(benchmark::State& state)
{
    // Both sides must compute the same thing for the floor to mean anything.
    {
        QBLErrorRef error;
        auto stream = QBLAudioStream::withDescription(graphDescription(), &error);
        for (int b = 0; stream && b < branches; ++b)
            std::dynamic_pointer_cast<QBLDelayAudioProcessor>(stream->processorWithIdentifier(QStringLiteral("d_%1").arg(b)))
                ->setFrameDelay(branchDelay(b));
        if (!stream || !stream->initialize(&error)) {
            state.SkipWithError("no stream");
            return;
        }
        auto head = std::dynamic_pointer_cast<BenchHead>(stream->renderHeadProcessor());
        PlainLoops loops;
        // Eight blocks are 4096 frames, well past the longest delay of 519, so every branch is
        // audible in the compared output.
        for (int block = 0; block < 8; ++block) {
            head->pull();
            const auto& out = loops.pull();
            for (int c = 0; c < 2; ++c)
                if (std::memcmp(out[size_t(c)].data(), head->buffer->channel(uint64_t(c)), blockFrames * sizeof(float)) != 0) {
                    state.SkipWithError("the loops and the graph disagree");
                    return;
                }
        }
    }
    // A new instance, so the timed run does not carry on from the check's cursor and time.
    PlainLoops loops;
    warmUp([&] { loops.pull(); });
    for (auto _ : state)
        benchmark::DoNotOptimize(loops.pull()[0][0]);
    // Scaled by the same 64 as the graph's counter, so that subtracting the two leaves the graph's
    // own cost per processor.
    state.counters["ns_per_processor_block"] = benchmark::Counter(
        double(state.iterations()) * graphProcessors, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(blockFrames));
}
BENCHMARK(BM_PlainLoops)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
