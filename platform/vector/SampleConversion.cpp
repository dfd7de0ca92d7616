#include "platform/vector/SampleConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// The interleaving entry points also come in an AVX2 build, chosen at load
// time on processors that have it; every kernel is inlined into each build.
// Not under the thread sanitizer: its instrumented resolvers run before its
// runtime is up and crash the program while it loads.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define SONAVEL_WIDE_VECTORS __attribute__((target_clones("avx2", "default"), flatten))
#else
#define SONAVEL_WIDE_VECTORS
#endif

namespace Vector {

bool SampleFormat::isValid() const
{
    switch (encoding) {
    case SampleEncoding::SignedInteger:
    case SampleEncoding::UnsignedInteger:
        return bytes >= 1 && bytes <= 4;
    case SampleEncoding::Float:
        return bytes == 4 || bytes == 8;
    case SampleEncoding::MuLaw:
    case SampleEncoding::ALaw:
        return bytes == 1;
    }
    return false;
}

namespace {

constexpr bool kHostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// Raw bits of one stored integer, in the low Bytes bytes.
template <int Bytes, bool BigEndian>
inline uint32_t loadBits(const uint8_t* p)
{
    if constexpr (Bytes == 1) {
        return p[0];
    } else if constexpr (Bytes == 2) {
        uint16_t u;
        std::memcpy(&u, p, 2);
        if constexpr (BigEndian != kHostBigEndian)
            u = __builtin_bswap16(u);
        return u;
    } else if constexpr (Bytes == 3) {
        if constexpr (BigEndian)
            return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
        else
            return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
    } else {
        uint32_t u;
        std::memcpy(&u, p, 4);
        if constexpr (BigEndian != kHostBigEndian)
            u = __builtin_bswap32(u);
        return u;
    }
}

template <int Bytes, bool BigEndian>
inline void storeBits(uint8_t* p, uint32_t u)
{
    if constexpr (Bytes == 1) {
        p[0] = uint8_t(u);
    } else if constexpr (Bytes == 2) {
        uint16_t v = uint16_t(u);
        if constexpr (BigEndian != kHostBigEndian)
            v = __builtin_bswap16(v);
        std::memcpy(p, &v, 2);
    } else if constexpr (Bytes == 3) {
        if constexpr (BigEndian) {
            p[0] = uint8_t(u >> 16);
            p[1] = uint8_t(u >> 8);
            p[2] = uint8_t(u);
        } else {
            p[0] = uint8_t(u);
            p[1] = uint8_t(u >> 8);
            p[2] = uint8_t(u >> 16);
        }
    } else {
        if constexpr (BigEndian != kHostBigEndian)
            u = __builtin_bswap32(u);
        std::memcpy(p, &u, 4);
    }
}

// The signed value of a stored integer; unsigned storage is offset binary.
template <int Bytes, bool BigEndian, bool Unsigned>
inline int32_t loadInt(const uint8_t* p)
{
    constexpr int shift = 32 - 8 * Bytes;
    uint32_t u = loadBits<Bytes, BigEndian>(p);
    if constexpr (Unsigned)
        u ^= uint32_t(1) << (8 * Bytes - 1);
    return int32_t(u << shift) >> shift;
}

// Stride 0 in the template means the stride given at run time; a fixed stride
// lets the vectorizer see contiguous data.
// A 24-bit value read with one 4-byte load; the byte after it must exist.
template <bool BigEndian, bool Unsigned>
inline int32_t loadInt24Wide(const uint8_t* p)
{
    uint32_t u;
    std::memcpy(&u, p, 4);
    if constexpr (BigEndian != kHostBigEndian)
        u = __builtin_bswap32(u);
    // The value's three bytes to the top of the word.
    if constexpr (!BigEndian)
        u <<= 8;
    else
        u &= 0xFFFFFF00u;
    if constexpr (Unsigned)
        u ^= 0x80000000u;
    return int32_t(u) >> 8;
}

template <int Bytes, bool BigEndian, bool Unsigned>
inline int32_t loadIntFast(const uint8_t* p)
{
    if constexpr (Bytes == 3)
        return loadInt24Wide<BigEndian, Unsigned>(p);
    else
        return loadInt<Bytes, BigEndian, Unsigned>(p);
}

template <int Bytes, class T>
struct IntScale {
    // 32-bit values round once, from double, to float.
    using W = std::conditional_t<Bytes == 4, double, T>;
    static constexpr W toFloat = W(1) / W(uint32_t(1) << (8 * Bytes - 1));
    static constexpr W fromFloat = W(uint32_t(1) << (8 * Bytes - 1));
};

template <int Bytes, bool BigEndian, bool Unsigned, size_t FixedStride, class T>
void decodeIntLoop(const uint8_t* __restrict s, size_t stride, T* __restrict d, size_t n)
{
    using S = IntScale<Bytes, T>;
    using W = typename S::W;
    const size_t step = FixedStride ? FixedStride : stride;
    if (n == 0)
        return;
    // Every sample but the last has a byte after it for the wide 24-bit load.
    for (size_t i = 0; i + 1 < n; ++i)
        d[i] = T(W(loadIntFast<Bytes, BigEndian, Unsigned>(s + i * step)) * S::toFloat);
    d[n - 1] = T(W(loadInt<Bytes, BigEndian, Unsigned>(s + (n - 1) * step)) * S::toFloat);
}

template <int Bytes, bool BigEndian, bool Unsigned, class T>
void decodeInt(const uint8_t* s, size_t stride, T* d, size_t n)
{
    if (stride == Bytes)
        decodeIntLoop<Bytes, BigEndian, Unsigned, Bytes>(s, stride, d, n);
    else
        decodeIntLoop<Bytes, BigEndian, Unsigned, 0>(s, stride, d, n);
}

template <class W>
inline int32_t roundClip(W v, W lo, W hi)
{
    v = v == v ? v : W(0);
    v = v < lo ? lo : v;
    v = v > hi ? hi : v;
#if defined(__GNUC__) && !defined(__clang__)
    // g++ vectorizes these (lrint returns a long, which it does not).
    if constexpr (std::is_same_v<W, float>)
        return __builtin_irintf(v);
    else
        return __builtin_irint(v);
#else
    return int32_t(std::lrint(v));
#endif
}

// Rounds to nearest and clips n scaled samples into q; NaN gives 0.
inline void quantizeFloat(const float* __restrict s, int32_t* __restrict q, size_t n, float scale, float lo, float hi)
{
    size_t i = 0;
#ifdef __SSE2__
    // g++ keeps the NaN-safe clamps below as compare-and-blend sequences;
    // maxps and minps give the same results (NaN becomes the lower bound,
    // which the ordered mask then turns into 0) at a fraction of the cost.
    const __m128 vScale = _mm_set1_ps(scale), vLo = _mm_set1_ps(lo), vHi = _mm_set1_ps(hi);
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_mul_ps(_mm_loadu_ps(s + i), vScale);
        const __m128 clipped = _mm_and_ps(_mm_min_ps(_mm_max_ps(x, vLo), vHi), _mm_cmpord_ps(x, x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i), _mm_cvtps_epi32(clipped));
    }
#endif
    for (; i < n; ++i)
        q[i] = roundClip<float>(s[i] * scale, lo, hi);
}

}  // namespace

