// The renders pane in a document window: following the current
// workspace's renders, filtering, searching and sorting, the commands'
// validation and the renders they act on, the texts that hand renders to
// the music library and Mail (run through the interpreter), and drags out.

#include "platform/foundation/UndoManager.h"
#include "platform/scripting/ForeignApplications.h"
#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptQuoting.h"
#include "platform/ui/Popover.h"
#include "platform/ui/PopoverButton.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Workspace.h"
#include "project/jobs/Render.h"
#include "project/jobs/RenderSharing.h"
#include "project/panes/RendersPane.h"
#include "project/panes/PaneRowCell.h"
#include "project/panes/RendersPaneTableCellView.h"
#include "project/shell/ApplicationScripting.h"
#include "project/window/DetailsArea.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestProcess.h"
#include "tests/support/UiTestSupport.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTemporaryDir>
#include <QToolTip>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Gives an empty array both for an empty file and for one that can't be opened, so a comparison
// shows that a file exists only when the expected bytes are not empty.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Records the latest message instead of sending it. The atomic count goes up after the subject and
// attachments are stored, so a thread that sees the new count also sees the fields that belong to
// it.
struct FakeComposer : MailComposer {
    std::atomic<int> calls{0};
    QString subject;
    QStringList attachments;
    bool compose(const QString& s, const QStringList& a, QString*) override
    {
        subject = s;
        attachments = a;
        ++calls;
        return true;
    }
};

// Gathers the paths of successive calls, because a script text adds its files one by one, while a
// message arrives with its attachments in a single call.
struct FakeLibrary : MusicLibrary {
    std::atomic<int> calls{0};
    QStringList added;
    bool addFile(const QString& path, QString*) override
    {
        added.append(path);
        ++calls;
        return true;
    }
};

