// The arrangement generator's read-ahead windows, driven block by block with
// fills run on command.

#include "PlaybackTestSupport.h"

#include "project/core/QBLConductorAudioProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace PlaybackTest;

TEST(ArrangementGenerator, PreparedWindowsAroundTheStartFrame)
{
    struct Case {
        int64_t frame;
        _NSLongRange previous, current, next;
    };
    const Case cases[] = {
        {10, {88200, 44100}, {0, 44100}, {44100, 44100}},
        {100000, {55900, 44100}, {100000, 44100}, {144100, 44100}},
    };
    Content content(1, 44100, 300000);
    for (const Case& c : cases) {
        ArrangementRig rig(content);
        ASSERT_TRUE(rig.generator->initializeForRender());
        rig.generator->prepareForPlaybackFromFrame(c.frame);
        EXPECT_EQ(rig.window("previous"), c.previous) << c.frame;
        EXPECT_EQ(rig.window("current"), c.current) << c.frame;
        EXPECT_EQ(rig.window("next"), c.next) << c.frame;
        // The current window is filled before the call returns, the others by the fillers.
        EXPECT_TRUE(rig.generator->playbackBufferForRole("current")->isFilled());
        EXPECT_FALSE(rig.generator->playbackBufferForRole("next")->isFilled());
        EXPECT_EQ(rig.fills.get()->runPending(), 2);
        EXPECT_TRUE(rig.generator->playbackBufferForRole("next")->isFilled());
        EXPECT_EQ(rig.pull(c.frame, 1).valueAtFrame(0), content.expected(c.frame, 0));
    }
}

// Crossing into the next window makes it current and refills the old
// previous one as the new next; until a window is filled it plays silence,
// never the samples of the window it held before.
TEST(ArrangementGenerator, ForwardCrossingRecyclesThePreviousWindow)
{
    Content content(2, 44100, 300000);
    ArrangementRig rig(content);
    ASSERT_TRUE(rig.generator->initializeForRender());
    rig.generator->prepareForPlaybackFromFrame(100000);
    rig.fills->runPending();

    QBLAudioBufferList& out = rig.pull(144000, 200);
    EXPECT_EQ(rig.window("current"), (_NSLongRange{144100, 44100}));
    EXPECT_EQ(rig.window("previous"), (_NSLongRange{100000, 44100}));
    EXPECT_EQ(rig.window("next"), (_NSLongRange{188200, 44100}));
    for (uint64_t k = 0; k < 200; ++k)
        for (uint64_t c = 0; c < 2; ++c)
            ASSERT_EQ(out.valueAtFrame(k, c), content.expected(144000 + int64_t(k), c)) << k;
    EXPECT_FALSE(rig.generator->playbackBufferForRole("next")->isFilled());
    EXPECT_EQ(rig.fills->runPending(), 1);

    // Nobody fills the new next window this time: its frames are silent.
    QBLAudioBufferList& crossing = rig.pull(188100, 300);
    EXPECT_EQ(rig.window("current"), (_NSLongRange{188200, 44100}));
    for (uint64_t k = 0; k < 300; ++k)
        ASSERT_EQ(crossing.valueAtFrame(k, 0), content.expected(188100 + int64_t(k), 0)) << k;
    QBLAudioBufferList& gap = rig.pull(232200, 200);
    for (uint64_t k = 0; k < 200; ++k)
        ASSERT_EQ(gap.valueAtFrame(k, 1), k < 100 ? content.expected(232200 + int64_t(k), 1) : 0.0f) << k;
    rig.fills->runPending();
    EXPECT_EQ(rig.pull(232400, 100).valueAtFrame(0, 1), content.expected(232400, 1));
}