void quantize(const float* src, int32_t* dst, size_t n, int bits)
{
    const int shift = std::clamp(bits, 1, 32) - 1;
    if (shift <= 23) {
        // Scaling by a power of two is exact in float up to 2^23, and both
        // bounds are floats: the same integers as in double, four at a time.
        const float scale = std::ldexp(1.0f, shift);
        quantizeFloat(src, dst, n, scale, -scale, scale - 1);
        return;
    }
    const double scale = std::ldexp(1.0, shift);
    for (size_t i = 0; i < n; ++i)
        dst[i] = roundClip<double>(double(src[i]) * scale, -scale, scale - 1);
}

namespace {

// The stored bits of n samples (offset binary for unsigned storage).
template <int Bytes, bool Unsigned, class T>
inline void quantize(const T* __restrict s, uint32_t* __restrict q, size_t n)
{
    // 2^31 - 1 has no float: 32-bit values are scaled and clipped in double.
    using S = IntScale<Bytes, T>;
    using W = typename S::W;
    if constexpr (std::is_same_v<W, float>) {
        quantizeFloat(s, reinterpret_cast<int32_t*>(q), n, S::fromFloat, -S::fromFloat, S::fromFloat - 1);
    } else {
        for (size_t i = 0; i < n; ++i)
            q[i] = uint32_t(roundClip<W>(W(s[i]) * S::fromFloat, -S::fromFloat, S::fromFloat - 1));
    }
    if constexpr (Unsigned)
        for (size_t i = 0; i < n; ++i)
            q[i] ^= uint32_t(1) << (8 * Bytes - 1);
}

constexpr size_t kBlock = 256;

template <int Bytes, bool BigEndian, bool Unsigned, size_t FixedStride, class T>
void encodeIntLoop(const T* __restrict s, uint8_t* __restrict d, size_t stride, size_t n)
{
    const size_t step = FixedStride ? FixedStride : stride;
    uint32_t q[kBlock];
    for (size_t b = 0; b < n; b += kBlock) {
        const size_t m = n - b < kBlock ? n - b : kBlock;
        quantize<Bytes, Unsigned>(s + b, q, m);
        uint8_t* out = d + b * step;
        for (size_t i = 0; i < m; ++i)
            storeBits<Bytes, BigEndian>(out + i * step, q[i]);
    }
}

template <int Bytes, bool BigEndian, bool Unsigned, class T>
void encodeInt(const T* s, uint8_t* d, size_t stride, size_t n)
{
    if (stride == Bytes)
        encodeIntLoop<Bytes, BigEndian, Unsigned, Bytes>(s, d, stride, n);
    else
        encodeIntLoop<Bytes, BigEndian, Unsigned, 0>(s, d, stride, n);
}

// The bits of a float sample, swapped between host and file order.
template <bool BigEndian, class Bits>
inline Bits toFileOrder(Bits b)
{
    if constexpr (BigEndian != kHostBigEndian) {
        if constexpr (sizeof(Bits) == 4)
            return __builtin_bswap32(b);
        else
            return __builtin_bswap64(b);
    }
    return b;
}

template <class F, bool BigEndian>
inline F loadFloat(const uint8_t* p)
{
    std::conditional_t<sizeof(F) == 4, uint32_t, uint64_t> b;
    std::memcpy(&b, p, sizeof b);
    b = toFileOrder<BigEndian>(b);
    F f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

template <class F, bool BigEndian>
inline void storeFloat(uint8_t* p, F f)
{
    std::conditional_t<sizeof(F) == 4, uint32_t, uint64_t> b;
    std::memcpy(&b, &f, sizeof b);
    b = toFileOrder<BigEndian>(b);
    std::memcpy(p, &b, sizeof b);
}

template <class F, bool BigEndian, class T>
void decodeFloat(const uint8_t* __restrict s, size_t stride, T* __restrict d, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = T(loadFloat<F, BigEndian>(s + i * stride));
}

template <class F, bool BigEndian, class T>
void encodeFloat(const T* __restrict s, uint8_t* __restrict d, size_t stride, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        storeFloat<F, BigEndian>(d + i * stride, F(s[i]));
}

template <class F, bool BigEndian, class T>
void decodeFloatPair(const uint8_t* __restrict s, T* __restrict d0, T* __restrict d1, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        d0[i] = T(loadFloat<F, BigEndian>(s + 2 * sizeof(F) * i));
        d1[i] = T(loadFloat<F, BigEndian>(s + 2 * sizeof(F) * i + sizeof(F)));
    }
}

template <class F, bool BigEndian, class T>
void encodeFloatPair(const T* __restrict s0, const T* __restrict s1, uint8_t* __restrict d, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        storeFloat<F, BigEndian>(d + 2 * sizeof(F) * i, F(s0[i]));
        storeFloat<F, BigEndian>(d + 2 * sizeof(F) * i + sizeof(F), F(s1[i]));
    }
}

