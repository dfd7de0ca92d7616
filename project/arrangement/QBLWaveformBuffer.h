#pragma once
// Display points made from summaries: a positive and a negative plane per
// channel (plane 2c and 2c + 1) in one buffer list.

#include "project/core/QBLBufferList.h"

#include <memory>

class QBLWaveformBuffer {
public:
    // Null and the buffer list's error on failure.
    static std::shared_ptr<QBLWaveformBuffer> withChannels(uint64_t channels, uint64_t frameCapacity,
                                                           QBLErrorRef* error = nullptr);

    void clear() { m_buffer->clear(); }
    // Points from...to - 1 of every plane (within the points in use).
    void clearPoints(uint64_t from, uint64_t to);
    void scale(float gain) { m_buffer->scale(gain); }
    // Point i of every plane times scalars[i], over the points in use.
    void scaleWithScalars(const float* scalars);

    uint64_t numberOfChannels() const { return m_buffer->numberOfChannels() / 2; }
    uint64_t frames() const { return m_buffer->frames(); }
    bool setFrames(uint64_t frames, QBLErrorRef* error = nullptr) { return m_buffer->setFrames(frames, error); }
    uint64_t frameCapacity() const { return m_buffer->frameCapacity(); }

    // Null for a channel out of range.
    float* positiveValuesForChannel(uint64_t channel) const { return plane(2 * channel); }
    float* negativeValuesForChannel(uint64_t channel) const { return plane(2 * channel + 1); }
    // 0 (or nothing) outside the capacity.
    float positiveValueAtFrame(uint64_t frame, uint64_t channel = 0) const;
    float negativeValueAtFrame(uint64_t frame, uint64_t channel = 0) const;
    void setPositiveValue(float value, uint64_t frame, uint64_t channel = 0);
    void setNegativeValue(float value, uint64_t frame, uint64_t channel = 0);

    _NSLongRange range() const { return m_buffer->range(); }
    void setRange(_NSLongRange range) { m_buffer->setRange(range); }
    QBLAudioBufferList& buffer() const { return *m_buffer; }

private:
    QBLWaveformBuffer() = default;
    float* plane(uint64_t index) const
    {
        return index < m_buffer->numberOfChannels() ? m_buffer->channel(index) : nullptr;
    }
    std::shared_ptr<QBLAudioBufferList> m_buffer;
};