// With a loop landmark at 2.5 s back to 1.0 s, the window recycled when
// [88200, 132300) becomes current is filled with the jump's target.
TEST(ArrangementGenerator, LookAheadFollowsForwardJumps)
{
    Content content(1, 44100, 300000);
    ArrangementRig rig(content);
    auto conductor = QBLAudioProcessor::create<QBLConductorAudioProcessor>();
    auto loop = QBLConductorLandmark::landmark();
    loop->setLocation(2.5);
    loop->setJumpWhenForward(true);
    loop->setJumpLocation(1.0);
    conductor->insertObjectInLandmarksAtIndex(loop, 0);
    rig.info.setConductor(conductor.get());
    ASSERT_TRUE(rig.generator->initializeForRender());
    rig.generator->prepareForPlaybackFromFrame(44100);
    rig.fills->runPending();

    conductor->start();
    rig.pull(88100, 200);
    EXPECT_EQ(rig.window("current"), (_NSLongRange{88200, 44100}));
    rig.fills->runPending();
    EXPECT_EQ(rig.window("next"), (_NSLongRange{44100, 44100}));
    EXPECT_TRUE(rig.generator->playbackBufferForRole("next")->isFilled());
    // The jump lands in a filled window: no rebuild, no silence.
    EXPECT_EQ(rig.pull(44100, 64).valueAtFrame(10), content.expected(44110, 0));
    EXPECT_EQ(rig.generator->playbackBufferForFrame(44100)->role(), "current");

    // A stopped conductor moves nothing.
    conductor->stop();
    rig.generator->prepareForPlaybackFromFrame(44100);
    rig.fills->runPending();
    rig.pull(88100, 200);
    rig.fills->runPending();
    EXPECT_EQ(rig.window("next"), (_NSLongRange{132300, 44100}));
}

TEST(ArrangementGenerator, BlockStraddlingTheEndCopiesOnlyTheContent)
{
    Content content(1, 8000, 12345);
    ArrangementRig rig(content);
    ASSERT_TRUE(rig.generator->initializeForRender());
    EXPECT_EQ(rig.generator->endFrame(), 12345);
    rig.generator->prepareForPlaybackFromFrame(12000);
    rig.fills->runPending();
    QBLAudioBufferList& out = rig.pull(12300, 100);
    for (uint64_t k = 0; k < 100; ++k)
        EXPECT_EQ(out.valueAtFrame(k), k < 45 ? content.expected(12300 + int64_t(k), 0) : 0.0f) << k;
    EXPECT_EQ(rig.pull(12345, 100).magnitude(), 0.0f);

    // Lengthening the content moves the end at the next fill.
    content.edits[0]->setLength(2.0);
    rig.fills->runPending();
    rig.generator->prepareForPlaybackFromFrame(12000);
    EXPECT_EQ(rig.generator->endFrame(), 16000);
}

TEST(ArrangementGenerator, AntiClickFadesTheFirstAndLastBlockOfARun)
{
    Content content(1, 8000, 40000, 0.5f);
    ArrangementRig rig(content, 100);
    rig.generator->setAntiClickOnStart(true);
    rig.generator->setAntiClickOnStop(true);
    ASSERT_TRUE(rig.generator->initializeForRender());
    rig.generator->prepareForPlaybackFromFrame(0);
    rig.fills->runPending();

    rig.info.setRunning(false);
    EXPECT_EQ(rig.pull(0, 100).magnitude(), 0.0f);
    rig.info.setRunning(true);
    QBLAudioBufferList& in = rig.pull(0, 100);
    for (uint64_t k = 0; k < 100; ++k)
        ASSERT_FLOAT_EQ(in.valueAtFrame(k), 0.5f * float(k) / 100.0f) << k;
    EXPECT_EQ(rig.pull(100, 100).valueAtFrame(0), 0.5f);
    rig.info.setRunning(false);
    QBLAudioBufferList& out = rig.pull(200, 100);
    EXPECT_EQ(out.valueAtFrame(0), 0.5f);
    EXPECT_LT(out.valueAtFrame(99), 0.01f);
    EXPECT_EQ(rig.pull(300, 100).magnitude(), 0.0f);
    EXPECT_FALSE(rig.generator->lastRunningState());

    // Offline pulls never fade.
    rig.info.setRealtime(false);
    rig.info.setRunning(true);
    EXPECT_EQ(rig.pull(0, 100).valueAtFrame(0), 0.5f);

    // Without the fade the block after a stop stays silent: it would sound
    // past the stop.
    rig.generator->setAntiClickOnStop(false);
    rig.info.setRealtime(true);
    EXPECT_EQ(rig.pull(100, 100).valueAtFrame(0), 0.5f);
    rig.info.setRunning(false);
    EXPECT_EQ(rig.pull(200, 100).magnitude(), 0.0f);
    EXPECT_FALSE(rig.generator->lastRunningState());
}

