// For the thread sanitizer: the bar redraws its waveforms while the document
// plays on the null device and an import on a job thread registers an asset
// with the controller the playing layers read from; the imported layer is
// then drawn and played too.

#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/OperationQueue.h"
#include "project/document/Arrangement.h"
#include "project/document/Automation.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/PlaybackInstructions.h"
#include "project/document/Shape.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/jobs/ImportOperation.h"
#include "project/waveform/WaveformAutomationLayers.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformEditLayers.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/ContentArea.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/project/jobs/JobsTestSupport.h"
#include "tests/project/transport/TransportTestSupport.h"
#include "tests/project/window/WindowTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cmath>

namespace {

// Half-amplitude sine at a fixed rate of 48000 samples per second, so frames / 48000 is its length
// in seconds: 96000 frames last two seconds. The test bodies pass the raw floats to the asset
// controller, or two of these vectors to writeWave.
std::vector<float> sine(double frequency, int frames)
{
    std::vector<float> samples(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        samples[std::size_t(i)] = 0.5f * float(std::sin(2 * M_PI * frequency * i / 48000));
    return samples;
}

// A 16-bit stereo WAV file written here: the thread sanitizer ends a process
// that starts threads after it spawned a child, so no sox.
bool writeWave(const QString& path, const std::vector<float>& left, const std::vector<float>& right)
{
    // The whole file is built in memory first, so that one write and one size comparison decide
    // success.
    QByteArray bytes;
    // RIFF numbers are little-endian, and shifting from the low byte up gives that order on any
    // host: 48000 (0xBB80) goes out as 80 BB 00 00.
    const auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) bytes.append(char(v >> (8 * i))); };
    const auto u16 = [&](uint16_t v) { bytes.append(char(v)), bytes.append(char(v >> 8)); };
    // The left channel sets the length; right must hold at least as many samples, since the loop
    // below indexes both with the same i.
    const auto frames = uint32_t(left.size());
    bytes.append("RIFF");
    // The RIFF size counts what follows this field: 4 bytes for WAVE, 24 for the fmt chunk and 8
    // for the data header make 36, plus 4 bytes per stereo frame. For 96000 frames that is 384036.
    u32(36 + frames * 4);
    bytes.append("WAVEfmt ");
    // The fmt chunk: 16 bytes long, format 1 for PCM, two channels, the sample rate, 192000 bytes
    // per second, 4 bytes per frame and 16 bits per sample. The byte rate and the frame size must
    // change together with the channel count or sample width.
    u32(16), u16(1), u16(2), u32(48000), u32(48000 * 4), u16(4), u16(16);
    bytes.append("data");
    u32(frames * 4);
    // Samples are interleaved left then right, as WAV requires. Input has to stay within -1 to 1
    // to fit 16 bits; the sines peak at 0.5, about 16384 after rounding.
    for (uint32_t i = 0; i < frames; ++i)
        for (const float s : {left[i], right[i]})
            u16(uint16_t(int16_t(std::lround(s * 32767))));
    QFile file(path);
    // A short write counts as failure. The file is closed when the local QFile goes out of scope,
    // so the import opens it only after this function has finished with it.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Plays on past the end of the content, so a round of a slow run never
// finds playback stopped there and the device settled.
void playPastTheEnd(Stream& stream)
{
    auto instructions = PlaybackInstructions::instructions();
    instructions.setStopAtEndContent(false);
    stream.playWithInstructions(instructions);
}

}  // namespace

