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
// Runs a0, a1 against row ka and b0, b1 against row kb.
void tnzDot4Rows(const float* a0, const float* a1, const float* ka, const float* b0, const float* b1, const float* kb, int n, float* r);
void tnzDot4Rows(const double* a0, const double* a1, const double* ka, const double* b0, const double* b1, const double* kb, int n, double* r);
void tnzDot2Rows(const float* a, const float* ka, const float* b, const float* kb, int n, float* r);
void tnzDot2Rows(const double* a, const double* ka, const double* b, const double* kb, int n, double* r);

// Independent sums the grouped forms below keep in registers (outputs times
// channels per call).
int tnzDotSums();
// `outputs` outputs of row k for one or two channels: output q of channel c
// reads runs[q * channels + c], r[q * channels + c] takes it. Every result
// equals tnzDot's for the same run, bit for bit; aligned runs load fastest.
void tnzDotRow(const float* const* runs, unsigned channels, int outputs, const float* k, int n, float* r);
void tnzDotRow(const double* const* runs, unsigned channels, int outputs, const double* k, int n, double* r);
// `items` outputs with rows of their own, runs and results laid out as above.
void tnzDotRows(const float* const* runs, unsigned channels, const float* const* rows, int items, int n, float* r);
void tnzDotRows(const double* const* runs, unsigned channels, const double* const* rows, int items, int n, double* r);

// Integer up-sampling by L from held runs: x[c][m] holds input frame m / L
// (each frame repeated L times), so output m is the sum over j of
// tiles[m % L][j] * x[c][m - jL] lane by lane. Tile s holds `taps` rows of
// 64 bytes; lane i of row j is tap j of the phase (s + i) % L. Writes the
// `n` outputs from run position `o` to out[c] (channels at most two); the runs
// must be readable 64 bytes beyond position o + n - 1. Each output is summed
// over j in order, whatever lane, group or block it falls in.
void tnzHeldFir(const float* const* x, unsigned channels, const float* tiles, int taps, int L, long o, int n, float* const* out);
void tnzHeldFir(const double* const* x, unsigned channels, const double* tiles, int taps, int L, long o, int n, float* const* out);
// Held run of `frames` frames: frame t fills positions tL ... tL + L - 1 of
// `run`, frames from `valid` on are zeros; writes 64 bytes beyond the last.
void tnzHold(const float* x, long frames, long valid, int L, float* run);
void tnzHold(const double* x, long frames, long valid, int L, double* run);
