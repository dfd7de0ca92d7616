// Render records: their saved form and file names, renaming and deleting,
// the end of their jobs, and saving copies of their files elsewhere.

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UndoManager.h"
#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptingEnvironment.h"
#include "project/document/DocumentPackage.h"
#include "project/document/DocumentScripting.h"
#include "platform/services/UserNotifications.h"
#include "project/document/OfflineJobs.h"
#include "project/jobs/Render.h"
#include "project/jobs/RenderSaveOperation.h"

#include "tests/project/document_commands/CommandsTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace CommandsTest;

namespace {

// The file stem used for most records here. It is 36 characters long, which the thread test relies
// on when it swaps the last one for a digit.
const QString Uuid = QStringLiteral("0F6C2F4E-7B1A-4C55-9E2D-3A8B1C9D0E11");

// The parent folder must exist, as QFile does not make it. A failed ASSERT returns from this
// helper alone; the calling test is marked failed but goes on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// A missing file and an empty one both give an empty array, so comparing with non-empty text also
// proves that the file is there.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden and system entries are listed too, so a leftover temporary file would break the exact
// comparisons made with this. The names come sorted, and a missing folder gives an empty list.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Notifications as delivered, and whether each came on the main thread.
struct Notifications {
    QList<UserNotification> delivered;
    QList<bool> onMain;
    // The hook that was installed before, put back by the destructor.
    UserNotifications::Hook saved;
    Notifications()
    {
        // The hook captures this, so the object must stay where it is until its destructor has
        // run.
        saved = UserNotifications::setRecordingHook([this](const UserNotification& n) {
            delivered.append(n);
            // Asked inside the hook, hence on the thread that delivers the notification.
            onMain.append(isMainThread());
        });
    }
    ~Notifications() { UserNotifications::setRecordingHook(saved); }
};

// A render job that ends as it is told to, without rendering.
class FakeRenderJob : public RenderJob {
public:
    QBL_CLASS(FakeRenderJob)
    QString name = Uuid;
    // Tests fill in the results before they queue the job; main() leaves them alone unless it is
    // to cancel.
    QList<QUrl> urls;
    // The two errors weigh differently: with failure set the record is no success, while
    // sheetFailure leaves it one and just adds an error line to its history.
    QBLErrorRef failure, sheetFailure;
    bool cancelWhileRunning = false;
    void prepare(const std::shared_ptr<Workspace>&, const QVariantMap&) override {}
    QString filename() const override { return name; }
    QList<QUrl> resultURLs() const override { return urls; }
    QBLErrorRef error() const override { return failure; }
    QBLErrorRef cueSheetError() const override { return sheetFailure; }

protected:
    // Cancelling from inside main() gives a cancel that is sure to fall while the job runs, with
    // no timing involved. The error and the emptied list stand for what a job stopped midway
    // reports.
    void main() override
    {
        if (cancelWhileRunning) {
            cancel();
            failure = QBLCocoaError::errorWithCode(3072, QStringLiteral("Writing an audio file"));
            urls.clear();
        }
    }
};

// A saved document whose package holds renders made here.
struct RendersDocument : OpenDocument {
    QTemporaryDir dir;
    // The document has to be saved first: renders() is built from the package URL, and the folder
    // is made inside that package.
    RendersDocument()
    {
        EXPECT_TRUE(saveAs(QDir(dir.path()).filePath("Doc.sonavel")));
        QDir().mkpath(renders());
    }
    // The save reports through a handler, so events are pumped until it has been called. ok starts
    // false, so a handler that did not come in time counts as a failed save.
    bool saveAs(const QString& path)
    {
        bool done = false, ok = false;
        document->saveToURL(QUrl::fromLocalFile(path), DocumentBase::SaveOperation::SaveAs, [&](const PlatformError* e) {
            done = true;
            ok = !e;
        });
        pumpUntil([&] { return done; });
        return ok;
    }
    // Worked out anew from the package URL at each call, so after a Save As it gives the folder of
    // the new package. Without a name it gives the folder itself.
    QString renders(const QString& name = {}) const
    {
        const QString folder = QDir(document->packageURL().toLocalFile()).filePath("renders");
        return name.isEmpty() ? folder : QDir(folder).filePath(name);
    }
    // A record named `name` whose files (named from the UUID) hold `files`.
    std::shared_ptr<Render> add(const QString& name, const QList<std::pair<QString, QByteArray>>& files,
                                const QVariantMap& instructions = {}, const QString& uuid = Uuid)
    {
        // The record lists bare file names, in the order given; the folder is not part of them.
        QStringList names;
        for (const auto& [file, bytes] : files) {
            writeBytes(renders(file), bytes);
            names.append(file);
        }
        // As the render job that writes them does.
        DocumentPackage::noteRenderStem(uuid);
        auto record = Render::render();
        // Set directly, with success true, so the record looks like a finished render without a
        // job having run.
        record->setProperties({{"name", name},
                               {"filename", uuid},
                               {"renderFilenames", names},
                               {"instructions", instructions},
                               {"success", true}});
        // The count is the index past the last record, so the new one is appended.
        workspace().insertRecords(WorkspaceRecord::Kind::Render, {record},
                                  IndexSet(workspace().countOfRecords(WorkspaceRecord::Kind::Render)));
        return record;
    }
};

// Makes a stereo 24-bit file at 44100 with sox and returns its bytes. The file sine.wav stays in
// the folder, so callers that list that folder afterwards remove it first.
QByteArray sineWave(const QString& folder, double seconds)
{
    const QString path = QDir(folder).filePath("sine.wav");
    EXPECT_EQ(runTool(QStandardPaths::findExecutable("sox"), {"-n", "-r", "44100", "-c", "2", "-b", "24", path, "synth", QString::number(seconds),
                                    "sine", "440"}), 0);
    return bytesOf(path);
}

std::shared_ptr<ScriptCommand> saveCommand(const std::shared_ptr<Render>& record, const QVariantMap& arguments)
{
    return CommandsTest::command(record, arguments);
}

// Waited for besides the command's end, because a command may have ended while its record is still
// busy.
bool idle(const Render& record)
{
    return !record.isBusy();
}

}  // namespace

