/*
 * Takes an operation from pending through executing to finished, in that direction only. One mutex
 * guards the state, the dependencies and the callbacks, while the cancelled flag is atomic and
 * stands apart. Callbacks are taken out under the mutex and called after it is released, because
 * they may come back to this operation. A finishing dependency reaches its dependents through a
 * finished observer, which calls their readiness handler.
 */
#include "platform/foundation/Operation.h"

Operation::Operation() = default;
Operation::~Operation() = default;

void Operation::start()
{
    {
        std::lock_guard guard(m_lock);
        if (m_state != State::Pending)
            return;
        m_state = State::Executing;
    }
    // A cancelled operation skips the work but still goes through finish(), which releases its
    // dependents and waiters.
    if (!isCancelled())
        main();
    finish();
}

void Operation::finish()
{
    std::function<void()> completion;
    QList<std::pair<int, std::function<void()>>> observers;
    {
        std::lock_guard guard(m_lock);
        // Set in the same locked section that empties the observer list: an observer is either in
        // that list or called by addFinishedObserver() itself, so none is missed or called twice.
        m_state = State::Finished;
        completion = std::move(m_completionBlock);
        m_completionBlock = nullptr;
        observers.swap(m_finishedObservers);
    }
    // Without the lock: observers may ask for the state or start dependents.
    for (const auto& observer : observers)
        observer.second();
    if (completion)
        completion();
    {
        std::lock_guard guard(m_lock);
        // Apart from the Finished state, which is already visible while the callbacks run.
        // waitUntilFinished() waits for this flag, so calling it from one of those callbacks would
        // block forever.
        m_finishCallbacksDone = true;
    }
    m_done.notify_all();
}

void Operation::cancel()
{
    if (m_cancelled.exchange(true, std::memory_order_acq_rel))
        return;
    notifyReadinessChanged();
}

bool Operation::isExecuting() const
{
    std::lock_guard guard(m_lock);
    return m_state == State::Executing;
}

bool Operation::isFinished() const
{
    std::lock_guard guard(m_lock);
    return m_state == State::Finished;
}

bool Operation::isReady() const
{
    if (isCancelled())
        return true;
    // Copied, because isFinished() takes the dependency's own lock, and two operation locks are
    // not to be held together.
    QList<std::shared_ptr<Operation>> dependencies;
    {
        std::lock_guard guard(m_lock);
        dependencies = m_dependencies;
    }
    for (const auto& dependency : dependencies) {
        if (!dependency->isFinished())
            return false;
    }
    return true;
}

// The observer is added after unlocking: if the dependency has already finished it runs at once,
// and notifyReadinessChanged() takes this lock again.
void Operation::addDependency(std::shared_ptr<Operation> operation)
{
    if (!operation || operation.get() == this)
        return;
    {
        std::lock_guard guard(m_lock);
        if (m_dependencies.contains(operation))
            return;
        m_dependencies.append(operation);
    }
    // Weak, so that a dependency that never finishes does not keep its
    // dependents alive.
    operation->addFinishedObserver([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->notifyReadinessChanged();
    });
}

QList<std::shared_ptr<Operation>> Operation::dependencies() const
{
    std::lock_guard guard(m_lock);
    return m_dependencies;
}

void Operation::setCompletionBlock(std::function<void()> block)
{
    std::lock_guard guard(m_lock);
    m_completionBlock = std::move(block);
}

int Operation::addFinishedObserver(std::function<void()> observer)
{
    if (!observer)
        return 0;
    {
        std::lock_guard guard(m_lock);
        if (m_state != State::Finished) {
            const int id = m_nextObserverId++;
            m_finishedObservers.append({id, std::move(observer)});
            return id;
        }
    }
    observer();
    return 0;
}

void Operation::removeFinishedObserver(int id)
{
    std::lock_guard guard(m_lock);
    m_finishedObservers.removeIf([id](const auto& entry) { return entry.first == id; });
}

void Operation::waitUntilFinished()
{
    std::unique_lock guard(m_lock);
    m_done.wait(guard, [this] { return m_finishCallbacksDone; });
}

void Operation::setReadinessHandler(std::function<void()> handler)
{
    std::lock_guard guard(m_lock);
    m_readinessHandler = std::move(handler);
}

void Operation::notifyReadinessChanged()
{
    std::function<void()> handler;
    {
        std::lock_guard guard(m_lock);
        // Called on a copy without the lock, since the queue's handler leads to isReady(), which
        // locks m_lock.
        handler = m_readinessHandler;
    }
    if (handler)
        handler();
}

BlockOperation::BlockOperation(std::function<void()> block) : m_block(std::move(block)) {}

void BlockOperation::main()
{
    if (m_block)
        m_block();
}
