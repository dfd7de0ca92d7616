#include "platform/foundation/HelperThread.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

struct HelperThread::Worker {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> work;
    bool done = false;
    bool quit = false;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return bool(work) || quit; });
            if (!work)
                break;
            std::function<void()> task = std::move(work);
            work = nullptr;
            lock.unlock();
            task();
            // Whatever the work captured goes before the joiner may reuse it.
            task = nullptr;
            lock.lock();
            done = true;
            changed.notify_all();
        }
        lock.unlock();
        delete this;
    }
};

namespace {

class Idle {
public:
    HelperThread::Worker* take()
    {
        std::lock_guard lock(mutex);
        if (workers.empty())
            return nullptr;
        HelperThread::Worker* worker = workers.back();
        workers.pop_back();
        return worker;
    }
    // False when enough wait already: the caller lets this one end.
    bool give(HelperThread::Worker* worker)
    {
        std::lock_guard lock(mutex);
        if (workers.size() >= kept)
            return false;
        workers.push_back(worker);
        return true;
    }

private:
    // Several saves' worth of encoders, numbering helpers and piece writers.
    static constexpr size_t kept = 16;
    std::mutex mutex;
    std::vector<HelperThread::Worker*> workers;
};

Idle& idle()
{
    // Never destroyed: its threads wait on past the end of main().
    static Idle* const threads = new Idle;
    return *threads;
}

} // namespace

bool HelperThread::start(std::function<void()> work)
{
    join();
    Worker* w = idle().take();
    if (!w) {
        w = new Worker;
        try {
            std::thread([w] { w->run(); }).detach();
        } catch (const std::system_error&) {
            delete w;
            return false;
        }
    }
    {
        std::lock_guard lock(w->mutex);
        w->done = false;
        w->work = std::move(work);
        w->changed.notify_all();
    }
    worker = w;
    return true;
}

void HelperThread::join()
{
    Worker* w = worker;
    if (!w)
        return;
    worker = nullptr;
    {
        std::unique_lock lock(w->mutex);
        w->changed.wait(lock, [w] { return w->done; });
    }
    if (!idle().give(w)) {
        // It deletes itself once it sees this, after the lock is let go.
        std::lock_guard lock(w->mutex);
        w->quit = true;
        w->changed.notify_all();
    }
}
