#pragma once
// The pull of an input bus, inline: the bus, its connection's pass and the
// upstream bus taken into the caller, so a hop of the graph is the one call
// into the upstream processor. QBLAudioInputBus::render is this code; a
// processor that pulls its input on every block includes this header and
// calls pull() on a bus of that very class to save a call per block.
//
// The pass (see QBLAudioConnection.h): only a thread's outermost pass
// announces itself; a nested one counts its depth in the thread's record.

#include "project/core/QBLAudioBus.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLBufferList.h"

#include <atomic>

namespace QBLGraphWalk {

// A rendering thread's slot: a count, odd while the thread is inside a walk.
struct alignas(128) Slot {  // two lines: the neighbour's prefetch stays off
    std::atomic<unsigned> walks{0};
    std::atomic<bool> taken{false};
};

enum class Arrival : unsigned char { Unclaimed, Plain, Ordered, Shared };

// The calling thread's passes: how deep it is, its slot (or, past the
// slots, the indicator its outermost pass arrived at). Plain data, so no
// thread-local destructor is registered.
struct ThreadWalk {
    unsigned depth = 0;
    Arrival arrival = Arrival::Unclaimed;
    Slot* slot = nullptr;
    std::atomic<int>* indicator = nullptr;
};
extern constinit thread_local ThreadWalk t_walk [[gnu::tls_model("initial-exec")]];

// The rare arrivals: the thread's first walk, and threads beyond the slots.
void claimSlot(ThreadWalk& walk);

// Returns once every walk in progress when it was called has ended (not the
// caller's own): whatever a walk may have read before the call, such as a
// list swapped out just before, is then no longer read. Never from a render
// thread.
void awaitWalksInProgress();
void arriveShared(ThreadWalk& walk);
void leaveShared(ThreadWalk& walk);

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
    // seen; one that stores after it waits for this walk to leave. A plain
    // store is enough where the switch makes every thread pass a barrier
    // first (membarrier); else the store is ordered.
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
        default:
            arriveShared(walk);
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
            leaveShared(walk);
        }
    }
};

}  // namespace QBLGraphWalk

[[gnu::always_inline]] inline void QBLAudioConnection::pull(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    const QBLGraphWalk::Pass pass;
    if (!m_active.load()) [[unlikely]] {
        buffer.clear();
        return;
    }
    if (buffer.numberOfChannels() != m_numberOfChannels || buffer.frames() > m_maxFrames) [[unlikely]]
        return;
    if (!m_outputBus.expired()) [[likely]]
        m_renderOutputBus->renderSource(buffer, info);
    else
        buffer.clear();  // an open end yields silence, not stale audio
}

// A plain hop (QBLAudioBus.h) checks the format only; the pass comes first,
// so a switch-off that moves the change count is either seen or waits.
[[gnu::always_inline]] inline void QBLAudioInputBus::pull(QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo& info)
{
    const QBLGraphWalk::Pass pass;
    if (m_plainAt.load(std::memory_order_relaxed) == QBLGraphChanges::count()) [[likely]] {
        QBLAudioConnection* const connection = wiredConnection();
        if (buffer.numberOfChannels() == connection->m_numberOfChannels && buffer.frames() <= connection->m_maxFrames)
            [[likely]] {
            QBLAudioOutputBus& upstream = *connection->m_renderOutputBus;
            upstream.source()->render(buffer, upstream, info);
        }
        return;
    }
    pullChecked(buffer, info);
}
