// A graph whose initialization fails because memory ran out fails with an
// error and takes down what it had initialized, allocating nothing to do so.

#include "project/core/QBLError.h"
#include "tests/project/core/GraphTestSupport.h"
#include "tests/support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Fails its initialization and leaves the thread unable to allocate, as the
// worker threads of a large graph can leave a small address space.
class GraphTestExhausting : public GraphTestCounter {
public:
    QBL_CLASS(GraphTestExhausting)
    bool initializeForRender(QBLErrorRef* error = nullptr) override
    {
        ++initializations;
        if (error)
            *error = QBLError::errorWithCode(5, QStringLiteral("Initializing the test processor"));
        CountingAllocator::setFailing(true);
        return false;
    }
};

// Allocates to let go, so its uninitialization fails as memory runs out.
class GraphTestClinging : public GraphTestCounter {
public:
    QBL_CLASS(GraphTestClinging)
    bool uninitialize(QBLErrorRef* error = nullptr) override
    {
        std::vector<int> scratch(64);
        scratch[0] = ++uninitializations;
        return GraphTestCounter::uninitialize(error) && scratch[0] > 0;
    }
};

struct AllocationsBack {
    ~AllocationsBack() { CountingAllocator::setFailing(false); }
};

}  // namespace

QBL_REGISTER_CLASS(GraphTestExhausting, QBLAudioProcessor);
QBL_REGISTER_CLASS(GraphTestClinging, QBLAudioProcessor);

TEST(GraphInitialization, FailsWithAnErrorWhenMemoryRunsOut)
{
    auto stream = QBLAudioStream::withDescription(description(
        {processorEntry("GraphTestOfflineHead", "head", {{"isRenderHead", true}}),
         processorEntry("GraphTestClinging", "clinging"), processorEntry("GraphTestCounter", "first"),
         processorEntry("GraphTestExhausting", "exhausting"), processorEntry("GraphTestSource", "source")},
        {connectionEntry("c0", "source", "exhausting"), connectionEntry("c1", "exhausting", "first"),
         connectionEntry("c2", "first", "clinging"), connectionEntry("c3", "clinging", "head")}));
    ASSERT_TRUE(stream);
    auto first = std::dynamic_pointer_cast<GraphTestCounter>(stream->processorWithIdentifier("first"));
    auto clinging = stream->processorWithIdentifier("clinging");
    auto head = stream->processorWithIdentifier("head");

    // Memory runs out inside the initialization: the clean-up still runs,
    // past a processor that cannot let go.
    {
        AllocationsBack back;
        QBLErrorRef error;
        bool ok = true;
        EXPECT_NO_THROW(ok = stream->initialize(&error));
        CountingAllocator::setFailing(false);
        EXPECT_FALSE(ok);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 5);
    }
    EXPECT_EQ(first->initializations, 1);
    EXPECT_EQ(first->uninitializations, 1);
    EXPECT_FALSE(first->isInitialized());
    EXPECT_FALSE(clinging->isInitialized());
    EXPECT_FALSE(head->isInitialized());

    // No memory from the start: a failure, not an exception.
    {
        AllocationsBack back;
        CountingAllocator::setFailing(true);
        bool ok = true;
        EXPECT_NO_THROW(ok = stream->initialize());
        CountingAllocator::setFailing(false);
        EXPECT_FALSE(ok);
    }
    EXPECT_FALSE(head->isInitialized());
}
