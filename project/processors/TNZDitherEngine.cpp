/*
 * Forwards each call to one dither object, which init() makes and the destructor cleans up and
 * deletes; init() has to succeed before the calls between them, which reach straight through its
 * pointer.
 */
#include "project/processors/TNZDitherEngine.h"

#include "plugin-builder/TNZGDitherPub/TNZGDitherPub.h"

#include <stdexcept>

TNZDitherEngine::TNZDitherEngine() = default;

TNZDitherEngine::~TNZDitherEngine()
{
    if (m_dither) {
        m_dither->cleanup();
        delete m_dither;
    }
}

bool TNZDitherEngine::init(unsigned maxFrames, double sampleRate, unsigned channels)
{
    try {
        m_dither = new TNZGDitherPub;
        m_dither->init(maxFrames, sampleRate, channels, channels);
        return true;
    } catch (const std::exception&) {
        // Also reached when the constructor throws, with m_dither still null on a first init(),
        // which delete accepts. Clearing it afterwards keeps the destructor from calling cleanup()
        // on a deleted object.
        delete m_dither;
        m_dither = nullptr;
        return false;
    }
}

void TNZDitherEngine::setParameter(unsigned index, float value)
{
    m_dither->setParameter(index, value);
}

float TNZDitherEngine::parameter(unsigned index)
{
    return m_dither->getParameter(index);
}

void TNZDitherEngine::reset()
{
    m_dither->reset();
}

unsigned TNZDitherEngine::latency()
{
    return m_dither->getLatencyInSamps();
}

void TNZDitherEngine::process(AudioBufferList* list, unsigned frames, int64_t sampleTime)
{
    AudioTimeStamp ts;
    ts.mSampleTime = double(sampleTime);
    ts.mFlags = 1;
    m_dither->process(list, list, frames, &ts);
}

void TNZDitherEngine::setSeed(uint64_t seed)
{
    m_dither->setSeed(seed);
}
