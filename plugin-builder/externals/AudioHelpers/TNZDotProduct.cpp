#include "plugin-builder/externals/AudioHelpers/TNZDotProduct.h"
#include "plugin-builder/externals/AudioHelpers/TNZLoadTimeClones.h"

#include <algorithm>
#include <cstring>
#include <utility>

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

// P outputs of one kernel row for C channels, run q * C + c for output q of
// channel c: P * C independent sums fill the pipeline while one load of the
// row serves them all. Each sum is dot1's, lane for lane.
template <typename T, int P, int C>
__attribute__((always_inline)) inline void dotRow(const T* const* runs, const T* k, int n, T* r)
{
    using V = typename Vec<T>::type;
    constexpr int W = Vec<T>::lanes;
    const T* a[P][C];
    V s[P][C];
    for (int q = 0; q < P; ++q)
        for (int c = 0; c < C; ++c) {
            a[q][c] = runs[q * C + c];
            s[q][c] = V{};
        }
    for (int i = 0; i < n; i += W) {
        const V kv = load<V>(k + i);
        for (int q = 0; q < P; ++q)
            for (int c = 0; c < C; ++c)
                s[q][c] += load<V>(a[q][c] + i) * kv;
    }
    for (int q = 0; q < P; ++q)
        for (int c = 0; c < C; ++c)
            r[q * C + c] = hsum<V, T>(s[q][c]);
}

// N outputs, each with its own row, for C channels (runs as above).
template <typename T, int N, int C>
__attribute__((always_inline)) inline void dotRows(const T* const* runs, const T* const* rows, int n, T* r)
{
    using V = typename Vec<T>::type;
    constexpr int W = Vec<T>::lanes;
    const T* a[N][C];
    const T* k[N];
    V s[N][C];
    for (int e = 0; e < N; ++e) {
        k[e] = rows[e];
        for (int c = 0; c < C; ++c) {
            a[e][c] = runs[e * C + c];
            s[e][c] = V{};
        }
    }
    for (int i = 0; i < n; i += W) {
        for (int e = 0; e < N; ++e) {
            const V kv = load<V>(k[e] + i);
            for (int c = 0; c < C; ++c)
                s[e][c] += load<V>(a[e][c] + i) * kv;
        }
    }
    for (int e = 0; e < N; ++e)
        for (int c = 0; c < C; ++c)
            r[e * C + c] = hsum<V, T>(s[e][c]);
}

template <typename T, int C>
__attribute__((always_inline)) inline void dotRowCount(const T* const* runs, int outputs, const T* k, int n, T* r)
{
    switch (outputs) {
    case 1: return dotRow<T, 1, C>(runs, k, n, r);
    case 2: return dotRow<T, 2, C>(runs, k, n, r);
    case 3: return dotRow<T, 3, C>(runs, k, n, r);
    case 4: return dotRow<T, 4, C>(runs, k, n, r);
    case 5: if constexpr (C == 1) return dotRow<T, 5, C>(runs, k, n, r); break;
    case 6: if constexpr (C == 1) return dotRow<T, 6, C>(runs, k, n, r); break;
    case 7: if constexpr (C == 1) return dotRow<T, 7, C>(runs, k, n, r); break;
    case 8: if constexpr (C == 1) return dotRow<T, 8, C>(runs, k, n, r); break;
    }
}

template <typename T, int C>
__attribute__((always_inline)) inline void dotRowsCount(const T* const* runs, const T* const* rows, int items, int n, T* r)
{
    switch (items) {
    case 1: return dotRows<T, 1, C>(runs, rows, n, r);
    case 2: return dotRows<T, 2, C>(runs, rows, n, r);
    case 3: return dotRows<T, 3, C>(runs, rows, n, r);
    case 4: return dotRows<T, 4, C>(runs, rows, n, r);
    case 5: if constexpr (C == 1) return dotRows<T, 5, C>(runs, rows, n, r); break;
    case 6: if constexpr (C == 1) return dotRows<T, 6, C>(runs, rows, n, r); break;
    case 7: if constexpr (C == 1) return dotRows<T, 7, C>(runs, rows, n, r); break;
    case 8: if constexpr (C == 1) return dotRows<T, 8, C>(runs, rows, n, r); break;
    }
}

