/*
 * Drives a transport that keeps its own sample position and acts on landmarks along the time line:
 * they stop it, make it jump, turn it round or run an action. The generator upstream outputs the
 * sample time it is asked for plus one, so every sample heard names its frame and 0 means silence.
 * Typically a test places landmarks, sets a location, starts the conductor and renders a block on
 * its own thread, then compares samples, position and delegate calls. A landmark inside a block
 * splits it, and what follows the landmark is rendered in the same call.
 */
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/core/QBLDelayAudioProcessor.h"

#include "GraphFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace {

// Locations are given in seconds, so the tests divide frame numbers by this rate.
constexpr double kRate = 48000;

struct CountingDelegate : QBLConductorAudioProcessorDelegate {
    void conductorDidStop(QBLConductorAudioProcessor* conductor) override
    {
        ++stops;
        // Read inside the callback, to show that the conductor has already stopped when it tells
        // its delegate.
        runningWhenTold = conductor->isRunning();
    }
    int stops = 0;
    // Starts as true, so a check for false passes only if the callback really came.
    bool runningWhenTold = true;
};

// Overrides the action hook and nothing else.
struct ActionLandmark : QBLConductorLandmark {
    using QBLConductorLandmark::QBLConductorLandmark;
    void action() override
    {
        ++actions;
        if (hook)
            hook();
    }
    int actions = 0;
    // Lets a test run code in the middle of a render step.
    std::function<void()> hook;
};
// Declares no action of its own but inherits the override, which hasAction() must still find.
struct LaterActionLandmark : ActionLandmark {
    using ActionLandmark::ActionLandmark;
};
// A subclass for its own fields, as the playback's landmarks are.
struct PlainLandmark : QBLConductorLandmark {
    using QBLConductorLandmark::QBLConductorLandmark;
    int extra = 0;
};

class ConductorTest : public ::testing::Test {
protected:
    // The graph is wired before initializeForRender(), which takes the rate from the output
    // connection and hands it on to the input connection.
    void SetUp() override
    {
        stream = std::make_shared<QBLAudioStream>();
        generator = QBLAudioProcessor::create<TimeGenerator>();
        conductor = QBLAudioProcessor::create<QBLConductorAudioProcessor>();
        stream->addProcessorsObject(generator);
        stream->addProcessorsObject(conductor);
        connect(*stream, *generator, *conductor);
        out = outlet(*stream, *conductor, kRate, 1, 512);
        ASSERT_TRUE(conductor->initializeForRender());
        conductor->setDelegate(&delegate);
        block = QBLAudioBufferList::withChannels(1, 512);
    }

    // Appends, so the order of calls is the order in the list, which decides between landmarks at
    // the same frame. Callers set what the landmark does after it has been inserted.
    std::shared_ptr<QBLConductorLandmark> addLandmark(int64_t frame)
    {
        auto l = QBLConductorLandmark::landmark();
        l->setLocation(double(frame) / kRate);
        conductor->insertObjectInLandmarksAtIndex(l, conductor->countOfLandmarks());
        return l;
    }

    // The block's samples: input sample times + 1, 0 for silence.
    std::vector<float> renderBlock(uint64_t frames = 512)
    {
        block->setFrames(frames);
        // No sample time is set in info: the position is the conductor's own and carries on from
        // one call to the next.
        conductor->render(*block, *conductor->outputBus(), info);
        return std::vector<float>(block->channel(0), block->channel(0) + frames);
    }

    // Expected samples for count frames beginning with frame from. With step -1, ramp(999, 100,
    // -1) runs from 1000 down to 901, which stands for frames 999 to 900.
    static std::vector<float> ramp(int64_t from, int64_t count, int step = 1)
    {
        std::vector<float> v;
        for (int64_t i = 0; i < count; ++i)
            v.push_back(float(from + step * i + 1));
        return v;
    }
    static std::vector<float> concat(std::vector<float> a, const std::vector<float>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    std::shared_ptr<QBLAudioStream> stream;
    std::shared_ptr<TimeGenerator> generator;
    std::shared_ptr<QBLConductorAudioProcessor> conductor;
    std::shared_ptr<QBLAudioConnection> out;
    std::shared_ptr<QBLAudioBufferList> block;
    QBLAudioStreamRenderInfo info;
    CountingDelegate delegate;
};

}  // namespace

