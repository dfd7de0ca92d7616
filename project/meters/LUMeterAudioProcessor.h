#pragma once
// The loudness meter a user places in an effects chain: BS.1770 loudness in
// LU relative to -23 LUFS, momentary (0.4 s), short-term (3 s) or integrated
// (gated, since the last reset), a new value per 100 ms of input. Audio
// passes through unchanged. Each of the five roles (left, right, centre,
// left and right surround) reads the input channel given by its index; an
// index that names no input channel leaves the role empty, and two roles on
// one channel count it twice.
//
// `level` is an atomic written once per rendered block; a measurement-type
// change is taken by the render thread at the start of the next block.

#include "project/meters/LoudnessMeasurement.h"
#include "project/meters/MeterAudioProcessor.h"

#include <array>
#include <atomic>

class LUMeterAudioProcessor : public MeterAudioProcessor {
public:
    QBL_CLASS(LUMeterAudioProcessor)

    enum Role { Left, Right, Center, LeftSurround, RightSurround };

    bool init(QBLErrorRef* error = nullptr) override;

    double width() const { return m_width; }
    void setWidth(double width) { m_width = width; }
    double height() const { return m_height; }
    void setHeight(double height) { m_height = height; }
    // Stored for the editor ("plus9" or "plus18"); null after creation.
    QString scaleType() const { return m_scaleType; }
    void setScaleType(const QString& scaleType) { m_scaleType = scaleType; }
    // "momentary", "shortTerm" or "integrated"; null after creation, which
    // measures nothing.
    QString measurementType() const { return m_measurementType; }
    void setMeasurementType(const QString& type);

    int64_t channelIndex(Role role) const { return m_roles[role].load(std::memory_order_relaxed); }
    void setChannelIndex(Role role, int64_t index) { m_roles[role].store(index, std::memory_order_relaxed); }
    int64_t leftChannelIndex() const { return channelIndex(Left); }
    void setLeftChannelIndex(int64_t index) { setChannelIndex(Left, index); }
    int64_t rightChannelIndex() const { return channelIndex(Right); }
    void setRightChannelIndex(int64_t index) { setChannelIndex(Right, index); }
    int64_t centerChannelIndex() const { return channelIndex(Center); }
    void setCenterChannelIndex(int64_t index) { setChannelIndex(Center, index); }
    int64_t leftSurroundChannelIndex() const { return channelIndex(LeftSurround); }
    void setLeftSurroundChannelIndex(int64_t index) { setChannelIndex(LeftSurround, index); }
    int64_t rightSurroundChannelIndex() const { return channelIndex(RightSurround); }
    void setRightSurroundChannelIndex(int64_t index) { setChannelIndex(RightSurround, index); }

    // LU relative to -23 LUFS; -96 when nothing has been measured.
    float level() const { return m_measurement.level(); }
    void setLevel(float level) { m_measurement.setLevel(level); }

    // Frames in the current window and between two measurements (0 while
    // uninitialized).
    uint64_t windowFrames() const { return m_measurement.windowFrames(); }
    uint64_t analysisFrames() const { return m_measurement.analysisFrames(); }

    // BS.1770's K-weighting in single precision.
    static LoudnessMeasurement<float>::Design design(double sampleRate);

    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;

protected:
    QStringList meterKeys() const override;
    QVariant meterValue(const QString& key) const override;
    void setMeterValue(const QVariant& value, const QString& key) override;
    bool prepareMeter(const QBLAudioConnection& output, QBLErrorRef* error) override;
    void measure(const QBLAudioBufferList& buffer) override;

private:
    double m_width = 0;
    double m_height = 0;
    QString m_scaleType;
    QString m_measurementType;
    std::array<std::atomic<int64_t>, 5> m_roles{};
    LoudnessMeasurement<float> m_measurement;
};
