// "import", "import raw", "import movie", generation and compacting: what
// reaches the jobs, how each command ends, and what stays on disk.

#include "CommandsTestSupport.h"

#include "platform/foundation/UndoManager.h"
#include "project/document/DocumentPackage.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace CommandsTest;

namespace {

// A full set of arguments that imports as it stands. Each case changes one or two of them, so a
// refusal can be put down to that change.
QVariantMap rawArguments(const QUrl& file)
{
    return {{"file", file}, {"bitDepth", 16}, {"sampleRate", 44100.0}, {"numberOfChannels", 2}, {"offset", 0},
            {"isSigned", true}, {"isFloatingPoint", false}, {"isBigEndian", false}};
}

// The fake jobs log the instructions they are given and never open the file, so nothing has to
// exist at this path.
const QUrl someFile = QUrl::fromLocalFile("/tmp/some.raw");

}  // namespace

// A refused command gets its error set on itself and is never suspended; an accepted one is
// suspended and ends later through its wait state. That is why the two kinds read their number in
// different ways, scriptErrorNumber for the first and endNumber for the second.
TEST(ImportCommands, RawArgumentsAreCheckedBeforeAnythingWaits)
{
    OpenDocument open;
    // With the autosave done beforehand the document has its package, so the imports below do not
    // depend on a first autosave.
    ASSERT_TRUE(open.autosave());
    JobLog::shared().reset();
    struct Case {
        const char* name;
        QVariantMap change;
        int number;              // 0: imports
        // The "endian" the job must be given: 1 when isBigEndian is false or no boolean at all, as
        // with "yes", and 2 when it is true. The refused cases hold a 0 that is not compared.
        int endian;
    } cases[] = {
        {"bit depth 12", {{"bitDepth", 12}}, 1201, 0},
        {"bit depth not a number", {{"bitDepth", "sixteen"}}, 1201, 0},
        {"bit depth not finite", {{"bitDepth", std::nan("")}}, 1201, 0},
        {"floating point, unsigned", {{"bitDepth", 32}, {"isFloatingPoint", true}, {"isSigned", false}}, 1202, 0},
        {"floating point, signed", {{"bitDepth", 32}, {"isFloatingPoint", true}}, 0, 1},
        {"big endian", {{"isBigEndian", true}}, 0, 2},
        {"big endian of the wrong type", {{"isBigEndian", "yes"}}, 0, 1},
    };
    for (const Case& c : cases) {
        QVariantMap arguments = rawArguments(someFile);
        // Inserting a map replaces the values of keys already present, so the case's values win
        // and the other arguments stay valid.
        arguments.insert(c.change);
        const int before = open.document->countOfAssets();
        auto command = CommandsTest::command(open.document, arguments);
        open.document->importRawWithScriptCommand(*command);
        if (c.number) {
            EXPECT_FALSE(command->isSuspended()) << c.name;
            EXPECT_EQ(command->scriptErrorNumber(), c.number) << c.name;
            EXPECT_EQ(open.document->countOfAssets(), before) << c.name;
            continue;
        }
        ASSERT_TRUE(command->isSuspended()) << c.name;
        ASSERT_TRUE(pumpUntil([&] { return ended(*command); })) << c.name;
        EXPECT_EQ(endNumber(*command), 0) << c.name;
        const QVariantMap given = JobLog::shared().last();
        EXPECT_EQ(given.value("endian").toInt(), c.endian) << c.name;
        EXPECT_EQ(given.value("sampleRate").toDouble(), 44100) << c.name;
        // The job has to carry this very command, since it is the one that must be resumed when
        // the job ends.
        EXPECT_EQ(given.value("scriptCommand").value<std::shared_ptr<ScriptCommand>>(), command) << c.name;
        EXPECT_EQ(open.document->countOfAssets(), before + 1) << c.name;
    }
    // Three of the seven cases are accepted, so three jobs were made; a fourth entry would mean
    // that a refused command had reached a job.
    EXPECT_EQ(JobLog::shared().classList(), QList<QString>(3, "ImportOperation"));
}

