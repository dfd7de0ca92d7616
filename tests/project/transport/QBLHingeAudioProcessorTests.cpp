#include "project/core/QBLHingeAudioProcessor.h"

#include "GraphFixtures.h"
#include "TransportTestSupport.h"

#include <gtest/gtest.h>

#include <QScopeGuard>

#include <thread>

namespace {

class HingeTest : public ::testing::Test {
protected:
    void build(uint64_t maxFrames, bool initialize = true)
    {
        stream = std::make_shared<QBLAudioStream>();
        generator = QBLAudioProcessor::create<TimeGenerator>();
        hinge = QBLAudioProcessor::create<QBLHingeAudioProcessor>();
        stream->addProcessorsObject(generator);
        stream->addProcessorsObject(hinge);
        connect(*stream, *generator, *hinge);
        outlet(*stream, *hinge, 48000, 2, maxFrames);
        block = QBLAudioBufferList::withChannels(2, maxFrames);
        info.setRunning(true);
        if (!initialize)
            return;
        ASSERT_TRUE(hinge->initializeForRender());
        hinge->setInitialized(true);
    }

    // One pass at `time`; with `settle`, waits until the worker is done, as a
    // device period would.
    std::vector<float> pass(int64_t time, uint64_t frames, bool settle = true)
    {
        info.setSampleTime(time);
        block->setFrames(frames);
        hinge->render(*block, *hinge->outputBus(), info);
        if (settle)
            waitUntil([&] { return hinge->isIdle(); });
        return std::vector<float>(block->channel(1), block->channel(1) + frames);
    }

    std::shared_ptr<QBLAudioStream> stream;
    std::shared_ptr<TimeGenerator> generator;
    std::shared_ptr<QBLHingeAudioProcessor> hinge;
    std::shared_ptr<QBLAudioBufferList> block;
    QBLAudioStreamRenderInfo info;
};

}  // namespace

TEST_F(HingeTest, RealtimePassesAreDelayedByExactlyTheFixedAmount)
{
    // {maximum block, block} -> delay max(512, maximum block).
    for (const auto& [maxFrames, frames] : std::vector<std::pair<uint64_t, uint64_t>>{{512, 512}, {512, 256}, {1024, 1024}, {512, 100}}) {
        SCOPED_TRACE(testing::Message() << maxFrames << "/" << frames);
        build(maxFrames);
        const int64_t delay = int64_t(std::max<uint64_t>(512, maxFrames));
        EXPECT_EQ(hinge->delay(), uint64_t(delay));
        int64_t t = 10000;  // the sample time is passed upstream unchanged
        for (int k = 0; k < 12; ++k, t += int64_t(frames)) {
            const auto out = pass(t, frames);
            for (uint64_t i = 0; i < frames; ++i) {
                const int64_t ringFrame = int64_t(k) * int64_t(frames) + int64_t(i);
                const float expected = ringFrame < delay ? 0.0f : float(10000 + ringFrame - delay + 1);
                ASSERT_EQ(out[i], expected) << "block " << k << " frame " << i;
            }
        }
        EXPECT_EQ(hinge->latency(), uint64_t(delay));
        EXPECT_EQ(hinge->lateBlocks(), 0u);
        hinge->uninitialize();
    }
}

TEST_F(HingeTest, OfflineAndDisabledPassStraightThrough)
{
    build(512);
    info.setRealtime(false);
    EXPECT_EQ(pass(300, 512).front(), 301.0f);
    EXPECT_EQ(hinge->latency(), 0u);
    info.setRealtime(true);
    hinge->setEnabled(false);
    EXPECT_EQ(pass(900, 512).back(), 900.0f + 512);
    EXPECT_EQ(hinge->latency(), 0u);
}

TEST_F(HingeTest, ALateBranchNeverHoldsUpTheDeviceThread)
{
    build(512);
    pass(0, 512);
    generator->hold = true;  // the worker is stuck inside the branch
    pass(512, 512, false);
    for (int k = 2; k < 6; ++k) {
        const auto out = pass(512 * k, 512, false);
        EXPECT_EQ(out, std::vector<float>(512, 0.0f)) << k;
    }
    EXPECT_GE(hinge->lateBlocks(), 4u);
    generator->hold = false;
    waitUntil([&] { return hinge->isIdle(); });
    // Back in step: the output again carries what the input rendered a delay before.
    pass(512 * 6, 512);
    const auto out = pass(512 * 7, 512);
    EXPECT_EQ(out.front(), float(512 * 6 + 1));
    hinge->uninitialize();
}

// Turning the hinge off waits for the job inside the branch, so the caller
// may reset what the branch holds; the device thread meanwhile never waits.
TEST_F(HingeTest, SwitchingOffWaitsForTheJobInsideWhileTheDeviceThreadDoesNot)
{
    build(512);
    pass(0, 512);
    generator->hold = true;
    pass(512, 512, false);
    ASSERT_TRUE(waitUntil([&] { return generator->holding.load(); }));  // the worker is inside the branch
    std::atomic<bool> switchedOff{false};
    std::thread control([&] {
        hinge->setEnabled(false);
        switchedOff = true;
    });
    ASSERT_TRUE(waitUntil([&] { return !hinge->isEnabled(); }));
    const uint64_t late = hinge->lateBlocks();
    std::atomic<bool> returned{false};
    std::vector<float> out;
    std::thread device([&] {
        out = pass(1024, 512, false);
        returned = true;
    });
    EXPECT_TRUE(waitUntil([&] { return returned.load(); }));
    EXPECT_TRUE(generator->holding.load());
    EXPECT_FALSE(switchedOff.load()) << "returned while a job was inside the branch";
    generator->hold = false;  // lets a waiting pass finish, so the test ends either way
    device.join();
    control.join();
    EXPECT_TRUE(switchedOff.load());
    // The branch was busy: this block is silent rather than late.
    EXPECT_EQ(out, std::vector<float>(512, 0.0f));
    EXPECT_EQ(hinge->lateBlocks(), late + 1);
    ASSERT_TRUE(waitUntil([&] { return hinge->isIdle(); }));
    // Once the job is done the hinge passes straight through.
    EXPECT_EQ(pass(1536, 512).front(), 1537.0f);
    EXPECT_EQ(hinge->latency(), 0u);
    hinge->uninitialize();
}

