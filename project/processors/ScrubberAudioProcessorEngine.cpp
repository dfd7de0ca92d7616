/*
 * Renders scrub audio one output frame at a time from a source position that advances by a
 * smoothed rate, in source frames per output frame. Styles 0 and 1 interpolate a fetched block
 * around the position, style 1 after eightfold oversampling; style 2 sums three filtered bands of
 * overlapping grains cut from a sliding window. Source audio comes through the callback, called
 * from inside gse__render. An engine goes through gse__init, gse__start_at, then gse__render with
 * rate changes in between; gse__stop begins a fade that needs further rendering, and
 * gse__is_active notices its end and resets the engine.
 */
#include "project/processors/ScrubberAudioProcessorEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

using Section = double[5];  // b0, b1, b2, a1, a2

// The numerator is a scaled 1, -2, 1, which sums to zero, so a constant input decays to silence.
// The filter tables are fixed rather than derived from the sample rate, so their corner
// frequencies move in proportion to it.
constexpr Section OutputHighPassSections[1] = {
    {0.943428635597229, -1.886857271194458, 0.943428635597229, -1.9986599683761597, 0.9986612796783447}};
constexpr double OutputHighPassGain = 1.05925372517729;

// Shares its feedback coefficients with MidBandHighPassSections, as MidBandLowPassSections does
// with HighBandSections, so neighbouring bands split at the same poles; change such a pair
// together. The first section of each table carries the gain of its whole cascade.
constexpr Section LowBandSections[2] = {
    {9.6067438448699249e-08, 1.921348768973985e-07, 9.6067438448699249e-08, -1.9718590974807739, 0.9731106162071228},
    {1, 2, 1, -1.9350664615631104, 0.93629461526870728}};
constexpr Section MidBandHighPassSections[2] = {
    {0.95452511310577393, -1.9090502262115479, 0.95452511310577393, -1.9718590974807739, 0.9731106162071228},
    {1, -2, 1, -1.9350664615631104, 0.93629461526870728}};
constexpr Section MidBandLowPassSections[2] = {
    {0.0002913657808676362, 0.00058273156173527241, 0.0002913657808676362, -1.7329280376434326, 0.8057442307472229},
    {1, 2, 1, -1.5236413478851318, 0.58766347169876099}};
constexpr Section HighBandSections[2] = {
    {0.68811798095703125, -1.3762359619140625, 0.68811798095703125, -1.7329280376434326, 0.8057442307472229},
    {1, -2, 1, -1.5236413478851318, 0.58766347169876099}};

// Runs at eight times the source rate on input that is zero for seven steps out of eight;
// oversampledRead multiplies the result by 8 to restore the level.
constexpr Section InterpolationSections[15] = {
    {1.801913276722189e-05, -3.3287768019363284e-05, 1.801913276722189e-05, -1.8566133975982666, 0.98553246259689331},
    {1, -1.8440889120101929, 1, -1.8272641897201538, 0.95661205053329468},
    {1, -1.8372733592987061, 1, -1.7946474552154541, 0.92670905590057373},
    {1, -1.8263002634048462, 1, -1.7574411630630493, 0.89460134506225586},
    {1, -1.8101111650466919, 1, -1.7140903472900391, 0.85896670818328857},
    {1, -1.7869738340377808, 1, -1.6627306938171387, 0.81830865144729614},
    {1, -1.7540650367736816, 1, -1.6011358499526978, 0.77090674638748169},
    {1, -1.7066818475723267, 1, -1.526745080947876, 0.71482670307159424},
    {1, -1.6366832256317139, 1, -1.4368835687637329, 0.64807301759719849},
    {1, -1.5292518138885498, 1, -1.3294053077697754, 0.56904643774032593},
    {1, -1.3557932376861572, 1, -1.2041231393814087, 0.47756862640380859},
    {1, -1.0579140186309814, 1, -1.0653883218765259, 0.37673467397689819},
    {1, -0.51469331979751587, 1, -0.92552506923675537, 0.27538058161735535},
    {1, 0.47142067551612854, 1, -0.80679738521575928, 0.18949656188488007},
    {1, 1.7410197257995605, 1, -0.73712170124053955, 0.13914309442043304}};

