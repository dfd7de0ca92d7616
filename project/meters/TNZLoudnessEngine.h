#pragma once
// The door to the loudness meter library. Its header brings the DSP
// libraries' own AudioBufferList record, which cannot meet the platform's
// (same name and layout) in one translation unit; only TNZLoudnessEngine.cpp
// includes it, and lists cross here as the platform's records.

#include <array>

struct AudioBufferList;
class TNZLoudnessPub;

// Owns one TNZLoudnessPub initialized for equal input and output counts.
class TNZLoudnessEngine {
public:
    TNZLoudnessEngine();
    ~TNZLoudnessEngine();
    TNZLoudnessEngine(const TNZLoudnessEngine&) = delete;
    TNZLoudnessEngine& operator=(const TNZLoudnessEngine&) = delete;

    // False (and no engine) when the library refuses the set-up.
    bool init(unsigned maxFrames, double sampleRate, unsigned channels, bool truePeak);
    void reset();
    // In place, without a time stamp.
    void process(AudioBufferList* list, unsigned frames);
    // Peak (dBFS), integrated (LUFS and LU), short-term (LUFS), range (LU).
    std::array<double, 5> results();

private:
    TNZLoudnessPub* m_meter = nullptr;
};