TEST(RenderRecord, DerivesKeywordsNamesAndHistory)
{
    RendersDocument open;
    const QVariantMap wave = {{"format", "WAVE File"}, {"converter", "Apple Standard"}, {"sampleRate", 44100.0},
                              {"bitDepth", 24},        {"start", 1.5},                  {"end", 4.0}};
    // A lossy format has a bitrate in place of a bit depth, and the last keyword is then 320 where
    // the other record has 24.
    const QVariantMap mp3 = {{"format", "MP3 Audio File"}, {"converter", "Apple Standard"}, {"sampleRate", 48000.0},
                             {"bitrate", 320}};
    auto scheme = open.add("Album", {{Uuid + ".L.wav", "l"}, {Uuid + ".R.wav", "r"}}, wave);
    EXPECT_EQ(scheme->keywords(), "Album WAVE File Apple Standard 44100 24");
    // End less start: 4.0 - 1.5.
    EXPECT_EQ(scheme->length(), 2.5);
    // The UUID stem gives way to the record's name and the rest stays, so the .L and .R of a split
    // render survive: Uuid.L.wav becomes Album.L.wav.
    EXPECT_EQ(scheme->filenames(), QStringList({"Album.L.wav", "Album.R.wav"}));
    EXPECT_EQ(scheme->renderURLs().value(1), QUrl::fromLocalFile(open.renders(Uuid + ".R.wav")));
    auto lossy = open.add("Single", {{Uuid + ".mp3", "m"}}, mp3);
    EXPECT_EQ(lossy->keywords(), "Single MP3 Audio File Apple Standard 48000 320");

    // Adding the records may have marked the document edited. Cleared here, the flag checked at
    // the end can only come from the history lines.
    open.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    scheme->addLineToHistory("one");
    scheme->addLineToHistory("two");
    const QStringList lines = scheme->history().split('\n');
    // Each line ends with a newline, so two lines split into three parts, the last of them empty.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(": one")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(": two"));
    EXPECT_TRUE(lines[2].isEmpty());
    EXPECT_TRUE(open.document->isDocumentEdited());
}

TEST(RenderRecord, SurvivesASaveAndReopenAndFollowsAMovedPackage)
{
    QTemporaryDir moved;
    // A package keeps its sample files read-only.
    const auto writable = qScopeGuard([&] { runTool(QStandardPaths::findExecutable("chmod"), {"-R", "u+w", moved.path()}); });
    // Kept outside the block below, which ends the first document before the package is opened
    // again.
    QVariantMap saved;
    QString path;
    {
        RendersDocument open;
        auto record = open.add("Album", {{Uuid + ".wav", "audio"}, {Uuid + ".cue", "sheet"}},
                               {{"format", "WAVE File"}, {"sampleRate", 44100.0}});
        // A fixed date on a whole second, so that the comparison of the properties does not hang
        // on fractions lost in the file.
        record->setCreationDate(QDateTime(QDate(2026, 3, 1), QTime(12, 0)));
        record->addLineToHistory("kept");
        // Taken after the history line, so that the line is part of what must come back.
        saved = record->properties();
        // Saved onto its own package, which writes the record added since the first save.
        ASSERT_TRUE(open.saveAs(open.document->packageURL().toLocalFile()));
        path = open.document->packageURL().toLocalFile();
        // The package is moved behind the document's back, so a stored absolute path would now
        // lead nowhere.
        ASSERT_TRUE(QDir().rename(path, QDir(moved.path()).filePath("Moved.sonavel")));
    }
    const QString elsewhere = QDir(moved.path()).filePath("Moved.sonavel");
    auto reopened = Document::document();
    ASSERT_TRUE(reopened->readFromURL(QUrl::fromLocalFile(elsewhere)));
    reopened->setFileURL(QUrl::fromLocalFile(elsewhere));
    const auto records = reopened->currentWorkspace()->records(WorkspaceRecord::Kind::Render);
    ASSERT_EQ(records.size(), 1);
    const auto record = std::dynamic_pointer_cast<Render>(records[0]);
    ASSERT_TRUE(record);
    // The whole property map is compared, so a property that is lost or altered on the way shows
    // up here.
    EXPECT_EQ(record->properties(), saved);
    EXPECT_FALSE(record->isBusy());
    // The URLs must follow the package to its new place and lead to files that exist there.
    for (const QUrl& url : record->renderURLs()) {
        EXPECT_TRUE(url.toLocalFile().startsWith(elsewhere + "/renders/")) << url.toString().toStdString();
        EXPECT_TRUE(QFileInfo::exists(url.toLocalFile()));
    }
    EXPECT_EQ(record->filenames(), QStringList({"Album.wav", "Album.cue"}));
    reopened->close();
}

TEST(RenderRecord, RenamingUndoesAndLeavesTheFiles)
{
    RendersDocument open;
    auto record = open.add("Album", {{Uuid + ".wav", "audio"}});
    // Lets whatever the insertion queued run before the count is cleared, so the edited state seen
    // below comes from the renaming.
    QCoreApplication::processEvents();
    open.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    record->setName("Single");
    QCoreApplication::processEvents();
    EXPECT_TRUE(open.document->isDocumentEdited());
    EXPECT_EQ(record->filenames(), QStringList({"Single.wav"}));
    open.workspace().undoManager()->undo();
    EXPECT_EQ(record->name(), "Album");
    // Undoing the one change brings the document back to its unedited state, not just the name
    // back to the record.
    EXPECT_FALSE(open.document->isDocumentEdited());
    EXPECT_FALSE(open.workspace().undoManager()->canUndo()) << "one step";
    // The name lives in the record alone; on disk the file keeps its UUID.
    EXPECT_EQ(entries(open.renders()), QStringList({Uuid + ".wav"}));
    EXPECT_EQ(bytesOf(open.renders(Uuid + ".wav")), "audio");
}

