#include "project/core/QBLMixerAudioProcessor.h"

#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLGraphBuffers.h"

QBL_REGISTER_CLASS(QBLMixerAudioProcessor, QBLAudioProcessor);

bool QBLMixerAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    return QBLPrepareMixerInputs(*this, m_inputBuffer, error);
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
    const auto& buses = inputBuses();
    if (!m_inputBuffer || buses.empty())
        return;
    QBLAudioBufferList& input = *m_inputBuffer;
    if (!input.setFrames(buffer.frames()))
        return;
    // The first input renders straight into the cleared buffer (the same sum
    // as adding it to silence).
    buses.front()->render(buffer, info);
    for (size_t i = 1; i < buses.size(); ++i) {
        // Cleared before each pull: an input that refuses the buffer (a
        // mismatched connection leaves it as it was) must add nothing, not
        // the previous input's audio again.
        input.clear();
        buses[i]->render(input, info);
        buffer.mixAudioBufferList(input);
    }
}
