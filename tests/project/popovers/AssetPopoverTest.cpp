// The asset popover through the shared popover, on the null device: the
// importing line giving way to the waveform when the import ends, the
// overview's style, the preview's transport and what it plays (exactly the
// asset, beside an untouched document stream), and the scripts that rename
// the asset and set its switches.

#include "InspectorTestSupport.h"

#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/TextLayer.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLWaveformBuffer.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStream.h"
#include "project/document/Asset.h"
#include "project/document/DocumentController.h"
#include "project/document/Label.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/Stream.h"
#include "project/jobs/ImportOperation.h"
#include "project/popovers/AssetPopoverContent.h"
#include "project/shell/ApplicationScripting.h"
#include "project/waveform/layers/WaveformLayer.h"
#include "project/arrangement/QBLAudioArrangementAudioGenerator.h"
#include "project/processors/APLConverterAudioProcessor.h"
#include "tests/project/core/GraphTestSupport.h"
#include "tests/project/document/OfflinePlayback.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/document/PlaybackInstructions.h"
#include "project/document/Workspace.h"
#include "tests/project/document/PlaybackCapture.h"
#include "tests/project/transport/TransportTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ScopedLocale.h"
#include "tests/support/TestProcess.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The thread sanitizer ends a process that starts threads after spawning
// a child (sox, dbus-run-session).
#if defined(__SANITIZE_THREAD__)
#define SKIP_WITH_CHILD_PROCESSES() GTEST_SKIP() << "spawns a child process"
#else
// GTEST_SKIP returns from the function it stands in, so the macro belongs in the test body itself,
// ahead of the first sox run. This branch expands to an empty expression, so the semicolon after
// the call still ends a statement.
#define SKIP_WITH_CHILD_PROCESSES() (void)0
#endif

namespace {

// Sources made at this rate need no rate conversion, which is what lets a capture be compared with
// its file sample by sample. It also turns seconds into frame counts: 0.3 s is 14400 frames.
constexpr double DeviceRate = 48000;

// Each test gets a null device with a known rate and block size, user defaults that point to it,
// and a document saved in a temporary directory. Tests create assets through `importing` and
// `start`, or through the inspector fixture, show them with `open`, and record the output with
// `playThrough` or a PlaybackCapture of their own.
struct AssetPopoverTest : ::testing::Test {
    std::unique_ptr<InspectorFixture> f;
    // Set in SetUp and needed again in TearDown, where the router's defaults key is derived from
    // it.
    AudioObjectID device = 0;
    QTemporaryDir dir;

    // The order matters: the device is configured first, then the defaults that name it and route
    // to it are written, and then the fixture with its document is built, so whatever it reads
    // from them is already in place.
    void SetUp() override
    {
        useNullDevicesOnly();
        PlaybackDefaults::registerDefaults();
        device = AudioHardware::nullOutputDevice();
        AudioHardware::NullDeviceConfiguration config;
        config.sampleRate = DeviceRate;
        config.bufferFrames = 256;
        ASSERT_EQ(AudioHardware::configureNullDevice(device, config), 0);
        ASSERT_TRUE(settleDeviceEvents(device));
        QString uid;
        ASSERT_EQ(AudioHardware::uid(device, uid), 0);
        auto& defaults = UserDefaults::standard();
        defaults.setValue(QStringLiteral("outputDeviceUID"), uid);
        // Ties input 0 to output 0 and input 1 to output 1, so a captured device channel holds the
        // stream channel of the same number. The tests that compare channels rely on this.
        QVariantList ties;
        for (int c = 0; c < 2; ++c)
            ties.append(QVariantMap{{QStringLiteral("inputChannel"), c}, {QStringLiteral("outputChannel"), c}});
        defaults.setValue(Stream::outputDeviceRouterKey(device), QVariantMap{{QStringLiteral("ties"), ties}});
        f = std::make_unique<InspectorFixture>();
        // Imports need the document's package; scripts the application.
        bool saved = false;
        // The save reports through a callback that writes to a local variable, so SetUp runs the
        // event loop until the callback has come before it goes on.
        f->document->saveToURL(QUrl::fromLocalFile(dir.filePath("Assets.sonavel")), DocumentBase::SaveOperation::SaveAs,
                               [&](const PlatformError*) { saved = true; });
        ASSERT_TRUE(waitUntil([&] { return saved; }));
        ApplicationScripting::install([] { return std::static_pointer_cast<DocumentBase>(Document::document()); },
                                      nullptr, nullptr);
    }
    void TearDown() override
    {
        // The fixture goes first, while the defaults that its document and popover were set up
        // with still exist. Removing both keys afterwards keeps one test's device choice out of
        // the next.
        f.reset();
        UserDefaults::standard().removeValue(QStringLiteral("outputDeviceUID"));
        UserDefaults::standard().removeValue(Stream::outputDeviceRouterKey(device));
    }

