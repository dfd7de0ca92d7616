/*
 * Stereo crossfeed with bass and treble shelves, balance, mono and channel swapping, run sample by
 * sample. processBlock turns the block's settings into ramp targets, then calls ProcessII for each
 * frame. That mixes a delayed, filtered copy of each channel into the other, applies the shelves
 * and gain compensation, and runs channelOperations either first or last. Delay lines, filter
 * states and ramps carry over between blocks. clearFilts empties the signal history, and with full
 * set it also loads the ramp rates and ranges that later blocks use.
 */
#include "plugin-builder/EarbridgeFramework/Earbridge.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTiny = 4.450147717014403e-308;  // 2^-1021

// Recursive filter states decay towards zero through the denormal range, where arithmetic can be
// very slow; cutting them off just above it avoids that.
inline void flush(double& v)
{
    if (std::fabs(v) < kTiny)
        v = 0.0;
}

// s is a one-pole low-pass of x, so x - s is the high part, added back k times. Low frequencies
// pass unchanged, and k = 0 makes the shelf transparent.
inline double highShelf(tiltEQStruct& eq, int ch, double x)
{
    double& s = eq.state[ch];
    s = (1.0 - eq.p) * x + eq.p * s;
    return x + (x - s) * eq.k;
}

inline double lowShelf(tiltEQStruct& eq, int ch, double x)
{
    double& s = eq.state[ch];
    s = (1.0 - eq.p) * x + eq.p * s;
    return x + s * eq.k;
}

} // namespace

// Called for every sample, so exp and the division run only when a parameter has moved. The filter
// state is left alone, which lets coefficients change while the signal runs.
void tiltEQStruct::update(double fs, double f, double g)
{
    if (fs == sampleRate && f == frequency && g == gain)
        return;
    sampleRate = fs;
    frequency = f;
    gain = g;
    k = std::exp(g / divisor) - 1.0;
    // The pole lies between -1 and 1 for positive fs and f, so the filter stays stable. At fs =
    // 48000 and f = 800 it is about 0.933; a higher f lowers it, and s follows the input faster.
    p = (3.0 * fs - 2.0 * kPi * f) / (3.0 * fs + 2.0 * kPi * f);
}

Earbridge::Earbridge()
{
    std::memset(m_delayRight, 0, sizeof m_delayRight);
    std::memset(m_delayLeft, 0, sizeof m_delayLeft);
}

void Earbridge::clearFilts(bool full)
{
    // A partial clear keeps ramp positions and the write index, which is harmless because the
    // delay lines are zeroed in either case.
    if (full) {
        m_writeIndex = 0;
        auto set = [](EarbridgeSmoothed& p, float rate, float range) {
            p.rate = rate;
            p.range = range;
            p.rampEnabled = true;
        };
        set(m_trebleGain, 7.5f, 6.0f);
        set(m_bassGain, 5.0f, 6.0f);
        set(m_trebleFrequency, 5.0f, 10000.0f);
        set(m_bassFrequency, 10.0f, 200.0f);
        set(m_gainCompensation, 7.5f, 0.5011872053146362f);
        set(m_crossfeed, 10.0f, 1.0f);
        set(m_leftGain, 10.0f, 1.0f);
        set(m_rightGain, 10.0f, 1.0f);
        set(m_mono, 10.0f, 1.0f);
        set(m_delay, 5.0f, 15.0f);
        m_trebleFrequency.current = 5000.0f;
        m_bassFrequency.current = 250.0f;
        m_gainCompensation.current = 1.0f;
    }
    // State 1 tells the next processBlock to switch off ramping of the left, right and mono gains
    // for that one block.
    m_runState = 1;
    std::memset(m_delayRight, 0, sizeof m_delayRight);
    std::memset(m_delayLeft, 0, sizeof m_delayLeft);
    for (tiltEQStruct* eq : {&m_crossShelf, &m_directShelf, &m_bassShelf, &m_trebleShelf})
        eq->state[0] = eq->state[1] = 0.0;
    m_allpass.x1[0] = m_allpass.x1[1] = 0.0;
    m_allpass.y1[0] = m_allpass.y1[1] = 0.0;
}

float Earbridge::delayForAngle(double sampleRate, float speakerAngle)
{
    // theta is half the speaker angle in radians. At 60 degrees and 44100 Hz, theta + sin(theta)
    // is about 1.024 and the product 12.2, truncated to 12 samples.
    const float theta = speakerAngle * static_cast<float>(kPi) / 360.0f;
    float delay = std::trunc(static_cast<float>(sampleRate) * 0.0002703488372093023f * (theta + std::sin(theta)));
    // The delay lines hold 64 samples and the interpolation reads one
    // beyond the delay: high rates or wide stored angles must not reach past it.
    if (!(delay >= 0.0f))
        delay = 0.0f;
    if (delay > static_cast<float>(kMaxDelay))
        delay = static_cast<float>(kMaxDelay);
    return delay;
}

