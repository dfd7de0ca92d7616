#pragma once

// The buffer-list and time-stamp records through which audio crosses the
// public interfaces of the DSP libraries; same layout as the platform's.

#include <cstddef>
#include <cstdint>

struct AudioBuffer {
    uint32_t mNumberChannels = 1; // > 1: interleaved
    uint32_t mDataByteSize = 0;   // capacity (input: valid bytes)
    void* mData = nullptr;
};

// Allocated with room for mNumberBuffers entries (the array is declared with
// one, as the platform does); use audioBufferAt() to reach entry i.
struct AudioBufferList {
    uint32_t mNumberBuffers = 0;
    AudioBuffer mBuffers[1];
};

inline AudioBuffer* audioBufferAt(AudioBufferList* list, uint32_t i)
{
    return reinterpret_cast<AudioBuffer*>(reinterpret_cast<char*>(list) + offsetof(AudioBufferList, mBuffers)) + i;
}

inline const AudioBuffer* audioBufferAt(const AudioBufferList* list, uint32_t i)
{
    return reinterpret_cast<const AudioBuffer*>(reinterpret_cast<const char*>(list) + offsetof(AudioBufferList, mBuffers)) + i;
}

struct AudioTimeStamp {
    double mSampleTime = 0;
    uint64_t mHostTime = 0;
    double mRateScalar = 0;
    uint64_t mWordClockTime = 0;
    uint32_t mFlags = 0;
    uint32_t mReserved = 0;
};
