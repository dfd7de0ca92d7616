// Realtime blocks of both generators allocate nothing: window crossings,
// look-ahead hand-overs, reverse play, rebuilds after far jumps and a full
// fill queue included. Fills run between blocks with counting off.

#include "PlaybackTestSupport.h"

#include "project/arrangement/QBLAudioFileAudioGenerator.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/files/QBLAudioFileReader.h"
#include "tests/support/CountingAllocator.h"
#include "tests/support/TestProcess.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace PlaybackTest;

namespace {

// 1,000 blocks of up to 512 frames over the generator, moving as a
// transport would; returns the allocations counted and the audible blocks.
template <class Pull>
std::pair<long, int> playThousandBlocks(Pull pull, QBLAudioStreamRenderInfo& info, QBLAudioGeneratorFillQueue& fills)
{
    // The counter is read once before the first block and once after the last, and the difference
    // is returned. Counting itself is on only around each pull, so what the fills allocate between
    // blocks stays out of the result.
    const long before = CountingAllocator::allocations();
    int audible = 0;
    int64_t frame = 0;
    // Four blocks move 512 + 128 + 300 + 77 = 1017 frames, so consecutive blocks differ in size
    // and their edges keep shifting against any buffer boundary.
    const uint64_t sizes[] = {512, 128, 300, 77};
    for (int block = 0; block < 1000; ++block) {
        const uint64_t n = sizes[block % 4];
        // After 300 blocks the position is 75 × 1017 = 76275, and the jump takes it back to 30000.
        // By block 500 it has reached 30000 + 50 × 1017 = 80850, which is where reverse play
        // starts.
        if (block == 300)
            frame = 30000;  // far outside every window: a rebuild
        if (block == 500)
            info.setReverse(true);
        // The 300 reverse blocks go from 80850 down to 4575, so this is a second jump, combined
        // with a change of direction.
        if (block == 800) {
            info.setReverse(false);
            frame = 1000;
        }
        info.setSampleTime(frame);
        // The magnitude is taken while counting is on as well, so it has to be as free of
        // allocations as the render.
        CountingAllocator::setCounting(true);
        const float magnitude = pull(n).magnitude();
        CountingAllocator::setCounting(false);
        audible += magnitude > 0;
        frame = info.isReverse() ? std::max<int64_t>(frame - int64_t(n), 0) : frame + int64_t(n);
        // Now and then the fillers fall behind.
        if (block % 7 != 3)
            fills.runPending();
    }
    return {CountingAllocator::allocations() - before, audible};
}

}  // namespace

TEST(PlaybackRendering, RealtimeBlocksAllocateNothing)
{
    // One conductor serves both halves of the test. Its landmark sends forward play from 1.5 s
    // back to 0.25 s, which at 8000 Hz is from frame 12000 to frame 2000.
    auto conductor = QBLAudioProcessor::create<QBLConductorAudioProcessor>();
    auto loop = QBLConductorLandmark::landmark();
    loop->setLocation(1.5);
    loop->setJumpWhenForward(true);
    loop->setJumpLocation(0.25);
    conductor->insertObjectInLandmarksAtIndex(loop, 0);
    conductor->start();

    // 48000 frames at 8000 Hz are 6 s of content against a playback buffer of 0.5 s, so the
    // windows have to move on again and again.
    Content content(2, 8000, 48000);
    ArrangementRig arrangement(content, 512, 0.5);
    arrangement.info.setConductor(conductor.get());
    // Initializing and preparing come before playThousandBlocks, so whatever they allocate is not
    // counted.
    ASSERT_TRUE(arrangement.generator->initializeForRender());
    arrangement.generator->prepareForPlaybackFromFrame(0);
    const auto [arrangementAllocations, arrangementAudible] = playThousandBlocks(
        [&](uint64_t n) -> QBLAudioBufferList& {
            // The buffer was made for 512 frames, the largest size played, so setFrames stays
            // within what it already holds.
            arrangement.buffer->setFrames(n);
            arrangement.generator->render(*arrangement.buffer, *arrangement.generator->outputBus(), arrangement.info);
            return *arrangement.buffer;
        },
        arrangement.info, *arrangement.fills);
    EXPECT_EQ(arrangementAllocations, 0);
    // Silent blocks could pass the allocation check without any sample being read, so more than
    // half of the 1,000 must carry sound.
    EXPECT_GT(arrangementAudible, 500);

    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("noise.wav");
    // 6 s of stereo at 8000 Hz match the length of the arrangement above, so the same jumps suit
    // both generators.
    ASSERT_EQ(runTool(QStandardPaths::findExecutable("sox"),
                      {"-n", "-r", "8000", "-c", "2", "-b", "16", path, "synth", "6", "pinknoise", "vol", "0.5"}),
              0);
    const auto reader = QBLAudioFileReader::withURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(reader);
    auto stream = std::make_shared<QBLAudioStream>();
    auto file = QBLAudioProcessor::create<QBLAudioFileAudioGenerator>();
    auto fills = std::make_shared<QBLAudioGeneratorFillQueue>(0);
    stream->addProcessorsObject(file);
    outlet(*stream, *file, 8000, 2, 512);
    file->setAudioFile(reader);
    file->setFiller(fills);
    // The file generator is handed the conductor itself, while the arrangement generator above
    // gets it through the render info.
    file->setConductor(conductor);
    ASSERT_TRUE(file->initializeForRender());
    file->prepareForPlaybackFromFrame(0);
    auto buffer = QBLAudioBufferList::withChannels(2, 512);
    QBLAudioStreamRenderInfo info;
    info.setRunning(true);
    const auto [fileAllocations, fileAudible] = playThousandBlocks(
        [&](uint64_t n) -> QBLAudioBufferList& {
            buffer->setFrames(n);
            file->render(*buffer, *file->outputBus(), info);
            return *buffer;
        },
        info, *fills);
    EXPECT_EQ(fileAllocations, 0);
    EXPECT_GT(fileAudible, 500);
}
