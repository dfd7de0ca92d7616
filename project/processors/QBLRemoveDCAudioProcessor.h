#pragma once
// A first-order high-pass near 20 Hz at every sample rate, removing DC:
// y[n] = x[n] - x[n-1] + R y[n-1], R = 1 - 126 / sr. Each channel's state
// carries over from block to block until reset. A rate of 0 builds no
// filter and passes the audio.

#include "project/core/QBLAudioProcessor.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Vector {
template <class T>
class MultiChannelBiquad;
}

class QBLRemoveDCAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(QBLRemoveDCAudioProcessor)

    QBLRemoveDCAudioProcessor();
    ~QBLRemoveDCAudioProcessor() override;

    bool init(QBLErrorRef* error = nullptr) override;

    bool enabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }

    QVariantMap settings() const override;
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr) override;

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;

    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

    // 1 - 126 / sr.
    static double pole(double sampleRate) { return 1.0 - 126.0 / sampleRate; }

private:
    std::atomic<bool> m_enabled{true};
    std::unique_ptr<Vector::MultiChannelBiquad<float>> m_setup;
    std::vector<float*> m_channels;  // one pointer per filtered channel, sized with the setup
};

// The application's subclass, which only names an editor.
class RemoveDCAudioProcessor : public QBLRemoveDCAudioProcessor {
public:
    QBL_CLASS(RemoveDCAudioProcessor)
    QString editorClass() const override { return QStringLiteral("RemoveDCAudioProcessorEditor"); }
};
