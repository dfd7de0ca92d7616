#pragma once
// The level meter: for each of up to 16 channels a fast peak bar (a peak
// programme meter, integrated sample by sample), a held peak and a slower
// RMS marker, plus a clip light, updated once per rendered buffer. A sample
// that is not finite lights the clip light and otherwise counts as silence. Hold and clip times follow the meter clock, not the sample clock,
// also when a graph renders faster than real time.

#include "project/meters/MeterAudioProcessor.h"

#include <array>
#include <atomic>

class LevelMeterAudioProcessor : public MeterAudioProcessor {
public:
    QBL_CLASS(LevelMeterAudioProcessor)

    static constexpr uint64_t MaximumChannels = 16;

    bool init(QBLErrorRef* error = nullptr) override;

    double barLength() const { return m_barLength; }
    void setBarLength(double length) { m_barLength = length; }
    // "short" (0.7 s), "long" (2 s) or "hold" (forever); anything else holds 2 s.
    QString holdLength() const { return m_holdLength; }
    void setHoldLength(const QString& holdLength);
    double holdLengthTime() const { return m_holdLengthTime.load(std::memory_order_relaxed); }
    // Read by the editor only.
    QString scaleType() const { return m_scaleType; }
    void setScaleType(const QString& scaleType) { m_scaleType = scaleType; }

    uint64_t countOfChannels() const { return m_countOfChannels.load(std::memory_order_relaxed); }
    // 0 (or false) for a channel at or beyond the count.
    float solidBarLevelOfChannel(uint64_t channel) const;
    float triangleLevelOfChannel(uint64_t channel) const;
    float peakBarLevelOfChannel(uint64_t channel) const;
    bool isClippedForChannel(uint64_t channel) const;
    // Clears the held peaks and clip lights of every channel.
    void resetHolds();

    bool reset(QBLErrorRef* error = nullptr) override;

protected:
    QStringList meterKeys() const override;
    QVariant meterValue(const QString& key) const override;
    void setMeterValue(const QVariant& value, const QString& key) override;
    bool prepareMeter(const QBLAudioConnection& output, QBLErrorRef* error) override;
    void measure(const QBLAudioBufferList& buffer) override;

private:
    template <class T>
    using Channels = std::array<std::atomic<T>, MaximumChannels>;

    double m_barLength = 0;
    QString m_holdLength;
    QString m_scaleType;
    std::atomic<double> m_holdLengthTime{2.0};
    std::atomic<uint64_t> m_countOfChannels{0};
    Channels<float> m_solidBarLevels{};
    Channels<float> m_triangleLevels{};
    Channels<float> m_peakBarLevels{};
    Channels<double> m_peakBarTimes{};
    Channels<double> m_clipTimes{};
};
