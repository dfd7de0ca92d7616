#pragma once
// The Lissajous meter: the last 512 stereo frames, turned into display
// coordinates in the square -1...+1 on request: an X/Y trace ("xy"), a
// mid/side trace ("vector"), or one line segment per frame ("stereo" from
// the centre out, "invertedStereo" from the rim in).
//
// The render thread copies chunks into the 512-frame ring under a try-lock
// (when the interface holds the lock that chunk is skipped); the main
// thread computes the coordinates under the same lock.

#include "project/meters/MeterAudioProcessor.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

class LissajousMeterAudioProcessor : public MeterAudioProcessor {
public:
    QBL_CLASS(LissajousMeterAudioProcessor)

    static constexpr uint64_t RingFrames = 512;

    bool init(QBLErrorRef* error = nullptr) override;

    double size() const { return m_size; }
    void setSize(double size) { m_size = size; }
    QString displayType() const { return m_displayType; }
    // A new type clears the coordinates: 512 vertices for "xy" and
    // "vector", 512 segments (1024 vertices) for "stereo" and
    // "invertedStereo"; an unknown word keeps the length.
    void setDisplayType(const QString& displayType);

    bool isRunning() const { return m_running.load(std::memory_order_relaxed); }

    // Main thread: recomputes the coordinates (x, y pairs) from the ring for
    // the current display type and returns them.
    const std::vector<float>& xyCoordinates();
    // The coordinates as last computed (or cleared), without computing them.
    const std::vector<float>& coordinates() const { return m_xy; }

    bool reset(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;

protected:
    QStringList meterKeys() const override;
    QVariant meterValue(const QString& key) const override;
    void setMeterValue(const QVariant& value, const QString& key) override;
    bool prepareMeter(const QBLAudioConnection& output, QBLErrorRef* error) override;
    void measure(const QBLAudioBufferList& buffer) override;

private:
    void clearRing();
    void zeroFirstVertices();

    double m_size = 0;
    QString m_displayType;
    std::atomic<bool> m_running{false};
    std::mutex m_lock;  // guards the ring and the cursor
    std::array<float, 2 * RingFrames> m_ring{};
    uint64_t m_cursor = 0;
    std::vector<float> m_xy;
};
