// Landmarks heard on the null device: a layer whose every sample names its
// frame on the time line is played through the whole stream, and what the
// device gets, aligned by the conductor's start and the hinge delay, is read
// back as time-line frames. Loops repeat their range, skipped ranges are
// absent, and a stop ends the sound on its frame with silence after it.

#include "DocumentTestSupport.h"

#include "platform/audiodevice/AudioHardware.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/Stream.h"
#include "tests/project/document/PlaybackCapture.h"
#include "tests/project/transport/TransportTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace DocumentTest;

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kBlock = 256;
// Also the length of the counting layer, so its loudest sample is 48000 / 131072, about 0.37, and
// stays below full scale.
constexpr int64_t kContent = 48000;  // one second
// Frame k sounds as (k + 1) / 2^17: exact in 32-bit floats, and never 0.
constexpr double kScale = 131072;

// Rounds instead of truncating, because times such as 0.55 s have no exact binary form: the
// product may fall just beside 26400 and must still give 26400.
int64_t frameOf(double seconds) { return std::llround(seconds * kRate); }

// Time-line frames the device should play: the segments in order, then
// either the segments from `repeatFrom` on over and over, or silence (-1).
struct Heard {
    // Frames on the time line. With a repeat, at least one segment from repeatFrom on must be
    // non-empty, or frames() would go round without adding anything.
    std::vector<std::pair<int64_t, int64_t>> segments;  // [from, to)
    // Index into segments, so it must be less than their count; a negative value means that
    // playback stops after the last segment.
    int repeatFrom = -1;

    // Counts heard frames, not a place on the time line: for skipSelection, 24000 to 28800 and
    // 38400 to 48000 give 4800 + 9600 = 14400, the index of the first silent frame.
    int64_t stopIndex() const
    {
        int64_t n = 0;
        for (const auto& [from, to] : segments)
            n += to - from;
        return n;
    }
    // Gives exactly count entries. For the first case, 21600 frames are 4800 to 14400 once, 9600
    // to 14400 twice, then the first 2400 frames of a third pass.
    std::vector<int64_t> frames(int64_t count) const
    {
        std::vector<int64_t> out;
        size_t s = 0;
        while (int64_t(out.size()) < count) {
            if (s == segments.size()) {
                if (repeatFrom < 0) {
                    // Pads with -1, the value decode() gives for silence, so a tail after the stop
                    // compares like any other frame.
                    out.resize(size_t(count), -1);
                    break;
                }
                s = size_t(repeatFrom);
            }
            // The size is tested on every frame, as count may run out in the middle of a segment.
            for (int64_t f = segments[s].first; f < segments[s].second && int64_t(out.size()) < count; ++f)
                out.push_back(f);
            ++s;
        }
        return out;
    }
};

struct Case {
    const char* name;
    // Sets the workspace up and returns the instructions of the start.
    std::function<PlaybackInstructions(Stream&, Workspace&, Layer&)> setUp;
    int64_t startFrame;  // where the conductor starts
    Heard heard;
    // For a stop this is a minimum, which the test extends when the hinge delay needs more.
    int64_t listen;  // frames to compare
};

PlaybackInstructions startingAt(double seconds)
{
    auto instructions = PlaybackInstructions::instructions();
    instructions.setStartIdentifier(seconds);
    return instructions;
}

// Appends the label, so the order of the calls is the order of the labels; the case with two loops
// ending together rests on that.
LabelPtr addLoop(Layer& layer, double location, double length)
{
    auto label = Label::labelOfType(QStringLiteral("loop"));
    label->setLocation(location);
    label->setLength(length);
    layer.insertLabels({label}, IndexSet(layer.countOfLabels()));
    return label;
}

LayerPtr addCountingLayer(Workspace& workspace, const std::shared_ptr<QBLAudioArrangementAssetController>& controller)
{
    // One sample per frame, and the edit below spans the same second from 0, so a sample's index
    // in the asset is also its frame on the time line.
    std::vector<float> samples(static_cast<size_t>(kContent));
    for (size_t k = 0; k < samples.size(); ++k)
        samples[k] = float(double(k + 1) / kScale);
    QString key;
    // QByteArray copies the bytes, so the vector may go when the method returns. The key that
    // comes back is what ties the edit to these samples.
    controller->addAssetData(
        QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float))), kRate, &key);
    auto layer = makeLayer(1);
    layer->arrangement()->setAssetController(controller);
    auto edit = makeEdit(0, double(kContent) / kRate);
    edit->setAssetKey(key);
    layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
    // Output 0 is the channel the test reads back with capture.channel(0).
    layer->objectInChannelsAtIndex(0)->setOutputChannelIndexes({QVariant(0)});
    workspace.insertLayers({layer}, IndexSet(0));
    return layer;
}

