/*
 * Wraps FFTW plans for real transforms in a packed form and for complex transforms on split
 * arrays. A constructor checks the size and the libraries, then builds two plans under the planner
 * lock. It keeps its Impl only when both exist; otherwise the object stays invalid and its
 * transforms return without writing any output. RealFFT copies through buffers of its own, while
 * ComplexFFT runs directly on the caller's arrays.
 */
#include "platform/vector/FFT.h"

#include "platform/vector/FftwLibrary.h"

#include <cstring>
#include <mutex>

namespace Vector {

namespace {
// FFTW's planner is not thread-safe; executing plans is.
std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}

// Maps the sample type to FFTW's float or double functions. The primary template has no body, so
// any other type fails to compile.
template <class T>
struct Fftw;

template <>
struct Fftw<float> {
    using T = float;
    using Plan = fftwf_plan;
    static void* malloc(size_t bytes) { return fftwf_malloc(bytes); }
    static void free(void* p) { fftwf_free(p); }
    static void destroy(Plan p) { fftwf_destroy_plan(p); }
    static Plan splitPlan(int n, T* ri, T* ii, T* ro, T* io)
    {
        // One dimension of n points, stride 1 in and out; the 0 and nullptr in the call below mean
        // no batch loop. The split planner takes no sign argument and plans the forward direction
        // only.
        fftwf_iodim dim{n, 1, 1};
        return fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, ri, ii, ro, io, FFTW_ESTIMATE | FFTW_UNALIGNED);
    }
    static void executeSplit(Plan p, T* ri, T* ii, T* ro, T* io) { fftwf_execute_split_dft(p, ri, ii, ro, io); }
};

template <>
struct Fftw<double> {
    using T = double;
    using Plan = fftw_plan;
    static void* malloc(size_t bytes) { return fftw_malloc(bytes); }
    static void free(void* p) { fftw_free(p); }
    static void destroy(Plan p) { fftw_destroy_plan(p); }
    static Plan splitPlan(int n, T* ri, T* ii, T* ro, T* io)
    {
        fftw_iodim dim{n, 1, 1};
        return fftw_plan_guru_split_dft(1, &dim, 0, nullptr, ri, ii, ro, io, FFTW_ESTIMATE | FFTW_UNALIGNED);
    }
    static void executeSplit(Plan p, T* ri, T* ii, T* ro, T* io) { fftw_execute_split_dft(p, ri, ii, ro, io); }
};
}  // namespace

struct RealFFT::Impl {
    fftwf_plan forwardPlan = nullptr;
    fftwf_plan inversePlan = nullptr;
    float* real = nullptr;
    fftwf_complex* spectrum = nullptr;

    ~Impl()
    {
        std::lock_guard<std::mutex> lock(plannerMutex());
        if (forwardPlan)
            fftwf_destroy_plan(forwardPlan);
        if (inversePlan)
            fftwf_destroy_plan(inversePlan);
        fftwf_free(real);
        fftwf_free(spectrum);
    }
};

RealFFT::RealFFT(size_t n)
    : m_n(n)
{
    // The cap of 2^30 keeps int(n) in range. The library check must precede the first FFTW call,
    // whose pointer is null when loading failed.
    if (n < 2 || n % 2 || n > (size_t(1) << 30) || !fftwlibrary::available())
        return;
    auto impl = std::make_unique<Impl>();
    impl->real = static_cast<float*>(fftwf_malloc(sizeof(float) * n));
    impl->spectrum = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)));
    if (!impl->real || !impl->spectrum)
        return;
    {
        // The lock ends with this block, before a failed impl is destroyed: ~Impl takes the same
        // non-recursive mutex and would deadlock.
        std::lock_guard<std::mutex> lock(plannerMutex());
        impl->forwardPlan = fftwf_plan_dft_r2c_1d(int(n), impl->real, impl->spectrum, FFTW_ESTIMATE);
        impl->inversePlan = fftwf_plan_dft_c2r_1d(int(n), impl->spectrum, impl->real, FFTW_ESTIMATE);
    }
    if (impl->forwardPlan && impl->inversePlan)
        m_impl = std::move(impl);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
RealFFT::~RealFFT() = default;

