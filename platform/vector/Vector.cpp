/*
 * Element-wise routines are plain index loops that write each output from the inputs at the same
 * index. Statistics go through reduce, which folds the array into a fixed set of partial results
 * and then joins them; means and RMS are built on those sums. Nothing is kept between calls, so
 * the routines can be called in any order. Lengths count elements, and zero is accepted
 * throughout.
 */
#include "platform/vector/Vector.h"

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>

// Reductions keep kLanes partial results so that the vectorizer can map them
// onto SIMD registers without reassociating float arithmetic itself.
namespace {
// The lane count fixes the order in which floats are added, so changing it can alter the last bits
// of every sum.
constexpr size_t kLanes = 16;

// step(r, x) folds one sample into a partial result, fold(r, s) two partials.
template <class T, class Step, class Fold>
inline T reduce(const T* a, size_t n, T init, Step step, Fold fold)
{
    // init enters once per lane, so it must be neutral for the fold: 0 for sums, -inf for a
    // maximum. A sum started at 1 would come out 16 too high. With n = 0 the lanes still hold
    // init, and that is the result.
    T acc[kLanes];
    for (size_t j = 0; j < kLanes; ++j)
        acc[j] = init;
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (size_t j = 0; j < kLanes; ++j)
            acc[j] = step(acc[j], a[i + j]);
    // The remainder goes into lane 0. For n = 35 two full blocks cover 0 to 31, and samples 32 to
    // 34 land here.
    for (; i < n; ++i)
        acc[0] = step(acc[0], a[i]);
    T result = acc[0];
    for (size_t j = 1; j < kLanes; ++j)
        result = fold(result, acc[j]);
    return result;
}

// The comparison is false when either side is NaN, so r is kept. Reductions therefore skip NaN
// samples, while maximumElements returns a NaN found in a but ignores one in b.
template <class T>
inline T maxOf(T r, T x) { return x > r ? x : r; }
template <class T>
inline T minOf(T r, T x) { return x < r ? x : r; }
template <class T>
inline T plus(T r, T x) { return r + x; }
}  // namespace

namespace Vector {

void clear(float* d, size_t n)
{
    if (n)
        std::memset(d, 0, n * sizeof(float));
}

void fill(float value, float* d, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = value;
}

void copy(const float* a, float* d, size_t n)
{
    // memmove must not be given null pointers even for zero bytes, hence the test of n.
    if (n && a != d)
        std::memmove(d, a, n * sizeof(float));
}

void add(const float* a, const float* b, float* d, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = a[i] + b[i];
}

void subtract(const float* a, const float* b, float* d, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = a[i] - b[i];
}

void maximumElements(const float* a, const float* b, float* d, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = maxOf(a[i], b[i]);
}

void minimumElements(const float* a, const float* b, float* d, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = minOf(a[i], b[i]);
}

void multiply(const float* a, const float* b, float* d, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = a[i] * b[i];
}

void scale(const float* a, float s, float* d, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = a[i] * s;
}

void scaleAdd(const float* a, float s, const float* b, float* d, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = a[i] * s + b[i];
}

void multiplyAdd(const float* a, const float* b, const float* c, float* d, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = a[i] * b[i] + c[i];
}

void negate(const float* a, float* d, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = -a[i];
}

void thresholdSign(const float* a, float t, float c, float* d, size_t n)
{
    // A NaN sample fails the comparison and yields -c.
    for (size_t i = 0; i < n; ++i)
        d[i] = a[i] >= t ? c : -c;
}

void reverse(float* d, size_t n)
{
    // Writing the test as i + 1 < j avoids unsigned wraparound at n = 0. For n = 5 it swaps 0 with
    // 4 and 1 with 3, then stops at the middle element.
    for (size_t i = 0, j = n; i + 1 < j; ++i) {
        --j;
        const float t = d[i];
        d[i] = d[j];
        d[j] = t;
    }
}

void ramp(float start, float step, float* d, size_t n)
{
    // Each value is computed from its index instead of by repeated addition, so rounding errors do
    // not build up along the ramp.
    for (size_t i = 0; i < n; ++i)
        d[i] = start + static_cast<float>(i) * step;
}

void multiplyRamp(const float* a, float start, float step, float* d, size_t n)
{
    // A 32-bit index converts to float in one vector instruction; lists longer
    // than a chunk (beyond float's exact integers anyway) go chunk by chunk.
    constexpr size_t kChunk = size_t(1) << 24;
    for (size_t base = 0; base < n; base += kChunk) {
        // m never exceeds 2^24, so the signed cast in the loop loses nothing.
        const uint32_t m = uint32_t(n - base < kChunk ? n - base : kChunk);
        const float offset = static_cast<float>(base);
        const float* src = a + base;
        float* dst = d + base;
        for (uint32_t i = 0; i < m; ++i)
            dst[i] = src[i] * (start + (offset + static_cast<float>(static_cast<int32_t>(i))) * step);
    }
}

float maximum(const float* a, size_t n)
{
    return reduce<float>(a, n, -std::numeric_limits<float>::infinity(), maxOf<float>, maxOf<float>);
}

float minimum(const float* a, size_t n)
{
    return reduce<float>(a, n, std::numeric_limits<float>::infinity(), minOf<float>, minOf<float>);
}

float maximumMagnitude(const float* a, size_t n)
{
    return reduce<float>(a, n, 0.0f, [](float r, float x) { return maxOf(r, std::fabs(x)); }, maxOf<float>);
}

double maximumMagnitude(const double* a, size_t n)
{
    return reduce<double>(a, n, 0.0, [](double r, double x) { return maxOf(r, std::fabs(x)); }, maxOf<double>);
}

size_t maximumMagnitudeIndex(const float* a, size_t n, float* magnitude)
{
    const float m = maximumMagnitude(a, n);
    size_t index = 0;
    // Exact equality is sound because m is itself one of the magnitudes. If all samples are NaN, m
    // stays 0, nothing matches and the index remains 0.
    for (size_t i = 0; i < n; ++i)
        if (std::fabs(a[i]) == m) {
            index = i;
            break;
        }
    if (magnitude)
        *magnitude = m;
    return index;
}

float sum(const float* a, size_t n)
{
    return reduce<float>(a, n, 0.0f, plus<float>, plus<float>);
}

float sumOfMagnitudes(const float* a, size_t n)
{
    return reduce<float>(a, n, 0.0f, [](float r, float x) { return r + std::fabs(x); }, plus<float>);
}

float sumOfSquares(const float* a, size_t n)
{
    return reduce<float>(a, n, 0.0f, [](float r, float x) { return r + x * x; }, plus<float>);
}

double sumOfSquares(const double* a, size_t n)
{
    return reduce<double>(a, n, 0.0, [](double r, double x) { return r + x * x; }, plus<double>);
}

float meanMagnitude(const float* a, size_t n)
{
    return n ? sumOfMagnitudes(a, n) / static_cast<float>(n) : 0.0f;
}

float meanSquare(const float* a, size_t n)
{
    return n ? sumOfSquares(a, n) / static_cast<float>(n) : 0.0f;
}

float rms(const float* a, size_t n)
{
    return std::sqrt(meanSquare(a, n));
}

size_t firstZeroCrossing(const float* a, size_t n)
{
    // Sign bits are compared, so 0.0 followed by -0.0 counts as a crossing. Starting at 1 keeps 0
    // free to mean none: {0.5, 0.2, -0.1} gives 2.
    for (size_t i = 1; i < n; ++i)
        if (std::signbit(a[i]) != std::signbit(a[i - 1]))
            return i;
    return 0;
}

}  // namespace Vector
