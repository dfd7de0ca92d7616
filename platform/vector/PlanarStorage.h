#pragma once
// Zeroed storage for planar channel buffers, laid out the same way in every
// run: one block, each buffer on a cache line, the buffers of a page or more
// starting on a page, and buffers a whole number of pages long moved one
// cache line apart. A loop that stores to one buffer and then loads from
// another stalls whenever the two addresses agree in their low 12 bits, so
// where buffers lie can change the speed of a block by half; it must not be
// left to the heap.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

struct PlanarBlock {
    void* block = nullptr;   // free with std::free; null on failure
    char* first = nullptr;   // the first buffer
    size_t stride = 0;       // from one buffer to the next
};

// `count` buffers of `bytes`. Fails on sizes that cannot be held or
// allocated.
inline PlanarBlock allocatePlanar(uint64_t count, uint64_t bytes)
{
    uint64_t stride = (bytes + 63) / 64 * 64;
    if (stride < bytes || count == 0 || stride == 0)
        return {};
    if (stride % 4096 == 0)
        stride += 64;
    if (stride > SIZE_MAX / 4 / count)
        return {};
    const size_t total = size_t(stride) * size_t(count);
    const size_t align = total >= 4096 ? 4096 : 64;
    if (total >= (size_t(1) << 17)) {
        // Large enough to be mapped: calloc leaves its fresh pages untouched,
        // and the slack for the alignment is small beside it.
        void* block = std::calloc(1, total + align - 1);
        if (!block)
            return {};
        const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + align - 1) / align * align;
        return {block, static_cast<char*>(block) + (at - reinterpret_cast<uintptr_t>(block)), size_t(stride)};
    }
    void* block = nullptr;
    if (posix_memalign(&block, align, total) != 0)
        return {};
    std::memset(block, 0, total);
    return {block, static_cast<char*>(block), size_t(stride)};
}

// Owns one such block of buffers.
class PlanarStorage {
public:
    PlanarStorage() = default;
    PlanarStorage(const PlanarStorage&) = delete;
    PlanarStorage& operator=(const PlanarStorage&) = delete;
    ~PlanarStorage() { std::free(m_block.block); }

    // Replaces any earlier storage; false (and empty) on failure.
    bool allocate(uint64_t count, uint64_t bytes)
    {
        release();
        m_block = allocatePlanar(count, bytes);
        return m_block.block != nullptr;
    }
    void release()
    {
        std::free(m_block.block);
        m_block = {};
    }
    void* buffer(uint64_t index) const { return m_block.first + size_t(index) * m_block.stride; }

private:
    PlanarBlock m_block;
};
