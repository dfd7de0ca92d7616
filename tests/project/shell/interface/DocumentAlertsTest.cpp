// What the alerts say when a document cannot be opened or saved: the
// document by name, the package entry at fault and what to do, never only
// the system's words; and what a document with damaged values was read as.

#include "platform/audiounits/AudioComponent.h"
#include "platform/foundation/FourCharCode.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/ui/FilePanel.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLTimeLine.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentBase.h"
#include "project/document/DocumentController.h"
#include "project/document/DocumentFailure.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/ReadDamage.h"
#include "project/document/Workspace.h"
#include "project/panes/AssetLibrary.h"
#include "project/panes/AssetLibraryCellView.h"
#include "project/panes/LayersPane.h"
#include "project/panes/LibraryPane.h"
#include "project/shell/interface/DocumentCommands.h"
#include "project/shell/interface/ShellUserInterface.h"
#include "project/window/SourcesArea.h"
#include "project/window/WindowController.h"
#include "tests/support/TestProcess.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QAbstractButton>
#include <QApplication>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "ActionsTestSupport.h"

namespace {

// Returns the running application's delegate, launching the program first. Tests call it as their
// opening statement, so the application object exists before any window, menu or document is
// touched. Calling it again is ordinary use, but whatever is queued on the event loop runs during
// the call.
ApplicationDelegate& delegate()
{
    launchOnce();
    // Alerts wait for the event loop to start.
    QCoreApplication::processEvents();
    return *QBLApplication::instance()->delegate();
}

// Makes the parent folders, then writes the bytes, replacing what the file held. The ASSERT works
// here because the function returns void, but it leaves only this helper: the calling test goes
// on, with the failure recorded. The file is closed, and so flushed, by the time the helper
// returns.
void writeFile(const QString& path, const QByteArray& bytes)
{
    // Opening a file for writing does not make its folders, and callers pass paths several levels
    // deep into a package that does not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A package the reader takes whole: its document and one workspace.
void writePackage(const QString& path)
{
    // The smallest package the cases start from. Both entries must be good archives, so that the
    // fault a case adds is the only one the alert can name.
    writeFile(path + "/document.plist", KeyedArchive::archive(QVariantMap{{"tag", "x"}}));
    writeFile(path + "/workspaces/One.plist", KeyedArchive::archive(QVariantMap{{"name", "One"}, {"ordinal", 0}}));
}

// Puts an empty folder in the place of a file of the same name. The file has to go first, since
// mkpath cannot make a folder where a file stands.
void replaceWithFolder(const QString& path)
{
    QFile::remove(path);
    QDir().mkpath(path);
}

}  // namespace

// Each case writes a good package, spoils it in one way, opens it and compares the full text of
// the single alert. The expected texts share their opening and, where an entry is at fault, the
// closing advice; the cases for a package that is gone or is no document have advice or wording of
// their own.
TEST(DocumentAlerts, DamagedPackagesNameTheDocumentAndTheEntry)
{
    delegate();
    QTemporaryDir dir;
    const QString opening = "The document “Mix” could not be opened.";
    const QString restore = "Restore the document from a backup, or move the entries named out of the document’s folder "
                            "to open the rest of it.";
    // The name does double duty: it marks the case in failure messages and is the folder the
    // case's package lies in, so names must differ from one another and be valid folder names.
    struct Case {
        const char* name;
        std::function<void(const QString&)> damage;
        QString informative;
    } cases[] = {
        {"link",
         [](const QString& p) {
             // symlink fails if something already has the name, and its result is not checked, so
             // the good file is removed first; otherwise the package would stay undamaged.
             QFile::remove(p + "/workspaces/One.plist");
             ::symlink("/etc/passwd", QFile::encodeName(p + "/workspaces/One.plist").constData());
         },
         "Its entry “workspaces/One.plist” is a symbolic link, which a document may not hold. " + restore},
        {"folder", [](const QString& p) { replaceWithFolder(p + "/workspaces/One.plist"); },
         "Its entry “workspaces/One.plist” is a folder where a file belongs. " + restore},
        {"fifo",
         [](const QString& p) {
             // Opening a FIFO for reading in the ordinary way waits for a writer, and none comes
             // here. The reader therefore has to judge the entry by its type before opening it, or
             // this case would hang instead of failing.
             QFile::remove(p + "/workspaces/One.plist");
             ::mkfifo(QFile::encodeName(p + "/workspaces/One.plist").constData(), 0644);
         },
         "Its entry “workspaces/One.plist” is not a regular file. " + restore},
        {"garbage", [](const QString& p) { writeFile(p + "/assets.plist", "not an archive"); },
         "Its entry “assets.plist” is damaged. " + restore},
        {"workspaces a file",
         [](const QString& p) {
             // A file cannot be written where a folder of that name stands, so the folder goes
             // first, together with the workspace in it.
             QDir(p + "/workspaces").removeRecursively();
             writeFile(p + "/workspaces", "x");
         },
         "Its entry “workspaces” is a file where a folder belongs. " + restore},
        {"two",
         [](const QString& p) {
             // With two entries at fault the first is described in full and the other only listed
             // by name, without its own reason, so the text for “Two.plist” does not say that it
             // is damaged.
             replaceWithFolder(p + "/workspaces/One.plist");
             writeFile(p + "/workspaces/Two.plist", "garbage");
         },
         "Its entry “workspaces/One.plist” is a folder where a file belongs. These entries could not be read "
         "either: “workspaces/Two.plist”. "
             + restore},
        {"missing", [](const QString& p) { QDir(p).removeRecursively(); },
         "It could not be found. Check that it has not been moved, renamed or deleted."},
        {"not a document", [](const QString& p) { QFile::remove(p + "/document.plist"); },
         "“Mix.sonavel” is not a Sonavel document. The folder holds no readable “document.plist”."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the first case this gives “link/Mix.sonavel” in the temporary folder. The package
        // itself is called Mix in all cases, which is why one opening sentence serves them all.
        const QString path = dir.path() + "/" + c.name + "/Mix.sonavel";
        writePackage(path);
        c.damage(path);
        // Constructed anew for each case: the constructor makes it the shared presenter and the
        // destructor takes it away, so the count below covers this case alone. Answer 0 presses
        // the first button at once, so no alert is left waiting.
        TestAlerts alerts(0);
        // The alert is presented before openDocument returns, so the checks that follow need no
        // waiting.
        EXPECT_FALSE(delegate().openDocument(QUrl::fromLocalFile(path)));
        // ASSERT and not EXPECT, because the next lines index the list and must not run when it is
        // empty.
        ASSERT_EQ(alerts.alerts.size(), 1);
        EXPECT_EQ(alerts.alerts[0].messageText, opening);
        EXPECT_EQ(alerts.alerts[0].informativeText, c.informative);
    }
}

// Tests the alert in two ways: first with a save that really fails, through the save command, then
// with error numbers a test cannot bring about on a real disk, turned into alerts directly.
TEST(DocumentAlerts, SaveFailuresSayWhatToDo)
{
    delegate();
    QTemporaryDir dir;
    // A folder that is a file: the save has nowhere to go.
    writeFile(dir.path() + "/Folder", "x");
    const auto document = DocumentController::shared().openUntitledDocument();
    ASSERT_TRUE(document);
    // Gives the untitled document a place to be saved in whose parent, “Folder”, is the plain file
    // written above. The name in the alert, “Song”, comes from this URL.
    document->setFileURL(QUrl::fromLocalFile(dir.path() + "/Folder/Song.sonavel"));
    TestAlerts alerts(0);
    // `saved` starts as true, so the EXPECT_FALSE below holds only if the callback really reported
    // a failure.
    bool done = false, saved = true;
    // The result comes through the callback, possibly after the call has returned, so the test
    // runs the event loop until `done` is set before it looks at anything.
    DocumentCommands::save(document, nullptr, [&](bool ok) { done = true, saved = ok; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(saved);
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].messageText, "The document “Song” could not be saved.");
    EXPECT_EQ(alerts.alerts[0].informativeText,
              "The folder it was to be saved in no longer exists. Save the document in another folder.");
    document->close();

    // What the disk says, where a test cannot make it happen.
    struct Case {
        // The error number goes in and must also come out unchanged as the code of the resulting
        // error, whatever text is chosen for it.
        int err;
        QString informative;
    } cases[] = {
        {ENOSPC, "The disk is full. Make room on the disk, or save the document on another disk."},
        {EDQUOT, "Your disk quota is used up. Make room on the disk, or save the document on another disk."},
        {EROFS, "The disk can only be read. Save the document on another disk."},
        {EACCES, "You do not have permission to write in the folder “Music”. Save the document in another folder."},
        {EIO, "The system reported: Input/output error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        // The failing path lies in an inner folder “.x”, while the document's URL lies in “Music”.
        // The EACCES text names “Music”, so the folder the user is told of has to come from the
        // document's URL and not from the path that failed. EIO has no advice of its own and falls
        // back to the system's words.
        const PlatformError error = documentFailureError(PlatformError::fromErrno(c.err, "/home/u/Music/.x/y.plist"),
                                                         DocumentFailure::Saving,
                                                         QUrl::fromLocalFile("/home/u/Music/Song.sonavel"));
        // The presenter made last is the one in use. When it goes, the shared presenter becomes
        // null and not the earlier `alerts`, so nothing further down in this test may count on
        // `alerts` receiving more.
        TestAlerts shown(0);
        ShellUserInterface::showError(error);
        ASSERT_EQ(shown.alerts.size(), 1);
        EXPECT_EQ(shown.alerts[0].messageText, "The document “Song” could not be saved.");
        EXPECT_EQ(shown.alerts[0].informativeText, c.informative);
        EXPECT_EQ(error.code, c.err);
    }
}

namespace {

// A document the program saved: an 8 s stereo import placed on a layer
// named "Tone" from 0, with a label at 1 s for 2 s.
QString savedDocument(const QString& folder)
{
    const QString tone = folder + "/tone.wav";
    // The -R option makes sox's output repeatable. These are EXPECT checks because ASSERT cannot
    // be used in a function that returns a value; a failed step is recorded and the function
    // carries on where it can.
    EXPECT_EQ(runTool(QStandardPaths::findExecutable("sox"), {"-R", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "8", "sine", "440"}), 0);
    const auto document = std::dynamic_pointer_cast<Document>(delegate().openUntitledDocument());
    EXPECT_TRUE(document);
    // Callers take an empty path as the sign that there is no document to work with and stop
    // there.
    if (!document)
        return {};
    document->importItems({QUrl::fromLocalFile(tone)}, {});
    // The import goes on after importItems returns: the asset may already be counted while its
    // operation still runs. Its audio is ready to be placed only once operation() is null.
    EXPECT_TRUE(waitUntil([&] { return document->countOfAssets() == 1 && !document->assets()[0]->operation(); }));
    const auto asset = document->assets().value(0);
    const auto workspace = document->currentWorkspace();
    auto layer = Layer::layer();
    layer->setName("Tone");
    // The layer joins the workspace before the asset and the label are added to it.
    workspace->insertLayers({layer}, IndexSet(0));
    layer->addAsset(asset, 0);
    layer->insertLabels({Label::labelWithProperties({{"location", 1.0}, {"length", 2.0}})}, IndexSet(0));
    // The length comes from the 8 s of audio; the label ends at 1 + 2 = 3 s and does not extend
    // it. Later cases rely on this 8, for example when a view start is moved back to 6 s.
    EXPECT_EQ(workspace->length(), 8);
    const QString path = folder + "/Saved/Mix.sonavel";
    QDir().mkpath(folder + "/Saved");
    // Save As, as a user saves an untitled document: it takes the imported
    // sample files into the package.
    bool done = false, saved = false;
    // A null error in the callback means success. Both flags start as false, so a save that never
    // reports cannot pass for a good one.
    document->saveToURL(QUrl::fromLocalFile(path), DocumentBase::SaveOperation::SaveAs,
                        [&](const PlatformError* error) { done = true, saved = !error; });
    EXPECT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(saved);
    // Closed so that tests which open the path read the package from disk instead of getting this
    // document again.
    document->close();
    return path;
}

// The package's one workspace, to read and write back.
QString workspaceEntry(const QString& package)
{
    // Gives an empty path unless there is exactly one workspace file, so a package with none or
    // with several is never changed by guesswork.
    const QStringList entries = QDir(package + "/workspaces").entryList({"*.plist"});
    return entries.size() == 1 ? package + "/workspaces/" + entries.first() : QString();
}

// Gives a reference to the value inside the map the variant holds, so nested calls such as
// at(at(w, "layers"), 0) change the saved form in place, where toMap() would hand out a copy. The
// variant must hold a QVariantMap and the key must already be in it; neither is checked. To add a
// key, insert into the map instead, as the effects test does.
QVariant& at(QVariant& value, const QString& key)
{
    return *reinterpret_cast<QVariantMap*>(value.data())->find(key);
}

// The same for a list: the variant must hold a QVariantList and the index must lie within it. The
// reference stays good only as long as the list is not resized or replaced.
QVariant& at(QVariant& value, int index)
{
    return (*reinterpret_cast<QVariantList*>(value.data()))[index];
}

// Finds the library cell that shows the asset, by way of the window's library pane and the asset's
// row among those displayed. The result is null if a step on the way fails, including an asset the
// library does not display, so callers assert on it.
AssetLibraryCellView* assetCell(WindowController& window, const std::shared_ptr<Asset>& asset)
{
    auto* pane = dynamic_cast<LibraryPane*>(window.sourcesArea()->libraryPane());
    auto* library = pane ? dynamic_cast<AssetLibrary*>(pane->libraryForIdentifier("asset")) : nullptr;
    const int row = library ? int(library->displayedAssets().indexOf(asset)) : -1;
    return row < 0 ? nullptr : qobject_cast<AssetLibraryCellView*>(library->table()->viewAtRow(row, true));
}

// Triggers a menu item, answering each of the program's own modal alerts
// with its first button; the alerts' message and informative texts.
QList<QStringList> triggerAnswering(QAction* item)
{
    // One entry per box answered: the message first, then the informative text. Callers check the
    // size, so both a question that never came and a second, unexpected one fail the test.
    QList<QStringList> asked;
    QTimer answer;
    answer.setInterval(10);
    // A modal box keeps trigger() from returning, so the answer has to come from a timer that
    // fires in the box's own event loop. Ticks with no message box up do nothing.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        asked.append({box->text(), box->informativeText()});
        // The button is picked by its accept role and not by its label or position, so a box
        // without such a button would stay open and be recorded again at the next tick.
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::AcceptRole)
                button->click();
    });
    // Must run before trigger(), which may not return until its box is answered. It is stopped
    // right after, so that no later box is answered by accident.
    answer.start();
    item->trigger();
    answer.stop();
    return asked;
}

// The package's sample files and summaries.
QStringList assetFiles(const QString& package)
{
    // Sorted by name, so two listings can be compared with ==. The assets.plist entry is taken out
    // because it is not audio and remains when all sample files are gone.
    QStringList names = QDir(package + "/assets").entryList(QDir::Files, QDir::Name);
    names.removeAll("assets.plist");
    return names;
}

// Saves through the menu command's code and waits twice: for the callback, then for the document's
// remaining save work, so that callers can list the package's files straight away. A failed ASSERT
// leaves only this helper.
void saveNow(const std::shared_ptr<Document>& document)
{
    bool done = false, ok = false;
    DocumentCommands::save(document, nullptr, [&](bool saved) { done = true, ok = saved; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(ok);
    document->waitForSaves();
}

// Whether the first layer's first edit plays the sine at 1 s.
bool firstLayerPlays(Document& document)
{
    // Steps down from layer to channel to edit, putting an empty list in place of whatever is
    // absent, so a document without layers, channels or edits gives false instead of a crash.
    const auto layers = document.currentWorkspace()->layers();
    const auto channels = layers.isEmpty() ? QList<std::shared_ptr<Channel>>() : layers[0]->arrangement()->documentChannels();
    const auto edits = channels.isEmpty() ? QList<std::shared_ptr<Edit>>() : channels[0]->documentEdits();
    if (edits.isEmpty())
        return false;
    // The range read starts at 1 s and lasts 0.1 s, which at 48000 frames a second is 4800 samples
    // of one channel. The buffer must be at least that long, since only its address is passed. At
    // 440 Hz the range holds 44 full cycles, so the peak is met wherever the wave starts; silence
    // leaves 0 and fails the 0.5 limit.
    std::vector<float> samples(4800, 0.0f);
    return document.assetController()->getAudio(samples.data(), {1, 0.1}, edits[0]->assetKey())
           && *std::max_element(samples.begin(), samples.end()) > 0.5f;
}

// The layers pane of the document's window, focused, with `layer` alone
// selected (none: nothing selected).
LayersTable* focusedLayers(Document& document, const std::shared_ptr<Layer>& layer)
{
    // Brings the pane into the state the Edit menu commands are tested in. Null means that the
    // window, the pane, the layer's row or the focus could not be had; callers assert on it before
    // they trigger Copy or Paste, so the cause shows up here and not as a disabled menu item.
    auto* window = dynamic_cast<WindowController*>(document.windowControllers().value(0).get());
    auto* pane = window ? dynamic_cast<LayersPane*>(window->sourcesArea()->layersPane()) : nullptr;
    LayersTable* table = pane ? pane->table() : nullptr;
    if (!table)
        return nullptr;
    // A widget has the focus only while its window is active, so the window is activated first and
    // the events are run before the focus is tested at the end.
    window->activateWindow();
    table->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    // Clears whatever an earlier step left selected, which is also the whole selection step when
    // no layer is given.
    table->deselectAll();
    if (layer) {
        const int row = table->rowForItem(layer.get());
        if (row < 0)
            return nullptr;
        table->selectRowIndexes(IndexSet(IndexSet::Index(row)), false);
    }
    return table->hasFocus() ? table : nullptr;
}

}  // namespace

// File ▸ Compact… asks first, then takes only what the saved document does
// not play: an asset and its only layer deleted since the save still play
// after closing without saving, and the save that drops them takes their
// files. A document never written has nothing to compact.
TEST(DocumentAlerts, CompactFromTheFileMenuKeepsWhatTheSavedDocumentPlays)
{
    delegate();
    const auto untitled = delegate().openUntitledDocument();
    ASSERT_TRUE(untitled);
    QCoreApplication::processEvents();
    QAction* item = menuItem({"File", "Compact…"});
    ASSERT_TRUE(item);
    // The untitled document is the one in front, and it has no package on disk that could hold
    // unused files.
    EXPECT_FALSE(item->isEnabled());
    untitled->close();

    QTemporaryDir dir;
    const QString saved = savedDocument(dir.path());
    ASSERT_FALSE(saved.isEmpty());
    const auto files = [&] {
        QStringList names = QDir(saved + "/assets").entryList(QDir::Files, QDir::Name);
        names.removeAll("assets.plist");
        return names;
    };
    const QStringList before = files();
    ASSERT_FALSE(before.isEmpty());
    const auto open = [&] {
        const auto document = std::dynamic_pointer_cast<Document>(delegate().openDocument(QUrl::fromLocalFile(saved)));
        QCoreApplication::processEvents();
        return document;
    };
    // The order matters. The first pass closes without saving and must leave the package as it
    // was, which the second pass proves by opening and playing it again; the second pass then
    // saves, after which the audio is gone for good.
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "saved" : "closed without saving");
        const auto document = open();
        ASSERT_TRUE(document);
        // The second time reopened after the close without saving: the
        // layer plays its audio as saved.
        ASSERT_EQ(document->currentWorkspace()->countOfLayers(), 1);
        const auto edits = document->currentWorkspace()->layers()[0]->arrangement()->documentChannels()[0]->edits();
        ASSERT_FALSE(edits.isEmpty());
        // 4800 samples are 0.1 s at 48 kHz, read from 1 s on. A peak above 0.5 tells the sine from
        // silence.
        std::vector<float> samples(4800, 0.0f);
        EXPECT_TRUE(document->assetController()->getAudio(samples.data(), {1, 0.1}, edits[0]->assetKey()));
        EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 0.5f);
        // These two removals change only the open document. The package on disk still names the
        // layer and the asset, and that is what Compact has to go by.
        document->currentWorkspace()->removeLayersAtIndexes(IndexSet(0));
        document->removeAssetsAtIndexes(IndexSet(0));
        item = menuItem({"File", "Compact…"});
        ASSERT_TRUE(item && item->isEnabled());
        // The program's own modal alert, answered with its first button.
        const QList<QStringList> asked = triggerAnswering(item);
        ASSERT_EQ(asked.size(), 1);
        // The question comes even though nothing can be deleted yet: the listing after it is the
        // same as before.
        EXPECT_EQ(asked[0].value(0), "Delete the audio files no longer used?");
        EXPECT_EQ(files(), before) << "the saved document still plays them";
        if (save) {
            bool done = false, ok = false;
            DocumentCommands::save(document, nullptr, [&](bool saved) { done = true, ok = saved; });
            ASSERT_TRUE(waitUntil([&] { return done; }));
            EXPECT_TRUE(ok);
            // The callback alone is not enough here, since the package's files are listed next and
            // the save's work on them has to be finished.
            document->waitForSaves();
            // Once the saved document no longer names the audio, the save itself takes the files
            // that Compact had to leave; no second Compact is needed.
            EXPECT_EQ(files(), QStringList());
        }
        document->close();
    }
}

