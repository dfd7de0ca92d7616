#pragma once

#include "plugin-builder/TNZGDitherPub/TNZNoise.h"
#include "plugin-builder/externals/AudioHelpers/PluginShell.h"

#include <cstdint>
#include <memory>
#include <vector>

template <typename T>
class TNZFR2FIR;

// Requantises to a word length with triangular dither and error-feedback
// noise shaping; optionally mutes digital silence (auto blanking).
class TNZGDitherDSP : public TNZAbstractDSP<bool> {
public:
    enum Parameter { OnOff = 0, WordLength = 1, Amount = 2, AutoBlanking = 3, NoiseShaping = 4 };
    static const float kDefaults[5];

    TNZGDitherDSP();
    void init(unsigned maxFrames, double sampleRate, unsigned inChannels, unsigned outChannels,
              unsigned sidechainChannels, unsigned oversampling) override;
    ~TNZGDitherDSP() override;
    void process(TNZAudioBuffer<float>* in, TNZAudioBuffer<float>* out, TNZAudioBuffer<float>* sidechain,
                 unsigned frames, const AudioTimeStamp* ts, bool flag) override;
    void reset() override {}
    void cleanup() override;
    float coerceParameterValue(int index, float value) override;
    int parameterCount() override { return 5; }
    void setParameter(int index, float value, bool force) override;

    void setSeed(uint64_t seed);


private:
    void process_decimation(TNZAudioBuffer<double>* buffer, unsigned frames);
    void blankingAnalysis(const TNZAudioBuffer<double>* buffer, unsigned frames);
    void calcFilter();
    void requantise(TNZAudioBuffer<double>* buffer, unsigned from, unsigned to, bool shaped);
    void resetErrors();

    std::unique_ptr<TNZAudioBuffer<double>> m_work;
    std::unique_ptr<TNZNoise<double>> m_noise;
    std::unique_ptr<TNZAudioBuffer<double>> m_dither;
    std::vector<double> m_previousError;
    double m_silenceSeconds = 0.0;
    unsigned m_firstNonSilent = 0;
    bool m_muted = true;
    bool m_blankingChanged = false;
    bool m_processing = false;

    unsigned m_rateFactor = 1;
    unsigned m_fftLength = 2048;
    unsigned m_halfLength = 1024;
    unsigned m_filterLength = 300;
    std::unique_ptr<TNZFR2FIR<double>> m_designer;
    std::vector<double> m_frequencies;
    std::vector<double> m_curve;
    std::vector<double> m_response;
    std::vector<double> m_window;

    // Shaping taps, oldest error first, padded at the old end to a multiple
    // of 16: one row per frame of a 16-frame block, shifted by the frame (rows
    // of m_taps + 16); and the newest taps laid out per frame of the block.
    // Each channel keeps its last `m_taps` errors in one run from 64 bytes.
    unsigned m_taps = 0;
    float* m_coefficients = nullptr;
    double m_newest[16 * 16] = {};
    std::vector<std::vector<float>> m_errors;
    std::vector<double> m_spare;

    int m_bits = 32;
    double m_quantiserScale = 1.0;
    double m_step = 1.0;
    bool m_shaping = false;
};
