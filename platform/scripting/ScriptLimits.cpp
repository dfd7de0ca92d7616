#include "platform/scripting/ScriptLimits.h"

#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptThreading.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace {
std::atomic<qint64> s_liveBytes{0};

// The lowest frame address this thread may reach, computed once per thread.
// The frame address (not a local's) is the real stack even where the
// address sanitizer keeps locals elsewhere.
thread_local std::uintptr_t t_stackFloor = 0;

std::uintptr_t stackFloor()
{
    pthread_attr_t attributes;
    void* base = nullptr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 1;
    pthread_attr_getstack(&attributes, &base, &size);
    pthread_attr_destroy(&attributes);
    // Kept free for what runs below the last check: the model's handlers,
    // Qt, a nested event loop while a command waits.
    const std::size_t reserve = std::clamp<std::size_t>(size / 4, 128 * 1024, 2 * 1024 * 1024);
    return reinterpret_cast<std::uintptr_t>(base) + std::min(reserve, size / 2);
}
}

void ScriptLimits::outOfMemory()
{
    throw ScriptException(ScriptErrorNumber::outOfMemory);
}

void ScriptLimits::stackOverflow()
{
    throw ScriptException(ScriptErrorNumber::stackOverflow);
}

void ScriptLimits::checkStack()
{
    if (!t_stackFloor)
        t_stackFloor = stackFloor();
    if (reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < t_stackFloor)
        stackOverflow();
}

void ScriptLimits::checkCancelled()
{
    if (ScriptThreading::isCancelled())
        throw ScriptException(ScriptErrorNumber::userCancelled);
}

void ScriptLimits::charge(std::size_t bytes)
{
    const qint64 n = qint64(bytes);
    if (s_liveBytes.fetch_add(n, std::memory_order_relaxed) + n > maxLiveBytes) {
        s_liveBytes.fetch_sub(n, std::memory_order_relaxed);
        outOfMemory();
    }
}

void ScriptLimits::release(std::size_t bytes) noexcept
{
    s_liveBytes.fetch_sub(qint64(bytes), std::memory_order_relaxed);
}

qint64 ScriptLimits::liveBytes()
{
    return s_liveBytes.load(std::memory_order_relaxed);
}
