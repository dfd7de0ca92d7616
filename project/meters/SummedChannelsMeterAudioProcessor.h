#pragma once
// What the VU and BBC meters share: the channels picked by a 32-bit mask are
// summed into one signal (not averaged), a detector reads each block of the
// sum, and ballistics move one reading towards it. Channel i is governed by
// bit i mod 32; the all-ones mask stands for every channel.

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

    // The detector over the block's frames of the sum.
    virtual float detect(const float* sum, uint64_t frames) const = 0;
    // The next reading from the last one, the detector value and the
    // block's duration in seconds.
    virtual float ballistics(float reading, float detected, double seconds) const = 0;

private:
    double m_width = 0;
    double m_height = 0;
    std::atomic<uint32_t> m_channelsBitMask{0};
    std::atomic<float> m_level{0};
    // Made at initialization with the connection's largest block; render thread only.
    std::vector<float> m_combineBuffer;
};
