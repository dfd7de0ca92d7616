/*
 * Passes audio through while a loudness engine measures it, and publishes five readings as one
 * consistent set. initializeForRender() makes the engine, render() feeds it and uninitialize()
 * drops it; without an engine the audio still flows and the readings stay at their reset values.
 * publish() and results() share a sequence count, so the writer never waits and a reader repeats
 * its copy if a write came between.
 */
#include "project/meters/TNZLUMeterAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"
#include "project/meters/TNZLoudnessEngine.h"

#include <cmath>
#include <limits>

QBL_REGISTER_CLASS(TNZLUMeterAudioProcessor, QBLAudioProcessor);

namespace {
constexpr std::array<double, 5> ResetResults = {-std::numeric_limits<double>::infinity(), -70.0, -47.0, -96.0, 0.0};
}

TNZLUMeterAudioProcessor::TNZLUMeterAudioProcessor()
{
    publish(ResetResults);
}

TNZLUMeterAudioProcessor::~TNZLUMeterAudioProcessor() = default;

// Needs one writer at a time, since the count is read and then stored in separate steps. From 4 it
// goes to 5 while values change and to 6 when they are complete.
void TNZLUMeterAudioProcessor::publish(const std::array<double, 5>& values)
{
    const uint64_t s = m_sequence.load(std::memory_order_relaxed);
    m_sequence.store(s + 1, std::memory_order_relaxed);
    // A reader that sees one of the new values is thereby sure to see the odd count, or a later
    // one, in its second look.
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = 0; i < values.size(); ++i)
        m_results[i].store(values[i], std::memory_order_relaxed);
    m_sequence.store(s + 2, std::memory_order_release);
}

std::array<double, 5> TNZLUMeterAudioProcessor::results() const
{
    std::array<double, 5> out;
    for (;;) {
        const uint64_t before = m_sequence.load(std::memory_order_acquire);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = m_results[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // An odd count means a write was under way, a changed one that a write began meanwhile;
        // either way the copy may be mixed and is taken again.
        if (!(before & 1) && m_sequence.load(std::memory_order_relaxed) == before)
            return out;
    }
}

bool TNZLUMeterAudioProcessor::initializeForRender(QBLErrorRef*)
{
    m_engine.reset();
    publish(ResetResults);
    const auto output = outputConnection();
    if (!output)
        return true;
    if (const auto input = inputConnection())
        input->conformToConnection(*output);
    if (output->numberOfChannels() == 0)
        return true;
    auto engine = std::make_unique<TNZLoudnessEngine>();
    // The engine is kept only if its init succeeds, so a null check is enough for render(). A
    // failure still returns true and leaves the audio running.
    if (engine->init(unsigned(output->maxFrames()), output->sampleRate(), unsigned(output->numberOfChannels()),
                     m_enableTruePeak))
        m_engine = std::move(engine);
    return true;
}

bool TNZLUMeterAudioProcessor::uninitialize(QBLErrorRef* error)
{
    m_engine.reset();
    publish(ResetResults);
    return QBLAudioProcessor::uninitialize(error);
}

bool TNZLUMeterAudioProcessor::reset(QBLErrorRef* error)
{
    if (m_engine) {
        m_engine->reset();
        publish(m_engine->results());
    }
    return QBLAudioProcessor::reset(error);
}

void TNZLUMeterAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    if (QBLAudioInputBus* bus = inputBus())
        bus->render(buffer, info);
    else
        buffer.clear();
    if (!m_engine)
        return;
    m_engine->process(buffer.audioBufferList(), unsigned(buffer.frames()));
    publish(m_engine->results());
}
