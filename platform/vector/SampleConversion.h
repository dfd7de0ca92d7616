#pragma once
// Conversions between stored samples and float, and interleaving. Integers
// follow one scaling rule: an n-bit value v reads as v / 2^(n-1); writing
// multiplies by 2^(n-1), rounds to nearest and clips, so integer audio
// survives a trip through float bit-exactly. Not-a-number writes as 0.

#include <cstddef>
#include <cstdint>

namespace Vector {

enum class SampleEncoding : uint8_t { SignedInteger, UnsignedInteger, Float, MuLaw, ALaw };

struct SampleFormat {
    SampleEncoding encoding = SampleEncoding::Float;
    uint8_t bytes = 4;  // integers 1 to 4, floats 4 or 8, the G.711 laws 1
    bool bigEndian = false;

    bool isValid() const;
    friend bool operator==(const SampleFormat&, const SampleFormat&) = default;
};

// n samples, one every `stride` bytes of src (or dst), to and from float.
// The double forms keep 32-bit integers exact.
void decode(const SampleFormat& format, const void* src, size_t stride, float* dst, size_t n);
void encode(const SampleFormat& format, const float* src, void* dst, size_t stride, size_t n);
void decode(const SampleFormat& format, const void* src, size_t stride, double* dst, size_t n);
void encode(const SampleFormat& format, const double* src, void* dst, size_t stride, size_t n);

// n samples scaled by 2^(bits - 1), rounded to nearest and clipped to
// signed `bits`-bit integers (1 to 32) held in 32 bits; NaN gives 0. The
// form a codec that takes integers of any depth wants.
void quantize(const float* src, int32_t* dst, size_t n, int bits);

// Stored samples of `channels` interleaved channels to and from one float
// array per channel.
void decodeInterleaved(const SampleFormat& format, const void* src, size_t channels, float* const* dst, size_t frames);
void encodeInterleaved(const SampleFormat& format, const float* const* src, size_t channels, void* dst, size_t frames);

void interleave(const float* const* src, size_t channels, float* dst, size_t frames);
void deinterleave(const float* src, size_t channels, float* const* dst, size_t frames);

// d[i * dStride] = a[i * aStride] truncated towards zero and saturated.
void floatToInt16Truncating(const float* a, size_t aStride, int16_t* d, size_t dStride, size_t n);

// G.711 companding on 16-bit linear values.
int16_t muLawToLinear(uint8_t code);
int16_t aLawToLinear(uint8_t code);
uint8_t linearToMuLaw(int16_t value);
uint8_t linearToALaw(int16_t value);

}  // namespace Vector
