/*
 * Sets up a ring once both the input and the render side have been initialised, in either order,
 * then moves audio through it between two callbacks. input() stores a block and publishes its end,
 * and render() turns output time into input time with an offset fixed at its first call. Atomics
 * carry the positions that both callbacks need, while the offset belongs to render() alone.
 */
#include "project/core/QBLAudioPlaythrough.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLOSXHardwareAudioProcessor.h"

QBL_REGISTER_CLASS(QBLAudioPlaythrough, QBLIOAudioProcessor);

uint64_t QBLAudioPlaythrough::ringFrames() const
{
    return m_ring ? m_ring->frames() : 0;
}

bool QBLAudioPlaythrough::initializeForInput(QBLErrorRef* error)
{
    return initializeSide(true, error);
}

bool QBLAudioPlaythrough::initializeForRender(QBLErrorRef* error)
{
    return initializeSide(false, error);
}

// Safety offset and buffer of the input head's device and of the render
// head's; a head without a device counts its connection's block.
uint64_t QBLAudioPlaythrough::deviceLatency() const
{
    uint64_t total = 0;
    const auto owner = stream();
    auto side = [&](const std::shared_ptr<QBLHeadAudioProcessor>& head, bool input) {
        auto* hardware = dynamic_cast<QBLOSXHardwareAudioProcessor*>(head.get());
        const auto device = hardware ? hardware->device() : nullptr;
        // Without a hardware device there is nothing to query, so the side's largest block stands
        // in for its latency.
        if (!device) {
            total += input ? m_input.maxFrames : m_render.maxFrames;
            return;
        }
        const uint64_t offset = input ? device->inputSafetyOffset() : device->outputSafetyOffset();
        const uint64_t frames = input ? device->inputBufferFrames() : device->outputBufferFrames();
        // An unreadable value counts as 0, since adding NotFound would swamp the sum. Offsets of
        // 50 and 30 with buffers of 512 on both sides give 1104.
        total += (offset == QBLAudioDevice::NotFound ? 0 : offset) + (frames == QBLAudioDevice::NotFound ? 0 : frames);
    };
    side(owner ? owner->inputHeadProcessor() : nullptr, true);
    side(owner ? owner->renderHeadProcessor() : nullptr, false);
    return total;
}

bool QBLAudioPlaythrough::initializeSide(bool input, QBLErrorRef* error)
{
    const auto connection = input ? inputConnection() : outputConnection();
    Side& side = input ? m_input : m_render;
    const Side& other = input ? m_render : m_input;
    side.known = true;
    side.channels = connection ? connection->numberOfChannels() : 0;
    side.maxFrames = connection ? connection->maxFrames() : 0;
    side.rate = connection ? connection->sampleRate() : 0;
    // The first side to arrive only records its format; the checks and the ring wait for the
    // second.
    if (!other.known)
        return true;
    const QString action = cocoaFormat(
        QBLLocalizedString(input ? QStringLiteral("QBLAudioProcessor_action_initializeForInput")
                                 : QStringLiteral("QBLAudioProcessor_action_initializeForRender")),
        className());
    if (side.channels != other.channels) {
        // Forgetting this side lets it be initialised again and compared with the other, whose
        // format is kept.
        side.known = false;
        return QBLFail<QBLAudioPlaythroughError>(error, 1, action);
    }
    // Without a converter between them, differing rates would drift apart.
    if (side.rate != other.rate) {
        side.known = false;
        return QBLFail<QBLAudioPlaythroughError>(error, 2, action);
    }
    // Needs the block sizes of both sides, which deviceLatency() may fall back on. A latency of
    // 1104 with blocks of 512 requests 1104 + 2 * 1024 = 3152 frames.
    m_latency = deviceLatency();
    m_ring = QBLAudioRingBufferList::withChannels(side.channels, m_latency + 2 * (m_input.maxFrames + m_render.maxFrames),
                                                  error);
    if (!m_ring)
        return false;
    // Positions from an earlier ring mean nothing in the new one. The -1 keeps render() silent
    // until input arrives.
    m_firstStoredFrame.store(-1);
    m_firstRenderFrame = -1;
    m_storedEnd.store(INT64_MIN);
    m_readEnd.store(INT64_MIN);
    return true;
}

bool QBLAudioPlaythrough::uninitialize(QBLErrorRef*)
{
    m_ring.reset();
    // Clears the known flags, so both sides must be initialised again before a new ring is made.
    m_input = {};
    m_render = {};
    return true;
}

bool QBLAudioPlaythrough::reset(QBLErrorRef*)
{
    if (m_ring)
        m_ring->clear();
    return true;
}

void QBLAudioPlaythrough::input(QBLAudioBufferList& buffer, QBLAudioInputBus&, QBLAudioStreamRenderInfo& info)
{
    if (!isEnabled() || !m_ring)
        return;
    // Orders this store after the reads of the slots it overwrites.
    (void)m_readEnd.load(std::memory_order_acquire);
    m_ring->storeBuffer(buffer, info.sampleTime());
    m_storedEnd.store(info.sampleTime() + int64_t(buffer.frames()), std::memory_order_release);
    int64_t none = -1;
    // Only the first block replaces the -1. This comes after the store to m_storedEnd so that a
    // render which sees a first frame also sees a real end position.
    m_firstStoredFrame.compare_exchange_strong(none, info.sampleTime(), std::memory_order_acq_rel);
}

void QBLAudioPlaythrough::render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info)
{
    const int64_t firstStored = m_firstStoredFrame.load(std::memory_order_acquire);
    if (!isEnabled() || !m_ring || firstStored == -1) {
        buffer.clearRange({0, buffer.frames()});
        return;
    }
    const int64_t t = info.sampleTime();
    const uint64_t n = buffer.frames();
    const int64_t stored = m_storedEnd.load(std::memory_order_acquire);
    // The ring holds only its latest frames, so anything before this has been overwritten.
    const int64_t oldest = stored - int64_t(m_ring->frames());
    if (m_firstRenderFrame == -1) {
        m_firstRenderFrame = t;
        // With a first stored frame of 10000, a first render at 500 and a latency of 1104, the
        // offset is 8396 and reading starts at 8896.
        m_readOffset = firstStored - m_firstRenderFrame - int64_t(m_latency);
    }
    // An output that has fallen out of the ring (a late first render, a
    // stalled device, drifting clocks) would read overwritten frames for
    // ever: read the latency behind the newest input again. This only ever
    // skips input forward, so nothing is played twice.
    if (t + m_readOffset < oldest)
        m_readOffset = stored - int64_t(m_latency) - t;
    const int64_t from = t + m_readOffset;
    // If input is stored up to 10512 and a block of 512 starts at 10200, 312 frames are ready and
    // the last 200 are silenced below.
    const uint64_t ready = stored > from ? std::min<uint64_t>(n, uint64_t(stored - from)) : 0;
    if (from >= oldest && ready > 0) {
        // Shortens the buffer so that the ring fills only the ready part, then restores its full
        // length for the output.
        buffer.setFrames(ready);
        m_ring->retrieveBuffer(buffer, from);
        buffer.setFrames(n);
    }
    if (from < oldest)
        buffer.clearRange({0, n});
    else if (ready < n)
        buffer.clearRange({ready, n - ready});
    m_readEnd.store(from + int64_t(n), std::memory_order_release);
}
