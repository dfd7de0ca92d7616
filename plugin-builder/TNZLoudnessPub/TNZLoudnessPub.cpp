/*
 * Passes host calls on to a heap-allocated TNZPublicDSP shell that runs the loudness DSP. init()
 * has to come first, because it gives m_shell its first defined value, and the other methods test
 * that pointer. While it is null, calls that return nothing have no effect and the getters return
 * fixed fallbacks. Presets are accepted but change nothing.
 */
#include "plugin-builder/TNZLoudnessPub/TNZLoudnessPub.h"

#include "plugin-builder/TNZLoudnessPub/TNZLoudnessDSP.h"

#include <stdexcept>

void TNZLoudnessPub::init(unsigned maxFrames, double sampleRate, unsigned inChannels, unsigned outChannels)
{
    // The application makes the object without a constructor: the field is unset here.
    m_shell = nullptr;
    // A refused channel pair throws with m_shell still null, so later calls take their fallback
    // path.
    if (!checkChannelConfig(inChannels, outChannels))
        throw std::invalid_argument("invalid in/out channel pair, only valid channels: [[-1 -1]]");
    m_shell = new TNZPublicDSP<TNZLoudnessDSP>();
    // The input count is passed for both sides, as the check above proved them equal. The 0 asks
    // for no sidechain channels.
    m_shell->init(maxFrames, sampleRate, inChannels, inChannels, 0);
}

void TNZLoudnessPub::process(const AudioBufferList* in, AudioBufferList* out, unsigned frames, const AudioTimeStamp* ts)
{
    if (m_shell)
        m_shell->process(in, out, frames, ts, false);
}

void TNZLoudnessPub::process(void* in, void* out, unsigned frames, const AudioTimeStamp* ts)
{
    // The casts are unchecked: both pointers must really point to TNZAudioBuffer<float> objects.
    if (m_shell)
        m_shell->process(static_cast<TNZAudioBuffer<float>*>(in), static_cast<TNZAudioBuffer<float>*>(out), frames,
                         ts, false);
}

void TNZLoudnessPub::addAudioBuffer(unsigned index, const AudioBufferList* list, unsigned frames)
{
    if (m_shell)
        m_shell->addAudioBuffer(index, list, frames);
}

void TNZLoudnessPub::setAllDefaults()
{
    // Parameter 0 is the shell's master on/off, so 1 selects the processed signal.
    setParameter(0, 1.0f);
    setParameter(1, 0.0f);
}

void TNZLoudnessPub::reset()
{
    if (m_shell)
        m_shell->reset();
}

void TNZLoudnessPub::cleanup()
{
    if (m_shell)
        m_shell->cleanup();
}

unsigned TNZLoudnessPub::getLatencyInSamps()
{
    return m_shell ? m_shell->getLatencyInSamps() : 0;
}

double TNZLoudnessPub::getLatencyInSecs()
{
    return m_shell ? m_shell->getLatencyInSecs() : 0.0;
}

void TNZLoudnessPub::setParameter(unsigned index, float value)
{
    if (m_shell)
        m_shell->setParameter(int(index), value, false);
}

float TNZLoudnessPub::getParameter(unsigned index)
{
    return m_shell ? m_shell->getParameter(int(index)) : 0.0f;
}

void TNZLoudnessPub::setAllValuesForPreset(unsigned preset)
{
    setAllValuesForPreset(preset, 1.0f);
}

void TNZLoudnessPub::setAllValuesForPreset(unsigned, float) {}

TNZLoudnessPub::~TNZLoudnessPub()
{
    delete m_shell;
}

const char* TNZLoudnessPub::getPluginName()
{
    return "SignalAnalysis";
}

const char* TNZLoudnessPub::getCatalog()
{
    return "0001";
}

bool TNZLoudnessPub::checkChannelConfig(unsigned in, unsigned out)
{
    return in == out;
}

void TNZLoudnessPub::handleDspPropertyChange(unsigned property)
{
    if (m_shell)
        m_shell->handleDspPropertyChange(property);
}

TNZLoudnessResults TNZLoudnessPub::getResults()
{
    // Without a shell the record reads as silence, and -47 LU is -70 LUFS + 23.
    return m_shell ? m_shell->getResults() : TNZLoudnessResults{-INFINITY, -70.0, -47.0, -96.0, 0.0};
}
