#include "project/core/QBLAudioConnection.h"

#include "project/core/QBLAudioPull.h"
#include "project/core/QBLReaderIndicators.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

QBLAudioConnection::~QBLAudioConnection()
{
    QBLGraphChanges::note();
}

void QBLAudioConnection::setInputBus(const std::shared_ptr<QBLAudioInputBus>& bus)
{
    m_inputBus = bus;
    m_renderInputBus = bus.get();
    QBLGraphChanges::note();
}

void QBLAudioConnection::setOutputBus(const std::shared_ptr<QBLAudioOutputBus>& bus)
{
    m_outputBus = bus;
    m_renderOutputBus = bus.get();
    QBLGraphChanges::note();
}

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

#if defined(__SANITIZE_THREAD__)
#define SONAVEL_PLAIN_ARRIVAL 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SONAVEL_PLAIN_ARRIVAL 0
#endif
#endif
#ifndef SONAVEL_PLAIN_ARRIVAL
#define SONAVEL_PLAIN_ARRIVAL 1
#endif

// Each rendering thread announces its walks in a slot of its own: a count,
// odd while the thread is inside a walk. A switch stores the flag, then
// reads every slot and waits for each odd count to move on. Arriving with a
// plain store is enough when the switch first makes every running thread of
// the process pass a full barrier (membarrier): the walk's store is then
// seen, or its load of the flag comes after the barrier and sees the new
// value. Without membarrier (or under the thread sanitizer, which does not
// know it) the arrival is a sequentially consistent store instead, still one
// locked operation fewer than a pair of read-modify-writes.
constexpr unsigned kSlots = 128;
QBLGraphWalk::Slot g_slots[kSlots];
std::atomic<unsigned> g_slotsUsed{0};  // slots at or past it were never taken

// Threads beyond the slots share left-right indicators instead.
std::atomic<int> g_walks[2] = {0, 0};
std::atomic<unsigned> g_walksVersion{0};
std::mutex g_switchLock;  // serializes the switches' waits; no pass takes it

bool plainArrival()
{
#if SONAVEL_PLAIN_ARRIVAL
    static const bool registered = [] {
        const long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
        return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED)
               && syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    }();
    return registered;
#else
    return false;
#endif
}

// Hands the slot back when its thread ends: a key's destructor, as a
// thread-local object's would allocate when registered.
void releaseSlot(void* slot)
{
    static_cast<QBLGraphWalk::Slot*>(slot)->taken.store(false, std::memory_order_release);
}

pthread_key_t slotKey()
{
    static const pthread_key_t key = [] {
        pthread_key_t k{};
        return pthread_key_create(&k, releaseSlot) == 0 ? k : pthread_key_t(-1);
    }();
    return key;
}

}  // namespace

namespace QBLGraphWalk {

constinit thread_local ThreadWalk t_walk [[gnu::tls_model("initial-exec")]];

// Once per thread, at its first walk.
void claimSlot(ThreadWalk& walk)
{
    walk.arrival = Arrival::Shared;
    const pthread_key_t key = slotKey();
    if (key == pthread_key_t(-1))
        return;
    for (unsigned i = 0; i < kSlots; ++i) {
        Slot& slot = g_slots[i];
        if (slot.taken.load(std::memory_order_relaxed) || slot.taken.exchange(true, std::memory_order_acquire))
            continue;
        if (pthread_setspecific(key, &slot) != 0) {
            slot.taken.store(false, std::memory_order_release);
            return;
        }
        unsigned used = g_slotsUsed.load();
        while (used <= i && !g_slotsUsed.compare_exchange_weak(used, i + 1)) {
        }
        walk.slot = &slot;
        walk.arrival = plainArrival() ? Arrival::Plain : Arrival::Ordered;
        return;
    }
}

void arriveShared(ThreadWalk& walk)
{
    std::atomic<int>& indicator = g_walks[g_walksVersion.load() & 1];
    indicator.fetch_add(1);
    walk.indicator = &indicator;
}

void leaveShared(ThreadWalk& walk)
{
    walk.indicator->fetch_sub(1);
}

}  // namespace QBLGraphWalk