// Grain layers: base length (ms), jitter amount and the jitter values read
// for the eight voices.
struct LayerShape {
    // A voice lasts about milliseconds * (1 + amount * jitter). The longest, 100 * (1 + 0.2 *
    // 0.9151), is about 118 ms, under the 150 ms limit set in gse__init.
    double milliseconds;
    double amount;
    double jitter[8];
};
constexpr LayerShape LayerShapes[3] = {
    {100, 0.2, {-0.60462, -0.41664, -0.1869, -0.0095046, 0.21929, 0.54338, 0.64398, 0.9151}},
    {75, 0.2, {-0.64082, -0.46307, -0.27505, -0.15775, 0.028441, 0.1326, 0.35459, 0.64002}},
    {35, 0.1, {-0.91088, -0.55892, -0.43202, -0.27825, 0.012198, 0.25789, 0.52027, 1.0}}};

constexpr double InterpolatorFactor = 0.04166666666;
// Matches CachedFrames in the processor, whose cache keeps ranges of at most this many frames;
// raise one only together with the other.
constexpr int64_t FetchLength = 2048;
// Positions stay where a double still holds an eighth of a frame (style 1
// reads in eighths) with room to spare: 2^46 frames is centuries at any rate.
constexpr double MaximumPosition = 70368744177664.0;  // 2^46
// A style-1 read walks at most this many eighths per frame: the restart
// bound (16 frames) and the interpolator's reach.
constexpr int MaximumReadSteps = 8 * 16 + 8;

// Cascade of second-order sections in transposed direct form II. s1 and s2 need N entries each and
// carry the filter's memory between calls, so samples must be passed one by one in stream order.
template <size_t N>
double runSections(const Section (&sections)[N], double* s1, double* s2, double x)
{
    for (size_t k = 0; k < N; ++k) {
        const Section& c = sections[k];
        const double y = c[0] * x + s1[k];
        // Takes the old s2[k], so it has to run before the next line overwrites it.
        s1[k] = c[1] * x - c[3] * y + s2[k];
        s2[k] = c[2] * x - c[4] * y;
        x = y;
    }
    return x;
}

// Moves by at most one step and lands exactly on the target once closer than a step. The exact
// comparisons elsewhere (rate == 1, rate == 0, gain == 0) depend on that landing.
double towards(double value, double target, double step)
{
    const double g = target - value;
    if (std::abs(g) < step)
        return target;
    return g > 0 ? value + step : value - step;
}

// Sieve built on first use and kept for the life of the program. gse__init triggers it through
// nearestPrime, so the work and allocation do not fall into rendering.
const std::vector<int32_t>& primes()
{
    static const std::vector<int32_t> list = [] {
        constexpr int32_t limit = 44101;
        std::vector<bool> composite(limit + 1, false);
        std::vector<int32_t> out;
        for (int32_t n = 2; n <= limit; ++n) {
            if (composite[size_t(n)])
                continue;
            out.push_back(n);
            for (int64_t m = int64_t(n) * n; m <= limit; m += n)
                composite[size_t(m)] = true;
        }
        return out;
    }();
    return list;
}

void clearFilters(gse__engine* e)
{
    e->interpolationFilter = {};
    e->outputFilter = {};
    e->lowBandFilter = {};
    e->midBandHighPass = {};
    e->midBandLowPass = {};
    e->highBandFilter = {};
}

// Fills `frames` samples from source frame `first` in pieces of at most FetchLength. For first =
// -3 and 2048 frames it writes 3 zeros, then asks for 2045 frames from 0; a range wholly before 0
// never reaches the callback.
void request(gse__engine* e, float* destination, int64_t frames, int64_t first)
{
    // Frames before the source's start are silence and are not asked for.
    if (first < 0) {
        const int64_t silent = std::min(frames, -first);
        std::memset(destination, 0, size_t(silent) * sizeof(float));
        destination += silent;
        frames -= silent;
        first = 0;
    }
    while (frames > 0) {
        const int64_t n = std::min<int64_t>(frames, FetchLength);
        if (e->callback)
            e->callback(e, e->userData, destination, int32_t(n), first);
        else
            std::memset(destination, 0, size_t(n) * sizeof(float));
        destination += n;
        frames -= n;
        first += n;
    }
}

// Frames outside the block read as 0, since the oversampled read runs ahead of or behind the
// position the block was fetched for.
float blockValue(const gse__engine* e, int64_t frame)
{
    const int64_t index = frame - e->blockStart;
    return index >= 0 && index < e->blockLength ? e->block[size_t(index)] : 0.0f;
}