    std::shared_ptr<AssetPopoverContent> open(const std::shared_ptr<Asset>& asset)
    {
        // The first closure hands over the asset, which it holds by value, and the second takes it
        // away again with a null asset. Replace mode lets a test call this repeatedly, each new
        // content taking the place of the one before. The cast gives null if the opener returned
        // nothing or another kind of content, hence the callers' ASSERT on the result.
        return std::dynamic_pointer_cast<AssetPopoverContent>(f->opener->open(
            QStringLiteral("AssetPopoverContent"),
            [asset](ViewController& c) { static_cast<AssetPopoverContent&>(c).setAsset(asset); },
            [](ViewController& c) { static_cast<AssetPopoverContent&>(c).setAsset(nullptr); }, PopoverMode::Replace));
    }

    // A 16-bit stereo file of two sines made by sox.
    QString source(const QString& name, double rate, double seconds = 0.5)
    {
        const QString path = dir.filePath(name);
        // `-R` makes sox's dither repeatable and `-n` means there is no input file. The two sines
        // fill one channel each, 300 Hz on the left and 500 Hz on the right, so swapped channels
        // would show up in a comparison. The volume leaves a peak of about 0.5.
        EXPECT_EQ(runTool(QStandardPaths::findExecutable(QStringLiteral("sox")),
                          {"-R", "-n", "-b", "16", "-r", QString::number(rate), "-c", "2", path, "synth",
                           QString::number(seconds), "sine", "300", "sine", "500", "vol", "0.5"}),
                  0);
        return path;
    }

    // An asset of the document that the import job is about to fill; the
    // job is queued by `start`.
    std::pair<std::shared_ptr<Asset>, std::shared_ptr<ImportOperation>> importing(const QString& path)
    {
        auto asset = Asset::asset();
        asset->setName(QStringLiteral("Imported"));
        // An index equal to the present count appends the asset. Setting the operation below marks
        // the asset as busy although the job has not been queued, so a test can look at the
        // importing state for as long as it needs.
        f->document->insertAssets({asset}, IndexSet(f->document->countOfAssets()));
        auto job = std::make_shared<ImportOperation>();
        job->setSource(QUrl::fromLocalFile(path));
        job->setAssetController(f->document->assetController());
        asset->setOperation(job);
        return {asset, job};
    }
    void start(const std::shared_ptr<Asset>& asset, const std::shared_ptr<ImportOperation>& job)
    {
        f->document->addOperation(job);
        // The asset drops its operation when the job ends. That alone does not tell success from
        // failure, so the channel count is checked as well: an asset that was never filled has
        // none.
        ASSERT_TRUE(waitUntil([&] { return !asset->operation(); }));
        ASSERT_GT(asset->countOfChannels(), 0);
    }
    std::shared_ptr<Asset> imported(const QString& path)
    {
        auto [asset, job] = importing(path);
        start(asset, job);
        return asset;
    }

