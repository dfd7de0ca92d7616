// Assets take over what their jobs made, on the main thread: content,
// details, the suspended script command (resumed once) and one
// notification; a cancelled or failed job leaves no content and no file.

#include "platform/foundation/MainThread.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/scripting/ScriptCommand.h"
#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptThreading.h"
#include "platform/services/UserNotifications.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Asset.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Label.h"
#include "project/jobs/GenerateOperation.h"
#include "project/jobs/ImportOperation.h"

#include "JobsTestSupport.h"

#include <QCoreApplication>
#include <QDateTime>

#include <gtest/gtest.h>

#include <thread>

namespace {

using JobsTest::pumpUntil;

// A process or flatten job as those issues will make them: it hands over
// an arrangement of one channel over a key it registers, or fails.
class FakeJob : public AssetJob {
public:
    // A null `failWith` makes a job that succeeds. With an error given, main() reports it and does
    // nothing else.
    FakeJob(Kind kind, QBLErrorRef failWith = nullptr) : AssetJob(kind), m_failure(std::move(failWith)) {}

protected:
    void main() override
    {
        // Returning before anything is set means a failed job carries no arrangement, labels or
        // metadata.
        if (m_failure)
            return setError(m_failure);
        // main() stores no audio under this key, so tests with this job can count channels and
        // labels but not read samples.
        const QVariantMap channel{{"class", "Channel"},
                                  {"outputChannelIndexes", QVariantList{0}},
                                  {"edits", QVariantList{QVariantMap{{"class", "Edit"}, {"length", 1.0}, {"assetKey", "K.00"}}}}};
        setArrangement({{"channels", QVariantList{channel}}});
        // Labels and metadata are set for either kind of job. The test table expects the label to
        // reach the asset only for Flatten, and the metadata to be included for neither.
        setLabels({QVariantMap{{"class", "Label"}, {"type", "marker"}, {"location", 0.5}}});
        setMetadata({{"title", "ignored"}});
    }

private:
    QBLErrorRef m_failure;
};

// Each test gets a saved document in a temporary folder and a hook that collects notifications.
// run() takes one job through the whole adoption, and the tests then inspect the asset, the script
// command and the recorded lists.
struct Adoption : ::testing::Test {
    QTemporaryDir dir;
    std::shared_ptr<Document> document;
    QList<UserNotification> notifications;
    // Whether the asset had a job and how many channels, at each operationChanged.
    QList<std::pair<bool, qsizetype>> operationChanges;
    // The hook in place before the test, put back in TearDown.
    UserNotifications::Hook oldHook;

    void SetUp() override
    {
        oldHook = UserNotifications::setRecordingHook([this](const UserNotification& n) {
            EXPECT_TRUE(isMainThread());
            notifications.append(n);
        });
        document = Document::document();
        DocumentController::shared().addDocument(document);
        bool finished = false;
        // The callback sets a local by reference, so SetUp has to pump until it has fired and not
        // return earlier.
        document->saveToURL(QUrl::fromLocalFile(path()), DocumentBase::SaveOperation::SaveAs, [&](const PlatformError*) { finished = true; });
        pumpUntil([&] { return finished; });
        // The jobs need the document's asset controller to write through, so without one no test
        // can go on.
        ASSERT_TRUE(document->assetController());
    }
    void TearDown() override
    {
        document->close();
        // The recording hook captures this fixture and must not outlive it. It is removed after
        // close(), so anything sent while closing still lands in the list.
        UserNotifications::setRecordingHook(oldHook);
    }
    QString path() const { return dir.path() + "/Jobs.sonavel"; }
    // Lists the audio files alone. The property list is left out, so an empty result means that no
    // job left audio behind.
    QStringList assetFiles() const
    {
        QStringList names = QDir(path() + "/assets").entryList(QDir::Files, QDir::Name);
        names.removeAll("assets.plist");
        return names;
    }
    // Queues the job for a new asset of the document and waits for the
    // adoption.
    AssetPtr run(const std::shared_ptr<AssetJob>& job, const std::shared_ptr<ScriptCommand>& command = nullptr,
                 bool cancelFirst = false)
    {
        auto asset = Asset::asset();
        asset->setName("Made");
        document->insertObjectInAssetsAtIndex(asset, document->countOfAssets());
        // Starts from the job's own instructions, so adding the command does not wipe settings
        // such as those made by generate().
        QVariantMap instructions = job->instructions();
        if (command) {
            // The command is suspended before the job can run, because the adoption is what
            // resumes it. Tests then read the outcome through waitState().
            command->suspendExecution();
            instructions.insert("scriptCommand", AssetJob::scriptCommandValue(command));
        }
        job->setInstructions(instructions);
        job->setAssetController(document->assetController());
        operationChanges.clear();
        // Connected before setOperation(), or the first change, a job present and no channels,
        // would be missed. The lambda takes a raw pointer because a shared one, stored in the
        // asset's own connection, would keep the asset alive.
        QObject::connect(asset.get(), &Asset::operationChanged, asset.get(), [this, raw = asset.get()] {
            EXPECT_TRUE(isMainThread());
            operationChanges.append({raw->operation() != nullptr, raw->countOfChannels()});
        });
        asset->setOperation(job);
        // The job already belongs to the asset but is not queued yet, so it enters the queue
        // cancelled.
        if (cancelFirst)
            job->cancel();
        document->addOperation(job);
        // The asset dropping its operation marks the end of the adoption. Pumping is needed
        // because the adoption happens on this thread.
        pumpUntil([&] { return !asset->operation(); });
        EXPECT_FALSE(asset->operation());
        return asset;
    }
};

// Makes a stereo tone at 440 Hz. A level of 0.0 gives a peak of 1, which the sample check in the
// last test relies on. An unknown waveform name yields a job that fails when run.
std::shared_ptr<GenerateOperation> generate(double length = 0.5, const QString& waveform = "sine")
{
    auto job = std::make_shared<GenerateOperation>();
    job->setInstructions({{"waveform", waveform}, {"frequency", 440.0}, {"level", 0.0}, {"sampleRate", 44100.0},
                          {"length", length}, {"numberOfChannels", 2}});
    return job;
}

// The file has a rate of 48000, unlike the 44100 of generate(), so an asset's rate tells which job
// filled it.
QString wave(const QTemporaryDir& dir, const QString& name, const QStringList& soxEffects = {})
{
    const QString file = dir.path() + "/" + name;
    QStringList arguments{"-n", "-b", "24", "-r", "48000", "-c", "2", file, "synth", "0.5", "sine", "300", "sine", "500"};
    arguments += soxEffects;
    EXPECT_EQ(runTool(QStandardPaths::findExecutable("sox"), arguments), 0);
    return file;
}

}  // namespace

