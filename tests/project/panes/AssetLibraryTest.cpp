#include "tests/project/window/WindowTestSupport.h"

#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/DragBridge.h"
#include "project/document/Arrangement.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/DocumentController.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/jobs/ImportOperation.h"
#include "project/panes/AssetLibrary.h"
#include "project/panes/AssetLibraryCellView.h"
#include "project/panes/LibraryPane.h"
#include "project/shell/ApplicationScripting.h"
#include "project/window/SourcesArea.h"
#include "project/window/TabBar.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TestProcess.h"
#include "tests/support/UiTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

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
        names = {QStringLiteral("quote\" stereo.wav"), QStringLiteral("back\\slash mono.wav"),
                 QStringLiteral("trailing.wav\\"), QStringLiteral("line\nfeed.wav"),
                 QStringLiteral("\"; delete every asset of document 1 --")};
        for (qsizetype i = 0; i < names.size(); ++i) {
            const bool stereo = i % 2 == 0;
            runTool("sox", {"-R", "-n", "-b", "16", "-r", stereo ? "44100" : "48000", "-c", stereo ? "2" : "1",
                            "-t", "wav", dir->filePath(names[i]), "synth", "3", "sine", "440"});
        }
        rate = runTool("soxi", {"-r", dir->filePath(names[0])});
        // A longer file, so an import is seen running.
        runTool("sox", {"-R", "-n", "-b", "24", "-r", "44100", "-c", "2", dir->filePath("long.wav"), "synth", "600",
                        "pinknoise"});
    }
    void TearDown() override { dir.reset(); }
    static QString path(const QString& name) { return dir->filePath(name); }
    static inline std::unique_ptr<QTemporaryDir> dir;
    static inline QStringList names;
    static inline QString rate;  // soxi -r of the first file
};
[[maybe_unused]] auto* const assetFixtures = ::testing::AddGlobalTestEnvironment(new AssetFixtures);

bool settled(const Document& document, qsizetype count)
{
    if (document.countOfAssets() != count)
        return false;
    for (const auto& asset : document.assets())
        if (asset->operation())
            return false;
    return true;
}

void installScripting()
{
    // The imports run as jobs the jobs library registers when it loads.
    [[maybe_unused]] static const bool jobs = bool(std::make_shared<ImportOperation>());
    ApplicationScripting::install([] { return std::static_pointer_cast<DocumentBase>(Document::document()); }, nullptr,
                                  nullptr);
}

