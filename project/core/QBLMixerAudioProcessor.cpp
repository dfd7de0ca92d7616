#include "project/core/QBLMixerAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLGraphBuffers.h"

QBL_REGISTER_CLASS(QBLMixerAudioProcessor, QBLAudioProcessor);

bool QBLMixerAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    const auto output = outputConnection();
    if (!output)
        return true;  // not on a render path: nothing to shape
    for (const auto& bus : inputBuses())
        if (const auto connection = bus->connection())
            connection->conformToConnection(*output);
    return QBLEnsureWorkBuffer(m_inputBuffer, output->numberOfChannels(), output->maxFrames(), error);
}

bool QBLMixerAudioProcessor::uninitialize(QBLErrorRef*)
{
    m_inputBuffer.reset();
    return true;
}

bool QBLMixerAudioProcessor::reset(QBLErrorRef*)
{
    if (m_inputBuffer)
        m_inputBuffer->clear();
    return true;
}

void QBLMixerAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    buffer.clear();
    if (!m_inputBuffer)
        return;
    QBLAudioBufferList& input = *m_inputBuffer;
    if (!input.setFrames(buffer.frames()))
        return;
    for (const auto& bus : inputBuses()) {
        // Cleared before each pull: an input that refuses the buffer (a
        // mismatched connection leaves it as it was) must add nothing, not
        // the previous input's audio again.
        input.clear();
        bus->render(input, info);
        buffer.mixAudioBufferList(input);
    }
}
