// For the thread sanitizer: the edit commands change the lanes, labels and
// effects while the document plays them on the null device, and undo puts
// them back, each round waiting for the device to render.

#include "platform/audiodevice/AudioHardware.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/PlaybackInstructions.h"
#include "project/document/Shape.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/window/ContentArea.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/project/transport/TransportTestSupport.h"
#include "tests/project/window/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

// Plays a two-lane layer of generated sine on one thread while this thread edits it, so that the
// sanitizer sees both touch the same model. A hook on the device counts its callbacks in an
// atomic, the one thing the test itself shares between the threads. Set-up runs in a fixed order:
// device, window, asset, layer, then the stream, which has to be assembled before it can play.
// Eight commands then run three times over, and the final counts show that the undos left the
// layer as it began.
TEST(WaveformEditThreads, CommandsAndUndoWhileTheLayersPlay)
{
    useNullDevicesOnly();
    PlaybackDefaults::registerDefaults();
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration config;
    config.bufferFrames = 128;
    // Callback sizes equal to, below and above the 128-frame buffer, so callbacks and buffers do
    // not stay aligned.
    config.callbackFrames = {128, 64, 200};
    ASSERT_EQ(AudioHardware::configureNullDevice(device, config), 0);
    ASSERT_TRUE(settleDeviceEvents(device));
    std::atomic<int> cycles{0};
    AudioHardware::setNullDeviceHooks(device, {}, [&](AudioBufferList*, const AudioBufferList*, const AudioTimeStamp&) {
        // Relaxed order is enough for a bare count, and it adds no synchronisation between the
        // threads that could hide a race.
        cycles.fetch_add(1, std::memory_order_relaxed);
    });
    {
        WindowFixture f(false);
        auto* bar = dynamic_cast<WaveformBar*>(f.window->contentArea()->barForClassName("WaveformBar"));
        ASSERT_TRUE(bar);
        const auto workspace = f.document->currentWorkspace();
        const auto assets = std::make_shared<QBLAudioArrangementAssetController>();
        std::vector<float> samples(48000 * 4);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(i) / 48000));
        QString key;
        assets->addAssetData(QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float))),
                             48000, &key);
        auto layer = DocumentTest::makeLayer(2);
        layer->arrangement()->setAssetController(assets);
        for (int c = 0; c < 2; ++c) {
            auto edit = DocumentTest::makeEdit(0, 4);
            // Both lanes play the same asset through one key; the edit's 4 seconds match its
            // 192000 samples at 48 kHz.
            edit->setAssetKey(key);
            layer->objectInChannelsAtIndex(c)->insertEdits({edit}, IndexSet(0));
        }
        workspace->insertLayers({layer}, IndexSet(0));
        workspace->setCurrentLayer(layer);

        const auto stream = std::dynamic_pointer_cast<Stream>(f.document->stream());
        ASSERT_TRUE(stream);
        ASSERT_TRUE(waitUntil([&] { return stream->isInitialized(); })) << "the stream is not assembled";
        stream->playWithInstructions(PlaybackInstructions());
        ASSERT_TRUE(stream->isPlaying());

        auto shape = Shape::shape();
        shape->setTitle("Fade");
        struct Step {
            const char* action;
            _NSDoubleRange selection;
        };
        // Ranges are start and length in seconds, all inside the 4-second edit; a length of 0
        // marks a point. copy: comes before paste: so that there is something to paste.
        const Step steps[] = {{"delete:", {1, 0.5}}, {"remove:", {0.5, 0.25}}, {"splice:", {2, 0}},
                              {"copy:", {0, 1}},     {"paste:", {1.5, 0}},     {"cropInPlace:", {1, 2}},
                              {"addShape:", {1, 1}}, {"crop:", {0.5, 1}}};
        const auto render = [&] {
            const int seen = cycles.load();
            // Waits for two more callbacks, since the first may have begun before the edit: from
            // 10 it goes on at 12.
            EXPECT_TRUE(waitUntil([&] { return cycles.load() > seen + 1; }));
        };
        for (int round = 0; round < 3; ++round)
            for (const Step& step : steps) {
                workspace->setSelectionRange(step.selection);
                bar->performAction(step.action, {nullptr, nullptr, 0, QVariant::fromValue(static_cast<QObject*>(shape.get()))});
                DocumentTest::endTurn();
                render();
                // copy: leaves the layer as it was, so an undo after it could take back an earlier
                // action instead.
                if (workspace->undoManager()->canUndo() && QLatin1String(step.action) != QLatin1String("copy:")) {
                    workspace->undoManager()->undo();
                    render();
                }
            }
        // A splice left in place would make this more than 1.
        EXPECT_EQ(layer->objectInChannelsAtIndex(0)->countOfEdits(), 1);
        EXPECT_EQ(layer->countOfEffects(), 0);
        EXPECT_TRUE(stream->isPlaying());
        stream->stopPlayback();
    }
    // The hook refers to the local counter, so it comes off while that still exists.
    AudioHardware::setNullDeviceHooks(device, {}, {});
    AudioHardware::configureNullDevice(device, {});
}