// Every way an import or job command can end: once, with its number.
TEST(ImportCommands, EachCommandEndsOnceWithItsNumber)
{
    // Lives through all the cases, so the check at the end covers each of them. A second
    // resumption changes nothing in the command's result and is only seen by the message it logs,
    // which this handler counts.
    DroppedResumes dropped;
    struct Case {
        const char* name;
        Ending ending;
        bool cancel = false;
        bool failingAutosave = false;
        int number;
    } cases[] = {
        {"success", Ending::Succeed, false, false, 0},
        {"cancel", Ending::Hold, true, false, 1280},
        {"failure", Ending::Fail, false, false, 1201},
        {"failed autosave", Ending::Succeed, false, true, 1201},
    };
    for (const Case& c : cases) {
        InstalledInterface ui;
        OpenDocument open;
        JobLog::shared().reset(c.ending);
        const QString autosaveFolder = DocumentController::autosaveFolder();
        if (c.failingAutosave) {
            // A file where the folder must be: the autosave cannot be written.
            QDir(autosaveFolder).removeRecursively();
            // Only the parent folder is made. Opening the file for writing then creates a plain
            // file under the folder's own name.
            QDir().mkpath(QFileInfo(autosaveFolder).path());
            QFile blocker(autosaveFolder);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        auto command = CommandsTest::command(open.document, {{"file", someFile}});
        open.document->importWithScriptCommand(*command);
        ASSERT_TRUE(command->isSuspended()) << c.name;
        if (c.cancel) {
            // Cancelling waits until the job is inside its main, so a running job is cancelled and
            // not one still in the queue. The held job polls its cancellation every 10 ms and
            // returns without setting a result or an error.
            ASSERT_TRUE(pumpUntil([] { return JobLog::shared().startedCount() == 1; })) << c.name;
            open.document->operationQueue()->cancelAllOperations();
            JobLog::shared().release();
        }
        ASSERT_TRUE(pumpUntil([&] { return ended(*command); })) << c.name;
        // Anything late would show now.
        QCoreApplication::processEvents();
        if (c.failingAutosave) {
            // The blocking file has to go again, because other tests autosave into the same
            // folder. The failure must be presented once and leave no asset behind.
            QFile::remove(autosaveFolder);
            EXPECT_EQ(ui.ui->errors.size(), 1) << c.name;
            EXPECT_EQ(open.document->countOfAssets(), 0) << c.name;
        }
        EXPECT_EQ(endNumber(*command), c.number) << c.name;
        if (c.number == 0) {
            // One file gives the asset itself as the result; a list of files gives a list, as the
            // next test shows.
            EXPECT_EQ(endResult(*command).objectValue(), open.document->objectInAssetsAtIndex(0)) << c.name;
        }
    }
    EXPECT_EQ(DroppedResumes::count(), 0);
}

// Three files make three jobs that share one command. It may be resumed only when the last job is
// done, and when all three fail it must still end once, with one number.
TEST(ImportCommands, SeveralFilesEndTheCommandOnceWithEveryAsset)
{
    DroppedResumes dropped;
    for (const Ending ending : {Ending::Succeed, Ending::Fail}) {
        OpenDocument open;
        ASSERT_TRUE(open.autosave());
        JobLog::shared().reset(ending);
        const QVariantList files{QUrl::fromLocalFile("/tmp/L.wav"), QUrl::fromLocalFile("/tmp/R.wav"),
                                 QUrl::fromLocalFile("/tmp/C.wav")};
        auto command = CommandsTest::command(open.document, {{"file", files}});
        open.document->importWithScriptCommand(*command);
        ASSERT_TRUE(pumpUntil([&] { return ended(*command); }));
        QCoreApplication::processEvents();
        // The assets are there even when the jobs failed, unlike after a failed autosave, where
        // none is added.
        ASSERT_EQ(open.document->countOfAssets(), 3);
        EXPECT_EQ(open.document->objectInAssetsAtIndex(1)->name(), "R.wav");
        if (ending == Ending::Fail) {
            EXPECT_EQ(endNumber(*command), 1201);
            continue;
        }
        EXPECT_EQ(endNumber(*command), 0);
        const ScriptValue result = endResult(*command);
        ASSERT_EQ(result.kind(), ScriptValue::Kind::List);
        ASSERT_EQ(result.listData()->size(), 3u);
        // The result keeps the order of the files given, which is also the order of the assets in
        // the document, whichever job ends first.
        EXPECT_EQ(result.listData()->at(2).objectValue(), open.document->objectInAssetsAtIndex(2));
    }
    EXPECT_EQ(DroppedResumes::count(), 0);
}

// Nothing is autosaved by the test itself: the import has to bring the package about before its
// job runs. The job must then get the document's own asset controller, already pointed at the
// "assets" folder inside that package.
TEST(ImportCommands, ANeverSavedDocumentAutosavesBeforeImporting)
{
    OpenDocument open;
    JobLog::shared().reset();
    ASSERT_TRUE(open.document->packageURL().isEmpty());
    auto command = CommandsTest::command(open.document, {{"file", someFile}});
    open.document->importWithScriptCommand(*command);
    ASSERT_TRUE(pumpUntil([&] { return ended(*command); }));
    const QString package = open.document->autosavedContentsFileURL().toLocalFile();
    ASSERT_FALSE(package.isEmpty());
    EXPECT_TRUE(QFileInfo(package).isDir());
    ASSERT_EQ(JobLog::shared().controllerList().size(), 1);
    EXPECT_EQ(JobLog::shared().controllerList().first(), open.document->assetController());
    EXPECT_EQ(open.document->assetController()->assetDirectory().toLocalFile(), package + "/assets");
}

TEST(ImportCommands, GenerationNamesItsAssetAfterTheWaveform)
{
    OpenDocument open;
    JobLog::shared().reset();
    auto command = std::make_shared<ScriptCommand>();
    // No command handler runs here, so the test does its part: it suspends the command and passes
    // it in the instructions, where the end of the job finds it.
    command->suspendExecution();
    open.document->generateWithInstructions(
        {{"waveform", "sine"}, {"frequency", 440.0}, {"scriptCommand", AssetJob::scriptCommandValue(command)}});
    ASSERT_TRUE(pumpUntil([&] { return ended(*command); }));
    EXPECT_EQ(endNumber(*command), 0);
    ASSERT_EQ(open.document->countOfAssets(), 1);
    EXPECT_EQ(open.document->objectInAssetsAtIndex(0)->name(), "Generated sine");
    EXPECT_EQ(JobLog::shared().classList(), QList<QString>{"GenerateOperation"});
    EXPECT_EQ(JobLog::shared().last().value("frequency").toDouble(), 440);
}

// ---- the movie

TEST(ImportCommands, MenuCommandsAskTheOpenPanelForWhatTheyImport)
{
    OpenDocument open;
    // Without an interface nothing is asked and nothing starts.
    open.document->importFiles();
    // Its `panel` stays empty, so runOpenPanel answers as a cancelled panel does, and the request
    // it was given is kept for the checks.
    InstalledInterface installed;
    struct Case {
        const char* name;
        void (Document::*command)();
        bool folders, multiple;
        QString accessory;
        QStringList types;
    } cases[] = {
        {"files", &Document::importFiles, false, true, {}, {"public.audio", "public.movie", "cue", "voicepkg"}},
        {"DDP folders", &Document::importDDP, true, true, {}, {}},
        {"raw", &Document::importRaw, false, true, "ImportRawAccessoryViewController", {}},
        {"movie", &Document::importVideo, false, false, {}, {"public.movie"}},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so that a size of 1 means this command asked exactly once.
        installed.ui->requests.clear();
        ((*open.document).*c.command)();
        ASSERT_EQ(installed.ui->requests.size(), 1) << c.name;
        const OpenPanelRequest& r = installed.ui->requests.first();
        // One flag in the table sets both expectations: a panel that takes folders must not take
        // files, and the other way round.
        EXPECT_EQ(r.canChooseFiles, !c.folders) << c.name;
        EXPECT_EQ(r.canChooseDirectories, c.folders) << c.name;
        EXPECT_EQ(r.allowsMultipleSelection, c.multiple) << c.name;
        EXPECT_EQ(r.accessoryClassName, c.accessory) << c.name;
        EXPECT_EQ(r.allowedFileTypes, c.types) << c.name;
    }
    // A cancelled panel starts nothing.
    EXPECT_EQ(open.document->countOfAssets(), 0);
}

namespace {

// Movies to import: files of the test's own, by name.
struct Movies {
    // Deleted with its content when this object goes, so a Movies must outlive the imports that
    // read from it.
    QTemporaryDir folder;
    QUrl write(const QString& name, const QByteArray& content)
    {
        writeFile(folder.filePath(name), content);
        return QUrl::fromLocalFile(folder.filePath(name));
    }
};

// "import movie" as a script sends it: its number once it ended.
int importMovie(const DocumentPtr& document, const QUrl& url)
{
    auto command = CommandsTest::command(document, {{"file", QVariantList{url}}});
    document->importVideoWithScriptCommand(*command);
    // EXPECT and not ASSERT, because the fatal kind returns without a value and does not compile
    // in a function that returns int.
    EXPECT_TRUE(command->isSuspended());
    EXPECT_TRUE(pumpUntil([&] { return ended(*command); }));
    return endNumber(*command);
}

// The package's unsaved movies, by name.
QStringList unsavedMovies(const QString& package)
{
    QStringList found;
    // Hidden files are asked for as well; entryList leaves them out otherwise, and a leftover with
    // a hidden name would go unseen.
    for (const QString& name : QDir(package).entryList(QDir::Files | QDir::Hidden))
        if (DocumentPackage::isUnsavedMovieName(name))
            found.append(name);
    return found;
}

// Tells whether a path still names the same file. Equal content would not show that a file had
// been replaced by another, but a changed inode does.
quint64 inode(const QString& path)
{
    return PackageEntryStamp::of(path).inode;
}

}  // namespace

// No fake job stands in for the movie import: real files are copied, and the test follows them
// from the unsaved movie to "video.mov". The first half covers imports that succeed, replace one
// another or fail; the second covers a save that comes while a copy is still queued.
TEST(ImportCommands, AnImportedMovieWaitsForTheNextSaveAndAFailedCopyKeepsTheLast)
{
    Movies sources;
    const QUrl first = sources.write("first.mov", "first movie"), second = sources.write("second.mov", "second movie");
    OpenDocument open;
    EXPECT_EQ(importMovie(open.document, first), 0);
    // Read after the first import, since a new document has no package URL until something writes
    // its package.
    const QString package = open.document->packageURL().toLocalFile(), video = package + "/video.mov";
    EXPECT_EQ(readFile(open.document->unsavedMovie()), "first movie");
    EXPECT_FALSE(QFile::exists(video)) << "written by the next save only";
    EXPECT_EQ(importMovie(open.document, second), 0);
    EXPECT_EQ(readFile(open.document->unsavedMovie()), "second movie");
    // The source does not exist, so the copy fails. The second movie must survive this, which
    // means the old one may be given up only after a new copy has succeeded.
    EXPECT_EQ(importMovie(open.document, QUrl::fromLocalFile(sources.folder.filePath("missing.mov"))), 1201);
    EXPECT_EQ(readFile(open.document->unsavedMovie()), "second movie");
    // One unsaved movie, the one the document shows; no other file is left.
    EXPECT_EQ(unsavedMovies(package), QStringList{QFileInfo(open.document->unsavedMovie()).fileName()});
    EXPECT_EQ(QDir(package).entryList(QDir::Files | QDir::Hidden).size(), 1 + 3);  // document, version, assets lists

    // A save is not written while the copy is queued, and carries it once done.
    FakeMakers makers;
    JobLog::shared().reset(Ending::Hold);
    // With one operation at a time, the blocker held at the gate keeps the queue busy, so the
    // movie's copy added after it cannot begin until release().
    open.document->operationQueue()->setMaxConcurrentOperationCount(1);
    auto blocker = std::make_shared<FakeRecordJob>();
    open.document->addOperation(blocker);
    auto command = CommandsTest::command(open.document, {{"file", first}});
    open.document->importVideoWithScriptCommand(*command);
    // Reports whether the save was written. `ok` stays false when the completion brings an error,
    // and the completion has to come in either case or the wait inside fails.
    const auto save = [&] {
        bool done = false, ok = false;
        open.document->saveToURL(open.document->packageURL(), DocumentBase::SaveOperation::Autosave,
                                 [&](const PlatformError* e) {
                                     done = true;
                                     ok = !e;
                                 });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        open.document->waitForSaves();
        return ok;
    };
    // The save is refused and not put off: its completion comes with an error while the copy is
    // still queued.
    EXPECT_FALSE(save());
    JobLog::shared().release();
    ASSERT_TRUE(pumpUntil([&] { return ended(*command); }));
    EXPECT_TRUE(save());
    // The save turns the unsaved movie into the package's own, so the document has none pending
    // and the file under the unsaved name is gone.
    EXPECT_EQ(readFile(video), "first movie");
    EXPECT_TRUE(open.document->unsavedMovie().isEmpty());
    EXPECT_EQ(unsavedMovies(package), QStringList());
}

// The saved package keeps the movie it was saved with until the next save:
// closing or reverting unsaved removes the new one; Save and Save As make
// it the package's "video.mov", in place of the saved one.
TEST(ImportCommands, TheSavedMovieStaysUntilTheNextSave)
{
    enum class End { Close, Revert, Save, SaveAs };
    for (const End end : {End::Close, End::Revert, End::Save, End::SaveAs}) {
        const int n = int(end);
        Movies sources;
        QTemporaryDir dir;
        const QString path = dir.filePath("Doc.sonavel"), other = dir.filePath("Other.sonavel");
        // Kept outside the inner block because it is compared after the document has closed.
        quint64 saved = 0;
        {
            OpenDocument open;
            EXPECT_EQ(importMovie(open.document, sources.write("old.mov", "old movie")), 0) << n;
            ASSERT_TRUE(open.save(path)) << n;
            saved = inode(path + "/video.mov");
            ASSERT_EQ(readFile(path + "/video.mov"), "old movie") << n;

            EXPECT_EQ(importMovie(open.document, sources.write("new.mov", "new movie")), 0) << n;
            // The same inode shows that the import left the saved file in place and did not
            // rewrite it as a new one.
            EXPECT_EQ(inode(path + "/video.mov"), saved) << n;
            EXPECT_EQ(readFile(open.document->unsavedMovie()), "new movie") << n;
            EXPECT_TRUE(open.document->isDocumentEdited()) << n;
            switch (end) {
            case End::Close:
                break;
            case End::Revert:
                ASSERT_TRUE(open.document->revertToSaved()) << n;
                EXPECT_TRUE(open.document->unsavedMovie().isEmpty()) << n;
                break;
            case End::Save:
                ASSERT_TRUE(open.save()) << n;
                break;
            case End::SaveAs:
                ASSERT_TRUE(open.save(other)) << n;
                EXPECT_EQ(readFile(other + "/video.mov"), "new movie") << n;
                EXPECT_EQ(unsavedMovies(other), QStringList()) << n;
                break;
            }
            // Revert drops the new movie and both saves take it over, so only the document about
            // to be closed still holds one.
            EXPECT_EQ(open.document->unsavedMovie().isEmpty(), end != End::Close) << n;
        }  // closed, unsaved since the last save
        // Only Save changes the package at `path`. Save As writes the new movie to the other
        // package, so here the old one must remain, down to its inode.
        EXPECT_EQ(readFile(path + "/video.mov"), end == End::Save ? "new movie" : "old movie") << n;
        EXPECT_EQ(inode(path + "/video.mov") == saved, end != End::Save) << n;
        EXPECT_EQ(unsavedMovies(path), QStringList()) << n;
        EXPECT_EQ(QDir(path).entryList({"video*"}, QDir::Files), QStringList{"video.mov"}) << n;
    }
}

// A movie a crash left unsaved goes with the next open, and one that
// appears later with the next save; a user's own file stays.
TEST(ImportCommands, AnUnsavedMovieACrashLeftIsRemoved)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Doc.sonavel");
    {
        OpenDocument open;
        ASSERT_TRUE(open.save(path));
    }
    // Writes a movie under a fresh unsaved name, behind the back of any open document, as a
    // crashed session would leave it.
    const auto leave = [&] { writeFile(path + "/" + DocumentPackage::newUnsavedMovieName("mov"), "left movie"); };
    leave();
    writeFile(path + "/.notes", "mine");
    auto reopened = Document::document();
    ASSERT_TRUE(reopened->readFromURL(QUrl::fromLocalFile(path)));
    EXPECT_EQ(unsavedMovies(path), QStringList());
    // Put there after the open has cleaned up, so this one can only be removed by the save.
    leave();
    bool done = false;
    reopened->saveToURL(reopened->fileURL(), DocumentBase::SaveOperation::Save, [&](const PlatformError* e) {
        EXPECT_FALSE(e);
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    reopened->waitForSaves();
    EXPECT_EQ(unsavedMovies(path), QStringList());
    // The stray movie was never imported into this document, so the save must delete it and not
    // take it for the package's movie.
    EXPECT_FALSE(QFile::exists(path + "/video.mov"));
    EXPECT_EQ(readFile(path + "/.notes"), "mine");
    reopened->close();
}

// ---- compacting

namespace {

struct CompactCase {
    const char* name;
    // The button the fake alert answers with: 0 goes ahead with compacting and 1 cancels.
    QList<int> answers;
    bool queuedJob = false;
    QStringList left;
};

}  // namespace

// Four files differ in what plays them: an asset, a layer, a layer that only undo can bring back,
// and nothing at all. Compacting may delete the last two, and must delete nothing when it is
// cancelled or a job is queued.
TEST(ImportCommands, CompactDeletesOnlyWhatNothingPlays)
{
    const CompactCase cases[] = {
        {"compact", {0}, false, {"ASSET.00", "LAYER.00"}},
        {"cancel", {1}, false, {"ASSET.00", "LAYER.00", "REMOVED.00", "UNUSED.00"}},
        {"a queued job", {0}, true, {"ASSET.00", "LAYER.00", "REMOVED.00", "UNUSED.00"}},
    };
    for (const CompactCase& c : cases) {
        InstalledInterface ui;
        ui.ui->answers = c.answers;
        OpenDocument open;
        ASSERT_TRUE(open.autosave());
        const QString folder = open.document->packageURL().toLocalFile() + "/assets";
        for (const char* key : {"ASSET.00", "LAYER.00", "REMOVED.00", "UNUSED.00"}) {
            QFile f(folder + "/" + key);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(400, 0));
            f.close();
            QString registered;
            ASSERT_TRUE(open.document->assetController()->addAssetAtURL(QUrl::fromLocalFile(f.fileName()), 100, 32, true,
                                                                         0, &registered));
        }
        auto asset = Asset::asset();
        // layerWith serves only to make a channel with one edit of this key; the asset gets a copy
        // of that channel.
        asset->insertChannels({layerWith(1, 1, "ASSET.00")->objectInChannelsAtIndex(0)->copy()}, IndexSet(0));
        open.document->insertAssets({asset}, IndexSet(0));
        // The layers land at indexes 0 and 1, so removing index 1 below takes out the one playing
        // REMOVED.00.
        open.workspace().insertLayers({layerWith(1, 1, "LAYER.00"), layerWith(1, 1, "REMOVED.00")}, IndexSet(IndexSet::Range{0, 2}));
        // Undoable: the removed layer's audio is still one undo away.
        open.workspace().removeLayersAtIndexes(IndexSet(1));
        QCoreApplication::processEvents();
        // Makes sure there is a history to lose; without it the canUndo check after compacting
        // would prove nothing.
        ASSERT_TRUE(open.workspace().undoManager()->canUndo());
        FakeMakers makers;
        JobLog::shared().reset(Ending::Hold);
        // The gate is closed, so this job is certain to be unfinished when compact() is called.
        if (c.queuedJob)
            open.document->addOperation(std::make_shared<FakeRecordJob>());

        open.document->compact();
        QStringList left = QDir(folder).entryList(QDir::Files, QDir::Name);
        left.removeAll("assets.plist");
        // The undo check below relies on this list: four names left means nothing was deleted, so
        // the history must stay, and two means it must be gone.
        EXPECT_EQ(left, c.left) << c.name;
        // Undo would bring back edits whose audio is gone: the history goes with it.
        EXPECT_EQ(open.workspace().undoManager()->canUndo(), c.left.size() == 4) << c.name;
        EXPECT_EQ(ui.ui->alerts.size(), 1) << c.name;
        // Opens the gate so that a held job can finish before the document closes. In the cases
        // without a job this changes nothing.
        JobLog::shared().release();
        open.document->operationQueue()->waitUntilAllOperationsAreFinished();
    }
}

// What the saved package plays stays on disk after Compact until a save
// that no longer plays it; closing unsaved leaves the saved document whole.
// What nothing saved plays goes at once.
TEST(ImportCommands, CompactLeavesWhatTheSavedDocumentPlaysToTheNextSave)
{
    for (const bool saved : {false, true}) {
        InstalledInterface ui;
        ui.ui->answers = {0};
        QTemporaryDir dir;
        const QString path = dir.filePath("Doc.sonavel"), folder = path + "/assets";
        const auto files = [&] {
            QStringList left = QDir(folder).entryList(QDir::Files, QDir::Name);
            left.removeAll("assets.plist");
            return left;
        };
        {
            OpenDocument open;
            ASSERT_TRUE(open.save(path));
            // Puts a file in the package's folder and enters it in the index, without anything in
            // the document playing it yet.
            const auto registerFile = [&](const char* key) {
                QFile f(folder + "/" + key);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(QByteArray(400, 0));
                f.close();
                QString registered;
                ASSERT_TRUE(open.document->assetController()->addAssetAtURL(QUrl::fromLocalFile(f.fileName()), 100, 32,
                                                                             true, 0, &registered));
            };
            registerFile("KEPT.00");
            registerFile("GONE.00");
            auto asset = Asset::asset();
            asset->insertChannels({layerWith(1, 1, "GONE.00")->objectInChannelsAtIndex(0)->copy()}, IndexSet(0));
            open.document->insertAssets({asset}, IndexSet(0));
            open.workspace().insertLayers({layerWith(1, 1, "KEPT.00"), layerWith(1, 1, "GONE.00")},
                                          IndexSet(IndexSet::Range{0, 2}));
            // Fixes what the saved package plays: KEPT.00 by a layer, and GONE.00 by both a layer
            // and the asset. NEVER.00 is registered after it, so no saved state refers to that
            // file.
            ASSERT_TRUE(open.save());
            registerFile("NEVER.00");
            // The asset and its only layer go.
            open.document->removeAssetsAtIndexes(IndexSet(0));
            open.workspace().removeLayersAtIndexes(IndexSet(1));
            QCoreApplication::processEvents();

            open.document->compact();
            EXPECT_EQ(ui.ui->alerts.size(), 1);
            EXPECT_EQ(files(), QStringList({"GONE.00", "KEPT.00"})) << "only what nothing saved plays goes at once";
            if (saved) {
                ASSERT_TRUE(open.save());
                // The package on disk no longer plays GONE.00 after this save, so the file that
                // compacting had spared goes now.
                EXPECT_EQ(files(), QStringList({"KEPT.00"}));
            }
        }  // closed; unsaved unless `saved`
        auto reopened = Document::document();
        ASSERT_TRUE(reopened->readFromURL(QUrl::fromLocalFile(path))) << saved;
        // Unsaved, the package still has both layers and the asset, as if nothing had been
        // removed; saved, it has the one remaining layer and no asset.
        ASSERT_EQ(reopened->currentWorkspace()->countOfLayers(), saved ? 1 : 2) << saved;
        EXPECT_EQ(reopened->countOfAssets(), saved ? 0 : 1) << saved;
        // The layer's audio is there to play, registered in the folder's index.
        float samples[100] = {1};
        EXPECT_EQ(reopened->assetController()->getAudio(samples, {0, 1}, "GONE.00"), !saved) << saved;
        EXPECT_TRUE(reopened->assetController()->getAudio(samples, {0, 1}, "KEPT.00")) << saved;
        EXPECT_EQ(files(), saved ? QStringList({"KEPT.00"}) : QStringList({"GONE.00", "KEPT.00"})) << saved;
        reopened->close();
    }
}

// What an import wrote before the session died (registered or not yet)
// goes when the package is next opened, its index forgetting it; the saved
// asset's files and a user's own files stay, whatever their names. Changes
// kept for the file may still play it: while they wait, it stays.
TEST(ImportCommands, AssetFilesACrashLeftGoAtTheNextOpen)
{
    const QString crashed = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // A user's file named exactly as an import would name one. Its name alone must not get it
    // deleted.
    const QString users = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".00";
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "changes kept" : "crash");
        QTemporaryDir dir;
        const QString path = dir.filePath("Doc.sonavel"), folder = path + "/assets";
        const auto files = [&] {
            QStringList left = QDir(folder).entryList(QDir::Files, QDir::Name);
            left.removeAll("assets.plist");
            return left;
        };
        const auto put = [&](const QString& name) {
            QFile f(folder + "/" + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(400, 0));
        };
        {
            OpenDocument open;
            ASSERT_TRUE(open.save(path));
            put("SAVED.00");
            QString key;
            ASSERT_TRUE(open.document->assetController()->addAssetAtURL(QUrl::fromLocalFile(folder + "/SAVED.00"), 100,
                                                                         32, true, 0, &key));
            open.workspace().insertLayers({layerWith(1, 1, "SAVED.00")}, IndexSet(0));
            ASSERT_TRUE(open.save());
        }
        const QStringList saved = files();
        put(users);
        put("notes.txt");
        {
            // The import of the session that died, as its job leaves it.
            QBLAudioArrangementAssetController controller;
            ASSERT_TRUE(controller.setAssetDirectory(QUrl::fromLocalFile(folder)));
            // Records in the package which name the job's files start with. This sets them apart
            // from the user's file of the same form.
            ASSERT_TRUE(DocumentPackage::recordJobFiles(path, DocumentPackage::JobFolder::Assets, crashed));
            for (const QString& name : {crashed + ".00", crashed + ".00.QBLRMSWaveform", crashed + ".01"})
                put(name);
            QString key;
            // Only the first of the three files is registered, so the cleanup meets both a file
            // the index knows and files it does not.
            ASSERT_TRUE(controller.addAssetAtURL(QUrl::fromLocalFile(folder + "/" + crashed + ".00"), 100, 32, true, 0, &key));
        }
        const QString note = DocumentController::autosaveFolder() + "/" + crashed + ".sonavel.location";
        // The note in the autosave folder holds the package's path and stands for changes kept for
        // it. While it exists, an open must delete nothing.
        if (kept) {
            QDir().mkpath(DocumentController::autosaveFolder());
            writeFile(note, QFileInfo(path).absoluteFilePath().toUtf8());
            auto reopened = Document::document();
            ASSERT_TRUE(reopened->readFromURL(QUrl::fromLocalFile(path)));
            // The five are the user's two files and the three the import left.
            EXPECT_EQ(files().size(), saved.size() + 5);
            reopened->close();
            // With the note gone nothing waits for the package any more, so the next open has to
            // clean up as after a plain crash.
            QFile::remove(note);
        }
        auto reopened = Document::document();
        ASSERT_TRUE(reopened->readFromURL(QUrl::fromLocalFile(path)));
        QStringList expected = saved + QStringList{users, "notes.txt"};
        // files() lists by name, so the expected names have to be put in order as well.
        expected.sort();
        EXPECT_EQ(files(), expected);
        EXPECT_FALSE(reopened->assetController()->assetForKey(crashed + ".00"));
        float samples[100] = {1};
        EXPECT_TRUE(reopened->assetController()->getAudio(samples, {0, 1}, "SAVED.00"));
        reopened->close();
        // A further open reads the index from disk again, which shows that the entry was removed
        // there and not just in the memory of the last document. The record of the job's files
        // must be gone too.
        auto again = Document::document();
        ASSERT_TRUE(again->readFromURL(QUrl::fromLocalFile(path)));
        EXPECT_EQ(again->assetController()->assetKeys(), QSet<QString>{"SAVED.00"}) << "the index forgot it";
        EXPECT_FALSE(QFileInfo::exists(path + "/" + DocumentPackage::jobRecordName));
        again->close();
    }
}
