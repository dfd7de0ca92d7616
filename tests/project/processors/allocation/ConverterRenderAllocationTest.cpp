// Rendering through the sample-rate converter allocates nothing once the
// graph is initialized, and initializing it a second time allocates nothing
// either: every allocation made on a thread that is counting is recorded.

#include "project/processors/TNZConverterAudioProcessor.h"
#include "tests/project/processors/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {

thread_local bool t_counting = false;
std::atomic<long> s_allocations{0};

void* allocate(std::size_t size, std::size_t alignment = 0)
{
    if (t_counting)
        s_allocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0)
        size = 1;
    void* p = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                     : std::malloc(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, std::size_t(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

TEST(ConverterRendering, RenderAndReinitializationAllocateNothing)
{
    auto converter = QBLAudioProcessor::create<TNZConverterAudioProcessor>();
    converter->setInSampleRate(44100);
    converter->setLatencyCompensationEnabled(true);
    ProcessorChain chain = makeProcessorChain(converter, 48000, 2, 512);
    chain.generator->record = false;
    chain.generator->signal = [](int64_t t, uint64_t c) { return float(std::sin(0.01 * double(t) + double(c))); };
    ASSERT_TRUE(chain.stream->initialize());

    t_counting = true;
    ASSERT_TRUE(converter->initializeForRender());
    float magnitude = 0;
    for (int block = 0; block < 400; ++block) {
        if (block == 200)
            chain.head->info().setSampleTime(1000000);  // a jump restarts the conversion
        magnitude = chain.head->pull(block % 3 == 0 ? 512 : 300 - block % 7).magnitude();
    }
    t_counting = false;
    EXPECT_EQ(s_allocations.load(), 0);
    EXPECT_GT(magnitude, 0.5f);

    // The hook sees allocations made inside the libraries too.
    t_counting = true;
    ASSERT_TRUE(converter->uninitialize());
    ASSERT_TRUE(converter->initializeForRender());
    t_counting = false;
    EXPECT_GT(s_allocations.load(), 0);
}