void RealFFT::forward(const float* in, float* re, float* im)
{
    if (!m_impl)
        return;
    const size_t h = m_n / 2;
    std::memcpy(m_impl->real, in, sizeof(float) * m_n);
    fftwf_execute(m_impl->forwardPlan);
    const fftwf_complex* s = m_impl->spectrum;
    // The DC and Nyquist bins of a real signal have no imaginary part, so Nyquist can take im[0].
    // For input {1, 2, 3, 4} the plain bins are 10, -2+2i and -2, giving re = {20, -4} and im =
    // {-4, 4}.
    re[0] = 2 * s[0][0];
    im[0] = 2 * s[h][0];
    for (size_t k = 1; k < h; ++k) {
        re[k] = 2 * s[k][0];
        im[k] = 2 * s[k][1];
    }
}

void RealFFT::inverse(const float* re, const float* im, float* out)
{
    if (!m_impl)
        return;
    const size_t h = m_n / 2;
    // FFTW's complex-to-real transform may overwrite its input, so the spectrum is filled anew on
    // each call.
    fftwf_complex* s = m_impl->spectrum;
    s[0][0] = re[0];
    s[0][1] = 0;
    s[h][0] = im[0];
    s[h][1] = 0;
    for (size_t k = 1; k < h; ++k) {
        s[k][0] = re[k];
        s[k][1] = im[k];
    }
    fftwf_execute(m_impl->inversePlan);
    std::memcpy(out, m_impl->real, sizeof(float) * m_n);
}

template <class T>
struct ComplexFFT<T>::Impl {
    typename Fftw<T>::Plan outOfPlace = nullptr;
    typename Fftw<T>::Plan inPlace = nullptr;
    ~Impl()
    {
        std::lock_guard<std::mutex> lock(plannerMutex());
        if (outOfPlace)
            Fftw<T>::destroy(outOfPlace);
        if (inPlace)
            Fftw<T>::destroy(inPlace);
    }
    void execute(T* ri, T* ii, T* ro, T* io)
    {
        // FFTW needs a plan made in place for in-place arrays and one made out of place for
        // separate ones. Only the first pair of pointers is compared, so the second pair must be
        // shared or separate likewise.
        Fftw<T>::executeSplit(ri == ro ? inPlace : outOfPlace, ri, ii, ro, io);
    }
};

template <class T>
ComplexFFT<T>::ComplexFFT(size_t n)
    : m_n(n)
{
    if (n < 1 || n > (size_t(1) << 30) || !fftwlibrary::available())
        return;
    // Planning with FFTW_ESTIMATE does not touch the arrays; the plan is
    // unaligned so that it runs on any arrays the caller passes.
    auto* scratch = static_cast<T*>(Fftw<T>::malloc(sizeof(T) * 4 * n));
    if (!scratch)
        return;
    auto impl = std::make_unique<Impl>();
    {
        std::lock_guard<std::mutex> lock(plannerMutex());
        // The scratch block is four runs of n values: real and imaginary in, then real and
        // imaginary out. The in-place plan uses the first two for both.
        impl->outOfPlace = Fftw<T>::splitPlan(int(n), scratch, scratch + n, scratch + 2 * n, scratch + 3 * n);
        impl->inPlace = Fftw<T>::splitPlan(int(n), scratch, scratch + n, scratch, scratch + n);
    }
    Fftw<T>::free(scratch);
    if (impl->outOfPlace && impl->inPlace)
        m_impl = std::move(impl);
}

template <class T>
ComplexFFT<T>::~ComplexFFT() = default;

template <class T>
void ComplexFFT<T>::forward(const T* reIn, const T* imIn, T* reOut, T* imOut)
{
    if (m_impl)
        m_impl->execute(const_cast<T*>(reIn), const_cast<T*>(imIn), reOut, imOut);
}

template <class T>
void ComplexFFT<T>::inverse(const T* reIn, const T* imIn, T* reOut, T* imOut)
{
    // The inverse is the forward transform with real and imaginary swapped.
    if (m_impl)
        m_impl->execute(const_cast<T*>(imIn), const_cast<T*>(reIn), imOut, reOut);
}

template class ComplexFFT<float>;
template class ComplexFFT<double>;

}  // namespace Vector
