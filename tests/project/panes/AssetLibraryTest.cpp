/*
 * Runs the library pane and its asset list inside real windows and documents, and checks what the
 * user would see or send: rows shown, scripts issued, alerts, pasteboard contents, pixels and
 * popovers. A test environment first generates audio files with awkward names; the fixture then
 * opens a window and picks the asset library out of its pane. Tests change the document and read
 * the rows back, or act on a row and read the document back. Imports run as jobs, so those tests
 * poll until the expected assets exist and hold no job. Script runner, alert presenter and user
 * defaults are shared by the whole process, so a test that replaces them also puts them back.
 */
#include "tests/project/window/WindowTestSupport.h"

#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/DragBridge.h"
#include "platform/ui/Popover.h"
#include "project/window/PopoverContent.h"
#include "project/core/QBLAudioChannelManager.h"
#include "project/core/QBLAudioChannelSet.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Arrangement.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/DocumentController.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/jobs/ImportOperation.h"
#include "platform/ui/PaletteColors.h"
#include "project/panes/AssetLibrary.h"
#include "project/panes/AssetLibraryCellView.h"
#include "project/panes/LibraryPane.h"
#include "project/popovers/AssetErrorPopoverContent.h"
#include "project/popovers/AssetPopoverContent.h"
#include "project/shell/ApplicationScripting.h"
#include "project/window/SourcesArea.h"
#include "project/window/TabBar.h"
#include "tests/project/transport/TransportTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TestProcess.h"
#include "tests/support/UiTestSupport.h"

#include <QCoreApplication>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The exit code starts at -1, so a tool that never reports one fails the expectation too. A
// failure is recorded without stopping the caller, and the trimmed output lets callers compare
// without the trailing newline.
QString runTool(const char* tool, const QStringList& arguments)
{
    int code = -1;
    const QByteArray output = runToolForOutput(QString::fromLatin1(tool), arguments, &code);
    EXPECT_EQ(code, 0) << tool;
    return QString::fromUtf8(output).trimmed();
}

// Files with names a script must carry exactly, made before any test
// starts a thread.
struct AssetFixtures : ::testing::Environment {
    void SetUp() override
    {
        dir = std::make_unique<QTemporaryDir>();
        // The names cover a quote, a backslash inside and at the end, a line feed, and text shaped
        // like a script statement. Tests pick files by position: 0 is stereo at 44.1 kHz, 1 mono
        // at 48 kHz, 2 mono at 44.1 kHz, so new names belong at the end.
        names = {QStringLiteral("quote\" stereo.wav"), QStringLiteral("back\\slash mono.wav"),
                 QStringLiteral("trailing.wav\\"), QStringLiteral("line\nfeed.wav"),
                 QStringLiteral("\"; delete every asset of document 1 --")};
        // 44.1 kHz stereo, 48 kHz mono, 44.1 kHz mono, then again.
        const char* const rates[] = {"44100", "48000", "44100", "44100", "48000"};
        const char* const channels[] = {"2", "1", "1", "2", "1"};
        // The two tables above are indexed in step with the names, so another name needs an entry
        // in both. The type is given as wav explicitly because two of the names do not end in that
        // extension. Each tone lasts 3 seconds, which a row later shows as 0:03.
        for (qsizetype i = 0; i < names.size(); ++i)
            runTool("sox", {"-R", "-n", "-b", "16", "-r", rates[i], "-c", channels[i], "-t", "wav",
                            dir->filePath(names[i]), "synth", "3", "sine", "440"});
        rate = runTool("soxi", {"-r", dir->filePath(names[0])});
    }
    // Deletes the files when the test run ends, rather than leaving that to the destruction of
    // static objects after main.
    void TearDown() override { dir.reset(); }
    static QString path(const QString& name) { return dir->filePath(name); }
    // Static, so tests and helpers reach the files without holding the environment object. They
    // are filled by SetUp and must not be read while static objects are still being initialised.
    static inline std::unique_ptr<QTemporaryDir> dir;
    static inline QStringList names;
    static inline QString rate;  // soxi -r of the first file
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
[[maybe_unused]] auto* const assetFixtures = ::testing::AddGlobalTestEnvironment(new AssetFixtures);

// The count alone is not enough: an imported asset is already in the document while its job runs.
// True means exactly `count` assets and no job on any of them, so a count that overshoots stays
// false and the wait times out.
bool settled(const Document& document, qsizetype count)
{
    if (document.countOfAssets() != count)
        return false;
    for (const auto& asset : document.assets())
        if (asset->operation())
            return false;
    return true;
}

// Needed by tests whose drops, imports or renames run real scripts. It may be called by several
// tests: the static makes the job object once, while the scripting hooks are installed again on
// each call.
void installScripting()
{
    // The imports run as jobs the jobs library registers when it loads.
    [[maybe_unused]] static const bool jobs = bool(std::make_shared<ImportOperation>());
    ApplicationScripting::install([] { return std::static_pointer_cast<DocumentBase>(Document::document()); }, nullptr,
                                  nullptr);
}

// Scripts recorded, each answered with `error`.
struct RecordedScripts {
    // The runner captures this object, so it must stay where it was built until the destructor
    // puts the previous runner back. `error` is read when a script arrives, which lets a test
    // switch from success to failure halfway. Nothing is executed, so the document stays as it
    // was.
    RecordedScripts()
    {
        previous = AssetLibrary::setScriptRunner([this](const QString& text, bool) {
            texts.append(text);
            return error;
        });
    }
    ~RecordedScripts() { AssetLibrary::setScriptRunner(previous); }
    QStringList texts;
    QString error;
    AssetLibrary::ScriptRunner previous;
};

// Answers alerts without a window. The completion runs before present returns, so whatever follows
// from the answer has happened by the test's next line. The destructor leaves no shared presenter
// instead of restoring an earlier one, so two of these must not overlap.
struct Alerts : AlertPresenter {
    Alerts() { AlertPresenter::setShared(this); }
    ~Alerts() override { AlertPresenter::setShared(nullptr); }
    void present(const Alert& alert, QWidget*, std::function<void(int)> completion) override
    {
        shown.append(alert);
        completion(answer);
    }
    QList<Alert> shown;
    // Read at each alert, so a test can change it between two actions. The first button confirms,
    // as the delete test shows.
    int answer = NSAlertFirstButtonReturn;
};

// Both pointers are borrowed from the window and become null when the cast finds another type,
// which is why tests assert `library` before using it.
struct LibraryFixture : WindowFixture {
    LibraryFixture()
    {
        pane = dynamic_cast<LibraryPane*>(window->sourcesArea()->libraryPane());
        library = pane ? dynamic_cast<AssetLibrary*>(pane->libraryForIdentifier("asset")) : nullptr;
    }
    // Appends an asset to the document, so document order is the order of the calls. Each channel
    // gets one edit of `length`, which gives the asset its length for sorting. With zero channels
    // the asset has no sound, and the library lists it as failed.
    std::shared_ptr<Asset> addAsset(const QString& name, int channels = 0, double length = 1)
    {
        auto asset = Asset::asset();
        asset->setName(name);
        QList<ChannelPtr> list;
        for (int i = 0; i < channels; ++i) {
            auto channel = Channel::channel();
            auto edit = Edit::edit();
            edit->setLength(length);
            channel->insertEdits({edit}, IndexSet(0));
            list.append(channel);
        }
        if (!list.isEmpty())
            asset->insertChannels(list, IndexSet(IndexSet::Range{0, IndexSet::Index(list.size())}));
        document->insertAssets({asset}, IndexSet(IndexSet::Index(document->countOfAssets())));
        return asset;
    }
    QStringList shownNames() const
    {
        QStringList names;
        for (const auto& asset : library->displayedAssets())
            names.append(asset->name());
        return names;
    }
    LibraryPane* pane = nullptr;
    AssetLibrary* library = nullptr;
};

// The first loop fails when a library's hidden state equals being the wanted one: for "asset", the
// asset library must not be hidden and the shape library must be. An identifier that matches no
// library therefore asks that every library is hidden and no tab is selected.
bool shows(LibraryPane& pane, const QString& identifier)
{
    for (const QString& id : LibraryPane::identifiers())
        if (pane.libraryForIdentifier(id)->isHidden() == (id == identifier))
            return false;
    for (const auto& item : pane.tabBar()->items())
        if (item->isSelected() != (item->identifier == identifier))
            return false;
    return true;
}

}  // namespace

