#pragma once
// Runs operations on worker threads of its own (std::thread; idle ones end
// after a while), at most maxConcurrentOperationCount at a time, each once it
// is ready, in the order they were added. A queue destroyed with pending work
// cancels it and waits.

#include "platform/foundation/Operation.h"

#include <QList>

#include <functional>
#include <memory>

class OperationQueue {
public:
    OperationQueue();
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // An operation that has started, finished or sits in a queue already is
    // not added.
    void addOperation(std::shared_ptr<Operation> operation);
    std::shared_ptr<BlockOperation> addOperationWithBlock(std::function<void()> block);

    // Default: the number of cores; 1 makes the queue serial. A value below
    // 1 restores the default.
    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);

    void cancelAllOperations();
    // Blocks until every operation added so far has finished. Never call it
    // from one of the queue's own operations.
    void waitUntilAllOperationsAreFinished();
    // Operations added and not yet finished (running ones included).
    qsizetype operationCount() const;
    QList<std::shared_ptr<Operation>> operations() const;

    // A suspended queue starts nothing new; running operations go on.
    void setSuspended(bool suspended);
    bool isSuspended() const;

private:
    struct Private;
    std::shared_ptr<Private> d;
};