struct LawTables {
    int16_t mu[256];
    int16_t a[256];
    LawTables()
    {
        for (int c = 0; c < 256; ++c) {
            // mu-law: complemented code; magnitude ((mantissa << 3) + bias) << exponent, less the bias.
            const int u = ~c & 0xFF;
            int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
            mu[c] = int16_t((u & 0x80) ? 0x84 - t : t - 0x84);
            // A-law: even bits inverted; segment 0 is linear, the others double each step.
            const int v = c ^ 0x55;
            const int seg = (v & 0x70) >> 4;
            int m = (v & 0x0F) << 4;
            if (seg == 0)
                m += 8;
            else
                m = (m + 0x108) << (seg - 1);
            a[c] = int16_t((v & 0x80) ? m : -m);
        }
    }
};

const LawTables& lawTables()
{
    static const LawTables tables;
    return tables;
}

template <bool ALaw, class T>
void decodeLaw(const uint8_t* s, size_t stride, T* d, size_t n)
{
    const int16_t* table = ALaw ? lawTables().a : lawTables().mu;
    for (size_t i = 0; i < n; ++i)
        d[i] = T(table[s[i * stride]]) * T(1.0 / 32768.0);
}

template <bool ALaw, class T>
void encodeLaw(const T* s, uint8_t* d, size_t stride, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const int16_t v = int16_t(roundClip<T>(s[i] * T(32768), T(-32768), T(32767)));
        d[i * stride] = ALaw ? linearToALaw(v) : linearToMuLaw(v);
    }
}

