// For the thread sanitizer: the destination bar redraws while three layers
// play on the null device and an import finishes on a job thread; the
// imported asset then joins the destination workspace and is drawn too, and
// a selection drag scrolls the bar while it all plays.

#include "platform/audiodevice/AudioHardware.h"
#include "project/bars/DestinationBar.h"
#include "project/bars/DestinationLayers.h"
#include "project/document/Asset.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/PlaybackInstructions.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/jobs/ImportOperation.h"
#include "project/window/ContentArea.h"
#include "tests/project/transport/TransportTestSupport.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/UiTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <atomic>

// The files the other test file's environment made with sox before any
// thread started.
QString destinationTestFile(const QString& name);

TEST(DestinationThreads, RedrawsWhileThreeLayersPlayAndAnImportFinishes)
{
    useNullDevicesOnly();
    PlaybackDefaults::registerDefaults();
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration config;
    config.bufferFrames = 128;
    config.callbackFrames = {128, 64, 200};
    ASSERT_EQ(AudioHardware::configureNullDevice(device, config), 0);
    ASSERT_TRUE(settleDeviceEvents(device));
    std::atomic<int> cycles{0};
    AudioHardware::setNullDeviceHooks(device, {}, [&](AudioBufferList*, const AudioBufferList*, const AudioTimeStamp&) {
        cycles.fetch_add(1, std::memory_order_relaxed);
    });
    // Also when an assertion ends the test early: the device's thread must
    // not count into this frame once it is gone.
    const auto unhook = qScopeGuard([device] {
        AudioHardware::setNullDeviceHooks(device, {}, {});
        AudioHardware::configureNullDevice(device, {});
    });
    ASSERT_TRUE(std::make_shared<ImportOperation>());
    {
        WindowFixture f(false);
        auto* bar = dynamic_cast<DestinationBar*>(f.window->contentArea()->barForClassName("DestinationBar"));
        ASSERT_TRUE(bar);
        const auto settled = [&](qsizetype count) {
            if (f.document->countOfAssets() < count)
                return false;
            for (qsizetype i = 0; i < f.document->countOfAssets(); ++i)
                if (f.document->objectInAssetsAtIndex(i)->operation())
                    return false;
            return true;
        };
        f.document->importItems({QUrl::fromLocalFile(destinationTestFile("stereo.wav")),
                                  QUrl::fromLocalFile(destinationTestFile("mono.wav"))},
                                 {});
        ASSERT_TRUE(waitUntil([&] { return settled(2); }, 60000));
        const auto workspace = f.document->currentWorkspace();
        for (const qsizetype asset : {0, 1, 0}) {
            auto layer = Layer::layer();
            workspace->insertLayers({layer}, IndexSet(workspace->countOfLayers()));
            // Twenty seconds of playing.
            for (int at = 0; at < 20; at += 2)
                layer->addAsset(f.document->objectInAssetsAtIndex(asset), at);
        }
        f.document->setDestinationLayer(workspace->layers().first());
        // Zoomed out to the summaries: a redraw reads no samples.
        workspace->setWaveformDisplayLength(16);
        bar->waveformView()->resize(530, 250);

        const auto stream = std::dynamic_pointer_cast<Stream>(f.document->stream());
        ASSERT_TRUE(stream);
        ASSERT_TRUE(waitUntil([&] { return stream->isInitialized(); })) << "the stream is not assembled";
        stream->playWithInstructions(PlaybackInstructions());
        ASSERT_TRUE(stream->isPlaying());

        DestinationWaveformView& view = *bar->waveformView();
        // Each round moves the view, redraws and waits for the device to
        // render, so the threads overlap however slow the machine.
        int round = 0;
        const auto redraw = [&] {
            const int seen = cycles.load();
            workspace->setWaveformDisplayLocation(0.05 * (round++ % 50));
            view.commit();
            (void)view.grab();
            // The import ends through the event loop: a grab slower than a
            // device cycle would otherwise leave the wait nothing to run.
            QCoreApplication::processEvents();
            EXPECT_TRUE(waitUntil([&] { return cycles.load() > seen; }));
        };
        f.document->importItems({QUrl::fromLocalFile(destinationTestFile("third.wav"))}, {});
        QElapsedTimer clock;
        clock.start();
        while ((!settled(3) || round < 20) && clock.elapsed() < 120000)
            redraw();
        ASSERT_TRUE(settled(3)) << "assets: " << f.document->countOfAssets();
        auto layer = Layer::layer();
        workspace->insertLayers({layer}, IndexSet(3));
        layer->addAsset(f.document->objectInAssetsAtIndex(2), 0);
        // New layers of the destination workspace join at the next change
        // of destination.
        f.document->setDestinationLayer(layer);
        for (int n = 0; n < 20; ++n)
            redraw();
        EXPECT_EQ(bar->waveformLayers().size(), 4u);

        // A selection drag held past the end scrolls while the layers play;
        // the release snaps to a zero crossing of the destination's audio.
        {
            FakeClock fake;
            bar->setSnap("soft");
            bar->addSnapIdentifiersObject("zeroCross");
            workspace->setWaveformDisplayLocation(0);
            view.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, QPointF(100, 100)));
            // Past the view's right edge whatever width the window's layout
            // has given it by now.
            const double past = view.width() + 100.0;
            MouseEvent drag = mouseEvent(MouseEvent::Type::LeftMouseDragged, QPointF(past, 100));
            drag.deltaX = past - 100;
            view.dispatchMouseEvent(drag);
            for (int n = 0; n < 10; ++n) {
                const int seen = cycles.load();
                fake.advance(0.05);
                view.commit();
                (void)view.grab();
                EXPECT_TRUE(waitUntil([&] { return cycles.load() > seen; }));
            }
            // The held drag scrolls on a timer of its own: the rounds above
            // may all end before it first fires on a quick machine.
            EXPECT_TRUE(waitUntil([&] { return workspace->waveformDisplayLocation() > 0; }));
            view.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, QPointF(past, 100)));
            EXPECT_GT(workspace->waveformDisplayLocation(), 0);
            EXPECT_GT(workspace->selectionRange().length, 0);
            EXPECT_FALSE(view.isTracking());
        }
        stream->stopPlayback();
    }
}
