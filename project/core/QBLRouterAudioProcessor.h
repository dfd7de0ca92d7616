#pragma once
// Routes its input channels to its output channels through a router: on the
// render path it has numberOfInputChannels upstream and the channel count of
// its output connection downstream; on the input path the mirror.

#include "project/core/QBLAudioProcessor.h"

#include <mutex>

class QBLAudioBufferList;
class QBLAudioRouter;

class QBLRouterAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(QBLRouterAudioProcessor)

    bool init(QBLErrorRef* error = nullptr) override;

    uint64_t numberOfInputChannels() const { return m_numberOfInputChannels; }
    // Fails with QBLAudioProcessorError 1 while initialized.
    bool setNumberOfInputChannels(uint64_t channels, QBLErrorRef* error = nullptr);
    uint64_t numberOfOutputChannels() const { return m_numberOfOutputChannels; }
    bool setNumberOfOutputChannels(uint64_t channels, QBLErrorRef* error = nullptr);

    std::shared_ptr<QBLAudioRouter> router() const;
    // Waits for a routing pass in progress.
    void setRouter(const std::shared_ptr<QBLAudioRouter>& router);

    // Adds "numberOfInputChannels", "numberOfOutputChannels" and "router";
    // also reads a top-level "ties".
    QVariantMap settings() const override;
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr) override;

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool initializeForInput(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;
    void input(QBLAudioBufferList& buffer, QBLAudioInputBus& bus, QBLAudioStreamRenderInfo& info) override;

private:
    uint64_t m_numberOfInputChannels = 0;
    uint64_t m_numberOfOutputChannels = 0;
    std::shared_ptr<QBLAudioRouter> m_router;
    std::shared_ptr<QBLAudioBufferList> m_buffer;
    mutable std::mutex m_routerLock;
};