// Walks the pane through layouts, tab clicks, asset changes and a change of sources area. The
// steps build on each other, since each starts from the library the previous one left showing.
TEST(LibraryPane, LayoutsShowOneLibraryAndTabClicksMarkTheDocument)
{
    {
        // A pane outside any window, in its own scope so that it is gone before the fixture builds
        // the real one. With no layout applied it shows nothing and writes no library key.
        LibraryPane pane;
        pane.view()->resize(250, 370);
        pane.windowDidLoad();
        EXPECT_FALSE(pane.layout().contains("libraryPane"));
        EXPECT_TRUE(shows(pane, QString()));
        EXPECT_EQ(pane.tabBar()->items().size(), 5);
    }
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    LibraryPane& pane = *f.pane;
    EXPECT_TRUE(shows(pane, "asset"));
    EXPECT_EQ(pane.layout().value("libraryPane").toString(), "asset");
    // The library fills the pane below the tabs.
    EXPECT_EQ(f.library->view()->geometry(), QRect(0, int(LibraryPane::TabBarHeight), pane.view()->width(),
                                                   pane.view()->height() - int(LibraryPane::TabBarHeight)));

    // A click on the tab shown changes nothing but marks the document.
    f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    // The change count was cleared just above, so the edited mark checked below can only come from
    // this call.
    pane.tabBarSelectionDidChange();
    EXPECT_TRUE(shows(pane, "asset"));
    EXPECT_TRUE(f.document->isDocumentEdited());

    pane.setLayout({{"libraryPane", "shape"}});
    EXPECT_TRUE(shows(pane, "shape"));
    // A layout without the library key, or with a value that is not text, leaves the current
    // library alone. An unknown name is different: it hides every library, yet the pane keeps the
    // name and writes it back in its layout.
    pane.setLayout({{"libraryPaneHeight", 300}});
    pane.setLayout({{"libraryPane", 3}});
    EXPECT_TRUE(shows(pane, "shape"));
    pane.setLayout({{"libraryPane", "nothing"}});
    EXPECT_TRUE(shows(pane, QString()));
    EXPECT_EQ(pane.layout().value("libraryPane").toString(), "nothing");

    // Any change of the assets brings the asset library back.
    const auto asset = f.addAsset("A", 1);
    EXPECT_TRUE(shows(pane, "asset"));
    // Moves away from the asset library first, so that its return must be caused by the selection
    // change on the next line and not by the insertion before.
    pane.setCurrentLibraryIdentifier("label");
    asset->setSelected(true);
    EXPECT_TRUE(shows(pane, "asset"));

    // The same area sends nothing; another detaches the old document first.
    SourcesArea* area = pane.sourcesArea();
    // Checked to be above zero first, since otherwise the later comparison with zero would prove
    // nothing. An equal count after setting the same area shows that nothing was observed twice.
    const std::size_t observing = f.library->observationCount();
    EXPECT_GT(observing, 0u);
    pane.setSourcesArea(area);
    EXPECT_EQ(f.library->observationCount(), observing);
    pane.setSourcesArea(nullptr);
    EXPECT_EQ(f.library->observationCount(), 0u);
    EXPECT_TRUE(f.library->displayedAssets().isEmpty());
    // Added while the pane is detached: the row must not appear now, but must be there with "A"
    // once the area is set again, because attaching reads the document's assets afresh.
    f.addAsset("B", 1);
    EXPECT_TRUE(f.library->displayedAssets().isEmpty());
    pane.setSourcesArea(area);
    EXPECT_EQ(f.shownNames(), QStringList({"A", "B"}));
}

