// For the thread sanitizer: the asset preview renders on the null device's
// thread while the main thread starts and stops it, renames the asset, lets
// it play to its end, closes the popover mid-play, and an import ends under
// an open popover. Every step waits for the device to render after it, so
// the two threads overlap however slow the machine. No child processes:
// the source file is written here.

#include "InspectorTestSupport.h"

#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/UserDefaults.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Asset.h"
#include "project/document/PlaybackDefaults.h"
#include "project/jobs/ImportOperation.h"
#include "project/popovers/AssetPopoverContent.h"
#include "project/shell/ApplicationScripting.h"
#include "tests/project/transport/TransportTestSupport.h"
#include "tests/support/EventLoopWait.h"

#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace {

// A 16-bit stereo WAVE of two sines.
bool writeWave(const QString& path, int frames)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 data = quint32(frames) * 4;
    out.writeRawData("RIFF", 4);
    out << quint32(36 + data);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(2) << quint32(48000) << quint32(48000 * 4) << quint16(4) << quint16(16);
    out.writeRawData("data", 4);
    out << data;
    for (int i = 0; i < frames; ++i)
        out << qint16(std::lround(12000 * std::sin(0.04 * i))) << qint16(std::lround(9000 * std::sin(0.07 * i)));
    return out.status() == QDataStream::Ok;
}

}  // namespace

TEST(AssetPreviewThreads, ThePreviewPlaysWhileTheInterfaceTogglesRenamesClosesAndAnImportEnds)
{
    useNullDevicesOnly();
    PlaybackDefaults::registerDefaults();
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration config;
    config.bufferFrames = 128;
    config.callbackFrames = {128, 64, 200};
    ASSERT_EQ(AudioHardware::configureNullDevice(device, config), 0);
    ASSERT_TRUE(settleDeviceEvents(device));
    QString uid;
    ASSERT_EQ(AudioHardware::uid(device, uid), 0);
    UserDefaults::standard().setValue(QStringLiteral("outputDeviceUID"), uid);
    std::atomic<int> cycles{0};
    AudioHardware::setNullDeviceHooks(device, {}, [&](AudioBufferList*, const AudioBufferList*, const AudioTimeStamp&) {
        cycles.fetch_add(1, std::memory_order_relaxed);
    });
    const auto rendered = [&](int step) {
        const int seen = cycles.load();
        EXPECT_TRUE(waitUntil([&] { return cycles.load() > seen + 1; })) << "step " << step;
    };
    {
        InspectorFixture f;
        QTemporaryDir dir;
        bool saved = false;
        f.document->saveToURL(QUrl::fromLocalFile(dir.filePath("Threads.sonavel")), DocumentBase::SaveOperation::SaveAs,
                              [&](const PlatformError*) { saved = true; });
        ASSERT_TRUE(waitUntil([&] { return saved; }));
        ApplicationScripting::install([] { return std::static_pointer_cast<DocumentBase>(Document::document()); },
                                      nullptr, nullptr);
        const QString path = dir.filePath("Source.wav");
        ASSERT_TRUE(writeWave(path, 12000));

        // An asset still importing under the open popover; its import ends
        // while the device runs.
        auto asset = Asset::asset();
        f.document->insertAssets({asset}, IndexSet(0));
        auto job = std::make_shared<ImportOperation>();
        job->setSource(QUrl::fromLocalFile(path));
        job->setAssetController(f.document->assetController());
        asset->setOperation(job);
        const auto open = [&] {
            return std::dynamic_pointer_cast<AssetPopoverContent>(f.opener->open(
                QStringLiteral("AssetPopoverContent"),
                [asset](ViewController& c) { static_cast<AssetPopoverContent&>(c).setAsset(asset); },
                [](ViewController& c) { static_cast<AssetPopoverContent&>(c).setAsset(nullptr); }, PopoverMode::Replace));
        };
        auto content = open();
        ASSERT_TRUE(content);
        f.document->addOperation(job);
        ASSERT_TRUE(waitUntil([&] { return content->isWired(); }));

        // Toggled and renamed while it plays, then to its end.
        for (int round = 0; round < 4; ++round) {
            content->togglePlayback();
            rendered(1);
            content->nameText()->setText(QStringLiteral("Take %1").arg(round));
            content->itemChanged(content->nameText());
            rendered(2);
        }
        EXPECT_EQ(asset->name(), "Take 3");
        if (!content->isPlaying())
            content->togglePlayback();
        EXPECT_TRUE(waitUntil([&] { return !content->isPlaying(); }));
        f.clock.advance(0.1);
        EXPECT_EQ(content->playStopButton()->text(), QBLLocalizedString(QStringLiteral("AssetPopoverContent_play")));

        // Closed mid-play: the preview stops and lets go of the asset.
        content->togglePlayback();
        rendered(3);
        f.popover().close();
        EXPECT_FALSE(content->asset());
        EXPECT_FALSE(content->isPlaying());
        UserDefaults::standard().removeValue(QStringLiteral("outputDeviceUID"));
    }
    AudioHardware::setNullDeviceHooks(device, {}, {});
    AudioHardware::configureNullDevice(device, {});
}