    // The preview played through from its start, written as float WAVE
    // from where the asset's first frame sounded; the frames captured.
    std::vector<std::vector<float>> playThrough(AssetPopoverContent& content, int64_t frames, const QString& wave)
    {
        // The capture is created before playback is toggled so that the first frame cannot be
        // missed. Its room is twice the asset plus 48000 frames for the time before the start and
        // after the end: 14400 frames give 76800.
        PlaybackCapture capture(device, content.conductor(), frames * 2 + 48000);
        content.togglePlayback();
        EXPECT_TRUE(waitUntil([&] { return !content.isPlaying(); }));
        // Device frames count from the start of the capture, not of the preview. This finds the
        // device frame at which the conductor stood at 0, and everything below is cut out relative
        // to it.
        const int64_t first = capture.frameOfConductorStart(0);
        EXPECT_GE(first, 0);
        EXPECT_TRUE(capture.waitForFrames(first + frames + 4096));
        capture.stop();
        EXPECT_TRUE(capture.writeWave(wave, DeviceRate, first, frames));
        std::vector<std::vector<float>> channels;
        for (uint32_t c = 0; c < 2; ++c) {
            const std::vector<float> all = capture.channel(c);
            // The end is limited to what was captured, so a short capture gives a shorter vector
            // instead of reading past the end. With `first` at 1000, 14400 frames wanted and 10000
            // captured, 9000 samples come back. Callers therefore check the size before they
            // index.
            const int64_t end = std::min<int64_t>(int64_t(all.size()), first + frames);
            channels.emplace_back(all.begin() + std::max<int64_t>(0, first), all.begin() + std::max<int64_t>(0, end));
        }
        return channels;
    }
};

QByteArray soxS16(const QString& path)
{
    int code = -1;
    // `-D` turns dither off, so converting the float capture to 16 bits adds no noise and equal
    // audio gives equal bytes. The output is raw interleaved samples without a header, two bytes
    // each.
    const QByteArray out = runToolForOutput(QStandardPaths::findExecutable(QStringLiteral("sox")),
                                            {"-D", path, "-t", "s16", "-"}, &code);
    EXPECT_EQ(code, 0);
    return out;
}

}  // namespace

TEST_F(AssetPopoverTest, AnImportingAssetShowsTheLineUntilItsWaveformAndPreviewArrive)
{
    SKIP_WITH_CHILD_PROCESSES();
    auto [asset, job] = importing(source("Tone.wav", DeviceRate));
    int alerts = 0;
    // The hook is global and refers to a local counter, so it has to be cleared before the test
    // returns.
    QBLError::setAlertHook([&](const QBLError&) { ++alerts; });
    auto content = open(asset);
    ASSERT_TRUE(content);
    EXPECT_FALSE(content->importingLayer()->isHidden());
    EXPECT_TRUE(content->waveformLayer()->isHidden());
    EXPECT_EQ(content->importingLayer()->string(), QBLLocalizedString("AssetPopoverContent_waveform_importing"));
    EXPECT_FALSE(content->isWired());
    EXPECT_EQ(content->sampleRateText()->text(), "");
    EXPECT_FALSE(content->playStopButton()->isEnabled());

    start(asset, job);
    EXPECT_TRUE(content->importingLayer()->isHidden());
    EXPECT_FALSE(content->waveformLayer()->isHidden());
    ASSERT_TRUE(content->waveformLayer()->waveformBuffer());
    EXPECT_EQ(content->waveformLayer()->waveformBuffer()->numberOfChannels(), 2u);
    EXPECT_EQ(content->waveformLayer()->waveformStyle(), "solid");
    EXPECT_TRUE(content->isWired());
    EXPECT_TRUE(content->playStopButton()->isEnabled());
    EXPECT_EQ(content->sampleRateText()->text(), "48000 Hz");
    // Half a second is shown in whole minutes and seconds without rounding up.
    EXPECT_EQ(content->lengthText()->text(), "0:00");
    EXPECT_FALSE(content->createdText()->text().isEmpty());
    EXPECT_EQ(alerts, 0);

    // Another job on the same asset: the preview lets go until it ends.
    auto again = std::make_shared<ImportOperation>();
    again->setSource(job->sourceURL());
    again->setAssetController(f->document->assetController());
    // Setting the operation is enough to unwire the preview; the job is not queued until `start`
    // below.
    asset->setOperation(again);
    EXPECT_FALSE(content->isWired());
    EXPECT_FALSE(content->importingLayer()->isHidden());
    start(asset, again);
    EXPECT_TRUE(content->isWired());
    EXPECT_EQ(alerts, 0);
    QBLError::setAlertHook({});
}

TEST_F(AssetPopoverTest, FewerFramesThanPointsDrawALine)
{
    // Lengths are given as frames over the rate, so the rows are 200, 304 and 96000 frames. The
    // change from line to solid lies somewhere above 200 and no higher than 304.
    struct Row {
        double seconds;
        const char* style;
    };
    for (const Row& row : {Row{200.0 / 48000, "line"}, Row{304.0 / 48000, "solid"}, Row{2.0, "solid"}}) {
        const auto asset = f->addAsset(QStringLiteral("Short"), 48000, {"L"}, row.seconds, 0.25f);
        auto content = open(asset);
        ASSERT_TRUE(content);
        EXPECT_EQ(content->waveformLayer()->waveformStyle(), row.style) << row.seconds;
        EXPECT_EQ(content->channelsText()->text().isEmpty(), false);
    }
}

