#pragma once
// The door to the dither library. Its header brings the DSP libraries' own
// AudioBufferList record, which cannot meet the platform's (same name and
// layout) in one translation unit; only TNZDitherEngine.cpp includes it, and
// lists cross here as the platform's records.

#include <cstdint>

struct AudioBufferList;
class TNZGDitherPub;

// Owns one TNZGDitherPub, made with its own constructor and initialized for
// equal input and output channel counts.
class TNZDitherEngine {
public:
    // False (and no engine) when the library refuses the set-up.
    bool init(unsigned maxFrames, double sampleRate, unsigned channels);
    TNZDitherEngine();
    ~TNZDitherEngine();
    TNZDitherEngine(const TNZDitherEngine&) = delete;
    TNZDitherEngine& operator=(const TNZDitherEngine&) = delete;

    void setParameter(unsigned index, float value);
    float parameter(unsigned index);
    void reset();
    unsigned latency();
    // In place; the time stamp carries `sampleTime` as valid.
    void process(AudioBufferList* list, unsigned frames, int64_t sampleTime);
    void setSeed(uint64_t seed);

private:
    TNZGDitherPub* m_dither = nullptr;
};
