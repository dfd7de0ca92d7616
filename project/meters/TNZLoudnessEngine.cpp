/*
 * Owns the library meter through a plain pointer: init creates and configures it, process feeds it
 * blocks in place, and results copies its readings into an array. Everything after init goes
 * straight through that pointer, so an init that returned true must come first.
 */
#include "project/meters/TNZLoudnessEngine.h"

#include "plugin-builder/TNZLoudnessPub/TNZLoudnessPub.h"

#include <stdexcept>

TNZLoudnessEngine::TNZLoudnessEngine() = default;

TNZLoudnessEngine::~TNZLoudnessEngine()
{
    if (m_meter) {
        m_meter->cleanup();
        delete m_meter;
    }
}

bool TNZLoudnessEngine::init(unsigned maxFrames, double sampleRate, unsigned channels, bool truePeak)
{
    try {
        m_meter = new TNZLoudnessPub;
        m_meter->init(maxFrames, sampleRate, channels, channels);
        m_meter->setParameter(1, truePeak ? 1.0f : 0.0f);
        return true;
    } catch (const std::exception&) {
        // Clearing the pointer after the delete keeps the destructor from freeing the meter again.
        delete m_meter;
        m_meter = nullptr;
        return false;
    }
}

void TNZLoudnessEngine::reset()
{
    m_meter->reset();
}

void TNZLoudnessEngine::process(AudioBufferList* list, unsigned frames)
{
    m_meter->process(list, list, frames, nullptr);
}

std::array<double, 5> TNZLoudnessEngine::results()
{
    const TNZLoudnessResults r = m_meter->getResults();
    return {r.peak, r.integratedLUFS, r.integratedLU, r.shortTermLUFS, r.loudnessRange};
}