// A saved document in its window, with renders whose files lie in its package.
class RendersPaneTest : public ::testing::Test {
protected:
    // The order matters: the document must be saved before its package has a folder on disk to put
    // renders in, and the fakes are installed before a test can run a script text. A fatal failure
    // here makes the test body be skipped, so tests can use the pane without checking it.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        bool done = false;
        // The save reports its end through the callback, so SetUp has to wait for the flag before
        // it reads the package's URL.
        fixture.document->saveToURL(QUrl::fromLocalFile(QDir(dir.path()).filePath("Doc.sonavel")),
                                    DocumentBase::SaveOperation::SaveAs, [&](const PlatformError*) { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        QDir().mkpath(rendersFolder());
        ApplicationScripting::install([] { return std::static_pointer_cast<DocumentBase>(Document::document()); },
                                      composer, library);
        pane = dynamic_cast<RendersPane*>(fixture.window->detailsArea()->paneForIdentifier("renders"));
        ASSERT_TRUE(pane);
    }

    QString rendersFolder() const
    {
        return QDir(fixture.document->packageURL().toLocalFile()).filePath("renders");
    }
    Workspace& workspace() const { return *fixture.document->currentWorkspace(); }

    // Writes the file first and inserts the render afterwards, so the file is there by the time
    // the pane hears of the render. The file is named .wav whatever format is passed: the format
    // is just a text in the instructions, and the bytes need not be audio. The render goes to the
    // end of whichever workspace is current at the call.
    std::shared_ptr<Render> add(const QString& name, const QString& format, bool success = true,
                                const QByteArray& bytes = "audio")
    {
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QString file = uuid + ".wav";
        QFile out(QDir(rendersFolder()).filePath(file));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        auto render = Render::render();
        render->setProperties({{"name", name},
                               {"filename", uuid},
                               {"renderFilenames", QStringList{file}},
                               {"instructions", QVariantMap{{"format", format}, {"sampleRate", 44100.0}}},
                               {"success", success}});
        workspace().insertRecords(WorkspaceRecord::Kind::Render, {render},
                                  IndexSet(workspace().countOfRecords(WorkspaceRecord::Kind::Render)));
        return render;
    }

    // Names in the order of the rows, so a comparison checks the filter and the sort at once.
    QStringList shownNames() const
    {
        QStringList names;
        for (const auto& render : pane->displayedRenders())
            names.append(render->name());
        return names;
    }

    WindowFixture fixture;
    QTemporaryDir dir;
    RendersPane* pane = nullptr;
    std::shared_ptr<FakeComposer> composer = std::make_shared<FakeComposer>();
    std::shared_ptr<FakeLibrary> library = std::make_shared<FakeLibrary>();
};

TEST_F(RendersPaneTest, FollowsTheCurrentWorkspacesRenders)
{
    // The window's layout carries the pane's keys, every render format included.
    const QVariantMap layout = fixture.window->layout();
    EXPECT_EQ(layout.value("rendersPaneSortKey").toString(), "name");
    // The layout holds the formats in sorted order, so the list is sorted before the two are
    // compared.
    QStringList formats = RendersPane::allFormats();
    formats.sort();
    EXPECT_EQ(layout.value("rendersPaneFormats").toStringList(), formats);
    EXPECT_TRUE(formats.contains("M4A Audio File"));

    DetailsArea& area = *fixture.window->detailsArea();
    // Moves away from the renders pane first, so that finding it current afterwards can only come
    // from adding the render.
    area.setCurrentPaneIdentifier("labels");
    const auto first = add("First", "WAVE File");
    EXPECT_EQ(area.currentPaneIdentifier(), "renders") << "a new render brings the pane forward";
    EXPECT_EQ(shownNames(), QStringList({"First"}));
    // The widget's address is kept to show later that the second render's refresh reused this row
    // and did not build a new one.
    QWidget* firstRow = pane->table()->viewAtRow(0);
    ASSERT_TRUE(firstRow);

    add("Second", "M4A Audio File");
    EXPECT_EQ(shownNames(), QStringList({"First", "Second"})) << "the default formats list M4A renders";
    EXPECT_EQ(pane->table()->viewAtRow(0), firstRow) << "an animated refresh keeps the rows it shows";
    EXPECT_EQ(dynamic_cast<RendersPaneTableCellView*>(firstRow)->render(), first);

    // Another workspace: its (empty) list; back again: the renders.
    const auto other = Workspace::workspace();
    // Index 1 puts the new workspace behind the original one, which therefore stays
    // workspaces()[0] for the switch back below.
    fixture.document->insertWorkspaces({other}, IndexSet(1));
    fixture.document->setCurrentWorkspace(other);
    EXPECT_TRUE(pane->displayedRenders().isEmpty());
    add("Elsewhere", "WAVE File");  // goes into the current (other) workspace
    EXPECT_EQ(shownNames(), QStringList({"Elsewhere"}));
    fixture.document->setCurrentWorkspace(fixture.document->workspaces()[0]);
    EXPECT_EQ(shownNames(), QStringList({"First", "Second"}));

    // No refresh is asked for here: the pane has to follow the removal by itself.
    first->deleteRender();
    EXPECT_EQ(shownNames(), QStringList({"Second"}));
}

TEST_F(RendersPaneTest, FiltersSearchesAndSorts)
{
    add("Take 10", "WAVE File");
    add("take 2", "M4A Audio File");
    add("mix", "FLAC Audio File");
    add("Mix", "MP3 Audio File");
    add("Café", "DDP");

    // The default sort is by name and reads digits as numbers: take 2 comes before Take 10,
    // although the character 1 sorts before 2 and the names differ in case. The renders were added
    // in another order, starting with Take 10.
    EXPECT_EQ(shownNames(), QStringList({"Café", "mix", "Mix", "take 2", "Take 10"}));

    // Case and accents are ignored, so cafe finds Café. Words may match in different places: flac
    // mix finds mix, whose format is FLAC, but not Mix, which is an MP3 render. A leading or
    // trailing space leaves no rows, while an empty text shows them all.
    const struct {
        const char* search;
        QStringList shown;
    } searches[] = {
        {"take", {"take 2", "Take 10"}},
        {"take ", {}},
        {" take", {}},
        {"TAKE 2", {"take 2"}},
        {"cafe", {"Café"}},
        {"flac mix", {"mix"}},
        {"", {"Café", "mix", "Mix", "take 2", "Take 10"}},
    };
    for (const auto& s : searches) {
        // Setting the text is enough to refilter, as the names are read straight afterwards.
        pane->searchField()->setText(QString::fromUtf8(s.search));
        EXPECT_EQ(shownNames(), s.shown) << s.search;
    }

    // Formats: a layout set no item has becomes the first item's.
    pane->setLayout({{"rendersPaneFormats", QStringList{"Nothing Like It"}}});
    pane->updateControls();
    EXPECT_EQ(pane->formatsPopup()->currentIndex(), 0);
    const QStringList all = RendersPane::allFormats();
    // Compared as sets, because the order of the formats has no meaning for the filter.
    EXPECT_EQ(pane->formats(), QSet<QString>(all.cbegin(), all.cend()));
    pane->formatsPopup()->setCurrentIndex(3);  // DDP
    pane->formatsPopupChanged();
    EXPECT_EQ(shownNames(), QStringList({"Café"}));
    EXPECT_EQ(pane->layout().value("rendersPaneFormats").toStringList(), QStringList({"DDP"}));
    EXPECT_TRUE(fixture.document->isDocumentEdited());

    // An item of 200 wide letters would make the popup far wider than its limit, so the check
    // below really depends on the cap.
    pane->formatsPopup()->setItemText(0, QString(200, u'W'));
    pane->setLayout(RendersPane::defaultLayout());
    pane->updateControls();
    EXPECT_LE(pane->formatsPopup()->width(), RendersPane::MaximumFormatsPopupWidth);

    // A key naming nothing keeps the workspace's order; a real one sorts.
    pane->setLayout({{"rendersPaneSortKey", "noSuchProperty"}});
    pane->updateWithAnimation(false);
    EXPECT_EQ(shownNames(), QStringList({"Take 10", "take 2", "mix", "Mix", "Café"}));
    // Sorting by format gives DDP, FLAC, M4A, MP3 and WAVE, which are Café, mix, take 2, Mix and
    // Take 10 in that order.
    pane->setLayout({{"rendersPaneSortKey", "format"}});
    pane->updateWithAnimation(true);
    EXPECT_EQ(shownNames(), QStringList({"Café", "mix", "take 2", "Mix", "Take 10"}));
}

TEST_F(RendersPaneTest, CommandsAreValidatedForTheRendersTheyActOn)
{
    const auto wave = add("Wave", "WAVE File");
    const auto flac = add("Flac", "FLAC Audio File");
    const auto m4a = add("M4A", "M4A Audio File");
    const auto failed = add("Failed", "WAVE File", false);
    const auto aac = add("Aac", "AAC Audio File");

    // Delete needs at least one render. SoundCloud takes a single one and refuses M4A and failed
    // renders. The music library refuses FLAC, M4A and failed ones, and one of them spoils the
    // whole list: Wave with Flac gives false. With no renders at all, the library, save, Dropbox
    // and mail commands stay enabled.
    const struct {
        QList<std::shared_ptr<Render>> renders;
        bool remove, soundCloud, iTunes, other;
    } cases[] = {
        {{}, false, false, true, true},
        {{wave}, true, true, true, true},
        {{wave, aac}, true, false, true, true},
        {{flac}, true, true, false, true},
        {{wave, flac}, true, false, false, true},
        {{m4a}, true, false, false, true},
        {{failed}, true, false, false, false},
        {{aac}, true, true, true, true},
    };
    for (const auto& c : cases) {
        QStringList names;
        for (const auto& r : c.renders)
            names.append(r->name());
        SCOPED_TRACE(names.join(",").toStdString());
        EXPECT_EQ(pane->validate("delete:", c.renders).enabled, c.remove);
        EXPECT_EQ(pane->validate("sendToSoundCloud:", c.renders).enabled, c.soundCloud);
        EXPECT_EQ(pane->validate("addToITunesLibrary:", c.renders).enabled, c.iTunes);
        for (const char* action : {"saveTo:", "sendToDropbox:", "email:"})
            EXPECT_EQ(pane->validate(action, c.renders).enabled, c.other) << action;
    }

    // A contextual click on an unselected row acts on it alone; on a
    // selected one, on the selection.
    RowTableView& table = *pane->table();
    // Rows are looked up because the display is sorted by name: Flac was added second but stands
    // at row 2, after Aac and Failed.
    const int flacRow = int(pane->displayedRenders().indexOf(flac));
    const int waveRow = int(pane->displayedRenders().indexOf(wave));
    table.selectRowIndexes(IndexSet(flacRow), false);
    EXPECT_EQ(pane->rendersForAction(), QList<std::shared_ptr<Render>>({flac}));
    // Sends a contextual click to the middle of a row and returns whether the menu's fourth item,
    // the music library command, is enabled. The menu is found as a child of the table, so it is
    // deleted before returning; otherwise the next call could pick up the old one.
    auto menuFor = [&](int row) {
        const QPoint local = table.rectOfRow(row).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, local, table.viewport()->mapToGlobal(local));
        QCoreApplication::sendEvent(table.viewport(), &event);
        QMenu* menu = table.findChildren<QMenu*>().value(0);
        const bool musicLibrary = menu && menu->actions().value(3)->isEnabled();
        delete menu;
        return musicLibrary;
    };
    // FLAC is still the selected row, and it would disable the item. The item is enabled only
    // because the click on the other row replaces the selection for this command.
    EXPECT_TRUE(menuFor(waveRow)) << "the unselected WAVE render alone";
    EXPECT_FALSE(menuFor(flacRow)) << "the selected FLAC render";
    table.selectRowIndexes(IndexSet({flacRow, waveRow}), false);
    EXPECT_FALSE(menuFor(waveRow)) << "a selected row: the whole selection";
    // The clicked row is forgotten once the menus are done, so that a later command falls back on
    // the selection.
    EXPECT_EQ(table.clickedRow(), -1);
}