TEST(AssetLibrary, NamesSortNaturallyAndSearchWordsFilter)
{
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    // Lengths and channel counts are chosen so that each sort key gives a different order: 3 s
    // with 2 channels, 5 s with 1, 1 s with 2, and a last asset with neither.
    f.addAsset("Take 10", 2, 3);
    f.addAsset("take 2", 1, 5);
    f.addAsset("Café Noir", 2, 1);
    const auto failed = f.addAsset("broken", 0);
    // Case is ignored and digits compare as numbers, so 2 comes before 10. A plain comparison by
    // character would put "Take 10" before "take 2" and both capitalised names before "broken".
    EXPECT_EQ(f.shownNames(), QStringList({"broken", "Café Noir", "take 2", "Take 10"}));

    struct Case {
        const char* search;
        QStringList names;
    };
    const Case cases[] = {
        {"cafe", {"Café Noir"}},
        {"NOIR caf", {"Café Noir"}},
        {"take", {"take 2", "Take 10"}},
        {"10 TAKE", {"Take 10"}},
        {"take ", {}},  // an empty word occurs nowhere
        {"", {"broken", "Café Noir", "take 2", "Take 10"}},
    };
    // Every word must occur in the name, in any order, with case and accents ignored: "10 TAKE"
    // finds "Take 10" but not "take 2", which lacks the 10. The last case lists every row again,
    // so the filters below start from the whole list.
    for (const Case& c : cases) {
        f.library->searchField()->setText(QString::fromUtf8(c.search));
        EXPECT_EQ(f.shownNames(), c.names) << c.search;
    }

    const std::pair<const char*, QStringList> filters[] = {
        {"available", {"Café Noir", "take 2", "Take 10"}},
        {"failed", {"broken"}},
        {"inProgress", {}},
        {"all", {"broken", "Café Noir", "take 2", "Take 10"}},
    };
    // The popup must follow a filter set from code, and stay within its width limit whichever
    // title it shows. "all" comes last so that the sorting checks see four rows.
    for (const auto& [filter, names] : filters) {
        f.library->setFilterPredicate(filter);
        EXPECT_EQ(f.library->filterPopup()->currentData().toString(), filter);
        EXPECT_LE(f.library->filterPopup()->width(), AssetLibrary::MaximumFilterPopupWidth);
        EXPECT_EQ(f.shownNames(), names) << filter;
    }

    f.library->setSortKey("length");
    // The asset without channels sorts as the shortest, followed by lengths 1, 3 and 5.
    EXPECT_EQ(f.shownNames(), QStringList({"broken", "Café Noir", "Take 10", "take 2"}));
    // The same key again leaves the rows as they stand.
    const auto rows = f.library->displayedAssets();
    f.library->setSortKey("length");
    EXPECT_EQ(f.library->displayedAssets(), rows);
    // Equal keys keep the document's order.
    f.library->setSortKey("countOfChannels");
    // The counts are 0, 1, 2 and 2. "Take 10" was added before "Café Noir", while the length order
    // just shown had them the other way round, so the tie is settled by the document and not by
    // the previous rows.
    EXPECT_EQ(f.shownNames(), QStringList({"broken", "take 2", "Take 10", "Café Noir"}));
    f.library->setSortKey("name");

    // Selection both ways.
    failed->setSelected(true);
    // Sorted by name again, "broken" is row 0. Selecting the model must select its row, and the
    // lines below check the opposite way, where the new row selection also deselects this asset.
    EXPECT_EQ(f.library->table()->selectedRowIndexes(), IndexSet(0));
    f.library->table()->selectRowIndexes(IndexSet{1, 2}, false);
    EXPECT_FALSE(failed->isSelected());
    EXPECT_TRUE(f.library->displayedAssets()[1]->isSelected());
    EXPECT_TRUE(f.library->displayedAssets()[2]->isSelected());
    EXPECT_EQ(f.library->table()->selectedRowIndexes(), (IndexSet{1, 2}));
}

// The names sort in the order they were added, so row n is the document's asset n + 1 and the
// expected script can be written out by hand.
TEST(AssetLibrary, DeletingAsksThenRunsOneScriptHighestFirst)
{
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    for (const char* name : {"a", "b", "c", "d"})
        f.addAsset(name, 1);
    RecordedScripts scripts;
    Alerts alerts;
    const auto reference = WindowController::referenceForDocument(f.document.get());
    f.library->table()->selectRowIndexes(IndexSet{0, 2, 3}, false);

    // The second button declines: the question is shown, but no script may follow.
    alerts.answer = NSAlertSecondButtonReturn;
    f.library->performAction("delete:", {});
    EXPECT_EQ(alerts.shown.size(), 1);
    EXPECT_TRUE(scripts.texts.isEmpty());

    alerts.answer = NSAlertFirstButtonReturn;
    f.library->performAction("delete:", {});
    ASSERT_EQ(scripts.texts.size(), 1);
    // Rows 0, 2 and 3 are assets 1, 3 and 4, since scripts count from one. The highest goes first
    // because each deletion renumbers the assets after it: with asset 1 gone, the old asset 3
    // would be number 2.
    EXPECT_EQ(scripts.texts[0], QStringLiteral("delete asset 4 of %1\ndelete asset 3 of %1\ndelete asset 1 of %1\n").arg(reference));
    EXPECT_EQ(alerts.shown.size(), 2);

    // A failing script alerts once more, with its error.
    scripts.error = "The asset cannot be deleted.";
    // The recorder ran nothing, so the same rows are still there and selected. This adds two
    // alerts: the question at index 2 and the error at index 3.
    f.library->performAction("delete:", {});
    ASSERT_EQ(alerts.shown.size(), 4);
    EXPECT_EQ(alerts.shown[3].messageText, scripts.error);

    f.library->table()->deselectAll();
    EXPECT_FALSE(f.library->validateAction("delete:", {}).enabled);
}

