/*
 * Renders a smoothly changing control value and can crossfade two signals with it.
 * setDestWithMinPerc fixes the length and cubic coefficients of a ramp from the current value;
 * each vRamp call then evaluates the next stretch into the ramp buffer and carries position,
 * current value and last step into the next block. vCrossfade reads the state vRamp left, so vRamp
 * comes first in a block and must cover at least as many frames.
 */
#pragma once

// A value that eases toward its destination along a cubic Hermite curve,
// rendered one block at a time into a ramp buffer. The start slope follows the
// last step of the previous ramp, so a new destination mid-ramp bends the curve
// instead of kinking it.

#include <algorithm>
#include <cmath>
#include <memory>

template <typename T>
class TNZEasingFloat {
public:
    explicit TNZEasingFloat(unsigned maxFrames, double rampMs = 100.0, double range = 1.0,
                            double sampleRate = 44100.0)
        : m_ramp(new T[maxFrames ? maxFrames : 1]()), m_maxFrames(maxFrames ? maxFrames : 1),
          m_range(range), m_sampleRate(sampleRate > 0.0 ? sampleRate : 44100.0)
    {
        setRampTime(rampMs);
    }

    // Never shorter than one sample.
    void setRampTime(double ms)
    {
        m_rampMs = std::max(ms, 1000.0 / m_sampleRate);
        // Change per sample that crosses the whole range in the ramp time: range 1 over 100 ms at
        // 44100 Hz gives 1/4410. A ramp under way keeps its length.
        m_maxStep = m_range * 1000.0 / (m_rampMs * m_sampleRate);
    }

    // One-shot: stays armed until the next setDestWithMinPerc, which clears it.
    void setJumpOnNextChange(bool jump) { m_jumpOnNextChange = jump; }

    void setMinimum(double v, bool enabled)
    {
        m_min = v;
        m_useMin = enabled;
    }
    void setMaximum(double v, bool enabled)
    {
        m_max = v;
        m_useMax = enabled;
    }

    void setDestWithMinPerc(double dest, double minPercent)
    {
        if (m_jumpOnNextChange) {
            m_jumpOnNextChange = false;
            m_current = m_dest = m_previous = dest;
            m_moving = false;
            return;
        }
        m_dest = dest;
        if (dest == m_current) {
            m_moving = false;
            return;
        }
        // `minPercent` is a fraction of the full-range time. With 4410 samples for the full range,
        // a move of 0.25 takes about 1103 by distance, but a fraction of 0.5 raises that to about
        // 2205.
        const double shortest = std::max(1.0, std::floor(m_range / m_maxStep * minPercent));
        const double byDistance = std::round(std::fabs(dest - m_current) / m_maxStep);
        m_length = std::max(shortest, byDistance);
        m_position = 0;
        const double c = m_current;
        // The last per-sample step times the length is the slope per unit of t: from 0.1 to 0.2
        // over length 10 gives 1. The coefficients reach `dest` at t = 1 with zero slope.
        const double m = (c - m_previous) * m_length;
        m_k3 = 2.0 * c - 2.0 * dest + m;
        m_k2 = 3.0 * dest - 3.0 * c - 2.0 * m;
        m_k1 = m;
        m_k0 = c;
        m_moving = true;
    }

    // Renders the next `frames` values of the ramp into rampBuffer().
    void vRamp(unsigned frames)
    {
        frames = std::min(frames, m_maxFrames);
        if (frames == 0)
            return;
        if (!m_moving) {
            std::fill(m_ramp.get(), m_ramp.get() + frames, T(m_current));
            return;
        }
        for (unsigned j = 0; j < frames; ++j) {
            // Counts from 1, so the first value has already moved: length 4 gives t = 0.25, 0.5,
            // 0.75, 1.
            const double step = m_position + 1.0 + j;
            const double t = step >= m_length ? 1.0 : step / m_length;
            m_ramp[j] = T(clipWithMinMax(((m_k3 * t + m_k2) * t + m_k1) * t + m_k0));
        }
        // Taken before m_current changes, since in a one-frame block the preceding value is the
        // old m_current.
        const double before = frames > 1 ? double(m_ramp[frames - 2]) : m_current;
        m_position += frames;
        if (m_position >= m_length) {
            m_moving = false;
            // Set from the destination, not the buffer, so that rounding to T cannot defeat the
            // equality test in setDestWithMinPerc.
            m_current = clipWithMinMax(m_dest);
        } else {
            m_current = m_ramp[frames - 1];
        }
        m_previous = before;
    }

    // out = a x ramp + b x (1 - ramp).
    void vCrossfade(const T* a, const T* b, T* out, unsigned frames) const
    {
        if (!m_moving) {
            const T x = T(m_current);
            if (x == T(0))
                copy(b, out, frames);
            else if (x == T(1))
                copy(a, out, frames);
            else
                for (unsigned i = 0; i < frames; ++i)
                    out[i] = a[i] * x + b[i] * (T(1) - x);
            return;
        }
        vTNZ_vCrossfade(a, b, m_ramp.get(), out, frames);
    }

    static void vTNZ_vCrossfade(const T* a, const T* b, const T* ramp, T* out, unsigned frames)
    {
        for (unsigned i = 0; i < frames; ++i)
            out[i] = a[i] * ramp[i] + b[i] * (T(1) - ramp[i]);
    }

    double clipWithMinMax(double v) const
    {
        if (m_useMin && v < m_min)
            v = m_min;
        // Tested last, so the maximum wins if the limits cross.
        if (m_useMax && v > m_max)
            v = m_max;
        return v;
    }

    bool isMoving() const { return m_moving; }
    double current() const { return m_current; }
    double destination() const { return m_dest; }
    double rampLength() const { return m_length; }
    const T* rampBuffer() const { return m_ramp.get(); }

private:
    static void copy(const T* src, T* dst, unsigned frames)
    {
        // std::copy must not write to the start of its own source, as mixing in place would ask.
        if (src != dst)
            std::copy(src, src + frames, dst);
    }

    double m_current = 0.0;
    double m_dest = 0.0;
    std::unique_ptr<T[]> m_ramp;
    unsigned m_maxFrames;
    bool m_moving = false;
    double m_previous = 0.0;
    double m_rampMs = 100.0;
    double m_range;
    double m_sampleRate;
    double m_maxStep = 0.0;
    double m_length = 1.0;
    double m_position = 0.0;
    double m_k3 = 0.0, m_k2 = 0.0, m_k1 = 0.0, m_k0 = 0.0;
    bool m_jumpOnNextChange = false;
    double m_min = 0.0, m_max = 0.0;
    bool m_useMin = false, m_useMax = false;
};