// Deleting leaves the files to the next save, which takes only them.
TEST(RenderRecord, DeletedItsFilesGoWithTheNextSaveAndNothingElse)
{
    RendersDocument open;
    const QString outside = QDir(open.dir.path()).filePath("outside.wav");
    writeBytes(outside, "precious");
    // No record lists this file, so the save below has to leave it.
    writeBytes(open.renders("other.wav"), "another render's");
    auto record = open.add("Album", {{Uuid + ".wav", "audio"}, {Uuid + ".cue", "sheet"}});
    // Names from a document may try to leave the renders folder.
    QVariantMap hostile = record->properties();
    // Just the two plain names get through, in their order. Names with a slash, the parent folder
    // and the empty name are dropped, so the delete below cannot reach outside.wav.
    hostile["renderFilenames"] = QVariantList{"../../outside.wav", Uuid + ".wav", "a/b", "..", "", Uuid + ".cue"};
    record->setProperties(hostile);
    EXPECT_EQ(record->renderFilenames(), QStringList({Uuid + ".wav", Uuid + ".cue"}));

    record->deleteRender();
    EXPECT_EQ(open.workspace().countOfRecords(WorkspaceRecord::Kind::Render), 0);
    // The record is gone at once but its files are still there; the save that follows takes them.
    EXPECT_EQ(entries(open.renders()), QStringList({Uuid + ".cue", Uuid + ".wav", "other.wav"}));
    ASSERT_TRUE(open.save());
    EXPECT_EQ(entries(open.renders()), QStringList({"other.wav"}));
    EXPECT_EQ(bytesOf(open.renders("other.wav")), "another render's");
    EXPECT_EQ(bytesOf(outside), "precious");
}

// Revert to Saved and closing unsaved put the renders folder back as saved:
// a render never saved leaves with its files, a deleted one comes back with
// its files; a user's own file stays throughout.
TEST(RenderRecord, RevertAndCloseLeaveTheRendersTheSavedDocumentLists)
{
    // A second UUID, for the render that no save has written.
    const QString later = QStringLiteral("6A1E3C2B-0D4F-4E8A-9B7C-5F2E1D0C9B8A");
    // Both ways start from the same state and must end with the same folder, so they share the
    // checks at the end of the loop.
    for (const bool revert : {true, false}) {
        SCOPED_TRACE(revert ? "revert" : "close");
        RendersDocument open;
        writeBytes(open.renders("notes.txt"), "mine");
        auto saved = open.add("Saved", {{Uuid + ".wav", "audio"}});
        ASSERT_TRUE(open.save());
        // add() also notes the UUID with the package, as a real render does. That sets this file
        // apart from the user's own below, which has a UUID in its name that was not noted.
        open.add("Never saved", {{later + ".wav", "late"}}, {}, later);
        // A user's own file, named by a UUID no render of this program made.
        const QString mine = QStringLiteral("My take 3B9D2E71-5C4A-4F08-8E6D-1A2B3C4D5E6F.wav");
        writeBytes(open.renders(mine), "take");
        // Deleted but not saved, so the package still lists this record and its file has to come
        // back or stay.
        saved->deleteRender();
        // Read before the document is closed, for opening it again and listing its folder.
        const QString package = open.document->fileURL().toLocalFile();
        if (revert) {
            ASSERT_TRUE(open.document->revertToSaved());
        } else {
            open.document->close();
            auto reopened = Document::document();
            ASSERT_TRUE(reopened->readFromURL(QUrl::fromLocalFile(package)));
            // Put in place of the closed document, so the checks below serve both ways.
            open.document = reopened;
        }
        EXPECT_EQ(entries(package + "/renders"), QStringList({Uuid + ".wav", mine, "notes.txt"}));
        const auto records = open.document->currentWorkspace()->records(WorkspaceRecord::Kind::Render);
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(std::dynamic_pointer_cast<Render>(records[0])->name(), "Saved");
    }
}

// A Save As carries a render made since the last save into the copy, and
// leaves the package it came from as that save left it.
TEST(RenderRecord, ASaveAsLeavesThePackageItCameFromAsSaved)
{
    const QString later = QStringLiteral("6A1E3C2B-0D4F-4E8A-9B7C-5F2E1D0C9B8A");
    RendersDocument open;
    open.add("Saved", {{Uuid + ".wav", "audio"}});
    ASSERT_TRUE(open.save());
    // Kept now, because after the Save As the document's URL is the copy's.
    const QString left = open.document->fileURL().toLocalFile();
    open.add("Made since", {{later + ".wav", "late"}}, {}, later);
    ASSERT_TRUE(open.saveAs(QDir(open.dir.path()).filePath("Copy.sonavel")));
    EXPECT_EQ(entries(left + "/renders"), QStringList({Uuid + ".wav"}));
    // renders() now means the copy's folder, which holds both the saved render and the newer one.
    EXPECT_EQ(entries(open.renders()), QStringList({Uuid + ".wav", later + ".wav"}));
}

