/*
 * Turns the summed power of all channels into one shared gain and multiplies each channel,
 * slightly delayed, by it. create sizes the arrays and builds the filter kernel;
 * process_input_samples checks a call, cuts it into frames and hands each to process_frame, which
 * filters the power, looks up the wanted level, moves the gain and delivers the result. Levels and
 * gains in between are base-two logarithms of power, so a difference of 1 is a factor of two. The
 * state lives in the gdm_t record without a lock, so the setters must not run while a frame is
 * processed. Until a transfer table is set, the gain stays at one.
 */
#include "project/processors/GainDynamicsModule.h"

#include "platform/vector/Vector.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace gdm {

void log_error(const char* format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    // Text that does not fit is cut to 511 characters and still terminated; the newline is added
    // when printing.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "%s\n", text);
}

// The value matters only to the two count causes, and n_channels only to the channel count; a null
// array has no number to report.
void log_process_error(ProcessError cause, int value, int n_channels)
{
    static const char* const function = "gdm::process_input_samples";
    switch (cause) {
    case ProcessError::nullArray:
        log_error("%s -- error: specified input sample array is NULL", function);
        break;
    case ProcessError::channelCount:
        log_error("%s -- error: specified in_n_ch is %i; which does not match the number of channels specified at "
                  "module creation time (%i)",
                  function, value, n_channels);
        break;
    case ProcessError::sampleCount:
        log_error("%s -- error: specified in_n_samp is %i; it should be greater than zero", function, value);
        break;
    }
}

