/*
 * Runs samples through a chain of second-order sections, for one channel or several. Coefficients
 * are kept twice, as the doubles given and rounded to the sample type; the inner loop reads the
 * rounded set. Each section covers the whole block before the next starts: the first reads the
 * caller's input, later ones rework the output in place. MultiChannelBiquad passes its calls on to
 * one Biquad per channel.
 */
#include "platform/vector/Biquad.h"

namespace Vector {

BiquadCoefficients BiquadCoefficients::fromNumeratorDenominator(const double* num, const double* den)
{
    // a0 must not be zero. Numerator {2, 4, 2} over denominator {4, 0, 1} gives {0.5, 1, 0.5, 0,
    // 0.25}.
    const double a0 = den[0];
    return {num[0] / a0, num[1] / a0, num[2] / a0, den[1] / a0, den[2] / a0};
}

// Zero sections become one, and each starts as {1, 0, 0, 0, 0}, which passes its input through
// unchanged.
template <class T>
Biquad<T>::Biquad(size_t sections)
    : m_source(sections ? sections : 1)
    , m_coefficients(m_source.size(), Section{1, 0, 0, 0, 0})
    , m_state(2 * m_source.size() + 2, T(0))
{
}

template <class T>
void Biquad<T>::setCoefficients(size_t section, const BiquadCoefficients& c)
{
    if (section >= m_coefficients.size())
        return;
    m_source[section] = c;
    m_coefficients[section] = Section{T(c.b0), T(c.b1), T(c.b2), T(c.a1), T(c.a2)};
}

template <class T>
void Biquad<T>::reset()
{
    for (T& s : m_state)
        s = T(0);
}

template <class T>
void Biquad<T>::process(const T* in, T* out, size_t n)
{
    // Each section reads the previous section's output, so its input history
    // is the previous section's output history: 2 values per section plus 2.
    T* state = m_state.data();
    const T* src = in;
    for (size_t k = 0; k < m_coefficients.size(); ++k) {
        const Section c = m_coefficients[k];
        T x1 = state[2 * k], x2 = state[2 * k + 1];
        T y1 = state[2 * k + 2], y2 = state[2 * k + 3];
        for (size_t i = 0; i < n; ++i) {
            // The input is read before out[i] is written, so src and out may be the same array.
            const T x = src[i];
            const T y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            out[i] = y;
        }
        state[2 * k] = x1;
        state[2 * k + 1] = x2;
        state[2 * k + 2] = y1;
        state[2 * k + 3] = y2;
        src = out;
    }
}

template <class T>
MultiChannelBiquad<T>::MultiChannelBiquad(size_t channels, size_t sections)
    : m_filters(channels, Biquad<T>(sections))
{
}

template <class T>
void MultiChannelBiquad<T>::setCoefficients(size_t section, const BiquadCoefficients& c)
{
    for (auto& f : m_filters)
        f.setCoefficients(section, c);
}

template <class T>
void MultiChannelBiquad<T>::reset()
{
    for (auto& f : m_filters)
        f.reset();
}

template <class T>
void MultiChannelBiquad<T>::process(T* const* channels, size_t n)
{
    for (size_t c = 0; c < m_filters.size(); ++c)
        m_filters[c].process(channels[c], channels[c], n);
}

template class Biquad<float>;
template class Biquad<double>;
template class MultiChannelBiquad<float>;
template class MultiChannelBiquad<double>;

}  // namespace Vector