// A system out of threads fails the initialization with an error; the next
// initialization, with threads to spare, works.
TEST_F(HingeTest, AWorkerThatCannotStartFailsTheInitialization)
{
    build(512, false);
    struct FailingThreads {
        FailingThreads() { QBLHingeAudioProcessor::setFailsThreadStartForTesting(true); }
        ~FailingThreads() { QBLHingeAudioProcessor::setFailsThreadStartForTesting(false); }
    };
    {
        FailingThreads failing;
        QBLErrorRef error;
        EXPECT_FALSE(hinge->initializeForRender(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 7);
    }
    ASSERT_TRUE(hinge->initializeForRender());
    hinge->setInitialized(true);
    EXPECT_EQ(pass(0, 512).front(), 0.0f);
    EXPECT_EQ(pass(512, 512).front(), 1.0f);
    hinge->uninitialize();
}

// A deferred hinge holds no thread until playback wants its worker; passes
// go straight through meanwhile, and the started worker delays from its
// first block on. Out of threads, the start fails instead of the
// initialization, and passes still go straight through.
TEST_F(HingeTest, ADeferredHingeHoldsNoThreadUntilItsWorkerStarts)
{
    const auto held = [] { return QBLWorkerThread::threadCount() - QBLWorkerThread::parkedCount(); };
    build(512, false);
    hinge->setWorkerDeferred(true);
    const size_t before = held();
    ASSERT_TRUE(hinge->initializeForRender());
    hinge->setInitialized(true);
    EXPECT_EQ(held(), before);
    EXPECT_FALSE(hinge->isWorkerRunning());
    EXPECT_EQ(pass(300, 512).front(), 301.0f);
    EXPECT_EQ(hinge->latency(), 0u);
    // Initializing again keeps it waiting.
    ASSERT_TRUE(hinge->initializeForRender());
    EXPECT_FALSE(hinge->isWorkerRunning());

    ASSERT_TRUE(hinge->startWorker());
    EXPECT_TRUE(hinge->isWorkerRunning());
    EXPECT_EQ(held(), before + 1);
    for (int64_t k = 0, t = 1000; k < 4; ++k, t += 512) {
        const auto out = pass(t, 512);
        for (int64_t i = 0; i < 512; ++i)
            ASSERT_EQ(out[size_t(i)], k * 512 + i < 512 ? 0.0f : float(t + i - 512 + 1)) << k << "/" << i;
    }
    EXPECT_EQ(hinge->latency(), 512u);
    hinge->uninitialize();
    EXPECT_EQ(held(), before);

    build(512, false);
    hinge->setWorkerDeferred(true);
    QBLHingeAudioProcessor::setFailsThreadStartForTesting(true);
    const auto restore = qScopeGuard([] { QBLHingeAudioProcessor::setFailsThreadStartForTesting(false); });
    ASSERT_TRUE(hinge->initializeForRender());
    hinge->setInitialized(true);
    QBLErrorRef error;
    EXPECT_FALSE(hinge->startWorker(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 7);
    EXPECT_TRUE(hinge->couldNotStart());
    EXPECT_EQ(pass(300, 512).front(), 301.0f);
    hinge->uninitialize();
}

TEST_F(HingeTest, FramesOfJobsDroppedOnAFullQueueComeOutSilentNotStale)
{
    // Blocks of 128 against a delay of 512, so a new job lies well ahead of
    // what is read next. Frame r of the ring carries r - 512 + 1, or silence.
    build(512);
    int64_t t = 0;
    auto check = [&](const std::vector<float>& out) {
        for (size_t i = 0; i < out.size(); ++i) {
            const float expected = float(t + int64_t(i) - 512 + 1);
            if (out[i] != 0.0f && out[i] != expected)
                return ::testing::AssertionFailure() << "frame " << t + int64_t(i) << " holds " << out[i];
        }
        return ::testing::AssertionSuccess();
    };
    for (; t < 2048; t += 128)  // every slot of the ring written
        pass(t, 128);
    generator->hold = true;
    pass(t, 128, false);
    t += 128;
    ASSERT_TRUE(waitUntil([&] { return generator->holding.load(); }));
    // 64 jobs fill the queue; the rest are dropped.
    for (int k = 0; k < 80; ++k, t += 128)
        EXPECT_TRUE(check(pass(t, 128, false)));
    generator->hold = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the worker passes over the queued jobs
    std::vector<float> out;
    for (int k = 0; k < 12; ++k, t += 128) {
        out = pass(t, 128);
        EXPECT_TRUE(check(out)) << k;
    }
    EXPECT_EQ(out.front(), float(t - 128 - 512 + 1));  // back in step
    hinge->uninitialize();
}