TEST(ArrangementGenerator, ChannelCountsDecideTheBuffers)
{
    // No channels: nothing to allocate, silence.
    auto stream = std::make_shared<QBLAudioStream>();
    auto empty = QBLAudioProcessor::create<QBLAudioArrangementAudioGenerator>();
    stream->addProcessorsObject(empty);
    outlet(*stream, *empty, 44100, 0, 512);
    ASSERT_TRUE(empty->initializeForRender());
    empty->prepareForPlaybackFromFrame(0);
    EXPECT_EQ(empty->playbackBufferForRole("current"), nullptr);
    EXPECT_EQ(empty->playbackBufferForFrame(0), nullptr);

    // A channel count that is not the output's fails with code 1.
    Content content(2, 44100, 1000);
    auto generator = QBLAudioProcessor::create<QBLAudioArrangementAudioGenerator>();
    generator->setIdentifier("layer");
    stream->addProcessorsObject(generator);
    outlet(*stream, *generator, 44100, 1, 512);
    generator->setArrangement(content.arrangement);
    QBLErrorRef error;
    EXPECT_FALSE(generator->initializeForRender(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLAudioFileArrangerAudioGeneratorErrorDomain");
    EXPECT_EQ(error->code(), 1);
}

namespace {

// Hands its input an offline render info: the reference of the realtime runs.
class OfflinePull : public QBLAudioProcessor {
public:
    QBL_CLASS(OfflinePull)
    bool initializeForRender(QBLErrorRef* = nullptr) override
    {
        if (const auto in = inputConnection())
            in->conformToConnection(*outputConnection());
        return true;
    }
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info) override
    {
        QBLAudioStreamRenderInfo offline = info;
        offline.setRealtime(false);
        inputBus()->render(buffer, offline);
    }
};

struct ConductedGraph {
    std::shared_ptr<QBLAudioStream> stream = std::make_shared<QBLAudioStream>();
    std::shared_ptr<QBLAudioArrangementAudioGenerator> generator =
        QBLAudioProcessor::create<QBLAudioArrangementAudioGenerator>();
    std::shared_ptr<QBLConductorAudioProcessor> conductor = QBLAudioProcessor::create<QBLConductorAudioProcessor>();
    std::shared_ptr<QBLAudioBufferList> buffer = QBLAudioBufferList::withChannels(2, 512);
    QBLAudioStreamRenderInfo info;

    ConductedGraph(const Content& content, bool offline, const std::shared_ptr<QBLAudioGeneratorFillQueue>& fills)
    {
        generator->setArrangement(content.arrangement);
        generator->setFiller(fills);
        stream->addProcessorsObject(generator);
        if (offline) {
            auto pull = QBLAudioProcessor::create<OfflinePull>();
            stream->addProcessorsObject(pull);
            stream->addProcessorsObject(conductor);
            connect(*stream, *generator, *pull);
            connect(*stream, *pull, *conductor);
            keep = pull;
        } else {
            stream->addProcessorsObject(conductor);
            connect(*stream, *generator, *conductor);
        }
        outlet(*stream, *conductor, content.rate, 2, 512);
        info.setRealtime(true);
    }
    bool initialize()
    {
        // Downstream first, so each output connection has its format.
        const auto processors = stream->processors();
        for (auto it = processors.rbegin(); it != processors.rend(); ++it)
            if (!(*it)->initializeForRender())
                return false;
        return true;
    }
    QBLAudioBufferList& pull(uint64_t n)
    {
        buffer->setFrames(n);
        conductor->render(*buffer, *conductor->outputBus(), info);
        return *buffer;
    }
    std::shared_ptr<QBLAudioProcessor> keep;
};

}  // namespace

// Loops, far jumps and reverse play through the windows equal the same
// transport pulling the arrangement offline, once the fillers keep up.
TEST(ArrangementGenerator, SimulatedRealtimeEqualsTheOfflineRender)
{
    Content content(2, 8000, 60000);
    auto fills = std::make_shared<QBLAudioGeneratorFillQueue>(0);
    ConductedGraph live(content, false, fills);
    ConductedGraph reference(content, true, fills);
    ASSERT_TRUE(live.initialize());
    ASSERT_TRUE(reference.initialize());

    auto loop = QBLConductorLandmark::landmark();
    loop->setLocation(1.3);
    loop->setJumpWhenForward(true);
    loop->setJumpLocation(0.4);
    auto far = QBLConductorLandmark::landmark();
    far->setLocation(2.4);
    far->setJumpWhenForward(true);
    far->setJumpLocation(4.5);
    auto turn = QBLConductorLandmark::landmark();
    turn->setLocation(6.1);
    turn->setReverseDirectionWhenForward(true);
    for (auto* graph : {&live, &reference}) {
        graph->conductor->insertObjectInLandmarksAtIndex(loop, 0);
        graph->conductor->setLocation(0.1);
        graph->conductor->start();
    }
    live.generator->prepareForPlaybackFromLocation(0.1);
    fills->runPending();

    const uint64_t sizes[] = {512, 97, 300, 1, 512, 256};
    int64_t audible = 0;
    bool reversed = false;
    for (int block = 0; block < 500; ++block) {
        if (block == 200) {
            // The loop goes; a far jump from 2.4 s to 4.5 s and a turn at 6.1 s
            // take its place.
            // Windows already filled cannot know of it: the stream prepares
            // again after changing the landmarks.
            for (auto* graph : {&live, &reference}) {
                graph->conductor->stop();
                graph->conductor->removeObjectFromLandmarksAtIndex(0);
                graph->conductor->insertObjectInLandmarksAtIndex(far, 0);
                graph->conductor->insertObjectInLandmarksAtIndex(turn, 1);
            }
            live.generator->prepareForPlaybackFromLocation(live.conductor->location());
            fills->runPending();
            for (auto* graph : {&live, &reference})
                graph->conductor->start();
        }
        if (block == 350) {
            // The stream's own far jump: stop, move, prepare, start.
            for (auto* graph : {&live, &reference}) {
                graph->conductor->stop();
                graph->conductor->setReverse(false);
                graph->conductor->setLocation(3.3);
            }
            live.generator->prepareForPlaybackFromLocation(3.3);
            fills->runPending();
            for (auto* graph : {&live, &reference})
                graph->conductor->start();
        }
        const uint64_t n = sizes[block % 6];
        QBLAudioBufferList& a = live.pull(n);
        QBLAudioBufferList& b = reference.pull(n);
        for (uint64_t c = 0; c < 2; ++c)
            for (uint64_t k = 0; k < n; ++k)
                ASSERT_EQ(a.valueAtFrame(k, c), b.valueAtFrame(k, c))
                    << "block " << block << " frame " << k << " channel " << c << " at " << live.conductor->location();
        audible += b.magnitude() > 0;
        reversed = reversed || live.conductor->isReverse();
        fills->runPending();
    }
    EXPECT_EQ(audible, 500);
    EXPECT_TRUE(reversed) << "the turn was reached";
    EXPECT_EQ(live.generator->droppedFills(), 0u);
}

// A generator reached over two paths is initialized twice: the second time
// keeps the buffers and the windows they hold, and allocates nothing.
TEST(ArrangementGenerator, SecondInitializationKeepsTheWindows)
{
    Content content(1, 8000, 20000);
    ArrangementRig rig(content);
    ASSERT_TRUE(rig.generator->initializeForRender());
    rig.generator->prepareForPlaybackFromFrame(9000);
    rig.fills->runPending();
    const auto current = rig.generator->playbackBufferForRole("current");
    ASSERT_TRUE(rig.generator->initializeForRender());
    EXPECT_EQ(rig.generator->playbackBufferForRole("current"), current);
    EXPECT_TRUE(current->isFilled());
    EXPECT_EQ(rig.pull(9000, 10).valueAtFrame(3), content.expected(9003, 0));
}

// A generator that never plays holds no read-ahead buffers: they are made
// at the first prepare, and offline pulls read without them.
TEST(ArrangementGenerator, BuffersAreMadeWhenPlaybackIsFirstPrepared)
{
    Content content(1, 8000, 40000);
    std::set<const void*> released;
    {
        ArrangementRig played(content);
        ASSERT_TRUE(played.generator->initializeForRender());
        played.generator->prepareForPlaybackFromFrame(9000);
        played.fills->runPending();
        for (const char* role : {"previous", "current", "next"})
            released.insert(played.generator->playbackBufferForRole(QString::fromLatin1(role)).get());
        ASSERT_TRUE(played.generator->uninitialize());
    }
    ArrangementRig idle(content);
    ASSERT_TRUE(idle.generator->initializeForRender());
    EXPECT_EQ(idle.pull(9000, 10).valueAtFrame(3), 0.0f);  // realtime, unprepared: silence
    idle.info.setRealtime(false);
    EXPECT_EQ(idle.pull(9000, 10).valueAtFrame(3), content.expected(9003, 0));

    // The buffers the first generator left went to the one that plays.
    ArrangementRig playing(content);
    ASSERT_TRUE(playing.generator->initializeForRender());
    playing.generator->prepareForPlaybackFromFrame(9000);
    EXPECT_TRUE(released.count(playing.generator->playbackBufferForRole("current").get()));
    EXPECT_EQ(playing.pull(9000, 10).valueAtFrame(3), content.expected(9003, 0));
}

// Buffers released when a generator leaves the graph are taken again, still
// resident, by the next initialization of their shape: they come with no
// window, and the samples an earlier fill left in them never play.
TEST(ArrangementGenerator, ReleasedBuffersReturnAsNewWithoutTheirSamplesPlaying)
{
    Content content(1, 8000, 40000);
    ArrangementRig rig(content);
    ASSERT_TRUE(rig.generator->initializeForRender());
    rig.generator->prepareForPlaybackFromFrame(9000);
    rig.fills->runPending();
    std::set<const void*> held;
    for (const char* role : {"previous", "current", "next"})
        held.insert(rig.generator->playbackBufferForRole(QString::fromLatin1(role)).get());
    ASSERT_TRUE(rig.generator->uninitialize());

    ASSERT_TRUE(rig.generator->initializeForRender());
    EXPECT_EQ(rig.generator->playbackBufferForRole("current"), nullptr);
    rig.generator->prepareForPlaybackFromFrame(25000);
    const auto next = rig.generator->playbackBufferForRole("next");
    ASSERT_TRUE(next);
    EXPECT_TRUE(held.count(next.get()));
    EXPECT_FALSE(next->isFilled());
    float most = 0;
    for (uint64_t k = 0; k < next->frames(); ++k)
        most = std::max(most, std::abs(next->valueAtFrame(k)));
    EXPECT_GT(most, 0.0f);
    QBLAudioBufferList& unfilled = rig.pull(33000, 100);
    for (uint64_t k = 0; k < 100; ++k)
        ASSERT_EQ(unfilled.valueAtFrame(k), 0.0f) << k;
    rig.fills->runPending();
    EXPECT_EQ(rig.pull(33000, 100).valueAtFrame(7), content.expected(33007, 0));
}

namespace {

// Exits with a generator, holding its windows, held by a static made before
// the spare buffers.
[[noreturn]] void exitHoldingAGenerator()
{
    struct Held {
        Content content{1, 8000, 40000};
        std::shared_ptr<QBLAudioArrangementAudioGenerator> generator;
    };
    static Held held;
    {
        ArrangementRig rig(held.content);
        // The spares are first made here, after `held`, by the release.
        if (!rig.generator->initializeForRender() || !rig.generator->uninitialize()
            || !rig.generator->initializeForRender())
            std::exit(1);
        rig.generator->prepareForPlaybackFromFrame(9000);
        held.generator = rig.generator;
        rig.stream->removeProcessorsObject(rig.generator);
    }
    std::exit(0);
}

}  // namespace

// A generator still held at the exit (by a static, as a benchmark's scene
// holds its documents) gives its windows back after every static made later
// is gone: the exit is clean, and the sanitizer builds see no freed memory
// touched.
TEST(ArrangementGenerator, AGeneratorFreedDuringTheExitReleasesItsWindowsSafely)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitHoldingAGenerator(), ::testing::ExitedWithCode(0), "");
}

