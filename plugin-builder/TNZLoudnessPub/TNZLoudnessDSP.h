#pragma once

#include "plugin-builder/TNZLoudnessPub/TNZBS1770.h"
#include "plugin-builder/TNZLoudnessPub/TNZLoudnessResults.h"
#include "plugin-builder/externals/AudioHelpers/PluginShell.h"

#include <memory>

// Passes audio through and measures it with one of two meters: at the host
// rate with sample peak, or up-sampled with true peak (parameter 1).
class TNZLoudnessDSP : public TNZAbstractDSP<TNZLoudnessResults> {
public:
    static const float kDefaults[2];

    TNZLoudnessDSP();
    void init(unsigned maxFrames, double sampleRate, unsigned inChannels, unsigned outChannels,
              unsigned sidechainChannels, unsigned oversampling) override;
    ~TNZLoudnessDSP() override;
    void process(TNZAudioBuffer<float>* in, TNZAudioBuffer<float>* out, TNZAudioBuffer<float>* sidechain,
                 unsigned frames, const AudioTimeStamp* ts, bool flag) override;
    void reset() override;
    void cleanup() override;
    float coerceParameterValue(int index, float value) override;
    int parameterCount() override { return 2; }

private:
    std::unique_ptr<TNZBS1770<double>> m_plain;
    std::unique_ptr<TNZBS1770<double>> m_truePeakMeter;
};
