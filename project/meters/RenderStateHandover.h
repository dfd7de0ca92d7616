#pragma once
// Hands a state built on the main thread to the render thread without
// either waiting: the main thread publishes into one slot, the render
// thread takes it at the start of a block and puts the state it replaces
// into a second slot, from which the main thread frees it. The render
// thread takes a new state only once that second slot is empty, so it
// never frees and never waits.

#include <atomic>
#include <memory>

template <class State>
class RenderStateHandover {
public:
    RenderStateHandover() = default;
    RenderStateHandover(const RenderStateHandover&) = delete;
    RenderStateHandover& operator=(const RenderStateHandover&) = delete;
    // No render thread may run any longer.
    ~RenderStateHandover()
    {
        delete m_pending.load();
        delete m_retired.load();
        delete m_current;
    }

    // Main thread. The last state published stays alive until a newer one
    // replaces it, so latest() may be read on the main thread at any time.
    void publish(std::unique_ptr<State> state)
    {
        collect();
        m_latest = state.get();
        delete m_pending.exchange(state.release(), std::memory_order_acq_rel);
    }
    State* latest() const { return m_latest; }
    // Frees the state the render thread gave back.
    void collect() { delete m_retired.exchange(nullptr, std::memory_order_acq_rel); }

    // Render thread, at the start of a block: the newest complete state
    // (null before the first).
    State* take()
    {
        if (m_retired.load(std::memory_order_acquire) == nullptr) {
            if (State* next = m_pending.exchange(nullptr, std::memory_order_acq_rel)) {
                m_retired.store(m_current, std::memory_order_release);
                m_current = next;
            }
        }
        return m_current;
    }

private:
    std::atomic<State*> m_pending{nullptr};
    std::atomic<State*> m_retired{nullptr};
    State* m_current = nullptr;  // render thread
    State* m_latest = nullptr;   // main thread
};
