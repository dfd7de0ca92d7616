#include "plugin-builder/externals/AudioHelpers/TNZDotProduct.h"

#include <cstring>

// Written with the compiler's generic vectors: each lane keeps its own partial
// sum, so the loops vectorize without reassociating the caller's arithmetic.
// Clones for AVX-512 and AVX2+FMA are picked at load time on x86-64.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TNZ_DOT_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define TNZ_DOT_CLONES
#endif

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

// Two partial sums per channel hide the latency of the multiply-adds.
template <typename T>
__attribute__((always_inline)) inline T dot1(const T* a, const T* k, int n)
{
    using V = typename Vec<T>::type;
    constexpr int W = Vec<T>::lanes;
    V s0 = {}, s1 = {};
    int i = 0;
    for (; i + 2 * W <= n; i += 2 * W) {
        s0 += load<V>(a + i) * load<V>(k + i);
        s1 += load<V>(a + i + W) * load<V>(k + i + W);
    }
    for (; i < n; i += W)
        s0 += load<V>(a + i) * load<V>(k + i);
    return hsum<V, T>(s0 + s1);
}

template <typename T>
__attribute__((always_inline)) inline void dot2(const T* a0, const T* a1, const T* k, int n, T& r0, T& r1)
{
    using V = typename Vec<T>::type;
    constexpr int W = Vec<T>::lanes;
    V s0 = {}, s1 = {}, t0 = {}, t1 = {};
    int i = 0;
    for (; i + 2 * W <= n; i += 2 * W) {
        const V k0 = load<V>(k + i), k1 = load<V>(k + i + W);
        s0 += load<V>(a0 + i) * k0;
        t0 += load<V>(a1 + i) * k0;
        s1 += load<V>(a0 + i + W) * k1;
        t1 += load<V>(a1 + i + W) * k1;
    }
    for (; i < n; i += W) {
        const V kv = load<V>(k + i);
        s0 += load<V>(a0 + i) * kv;
        t0 += load<V>(a1 + i) * kv;
    }
    r0 = hsum<V, T>(s0 + s1);
    r1 = hsum<V, T>(t0 + t1);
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
