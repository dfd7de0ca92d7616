#pragma once
// The gain stage: multiplies every channel by a linear scalar. A new scalar
// never jumps: it is ramped across the next block. Automations under the
// keys "scalar" (linear) and "gain" (decibels) take over for the part of a
// block their span covers.
//
// The requested scalar is an atomic read once per block, so a new level
// falls wholly into one block's ramp and the render thread never waits for
// the thread that sets it.

#include "project/core/QBLAudioProcessor.h"

#include <atomic>

class QBLAudioBufferList;
class QBLAudioStreamRenderInfo;

class QBLFaderAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(QBLFaderAudioProcessor)

    bool init(QBLErrorRef* error = nullptr) override;

    // The scalar in effect: the value the last processed block ended with.
    float scalar() const { return m_scalar.load(std::memory_order_relaxed); }
    // The largest level a fader applies (+60 dB), scalar or automation: far
    // past any real gain, short of what would overflow a few stages later.
    static constexpr float MaximumScalar = 1000.0f;
    // Takes effect in the next block (ramped) or at the next initialization.
    // Non-finite values are refused; the rest is held to +-MaximumScalar.
    void setScalar(float scalar);
    // 20 log10(scalar), in decibels.
    float gain() const;
    void setGain(float gain);
    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }

    // Adds "scalar" and "enabled".
    QVariantMap settings() const override;
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr) override;

    // Both settle the level without a ramp.
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool initializeForInput(QBLErrorRef* error = nullptr) override;

    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;
    void input(QBLAudioBufferList& buffer, QBLAudioInputBus& bus, QBLAudioStreamRenderInfo& info) override;

    // Applies the scalar and the automations to one block in place.
    void process(QBLAudioBufferList& buffer, const QBLAudioStreamRenderInfo& info);

private:
    std::atomic<float> m_scalar{1.0f};
    std::atomic<float> m_nextScalar{1.0f};
    std::atomic<bool> m_enabled{true};
    std::atomic<double> m_sampleRate{0};  // the output connection's, taken at initialization
};