TEST_F(AssetPopoverTest, PlayStopAndPlayStartsAgainAtTheStartAndTheEndStopsItself)
{
    SKIP_WITH_CHILD_PROCESSES();
    // Long enough that a loaded machine cannot reach its end before the
    // stop click; the end is played on a short asset below.
    auto content = open(imported(source("Long.wav", DeviceRate, 20)));
    ASSERT_TRUE(content && content->isWired());
    QPushButton* button = content->playStopButton();
    EXPECT_EQ(button->text(), QBLLocalizedString("AssetPopoverContent_play"));
    button->click();
    EXPECT_TRUE(content->isPlaying());
    EXPECT_EQ(button->text(), QBLLocalizedString("AssetPopoverContent_stop"));
    // Playing past 0.2 s puts the stopping place well beyond the limit used for the restart below,
    // so resuming there could not pass for starting at 0.
    ASSERT_TRUE(waitUntil([&] { return content->conductor()->location() > 0.2; }));
    button->click();
    EXPECT_FALSE(content->isPlaying());
    EXPECT_EQ(button->text(), QBLLocalizedString("AssetPopoverContent_play"));
    const double stoppedAt = content->conductor()->location();
    // Again from 0: the device renders on its own thread as soon as play
    // starts, so the place read back is at most what played since the
    // click (and a few device buffers), far short of where it stopped.
    QElapsedTimer sinceClick;
    sinceClick.start();
    button->click();
    EXPECT_TRUE(content->isPlaying());
    const double restartedAt = content->conductor()->location();
    // The location is read before the elapsed time, so a delay between the two can only loosen the
    // limit. If 3 ms have passed since the click the limit is 0.053 s, while a resumed preview
    // would be beyond 0.2 s.
    EXPECT_LE(restartedAt, sinceClick.nsecsElapsed() * 1e-9 + 0.05) << "stopped at " << stoppedAt;
    button->click();

    // To the end, where it stops by itself; the timer that runs while it
    // plays puts the title back.
    content = open(imported(source("Tone.wav", DeviceRate, 0.25)));
    ASSERT_TRUE(content && content->isWired());
    button = content->playStopButton();
    button->click();
    ASSERT_TRUE(waitUntil([&] { return !content->isPlaying(); }));
    EXPECT_NEAR(content->conductor()->location(), 0.25, 1e-9);
    // Playback has ended, but the title still says stop: it is the timer that changes it, and that
    // runs on the fixture's clock, which stands still until it is advanced on the next line.
    EXPECT_EQ(button->text(), QBLLocalizedString("AssetPopoverContent_stop"));
    f->clock.advance(0.1);
    EXPECT_EQ(button->text(), QBLLocalizedString("AssetPopoverContent_play"));
}

TEST_F(AssetPopoverTest, ThePreviewPlaysExactlyTheAssetAndLeavesTheDocumentsStreamAlone)
{
    SKIP_WITH_CHILD_PROCESSES();
    const QString path = source("Tone.wav", DeviceRate, 0.3);
    const auto asset = imported(path);
    auto content = open(asset);
    ASSERT_TRUE(content && content->isWired());
    const int64_t frames = int64_t(0.3 * DeviceRate);
    const QString captured = dir.filePath("captured.wav");
    const auto played = playThrough(*content, frames, captured);
    ASSERT_EQ(played[0].size(), size_t(frames));
    // The source and the capture go through the same conversion, so the comparison is between two
    // streams of 16-bit integers. Both should hold 14400 frames of two channels, 57600 bytes. The
    // sizes must match before the loop, which indexes both arrays by the length of one.
    const QByteArray expected = soxS16(path);
    const QByteArray actual = soxS16(captured);
    ASSERT_EQ(actual.size(), expected.size());
    const auto* a = reinterpret_cast<const int16_t*>(actual.constData());
    const auto* e = reinterpret_cast<const int16_t*>(expected.constData());
    qsizetype mismatch = -1;
    // The samples are interleaved, so index 7 would be the right channel of frame 3. The loop ends
    // at the first difference, and -1 means there was none.
    for (qsizetype i = 0; i < expected.size() / 2 && mismatch < 0; ++i)
        if (a[i] != e[i])
            mismatch = i;
    EXPECT_EQ(mismatch, -1) << "first differing sample";
}

