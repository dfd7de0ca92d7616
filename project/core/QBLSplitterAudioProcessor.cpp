/*
 * Serves several outputs from one pull: render() fetches the input into a work buffer for the
 * first output bus and copies that buffer to whichever bus asks. In the push direction, input()
 * hands the caller's buffer to each output in turn and leaves the work buffer out. Setup runs the
 * matching way, from output to input for rendering and from input to outputs for pushing.
 */
#include "project/core/QBLSplitterAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLGraphBuffers.h"

QBL_REGISTER_CLASS(QBLSplitterAudioProcessor, QBLAudioProcessor);

bool QBLSplitterAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    // Reached once per output path.
    if (isInitialized())
        return true;
    const auto output = outputConnection();
    if (!output)
        return true;
    if (!QBLEnsureWorkBuffer(m_buffer, output->numberOfChannels(), output->maxFrames(), error))
        return false;
    if (const auto input = inputConnection())
        input->conformToConnection(*output);
    return true;
}

bool QBLSplitterAudioProcessor::initializeForInput(QBLErrorRef*)
{
    const auto input = inputConnection();
    if (!input)
        return true;
    for (const auto& bus : outputBuses())
        if (const auto connection = bus->connection())
            connection->conformToConnection(*input);
    return true;
}

bool QBLSplitterAudioProcessor::uninitialize(QBLErrorRef*)
{
    m_buffer.reset();
    return true;
}

bool QBLSplitterAudioProcessor::reset(QBLErrorRef*)
{
    if (m_buffer)
        m_buffer->clear();
    return true;
}

void QBLSplitterAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info)
{
    // There is no buffer before initializeForRender has found an output connection, or after
    // uninitialize; the output is then silence.
    if (!m_buffer) {
        buffer.clear();
        return;
    }
    // Pulling again for another bus would ask the source for a second block in the same cycle.
    if (&bus == outputBus() && m_buffer->setFrames(buffer.frames())) {
        if (QBLAudioInputBus* input = inputBus())
            input->render(*m_buffer, info);
    }
    buffer.copyBufferList(*m_buffer);  // a bus of another shape or length keeps its buffer
}

void QBLSplitterAudioProcessor::input(QBLAudioBufferList& buffer, QBLAudioInputBus&, QBLAudioStreamRenderInfo& info)
{
    for (const auto& bus : outputBuses())
        bus->input(buffer, info);
}