TEST_F(ConductorTest, StopLandmarkRendersUpToItAndSilenceAfter)
{
    addLandmark(1100)->setStopWhenForward(true);
    conductor->setLocation(1000 / kRate);
    conductor->start();
    // Frames 1000 to 1099 are heard; the landmark's own frame 1100 is not, and 512 - 100 = 412
    // samples stay silent.
    EXPECT_EQ(renderBlock(), concat(ramp(1000, 100), std::vector<float>(412, 0.0f)));
    EXPECT_EQ(conductor->currentSampleFrame(), 1100);
    EXPECT_FALSE(conductor->isRunning());
    EXPECT_EQ(delegate.stops, 1);
    EXPECT_FALSE(delegate.runningWhenTold);

    // Stopped: the input is still pulled, told that nothing runs.
    EXPECT_EQ(renderBlock(), std::vector<float>(512, 0.0f));
    EXPECT_FALSE(generator->lastRunning);
    EXPECT_EQ(generator->lastSampleTime, 1100);

    // Starting again at the landmark plays on.
    conductor->start();
    // A landmark at the starting position does not act again, or the transport could never leave
    // it.
    EXPECT_EQ(renderBlock(), ramp(1100, 512));
    EXPECT_EQ(delegate.stops, 1);
}

// What was rendered ahead upstream of the conductor (here a 300-frame delay,
// as a hinge holds its ring) plays out after a stop without a gap, then
// silence: the rest of the stop block pulls the input, told nothing runs.
TEST_F(ConductorTest, StopPlaysOutWhatUpstreamHoldsWithoutAGap)
{
    auto graph = std::make_shared<QBLAudioStream>();
    auto source = QBLAudioProcessor::create<TimeGenerator>();
    auto delay = QBLAudioProcessor::create<QBLDelayAudioProcessor>();
    auto transport = QBLAudioProcessor::create<QBLConductorAudioProcessor>();
    for (const auto& p : std::initializer_list<std::shared_ptr<QBLAudioProcessor>>{source, delay, transport})
        graph->addProcessorsObject(p);
    connect(*graph, *source, *delay);
    connect(*graph, *delay, *transport);
    outlet(*graph, *transport, kRate, 1, 512);
    delay->setMaximumFrameDelay(1000);
    delay->setFrameDelay(300);
    // Downstream goes first, since the transport passes the rate to its input connection, which is
    // the delay's output.
    ASSERT_TRUE(transport->initializeForRender());
    ASSERT_TRUE(delay->initializeForRender());
    auto stop = QBLConductorLandmark::landmark();
    stop->setLocation(1100 / kRate);
    stop->setStopWhenForward(true);
    transport->insertObjectInLandmarksAtIndex(stop, 0);
    transport->setLocation(1000 / kRate);
    transport->start();

    block->setFrames(512);
    transport->render(*block, *transport->outputBus(), info);
    const std::vector<float> heard(block->channel(0), block->channel(0) + 512);
    // The first step pulls 100 frames and gets silence from the delay. The other 412 are pulled
    // after the stop: 200 more of silence, the 100 frames still held, then 112 of the silence the
    // source now delivers.
    EXPECT_EQ(heard, concat(concat(std::vector<float>(300, 0.0f), ramp(1000, 100)), std::vector<float>(112, 0.0f)));
    EXPECT_FALSE(source->lastRunning);
    EXPECT_EQ(source->lastSampleTime, 1100);
}

TEST_F(ConductorTest, JumpInsideABlockIsSampleExact)
{
    auto jump = addLandmark(2000);
    jump->setJumpWhenForward(true);
    jump->setJumpLocation(0);
    conductor->setLocation(1800 / kRate);
    conductor->start();
    // 2000 - 1800 = 200 frames lead up to the jump, and the remaining 312 start at frame 0 without
    // a gap.
    EXPECT_EQ(renderBlock(), concat(ramp(1800, 200), ramp(0, 312)));
    EXPECT_EQ(conductor->currentSampleFrame(), 312);
    EXPECT_TRUE(conductor->isRunning());
}

TEST_F(ConductorTest, LoopBackToTheStepStartKeepsRunning)
{
    // A 256-frame loop from 0: each step jumps back to where it began.
    auto loop = addLandmark(256);
    loop->setJumpWhenForward(true);
    loop->setJumpLocation(0);
    conductor->start();
    // Both steps begin and end at position 0, so an unchanged position must not be taken as a sign
    // that the transport has stopped.
    EXPECT_EQ(renderBlock(), concat(ramp(0, 256), ramp(0, 256)));
    EXPECT_TRUE(conductor->isRunning());
    EXPECT_EQ(delegate.stops, 0);
    // Nor does a render of no frames stop the transport.
    renderBlock(0);
    EXPECT_TRUE(conductor->isRunning());
}