TEST_F(RendersPaneTest, RowsShowStateAndPollOnlyWhileBusy)
{
    // Created before the renders, so that the poll timer a row starts for its busy render runs on
    // this clock and moves only with advance().
    FakeClock clock;
    const auto failed = add("Failed", "WAVE File", false);
    const auto busy = add("Busy", "AIFF File", false);
    busy->setBusy(true);
    busy->setProgress(0.25f);
    pane->updateWithAnimation(false);
    auto* failedRow = dynamic_cast<RendersPaneTableCellView*>(pane->table()->viewAtRow(int(pane->displayedRenders().indexOf(failed))));
    auto* busyRow = dynamic_cast<RendersPaneTableCellView*>(pane->table()->viewAtRow(int(pane->displayedRenders().indexOf(busy))));
    ASSERT_TRUE(failedRow && busyRow);
    EXPECT_EQ(failedRow->detailsTextField()->text(), "Render failed");
    EXPECT_EQ(busyRow->detailsTextField()->text(), "AIFF File") << "a busy render shows its format";
    EXPECT_FALSE(failedRow->hasProgressTimer());
    ASSERT_TRUE(busyRow->hasProgressTimer());

    // The poll period is half a second. At 0.49 the bar still stands at 0, and at 0.51 the first
    // poll has read 0.25, shown as 250 on a scale of 1000. The next advance reaches 1.01 and
    // passes the second poll, which reads 0.5 as 500.
    clock.advance(0.49);
    EXPECT_EQ(busyRow->progressIndicator()->value(), 0);
    clock.advance(0.02);
    EXPECT_EQ(busyRow->progressIndicator()->value(), 250);
    busy->setProgress(0.5f);
    clock.advance(0.5);
    EXPECT_EQ(busyRow->progressIndicator()->value(), 500);

    // Widths: the bar and its gap, then the button and its gap.
    const int busyWidth = busyRow->nameLabel()->width();
    // The row follows the change of state without a refresh from the test: its timer stops, and
    // the name gets back the width of the bar plus one gap.
    busy->setBusy(false);
    EXPECT_FALSE(busyRow->hasProgressTimer());
    EXPECT_EQ(clock.activeTimerCount(), 0u);
    EXPECT_EQ(busyRow->nameLabel()->width(), busyWidth + busyRow->progressIndicator()->width() + RendersPaneTableCellView::Gap);
    const int idleWidth = busyRow->nameLabel()->width();
    busyRow->setMouseIn(true);
    busyRow->updateFrames(false);
    // QRect::right() is the last pixel inside the rectangle, so one is added to get the edge where
    // the gap to the button begins.
    EXPECT_EQ(busyRow->nameLabel()->geometry().right() + 1,
              busyRow->popoverButton()->geometry().left() - RendersPaneTableCellView::Gap);
    EXPECT_LT(busyRow->nameLabel()->width(), idleWidth);

    // Selected rows draw the details line light.
    EXPECT_EQ(failedRow->detailsTextField()->textColor(), RendersPaneTableCellView::detailsColor(0, failedRow->palette()));
    // Selecting the row in the table must reach its cell: the details line changes from the colour
    // for background style 0 to the one for style 1.
    pane->table()->selectRowIndexes(IndexSet(pane->displayedRenders().indexOf(failed)), false);
    EXPECT_EQ(failedRow->detailsTextField()->textColor(), RendersPaneTableCellView::detailsColor(1, failedRow->palette()));

    // Renaming in place: a double click opens the field; the same name changes nothing.
    const int failedRowIndex = int(pane->displayedRenders().indexOf(failed));
    QTest::mouseDClick(pane->table()->viewport(), Qt::LeftButton, {}, pane->table()->rectOfRow(failedRowIndex).center());
    // QTest leaves the button down after a double click; later tests' moves would drag.
    QTest::mouseRelease(pane->table()->viewport(), Qt::LeftButton, {}, pane->table()->rectOfRow(failedRowIndex).center());
    ASSERT_TRUE(failedRow->isEditingName());
    UndoManager* undo = workspace().undoManager();
    // The earlier state is remembered and compared, so the check holds whether or not adding the
    // renders has already registered an undo step.
    const bool couldUndo = undo->canUndo();
    // Emitting the signal by hand ends the edit without a key press or a change of focus.
    emit failedRow->textField()->editingFinished();
    EXPECT_FALSE(failedRow->isEditingName());
    EXPECT_EQ(undo->canUndo(), couldUndo) << "an unchanged name registers no undo";
    failedRow->beginEditingName();
    failedRow->textField()->setText("Renamed");
    emit failedRow->textField()->editingFinished();
    EXPECT_EQ(failed->name(), "Renamed");
    EXPECT_EQ(failedRow->nameLabel()->text(), "Renamed");
}

