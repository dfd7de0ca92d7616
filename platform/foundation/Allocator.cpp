#include "platform/foundation/Allocator.h"

#include "platform/foundation/HelperThread.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

void keepFreedMemoryForReuse()
{
    // The most glibc takes for the mapping threshold on a 64-bit system.
    constexpr int kKept = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, kKept);
    mallopt(M_TRIM_THRESHOLD, kKept);
}

namespace {

#ifndef MADV_COLLAPSE
constexpr int MADV_COLLAPSE = 25;
#endif

constexpr std::uintptr_t largePage = std::uintptr_t(2) << 20;
// Some 5 ms of copying: the longest a device started meanwhile can wait.
constexpr std::uintptr_t gatheringStep = std::uintptr_t(16) << 20;

std::atomic<bool> gatheringStopped{false};

// The main arena's mapping, [start, end); empty when none is listed.
std::pair<std::uintptr_t, std::uintptr_t> heapRange()
{
    std::pair<std::uintptr_t, std::uintptr_t> range{0, 0};
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return range;
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
        if (!std::strstr(line, "[heap]"))
            continue;
        unsigned long start = 0, end = 0;
        if (std::sscanf(line, "%lx-%lx", &start, &end) == 2)
            range = {start, end};
        break;
    }
    std::fclose(maps);
    return range;
}

}  // namespace

std::size_t gatherHeapIntoLargePages(const std::function<bool()>& goOn)
{
    const auto [start, end] = heapRange();
    // Whole large pages inside the heap; the last one stays small, as the
    // top comes and goes with allocations.
    const std::uintptr_t from = (start + largePage - 1) & ~(largePage - 1);
    const std::uintptr_t to = end >= largePage ? (end - largePage) & ~(largePage - 1) : 0;
    std::size_t gathered = 0;
    for (std::uintptr_t at = from; at < to; at += gatheringStep) {
        if (at > from && goOn && !goOn())
            break;
        const std::uintptr_t length = std::min<std::uintptr_t>(gatheringStep, to - at);
        // A step that fails (a stretch too scattered) leaves the rest to try.
        if (madvise(reinterpret_cast<void*>(at), length, MADV_COLLAPSE) == 0)
            gathered += length;
    }
    return gathered;
}

void gatherHeapIntoLargePagesSoon(std::function<bool()> quiet)
{
    struct Gathering {
        QTimer timer;
        HelperThread thread;
        std::atomic<bool> running{false};
        std::uintptr_t lastSize = 0;
        int waits = 0;
        std::function<bool()> quiet;
    };
    if (!QCoreApplication::instance())
        return;
    // Never destroyed: a gathering may still run as the process exits.
    static Gathering* const gathering = [] {
        auto* g = new Gathering;
        g->timer.setSingleShot(true);
        g->timer.setInterval(2000);
        QObject::connect(&g->timer, &QTimer::timeout, &g->timer, [g] {
            const auto [start, end] = heapRange();
            const std::uintptr_t size = end - start;
            // Still growing: a little longer, but not for ever.
            const bool growing = size > g->lastSize + largePage || size + largePage < g->lastSize;
            g->lastSize = size;
            if (growing && ++g->waits < 10) {
                g->timer.start();
                return;
            }
            g->waits = 0;
            if (gatheringStopped.load())
                return;
            if (g->running.load() || (g->quiet && !g->quiet())) {
                g->timer.start();
                return;
            }
            g->thread.join();
            g->running.store(true);
            if (!g->thread.start([g, quiet = g->quiet] {
                    gatherHeapIntoLargePages([&quiet] { return !gatheringStopped.load() && (!quiet || quiet()); });
                    g->running.store(false);
                }))
                g->running.store(false);
        });
        return g;
    }();
    gathering->lastSize = 0;
    gathering->waits = 0;
    gathering->quiet = std::move(quiet);
    gathering->timer.start();
}

void stopGatheringHeap()
{
    gatheringStopped.store(true);
}

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SONAVEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SONAVEL_SANITIZED 1
#endif
#endif

// The helper's stack, in the address space it keeps.
alignas(64) char heirStack[64 << 10];

// The helper runs on the exiting thread's memory, its thread pointer
// included: system calls only, nothing of the C library's state.
int inheritAddressSpace(void* argument)
{
    const int process = int(reinterpret_cast<std::intptr_t>(argument));
    const std::uint64_t allSignals = ~std::uint64_t(0);
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &allSignals, nullptr, sizeof allSignals);
    // Its copies of the program's descriptors would keep pipes, sockets and
    // locks open past the program's end.
    if ((process > 0 && syscall(SYS_close_range, 0u, unsigned(process - 1), 0u) != 0)
        || syscall(SYS_close_range, unsigned(process + 1), ~0u, 0u) != 0)
        return 0;
    // Readable once every thread of the program has left the address space.
    pollfd ended{process, POLLIN, 0};
    syscall(SYS_ppoll, &ended, 1, nullptr, nullptr, 0);
    return 0;
}

void handOverAddressSpace()
{
    const int process = int(syscall(SYS_pidfd_open, getpid(), 0));
    if (process < 0)
        return;
    // Failing, the exit frees as it always did.
    clone(inheritAddressSpace, heirStack + sizeof heirStack, CLONE_VM | SIGCHLD,
          reinterpret_cast<void*>(std::intptr_t(process)));
    close(process);
}

}  // namespace

void freeMemoryAfterExit()
{
#ifndef SONAVEL_SANITIZED
    std::atexit(handOverAddressSpace);
#endif
}
