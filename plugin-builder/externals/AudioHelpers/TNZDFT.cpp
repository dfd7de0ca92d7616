/*
 * Computes a complex DFT in place with an iterative radix-2 algorithm on separate real and
 * imaginary arrays. The constructor checks the size and builds the twiddle tables; process() moves
 * the input into the output arrays, or into work arrays where an output is null, and transform()
 * then reorders and combines it there. If the constructor fails, process() returns without
 * touching the outputs.
 */
#include "plugin-builder/externals/AudioHelpers/TNZDFT.h"

#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <utility>

template <typename T>
TNZDFT<T>::TNZDFT(unsigned n, bool forward)
    : m_n(n), m_forward(forward)
{
    if (n == 0 || (n & (n - 1)) != 0)
        return;
    while ((1u << m_log2n) < n)
        ++m_log2n;
    try {
        m_cos.resize(n / 2 ? n / 2 : 1);
        m_sin.resize(n / 2 ? n / 2 : 1);
    } catch (const std::bad_alloc&) {
        return;
    }
    // Each twiddle is computed directly so that large sizes keep full precision.
    for (unsigned k = 0; k < n / 2; ++k) {
        const double a = 2.0 * std::numbers::pi * double(k) / double(n);
        m_cos[k] = T(std::cos(a));
        m_sin[k] = T(-std::sin(a));
    }
    m_valid = true;
}

template <typename T>
void TNZDFT<T>::process(const T* realIn, const T* imagIn, T* realOut, T* imagOut)
{
    if (!m_valid)
        return;
    T* re = realOut;
    T* im = imagOut;
    try {
        // The work arrays belong to the object and keep their size, so only the first call lacking
        // an output allocates. Such calls must not overlap on one object.
        if (!re) {
            m_re.resize(m_n);
            re = m_re.data();
        }
        if (!im) {
            m_im.resize(m_n);
            im = m_im.data();
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    if (realIn) {
        if (realIn != re)
            std::memmove(re, realIn, sizeof(T) * m_n);
    } else {
        std::memset(re, 0, sizeof(T) * m_n);
    }
    if (imagIn) {
        if (imagIn != im)
            std::memmove(im, imagIn, sizeof(T) * m_n);
    } else {
        std::memset(im, 0, sizeof(T) * m_n);
    }
    transform(re, im);
}

template <typename T>
void TNZDFT<T>::transform(T* re, T* im) const
{
    const unsigned n = m_n;
    if (n < 2)
        return;
    // Bit-reversal order: j counts with its carry running from the top bit down. For n = 8, i = 1
    // gives j = 4 and i = 3 gives j = 6. Testing i < j swaps each pair once; a second swap would
    // undo it.
    for (unsigned i = 1, j = 0; i < n; ++i) {
        unsigned bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    // m_sin holds the negated sine, so the forward transform uses it unchanged and the inverse
    // flips it to get the conjugate.
    const T sign = m_forward ? T(1) : T(-1);
    for (unsigned len = 2; len <= n; len <<= 1) {
        const unsigned half = len >> 1;
        // One table serves every stage: with n = 8 and len = 4 the step is 2, so k = 1 reads entry
        // 2, a quarter turn.
        const unsigned step = n / len;
        for (unsigned start = 0; start < n; start += len) {
            T* r0 = re + start;
            T* i0 = im + start;
            T* r1 = r0 + half;
            T* i1 = i0 + half;
            for (unsigned k = 0; k < half; ++k) {
                const T wr = m_cos[k * step];
                const T wi = sign * m_sin[k * step];
                const T tr = r1[k] * wr - i1[k] * wi;
                const T ti = r1[k] * wi + i1[k] * wr;
                // The lower half is written first because it needs r0 and i0 before they are
                // updated.
                r1[k] = r0[k] - tr;
                i1[k] = i0[k] - ti;
                r0[k] += tr;
                i0[k] += ti;
            }
        }
    }
    if (!m_forward) {
        const T scale = T(1) / T(n);
        for (unsigned i = 0; i < n; ++i) {
            re[i] *= scale;
            im[i] *= scale;
        }
    }
}

// The member definitions are visible only here, so another sample type needs its own instantiation
// line.
template class TNZDFT<double>;
