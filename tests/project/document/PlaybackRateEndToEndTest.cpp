// Layers of 44.1 kHz samples played on a 48 kHz null device: what the device
// gets, aligned by the conductor's start frame and the hinge delay, is sample
// for sample what an offline graph of copies of the layers renders from the
// same start, whatever the device's block sizes, however often playback
// starts there, and after the device has changed its rate while playing.

#include "DocumentTestSupport.h"

#include "platform/audiodevice/AudioHardware.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/document/Document.h"
#include "project/document/Effect.h"
#include "project/document/MasterLayer.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/Stream.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "tests/project/document/OfflinePlayback.h"
#include "tests/project/document/PlaybackCapture.h"
#include "tests/project/transport/TransportTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace DocumentTest;
using namespace OfflinePlayback;

namespace {

constexpr double kAssetRate = 44100;
constexpr float kMasterScalar = 0.5f;

// Bus order is layer order: add, then subtract from it, then ring it; the
// disabled layer would add a loud tone. Noise reaches up to the band edge,
// where a converter's filter differs most from a plain delay.
const std::vector<LayerSpec> kLayers = {
    {"add", true, {{"sine", "440", "vol", "0.5"}, {"whitenoise", "vol", "0.25"}}, {{0}, {1}}},
    {"subtract", true, {{"sine", "5000", "vol", "0.2"}}, {{1}}},
    {"ring", true, {{"sine", "3", "vol", "0.9"}, {"sine", "7", "vol", "0.8"}}, {{0}, {1}}},
    {"add", false, {{"sine", "1000", "vol", "0.9"}}, {{0, 1}}},
};

// Frames [from, from + count) of the captured channels.
Channels slice(const PlaybackCapture& capture, int64_t from, int64_t count)
{
    Channels out(2);
    for (uint32_t c = 0; c < 2; ++c) {
        const std::vector<float> all = capture.channel(c);
        if (from < 0 || from + count > int64_t(all.size()))
            return {};
        out[c].assign(all.begin() + from, all.begin() + from + count);
    }
    return out;
}

// Empty when equal, else where and how much the first channel that differs
// does so.
std::string difference(const Channels& got, const Channels& expected)
{
    if (got.size() != expected.size())
        return "nothing captured";
    for (size_t c = 0; c < got.size(); ++c) {
        if (got[c].size() != expected[c].size())
            return "channel " + std::to_string(c) + " is short";
        size_t wrong = 0, first = 0, last = 0;
        for (size_t k = 0; k < got[c].size(); ++k)
            if (got[c][k] != expected[c][k]) {
                first = wrong++ ? first : k;
                last = k;
            }
        if (wrong)
            return "channel " + std::to_string(c) + ": " + std::to_string(wrong) + " of " + std::to_string(got[c].size())
                + " frames differ, from " + std::to_string(first) + " (" + std::to_string(got[c][first]) + " for "
                + std::to_string(expected[c][first]) + ") to " + std::to_string(last);
    }
    return {};
}

float peak(const Channels& channels)
{
    float p = 0;
    for (const auto& channel : channels)
        for (const float v : channel)
            p = std::max(p, std::abs(v));
    return p;
}

class PlaybackRateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the thread sanitizer ends a process that starts threads after spawning a child (sox)";
#endif
        useNullDevicesOnly();
        PlaybackDefaults::registerDefaults();
        device = AudioHardware::nullOutputDevice();
    }

    void TearDown() override
    {
        closeDocument();
        AudioHardware::configureNullDevice(device, {});
        endTurn();
    }

    void closeDocument()
    {
        if (document)
            document->close();
        document.reset();
        stream.reset();
        layers.clear();
        endTurn();
    }

    void configure(double rate, uint32_t bufferFrames, std::vector<uint32_t> callbackFrames = {})
    {
        AudioHardware::NullDeviceConfiguration config;
        config.sampleRate = rate;
        config.bufferFrames = bufferFrames;
        config.callbackFrames = std::move(callbackFrames);
        ASSERT_EQ(AudioHardware::configureNullDevice(device, config), 0);
        ASSERT_TRUE(settleDeviceEvents(device));
    }

    // The document of kLayers with a master fader, its graph running.
    void makeDocument(double seconds)
    {
        document = Document::document();
        stream = std::dynamic_pointer_cast<Stream>(document->stream());
        ASSERT_TRUE(stream) << "no playback stream";
        const WorkspacePtr workspace = document->currentWorkspace();
        for (const auto& spec : kLayers) {
            auto layer = makePlayingLayer(spec, *controller, &dir, kAssetRate, seconds);
            layer->arrangement()->setAssetController(controller);
            layers.append(layer);
        }
        workspace->insertLayers(layers, IndexSet(IndexSet::Range{0, layers.size()}));
        for (size_t i = 0; i < kLayers.size(); ++i) {
            layers[qsizetype(i)]->setLayeringType(QString::fromLatin1(kLayers[i].type));
            layers[qsizetype(i)]->setEnabled(kLayers[i].enabled);
        }
        auto fader = QBLAudioProcessor::create<QBLFaderAudioProcessor>();
        fader->setScalar(kMasterScalar);
        auto effect = Effect::effect();
        effect->setProcessor(fader);
        workspace->masterLayer()->insertEffects({effect}, IndexSet(0));
        endTurn();
        ASSERT_TRUE(waitUntil([&] { return stream->isInitialized(); })) << "the stream is not assembled";
    }

    std::vector<uint64_t> lateBlocks() const
    {
        std::vector<uint64_t> late;
        for (const auto& layer : layers)
            late.push_back(layer->hingeProcessor()->lateBlocks());
        return late;
    }

    int64_t hingeDelay() const { return int64_t(layers[0]->hingeProcessor()->delay()); }

    // Plays `frames` from device frame `start` with `instructions`; what
    // sounded of them, aligned by the conductor and the hinge. Nothing when
    // a hinge fell behind (a loaded machine): then there is nothing exact to
    // compare.
    std::optional<Channels> play(int64_t start, int64_t frames, double rate,
                                 const PlaybackInstructions& instructions = PlaybackInstructions())
    {
        return playAndListen(start, frames, 0, rate, instructions);
    }

    // Like play, with `after` frames more heard past the played ones.
    std::optional<Channels> playAndListen(int64_t start, int64_t frames, int64_t after, double rate,
                                          const PlaybackInstructions& instructions)
    {
        PlaybackCapture capture(device, stream->conductor(), int64_t(4 * rate));
        const auto late = lateBlocks();
        stream->setLocation(double(start) / rate);
        stream->playWithInstructions(instructions);
        EXPECT_TRUE(waitUntil([&] { return capture.frameOfConductorStart(start) >= 0; }));
        const int64_t first = capture.frameOfConductorStart(start);
        EXPECT_TRUE(capture.waitForFrames(first + hingeDelay() + frames + after));
        stream->stopPlayback();
        capture.stop();
        if (lateBlocks() != late)
            return std::nullopt;
        return slice(capture, first + hingeDelay(), frames + after);
    }

    AudioObjectID device = 0;
    QTemporaryDir dir;
    std::shared_ptr<QBLAudioArrangementAssetController> controller
        = std::make_shared<QBLAudioArrangementAssetController>();
    DocumentPtr document;
    std::shared_ptr<Stream> stream;
    QList<LayerPtr> layers;
};

}  // namespace