// Scripts recorded, each answered with `error`.
struct RecordedScripts {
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

struct Alerts : AlertPresenter {
    Alerts() { AlertPresenter::setShared(this); }
    ~Alerts() override { AlertPresenter::setShared(nullptr); }
    void present(const Alert& alert, QWidget*, std::function<void(int)> completion) override
    {
        shown.append(alert);
        completion(answer);
    }
    QList<Alert> shown;
    int answer = NSAlertFirstButtonReturn;
};

struct LibraryFixture : WindowFixture {
    LibraryFixture()
    {
        pane = dynamic_cast<LibraryPane*>(window->sourcesArea()->libraryPane());
        library = pane ? dynamic_cast<AssetLibrary*>(pane->libraryForIdentifier("asset")) : nullptr;
    }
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

TEST(LibraryPane, LayoutsShowOneLibraryAndTabClicksMarkTheDocument)
{
    {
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
    pane.tabBarSelectionDidChange();
    EXPECT_TRUE(shows(pane, "asset"));
    EXPECT_TRUE(f.document->isDocumentEdited());

    pane.setLayout({{"libraryPane", "shape"}});
    EXPECT_TRUE(shows(pane, "shape"));
    pane.setLayout({{"libraryPaneHeight", 300}});
    pane.setLayout({{"libraryPane", 3}});
    EXPECT_TRUE(shows(pane, "shape"));
    pane.setLayout({{"libraryPane", "nothing"}});
    EXPECT_TRUE(shows(pane, QString()));
    EXPECT_EQ(pane.layout().value("libraryPane").toString(), "nothing");

    // Any change of the assets brings the asset library back.
    const auto asset = f.addAsset("A", 1);
    EXPECT_TRUE(shows(pane, "asset"));
    pane.setCurrentLibraryIdentifier("label");
    asset->setSelected(true);
    EXPECT_TRUE(shows(pane, "asset"));

    // The same area sends nothing; another detaches the old document first.
    SourcesArea* area = pane.sourcesArea();
    const std::size_t observing = f.library->observationCount();
    EXPECT_GT(observing, 0u);
    pane.setSourcesArea(area);
    EXPECT_EQ(f.library->observationCount(), observing);
    pane.setSourcesArea(nullptr);
    EXPECT_EQ(f.library->observationCount(), 0u);
    EXPECT_TRUE(f.library->displayedAssets().isEmpty());
    f.addAsset("B", 1);
    EXPECT_TRUE(f.library->displayedAssets().isEmpty());
    pane.setSourcesArea(area);
    EXPECT_EQ(f.shownNames(), QStringList({"A", "B"}));
}

TEST(AssetLibrary, NamesSortNaturallyAndSearchWordsFilter)
{
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    f.addAsset("Take 10", 2, 3);
    f.addAsset("take 2", 1, 5);
    f.addAsset("Café Noir", 2, 1);
    const auto failed = f.addAsset("broken", 0);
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
    for (const auto& [filter, names] : filters) {
        f.library->setFilterPredicate(filter);
        EXPECT_EQ(f.library->filterPopup()->currentData().toString(), filter);
        EXPECT_LE(f.library->filterPopup()->width(), AssetLibrary::MaximumFilterPopupWidth);
        EXPECT_EQ(f.shownNames(), names) << filter;
    }

    f.library->setSortKey("length");
    EXPECT_EQ(f.shownNames(), QStringList({"broken", "Café Noir", "Take 10", "take 2"}));
    // The same key again leaves the rows as they stand.
    const auto rows = f.library->displayedAssets();
    f.library->setSortKey("length");
    EXPECT_EQ(f.library->displayedAssets(), rows);
    // Equal keys keep the document's order.
    f.library->setSortKey("countOfChannels");
    EXPECT_EQ(f.shownNames(), QStringList({"broken", "take 2", "Take 10", "Café Noir"}));
    f.library->setSortKey("name");

    // Selection both ways.
    failed->setSelected(true);
    EXPECT_EQ(f.library->table()->selectedRowIndexes(), IndexSet(0));
    f.library->table()->selectRowIndexes(IndexSet{1, 2}, false);
    EXPECT_FALSE(failed->isSelected());
    EXPECT_TRUE(f.library->displayedAssets()[1]->isSelected());
    EXPECT_TRUE(f.library->displayedAssets()[2]->isSelected());
    EXPECT_EQ(f.library->table()->selectedRowIndexes(), (IndexSet{1, 2}));
}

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

    alerts.answer = NSAlertSecondButtonReturn;
    f.library->performAction("delete:", {});
    EXPECT_EQ(alerts.shown.size(), 1);
    EXPECT_TRUE(scripts.texts.isEmpty());

    alerts.answer = NSAlertFirstButtonReturn;
    f.library->performAction("delete:", {});
    ASSERT_EQ(scripts.texts.size(), 1);
    EXPECT_EQ(scripts.texts[0], QStringLiteral("delete asset 4 of %1\ndelete asset 3 of %1\ndelete asset 1 of %1\n").arg(reference));
    EXPECT_EQ(alerts.shown.size(), 2);

    // A failing script alerts once more, with its error.
    scripts.error = "The asset cannot be deleted.";
    f.library->performAction("delete:", {});
    ASSERT_EQ(alerts.shown.size(), 4);
    EXPECT_EQ(alerts.shown[3].messageText, scripts.error);

    f.library->table()->deselectAll();
    EXPECT_FALSE(f.library->validateAction("delete:", {}).enabled);
}

TEST(AssetLibrary, ArrangementsDroppedBecomeAssetsFromZero)
{
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    auto layer = Layer::layer();
    layer->setName("Vocals");
    f.document->currentWorkspace()->insertLayers({layer}, IndexSet(0));
    f.document->currentWorkspace()->setCurrentLayer(layer);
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

    auto pasteboard = Pasteboard::withUniqueName();
    ASSERT_TRUE(pasteboard->writeObjects(std::vector<std::shared_ptr<Arrangement>>{arrangement}));
    DropInfo info{pasteboard, nullptr, DragOperation::Every, {}};
    ASSERT_EQ(f.library->validateDrop(info), DragOperation::Copy);
    ASSERT_TRUE(f.library->acceptDrop(info));
    ASSERT_EQ(f.document->countOfAssets(), 2);
    const auto asset = f.document->objectInAssetsAtIndex(0);
    EXPECT_EQ(asset->name(), QStringLiteral("Vocals Clip"));
    ASSERT_EQ(asset->countOfChannels(), 3);
    EXPECT_EQ(asset->objectInChannelsAtIndex(0)->countOfEdits(), 1);
    EXPECT_EQ(asset->objectInChannelsAtIndex(1)->countOfEdits(), 0);
    EXPECT_EQ(asset->objectInChannelsAtIndex(0)->edits()[0]->location(), 0.0);
    EXPECT_EQ(asset->objectInChannelsAtIndex(2)->edits()[0]->location(), 1.0);
    EXPECT_TRUE(asset->details().value("date").toDateTime().isValid());
    EXPECT_TRUE(f.shownNames().contains("Vocals Clip"));

    // Nothing a drop can carry else is taken.
    auto empty = Pasteboard::withUniqueName();
    empty->addItem({{"public.utf8-plain-text", "file:///etc/passwd"}});
    DropInfo refused{empty, nullptr, DragOperation::Every, {}};
    EXPECT_EQ(f.library->validateDrop(refused), DragOperation::None);
}