// Drops an arrangement of five channels with edits only on channels 1 and 3, at 12 and 13 seconds.
// The new asset must keep just the span between the used channels, with its times shifted to begin
// at zero.
TEST(AssetLibrary, ArrangementsDroppedBecomeAssetsFromZero)
{
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    auto layer = Layer::layer();
    // The current layer's name is what the new asset's name is built from: "Vocals" becomes
    // "Vocals Clip".
    layer->setName("Vocals");
    f.document->currentWorkspace()->insertLayers({layer}, IndexSet(0));
    f.document->currentWorkspace()->setCurrentLayer(layer);
    // Already in the document, so that index 0 below shows the dropped asset is inserted ahead of
    // it.
    f.addAsset("existing", 1);

    auto arrangement = Arrangement::arrangement();
    QList<ChannelPtr> channels;
    for (int i = 0; i < 5; ++i)
        channels.append(Channel::channel());
    auto a = Edit::edit();
    a->setLocation(12);
    a->setLength(2);
    channels[1]->insertEdits({a}, IndexSet(0));
    auto b = Edit::edit();
    b->setLocation(13);
    b->setLength(4);
    channels[3]->insertEdits({b}, IndexSet(0));
    arrangement->insertChannels(QList<Arrangement::ChannelPtr>(channels.begin(), channels.end()), IndexSet(IndexSet::Range{0, 5}));

    // A pasteboard of its own keeps the test away from the one shared with other programs.
    auto pasteboard = Pasteboard::withUniqueName();
    ASSERT_TRUE(pasteboard->writeObjects(std::vector<std::shared_ptr<Arrangement>>{arrangement}));
    DropInfo info{pasteboard, nullptr, DragOperation::Every, {}};
    ASSERT_EQ(f.library->validateDrop(info), DragOperation::Copy);
    ASSERT_TRUE(f.library->acceptDrop(info));
    ASSERT_EQ(f.document->countOfAssets(), 2);
    const auto asset = f.document->objectInAssetsAtIndex(0);
    EXPECT_EQ(asset->name(), QStringLiteral("Vocals Clip"));
    // Channels 0 and 4 are empty at the edges and are left out. Channel 2 is empty too but lies
    // between used ones, so it stays and the result has three.
    ASSERT_EQ(asset->countOfChannels(), 3);
    EXPECT_EQ(asset->objectInChannelsAtIndex(0)->countOfEdits(), 1);
    EXPECT_EQ(asset->objectInChannelsAtIndex(1)->countOfEdits(), 0);
    // The earliest edit, at 12, sets the zero point: 12 - 12 = 0 for the first channel and 13 - 12
    // = 1 for the third, so the edits keep their distance.
    EXPECT_EQ(asset->objectInChannelsAtIndex(0)->edits()[0]->location(), 0.0);
    EXPECT_EQ(asset->objectInChannelsAtIndex(2)->edits()[0]->location(), 1.0);
    EXPECT_TRUE(asset->details().value("date").toDateTime().isValid());
    EXPECT_TRUE(f.shownNames().contains("Vocals Clip"));

    // Nothing a drop can carry else is taken.
    auto empty = Pasteboard::withUniqueName();
    // Plain text in the form of a file address. It must not count as a dropped file, even though
    // the drag allows every operation.
    empty->addItem({{"public.utf8-plain-text", "file:///etc/passwd"}});
    DropInfo refused{empty, nullptr, DragOperation::Every, {}};
    EXPECT_EQ(f.library->validateDrop(refused), DragOperation::None);
}

namespace {

QList<QUrl> fixtureURLs()
{
    QList<QUrl> urls;
    for (const QString& name : AssetFixtures::names)
        urls.append(QUrl::fromLocalFile(AssetFixtures::path(name)));
    return urls;
}

// Looks the row up on each call, because sorting and filtering move rows about. Gives null when
// the asset is not displayed, so callers must check it while a filter is active.
AssetLibraryCellView* cellFor(AssetLibrary& library, const std::shared_ptr<Asset>& asset)
{
    const int row = int(library.displayedAssets().indexOf(asset));
    return row < 0 ? nullptr : qobject_cast<AssetLibraryCellView*>(library.table()->viewAtRow(row, true));
}

}  // namespace

// The first document is put in front and its window made active, and the files are dropped on the
// second. An import that went to the frontmost document would land in the first, which must stay
// empty.
TEST(AssetLibrary, DroppedFilesArriveInTheirOwnDocumentUnderTheirNames)
{
    installScripting();
    LibraryFixture first;
    LibraryFixture second;
    ASSERT_TRUE(first.library && second.library);
    DocumentController::shared().bringToFront(first.document.get());
    QApplication::setActiveWindow(first.window.get());
    UserDefaults::standard().setValue(QStringLiteral("addNewAssetToNewLayer"), false);

    QMimeData web;
    web.setUrls({QUrl("https://example.com/a.wav"), QUrl("ftp://example.com/b.wav")});
    DropInfo refused = DragBridge::dropInfo(&web, nullptr, {});
    EXPECT_EQ(second.library->validateDrop(refused), DragOperation::None);

    QMimeData files;
    QList<QUrl> urls = fixtureURLs();
    // A web address in the middle of the files does not spoil the drop. It is passed over, so the
    // number of assets to wait for is still the number of files.
    urls.insert(1, QUrl("https://example.com/a.wav"));
    files.setUrls(urls);
    DropInfo info = DragBridge::dropInfo(&files, nullptr, {});
    ASSERT_EQ(second.library->validateDrop(info), DragOperation::Copy);
    ASSERT_TRUE(second.library->acceptDrop(info));
    ASSERT_TRUE(waitUntil([&] { return settled(*second.document, AssetFixtures::names.size()); }, 60000));
    QStringList names;
    for (const auto& asset : second.document->assets())
        names.append(asset->name());
    // Both lists are sorted because the order in which the files arrive is not part of what is
    // checked; only the exact names are.
    names.sort();
    QStringList expected = AssetFixtures::names;
    expected.sort();
    EXPECT_EQ(names, expected);
    EXPECT_EQ(first.document->countOfAssets(), 0);
    EXPECT_EQ(second.document->currentWorkspace()->countOfLayers(), 0);
    EXPECT_EQ(second.library->displayedAssets().size(), AssetFixtures::names.size());

    // With the default on, each import becomes a layer too.
    UserDefaults::standard().setValue(QStringLiteral("addNewAssetToNewLayer"), true);
    QMimeData one;
    one.setUrls({fixtureURLs().first()});
    DropInfo again = DragBridge::dropInfo(&one, nullptr, {});
    // Only the number of layers and the current layer are waited for here. The layer must appear
    // in the second document's workspace, while the first one's stays empty.
    ASSERT_TRUE(second.library->acceptDrop(again));
    // The script ends by making the new layer current.
    const auto workspace = second.document->currentWorkspace();
    ASSERT_TRUE(waitUntil([&] {
        return workspace->countOfLayers() == 1 && workspace->currentLayer() == workspace->objectInLayersAtIndex(0);
    }, 60000));
    // Removes the setting so that it does not carry over into tests that run later in this
    // process.
    UserDefaults::standard().removeValue(QStringLiteral("addNewAssetToNewLayer"));
    EXPECT_EQ(first.document->countOfAssets(), 0);
    EXPECT_EQ(first.document->currentWorkspace()->countOfLayers(), 0);
}

