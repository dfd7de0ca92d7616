#include "platform/foundation/Allocator.h"

#include "platform/foundation/HelperThread.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>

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
            if (g->running.load() || (g->quiet && !g->quiet())) {
                g->timer.start();
                return;
            }
            g->thread.join();
            g->running.store(true);
            if (!g->thread.start([g, quiet = g->quiet] {
                    gatherHeapIntoLargePages(quiet);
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
