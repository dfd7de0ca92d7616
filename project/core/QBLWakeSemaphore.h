#pragma once
// A counting semaphore that wakes a worker from a render thread. The
// library's semaphore spins with sched_yield before it sleeps, on every
// acquire, so an idle worker woken once a block yields thousands of times a
// second; this one sleeps on a futex at once. release never waits and
// allocates nothing, and makes no system call while nobody sleeps.

#include <atomic>
#include <climits>
#include <cstdint>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

class QBLWakeSemaphore {
public:
    void release(uint32_t n = 1)
    {
        m_count.fetch_add(n);
        if (m_sleepers.load() != 0)
            futex(FUTEX_WAKE_PRIVATE, n > INT_MAX ? INT_MAX : int(n));
    }

    void acquire()
    {
        for (;;) {
            uint32_t count = m_count.load();
            while (count != 0)
                if (m_count.compare_exchange_weak(count, count - 1))
                    return;
            // Counted before the kernel checks the value: a release after
            // this sees a sleeper and wakes it, one before makes the check
            // fail.
            m_sleepers.fetch_add(1);
            futex(FUTEX_WAIT_PRIVATE, 0);
            m_sleepers.fetch_sub(1);
        }
    }

private:
    void futex(int op, int value)
    {
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_count), op, value, nullptr, nullptr, 0);
    }

    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
    std::atomic<uint32_t> m_count{0};
    std::atomic<uint32_t> m_sleepers{0};
};
