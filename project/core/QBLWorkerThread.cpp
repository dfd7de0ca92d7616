#include "project/core/QBLWorkerThread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

struct QBLWorkerThread::Slot {
    std::mutex mutex;
    std::condition_variable wake;      // a task came
    std::condition_variable returned;  // a task returned
    std::function<void()> task;
    // Tasks started and returned: the thread is busy while they differ.
    uint64_t started = 0;
    uint64_t finished = 0;
    // Among the parked threads, where its time to end runs. A reserved
    // thread waits with no time set: thousands of them (one per layer) each
    // waking every little while kept an idle program busy.
    bool parked = false;
};

namespace {

using Slot = QBLWorkerThread::Slot;

struct Parked {
    std::mutex mutex;
    // Room for every live thread: parking allocates nothing, since an
    // allocation that fails on a worker would end the process.
    std::vector<std::shared_ptr<Slot>> idle;
    size_t threads = 0;
};

// Never destroyed: a parked thread may still look here as the process exits.
Parked& parked()
{
    static auto* p = new Parked;
    return *p;
}

// With the slot's lock held.
void park(const std::shared_ptr<Slot>& slot)
{
    slot->parked = true;
    std::lock_guard lock(parked().mutex);
    parked().idle.push_back(slot);
}

// Leaves the parked threads; false when a start has just taken this one.
bool unpark(const Slot* slot)
{
    std::lock_guard lock(parked().mutex);
    auto& idle = parked().idle;
    const auto it = std::find_if(idle.begin(), idle.end(), [&](const auto& s) { return s.get() == slot; });
    if (it == idle.end())
        return false;
    idle.erase(it);
    --parked().threads;
    return true;
}

void runSlot(const std::shared_ptr<Slot> slot)
{
    std::unique_lock lock(slot->mutex);
    for (;;) {
        if (slot->started == slot->finished) {
            if (!slot->parked) {
                slot->wake.wait(lock, [&] { return slot->started != slot->finished || slot->parked; });
                continue;
            }
            if (slot->wake.wait_for(lock, std::chrono::seconds(QBLWorkerThread::parkSeconds),
                                    [&] { return slot->started != slot->finished || !slot->parked; }))
                continue;
            lock.unlock();
            if (unpark(slot.get()))
                return;
            // Taken as the time ran out: its task is on the way.
            lock.lock();
            continue;
        }
        auto task = std::move(slot->task);
        lock.unlock();
        task();
        // What the task holds goes before its starter hears it has returned.
        task = nullptr;
        lock.lock();
        // Parked before the starter hears, so that a join and a start after
        // it find this thread. A start that takes it meanwhile waits for the
        // lock, and so for the count.
        park(slot);
        ++slot->finished;
        slot->returned.notify_all();
    }
}

}  // namespace

QBLWorkerThread::~QBLWorkerThread()
{
    join();
}

namespace {

std::shared_ptr<Slot> takeOrMakeSlot()
{
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard lock(parked().mutex);
        auto& idle = parked().idle;
        if (!idle.empty()) {
            slot = std::move(idle.back());
            idle.pop_back();
        }
    }
    if (slot) {
        // Its thread sees this at its next wake at the latest, and then
        // waits untimed.
        std::lock_guard lock(slot->mutex);
        slot->parked = false;
    } else {
        slot = std::make_shared<Slot>();
        {
            std::lock_guard lock(parked().mutex);
            parked().idle.reserve(parked().threads + 1);
            ++parked().threads;
        }
        try {
            std::thread(runSlot, slot).detach();
        } catch (...) {
            std::lock_guard lock(parked().mutex);
            --parked().threads;
            throw;
        }
    }
    return slot;
}

}  // namespace

void QBLWorkerThread::reserve()
{
    if (!m_slot)
        m_slot = takeOrMakeSlot();
}

void QBLWorkerThread::start(std::function<void()> task)
{
    std::shared_ptr<Slot> slot = m_slot ? std::move(m_slot) : takeOrMakeSlot();
    {
        std::lock_guard lock(slot->mutex);
        slot->task = std::move(task);
        m_ticket = ++slot->started;
    }
    slot->wake.notify_one();
    m_slot = std::move(slot);
}

void QBLWorkerThread::join()
{
    if (!m_slot)
        return;
    if (m_ticket == 0) {
        // Reserved only: its thread waits for a task that will not come,
        // and is told to start counting its time to end.
        {
            std::lock_guard lock(m_slot->mutex);
            park(m_slot);
        }
        m_slot->wake.notify_one();
    } else {
        std::unique_lock lock(m_slot->mutex);
        m_slot->returned.wait(lock, [&] { return m_slot->finished >= m_ticket; });
    }
    m_slot.reset();
    m_ticket = 0;
}

size_t QBLWorkerThread::parkedCount()
{
    std::lock_guard lock(parked().mutex);
    return parked().idle.size();
}

size_t QBLWorkerThread::threadCount()
{
    std::lock_guard lock(parked().mutex);
    return parked().threads;
}
