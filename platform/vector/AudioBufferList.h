#pragma once
// The platform's buffer-list layout, read and written directly by converters
// and devices: a buffer count, then one record per buffer.

#include <cstddef>
#include <cstdint>

struct AudioBuffer {
    uint32_t mNumberChannels;
    uint32_t mDataByteSize;
    void* mData;
};

struct AudioBufferList {
    uint32_t mNumberBuffers;
    AudioBuffer mBuffers[1];  // mNumberBuffers records follow the header
};

// Bytes needed for a list of `count` buffers.
inline constexpr size_t AudioBufferListSize(uint32_t count)
{
    return offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * (count ? count : 1);
}