TEST(ArrangementGenerator, SettingsCarryTheArrangement)
{
    Content content(2, 8000, 1000);
    auto generator = QBLAudioProcessor::create<QBLAudioArrangementAudioGenerator>();
    generator->setArrangement(content.arrangement);
    const QVariantMap settings = generator->settings();
    ASSERT_TRUE(settings.contains("arrangement"));
    const auto copy = std::dynamic_pointer_cast<QBLAudioArrangementAudioGenerator>(
        QBLAudioProcessor::processorWithSettings(settings));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->arrangement(), content.arrangement);
    EXPECT_TRUE(copy->arrangement()->isEqual(*content.arrangement));
}

// A jump back into the window labelled previous (a loop the look-ahead did
// not know of) plays from it at once: labels move, nothing is refilled. The
// same holds in reverse for the window labelled next.
TEST(ArrangementGenerator, JumpsIntoTheWindowBehindOnlyRelabel)
{
    Content content(1, 44100, 300000);
    ArrangementRig rig(content);
    ASSERT_TRUE(rig.generator->initializeForRender());
    rig.generator->prepareForPlaybackFromFrame(100000);
    rig.fills->runPending();

    QBLAudioBufferList& back = rig.pull(60000, 256);
    for (uint64_t k = 0; k < 256; ++k)
        ASSERT_EQ(back.valueAtFrame(k), content.expected(60000 + int64_t(k), 0)) << k;
    EXPECT_EQ(rig.window("current"), (_NSLongRange{55900, 44100}));
    EXPECT_EQ(rig.window("next"), (_NSLongRange{100000, 44100}));
    EXPECT_EQ(rig.window("previous"), (_NSLongRange{144100, 44100}));
    EXPECT_EQ(rig.fills->runPending(), 0);

    rig.info.setReverse(true);
    QBLAudioBufferList& ahead = rig.pull(120000, 256);
    EXPECT_EQ(ahead.valueAtFrame(7), content.expected(120007, 0));
    EXPECT_EQ(rig.window("current"), (_NSLongRange{100000, 44100}));
    EXPECT_EQ(rig.fills->runPending(), 0);
}

// A reset empties the windows and clears the running state; the next
// running block rebuilds the windows and plays silence until they are filled.
TEST(ArrangementGenerator, ResetEmptiesTheWindows)
{
    Content content(1, 8000, 20000);
    ArrangementRig rig(content);
    ASSERT_TRUE(rig.generator->initializeForRender());
    rig.generator->prepareForPlaybackFromFrame(5000);
    rig.fills->runPending();
    EXPECT_GT(rig.pull(5000, 64).magnitude(), 0.0f);
    EXPECT_TRUE(rig.generator->lastRunningState());

    ASSERT_TRUE(rig.generator->reset());
    EXPECT_FALSE(rig.generator->lastRunningState());
    EXPECT_EQ(rig.generator->playbackBufferForFrame(5000), nullptr);
    EXPECT_EQ(rig.generator->playbackBufferForRole("current")->window(), (_NSLongRange{0, 0}));
    EXPECT_EQ(rig.pull(5064, 64).magnitude(), 0.0f);
    EXPECT_EQ(rig.window("current"), (_NSLongRange{0, 8000}));
    EXPECT_EQ(rig.fills->runPending(), 3);
    EXPECT_EQ(rig.pull(5128, 64).valueAtFrame(0), content.expected(5128, 0));
}
