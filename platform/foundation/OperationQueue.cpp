/*
 * Feeds ready operations to a pool of threads that grows on demand. An added operation waits in an
 * ordered list until schedule() marks it started and moves it to the run queue; a worker then runs
 * it, removes it from the list and schedules again. Additions, readiness changes, a new limit and
 * resuming lead to schedule() too. Operation locks may be taken while the queue's lock is held,
 * never the other way round.
 */
#include "platform/foundation/OperationQueue.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

struct OperationQueue::Private {
    struct Entry {
        std::shared_ptr<Operation> operation;
        bool started = false;
    };
    struct Worker {
        std::thread thread;
        bool exited = false;
    };

    static int defaultConcurrency() { return std::max(1, QThread::idealThreadCount()); }
    // Idle workers end after this; the next operation starts a new one.
    static constexpr std::chrono::seconds idleExpiry{30};

    mutable std::mutex lock;
    std::condition_variable allFinished;
    std::condition_variable workAvailable;
    QList<Entry> entries;  // in the order added; running ones included
    std::deque<std::shared_ptr<Operation>> runQueue;  // started, waiting for a worker
    // A std::list, so that the Worker pointer each thread holds stays valid as others come and go.
    std::list<Worker> workers;
    int running = 0;  // started and not yet done
    int idleWorkers = 0;  // alive and not running an operation
    int maxConcurrent = defaultConcurrency();
    bool suspended = false;
    bool stopping = false;

    void schedule();
    void work(Worker* self);
    void operationDone(const Operation* operation);
};

void OperationQueue::Private::schedule()
{
    std::lock_guard guard(lock);
    if (suspended)
        return;
    // One that is not ready is passed over, so a later one may start first. With a limit of 2 and
    // A, B and C ready, A and B start, and C waits until operationDone() lowers running to 1.
    for (Entry& entry : entries) {
        if (running >= maxConcurrent)
            break;
        if (entry.started || !entry.operation->isReady())
            continue;
        entry.started = true;
        ++running;
        runQueue.push_back(entry.operation);
    }
    // Exited workers have released the lock for good: joining is quick.
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->exited) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
    // A new worker counts as idle at once, before its thread has taken the lock, which ends the
    // loop: with 3 queued and 1 idle, 2 workers are started.
    while (qsizetype(runQueue.size()) > idleWorkers && !stopping) {
        Worker& worker = workers.emplace_back();
        ++idleWorkers;
        // `this` is safe in the worker: the queue's destructor joins every worker.
        worker.thread = std::thread([this, w = &worker] { work(w); });
    }
    workAvailable.notify_all();
}

void OperationQueue::Private::work(Worker* self)
{
    std::unique_lock guard(lock);
    for (;;) {
        if (runQueue.empty()) {
            const bool woken = workAvailable.wait_for(guard, idleExpiry, [this] { return !runQueue.empty() || stopping; });
            if (runQueue.empty() && (stopping || !woken)) {
                --idleWorkers;
                self->exited = true;
                return;
            }
        }
        std::shared_ptr<Operation> operation = std::move(runQueue.front());
        runQueue.pop_front();
        --idleWorkers;
        // Unlocked, since the operation's callbacks may lead to schedule(), which takes this lock.
        guard.unlock();
        operation->start();
        operation->setReadinessHandler(nullptr);
        operationDone(operation.get());
        // The worker's reference outlives the one in the list, so if it is the last, the operation
        // is destroyed here, outside the lock.
        operation.reset();
        guard.lock();
        ++idleWorkers;
    }
}

void OperationQueue::Private::operationDone(const Operation* operation)
{
    {
        std::lock_guard guard(lock);
        entries.removeIf([operation](const Entry& e) { return e.operation.get() == operation; });
        --running;
        if (entries.isEmpty())
            allFinished.notify_all();
    }
    // The finished operation frees a slot, and may have made others ready.
    schedule();
}

OperationQueue::OperationQueue() : d(std::make_shared<Private>()) {}

OperationQueue::~OperationQueue()
{
    {
        std::lock_guard guard(d->lock);
        // While suspended, schedule() starts nothing, and the wait below would never end.
        d->suspended = false;
    }
    cancelAllOperations();
    // Operations cancelled earlier do not call their handler again, so cancelling alone may not
    // start them.
    d->schedule();
    waitUntilAllOperationsAreFinished();
    std::list<Private::Worker> workers;
    {
        std::lock_guard guard(d->lock);
        d->stopping = true;
        // Swapped out so that joining happens without the lock, which exiting workers need.
        // Swapping a list keeps the workers' own pointers valid.
        workers.swap(d->workers);
    }
    d->workAvailable.notify_all();
    for (auto& worker : workers)
        worker.thread.join();
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation)
{
    if (!operation)
        return;
    {
        std::lock_guard guard(operation->m_lock);
        if (operation->m_enqueued || operation->m_state != Operation::State::Pending)
            return;
        // Never cleared, so an operation can be added to one queue, once.
        operation->m_enqueued = true;
        // Weak, since the operation may outlive the queue; locking it keeps the queue's state
        // alive for the call. A readiness change before the entry is appended finds nothing to
        // start, which the schedule() at the end makes up for.
        operation->m_readinessHandler = [weak = std::weak_ptr<Private>(d)] {
            if (const auto queue = weak.lock())
                queue->schedule();
        };
    }
    {
        std::lock_guard guard(d->lock);
        d->entries.append({std::move(operation), false});
    }
    d->schedule();
}

std::shared_ptr<BlockOperation> OperationQueue::addOperationWithBlock(std::function<void()> block)
{
    auto operation = std::make_shared<BlockOperation>(std::move(block));
    addOperation(operation);
    return operation;
}

int OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard guard(d->lock);
    return d->maxConcurrent;
}

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    {
        std::lock_guard guard(d->lock);
        d->maxConcurrent = count < 1 ? Private::defaultConcurrency() : count;
    }
    d->schedule();
}

void OperationQueue::cancelAllOperations()
{
    // Cancelling reschedules through the readiness handler: not under our lock.
    for (const auto& operation : operations())
        operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock guard(d->lock);
    d->allFinished.wait(guard, [this] { return d->entries.isEmpty(); });
}

qsizetype OperationQueue::operationCount() const
{
    std::lock_guard guard(d->lock);
    return d->entries.size();
}

QList<std::shared_ptr<Operation>> OperationQueue::operations() const
{
    QList<std::shared_ptr<Operation>> result;
    std::lock_guard guard(d->lock);
    result.reserve(d->entries.size());
    for (const auto& entry : d->entries)
        result.append(entry.operation);
    return result;
}

void OperationQueue::setSuspended(bool suspended)
{
    {
        std::lock_guard guard(d->lock);
        d->suspended = suspended;
    }
    // Readiness changes during the suspension had no effect in schedule(), so it catches up here.
    if (!suspended)
        d->schedule();
}

bool OperationQueue::isSuspended() const
{
    std::lock_guard guard(d->lock);
    return d->suspended;
}