TEST_F(AssetPopoverTest, SwitchesAndNamesGoThroughScriptsToThePopoversOwnDocument)
{
    auto asset = f->addAsset(QStringLiteral("Take"), 48000, {"L", "R"}, 0.1);
    auto content = open(asset);
    ASSERT_TRUE(content);
    // No labels, no metadata: nothing to carry along.
    EXPECT_FALSE(content->includeLabelsButton()->isEnabled());
    EXPECT_FALSE(content->includeMetadataButton()->isEnabled());
    asset->setLabels({Label::labelWithProperties({{"class", "Label"}, {"type", "marker"}, {"location", 0.05}})});
    content->update();
    EXPECT_TRUE(content->includeLabelsButton()->isEnabled());
    content->includeLabelsButton()->click();
    EXPECT_TRUE(asset->includeLabels());
    EXPECT_TRUE(content->includeLabelsButton()->isChecked());

    // Another document in front, with an asset of its own at the same place.
    auto other = Document::document();
    DocumentController::shared().addDocument(other);
    auto decoy = Asset::asset();
    decoy->setName(QStringLiteral("Decoy"));
    // The decoy sits at index 1. Inserting `first` at 0 in the popover's document moves the edited
    // asset up by one, and gives index 0 an asset whose name can be checked at the end.
    other->insertAssets({Asset::asset(), decoy}, IndexSet(IndexSet::Range{0, 2}));
    auto first = Asset::asset();
    f->document->insertAssets({first}, IndexSet(0));
    DocumentController::shared().bringToFront(other.get());
    // Index 1 means the popover's document is behind the other one, so a script sent to the front
    // document would rename the decoy.
    ASSERT_EQ(DocumentController::shared().indexOfDocument(static_cast<const DocumentBase*>(f->document.get())), 1);

    // A quote, a backslash and a line break each need escaping inside a script's string literal.
    // Without it the script would fail to parse or set another name.
    for (const QString& name : {QStringLiteral("Say \"hi\""), QStringLiteral("back\\slash"), QStringLiteral("two\nlines")}) {
        content->nameText()->setText(name);
        content->nameText()->setModified(true);
        content->itemChanged(content->nameText());
        EXPECT_EQ(asset->name(), name);
        EXPECT_EQ(decoy->name(), "Decoy");
    }
    // Unchanged text runs nothing: the observation would show a change.
    int changes = 0;
    // Connected after the loop, so the three renames above are not counted. The field still holds
    // the asset's current name at this point.
    QObject::connect(asset.get(), &Asset::nameChanged, [&] { ++changes; });
    content->itemChanged(content->nameText());
    EXPECT_EQ(changes, 0);

    // Removed from its document: nothing addressed, nothing run (not asset 0).
    f->document->removeAssetsAtIndexes(IndexSet(f->document->indexOfObjectInAssets(asset.get())));
    asset->setDocument(nullptr);
    content->nameText()->setText(QStringLiteral("Gone"));
    content->itemChanged(content->nameText());
    EXPECT_EQ(changes, 0);
    EXPECT_NE(first->name(), "Gone");
    // The document controller is shared by the whole process, so the extra document is not left
    // open for later tests.
    other->close();
}

