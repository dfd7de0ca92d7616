#pragma once
// A unit of work with the operation-queue life cycle: ready (every
// dependency finished, or cancelled), executing, finished. Run it by adding
// it to an OperationQueue, or call start() on the thread that should run it.

#include <QList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class Operation : public std::enable_shared_from_this<Operation> {
public:
    Operation();
    virtual ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Runs main() on the calling thread unless cancelled; then finishes.
    // Does nothing when the operation has already started. Unlike a queue,
    // it does not wait for dependencies.
    void start();

    // Asks the operation to stop: an operation that has not started finishes
    // without running main(); a running one polls isCancelled().
    // Cancelling also makes it ready, whatever its dependencies.
    void cancel();
    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    bool isExecuting() const;
    bool isFinished() const;
    bool isReady() const;
    // Fraction done, 0 to 1, for displays that poll; read from any thread.
    // Jobs that can tell override it.
    virtual float progress() const { return 0.0f; }

    // Runs only after `operation` has finished (or was cancelled and so
    // finished). Add dependencies before the operation starts.
    void addDependency(std::shared_ptr<Operation> operation);
    QList<std::shared_ptr<Operation>> dependencies() const;

    // Called on the operation's thread once it has finished.
    void setCompletionBlock(std::function<void()> block);

    // Observers of the finished state, called on the operation's thread once
    // it has finished (at once, on the caller's thread, when it already has).
    // The id removes the observer again.
    int addFinishedObserver(std::function<void()> observer);
    void removeFinishedObserver(int id);

    // Blocks until the operation has finished and its completion block and
    // finished observers have returned.
    void waitUntilFinished();

protected:
    // The work; override it. Long work polls isCancelled() and returns early.
    virtual void main() {}

private:
    friend class OperationQueue;
    void finish();
    void notifyReadinessChanged();
    // Set by the queue that holds the operation; called whenever it may have
    // become ready.
    void setReadinessHandler(std::function<void()> handler);

    enum class State { Pending, Executing, Finished };

    mutable std::mutex m_lock;
    std::condition_variable m_done;
    std::atomic<bool> m_cancelled{false};
    State m_state = State::Pending;
    bool m_finishCallbacksDone = false;
    bool m_enqueued = false;
    QList<std::shared_ptr<Operation>> m_dependencies;
    std::function<void()> m_completionBlock;
    std::function<void()> m_readinessHandler;
    QList<std::pair<int, std::function<void()>>> m_finishedObservers;
    int m_nextObserverId = 1;
};

// An operation that runs a function.
class BlockOperation : public Operation {
public:
    explicit BlockOperation(std::function<void()> block);

protected:
    void main() override;

private:
    std::function<void()> m_block;
};
