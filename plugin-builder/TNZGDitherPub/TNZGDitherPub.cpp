/*
 * Forwards calls to a heap-allocated shell around the dither processor. init must come first,
 * because it gives the shell pointer its first value; if it refuses the channel pair, the pointer
 * stays null and the forwarding calls do nothing or return zero. cleanup keeps the shell, which
 * the destructor deletes.
 */
#include "plugin-builder/TNZGDitherPub/TNZGDitherPub.h"

#include "plugin-builder/TNZGDitherPub/TNZGDitherDSP.h"

#include <stdexcept>

namespace {

// On/off, word length, amount, auto blanking, noise shaping.
const float kPresets[7][5] = {
    {1, 6, 2, 1, 0}, {1, 2, 2, 1, 0}, {1, 2, 2, 1, 2}, {1, 2, 2, 1, 4},
    {1, 2, 2, 1, 1}, {1, 4, 2, 1, 0}, {1, 4, 2, 1, 1},
};

} // namespace

void TNZGDitherPub::init(unsigned maxFrames, double sampleRate, unsigned inChannels, unsigned outChannels)
{
    // The application makes the object without a constructor: the field is unset here.
    m_shell = nullptr;
    if (!checkChannelConfig(inChannels, outChannels))
        throw std::invalid_argument("invalid in/out channel pair, only valid channels: [[-1 -1]]");
    m_shell = new TNZPublicDSP<TNZGDitherDSP>();
    // The check above has made both counts equal, so inChannels stands for the outputs too.
    m_shell->init(maxFrames, sampleRate, inChannels, inChannels, 0);
}

void TNZGDitherPub::process(const AudioBufferList* in, AudioBufferList* out, unsigned frames, const AudioTimeStamp* ts)
{
    if (m_shell)
        m_shell->process(in, out, frames, ts, false);
}

void TNZGDitherPub::process(void* in, void* out, unsigned frames, const AudioTimeStamp* ts)
{
    // The casts are unchecked: both pointers must really be TNZAudioBuffer<float> objects.
    if (m_shell)
        m_shell->process(static_cast<TNZAudioBuffer<float>*>(in), static_cast<TNZAudioBuffer<float>*>(out), frames,
                         ts, false);
}

void TNZGDitherPub::addAudioBuffer(unsigned index, const AudioBufferList* list, unsigned frames)
{
    if (m_shell)
        m_shell->addAudioBuffer(index, list, frames);
}

void TNZGDitherPub::setAllDefaults()
{
    // Same values as the processor's kDefaults and preset 0, so change them together. Word length
    // 6 makes the processor copy input to output.
    setParameter(0, 1.0f);
    setParameter(1, 6.0f);
    setParameter(2, 2.0f);
    setParameter(3, 1.0f);
    setParameter(4, 0.0f);
}

void TNZGDitherPub::reset()
{
    if (m_shell)
        m_shell->reset();
}

void TNZGDitherPub::cleanup()
{
    if (m_shell)
        m_shell->cleanup();
}

unsigned TNZGDitherPub::getLatencyInSamps()
{
    return m_shell ? m_shell->getLatencyInSamps() : 0;
}

double TNZGDitherPub::getLatencyInSecs()
{
    return m_shell ? m_shell->getLatencyInSecs() : 0.0;
}

void TNZGDitherPub::setParameter(unsigned index, float value)
{
    if (m_shell)
        m_shell->setParameter(int(index), value, false);
}

float TNZGDitherPub::getParameter(unsigned index)
{
    return m_shell ? m_shell->getParameter(int(index)) : 0.0f;
}

void TNZGDitherPub::setAllValuesForPreset(unsigned preset)
{
    setAllValuesForPreset(preset, 1.0f);
}

void TNZGDitherPub::setAllValuesForPreset(unsigned preset, float)
{
    // An unknown preset leaves the current parameters as they are.
    if (preset >= 7)
        return;
    // Preset 3, for example, selects word length entry 2 (16 bits), amount entry 2 (0.8) and
    // shaping 4 (strength 1.1).
    for (unsigned i = 0; i < 5; ++i)
        setParameter(i, kPresets[preset][i]);
}

TNZGDitherPub::~TNZGDitherPub()
{
    delete m_shell;
}

const char* TNZGDitherPub::getPluginName()
{
    return "Tellvane Dither";
}

const char* TNZGDitherPub::getCatalog()
{
    return "0002";
}

bool TNZGDitherPub::checkChannelConfig(unsigned in, unsigned out)
{
    // Only equality counts: 2 in and 2 out pass, 1 in and 2 out do not.
    return in == out;
}

void TNZGDitherPub::handleDspPropertyChange(unsigned property)
{
    if (m_shell)
        m_shell->handleDspPropertyChange(property);
}

bool TNZGDitherPub::getResults()
{
    return m_shell ? m_shell->getResults() : false;
}

void TNZGDitherPub::setSeed(uint64_t seed)
{
    // The processor drops a seed while it has no noise generator, and its init creates a new one,
    // so seed after that.
    if (m_shell && m_shell->dsp())
        m_shell->dsp()->setSeed(seed);
}