// Stereo: both channels in one pass over the interleaved frames, which the
// vectorizer turns into loads and shuffles.
template <int Bytes, bool BigEndian, bool Unsigned, class T>
void decodeIntStereo(const uint8_t* __restrict s, T* __restrict d0, T* __restrict d1, size_t n)
{
    using S = IntScale<Bytes, T>;
    using W = typename S::W;
    if (n == 0)
        return;
    for (size_t i = 0; i + 1 < n; ++i) {
        d0[i] = T(W(loadIntFast<Bytes, BigEndian, Unsigned>(s + 2 * Bytes * i)) * S::toFloat);
        d1[i] = T(W(loadIntFast<Bytes, BigEndian, Unsigned>(s + 2 * Bytes * i + Bytes)) * S::toFloat);
    }
    const size_t i = n - 1;
    d0[i] = T(W(loadIntFast<Bytes, BigEndian, Unsigned>(s + 2 * Bytes * i)) * S::toFloat);
    d1[i] = T(W(loadInt<Bytes, BigEndian, Unsigned>(s + 2 * Bytes * i + Bytes)) * S::toFloat);
}

// 24 bits stored with one 4-byte store; the extra byte is overwritten by the
// next sample, so samples must be stored in address order.
template <bool BigEndian>
inline void storeInt24Wide(uint8_t* p, uint32_t u)
{
    if constexpr (BigEndian)
        u = __builtin_bswap32(u << 8);
    std::memcpy(p, &u, 4);
}

template <int Bytes, bool BigEndian, bool Unsigned, class T>
void encodeIntStereo(const T* __restrict s0, const T* __restrict s1, uint8_t* __restrict d, size_t n)
{
    uint32_t q0[kBlock], q1[kBlock];
    for (size_t b = 0; b < n; b += kBlock) {
        const size_t m = n - b < kBlock ? n - b : kBlock;
        quantize<Bytes, Unsigned>(s0 + b, q0, m);
        quantize<Bytes, Unsigned>(s1 + b, q1, m);
        uint8_t* out = d + 2 * Bytes * b;
        if constexpr (Bytes == 2 && !kHostBigEndian) {
            // One 32-bit word per frame.
            for (size_t i = 0; i < m; ++i) {
                uint32_t w;
                if constexpr (BigEndian)
                    w = ((q0[i] >> 8) & 0xFFu) | ((q0[i] & 0xFFu) << 8) | (((q1[i] >> 8) & 0xFFu) << 16)
                        | ((q1[i] & 0xFFu) << 24);
                else
                    w = (q0[i] & 0xFFFFu) | (q1[i] << 16);
                std::memcpy(out + 4 * i, &w, 4);
            }
        } else if constexpr (Bytes == 3 && !kHostBigEndian) {
            // The last sample of all has no byte after it.
            const size_t wide = b + m == n ? m - 1 : m;
            for (size_t i = 0; i < wide; ++i) {
                storeInt24Wide<BigEndian>(out + 6 * i, q0[i]);
                storeInt24Wide<BigEndian>(out + 6 * i + 3, q1[i]);
            }
            if (wide < m) {
                storeBits<3, BigEndian>(out + 6 * wide, q0[wide]);
                storeBits<3, BigEndian>(out + 6 * wide + 3, q1[wide]);
            }
        } else {
            for (size_t i = 0; i < m; ++i) {
                storeBits<Bytes, BigEndian>(out + 2 * Bytes * i, q0[i]);
                storeBits<Bytes, BigEndian>(out + 2 * Bytes * i + Bytes, q1[i]);
            }
        }
    }
}

