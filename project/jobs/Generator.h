#pragma once
// Test-signal sources: sine, square, sawtooth and triangle waves and white
// and pink noise, made by the class name "Generator_<waveform>". Each
// renders single-precision samples block by block and keeps its position
// between blocks, so block boundaries never show in the signal. Setting the
// rate, frequency or level resets the generator. render() allocates nothing.

#include "platform/foundation/ClassRegistry.h"

#include <cstdint>

class Generator : public RegisteredObject {
public:
    QBL_CLASS(Generator)

    double sampleRate() const { return m_sampleRate; }
    void setSampleRate(double rate);
    double frequency() const { return m_frequency; }
    void setFrequency(double frequency);
    float level() const { return m_level; }
    void setLevel(float level);

    virtual void reset() {}
    virtual void render(float* /*buffer*/, uint32_t /*frames*/) {}
    // Whether the frequency matters (the noises ignore it).
    virtual bool isPeriodic() const { return false; }

protected:
    // 10^(level / 20) in single precision.
    float amplitude() const;

    double m_sampleRate = 0;
    double m_frequency = 0;
    float m_level = 0;
};

class Generator_sine : public Generator {
public:
    QBL_CLASS(Generator_sine)
    void reset() override;
    void render(float* buffer, uint32_t frames) override;
    bool isPeriodic() const override { return true; }

private:
    double m_t = 0, m_s = 0, m_p = 0, m_m = 0;
};

// The square, sawtooth and triangle waves count frames and step their
// period start by whole periods (in frames, not rounded).
class PeriodicFrameGenerator : public Generator {
public:
    bool isPeriodic() const override { return true; }

protected:
    void resetPeriod(double periodFrames);
    uint64_t m_t = 0;
    double m_p = 0, m_nextP = 0;
    float m_v = 0;
};

class Generator_square : public PeriodicFrameGenerator {
public:
    QBL_CLASS(Generator_square)
    void reset() override;
    void render(float* buffer, uint32_t frames) override;
};

class Generator_sawtooth : public PeriodicFrameGenerator {
public:
    QBL_CLASS(Generator_sawtooth)
    void reset() override;
    void render(float* buffer, uint32_t frames) override;
};

class Generator_triangle : public PeriodicFrameGenerator {
public:
    QBL_CLASS(Generator_triangle)
    void reset() override;
    void render(float* buffer, uint32_t frames) override;
};

// White noise from one random sequence shared by every white-noise
// generator of the process, so channels made one after another differ.
class Generator_whiteNoise : public Generator {
public:
    QBL_CLASS(Generator_whiteNoise)
    void reset() override;
    void render(float* buffer, uint32_t frames) override;
    // The sample a 31-bit random value r gives.
    float sampleForRandom(uint32_t r) const;

private:
    float m_c1 = 0, m_c2 = 0, m_c3 = 0, m_m = 0;
};

// Voss-McCartney pink noise with 19 rows over 24-bit random values from one
// linear congruential sequence shared by the process, never reset.
class Generator_pinkNoise : public Generator {
public:
    QBL_CLASS(Generator_pinkNoise)
    void reset() override;
    void render(float* buffer, uint32_t frames) override;

private:
    int64_t m_rows[19] = {};
    int64_t m_runningSum = 0;
    uint32_t m_index = 0;
    uint32_t m_indexMask = 0;
    float m_scalar = 0;
};