// Names that would end a quoted string or a line in a script text.
const QString kHostile = QStringLiteral("Mix \"2\" \\ end\nsay \"x\"");

TEST_F(RendersPaneTest, MusicLibraryAndMailTextsQuoteEveryName)
{
    const auto render = add(kHostile, "WAVE File");
    // The folder contains a quote and ends in a backslash. Left unescaped, that last backslash
    // would swallow the closing quote of the script's string. The folder is never created, since
    // these texts are built and compiled but not run.
    const QString folder = QDir(dir.path()).filePath("Mu\"sic\\");
    RenderSharing::setMusicFolderProvider([folder] { return folder; });
    const QString exported = render->exportedName(render->renderURLs().first());
    // The save line and the add line have to agree: the render is saved into the folder under its
    // exported name, and the library is then given that same path. Workspaces, renderings and
    // documents count from 1 in the text.
    const QString expected = "save rendering 1 of workspace 1 of document 1 in POSIX file " + appleScriptQuoted(folder) + "\n"
                             + "tell application \"iTunes\"\n"
                             + "add POSIX file " + appleScriptQuoted(QDir(folder).filePath(exported)) + "\n"
                             + "end tell\n";
    EXPECT_EQ(pane->addToITunesLibraryText({render}), expected);
    // Golden form of the quoting itself.
    EXPECT_EQ(appleScriptQuoted(kHostile), "\"Mix \\\"2\\\" \\\\ end\nsay \\\"x\\\"\"");

    const QString mail = pane->emailText({render}, "/tmp/x");
    EXPECT_TRUE(mail.contains("set subject to " + appleScriptQuoted(kHostile) + "\nend tell\nend tell\n")) << mail.toStdString();
    PlatformError error;
    // Compiling alone shows that the names did not break out of their strings; no message is made
    // and no file is added.
    EXPECT_TRUE(Script(mail).compile(&error));
    EXPECT_TRUE(Script(expected).compile(&error));
    // The provider is static and outlives the test, so it is cleared to keep this folder out of
    // later tests.
    RenderSharing::setMusicFolderProvider({});
}