// Follows one row through its whole life: importing, finished, showing a job whose progress is set
// by hand, reused for another asset, and renamed with and without success.
TEST(AssetLibrary, RowsFollowAnImportAndRenameTheirOwnDocumentsAsset)
{
    installScripting();
    LibraryFixture other;
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    // Lets the test move time by hand, so the progress timer's interval can be checked to the
    // tenth of a second without waiting.
    FakeClock clock;
    // The row is read as the asset arrives, its job just begun.
    QString importing;
    bool timed = false;
    int narrow = 0;
    QObject::connect(f.document.get(), &Document::assetsChanged, f.library, [&] {
        const auto asset = f.document->objectInAssetsAtIndex(0);
        // Records only while the asset still has its job, so later changes to the finished asset
        // cannot overwrite what was seen. The row may also be missing, in which case nothing is
        // recorded.
        if (AssetLibraryCellView* cell = asset && asset->operation() ? cellFor(*f.library, asset) : nullptr) {
            importing = cell->detailsTextField()->text();
            timed = cell->hasProgressTimer();
            narrow = cell->textField()->width();
        }
    });
    f.document->importItems({QUrl::fromLocalFile(AssetFixtures::path(AssetFixtures::names[0]))}, {});
    ASSERT_TRUE(waitUntil([&] { return settled(*f.document, 1); }, 60000));
    const auto asset = f.document->objectInAssetsAtIndex(0);
    EXPECT_EQ(importing, QBLLocalizedString("AssetLibraryCellView_importing"));
    EXPECT_TRUE(timed);
    AssetLibraryCellView* cell = cellFor(*f.library, asset);
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->hasProgressTimer());
    EXPECT_FALSE(cell->progressIndicator()->isVisible());
    // Once the progress bar is gone, the name takes over its space, so the field must be wider
    // than it was during the import.
    EXPECT_GT(cell->textField()->width(), narrow);
    const QString layout = QBLAudioChannelManager::manager().setForNumberOfChannels(2)->name();
    // The text joins the name of the two-channel layout, the rate soxi reports for the first file,
    // and the tone's 3 seconds.
    EXPECT_EQ(cell->detailsTextField()->text(), QStringLiteral("%1, %2 Hz, 0:03").arg(layout, AssetFixtures::rate));

    // A job whose progress the test sets: the bar follows every 0.5 s.
    struct Steady : ImportOperation {
        float progress() const override { return value; }
        std::atomic<float> value = 0.25f;
    };
    // Held in a local because the asset keeps only a weak reference to its job. It is never run:
    // the row just asks it for progress, and 0.25 shown as 250 means the bar counts in
    // thousandths.
    auto job = std::make_shared<Steady>();
    asset->setOperation(job);
    EXPECT_EQ(cell->progressIndicator()->value(), 250);
    job->value = 0.5f;
    // Progress has already moved to 0.5, but at 0.4 s the bar must still show 250. The further 0.1
    // s completes the interval and the bar reads 500.
    clock.advance(0.4);
    EXPECT_EQ(cell->progressIndicator()->value(), 250);
    clock.advance(0.1);
    EXPECT_EQ(cell->progressIndicator()->value(), 500);
    // Another asset meanwhile leaves no timer behind.
    const std::size_t before = clock.activeTimerCount();
    // The table may hand a row view to another asset at any time. Taking one without a job must
    // stop the timer, hence one active timer fewer, and returning to the asset whose job still
    // runs must start it again.
    cell->setAsset(other.addAsset("elsewhere", 1));
    EXPECT_FALSE(cell->hasProgressTimer());
    EXPECT_EQ(clock.activeTimerCount(), before - 1);
    cell->setAsset(asset);
    EXPECT_TRUE(cell->hasProgressTimer());
    asset->setOperation(nullptr);
    EXPECT_FALSE(cell->hasProgressTimer());

    // Renaming: exact names through the script, even with another
    // document in front; an unchanged name sends nothing.
    Alerts alerts;
    DocumentController::shared().bringToFront(other.document.get());
    // Each name must reach the model unchanged, so quotes, backslashes and line feeds have to
    // survive the script text. The last one would close the string and add a statement of its own
    // if it were pasted in raw.
    for (const QString& name : {QStringLiteral("a \"quoted\" name"), QStringLiteral("back\\slash\\"),
                                QStringLiteral("line\nfeed"), QStringLiteral("\" to \"x\"\ndelete every asset of document 1 --")}) {
        cell->textField()->setText(name);
        // Marks the text as typed by the user. Without the mark nameChanged sends nothing, as the
        // "untouched" case below relies on.
        cell->textField()->setModified(true);
        cell->nameChanged();
        EXPECT_EQ(asset->name(), name);
    }
    EXPECT_EQ(other.document->countOfAssets(), 1);
    EXPECT_EQ(other.document->objectInAssetsAtIndex(0)->name(), "elsewhere");
    // From here on scripts are recorded instead of run, so the asset's name can no longer change
    // and any rename that is sent can be counted.
    RecordedScripts scripts;
    cell->textField()->setText(asset->name());
    cell->textField()->setModified(true);
    cell->nameChanged();
    cell->textField()->setText("untouched");
    cell->nameChanged();
    EXPECT_TRUE(scripts.texts.isEmpty());
    // A failing rename alerts once and shows the model's name.
    scripts.error = "No.";
    // Kept for comparison: after the refused rename the field must return to this name and not
    // keep the rejected text.
    const QString name = asset->name();
    cell->textField()->setText("refused");
    cell->textField()->setModified(true);
    cell->nameChanged();
    EXPECT_EQ(scripts.texts.size(), 1);
    EXPECT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(cell->textField()->text(), name);
}

