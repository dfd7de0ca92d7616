#pragma once

// Planar sample buffer: one block of channels x frames samples, or a view
// whose channel pointers point into someone else's memory.

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

template <typename T>
class TNZAudioBuffer {
public:
    explicit TNZAudioBuffer(unsigned channels = 1)
        : mNumCh(channels ? channels : 1)
    {
        mData = new (std::nothrow) T*[mNumCh]();
    }
    TNZAudioBuffer(unsigned channels, unsigned frames)
        : TNZAudioBuffer(channels)
    {
        alloc(frames);
    }
    ~TNZAudioBuffer() { dealloc(); }
    TNZAudioBuffer(const TNZAudioBuffer&) = delete;
    TNZAudioBuffer& operator=(const TNZAudioBuffer&) = delete;

    // One zero-filled block; channel i starts at i x frames. False when out
    // of memory (the buffer is then empty).
    bool alloc(unsigned frames)
    {
        if (mFrames)
            freeStorage();
        if (!mData && !(mData = new (std::nothrow) T*[mNumCh]()))
            return false;
        if (frames == 0)
            return true;
        const size_t n = size_t(mNumCh) * frames;
        mStorage = static_cast<T*>(::operator new[](n * sizeof(T), std::align_val_t(64), std::nothrow));
        if (!mStorage)
            return false;
        std::memset(static_cast<void*>(mStorage), 0, n * sizeof(T));
        mFrames = frames;
        for (unsigned c = 0; c < mNumCh; ++c)
            mData[c] = mStorage + size_t(c) * frames;
        return true;
    }

    void dealloc()
    {
        if (mFrames)
            freeStorage();
        delete[] mData;
        mData = nullptr;
    }

    // Equal channel counts copy channel by channel, a mono source goes to
    // every channel, otherwise the common channels are copied.
    template <typename U>
    void fill(const TNZAudioBuffer<U>* src, unsigned frames)
    {
        if (!src || !mData || !src->mData)
            return;
        if constexpr (std::is_same_v<T, U>) {
            if (src->mNumCh == mNumCh && contiguous(frames) && src->contiguous(frames) && mFrames == src->mFrames) {
                std::memmove(mStorage, src->mStorage, sizeof(T) * frames * mNumCh);
                return;
            }
        }
        if (src->mNumCh == 1) {
            for (unsigned c = 0; c < mNumCh; ++c)
                copy(mData[c], src->mData[0], frames);
            return;
        }
        const unsigned n = std::min(mNumCh, src->mNumCh);
        for (unsigned c = 0; c < n; ++c)
            copy(mData[c], src->mData[c], frames);
    }

    void clear()
    {
        if (mFrames)
            std::memset(static_cast<void*>(mStorage), 0, sizeof(T) * size_t(mFrames) * mNumCh);
    }

    // A whole-buffer block move is possible only when the frames asked for
    // fill every channel of owned storage.
    bool contiguous(unsigned frames) const { return mFrames && frames == mFrames; }

    unsigned mNumCh;
    T** mData = nullptr;
    unsigned mFrames = 0;
    T* mStorage = nullptr;

private:
    template <typename U>
    static void copy(T* dst, const U* src, unsigned frames)
    {
        if (!dst || !src || static_cast<const void*>(dst) == static_cast<const void*>(src))
            return;
        if constexpr (std::is_same_v<T, U>)
            std::memmove(dst, src, sizeof(T) * frames);
        else
            for (unsigned i = 0; i < frames; ++i)
                dst[i] = T(src[i]);
    }

    void freeStorage()
    {
        ::operator delete[](mStorage, std::align_val_t(64));
        mStorage = nullptr;
        mFrames = 0;
        for (unsigned c = 0; c < mNumCh && mData; ++c)
            mData[c] = nullptr;
    }
};
