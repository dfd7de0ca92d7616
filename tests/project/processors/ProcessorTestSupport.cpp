/*
 * Builds and drives small pull-style test graphs. makeProcessorChain wires a generator, the
 * processor under test and a head into a stream and leaves it to the caller to set the signal and
 * parameters and then initialize. Pulls by the head reach the generator, which computes samples
 * from sample time and channel, so a test can work out the expected value of a frame however the
 * pulls are split.
 */
#include "tests/project/processors/ProcessorTestSupport.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStreamRenderInfo.h"

#include <algorithm>

std::vector<std::vector<float>> ProcessorTestHead::pullFrames(uint64_t total, const std::vector<uint64_t>& blocks)
{
    std::vector<std::vector<float>> out(channels);
    for (size_t b = 0; total > 0; ++b) {
        // `blocks` needs a size above zero: an empty list divides by zero, and a list of zeros
        // never lowers `total`. The last block is cut to fit: 1000 frames in {512, 100} are pulled
        // as 512, 100 and 388.
        const uint64_t n = std::min(total, blocks[b % blocks.size()]);
        const QBLAudioBufferList& buffer = pull(n);
        for (uint64_t c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), buffer.channel(c), buffer.channel(c) + n);
        total -= n;
    }
    return out;
}

void ProcessorTestGenerator::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    if (record)
        requests.push_back({info.sampleTime(), buffer.frames()});
    // The block's sample time is that of its first frame, so frame k lies k later and the signal
    // runs on across block boundaries.
    for (uint64_t c = 0; c < buffer.numberOfChannels(); ++c)
        for (uint64_t k = 0; k < buffer.frames(); ++k)
            buffer.channel(c)[k] = signal ? signal(info.sampleTime() + int64_t(k), c) : 0.0f;
}

namespace {

void connect(QBLAudioStream& stream, QBLAudioProcessor& up, QBLAudioProcessor& down)
{
    auto c = std::make_shared<QBLAudioConnection>();
    stream.addConnectionsObject(c);
    stream.connectOutputBus(up.outputBuses().at(0), c);
    stream.connectInputBus(down.inputBuses().at(0), c);
}

}  // namespace

ProcessorChain makeProcessorChain(const std::shared_ptr<QBLAudioProcessor>& processor, double outputRate,
                                  uint64_t channels, uint64_t maxFrames)
{
    ProcessorChain chain;
    chain.stream = std::make_shared<QBLAudioStream>();
    chain.generator = QBLAudioProcessor::create<ProcessorTestGenerator>();
    chain.processor = processor;
    chain.head = QBLAudioProcessor::create<ProcessorTestHead>();
    chain.head->sampleRate = outputRate;
    chain.head->channels = channels;
    chain.head->maxFrames = maxFrames;
    for (const auto& p : {std::static_pointer_cast<QBLAudioProcessor>(chain.generator), processor,
                          std::static_pointer_cast<QBLAudioProcessor>(chain.head)})
        chain.stream->addProcessorsObject(p);
    connect(*chain.stream, *chain.generator, *processor);
    connect(*chain.stream, *processor, *chain.head);
    chain.stream->setRenderHeadProcessor(chain.head);
    return chain;
}