// Styles 0 and 1: position, direction and the block around the position.
void advanceDirect(gse__engine* e)
{
    e->position += e->rate;
    if (e->rate > 0)
        e->direction = 1;
    else if (e->rate < 0)
        e->direction = -1;
    // The lower bound is 2 because interpolate reads two frames before the position.
    e->position = std::clamp(e->position, 2.0, MaximumPosition);
    const int64_t q = int64_t(e->position);
    // interpolate reads up to q + 3, so the block is replaced once that frame would fall past its
    // end. The new block puts q at index 2, the lowest index interpolate accepts, leaving the rest
    // for forward movement.
    if (q >= e->blockStart + e->blockLength - 3) {
        e->blockStart = q - 2;
        request(e, e->block.data(), e->blockLength, e->blockStart);
    } else if (q < e->blockStart + 2) {
        // Moving backward, q lands at index 2044 of 2048, so q + 3 is the last sample and the rest
        // lies behind for the frames to come. Near the source start the block begins at 0 instead.
        e->blockStart = int64_t(std::max(0.0, e->position - e->blockLength + 4));
        request(e, e->block.data(), e->blockLength, e->blockStart);
    }
}

// Eighths are exact in a double within MaximumPosition, so comparing with the floor reliably finds
// the one step in eight that carries a source frame.
float oversampledInput(gse__engine* e)
{
    const double whole = std::floor(e->readPosition);
    if (whole != e->readPosition)
        return 0;  // zero stuffing
    return float(double(blockValue(e, int64_t(whole))) * e->inputFade);
}

// Keeps six filtered samples an eighth of a frame apart, with history[2] at `base`, the position
// cut to an eighth. The remainder, scaled by 8, is the interpolation offset, so x lies from 2 up
// to 3.
double oversampledRead(gse__engine* e)
{
    const double base = std::trunc(e->position * 8) * 0.125;
    // A read position far behind (a fast rate) restarts, as a reversal does,
    // rather than walk every eighth in between.
    if (e->direction != e->lastDirection || e->rate == 0 || std::abs(base - e->readPosition) > 16) {
        e->inputFade = 0;
        e->interpolationFilter = {};
        std::memset(e->history, 0, sizeof e->history);
        e->readPosition = base;
    }
    auto& f = e->interpolationFilter;
    int steps = 0;
    if (e->direction == 1) {
        // Going forward the newest sample, history[5], must reach base + 3/8; going backward
        // history[0] must reach base - 2/8. Both leave history[2] at base. From the restart bound
        // this takes at most 128 + 3 = 131 steps, within MaximumReadSteps.
        while (e->readPosition < base + 0.375 && steps++ < MaximumReadSteps) {
            std::memmove(e->history, e->history + 1, 5 * sizeof(float));
            e->readPosition += 0.125;
            e->history[5] = float(runSections(InterpolationSections, f.s1, f.s2, oversampledInput(e)) * 8);
        }
    } else if (e->direction == -1) {
        while (e->readPosition > base - 0.25 && steps++ < MaximumReadSteps) {
            std::memmove(e->history + 1, e->history, 5 * sizeof(float));
            e->readPosition -= 0.125;
            e->history[0] = float(runSections(InterpolationSections, f.s1, f.s2, oversampledInput(e)) * 8);
        }
    }
    // Full input level returns 0.2 s after a restart, which hides the filter starting from cleared
    // state.
    if (e->direction != 0)
        e->inputFade = std::min(1.0, e->inputFade + 5.0 / e->sampleRate);
    e->lastDirection = e->direction;
    return ScrubberEngine::interpolate(e->history, (e->position - base) * 8 + 2);
}

