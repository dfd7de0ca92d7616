#pragma once

// Dither noise: rectangular, or triangular (the sum of two rectangular values,
// halved). Each instance draws from its own seedable generator, so renders
// repeat exactly and instances never share state.

#include "plugin-builder/externals/AudioHelpers/TNZAudioBuffer.h"

#include <atomic>
#include <cstdint>

template <typename T>
class TNZNoise {
public:
    enum Type { Rectangular = 0, Triangular = 1 };

    // Each new generator takes the next seed of a process-wide sequence, so
    // two instances never add the same noise; seed() makes one repeatable.
    TNZNoise(unsigned frames, int type) : m_frames(frames), m_type(type)
    {
        seed(0x5EED5EEDu + s_instances.fetch_add(1, std::memory_order_relaxed));
    }

    void seed(uint64_t value)
    {
        // splitmix64 spreads any seed over the generator's state.
        for (uint64_t& s : m_state) {
            value += 0x9E3779B97F4A7C15ull;
            uint64_t z = value;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            s = z ^ (z >> 31);
        }
    }

    // Values span +-2^30 before scaling; with amount 1 and the scale of a
    // word length the triangular dither spans +-1 step of its grid.
    void processInternal(TNZAudioBuffer<T>* out, unsigned frames, bool add)
    {
        if (frames > m_frames)
            frames = m_frames;
        if (m_silent) {
            if (!add)
                out->clear();
            return;
        }
        const T gain = T(m_amount * m_scale * (m_type == Triangular ? 0.5 : 1.0));
        for (unsigned c = 0; c < out->mNumCh; ++c) {
            T* o = out->mData[c];
            if (!o)
                continue;
            for (unsigned i = 0; i < frames; ++i) {
                const uint64_t r = next();
                // Two 31-bit values from one draw, centred on zero.
                const double a = double(int64_t(r >> 33)) - 1073741823.0;
                double v = a;
                if (m_type == Triangular)
                    v += double(int64_t((r >> 2) & 0x7FFFFFFF)) - 1073741823.0;
                const T d = T(v) * gain;
                o[i] = add ? o[i] + d : d;
            }
        }
    }

    void setScale(double scale) { m_scale = scale; }
    double scale() const { return m_scale; }
    void setAmount(double amount) { m_amount = amount; }
    double amount() const { return m_amount; }
    void setSilent(bool silent) { m_silent = silent; }
    bool isSilent() const { return m_silent; }

private:
    // xoshiro256**
    uint64_t next()
    {
        const uint64_t result = rotl(m_state[1] * 5, 7) * 9;
        const uint64_t t = m_state[1] << 17;
        m_state[2] ^= m_state[0];
        m_state[3] ^= m_state[1];
        m_state[1] ^= m_state[2];
        m_state[0] ^= m_state[3];
        m_state[2] ^= t;
        m_state[3] = rotl(m_state[3], 45);
        return result;
    }
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    static inline std::atomic<uint64_t> s_instances{0};

    unsigned m_frames;
    int m_type;
    uint64_t m_state[4];
    double m_scale = 9.313225754828403e-10;
    double m_amount = 1.0;
    bool m_silent = false;
};
