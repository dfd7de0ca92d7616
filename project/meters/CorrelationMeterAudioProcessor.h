#pragma once
// The correlation meter: how alike the two channels of a stereo signal are,
// +1 (same polarity) through 0 to -1 (opposite), once per 512-frame block,
// with the last 1024 readings kept for the editor's history.
//
// The history is a ring of atomics written backwards with a published
// count, so the editor copies it out without a lock while the render thread
// writes; a copy racing a write may show the newest reading in the oldest
// slot, which is never drawn wrong by more than one block.

#include "project/meters/MeterAudioProcessor.h"

#include <array>
#include <atomic>
#include <vector>

class CorrelationMeterAudioProcessor : public MeterAudioProcessor {
public:
    QBL_CLASS(CorrelationMeterAudioProcessor)

    static constexpr uint64_t BlockFrames = 512;
    static constexpr uint64_t HistoryLength = 1024;

    bool init(QBLErrorRef* error = nullptr) override;

    double width() const { return m_width; }
    void setWidth(double width) { m_width = width; }
    double height() const { return m_height; }
    void setHeight(double height) { m_height = height; }

    // Exactly two channels at the last initialization.
    bool isRunning() const { return m_running.load(std::memory_order_relaxed); }
    // The smoothed reading.
    float lastValue() const { return m_lastValue.load(std::memory_order_relaxed); }
    // Readings written since the last reset.
    uint64_t displayCount() const { return m_displayCount.load(std::memory_order_acquire); }
    // The history newest first into `out` (HistoryLength floats); entries
    // not yet written since the last reset are 0.
    void copyValues(float* out) const;
    // Element 0 of the history.
    float newestValue() const;
    std::vector<float> values() const;

    bool reset(QBLErrorRef* error = nullptr) override;

protected:
    QStringList meterKeys() const override;
    QVariant meterValue(const QString& key) const override;
    void setMeterValue(const QVariant& value, const QString& key) override;
    bool prepareMeter(const QBLAudioConnection& output, QBLErrorRef* error) override;
    void measure(const QBLAudioBufferList& buffer) override;

private:
    void clearHistory();

    double m_width = 0;
    double m_height = 0;
    std::atomic<bool> m_running{false};
    // Render thread only, between initializations.
    std::array<float, BlockFrames> m_left{};
    std::array<float, BlockFrames> m_right{};
    uint64_t m_cursor = 0;
    float m_coefficient = 0;  // smoothing per 512-frame block
    std::atomic<float> m_lastValue{1.0f};
    std::array<std::atomic<float>, HistoryLength> m_displayBuffer{};
    std::atomic<uint64_t> m_displayCount{0};
};