// One frame of style 0 or 1. The rate is smoothed first, the gain follows from it, and the
// position then moves by the new rate.
float renderDirectFrame(gse__engine* e)
{
    const double sr = e->sampleRate;
    const double target = e->targetRate.load(std::memory_order_relaxed);
    const double step = 20.0 / sr;
    if (std::abs(e->rate) <= 0.02) {
        e->rate = towards(e->rate, target, 0.5 / sr);
        // Near standstill the gain follows a raised cosine of the rate: 0 at rate 0, half at 0.01,
        // full at 0.02. A change of direction therefore passes through silence. heldGain is the
        // last gain from the faster branch, so the level does not jump when crossing 0.02.
        e->gain = (0.5 - 0.5 * std::cos(std::abs(e->rate) * std::numbers::pi * 50)) * e->heldGain;
    } else {
        e->rate = towards(e->rate, target, step);
        if (e->stopping.load(std::memory_order_relaxed))
            e->gain = towards(e->gain, 0, 10.0 / sr);
        else
            e->gain = towards(e->gain, 1, step);
        e->heldGain = e->gain;
    }
    advanceDirect(e);
    double v;
    if (e->style == 1) {
        v = oversampledRead(e) * 0.841395141645195;
    } else {
        e->lastDirection = e->direction;
        v = ScrubberEngine::interpolate(e->block.data(), e->position - double(e->blockStart)) * 0.794328234724282;
    }
    auto& hp = e->outputFilter;
    const double filtered = runSections(OutputHighPassSections, hp.s1, hp.s2, double(float(v)));
    return float(float(filtered * OutputHighPassGain) * e->gain);
}

// Style 2: the source window follows the position.
void fetchWindowSpan(gse__engine* e, int64_t from, int64_t to)
{
    timestampBuffer& w = e->window;
    request(e, w.samples.data() + (from - w.start), to - from, from);
}

// Keeps the window covering the position plus and minus the longest grain, with edges on multiples
// of the fetch length. An edge moves only when the position comes within a grain of it, so most
// frames return early.
void updateWindow(gse__engine* e)
{
    timestampBuffer& w = e->window;
    const double P = e->position;
    const double D = e->maxGrainLength;
    const double E = double(e->fetchBlockLength);
    const double Z = double(w.size);
    const bool forward = P + D >= double(w.end);
    const bool backward = double(w.start) >= P - D;
    if (!forward && !backward)
        return;
    if (forward) {
        w.wantEnd = int64_t(std::ceil((P + D) / E) * E);
        // The old start is kept until the span would exceed size + one fetch, so small movements
        // back and forth need no refetch. At 44100 Hz that limit is 16384 + 2048 = 18432 frames.
        w.wantStart = double(w.wantEnd - w.start) > Z + E ? int64_t(std::floor((P - D) / E) * E) : w.start;
    }
    if (backward) {
        // May be negative near the source start: at position 2 with D = 6615 it is -8192. request
        // fills those frames with silence.
        w.wantStart = int64_t(std::floor((P - D) / E) * E);
        if (!forward)
            w.wantEnd = double(w.end - w.wantStart) > Z + E ? int64_t(std::ceil((P + D) / E) * E) : w.end;
    }
    const int64_t capacity = int64_t(w.samples.size());
    if (w.wantEnd - w.wantStart > capacity)
        w.wantStart = w.wantEnd - capacity;
    if (w.wantEnd <= w.wantStart)
        return;
    // The overlap of old and new window is moved instead of fetched again. The move must come
    // before w.start changes, because its source offset uses the old start, and it needs memmove
    // as the two places may overlap.
    const int64_t keepFrom = std::max(w.start, w.wantStart);
    const int64_t keepTo = std::min(w.end, w.wantEnd);
    if (w.filled <= 0 || keepFrom >= keepTo) {
        w.start = w.wantStart;
        w.end = w.wantEnd;
        fetchWindowSpan(e, w.start, w.end);
    } else {
        std::memmove(w.samples.data() + (keepFrom - w.wantStart), w.samples.data() + (keepFrom - w.start),
                     size_t(keepTo - keepFrom) * sizeof(float));
        w.start = w.wantStart;
        w.end = w.wantEnd;
        if (keepFrom > w.start)
            fetchWindowSpan(e, w.start, keepFrom);
        if (keepTo < w.end)
            fetchWindowSpan(e, keepTo, w.end);
    }
    w.filled = int32_t(w.end - w.start);
}

// A frame outside the window counts in badReads and gives 0 instead of reading beyond the samples.
float windowValue(gse__engine* e, int64_t frame)
{
    const timestampBuffer& w = e->window;
    const int64_t index = frame - w.start;
    if (index < 0 || index >= w.filled) {
        ++e->badReads;
        return 0;
    }
    return w.samples[size_t(index)];
}

