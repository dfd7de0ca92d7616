/*
 * Computes the test waveforms and noises sample by sample. Each setter stores its value and calls
 * the virtual reset(), where the derived class turns rate, frequency and level into its working
 * values; render() then moves that state forward by the frames it writes. The square, sawtooth and
 * triangle share a frame counter and the end of the current period. The noises draw from two
 * process-wide sequences behind locks, which reset() does not touch.
 */
#include "project/jobs/Generator.h"

#include <bit>
#include <cmath>
#include <mutex>

// These names are part of the interface: jobs build them as "Generator_" plus the waveform, so
// renaming a class changes the waveform that instructions must give.
QBL_REGISTER_CLASS(Generator, RegisteredObject);
QBL_REGISTER_CLASS(Generator_sine, Generator);
QBL_REGISTER_CLASS(Generator_square, Generator);
QBL_REGISTER_CLASS(Generator_sawtooth, Generator);
QBL_REGISTER_CLASS(Generator_triangle, Generator);
QBL_REGISTER_CLASS(Generator_whiteNoise, Generator);
QBL_REGISTER_CLASS(Generator_pinkNoise, Generator);

namespace {

// Process-wide random sources. Each is locked once per block, so two
// generators on two jobs interleave whole blocks of one sequence.
struct WhiteNoiseSource {
    // next() does not lock by itself; the caller must hold this for as long as it draws.
    std::mutex lock;
    uint64_t state = 0x853c49e6748fea9bULL;
    // 31 bits, like the classic rand() range, from a 64-bit LCG's high bits.
    uint32_t next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return uint32_t(state >> 33);
    }
};

struct PinkNoiseSource {
    // As with the white source, render() takes this lock, not next().
    std::mutex lock;
    uint64_t state = 22222;
    // A value in [-2^23, 2^23): the state's top 24 bits, sign kept.
    int64_t next()
    {
        state = state * 196314165ULL + 907633515ULL;
        return int64_t(state) >> 40;
    }
};

WhiteNoiseSource& whiteSource()
{
    // Created on first use; the language makes that initialisation thread-safe, so two jobs may
    // get here at once.
    static WhiteNoiseSource source;
    return source;
}

PinkNoiseSource& pinkSource()
{
    static PinkNoiseSource source;
    return source;
}

}  // namespace

void Generator::setSampleRate(double rate)
{
    m_sampleRate = rate;
    reset();
}

void Generator::setFrequency(double frequency)
{
    m_frequency = frequency;
    reset();
}

void Generator::setLevel(float level)
{
    m_level = level;
    reset();
}

float Generator::amplitude() const
{
    // 0 dB gives 1, -20 dB gives 0.1.
    return std::pow(10.0f, m_level / 20.0f);
}

void Generator_sine::reset()
{
    m_t = 0;
    // m_s is the time of one frame and m_p the angle per second, so the phase in render() is their
    // running product in radians.
    m_s = 1.0 / m_sampleRate;
    m_p = m_frequency * 6.283185307179586;
    m_m = amplitude();
}

void Generator_sine::render(float* buffer, uint32_t frames)
{
    for (uint32_t i = 0; i < frames; ++i) {
        buffer[i] = float(std::sin(m_p * m_t) * m_m);
        // A running sum, not frames over the rate: blocks of any size give
        // the same samples.
        m_t += m_s;
    }
}

// m_nextP is the frame at which the current period ends. It stays fractional, so rounding does not
// add up over a long signal.
void PeriodicFrameGenerator::resetPeriod(double periodFrames)
{
    m_t = 0;
    m_v = amplitude();
    m_p = m_nextP = periodFrames;
}

void Generator_square::reset()
{
    // The square steps by half periods because its sign flips twice per cycle: 1000 Hz at 48000
    // gives 24, with flips at frames 24, 48 and so on.
    resetPeriod(m_sampleRate / m_frequency * 0.5);
}

void Generator_square::render(float* buffer, uint32_t frames)
{
    for (uint32_t j = 0; j < frames; ++j) {
        const double i = double(m_t + j);
        // One step per frame is enough while the half period is at least one frame, which holds
        // for frequencies up to half the rate. With a half period of 24.5 the flips come at frames
        // 25 and 49, keeping the pitch right on average.
        if (i >= m_nextP) {
            m_v = -m_v;
            m_nextP += m_p;
        }
        buffer[j] = m_v;
    }
    m_t += frames;
}