// Each device set-up plays the same start twice; the offline render pulls
// blocks of its own size, so neither side's blocks can matter.
TEST_F(PlaybackRateEndToEnd, ResampledLayersPlayWhatAnOfflineRenderGivesAtAnyBlockSize)
{
    const struct {
        uint32_t bufferFrames;
        std::vector<uint32_t> callbackFrames;
        double start;  // seconds
    } cases[] = {
        {256, {}, 0.37},
        {512, {512, 61, 300, 7}, 0.1},
    };
    const double rate = 48000;
    const int64_t played = int64_t(0.4 * rate);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bufferFrames << " frames, from " << c.start << " s");
        closeDocument();
        configure(rate, c.bufferFrames, c.callbackFrames);
        makeDocument(1.0);
        if (HasFatalFailure())
            return;
        const int64_t start = std::llround(c.start * rate);
        const Channels expected = renderOffline(layers, controller, kMasterScalar, rate, 160, start, played);
        EXPECT_GT(peak(expected), 0.05f) << "the offline render is silent";
        for (int round = 0; round < 2; ++round) {
            const auto got = play(start, played, rate);
            if (!got)
                GTEST_SKIP() << "a hinge fell behind while playing";
            EXPECT_EQ(difference(*got, expected), "") << "start " << round + 1;
        }
    }
}