// Five ways for a job to end, each checked in what the record hands on: the command's result, the
// success flag, the file list, the notification and the history.
TEST(RenderRecord, TakesItsJobsEndOnTheMainThread)
{
    struct Case {
        const char* name;
        // The first two choose when the job is cancelled, the other two which of its errors is set
        // before it is queued.
        bool cancelBefore, cancelWhileRunning, fail, sheetFails;
        bool success;
        int number;
        const char* notification;  // none when null
        // Goes with success in these cases: a render that failed or was cancelled lists no files.
        bool listsFiles;
        // Apart from success, since a missing cue sheet puts an error line into the history of a
        // render that succeeded.
        bool errorLine;
    } cases[] = {
        {"success", false, false, false, false, true, 0, "Render Finished", true, false},
        {"failure", false, false, true, false, false, 1205, "Render Failed", false, true},
        {"cancelled before it ran", true, false, false, false, false, 1205, nullptr, false, true},
        {"cancelled while running", false, true, false, false, false, 1205, nullptr, false, true},
        {"cue sheet not written", false, false, false, true, true, 0, "Render Finished", true, true},
    };
    for (const Case& c : cases) {
        RendersDocument open;
        // Made anew for each case, so the notifications counted below are this case's own.
        Notifications notes;
        // Not made with add(), because this record must start without files and without success.
        auto record = Render::render();
        record->setName("Album");
        open.workspace().insertRecords(WorkspaceRecord::Kind::Render, {record}, IndexSet(0));
        auto job = std::make_shared<FakeRenderJob>();
        job->urls = {QUrl::fromLocalFile(open.renders(Uuid + ".wav")), QUrl::fromLocalFile(open.renders(Uuid + ".cue"))};
        if (c.fail)
            job->failure = QBLError::errorWithCode(4, QStringLiteral("Rendering"));
        // A failed job reports no files, just as a job cancelled in main() does.
        if (c.fail)
            job->urls.clear();
        if (c.sheetFails)
            job->sheetFailure = QBLError::errorWithCode(5, QStringLiteral("Writing the cue sheet"));
        job->cancelWhileRunning = c.cancelWhileRunning;
        auto command = CommandsTest::command(open.document->currentWorkspace(), {});
        // Suspended as a render command is while it waits; the end of the job is what finishes it.
        command->suspendExecution();
        record->setScriptCommand(command);
        // The record gets its job before the job is queued, so that it cannot miss the end. It
        // counts as busy from here on, before the job runs.
        record->setOperation(job);
        EXPECT_TRUE(record->isBusy()) << c.name;
        // Cancelled this way, the job still offers its two URLs and has no error. The record must
        // go by the cancelling itself to list no files and end the command with 1205.
        if (c.cancelBefore)
            job->cancel();
        open.document->addOperation(job);
        // Waits for the command and the record both, since the checks read from each.
        ASSERT_TRUE(pumpUntil([&] { return ended(*command) && idle(*record); })) << c.name;

        EXPECT_EQ(record->success(), c.success) << c.name;
        EXPECT_EQ(endNumber(*command), c.number) << c.name;
        if (c.number == 0) {
            EXPECT_EQ(endResult(*command).kind(), ScriptValue::Kind::Object) << c.name;
        } else if (c.fail) {
            // Checked for the failing job alone: the script is told the job's own error text.
            EXPECT_EQ(endText(*command), job->failure->localizedDescription()) << c.name;
        }
        EXPECT_EQ(record->filenames(), c.listsFiles ? QStringList({"Album.wav", "Album.cue"}) : QStringList()) << c.name;
        EXPECT_EQ(record->filename(), c.listsFiles ? Uuid : QString()) << c.name;
        // A cancelled render ends without a notification, before or during its run.
        ASSERT_EQ(notes.delivered.size(), c.notification ? 1 : 0) << c.name;
        if (c.notification) {
            EXPECT_EQ(notes.delivered[0].title, c.notification) << c.name;
            EXPECT_EQ(notes.delivered[0].subtitle, "\u201cAlbum\u201d") << c.name;
            EXPECT_TRUE(notes.onMain[0]) << c.name;
        }
        const QStringList lines = record->history().split('\n', Qt::SkipEmptyParts);
        // Began, (error), ended.
        EXPECT_EQ(lines.size(), c.errorLine ? 3 : 2) << c.name << record->history().toStdString();
        // Together with the count above this shows that the extra line is the error.
        EXPECT_EQ(record->history().contains("Error: "), c.errorLine) << c.name;
        EXPECT_TRUE(record->creationDate().isValid()) << c.name;
    }
}

TEST(RenderRecord, ARenderCommandMakesARecordThatListsItsFiles)
{
    RendersDocument open;
    QString key;
    std::vector<float> samples(44100 * 2);
    for (size_t k = 0; k < samples.size(); ++k)
        samples[k] = 0.25f * float(std::sin(double(k) * 0.05));
    // The samples are handed over as raw float bytes; key receives the name by which the layer
    // finds them.
    open.document->assetController()->addAssetData(
        QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float))), 44100, &key);
    open.workspace().insertLayers({layerWith(1, 1, key)}, IndexSet(0));
    auto command = CommandsTest::command(open.document->currentWorkspace(),
                                         {{"format", "WAVE File"}, {"name", "Take"}, {"bitDepth", 16}});
    open.workspace().handleRenderScriptCommand(*command);
    // Being suspended shows that the command was taken and the render is under way. A refused one
    // would not wait, and its error text is printed here.
    ASSERT_TRUE(command->isSuspended()) << command->scriptErrorString().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return ended(*command); }));
    EXPECT_EQ(endNumber(*command), 0) << endText(*command).toStdString();
    const auto record = std::dynamic_pointer_cast<Render>(open.workspace().records(WorkspaceRecord::Kind::Render).value(0));
    ASSERT_TRUE(record);
    // The command can end before the record has settled, so the record is waited for by itself.
    pumpUntil([&] { return idle(*record); });
    EXPECT_TRUE(record->success());
    EXPECT_EQ(record->filenames(), QStringList({"Take.wav"}));
    for (const QUrl& url : record->renderURLs())
        EXPECT_TRUE(QFileInfo(url.toLocalFile()).isFile()) << url.toString().toStdString();
    EXPECT_TRUE(record->history().contains("Began rendering"));
}

// A render whose file cannot be placed, or whose copy cannot be saved, is
// told by the file the user asked for and its folder, never by the job's
// own names; the failed render is no success, so nothing is offered for it.
TEST(RenderRecord, FailuresNameTheFileAndFolderTheUserKnows)
{
    RendersDocument open;
    QString key;
    std::vector<float> samples(44100);
    for (size_t k = 0; k < samples.size(); ++k)
        samples[k] = 0.25f * float(std::sin(double(k) * 0.05));
    open.document->assetController()->addAssetData(
        QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float))), 44100, &key);
    open.workspace().insertLayers({layerWith(1, 1, key)}, IndexSet(0));
    // Renders once under the name Take and returns the command with the last record, which is the
    // one this render added. The record may be null, so callers check it first.
    auto renderTake = [&] {
        auto command = CommandsTest::command(open.document->currentWorkspace(),
                                             {{"format", "WAVE File"}, {"name", "Take"}, {"bitDepth", 16}});
        open.workspace().handleRenderScriptCommand(*command);
        EXPECT_TRUE(pumpUntil([&] { return ended(*command); }));
        const auto records = open.workspace().records(WorkspaceRecord::Kind::Render);
        const auto record = std::dynamic_pointer_cast<Render>(records.value(records.size() - 1));
        EXPECT_TRUE(record && pumpUntil([&] { return idle(*record); }));
        return std::pair{command, record};
    };

    // The renders folder cannot take the file (even root cannot write into a file).
    ASSERT_TRUE(QDir(open.renders()).removeRecursively());
    writeBytes(open.renders(), "not a folder");
    const auto [failed, record] = renderTake();
    ASSERT_TRUE(record);
    const QString text = endText(*failed);
    EXPECT_EQ(endNumber(*failed), 1205);
    EXPECT_TRUE(text.startsWith(QStringLiteral("The file “Take.wav” could not be rendered in the folder “%1” because ").arg(open.renders())))
        << text.toStdString();
    // The first two groups of a UUID are enough to catch a stem from the job's own file names. It
    // serves for both messages.
    static const QRegularExpression uuid(QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}"));
    EXPECT_FALSE(text.contains(uuid)) << text.toStdString();
    // The history and the script are given the same words.
    EXPECT_TRUE(record->history().contains(text)) << record->history().toStdString();
    EXPECT_FALSE(record->success());
    EXPECT_TRUE(record->renderURLs().isEmpty());

    // A copy into a folder that takes no files: the render stands, the copy
    // is told by its name and folder.
    ASSERT_TRUE(QFile::remove(open.renders()));
    ASSERT_TRUE(QDir().mkpath(open.renders()));
    const auto [rendered, good] = renderTake();
    ASSERT_TRUE(good && good->success()) << endText(*rendered).toStdString();
    // A directory of the kernel's in which no files can be made, not even by root.
    const QString unwritable = QStringLiteral("/proc/self");
    // True means that the saving has begun. What goes wrong afterwards shows in the history.
    ASSERT_TRUE(good->saveTo(QUrl::fromLocalFile(unwritable)));
    // The capture is spelled out because good is a structured binding, which a lambda could not
    // capture by name before C++20.
    ASSERT_TRUE(pumpUntil([&, good = good] { return idle(*good); }));
    // Takes what follows the last "Error: " in the history, which is the line of this saving.
    const QString saving = good->history().section(QStringLiteral("Error: "), -1).trimmed();
    EXPECT_TRUE(saving.startsWith(QStringLiteral("The file “Take.wav” could not be saved in the folder “/proc/self” because ")))
        << good->history().toStdString();
    EXPECT_FALSE(saving.contains(uuid)) << saving.toStdString();
    // Success tells of the render, so a copy that failed leaves it true.
    EXPECT_TRUE(good->success());
}

