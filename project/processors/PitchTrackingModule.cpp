/*
 * Turns a stream of samples into pitch reports by autocorrelation over a sliding window of two
 * steps. process_input_samples gathers blocks of whatever size into ibuf, runs analyse at each
 * full window and keeps the newer half, so after the first window a result follows every step.
 * analyse leaves semitone, clarity and note counter in the ptm_t, where the next analysis compares
 * against them. Calls on one module must not overlap, as only its error counters are atomic.
 */
#include "project/processors/PitchTrackingModule.h"

#include "platform/vector/FFT.h"
#include "platform/vector/Vector.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

namespace ptm {

// Defined here, where FFT.h is included: fft_setup is a unique_ptr to a type the header only
// declares, and destroying it needs the full definition.
ptm_t::ptm_t() = default;
ptm_t::~ptm_t() = default;

void log_error(const char* format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "%s\n", text);
}

void log_process_error(ProcessError cause, int value)
{
    static const char* const function = "ptm::process_input_samples";
    if (cause == ProcessError::nullArray)
        log_error("%s -- error: specified input sample array is NULL", function);
    else
        log_error("%s -- error: specified in_n_samp is %i; it should be greater than zero", function, value);
}

namespace {

// The two relaxed atomics are not updated as one, so a reader on another thread may pair a count
// with the value of a different failure.
void count(ptm_t* me, ProcessError cause, int value)
{
    me->error_counts[int(cause)].fetch_add(1, std::memory_order_relaxed);
    me->error_values[int(cause)].store(value, std::memory_order_relaxed);
}

void analyse(ptm_t* me)
{
    // The lags wanted (0 ... s - 1) never wrap in a transform of 2s points
    // (k + tau < 2s), so the correlation runs on 2s rather than N.
    const size_t s = size_t(me->step_nsamp), N = 2 * s, half = N / 2;
    me->prev_semitone = me->semitone;
    me->prev_clarity = me->clarity;

    // r: the window, newest sample first.
    float* r = me->ir_t.data();
    std::reverse_copy(me->ibuf.begin(), me->ibuf.end(), r);

    // c[tau] = sum_k r[k] r[k + tau]: conj(F(f)) G(g) back, over 4N (the
    // packed transform's scale, twice, and the inverse's).
    Vector::copy(r, me->f_teo.data(), s);
    // Only the first s entries of f_teo are written, so the zeros from create() stay behind them
    // and limit the sum to k < s; g_teo takes the whole window.
    Vector::copy(r, me->g_teo.data(), 2 * s);
    me->fft_setup->forward(me->f_teo.data(), me->f_re.data(), me->f_im.data());
    me->fft_setup->forward(me->g_teo.data(), me->g_re.data(), me->g_im.data());
    const float* __restrict fr = me->f_re.data();
    const float* __restrict fi = me->f_im.data();
    const float* __restrict gr = me->g_re.data();
    const float* __restrict gi = me->g_im.data();
    float* __restrict cr = me->c_re.data();
    float* __restrict ci = me->c_im.data();
    for (size_t k = 0; k < half; ++k) {
        cr[k] = fr[k] * gr[k] + fi[k] * gi[k];
        ci[k] = fr[k] * gi[k] - fi[k] * gr[k];
    }
    // The packed spectrum keeps the Nyquist term in the imaginary part of bin 0, so the complex
    // product the loop put there is replaced by two real ones.
    cr[0] = fr[0] * gr[0];  // DC and Nyquist are plain reals
    ci[0] = fi[0] * gi[0];
    me->fft_setup->inverse(cr, ci, me->c_t.data());
    Vector::scale(me->c_t.data(), 1.0f / float(4 * N), me->c_t.data(), s);

    // E(tau) = sum_{k<s} r[tau + k]^2, as sliding sums (in double).
    float* ir2 = me->ir2_t.data();
    Vector::multiply(r, r, ir2, 2 * s);
    float* energy = me->irvm2_t.data();
    double sum = 0;
    for (size_t k = 0; k < s; ++k)
        sum += double(ir2[k]);
    for (size_t tau = 0; tau < s; ++tau) {
        // Adding and dropping squares can leave a tiny negative remainder by rounding, which the
        // square root below would turn into NaN.
        energy[tau] = float(std::max(sum, 0.0));
        sum += double(ir2[tau + s]) - double(ir2[tau]);
    }
    const float e0 = energy[0];
    float* __restrict cn = me->cn_t.data();
    if (e0 > 0) {
        float* __restrict root = me->irvm_t.data();
        for (size_t tau = 0; tau < s; ++tau)
            root[tau] = std::sqrt(energy[tau]);
        float* __restrict norm = me->norm_t.data();
        Vector::scale(root, std::sqrt(e0), norm, s);
        const float* __restrict c = me->c_t.data();
        // Divides every lane (by 1 where the norm is not positive) so that
        // the loop vectorizes.
        for (size_t tau = 0; tau < s; ++tau) {
            const bool positive = norm[tau] > 0;
            const float q = c[tau] / (positive ? norm[tau] : 1.0f);
            cn[tau] = positive ? q : 0.0f;
        }
    } else {
        Vector::clear(cn, s);
    }

    // Positive regions after the first lag at or below 0.
    me->n_regions = 0;
    size_t tau = 0;
    // Skips the lobe around lag 0, where the signal matches itself and would otherwise give the
    // highest peak.
    while (tau < s && cn[tau] > 0)
        ++tau;
    bool open = false;
    Region region;
    // A region is stored only when a lag at or below 0 closes it. One still open at lag s - 1 is
    // dropped, and the scan ends once regions_cap is reached.
    for (; tau < s && me->n_regions < me->regions_cap; ++tau) {
        if (!open && cn[tau] > 0) {
            open = true;
            region = Region{int(tau), 0, int(tau), 0, cn[tau]};
        } else if (open && cn[tau] > 0) {
            if (cn[tau] > region.peak) {
                region.peak = cn[tau];
                region.peak_lag = int(tau);
            }
        } else if (open) {
            open = false;
            region.end = int(tau) - 1;
            const size_t S = size_t(region.peak_lag);
            // Both neighbours exist: a region starts after a lag at or below 0, so S >= 1, and a
            // later lag closes it, so S + 1 < s. With 0.5, 0.9, 0.7 around the peak, delta is 0.2
            // / 1.2, about 0.17 of a sample towards the larger neighbour.
            const double cm = cn[S - 1], c0 = cn[S], cp = cn[S + 1];
            const double denominator = 2 * (2 * c0 - cp - cm);
            const double delta = denominator != 0 ? (cp - cm) / denominator : 0;
            region.period_sec = (double(S) + delta) / me->sample_rate_hz;
            me->regions[size_t(me->n_regions++)] = region;
        }
    }

    if (me->n_regions == 0) {
        me->semitone = 0;
        me->clarity = 0;
    } else {
        const Region* regions = me->regions.data();
        float highest = regions[0].peak;
        for (int k = 1; k < me->n_regions; ++k)
            highest = std::max(highest, regions[k].peak);
        int a = 0;
        // Takes the shortest period whose peak is near the highest, since multiples of a period
        // correlate about as well. Peaks 0.5, 0.93 and 0.96 give a limit of 0.912, so a = 1.
        while (a < me->n_regions - 1 && !(regions[a].peak > me->peak_threshold * highest))
            ++a;
        double frequency = 1 / regions[a].period_sec;
        // Looks from the longest period down for one that spans a near-whole number h of region
        // a's periods, as dividing by h also divides the lag error. Periods of 0.00501 s and 0.02
        // s give rho = 3.99, h = 4 and 200 Hz instead of 199.6. At k == a rho is 1, which leaves
        // the frequency as it was.
        for (int k = me->n_regions - 1; k >= a; --k) {
            if (!(regions[k].peak >= 0.5f * regions[a].peak))
                continue;
            const double rho = regions[k].period_sec / regions[a].period_sec;
            const double h = std::round(rho);
            if (std::fabs(rho - h) < me->harmonic_tolerance) {
                frequency = h / regions[k].period_sec;
                break;
            }
        }
        me->semitone = float(12 * std::log2(frequency / double(me->f0_hz)));
        me->clarity = regions[a].peak;
    }

    // Stamps the result near the middle of the newest step: s = 512 and a last index of 1023 give
    // 767.
    const int64_t index = me->last_sample_index - int64_t(s / 2);
    if (me->clarity > 0.8f) {
        // A new note begins when clarity comes up from below 0.8 or the pitch moves by more than
        // half a semitone between two analyses; otherwise the note keeps its number.
        if (me->prev_clarity < 0.8f || std::fabs(me->semitone - me->prev_semitone) > 0.5f) {
            // Counted unsigned so that running over is defined; 0 is skipped because it is
            // reported when there is no clear pitch.
            uint32_t next = uint32_t(me->note_count) + 1;
            if (next == 0)
                next = 1;
            me->note_count = int(next);
        }
        // The level is log2 of the newest step's mean power, so a mean square of 0.25 gives -2. e0
        // is positive here, as clarity would otherwise be 0.
        if (me->output_destination)
            me->output_destination(me->output_destination_context, index, me->note_count, me->semitone,
                                   float(std::log2(double(e0) / double(s))));
    } else if (me->output_destination) {
        me->output_destination(me->output_destination_context, index, 0, 0, 0);
    }
}

}  // namespace

