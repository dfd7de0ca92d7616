#pragma once

// Programme loudness after ITU-R BS.1770 with the EBU R 128 gating, loudness
// range after EBU Tech 3342, and sample or true peak. The true-peak meter runs
// on a copy of the signal up-sampled to at least 192 kHz, and on the input
// samples too, so it never reads below the sample peak.

#include "plugin-builder/TNZLoudnessPub/TNZBiquad.h"
#include "plugin-builder/TNZLoudnessPub/TNZLoudnessHistogram.h"
#include "plugin-builder/externals/AudioHelpers/TNZAudioBuffer.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

template <typename T>
class TNZSRC;

template <typename T>
class TNZBS1770 {
public:
    TNZBS1770(unsigned channels, unsigned maxFrames, double sampleRate, bool truePeak);
    ~TNZBS1770();
    TNZBS1770(const TNZBS1770&) = delete;
    TNZBS1770& operator=(const TNZBS1770&) = delete;

    void process(const TNZAudioBuffer<float>* in, int frames);
    void clear();

    // Reported values, rounded.
    T peakDBFS = -INFINITY;
    T integratedLU = -47.0;
    T integratedLUFS = -70.0;
    T shortTermLUFS = -96.0;
    T loudnessRangeLU = 0.0;

    double measuringRate() const { return m_rate; }
    bool isTruePeak() const { return m_truePeak; }

private:
    // `in`, or a copy with its samples that are not finite silenced.
    const TNZAudioBuffer<float>* finiteInput(const TNZAudioBuffer<float>* in, unsigned frames);
    void measure(T* const* channels, unsigned frames);
    void addSubBlock(T power);
    void report();

    std::unique_ptr<TNZSRC<float>> m_upsampler;
    bool m_upsamplerReady = false;
    std::unique_ptr<TNZAudioBuffer<float>> m_upsampled;
    std::vector<float> m_zeros;  // stands in for a missing channel
    std::unique_ptr<TNZAudioBuffer<float>> m_finite;  // the input with non-finite samples silenced
    bool m_truePeak;
    int m_shortTermLength, m_momentaryLength, m_hopLength;
    unsigned m_channels;
    unsigned m_inputMaxFrames;
    unsigned m_maxFrames;  // at the measuring rate
    double m_rate;
    TNZBiquadM<T> m_kWeighting;
    std::vector<T> m_weights;

    // Sub-blocks of one hop: the running sum of squares of the sub-block being
    // filled per channel, and the weighted channel sums of the last 30.
    int m_hopFill = 0;
    std::vector<T> m_partial;
    std::vector<T> m_completed;  // scratch: sub-blocks finished in one block
    T m_ring[30] = {};
    int m_ringHead = 0;
    uint64_t m_subBlocks = 0;

    uint64_t m_gatedBlocks = 0;
    T m_gatedPowerSum = 0;
    TNZLoudnessHistogram m_blocks{true};
    uint64_t m_shortTermCount = 0;
    T m_shortTermPowerSum = 0;
    TNZLoudnessHistogram m_shortTerms{false};

    T m_linearPeak = -INFINITY;
    T m_integrated = -70.0;
    T m_shortTerm = -96.0;
    T m_range = 0.0;
    bool m_newGated = false;
    bool m_newShortTerm = false;
    bool m_measured = false;
};

extern template class TNZBS1770<double>;
