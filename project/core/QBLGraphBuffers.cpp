/*
 * Sizes scratch buffers for graph nodes, reusing one whose channels and frame capacity both match
 * exactly.
 */
#include "project/core/QBLGraphBuffers.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioProcessor.h"

bool QBLEnsureWorkBuffer(std::shared_ptr<QBLAudioBufferList>& buffer, uint64_t channels, uint64_t frames,
                         QBLErrorRef* error)
{
    if (buffer && buffer->numberOfChannels() == channels && buffer->frameCapacity() == frames) {
        buffer->setFrames(frames);
        buffer->clear();
        return true;
    }
    // Released before the new one is allocated, so the two never add up in memory through this
    // pointer. After a failure `buffer` is null.
    buffer.reset();
    buffer = QBLAudioBufferList::withChannels(channels, frames, error);
    return buffer != nullptr;
}

bool QBLPrepareMixerInputs(const QBLAudioProcessor& mixer, std::shared_ptr<QBLAudioBufferList>& buffer,
                           QBLErrorRef* error)
{
    const auto output = mixer.outputConnection();
    if (!output)
        return true;
    // Buses without a connection are skipped; the scratch buffer takes the output's shape, which
    // the connected inputs are asked to adopt.
    for (const auto& bus : mixer.inputBuses())
        if (const auto connection = bus->connection())
            connection->conformToConnection(*output);
    return QBLEnsureWorkBuffer(buffer, output->numberOfChannels(), output->maxFrames(), error);
}
