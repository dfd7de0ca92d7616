// Imports and generations sharing one queue and one asset folder while the
// main thread edits the model, polls progress and cancels one job (the
// thread sanitizer's test).

#include "platform/foundation/OperationQueue.h"
#include "project/document/Asset.h"
#include "project/document/Label.h"
#include "project/jobs/GenerateOperation.h"
#include "project/jobs/ImportOperation.h"

#include "JobsTestSupport.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

TEST(JobThreads, ImportsAndGenerationsOnOneQueueWhileTheMainThreadWorks)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("Source.wav");
    // Two seconds of 24-bit stereo, 440 Hz on the left and 660 Hz on the right, read by the four
    // import jobs at once.
    ASSERT_EQ(runTool(QStandardPaths::findExecutable("sox"),
                      {"-n", "-b", "24", "-r", "48000", "-c", "2", file, "synth", "2", "sine", "440", "sine", "660"}),
              0);
    JobsTest::AssetFolder folder;
    // Declared after the folder, so the queue is destroyed before the directory its jobs write
    // into.
    OperationQueue queue;
    QList<std::shared_ptr<AssetJob>> jobs;
    QList<AssetPtr> assets;
    for (int i = 0; i < 6; ++i) {
        std::shared_ptr<AssetJob> job;
        // Jobs 2 and 5 generate noise, pink and then white; jobs 0, 1, 3 and 4 import the same
        // file.
        if (i % 3 == 2) {
            auto generate = std::make_shared<GenerateOperation>();
            generate->setInstructions({{"waveform", i == 2 ? "pinkNoise" : "whiteNoise"}, {"level", -3.0},
                                       {"sampleRate", 48000.0}, {"length", 3.0}, {"numberOfChannels", 2}});
            job = generate;
        } else {
            auto import = std::make_shared<ImportOperation>();
            import->setSource(QUrl::fromLocalFile(file));
            job = import;
        }
        job->setAssetController(folder.controller);
        auto asset = Asset::asset();
        asset->setOperation(job);
        jobs.append(job);
        assets.append(asset);
    }
    // Each asset already holds its operation here, so the loop below cannot mistake a job not yet
    // started for a finished one.
    for (const auto& job : jobs)
        queue.addOperation(job);

    float progress = 0;
    for (int turn = 0; !std::all_of(assets.begin(), assets.end(), [](const AssetPtr& a) { return !a->operation(); });
         ++turn) {
        for (const auto& job : jobs)
            progress += job->progress();
        // Cancelled once, just after queueing, so the job may be waiting, running or already
        // finished; the checks at the end allow for each.
        if (turn == 0)
            jobs[1]->cancel();
        // The model changes on this thread meanwhile.
        auto label = Label::labelOfType("marker");
        label->setLocation(turn);
        assets[0]->setLabels({label});
        assets[3]->setName(QString("Turn %1").arg(turn));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // A bound that turns a stuck job into a failure instead of an endless loop.
        ASSERT_LT(turn, 100000);
    }
    EXPECT_GE(progress, 0);
    for (int i = 0; i < 6; ++i) {
        // A cancelled import must leave its asset without channels.
        if (i == 1 && jobs[1]->isCancelled()) {
            EXPECT_EQ(assets[i]->countOfChannels(), 0);
            continue;
        }
        EXPECT_FALSE(jobs[i]->error()) << i;
        EXPECT_EQ(assets[i]->countOfChannels(), 2) << i;
    }
    // Every file left is registered: a job cancelled while it ran took its
    // own away.
    for (const QString& name : folder.files())
        EXPECT_TRUE(folder.controller->assetForKey(name) || folder.controller->waveformForKey(name)) << qPrintable(name);
    // Five jobs with two channels each, at five files a channel, make 50. It is a lower bound
    // because job 1 may have finished before its cancellation.
    EXPECT_GE(folder.files().size(), 5 * 2 * 5);
}