// Runs the kernel chosen by an integer format's width, byte order and
// signedness as kernel(Bytes, BigEndian, Unsigned), each a compile-time
// constant; false for a width with no kernel.
template <class Kernel>
bool withIntegerKernel(const SampleFormat& f, Kernel&& kernel)
{
    const bool un = f.encoding == SampleEncoding::UnsignedInteger;
    auto pick = [&](auto bytes) {
        using True = std::true_type;
        using False = std::false_type;
        if (f.bigEndian)
            un ? kernel(bytes, True{}, True{}) : kernel(bytes, True{}, False{});
        else
            un ? kernel(bytes, False{}, True{}) : kernel(bytes, False{}, False{});
        return true;
    };
    switch (f.bytes) {
    case 1: return pick(std::integral_constant<int, 1>{});
    case 2: return pick(std::integral_constant<int, 2>{});
    case 3: return pick(std::integral_constant<int, 3>{});
    case 4: return pick(std::integral_constant<int, 4>{});
    }
    return false;
}

// The same for a float format: kernel(F, BigEndian) with F a value of the
// sample type; false for a width with no kernel.
template <class Kernel>
bool withFloatKernel(const SampleFormat& f, Kernel&& kernel)
{
    auto pick = [&](auto sample) {
        f.bigEndian ? kernel(sample, std::true_type{}) : kernel(sample, std::false_type{});
        return true;
    };
    switch (f.bytes) {
    case 4: return pick(float());
    case 8: return pick(double());
    }
    return false;
}

// Dispatches on the encoding: integers to withIntegerKernel(f, intKernel),
// floats to withFloatKernel(f, floatKernel), the laws to lawKernel(ALaw) with
// ALaw a compile-time bool, which returns whether it converted.
template <class IntKernel, class FloatKernel, class LawKernel>
bool withKernel(const SampleFormat& f, IntKernel&& intKernel, FloatKernel&& floatKernel, LawKernel&& lawKernel)
{
    switch (f.encoding) {
    case SampleEncoding::SignedInteger:
    case SampleEncoding::UnsignedInteger:
        return withIntegerKernel(f, intKernel);
    case SampleEncoding::Float:
        return withFloatKernel(f, floatKernel);
    case SampleEncoding::MuLaw:
        return lawKernel(std::false_type{});
    case SampleEncoding::ALaw:
        return lawKernel(std::true_type{});
    }
    return false;
}

constexpr auto noLawKernel = [](auto) { return false; };

// Stereo dispatch; false when the format has no stereo kernel.
template <class T>
bool decodeStereo(const SampleFormat& f, const uint8_t* s, T* d0, T* d1, size_t n)
{
    return withKernel(
        f, [&](auto bytes, auto be, auto un) { decodeIntStereo<bytes, be, un>(s, d0, d1, n); },
        [&](auto sample, auto be) { decodeFloatPair<decltype(sample), be>(s, d0, d1, n); }, noLawKernel);
}

template <class T>
bool encodeStereo(const SampleFormat& f, const T* s0, const T* s1, uint8_t* d, size_t n)
{
    return withKernel(
        f, [&](auto bytes, auto be, auto un) { encodeIntStereo<bytes, be, un>(s0, s1, d, n); },
        [&](auto sample, auto be) { encodeFloatPair<decltype(sample), be>(s0, s1, d, n); }, noLawKernel);
}

template <class T>
void decodeAny(const SampleFormat& f, const void* src, size_t stride, T* d, size_t n)
{
    const auto* s = static_cast<const uint8_t*>(src);
    withKernel(
        f, [&](auto bytes, auto be, auto un) { decodeInt<bytes, be, un>(s, stride, d, n); },
        [&](auto sample, auto be) { decodeFloat<decltype(sample), be>(s, stride, d, n); },
        [&](auto aLaw) {
            decodeLaw<aLaw>(s, stride, d, n);
            return true;
        });
}

template <class T>
void encodeAny(const SampleFormat& f, const T* s, void* dst, size_t stride, size_t n)
{
    auto* d = static_cast<uint8_t*>(dst);
    withKernel(
        f, [&](auto bytes, auto be, auto un) { encodeInt<bytes, be, un>(s, d, stride, n); },
        [&](auto sample, auto be) { encodeFloat<decltype(sample), be>(s, d, stride, n); },
        [&](auto aLaw) {
            encodeLaw<aLaw>(s, d, stride, n);
            return true;
        });
}

}  // namespace

void decode(const SampleFormat& format, const void* src, size_t stride, float* dst, size_t n)
{
    decodeAny(format, src, stride, dst, n);
}

void encode(const SampleFormat& format, const float* src, void* dst, size_t stride, size_t n)
{
    encodeAny(format, src, dst, stride, n);
}

