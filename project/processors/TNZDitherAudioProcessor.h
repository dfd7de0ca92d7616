#pragma once
// Requantises the audio passing through it with the dither library, in place,
// in pull (render) and push (input) graphs alike. Settings are kept in
// atomics and handed to the engine at the start of the next block, so the
// interface never writes engine memory while it processes.

#include "project/core/QBLAudioProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class TNZDitherEngine;

class TNZDitherAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(TNZDitherAudioProcessor)

    TNZDitherAudioProcessor();
    ~TNZDitherAudioProcessor() override;

    bool init(QBLErrorRef* error = nullptr) override;
    QString editorClass() const override { return QStringLiteral("TNZDitherAudioProcessorEditor"); }

    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled);
    uint64_t bitDepth() const { return m_bitDepth.load(std::memory_order_relaxed); }
    void setBitDepth(uint64_t depth);
    QString amount() const;
    void setAmount(const QString& amount);
    bool isAutoBlankingEnabled() const { return m_autoBlanking.load(std::memory_order_relaxed); }
    void setAutoBlankingEnabled(bool enabled);
    QString noiseShaping() const;
    void setNoiseShaping(const QString& shaping);

    // The engine's parameter values. A depth takes the next word length of
    // the table at or above it (above 32 bits: off); unknown strings give 0.
    static int wordLengthParameter(uint64_t depth);
    static int amountParameter(const QString& amount);
    static int noiseShapingParameter(const QString& shaping);

    QVariantMap settings() const override;
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr) override;
    QVariant valueForParameterKey(const QString& key) const override;
    void setValue(const QVariant& value, const QString& key) override;

    // The same set-up again keeps the engine (a processor reachable over two
    // paths is initialized twice); another set-up replaces it.
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool initializeForInput(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;
    uint64_t latency() const override;

    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;
    void input(QBLAudioBufferList& buffer, QBLAudioInputBus& bus, QBLAudioStreamRenderInfo& info) override;
    // Render thread: hands over changed settings, then dithers the block
    // when enabled.
    void process(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info);

    // For checks while nothing renders: the engine's value of parameter
    // `index` (NaN without an engine), and a repeatable noise.
    float engineParameter(unsigned index) const;
    void setEngineSeed(uint64_t seed);

private:
    bool initializeForConnection(uint64_t maxFrames, double sampleRate, uint64_t channels);
    void sendParameters();
    void settingsDidChange() { m_version.fetch_add(1, std::memory_order_release); }

    std::unique_ptr<TNZDitherEngine> m_engine;
    uint64_t m_engineMaxFrames = 0;
    double m_engineRate = 0;
    uint64_t m_engineChannels = 0;

    std::atomic<bool> m_enabled{true};
    std::atomic<uint64_t> m_bitDepth{16};
    std::atomic<bool> m_autoBlanking{false};
    std::atomic<int> m_amountParameter{2};
    std::atomic<int> m_shapingParameter{0};
    mutable std::mutex m_stringsLock;  // the two strings, for the interface
    QString m_amount = QStringLiteral("optimal");
    QString m_noiseShaping = QStringLiteral("optimal");
    // Bumped by every setter; the render thread sends the parameters when it
    // sees a version it has not sent.
    std::atomic<uint64_t> m_version{1};
    uint64_t m_sentVersion = 0;
};
