#include "project/core/QBLAudioConnection.h"

#include "project/core/QBLAudioBus.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLReaderIndicators.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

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
struct alignas(128) Slot {  // two lines: the neighbour's prefetch stays off
    std::atomic<unsigned> walks{0};
    std::atomic<bool> taken{false};
};
Slot g_slots[kSlots];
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
    static_cast<Slot*>(slot)->taken.store(false, std::memory_order_release);
}

pthread_key_t slotKey()
{
    static const pthread_key_t key = [] {
        pthread_key_t k{};
        return pthread_key_create(&k, releaseSlot) == 0 ? k : pthread_key_t(-1);
    }();
    return key;
}

// The calling thread's passes: how deep it is, its slot (or, past the
// slots, the indicator its outermost pass arrived at). Plain data, so no
// thread-local destructor is registered.
enum class Arrival : unsigned char { Unclaimed, Plain, Ordered, Shared };
struct ThreadWalk {
    unsigned depth = 0;
    Arrival arrival = Arrival::Unclaimed;
    Slot* slot = nullptr;
    std::atomic<int>* indicator = nullptr;
};
[[gnu::tls_model("initial-exec")]] constinit thread_local ThreadWalk t_walk;

// Once per thread, at its first walk.
[[gnu::noinline]] void claimSlot(ThreadWalk& walk)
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

class Pass {
public:
    Pass()
    {
        ThreadWalk& walk = t_walk;
        if (walk.depth++ == 0)
            arrive(walk);
    }
    ~Pass()
    {
        ThreadWalk& walk = t_walk;
        if (--walk.depth == 0)
            leave(walk);
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

private:
    // Arrive, then load the flag: a switch that stored before the load is
    // seen; one that stores after it waits for this walk to leave.
    static void arrive(ThreadWalk& walk)
    {
        if (walk.arrival == Arrival::Unclaimed) [[unlikely]]
            claimSlot(walk);
        switch (walk.arrival) {
        case Arrival::Plain: {
            std::atomic<unsigned>& walks = walk.slot->walks;
            walks.store(walks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            break;
        }
        case Arrival::Ordered: {
            std::atomic<unsigned>& walks = walk.slot->walks;
            walks.store(walks.load(std::memory_order_relaxed) + 1);
            break;
        }
        default: {
            std::atomic<int>& indicator = g_walks[g_walksVersion.load() & 1];
            indicator.fetch_add(1);
            walk.indicator = &indicator;
        }
        }
    }
    // Release: a switch that sees the count move on has seen the walk's
    // reads end.
    static void leave(ThreadWalk& walk)
    {
        if (walk.arrival != Arrival::Shared) {
            std::atomic<unsigned>& walks = walk.slot->walks;
            walks.store(walks.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        } else {
            walk.indicator->fetch_sub(1);
        }
    }
};

}  // namespace

void QBLAudioConnection::setActive(bool active)
{
    std::lock_guard lock(g_switchLock);
    if (active == isActive())
        return;
    m_active.store(active);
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

namespace {

// File-local, so a pass inlines it (a member of a shared library is called
// through the symbol table).
bool fits(const QBLAudioBufferList& buffer, uint64_t channels, uint64_t maxFrames)
{
    return buffer.numberOfChannels() == channels && buffer.frames() <= maxFrames;
}

}  // namespace

[[gnu::always_inline]] inline void QBLAudioConnection::pull(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    const Pass pass;
    if (!m_active.load()) [[unlikely]] {
        buffer.clear();
        return;
    }
    if (!fits(buffer, m_numberOfChannels, m_maxFrames)) [[unlikely]]
        return;
    if (!m_outputBus.expired()) [[likely]]
        m_renderOutputBus->renderSource(buffer, info);
    else
        buffer.clear();  // an open end yields silence, not stale audio
}

void QBLAudioConnection::render(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    pull(buffer, info);
}

// Here rather than beside the other buses, so the connection's pass and the
// upstream bus's render inline into it.
void QBLAudioInputBus::render(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    QBLAudioConnection* const connection = renderConnection();
    if (!connection) [[unlikely]] {
        buffer.clear();
        return;
    }
    notifyPreRenderTargets(buffer, info);
    connection->pull(buffer, info);
    notifyPostRenderTargets(buffer, info);
}

void QBLAudioConnection::input(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    const Pass pass;
    if (!m_active.load() || !fits(buffer, m_numberOfChannels, m_maxFrames))
        return;
    if (!m_inputBus.expired())
        m_renderInputBus->input(buffer, info);
}
