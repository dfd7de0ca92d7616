#pragma once
// Folds every channel into one: adds the input channels, each with its own
// level and polarity (or all at 1/n under automatic level), into one chosen
// output channel and silences the others.
//
// The tables hold 48 channels; channels 48 and above get level 1 (1/n under
// automatic level) and keep their polarity. The interface writes levels and
// flags while the render reads them: every entry is a relaxed atomic.

#include "project/core/QBLAudioProcessor.h"

#include <array>
#include <atomic>
#include <vector>

class SumChannelsAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(SumChannelsAudioProcessor)
    static constexpr uint64_t tableSize = 48;

    bool init(QBLErrorRef* error = nullptr) override;
    QString editorClass() const override { return QStringLiteral("SumChannelsAudioProcessorEditor"); }

    bool enabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }
    bool autoLevel() const { return m_autoLevel.load(std::memory_order_relaxed); }
    void setAutoLevel(bool autoLevel) { m_autoLevel.store(autoLevel, std::memory_order_relaxed); }
    uint64_t outputChannelIndex() const { return m_outputChannelIndex.load(std::memory_order_relaxed); }
    void setOutputChannelIndex(uint64_t index) { m_outputChannelIndex.store(index, std::memory_order_relaxed); }
    // 1 and false for channels beyond the tables.
    float inputChannelScalar(uint64_t channel) const;
    bool inputChannelInvertPhase(uint64_t channel) const;

    // Adds "enabled", "inputChannelScalar" (192 bytes of little-endian
    // floats), "inputChannelInvertPhase" (48 bytes), "autoLevel" and
    // "outputChannelIndex".
    QVariantMap settings() const override;
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr) override;

    // "autoLevel", "outputChannelIndex", "inputChannel.<i>.scalar" and
    // "inputChannel.<i>.invertPhase" (0 <= i < 48; an index that is no
    // number reads as 0).
    QVariant valueForParameterKey(const QString& key) const override;
    // Posts the parameter change for every key but a malformed channel key.
    void setValue(const QVariant& value, const QString& key) override;

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

private:
    std::atomic<bool> m_enabled{true};
    std::array<std::atomic<float>, tableSize> m_inputChannelScalar;
    std::array<std::atomic<bool>, tableSize> m_inputChannelInvertPhase;
    std::atomic<bool> m_autoLevel{true};
    std::atomic<uint64_t> m_outputChannelIndex{0};
    std::vector<float> m_sumBuffer;
};