int create(int step_nsamp, ptm_t** module, double sample_rate_hz, float f0_hz)
{
    static const char* const function = "ptm::create";
    if (module)
        *module = nullptr;
    if (!(sample_rate_hz > 0)) {
        log_error("%s -- error: specified sample_rate_hz is %f; it should be greater than zero", function,
                  sample_rate_hz);
        return 1;
    }
    // At the limit of 2^24 the window is 2^25 samples and fft_n 2^26, both still within int.
    if (step_nsamp <= 0 || step_nsamp > (1 << 24)) {
        log_error("%s -- error: specified step_nsamp is %i; it should be greater than zero", function, step_nsamp);
        return 1;
    }
    if (!(f0_hz > 0)) {
        log_error("%s -- error: specified f0_hz is %f; it should be greater than zero", function, double(f0_hz));
        return 1;
    }
    if (!module)
        return 1;
    // Names the allocation under way, for the message in the catch block.
    const char* what = "me";
    ptm_t* me = nullptr;
    try {
        me = new ptm_t;
        const size_t s = size_t(step_nsamp);
        me->sample_rate_hz = sample_rate_hz;
        me->step_nsamp = step_nsamp;
        me->f0_hz = f0_hz;
        me->window_nsamp = 2 * step_nsamp;
        // The smallest power of two not below 3s: a step of 512 gives 1536, hence 2048. It sizes
        // buffers and regions_cap, while the transform itself runs on 2s points.
        me->fft_log2n = int(std::ceil(std::log2(3.0 * double(step_nsamp))));
        me->fft_n = 1 << me->fft_log2n;
        const size_t N = size_t(me->fft_n);
        me->fft_setup = std::make_unique<Vector::RealFFT>(2 * s);
        if (!me->fft_setup->isValid()) {
            log_error("%s -- couldn't create fft_setup", function);
            delete me;
            return 1;
        }
        const std::pair<const char*, std::vector<float>*> arrays[] = {
            {"ibuf", &me->ibuf},     {"ir_t", &me->ir_t},       {"f_teo", &me->f_teo},     {"g_teo", &me->g_teo},
            {"f_fz", &me->f_re},     {"f_fz", &me->f_im},       {"g_fz", &me->g_re},       {"g_fz", &me->g_im},
            {"c_fz", &me->c_re},     {"c_fz", &me->c_im},       {"c_t", &me->c_t},         {"ir2_t", &me->ir2_t},
            {"irvm2_t", &me->irvm2_t}, {"irvm2_t", &me->irvm_t}, {"norm_t", &me->norm_t}, {"cn_t", &me->cn_t}};
        // Entry k is the length of arrays[k], so both lists have to change together.
        const size_t sizes[] = {2 * s, 2 * s, N, N, N / 2, N / 2, N / 2, N / 2, N / 2, N / 2, N, 2 * s, s, s, s, s};
        for (size_t k = 0; k < std::size(arrays); ++k) {
            what = arrays[k].first;
            arrays[k].second->assign(sizes[k], 0.0f);
        }
        what = "regions";
        me->regions_cap = me->fft_n / 20;
        me->regions.resize(size_t(me->regions_cap));
    } catch (const std::bad_alloc&) {
        log_error("%s -- couldn't malloc %s", function, what);
        delete me;
        return 1;
    }
    *module = me;
    return 0;
}

