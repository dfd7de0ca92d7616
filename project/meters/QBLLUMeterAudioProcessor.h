#pragma once
// The core library's loudness meter: the loudness meter's measurement with
// the K-weighting of BS.1770 in double precision, its roles set from the
// channel count at initialization (left 0, right 1; centre 2 from three
// channels; surrounds 3 and 4 of five, 4 and 5 from six, where 3 is the
// LFE), short-term after creation. It always measures and keeps no settings
// of its own.

#include "project/core/QBLAudioProcessor.h"
#include "project/meters/LoudnessMeasurement.h"

#include <array>
#include <atomic>
#include <limits>

class QBLLUMeterAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(QBLLUMeterAudioProcessor)

    static constexpr int64_t NoChannel = std::numeric_limits<int64_t>::max();

    bool init(QBLErrorRef* error = nullptr) override;

    QString measurementType() const { return m_measurementType; }
    void setMeasurementType(const QString& type);

    int64_t leftChannelIndex() const { return m_roles[0].load(std::memory_order_relaxed); }
    int64_t rightChannelIndex() const { return m_roles[1].load(std::memory_order_relaxed); }
    int64_t centerChannelIndex() const { return m_roles[2].load(std::memory_order_relaxed); }
    int64_t leftSurroundChannelIndex() const { return m_roles[3].load(std::memory_order_relaxed); }
    int64_t rightSurroundChannelIndex() const { return m_roles[4].load(std::memory_order_relaxed); }

    float level() const { return m_measurement.level(); }
    void setLevel(float level) { m_measurement.setLevel(level); }

    static LoudnessMeasurement<double>::Design design(double sampleRate);

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

private:
    QString m_measurementType;
    std::array<std::atomic<int64_t>, 5> m_roles{};
    LoudnessMeasurement<double> m_measurement;
};