// What Edit ▸ Copy took keeps its audio through File ▸ Compact…, whether
// the save that drops its layer comes before or after: pasted back, the
// layer plays, and so it does saved and reopened. The files go at a later
// Compact, once the clipboard holds something else.
TEST(DocumentAlerts, CompactKeepsTheAudioOfWhatTheClipboardHolds)
{
    delegate();
    QTemporaryDir dir;
    const auto open = [](const QString& package) {
        const auto document = std::dynamic_pointer_cast<Document>(delegate().openDocument(QUrl::fromLocalFile(package)));
        QCoreApplication::processEvents();
        return document;
    };
    // Copies the only layer, then deletes it and its asset.
    const auto copyAndDelete = [](Document& document) {
        const auto workspace = document.currentWorkspace();
        // The ASSERTs in these lambdas leave only the lambda, not the test, so a failure here is
        // followed by others further on; the first one reported is the one to look at.
        ASSERT_TRUE(focusedLayers(document, workspace->layers().value(0)));
        QAction* copy = menuItem({"Edit", "Copy"});
        ASSERT_TRUE(copy && copy->isEnabled());
        copy->trigger();
        // From here on the clipboard is the only thing in the open document's reach that still
        // refers to the audio; the saved package refers to it until the next save.
        workspace->removeLayersAtIndexes(IndexSet(0));
        document.removeAssetsAtIndexes(IndexSet(0));
    };
    const auto compact = [] {
        QAction* item = menuItem({"File", "Compact…"});
        ASSERT_TRUE(item && item->isEnabled());
        const QList<QStringList> asked = triggerAnswering(item);
        ASSERT_EQ(asked.size(), 1);
        // Entry 1 is the informative text, which has to tell the user that copied audio is kept.
        EXPECT_TRUE(asked[0].value(1).contains("those of what you copied stay while the clipboard holds it"))
            << asked[0].value(1).toStdString();
    };
    for (const bool saveFirst : {false, true}) {
        SCOPED_TRACE(saveFirst ? "save, then compact" : "compact, then save");
        // Each order gets a package of its own, since the first pass pastes, saves and so leaves
        // its package changed.
        const QString folder = dir.path() + (saveFirst ? "/b" : "/a");
        QDir().mkpath(folder);
        const QString saved = savedDocument(folder);
        ASSERT_FALSE(saved.isEmpty());
        const QStringList before = assetFiles(saved);
        ASSERT_FALSE(before.isEmpty());
        auto document = open(saved);
        ASSERT_TRUE(document);
        copyAndDelete(*document);
        if (saveFirst)
            saveNow(document);
        compact();
        if (!saveFirst)
            saveNow(document);
        // Both orders must end alike: with the save first, Compact has to spare the files; with
        // Compact first, the save has to.
        EXPECT_EQ(assetFiles(saved), before) << "the clipboard still plays them";

        // Nothing is selected for the paste, so it does not depend on a layer that was there
        // before; the workspace is empty at this point.
        ASSERT_TRUE(focusedLayers(*document, nullptr));
        QAction* paste = menuItem({"Edit", "Paste"});
        ASSERT_TRUE(paste && paste->isEnabled());
        paste->trigger();
        ASSERT_EQ(document->currentWorkspace()->countOfLayers(), 1);
        EXPECT_EQ(document->currentWorkspace()->layers()[0]->name(), "Tone");
        EXPECT_TRUE(firstLayerPlays(*document));
        saveNow(document);
        document->close();

        // Installed just before the document is opened again, so that an alert about damaged
        // values or absent sample files would be caught here.
        TestAlerts alerts(0);
        document = open(saved);
        ASSERT_TRUE(document);
        EXPECT_TRUE(alerts.alerts.isEmpty()) << "no damage to tell";
        EXPECT_TRUE(firstLayerPlays(*document));
        EXPECT_EQ(assetFiles(saved), before);

        // Done in one pass only, as it ends by deleting the audio.
        if (saveFirst) {
            // Copied again and compacted: kept; once the clipboard holds an
            // empty layer instead, the next Compact takes them.
            copyAndDelete(*document);
            // After this save neither the open nor the saved document uses the audio, so the
            // clipboard alone keeps the files through the Compact that follows.
            saveNow(document);
            compact();
            EXPECT_EQ(assetFiles(saved), before);
            const auto empty = Layer::layer();
            document->currentWorkspace()->insertLayers({empty}, IndexSet(0));
            // Lets the layers pane take in the inserted layer; focusedLayers returns null if the
            // table has no row for it.
            QCoreApplication::processEvents();
            ASSERT_TRUE(focusedLayers(*document, empty));
            menuItem({"Edit", "Copy"})->trigger();
            compact();
            // No save comes between the Copy and this check: the package had already dropped the
            // audio, so the files go with this Compact as soon as the clipboard lets go of them.
            EXPECT_EQ(assetFiles(saved), QStringList());
        }
        document->close();
    }
}

