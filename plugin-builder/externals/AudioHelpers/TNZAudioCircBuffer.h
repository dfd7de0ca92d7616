/*
 * Queues audio frames per channel in a ring of fixed capacity, so that a reader gets everything
 * queued through one plain pointer and never handles the wrap. After init() has succeeded, frames
 * enter through the fill calls, or through writeSpan() followed by commit(), and leave through
 * getTail() followed by consume(). Both write routes end in advance(), which moves the one write
 * position and frame count that the channels share. With m_keepFull set, a fill first drops as
 * many old frames as it adds, which turns the queue into a sliding window over the newest frames.
 */
#pragma once

// Mirrored ring of planar samples: every frame written at ring position p is
// stored at p and p + capacity, so the available frames always form one
// contiguous run starting at getTail().

#include "plugin-builder/externals/AudioHelpers/TNZAssert.h"
#include "plugin-builder/externals/AudioHelpers/TNZAudioBuffer.h"

#include <cstring>
#include <mutex>
#include <new>

#define TNZ_CIRC_ASSERT(cond, op) TNZ_FATAL_ASSERT(cond, "AudioHelpers/TNZAudioCircBuffer", op)

template <typename T>
class TNZAudioCircBuffer {
public:
    // Only records the settings; there is no sample memory until init() succeeds, and the other
    // operations assert that it has.
    TNZAudioCircBuffer(int channels, int capacity, bool keepFull = false, bool lock = false)
        : m_numCh(channels), m_capacity(capacity), m_keepFull(keepFull), m_lock(lock)
    {
        TNZ_CIRC_ASSERT(m_numCh > 0, "TNZAudioCircBuffer");
        TNZ_CIRC_ASSERT(m_capacity > 0, "TNZAudioCircBuffer");
    }
    ~TNZAudioCircBuffer()
    {
        ::operator delete[](m_storage, std::align_val_t(64));
        delete[] m_ch;
    }
    TNZAudioCircBuffer(const TNZAudioCircBuffer&) = delete;
    TNZAudioCircBuffer& operator=(const TNZAudioCircBuffer&) = delete;

    // Allocates the storage once; false when out of memory.
    bool init()
    {
        TNZ_CIRC_ASSERT(!m_initSuccess, "init");
        // With capacity 8 the stride is 16, so two channels take 32 samples and channel 1 starts
        // at sample 16.
        const size_t stride = 2 * size_t(m_capacity);
        m_storage = static_cast<T*>(::operator new[](stride * m_numCh * sizeof(T), std::align_val_t(64), std::nothrow));
        m_ch = new (std::nothrow) T*[m_numCh];
        if (!m_storage || !m_ch)
            return false;
        std::memset(static_cast<void*>(m_storage), 0, stride * m_numCh * sizeof(T));
        for (int c = 0; c < m_numCh; ++c)
            m_ch[c] = m_storage + c * stride;
        // Has to be set before clear(), which asserts it.
        m_initSuccess = true;
        clear();
        return true;
    }

    void clear()
    {
        TNZ_CIRC_ASSERT(m_initSuccess, "clear");
        Guard g(*this);
        m_readIndex = 0;
        m_lastWrite = 0;
        m_writeIndex = 0;
        m_available = 0;
        // A full window starts as m_capacity frames of silence, so getTail() has a whole window to
        // offer before the first write.
        if (m_keepFull) {
            std::memset(static_cast<void*>(m_storage), 0, 2 * size_t(m_capacity) * m_numCh * sizeof(T));
            m_available = m_capacity;
        }
    }

    int fill(const TNZAudioBuffer<T>* audio, int n)
    {
        TNZ_CIRC_ASSERT(m_initSuccess, "fill");
        TNZ_CIRC_ASSERT(audio->mNumCh == unsigned(m_numCh), "fill");
        return fillOffset(audio->mData, 0, n);
    }

    int fill(const T* src, int n)
    {
        TNZ_CIRC_ASSERT(m_initSuccess, "fill");
        TNZ_CIRC_ASSERT(m_numCh == 1, "fill");
        // The address of the single pointer serves as a one-entry channel table, which is why this
        // overload insists on a mono ring.
        return fillOffset(&src, 0, n);
    }

    // Writes n frames of each source from `offset`; 0 (nothing written) when
    // they do not fit.
    int fillOffset(const T* const* sources, int offset, int n) { return write(sources, offset, n); }

    // The null table makes put() write silence instead of copying.
    int fillWithZeros(int n) { return write(nullptr, 0, n); }

    // As fillOffset from sources of another sample type, converted once and
    // the mirror copied from the converted frames.
    template <typename U>
    int fillConverted(const U* const* sources, int n)
    {
        return fillConverted(sources, n, [](const U* src, T* to, int count) {
            for (int i = 0; i < count; ++i)
                to[i] = T(src[i]);
        });
    }
    // The same through convert(src, to, count).
    template <typename U, typename Convert>
    int fillConverted(const U* const* sources, int n, const Convert& convert)
    {
        return writeRuns("fillConverted", n, [sources, &convert](int c, T* to, int from, int count) {
            convert(sources[c] + from, to, count);
        });
    }

