// Two renders, a flatten, a process and two generations on the document's
// queue while the main thread edits the model, polls progress and saves the
// package over and over (the thread sanitizer's test): every job succeeds,
// and the renders and every sample file land in the package as it is after
// the saves, though the saves swap it under the jobs' feet.

#include "platform/foundation/OperationQueue.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/MasterLayer.h"
#include "project/jobs/FlattenOperation.h"
#include "project/jobs/GenerateOperation.h"
#include "project/jobs/ProcessOperation.h"
#include "project/jobs/Render.h"
#include "project/jobs/RenderOperation.h"

#include "RenderTestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace RenderTest;

// The test saves a small document as a package, queues six jobs that read its workspace or write
// assets, then keeps the main thread busy until the last job and the last save are over. Only then
// does it check the results, both in the jobs themselves and in the package folder. Every job gets
// its instructions before the first one is queued, so from then on the main thread changes the
// model and the package but no job's setup.
TEST(RenderThreads, JobsRunWhileTheMainThreadEditsPollsAndSaves)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("Threads.sonavel");
    auto document = Document::document();
    bool saved = false;
    document->saveToURL(QUrl::fromLocalFile(path), DocumentBase::SaveOperation::SaveAs,
                        [&](const PlatformError* error) { saved = !error; });
    // The save reports through its callback, so events are pumped until it has run. The limit
    // counts turns, not time, and a failed save leaves `saved` false, so it ends at the assertion.
    for (int i = 0; i < 100000 && !saved; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(saved);
    const auto controller = document->assetController();
    ASSERT_TRUE(controller);
    const WorkspacePtr workspace = document->currentWorkspace();
    QList<LayerPtr> layers;
    for (int l = 0; l < 2; ++l) {
        // The layers differ in rate, so each render meets at least one layer at another rate than
        // its own: neither layer is at 96000, and only the second is at 48000.
        const double rate = l ? 48000 : 44100;
        auto layer = Layer::layer();
        QList<ChannelPtr> channels;
        for (int c = 0; c < 2; ++c) {
            // Four seconds at the layer's own rate, 176400 or 192000 samples, to match the edit's
            // length of 4 below.
            std::vector<float> samples(size_t(rate * 4));
            for (size_t k = 0; k < samples.size(); ++k)
                samples[k] = 0.3f * float(std::sin(0.02 * double(k) * (l + c + 1)));
            QString key;
            // QByteArray copies the samples, so the vector may go at the end of the turn; the key
            // that comes back is what ties the edit to the asset.
            controller->addAssetData(QByteArray(reinterpret_cast<const char*>(samples.data()),
                                                qsizetype(samples.size() * sizeof(float))),
                                     rate, &key);
            auto channel = Channel::channel();
            auto edit = Edit::edit();
            edit->setLength(4);
            edit->setAssetKey(key);
            channel->insertEdits({edit}, IndexSet(0));
            channel->setOutputChannelIndexes({c});
            channels.append(channel);
        }
        layer->insertChannels(channels, IndexSet(IndexSet::Range{0, 2}));
        layers.append(layer);
    }
    workspace->insertLayers(layers, IndexSet(IndexSet::Range{0, 2}));
    QCoreApplication::processEvents();

    QList<std::shared_ptr<Operation>> jobs;
    QList<std::shared_ptr<RenderOperation>> renders;
    for (int r = 0; r < 2; ++r) {
        auto render = std::make_shared<RenderOperation>();
        render->prepare(workspace, waveInstructions(r ? 48000 : 96000, 24, false));
        renders.append(render);
        jobs.append(render);
        // Each lists its files, as a save carries only what records list.
        auto record = Render::render();
        // The count before the insertion is the index after the last record, so the record is
        // appended.
        workspace->insertRecords(WorkspaceRecord::Kind::Render, {record},
                                 IndexSet(workspace->countOfRecords(WorkspaceRecord::Kind::Render)));
        record->setOperation(render);
    }
    auto flatten = std::make_shared<FlattenOperation>();
    flatten->setInstructions({{"source", QVariant::fromValue(ScriptableObjectPtr(workspace))}, {"start", 0.5},
                              {"end", 3.5}, {"sampleRate", 48000.0}});
    flatten->prepare();
    jobs.append(flatten);
    // Picks channel 0 of the second layer alone, which is why the processed arrangement is
    // expected to hold one channel.
    IndexSet first;
    first.addIndex(0);
    auto process = std::make_shared<ProcessOperation>();
    process->setInstructions({{"layer", QVariant::fromValue(ScriptableObjectPtr(layers[1]))},
                              {"channelIndexes", QVariant::fromValue(first)}, {"processor", "APLVarispeedAudioProcessor"},
                              {"rate", 1.5}, {"pitch", 1.5}, {"quality", 0.5}, {"start", 0.0}, {"end", 3.0}});
    process->setAssetController(controller);
    process->prepare();
    jobs.append(process);
    // The jobs whose sample files are looked up among the assets at the end; the renders are left
    // out, as their files belong in the renders folder.
    QList<std::shared_ptr<AssetJob>> assetJobs{flatten, process};
    for (int g = 0; g < 2; ++g) {
        auto generate = std::make_shared<GenerateOperation>();
        generate->setAssetController(controller);
        generate->setInstructions({{"waveform", g ? "whiteNoise" : "sine"}, {"frequency", 440.0}, {"level", -6.0},
                                   {"sampleRate", 48000.0}, {"length", 3.0}, {"numberOfChannels", 2}});
        assetJobs.append(generate);
        jobs.append(generate);
    }
    for (const auto& job : jobs)
        document->operationQueue()->addOperation(job);

    float progress = 0;
    int saves = 0;
    bool saving = false;
    // A pending save keeps the loop going even when the jobs are done, since its callback writes
    // to the local `saving`.
    for (int turn = 0; !std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return j->isFinished(); }) || saving;
         ++turn) {
        for (const auto& job : jobs)
            progress += job->progress();
        // Turns alternate between the layers while the level steps from 0.50 to 0.59: turn 12 sets
        // the first layer to 0.52, turn 13 the second to 0.53.
        layers[turn % 2]->setLevel(0.5f + 0.01f * float(turn % 10));
        auto label = Label::labelOfType("marker");
        label->setLocation(turn % 4);
        layers[0]->insertLabels({label}, IndexSet(0));
        // One save at a time: the next begins only in a turn after the callback has cleared the
        // flag. The flag is set before the call, so that a callback run at once would not be
        // overwritten.
        if (!saving) {
            saving = true;
            ++saves;
            document->saveToURL(QUrl::fromLocalFile(path), DocumentBase::SaveOperation::Save,
                                [&](const PlatformError*) { saving = false; });
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_LT(turn, 1000000);
    }
    // The last save's old tree goes on its save thread.
    document->waitForSaves();
    drainMainThread();
    EXPECT_GE(progress, 0);
    EXPECT_GE(saves, 1);
    for (const auto& render : renders) {
        // The message is streamed only when the assertion fails, so the null error of a good
        // render is not dereferenced.
        ASSERT_FALSE(render->error()) << qPrintable(render->error()->localizedDescription());
        ASSERT_EQ(render->resultURLs().size(), 1);
        const QString file = render->resultURLs()[0].toLocalFile();
        // The URL must name the renders folder at the package's own path, wherever the file was
        // first written.
        EXPECT_EQ(QFileInfo(file).dir().absolutePath(), QDir(path).filePath("renders"));
        EXPECT_TRUE(QFileInfo(file).isFile()) << qPrintable(file);
    }
    EXPECT_FALSE(flatten->error()) << qPrintable(flatten->error()->localizedDescription());
    EXPECT_EQ(flatten->arrangement().value("channels").toList().size(), 2);
    EXPECT_FALSE(process->error()) << qPrintable(process->error()->localizedDescription());
    EXPECT_EQ(process->arrangement().value("channels").toList().size(), 1);
    // Each sample file a job wrote is in the package the saves left.
    const QDir assets(controller->assetDirectory().toLocalFile());
    EXPECT_TRUE(assets.absolutePath().startsWith(QDir(path).absolutePath()));
    for (const auto& job : assetJobs) {
        ASSERT_FALSE(job->error()) << qPrintable(job->error()->localizedDescription());
        for (const QVariant& channel : job->arrangement().value("channels").toList())
            for (const QVariant& edit : channel.toMap().value("edits").toList()) {
                const QString key = edit.toMap().value("assetKey").toString();
                EXPECT_TRUE(assets.exists(key) && QFileInfo(assets.filePath(key)).size() > 0) << qPrintable(key);
            }
    }
    // Nothing of the jobs is left beside the package.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Threads.sonavel"});
    document->close();
}