// A paste whose audio the document no longer holds (a layer copied from an
// import that Revert to Saved took away) is refused and told, naming the
// layer and its sample files.
TEST(DocumentAlerts, APasteWhoseAudioIsGoneIsRefusedAndTold)
{
    delegate();
    QTemporaryDir dir;
    const QString saved = savedDocument(dir.path());
    ASSERT_FALSE(saved.isEmpty());
    const QString tone = dir.path() + "/other.wav";
    // A second, different sound: 2 s, mono, 220 Hz. It is imported after the document was saved,
    // so the package on disk knows nothing of it.
    ASSERT_EQ(runTool(QStandardPaths::findExecutable("sox"), {"-R", "-n", "-r", "48000", "-c", "1", "-b", "16", tone, "synth", "2", "sine", "220"}), 0);
    const auto document = std::dynamic_pointer_cast<Document>(delegate().openDocument(QUrl::fromLocalFile(saved)));
    ASSERT_TRUE(document);
    document->importItems({QUrl::fromLocalFile(tone)}, {});
    // The saved asset has index 0 and the new one index 1; its operation has to be over before the
    // asset is placed on a layer.
    ASSERT_TRUE(waitUntil([&] { return document->countOfAssets() == 2 && !document->assets()[1]->operation(); }));
    auto layer = Layer::layer();
    layer->setName("Other");
    document->currentWorkspace()->insertLayers({layer}, IndexSet(1));
    layer->addAsset(document->assets()[1], 0);
    // Noted now because the layer and its edit are gone after the revert. The key is needed twice:
    // to show that the document no longer knows it, and to build the expected alert text.
    const QString key = layer->arrangement()->documentChannels().value(0)->documentEdits().value(0)->assetKey();
    ASSERT_FALSE(key.isEmpty());
    QCoreApplication::processEvents();
    ASSERT_TRUE(focusedLayers(*document, layer));
    menuItem({"Edit", "Copy"})->trigger();

    QAction* revert = menuItem({"File", "Revert to Saved"});
    ASSERT_TRUE(revert && revert->isEnabled());
    // One question is asked and accepted. The next two lines make sure that the revert did its
    // part, so that the paste is tested under the condition it is meant for.
    ASSERT_EQ(triggerAnswering(revert).size(), 1);
    ASSERT_EQ(document->currentWorkspace()->countOfLayers(), 1);
    ASSERT_FALSE(document->assetController()->assetForKey(key));

    ASSERT_TRUE(focusedLayers(*document, nullptr));
    QAction* paste = menuItem({"Edit", "Paste"});
    ASSERT_TRUE(paste && paste->isEnabled());
    // Installed after the revert and right before the paste, so what it collects belongs to the
    // paste alone.
    TestAlerts alerts(0);
    paste->trigger();
    EXPECT_EQ(document->currentWorkspace()->countOfLayers(), 1) << "nothing pasted";
    // A refused paste has to leave the document as reverted, with no change that would ask for
    // saving.
    EXPECT_FALSE(document->isDocumentEdited());
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].messageText, "The layer “Other” cannot be pasted.");
    EXPECT_EQ(alerts.alerts[0].informativeText, "Its sample file “" + key
                                                    + "” is no longer in the document, so it would play as silence. "
                                                      "Nothing was pasted.");
    document->close();
}

