#include "project/waveform/layers/ColumnWorkers.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sched.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ColumnWorkers {

namespace {

void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Pauses (some tens of microseconds) before a waiting thread sleeps: within
// a frame the next fork, or the last part, usually comes sooner than a
// sleeping thread wakes.
constexpr int SpinRounds = 4000;
constexpr int MostThreads = 8;
constexpr int MostParts = 32;

struct Pool {
    // The job under way: its generation (high 32 bits) and which of its
    // parts are claimed (low 32; those past its count start claimed), so a
    // claim never takes a part of a job other than the one it looked at.
    std::atomic<uint64_t> claim{0};
    // Bumped for each job; idle workers wait on it.
    std::atomic<uint32_t> generation{0};
    // Parts of the job not yet returned; the caller waits on it.
    std::atomic<int> remaining{0};
    // Set before the job's claim word is published; read only by whoever
    // claimed a part of it, and not changed till every part has returned.
    void (*part)(void*, int) = nullptr;
    void* context = nullptr;
    // Read before a claim too, to choose it, so atomic.
    std::atomic<int> count{0};
    std::atomic<bool> busy{false};
    std::atomic<int> limit{0};
    int threads = 1;

    // Thread `index` (0 the caller) of `sharing` claims its own share of
    // the parts first, front to back, then what is left from the back: a
    // range of columns goes to the same thread fork after fork, so its
    // spans stay in that processor's cache.
    void work(uint32_t g, int index, int sharing)
    {
        uint64_t c = claim.load(std::memory_order_acquire);
        for (;;) {
            if (uint32_t(c >> 32) != g)
                return;
            const auto free = ~uint32_t(c);
            if (free == 0)
                return;
            const int n = count.load(std::memory_order_relaxed);
            const int from = index * n / sharing, to = (index + 1) * n / sharing;
            const uint32_t own = (to - from >= 32 ? ~0u : ((1u << (to - from)) - 1)) << from;
            const int next = (free & own) ? std::countr_zero(free & own) : 31 - std::countl_zero(free);
            if (!claim.compare_exchange_weak(c, c | (uint64_t(1) << next), std::memory_order_acq_rel,
                                             std::memory_order_acquire))
                continue;
            part(context, next);
            if (remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
                remaining.notify_all();
            c = claim.load(std::memory_order_acquire);
        }
    }

    int sharing() const
    {
        const int l = limit.load(std::memory_order_relaxed);
        return l > 0 ? std::min(l, threads) : threads;
    }

    void workerLoop(int index)
    {
        uint32_t seen = generation.load(std::memory_order_acquire);
        for (;;) {
            uint32_t g = seen;
            for (int i = 0; i < SpinRounds && (g = generation.load(std::memory_order_acquire)) == seen; ++i)
                pause();
            if (g == seen) {
                generation.wait(seen, std::memory_order_acquire);
                continue;
            }
            seen = g;
            if (const int n = sharing(); index < n)
                work(g, index, n);
        }
    }
};

int allowedProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, int(std::thread::hardware_concurrency()));
}

Pool& pool()
{
    // Never destroyed: its threads wait on past the end of main().
    static Pool* const made = [] {
        auto* p = new Pool;
        int threads = std::min(allowedProcessors(), MostThreads);
        if (qEnvironmentVariableIsSet("SONAVEL_COLUMN_WORKERS"))
            threads = std::clamp(qEnvironmentVariableIntValue("SONAVEL_COLUMN_WORKERS"), 1, MostThreads);
        for (int i = 1; i < threads; ++i) {
            try {
                std::thread([p, i] {
                    pthread_setname_np(pthread_self(), "sonavel-columns");
                    p->workerLoop(i);
                }).detach();
            } catch (const std::system_error&) {
                break;
            }
            p->threads = i + 1;
        }
        return p;
    }();
    return *made;
}

}  // namespace

int concurrency() { return pool().sharing(); }

void setLimit(int threads) { pool().limit.store(std::max(0, threads), std::memory_order_relaxed); }

void run(int count, void (*part)(void*, int), void* context)
{
    Pool& p = pool();
    const int sharing = p.sharing();
    if (count <= 1 || count > MostParts || sharing <= 1 || p.busy.exchange(true, std::memory_order_acquire)) {
        for (int i = 0; i < count; ++i)
            part(context, i);
        return;
    }
    p.part = part;
    p.context = context;
    p.count.store(count, std::memory_order_relaxed);
    p.remaining.store(count, std::memory_order_relaxed);
    const uint32_t g = p.generation.load(std::memory_order_relaxed) + 1;
    const uint32_t unused = count == 32 ? 0u : ~((1u << count) - 1);
    p.claim.store(uint64_t(g) << 32 | unused, std::memory_order_release);
    p.generation.store(g, std::memory_order_release);
    p.generation.notify_all();
    p.work(g, 0, sharing);
    // Parts others claimed run now: wait for them rather than take them.
    int r;
    for (int i = 0; (r = p.remaining.load(std::memory_order_acquire)) != 0; ++i) {
        if (i < SpinRounds)
            pause();
        else
            p.remaining.wait(r, std::memory_order_acquire);
    }
    p.busy.store(false, std::memory_order_release);
}

}  // namespace ColumnWorkers
