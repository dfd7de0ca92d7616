#pragma once

#include <cstdint>

// One ramped engine parameter: moves toward its target by at most
// rate x range per second, so a change never clicks.
struct EarbridgeSmoothed {
    float target = 0.0f;
    float current = 0.0f;
    float rate = 10.0f;
    float range = 1.0f;
    bool rampEnabled = true;
    bool changed = false;

    void begin() { changed = target != current; }
    void step(double sampleRate)
    {
        if (!changed)
            return;
        if (!rampEnabled) {
            current = target;
            return;
        }
        const float maxStep = static_cast<float>(rate * range / sampleRate);
        const float diff = target - current;
        if (diff > maxStep)
            current += maxStep;
        else if (diff < -maxStep)
            current -= maxStep;
        else
            current = target;
    }
};

// First-order shelf pair (one state per channel). The gain is close to
// decibels: the linear factor is exp(gain / divisor).
struct tiltEQStruct {
    double frequency = -1.0;
    double gain = 0.0;
    double sampleRate = -1.0;
    double k = 0.0;
    double p = 0.0;
    double state[2] = {0.0, 0.0};
    double divisor = 8.656170245333781;

    void update(double fs, double f, double g);
};

struct allpassStruct {
    double frequency = -1.0;
    double sampleRate = -1.0;
    double k = 0.0;
    double x1[2] = {0.0, 0.0};
    double y1[2] = {0.0, 0.0};
};

// The crossfeed engine: per-sample processing in double precision.
class Earbridge {
public:
    static constexpr int kDelayLength = 64;
    static constexpr int kMaxDelay = kDelayLength - 2;

    Earbridge();

    void clearFilts(bool full);

    // Public fields of the owner, copied in at the start of each block.
    struct BlockSettings {
        float sampleRate;
        float speakerAngle;
        float crossfeedAmount;
        int32_t crossfeedType;
        float trebleGain;
        float bassGain;
        float trebleFrequency;
        float bassFrequency;
        bool crossfeedClipProtection;
        bool eqClipProtection;
        bool channelOperationsFirst;
        bool mono;
        bool outOfPhase;
        float balance;
        bool swapped;
        bool bypass;
        bool eqOff;
        bool crossfeedOff;
    };

    void processBlock(const BlockSettings& settings, const float* inL, const float* inR, float* outL, float* outR,
                      unsigned frames);

    // Delay target in samples for a speaker angle, kept inside the delay line.
    static float delayForAngle(double sampleRate, float speakerAngle);

    double sampleRate() const { return m_sampleRate; }
    void setSampleRate(double rate) { m_sampleRate = rate; }

private:
    void ProcessII(double inL, double inR, double& outL, double& outR);
    void channelOperations(double& L, double& R);
    void flushDenormals();

    int32_t m_runState = 1;
    int m_writeIndex = 0;
    int32_t m_crossfeedType = 1;
    double m_sampleRate = 44100.0;

    EarbridgeSmoothed m_trebleGain;
    EarbridgeSmoothed m_bassGain;
    EarbridgeSmoothed m_trebleFrequency;
    EarbridgeSmoothed m_bassFrequency;
    EarbridgeSmoothed m_gainCompensation;
    EarbridgeSmoothed m_crossfeed;
    EarbridgeSmoothed m_leftGain;
    EarbridgeSmoothed m_rightGain;
    EarbridgeSmoothed m_mono;
    EarbridgeSmoothed m_delay;

    bool m_channelOperationsFirst = false;
    bool m_outOfPhase = false;
    bool m_swapped = false;
    bool m_crossfeedClipProtection = false;
    bool m_eqClipProtection = false;
    bool m_bypass = false;

    double m_allpassFrequency = 0.0;
    double m_delayRight[kDelayLength];
    double m_delayLeft[kDelayLength];

    tiltEQStruct m_crossShelf;   // -15 at 800 Hz on the crossfed signal
    tiltEQStruct m_directShelf;  // 3 x amount at 500 Hz on the direct signal
    tiltEQStruct m_bassShelf;
    tiltEQStruct m_trebleShelf;
    allpassStruct m_allpass;
};
