/*
 * Filters samples in place through a chain of second-order sections, where each section's output
 * is the next one's input. Every section keeps its last two w values between calls, so consecutive
 * blocks join without a seam. Coefficients should be set before the audio starts, since setting
 * them wipes that history. Coefficients and states can also be reached from outside, which lets a
 * caller run the recursion in a loop of its own.
 */
#pragma once

// Cascade of second-order sections (direct form II), coefficients normalised
// by a0. TNZBiquadM runs one cascade per channel with shared coefficients.

#include <cmath>
#include <vector>

template <typename T>
class TNZBiquad {
public:
    explicit TNZBiquad(unsigned sections = 1) : m_coef(sections), m_state(sections) {}

    // Setting coefficients zeroes the state.
    void setCoefFromNumDen(const T num[3], const T den[3], unsigned section)
    {
        // A section out of range is ignored. The leading denominator coefficient must not be zero,
        // as everything is divided by it.
        if (section >= m_coef.size())
            return;
        const T a0 = den[0];
        m_coef[section] = Coef{num[0] / a0, num[1] / a0, num[2] / a0, den[1] / a0, den[2] / a0};
        // Clears the states of all sections, not just the one being set.
        clear();
    }

    void process(T* data, unsigned frames)
    {
        // Same arithmetic as the general loop, but one pass over the data in place of two.
        if (m_coef.size() == 2) {
            processTwo(data, frames);
        } else {
            for (size_t s = 0; s < m_coef.size(); ++s) {
                const Coef c = m_coef[s];
                T w1 = m_state[s].w1, w2 = m_state[s].w2;
                for (unsigned i = 0; i < frames; ++i) {
                    const T w = data[i] - c.a1 * w1 - c.a2 * w2;
                    data[i] = c.b0 * w + c.b1 * w1 + c.b2 * w2;
                    w2 = w1;
                    w1 = w;
                }
                m_state[s] = State{flush(w1), flush(w2)};
            }
        }
    }

    void clear()
    {
        for (State& s : m_state)
            s = State{};
    }

    struct Coef {
        // These defaults pass the signal unchanged, so a section not yet set has no effect.
        T b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };
    struct State {
        T w1 = 0, w2 = 0;
    };
    const Coef& coef(unsigned section) const { return m_coef[section]; }
    State& state(unsigned section) { return m_state[section]; }
    unsigned sections() const { return unsigned(m_coef.size()); }

    // Zeroes a decaying tail before it reaches the denormal range of double, where arithmetic can
    // be very slow. NaN fails the comparison and is kept.
    static T flush(T v) { return std::fabs(v) < T(1e-200) ? T(0) : v; }

private:

    // Both sections in one pass: their recursions overlap in the pipeline.
    void processTwo(T* data, unsigned frames)
    {
        const Coef c = m_coef[0], d = m_coef[1];
        T v1 = m_state[0].w1, v2 = m_state[0].w2;
        T u1 = m_state[1].w1, u2 = m_state[1].w2;
        for (unsigned i = 0; i < frames; ++i) {
            const T v = data[i] - c.a1 * v1 - c.a2 * v2;
            const T y = c.b0 * v + c.b1 * v1 + c.b2 * v2;
            v2 = v1;
            v1 = v;
            const T u = y - d.a1 * u1 - d.a2 * u2;
            data[i] = d.b0 * u + d.b1 * u1 + d.b2 * u2;
            u2 = u1;
            u1 = u;
        }
        m_state[0] = State{flush(v1), flush(v2)};
        m_state[1] = State{flush(u1), flush(u2)};
    }

    std::vector<Coef> m_coef;
    std::vector<State> m_state;
};

template <typename T>
class TNZBiquadM {
public:
    // Has at least one filter even for 0 channels, so channel(0) is always valid.
    TNZBiquadM(unsigned channels, unsigned sections) : m_filters(channels ? channels : 1, TNZBiquad<T>(sections)) {}

    void setCoefFromNumDen(const T num[3], const T den[3], unsigned section)
    {
        for (TNZBiquad<T>& f : m_filters)
            f.setCoefFromNumDen(num, den, section);
    }
    void process(unsigned channel, T* data, unsigned frames)
    {
        if (channel < m_filters.size())
            m_filters[channel].process(data, frames);
    }
    void clear()
    {
        for (TNZBiquad<T>& f : m_filters)
            f.clear();
    }
    // c must be below the number of filters. The reference lets a caller load and store the states
    // directly.
    TNZBiquad<T>& channel(unsigned c) { return m_filters[c]; }

private:
    std::vector<TNZBiquad<T>> m_filters;
};