// Saves one good document, then for each case copies its package, spoils the copy and opens it.
// Checked are the value the document ended up with, the exact lines of the alert, and that hiding
// and showing the window brings no second alert.
TEST(DocumentAlerts, DamagedValuesAreReadSoThatNothingIsLostAndToldOnce)
{
    delegate();
    QTemporaryDir dir;
    const QString saved = savedDocument(dir.path());
    ASSERT_FALSE(saved.isEmpty());
    const QString edit = "In workspace “Workspace”, layer “Tone”, channel 1, edit 1: ";
    // A case fills in either `damage`, which edits the workspace's saved form, or `damageFiles`,
    // which works on the sample file. The one left empty is skipped.
    struct Case {
        const char* name;
        // Changes the workspace's saved form, or the package.
        std::function<void(QVariant& workspace)> damage;
        std::function<void(const QString& package, const QString& sampleFile)> damageFiles;
        QStringList told;  // lines of the alert after its first; none: no alert
        std::function<void(Document&)> check;
    };
    // Despite its name this gives the list of edits of the first layer's first channel, not an
    // edit; callers add at(..., 0) for the edit itself.
    const auto firstEdit = [](QVariant& workspace) -> QVariant& {
        return at(at(at(at(at(at(workspace, "layers"), 0), "arrangement"), "channels"), 0), "edits");
    };
    const auto firstLayerEdit = [](Document& d) {
        return d.currentWorkspace()->layers()[0]->arrangement()->documentChannels()[0]->edits()[0];
    };
    // Lengths are held to the sample file: an edit at the start of an 8 s file with a length of -4
    // s, or of 1e18 / 48000 = 2.08333e+13 s, is read as 8 s. Locations are held to the time line,
    // whose end is 2^63 / 1536000, about 6.0048e+12 s, so 1e300 becomes that. The alert quotes the
    // damaged number and the one used instead.
    const Case cases[] = {
        {"length below zero", [&](QVariant& w) { at(at(firstEdit(w), 0), "length") = -4.0; }, {},
         {edit + "its length of -4 s is below zero; it was read as 8 s."},
         [&](Document& d) { EXPECT_EQ(firstLayerEdit(d)->length(), 8); }},
        {"1e18 frames", [&](QVariant& w) { at(at(firstEdit(w), 0), "length") = 1e18 / 48000; }, {},
         {edit + "its length of 2.08333e+13 s runs far past the end of its sample file; it was read as 8 s, the rest of "
                 "the file."},
         [](Document& d) { EXPECT_EQ(d.currentWorkspace()->length(), 8); }},
        {"past the time line", [&](QVariant& w) { at(at(firstEdit(w), 0), "location") = 1e300; }, {},
         {edit + "its location of 1e+300 s lies past the end of the time line; it was read as 6.0048e+12 s."},
         [&](Document& d) { EXPECT_LE(firstLayerEdit(d)->location(), 0x1p63 / 1536000); }},
        {"label times",
         [](QVariant& w) {
             // Neither value can be clamped to something near it, so both are read as 0. The label
             // itself is kept, which the check on the count shows, and each value gets its own
             // line.
             QVariant& label = at(at(at(at(w, "layers"), 0), "labels"), 0);
             at(label, "location") = std::nan("");
             at(label, "length") = -INFINITY;
         },
         {},
         {"In workspace “Workspace”, layer “Tone”, label 1: its location is not a number; it was read as 0 s.",
          "In workspace “Workspace”, layer “Tone”, label 1: its length is minus infinite; it was read as 0 s."},
         [](Document& d) { EXPECT_EQ(d.currentWorkspace()->layers()[0]->labels().size(), 1); }},
        // A view that starts past the time line shows the workspace's end.
        {"display location",
         [](QVariant& w) {
             // The workspace is 8 s long and the view 2 s, so the latest start that still fills
             // the view is 8 - 2 = 6 s. That is used here and not the end of the time line, where
             // nothing would be seen.
             at(w, "waveformDisplayLocation") = 1e300;
             at(w, "waveformDisplayLength") = 2.0;
         },
         {},
         {"In workspace “Workspace”: its view's start of 1e+300 s lies past the end of the time line; it was read as "
          "6 s."},
         [](Document& d) { EXPECT_NEAR(d.currentWorkspace()->waveformDisplayLocation(), 6, 0.01); }},
        {"ruler offset and layer spacings",
         [](QVariant& w) {
             // These three may be negative, so they are held to the time line's length in both
             // directions: 1e300 becomes its end and -1e300 minus its end. The layer's lines come
             // before the workspace's in the alert, although the ruler offset is set first here.
             at(w, "rulerGridOffset") = 1e300;
             at(at(at(w, "layers"), 0), "preSpacing") = 1e300;
             at(at(at(w, "layers"), 0), "postSpacing") = -1e300;
         },
         {},
         {"In workspace “Workspace”, layer “Tone”: its leading space of 1e+300 s lies beyond the time line; it was read "
          "as 6.0048e+12 s.",
          "In workspace “Workspace”, layer “Tone”: its trailing space of -1e+300 s lies beyond the time line; it was "
          "read as -6.0048e+12 s.",
          "In workspace “Workspace”: its ruler offset of 1e+300 s lies beyond the time line; it was read as "
          "6.0048e+12 s."},
         [](Document& d) {
             const auto layer = d.currentWorkspace()->layers()[0];
             EXPECT_EQ(layer->preSpacing(), QBLTimeLine::end);
             EXPECT_EQ(layer->postSpacing(), -QBLTimeLine::end);
             EXPECT_EQ(d.currentWorkspace()->rulerGridOffset(), QBLTimeLine::end);
         }},
        {"output channels",
         [](QVariant& w) {
             QVariant& channel = at(at(at(at(at(w, "layers"), 0), "arrangement"), "channels"), 0);
             // One index too high, one too low and one good. They become 1023, 0 and 1: the list
             // keeps its length and order, and the good index gets no line in the alert.
             at(channel, "outputChannelIndexes") = QVariantList{1000000, -1, 1};
         },
         {},
         {"In workspace “Workspace”, layer “Tone”, channel 1: its output channel index of 1000000 lies outside 0 to "
          "1023; it was read as 1023.",
          "In workspace “Workspace”, layer “Tone”, channel 1: its output channel index of -1 lies outside 0 to 1023; it "
          "was read as 0."},
         [](Document& d) {
             const auto channel = d.currentWorkspace()->layers()[0]->objectInChannelsAtIndex(0);
             EXPECT_EQ(channel->outputChannelIndexes(), (QVariantList{qint64(1023), qint64(0), qint64(1)}));
         }},
        {"missing sample file", {}, [](const QString&, const QString& file) { QFile::remove(file); }, {}, {}},
        {"empty sample file", {}, [](const QString&, const QString& file) { QFile(file).resize(0); }, {}, {}},
    };
    QString sampleFile;
    {
        // Read from the undamaged package, once, because the copies made below carry the same key.
        // The path is kept relative so that it can be joined to each copy.
        QVariant workspace = KeyedArchive::unarchiveFile(workspaceEntry(saved));
        const QString key = at(at(firstEdit(workspace), 0), "assetKey").toString();
        ASSERT_FALSE(key.isEmpty());
        sampleFile = "assets/" + key;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder carries the case's name while the package stays “Mix”, the name the alert is
        // expected to show.
        const QString package = dir.path() + "/" + c.name + "/Mix.sonavel";
        QDir().mkpath(dir.path() + "/" + c.name);
        // The target must not exist yet: cp would then put the copy inside it instead of giving it
        // that name. Only its parent folder is made beforehand.
        ASSERT_EQ(runTool(QStandardPaths::findExecutable("cp"), {"-a", saved, package}), 0);
        if (c.damage) {
            QVariant workspace = KeyedArchive::unarchiveFile(workspaceEntry(package));
            c.damage(workspace);
            ASSERT_TRUE(KeyedArchive::archiveFile(workspace, workspaceEntry(package)));
        }
        if (c.damageFiles)
            c.damageFiles(package, package + "/" + sampleFile);
        // Must be in place before the document is opened, or the alert would go to another
        // presenter.
        TestAlerts alerts(0);
        const auto document = std::dynamic_pointer_cast<Document>(delegate().openDocument(QUrl::fromLocalFile(package)));
        ASSERT_TRUE(document);
        auto* window = dynamic_cast<WindowController*>(document->windowControllers().value(0).get());
        ASSERT_TRUE(window);
        // Painted as the user sees it: nothing overflows on the way.
        window->grab();
        // A copy, since the lines for the two sample file cases contain the key, which is known
        // only when the test runs and so cannot stand in the table.
        QStringList told = c.told;
        if (c.damageFiles) {
            const QString key = QFileInfo(sampleFile).fileName();
            const QString what = QString(c.name) == "missing sample file" ? "is missing; it plays as silence."
                                                                          : "holds no audio; it plays as silence.";
            // Two lines for one file: the asset has an arrangement of its own that plays the file,
            // and the layer's edit plays it as well. The asset's line comes first.
            told = QStringList{"In asset “tone.wav”, channel 1, edit 1: its sample file “" + key + "” " + what,
                               edit + "its sample file “" + key + "” " + what};
            const auto asset = document->assets().value(0);
            ASSERT_TRUE(asset);
            // The asset's details hold the exact reason, while the library cell checked below
            // shows only a general sentence.
            EXPECT_EQ(asset->details().value(ReadDamage::assetFailureKey).toString(), "Its sample file “" + key + "” "
                                                 + (QString(c.name) == "missing sample file"
                                                        ? "is missing from the document."
                                                        : "holds no audio."));
            AssetLibraryCellView* cell = assetCell(*window, asset);
            ASSERT_TRUE(cell);
            EXPECT_EQ(cell->detailsTextField()->text(), "The audio could not be read.");
        }
        if (told.isEmpty()) {
            // That no alert comes cannot be waited for, so the event loop gets 50 ms in which a
            // late one would show up.
            QTest::qWait(50);
            EXPECT_TRUE(alerts.alerts.isEmpty());
        } else {
            // Unlike the alert for a package that cannot be opened, this one may come after
            // openDocument has returned.
            ASSERT_TRUE(waitUntil([&] { return !alerts.alerts.isEmpty(); }));
            EXPECT_EQ(alerts.alerts[0].messageText, "Some values in the document “Mix” were damaged.");
            // The whole text is compared, so the order of the lines counts as much as their
            // wording.
            EXPECT_EQ(alerts.alerts[0].informativeText,
                      (QStringList{"They were read as follows; saving the document keeps them so."} + told).join('\n'));
        }
        if (c.check)
            c.check(*document);
        // Told once: another window on the document says nothing.
        window->hide();
        window->show();
        QTest::qWait(50);
        // At most one and not exactly one, so that the same check also holds for a case that
        // expects no alert.
        EXPECT_LE(alerts.alerts.size(), 1);
        document->close();
    }
}