// Three activities overlap: this thread redraws, the null device calls for audio, and the queue
// runs the import. The device is configured before the window and its document exist, and the
// inner scope destroys those before the hooks are cleared.
TEST(WaveformThreads, RedrawsWhilePlayingAndAnImportRegistersAnAsset)
{
    useNullDevicesOnly();
    PlaybackDefaults::registerDefaults();
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration config;
    config.bufferFrames = 128;
    // The sizes deliberately differ from one another, with one below and one above the 128 frames
    // of the buffer.
    config.callbackFrames = {128, 64, 200};
    ASSERT_EQ(AudioHardware::configureNullDevice(device, config), 0);
    ASSERT_TRUE(settleDeviceEvents(device));
    // Counts device callbacks and is polled by this thread, so it must be atomic. The relaxed add
    // publishes no other data and sets up no ordering between the threads, so the counter itself
    // does not hide a race from the sanitizer. It is declared outside the inner scope because the
    // hook refers to it until the hooks are cleared.
    std::atomic<int> cycles{0};
    AudioHardware::setNullDeviceHooks(device, {}, [&](AudioBufferList*, const AudioBufferList*, const AudioTimeStamp&) {
        cycles.fetch_add(1, std::memory_order_relaxed);
    });

    // Declared before the window so that it outlives it. Its controller is shared by the layers
    // and the import job, which is the sharing under test.
    JobsTest::AssetFolder folder;
    const QString wave = folder.path("import.wav");
    // Two seconds of stereo with a different pitch in each channel, so the two channels hold
    // different audio.
    ASSERT_TRUE(writeWave(wave, sine(330, 96000), sine(550, 96000)));
    {
        WindowFixture f(false);
        // The window keeps ownership of the bar, so this pointer is good only while the fixture
        // lives. The cast gives null if the bar found is of another type, which the assertion
        // catches.
        auto* bar = dynamic_cast<WaveformBar*>(f.window->contentArea()->barForClassName("WaveformBar"));
        ASSERT_TRUE(bar);
        const auto workspace = f.document->currentWorkspace();
        // Two layers playing a sine from memory.
        constexpr int Seconds = 4;
        // The first layer gets 220 Hz and the second 440 Hz. Each holds 192000 floats, enough to
        // fill its four-second edit.
        for (int n = 0; n < 2; ++n) {
            auto layer = DocumentTest::makeLayer(1);
            layer->arrangement()->setAssetController(folder.controller);
            const std::vector<float> samples = sine(220 * (n + 1), 48000 * Seconds);
            QString key;
            // QByteArray copies the bytes it is given here, so the local vector may go at the end
            // of each pass. The controller hands back the key through the last argument, and the
            // edit refers to the audio by that key.
            folder.controller->addAssetData(
                QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float))),
                48000, &key);
            auto edit = DocumentTest::makeEdit(0, Seconds);
            edit->setAssetKey(key);
            layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
            workspace->insertLayers({layer}, IndexSet(qsizetype(n)));
        }
        workspace->setCurrentLayer(workspace->layers().first());
        // The display shows half of the four seconds, which leaves room for redraw to move it
        // without running off the edits.
        workspace->setWaveformDisplayLength(2);

        const auto stream = std::dynamic_pointer_cast<Stream>(f.document->stream());
        ASSERT_TRUE(stream);
        // Playback is started only once the stream reports itself ready; the wait lets that happen
        // at its own pace instead of assuming it is done when the layers are inserted.
        ASSERT_TRUE(waitUntil([&] { return stream->isInitialized(); })) << "the stream is not assembled";
        playPastTheEnd(*stream);
        ASSERT_TRUE(stream->isPlaying());

        WaveformWaveformView& view = *bar->waveformView();
        // Each round moves the view, redraws every waveform and waits for the
        // device to render, so the threads overlap however slow the machine.
        int round = 0;
        const auto redraw = [&] {
            // The count is taken before drawing, so a callback that arrives during the redraw
            // already satisfies the wait below.
            const int seen = cycles.load();
            // The location runs from 0 to 0.49 and wraps after 50 rounds: round 7 shows 0.07 and
            // round 53 shows 0.03. With a display length of 2 the view ends at 2.49 at most.
            workspace->setWaveformDisplayLocation(0.01 * (round++ % 50));
            // Pending layer changes are committed before grab, which paints at once on this
            // thread; the picture itself is thrown away.
            view.commit();
            (void)view.grab();
            EXPECT_TRUE(waitUntil([&] { return cycles.load() > seen; }));
        };

        OperationQueue queue;
        auto job = std::make_shared<ImportOperation>();
        job->setAssetController(folder.controller);
        job->setSource(QUrl::fromLocalFile(wave));
        // Taken before the job is queued, so that none of the keys it adds can be counted as old.
        const auto before = folder.controller->assetKeys();
        queue.addOperation(job);
        // Both conditions must be met to leave: the import has finished and at least 20 rounds are
        // done. A fast import still gets 20 redraws, and a slow one is redrawn against until it
        // ends.
        while (!job->isFinished() || round < 20)
            redraw();
        // The queue is idle from here on, so the job's error and arrangement are read after its
        // work is over.
        queue.waitUntilAllOperationsAreFinished();
        // The message after the assertion is evaluated only when it fails, so a null error is not
        // dereferenced on success.
        ASSERT_FALSE(job->error()) << job->error()->localizedDescription().toStdString();
        // A stereo file adds two keys, one for each channel.
        EXPECT_EQ(folder.controller->assetKeys().size(), before.size() + 2);

        // The imported arrangement as a third layer, drawn while it plays.
        auto imported = Arrangement::arrangement();
        imported->setProperties(job->arrangement());
        const auto channels = imported->documentChannels();
        ASSERT_EQ(channels.size(), 2);
        // The channels leave the temporary arrangement before they join the new layer, so they are
        // not in two parents at once. The local list still holds them in between.
        imported->removeChannelsAtIndexes(IndexSet(IndexSet::Range{0, channels.size()}));
        auto layer = Layer::layer();
        layer->arrangement()->setAssetController(folder.controller);
        layer->insertChannels(channels, IndexSet(IndexSet::Range{0, channels.size()}));
        // Indexes 0 and 1 belong to the sine layers, so the imported one goes last.
        workspace->insertLayers({layer}, IndexSet(2));
        workspace->setCurrentLayer(layer);
        for (int n = 0; n < 20; ++n)
            redraw();
        // One waveform for each of the two sine layers and two for the imported stereo layer make
        // four.
        EXPECT_EQ(bar->waveformLayers().size(), 4u);
        EXPECT_TRUE(stream->isPlaying());
        EXPECT_GT(stream->location(), 0);
        stream->stopPlayback();
    }
    // The hook captures the local counter by reference, so it has to be removed before this
    // function returns.
    AudioHardware::setNullDeviceHooks(device, {}, {});
    AudioHardware::configureNullDevice(device, {});
}

