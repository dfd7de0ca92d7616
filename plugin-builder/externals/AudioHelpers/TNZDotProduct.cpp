#include "plugin-builder/externals/AudioHelpers/TNZDotProduct.h"
#include "plugin-builder/externals/AudioHelpers/TNZLoadTimeClones.h"

#include <cstring>

// Written with the compiler's generic vectors: each lane keeps its own partial
// sum, so the loops vectorize without reassociating the caller's arithmetic.
// Clones for AVX-512 and AVX2+FMA are picked at load time on x86-64.
#define TNZ_DOT_CLONES TNZ_LOAD_TIME_CLONES("arch=x86-64-v4", "arch=x86-64-v3", "default")

// The vector helpers are internal and always inlined: no vector crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

template <typename T>
struct Vec {
    typedef T type __attribute__((vector_size(64)));
    static constexpr int lanes = 64 / sizeof(T);
};

template <typename V, typename T>
__attribute__((always_inline)) inline V load(const T* p)
{
    V v;
    std::memcpy(&v, p, sizeof(V));
    return v;
}

// Pairwise lane sum: a short dependency chain, unlike a left-to-right loop.
template <typename V, typename T>
__attribute__((always_inline)) inline T hsum(const V& v)
{
    constexpr int n = sizeof(V) / sizeof(T);
    T a[n];
    std::memcpy(a, &v, sizeof(V));
    for (int w = n / 2; w >= 1; w /= 2)
        for (int i = 0; i < w; ++i)
            a[i] += a[i + w];
    return a[0];
}

// One vector of partial sums per run, summed the same way by every variant,
// so a result does not depend on which variant computed it (and so not on
// how the caller's blocks fell).
template <typename T>
__attribute__((always_inline)) inline T dot1(const T* a, const T* k, int n)
{
    using V = typename Vec<T>::type;
    constexpr int W = Vec<T>::lanes;
    V s0 = {};
    for (int i = 0; i < n; i += W)
        s0 += load<V>(a + i) * load<V>(k + i);
    return hsum<V, T>(s0);
}

template <typename T>
__attribute__((always_inline)) inline void dot2(const T* a0, const T* a1, const T* k, int n, T& r0, T& r1)
{
    using V = typename Vec<T>::type;
    constexpr int W = Vec<T>::lanes;
    V s0 = {}, s1 = {};
    for (int i = 0; i < n; i += W) {
        const V kv = load<V>(k + i);
        s0 += load<V>(a0 + i) * kv;
        s1 += load<V>(a1 + i) * kv;
    }
    r0 = hsum<V, T>(s0);
    r1 = hsum<V, T>(s1);
}

// Four runs against one kernel row: one coefficient load serves four
// multiply-adds (the loads, not the arithmetic, bound these loops), and four
// independent sums keep the multiply-add units busy.
template <typename T>
__attribute__((always_inline)) inline void dot4(const T* a0, const T* a1, const T* a2, const T* a3, const T* k, int n, T* r)
{
    using V = typename Vec<T>::type;
    constexpr int W = Vec<T>::lanes;
    V s0 = {}, s1 = {}, s2 = {}, s3 = {};
    for (int i = 0; i < n; i += W) {
        const V kv = load<V>(k + i);
        s0 += load<V>(a0 + i) * kv;
        s1 += load<V>(a1 + i) * kv;
        s2 += load<V>(a2 + i) * kv;
        s3 += load<V>(a3 + i) * kv;
    }
    r[0] = hsum<V, T>(s0);
    r[1] = hsum<V, T>(s1);
    r[2] = hsum<V, T>(s2);
    r[3] = hsum<V, T>(s3);
}

// Two runs against each of two kernel rows (pairs of lone outputs of two
// phases), with the same per-run arithmetic as above.
template <typename T>
__attribute__((always_inline)) inline void dot4Rows(const T* a0, const T* a1, const T* ka, const T* b0, const T* b1, const T* kb, int n, T* r)
{
    using V = typename Vec<T>::type;
    constexpr int W = Vec<T>::lanes;
    V s0 = {}, s1 = {}, s2 = {}, s3 = {};
    for (int i = 0; i < n; i += W) {
        const V kva = load<V>(ka + i), kvb = load<V>(kb + i);
        s0 += load<V>(a0 + i) * kva;
        s1 += load<V>(a1 + i) * kva;
        s2 += load<V>(b0 + i) * kvb;
        s3 += load<V>(b1 + i) * kvb;
    }
    r[0] = hsum<V, T>(s0);
    r[1] = hsum<V, T>(s1);
    r[2] = hsum<V, T>(s2);
    r[3] = hsum<V, T>(s3);
}

template <typename T>
__attribute__((always_inline)) inline void dot2Rows(const T* a, const T* ka, const T* b, const T* kb, int n, T* r)
{
    using V = typename Vec<T>::type;
    constexpr int W = Vec<T>::lanes;
    V s0 = {}, s1 = {};
    for (int i = 0; i < n; i += W) {
        s0 += load<V>(a + i) * load<V>(ka + i);
        s1 += load<V>(b + i) * load<V>(kb + i);
    }
    r[0] = hsum<V, T>(s0);
    r[1] = hsum<V, T>(s1);
}

}

TNZ_DOT_CLONES float tnzDot(const float* a, const float* k, int n)
{
    return dot1(a, k, n);
}
TNZ_DOT_CLONES double tnzDot(const double* a, const double* k, int n)
{
    return dot1(a, k, n);
}

TNZ_DOT_CLONES void tnzDot2(const float* a0, const float* a1, const float* k, int n, float& r0, float& r1)
{
    dot2(a0, a1, k, n, r0, r1);
}

TNZ_DOT_CLONES void tnzDot2(const double* a0, const double* a1, const double* k, int n, double& r0, double& r1)
{
    dot2(a0, a1, k, n, r0, r1);
}

TNZ_DOT_CLONES void tnzDot4(const float* a0, const float* a1, const float* a2, const float* a3, const float* k, int n, float* r)
{
    dot4(a0, a1, a2, a3, k, n, r);
}

TNZ_DOT_CLONES void tnzDot4(const double* a0, const double* a1, const double* a2, const double* a3, const double* k, int n, double* r)
{
    dot4(a0, a1, a2, a3, k, n, r);
}

TNZ_DOT_CLONES void tnzDot4Rows(const float* a0, const float* a1, const float* ka, const float* b0, const float* b1, const float* kb, int n, float* r)
{
    dot4Rows(a0, a1, ka, b0, b1, kb, n, r);
}

TNZ_DOT_CLONES void tnzDot4Rows(const double* a0, const double* a1, const double* ka, const double* b0, const double* b1, const double* kb, int n, double* r)
{
    dot4Rows(a0, a1, ka, b0, b1, kb, n, r);
}

TNZ_DOT_CLONES void tnzDot2Rows(const float* a, const float* ka, const float* b, const float* kb, int n, float* r)
{
    dot2Rows(a, ka, b, kb, n, r);
}

TNZ_DOT_CLONES void tnzDot2Rows(const double* a, const double* ka, const double* b, const double* kb, int n, double* r)
{
    dot2Rows(a, ka, b, kb, n, r);
}
