#include "project/core/QBLAudioConnection.h"

#include "project/core/QBLAudioBus.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLReaderIndicators.h"

#include <mutex>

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

namespace {

// Left-right indicators shared by every connection (see QBLReaderIndicators),
// arrived at by a thread's outermost pass only.
std::atomic<int> g_walks[2] = {0, 0};
std::atomic<unsigned> g_walksVersion{0};
std::mutex g_switchLock;  // serializes the switches' drains; no pass takes it

// The calling thread's passes: how deep it is, and the indicator its
// outermost pass arrived at. Plain data, so the first pass of a thread
// registers nothing (a thread-local destructor would allocate).
struct ThreadWalk {
    unsigned depth = 0;
    std::atomic<int>* indicator = nullptr;
};
[[gnu::tls_model("initial-exec")]] constinit thread_local ThreadWalk t_walk;

class Pass {
public:
    Pass()
    {
        ThreadWalk& walk = t_walk;
        if (walk.depth++ == 0) {
            // Arrive, then load the flag (both sequentially consistent): a
            // switch that stored before the load is seen; one that stores
            // after it waits for this walk to leave.
            std::atomic<int>& indicator = g_walks[g_walksVersion.load() & 1];
            indicator.fetch_add(1);
            walk.indicator = &indicator;
        }
    }
    ~Pass()
    {
        ThreadWalk& walk = t_walk;
        if (--walk.depth == 0)
            walk.indicator->fetch_sub(1);
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
};

}  // namespace

void QBLAudioConnection::setActive(bool active)
{
    std::lock_guard lock(g_switchLock);
    if (active == isActive())
        return;
    m_active.store(active);
    // The caller's own walk, if it is inside one, is not waited for.
    const std::atomic<int>* own = t_walk.depth != 0 ? t_walk.indicator : nullptr;
    auto left = [own](const std::atomic<int>& indicator) {
        return indicator.load() == (&indicator == own ? 1 : 0);
    };
    const unsigned version = g_walksVersion.load();
    // Walks still in the other indicator came before the previous toggle.
    qblBackOffUntil([&] { return left(g_walks[(version + 1) & 1]); });
    g_walksVersion.store(version + 1);
    qblBackOffUntil([&] { return left(g_walks[version & 1]); });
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
    const Pass pass;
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
    const Pass pass;
    if (!m_active.load() || !fits(buffer, m_numberOfChannels, m_maxFrames))
        return;
    if (!m_inputBus.expired())
        m_renderInputBus->input(buffer, info);
}
