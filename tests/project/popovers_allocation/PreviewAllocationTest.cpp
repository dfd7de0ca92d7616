// The asset preview renders on the device's thread without allocating,
// from its start to the landmark that stops it.

#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/UserDefaults.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/Stream.h"
#include "project/popovers/AssetPopoverContent.h"
#include "tests/project/transport/TransportTestSupport.h"
#include "tests/support/CountingAllocator.h"
#include "tests/support/EventLoopWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

// Plays a stereo asset through the popover's own preview on a null device and adds up the
// allocations made over at least a thousand device cycles. The hook and the test hand over through
// atomics, because they run on different threads.
TEST(PreviewAllocation, AThousandPreviewBlocksAllocateNothing)
{
    useNullDevicesOnly();
    PlaybackDefaults::registerDefaults();
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration config;
    // The callback sizes differ from the nominal 64 frames in both directions, so rendering also
    // has to manage with a block of 100 without growing a buffer.
    config.bufferFrames = 64;
    config.callbackFrames = {64, 48, 100};
    ASSERT_EQ(AudioHardware::configureNullDevice(device, config), 0);
    ASSERT_TRUE(settleDeviceEvents(device));
    QString uid;
    ASSERT_EQ(AudioHardware::uid(device, uid), 0);
    // The preview's output is chosen through this default, which is removed again at the end so
    // that later tests do not inherit it.
    UserDefaults::standard().setValue(QStringLiteral("outputDeviceUID"), uid);

    auto document = Document::document();
    document->setFileURL(QUrl());
    const auto controller = document->assetController();
    ASSERT_TRUE(controller);
    auto asset = Asset::asset();
    document->insertAssets({asset}, IndexSet(0));
    QList<ChannelPtr> channels;
    for (int c = 0; c < 2; ++c) {
        // Four seconds outlast the count: even at 100 frames each, 1000 blocks take 100000 of the
        // 192000 frames.
        std::vector<float> samples(size_t(48000 * 4));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.5f * float(std::sin(0.05 * double(i) * (c + 1)));
        QString key;
        // The size is in bytes, four per float. QByteArray copies the samples, so the vector may
        // go at the end of this pass.
        controller->addAssetData(QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 4)),
                                 48000, &key);
        auto edit = Edit::edit();
        edit->setAssetKey(key);
        edit->setLength(4);
        auto channel = Channel::channel();
        channel->insertEdits({edit}, IndexSet(0));
        channels.append(channel);
    }
    asset->insertChannels(channels, IndexSet(IndexSet::Range{0, 2}));

    AssetPopoverContent content;
    content.setAsset(asset);
    ASSERT_TRUE(content.isWired());

    // Counting runs on the device's thread from the end of one cycle to the
    // end of the next, over every client's render in between.
    std::atomic<long> blocks{0}, counted{0};
    // `counting` is the test's request and `on` is what the hook has acted on. They differ until
    // the next cycle ends.
    std::atomic<bool> counting{false};
    long before = 0;  // the device's thread only
    std::atomic<bool> on{false};
    AudioHardware::setNullDeviceHooks(device, {}, [&](AudioBufferList*, const AudioBufferList*, const AudioTimeStamp&) {
        // Closes the measurement opened at the end of the previous cycle. Counting stops first,
        // and the difference from `before` is this cycle's share.
        if (on) {
            CountingAllocator::setCounting(false);
            counted.fetch_add(CountingAllocator::allocations() - before);
            blocks.fetch_add(1);
        }
        // The request is taken up only here, between cycles, so a cycle is counted whole or not at
        // all.
        on = counting.load();
        if (on) {
            before = CountingAllocator::allocations();
            CountingAllocator::setCounting(true);
        }
    });
    content.togglePlayback();
    ASSERT_TRUE(content.isPlaying());
    counting.store(true);
    EXPECT_TRUE(waitUntil([&] { return blocks.load() >= 1000; }));
    counting.store(false);
    EXPECT_TRUE(content.isPlaying()) << "the preview ended before the count did";
    // Once `on` is false the hook has switched counting off and added its last block. Only then
    // are the hooks removed and the total read.
    EXPECT_TRUE(waitUntil([&] { return !on.load(); }));
    AudioHardware::setNullDeviceHooks(device, {}, {});
    EXPECT_EQ(counted.load(), 0);

    content.setAsset(nullptr);
    UserDefaults::standard().removeValue(QStringLiteral("outputDeviceUID"));
    document->close();
}
