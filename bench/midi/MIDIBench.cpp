// Messages per second of our input assembler (one message object each) and
// of alsa-lib's snd_midi_event_encode_byte (one sequencer event each) over
// the same 10 MB stream: notes, controllers, pitch wheel, clocks between
// messages, and system exclusive messages of up to 200 bytes.

#include "platform/midi/SequencerEventCoding.h"
#include "project/core/QBLMIDIInputAssembler.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

const std::vector<uint8_t>& stream()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> s;
        std::mt19937 random(1);
        const auto pick = [&](unsigned n) { return uint8_t(random() % n); };
        while (s.size() < 10'000'000) {
            const unsigned kind = pick(100);
            if (kind < 50) {
                s.insert(s.end(), {uint8_t(0x90 | pick(16)), pick(128), pick(128)});
            } else if (kind < 70) {
                s.insert(s.end(), {uint8_t(0xB0 | pick(16)), pick(128), pick(128)});
            } else if (kind < 80) {
                s.insert(s.end(), {uint8_t(0xE0 | pick(16)), pick(128), pick(128)});
            } else if (kind < 98) {
                s.push_back(0xF8);
            } else {
                s.push_back(0xF0);
                const unsigned n = pick(200);
                for (unsigned i = 0; i < n; ++i)
                    s.push_back(pick(128));
                s.push_back(0xF7);
            }
        }
        return s;
    }();
    return bytes;
}

// Packets as an ALSA client hands them over: a few hundred bytes each.
void ourAssembler(benchmark::State& state)
{
    const auto& s = stream();
    size_t messages = 0;
    for (auto _ : state) {
        QBLMIDIInputAssembler assembler;
        for (size_t i = 0; i < s.size(); i += 256)
            assembler.input(s.data() + i, std::min<size_t>(256, s.size() - i), 1,
                            [&](const QBLMIDIMessageRef& m) { messages += m ? 1 : 0; });
    }
    state.counters["messages/s"] = benchmark::Counter(double(messages), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}
BENCHMARK(ourAssembler)->Unit(benchmark::kMillisecond);

void alsaEncodeByte(benchmark::State& state)
{
    const auto& s = stream();
    size_t messages = 0;
    snd_midi_event_t* encoder = nullptr;
    snd_midi_event_new(1024, &encoder);
    for (auto _ : state) {
        snd_midi_event_reset_encode(encoder);
        for (const uint8_t b : s) {
            snd_seq_event_t event;
            if (snd_midi_event_encode_byte(encoder, b, &event) == 1)
                ++messages;
        }
        benchmark::DoNotOptimize(messages);
    }
    snd_midi_event_free(encoder);
    state.counters["messages/s"] = benchmark::Counter(double(messages), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}
BENCHMARK(alsaEncodeByte)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