void destroy(ptm_t* module)
{
    delete module;
}

int set_output_destination(ptm_t* module, OutputDestination destination, void* context)
{
    if (!module) {
        log_error("%s -- error: specified module context is NULL", "ptm::set_output_destination");
        return 1;
    }
    module->output_destination = destination;
    module->output_destination_context = context;
    return 0;
}

int process_input_samples(ptm_t* me, const float* samples, int in_n_samp, int64_t first_sample_index)
{
    if (!me)
        return 1;
    if (!samples) {
        count(me, ProcessError::nullArray, 0);
        return 1;
    }
    if (in_n_samp < 1) {
        count(me, ProcessError::sampleCount, in_n_samp);
        return 1;
    }
    const int window = me->window_nsamp, s = me->step_nsamp;
    // With s = 4, a first block of 10 samples fills the window of 8, is analysed, keeps 4 and adds
    // the last 2, leaving a fill of 6. The fill is below the window at the top of each pass, so n
    // is at least 1.
    for (int done = 0; done < in_n_samp;) {
        const int n = std::min(window - me->ibuf_fill_nsamp, in_n_samp - done);
        Vector::copy(samples + done, me->ibuf.data() + me->ibuf_fill_nsamp, size_t(n));
        me->ibuf_fill_nsamp += n;
        done += n;
        if (me->ibuf_fill_nsamp == window) {
            // Has to precede analyse, which derives its time stamp from the index of the window's
            // newest sample, not of the block's.
            me->last_sample_index = first_sample_index + done - 1;
            analyse(me);
            std::copy(me->ibuf.begin() + s, me->ibuf.end(), me->ibuf.begin());
            me->ibuf_fill_nsamp = s;
        }
    }
    me->last_sample_index = first_sample_index + in_n_samp - 1;
    return 0;
}

}  // namespace ptm