TEST_F(AssetPopoverTest, AnAssetAtAnotherRateSoundsAsTheSameConverterRendersIt)
{
    SKIP_WITH_CHILD_PROCESSES();
    const auto asset = imported(source("Tone44.wav", 44100, 0.3));
    // The import keeps the file's own rate, so the conversion to 48000 happens during playback,
    // which is what this test measures.
    ASSERT_EQ(asset->sampleRate(), 44100);
    auto content = open(asset);
    ASSERT_TRUE(content && content->isWired());
    // 12000 frames are compared, 0.25 s of a 0.3 s asset, so the comparison stops before the
    // asset's end.
    const int64_t frames = int64_t(0.25 * DeviceRate);
    const auto played = playThrough(*content, frames, dir.filePath("captured44.wav"));
    ASSERT_EQ(played[0].size(), size_t(frames));

    // Offline: generator -> converter -> head, pulled as the device pulls.
    auto graph = std::make_shared<QBLAudioStream>();
    auto generator = QBLAudioProcessor::create<QBLAudioArrangementAudioGenerator>();
    auto converter = QBLAudioProcessor::create<APLConverterAudioProcessor>();
    auto head = QBLAudioProcessor::create<GraphTestOfflineHead>();
    // The rate and block size repeat the device configuration in SetUp, so the offline converter
    // is asked for blocks of the same size as the live one.
    head->sampleRate = DeviceRate;
    head->maxFrames = 256;
    converter->setLatencyCompensationEnabled(true);
    const std::vector<std::shared_ptr<QBLAudioProcessor>> chain{generator, converter, head};
    for (const auto& p : chain)
        graph->addProcessorsObject(p);
    // Three processors need two connections, each from the first output bus of one to the first
    // input bus of the next.
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        auto c = std::make_shared<QBLAudioConnection>();
        graph->addConnectionsObject(c);
        graph->connectOutputBus(chain[i]->outputBuses().at(0), c);
        graph->connectInputBus(chain[i + 1]->inputBuses().at(0), c);
    }
    graph->setRenderHeadProcessor(head);
    // The generator gets its own copy of the arrangement, so setting the asset controller on it
    // leaves the asset's arrangement alone.
    generator->setArrangement(asset->arrangement()->copy());
    generator->arrangement()->setAssetController(f->document->assetController());
    ASSERT_TRUE(converter->setInSampleRate(44100));
    ASSERT_TRUE(graph->initialize());
    // Eight blocks, 2048 frames, are pulled and discarded while the head is not running, as a
    // device runs idle before play. Then the generator is prepared at 0, and the head is set
    // running with its sample time at 0 before the first block that counts.
    head->info().setRunning(false);
    for (int i = 0; i < 8; ++i)
        head->pull(256);
    generator->prepareForPlaybackFromLocation(0);
    head->info().setRunning(true);
    head->info().setSampleTime(0);
    std::vector<std::vector<float>> offline(2);
    // Whole blocks are pulled until there are enough frames: 47 blocks give 12032, and the surplus
    // is cut off before comparing. Each block is copied out before the next pull.
    while (int64_t(offline[0].size()) < frames) {
        const QBLAudioBufferList& buffer = head->pull(256);
        for (size_t c = 0; c < 2; ++c)
            offline[c].insert(offline[c].end(), buffer.channel(c), buffer.channel(c) + 256);
    }
    graph->uninitialize();
    for (size_t c = 0; c < 2; ++c) {
        offline[c].resize(size_t(frames));
        size_t differing = 0;
        // The floats are compared for exact equality, with no tolerance, because the same
        // converter fed the same input in the same blocks has to give the same values.
        for (size_t i = 0; i < size_t(frames); ++i)
            differing += played[c][i] != offline[c][i];
        EXPECT_EQ(differing, 0u) << "channel " << c;
    }
    // And it is the tone, not silence.
    EXPECT_GT(*std::max_element(played[0].begin(), played[0].end()), 0.4f);
}

