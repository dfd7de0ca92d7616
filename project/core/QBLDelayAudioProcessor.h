#pragma once
// Delays its input by a whole number of frames through a ring of
// maximumFrameDelay + maximum frames, sized at initialization.

#include "project/core/QBLAudioProcessor.h"

#include <atomic>

class QBLAudioBufferList;

class QBLDelayAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(QBLDelayAudioProcessor)

    uint64_t maximumFrameDelay() const { return m_maximumFrameDelay.load(std::memory_order_relaxed); }
    // Sizes the ring at the next initialization and bounds later delays.
    void setMaximumFrameDelay(uint64_t frames) { m_maximumFrameDelay.store(frames, std::memory_order_relaxed); }
    uint64_t frameDelay() const { return m_frameDelay.load(std::memory_order_relaxed); }
    // Stores at most maximumFrameDelay; takes effect at the next render.
    void setFrameDelay(uint64_t frames);

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

private:
    std::atomic<uint64_t> m_maximumFrameDelay{48000};
    std::atomic<uint64_t> m_frameDelay{0};
    std::shared_ptr<QBLAudioBufferList> m_delayBuffer;
    std::shared_ptr<QBLAudioBufferList> m_readBuffer;
    uint64_t m_readCursor = 0;
    uint64_t m_ringDelay = 0;  // the maximum delay the ring was sized for
};
