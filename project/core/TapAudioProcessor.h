#pragma once
// Lets the listener hear one tapped bus, routed like the layer it belongs to,
// in place of its own input: added as post-render target of the tapped bus,
// it routes each rendered buffer into its tap buffer, and with useTapInput
// set outputs that instead of its input.

#include "project/core/QBLAudioProcessor.h"

#include <atomic>
#include <mutex>

class QBLAudioBufferList;
class QBLAudioRouter;

class TapAudioProcessor : public QBLAudioProcessor, public QBLAudioBusPostRender {
public:
    QBL_CLASS(TapAudioProcessor)
    // Leaves the tapped bus before its buffers go.
    ~TapAudioProcessor() override;

    std::shared_ptr<QBLAudioRouter> router() const;
    // Waits for a routing pass in progress; none silences the tap.
    void setRouter(const std::shared_ptr<QBLAudioRouter>& router);
    bool useTapInput() const { return m_useTapInput.load(std::memory_order_relaxed); }
    void setUseTapInput(bool use) { m_useTapInput.store(use, std::memory_order_relaxed); }

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;
    void didRender(QBLAudioBufferList& buffer, QBLAudioBus& bus, QBLAudioStreamRenderInfo& info) override;

private:
    std::atomic<bool> m_useTapInput{false};
    std::shared_ptr<QBLAudioBufferList> m_tapInputBuffer;
    std::shared_ptr<QBLAudioRouter> m_router;
    mutable std::mutex m_routerLock;  // guards the router and the tap buffer
};