// Runs a script text and returns true only if it compiled into a script, ended in time and
// reported error number 0.
bool runToEnd(const QString& text)
{
    std::atomic<bool> done{false};
    std::atomic<int> failure{0};
    auto script = Script::scriptWithSource(text);
    if (!script)
        return false;
    script->executeAsynchronously([&](const ScriptValue&, const ScriptError& error) {
        // The error number is stored before the flag is raised, so whoever sees done set also
        // reads the final number.
        failure = error.number;
        done = true;
    });
    return waitUntil([&] { return done.load(); }) && failure == 0;
}

TEST_F(RendersPaneTest, TextsRunThroughTheInterpreterTouchOnlyTheirFolders)
{
    // The two files have different contents, so a mix-up between the renders would show when the
    // bytes are compared.
    const auto hostile = add(kHostile, "WAVE File", true, "first file");
    // Used directly as a path, this name would add a folder level and then step back out of it.
    const auto plain = add("Plain/../name", "AIFF File", true, "second file");
    const QString music = QDir(dir.path()).filePath("Music/Sonavel");
    QDir().mkpath(music);
    RenderSharing::setMusicFolderProvider([music] { return music; });

    ASSERT_TRUE(runToEnd(pane->addToITunesLibraryText({hostile, plain})));
    ASSERT_EQ(library->added.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const auto& render = i == 0 ? hostile : plain;
        // Each file must lie directly in the music folder, so the slashes of a render's name may
        // not create or leave folders. The library received the files in the order in which the
        // renders were passed.
        EXPECT_EQ(QFileInfo(library->added[i]).absolutePath(), QDir(music).absolutePath());
        EXPECT_EQ(bytesOf(library->added[i]), bytesOf(render->renderURLs().first().toLocalFile()));
    }

    const QString folder = RenderSharing::newPrivateFolder();
    ASSERT_TRUE(runToEnd(pane->emailText({hostile, plain}, folder)));
    // Both renders travel in one message, so the composer is called once with two attachments.
    ASSERT_EQ(composer->calls, 1);
    // The subject joins the names with a plus sign and keeps them unchanged, slashes and line
    // break included; only file names have to be altered.
    EXPECT_EQ(composer->subject, kHostile + " + Plain/../name");
    ASSERT_EQ(composer->attachments.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QString attachment = composer->attachments[i];
        EXPECT_TRUE(attachment.startsWith(RenderSharing::privateRoot() + "/")) << attachment.toStdString();
        EXPECT_EQ(QFileInfo(attachment).absolutePath(), QDir(folder).absolutePath());
        // cmp exits with 0 only when the two files are the same byte for byte.
        EXPECT_EQ(runTool(QStandardPaths::findExecutable(QStringLiteral("cmp")), {attachment, (i == 0 ? hostile : plain)->renderURLs().first().toLocalFile()}), 0);
    }
    QFileInfo root(RenderSharing::privateRoot());
    // The mask keeps just the three named bits, and comparing with an empty set demands that all
    // of them are clear.
    EXPECT_EQ(root.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
    RenderSharing::setMusicFolderProvider({});
}

TEST_F(RendersPaneTest, DragsStageLinksAndRefuseBusyRenders)
{
    // Both names contain slashes, and the first would climb two folders up if it were used as a
    // path.
    const auto a = add("../../escape", "WAVE File");
    const auto b = add("a/b", "WAVE File");
    const auto busy = add("Busy", "WAVE File");
    pane->updateWithAnimation(false);
    const auto rowOf = [&](const std::shared_ptr<Render>& r) { return pane->displayedRenders().indexOf(r); };

    // The caller owns the returned data, so it goes into a unique_ptr.
    std::unique_ptr<QMimeData> data(pane->mimeDataForRows(IndexSet({rowOf(a), rowOf(b)})));
    ASSERT_TRUE(data);
    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 2);
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        // Canonical paths resolve links and parent steps on both sides, so a staged file that
        // really lies elsewhere is noticed. A file that doesn't exist has an empty canonical path
        // and fails as well.
        EXPECT_TRUE(QFileInfo(path).canonicalFilePath().startsWith(QFileInfo(RenderSharing::privateRoot()).canonicalFilePath() + "/"))
            << path.toStdString();
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        // One link is the name in the package and the other the staged name; a copy would have a
        // count of 1.
        EXPECT_EQ(info.st_nlink, 2u) << "a hard link to the package's file";
    }

    // One busy render refuses the whole drag, even though the other row in the set is idle: the
    // result is null and not a shorter list.
    busy->setBusy(true);
    EXPECT_FALSE(pane->mimeDataForRows(IndexSet({rowOf(a), rowOf(busy)})));
    busy->setBusy(false);

    // The drag image leaves out the right-hand 20 points.
    const QPixmap whole = pane->table()->RowTableView::dragImageForRows(IndexSet(rowOf(a)));
    const QPixmap image = pane->table()->dragImageForRows(IndexSet(rowOf(a)));
    // Pixmap widths are in device pixels, so the 20 points are scaled: at a ratio of 2 the image
    // is 40 pixels narrower.
    EXPECT_EQ(image.width(), whole.width() - 20 * int(whole.devicePixelRatio()));
    EXPECT_EQ(image.height(), whole.height());
}

}  // namespace