// Only assets of one sample rate can be dragged together. Besides the assets, the pasteboard
// carries a property list with that rate and the largest channel count among them.
TEST(AssetLibrary, DragsOutCarryTheCommonRateAndTheMostChannels)
{
    installScripting();
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    QVariantList sources;
    for (const QUrl& url : fixtureURLs())
        sources.append(url);
    f.document->importItems(sources, {});
    ASSERT_TRUE(waitUntil([&] { return settled(*f.document, AssetFixtures::names.size()); }, 60000));
    // Finds a fixture's row by its name, since the rows are sorted and need not follow the order
    // in which the files were made.
    const auto row = [&](qsizetype fixture) {
        for (qsizetype i = 0; i < f.library->displayedAssets().size(); ++i)
            if (f.library->displayedAssets()[i]->name() == AssetFixtures::names[fixture])
                return IndexSet::Index(i);
        return IndexSet::Index(-1);
    };
    const IndexSet::Index stereo44 = row(0), mono48 = row(1), mono44 = row(2);
    auto pasteboard = Pasteboard::withUniqueName();
    // 44.1 kHz with 48 kHz has no common rate, so the drag is refused and the pasteboard must be
    // left without items.
    EXPECT_FALSE(f.library->writeRowsToPasteboard(IndexSet{stereo44, mono48}, *pasteboard));
    EXPECT_EQ(pasteboard->itemCount(), 0);
    ASSERT_TRUE(f.library->writeRowsToPasteboard(IndexSet{stereo44, mono44}, *pasteboard));
    EXPECT_EQ(pasteboard->readObjects<Asset>().size(), 2u);
    QByteArray info;
    // The information may sit on any of the items, so each one is asked for the type.
    for (qsizetype i = 0; i < pasteboard->itemCount(); ++i)
        if (pasteboard->types(i).contains(AssetLibrary::assetsInfoType))
            info = pasteboard->dataForType(i, AssetLibrary::assetsInfoType);
    QTemporaryDir dir;
    QFile file(dir.filePath("info.plist"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(info);
    file.close();
    // Python's own property list reader checks the bytes independently of the program's code.
    // Printing the types as well shows the rate stored as a real number and the channel count, the
    // larger of 2 and 1, as an integer.
    EXPECT_EQ(runTool("python3", {"-c", "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                                        "print(type(d['sampleRate']).__name__, d['sampleRate'], "
                                        "type(d['maximumNumberOfChannels']).__name__, d['maximumNumberOfChannels'])",
                                  file.fileName()}),
              "float 44100.0 int 2");
}

TEST(AssetLibrary, AnAssetBeingMadeIsNotDragged)
{
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    // Has a channel with an edit but no sample rate, because addAsset sets none. The last refusal
    // below depends on that.
    const auto asset = f.addAsset("busy", 1);
    asset->setOperation(std::make_shared<ImportOperation>());
    auto pasteboard = Pasteboard::withUniqueName();
    EXPECT_FALSE(f.library->writeRowsToPasteboard(IndexSet(0), *pasteboard));
    // Nor one without a rate yet.
    asset->setOperation(nullptr);
    EXPECT_FALSE(f.library->writeRowsToPasteboard(IndexSet(0), *pasteboard));
    EXPECT_EQ(pasteboard->itemCount(), 0);
}

namespace {

// Whether some pixel of the rectangle is within `levels` of the colour.
bool holdsColor(const QImage& image, const QRect& rect, const QColor& color, int levels = 2)
{
    // Both ends are included because QRect's bottom and right are the last row and column inside
    // it. Each colour channel is compared separately and alpha is ignored: with two levels
    // allowed, 100 matches 102 but not 103.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) <= levels && std::abs(c.green() - color.green()) <= levels
                && std::abs(c.blue() - color.blue()) <= levels)
                return true;
        }
    return false;
}

}  // namespace

// Draws rows into images and looks for the expected colours, for the details text in both
// selection states, for the picture shown while dragging, and for the gradient behind the list.
TEST(AssetLibrary, PixelsOfTheDetailsAndTheGround)
{
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    const auto asset = f.addAsset("probe", 0);
    AssetLibraryCellView* cell = cellFor(*f.library, asset);
    ASSERT_TRUE(cell);
    const QRect details = cell->detailsTextField()->geometry();
    for (qint64 style : {0, 1}) {
        cell->setBackgroundStyle(style);
        QImage image(cell->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(style == 1 ? cell->palette().color(QPalette::Highlight) : QColor(Qt::white));
        // Draws only the child widgets, so the ground filled in above stays visible and the text
        // is blended with the colour chosen for this style.
        cell->render(&image, {}, {}, QWidget::DrawChildren);
        EXPECT_TRUE(holdsColor(image, details, AssetLibraryCellView::detailsColor(style, cell->palette()))) << style;
    }
    // The designed bluish grey, as dark as reads on the pane's darkest ground.
    const QColor unselected = AssetLibraryCellView::detailsColor(0, cell->palette());
    EXPECT_GT(unselected.blue(), unselected.red() + 10);
    // The first argument stands for the pane being in front and the second for its top end, as the
    // loop at the end shows, so this is the active pane's bottom. The ratio has to lie from 4.5 up
    // to but not including 5.5: readable, yet not simply black.
    EXPECT_GE(PaletteColors::contrastRatio(unselected, LibraryPaneView::gradientColor(true, false)), 4.5);
    EXPECT_LT(PaletteColors::contrastRatio(unselected, LibraryPaneView::gradientColor(true, false)), 5.5);
    // A drag shows the row without its button's 26 points, and a selected
    // row unselected (its light text has no selection ground there); the
    // row keeps its selected look.
    f.library->table()->selectRowIndexes(IndexSet(0), false);
    cell->setBackgroundStyle(1);
    const QPixmap dragged = f.library->table()->dragImageForRows(IndexSet(0));
    // Compared in device-independent units, so the result is the same on a high-resolution screen,
    // where the pixmap has more pixels than the row has points.
    EXPECT_EQ(dragged.deviceIndependentSize().width(), cell->width() - 26);
    QImage draggedOnWhite(dragged.size(), QImage::Format_ARGB32_Premultiplied);
    draggedOnWhite.setDevicePixelRatio(dragged.devicePixelRatio());
    draggedOnWhite.fill(Qt::white);
    // The painter is a temporary, destroyed at the end of the statement, so drawing has ended
    // before the image is read on the next line.
    QPainter(&draggedOnWhite).drawPixmap(0, 0, dragged);
    EXPECT_TRUE(holdsColor(draggedOnWhite, details, AssetLibraryCellView::detailsColor(0, cell->palette())));
    // On black, where the selected row's light details would show too.
    QImage draggedOnBlack(dragged.size(), QImage::Format_ARGB32_Premultiplied);
    draggedOnBlack.setDevicePixelRatio(dragged.devicePixelRatio());
    draggedOnBlack.fill(Qt::black);
    QPainter(&draggedOnBlack).drawPixmap(0, 0, dragged);
    EXPECT_FALSE(holdsColor(draggedOnBlack, details, AssetLibraryCellView::detailsColor(1, cell->palette())));
    // Grabs the row itself after the drag picture was made: switching it to the unselected look
    // for the picture must not last.
    EXPECT_TRUE(holdsColor(cell->grab().toImage(), details, AssetLibraryCellView::detailsColor(1, cell->palette())));

    // The pane's ground: darker at the bottom, bluish while in front.
    LibraryPaneView ground;
    // One hundred points high, so y = 0 and y = 99 sampled below are exactly the two ends of the
    // gradient.
    ground.resize(40, 100);
    for (bool active : {false, true}) {
        if (active) {
            ground.show();
            QApplication::setActiveWindow(&ground);
            // Not every platform lets a test window become active. If it does not within two
            // seconds, the colours of the active state are skipped and not reported as failures.
            if (!waitUntil([&] { return ground.isActiveWindow(); }, 2000))
                break;
        }
        const QImage image = ground.grab().toImage();
        EXPECT_TRUE(holdsColor(image, QRect(20, 99, 1, 1), LibraryPaneView::gradientColor(active, false).toRgb())) << active;
        EXPECT_TRUE(holdsColor(image, QRect(20, 0, 1, 1), LibraryPaneView::gradientColor(active, true).toRgb())) << active;
    }
}

// Checks first when the icon is enabled, which follows from the asset's channels and job, and then
// how the enabled and disabled icons are drawn.
TEST(AssetLibrary, TheRowIconIsLitOnlyForAnAssetThatPlays)
{
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    const auto ready = f.addAsset("ready", 2);
    const auto failed = f.addAsset("broken", 0);
    AssetLibraryCellView* cell = cellFor(*f.library, ready);
    AssetLibraryCellView* failedCell = cellFor(*f.library, failed);
    ASSERT_TRUE(cell && failedCell && cell->imageView());
    EXPECT_TRUE(cell->imageView()->isEnabled());
    EXPECT_FALSE(failedCell->imageView()->isEnabled());
    // The asset holds its job weakly.
    const auto job = std::make_shared<ImportOperation>();
    ready->setOperation(job);
    EXPECT_FALSE(cell->imageView()->isEnabled()) << "being made";
    // Taking the job away lights the icon again on the same row view, so the row follows the asset
    // without being built anew.
    ready->setOperation(nullptr);
    EXPECT_TRUE(cell->imageView()->isEnabled());

    // The name and the details stand right of the icon.
    const QRect icon = cell->imageView()->geometry();
    EXPECT_GT(cell->textField()->x(), icon.right());
    EXPECT_GT(cell->detailsTextField()->x(), icon.right());

    // Lit, the icon is drawn in the row's text colour (on a selected row,
    // the selection's); faint when it is not.
    for (qint64 style : {0, 1}) {
        cell->setBackgroundStyle(style);
        const QColor ground = style == 1 ? cell->palette().color(QPalette::Highlight) : QColor(Qt::white);
        const QColor ink = cell->palette().color(style == 1 ? QPalette::HighlightedText : QPalette::Text).toRgb();
        for (bool enabled : {true, false}) {
            // Set directly on the view, so that drawing is tested apart from the asset's state.
            // When disabled, no pixel of the icon may come within two levels of the full text
            // colour.
            cell->imageView()->setEnabled(enabled);
            QImage image(cell->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(ground);
            cell->render(&image, {}, {}, QWidget::DrawChildren);
            EXPECT_EQ(holdsColor(image, icon, ink), enabled) << style << enabled;
        }
    }
}

// Imports end on their jobs' threads while the list is filtered, sorted and
// a row renamed: the thread sanitizer's case.
TEST(AssetLibrary, ImportsFinishWhileTheListChanges)
{
    installScripting();
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    // Needs no import, so it can be renamed from the first step. With the four files it makes the
    // five assets that the wait looks for.
    const auto renamed = f.addAsset("renamed", 1);
    QVariantList sources;
    for (qsizetype i = 0; i < 4; ++i)
        sources.append(QUrl::fromLocalFile(AssetFixtures::path(AssetFixtures::names[i])));
    f.document->importItems(sources, {});
    const QStringList filters{"all", "inProgress", "available", "failed"};
    const QStringList keys{"name", "length", "sampleRate", "countOfChannels"};
    int step = 0;
    // The condition does the work: every poll applies a filter and a sort and tries a rename, so
    // the changes keep overlapping with the imports until they have finished.
    ASSERT_TRUE(waitUntil([&] {
        f.library->setFilterPredicate(filters[step % 4]);
        // The key changes once every four polls while the filter changes at each, so 16 polls go
        // through every pair. Step 5, for instance, uses "inProgress" with "length".
        f.library->setSortKey(keys[(step / 4) % 4]);
        // Null whenever the current filter hides the asset, as "inProgress" does; that poll then
        // skips the rename.
        if (AssetLibraryCellView* cell = cellFor(*f.library, renamed)) {
            cell->textField()->setText(QStringLiteral("renamed %1").arg(step));
            cell->textField()->setModified(true);
            cell->nameChanged();
        }
        ++step;
        return settled(*f.document, 5);
    }, 60000));
    // The wait can end on any filter, so the full list is asked for before counting. The number at
    // the end of the name depends on timing too, so only its beginning is compared.
    f.library->setFilterPredicate("all");
    EXPECT_EQ(f.library->displayedAssets().size(), 5);
    EXPECT_TRUE(renamed->name().startsWith("renamed"));
}

TEST(AssetLibrary, HidingClosesOnlyThePopoverOfItsOwnRows)
{
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    const auto asset = f.addAsset("row", 1);
    AssetLibraryCellView* cell = cellFor(*f.library, asset);
    ASSERT_TRUE(cell);
    Popover* popover = f.window->popover();
    // Stands for an opener that does not belong to the library's rows, such as another part of the
    // window.
    struct Other : PopoverDelegate {
        void popoverWillClose(Popover&) override {}
    } other;
    // Opens the same popover first for the row and then for the stranger. Switching to the effect
    // library must close it in the first round and leave it open in the second.
    for (PopoverDelegate* opener : {static_cast<PopoverDelegate*>(cell), static_cast<PopoverDelegate*>(&other)}) {
        // The previous round ended on the effect library, so the asset library must be showing
        // again before its hiding can be tested.
        f.pane->setCurrentLibraryIdentifier("asset");
        PopoverRequest request;
        request.popover = popover;
        request.opener = opener;
        request.className = QStringLiteral("LabelLibraryDisplayOptionsPopoverContent");
        request.view = cell;
        request.edge = Popover::RightEdge;
        ASSERT_TRUE(togglePopover(request));
        ASSERT_TRUE(popover->isShown());
        f.pane->setCurrentLibraryIdentifier("effect");
        EXPECT_EQ(popover->isShown(), opener == &other);
        // Leaves the popover closed whichever way the round went, so that the next toggle opens
        // it.
        popover->close();
    }
}

TEST(AssetLibrary, RowsOpenTheAssetOrItsFailureInThePopover)
{
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    const auto good = f.addAsset("good", 2);
    const auto failed = f.addAsset("failed", 0);
    Popover* popover = f.window->popover();
    AssetLibraryCellView* cell = cellFor(*f.library, good);
    ASSERT_TRUE(cell);
    cell->openPopover();
    ASSERT_TRUE(popover->isShown());
    // The cast gives null for any other kind of content, so the assertion after it also checks
    // that a playable asset opens the inspector and not the failure view.
    auto* inspector = dynamic_cast<AssetPopoverContent*>(popover->contentViewController().get());
    ASSERT_TRUE(inspector);
    EXPECT_EQ(inspector->asset(), good);
    // The button toggles; closing lets go of the asset.
    cell->openPopover();
    EXPECT_FALSE(popover->isShown());
    EXPECT_FALSE(inspector->asset());

    AssetLibraryCellView* failedCell = cellFor(*f.library, failed);
    ASSERT_TRUE(failedCell);
    // The same call on an asset without channels leads to different content, the one that explains
    // the failure.
    failedCell->openPopover();
    ASSERT_TRUE(popover->isShown());
    auto* failure = dynamic_cast<AssetErrorPopoverContent*>(popover->contentViewController().get());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->asset(), failed);
    popover->close();
}

// The preview on the null device, opened from the row as a user does and
// timed by the interface's own clock: Play turns to Stop, and back to Play
// when the preview reaches the end and when the user stops it.
TEST(AssetLibrary, ThePreviewButtonFollowsThePlayback)
{
    // Comes before anything that might open an output, so the test plays no sound and does not
    // depend on the machine's hardware.
    useNullDevicesOnly();
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration config;
    // Another rate than the file's: the preview converts, as it mostly does.
    config.sampleRate = 48000;
    config.bufferFrames = 256;
    ASSERT_EQ(AudioHardware::configureNullDevice(device, config), 0);
    // Changing the configuration sends device events. They are waited for here so that they do not
    // arrive in the middle of the preview.
    ASSERT_TRUE(settleDeviceEvents(device));
    QString uid;
    ASSERT_EQ(AudioHardware::uid(device, uid), 0);
    UserDefaults::standard().setValue("outputDeviceUID", uid);
    // Runs on every way out, including a failed assertion, so later tests do not inherit the null
    // device as their output.
    const auto restore = qScopeGuard([] { UserDefaults::standard().removeValue("outputDeviceUID"); });
    ASSERT_TRUE(std::make_shared<ImportOperation>());
    QTemporaryDir dir;
    const QString file = dir.filePath("Tone.wav");
    // Passes a QString and compares the result with 0, so this is not the helper above, which
    // takes a plain C string and returns the output. The tone lasts 0.3 s to keep the wait for its
    // end short.
    ASSERT_EQ(runTool(QStandardPaths::findExecutable("sox"),
                      {"-R", "-n", "-b", "16", "-r", "44100", "-c", "2", file, "synth", "0.3", "sine", "440"}),
              0);
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    f.document->importItems({QUrl::fromLocalFile(file)}, {});
    ASSERT_TRUE(waitUntil([&] { return f.document->countOfAssets() == 1 && !f.document->objectInAssetsAtIndex(0)->operation(); },
                          60000));
    const auto asset = f.document->objectInAssetsAtIndex(0);
    AssetLibraryCellView* cell = cellFor(*f.library, asset);
    ASSERT_TRUE(cell);
    cell->openPopover();
    Popover* popover = f.window->popover();
    ASSERT_TRUE(popover->isShown());
    auto* preview = dynamic_cast<AssetPopoverContent*>(popover->contentViewController().get());
    ASSERT_TRUE(preview);
    QPushButton* button = preview->playStopButton();
    ASSERT_TRUE(button->isEnabled());
    const QString play = QBLLocalizedString("AssetPopoverContent_play");
    const QString stop = QBLLocalizedString("AssetPopoverContent_stop");
    EXPECT_EQ(button->text(), play);

    // To the end.
    button->click();
    // The label must change within the click itself, so it is checked without waiting.
    EXPECT_EQ(button->text(), stop);
    ASSERT_TRUE(waitUntil([&] { return !preview->isPlaying(); }, 20000));
    // Waited for separately, because playback can already be over while the label still waits for
    // the interface to notice.
    EXPECT_TRUE(waitUntil([&] { return button->text() == play; }, 20000)) << button->text().toStdString();

    // Stopped by the user.
    button->click();
    EXPECT_EQ(button->text(), stop);
    // Makes sure that playback has really moved past 0.01 s, so the next click stops a running
    // preview and not one that has yet to start.
    ASSERT_TRUE(waitUntil([&] { return preview->conductor()->location() > 0.01; }));
    button->click();
    // Unlike reaching the end, a stop by the user takes effect at once: both the state and the
    // label are checked straight after the click.
    EXPECT_FALSE(preview->isPlaying());
    EXPECT_EQ(button->text(), play);
    popover->close();
}
