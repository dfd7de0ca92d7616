/*
 * Turns a magnitude curve into filter taps by way of an inverse DFT. The two calcFrom/calcWith
 * entry points clip their input into m_mag and hand over to calc, which builds a mirrored spectrum
 * in m_re and m_im and transforms it in place. m_mag survives a calc, while the work arrays are
 * overwritten by each one.
 */
#include "plugin-builder/externals/AudioHelpers/TNZFR2FIR.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {
unsigned nextPowerOfTwo(unsigned n)
{
    unsigned p = 1;
    while (p < n && p < (1u << 31))
        p <<= 1;
    return p;
}
}

template <typename T>
TNZFR2FIR<T>::TNZFR2FIR(const void*, unsigned n, bool linearPhase)
    : m_n(std::max(2u, nextPowerOfTwo(n))), m_h(m_n / 2), m_linearPhase(linearPhase), m_forward(m_n, true), m_inverse(m_n, false)
{
    try {
        // At least two points means H is at least 1, so the last-bin read below stays in range. If
        // allocation fails, m_valid stays false and the calc methods leave `out` untouched.
        m_mag.assign(m_h, T(1));
        m_re.resize(m_n);
        m_im.resize(m_n);
    } catch (const std::bad_alloc&) {
        return;
    }
    m_valid = m_forward.isValid() && m_inverse.isValid();
}

// A real response needs a conjugate-symmetric spectrum: bin N-k mirrors bin k;
// the Nyquist bin repeats the last given magnitude.
template <typename T>
void TNZFR2FIR<T>::spectrumFromMagnitudes(bool logarithm, bool decibels)
{
    for (unsigned k = 0; k < m_h; ++k) {
        T v = m_mag[k];
        if (logarithm)
            v = decibels ? v * T(0.11512925464970229) : std::log(v);
        else if (decibels)
            v = std::exp(v * T(0.11512925464970228));
        m_re[k] = v;
    }
    m_re[m_h] = m_re[m_h - 1];
    for (unsigned k = 1; k < m_h; ++k)
        m_re[m_n - k] = m_re[k];
    // The previous calc left its transform results here.
    std::fill(m_im.begin(), m_im.end(), T(0));
}

template <typename T>
void TNZFR2FIR<T>::calc(T* out, bool decibels)
{
    if (!m_valid || !out)
        return;
    if (m_linearPhase) {
        spectrumFromMagnitudes(false, decibels);
        m_inverse.process(m_re.data(), m_im.data(), m_re.data(), m_im.data());
        // The inverse puts the centre tap at index 0 with the left half wrapped to the end;
        // rotating by H moves it to out[H].
        for (unsigned i = 0; i < m_n; ++i)
            out[i] = m_re[(i + m_h) % m_n];
        return;
    }
    // Minimum phase: fold the real cepstrum onto positive quefrencies.
    spectrumFromMagnitudes(true, decibels);
    m_inverse.process(m_re.data(), m_im.data(), m_re.data(), m_im.data());
    // Doubling entries 1 to H - 1 makes up for their mirror images, cleared next; entry 0 has no
    // mirror and stays.
    for (unsigned i = 1; i < m_h; ++i)
        m_re[i] *= T(2);
    std::fill(m_re.begin() + m_h, m_re.end(), T(0));
    std::fill(m_im.begin(), m_im.end(), T(0));
    m_forward.process(m_re.data(), m_im.data(), m_re.data(), m_im.data());
    for (unsigned k = 0; k < m_n; ++k) {
        // The transform gave log magnitude and phase; both are read before either is overwritten.
        const T e = std::exp(m_re[k]);
        const T a = m_im[k];
        m_re[k] = e * std::cos(a);
        m_im[k] = e * std::sin(a);
    }
    m_inverse.process(m_re.data(), m_im.data(), m_re.data(), m_im.data());
    std::copy(m_re.begin(), m_re.end(), out);
}

template <typename T>
void TNZFR2FIR<T>::calcFromMag(const T* magnitude, T* out)
{
    if (!m_valid || !magnitude)
        return;
    // The positive floor keeps a zero bin from becoming log(0), whose infinity would spread to
    // every tap.
    for (unsigned k = 0; k < m_h; ++k)
        m_mag[k] = std::clamp(magnitude[k], T(1.0000000000000013e-15), T(999999999999998.9));
    calc(out, false);
}

template <typename T>
void TNZFR2FIR<T>::calcWithKnownFreqs(const T* curve, T* out)
{
    if (!m_valid || !curve)
        return;
    for (unsigned k = 0; k < m_h; ++k)
        m_mag[k] = std::clamp(curve[k], T(-300), T(300));
    calc(out, true);
}

// The member definitions live here, so another T needs its own instantiation.
template class TNZFR2FIR<double>;