// State is kept per band, not per voice: the eight voices of a layer pass their grains through the
// same sections one after another, so the order of filling affects the result.
double bandFilter(gse__engine* e, int layer, double x)
{
    switch (layer) {
    case 0:
        return runSections(LowBandSections, e->lowBandFilter.s1, e->lowBandFilter.s2, x);
    case 1:
        x = runSections(MidBandHighPassSections, e->midBandHighPass.s1, e->midBandHighPass.s2, x);
        return runSections(MidBandLowPassSections, e->midBandLowPass.s1, e->midBandLowPass.s2, x);
    default:
        return runSections(HighBandSections, e->highBandFilter.s1, e->highBandFilter.s2, x);
    }
}

// One frame of style 2. updateWindow must follow the position change and precede the grain fills,
// which read from the window.
float renderGranularFrame(gse__engine* e)
{
    const double sr = e->sampleRate;
    e->gain = towards(e->gain, e->stopping.load(std::memory_order_relaxed) ? 0.0 : 1.0, 10.0 / sr);
    e->rate = towards(e->rate, e->targetRate.load(std::memory_order_relaxed), 20.0 / sr);
    e->position = std::clamp(e->position + e->rate, 2.0, MaximumPosition);
    updateWindow(e);
    double bands[3];
    for (int l = 0; l < 3; ++l) {
        grain& g = e->layers[l];
        for (int v = 0; v < grain::Voices; ++v) {
            g.phase[v] += 1;
            if (g.phase[v] >= g.length[v]) {
                g.phase[v] = 0;
                g.retrigger[v] = true;
            }
        }
        for (int v = 0; v < grain::Voices; ++v) {
            if (!g.retrigger[v])
                continue;
            // At exactly rate 1 grains start at the position and advance with it, so overlapping
            // voices play the same source frames and add coherently; the gain target is halved to
            // match. At other rates grains are centred on the position.
            if (e->rate == 1) {
                g.start[v] = std::round(e->position);
                e->grainGainTarget = 0.5;
            } else {
                g.start[v] = std::round(e->position - g.length[v] / 2);
                e->grainGainTarget = 1.0;
            }
            g.retrigger[v] = false;
        }
        for (int v = 0; v < grain::Voices; ++v) {
            // A voice restarted at an unchanged start, as at rate 0, keeps its filtered grain.
            // Otherwise the whole grain is filtered within this one frame, so restarts are the
            // expensive frames.
            if (int64_t(g.start[v]) == g.filledFrom[v])
                continue;
            g.filledFrom[v] = int64_t(g.start[v]);
            float* buffer = g.buffer[v].data();
            const int64_t length = int64_t(g.length[v]);
            for (int64_t j = 0; j < length; ++j)
                buffer[j] = float(bandFilter(e, l, windowValue(e, g.filledFrom[v] + j)));
        }
    }
    e->grainGain = towards(e->grainGain, e->grainGainTarget, 20.0 / sr);
    for (int l = 0; l < 3; ++l) {
        const grain& g = e->layers[l];
        double s = 0;
        double W = 0;
        for (int v = 0; v < grain::Voices; ++v) {
            // The weight is 0 at phase 0, so a voice that wraps around swaps its grain while
            // inaudible.
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * g.phase[v] / g.length[v]);
            s += w * g.buffer[v][size_t(g.phase[v])];
            W += w;
        }
        // Divides out the varying sum of the weights. With eight voices W is at most 8, where 2 /
        // W is 0.25; the upper limit of 5 takes over below W = 0.4, as just after a start when the
        // voices are all near phase 0.
        bands[l] = W > 0 ? s * std::min(5.0, std::max(0.25, 2 / W)) : s;
    }
    const float read = float(e->grainGain * 0.562341325190349 * (bands[0] + bands[1] + bands[2]));
    return float(e->gain * read);
}

}  // namespace