// ---- saving copies

TEST(RenderSave, CopiesEachFileUnderTheRendersName)
{
    RendersDocument open;
    Notifications notes;
    QTemporaryDir target;
    auto record = open.add("Album", {{Uuid + ".wav", sineWave(target.path(), 1)}, {Uuid + ".cue", "FILE \"x\" WAVE\n"}});
    // The tone was made in the target folder, so it has to go before the copies there are listed.
    QFile::remove(QDir(target.path()).filePath("sine.wav"));
    auto command = saveCommand(record, {{"File", QUrl::fromLocalFile(target.path())}});
    record->handleSaveScriptCommand(*command);
    ASSERT_TRUE(command->isSuspended());
    // The handler returns with the command suspended; the copying ends later.
    ASSERT_TRUE(pumpUntil([&] { return ended(*command) && idle(*record); }));
    EXPECT_EQ(endNumber(*command), 0);
    EXPECT_EQ(endResult(*command).kind(), ScriptValue::Kind::Object);
    EXPECT_EQ(entries(target.path()), QStringList({"Album.cue", "Album.wav"}));
    // cmp exits with 0 for files equal byte for byte, so the audio was copied without a change.
    EXPECT_EQ(runTool(QStandardPaths::findExecutable("cmp"), {open.renders(Uuid + ".wav"), QDir(target.path()).filePath("Album.wav")}), 0);
    // The sheet is not a plain copy: its FILE line named x and now names the audio file as saved.
    EXPECT_EQ(bytesOf(QDir(target.path()).filePath("Album.cue")), "FILE \"Album.wav\" WAVE\n");
    ASSERT_EQ(notes.delivered.size(), 1);
    EXPECT_EQ(notes.delivered[0].title, "Render Saved");
    EXPECT_TRUE(record->history().contains(target.path()));
    EXPECT_TRUE(record->success());
}

TEST(RenderSave, ReplacesADDPFolderWholeAndCountsItsFiles)
{
    QTemporaryDir dir;
    const QString image = QDir(dir.path()).filePath("image");
    QDir().mkpath(image);
    // Four files of 200000 bytes, each filled with the first letter of its name.
    for (const char* name : {"DDPID", "DDPMS", "PQDESCR", "IMAGE.DAT"})
        writeBytes(QDir(image).filePath(name), QByteArray(200000, name[0]));
    writeBytes(QDir(dir.path()).filePath("sheet.cue"), "sheet");
    const QString out = QDir(dir.path()).filePath("out");
    QDir().mkpath(QDir(out).filePath("Disc"));
    // The folder is already there with a file the new image lacks. Were the new image merged into
    // it, OLD would remain and the list below would not match.
    writeBytes(QDir(out).filePath("Disc/OLD"), "an older image");

    // Pairs of a source and the name it gets in the target. The first source is a whole folder.
    RenderSaveOperation job({{image, "Disc"}, {QDir(dir.path()).filePath("sheet.cue"), "Disc.cue"}},
                            QUrl::fromLocalFile(out));
    QList<float> seen;
    // Reads the progress as each chunk is reported; returning true lets the copy go on.
    const auto saved = RenderSaveOperation::setChunkHook([&](const QString&, qint64) {
        seen.append(job.progress());
        return true;
    });
    // Started directly and not through a queue, so the copying is over when the hook is put back.
    job.start();
    RenderSaveOperation::setChunkHook(saved);
    EXPECT_FALSE(job.error());
    EXPECT_EQ(entries(out), QStringList({"Disc", "Disc.cue"}));
    EXPECT_EQ(entries(QDir(out).filePath("Disc")), QStringList({"DDPID", "DDPMS", "IMAGE.DAT", "PQDESCR"}));
    EXPECT_EQ(bytesOf(QDir(out).filePath("Disc/DDPMS")), QByteArray(200000, 'D'));
    // Two chunks per image file, one for the sheet: five files in all.
    ASSERT_EQ(seen.size(), 9);
    // The fraction counts whole files. After two chunks the first of five is done, giving 1/5;
    // after eight the four image files are done, giving 4/5, and the sheet is still to come.
    EXPECT_FLOAT_EQ(seen[1], 1.0f / 5);
    EXPECT_FLOAT_EQ(seen[7], 4.0f / 5);
    EXPECT_FLOAT_EQ(job.progress(), 1.0f);
}

