#pragma once

// FIR design from a magnitude response given on the H = N/2 lower bins of an
// N-point grid (N a power of two): linear phase (centred, symmetric) or
// minimum phase (folded real cepstrum).

#include "plugin-builder/externals/AudioHelpers/TNZDFT.h"

#include <vector>

template <typename T>
class TNZFR2FIR {
public:
    // N = the next power of two >= n. `reserved` is unused.
    TNZFR2FIR(const void* reserved, unsigned n, bool linearPhase);

    // Fills `out` (N taps) from the magnitudes held in magnitudes() (linear
    // or in decibels).
    void calc(T* out, bool decibels);
    // Magnitudes of H bins, clipped to 1e-15 ... 1e15 first.
    void calcFromMag(const T* magnitude, T* out);
    // A decibel curve of H bins, clipped to -300 ... +300 dB first.
    void calcWithKnownFreqs(const T* curve, T* out);

    T* magnitudes() { return m_mag.data(); }
    unsigned size() const { return m_n; }
    unsigned halfSize() const { return m_h; }
    bool isLinearPhase() const { return m_linearPhase; }
    bool isValid() const { return m_valid; }

private:
    void spectrumFromMagnitudes(bool logarithm, bool decibels);

    unsigned m_n = 1;
    unsigned m_h = 0;
    bool m_linearPhase;
    bool m_valid = false;
    std::vector<T> m_mag;
    std::vector<T> m_re, m_im;
    TNZDFT<T> m_forward;
    TNZDFT<T> m_inverse;
};

extern template class TNZFR2FIR<double>;
