// A media import, an AC-3 import and a raw import on one queue while the
// main thread polls their progress and cancels one (the thread sanitizer's
// test of the direct paths).

#include "platform/foundation/OperationQueue.h"

#include "ImportTestSupport.h"

#include <QThread>

using namespace ImportTest;

TEST(ImportSourcesThreads, DirectPathsRunWhileTheMainThreadPollsAndCancels)
{
    QTemporaryDir dir;
    const QString movie = dir.filePath("movie.opus");
    const QString ac3 = dir.filePath("surround.ac3");
    const QString raw = dir.filePath("capture.raw");
    make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=r=48000:d=4", "-c:a", "libopus", movie});
    make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=r=48000:d=4", "-ac", "6", "-c:a", "ac3", ac3});
    make("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", "-t", "raw", raw, "synth", "4", "sine", "300"});
    JobsTest::AssetFolder folder;
    OperationQueue queue;
    const QVariantMap rawFormat{{"sampleRate", 48000}, {"numberOfChannels", 2}, {"bitDepth", 16}, {"isSigned", true}};
    QList<std::shared_ptr<ImportTest::Job>> jobs{ImportTest::job(folder, movie), ImportTest::job(folder, ac3),
                                                  ImportTest::job(folder, movie), ImportTest::job(folder, raw, rawFormat)};
    for (const auto& job : jobs)
        queue.addOperation(job);
    float progress = 0;
    for (int turn = 0; !std::all_of(jobs.begin(), jobs.end(), [](const auto& job) { return job->isFinished(); });
         ++turn) {
        for (const auto& job : jobs)
            progress += job->progress();
        if (turn == 1)
            jobs[2]->cancel();
        QThread::msleep(1);
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_GE(progress, 0.0f);
    for (int j : {0, 1, 3})
        EXPECT_FALSE(jobs[j]->error()) << j;
    // What the cancelled job made is gone: the others' files alone are left.
    EXPECT_EQ(folder.files().size(), (1 + 6 + 2 + (jobs[2]->arrangement().isEmpty() ? 0 : 1)) * 5);
}
