/*
 * Replaces the global operator new and delete with versions built on malloc, aligned_alloc and
 * free, which can count allocations or make them fail. All forms of new go through one function
 * that looks at two per-thread switches, while the total is shared by all threads. The total is
 * never reset, so a caller measures a stretch of code by the difference between two readings.
 */
#include "tests/support/CountingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Plain per-thread flags with constant initial values, so reading them inside operator new does
// not itself allocate.
thread_local bool t_counting = false;
thread_local bool t_failing = false;
std::atomic<long> s_allocations{0};

void* allocate(std::size_t size, std::size_t alignment = 0)
{
    // Counting comes before the failure check, so an attempt that is made to fail still counts.
    if (t_counting)
        s_allocations.fetch_add(1, std::memory_order_relaxed);
    if (t_failing)
        throw std::bad_alloc();
    // malloc may return null for zero bytes, which would be mistaken for exhausted memory; new
    // must return a distinct pointer even then.
    if (size == 0)
        size = 1;
    // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100
    // bytes at 64 become (100 + 63) / 64 * 64 = 128. Ordinary alignments, including the default 0,
    // are already met by malloc.
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* allocateNoThrow(std::size_t size, std::size_t alignment = 0) noexcept
{
    // The nothrow forms must not let an exception out, so both real and forced failures become
    // null here.
    try {
        return allocate(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void CountingAllocator::setCounting(bool on) { t_counting = on; }
long CountingAllocator::allocations() { return s_allocations.load(); }
void CountingAllocator::setFailing(bool on) { t_failing = on; }

// Every form is replaced, so no memory crosses between this allocator and the
// runtime's (a sanitizer reports that as a mismatch).
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, std::size_t(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow(size); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateNoThrow(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateNoThrow(size, std::size_t(a));
}
// free accepts memory from malloc and aligned_alloc alike, so every delete form can ignore its
// size and alignment arguments.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