TEST(RenderSave, AsksOncePerExistingItemAndCancelLeavesTheFolder)
{
    RendersDocument open;
    // Stands in for the user: it gives the listed answers in turn and keeps the text of each
    // alert.
    InstalledInterface ui;
    QTemporaryDir target;
    auto record = open.add("Album", {{Uuid + ".wav", "new audio"}, {Uuid + ".cue", "new sheet"}});
    writeBytes(QDir(target.path()).filePath("Album.wav"), "old audio");
    writeBytes(QDir(target.path()).filePath("Album.cue"), "old sheet");

    // Cancel at the second question, and no answer at all: nothing changes,
    // and the script hears it was cancelled.
    for (const QList<int>& answers : {QList<int>{0, 1}, QList<int>{}}) {
        ui.ui->answers = answers;
        ui.ui->alerts.clear();
        auto command = saveCommand(record, {{"URL", QUrl::fromLocalFile(target.path()).toString()}});
        record->handleSaveScriptCommand(*command);
        // No events are pumped here: a cancelled save ends its command before the handler returns.
        ASSERT_TRUE(ended(*command));
        EXPECT_EQ(endNumber(*command), -128);
        // Cancelling at the second item takes two alerts, having no answer takes one.
        EXPECT_EQ(ui.ui->alerts.size(), answers.isEmpty() ? 1 : 2);
        EXPECT_FALSE(record->isBusy());
        // Replacing this file had been agreed to in the first round, yet it is untouched: the
        // questions come before the copying.
        EXPECT_EQ(bytesOf(QDir(target.path()).filePath("Album.wav")), "old audio");
        EXPECT_EQ(entries(target.path()), QStringList({"Album.cue", "Album.wav"}));
    }
    // Both items agreed to, and this time without a script command.
    ui.ui->answers = {0, 0};
    ui.ui->alerts.clear();
    ASSERT_TRUE(record->saveTo(QUrl::fromLocalFile(target.path())));
    ASSERT_TRUE(pumpUntil([&] { return idle(*record); }));
    EXPECT_EQ(ui.ui->alerts.size(), 2);
    EXPECT_TRUE(ui.ui->alerts[0].contains("\u201cAlbum\u201d")) << ui.ui->alerts[0].toStdString();
    EXPECT_EQ(bytesOf(QDir(target.path()).filePath("Album.wav")), "new audio");
    EXPECT_EQ(entries(target.path()), QStringList({"Album.cue", "Album.wav"}));
}

TEST(RenderSave, MakesEveryNameOneHarmlessFileName)
{
    RendersDocument open;
    // Slashes and colons become hyphens, and names that are empty or nothing but dots become
    // Untitled. "../../x" first turns into "..-..-x" and then loses one leading dot, which gives
    // ".-..-x".
    const struct {
        const char* name;
        const char* saved;
    } cases[] = {
        {"A/B: C", "A-B- C.wav"}, {".hidden", "hidden.wav"}, {"", "Untitled.wav"},   {".", "Untitled.wav"},
        {"..", "Untitled.wav"},   {"...", "Untitled.wav"},   {"Album", "Album.wav"}, {"../../x", ".-..-x.wav"},
    };
    auto record = open.add("", {{Uuid + ".wav", "audio"}});
    for (const auto& c : cases) {
        record->setName(c.name);
        EXPECT_EQ(record->exportedName(record->renderURLs()[0]), c.saved) << c.name;
    }
    QTemporaryDir target;
    // The target is one level down, so a name that climbed out of it would show in the listing of
    // the folder above.
    const QString inner = QDir(target.path()).filePath("inner");
    QDir().mkpath(inner);
    for (const char* name : {"A/B: C", "..", "../../x"}) {
        record->setName(name);
        ASSERT_TRUE(record->saveTo(QUrl::fromLocalFile(inner)));
        // The saving is let finish before the record is renamed again.
        ASSERT_TRUE(pumpUntil([&] { return idle(*record); }));
    }
    EXPECT_EQ(entries(inner), QStringList({".-..-x.wav", "A-B- C.wav", "Untitled.wav"}));
    EXPECT_EQ(entries(target.path()), QStringList({"inner"}));
}

TEST(RenderSave, ACueSheetNamesTheAudioFileAsItIsSaved)
{
    RendersDocument open;
    QTemporaryDir target;
    // As the render wrote it: the FILE line holds the render's name.
    const QByteArray sheet = "REM ** Cue Sheet generated by Sonavel\r\n"
                             "FILE \"A/B: C.wav\" WAVE\r\n"
                             "  TRACK 01 AUDIO\r\n    TITLE \"FILE\"\r\n    INDEX 01 00:00:00\r\n"
                             "  TRACK 02 AUDIO\r\n    INDEX 01 00:00:30\r\n";
    auto record = open.add("A/B: C", {{Uuid + ".wav", sineWave(target.path(), 1)}, {Uuid + ".cue", sheet}});
    QFile::remove(QDir(target.path()).filePath("sine.wav"));
    ASSERT_TRUE(record->saveTo(QUrl::fromLocalFile(target.path())));
    ASSERT_TRUE(pumpUntil([&] { return idle(*record); }));
    EXPECT_EQ(entries(target.path()), QStringList({"A-B- C.cue", "A-B- C.wav"}));
    const QString cue = QDir(target.path()).filePath("A-B- C.cue");
    // The expected sheet differs from the source in the one name. Comparing all bytes also covers
    // the CRLF line ends.
    QByteArray expected = sheet;
    expected.replace("A/B: C.wav", "A-B- C.wav");
    EXPECT_EQ(bytesOf(cue), expected);
    // An independent tool must be able to read the saved sheet. It prints where the second track
    // begins: 00:00:30 in the sheet, the 30 being frames, comes out as 0:00.30.
    EXPECT_EQ(runToolForOutput(QStandardPaths::findExecutable("cuebreakpoints"), {cue}), QByteArray("0:00.30\n"));
}

