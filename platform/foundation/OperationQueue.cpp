#include "platform/foundation/OperationQueue.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <mutex>

struct OperationQueue::Private {
    struct Entry {
        std::shared_ptr<Operation> operation;
        bool started = false;
    };

    static int defaultConcurrency() { return std::max(1, QThread::idealThreadCount()); }

    mutable std::mutex lock;
    std::condition_variable allFinished;
    QList<Entry> entries;  // in the order added; running ones included
    int running = 0;
    int maxConcurrent = defaultConcurrency();
    bool suspended = false;
    QThreadPool pool;

    void schedule();
    void operationDone(const Operation* operation);
};

void OperationQueue::Private::schedule()
{
    std::lock_guard guard(lock);
    if (suspended)
        return;
    for (Entry& entry : entries) {
        if (running >= maxConcurrent)
            break;
        if (entry.started || !entry.operation->isReady())
            continue;
        entry.started = true;
        ++running;
        // `this` is safe in the task: the queue's destructor waits for every task.
        pool.start([this, operation = entry.operation] {
            operation->start();
            operation->setReadinessHandler(nullptr);
            operationDone(operation.get());
        });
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

OperationQueue::OperationQueue() : d(std::make_shared<Private>())
{
    d->pool.setMaxThreadCount(d->maxConcurrent);
}

OperationQueue::~OperationQueue()
{
    {
        std::lock_guard guard(d->lock);
        d->suspended = false;
    }
    cancelAllOperations();
    d->schedule();
    waitUntilAllOperationsAreFinished();
    d->pool.waitForDone();
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation)
{
    if (!operation)
        return;
    {
        std::lock_guard guard(operation->m_lock);
        if (operation->m_enqueued || operation->m_state != Operation::State::Pending)
            return;
        operation->m_enqueued = true;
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
        // Never below the tasks already running, so that none waits in the
        // pool's own queue.
        d->pool.setMaxThreadCount(std::max(d->maxConcurrent, d->running));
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
    if (!suspended)
        d->schedule();
}

bool OperationQueue::isSuspended() const
{
    std::lock_guard guard(d->lock);
    return d->suspended;
}