TEST_F(Adoption, EveryKindOfJobFillsItsAssetAndTellsTheUser)
{
    struct Row {
        std::shared_ptr<AssetJob> job;
        const char* title;
        qsizetype channels;
        qsizetype labels;
        bool includeLabels;
    };
    const QString source = wave(dir, "Source.wav");
    auto import = std::make_shared<ImportOperation>();
    import->setSource(QUrl::fromLocalFile(source));
    // The order matters: run() appends each asset to the document, and the checks after the loop
    // find the imported one at index 0 and the generated one at index 1.
    const Row rows[] = {
        {import, "Asset_importNotification_success_title", 2, 0, false},
        {generate(), "Asset_generateNotification_success_title", 2, 0, false},
        {std::make_shared<FakeJob>(AssetJob::Kind::Process), "Asset_processNotification_success_title", 1, 0, false},
        {std::make_shared<FakeJob>(AssetJob::Kind::Flatten), "Asset_flattenNotification_success_title", 1, 1, true},
    };
    for (const Row& row : rows) {
        notifications.clear();
        auto command = std::make_shared<ScriptCommand>();
        const auto asset = run(row.job, command);
        EXPECT_EQ(asset->countOfChannels(), row.channels) << row.title;
        // Watchers hear the job start, then its end with the content in place.
        const QList<std::pair<bool, qsizetype>> changes{{true, 0}, {false, row.channels}};
        // The second entry already has the full channel count, so a watcher that hears the job end
        // can read the content at once.
        EXPECT_EQ(operationChanges, changes) << row.title;
        EXPECT_EQ(asset->labels().size(), row.labels) << row.title;
        EXPECT_EQ(asset->includeLabels(), row.includeLabels) << row.title;
        EXPECT_FALSE(asset->includeMetadata()) << row.title;
        EXPECT_TRUE(asset->details().value("date").toDateTime().isValid()) << row.title;
        EXPECT_FALSE(asset->details().contains("errorDescription")) << row.title;
        ASSERT_EQ(notifications.size(), 1) << row.title;
        EXPECT_EQ(notifications[0].title, QBLLocalizedString(row.title));
        EXPECT_EQ(notifications[0].subtitle, "Made");
        EXPECT_EQ(notifications[0].informativeText, "");
        // The command was resumed with the asset before the wait began.
        const ScriptValue result = command->waitState()->wait(5);
        EXPECT_EQ(result.objectValue(), asset) << row.title;
    }
    const auto imported = document->objectInAssetsAtIndex(0);
    EXPECT_EQ(imported->details().value("URL").toUrl(), QUrl::fromLocalFile(source));
    EXPECT_EQ(imported->sampleRate(), 48000);
    // Half a second at 48000 Hz is 24000 samples a channel.
    EXPECT_NEAR(imported->length(), 0.5, 1e-9);
    EXPECT_EQ(document->objectInAssetsAtIndex(1)->sampleRate(), 44100);
}

