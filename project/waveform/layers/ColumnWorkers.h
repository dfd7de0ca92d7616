#pragma once
// Parts of one drawing (ranges of its columns, each touching only its own
// pixels and spans) shared between the calling thread and a few worker
// threads made once for the process: a frame forks and joins many times
// (once per waveform of a stack), so no thread is made per frame. The
// caller takes parts too, so a worker the system has not scheduled yet
// holds up nothing it has not claimed. Nobody takes a lock: parts are
// claimed through one atomic word, and waits are on atomics.

#include <type_traits>

namespace ColumnWorkers {

// Calls part(context, i) for every i in 0...count - 1, once each, some on
// other threads, and returns when all have returned. Parts must not throw.
// A call made while another is under way (from a part, or from a second
// thread) runs its parts on its own thread, in order.
void run(int count, void (*part)(void*, int), void* context);

template <class F>
void run(int count, F&& f)
{
    using Fn = std::remove_reference_t<F>;
    run(count, [](void* c, int i) { (*static_cast<Fn*>(c))(i); }, const_cast<void*>(static_cast<const void*>(&f)));
}

// How many threads may run parts at once, the caller included: one per
// processor the process may use, at most 8, or fewer when told
// (SONAVEL_COLUMN_WORKERS, or setLimit: tests and benchmarks compare the
// drawing on one thread with the shared one).
int concurrency();
// At most `threads` (the caller included) from now on; 0 lifts the limit.
void setLimit(int threads);

}  // namespace ColumnWorkers
