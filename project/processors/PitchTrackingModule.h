#pragma once
// The pitch-tracking module: plain functions over one state record. Every
// step_nsamp samples it correlates the newest step of signal with the
// steps before it (three real FFTs of N = 2^ceil(log2 3s) points),
// normalises the correlation per lag, takes the positive regions with
// parabolic refinement of their maxima, confirms the period against its
// multiples and reports semitone, level and a note counter through a
// callback. Everything is allocated by create(); processing allocates nothing.
//
// Functions return 0 on success and 1 on failure. create() prints its
// failures; process_input_samples, which runs on the render thread, only
// counts them (errorCount) for its owner to report elsewhere.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vector {
class RealFFT;
}

namespace ptm {

// (context, sample index, note counter, semitone, level)
using OutputDestination = int (*)(void* context, int64_t sample_index, int note_count, float semitone, float level);

enum class ProcessError { nullArray = 0, sampleCount = 1 };
constexpr int processErrorCount = 2;

struct Region {
    int start = 0;
    int end = 0;
    int peak_lag = 0;
    double period_sec = 0;
    float peak = 0;
};

struct ptm_t {
    ptm_t();
    ~ptm_t();

    double sample_rate_hz = 0;
    int step_nsamp = 0;
    float f0_hz = 0;
    float peak_threshold = 0.95f;
    float harmonic_tolerance = 0.05f;
    int window_nsamp = 0;
    int fft_log2n = 0;
    int fft_n = 0;
    OutputDestination output_destination = nullptr;
    void* output_destination_context = nullptr;
    std::unique_ptr<Vector::RealFFT> fft_setup;  // of 2 * step_nsamp points (enough for the lags used)
    int64_t last_sample_index = -1;
    int ibuf_fill_nsamp = 0;
    std::vector<float> ibuf;
    std::vector<float> ir_t;
    std::vector<float> f_teo, g_teo;  // zero-padded inputs
    std::vector<float> f_re, f_im, g_re, g_im, c_re, c_im;
    std::vector<float> c_t;
    std::vector<float> ir2_t;
    std::vector<float> irvm2_t;
    std::vector<float> irvm_t;
    std::vector<float> norm_t;
    std::vector<float> cn_t;
    int regions_cap = 0;
    int n_regions = 0;
    std::vector<Region> regions;
    float semitone = 0;
    float clarity = 0;
    float prev_semitone = 0;
    float prev_clarity = 0;
    int note_count = 0;
    std::atomic<uint32_t> error_counts[processErrorCount] = {};
    std::atomic<int> error_values[processErrorCount] = {};
};

int create(int step_nsamp, ptm_t** module, double sample_rate_hz, float f0_hz);
void destroy(ptm_t* module);
int set_output_destination(ptm_t* module, OutputDestination destination, void* context);
// Render thread: counts its failures instead of printing them.
int process_input_samples(ptm_t* module, const float* samples, int in_n_samp, int64_t first_sample_index);
void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_process_error(ProcessError cause, int value);

}  // namespace ptm
