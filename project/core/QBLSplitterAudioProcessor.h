#pragma once
// Hands its one input to any number of outputs. In each cycle the first
// output bus must be pulled first; the others get copies of that pull.

#include "project/core/QBLAudioProcessor.h"

class QBLAudioBufferList;

class QBLSplitterAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(QBLSplitterAudioProcessor)

    uint64_t maximumNumberOfOutputBuses() const override { return 4294967295u; }

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool initializeForInput(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;
    void input(QBLAudioBufferList& buffer, QBLAudioInputBus& bus, QBLAudioStreamRenderInfo& info) override;

private:
    std::shared_ptr<QBLAudioBufferList> m_buffer;
};
