#include "project/core/QBLGraphBuffers.h"

bool QBLEnsureWorkBuffer(std::shared_ptr<QBLAudioBufferList>& buffer, uint64_t channels, uint64_t frames,
                         QBLErrorRef* error)
{
    if (buffer && buffer->numberOfChannels() == channels && buffer->frameCapacity() == frames) {
        buffer->setFrames(frames);
        buffer->clear();
        return true;
    }
    buffer.reset();
    buffer = QBLAudioBufferList::withChannels(channels, frames, error);
    return buffer != nullptr;
}
