#pragma once
// Cascades of second-order sections (direct form I), single- or
// multi-channel. Set up outside the render path; process allocates nothing.

#include <cstddef>
#include <vector>

namespace Vector {

// One section, normalised by a0:
// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
struct BiquadCoefficients {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    // From a numerator {b0, b1, b2} and a denominator {a0, a1, a2}.
    static BiquadCoefficients fromNumeratorDenominator(const double* num, const double* den);
};

template <class T>
class Biquad {
public:
    explicit Biquad(size_t sections = 1);

    size_t sections() const { return m_coefficients.size(); }
    // Setting a section's coefficients keeps the state; reset() clears it.
    void setCoefficients(size_t section, const BiquadCoefficients& c);
    const BiquadCoefficients& coefficients(size_t section) const { return m_source[section]; }
    void reset();
    // out may be in.
    void process(const T* in, T* out, size_t n);

private:
    struct Section {
        T b0, b1, b2, a1, a2;
    };
    std::vector<BiquadCoefficients> m_source;
    std::vector<Section> m_coefficients;
    // x[n-1], x[n-2] of the input, then y[n-1], y[n-2] of every section.
    std::vector<T> m_state;
};

// The same cascade on several channels, each with its own state.
template <class T>
class MultiChannelBiquad {
public:
    MultiChannelBiquad(size_t channels, size_t sections = 1);

    size_t channels() const { return m_filters.size(); }
    void setCoefficients(size_t section, const BiquadCoefficients& c);
    void reset();
    // Filters channels[c] in place for every channel c.
    void process(T* const* channels, size_t n);

private:
    std::vector<Biquad<T>> m_filters;
};

extern template class Biquad<float>;
extern template class Biquad<double>;
extern template class MultiChannelBiquad<float>;
extern template class MultiChannelBiquad<double>;

}  // namespace Vector
