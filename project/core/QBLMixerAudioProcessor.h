/*
 * Renders the first input into the output buffer and each further one into a scratch buffer that
 * is then added on top. Without initializeForRender there is no scratch buffer, and render leaves
 * silence.
 */
#pragma once
// Sums any number of inputs into its one output.

#include "project/core/QBLAudioProcessor.h"

class QBLAudioBufferList;

class QBLMixerAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(QBLMixerAudioProcessor)

    uint64_t maximumNumberOfInputBuses() const override { return 4294967295u; }

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

private:
    std::shared_ptr<QBLAudioBufferList> m_inputBuffer;
};