void Generator_sawtooth::reset()
{
    resetPeriod(m_sampleRate / m_frequency);
}

void Generator_sawtooth::render(float* buffer, uint32_t frames)
{
    const double v = m_v;
    for (uint32_t j = 0; j < frames; ++j) {
        const double i = double(m_t + j);
        if (i >= m_nextP)
            m_nextP += m_p;
        // Rises from -v towards +v within a period, then falls back. With a period of 48, frame 0
        // gives -v, frame 24 gives 0 and frame 47 about 0.96 v.
        buffer[j] = float((i - (m_nextP - m_p)) / m_p * 2 * v - v);
    }
    m_t += frames;
}

void Generator_triangle::reset()
{
    resetPeriod(m_sampleRate / m_frequency);
}

void Generator_triangle::render(float* buffer, uint32_t frames)
{
    for (uint32_t j = 0; j < frames; ++j) {
        const double i = double(m_t + j);
        if (i >= m_nextP)
            m_nextP += m_p;
        // d is the position within the period, from 0 up to 1. The wave starts at 0, peaks at a
        // quarter, crosses 0 at a half and reaches its lowest point at three quarters.
        const double d = (i - (m_nextP - m_p)) / m_p;
        double y;
        if (d < 0.25)
            y = 4 * d;
        else if (d < 0.75)
            y = (d - 0.25) * -4 + 1;
        else
            y = (d - 0.75) * 4 - 1;
        buffer[j] = float(m_v * y);
    }
    m_t += frames;
}

void Generator_whiteNoise::reset()
{
    m_c1 = 32767;
    m_c2 = 10923;
    m_c3 = 1 / m_c1;
    m_m = amplitude();
}

float Generator_whiteNoise::sampleForRandom(uint32_t r) const
{
    // The exact order of single and double steps fixes the output levels.
    const float x = (float(r) * 0x1p-31f + 1.0f) * m_c2;
    const float y = (x + x) + x;
    // Maps r to roughly 0 to 1, then the next line stretches that to -1 to 1. For r = 0, y is
    // 32769 and q is 5 / 32767, giving about -0.9997 times the amplitude; the largest r gives
    // about 1.0004 times.
    const double q = double(m_c3) * ((double(m_c2) - 1) * -3 + (double(y) + 2));
    return (float(q) * 2 - 1) * m_m;
}

void Generator_whiteNoise::render(float* buffer, uint32_t frames)
{
    WhiteNoiseSource& source = whiteSource();
    std::lock_guard lock(source.lock);
    for (uint32_t i = 0; i < frames; ++i)
        buffer[i] = sampleForRandom(source.next());
}

void Generator_pinkNoise::reset()
{
    for (int64_t& row : m_rows)
        row = 0;
    m_runningSum = 0;
    m_index = 0;
    // With 19 bits the lowest set bit of a non-zero index lies between 0 and 18, which matches the
    // 19 rows.
    m_indexMask = (1u << 19) - 1;
    // The divisor is 20 * 2^23: 19 rows plus one fresh value, each at most 2^23 in size. With the
    // factor 2, the output is bounded by twice the amplitude.
    m_scalar = 2 * amplitude() / 167772160.0f;
}

void Generator_pinkNoise::render(float* buffer, uint32_t frames)
{
    PinkNoiseSource& source = pinkSource();
    std::lock_guard lock(source.lock);
    for (uint32_t i = 0; i < frames; ++i) {
        m_index = (m_index + 1) & m_indexMask;
        // Index 0 has no set bit and would give a row outside the array, so that frame changes
        // none.
        if (m_index != 0) {
            // Row 0 changes on every second frame, row 1 on every fourth, and so on: indexes 1, 2,
            // 3, 4 pick rows 0, 1, 0, 2. The slow rows supply the low frequencies.
            const int k = std::countr_zero(m_index);
            // The old row value is taken out and the new one added, so the sum stays exact in
            // integers without adding up 19 rows per frame.
            m_runningSum -= m_rows[k];
            const int64_t r = source.next();
            m_runningSum += r;
            m_rows[k] = r;
        }
        buffer[i] = float(source.next() + m_runningSum) * m_scalar;
    }
}
