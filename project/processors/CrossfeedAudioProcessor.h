#pragma once
// Headphone crossfeed for stereo signals on the crossfeed library's engine.
// Parameters are kept here in atomics, clamped by the setters, and copied
// into the engine's fields at the start of the next block on the render
// thread, so the interface never writes engine memory while it processes.
// Starts disabled.

#include "project/core/QBLAudioProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>

QBL_DECLARE_ERROR(CrossfeedAudioProcessorError);

class EarbridgePublic;

class CrossfeedAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(CrossfeedAudioProcessor)

    CrossfeedAudioProcessor();
    ~CrossfeedAudioProcessor() override;

    bool init(QBLErrorRef* error = nullptr) override;
    QString editorClass() const override { return QStringLiteral("CrossfeedAudioProcessorEditor"); }

    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    // Posts nothing.
    void setEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }

    // The setters clamp, store and post "QBLAudioProcessorParameterDidChange".
    float speakerAngle() const { return m_speakerAngle.load(std::memory_order_relaxed); }
    void setSpeakerAngle(float degrees);
    float crossfeedAmount() const { return m_crossfeedAmount.load(std::memory_order_relaxed); }
    void setCrossfeedAmount(float amount);
    uint64_t crossfeedType() const { return m_crossfeedType.load(std::memory_order_relaxed); }
    void setCrossfeedType(uint64_t type);
    bool isCrossfeedClipProtectionEnabled() const { return m_crossfeedClipProtection.load(std::memory_order_relaxed); }
    void setCrossfeedClipProtectionEnabled(bool enabled);
    float trebleFrequency() const { return m_trebleFrequency.load(std::memory_order_relaxed); }
    void setTrebleFrequency(float hz);
    float bassFrequency() const { return m_bassFrequency.load(std::memory_order_relaxed); }
    void setBassFrequency(float hz);
    float trebleGain() const { return m_trebleGain.load(std::memory_order_relaxed); }
    void setTrebleGain(float dB);
    float bassGain() const { return m_bassGain.load(std::memory_order_relaxed); }
    void setBassGain(float dB);
    bool isEqClipProtectionEnabled() const { return m_eqClipProtection.load(std::memory_order_relaxed); }
    void setEqClipProtectionEnabled(bool enabled);
    bool isMono() const { return m_mono.load(std::memory_order_relaxed); }
    void setMono(bool mono);
    bool isSwapped() const { return m_swapped.load(std::memory_order_relaxed); }
    void setSwapped(bool swapped);
    bool isOutOfPhase() const { return m_outOfPhase.load(std::memory_order_relaxed); }
    void setOutOfPhase(bool outOfPhase);
    float balance() const { return m_balance.load(std::memory_order_relaxed); }
    void setBalance(float balance);

    QVariant valueForParameterKey(const QString& key) const override;
    void setValue(const QVariant& value, const QString& key) override;
    QVariantMap settings() const override;
    // Stores without the setters' limits; reads the older keys "treble",
    // "bass" and "solo" when the newer ones are absent.
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr) override;

    // Stereo only (CrossfeedAudioProcessorError 1 otherwise).
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

    // The engine, for checks while nothing renders (none when not initialized).
    const EarbridgePublic* engine() const { return m_engine.get(); }

private:
    void parameterDidChange(const QString& key);
    // Copies the parameters into the engine's fields (render thread, or
    // while nothing renders).
    void updateParameters();

    std::unique_ptr<EarbridgePublic> m_engine;
    std::atomic<bool> m_enabled{false};
    std::atomic<float> m_speakerAngle{0};
    std::atomic<float> m_crossfeedAmount{0};
    std::atomic<uint64_t> m_crossfeedType{1};
    std::atomic<bool> m_crossfeedClipProtection{true};
    std::atomic<float> m_trebleFrequency{5000};
    std::atomic<float> m_bassFrequency{250};
    std::atomic<float> m_trebleGain{0};
    std::atomic<float> m_bassGain{0};
    std::atomic<bool> m_eqClipProtection{true};
    std::atomic<bool> m_mono{false};
    std::atomic<bool> m_swapped{false};
    std::atomic<bool> m_outOfPhase{false};
    std::atomic<float> m_balance{0};
    std::atomic<uint64_t> m_version{1};
    uint64_t m_sentVersion = 0;
};
