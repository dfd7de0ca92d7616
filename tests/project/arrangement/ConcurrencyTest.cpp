// Registration and deletion while other threads read samples and display
// points; meant for the thread-sanitizer build.

#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLWaveform.h"

#include "ArrangementTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ArrangementTest;

TEST(AssetControllerThreads, RegisterAndDeleteWhileOthersRead)
{
    AssetFolder folder;
    QBLAudioArrangementAssetController controller;
    ASSERT_TRUE(controller.setAssetDirectory(folder.url()));
    std::vector<float> samples(8192);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(i % 100) / 100.0f;
    // Computed once up front; the same table is written beside each sample file in every round.
    auto summary = QBLWaveform::waveformWithClassName("QBLMinMaxWaveform");
    summary->computeTableForSamples(samples.data(), samples.size());
    const QStringList keys{"A.00", "A.01", "B.00"};
    QString memoryKey;
    // An asset held in memory, whose samples a separate thread resizes below.
    auto pencil = controller.addAssetData(floatBytes(samples), 8192, &memoryKey);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    auto reader = [&](int seed) {
        std::vector<float> buffer(4096);
        int i = seed;
        while (!done.load()) {
            // The seed starts each reader on a different key. A key may be deleted at that moment,
            // so the results of the reads are not checked.
            const QString key = keys[i++ % keys.size()];
            // 0.4 s at 8192 Hz is about 3277 frames, which fits the 4096-frame buffer.
            controller.getAudio(buffer.data(), {0.1, 0.4}, key);
            controller.getWaveform(buffer.data(), 8, {0, 1}, key, "QBLMinMaxWaveform", i % 2);    // summaries
            controller.getWaveform(buffer.data(), 400, {0, 1}, key, "QBLMinMaxWaveform", true);   // reduced
            controller.getWaveform(buffer.data(), 4096, {0.2, 0.4}, key, "QBLMinMaxWaveform", false);  // raw
            // Asks for 2048 frames, the smallest size the resizing thread sets.
            controller.getAudio(buffer.data(), {0, 0.25}, memoryKey);
            controller.assetKeys();
            reads.fetch_add(1);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back(reader, t);
    // Pencil editing resizes the in-memory samples under their lock.
    threads.emplace_back([&] {
        for (int n = 0; !done.load(); ++n) {
            std::lock_guard lock(pencil->lock());
            // Four bytes per float, cycling through 2048, 3072, 4096 and 5120 frames.
            pencil->data().resize(qsizetype(4 * (2048 + (n % 4) * 1024)));
        }
    });

    for (int round = 0; round < 30; ++round) {
        for (const QString& key : keys) {
            // Samples and summary are on disk before the key is registered, so a reader that finds
            // the key finds its files.
            ASSERT_TRUE(folder.write(key, floatBytes(samples)));
            ASSERT_TRUE(folder.write(key + ".QBLMinMaxWaveform", summary->table()));
            ASSERT_TRUE(controller.addAssetAtURL(folder.url(key), 8192, 32, true, 1, nullptr));
        }
        // Odd rounds delete both A assets through their shared base name; even rounds name A.00
        // here and A.01 next.
        EXPECT_TRUE(controller.deleteAssets({round % 2 ? "A" : "A.00", "B.00"}));
        if (round % 2 == 0) {
            EXPECT_TRUE(controller.deleteAssets({"A.01"}));
        }
    }
    // Makes sure the readers got through some passes before they are stopped.
    while (reads.load() < 10)
        std::this_thread::yield();
    done.store(true);
    for (auto& t : threads)
        t.join();
    // Every file asset is gone with its summary; the in-memory asset and the index file remain.
    EXPECT_EQ(controller.assetKeys(), QSet<QString>{memoryKey});
    EXPECT_EQ(folder.files(), QStringList{"assets.plist"});
}
