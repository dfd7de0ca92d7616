/*
 * Passes fill jobs through a lock-free ring to worker threads, or to whoever calls runPending()
 * when there are none. submit() claims a position, writes the job and publishes it through the
 * slot's sequence number; pop() claims in the same way and frees the slot for the next lap. Each
 * published job releases the semaphore once, and work() takes one job per wake-up.
 */
#include "project/arrangement/QBLAudioGeneratorFillQueue.h"

#include "project/arrangement/QBLAudioGeneratorPlaybackWindows.h"

#include <algorithm>
#include <chrono>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The lowest real-time round-robin priority keeps the filler ahead of
// ordinary threads without competing with the device's own threads; where
// that is not allowed, a higher nice level; else the default.
bool raiseThreadPriority()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0)
        return true;
    // On Linux a nice value belongs to a single thread, so passing the thread id raises the filler
    // alone.
    return setpriority(PRIO_PROCESS, pid_t(gettid()), -5) == 0;
}

}  // namespace

QBLAudioGeneratorFillQueue::QBLAudioGeneratorFillQueue(int threads, bool raisePriority)
{
    // For position p the sequence is p while the slot is free, p + 1 once its job can be read and
    // p + capacity after it was taken. Position 3 thus takes slot 3 through 3, 4 and 259.
    for (uint64_t i = 0; i < capacity; ++i)
        m_slots[i].sequence.store(i, std::memory_order_relaxed);
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this, raisePriority] { work(raisePriority); });
}

QBLAudioGeneratorFillQueue::~QBLAudioGeneratorFillQueue()
{
    // Set before the wake-ups, one per thread, so that each sleeping worker sees it and leaves.
    // Jobs still queued are not run.
    m_quit.store(true, std::memory_order_release);
    m_wake.release(uint32_t(m_threads.size()));
    for (auto& thread : m_threads)
        thread.join();
}

bool QBLAudioGeneratorFillQueue::submit(const Job& job)
{
    uint64_t position = m_enqueue.load(std::memory_order_relaxed);
    Slot* slot = nullptr;
    for (;;) {
        slot = &m_slots[position % capacity];
        const uint64_t sequence = slot->sequence.load(std::memory_order_acquire);
        const int64_t difference = int64_t(sequence) - int64_t(position);
        if (difference == 0) {
            // A failed exchange reloads position, so the next turn tries the slot of the new
            // value.
            if (m_enqueue.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                break;
        } else if (difference < 0) {
            // The slot still holds a job of the lap before: position 256 finds sequence 1 in slot
            // 0 while job 0 waits, so the ring is full.
            return false;
        } else {
            position = m_enqueue.load(std::memory_order_relaxed);
        }
    }
    slot->job = job;
    // Must follow the job's write: a consumer that reads this number with acquire sees the whole
    // job.
    slot->sequence.store(position + 1, std::memory_order_release);
    if (!m_threads.empty())
        m_wake.release();
    return true;
}

bool QBLAudioGeneratorFillQueue::pop(Job& job)
{
    uint64_t position = m_dequeue.load(std::memory_order_relaxed);
    Slot* slot = nullptr;
    for (;;) {
        slot = &m_slots[position % capacity];
        const uint64_t sequence = slot->sequence.load(std::memory_order_acquire);
        const int64_t difference = int64_t(sequence) - int64_t(position + 1);
        if (difference == 0) {
            if (m_dequeue.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                break;
        } else if (difference < 0) {
            return false;
        } else {
            position = m_dequeue.load(std::memory_order_relaxed);
        }
    }
    job = slot->job;
    slot->sequence.store(position + capacity, std::memory_order_release);
    return true;
}

void QBLAudioGeneratorFillQueue::run(const Job& job)
{
    job.windows->runFill(job.buffer, job.stamp, job.first, job.from, job.conductor);
    // Comes last, also after a fill that returned early, because waitUntilDone() must not let the
    // windows go while this job still uses them.
    job.windows->fillEnded();
}

int QBLAudioGeneratorFillQueue::runPending()
{
    int count = 0;
    for (Job job; pop(job); ++count)
        run(job);
    return count;
}

void QBLAudioGeneratorFillQueue::waitUntilDone(const QBLAudioGeneratorPlaybackWindows& windows)
{
    while (windows.pendingFills() > 0) {
        if (m_threads.empty())
            runPending();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void QBLAudioGeneratorFillQueue::work(bool raisePriority)
{
    if (raisePriority && raiseThreadPriority())
        m_raised.store(true, std::memory_order_release);
    for (;;) {
        m_wake.acquire();
        if (m_quit.load(std::memory_order_acquire))
            return;
        // Each wake-up stands for one published job; a slot claimed ahead of
        // it may still be being written. Sleep rather than yield: a filler
        // with real-time priority would not yield to that producer.
        Job job;
        while (!pop(job)) {
            if (m_quit.load(std::memory_order_acquire))
                return;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        run(job);
    }
}

std::shared_ptr<QBLAudioGeneratorFillQueue> QBLAudioGeneratorFillQueue::sharedArrangementQueue()
{
    // Half the hardware threads, held to 2 to 4: 16 threads give 4, and an unknown count, reported
    // as 0, gives 2.
    static const auto queue = std::make_shared<QBLAudioGeneratorFillQueue>(
        std::clamp(int(std::thread::hardware_concurrency() / 2), 2, 4), false);
    return queue;
}

std::shared_ptr<QBLAudioGeneratorFillQueue> QBLAudioGeneratorFillQueue::sharedDiskQueue()
{
    static const auto queue = std::make_shared<QBLAudioGeneratorFillQueue>(1, true);
    return queue;
}
