#pragma once
// Counts the allocations made on a thread while counting is on. Linking
// tests/support/CountingAllocator.cpp replaces the global operator new and
// delete of the whole executable, so only executables of their own use it.

namespace CountingAllocator {
void setCounting(bool on);  // for the calling thread
long allocations();         // counted so far, all threads
// While on, every allocation on the calling thread fails (std::bad_alloc, or
// null from the nothrow forms), as when memory runs out.
void setFailing(bool on);
}
