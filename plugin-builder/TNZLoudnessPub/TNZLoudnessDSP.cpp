/*
 * Copies audio to the output and publishes the readings of one of two loudness meters in
 * m_results. init() builds both meters, process() feeds the one chosen by parameter 1, and
 * cleanup() frees them, after which process() does nothing until init() runs again.
 */
#include "plugin-builder/TNZLoudnessPub/TNZLoudnessDSP.h"

#include <cmath>

const float TNZLoudnessDSP::kDefaults[2] = {1.0f, 0.0f};

TNZLoudnessDSP::TNZLoudnessDSP() : TNZAbstractDSP<TNZLoudnessResults>(kDefaults) {}

TNZLoudnessDSP::~TNZLoudnessDSP() = default;

void TNZLoudnessDSP::init(unsigned maxFrames, double sampleRate, unsigned inChannels, unsigned outChannels,
                          unsigned sidechainChannels, unsigned oversampling)
{
    TNZAbstractDSP::init(maxFrames, sampleRate, inChannels, outChannels, sidechainChannels, oversampling);
    m_results = TNZLoudnessResults{0.0, 0.0, 0.0, 0.0, 0.0};
    m_plain = std::make_unique<TNZBS1770<double>>(inChannels, maxFrames, sampleRate, false);
    m_truePeakMeter = std::make_unique<TNZBS1770<double>>(inChannels, maxFrames, sampleRate, true);
}

void TNZLoudnessDSP::process(TNZAudioBuffer<float>* in, TNZAudioBuffer<float>* out, TNZAudioBuffer<float>*,
                             unsigned frames, const AudioTimeStamp*, bool)
{
    // Both meters are made and freed together, so testing one is enough.
    if (!m_plain)
        return;
    // Only the chosen meter hears the audio, so after a switch the other would resume with an old
    // programme; both start afresh instead.
    if (parameterChanged(1))
        reset();
    TNZBS1770<double>& meter = parameterValue(1) != 0.0f ? *m_truePeakMeter : *m_plain;
    meter.process(in, int(frames));
    m_results = TNZLoudnessResults{meter.peakDBFS, meter.integratedLUFS, meter.integratedLU, meter.shortTermLUFS,
                                   meter.loudnessRangeLU};
    out->fill(in, frames);
}

void TNZLoudnessDSP::reset()
{
    if (m_plain)
        m_plain->clear();
    if (m_truePeakMeter)
        m_truePeakMeter->clear();
}

void TNZLoudnessDSP::cleanup()
{
    m_plain.reset();
    m_truePeakMeter.reset();
    TNZAbstractDSP::cleanup();
}

float TNZLoudnessDSP::coerceParameterValue(int index, float value)
{
    switch (index) {
    case 0:
        // Anything but zero turns this on, NaN included, as NaN compares unequal to 0.
        return value != 0.0f ? 1.0f : 0.0f;
    case 1:
        // Negative and NaN values count as 0.
        return value >= 1.0f ? 1.0f : 0.0f;
    default:
        return 0.0f;
    }
}
