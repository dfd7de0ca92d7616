#pragma once

#include <functional>

// One piece of work on a thread of its own, like std::thread, but the thread
// is kept once the work is joined and given the next piece anyone starts: a
// save's bursts of parallel work (encoding workspaces, numbering an archive's
// items, handing its pieces to the page cache) each cost less than making a
// thread and faulting in its first stack pages did.
class HelperThread {
public:
    HelperThread() = default;
    ~HelperThread() { join(); }
    HelperThread(HelperThread&& other) noexcept : worker(other.worker) { other.worker = nullptr; }
    HelperThread& operator=(HelperThread&&) = delete;
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // False when no thread could be had (none idle and none could be made):
    // the caller then does the work itself.
    bool start(std::function<void()> work);
    bool joinable() const { return worker; }
    // Waits for the work, then gives the thread back.
    void join();

    struct Worker;

private:
    Worker* worker = nullptr;
};