TEST(RenderSave, AFailedCopyKeepsTheOldFileAndGoesOn)
{
    RendersDocument open;
    Notifications notes;
    QTemporaryDir target;
    // Three chunks long, so that the copy can be broken off after some of it has been written.
    auto record = open.add("Album", {{Uuid + ".wav", QByteArray(3 * RenderSaveOperation::ChunkSize, 'n')},
                                     {Uuid + ".cue", "new sheet"}});
    // A file the package lost: listed, but gone.
    QVariantMap p = record->properties();
    // The lost file is put first, so the copying has to get past it to reach the other two.
    p["renderFilenames"] = QStringList({Uuid + "-1.wav", Uuid + ".wav", Uuid + ".cue"});
    record->setProperties(p);
    writeBytes(QDir(target.path()).filePath("Album.wav"), "old audio");
    InstalledInterface ui;
    // One answer is enough, as only Album.wav already exists in the target.
    ui.ui->answers = {0};
    // Returning false makes the copy fail. It does so for the audio file once a full chunk is
    // copied, with two still to go, and lets the sheet through.
    const auto saved = RenderSaveOperation::setChunkHook([](const QString& source, qint64 copied) {
        return !(source.endsWith(Uuid + ".wav") && copied >= RenderSaveOperation::ChunkSize);
    });
    auto command = saveCommand(record, {{"File", QUrl::fromLocalFile(target.path())}});
    record->handleSaveScriptCommand(*command);
    ASSERT_TRUE(pumpUntil([&] { return ended(*command) && idle(*record); }));
    RenderSaveOperation::setChunkHook(saved);
    // The script hears of a failure although one of the three files was saved.
    EXPECT_EQ(endNumber(*command), 1205);
    EXPECT_FALSE(endText(*command).isEmpty());
    // The missing file made nothing; the failed one kept the old; the sheet came.
    EXPECT_EQ(entries(target.path()), QStringList({"Album.cue", "Album.wav"}));
    // Still the old text after a chunk of the new file had been copied, so a half-made copy does
    // not take the place of the old file.
    EXPECT_EQ(bytesOf(QDir(target.path()).filePath("Album.wav")), "old audio");
    EXPECT_EQ(bytesOf(QDir(target.path()).filePath("Album.cue")), "new sheet");
    ASSERT_EQ(notes.delivered.size(), 1);
    EXPECT_EQ(notes.delivered[0].title, "Saving the Render Failed");
    EXPECT_TRUE(record->history().contains("Error: "));
    EXPECT_TRUE(record->success());
}

TEST(RenderSave, AScriptedSaveNeedsAnExistingFolder)
{
    RendersDocument open;
    auto record = open.add("Album", {{Uuid + ".wav", "audio"}});
    QTemporaryDir target;
    const QString file = QDir(target.path()).filePath("file");
    writeBytes(file, "x");
    // A plain file, a path below that file, a text that is no URL, and no argument at all. The
    // four are refused alike.
    for (const QVariantMap& arguments : {QVariantMap{{"File", QUrl::fromLocalFile(file)}},
                                         QVariantMap{{"URL", QUrl::fromLocalFile(file + "/missing").toString()}},
                                         QVariantMap{{"URL", "not a url"}}, QVariantMap{}}) {
        auto command = saveCommand(record, arguments);
        record->handleSaveScriptCommand(*command);
        // Refused on the spot: the command was not suspended and carries its error at once.
        EXPECT_FALSE(command->isSuspended());
        EXPECT_EQ(command->scriptErrorNumber(), 1201);
        EXPECT_EQ(command->scriptErrorString(), "The rendering can only be saved to an existing directory.");
    }
    EXPECT_EQ(entries(target.path()), QStringList({"file"}));
    // A refused save leaves no trace in the history, unlike one that began and failed.
    EXPECT_TRUE(record->history().isEmpty());
}

// ---- scripting

namespace {

// The application object of these scripts: its one workspace is the
// document's.
class RenderScriptRoot : public ScriptableObject {
public:
    QBL_CLASS(RenderScriptRoot)
    WorkspacePtr workspace;
    bool isScriptingRoot() const override { return true; }
    QString scriptingApplicationName() const override { return QStringLiteral("Sonavel"); }
    // The one workspace is counted without a list behind it; other keys go to the base class.
    qsizetype scriptingCount(const QString& key) const override
    {
        return key == QLatin1String("workspaces") ? 1 : ScriptableObject::scriptingCount(key);
    }
    std::shared_ptr<ScriptableObject> scriptingObjectAt(const QString& key, qsizetype index) const override
    {
        // An index past the first gives null, in step with the count of one.
        if (key == QLatin1String("workspaces"))
            return index == 0 ? workspace : nullptr;
        return ScriptableObject::scriptingObjectAt(key, index);
    }
};

// Runs scripts against one workspace, using the program's own dictionary, so the terms tested are
// the ones users have.
struct RenderScriptRig {
    std::shared_ptr<RenderScriptRoot> root = std::make_shared<RenderScriptRoot>();
    ScriptingEnvironment environment;
    explicit RenderScriptRig(const WorkspacePtr& workspace)
    {
        QFile file(QString::fromLatin1(DocumentScripting::DictionaryPath));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QVariantMap plist = PropertyList::read(file.readAll()).toMap();
        QVariantList classes = plist.value("classes").toList();
        // The dictionary is given an application class for this root, with workspaces as its
        // elements. The class name must match the one registered below, and the key the one that
        // the root's methods answer to.
        classes.append(QVariantMap{{"className", "RenderScriptRoot"},
                                   {"term", "application"},
                                   {"plural", "applications"},
                                   {"elements", QVariantList{QVariantMap{{"class", "workspace"}, {"key", "workspaces"}}}},
                                   {"properties", QVariantList{}}});
        plist.insert("classes", classes);
        root->workspace = workspace;
        environment.setApplication(std::make_shared<ScriptApplication>(
            QStringLiteral("Sonavel"), ScriptDictionary::fromPropertyList(plist), root, &ScriptHandlers::shared()));
    }
    // An error number of 0 means that the script ran well. A mismatch is reported with the
    // script's text, and the result is returned either way.
    ScriptValue run(const QString& text, int expectedError = 0)
    {
        Script::Options options;
        options.environment = &environment;
        Script script(text, options);
        ScriptError error;
        const ScriptValue result = script.execute(&error);
        EXPECT_EQ(error.number, expectedError) << text.toStdString() << " " << error.message.toStdString();
        return result;
    }
};

// Records what would have been sent, so nothing leaves the machine.
struct RecordingSender : RenderSender {
    QList<QVariantMap> soundCloud;
    int dropbox = 0;
    void sendToSoundCloud(const std::shared_ptr<Render>&, const QVariantMap& fields) override { soundCloud.append(fields); }
    void sendToDropbox(const std::shared_ptr<Render>&) override { ++dropbox; }
};

}  // namespace

// Outside the unnamed namespace, and under the same name that the dictionary entry uses.
QBL_REGISTER_CLASS(RenderScriptRoot, ScriptableObject);