void Earbridge::processBlock(const BlockSettings& s, const float* inL, const float* inR, float* outL, float* outR,
                             unsigned frames)
{
    if (frames == 0)
        return;
    // A rate of 0 would make every ramp step infinite.
    m_sampleRate = s.sampleRate > 0.0f ? s.sampleRate : 44100.0;
    m_crossfeedType = s.crossfeedType;
    m_crossfeedClipProtection = s.crossfeedClipProtection;
    m_eqClipProtection = s.eqClipProtection;

    m_delay.target = delayForAngle(m_sampleRate, s.speakerAngle);
    m_allpassFrequency = 20.0 * std::sin(s.speakerAngle * kPi / 120.0);

    m_crossfeed.target = s.crossfeedOff ? 0.0f : s.crossfeedAmount * 0.941f;
    m_trebleGain.target = s.eqOff ? 0.0f : s.trebleGain;
    m_bassGain.target = s.eqOff ? 0.0f : s.bassGain;
    m_trebleFrequency.target = s.trebleFrequency;
    m_bassFrequency.target = s.bassFrequency;

    m_channelOperationsFirst = s.channelOperationsFirst;
    m_outOfPhase = s.outOfPhase;
    m_swapped = s.swapped;
    m_bypass = s.bypass;

    // The compensation undoes the larger of the two gains: 6 gives 10^(-0.3), about 0.501.
    // Clamping at 1 keeps a cut in both bands from turning into a boost. Borrowing that band's
    // rate ties the compensation's speed to the gain it offsets.
    if (m_eqClipProtection) {
        const bool trebleLarger = m_trebleGain.target >= m_bassGain.target;
        const float g = trebleLarger ? m_trebleGain.target : m_bassGain.target;
        float comp = std::pow(10.0f, -g / 20.0f);
        comp = comp < 0.0f ? 0.0f : (comp > 1.0f ? 1.0f : comp);
        m_gainCompensation.target = comp;
        m_gainCompensation.rate = trebleLarger ? m_trebleGain.rate : m_bassGain.rate;
    } else {
        m_gainCompensation.target = 1.0f;
    }

    m_leftGain.target = 1.0f;
    m_rightGain.target = 1.0f;
    if (m_bypass) {
        m_mono.target = 0.0f;
        m_crossfeed.target = 0.0f;
        m_outOfPhase = false;
    } else {
        // Balance only attenuates the opposite side, by a square law: b = 0.5 leaves the right at
        // 1 and takes the left to 0.25.
        const float b = s.balance;
        if (b > 0.0f)
            m_leftGain.target = (1.0f - b) * (1.0f - b);
        else if (b < 0.0f)
            m_rightGain.target = (1.0f + b) * (1.0f + b);
        m_mono.target = s.mono ? 1.0f : 0.0f;
    }

    const bool jump = m_runState == 1;
    m_leftGain.rampEnabled = m_rightGain.rampEnabled = m_mono.rampEnabled = !jump;

    // Targets and rampEnabled must be final before begin() is called, and each ramp is stepped
    // afterwards once per frame.
    for (EarbridgeSmoothed* p : {&m_trebleGain, &m_bassGain, &m_trebleFrequency, &m_bassFrequency,
                                 &m_gainCompensation, &m_crossfeed, &m_leftGain, &m_rightGain, &m_mono, &m_delay})
        p->begin();

    for (unsigned i = 0; i < frames; ++i) {
        double l, r;
        ProcessII(inL[i], inR[i], l, r);
        outL[i] = static_cast<float>(l);
        outR[i] = static_cast<float>(r);
        // The mask wraps correctly only while kDelayLength is a power of two. The index advances
        // after ProcessII, which writes and reads relative to the current slot.
        m_writeIndex = (m_writeIndex + 1) & (kDelayLength - 1);
    }

    if (jump) {
        m_runState = 2;
        m_leftGain.rampEnabled = m_rightGain.rampEnabled = m_mono.rampEnabled = true;
    }
    flushDenormals();
}

// This advances three ramps, so it must run exactly once per sample; ProcessII calls it at one of
// two places. The polarity flip precedes the mono blend, so identical channels cancel in full
// mono. Swapping comes last, so the left gain ends up on the right output.
void Earbridge::channelOperations(double& L, double& R)
{
    m_leftGain.step(m_sampleRate);
    m_rightGain.step(m_sampleRate);
    m_mono.step(m_sampleRate);
    if (m_outOfPhase)
        R = -R;
    if (m_leftGain.current != 1.0f)
        L *= m_leftGain.current;
    if (m_rightGain.current != 1.0f)
        R *= m_rightGain.current;
    const double a = m_mono.current;
    if (a != 0.0) {
        const double m = (L + R) * 0.5;
        if (a == 1.0) {
            L = R = m;
        } else {
            L = L * (1.0 - a) + m * a;
            R = R * (1.0 - a) + m * a;
        }
    }
    if (m_swapped && !m_bypass) {
        const double t = L;
        L = R;
        R = t;
    }
}

