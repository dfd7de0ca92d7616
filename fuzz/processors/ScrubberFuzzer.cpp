// The scrubber driven by arbitrary input: style, maximum rate, start
// location, then steps of a rate (any 64-bit pattern: NaN and infinities
// included), a block length and switches on and off, rendered from a small
// source through the same entry points the stream uses.

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStreamRenderInfo.h"
#include "project/core/QBLBufferList.h"
#include "project/processors/ScrubberAudioProcessor.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Takes the next value off the front of the input and moves both the pointer and the size past it.
// With fewer bytes left than T needs, the rest of the value stays zero, and with none left the
// result is zero. The copy goes through memcpy, so data need not be aligned for T.
template <class T>
T take(const uint8_t*& data, size_t& size)
{
    T v{};
    const size_t n = std::min(sizeof v, size);
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
}

// Its samples depend only on the sample time in info and the channel, and stay within -1 to 1, so
// a non-finite sample in the output did not start here.
class FuzzSource : public QBLAudioProcessor {
public:
    QBL_CLASS(FuzzSource)
    bool initializeForRender(QBLErrorRef* = nullptr) override { return true; }
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info) override
    {
        for (uint64_t c = 0; c < buffer.numberOfChannels(); ++c)
            for (uint64_t i = 0; i < buffer.frames(); ++i)
                buffer.channel(c)[i] = float(std::sin(0.01 * double(info.sampleTime() + int64_t(i)) + double(c)));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr uint64_t kChannels = 2;
    constexpr uint64_t kMaxFrames = 512;
    auto source = QBLAudioProcessor::create<FuzzSource>();
    auto scrubber = QBLAudioProcessor::create<ScrubberAudioProcessor>();
    auto input = std::make_shared<QBLAudioConnection>();
    auto output = std::make_shared<QBLAudioConnection>();
    input->setInput(source->outputBuses().front());
    input->setOutput(scrubber->inputBuses().front());
    source->outputBus()->setConnection(input);
    scrubber->inputBus()->setConnection(input);
    scrubber->outputBus()->setConnection(output);
    // An exhausted input picks index 0, 44100.
    const double rates[] = {44100, 48000, 8000, 96000};
    output->setSampleRate(rates[take<uint8_t>(data, size) % 4]);
    output->setNumberOfChannels(kChannels);
    output->setMaxFrames(kMaxFrames);
    input->setActive(true);
    if (!scrubber->initializeForRender())
        return 0;
    auto buffer = QBLAudioBufferList::withChannels(kChannels, kMaxFrames);
    QBLAudioStreamRenderInfo info;
    info.setRunning(true);
    info.setRealtime(true);

    scrubber->setStyle(take<uint8_t>(data, size) % 4);
    // Sixteen bits over 256 give 0 to just under 256 in steps of 1/256: 384 becomes 1.5.
    scrubber->setMaximumRate(double(take<uint16_t>(data, size)) / 256.0);
    scrubber->setLocation(take<double>(data, size));
    scrubber->setEnabled(true);
    // At most 64 steps. If the input ends inside a step, its remaining operands read as zero, so
    // that step renders a block of no frames.
    for (int step = 0; step < 64 && size > 0; ++step) {
        const uint8_t op = take<uint8_t>(data, size);
        // Remainders 3 to 7 all change the rate, so five of eight op values go there: 11 leaves 3,
        // a rate change.
        if (op % 8 == 0)
            scrubber->setEnabled(!scrubber->isEnabled());
        else if (op % 8 == 1)
            scrubber->setLocation(take<double>(data, size));
        else if (op % 8 == 2)
            scrubber->setStyle(take<uint8_t>(data, size) % 4);
        else
            scrubber->scrubRateDidChange(take<double>(data, size));
        // The remainder runs from 0 to 512, so a block never exceeds the frames allocated, and
        // empty blocks are rendered too: 513 gives 0.
        buffer->setFrames(take<uint16_t>(data, size) % (kMaxFrames + 1));
        scrubber->render(*buffer, *scrubber->outputBus(), info);
        for (uint64_t c = 0; c < kChannels; ++c)
            for (uint64_t i = 0; i < buffer->frames(); ++i)
                if (!std::isfinite(buffer->channel(c)[i]))
                    __builtin_trap();
        // Must hold even after setLocation or scrubRateDidChange was handed NaN or infinity.
        if (!std::isfinite(scrubber->location()))
            __builtin_trap();
        info.setSampleTime(info.sampleTime() + int64_t(buffer->frames()));
    }
    scrubber->uninitialize();
    return 0;
}