TEST(RenderScripting, RenderingsAreSavedSentAndDeletedByTheirTerms)
{
    RendersDocument open;
    auto record = open.add("Album", {{Uuid + ".wav", "audio"}, {Uuid + ".cue", "sheet"}});
    RenderScriptRig rig(open.document->currentWorkspace());
    auto sender = std::make_shared<RecordingSender>();
    // The sender is shared by all renders, so the earlier one is kept, and the guard restores it
    // even when an ASSERT leaves the test early.
    const auto saved = Render::setSender(sender);
    const auto restore = qScopeGuard([&] { Render::setSender(saved); });

    EXPECT_EQ(rig.run("count renderings of workspace 1").toInteger(), 1);
    rig.run("set name of rendering 1 of workspace 1 to \"Single\"");
    // Scripts see the names as exported, so the renaming in the line before shows at once.
    EXPECT_EQ(rig.run("file names of rendering 1 of workspace 1").toVariant(), QVariantList({"Single.wav", "Single.cue"}));
    QTemporaryDir target;
    rig.run(QString("save rendering 1 of workspace 1 in POSIX file \"%1\"").arg(target.path()));
    EXPECT_EQ(entries(target.path()), QStringList({"Single.cue", "Single.wav"}));
    const QString file = QDir(target.path()).filePath("Single.wav");
    // The file just saved exists but is no folder, hence the error.
    rig.run(QString("save rendering 1 of workspace 1 in URL \"%1\"").arg(QUrl::fromLocalFile(file).toString()), 1201);

    // SoundCloud's fields from the command's arguments; a title is required.
    rig.run("send to soundcloud rendering 1 of workspace 1", -1701);
    // The first row gives the defaults. The others change some arguments and check that the
    // remaining fields keep those defaults. Each argument text starts with a space because it is
    // joined straight onto the title.
    const struct {
        const char* arguments;
        const char* sharing;
        const char* downloadable;
        const char* streamable;
        const char* trackType;
        const char* license;
    } cases[] = {
        {"", "public", "true", "true", "original", "original"},
        {" private true downloadable false", "private", "false", "true", "original", "original"},
        {" streamable false track type \"demo\" license \"cc-by\"", "public", "true", "false", "demo", "cc-by"},
    };
    for (const auto& c : cases) {
        // Emptied for each row, so that exactly one sending is expected.
        sender->soundCloud.clear();
        rig.run(QString("send to soundcloud rendering 1 of workspace 1 title \"Take\"") + c.arguments);
        ASSERT_EQ(sender->soundCloud.size(), 1) << c.arguments;
        const QVariantMap expected = {{"track[title]", "Take"},           {"track[sharing]", c.sharing},
                                      {"track[downloadable]", c.downloadable}, {"track[streamable]", c.streamable},
                                      {"track[track_type]", c.trackType},  {"track[license]", c.license}};
        // The whole map is compared, so an extra field would fail as well as a missing one.
        EXPECT_EQ(sender->soundCloud[0], expected) << c.arguments;
    }
    rig.run("send to dropbox rendering 1 of workspace 1");
    EXPECT_EQ(sender->dropbox, 1);

    rig.run("delete rendering 1 of workspace 1");
    EXPECT_EQ(open.workspace().countOfRecords(WorkspaceRecord::Kind::Render), 0);
    // Deleting by script follows the same rule as deleting by hand: the files stay until the
    // document is saved.
    EXPECT_EQ(entries(open.renders()).size(), 2) << "until the next save";
    ASSERT_TRUE(open.save());
    EXPECT_EQ(entries(open.renders()), QStringList());
}

// Run under the thread sanitizer: jobs end and copies run on the queue's
// threads while the main thread renames, deletes and polls.
TEST(RenderThreads, JobsEndWhileTheMainThreadRenamesDeletesAndPolls)
{
    RendersDocument open;
    // Four full chunks and 17 bytes, so each audio copy takes several steps and ends on a short
    // one.
    const QByteArray audio(4 * RenderSaveOperation::ChunkSize + 17, 'a');
    QList<std::shared_ptr<Render>> records;
    for (int k = 0; k < 3; ++k) {
        // The last character of the stem is replaced by k, so the three records have files of
        // their own. For k = 1 the result is Uuid itself, whose audio file is also the one the job
        // below reports.
        const QString uuid = Uuid.left(35) + QString::number(k);
        records.append(open.add(QString("Take %1").arg(k), {{uuid + ".wav", audio}, {uuid + ".cue", "sheet"}}, {}, uuid));
    }
    auto job = std::make_shared<FakeRenderJob>();
    job->urls = {QUrl::fromLocalFile(open.renders(Uuid + ".wav"))};
    auto rendering = Render::render();
    open.workspace().insertRecords(WorkspaceRecord::Kind::Render, {rendering}, IndexSet(0));
    // As in the test of the job's end, the record gets its job before the job is queued.
    rendering->setOperation(job);
    open.document->addOperation(job);
    QTemporaryDir first, second;
    ASSERT_TRUE(records[0]->saveTo(QUrl::fromLocalFile(first.path())));
    ASSERT_TRUE(records[1]->saveTo(QUrl::fromLocalFile(second.path())));
    // Two saves go into the same folder at once, under different names.
    ASSERT_TRUE(records[2]->saveTo(QUrl::fromLocalFile(second.path())));
    // Deleted right after its save was started, so the copy may still be running when its record
    // goes. The files stay in the package, as no save of the document follows.
    records[2]->deleteRender();
    float seen = 0;
    int turn = 0;
    // The condition is the load itself: at each turn it reads the progress of all four records,
    // renames one and asks for file names while the jobs run. The deleted record is polled but not
    // waited for.
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& record : records)
            seen += record->progress();
        seen += rendering->progress();
        // Alternates between the first two records, so a name may change while that record's copy
        // is being made.
        records[turn % 2]->setName(QString("Name %1").arg(turn));
        (void)records[1]->filenames();
        ++turn;
        return idle(*records[0]) && idle(*records[1]) && idle(*rendering);
    }));
    EXPECT_TRUE(rendering->success());
    // Which name the copies got depends on the moment, so only their number is checked: the audio
    // and the sheet.
    EXPECT_EQ(entries(first.path()).size(), 2);
    // Uses the sum, so that the progress reads above serve a purpose; its exact value depends on
    // timing.
    EXPECT_GE(seen, 0.0f);
}
