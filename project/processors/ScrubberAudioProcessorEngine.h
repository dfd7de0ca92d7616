#pragma once
// The granular scrub engine: one per channel, plain data owned by the
// scrubber. It moves a source position at a slewed rate and asks its owner
// for source frames through a request function. Style 0 reads the source
// through a 6-point polynomial, style 1 through an 8-times oversampling
// filter first, style 2 rebuilds three frequency bands from overlapping
// windowed grains. Every buffer is made by gse__init; rendering allocates
// nothing. Times and positions are in source frames.

#include <atomic>
#include <cstdint>
#include <vector>

struct gse__engine;

// (engine, user data, destination, frame count, first source frame) -> 0.
using gse__request = int (*)(gse__engine* engine, void* userData, float* destination, int32_t frames, int64_t first);

// Cascades of second-order sections in the transposed form, in double.
struct monoFilt {
    double s1[4] = {};
    double s2[4] = {};
};
struct monoFilt30 {
    double s1[15] = {};
    double s2[15] = {};
};

struct grain {
    static constexpr int Voices = 8;
    double phase[Voices] = {};
    double start[Voices] = {};
    double length[Voices] = {};
    std::vector<float> buffer[Voices];
    int64_t filledFrom[Voices] = {};
    bool retrigger[Voices] = {};
};

struct timestampBuffer {
    std::vector<float> samples;
    int32_t size = 0;
    int64_t start = 0;
    int64_t end = 0;
    int32_t filled = 0;
    int64_t wantStart = 0;
    int64_t wantEnd = 0;
};

struct gse__engine {
    // Set from the main thread while the engine renders.
    std::atomic<double> targetRate{0};
    double rate = 0;
    float sampleRate = 0;
    double direction = 0;
    double lastDirection = 0;
    double gain = 0;
    double position = 2;
    double readPosition = 0;
    double heldGain = 1;
    double grainGainTarget = 0;
    double grainGain = 0;
    int32_t maxGrainLength = 0;
    int32_t fetchBlockLength = 2048;
    int32_t style = 0;
    bool active = false;
    std::atomic<bool> stopping{false};
    double inputFade = 0;
    std::vector<float> block;
    float history[6] = {};
    int32_t blockLength = 2048;
    int64_t blockStart = 0;
    monoFilt30 interpolationFilter;
    monoFilt outputFilter;
    monoFilt lowBandFilter;
    monoFilt midBandHighPass;
    monoFilt midBandLowPass;
    monoFilt highBandFilter;
    grain layers[3];
    timestampBuffer window;
    gse__request callback = nullptr;
    void* userData = nullptr;
    // Window reads outside the frames held (counted, not printed: this runs
    // on the device thread).
    uint64_t badReads = 0;
};

void gse__init(gse__engine* engine, void* userData, gse__request callback, float sampleRate);
void gse__start_at(gse__engine* engine, int32_t style, double position);
void gse__set_rate(gse__engine* engine, double rate);
void gse__stop(gse__engine* engine);
bool gse__is_active(gse__engine* engine);
double gse__location(const gse__engine* engine);
void gse__render(gse__engine* engine, float* output, int32_t frames);
void gse__reset(gse__engine* engine);
void gse__free(gse__engine* engine);

// The pieces, for tests.
namespace ScrubberEngine {
// The 6-point, 5th-order polynomial at x of a table (needs x - 2 ... x + 3).
double interpolate(const float* table, double x);
// The prime nearest to n among 2 ... 44101 (the smaller on a tie).
int32_t nearestPrime(double n);
enum Filter { OutputHighPass, LowBand, MidBandHighPass, MidBandLowPass, HighBand, Interpolation };
// Impulse response of one filter from a cleared state.
std::vector<double> impulseResponse(Filter filter, int frames);
}  // namespace ScrubberEngine