// A document naming plug-ins that cannot be had opens with one alert naming
// each such effect with its layer and why (one turned off too; not one that
// is available), and says it once: another window on it, a change to it or
// opening it again says nothing. While a scan may still list them, the
// alert waits for its end.
TEST(DocumentAlerts, EffectsThatCannotBeUsedAreNamedOnceAsTheDocumentOpens)
{
    // Runs the same check twice, without and with a plug-in scan under way, and expects the same
    // single alert both times, only later in the second.
    delegate();
    QTemporaryDir dir;
    const QString saved = savedDocument(dir.path());
    ASSERT_FALSE(saved.isEmpty());
    // Builds the saved form of an effect whose plug-in cannot be found, its manufacturer code
    // being “Gone”. The four-character codes are stored as signed 32-bit numbers, hence the casts.
    const auto missing = [](uint32_t subtype, const char* name, const char* effectName, bool enabled) {
        return QVariantMap{{"class", "APLAudioUnitAudioProcessor"},
                           {"componentType", int32_t(QBLFourCharCode("aufx"))},
                           {"componentSubType", int32_t(subtype)},
                           {"componentManufacturer", int32_t(QBLFourCharCode("Gone"))},
                           {"name", name},
                           {"manufacturer", "Elsewhere"},
                           {"enabled", enabled},
                           {"effectName", effectName}};
    };
    {
        QVariant workspace = KeyedArchive::unarchiveFile(workspaceEntry(saved));
        QVariant& layer = at(at(workspace, "layers"), 0);
        // Uses insert because at() can only reach keys that are already in the map. The list mixes
        // an enabled plug-in, a built-in fader that is available and a disabled plug-in without an
        // effect name, and the alert must tell them apart.
        reinterpret_cast<QVariantMap*>(layer.data())
            ->insert("effects", QVariantList{missing(QBLFourCharCode("revb"), "Far Reverb", "Hall", true),
                                             QVariantMap{{"class", "QBLFaderAudioProcessor"}, {"effectName", "Fade"}},
                                             missing(QBLFourCharCode("dlay"), "Far Delay", "", false)});
        ASSERT_TRUE(KeyedArchive::archiveFile(workspace, workspaceEntry(saved)));
    }
    auto& registry = AudioComponentRegistry::shared();
    for (const bool scanning : {false, true}) {
        SCOPED_TRACE(scanning ? "while a scan runs" : "no scan");
        // Each pass opens a copy at a path of its own, so that the second is a first opening again
        // and not a document already told about.
        const QString package = dir.path() + (scanning ? "/scanning" : "/after") + "/Mix.sonavel";
        QDir().mkpath(QFileInfo(package).path());
        ASSERT_EQ(runTool(QStandardPaths::findExecutable("cp"), {"-a", saved, package}), 0);
        // The empty function scans nothing; it only puts the registry in the state of a running
        // scan, which lasts until backgroundScanEnded is called.
        if (scanning)
            registry.startInBackground([] {});
        bool ended = !scanning;
        // The registry is shared by the whole process. If an ASSERT leaves the test early, this
        // ends the scan so that later tests do not find it still running.
        const auto end = qScopeGuard([&] {
            if (!ended)
                registry.backgroundScanEnded();
        });
        TestAlerts alerts(0);
        const auto document = std::dynamic_pointer_cast<Document>(delegate().openDocument(QUrl::fromLocalFile(package)));
        ASSERT_TRUE(document);
        // The effects without a plug-in are kept in the list beside the fader, which is what lets
        // a save write them back.
        ASSERT_EQ(document->currentWorkspace()->layers()[0]->countOfEffects(), 3);
        auto* window = dynamic_cast<WindowController*>(document->windowControllers().value(0).get());
        ASSERT_TRUE(window);
        if (scanning) {
            QTest::qWait(50);
            EXPECT_TRUE(alerts.alerts.isEmpty());
            // Set before the call, so that the guard does not end the scan a second time.
            ended = true;
            registry.backgroundScanEnded();
        }
        ASSERT_TRUE(waitUntil([&] { return !alerts.alerts.isEmpty(); }));
        EXPECT_EQ(alerts.alerts[0].messageText, "Some effects of the document “Mix” cannot be used.");
        // The first effect goes by its effect name, “Hall”; the other has none and goes by its
        // plug-in's name, “Far Delay”, and is listed although it is turned off. The fader “Fade”
        // does not appear.
        EXPECT_EQ(alerts.alerts[0].informativeText,
                  "They pass their audio on unchanged; saving the document keeps them for a system that has their "
                  "plug-ins.\n“Hall” on the layer “Tone”: it is not installed.\n“Far Delay” on the layer “Tone”: it "
                  "is not installed.");
        window->hide();
        window->show();
        document->currentWorkspace()->layers()[0]->objectInEffectsAtIndex(0)->setEnabled(false);
        // Opening the same path again gives the document that is already open, so its effects are
        // not looked at as if for a new one.
        EXPECT_EQ(delegate().openDocument(QUrl::fromLocalFile(package)), document);
        QTest::qWait(50);
        EXPECT_EQ(alerts.alerts.size(), 1);
        document->close();
    }
}