TEST_F(ConductorTest, ReversePlaysBackwardsAndStopsAtItsLandmark)
{
    addLandmark(900)->setStopWhenReverse(true);
    addLandmark(950)->setStopWhenForward(true);  // for the other direction only
    conductor->setLocation(1000 / kRate);
    conductor->setReverse(true);
    conductor->start();
    // A position lies between two frames: from 1000, forward play begins with frame 1000 and
    // reverse play with frame 999. Frame 900 is therefore still heard before the stop at 900.
    EXPECT_EQ(renderBlock(), concat(ramp(999, 100, -1), std::vector<float>(412, 0.0f)));
    EXPECT_EQ(conductor->currentSampleFrame(), 900);
    EXPECT_TRUE(generator->lastReverse);
    EXPECT_EQ(delegate.stops, 1);
}

TEST_F(ConductorTest, ReverseEndsAtTheStartAndJumpsStayOnTheTimeLine)
{
    conductor->setLocation(100 / kRate);
    conductor->setReverse(true);
    conductor->start();
    // The start of the time line acts like a stop landmark: frames 99 to 0 are heard, then
    // silence.
    EXPECT_EQ(renderBlock(), concat(ramp(99, 100, -1), std::vector<float>(412, 0.0f)));
    EXPECT_EQ(conductor->currentSampleFrame(), 0);
    EXPECT_FALSE(conductor->isRunning());

    auto jump = addLandmark(300);
    jump->setJumpWhenForward(true);
    // A target before the start is moved to 0, so after 300 frames the remaining 212 begin there.
    jump->setJumpLocation(-5);
    conductor->setReverse(false);
    conductor->start();
    EXPECT_EQ(renderBlock(), concat(ramp(0, 300), ramp(0, 212)));
}

TEST_F(ConductorTest, ActionOnlyLandmarkDoesNotHideALaterStop)
{
    // An override counts wherever it sits in the class hierarchy, while a subclass that only adds
    // fields has no action.
    EXPECT_TRUE(QBLConductorLandmark::landmark<LaterActionLandmark>()->hasAction());
    EXPECT_FALSE(QBLConductorLandmark::landmark<PlainLandmark>()->hasAction());
    EXPECT_FALSE(QBLConductorLandmark::landmark()->hasAction());
    auto action = QBLConductorLandmark::landmark<ActionLandmark>();
    action->setLocation(1050 / kRate);
    conductor->insertObjectInLandmarksAtIndex(action, 0);
    addLandmark(1100)->setStopWhenForward(true);
    conductor->setLocation(1000 / kRate);
    conductor->start();
    // The action at 1050 leaves no mark in the sound, and the search still reaches the stop at
    // 1100 in the same block.
    EXPECT_EQ(renderBlock(), concat(ramp(1000, 100), std::vector<float>(412, 0.0f)));
    EXPECT_EQ(action->actions, 1);
    EXPECT_EQ(conductor->currentSampleFrame(), 1100);
    EXPECT_EQ(delegate.stops, 1);
}

TEST_F(ConductorTest, LandmarkAtTheBlockEdgeAndTies)
{
    // Exactly one block ahead acts in this block; of two at one frame the later acts.
    auto first = addLandmark(512);
    first->setJumpWhenForward(true);
    first->setJumpLocation(5000 / kRate);
    auto second = addLandmark(512);
    second->setJumpWhenForward(true);
    second->setJumpLocation(7000 / kRate);
    // If it were not skipped, the block would be silent from frame 100 on.
    auto disabled = addLandmark(100);
    disabled->setStopWhenForward(true);
    disabled->setEnabled(false);
    conductor->start();
    EXPECT_EQ(renderBlock(), ramp(0, 512));
    // The block ends exactly on the landmarks, so the jump has already been made: the position is
    // neither 512 nor the first landmark's 5000.
    EXPECT_EQ(conductor->currentSampleFrame(), 7000);
}

TEST_F(ConductorTest, RateChangeKeepsTheTime)
{
    conductor->setLocation(1.5);
    EXPECT_EQ(conductor->currentSampleFrame(), 72000);
    out->setSampleRate(44100);
    // Initialization converts the position to the new rate: 1.5 s is frame 72000 at 48000 and
    // frame 66150 at 44100.
    ASSERT_TRUE(conductor->initializeForRender());
    EXPECT_EQ(conductor->currentSampleFrame(), 66150);
    EXPECT_DOUBLE_EQ(conductor->location(), 1.5);
    EXPECT_EQ(conductor->inputConnection()->sampleRate(), 44100);
}

