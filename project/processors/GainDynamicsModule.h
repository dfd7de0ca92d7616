#pragma once
// The gain-dynamics module: plain functions over one state record. It
// measures the combined power of all channels through a linear-phase
// low-pass, reads the wanted output level from a transfer table, moves a
// smoothed gain towards it (attack and release speeds) and applies the gain
// to the input delayed by half the look-ahead window. Everything is
// allocated by create(); processing allocates nothing.
//
// Every call of process_input_samples completes a frame of the samples it is
// given (up to the frame capacity; longer calls run in pieces), carrying the
// histories, the smoothed gain and the last target from sample to sample, so
// the output does not depend on how the input is split into calls and is
// always in_delay_nsamp - in_delay_nsamp / 2 samples late.
//
// Functions return 0 on success and 1 on failure. Functions meant for the
// thread that sets the module up print their failures at once; the render
// path only counts them (errorCount), for its owner to report elsewhere.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gdm {

// Receives each completed frame: the per-channel output arrays, the channel
// count, the frame length and the sample index of its first output sample.
using OutputDestination = int (*)(void* context, float* const* outputs, int n_channels, int n_samp,
                                  int64_t first_sample_index);

// Failures of process_input_samples, counted on the render thread.
enum class ProcessError { nullArray = 0, channelCount = 1, sampleCount = 2 };
constexpr int processErrorCount = 3;

// y[k] = sum of x[k + p] * h[p] over p < taps, for k < n, added in order of
// p. Every build gives the same sums, bit for bit.
using Convolution = void (*)(const float* x, const float* h, size_t taps, float* y, size_t n);
// The builds this processor can run, the baseline first and the widest last
// (the one create() picks).
std::vector<Convolution> available_convolutions();

struct gdm_t {
    double sample_rate_hz = 0;
    int n_channels = 0;
    int frame_nsamp = 0;
    int in_delay_nsamp = 0;
    float in_pwr_lpf_l_sec = 0.001f;
    float attack_tau_sec = 0.01f;
    float release_tau_sec = 0.01f;
    std::vector<float> pxf_lut;
    int pxf_cap = 0;
    int pxf_n_el = 0;
    float in_pwr_l2o_at_elmin = 0;
    float in_pwr_l2o_range = 0;
    double sample_period_sec = 0;
    double attack_rate = 1 / 0.01;
    double release_rate = 1 / 0.01;
    OutputDestination output_destination = nullptr;
    void* output_destination_context = nullptr;
    std::vector<float> ipfiltu;
    std::vector<float> ipfiltn;
    std::vector<std::vector<float>> ibufs;
    std::vector<std::vector<float>> obufs;
    std::vector<float*> obuf_pointers;
    std::vector<float> iip;
    std::vector<float> irp;
    std::vector<float> glin;
    // The power low-pass, built for the widest vectors the processor has.
    Convolution convolve = nullptr;
    // The recurrences and target of the last processed sample.
    float last_gl2 = 0;
    float last_dgl2 = 0;
    float last_gtl2 = 0;
    // Linear gain of the first sample of the last frame; unity before any.
    float current_gain = 1;
    // Render-side failures by cause, and the offending count of the last one.
    std::atomic<uint32_t> error_counts[processErrorCount] = {};
    std::atomic<int> error_values[processErrorCount] = {};
};

// Sizes every array; on failure prints why and leaves *module null.
int create(int n_channels, int frame_nsamp, int in_delay_nsamp, int pxf_cap, gdm_t** module, double sample_rate_hz);
void destroy(gdm_t* module);
int set_input_power_lpf_wavelength_sec(gdm_t* module, float wavelength);
// Both refuse time constants below 0.001 s (a release of 0 would make the
// gain infinite).
int set_attack_time_constant_sec(gdm_t* module, float tau);
int set_release_time_constant_sec(gdm_t* module, float tau);
int set_power_transfer_function(gdm_t* module, const float* out_pwr_l2o_array, int n_el, float in_pwr_l2o_at_elmin,
                                float in_pwr_l2o_at_elmax);
int set_output_destination(gdm_t* module, OutputDestination destination, void* context);
// Render thread: counts its failures instead of printing them.
int process_input_samples(gdm_t* module, const float* const* inputs, int in_n_ch, int in_n_samp,
                          int64_t first_sample_index);
float get_current_gain(const gdm_t* module);
// Prints one formatted line (512 characters at most) to standard error.
void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The message of a counted render-side failure.
void log_process_error(ProcessError cause, int value, int n_channels);

}  // namespace gdm
