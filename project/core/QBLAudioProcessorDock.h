#pragma once
// A slot for an exchangeable processor (or nothing). A docked processor takes
// over the dock's buses, so pulls, pushes and the initialization walks reach
// it directly; the stream's graph-wide operations reach the dock, which
// passes them on. With nothing docked, audio passes through.

#include "project/core/QBLAudioProcessor.h"

class QBLAudioProcessorDock : public QBLAudioProcessor {
public:
    QBL_CLASS(QBLAudioProcessorDock)
    ~QBLAudioProcessorDock() override;

    // Ignored while the dock itself is initialized and for the processor
    // already docked; none undocks.
    void setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor);
    std::shared_ptr<QBLAudioProcessor> processor() const { return m_processor; }

    bool isInitialized() const override;
    void setInitialized(bool initialized) override;
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool initializeForInput(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;
    uint64_t latency() const override;

    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;
    void input(QBLAudioBufferList& buffer, QBLAudioInputBus& bus, QBLAudioStreamRenderInfo& info) override;

private:
    void undock();

    std::shared_ptr<QBLAudioProcessor> m_processor;
};
