/*
 * Delays audio by writing each block into a ring ahead of the place it is read from.
 * initializeForRender() sizes the ring and a block buffer from the output connection; render()
 * pulls the input into the block buffer, copies it into the ring and then copies the delayed
 * frames out. Without the buffers, as after uninitialize(), render() gives silence.
 */
#include "project/core/QBLDelayAudioProcessor.h"

#include "platform/vector/Vector.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLGraphBuffers.h"

#include <algorithm>

QBL_REGISTER_CLASS(QBLDelayAudioProcessor, QBLAudioProcessor);

void QBLDelayAudioProcessor::setFrameDelay(uint64_t frames)
{
    m_frameDelay.store(std::min(frames, maximumFrameDelay()), std::memory_order_relaxed);
}

bool QBLDelayAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    const auto output = outputConnection();
    if (!output)
        return true;
    const uint64_t channels = output->numberOfChannels();
    const uint64_t maxFrames = output->maxFrames();
    m_ringDelay = maximumFrameDelay();
    if (!QBLEnsureWorkBuffer(m_readBuffer, channels, maxFrames, error)
        || !QBLEnsureWorkBuffer(m_delayBuffer, channels, m_ringDelay + maxFrames, error)) {
        // render() tests only m_delayBuffer for null before it uses m_readBuffer, so the two must
        // exist or be absent together.
        m_readBuffer.reset();
        m_delayBuffer.reset();
        return false;
    }
    m_readCursor = 0;
    if (const auto input = inputConnection())
        input->conformToConnection(*output);
    return true;
}

bool QBLDelayAudioProcessor::uninitialize(QBLErrorRef*)
{
    m_readBuffer.reset();
    m_delayBuffer.reset();
    return true;
}

void QBLDelayAudioProcessor::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    const uint64_t n = buffer.frames();
    if (!m_delayBuffer || !m_readBuffer->setFrames(n) || buffer.numberOfChannels() != m_delayBuffer->numberOfChannels()) {
        buffer.clear();
        return;
    }
    // With no input, silence enters the ring while earlier frames still play out.
    if (QBLAudioInputBus* input = inputBus())
        input->render(*m_readBuffer, info);
    else
        m_readBuffer->clear();

    const uint64_t ring = m_delayBuffer->frames();
    // A delay raised above what the ring was sized for waits for the next
    // initialization rather than overrunning the ring.
    const uint64_t delay = std::min(frameDelay(), m_ringDelay);
    // In a ring of 48512 frames, cursor 48400 and delay 200 write at 88; a block of 512 then reads
    // 112 frames up to the end and 400 from the start.
    const uint64_t write = (m_readCursor + delay) % ring;
    const uint64_t read = m_readCursor;
    const uint64_t firstWrite = std::min(n, ring - write);
    const uint64_t firstRead = std::min(n, ring - read);
    for (uint64_t c = 0; c < buffer.numberOfChannels(); ++c) {
        float* ringData = m_delayBuffer->channel(c);
        const float* in = m_readBuffer->channel(c);
        float* out = buffer.channel(c);
        // Writing comes before reading, so a delay of 0 passes this same block through.
        Vector::copy(in, ringData + write, firstWrite);
        Vector::copy(in + firstWrite, ringData, n - firstWrite);
        Vector::copy(ringData + read, out, firstRead);
        Vector::copy(ringData, out + firstRead, n - firstRead);
    }
    m_readCursor = (m_readCursor + n) % ring;
}
