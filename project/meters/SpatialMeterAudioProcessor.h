#pragma once
// The spatial meter: a square scope display whose processor offers 512 line
// segments in the square -1...+1 and computes none, so the display shows its
// graticule and an empty trace. The render thread never writes the
// segments. "enabled" set as a parameter is a float truncated to an integer.

#include "project/meters/MeterAudioProcessor.h"

#include <array>

class SpatialMeterAudioProcessor : public MeterAudioProcessor {
public:
    QBL_CLASS(SpatialMeterAudioProcessor)

    static constexpr size_t SegmentCount = 512;

    bool init(QBLErrorRef* error = nullptr) override;
    // 512 segments of two (x, y) vertices: 2048 floats.
    const float* coordinates() const { return m_coordinates.data(); }

    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;

protected:
    void setEnabledValue(const QVariant& value) override { setEnabled(int(value.toFloat()) != 0); }
    bool prepareMeter(const QBLAudioConnection& output, QBLErrorRef* error) override;

private:
    std::array<float, 4 * SegmentCount> m_coordinates{};
};