void Earbridge::ProcessII(double L, double R, double& outL, double& outR)
{
    const double fs = m_sampleRate;
    if (m_channelOperationsFirst)
        channelOperations(L, R);

    m_crossfeed.step(fs);
    const double c = m_crossfeed.current;

    // The current sample is stored before the read, so a delay of 0 returns it.
    const int i = m_writeIndex;
    m_delayRight[i] = R;
    m_delayLeft[i] = L;

    m_delay.step(fs);
    double d = m_delay.current;
    if (!(d >= 0.0))
        d = 0.0;
    if (d > kMaxDelay)
        d = kMaxDelay;
    const int h = static_cast<int>(d);
    const double phi = d - h;
    // Fractional delays, met while the delay ramps, are interpolated between two slots. With i = 5
    // and d = 12.25 in a 64-sample line, slots 57 and 56 are weighted 0.75 and 0.25. Adding the
    // length keeps the index non-negative before masking.
    const int i0 = (i - h + kDelayLength) & (kDelayLength - 1);
    const int i1 = (i - h + kDelayLength - 1) & (kDelayLength - 1);
    const double gain = c * 0.7071068;
    // The feeds cross here: the left output takes from the right channel's line and the right from
    // the left's.
    double xL = (m_delayRight[i0] * (1.0 - phi) + m_delayRight[i1] * phi) * gain;
    double xR = (m_delayLeft[i0] * (1.0 - phi) + m_delayLeft[i1] * phi) * gain;

    if (m_crossfeedType == 1) {
        allpassStruct& ap = m_allpass;
        if (ap.frequency != m_allpassFrequency || ap.sampleRate != fs) {
            ap.frequency = m_allpassFrequency;
            ap.sampleRate = fs;
            const double w = kPi * m_allpassFrequency / fs;
            ap.k = (1.0 - w) / (1.0 + w);
        }
        // A first-order all-pass: it shifts phase but keeps the level at every frequency. Both
        // outputs are computed before the history is overwritten.
        const double yL = ap.k * xL - ap.x1[0] + ap.k * ap.y1[0];
        const double yR = ap.k * xR - ap.x1[1] + ap.k * ap.y1[1];
        ap.x1[0] = xL;
        ap.x1[1] = xR;
        ap.y1[0] = yL;
        ap.y1[1] = yR;
        xL = yL;
        xR = yR;
    }

    // Type 4 skips both shelves and leaves a plain delayed, scaled feed. Otherwise the direct path
    // gets a high shelf that grows with the crossfeed level, and is transparent at c = 0.
    if (m_crossfeedType != 4) {
        m_crossShelf.update(fs, 800.0, -15.0);
        xL = highShelf(m_crossShelf, 0, xL);
        xR = highShelf(m_crossShelf, 1, xR);
        m_directShelf.update(fs, 500.0, 3.0 * c);
        L = highShelf(m_directShelf, 0, L);
        R = highShelf(m_directShelf, 1, R);
    }

    // Scales the mix down as the crossfeed adds level: c = 0.941 gives about 0.806, and c = 0
    // leaves it at 1.
    double f = 1.0 - 0.205672 * c;
    if (m_crossfeedClipProtection)
        f *= 0.562341;
    double oL = (xL + L) * f;
    double oR = (xR + R) * f;

    m_trebleGain.step(fs);
    m_bassGain.step(fs);
    m_trebleFrequency.step(fs);
    m_bassFrequency.step(fs);
    m_gainCompensation.step(fs);

    // Under bypass the shelf gets gain 0, so it passes the signal unchanged while its state keeps
    // tracking the input. The filter then has current history when bypass ends.
    m_bassShelf.update(fs, m_bassFrequency.current, m_bypass ? 0.0 : m_bassGain.current);
    oL = lowShelf(m_bassShelf, 0, oL);
    oR = lowShelf(m_bassShelf, 1, oR);
    m_trebleShelf.update(fs, m_trebleFrequency.current, m_bypass ? 0.0 : m_trebleGain.current);
    oL = highShelf(m_trebleShelf, 0, oL);
    oR = highShelf(m_trebleShelf, 1, oR);

    const double gc = m_gainCompensation.current;
    oL *= gc;
    oR *= gc;

    if (!m_channelOperationsFirst)
        channelOperations(oL, oR);
    outL = oL;
    outR = oR;
}

// Runs once per block, which keeps the tests out of the sample loop. Only the filter memories are
// covered; the delay lines hold no feedback.
void Earbridge::flushDenormals()
{
    for (tiltEQStruct* eq : {&m_crossShelf, &m_directShelf, &m_bassShelf, &m_trebleShelf}) {
        flush(eq->state[0]);
        flush(eq->state[1]);
    }
    for (int ch = 0; ch < 2; ++ch) {
        flush(m_allpass.x1[ch]);
        flush(m_allpass.y1[ch]);
    }
}