namespace ScrubberEngine {

// Fifth-degree polynomial through six points, reading y[i - 2] to y[i + 3], so x must be at least
// 2 and the array must extend three past i. It gives y[i] at t = 0 and, to rounding, y[i + 1] at t
// = 1. On the ramp 0 to 5, x = 2.5 gives c1 = 24, the other terms 0, and a result of 2.5.
double interpolate(const float* y, double x)
{
    const int64_t i = int64_t(x);
    const double t = x - double(i);
    const double ym2 = y[i - 2], ym1 = y[i - 1], y0 = y[i], y1 = y[i + 1], y2 = y[i + 2], y3 = y[i + 3];
    const double c1 = 2 * (ym2 - y2) + 16 * (y1 - ym1);
    const double c2 = -30 * y0 + 16 * (ym1 + y1) - ym2 - y2;
    const double c3 = 39 * ym1 - 70 * y0 + 66 * y1 - 33 * y2 + 7 * y3 - 9 * ym2;
    const double c4 = -64 * ym1 + 126 * y0 - 124 * y1 + 61 * y2 - 12 * y3 + 13 * ym2;
    const double c5 = 5 * (y3 - ym2) + 25 * (ym1 - y2) + 50 * (y1 - y0);
    return y0 + (InterpolatorFactor * t) * (c1 + t * (c2 + t * (c3 + t * (c4 + t * c5))));
}

// Ties go to the lower prime: 9 gives 7, not 11. Anything up to 2 gives 2; NaN and values at or
// beyond the end of the list give its last prime.
int32_t nearestPrime(double n)
{
    const std::vector<int32_t>& list = primes();
    if (!(n < list.back()))
        return list.back();
    const auto above = std::lower_bound(list.begin(), list.end(), n, [](int32_t p, double v) { return double(p) < v; });
    if (above == list.begin())
        return *above;
    const int32_t high = *above;
    const int32_t low = *(above - 1);
    return n - low <= high - n ? low : high;
}

// Feeds a single 1 and then zeros through one filter of a fresh engine. The results are the bare
// cascade, without the output gain or the factor 8 applied in rendering.
std::vector<double> impulseResponse(Filter filter, int frames)
{
    gse__engine e;
    std::vector<double> out;
    for (int i = 0; i < frames; ++i) {
        const double x = i == 0 ? 1.0 : 0.0;
        switch (filter) {
        case OutputHighPass:
            out.push_back(runSections(OutputHighPassSections, e.outputFilter.s1, e.outputFilter.s2, x));
            break;
        case LowBand:
            out.push_back(runSections(LowBandSections, e.lowBandFilter.s1, e.lowBandFilter.s2, x));
            break;
        case MidBandHighPass:
            out.push_back(runSections(MidBandHighPassSections, e.midBandHighPass.s1, e.midBandHighPass.s2, x));
            break;
        case MidBandLowPass:
            out.push_back(runSections(MidBandLowPassSections, e.midBandLowPass.s1, e.midBandLowPass.s2, x));
            break;
        case HighBand:
            out.push_back(runSections(HighBandSections, e.highBandFilter.s1, e.highBandFilter.s2, x));
            break;
        case Interpolation:
            out.push_back(
                runSections(InterpolationSections, e.interpolationFilter.s1, e.interpolationFilter.s2, x));
            break;
        }
    }
    return out;
}

}  // namespace ScrubberEngine

// Sizes and allocates the buffers for the sample rate and leaves the engine inactive, so
// gse__render writes silence until gse__start_at.
void gse__init(gse__engine* e, void* userData, gse__request callback, float sampleRate)
{
    e->sampleRate = sampleRate;
    e->active = false;
    e->stopping = false;
    e->blockLength = 2048;
    e->maxGrainLength = int32_t(sampleRate * 0.15);
    e->fetchBlockLength = 2048;
    for (int l = 0; l < 3; ++l) {
        const LayerShape& shape = LayerShapes[l];
        const double b = double(float(double(sampleRate) * shape.milliseconds * 0.001));
        grain& g = e->layers[l];
        for (int v = 0; v < grain::Voices; ++v) {
            // At 44100 Hz the first voice of the 100 ms layer has b = 4410, and 4410 - 0.60462 *
            // 0.2 * 4410 rounds to 3877, already a prime. Two voices with different prime lengths
            // p and q restart together only every p * q frames, which keeps the layer from
            // pulsing.
            const double wanted = std::min(double(e->maxGrainLength), std::round(shape.jitter[v] * shape.amount * b + b));
            g.length[v] = std::max(2, ScrubberEngine::nearestPrime(wanted));
            g.buffer[v].assign(size_t(g.length[v]), 0.0f);
        }
    }
    e->block.assign(size_t(e->blockLength), 0.0f);
    const double twice = std::max(2.0, 2.0 * e->maxGrainLength);
    e->window.size = int32_t(std::exp2(std::ceil(std::log2(twice))));
    // Covers both the span updateWindow tolerates before dropping old frames and two grain lengths
    // rounded outward to fetch multiples. At 48000 Hz these are 18432 and 18496, so the second
    // decides.
    const int64_t samples = std::max<int64_t>(int64_t(e->window.size) + 2048, 2 * int64_t(e->maxGrainLength) + 2 * 2048);
    e->window.samples.assign(size_t(samples), 0.0f);
    gse__reset(e);
    e->callback = callback;
    e->userData = userData;
}