namespace {

TEST_F(RendersPaneTest, TheDesktopComposerGetsTheSubjectAndFilesAsArguments)
{
    QTemporaryDir bin;
    const QString record = bin.filePath("arguments");
    QFile script(bin.filePath("xdg-email"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Stands in for the desktop's mail command and writes its arguments, each ended by a zero
    // byte, so that line breaks inside an argument survive. The text goes to a .part file that is
    // renamed when complete, so the record never appears half written.
    script.write(QString("#!/bin/sh\nprintf '%s\\0' \"$@\" > '%1.part' && mv '%1.part' '%1'\n").arg(record).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // The test's folder comes first so that its script is found before an installed one. The old
    // path stays behind it because the script itself needs mv.
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + path);
    // Replaces the fake composer of SetUp with the real one, while the library stays the fake.
    ApplicationScripting::install([] { return std::static_pointer_cast<DocumentBase>(Document::document()); },
                                  std::make_shared<XdgEmailComposer>(), library);

    const auto render = add(kHostile, "WAVE File", true, "bytes");
    const QString folder = RenderSharing::newPrivateFolder();
    // The result is kept and asserted only after PATH is restored, since a failing ASSERT leaves
    // the test at once and would skip the restoring line.
    const bool ran = runToEnd(pane->emailText({render}, folder));
    qputenv("PATH", path);
    ASSERT_TRUE(ran);
    // The mail command is a process of its own and may still be writing when the script text has
    // ended.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(record); }));
    // The last argument is followed by a zero byte too, so four arguments split into five pieces,
    // the last one empty.
    const QList<QByteArray> arguments = bytesOf(record).split('\0');
    ASSERT_GE(arguments.size(), 4);
    EXPECT_EQ(arguments[0], "--subject");
    // The whole name, with its quotes and line break, has to arrive as one argument.
    EXPECT_EQ(QString::fromUtf8(arguments[1]), kHostile);
    EXPECT_EQ(arguments[2], "--attach");
    EXPECT_EQ(QFileInfo(QString::fromUtf8(arguments[3])).absolutePath(), QDir(folder).absolutePath());
    EXPECT_EQ(bytesOf(QString::fromUtf8(arguments[3])), "bytes");
}

}  // namespace

namespace {

// Saves copy on their own thread and end on the main one while the list is
// refiltered and the busy rows poll their progress (the thread sanitizer's
// case as much as a functional one).
TEST_F(RendersPaneTest, SavesCopyWhileThePaneRefreshesAndRowsPoll)
{
    FakeClock clock;
    QList<std::shared_ptr<Render>> renders;
    // Each file is 1 MiB (1 << 20 bytes) of its own letter, a to f, so a save that took another
    // render's data would be caught.
    for (int i = 0; i < 6; ++i)
        renders.append(add(QStringLiteral("Take %1").arg(i), "WAVE File", true, QByteArray(1 << 20, char('a' + i))));
    QTemporaryDir target;
    for (const auto& render : renders)
        ASSERT_TRUE(render->saveTo(QUrl::fromLocalFile(target.path())));
    int turn = 0;
    const bool ended = waitUntil([&] {
        // The search alternates between empty and take. Both match all six renders, so each turn
        // refilters the list without hiding a busy row.
        pane->searchField()->setText(turn++ % 2 ? QStringLiteral("take") : QString());
        // Advancing by one full period makes the busy rows poll on each turn of the wait.
        clock.advance(RendersPaneTableCellView::ProgressPeriod);
        return std::none_of(renders.cbegin(), renders.cend(), [](const auto& r) { return r->isBusy(); });
    });
    ASSERT_TRUE(ended);
    pane->searchField()->clear();
    for (const auto& render : renders) {
        // The saved file is found under the name the render itself gives for an export, not under
        // the one in the package.
        const QString saved = QDir(target.path()).filePath(render->exportedName(render->renderURLs().first()));
        EXPECT_EQ(bytesOf(saved), bytesOf(render->renderURLs().first().toLocalFile()));
    }
    EXPECT_EQ(clock.activeTimerCount(), 0u) << "no row polls once every save has ended";
}

}  // namespace

// A render's name or details line too long for the row ends in an ellipsis
// inside the row and shows the whole text as its tooltip; a short one shows
// whole, with none.
TEST_F(RendersPaneTest, LinesCutInTheRowEndInAnEllipsisWithTheWholeTextAsTooltip)
{
    const QString longName = QStringLiteral("A render named at such length that no column of the window shows it whole");
    add(longName, "WAVE File");
    add("Short", "WAVE File");
    ASSERT_TRUE(waitUntil([&] { return pane->table()->viewAtRow(1) != nullptr; }));
    RendersPaneTableCellView* longRow = nullptr;
    RendersPaneTableCellView* shortRow = nullptr;
    // The rows are told apart by their render's name and not by position, so the test doesn't rest
    // on the sort order.
    for (int row = 0; row < 2; ++row) {
        auto* cell = dynamic_cast<RendersPaneTableCellView*>(pane->table()->viewAtRow(row));
        ASSERT_TRUE(cell && cell->render());
        (cell->render()->name() == longName ? longRow : shortRow) = cell;
    }
    ASSERT_TRUE(longRow && shortRow);

    auto* name = dynamic_cast<CellLabel*>(longRow->nameLabel());
    ASSERT_TRUE(name);
    EXPECT_LE(name->geometry().right(), longRow->width());
    EXPECT_TRUE(name->isTruncated());
    // The event is sent straight to the label, so the test needs neither a resting pointer nor the
    // usual delay before a tooltip.
    QHelpEvent help(QEvent::ToolTip, name->rect().center(), name->mapToGlobal(name->rect().center()));
    QCoreApplication::sendEvent(name, &help);
    EXPECT_TRUE(waitUntil([&] { return QToolTip::text() == longName; }));
    // The tooltip is shared by the whole process, so it is hidden before its text can reach a
    // later check.
    QToolTip::hideText();

    auto* shortName = dynamic_cast<CellLabel*>(shortRow->nameLabel());
    ASSERT_TRUE(shortName);
    EXPECT_FALSE(shortName->isTruncated());
    EXPECT_FALSE(dynamic_cast<CellLabel*>(shortRow->detailsTextField())->isTruncated());
}