TEST_F(ConductorTest, TurnAroundContinuesInTheSameBlockAndStopBeatsJump)
{
    addLandmark(1100)->setReverseDirectionWhenForward(true);
    conductor->setLocation(1000 / kRate);
    conductor->start();
    // Frame 1099 is heard twice, as the last one forward and the first one back. The 412 reverse
    // frames end with 688, which is also the position.
    EXPECT_EQ(renderBlock(), concat(ramp(1000, 100), ramp(1099, 412, -1)));
    EXPECT_TRUE(conductor->isReverse());
    EXPECT_EQ(conductor->currentSampleFrame(), 1100 - 412);

    auto both = addLandmark(600);
    both->setStopWhenReverse(true);
    both->setJumpWhenReverse(true);
    both->setJumpLocation(0);
    // Reverse play goes on with frame 687 and reaches 600 after 88 frames. The stop wins, so the
    // position stays at 600 and does not move to the jump target 0.
    EXPECT_EQ(renderBlock(), concat(ramp(687, 88, -1), std::vector<float>(424, 0.0f)));
    EXPECT_EQ(conductor->currentSampleFrame(), 600);
    EXPECT_FALSE(conductor->isRunning());
}

TEST_F(ConductorTest, PositionsStayOnTheTimeLine)
{
    // The last frame: 2^63 / rate - 1 seconds.
    const int64_t last = int64_t(std::round((9223372036854775808.0 / kRate - 1) * kRate));
    // Values beyond either end are moved to that end, and NaN becomes 0. The upper end stays one
    // second, or 48000 frames, short of 2^63, which itself does not fit in int64_t.
    struct Case {
        double seconds;
        int64_t frame;
    } cases[] = {{1e300, last}, {std::numeric_limits<double>::infinity(), last}, {-1e300, 0}, {-2.5, 0},
                 {std::numeric_limits<double>::quiet_NaN(), 0}, {1.5, 72000}};
    for (const Case& c : cases) {
        conductor->setLocation(c.seconds);
        EXPECT_EQ(conductor->currentSampleFrame(), c.frame) << c.seconds;
    }

    // Playing forward ends at the last frame, as playing backwards ends at 0.
    conductor->setLocation(1e300);
    conductor->start();
    EXPECT_EQ(renderBlock(), std::vector<float>(512, 0.0f));
    EXPECT_EQ(conductor->currentSampleFrame(), last);
    EXPECT_FALSE(conductor->isRunning());
    EXPECT_EQ(delegate.stops, 1);
    EXPECT_GT(conductor->location(), 0);

    // From there backwards, past a landmark far before the time line.
    auto before = addLandmark(0);
    // As a frame number this is far outside int64_t; a conversion that wrapped round could place
    // the landmark in the path of the render below.
    before->setLocation(-1e300);
    before->setStopWhenReverse(true);
    conductor->setReverse(true);
    conductor->start();
    // The samples are not compared, because a float has 24 significant bits and cannot tell
    // neighbouring frames apart at this size.
    renderBlock();
    EXPECT_EQ(conductor->currentSampleFrame(), last - 512);
    EXPECT_TRUE(conductor->isRunning());
}

TEST_F(ConductorTest, LandmarkEditsBuildTheirListWhileARenderStepHoldsTheLandmarks)
{
    auto acting = QBLConductorLandmark::landmark<ActionLandmark>();
    acting->setLocation(100 / kRate);
    conductor->insertObjectInLandmarksAtIndex(acting, 0);
    std::thread editor;
    bool copied = false;
    acting->hook = [&] {
        // On the render thread, inside the step's search. The edit copies the
        // list (each landmark once more) without waiting for the step.
        const long held = acting.use_count();
        editor = std::thread([&] { conductor->insertObjectInLandmarksAtIndex(QBLConductorLandmark::landmark(), 0); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Each copy of the list adds one to the landmark's use count. If the edit first waited for
        // the step, the step would be waiting here for the edit; the deadline turns that into a
        // failed check instead of a hang.
        while (!(copied = acting.use_count() > held) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    conductor->start();
    renderBlock();
    // The hook waits for the copy only, so the insertion may finish after the step; the list is
    // checked once the thread has ended.
    editor.join();
    EXPECT_TRUE(copied);
    EXPECT_EQ(conductor->countOfLandmarks(), 2u);
    // The new landmark went in at index 0 and moved this one up.
    EXPECT_EQ(conductor->indexOfObjectInLandmarks(acting.get()), 1);
}