// Import Files… from the toolbar's menu: the panel is titled for importing
// and lists the files the importer reads before all files; a chosen file
// that holds no audio is told in the window, not only greyed in the library.
TEST(DocumentAlerts, ImportPanelOffersImportableFilesAndAnUnreadableFileIsTold)
{
    delegate();
    // Leaves no panel installed in place of the real one, since this test looks for a visible
    // QFileDialog.
    FilePanel::setShared(nullptr);
    QTemporaryDir dir;
    const QString broken = dir.path() + "/Broken.wav";
    writeFile(broken, QByteArray("This is a text, not a sound.\n").repeated(20));
    // In place before the import starts, so the alert about the unreadable file is collected and
    // answered instead of waiting on screen.
    TestAlerts alerts(0);
    const auto document = std::dynamic_pointer_cast<Document>(delegate().openUntitledDocument());
    ASSERT_TRUE(document);
    auto* window = dynamic_cast<WindowController*>(document->windowControllers().value(0).get());
    ASSERT_TRUE(window);
    // Looked for by its text in the menus below the window, as it belongs to the toolbar and not
    // to the menu bar.
    QAction* importFiles = nullptr;
    for (QMenu* menu : window->findChildren<QMenu*>())
        for (QAction* item : menu->actions())
            if (item->text() == "Import Files…")
                importFiles = item;
    ASSERT_TRUE(importFiles);
    // Shows that the checks inside the timer really ran; without it a panel that never appeared
    // would leave them out unnoticed.
    bool seen = false;
    // Set up before the trigger because the panel holds up that call: the checks and the choice of
    // file have to run from the panel's own event loop.
    QTimer::singleShot(10, [&] {
        std::function<void()> look = [&] {
            QFileDialog* dialog = nullptr;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible())
                    dialog = found;
            if (!dialog) {
                QTimer::singleShot(10, look);
                return;
            }
            seen = true;
            EXPECT_EQ(dialog->windowTitle(), "Import Files");
            const QStringList filters = dialog->nameFilters();
            ASSERT_EQ(filters.size(), 2);
            EXPECT_TRUE(filters[0].startsWith("Audio and Media Files (*.wav ")) << filters[0].toStdString();
            // The filter is cut at brackets and spaces so that whole patterns are compared; a
            // plain text search would also find “*.mp3” within a longer pattern.
            for (const char* pattern : {"*.aiff", "*.flac", "*.ogg", "*.mp3", "*.m4a", "*.caf", "*.mov", "*.cue"})
                EXPECT_TRUE(filters[0].split(QRegularExpression("[( )]")).contains(pattern)) << pattern;
            EXPECT_EQ(filters[1], "All Files (*)");
            EXPECT_EQ(dialog->selectedNameFilter(), filters[0]);
            dialog->selectFile(broken);
            // accept() is protected in QFileDialog but public in QDialog. As it is virtual, the
            // call through the base class still runs the file dialog's own version.
            static_cast<QDialog*>(dialog)->accept();
        };
        look();
    });
    importFiles->trigger();
    EXPECT_TRUE(seen);
    ASSERT_TRUE(waitUntil([&] { return !alerts.alerts.isEmpty(); }));
    EXPECT_EQ(alerts.alerts[0].messageText, "The file “Broken.wav” could not be imported.");
    EXPECT_FALSE(alerts.alerts[0].informativeText.isEmpty());
    // The file that failed stays in the library as an asset, with the reason in its details, in
    // addition to the alert.
    ASSERT_EQ(document->assets().size(), 1);
    EXPECT_TRUE(document->assets()[0]->details().contains("errorDescription"));
    // Gives a second alert for the same file time to show up before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(alerts.alerts.size(), 1);
    document->close();
}
