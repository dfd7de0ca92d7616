#pragma once
// What a script may use: scripts arrive from outside (URL scheme, action
// files), so the engine bounds the stack (deep or self-referential values,
// long operator chains: -2706), the size of values (-108) and time (long
// work polls for cancellation: -128).

#include <QtGlobal>

#include <cstddef>
#include <memory>

namespace ScriptLimits {
// Items of one list or record (a power of two: vectors grow by doubling),
// and items in all that copying or converting one value may produce (a
// value that holds one list many times over expands).
constexpr std::size_t maxItems = std::size_t(1) << 18;
// Characters of one text.
constexpr qsizetype maxTextLength = qsizetype(1) << 22;
// List and record storage of all running scripts together, in bytes.
constexpr qint64 maxLiveBytes = qint64(1) << 30;
// Levels of lists and records inside one another that display, coercion,
// comparison, copying and conversion for the model walk.
constexpr int maxNesting = 1000;
// Height of a compiled expression or statement tree.
constexpr int maxTreeHeight = 500;

[[noreturn]] void outOfMemory();
[[noreturn]] void stackOverflow();
// -2706 when little of this thread's stack is left: every recursive step of
// the compiler, the interpreter and the value walks calls it.
void checkStack();
// -128 once scripts are cancelled (application quit).
void checkCancelled();

// Accounting of list and record storage against maxLiveBytes.
void charge(std::size_t bytes);
void release(std::size_t bytes) noexcept;
qint64 liveBytes();
}

// The allocator of list and record storage: a container may not grow past
// maxItems, nor all of them together past maxLiveBytes (-108).
template <typename T>
struct ScriptAllocator {
    using value_type = T;
    ScriptAllocator() noexcept = default;
    template <typename U>
    ScriptAllocator(const ScriptAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n)
    {
        if (n > ScriptLimits::maxItems)
            ScriptLimits::outOfMemory();
        ScriptLimits::charge(n * sizeof(T));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        std::allocator<T>().deallocate(p, n);
        ScriptLimits::release(n * sizeof(T));
    }
    template <typename U>
    bool operator==(const ScriptAllocator<U>&) const noexcept
    {
        return true;
    }
};