namespace {

bool missing(const gdm_t* module, const char* function)
{
    if (module)
        return false;
    log_error("%s -- error: specified module context is NULL", function);
    return true;
}

// Builds a windowless sinc-like low-pass around tap length / 2, equal on both sides, so it delays
// all frequencies alike. Taps the loop does not reach stay zero: with a length of 8 the centre is
// tap 4, the loop fills 1 to 3 and 5 to 7, and tap 0 remains zero.
void design_lpf_kernel(gdm_t* me, double frequency)
{
    const int length = me->in_delay_nsamp;
    const int h = length / 2;
    const double sr = me->sample_rate_hz;
    std::fill(me->ipfiltu.begin(), me->ipfiltu.end(), 0.0f);
    // The ratio used for the other taps would be 0 / 0 at the centre, so its limit is written
    // directly: 1000 Hz at a rate of 48000 gives 2000 / 48000, about 0.042.
    if (h < length)
        me->ipfiltu[size_t(h)] = float(2 * frequency / sr);
    const float w1 = float(2 * M_PI * frequency / sr);
    const float w2 = float(M_PI / sr);
    for (int j = 1; j < h; ++j) {
        const float value = float(double(std::sin(w1 * float(j))) / (sr * double(std::sin(w2 * float(j)))));
        me->ipfiltu[size_t(h - j)] = value;
        me->ipfiltu[size_t(h + j)] = value;
    }
    const float total = Vector::sum(me->ipfiltu.data(), size_t(length));
    // Dividing by the sum makes the taps add up to one, so a steady power passes at its own level.
    // A sum of zero gives an all-zero kernel instead of a division by zero.
    Vector::scale(me->ipfiltu.data(), total != 0 ? 1.0f / total : 0.0f, me->ipfiltn.data(), size_t(length));
}

using Float4 = float __attribute__((vector_size(16)));
using Float8 = float __attribute__((vector_size(32)));
using Float16 = float __attribute__((vector_size(64)));

// y[k] = the sum over p of x[k + p] * h[p], added in order of p from +0, as a
// pass of scale-and-add per tap would, so the result is the same bit for
// bit; but a tile of sums stays in registers across all taps instead of
// going through memory once per tap. The file is built without fused
// multiply-add (AVX-512 brings it), which would round differently.
template <class Lanes, size_t Tile>
[[gnu::always_inline]] inline void convolveTiles(const float* x, const float* h, size_t taps, float* y, size_t n)
{
    // Outputs are made in three stages: whole tiles, single vectors, then single values. With 8
    // lanes and a tile of 8, n = 100 takes one tile of 64, four vectors up to 96 and four single
    // values. The input must hold n + taps - 1 values, since the last output reads that far.
    constexpr size_t width = sizeof(Lanes) / sizeof(float);
    size_t k = 0;
    for (; k + Tile * width <= n; k += Tile * width) {
        Lanes sums[Tile] = {};
        for (size_t p = 0; p < taps; ++p) {
            const float* xp = x + k + p;
            const float hp = h[p];
#pragma GCC unroll 8
            for (size_t j = 0; j < Tile; ++j) {
                Lanes v;
                // The start moves by one float per tap, so it is mostly not aligned to a vector;
                // memcpy makes the unaligned load legal.
                std::memcpy(&v, xp + j * width, sizeof v);
                sums[j] = v * hp + sums[j];
            }
        }
#pragma GCC unroll 8
        for (size_t j = 0; j < Tile; ++j)
            std::memcpy(y + k + j * width, &sums[j], sizeof sums[j]);
    }
    for (; k + width <= n; k += width) {
        Lanes sum = {};
        for (size_t p = 0; p < taps; ++p) {
            Lanes v;
            std::memcpy(&v, x + k + p, sizeof v);
            sum = v * h[p] + sum;
        }
        std::memcpy(y + k, &sum, sizeof sum);
    }
    for (; k < n; ++k) {
        float sum = 0;
        for (size_t p = 0; p < taps; ++p)
            sum = x[k + p] * h[p] + sum;
        y[k] = sum;
    }
}

void convolveBaseline(const float* x, const float* h, size_t taps, float* y, size_t n)
{
    convolveTiles<Float4, 8>(x, h, taps, y, n);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The template is forced inline so that its body is compiled for this function's instruction set.
// Calling this on a processor without AVX2 would stop on an illegal instruction, so it is reached
// only through the check in available_convolutions.
__attribute__((target("avx2"))) void convolveAvx2(const float* x, const float* h, size_t taps, float* y, size_t n)
{
    convolveTiles<Float8, 8>(x, h, taps, y, n);
}

__attribute__((target("avx512f"))) void convolveAvx512(const float* x, const float* h, size_t taps, float* y, size_t n)
{
    convolveTiles<Float16, 8>(x, h, taps, y, n);
}
#endif

}  // namespace

std::vector<Convolution> available_convolutions()
{
    // Keep the order from narrow to wide: create takes the last entry.
    std::vector<Convolution> kernels{convolveBaseline};
#if defined(__x86_64__) && defined(__GNUC__)
    // Fills in the processor data that the checks below read, even if this runs before static
    // constructors have.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        kernels.push_back(convolveAvx2);
    if (__builtin_cpu_supports("avx512f"))
        kernels.push_back(convolveAvx512);
#endif
    return kernels;
}

namespace {

// Two relaxed atomics keep this free of locks and printing. They are updated separately, so a
// reader may briefly see a new count with the previous value.
void count(gdm_t* me, ProcessError cause, int value)
{
    me->error_counts[int(cause)].fetch_add(1, std::memory_order_relaxed);
    me->error_values[int(cause)].store(value, std::memory_order_relaxed);
}

// One frame of n samples, 1 <= n <= frame_nsamp, already in ibufs behind the
// history.
void process_frame(gdm_t* me, int n, int64_t first_output_index)
{
    const size_t D = size_t(me->in_delay_nsamp), N = size_t(n);
    float* iip = me->iip.data();
    // The first D entries are the squares kept from earlier samples; the N new ones start from
    // zero and add up each channel's squares.
    Vector::clear(iip + D, N);
    for (auto& channel : me->ibufs)
        Vector::multiplyAdd(channel.data() + D, channel.data() + D, iip + D, iip + D, N);

    // The power low-passed by a kernel centred D/2 samples back.
    float* irp = me->irp.data();
    // Output k weighs entries k to k + D - 1, so the history plus N new squares is exactly enough
    // for N outputs.
    me->convolve(iip, me->ipfiltn.data(), D, irp, N);

    // Level, wanted gain, follower and linear gain in one pass: the follower
    // is a chain of dependent steps, and the level's logarithm and the gain's
    // power of two fill the time it waits.
    const float scale = 1.0f / std::sqrt(float(me->n_channels));
    const float low = me->in_pwr_l2o_at_elmin, high = low + me->in_pwr_l2o_range;
    const float* lut = me->pxf_lut.data();
    // Without a table this is -1 and the range is zero; the test on last in the loop then skips
    // the lookup, the output level equals the input level and the target is 0.
    const int last = me->pxf_n_el - 1;
    const float step = float(last) / me->in_pwr_l2o_range;
    // A critically damped follower, Euler steps of one sample, moving
    // towards the previous sample's target.
    const float dt = float(me->sample_period_sec);
    const float attack2 = float(2 * me->attack_rate), attackSquared = float(me->attack_rate * me->attack_rate);
    const float release2 = float(2 * me->release_rate), releaseSquared = float(me->release_rate * me->release_rate);
    float g = me->last_gl2, dg = me->last_dgl2, target = me->last_gtl2;
    float* glin = me->glin.data();
    for (size_t k = 0; k < N; ++k) {
        // The inner floor keeps the logarithm finite for silence, and for the slightly negative
        // results that the kernel's negative taps can give. The outer limits hold the level inside
        // the table's range.
        const float in = std::clamp(std::log2(std::clamp(irp[k], 0x1p-23f, FLT_MAX) * scale), low, high);
        float out = in;
        if (last > 0) {
            const float x = (in - low) * step;
            // Stopping at last - 1 keeps lut[i + 1] inside the table. With 11 points from -10 to
            // 0, a level of -2.5 gives x = 7.5, halfway between points 7 and 8; a level of 0 gives
            // x = 10, i = 9 and a fraction of 1, which is point 10.
            const int i = std::clamp(int(x), 0, last - 1);
            out = lut[i] + (x - float(i)) * (lut[i + 1] - lut[i]);
        }
        // A gain above its target has to drop and uses the attack speed; otherwise, also when
        // equal, the release speed applies.
        const bool falling = g > target;
        const float w2 = falling ? attack2 : release2;
        const float wSquared = falling ? attackSquared : releaseSquared;
        // The new gain is kept aside because the speed update below must still see the old one.
        const float nextG = g + dt * dg;
        dg = dg + dt * (-w2 * dg - wSquared * (g - target));
        g = nextG;
        // The gain is a logarithm of power, and amplitude is the square root of power, hence the
        // half: -2 gives an amplitude factor of 0.5.
        glin[k] = std::exp2(g * 0.5f);
        // Set last, so it first acts on the next sample, and on the next frame through last_gtl2.
        target = out - in;
    }
    me->last_gl2 = g;
    me->last_dgl2 = dg;
    me->last_gtl2 = target;

    me->current_gain = glin[0];
    for (size_t c = 0; c < me->ibufs.size(); ++c) {
        float* in = me->ibufs[c].data();
        // Reading from D / 2 lines the audio up with the centre of the filter window that produced
        // its gain, so the gain already reacts to samples that come after the one being output.
        Vector::multiply(glin, in + D / 2, me->obufs[c].data(), N);
        // The newest D samples become the history of the next frame. Source and target overlap
        // when N is below D, which memmove allows.
        std::memmove(in, in + N, D * sizeof(float));
    }
    std::memmove(iip, iip + N, D * sizeof(float));
    if (me->output_destination)
        me->output_destination(me->output_destination_context, me->obuf_pointers.data(), me->n_channels, n,
                               first_output_index);
}

}  // namespace

int create(int n_channels, int frame_nsamp, int in_delay_nsamp, int pxf_cap, gdm_t** module, double sample_rate_hz)
{
    static const char* const function = "gdm::create";
    if (module)
        *module = nullptr;
    // Written as a negation so that a NaN rate is refused too.
    if (!(sample_rate_hz > 0)) {
        log_error("%s -- error: specified sample_rate_hz is %f; it should be greater than zero", function,
                  sample_rate_hz);
        return 1;
    }
    if (n_channels <= 0) {
        log_error("%s -- error: specified n_channels is %i; it should be greater than zero", function, n_channels);
        return 1;
    }
    if (frame_nsamp <= 0) {
        log_error("%s -- error: specified frame_nsamp is %i; it should be greater than zero", function, frame_nsamp);
        return 1;
    }
    if (in_delay_nsamp <= 0) {
        log_error("%s -- error: specified in_delay_nsamp is %i; it should be greater than zero", function,
                  in_delay_nsamp);
        return 1;
    }
    if (pxf_cap < 2) {
        log_error("%s -- error: specified pxf_cap is %i; it should be greater or equal to 2", function, pxf_cap);
        return 1;
    }
    if (!module)
        return 1;
    // Names the array being allocated, for the message if memory runs out.
    const char* what = "me";
    gdm_t* me = nullptr;
    try {
        me = new gdm_t;
        const size_t F = size_t(frame_nsamp), D = size_t(in_delay_nsamp);
        what = "pxf_lut";
        me->pxf_lut.assign(size_t(pxf_cap), 0.0f);
        what = "ipfiltu";
        me->ipfiltu.assign(D, 0.0f);
        what = "ipfiltn";
        me->ipfiltn.assign(D, 0.0f);
        what = "ibufs";
        me->ibufs.resize(size_t(n_channels));
        for (auto& channel : me->ibufs)
            channel.assign(D + F, 0.0f);
        what = "obufs";
        me->obufs.resize(size_t(n_channels));
        for (auto& channel : me->obufs)
            channel.assign(F, 0.0f);
        me->obuf_pointers.resize(size_t(n_channels));
        // These pointers stay valid only as long as the output vectors are not resized, and
        // nothing resizes them after this.
        for (size_t c = 0; c < me->obufs.size(); ++c)
            me->obuf_pointers[c] = me->obufs[c].data();
        what = "iip";
        me->iip.assign(D + F, 0.0f);
        for (auto* array : {&me->irp, &me->glin})
            array->assign(F, 0.0f);
    } catch (const std::bad_alloc&) {
        log_error("%s -- couldn't malloc %s", function, what);
        delete me;
        return 1;
    }
    me->sample_rate_hz = sample_rate_hz;
    me->n_channels = n_channels;
    me->frame_nsamp = frame_nsamp;
    me->in_delay_nsamp = in_delay_nsamp;
    me->pxf_cap = pxf_cap;
    me->sample_period_sec = 1 / sample_rate_hz;
    me->convolve = available_convolutions().back();
    // Needs the sample rate and window length stored above. The default wavelength of 0.001 s
    // gives a cutoff of about 1000 Hz.
    design_lpf_kernel(me, 1 / double(me->in_pwr_lpf_l_sec));
    *module = me;
    return 0;
}

// Frees the record with all its arrays; null does nothing.
void destroy(gdm_t* module)
{
    delete module;
}

int set_input_power_lpf_wavelength_sec(gdm_t* module, float wavelength)
{
    static const char* const function = "gdm::set_input_power_lpf_wavelength_sec";
    if (missing(module, function))
        return 1;
    if (!(wavelength >= 0)) {
        log_error("%s -- error: specified in_pwr_lpf_l_sec is %f; it should be >= 0.0", function, double(wavelength));
        return 1;
    }
    design_lpf_kernel(module, 1 / double(wavelength));
    module->in_pwr_lpf_l_sec = wavelength;
    return 0;
}

int set_attack_time_constant_sec(gdm_t* module, float tau)
{
    static const char* const function = "gdm::set_attack_time_constant_sec";
    if (missing(module, function))
        return 1;
    // The negated test also refuses NaN. The rate is the inverse of the time constant, so 0.01 s
    // becomes 100 per second.
    if (!(tau >= 0.001f)) {
        log_error("%s -- error: specified set_attack_tau_sec is %f; it should be >= 0.001", function, double(tau));
        return 1;
    }
    module->attack_tau_sec = tau;
    module->attack_rate = 1 / double(tau);
    return 0;
}

int set_release_time_constant_sec(gdm_t* module, float tau)
{
    static const char* const function = "gdm::set_release_time_constant_sec";
    if (missing(module, function))
        return 1;
    if (!(tau >= 0.001f)) {
        log_error("%s -- error: specified release_tau_sec is %f; it should be >= 0.001", function, double(tau));
        return 1;
    }
    module->release_tau_sec = tau;
    module->release_rate = 1 / double(tau);
    return 0;
}

int set_power_transfer_function(gdm_t* module, const float* out_pwr_l2o_array, int n_el, float in_pwr_l2o_at_elmin,
                                float in_pwr_l2o_at_elmax)
{
    static const char* const function = "gdm::set_power_transfer_function";
    if (missing(module, function))
        return 1;
    if (n_el < 2) {
        log_error("%s -- error: specified n_el is %i; it should be greater than or equal to 2", function, n_el);
        return 1;
    }
    if (n_el > module->pxf_cap) {
        log_error("%s -- error: specified n_el is %i; it should be less than or equal to the capacity specified at "
                  "module creation time, which was %i.",
                  function, n_el, module->pxf_cap);
        return 1;
    }
    if (!(in_pwr_l2o_at_elmin < in_pwr_l2o_at_elmax)) {
        log_error("%s -- error: specified in_pwr_l2o_at_elmin is not less than specified in_pwr_l2o_at_elmax",
                  function);
        return 1;
    }
    if (!out_pwr_l2o_array) {
        log_error("%s -- error: specified out_pwr_l2o_array is NULL", function);
        return 1;
    }
    // The points are copied, so the caller's array may go afterwards, and they fit the space
    // create reserved. They are taken as evenly spaced from the minimum to the maximum input
    // level. The follower keeps its state, so the gain glides to the new curve.
    std::copy(out_pwr_l2o_array, out_pwr_l2o_array + n_el, module->pxf_lut.begin());
    module->pxf_n_el = n_el;
    module->in_pwr_l2o_at_elmin = in_pwr_l2o_at_elmin;
    module->in_pwr_l2o_range = in_pwr_l2o_at_elmax - in_pwr_l2o_at_elmin;
    return 0;
}

// A null destination is accepted and simply stops the delivery; processing goes on.
int set_output_destination(gdm_t* module, OutputDestination destination, void* context)
{
    if (missing(module, "gdm::set_output_destination"))
        return 1;
    module->output_destination = destination;
    module->output_destination_context = context;
    return 0;
}

int process_input_samples(gdm_t* module, const float* const* inputs, int in_n_ch, int in_n_samp,
                          int64_t first_sample_index)
{
    if (!module)
        return 1;
    if (!inputs) {
        count(module, ProcessError::nullArray, 0);
        return 1;
    }
    if (in_n_ch != module->n_channels) {
        count(module, ProcessError::channelCount, in_n_ch);
        return 1;
    }
    if (in_n_samp < 1) {
        count(module, ProcessError::sampleCount, in_n_samp);
        return 1;
    }
    // All channels are checked before any sample is copied, so a refused call leaves the histories
    // and the gain as they were.
    for (int c = 0; c < in_n_ch; ++c)
        if (!inputs[c]) {
            count(module, ProcessError::nullArray, 0);
            return 1;
        }
    const size_t D = size_t(module->in_delay_nsamp);
    for (int done = 0; done < in_n_samp;) {
        // With a capacity of 512, a call of 1200 samples runs as 512, 512 and 176.
        const int n = std::min(module->frame_nsamp, in_n_samp - done);
        for (int c = 0; c < in_n_ch; ++c)
            Vector::copy(inputs[c] + done, module->ibufs[size_t(c)].data() + D, size_t(n));
        process_frame(module, n, first_sample_index + done - module->in_delay_nsamp / 2);
        done += n;
    }
    return 0;
}

float get_current_gain(const gdm_t* module)
{
    return module ? module->current_gain : 0.0f;
}

}  // namespace gdm