// For the thread sanitizer: the playhead's timer runs while the document
// plays on the null device, and the playhead is dragged (paused and resumed)
// and Option-scrubbed, each step waiting for the device to render while it
// runs.
TEST(WaveformThreads, ThePlayheadFollowsDragsAndScrubsWhilePlaying)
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
    JobsTest::AssetFolder folder;
    {
        WindowFixture f(false);
        auto* bar = dynamic_cast<WaveformBar*>(f.window->contentArea()->barForClassName("WaveformBar"));
        ASSERT_TRUE(bar);
        const auto workspace = f.document->currentWorkspace();
        auto layer = DocumentTest::makeLayer(1);
        layer->arrangement()->setAssetController(folder.controller);
        const std::vector<float> samples = sine(220, 48000 * 4);
        QString key;
        folder.controller->addAssetData(
            QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float))), 48000,
            &key);
        auto edit = DocumentTest::makeEdit(0, 4);
        edit->setAssetKey(key);
        layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
        workspace->insertLayers({layer}, IndexSet(0));
        workspace->setCurrentLayer(layer);
        workspace->setWaveformDisplayLength(4);
        WaveformWaveformView& view = *bar->waveformView();
        // The fixed height of 200 is used again in grip below, so the two must change together.
        view.setFixedSize(430, 200);
        // Lets the resize reach the view before any pointer position is worked out from its
        // layout.
        QCoreApplication::processEvents();

        const auto stream = std::dynamic_pointer_cast<Stream>(f.document->stream());
        ASSERT_TRUE(stream);
        ASSERT_TRUE(waitUntil([&] { return stream->isInitialized(); })) << "the stream is not assembled";
        playPastTheEnd(*stream);
        ASSERT_TRUE(stream->isPlaying());
        // Paused by a drag, the device stops once its output has died away,
        // which a slow drag outlasts: then nothing renders until the drop.
        const auto rendered = [&] {
            const int seen = cycles.load();
            view.commit();
            // Both halves are needed: a paused stream may still have a running device that
            // renders, and only when that has stopped too is there nothing left to wait for.
            const auto settled = [&] { return !stream->isPlaying() && !stream->isRunning(); };
            // Asks for at least three new callbacks: if 10 were seen, the wait ends at 13. Without
            // the second condition a drag that outlasts the device would wait for callbacks that
            // never come.
            EXPECT_TRUE(waitUntil([&] { return cycles.load() > seen + 2 || settled(); }));
        };
        for (int i = 0; i < 5; ++i)
            rendered();  // the playhead's timer ticks meanwhile

        // Works out where to grab from the stream's location at this moment, because the playhead
        // moves during playback. A position of 100.7 gives x = 115.5, and y is 184.
        const auto grip = [&] {
            view.commit();
            return QPointF(std::floor(bar->positionForLocation(stream->location())) + 15.5, 200 - 16);
        };
        // The events go straight to the view. The caller passes dx to match the step it made in p,
        // since the delta is a separate field of the event.
        const auto send = [&](MouseEvent::Type type, QPointF p, Qt::KeyboardModifiers m, double dx) {
            MouseEvent e = mouseEvent(type, p, 1, m);
            e.deltaX = dx;
            view.dispatchMouseEvent(e);
        };
        for (const Qt::KeyboardModifiers m : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::AltModifier)}) {
            workspace->setWaveformDisplayLocation(0);
            // Each pass starts from the same place, away from the left edge, so the pointer has
            // room to go both ways.
            stream->setLocation(1);
            QPointF p = grip();
            send(MouseEvent::Type::LeftMouseDown, p, m, 0);
            // Shows that the press caught something; otherwise the drags below would test nothing.
            ASSERT_TRUE(view.isTracking());
            for (int i = 0; i < 10; ++i) {
                // Five steps of 7 to the right and then five of 9 to the left: the pointer goes
                // out 35, comes back 45 and ends 10 left of where it began.
                p += QPointF(i < 5 ? 7 : -9, 0);
                send(MouseEvent::Type::LeftMouseDragged, p, m, i < 5 ? 7 : -9);
                rendered();
            }
            send(MouseEvent::Type::LeftMouseUp, p, m, 0);
            // Holds for both passes: scrubbing must be off after the release whether or not Option
            // was held.
            EXPECT_FALSE(stream->scrubEnabled());
            EXPECT_TRUE(stream->isPlaying()) << "playback resumes after the drag";
            rendered();
        }
        stream->stopPlayback();
    }
    AudioHardware::setNullDeviceHooks(device, {}, {});
}