// Integer up-sampling: groups of U vectors of consecutive outputs for C
// channels, each output summed over the taps in order. With `Shared` (L
// divides the lanes) the vectors of a group share their tile.
template <typename T, int C, int U, bool Shared>
__attribute__((always_inline)) inline int heldGroups(const T* const* x, const T* tiles, int taps, int L, long o, int from,
                                                     int n, float* const* out)
{
    using V = typename Vec<T>::type;
    constexpr int W = Vec<T>::lanes;
    typedef float F __attribute__((vector_size(W * sizeof(float))));
    const size_t tileSize = size_t(taps) * W;
    int i = from;
    for (; i + U * W <= n; i += U * W) {
        const T* k[U];
        const T* a[C][U];
        V s[C][U];
        for (int u = 0; u < U; ++u) {
            const long m = o + i + u * W;
            k[u] = tiles + size_t(m % L) * tileSize;
            for (int c = 0; c < C; ++c) {
                a[c][u] = x[c] + m;
                s[c][u] = V{};
            }
        }
        if constexpr (Shared) {
            // Vector u at tap j reads the run of vector 0 at tap j - uR
            // (R = W / L): one load of each run serves every vector of the
            // group, and the sums still take their taps in order.
            const int R = W / L, span = (U - 1) * R;
            auto step = [&](int r, bool checked) {
                V a0[C];
                for (int c = 0; c < C; ++c)
                    a0[c] = load<V, T>(a[c][0] - long(r) * L);
                for (int u = 0; u < U; ++u) {
                    const int j = r + u * R;
                    if (checked && (j < 0 || j >= taps))
                        continue;
                    const V kv = load<V, T>(k[0] + size_t(j) * W);
                    for (int c = 0; c < C; ++c)
                        s[c][u] += kv * a0[c];
                }
            };
            int r = -span;
            for (; r < 0; ++r)
                step(r, true);
            for (; r < taps - span; ++r)
                step(r, false);
            for (; r < taps; ++r)
                step(r, true);
        } else {
            for (int j = 0; j < taps; ++j) {
                const long back = long(j) * L;
                for (int u = 0; u < U; ++u) {
                    const V kv = load<V, T>(k[u] + size_t(j) * W);
                    for (int c = 0; c < C; ++c)
                        s[c][u] += kv * load<V, T>(a[c][u] - back);
                }
            }
        }
        for (int c = 0; c < C; ++c)
            for (int u = 0; u < U; ++u) {
                const F f = __builtin_convertvector(s[c][u], F);
                std::memcpy(out[c] + i + u * W, &f, sizeof(F));
            }
    }
    return i;
}

template <typename T, int C, int U, bool Shared>
__attribute__((always_inline)) inline void heldChannels(const T* const* x, const T* tiles, int taps, int L, long o, int n,
                                                        float* const* out)
{
    using V = typename Vec<T>::type;
    constexpr int W = Vec<T>::lanes;
    typedef float F __attribute__((vector_size(W * sizeof(float))));
    int i = heldGroups<T, C, U, Shared>(x, tiles, taps, L, o, 0, n, out);
    i = heldGroups<T, C, 1, Shared>(x, tiles, taps, L, o, i, n, out);
    if (i >= n)
        return;
    // The last, partial vector: its spare lanes read beyond the outputs and
    // are dropped.
    const T* k = tiles + size_t((o + i) % L) * taps * W;
    V s[C] = {};
    for (int j = 0; j < taps; ++j) {
        const V kv = load<V, T>(k + size_t(j) * W);
        for (int c = 0; c < C; ++c)
            s[c] += kv * load<V, T>(x[c] + o + i - long(j) * L);
    }
    for (int c = 0; c < C; ++c) {
        const F f = __builtin_convertvector(s[c], F);
        std::memcpy(out[c] + i, &f, sizeof(float) * size_t(n - i));
    }
}

template <typename T, int U>
__attribute__((always_inline)) inline void heldFir(const T* const* x, unsigned channels, const T* tiles, int taps, int L,
                                                   long o, int n, float* const* out)
{
    const bool shared = Vec<T>::lanes % L == 0;
    if (channels >= 2) {
        if (shared)
            heldChannels<T, 2, U, true>(x, tiles, taps, L, o, n, out);
        else
            heldChannels<T, 2, U, false>(x, tiles, taps, L, o, n, out);
    } else if (shared) {
        heldChannels<T, 1, 2 * U, true>(x, tiles, taps, L, o, n, out);
    } else {
        heldChannels<T, 1, 2 * U, false>(x, tiles, taps, L, o, n, out);
    }
}

