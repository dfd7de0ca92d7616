#pragma once
// Passes live input to the output where a stream's input chain meets its
// render chain. The input side stores each block in a ring at its sample
// time; the render side reads it back held back by the latency of the two
// devices. The ring is made when both sides are known, sized from that
// latency plus a block of each side, so the read span stays behind the write
// span; both sides must share one sample rate. Each side publishes how far it
// has gone (the input how far it has stored, the output how far it has
// read), so the output never reads frames not yet stored: those, and frames
// already overwritten, come out silent.

#include "project/core/QBLAudioStream.h"

#include <atomic>
#include <memory>

QBL_DECLARE_ERROR(QBLAudioPlaythroughError);

class QBLAudioBufferList;
class QBLAudioRingBufferList;

class QBLAudioPlaythrough : public QBLIOAudioProcessor {
public:
    QBL_CLASS(QBLAudioPlaythrough)

    bool initializeForInput(QBLErrorRef* error = nullptr) override;
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;
    void input(QBLAudioBufferList& buffer, QBLAudioInputBus& bus, QBLAudioStreamRenderInfo& info) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

    bool isEnabled() const { return m_enabled.load(std::memory_order_acquire); }
    void setEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_release); }
    uint64_t latency() const override { return m_latency; }
    uint64_t ringFrames() const;

private:
    struct Side {
        bool known = false;
        uint64_t channels = 0;
        uint64_t maxFrames = 0;
        double rate = 0;
    };
    bool initializeSide(bool input, QBLErrorRef* error);
    uint64_t deviceLatency() const;

    std::atomic<bool> m_enabled{false};
    Side m_input;
    Side m_render;
    std::shared_ptr<QBLAudioRingBufferList> m_ring;
    std::atomic<int64_t> m_firstStoredFrame{-1};
    std::atomic<int64_t> m_storedEnd{INT64_MIN};  // input frames below this are stored
    std::atomic<int64_t> m_readEnd{INT64_MIN};    // input frames below this have been read
    int64_t m_firstRenderFrame = -1;  // the render thread's
    int64_t m_readOffset = 0;         // input frame = output frame + offset; the render thread's
    uint64_t m_latency = 0;
};
