#pragma once
// What the VU and BBC meters share: the channels picked by a 32-bit mask are
// summed into one signal (not averaged), and ballistics move one reading
// along each block of the sum. Channel i is governed by bit i mod 32; the
// all-ones mask stands for every channel. Samples of the sum that are not
// finite count as silence.

#include "project/meters/MeterAudioProcessor.h"

#include <atomic>
#include <cstdint>
#include <vector>

class SummedChannelsMeterAudioProcessor : public MeterAudioProcessor {
public:
    bool init(QBLErrorRef* error = nullptr) override;

    double width() const { return m_width; }
    void setWidth(double width) { m_width = width; }
    double height() const { return m_height; }
    void setHeight(double height) { m_height = height; }
    uint32_t channelsBitMask() const { return m_channelsBitMask.load(std::memory_order_relaxed); }
    void setChannelsBitMask(uint32_t mask) { m_channelsBitMask.store(mask, std::memory_order_relaxed); }

    // Linear amplitude, 1 at full scale.
    float level() const { return m_level.load(std::memory_order_relaxed); }
    void setLevel(float level) { m_level.store(level, std::memory_order_relaxed); }

    bool reset(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;

protected:
    QStringList meterKeys() const override;
    QVariant meterValue(const QString& key) const override;
    void setMeterValue(const QVariant& value, const QString& key) override;
    bool prepareMeter(const QBLAudioConnection& output, QBLErrorRef* error) override;
    void measure(const QBLAudioBufferList& buffer) override;

    // The next reading from the last one and the block's frames of the sum
    // (all finite) at `rate`.
    virtual float follow(float reading, const float* sum, uint64_t frames, double rate) const = 0;

private:
    double m_width = 0;
    double m_height = 0;
    std::atomic<uint32_t> m_channelsBitMask{0};
    std::atomic<float> m_level{0};
    // Made at initialization with the connection's largest block; render thread only.
    std::vector<float> m_combineBuffer;
};
