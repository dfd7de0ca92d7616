#pragma once
// FFTs on FFTW 3. Plans are made in the constructors (never on the render
// path) under one process-wide planner lock; running a transform allocates
// nothing. One object is used by one thread at a time (its work buffers).

#include <cstddef>
#include <memory>

namespace Vector {

// Real transform of n points (n even) in the packed split-complex form:
// n/2 values, re[0] holding the DC term and im[0] the Nyquist term, every
// value twice the plain DFT value.
class RealFFT {
public:
    explicit RealFFT(size_t n);
    ~RealFFT();
    RealFFT(const RealFFT&) = delete;
    RealFFT& operator=(const RealFFT&) = delete;

    size_t size() const { return m_n; }
    bool isValid() const { return m_impl != nullptr; }
    void forward(const float* in, float* re, float* im);
    // Unnormalised inverse of the packed form: inverse(forward(x)) = 2n x.
    void inverse(const float* re, const float* im, float* out);

private:
    struct Impl;
    size_t m_n;
    std::unique_ptr<Impl> m_impl;
};

// Complex transform of n points on split arrays; both directions
// unnormalised (forward then inverse gives n x).
template <class T>
class ComplexFFT {
public:
    explicit ComplexFFT(size_t n);
    ~ComplexFFT();
    ComplexFFT(const ComplexFFT&) = delete;
    ComplexFFT& operator=(const ComplexFFT&) = delete;

    size_t size() const { return m_n; }
    bool isValid() const { return m_impl != nullptr; }
    // Input and output are the same arrays or do not overlap.
    void forward(const T* reIn, const T* imIn, T* reOut, T* imOut);
    void inverse(const T* reIn, const T* imIn, T* reOut, T* imOut);

private:
    struct Impl;
    size_t m_n;
    std::unique_ptr<Impl> m_impl;
};

extern template class ComplexFFT<float>;
extern template class ComplexFFT<double>;

}  // namespace Vector
