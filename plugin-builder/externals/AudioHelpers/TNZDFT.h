#pragma once

// Complex DFT of a power-of-two size: forward unscaled, inverse scaled by 1/n.

#include <vector>

template <typename T>
class TNZDFT {
public:
    TNZDFT(unsigned n, bool forward);

    // A null input counts as zeros; a null output is not written. Inputs and
    // outputs may be the same arrays.
    void process(const T* realIn, const T* imagIn, T* realOut, T* imagOut);

    unsigned size() const { return m_n; }
    bool isForward() const { return m_forward; }
    // False when the size is not a power of two or memory ran out.
    bool isValid() const { return m_valid; }

private:
    void transform(T* re, T* im) const;

    unsigned m_n;
    bool m_forward;
    bool m_valid = false;
    unsigned m_log2n = 0;
    std::vector<T> m_cos, m_sin; // twiddles e^{-2 pi i k / n}, k < n/2
    std::vector<T> m_re, m_im;   // work arrays when an output is missing
};

extern template class TNZDFT<double>;
