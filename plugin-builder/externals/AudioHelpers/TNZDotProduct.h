#pragma once

// Inner products of the converter. `n` is a multiple of 16 and `k` is 64-byte
// aligned; the runs `a...` need no alignment. The two-channel forms load each
// coefficient once for both channels.

float tnzDot(const float* a, const float* k, int n);
double tnzDot(const double* a, const double* k, int n);
void tnzDot2(const float* a0, const float* a1, const float* k, int n, float& r0, float& r1);
void tnzDot2(const double* a0, const double* a1, const double* k, int n, double& r0, double& r1);
void tnzDot4(const float* a0, const float* a1, const float* a2, const float* a3, const float* k, int n, float* r);
void tnzDot4(const double* a0, const double* a1, const double* a2, const double* a3, const double* k, int n, double* r);