// For the thread sanitizer: two adjoining edits are reshaped and moved with the mouse while the
// null device plays them. Each drag step waits for new callbacks, so playback overlaps the
// intermediate states as well as the final ones.
TEST(WaveformThreads, EditHandlesAndMovesWhilePlaying)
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
    JobsTest::AssetFolder folder;
    {
        WindowFixture f(false);
        auto* bar = dynamic_cast<WaveformBar*>(f.window->contentArea()->barForClassName("WaveformBar"));
        ASSERT_TRUE(bar);
        const auto workspace = f.document->currentWorkspace();
        auto layer = DocumentTest::makeLayer(1);
        layer->arrangement()->setAssetController(folder.controller);
        const std::vector<float> samples = sine(220, 48000 * 4);
        QString key;
        folder.controller->addAssetData(
            QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float))), 48000,
            &key);
        auto first = DocumentTest::makeEdit(0, 2);
        // The second edit begins where the first one stops, which gives them the shared boundary
        // that the first drag moves.
        auto second = DocumentTest::makeEdit(2, 2, 2);
        for (const auto& edit : {first, second}) {
            edit->setAssetKey(key);
            // A fade is there from the start, so its handle can be pulled to lengthen it.
            edit->setStartFadeLength(0.25);
        }
        layer->objectInChannelsAtIndex(0)->insertEdits({first, second}, IndexSet(IndexSet::Range{0, 2}));
        workspace->insertLayers({layer}, IndexSet(0));
        workspace->setCurrentLayer(layer);
        workspace->setWaveformDisplayLength(4);
        WaveformWaveformView& view = *bar->waveformView();
        view.setFixedSize(830, 200);
        QCoreApplication::processEvents();

        const auto stream = std::dynamic_pointer_cast<Stream>(f.document->stream());
        ASSERT_TRUE(stream);
        ASSERT_TRUE(waitUntil([&] { return stream->isInitialized(); })) << "the stream is not assembled";
        playPastTheEnd(*stream);
        ASSERT_TRUE(stream->isPlaying());
        // Unlike a playhead drag, these drags are expected to leave playback running, so new
        // callbacks are the only way out of the wait.
        const auto rendered = [&] {
            const int seen = cycles.load();
            view.commit();
            EXPECT_TRUE(waitUntil([&] { return cycles.load() > seen + 2; }));
        };
        const auto send = [&](MouseEvent::Type type, QPointF p, Qt::KeyboardModifiers m, double dx) {
            MouseEvent e = mouseEvent(type, p, 1, m);
            e.deltaX = dx;
            view.dispatchMouseEvent(e);
        };
        // The start handle with Command (the first edit's end follows), the
        // fade-in handle, then the first edit moved by its title bar.
        const auto box = [&](const std::shared_ptr<Edit>& e) {
            // The edit's waveform is looked up afresh after each commit, so no pointer to it is
            // kept from one drag to the next.
            view.commit();
            return bar->waveformEditForEdit(e.get());
        };
        // Functions rather than fixed points, because each drag moves what the next one has to
        // grab; they are called just before the press. The results are used as view coordinates.
        const std::function<QPointF()> points[] = {
            [&] { return box(second)->bottomBar()->startHandle()->convertPointToLayer(QPointF(10, 10), nullptr); },
            [&] { return box(second)->topBar()->startHandle()->convertPointToLayer(QPointF(10, 10), nullptr); },
            [&] { return box(first)->bottomBar()->convertPointToLayer(QPointF(80, 11), nullptr); },
        };
        // Starting values in the order of the drags, so before[d] belongs to drag d.
        const double before[] = {second->start(), second->startFadeLength(), first->location()};
        for (int d = 0; d < 3; ++d) {
            // Qt reports the Command key as ControlModifier on a Mac. Only the first drag uses it.
            const Qt::KeyboardModifiers m = d == 0 ? Qt::KeyboardModifiers(Qt::ControlModifier) : Qt::KeyboardModifiers();
            QPointF p = points[d]();
            send(MouseEvent::Type::LeftMouseDown, p, m, 0);
            for (int i = 0; i < 8; ++i) {
                // Eight steps of 6 move the pointer 48 to the right in each drag, so each of the
                // three values must grow.
                p += QPointF(6, 0);
                send(MouseEvent::Type::LeftMouseDragged, p, m | Qt::MetaModifier, 6);
                rendered();
            }
            send(MouseEvent::Type::LeftMouseUp, p, m, 0);
            rendered();
            // Checked straight after its own drag, before the later ones change either edit.
            if (d == 0) {
                EXPECT_GT(second->start(), before[0]);
                EXPECT_DOUBLE_EQ(first->end(), second->start()) << "the neighbour followed";
            }
        }
        EXPECT_GT(second->startFadeLength(), before[1]);
        EXPECT_GT(first->location(), before[2]);
        EXPECT_TRUE(stream->isPlaying());
        stream->stopPlayback();
    }
    AudioHardware::setNullDeviceHooks(device, {}, {});
}