// Clears audio state only; position, rate, gain and the active flag stay. Each voice is marked for
// retrigger so that the first granular frame cuts new grains.
void gse__reset(gse__engine* e)
{
    clearFilters(e);
    for (grain& g : e->layers) {
        for (int v = 0; v < grain::Voices; ++v) {
            g.phase[v] = 0;
            g.start[v] = 0;
            g.filledFrom[v] = 0;
            std::fill(g.buffer[v].begin(), g.buffer[v].end(), 0.0f);
            g.retrigger[v] = true;
        }
    }
    e->window.start = 0;
    e->window.end = 0;
    e->window.filled = 0;
    std::fill(e->window.samples.begin(), e->window.samples.end(), 0.0f);
    std::memset(e->history, 0, sizeof e->history);
    std::fill(e->block.begin(), e->block.end(), 0.0f);
}

// Sets position and ramps but does not clear filters or grains; that is left to gse__reset, run by
// gse__init or at the end of a fade.
void gse__start_at(gse__engine* e, int32_t style, double position)
{
    e->style = style;
    e->position = std::isfinite(position) ? std::clamp(position, 2.0, MaximumPosition) : 2.0;
    e->readPosition = std::trunc(e->position);
    e->gain = 0;
    e->rate = 0;
    e->targetRate = 0;
    // Lets the first rise from standstill reach full gain.
    e->heldGain = 1;
    e->blockStart = 2;
    e->inputFade = 0;
    e->direction = 0;
    e->lastDirection = 0;
    e->grainGain = 0;
    e->grainGainTarget = 0;
    // An empty window at the position makes both edge tests in updateWindow true, so the first
    // granular frame fetches the whole window.
    e->window.start = int64_t(e->position);
    e->window.end = int64_t(e->position);
    e->window.filled = 0;
    e->active = true;
    e->stopping = false;
}

// Ignored after gse__stop until the next gse__start_at, so a late rate change cannot undo the
// fade.
void gse__set_rate(gse__engine* e, double rate)
{
    if (!e->stopping.load(std::memory_order_relaxed))
        e->targetRate.store(std::isfinite(rate) ? rate : 0.0, std::memory_order_relaxed);
}

// Only sets targets; the fade happens in later gse__render calls. From rate 1, styles 0 and 1 take
// about 0.09 s to come to rest, and style 2 takes 0.1 s for its gain.
void gse__stop(gse__engine* e)
{
    e->stopping.store(true, std::memory_order_relaxed);
    e->targetRate.store(0, std::memory_order_relaxed);
}

// Not a pure query: the first call after the fade resets the engine's buffers and filters, so it
// must not overlap gse__render. Rate 0 without gse__stop still counts as active.
bool gse__is_active(gse__engine* e)
{
    if (!(e->stopping.load(std::memory_order_relaxed) && e->gain == 0 && e->rate == 0))
        return true;
    if (e->active) {
        e->active = false;
        gse__reset(e);
    }
    return false;
}

// gse__reset leaves the position alone, so the location is still readable after a fade has ended.
double gse__location(const gse__engine* e)
{
    return e->position;
}

void gse__render(gse__engine* e, float* output, int32_t frames)
{
    for (int32_t i = 0; i < frames; ++i) {
        if (!e->active)
            output[i] = 0;
        else if (e->style <= 1)
            output[i] = renderDirectFrame(e);
        else if (e->style == 2)
            output[i] = renderGranularFrame(e);
        else
            output[i] = 0;  // no such style
    }
}

// Releases the buffers but not the engine itself, which the caller owns. It needs gse__init again
// before rendering.
void gse__free(gse__engine* e)
{
    e->block = {};
    for (grain& g : e->layers)
        for (auto& buffer : g.buffer)
            buffer = {};
    e->window.samples = {};
    e->callback = nullptr;
}
