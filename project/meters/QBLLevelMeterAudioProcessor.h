#pragma once
// The core library's level meter: one smoothed level per channel with
// selectable ballistics and measurement, and a clip light with a hold time.
// Peaks under peak programme ballistics integrate sample by sample; the
// other readings move once per buffer. A sample that is not finite lights
// the clip light and otherwise counts as silence.
// It measures pulled buffers (render) and pushed ones (input) alike. It is
// configured through parameter keys only, posts nothing and keeps no
// settings of its own.
//
// Readers on other threads read single values without a lock. The channel
// arrays live as long as the processor: a re-initialization with more
// channels retires the old arrays instead of freeing them under a reader.

#include "project/core/QBLAudioProcessor.h"

#include <atomic>
#include <memory>
#include <vector>

class QBLLevelMeterAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(QBLLevelMeterAudioProcessor)

    bool init(QBLErrorRef* error = nullptr) override;

    // "ballistics" (string), "measurement" (string), "clipHoldLength" (double).
    QVariant valueForParameterKey(const QString& key) const override;
    void setValue(const QVariant& value, const QString& key) override;

    // The loudest channel, never below 0; 0 without channels; the smallest
    // normal float while uninitialized.
    float level() const;
    // The smallest normal float while uninitialized or out of range.
    float levelOfChannel(uint64_t channel) const;
    bool isClippedForChannel(uint64_t channel) const;
    bool isClipped() const;
    uint64_t numberOfChannels() const { return m_numberOfChannels.load(std::memory_order_acquire); }

    // Stored unused: no level waits before it falls.
    float holdTime() const { return m_holdTime.load(std::memory_order_relaxed); }

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool initializeForInput(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;
    void input(QBLAudioBufferList& buffer, QBLAudioInputBus& bus, QBLAudioStreamRenderInfo& info) override;

private:
    struct ChannelArrays {
        explicit ChannelArrays(uint64_t count);
        uint64_t capacity;
        std::unique_ptr<std::atomic<float>[]> levels;
        std::unique_ptr<std::atomic<double>[]> clipTimes;
    };
    enum Measurement { Peak, Rms, Aes17, Unknown };

    bool prepare(uint64_t channels, double sampleRate);
    void applyBallistics(const QString& name);
    void calculateLevels(const QBLAudioBufferList& buffer);
    // The arrays and how many of their channels are measured.
    const ChannelArrays* arrays(uint64_t* count) const;
    bool ready() const { return m_ready.load(std::memory_order_acquire); }

    std::vector<std::unique_ptr<ChannelArrays>> m_allArrays;  // kept for the processor's life
    std::atomic<ChannelArrays*> m_arrays{nullptr};
    std::atomic<uint64_t> m_numberOfChannels{0};
    std::atomic<bool> m_ready{false};  // between initialization and uninitialization
    std::atomic<double> m_sampleRate{0};

    QString m_ballistic;
    QString m_measurementName;
    std::atomic<int> m_measurement{Peak};
    std::atomic<double> m_clipHoldLength{3.0};
    std::atomic<float> m_riseAmount{0.01f};
    std::atomic<float> m_fallAmount{0.01f};
    std::atomic<float> m_holdTime{0};
    std::atomic<float> m_riseTime{0.3f};
    std::atomic<float> m_fallTime{0.3f};
    std::atomic<bool> m_programme{false};
};