// Lane i of the result is lane i / R of v. GCC (12 on) and clang both take
// constant lane indices through __builtin_shufflevector.
template <typename V, int R, int... I>
__attribute__((always_inline)) inline V spread(const V& v, std::integer_sequence<int, I...>)
{
    return __builtin_shufflevector(v, v, (I / R)...);
}

// F: frames per vector when L divides the lanes (then L = W / F), else 0.
template <typename T, int F>
__attribute__((always_inline)) inline void hold(const T* x, long frames, long valid, int L, T* run)
{
    using V = typename Vec<T>::type;
    constexpr int W = Vec<T>::lanes;
    const long n = std::min(frames, valid);
    long t = 0;
    if constexpr (F > 0) {
        // Whole vectors of F frames, each spread over W / F lanes by one
        // permutation. A full vector is loaded, but only valid frames are read.
        for (; t + W <= n; t += F) {
            const V v = spread<V, W / F>(load<V, T>(x + t), std::make_integer_sequence<int, W>{});
            std::memcpy(run + t * L, &v, sizeof(V));
        }
    }
    // Each frame writes whole vectors; the next frame overwrites the spill.
    for (; t < frames; ++t) {
        const V v = V{} + (t < n ? x[t] : T(0));
        for (int q = 0; q < L; q += W)
            std::memcpy(run + t * L + q, &v, sizeof(V));
    }
}

// Eight independent sums fill the 32 vector registers of AVX-512; with
// sixteen registers four is the most that do not spill.
bool wideRegisterFile()
{
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
#else
    return false;
#endif
}

const bool kWideRegisterFile = wideRegisterFile();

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

int tnzDotSums()
{
    return kWideRegisterFile ? 8 : 4;
}

TNZ_DOT_CLONES void tnzDotRow(const float* const* runs, unsigned channels, int outputs, const float* k, int n, float* r)
{
    if (channels >= 2)
        dotRowCount<float, 2>(runs, outputs, k, n, r);
    else
        dotRowCount<float, 1>(runs, outputs, k, n, r);
}

TNZ_DOT_CLONES void tnzDotRow(const double* const* runs, unsigned channels, int outputs, const double* k, int n, double* r)
{
    if (channels >= 2)
        dotRowCount<double, 2>(runs, outputs, k, n, r);
    else
        dotRowCount<double, 1>(runs, outputs, k, n, r);
}

TNZ_DOT_CLONES void tnzDotRows(const float* const* runs, unsigned channels, const float* const* rows, int items, int n, float* r)
{
    if (channels >= 2)
        dotRowsCount<float, 2>(runs, rows, items, n, r);
    else
        dotRowsCount<float, 1>(runs, rows, items, n, r);
}

TNZ_DOT_CLONES void tnzDotRows(const double* const* runs, unsigned channels, const double* const* rows, int items, int n, double* r)
{
    if (channels >= 2)
        dotRowsCount<double, 2>(runs, rows, items, n, r);
    else
        dotRowsCount<double, 1>(runs, rows, items, n, r);
}

TNZ_DOT_CLONES void tnzHeldFir(const float* const* x, unsigned channels, const float* tiles, int taps, int L, long o, int n,
                               float* const* out)
{
    if (kWideRegisterFile)
        heldFir<float, 4>(x, channels, tiles, taps, L, o, n, out);
    else
        heldFir<float, 2>(x, channels, tiles, taps, L, o, n, out);
}

TNZ_DOT_CLONES void tnzHeldFir(const double* const* x, unsigned channels, const double* tiles, int taps, int L, long o,
                               int n, float* const* out)
{
    if (kWideRegisterFile)
        heldFir<double, 4>(x, channels, tiles, taps, L, o, n, out);
    else
        heldFir<double, 2>(x, channels, tiles, taps, L, o, n, out);
}

TNZ_DOT_CLONES void tnzHold(const float* x, long frames, long valid, int L, float* run)
{
    switch (L) {
    case 2:
        return hold<float, 8>(x, frames, valid, L, run);
    case 4:
        return hold<float, 4>(x, frames, valid, L, run);
    case 8:
        return hold<float, 2>(x, frames, valid, L, run);
    default:
        return hold<float, 0>(x, frames, valid, L, run);
    }
}

TNZ_DOT_CLONES void tnzHold(const double* x, long frames, long valid, int L, double* run)
{
    switch (L) {
    case 2:
        return hold<double, 4>(x, frames, valid, L, run);
    case 4:
        return hold<double, 2>(x, frames, valid, L, run);
    default:
        return hold<double, 0>(x, frames, valid, L, run);
    }
}