using QBLGraphWalk::Arrival;
using QBLGraphWalk::Slot;
using QBLGraphWalk::t_walk;
using QBLGraphWalk::ThreadWalk;

namespace {

// Waits for every walk that was in progress when it was called, but for the
// calling thread's own. The caller holds g_switchLock.
void awaitWalksLocked()
{
    if (plainArrival())
        syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);  // registered, so it cannot fail
    // The caller's own walk, if it is inside one, is not waited for.
    const ThreadWalk& own = t_walk;
    const Slot* ownSlot = own.depth != 0 ? own.slot : nullptr;
    const unsigned used = g_slotsUsed.load();
    for (unsigned i = 0; i < used; ++i) {
        const std::atomic<unsigned>& walks = g_slots[i].walks;
        const unsigned seen = walks.load();
        if ((seen & 1) != 0 && &g_slots[i] != ownSlot)
            qblBackOffUntil([&] { return walks.load(std::memory_order_acquire) != seen; });
    }

    const std::atomic<int>* ownIndicator = own.depth != 0 && own.arrival == Arrival::Shared ? own.indicator : nullptr;
    auto left = [ownIndicator](const std::atomic<int>& indicator) {
        return indicator.load() == (&indicator == ownIndicator ? 1 : 0);
    };
    const unsigned version = g_walksVersion.load();
    // Walks still in the other indicator came before the previous toggle.
    qblBackOffUntil([&] { return left(g_walks[(version + 1) & 1]); });
    g_walksVersion.store(version + 1);
    qblBackOffUntil([&] { return left(g_walks[version & 1]); });
}

}  // namespace

void QBLAudioConnection::setActive(bool active)
{
    std::lock_guard lock(g_switchLock);
    if (active == isActive())
        return;
    m_active.store(active);
    QBLGraphChanges::note();  // before the wait: a pass that arrives later checks again
    awaitWalksLocked();
}

void QBLGraphWalk::awaitWalksInProgress()
{
    std::lock_guard lock(g_switchLock);
    awaitWalksLocked();
}

void QBLAudioConnection::render(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    pull(buffer, info);
}

// Here rather than beside the other buses, so the connection's pass and the
// upstream bus's render inline into it (QBLAudioPull.h).
void QBLAudioInputBus::render(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    pull(buffer, info);
}

void QBLAudioInputBus::pullChecked(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    notePlainHop();
    QBLAudioConnection* const connection = renderConnection();
    if (!connection) [[unlikely]] {
        buffer.clear();
        return;
    }
    notifyPreRenderTargets(buffer, info);
    connection->pull(buffer, info);
    notifyPostRenderTargets(buffer, info);
}

// The count is read before what it covers: a change made meanwhile has
// moved it on, so what is noted here is never taken for the newer state.
void QBLAudioInputBus::notePlainHop()
{
    const uint64_t count = QBLGraphChanges::g_count.load(std::memory_order_acquire);
    if (m_checkedAt.load(std::memory_order_relaxed) == count)
        return;
    m_checkedAt.store(count, std::memory_order_relaxed);
    const QBLAudioConnection* const connection = renderConnection();
    const QBLAudioOutputBus* const upstream =
        connection && !connection->m_outputBus.expired() ? connection->m_renderOutputBus : nullptr;
    const bool plain = upstream && connection->isActive() && upstream->source() && !hasTargets()
                       && !upstream->hasTargets();
    m_plainAt.store(plain ? count : 0, std::memory_order_relaxed);
}

void QBLAudioConnection::input(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    const QBLGraphWalk::Pass pass;
    if (!m_active.load() || buffer.numberOfChannels() != m_numberOfChannels || buffer.frames() > m_maxFrames)
        return;
    if (!m_inputBus.expired())
        m_renderInputBus->input(buffer, info);
}