// For the thread sanitizer: a fade's control point and its start and end
// bars are dragged while the layer plays through the fade on the null
// device, each step waiting for the device to render.
TEST(WaveformThreads, AutomationDragsWhilePlaying)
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
    JobsTest::AssetFolder folder;
    {
        WindowFixture f(false);
        auto* bar = dynamic_cast<WaveformBar*>(f.window->contentArea()->barForClassName("WaveformBar"));
        ASSERT_TRUE(bar);
        const auto workspace = f.document->currentWorkspace();
        auto layer = DocumentTest::makeLayer(1);
        layer->arrangement()->setAssetController(folder.controller);
        const std::vector<float> samples = sine(220, 48000 * 4);
        QString key;
        folder.controller->addAssetData(
            QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float))), 48000,
            &key);
        auto edit = DocumentTest::makeEdit(0, 4);
        edit->setAssetKey(key);
        layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
        const auto fade = Shape::shape()->fadeEffect(1, 2);
        layer->insertEffects({fade}, IndexSet(0));
        workspace->insertLayers({layer}, IndexSet(0));
        workspace->setCurrentLayer(layer);
        workspace->setWaveformDisplayLength(4);
        WaveformWaveformView& view = *bar->waveformView();
        view.setFixedSize(430, 200);
        QCoreApplication::processEvents();
        // The automation layers are searched for next, so the newly inserted fade has to be laid
        // out first.
        view.commit();

        std::shared_ptr<WaveformAutomationRange> range;
        std::shared_ptr<WaveformAutomationBar> start, end;
        // Sorts the bar's layers by type. The shared pointers keep the three found here alive
        // through the drags, and the assertions after the loop stop the test if one is missing or
        // the range has no handle to grab.
        for (const auto& l : bar->automationLayers()) {
            if (auto r = std::dynamic_pointer_cast<WaveformAutomationRange>(l))
                range = r;
            else if (auto s = std::dynamic_pointer_cast<WaveformAutomationStartBar>(l))
                start = s;
            else if (auto e = std::dynamic_pointer_cast<WaveformAutomationEndBar>(l))
                end = e;
        }
        ASSERT_TRUE(range && start && end);
        ASSERT_FALSE(range->handles().empty());

        const auto stream = std::dynamic_pointer_cast<Stream>(f.document->stream());
        ASSERT_TRUE(stream);
        ASSERT_TRUE(waitUntil([&] { return stream->isInitialized(); })) << "the stream is not assembled";
        playPastTheEnd(*stream);
        ASSERT_TRUE(stream->isPlaying());
        const auto rendered = [&] {
            const int seen = cycles.load();
            view.commit();
            EXPECT_TRUE(waitUntil([&] { return cycles.load() > seen + 2; }));
        };
        const auto send = [&](MouseEvent::Type type, QPointF p, double dx, double dy) {
            MouseEvent e = mouseEvent(type, p, 1, {});
            e.deltaX = dx;
            e.deltaY = dy;
            view.dispatchMouseEvent(e);
        };
        // Presses at p, drags out and back, and releases. A failed assertion in here leaves only
        // this lambda, not the whole test.
        const auto dragFrom = [&](QPointF p, double dx, double dy) {
            send(MouseEvent::Type::LeftMouseDown, p, 0, 0);
            ASSERT_TRUE(view.isTracking());
            for (int i = 0; i < 8; ++i) {
                // Four steps out and four back, so the release is where the press was: steps of
                // (-6, -8) reach (-24, -32) and return.
                p += QPointF(i < 4 ? dx : -dx, i < 4 ? dy : -dy);
                // deltaY is sent with the opposite sign to the step in y: moving p by -8 goes with
                // a deltaY of 8.
                send(MouseEvent::Type::LeftMouseDragged, p, i < 4 ? dx : -dx, i < 4 ? -dy : dy);
                rendered();
            }
            send(MouseEvent::Type::LeftMouseUp, p, 0, 0);
            rendered();
        };
        const auto handle = range->handles().back();
        // The handle's position is expressed in its superlayer's coordinates, so the conversion
        // starts from there and not from the handle.
        dragFrom(handle->superlayer()->convertPointToLayer(handle->position(), nullptr), -6, -8);
        // Each bar is grabbed at the centre of its head and moved sideways only, 20 to the right
        // and back.
        for (const auto& b : {start, end})
            dragFrom(b->headLayer()->convertRectToLayer(b->headLayer()->bounds(), nullptr).center(), 5, 0);
        EXPECT_TRUE(stream->isPlaying());
        stream->stopPlayback();
    }
    AudioHardware::setNullDeviceHooks(device, {}, {});
}