// A landmark stops the conductor in the middle of a device block: the layers
// end on that frame, silent after it (a resampler holds input it read ahead),
// and playing on from there sounds as a start there does offline.
TEST_F(PlaybackRateEndToEnd, PlayingOnFromAStopInsideABlock)
{
    const double rate = 48000;
    configure(rate, 256);
    makeDocument(1.0);
    if (HasFatalFailure())
        return;
    const int64_t start = 4800;
    const int64_t stop = start + 10 * 256 + 77;
    PlaybackInstructions stopping;
    stopping.setStopLocation(double(stop) / rate);
    stopping.setStopAtStopLocation(true);
    // Past the stop: the hinge's delay and a few blocks more.
    const int64_t past = hingeDelay() + 8 * 256;
    auto before = playAndListen(start, stop - start, past, rate, stopping);
    if (!before)
        GTEST_SKIP() << "a hinge fell behind while playing";
    ASSERT_TRUE(waitUntil([&] { return !stream->isPlaying(); }));
    Channels silence(2);
    for (size_t c = 0; c < before->size(); ++c) {
        auto& channel = (*before)[c];
        silence[c].assign(channel.end() - past, channel.end());
        channel.resize(channel.size() - size_t(past));
    }
    EXPECT_EQ(difference(*before, renderOffline(layers, controller, kMasterScalar, rate, 256, start, stop - start)), "");
    EXPECT_EQ(difference(silence, Channels(2, std::vector<float>(size_t(past), 0.0f))), "") << "sound after the stop";

    const int64_t played = int64_t(0.2 * rate);
    const auto after = play(stop, played, rate);
    if (!after)
        GTEST_SKIP() << "a hinge fell behind while playing";
    EXPECT_EQ(difference(*after, renderOffline(layers, controller, kMasterScalar, rate, 256, stop, played)), "");
}

// The device goes from 48 to 96 kHz while playing: the stream restarts, the
// conductor keeps its place in seconds, and from the restart on the layers
// sound as an offline render at the new rate from there.
TEST_F(PlaybackRateEndToEnd, TheDeviceChangesItsRateWhilePlaying)
{
    configure(48000, 256);
    makeDocument(2.0);
    if (HasFatalFailure())
        return;
    const double newRate = 96000;
    PlaybackCapture capture(device, stream->conductor(), int64_t(6 * newRate));
    stream->setLocation(0.1);
    stream->playWithInstructions(PlaybackInstructions());
    ASSERT_TRUE(waitUntil([&] { return capture.frameOfConductorStart(4800 + 4800) >= 0; }));
    const size_t cyclesBefore = capture.cycles().size();
    ASSERT_EQ(AudioHardware::setNominalSampleRate(device, newRate), 0);
    // The restart's first cycle is where the conductor's frames jump to the
    // new rate's scale; the hook read the frame either before or after the
    // re-initialization in that cycle, so the resume frame is one of two.
    int64_t resumeFrame[2] = {-1, -1};
    size_t restartCycle = 0;
    const auto findRestart = [&] {
        const auto cycles = capture.cycles();
        for (size_t i = std::max<size_t>(cyclesBefore, 1); i < cycles.size(); ++i) {
            const int64_t frames = cycles[i].end - cycles[i - 1].end;
            if (cycles[i].conductorFrame - cycles[i - 1].conductorFrame > 2 * frames) {
                resumeFrame[0] = cycles[i].conductorFrame - frames;
                resumeFrame[1] = cycles[i].conductorFrame;
                restartCycle = i;
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(waitUntil(findRestart)) << "no restart seen";
    // Blocks the hinges missed before (the restart set them up anew) are
    // heard before the comparison begins; those from here on are counted.
    // The comparison begins past both candidates and past what the
    // conductor may have rendered by the time the count was read, however
    // slowly this thread got here, and past the first blocks after the
    // restart, where a realtime level ramp may still be settling.
    const auto late = lateBlocks();
    const int64_t played = int64_t(0.3 * newRate);
    const int64_t from = std::max(resumeFrame[1], capture.cycles().back().conductorFrame) + 4096;
    ASSERT_TRUE(waitUntil([&] { return capture.frameOfConductorStart(from) >= 0; }));
    const int64_t first = capture.frameOfConductorStart(from);
    ASSERT_TRUE(capture.waitForFrames(first + hingeDelay() + played));
    stream->stopPlayback();
    capture.stop();
    if (lateBlocks() != late)
        GTEST_SKIP() << "a hinge fell behind while playing";
    // A second restart (the device settling) would move the conductor again.
    {
        const auto cycles = capture.cycles();
        for (size_t i = restartCycle + 1; i < cycles.size() && cycles[i - 1].end < first + hingeDelay() + played; ++i)
            if (cycles[i].conductorFrame - cycles[i - 1].conductorFrame != cycles[i].end - cycles[i - 1].end)
                GTEST_SKIP() << "the conductor jumped again after the restart";
    }
    const Channels got = slice(capture, first + hingeDelay(), played);
    EXPECT_GT(peak(got), 0.05f);
    std::string differences;
    for (const int64_t resume : resumeFrame) {
        Channels expected = renderOffline(layers, controller, kMasterScalar, newRate, 256, resume, from - resume + played);
        for (auto& channel : expected)
            channel.erase(channel.begin(), channel.begin() + (from - resume));
        const std::string d = difference(got, expected);
        if (d.empty())
            return;
        differences += "from " + std::to_string(resume) + ": " + d + "; ";
    }
    ADD_FAILURE() << differences;
}
