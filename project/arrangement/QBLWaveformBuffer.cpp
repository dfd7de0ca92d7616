/*
 * Maps each channel's positive and negative display points onto planes 2c and 2c + 1 of one buffer
 * list, which does the storing, clearing and scaling, so the code here mostly turns channel
 * numbers into plane numbers.
 */
#include "project/arrangement/QBLWaveformBuffer.h"

#include <algorithm>

std::shared_ptr<QBLWaveformBuffer> QBLWaveformBuffer::withChannels(uint64_t channels, uint64_t frameCapacity,
                                                                   QBLErrorRef* error)
{
    // Above UINT64_MAX / 2 the doubling would wrap, 2^63 channels becoming 0 planes, so the
    // largest count is passed on instead.
    auto list = QBLAudioBufferList::withChannels(channels > UINT64_MAX / 2 ? UINT64_MAX : 2 * channels, frameCapacity,
                                                 error);
    if (!list)
        return nullptr;
    std::shared_ptr<QBLWaveformBuffer> buffer(new QBLWaveformBuffer);
    buffer->m_buffer = std::move(list);
    return buffer;
}

void QBLWaveformBuffer::clearPoints(uint64_t from, uint64_t to)
{
    // Once cut to the points in use, an empty or reversed range is dropped, since to - from would
    // wrap.
    to = std::min(to, frames());
    if (from < to)
        m_buffer->clearRange({from, to - from});
}

void QBLWaveformBuffer::scaleWithScalars(const float* scalars)
{
    const uint64_t n = m_buffer->frames();
    for (uint64_t p = 0; p < m_buffer->numberOfChannels(); ++p) {
        float* d = m_buffer->channel(p);
        for (uint64_t i = 0; i < n; ++i)
            d[i] *= scalars[i];
    }
}

float QBLWaveformBuffer::positiveValueAtFrame(uint64_t frame, uint64_t channel) const
{
    // Checked before doubling: channel 2^63 would otherwise wrap to plane 0.
    return channel < numberOfChannels() ? m_buffer->valueAtFrame(frame, 2 * channel) : 0.0f;
}

float QBLWaveformBuffer::negativeValueAtFrame(uint64_t frame, uint64_t channel) const
{
    return channel < numberOfChannels() ? m_buffer->valueAtFrame(frame, 2 * channel + 1) : 0.0f;
}

void QBLWaveformBuffer::setPositiveValue(float value, uint64_t frame, uint64_t channel)
{
    if (channel < numberOfChannels())
        m_buffer->setValue(value, frame, 2 * channel);
}

void QBLWaveformBuffer::setNegativeValue(float value, uint64_t frame, uint64_t channel)
{
    if (channel < numberOfChannels())
        m_buffer->setValue(value, frame, 2 * channel + 1);
}