TEST_F(Adoption, CancelledAndFailedJobsLeaveNoContentAndNoFiles)
{
    // Cancelled before it starts: the script hears 1280, nobody is notified.
    auto command = std::make_shared<ScriptCommand>();
    auto asset = run(generate(), command, true);
    EXPECT_EQ(asset->countOfChannels(), 0);
    EXPECT_TRUE(asset->labels().isEmpty());
    EXPECT_FALSE(asset->includeLabels());
    EXPECT_TRUE(notifications.isEmpty());
    try {
        // A command resumed with an error makes wait() throw, so the line after it is reached only
        // if the error got lost.
        command->waitState()->wait(5);
        ADD_FAILURE() << "no error";
    } catch (const ScriptException& e) {
        EXPECT_EQ(e.error.number, 1280);
        EXPECT_EQ(e.error.message, "The user cancelled the operation.");
    }

    // Failed: 1201 with the error's text, the description kept, one
    // notification saying so.
    for (const auto& job : {std::shared_ptr<AssetJob>(std::make_shared<FakeJob>(
                                AssetJob::Kind::Process, GenerateOperationError::errorWithCode(3))),
                            std::shared_ptr<AssetJob>(generate(0.5, "bogus"))}) {
        notifications.clear();
        command = std::make_shared<ScriptCommand>();
        asset = run(job, command);
        EXPECT_EQ(asset->countOfChannels(), 0);
        // The loop still holds the job, so its error can be read after the asset has let go of it.
        // The same text must appear in the details, the notification and the script error.
        const QString description = job->error()->localizedDescription();
        EXPECT_EQ(asset->details().value("errorDescription").toString(), description);
        ASSERT_EQ(notifications.size(), 1);
        EXPECT_EQ(notifications[0].informativeText, description);
        try {
            command->waitState()->wait(5);
            ADD_FAILURE() << "no error";
        } catch (const ScriptException& e) {
            EXPECT_EQ(e.error.number, 1201);
            EXPECT_EQ(e.error.message, description);
        }
    }
    // Checked once at the end, so it covers the cancelled job and both failed ones.
    EXPECT_EQ(assetFiles(), QStringList());
}

TEST_F(Adoption, ScriptsWaitOnTheMainThreadOrOnTheirOwn)
{
    // A script running on the main thread waits in a nested loop, which
    // also runs the adoption.
    auto command = std::make_shared<ScriptCommand>();
    auto job = generate(0.2);
    auto asset = Asset::asset();
    document->insertObjectInAssetsAtIndex(asset, 0);
    // The steps of run() are repeated here without its pumping. run() returns only after the
    // adoption, and then the wait below would have nothing left to wait for.
    command->suspendExecution();
    job->setInstructions([&] {
        QVariantMap i = job->instructions();
        i.insert("scriptCommand", AssetJob::scriptCommandValue(command));
        return i;
    }());
    job->setAssetController(document->assetController());
    asset->setOperation(job);
    document->addOperation(job);
    // Nothing else pumps the main thread here, so the result can arrive only if wait() lets the
    // adoption run inside it.
    EXPECT_EQ(command->waitState()->wait(60).objectValue(), asset);
    EXPECT_EQ(asset->countOfChannels(), 2);

    // A script thread waits while the main thread runs its loop.
    command = std::make_shared<ScriptCommand>();
    std::shared_ptr<ScriptableObject> seen;
    // The thread writes `seen` before it sets this flag, and the main thread reads `seen` only
    // after join().
    std::atomic<bool> done{false};
    std::thread script([&] {
        // The command is handed over only once the thread waits for it.
        seen = command->waitState()->wait(60).objectValue();
        done = true;
    });
    asset = run(generate(0.2), command);
    // run() returns when the asset is adopted, which may be before the script thread has woken up.
    // Pumping on until it is done keeps the main loop alive for it, and join() then returns
    // quickly.
    pumpUntil([&] { return done.load(); });
    script.join();
    EXPECT_EQ(seen, asset);
}

TEST_F(Adoption, AnAdoptedAssetSurvivesSaveAndReopen)
{
    auto asset = run(generate(0.25));
    ASSERT_EQ(asset->countOfChannels(), 2);
    // The key is taken from the original asset, so reading audio with it below shows that the
    // reopened document still knows the same key.
    const QString key = asset->objectInChannelsAtIndex(1)->documentEdits().first()->assetKey();
    bool finished = false;
    document->saveToURL(QUrl::fromLocalFile(path()), DocumentBase::SaveOperation::Save, [&](const PlatformError*) { finished = true; });
    pumpUntil([&] { return finished; });

    auto reopened = Document::document();
    ASSERT_TRUE(reopened->readFromURL(QUrl::fromLocalFile(path())));
    ASSERT_EQ(reopened->countOfAssets(), 1);
    const auto copy = reopened->objectInAssetsAtIndex(0);
    // The reopened asset is a different object, so it is compared by content and not by pointer.
    EXPECT_TRUE(copy->isEqual(*asset));
    EXPECT_EQ(copy->sampleRate(), 44100);
    std::vector<float> samples(100);
    // The range is in seconds: 100 / 44100.0 asks for exactly the 100 samples the buffer holds.
    EXPECT_TRUE(reopened->assetController()->getAudio(samples.data(), {0, 100 / 44100.0}, key));
    // Sample 10 of a 440 Hz sine at 44100 Hz is sin(0.627), about 0.587. A wrong rate, level or
    // starting point would miss it by far more than the tolerance.
    EXPECT_NEAR(samples[10], std::sin(440 * 2 * M_PI * 10 / 44100.0), 1e-5);
    // TearDown closes only the fixture's document, so this second one is closed here.
    reopened->close();
}
