// What users deliver is what they heard: a document's layers played on the
// null device equal, from the conductor's start plus the hinge delay, the
// float render of the same range sample for sample.

#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/KeyedArchive.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/document/Document.h"
#include "project/document/Effect.h"
#include "project/document/MasterLayer.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/Stream.h"
#include "project/jobs/RenderOperation.h"
#include "project/processors/InvertPhaseAudioProcessor.h"
#include "tests/project/document/PlaybackCapture.h"
#include "tests/project/transport/TransportTestSupport.h"

#include "RenderTestSupport.h"

#include <gtest/gtest.h>

using namespace RenderTest;

namespace {

// The initialiser is what matters here: it runs at start-up, before a test in this file touches a
// device.
const bool s_nullDevices = useNullDevicesOnly();

constexpr double kRate = 48000;
constexpr uint32_t kBlock = 256;

}  // namespace

// The layers are played while a capture records the device, then the same half second is rendered
// and the two are compared by index. Captured frame first + delay + k is held against rendered[2k
// + c], the render being interleaved stereo.
TEST(RenderPlayback, TheRenderIsWhatThePlaybackPlayed)
{
    PlaybackDefaults::registerDefaults();
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration config;
    config.bufferFrames = kBlock;
    ASSERT_EQ(AudioHardware::configureNullDevice(device, config), 0);
    ASSERT_TRUE(settleDeviceEvents(device));

    Package package;
    auto document = Document::document();
    document->setFileURL(QUrl::fromLocalFile(package.packagePath()));
    auto stream = std::dynamic_pointer_cast<Stream>(document->stream());
    ASSERT_TRUE(stream);
    const auto controller = document->assetController();
    ASSERT_TRUE(controller);
    package.document->controller = controller;
    // The layers are made in the fixture's workspace, then moved into the
    // document's.
    package.workspace->setDocument(document);
    const double seconds = 1.0;
    struct Spec {
        const char* type;
        bool enabled;
        double rate;
        std::vector<Signal> channels;
        QList<QVariantList> outputs;
    };
    // One layer is at 44100, so rate conversion takes part in the comparison. The disabled layer
    // is the loudest and goes to both outputs, so it would show at once if just one of playing and
    // rendering left it out.
    const std::vector<Spec> specs = {
        {"add", true, 44100, {sine(440, 0.5f), sine(330, 0.25f)}, {{0}, {1}}},
        {"subtract", true, 48000, {sine(550, 0.2f)}, {{1}}},
        {"ring", true, 48000, {sine(3, 0.9f), sine(7, 0.8f)}, {{0}, {1}}},
        {"add", false, 48000, {sine(1000, 0.9f)}, {{0, 1}}},
    };
    QList<LayerPtr> layers;
    for (const Spec& spec : specs)
        layers.append(package.addLayer(spec.channels, spec.rate, seconds, spec.outputs));
    package.workspace->removeLayersAtIndexes(IndexSet(IndexSet::Range{0, layers.size()}));
    const WorkspacePtr workspace = document->currentWorkspace();
    workspace->insertLayers(layers, IndexSet(IndexSet::Range{0, layers.size()}));
    for (size_t i = 0; i < specs.size(); ++i) {
        layers[qsizetype(i)]->setLayeringType(QString::fromLatin1(specs[i].type));
        layers[qsizetype(i)]->setEnabled(specs[i].enabled);
    }
    // Its copy in the render does what it does.
    auto effect = Effect::effect();
    effect->setProcessor(QBLAudioProcessor::create<InvertPhaseAudioProcessor>());
    workspace->masterLayer()->insertEffects({effect}, IndexSet(0));
    QCoreApplication::processEvents();
    ASSERT_TRUE(waitUntil([&] { return stream->isInitialized(); }));

    // 4800 frames are 0.1 s at 48000, and 24000 more end the range at 0.6 s, well inside the
    // one-second layers.
    const int64_t start = 4800;
    const int64_t played = int64_t(0.5 * kRate);
    PlaybackCapture capture(device, stream->conductor(), int64_t(3 * kRate));
    // The counters are read before playing because only a change during this run matters, not
    // their values.
    std::vector<uint64_t> late;
    for (const auto& layer : layers)
        late.push_back(layer->hingeProcessor()->lateBlocks());
    stream->setLocation(double(start) / kRate);
    stream->playWithInstructions(PlaybackInstructions());
    ASSERT_TRUE(waitUntil([&] { return capture.frameOfConductorStart(start) >= 0; }));
    const int64_t first = capture.frameOfConductorStart(start);
    const int64_t delay = int64_t(layers[0]->hingeProcessor()->delay());
    // An EXPECT, so that a timeout still goes on to stop the playback and the capture.
    EXPECT_TRUE(capture.waitForFrames(first + delay + played));
    stream->stopPlayback();
    capture.stop();
    for (qsizetype i = 0; i < layers.size(); ++i)
        if (layers[i]->hingeProcessor()->lateBlocks() != late[size_t(i)]) {
            // GTEST_SKIP returns from the test, so the document and the device have to be put back
            // before it.
            document->close();
            AudioHardware::configureNullDevice(device, {});
            GTEST_SKIP() << "a hinge fell behind while playing";
        }

    // The playing layers' converter: the built-in one at its own settings.
    auto job = std::make_shared<RenderOperation>();
    // 32-bit float at the device's rate keeps quantising and a further rate change out of the
    // result. Start and end are in seconds: 0.1 and 0.6.
    job->prepare(workspace, {{"format", "WAVE File"}, {"encoding", "lpcm"}, {"sampleRate", kRate}, {"bitDepth", 32},
                             {"isFloatingPoint", true}, {"converter", "Apple"},
                             {"start", double(start) / kRate}, {"end", double(start + played) / kRate}});
    job->start();
    drainMainThread();
    ASSERT_FALSE(job->error()) << qPrintable(job->error()->localizedDescription());
    const auto rendered = waveFloats(job->resultURLs().value(0).toLocalFile());
    // Two channels of 24000 frames make 48000 floats.
    ASSERT_EQ(rendered.size(), size_t(2 * played));
    for (uint32_t c = 0; c < 2; ++c) {
        const std::vector<float> got = capture.channel(c);
        // Guards the indexing below, whose last frame is first + delay + played - 1.
        ASSERT_GE(int64_t(got.size()), first + delay + played);
        // Differences are counted and the first is kept, so a mismatch gives one message instead
        // of up to 24000.
        int64_t wrong = 0, firstWrong = -1;
        float peak = 0;
        for (int64_t k = 0; k < played; ++k) {
            const float expected = rendered[size_t(2 * k + c)];
            peak = std::max(peak, std::abs(expected));
            // Exact equality of floats, with no tolerance.
            if (got[size_t(first + delay + k)] != expected) {
                if (firstWrong < 0)
                    firstWrong = k;
                ++wrong;
            }
        }
        // Two silent signals would match as well, so the channel must also have been audible.
        EXPECT_GT(peak, 0.05f) << "channel " << c;
        EXPECT_EQ(wrong, 0) << "channel " << c << ", first difference at " << firstWrong;
    }
    // The default configuration goes back, since the device outlives this test.
    document->close();
    AudioHardware::configureNullDevice(device, {});
}
