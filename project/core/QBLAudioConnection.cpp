#include "project/core/QBLAudioConnection.h"

#include "project/core/QBLAudioBus.h"
#include "project/core/QBLBufferList.h"

void QBLAudioConnection::clear()
{
    m_sampleRate = 0;
    m_numberOfChannels = 0;
    m_maxFrames = 0;
}

void QBLAudioConnection::conformToConnection(const QBLAudioConnection& other)
{
    m_sampleRate = other.m_sampleRate;
    m_numberOfChannels = other.m_numberOfChannels;
    m_maxFrames = other.m_maxFrames;
}

void QBLAudioConnection::setActive(bool active)
{
    std::lock_guard lock(m_activeEditLock);
    if (active == isActive())
        return;
    m_active.store(active);
    m_passes.drain();
}

namespace {

// File-local, so a pass inlines it (a member of a shared library is called
// through the symbol table).
bool fits(const QBLAudioBufferList& buffer, uint64_t channels, uint64_t maxFrames)
{
    return buffer.numberOfChannels() == channels && buffer.frames() <= maxFrames;
}

}  // namespace

void QBLAudioConnection::render(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    const QBLReaderIndicators::Reader pass(m_passes);
    if (!m_active.load()) {
        buffer.clear();
        return;
    }
    if (!fits(buffer, m_numberOfChannels, m_maxFrames))
        return;
    if (!m_outputBus.expired())
        m_renderOutputBus->render(buffer, info);
    else
        buffer.clear();  // an open end yields silence, not stale audio
}

void QBLAudioConnection::input(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    const QBLReaderIndicators::Reader pass(m_passes);
    if (!m_active.load() || !fits(buffer, m_numberOfChannels, m_maxFrames))
        return;
    if (!m_inputBus.expired())
        m_renderInputBus->input(buffer, info);
}