void decode(const SampleFormat& format, const void* src, size_t stride, double* dst, size_t n)
{
    decodeAny(format, src, stride, dst, n);
}

void encode(const SampleFormat& format, const double* src, void* dst, size_t stride, size_t n)
{
    encodeAny(format, src, dst, stride, n);
}

namespace {

inline void decodeInterleavedBody(const SampleFormat& format, const void* src, size_t channels, float* const* dst,
                                  size_t frames)
{
    if (channels == 2 && decodeStereo(format, static_cast<const uint8_t*>(src), dst[0], dst[1], frames))
        return;
    const size_t frameBytes = size_t(format.bytes) * channels;
    for (size_t c = 0; c < channels; ++c)
        decode(format, static_cast<const uint8_t*>(src) + c * format.bytes, frameBytes, dst[c], frames);
}

SONAVEL_WIDE_VECTORS
void decodeInterleavedWide(const SampleFormat& format, const void* src, size_t channels, float* const* dst, size_t frames)
{
    decodeInterleavedBody(format, src, channels, dst, frames);
}

}  // namespace

void decodeInterleaved(const SampleFormat& format, const void* src, size_t channels, float* const* dst, size_t frames)
{
    // Splitting interleaved floats takes lane-crossing permutes in AVX2, slower
    // than the SSE2 shuffles; integers gain from the wider conversion.
    if (format.encoding == SampleEncoding::Float)
        decodeInterleavedBody(format, src, channels, dst, frames);
    else
        decodeInterleavedWide(format, src, channels, dst, frames);
}

SONAVEL_WIDE_VECTORS
void encodeInterleaved(const SampleFormat& format, const float* const* src, size_t channels, void* dst, size_t frames)
{
    if (channels == 2 && encodeStereo(format, src[0], src[1], static_cast<uint8_t*>(dst), frames))
        return;
    const size_t frameBytes = size_t(format.bytes) * channels;
    for (size_t c = 0; c < channels; ++c)
        encode(format, src[c], static_cast<uint8_t*>(dst) + c * format.bytes, frameBytes, frames);
}

void interleave(const float* const* src, size_t channels, float* dst, size_t frames)
{
    for (size_t c = 0; c < channels; ++c) {
        const float* __restrict s = src[c];
        float* __restrict d = dst + c;
        for (size_t i = 0; i < frames; ++i)
            d[i * channels] = s[i];
    }
}

void deinterleave(const float* src, size_t channels, float* const* dst, size_t frames)
{
    for (size_t c = 0; c < channels; ++c) {
        const float* __restrict s = src + c;
        float* __restrict d = dst[c];
        for (size_t i = 0; i < frames; ++i)
            d[i] = s[i * channels];
    }
}

void floatToInt16Truncating(const float* a, size_t aStride, int16_t* d, size_t dStride, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        float v = a[i * aStride];
        v = v == v ? v : 0.0f;
        v = v < -32768.0f ? -32768.0f : v;
        v = v > 32767.0f ? 32767.0f : v;
        d[i * dStride] = int16_t(v);
    }
}

int16_t muLawToLinear(uint8_t code)
{
    return lawTables().mu[code];
}

int16_t aLawToLinear(uint8_t code)
{
    return lawTables().a[code];
}

uint8_t linearToMuLaw(int16_t value)
{
    constexpr int kBias = 0x84;
    constexpr int kClip = 32635;
    int pcm = value;
    const int sign = pcm < 0 ? 0x80 : 0;
    if (sign)
        pcm = -pcm;
    if (pcm > kClip)
        pcm = kClip;
    pcm += kBias;
    const int exponent = 31 - __builtin_clz(uint32_t(pcm >> 7) | 1u);
    const int mantissa = (pcm >> (exponent + 3)) & 0x0F;
    return uint8_t(~(sign | (exponent << 4) | mantissa));
}

uint8_t linearToALaw(int16_t value)
{
    int pcm = value >> 3;  // 13-bit
    int mask;
    if (pcm >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        pcm = -pcm - 1;
    }
    // Segment: the position of the highest set bit above the linear range.
    int seg = 0;
    for (int end = 0x1F; seg < 8 && pcm > end; end = (end << 1) | 1)
        ++seg;
    if (seg >= 8)
        return uint8_t(0x7F ^ mask);
    int aval = seg << 4;
    aval |= seg < 2 ? (pcm >> 1) & 0x0F : (pcm >> seg) & 0x0F;
    return uint8_t(aval ^ mask);
}

}  // namespace Vector
