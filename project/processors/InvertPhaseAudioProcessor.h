/*
 * Declares a processor with a single on switch, held in an atomic so that it can be changed while
 * render runs.
 */
#pragma once
// Inverts the polarity of every channel.

#include "project/core/QBLAudioProcessor.h"

#include <atomic>

class InvertPhaseAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(InvertPhaseAudioProcessor)

    bool init(QBLErrorRef* error = nullptr) override;
    QString editorClass() const override { return QStringLiteral("InvertPhaseAudioProcessorEditor"); }

    // Relaxed order is enough because the switch guards no other data; render reads it once per
    // block, so a block is never half inverted.
    bool enabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }

    QVariantMap settings() const override;
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr) override;

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

private:
    std::atomic<bool> m_enabled{true};
};