TEST_F(AssetPopoverTest, TheDocumentPlaysOnUnchangedWhileThePreviewPlays)
{
    // The document's tone on output 1, the preview's (mono) on output 0.
    const auto controller = std::make_shared<QBLAudioArrangementAssetController>();
    const OfflinePlayback::LayerSpec spec{"add", true, {{"sine", "440", "vol", "0.5"}}, {{1}}};
    const LayerPtr tone = OfflinePlayback::makePlayingLayer(spec, *controller, nullptr, DeviceRate, 1.0);
    tone->arrangement()->setAssetController(controller);
    f->workspace->insertLayers({tone}, IndexSet(1));
    f->endTurn();
    const auto stream = std::dynamic_pointer_cast<Stream>(f->document->stream());
    ASSERT_TRUE(stream);
    ASSERT_TRUE(waitUntil([&] { return stream->isInitialized(); }));

    auto content = open(f->addAsset(QStringLiteral("Hum"), DeviceRate, {"M"}, 2.0, 0.25f));
    ASSERT_TRUE(content && content->isWired());
    // The document starts at 0.1 s and 24000 frames are compared, up to 0.6 s. That stays inside
    // the 1 s tone, and the 2 s preview, started first, is expected to outlast it.
    const int64_t start = 4800, played = int64_t(0.5 * DeviceRate);
    PlaybackCapture capture(device, stream->conductor(), int64_t(3 * DeviceRate));
    // Taken before playback so that the check afterwards sees just the blocks that were late
    // during this run. Such a block changes the output for reasons of machine load, so the test is
    // then skipped instead of failed.
    const uint64_t late = tone->hingeProcessor()->lateBlocks();
    content->togglePlayback();
    stream->setLocation(double(start) / DeviceRate);
    stream->playWithInstructions(PlaybackInstructions());
    ASSERT_TRUE(waitUntil([&] { return capture.frameOfConductorStart(start) >= 0; }));
    // The tone passes through a hinge that holds it back, so a frame is heard `delay` frames after
    // the conductor has reached it.
    const int64_t first = capture.frameOfConductorStart(start) + int64_t(tone->hingeProcessor()->delay());
    EXPECT_TRUE(capture.waitForFrames(first + played));
    // Read before anything is stopped, to show that the preview was still sounding over the whole
    // compared range.
    const bool previewPlayedThrough = content->isPlaying();
    stream->stopPlayback();
    capture.stop();
    if (tone->hingeProcessor()->lateBlocks() != late)
        GTEST_SKIP() << "a hinge fell behind while playing";
    EXPECT_TRUE(previewPlayedThrough);

    const auto expected = OfflinePlayback::renderOffline({tone}, controller, 1.0f, DeviceRate, 256, start, played);
    const std::vector<float> document = capture.channel(1);
    const std::vector<float> preview = capture.channel(0);
    ASSERT_GE(int64_t(document.size()), first + played);
    int64_t wrong = 0;
    for (int64_t k = 0; k < played; ++k)
        wrong += document[size_t(first + k)] != expected[1][size_t(k)];
    EXPECT_EQ(wrong, 0);
    // The preview's asset has a level of 0.25 and the document's tone peaks near 0.5, so a maximum
    // of exactly 0.25 on output 0 shows that the tone did not leak into the preview's channel.
    EXPECT_EQ(*std::max_element(preview.begin() + first, preview.begin() + first + played), 0.25f);
}

TEST_F(AssetPopoverTest, AFailingStepIsAlertedOnceAndLeavesThePopoverWorking)
{
    // Replaces the device chosen in SetUp before the popover opens, so wiring the preview finds no
    // such device. TearDown removes the key whatever its value.
    UserDefaults::standard().setValue(QStringLiteral("outputDeviceUID"), QStringLiteral("no such device"));
    int alerts = 0;
    QBLError::setAlertHook([&](const QBLError&) { ++alerts; });
    const auto asset = f->addAsset(QStringLiteral("Take"), DeviceRate, {"L", "R"}, 0.1);
    auto content = open(asset);
    ASSERT_TRUE(content);
    EXPECT_EQ(alerts, 1);
    EXPECT_FALSE(content->isWired());
    EXPECT_FALSE(content->playStopButton()->isEnabled());
    // Called directly because the button is disabled: toggling an unwired preview must do nothing.
    content->togglePlayback();
    EXPECT_FALSE(content->isPlaying());
    EXPECT_EQ(content->channelsText()->text().isEmpty(), false);
    QBLError::setAlertHook({});
}

TEST(AssetPopoverCreated, TodayYesterdayOrTheDate)
{
    // Must come before `time` and the calls below, since a default QLocale takes the locale in
    // force when it is made.
    const ScopedLocale english{QLocale(QLocale::English, QLocale::UnitedStates)};
    // The present is passed in, so the result does not depend on the day the test runs. The dates
    // cross a month's end: 1 March is yesterday, while 27 February is three days back and is
    // written out.
    const QDateTime now(QDate(2026, 3, 2), QTime(9, 0));
    // Formatted by QLocale instead of spelled out, so the test does not depend on which kind of
    // space the locale data puts before AM.
    const QString time = QLocale().toString(QTime(8, 15), QLocale::ShortFormat);
    EXPECT_EQ(AssetPopoverContent::createdString(QDateTime(QDate(2026, 3, 2), QTime(8, 15)), now),
              QBLLocalizedString("AssetPopoverContent_today") + ", " + time);
    EXPECT_EQ(AssetPopoverContent::createdString(QDateTime(QDate(2026, 3, 1), QTime(8, 15)), now),
              QBLLocalizedString("AssetPopoverContent_yesterday") + ", " + time);
    EXPECT_EQ(AssetPopoverContent::createdString(QDateTime(QDate(2026, 2, 27), QTime(8, 15)), now), "Feb 27, 2026, " + time);
}
