#pragma once
// A worker's thread that outlives the worker: once its task returns, the
// thread parks for the next task started anywhere, for up to parkSeconds,
// then ends. Graph workers come and go in hundreds (one hinge per layer, all
// started when a workspace that has played becomes current and stopped when
// it stops being so): creating and joining a thread for each was half of
// what making a workspace of many layers current cost.
//
// Main thread (or any one thread per object); the task runs on the worker.
// Nothing here is for render threads: starting and joining take locks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class QBLWorkerThread {
public:
    static constexpr int parkSeconds = 30;

    QBLWorkerThread() = default;
    // Waits for a running task, as join().
    ~QBLWorkerThread();
    QBLWorkerThread(const QBLWorkerThread&) = delete;
    QBLWorkerThread& operator=(const QBLWorkerThread&) = delete;

    // Holds a parked thread, else a new one, for a later start() without
    // giving it a task, so that a start cannot then fail for want of a
    // thread; throws as start() does. Nothing when it holds one already.
    void reserve();
    // Runs task on the reserved thread, a parked one, else a new one; throws
    // std::system_error as std::thread does when none can be made, or
    // std::bad_alloc. Only when not started.
    void start(std::function<void()> task);
    // True from start() until join() returns.
    bool isStarted() const { return m_slot != nullptr && m_ticket != 0; }
    bool isReserved() const { return m_slot != nullptr; }
    // Waits for the task to return; the thread then parks, as a reserved
    // one does at once.
    void join();

    // Threads parked now, and alive now, parked or not (tests).
    static size_t parkedCount();
    static size_t threadCount();

    struct Slot;

private:
    std::shared_ptr<Slot> m_slot;
    uint64_t m_ticket = 0;  // the task's place among the slot's
};