    // Writing in place: up to capacity() - available() frames from
    // writeSpan(c) on, one run (the mirror holds it), then commit(n) copies
    // the mirror and makes them available.
    T* writeSpan(int channel) const
    {
        TNZ_CIRC_ASSERT(m_initSuccess, "writeSpan");
        // m_writeIndex stays below m_capacity, so a run of up to m_capacity frames from here ends
        // inside the doubled storage.
        return m_ch[channel] + m_writeIndex;
    }
    void commit(int n)
    {
        TNZ_CIRC_ASSERT(m_initSuccess, "commit");
        TNZ_CIRC_ASSERT(n >= 0 && n <= m_capacity - m_available, "commit");
        if (n == 0)
            return;
        Guard g(*this);
        // With capacity 8, write index 6 and n = 5, first is 2: frames 6 and 7 are copied up to 14
        // and 15, while the three that ran on into 8 to 10 are copied down to 0 to 2.
        const int first = n < m_capacity - m_writeIndex ? n : m_capacity - m_writeIndex;
        for (int c = 0; c < m_numCh; ++c) {
            T* const base = m_ch[c];
            std::memcpy(base + m_writeIndex + m_capacity, base + m_writeIndex, sizeof(T) * size_t(first));
            if (n > first)
                std::memcpy(base, base + m_capacity, sizeof(T) * size_t(n - first));
        }
        advance(n);
    }

    void consume(int n)
    {
        TNZ_CIRC_ASSERT(m_initSuccess, "consume");
        Guard g(*this);
        // Negative counts become 0 and larger ones stop at what is queued, so m_available cannot
        // drop below zero here.
        n = n < 0 ? 0 : (n > m_available ? m_available : n);
        m_readIndex = (m_readIndex + n) % m_capacity;
        m_available -= n;
    }

    T* getTail(int channel) const
    {
        TNZ_CIRC_ASSERT(m_initSuccess, "getTail");
        // Null when nothing is queued. The pointer marks the read position at the time of the
        // call, so fetch it again after consume() or a fill in keep-full mode.
        return m_available ? m_ch[channel] + m_readIndex : nullptr;
    }

    int getTapIndex() const
    {
        TNZ_CIRC_ASSERT(m_initSuccess, "getTapIndex");
        // Distance from the oldest queued frame to the start of the latest write. With capacity 8,
        // read index 6 and last write at 2, d is -4 and becomes 4; getTap() then reads at 10, the
        // mirror of 2.
        int d = m_lastWrite - m_readIndex;
        return d < 0 ? d + m_capacity : d;
    }

    T* getTap(int channel) const
    {
        TNZ_CIRC_ASSERT(m_initSuccess, "getTap");
        return m_ch[channel] + m_readIndex + getTapIndex();
    }

    int available() const { return m_available; }
    int capacity() const { return m_capacity; }
    int channels() const { return m_numCh; }

private:
    // Scoped lock that does nothing unless the ring was built with locking on. m_lock has to stay
    // unchanged during its lifetime, or lock and unlock would not pair up.
    struct Guard {
        explicit Guard(const TNZAudioCircBuffer& b) : buf(b) { if (buf.m_lock) buf.m_mutex.lock(); }
        ~Guard() { if (buf.m_lock) buf.m_mutex.unlock(); }
        const TNZAudioCircBuffer& buf;
    };

    int write(const T* const* sources, int offset, int n)
    {
        return writeRuns(sources ? "fillOffset" : "fillWithZeros", n, [sources, offset](int c, T* to, int from, int count) {
            put(to, sources ? sources[c] + offset + from : nullptr, count);
        });
    }

    // n frames written by fill(channel, to, from, count) in at most two
    // runs, each copied into the mirror; 0 and nothing written when they
    // do not fit.
    template <typename Fill>
    int writeRuns(const char* what, int n, const Fill& fill)
    {
        TNZ_CIRC_ASSERT(m_initSuccess, what);
        if (n <= 0)
            return 0;
        // Makes room before the space check: a full ring of 8 taking 3 frames drops to 5 and ends
        // at 8 again.
        if (m_keepFull)
            consume(n);
        Guard g(*this);
        if (m_capacity - m_available < n)
            return 0;
        // Frames that fit before the ring's end; the rest restart at index 0, with `from` set to
        // first so the source continues where it stopped.
        const int first = n < m_capacity - m_writeIndex ? n : m_capacity - m_writeIndex;
        for (int c = 0; c < m_numCh; ++c) {
            T* const base = m_ch[c];
            T* const a = base + m_writeIndex;
            fill(c, a, 0, first);
            std::memcpy(static_cast<void*>(a + m_capacity), a, sizeof(T) * size_t(first));
            if (n > first) {
                fill(c, base, first, n - first);
                std::memcpy(static_cast<void*>(base + m_capacity), base, sizeof(T) * size_t(n - first));
            }
        }
        advance(n);
        return n;
    }

    void advance(int n)
    {
        // Keeps the start of this write, not its end, for getTapIndex().
        m_lastWrite = m_writeIndex;
        m_writeIndex = (m_writeIndex + n) % m_capacity;
        m_available += n;
    }

    static void put(T* dst, const T* src, int n)
    {
        if (src)
            std::memcpy(dst, src, sizeof(T) * n);
        else
            std::memset(static_cast<void*>(dst), 0, sizeof(T) * n);
    }

    int m_numCh;
    int m_capacity;
    bool m_keepFull;
    bool m_lock;
    mutable std::recursive_mutex m_mutex;
    T* m_storage = nullptr;
    T** m_ch = nullptr;
    int m_readIndex = 0;
    int m_lastWrite = 0;
    int m_writeIndex = 0;
    // Read and write index are equal both when the ring is empty and when it is full; this count
    // tells the two apart.
    int m_available = 0;
    bool m_initSuccess = false;
};
