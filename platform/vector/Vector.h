#pragma once
// Vector arithmetic on float arrays: the element-wise, ramp and statistics
// routines of the render path. Plain loops written for the auto-vectorizer;
// nothing here allocates or locks. Output may alias an input of the same
// index (in place); other overlaps are undefined.

#include <cstddef>

namespace Vector {

void clear(float* d, size_t n);
void fill(float value, float* d, size_t n);
void copy(const float* a, float* d, size_t n);

// d = a + b, a - b, a * b
void add(const float* a, const float* b, float* d, size_t n);
void subtract(const float* a, const float* b, float* d, size_t n);
void multiply(const float* a, const float* b, float* d, size_t n);
// d = the larger (smaller) of a and b, element by element
void maximumElements(const float* a, const float* b, float* d, size_t n);
void minimumElements(const float* a, const float* b, float* d, size_t n);
// d = a * s
void scale(const float* a, float s, float* d, size_t n);
// d = a * s + b
void scaleAdd(const float* a, float s, const float* b, float* d, size_t n);
// d = a * b + c
void multiplyAdd(const float* a, const float* b, const float* c, float* d, size_t n);
// d = -a
void negate(const float* a, float* d, size_t n);
// d[i] = a[i] >= t ? c : -c
void thresholdSign(const float* a, float t, float c, float* d, size_t n);
// Reverses d in place.
void reverse(float* d, size_t n);

// d[i] = start + i * step, in single precision.
void ramp(float start, float step, float* d, size_t n);
// d[i] = a[i] * (start + i * step): a ramped gain without a temporary.
void multiplyRamp(const float* a, float start, float step, float* d, size_t n);

// Statistics; an empty vector gives 0 (maximum and minimum: -inf and +inf).
float maximum(const float* a, size_t n);
float minimum(const float* a, size_t n);
float maximumMagnitude(const float* a, size_t n);
// Index of the first sample of largest magnitude (0 for an empty vector).
size_t maximumMagnitudeIndex(const float* a, size_t n, float* magnitude = nullptr);
float sum(const float* a, size_t n);
float sumOfMagnitudes(const float* a, size_t n);
float sumOfSquares(const float* a, size_t n);
float meanMagnitude(const float* a, size_t n);
float meanSquare(const float* a, size_t n);
float rms(const float* a, size_t n);
double sumOfSquares(const double* a, size_t n);
double maximumMagnitude(const double* a, size_t n);

// Index of the first zero crossing (neighbouring samples whose sign bits
// differ): the index of the second sample of the pair, 0 when none.
size_t firstZeroCrossing(const float* a, size_t n);

}  // namespace Vector