// The frame a captured sample names, -1 for silence, -2 for anything else.
int64_t decode(float sample)
{
    if (sample == 0)
        return -1;
    // Frame 0 sounds as 1 / 131072, which scales to 1 and gives 0. A sample changed by gain or
    // mixing falls between whole numbers or on another frame's number, and mismatches either way.
    const double k = double(sample) * kScale;
    return k == std::round(k) && k >= 1 ? int64_t(k) - 1 : -2;
}

}  // namespace

// Each case plays on its own document while a capture records the device. The capture index of the
// first heard frame is worked out, and from there on each sample is decoded and compared with the
// frames the case predicts.
TEST(PlaybackLandmarksEndToEnd, LoopsSkipsAndStopsLandOnTheirFrames)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer ends a process that starts threads after spawning a child (sox)";
#endif
    useNullDevicesOnly();
    PlaybackDefaults::registerDefaults();
    // Moves a selection end at 0.5 s to 0.55 s, frame 26400, in the two post-roll cases.
    DefaultsScope defaults({{QStringLiteral("postRollLength"), 0.05}});
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration config;
    config.bufferFrames = kBlock;
    ASSERT_EQ(AudioHardware::configureNullDevice(device, config), 0);
    ASSERT_TRUE(settleDeviceEvents(device));
    QTemporaryDir dir;

    // Every landmark stands a few blocks after the start, so the first
    // cycle of a run, which aligns the capture, never jumps.
    const std::vector<Case> cases = {
        {"loop label", [](Stream&, Workspace&, Layer& layer) {
             // The loop's end, frame 14400, sends playback back to its start, frame 9600.
             addLoop(layer, 0.2, 0.1);
             return startingAt(0.1);
         },
         frameOf(0.1), {{{frameOf(0.1), frameOf(0.3)}, {frameOf(0.2), frameOf(0.3)}}, 1}, frameOf(0.45)},
        {"loop label with a true skip item", [](Stream&, Workspace&, Layer& layer) {
             const auto loop = addLoop(layer, 0.75, 0.05);
             // With skip true, playback runs through the loop's end at 0.8 s and on to the end of
             // content.
             loop->insertObjectInMetadataAtIndex(LabelMetadataItem::itemWithValue(true, QStringLiteral("skip")), 0);
             return startingAt(0.7);
         },
         frameOf(0.7), {{{frameOf(0.7), kContent}}}, frameOf(0.45)},
        {"two loops ending together: the later one acts", [](Stream&, Workspace&, Layer& layer) {
             addLoop(layer, 0.3, 0.2);
             // Both loops end on frame 24000. The first would jump to 14400, this one to 19200, so
             // the repeated range tells which of them acted.
             addLoop(layer, 0.4, 0.1);
             return startingAt(0.35);
         },
         frameOf(0.35), {{{frameOf(0.35), frameOf(0.5)}, {frameOf(0.4), frameOf(0.5)}}, 1}, frameOf(0.4)},
        {"skipSelection", [](Stream& stream, Workspace& workspace, Layer&) {
             workspace.setSelectionRange({0.6, 0.2});
             // These instructions carry no start of their own; the run begins where the stream
             // stands.
             stream.setLocation(0.5);
             return PlaybackInstructions::instructionsForKey(QStringLiteral("skipSelection"));
         },
         frameOf(0.5), {{{frameOf(0.5), frameOf(0.6)}, {frameOf(0.8), kContent}}}, frameOf(0.45)},
        {"loopContent", [](Stream&, Workspace&, Layer&) {
             auto instructions = PlaybackInstructions::instructionsForKey(QStringLiteral("loopContent"));
             // Starting at 0.9 s leaves 4800 frames before the jump to 0, so the 12000 frames
             // compared include 7200 of the repeat.
             instructions.setStartIdentifier(0.9);
             return instructions;
         },
         frameOf(0.9), {{{frameOf(0.9), kContent}, {0, kContent}}, 1}, frameOf(0.25)},
        {"stop location", [](Stream&, Workspace&, Layer&) {
             auto instructions = startingAt(0.5);
             instructions.setStopAtStopLocation(true);
             instructions.setStopLocation(0.6);
             return instructions;
         },
         frameOf(0.5), {{{frameOf(0.5), frameOf(0.6)}}}, frameOf(0.3)},
        {"selection with post-roll stops after it", [](Stream&, Workspace& workspace, Layer&) {
             workspace.setSelectionRange({0.4, 0.1});
             return PlaybackInstructions::instructionsForKey(QStringLiteral("selectionOnlyWithPostRoll"));
         },
         frameOf(0.4), {{{frameOf(0.4), frameOf(0.55)}}}, frameOf(0.35)},
        {"loop selection with post-roll jumps after it", [](Stream&, Workspace& workspace, Layer&) {
             workspace.setSelectionRange({0.4, 0.1});
             auto instructions = PlaybackInstructions::instructionsForKey(QStringLiteral("loopSelection"));
             // Adds the post-roll to the loop: the jump comes at frame 26400, not 24000, so one
             // pass lasts 7200 frames.
             instructions.setStopWithPostRoll(true);
             return instructions;
         },
         frameOf(0.4), {{{frameOf(0.4), frameOf(0.55)}, {frameOf(0.4), frameOf(0.55)}}, 1}, frameOf(0.4)},
    };

    QStringList late;
    const auto controller = std::make_shared<QBLAudioArrangementAssetController>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = Document::document();
        auto stream = std::dynamic_pointer_cast<Stream>(document->stream());
        ASSERT_TRUE(stream);
        const WorkspacePtr workspace = document->currentWorkspace();
        const LayerPtr layer = addCountingLayer(*workspace, controller);
        // Labels, selection and location are in place before the stream is waited for and played.
        const PlaybackInstructions instructions = c.setUp(*stream, *workspace, *layer);
        endTurn();
        ASSERT_TRUE(waitUntil([&] { return stream->isInitialized(); })) << "the stream is not assembled";

        // Made before playback begins, so that the conductor's start falls inside the capture.
        PlaybackCapture capture(device, stream->conductor(), int64_t(3 * kRate));
        const auto hinge = layer->hingeProcessor();
        // The count is compared with its value after the run, so only blocks missed during this
        // case matter.
        const uint64_t lateBefore = hinge->lateBlocks();
        stream->playWithInstructions(instructions);
        ASSERT_TRUE(waitUntil([&] { return capture.frameOfConductorStart(c.startFrame) >= 0; }));
        // The conductor's start is a capture index, and its sound comes out later by the hinge's
        // delay; adding both gives the index of the first heard frame.
        const int64_t first = capture.frameOfConductorStart(c.startFrame) + int64_t(hinge->delay());
        const bool stops = c.heard.repeatFrom < 0;
        const int64_t stopIndex = c.heard.stopIndex();
        // A stop is heard out past the hinge's delay and a few blocks.
        const int64_t wanted = stops ? std::max(c.listen, stopIndex + int64_t(hinge->delay()) + 8 * kBlock) : c.listen;
        EXPECT_TRUE(capture.waitForFrames(first + wanted));
        if (stops) {
            EXPECT_TRUE(waitUntil([&] { return !stream->isPlaying(); })) << "the landmark stop never reached the stream";
            // The conductor must rest on the stop frame itself, 28800 for the stop location case,
            // not at the end of the block around it.
            EXPECT_EQ(stream->conductor()->currentSampleFrame(), c.heard.segments.back().second);
        }
        stream->stopPlayback();
        capture.stop();
        // Read after the capture has stopped. A late block puts silence where a frame is expected,
        // so the comparison would blame the landmarks for a slow machine.
        if (hinge->lateBlocks() != lateBefore) {
            // A loaded machine's hinge played silence for blocks it missed.
            late.append(QString::fromLatin1(c.name));
            document->close();
            continue;
        }

        const std::vector<float> got = capture.channel(0);
        // Guards the indexing below, which reads up to first + wanted - 1.
        ASSERT_GE(int64_t(got.size()), first + wanted);
        const std::vector<int64_t> expected = c.heard.frames(wanted);
        // The count goes up only on a mismatch, and the index is kept only for the first one.
        int64_t wrong = 0, firstWrong = -1;
        for (int64_t i = 0; i < wanted; ++i)
            if (decode(got[size_t(first + i)]) != expected[size_t(i)] && wrong++ == 0)
                firstWrong = i;
        EXPECT_EQ(wrong, 0) << "first difference " << firstWrong << " frames after the start: heard frame "
                            << (firstWrong >= 0 ? decode(got[size_t(first + firstWrong)]) : 0) << ", expected "
                            << (firstWrong >= 0 ? expected[size_t(firstWrong)] : 0);

        if (stops) {
            // sox reads the capture as written: sound up to the stop frame,
            // nothing after it on any channel.
            const QString before = dir.filePath(QStringLiteral("%1-before.wav").arg(&c - cases.data()));
            const QString after = dir.filePath(QStringLiteral("%1-after.wav").arg(&c - cases.data()));
            // The two files split at the stop: this one holds stopIndex frames, the next starts on
            // the first frame that must be silent.
            ASSERT_TRUE(capture.writeWave(before, kRate, first, stopIndex));
            ASSERT_TRUE(capture.writeWave(after, kRate, first + stopIndex));
            // The quietest stopping case ends just before frame 26400, at about 0.2, far above
            // this limit.
            EXPECT_GT(soxStat(before, 0, QStringLiteral("Maximum amplitude")), 0.01);
            EXPECT_EQ(soxStat(after, 0, QStringLiteral("Maximum amplitude")), 0.0);
        }
        document->close();
    }
    AudioHardware::configureNullDevice(device, {});
    // Reported after the loop, as skipping returns from the test and would leave the remaining
    // cases unplayed.
    if (!late.isEmpty())
        GTEST_SKIP() << "a hinge fell behind while playing: " << late.join(QStringLiteral(", ")).toStdString();
}
