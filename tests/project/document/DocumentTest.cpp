/*
 * Tests a document from its defaults to its packages on disk, using real files, a real event loop
 * and, in one case, a second process. Most tests build a model through the fixture, save it with a
 * helper that pumps the main loop until the completion arrives, then read the package into a
 * second document and compare property maps. Saves complete asynchronously, so a result counts
 * once the callback has run. Entry file names and inodes tell whether a save kept a workspace's
 * file or wrote a new one. The document controller, the default layout folder and the process
 * environment are shared between tests, so tests that change them put them back or clear leftovers
 * first.
 */
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/UndoManager.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/document/Asset.h"
#include "project/document/Automation.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/ModelPasteboard.h"
#include "project/document/Workspace.h"

#include "DocumentTestSupport.h"

#include "platform/foundation/FileManager.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QPoint>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX has no header that must declare this array, so the program does it itself. The child
// process started further down gets a copy of it with two entries added.
extern char** environ;

namespace {

using DocumentTest::endTurn;
using SaveOperation = DocumentBase::SaveOperation;

// Metadata and the include flag are set so that the asset's property map holds a nested map and a
// true flag, not just a name, when a round trip is compared.
std::shared_ptr<Asset> makeAsset(const QString& name)
{
    auto asset = Asset::asset();
    asset->setName(name);
    asset->setMetadata({{QStringLiteral("artist"), QStringLiteral("someone")}});
    asset->setIncludeMetadata(true);
    return asset;
}

// Runs the main loop until `done` or the saves have ended and nothing is left to deliver.
void pumpUntil(const std::function<bool()>& done)
{
    // By the clock: a count of turns runs out early on a busy machine,
    // where a turn with nothing to deliver returns at once.
    QElapsedTimer clock;
    // After 60000 ms this returns even though the condition still fails, and it reports nothing.
    // Callers therefore check their own flag afterwards.
    clock.start();
    while (!done() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Saves and waits for the completion; the error when there was one.
std::optional<PlatformError> save(Document& document, const QString& path, SaveOperation op = SaveOperation::Save)
{
    bool finished = false;
    std::optional<PlatformError> result;
    // A refused save may call back before this returns, an accepted one later from the event loop.
    // Both set the same flag, so the pump below returns at once in the first case.
    document.saveToURL(QUrl::fromLocalFile(path), op, [&](const PlatformError* error) {
        finished = true;
        if (error)
            result = *error;
    });
    pumpUntil([&] { return finished; });
    // An empty result means success, so callers write ASSERT_FALSE(save(...)). A save that never
    // called back would also leave the result empty, and this check is what makes that case fail.
    EXPECT_TRUE(finished);
    return result;
}

// The current layer count is used as the insertion index, which appends: 0 in an empty workspace,
// 1 after the first. Tests rely on this when they address layers by index in the order they were
// added.
LayerPtr addLayer(Workspace& workspace, const QString& name)
{
    auto layer = DocumentTest::makeLayer(2, name);
    workspace.insertLayers({layer}, IndexSet(workspace.countOfLayers()));
    return layer;
}

// Base of the tests through the aliases below. Each test gets a fresh document that is also
// registered with the shared controller, so lookups that go through the open documents can find
// it.
struct Fixture : ::testing::Test {
    DocumentPtr document;
    void SetUp() override
    {
        document = Document::document();
        DocumentController::shared().addDocument(document);
    }
    void TearDown() override
    {
        // Closing takes the document out of the shared controller, which outlives the test. Some
        // tests close the document themselves, so a second close has to be harmless.
        document->close();
    }
    // Dereferences without a check, so it must not be called while the document has no workspace.
    // The reference stays with the workspace that was current at the time and does not follow a
    // later switch.
    Workspace& current() { return *document->currentWorkspace(); }
    // Adds workspaces so the document holds `names` in order, the first current.
    void useWorkspaces(const QStringList& names)
    {
        // Expects exactly one workspace to be present, which is renamed rather than replaced.
        // Tests that call this in a loop cut the list back to one workspace at the end of each
        // round.
        document->objectInWorkspacesAtIndex(0)->setName(names.value(0));
        for (qsizetype i = 1; i < names.size(); ++i) {
            auto w = Workspace::workspace();
            w->setName(names[i]);
            // With names A, B, C the inserts go to 1 and then 2, each equal to the current count,
            // so every insert appends and the current workspace stays at index 0.
            document->insertWorkspaces({w}, IndexSet(i));
        }
    }
    QStringList names() const
    {
        QStringList list;
        for (const auto& w : document->workspaces())
            list.append(w->name());
        return list;
    }
};

}  // namespace

// ---- lifecycle and settings

using DocumentLifecycle = Fixture;

// Pins the values a document has when neither a saved layout nor a package has set them. Other
// tests build on them, such as time format 15 in the menu test.
TEST_F(DocumentLifecycle, NewDocumentDefaults)
{
    EXPECT_EQ(document->countOfWorkspaces(), 1);
    EXPECT_EQ(current().name(), "Workspace");
    EXPECT_EQ(document->timeFormat(), 15u);
    EXPECT_EQ(document->depthFormat(), 10u);
    EXPECT_EQ(document->volume(), 1.0f);
    EXPECT_EQ(document->varispeed(), 0.0f);
    EXPECT_FALSE(document->playbackWithPreRoll());
    EXPECT_FALSE(document->playbackWithPostRoll());
    EXPECT_EQ(document->interestingLocationIdentifiers(),
              (QSet<QString>{"marker", "region", "slice", "track"}));
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(document->undoManager(), current().undoManager());
    EXPECT_EQ(document->savedWindowLayout(), (QVariantMap{{"workspacesAreaExpanded", true}}));
    // The key is absent from the map until it is set, rather than stored as an empty value.
    // Reading a map without it must therefore clear it, which the round trip test checks.
    EXPECT_FALSE(document->properties().contains("playbackInstructionsKey"));
    EXPECT_TRUE(document->stream());
    EXPECT_TRUE(document->pasteboard());
}

// Saved layouts act as defaults for documents created later. The first half shows that values
// carry over, the second that a damaged layout falls back value by value instead of being rejected
// as a whole.
TEST_F(DocumentLifecycle, DefaultLayoutFilesAndValuesOfTheWrongType)
{
    document->setTimeFormat(3);
    document->setVolume(0.5f);
    document->saveLayout();
    const QString folder = Document::defaultLayoutFolder();
    ASSERT_TRUE(QFile::exists(folder + "/Document.plist"));
    ASSERT_TRUE(QFile::exists(folder + "/Window.plist"));
    ASSERT_TRUE(QFile::exists(folder + "/Workspace.plist"));
    {
        auto fromLayout = Document::document();
        EXPECT_EQ(fromLayout->timeFormat(), 3u);
        EXPECT_EQ(fromLayout->volume(), 0.5f);
        // Taking over values from the layout must not count as a change, or each new document
        // would ask to be saved before anything was done to it.
        EXPECT_FALSE(fromLayout->isDocumentEdited());
        fromLayout->close();
    }
    // Without identifiers the set starts empty; values of the wrong type are ignored.
    KeyedArchive::archiveFile(QVariantMap{{"timeFormat", "seven"}, {"volume", QVariantList{}}, {"depthFormat", qint64(4)},
                                          {"playbackWithPreRoll", "yes"}},
                              folder + "/Document.plist");
    // Of the four values just written only the depth format has a usable type, so it becomes 4.
    // The text for the time format, the list for the volume and the text for the pre-roll flag
    // leave 15, 1.0 and false.
    auto odd = Document::document();
    EXPECT_EQ(odd->timeFormat(), 15u);
    EXPECT_EQ(odd->depthFormat(), 4u);
    EXPECT_EQ(odd->volume(), 1.0f);
    EXPECT_FALSE(odd->playbackWithPreRoll());
    EXPECT_TRUE(odd->interestingLocationIdentifiers().isEmpty());
    odd->close();
    // The folder is shared by later documents in this process. Left behind, it would give them
    // depth format 4 and an empty identifier set, and the test of the defaults would depend on the
    // order of tests.
    QDir(folder).removeRecursively();
}

TEST_F(DocumentLifecycle, SettersMarkEditedOnlyWhenTheValueChanges)
{
    struct Case {
        const char* name;
        std::function<void(Document&)> set;
    };
    // Each value differs from the default, so the first call is a real change. The three text
    // cases build their string at run time, so a setter that compared string storage instead of
    // content would be caught.
    const Case cases[] = {
        {"timeFormat", [](Document& d) { d.setTimeFormat(7); }},
        {"depthFormat", [](Document& d) { d.setDepthFormat(2); }},
        {"varispeed", [](Document& d) { d.setVarispeed(-100); }},
        {"volume", [](Document& d) { d.setVolume(0.25f); }},
        {"preRoll", [](Document& d) { d.setPlaybackWithPreRoll(true); }},
        // Equal text in another string object is no change.
        {"jump", [](Document& d) { d.setPlaybackOnStopJumpToIdentifier(QString("start") + "OfSelection"); }},
        {"midi", [](Document& d) { d.setMidiPlaybackInstructionsKey(QStringList{"pit", "ched"}.join("")); }},
        {"instructions", [](Document& d) { d.setPlaybackInstructionsKey(QString::fromUtf8("loopContent")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(*document);
        EXPECT_TRUE(document->isDocumentEdited());
        // Clearing between two identical calls separates them: the flag seen after the second call
        // can come only from that call.
        document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
        c.set(*document);
        EXPECT_FALSE(document->isDocumentEdited());
    }
    // Non-finite values are refused: nothing changes, nothing is marked.
    for (const float wild : {std::nanf(""), INFINITY}) {
        // The document still holds the last values from the table, varispeed -100 and volume 0.25,
        // and these must survive both NaN and infinity. NaN compares unequal even to itself, so a
        // plain check for a changed value would let it through.
        document->setVarispeed(wild);
        document->setVolume(wild);
        EXPECT_FALSE(document->isDocumentEdited());
        EXPECT_EQ(document->varispeed(), -100.0f);
        EXPECT_EQ(document->volume(), 0.25f);
    }
}

TEST_F(DocumentLifecycle, InstructionsKeyTurnsRollsOff)
{
    struct Case {
        QString key;
        bool preAfter, postAfter;
    };
    // The last two columns give the rolls expected after the key is set while both are on. For
    // example, "loopSelection" keeps pre-roll and drops post-roll, and a null key drops both.
    const Case cases[] = {{"loopContent", false, false},
                          {"skipSelection", false, false},
                          {QString(), false, false},
                          {"startAtSelectionStart", true, false},
                          {"loopSelection", true, false},
                          {"startAtSelectionEnd", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        // The neutral key comes first so that the key under test is always a change, since setting
        // an equal key does nothing. The rolls are switched on after it, because setting a key can
        // switch them off.
        document->setPlaybackInstructionsKey("other");
        document->setPlaybackWithPreRoll(true);
        document->setPlaybackWithPostRoll(true);
        document->setPlaybackInstructionsKey(c.key);
        EXPECT_EQ(document->playbackWithPreRoll(), c.preAfter);
        EXPECT_EQ(document->playbackWithPostRoll(), c.postAfter);
    }
}

TEST_F(DocumentLifecycle, PropertiesRoundTripAndRollsSurviveTheKeyReset)
{
    // This key leaves both rolls on, as the table in the test above shows. The saved map therefore
    // holds the key together with two true flags, and reading it back must end with all three.
    document->setPlaybackInstructionsKey("startAtSelectionEnd");
    document->setPlaybackWithPreRoll(true);
    document->setPlaybackWithPostRoll(true);
    document->setMidiPlaybackInstructionsKey("slices");
    document->setVarispeed(12.5f);
    document->addInterestingLocationIdentifiersObject("cue");
    const QVariantMap saved = document->properties();
    auto other = Document::document();
    other->setProperties(saved);
    // Comparing the whole maps also covers the varispeed and the added "cue" identifier, which
    // have no checks of their own here.
    EXPECT_EQ(other->properties(), saved);
    EXPECT_TRUE(other->playbackWithPreRoll());
    EXPECT_TRUE(other->playbackWithPostRoll());
    // Keys only written when set are cleared by a dictionary without them.
    other->setProperties({});
    EXPECT_TRUE(other->playbackInstructionsKey().isNull());
    EXPECT_TRUE(other->midiPlaybackInstructionsKey().isNull());
    EXPECT_FALSE(other->playbackWithPreRoll());
    other->close();
}

// Follows the edited flag as a count relative to the last clean point rather than a plain flag.
// Undo back to that point makes the document clean, redo makes it edited, and a save moves the
// point.
TEST_F(DocumentLifecycle, ChangesCountThroughUndoAndRedo)
{
    auto layer = addLayer(current(), "Bass");
    endTurn();
    EXPECT_TRUE(document->isDocumentEdited());
    // Makes the state with the layer already inserted the clean point, so a single undo of the
    // rename returns to it and not to the empty workspace.
    document->updateChangeCount(DocumentBase::ChangeKind::Cleared);

    layer->setName("Drums");
    endTurn();
    EXPECT_TRUE(document->isDocumentEdited());
    document->undoManager()->undo();
    EXPECT_FALSE(document->isDocumentEdited());
    document->undoManager()->redo();
    EXPECT_TRUE(document->isDocumentEdited());
    document->undoManager()->undo();
    EXPECT_FALSE(document->isDocumentEdited());

    // A save at a state, then undo past it: edited again.
    layer->setName("Keys");
    endTurn();
    QTemporaryDir dir;
    ASSERT_FALSE(save(*document, dir.path() + "/Doc.sonavel"));
    EXPECT_FALSE(document->isDocumentEdited());
    // The save made "Keys" the clean state, so undoing the rename moves away from what is on disk
    // and counts as an edit, although it goes backwards.
    document->undoManager()->undo();
    EXPECT_TRUE(document->isDocumentEdited());
    document->undoManager()->redo();
    EXPECT_FALSE(document->isDocumentEdited());

    // The undo manager follows the current workspace; the old one's steps no longer count.
    UndoManager* first = document->undoManager();
    auto second = Workspace::workspace();
    document->insertWorkspaces({second}, IndexSet(1));
    document->setCurrentWorkspace(second);
    EXPECT_EQ(document->undoManager(), second->undoManager());
    // Clears whatever the insertion and the switch counted, so that a flag set by the next undo
    // could come only from the old workspace's manager.
    document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    // This undo does change the first workspace, but its manager is no longer the document's, so
    // the edited flag must stay as it is.
    first->undo();
    EXPECT_FALSE(document->isDocumentEdited());
    addLayer(*second, "Other");
    endTurn();
    EXPECT_TRUE(document->isDocumentEdited());
    second->undoManager()->undo();
    EXPECT_FALSE(document->isDocumentEdited());
}

TEST_F(DocumentLifecycle, MenuValidation)
{
    auto layer = addLayer(current(), "A");
    endTurn();
    struct Case {
        const char* action;
        qint64 tag;
        bool enabled;
        // Three states: empty when the item has no check mark to show, otherwise whether it is
        // checked. The items for time and depth format compare their tag with the current value.
        std::optional<bool> on;
    };
    // Tag 15 is the default time format and is checked, tag 3 is enabled but unchecked.
    // "flushUndo:" is enabled because inserting the layer left an undo step, and an action the
    // document does not know is enabled as well.
    const Case empty[] = {{"render:", 0, false, {}},
                          {"burnDisc:", 0, false, {}},
                          {"changeTimeFormat:", 15, true, true},
                          {"changeTimeFormat:", 3, true, false},
                          {"changeDepthFormat:", 10, true, true},
                          {"flushUndo:", 0, true, {}},
                          {"anything:", 0, true, {}}};
    for (const Case& c : empty) {
        SCOPED_TRACE(c.action);
        const auto state = document->validateMenuItem(c.action, c.tag);
        EXPECT_EQ(state.enabled, c.enabled);
        EXPECT_EQ(state.on, c.on);
    }
    auto track = Label::labelOfType("track");
    // A track label on the master layer is what enables burning; the plain layer inserted above
    // was not enough.
    current().masterLayer()->insertLabels({track}, IndexSet(0));
    EXPECT_TRUE(document->validateMenuItem("burnDisc:").enabled);
    document->undoManager()->removeAllActions();
    EXPECT_FALSE(document->validateMenuItem("flushUndo:").enabled);
}

// ---- collections

using DocumentCollections = Fixture;

TEST_F(DocumentCollections, NewAndDuplicateNames)
{
    struct Case {
        QStringList present;
        QString expected;
    };
    // The first free name wins, not the highest number plus one. With "Workspace 2" alone the bare
    // "Workspace" is free and is chosen; with both present the result is "Workspace 3".
    const Case fresh[] = {{{"Workspace", "Workspace 2"}, "Workspace 3"},
                          {{"Workspace 2"}, "Workspace"},
                          {{"Mix"}, "Workspace"}};
    for (const Case& c : fresh) {
        useWorkspaces(c.present);
        EXPECT_EQ(document->nameForNewWorkspace(), c.expected) << c.present.join(',').toStdString();
        // The range is a start and a length, so it removes everything after the first workspace.
        // With one workspace left it is {1, 0} and removes nothing.
        document->removeWorkspacesAtIndexes(IndexSet(IndexSet::Range{1, document->countOfWorkspaces() - 1}));
    }

    struct Dup {
        QStringList present;
        QString original;
        QString expected;
    };
    // A "copy" suffix, with or without a number, is stripped before the new name is built.
    // Duplicating "Mix copy" while "Mix copy 1" exists starts from "Mix" and gives "Mix copy 2",
    // not "Mix copy copy".
    const Dup dups[] = {
        {{"Mix"}, "Mix", "Mix copy"},
        {{"Mix", "Mix copy"}, "Mix", "Mix copy 1"},
        {{"Mix", "Mix copy", "Mix copy 1"}, "Mix copy", "Mix copy 2"},
        // Nothing before the suffix: the whole name is the base.
        {{"copy"}, "copy", "copy copy"},
        {{"copy of it"}, "copy of it", "copy of it copy"},
    };
    for (const Dup& d : dups) {
        useWorkspaces(d.present);
        EXPECT_EQ(document->nameForDuplicateOfWorkspace(*document->workspaceWithName(d.original)), d.expected)
            << d.original.toStdString();
        document->removeWorkspacesAtIndexes(IndexSet(IndexSet::Range{1, document->countOfWorkspaces() - 1}));
    }
    EXPECT_FALSE(document->workspaceWithName("mix copy"));
}

TEST_F(DocumentCollections, RemovalHandsTheCurrentFlagOn)
{
    struct Case {
        qsizetype current;
        IndexSet removed;
        QStringList left;
        QString currentAfter;
    };
    // The flag goes to the workspace that moves into the removed one's place, or to the one before
    // it when nothing follows. Removing index 1 of A, B, C makes C current, removing index 2 makes
    // B current, and removing a workspace that is not current leaves the flag alone.
    const Case cases[] = {
        {1, IndexSet(1), {"A", "C"}, "C"},
        {2, IndexSet(2), {"A", "B"}, "B"},
        {0, IndexSet(2), {"A", "B"}, "A"},
        {1, IndexSet{0, 1}, {"C"}, "C"},
        {2, IndexSet{0, 2}, {"B"}, "B"},
    };
    for (const Case& c : cases) {
        useWorkspaces({"A", "B", "C"});
        // Set in every round, because the previous round may have left the flag on any of the
        // survivors.
        document->setCurrentWorkspace(document->objectInWorkspacesAtIndex(c.current));
        document->removeWorkspacesAtIndexes(c.removed);
        EXPECT_EQ(names(), c.left);
        ASSERT_TRUE(document->currentWorkspace());
        EXPECT_EQ(document->currentWorkspace()->name(), c.currentAfter);
        EXPECT_EQ(document->undoManager(), document->currentWorkspace()->undoManager());
        // Counting the flags catches two workspaces marked current at once, which looking at the
        // document's current workspace alone would not show.
        int flagged = 0;
        for (const auto& w : document->workspaces())
            flagged += w->isCurrent();
        EXPECT_EQ(flagged, 1);
        document->removeWorkspacesAtIndexes(IndexSet(IndexSet::Range{1, document->countOfWorkspaces() - 1}));
    }
}

TEST_F(DocumentCollections, WithoutWorkspacesNothingIsCurrent)
{
    auto layer = addLayer(current(), "L");
    document->setDestinationLayer(layer);
    // Holds the workspace so that it outlives its removal; the checks below look at the detached
    // object.
    auto removed = document->objectInWorkspacesAtIndex(0);
    document->removeObjectFromWorkspacesAtIndex(0);
    EXPECT_FALSE(removed->isCurrent());
    EXPECT_FALSE(removed->document());
    EXPECT_FALSE(document->currentWorkspace());
    EXPECT_FALSE(document->undoManager());
    EXPECT_FALSE(document->destinationLayer());
    EXPECT_FALSE(layer->isDestination());
    EXPECT_FALSE(document->validateMenuItem("flushUndo:").enabled);
    EXPECT_FALSE(document->validateMenuItem("render:").enabled);
    EXPECT_FALSE(document->validateMenuItem("burnDisc:").enabled);
    EXPECT_TRUE(document->nameForNewWorkspace() == "Workspace");
    // There is no undo manager at this point, so this call has to do nothing rather than reach
    // through a null pointer.
    document->flushUndo();
    document->setCurrentWorkspace(removed);   // not in the list: nothing
    EXPECT_FALSE(document->currentWorkspace());
    // Saving and reading it back gives a usable document.
    QTemporaryDir dir;
    // A package without workspaces is a valid save. Reading it gives one workspace that is
    // current, so whoever opens it never starts with an empty document.
    ASSERT_FALSE(save(*document, dir.path() + "/Empty.sonavel"));
    auto read = Document::document();
    ASSERT_TRUE(read->readFromURL(QUrl::fromLocalFile(dir.path() + "/Empty.sonavel")));
    EXPECT_EQ(read->countOfWorkspaces(), 1);
    EXPECT_TRUE(read->currentWorkspace());
    EXPECT_TRUE(read->undoManager());
    read->close();
}

// A refused call must leave no trace: no partial change, no owner set on the object passed in, and
// no edited flag. All of these calls run against A and B before the state is checked once.
TEST_F(DocumentCollections, IndexesOutOfRangeChangeNothing)
{
    useWorkspaces({"A", "B"});
    document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    const auto a = document->objectInWorkspacesAtIndex(0);
    auto stranger = Workspace::workspace();
    // With two workspaces the valid insertion indexes are 0 to 2, so 3 would leave a gap. The next
    // call fails because one object is given for two indexes.
    document->insertWorkspaces({stranger}, IndexSet(3));
    document->insertWorkspaces({stranger}, IndexSet{0, 1});
    document->insertWorkspaces({a}, IndexSet(0));          // already there
    // Index 1 exists and 2 does not. The whole call is refused, so B must still be there
    // afterwards.
    document->removeWorkspacesAtIndexes(IndexSet{1, 2});
    document->removeObjectFromWorkspacesAtIndex(-1);
    // A move takes an index among the present workspaces, so with two of them the highest is 1.
    // For an insertion 2 would be allowed, because it means append.
    document->moveWorkspace(a, 2);
    document->moveWorkspace(stranger, 0);
    document->removeAssetsAtIndexes(IndexSet(0));
    EXPECT_FALSE(document->objectInWorkspacesAtIndex(2));
    EXPECT_FALSE(document->objectInWorkspacesAtIndex(-1));
    // The same checks reach scripts.
    EXPECT_FALSE(document->insertScriptingObject("workspaces", stranger, 5));
    EXPECT_FALSE(document->insertScriptingObject("workspaces", a, 0));
    EXPECT_FALSE(document->removeScriptingObjectAt("workspaces", 2));
    EXPECT_FALSE(document->removeScriptingObjectAt("assets", 0));
    EXPECT_FALSE(document->scriptingObjectAt("workspaces", 9));
    EXPECT_EQ(names(), (QStringList{"A", "B"}));
    EXPECT_FALSE(stranger->document());
    EXPECT_FALSE(document->isDocumentEdited());

    // The same object at index 2, equal to the count, is accepted. This shows that the refusals
    // above left the stranger usable and unowned.
    EXPECT_TRUE(document->insertScriptingObject("workspaces", stranger, 2));
    EXPECT_EQ(stranger->document().get(), static_cast<WorkspaceDocument*>(document.get()));
    document->moveWorkspace(stranger, 0);
    EXPECT_EQ(document->indexOfObjectInWorkspaces(stranger.get()), 0);
    EXPECT_TRUE(document->removeScriptingObjectAt("workspaces", 0));
    EXPECT_EQ(names(), (QStringList{"A", "B"}));
    EXPECT_TRUE(document->isDocumentEdited());
}

TEST_F(DocumentCollections, DestinationLayerAndIdentifiers)
{
    useWorkspaces({"A", "B"});
    auto l1 = addLayer(*document->objectInWorkspacesAtIndex(0), "1");
    auto l2 = addLayer(*document->objectInWorkspacesAtIndex(1), "2");
    document->setDestinationLayer(l2);
    EXPECT_EQ(document->destinationLayer(), l2);
    document->setDestinationLayer(l1);
    EXPECT_EQ(document->destinationLayer(), l1);
    EXPECT_FALSE(l2->isDestination());
    // The master layer cannot be a destination. Asking for it keeps the present one, while a layer
    // without a workspace, further down, clears it.
    document->setDestinationLayer(current().masterLayer());
    EXPECT_EQ(document->destinationLayer(), l1);
    endTurn();
    document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    document->setDestinationLayer(l1);   // the same again: kept, and marked edited
    EXPECT_EQ(document->destinationLayer(), l1);
    EXPECT_TRUE(document->isDocumentEdited());
    document->setDestinationLayer(DocumentTest::makeLayer(1));   // without a workspace: only clears
    EXPECT_FALSE(document->destinationLayer());
    document->setDestinationLayer(l2);
    // Removing the workspace that owns the destination layer must clear the destination too, or
    // the document would keep pointing at a layer it no longer contains.
    document->removeObjectFromWorkspacesAtIndex(1);
    EXPECT_FALSE(document->destinationLayer());

    document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    const auto before = document->interestingLocationIdentifiers();
    // Adding an identifier that is already there leaves the set equal but still marks the document
    // edited, unlike the plain setters, which stay quiet when nothing changes.
    document->addInterestingLocationIdentifiersObject("marker");
    EXPECT_EQ(document->interestingLocationIdentifiers(), before);
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_EQ(document->memberOfInterestingLocationIdentifiers("marker"), QString("marker"));
    EXPECT_FALSE(document->memberOfInterestingLocationIdentifiers("Marker"));
}

TEST_F(DocumentCollections, AssetsAttachObserveAndDetach)
{
    auto a = makeAsset("one");
    auto b = makeAsset("two");
    document->insertAssets({a, b}, IndexSet{0, 1});
    EXPECT_EQ(a->document(), document);
    EXPECT_EQ(document->indexesOfObjectsInAssets({b}), IndexSet(1));
    document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    // The document watches its assets, so a change made directly on an asset marks it edited
    // without any call on the document.
    b->setIncludeLabels(true);
    EXPECT_TRUE(document->isDocumentEdited());
    document->removeAssetsAtIndexes(IndexSet(1));
    EXPECT_FALSE(b->document());
    document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    // Once removed, the asset must no longer reach the document. The change to the remaining asset
    // right after shows that removing one did not stop the watching of the other.
    b->setName("gone");
    EXPECT_FALSE(document->isDocumentEdited());
    a->setName("renamed");
    EXPECT_TRUE(document->isDocumentEdited());
}

TEST_F(DocumentCollections, IndexPathsResolveThroughTheOpenDocuments)
{
    ModelPasteboard::setDocumentLookup(&DocumentController::shared());   // other tests install fakes
    useWorkspaces({"A", "B"});
    auto layer = addLayer(*document->objectInWorkspacesAtIndex(1), "L");
    const auto path = ModelPasteboard::indexPathOfLayer(*layer);
    ASSERT_TRUE(path);
    // The path starts with the document's place in the controller's order, 0 while it is in front,
    // followed by the index of workspace B. The last number is 1 for the first layer inserted
    // there.
    EXPECT_EQ(path->indexes(), (QList<qsizetype>{0, 1, 1}));
    EXPECT_EQ(ModelPasteboard::layerAtIndexPath(*path), layer);
    auto other = Document::document();
    // Paths are relative to the order of open documents. With another document in front, the same
    // path starts from that one, until it is closed and this document is first again.
    DocumentController::shared().addDocument(other);   // now in front
    EXPECT_NE(ModelPasteboard::layerAtIndexPath(*path), layer);
    other->close();
    EXPECT_EQ(ModelPasteboard::layerAtIndexPath(*path), layer);
}

// ---- saving and reading

namespace {

// Blocks until released: an import job in the document's queue.
struct HeldImport : Operation, DocumentImportJob {
    std::mutex lock;
    std::condition_variable released;
    // Guarded by the mutex. Keeping the request in a flag lets a release that comes before the job
    // has started waiting still count.
    bool go = false;
    void release()
    {
        // The flag is set under the lock, so the change cannot fall between the waiter's test and
        // its going to sleep, where the wake-up would be lost.
        std::lock_guard<std::mutex> guard(lock);
        go = true;
        released.notify_all();
    }
    void main() override
    {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate handles both spurious wake-ups and a release that has already happened, in
        // which case the job does not wait at all.
        released.wait(guard, [this] { return go; });
    }
};

QVariantMap withoutOrdinal(QVariantMap map)
{
    // Ordinals are left out because the saved form numbers the workspaces by position, and the
    // model's own value need not match it. Callers compare index by index, so the order is still
    // checked.
    map.remove("ordinal");
    return map;
}

}  // namespace

using DocumentSaving = Fixture;

// Covers the two states in which a save is refused, a save already running (code 71) and an import
// job in the queue (code 55), and that neither refusal disturbs the document's state.
TEST_F(DocumentSaving, SaveGuards)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/Guarded.sonavel";
    std::optional<PlatformError> second;
    bool firstDone = false, firstFailed = true;
    // The saving flag as each edge reports it.
    QList<bool> edges;
    // Serves as the context of the connection. Destroying it at the end of the test disconnects
    // the lambda, so closing the document later cannot call into the dead list of edges.
    QObject receiver;
    QObject::connect(document.get(), &Document::savingChanged, &receiver, [&] { edges.append(document->isSaving()); });
    document->saveToURL(QUrl::fromLocalFile(path), SaveOperation::SaveAs, [&](const PlatformError* e) {
        firstDone = true;
        firstFailed = e != nullptr;
    });
    // The flag is set before the call returns, not when the writing starts. That is what lets the
    // next save, made without a turn of the event loop in between, be refused.
    EXPECT_TRUE(document->isSaving());
    document->saveToURL(QUrl::fromLocalFile(path), SaveOperation::Save, [&](const PlatformError* e) {
        ASSERT_TRUE(e);
        second = *e;
    });
    ASSERT_TRUE(second);   // at once
    EXPECT_EQ(second->domain, "DocumentErrorDomain");
    EXPECT_EQ(second->code, 71);
    EXPECT_EQ(second->userInfo.keys(), QStringList{"NSLocalizedFailureReason"});
    pumpUntil([&] { return firstDone; });
    EXPECT_FALSE(firstFailed);
    EXPECT_FALSE(document->isSaving());
    EXPECT_EQ(edges, QList<bool>({true, false}));   // the refused second save reports nothing
    EXPECT_EQ(document->fileURL(), QUrl::fromLocalFile(path));

    auto import = std::make_shared<HeldImport>();
    // Held by its own lock, the job keeps the queue busy for as long as the checks need, with no
    // dependence on timing. It is refused for being an import job; a later test queues an ordinary
    // operation and its saves succeed.
    document->addOperation(import);
    current().setName("changed while importing");
    endTurn();
    const auto refused = save(*document, path);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->domain, "DocumentErrorDomain");
    EXPECT_EQ(refused->code, 55);
    EXPECT_EQ(refused->userInfo.keys(), QStringList{"NSLocalizedFailureReason"});
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_FALSE(document->isSaving());
    EXPECT_FALSE(document->canClose());   // busy, and no one answers: stays open

    // The finished import marks the document edited on the main thread.
    document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    import->release();
    import->waitUntilFinished();
    pumpUntil([&] { return document->isDocumentEdited(); });
    EXPECT_TRUE(document->isDocumentEdited());
    // A save is refused while an import is still in the queue, so the operation must have left it,
    // not merely finished its work, before the next save.
    pumpUntil([&] { return document->operationQueue()->operationCount() == 0; });
    EXPECT_FALSE(save(*document, path));
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_TRUE(document->canClose());
}

TEST_F(DocumentSaving, ThreeWorkspacesSavedAndReopenedAreEqual)
{
    useWorkspaces({"Intro", "Verse", "Outro"});
    int n = 0;
    for (const auto& workspace : document->workspaces()) {
        for (int i = 0; i < 2; ++i) {
            // The counter runs across the workspaces, so the names go from "Layer 1" to "Layer 6"
            // and the label locations from 0.5 to 3.0. No two layers are alike, and one that ended
            // up in the wrong workspace would show.
            auto layer = addLayer(*workspace, QString("Layer %1").arg(++n));
            auto label = Label::labelOfType(i ? "region" : "marker");
            label->setLocation(0.5 * n);
            layer->insertLabels({label}, IndexSet(0));
        }
        workspace->masterLayer()->insertLabels({Label::labelOfType("track")}, IndexSet(0));
    }
    // The middle workspace is made current so that a reader which simply picked the first or the
    // last one would fail.
    document->setCurrentWorkspace(document->objectInWorkspacesAtIndex(1));
    document->insertAssets({makeAsset("kick"), makeAsset("snare")}, IndexSet{0, 1});
    document->setTimeFormat(4);
    document->setPlaybackInstructionsKey("loopSelection");

    QTemporaryDir dir;
    const QString path = dir.path() + "/Three.sonavel";
    ASSERT_FALSE(save(*document, path, SaveOperation::SaveAs));
    PlatformError error;
    auto reopened = Document::document();
    ASSERT_TRUE(reopened->readFromURL(QUrl::fromLocalFile(path), &error));
    EXPECT_FALSE(reopened->isDocumentEdited());
    EXPECT_EQ(reopened->properties(), document->properties());
    ASSERT_EQ(reopened->countOfWorkspaces(), 3);
    for (qsizetype i = 0; i < 3; ++i)
        EXPECT_EQ(withoutOrdinal(reopened->objectInWorkspacesAtIndex(i)->properties()),
                  withoutOrdinal(document->objectInWorkspacesAtIndex(i)->properties()));
    EXPECT_EQ(reopened->currentWorkspace(), reopened->objectInWorkspacesAtIndex(1));
    EXPECT_EQ(reopened->undoManager(), reopened->objectInWorkspacesAtIndex(1)->undoManager());
    ASSERT_EQ(reopened->countOfAssets(), 2);
    for (qsizetype i = 0; i < 2; ++i)
        EXPECT_EQ(reopened->objectInAssetsAtIndex(i)->properties(), document->objectInAssetsAtIndex(i)->properties());

    // Reverting rebuilds from the package and ends unchanged.
    reopened->setFileURL(QUrl::fromLocalFile(path));
    // Makes the reopened document differ from its package, so the count of three after the revert
    // can come only from reading the package again.
    reopened->removeObjectFromWorkspacesAtIndex(0);
    ASSERT_TRUE(reopened->revertToSaved());
    EXPECT_EQ(reopened->countOfWorkspaces(), 3);
    EXPECT_FALSE(reopened->isDocumentEdited());
    reopened->close();

#if defined(__SANITIZE_THREAD__)
    return;   // the thread sanitizer ends a process that starts threads after a child was spawned
#endif
    // The package's property lists, read by python's plistlib and libplist's plistutil.
    static const char* check = R"PY(
import plistlib, subprocess, sys, os, re, tempfile
pkg = sys.argv[1]
def uid(v):
    if isinstance(v, plistlib.UID): return v.data
    if isinstance(v, dict) and list(v.keys()) == ['CF$UID']: return v['CF$UID']
    return None
def decode(archive):
    objs = archive['$objects']
    def d(v):
        u = uid(v)
        if u is not None: v = objs[u]
        if isinstance(v, dict) and '$class' in v:
            cls = objs[uid(v['$class'])]['$classname']
            if cls in ('NSDictionary', 'NSMutableDictionary'):
                return {d(k): d(x) for k, x in zip(v['NS.keys'], v['NS.objects'])}
            if cls in ('NSArray', 'NSMutableArray'):
                return [d(x) for x in v['NS.objects']]
            raise SystemExit('unexpected class ' + cls)
        return None if v == '$null' else v
    return d(archive['$top']['root'])
def load(path):
    with open(path, 'rb') as f: xml = decode(plistlib.load(f))
    out = tempfile.mktemp()
    subprocess.run(['plistutil', '-i', path, '-o', out, '-f', 'bin'], check=True)
    with open(out, 'rb') as f: binary = decode(plistlib.load(f))
    os.unlink(out)
    assert xml == binary, path
    return xml
def types(d, spec):
    for k, t in spec.items():
        assert type(d[k]) is t, (k, type(d[k]))
assert sorted(os.listdir(pkg)) == ['assets', 'assets.plist', 'document.plist', 'renders', 'version.plist', 'workspaces'], os.listdir(pkg)
assert load(pkg + '/version.plist') == {'index': 1, 'name': '2.0'}
doc = load(pkg + '/document.plist')
types(doc, {'timeFormat': int, 'depthFormat': int, 'interestingLocationIdentifiers': list, 'playbackInstructionsKey': str,
            'playbackWithPreRoll': bool, 'playbackWithPostRoll': bool, 'varispeed': float, 'volume': float})
assert all(type(x) is str for x in doc['interestingLocationIdentifiers'])
files = os.listdir(pkg + '/workspaces')
assert len(files) == 3 and all(re.fullmatch('[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.plist', f) for f in files), files
ordinals = []
for f in files:
    w = load(pkg + '/workspaces/' + f)
    types(w, {'name': str, 'ordinal': int, 'current': bool, 'layers': list, 'masterLayer': dict, 'metadata': dict,
              'numberOfChannels': int, 'waveformDisplayLength': float})
    ordinals.append(w['ordinal'])
assert sorted(ordinals) == [0, 1, 2]
assets = load(pkg + '/assets.plist')
assert [a['name'] for a in assets] == ['kick', 'snare']
assert load(pkg + '/assets/assets.plist') == []
print('ok')
)PY";
    // The script loads each list twice, directly and after conversion to binary, and both must
    // decode alike. Types are compared exactly, because Python's bool is a kind of int and a flag
    // written as 1 would otherwise pass. It also fixes the package's top-level names, the ordinals
    // 0 to 2 and the form of the entry names.
    int exitCode = -1;
    // With "-c" the script's own argument list starts with "-c" itself, so the package path
    // arrives as its argument 1.
    const QByteArray output = runToolForOutput("/usr/bin/python3", {"-c", check, path}, &exitCode, {}, true);
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    EXPECT_EQ(output.trimmed(), "ok");
}

// ---- autosave and the document controller

namespace {

// Runs this same test program again, limited to one test, so the child can be killed without
// taking the tests with it. Two extra environment entries tell that test that it is the child and
// where to keep its data.
int spawnChild(const QString& mode, const QString& dataHome, pid_t* pid)
{
    const QByteArray filter = "--gtest_filter=DocumentAutosaveChild.Run";
    char* argv[] = {const_cast<char*>("test_document"), const_cast<char*>(filter.constData()), nullptr};
    // The pointer array below points into these byte arrays, so the list must be complete before
    // the pointers are taken and must live until the spawn has returned.
    QList<QByteArray> env;
    for (char** e = environ; *e; ++e)
        env.append(*e);
    env.append("SONAVEL_DOCUMENT_CHILD=" + mode.toUtf8());
    env.append("SONAVEL_DOCUMENT_DATA=" + QFile::encodeName(dataHome));
    std::vector<char*> envp;
    for (QByteArray& e : env)
        envp.push_back(e.data());
    // Both arrays handed to the spawn must end with a null pointer; nothing else tells their
    // length.
    envp.push_back(nullptr);
    // Returns 0 on success or an error number directly, which is why the caller compares the
    // result with 0. The path names the running program itself, wherever it was built.
    return posix_spawn(pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data());
}

QString dataHome()
{
    return qEnvironmentVariable("XDG_DATA_HOME");
}

}  // namespace

// Run only as the child below: autosaves an untitled document with an asset
// file written into its folder, says so, and waits to be killed.
TEST(DocumentAutosaveChild, Run)
{
    // In an ordinary run the variable is missing and the test skips itself. Without this the
    // normal test run would end in the endless wait below.
    if (qgetenv("SONAVEL_DOCUMENT_CHILD").isEmpty())
        GTEST_SKIP();
    // Set before the first document is made, so that the autosave lands under the data folder the
    // parent will search.
    qputenv("XDG_DATA_HOME", qgetenv("SONAVEL_DOCUMENT_DATA"));
    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    addLayer(*document->currentWorkspace(), "Take");
    endTurn();
    bool done = false;
    // On an error the flag stays false, so the pump runs out its time and the child leaves with
    // code 2. The codes 2 to 5 tell the parent's failure message which stage went wrong. The exit
    // skips all cleanup, as the kill does.
    document->autosave([&](const PlatformError* e) { done = !e; });
    pumpUntil([&] { return done; });
    if (!done)
        std::_Exit(2);
    // What an import job does: samples into the asset folder, registered there.
    const QString folder = document->autosavedContentsFileURL().toLocalFile() + "/assets";
    // The first autosave had to come before this, because it creates the untitled package whose
    // asset folder the file goes into.
    QFile samples(folder + "/ABCD.00");
    if (!samples.open(QIODevice::WriteOnly) || samples.write(QByteArray(4 * 4800, '\0')) != 4 * 4800)
        std::_Exit(3);
    samples.close();
    QString key;
    if (!document->assetController()->addAssetAtURL(QUrl::fromLocalFile(samples.fileName()), 48000, 32, true, 0, &key))
        std::_Exit(4);
    document->assetController()->update();
    document->insertAssets({makeAsset("take")}, IndexSet(0));
    done = false;
    // The second autosave brings the inserted asset into the package. Without it, killing the
    // child would leave a package that does not list the asset.
    document->autosave([&](const PlatformError* e) { done = !e; });
    pumpUntil([&] { return done; });
    // Created last, after the second autosave has completed, so its existence tells the parent
    // that everything it will look for is on disk.
    QFile ready(qEnvironmentVariable("SONAVEL_DOCUMENT_DATA") + "/ready");
    if (!done || !ready.open(QIODevice::WriteOnly))
        std::_Exit(5);
    ready.close();
    // A handled signal makes the wait return, hence the loop. The child must not end by itself,
    // because a normal exit is not the case being tested.
    for (;;)
        ::pause();
}

// Checks recovery after a process dies without closing its document: the package it left is found,
// reopened as an untitled, edited document with its samples, and removed once the document is
// saved elsewhere.
TEST_F(DocumentSaving, KilledUntitledDocumentReopensWithItsAssets)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer ends a process that starts threads after spawning a child";
#endif
    // Exactly one package is expected later, so leftovers of earlier runs have to go. A stale
    // "ready" file would make the parent kill the child too early.
    QDir(DocumentController::autosaveFolder()).removeRecursively();
    QFile::remove(dataHome() + "/ready");
    pid_t pid = 0;
    ASSERT_EQ(spawnChild("autosave", dataHome(), &pid), 0);
    int status = 0;
    // Bounded by the child's own work, not by a clock: it exits on any failure.
    while (!QFile::exists(dataHome() + "/ready")) {
        // The call returns 0 while the child is still running and its process id once it has
        // ended. A child that ends before creating the file has failed, so the wait stops there
        // instead of going on forever.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            FAIL() << "child ended with status " << status;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);

    DocumentController& controller = DocumentController::shared();
    // The controller makes documents through this function and cannot reopen one without it. The
    // controller outlives the test, so the function is taken away again at the end.
    controller.setDocumentFactory([] { return Document::document(); });
    controller.start();
    const QList<QUrl> left = controller.autosavedUntitledDocuments();
    ASSERT_EQ(left.size(), 1);
    auto base = controller.reopenAutosavedDocument(left.first());
    auto reopened = std::dynamic_pointer_cast<Document>(base);
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(reopened->fileURL().isEmpty());
    EXPECT_EQ(reopened->autosavedContentsFileURL(), left.first());
    // An autosaved document has never been saved by the user, so it comes back without a file URL
    // but marked edited.
    EXPECT_TRUE(reopened->isDocumentEdited());
    EXPECT_EQ(controller.orderedDocuments().first(), base);
    EXPECT_EQ(controller.reopenAutosavedDocument(left.first()), base);   // one per package
    EXPECT_TRUE(controller.autosavedUntitledDocuments().isEmpty());
    ASSERT_EQ(reopened->countOfAssets(), 1);
    EXPECT_EQ(reopened->currentWorkspace()->countOfLayers(), 1);
    ASSERT_TRUE(reopened->assetController());
    EXPECT_TRUE(reopened->assetController()->assetKeys().contains("ABCD.00"));
    // Filled with ones so that the zeros the child wrote can be told from a buffer that was never
    // touched.
    float samples[4] = {1, 1, 1, 1};
    // A length of 4/48000 of a second at 48000 samples per second is four samples, the size of the
    // buffer.
    EXPECT_TRUE(reopened->assetController()->getAudio(samples, {0, 4.0 / 48000}, "ABCD.00"));
    EXPECT_EQ(samples[0], 0.0f);

    // Saved elsewhere, the untitled package goes; the asset file comes along.
    QTemporaryDir dir;
    const QString path = dir.path() + "/Rescued.sonavel";
    // The save must carry the asset file over before the untitled package is deleted; the checks
    // below look at both ends and at the asset controller that now works on the new package.
    ASSERT_FALSE(save(*reopened, path, SaveOperation::SaveAs));
    EXPECT_FALSE(QFile::exists(left.first().toLocalFile()));
    EXPECT_TRUE(reopened->autosavedContentsFileURL().isEmpty());
    EXPECT_TRUE(QFile::exists(path + "/assets/ABCD.00"));
    EXPECT_TRUE(reopened->assetController()->assetKeys().contains("ABCD.00"));
    EXPECT_EQ(controller.documentForURL(QUrl::fromLocalFile(path)), base);
    reopened->close();
    EXPECT_EQ(controller.indexOfDocument(base.get()), -1);
    controller.setDocumentFactory({});
}

TEST_F(DocumentSaving, ClosingAnUntitledDocumentDeletesItsAutosave)
{
    addLayer(current(), "x");
    endTurn();
    bool done = false;
    document->autosave([&](const PlatformError* e) { done = !e; });
    pumpUntil([&] { return done; });
    ASSERT_TRUE(done);
    const QString autosaved = document->autosavedContentsFileURL().toLocalFile();
    EXPECT_TRUE(QFileInfo(autosaved).isDir());
    // Autosaving and saving are counted separately: after an autosave nothing is left to autosave,
    // but the document still has changes the user has not saved.
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_FALSE(document->hasUnautosavedChanges());
    document->close();
    // With the document closed on purpose there is nothing to recover, so the package goes. Left
    // behind, it would be offered for reopening at the next start.
    EXPECT_FALSE(QFile::exists(autosaved));
}

// Saves run while the main thread edits and a job writes asset files.
TEST_F(DocumentSaving, SavesWhileEditingAndAJobWrites)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/Busy.sonavel";
    // The package must exist first, because the job writes into its asset folder by path from the
    // first round on.
    ASSERT_FALSE(save(*document, path, SaveOperation::SaveAs));
    auto layer = addLayer(current(), "edited");
    const QString assets = path + "/assets";
    for (int round = 0; round < 12; ++round) {
        bool finished = false;
        document->saveToURL(QUrl::fromLocalFile(path), SaveOperation::Save, [&](const PlatformError* e) {
            EXPECT_FALSE(e);
            finished = true;
        });
        auto job = std::make_shared<BlockOperation>([assets, round] {
            // Retries: a file created by a path into the old tree may meet ENOENT once.
            for (int attempt = 0; attempt < 100; ++attempt) {
                QFile file(QString("%1/job-%2.raw").arg(assets).arg(round));
                if (file.open(QIODevice::WriteOnly) && file.write("samples") == 7)
                    return;
            }
        });
        // Queued while the save is under way, so the file may land in the package before, during
        // or after the new tree takes the old one's place. In each case it has to be there at the
        // end.
        document->addOperation(job);
        // The save's callback sets `finished` from within processEvents.
        int i = 0;
        // Keeps editing until the save is done. The save has to work on the state it was started
        // with, while the model changes on this thread between turns of the event loop.
        while (!finished) {
            layer->setName(QString("edit %1.%2").arg(round).arg(i));
            current().setSelectionRange({double(i++), 1});
            QCoreApplication::processEvents();
        }
        // The job must be over before the round ends, so that each of the twelve files exists when
        // the last save runs.
        job->waitUntilFinished();
    }
    // The edits made during the last round came after that round's save had started. This save
    // takes in the final layer name, which is compared after reopening.
    ASSERT_FALSE(save(*document, path));
    for (int round = 0; round < 12; ++round)
        EXPECT_TRUE(QFile::exists(QString("%1/job-%2.raw").arg(assets).arg(round))) << round;
    auto reopened = Document::document();
    ASSERT_TRUE(reopened->readFromURL(QUrl::fromLocalFile(path)));
    EXPECT_EQ(reopened->currentWorkspace()->objectInLayersAtIndex(0)->name(), layer->name());
    reopened->close();
}


namespace {

// Workspace name -> the entry file holding it and its inode.
QMap<QString, std::pair<QString, ino_t>> workspaceEntries(const QString& package)
{
    // Keyed by the name stored inside the entry, since the file names do not show it. Two
    // workspaces with the same name would fall together, so tests using this keep their names
    // distinct.
    QMap<QString, std::pair<QString, ino_t>> entries;
    const QString folder = package + "/workspaces";
    for (const QString& file : QDir(folder).entryList(QDir::Files)) {
        // An equal file name and inode mean the entry was carried over without being written
        // again. A new entry gets another name and its own inode.
        struct stat st;
        EXPECT_EQ(::stat(QFile::encodeName(folder + '/' + file).constData(), &st), 0);
        const QString name = KeyedArchive::unarchiveFile(folder + '/' + file).toMap().value("name").toString();
        entries.insert(name, {file, st.st_ino});
    }
    return entries;
}

// The package reopens as the model stands.
void expectReopensEqual(const Document& document, const QString& path)
{
    auto reopened = Document::document();
    // A failed ASSERT leaves only this helper; the calling test is marked failed but goes on with
    // its next step.
    ASSERT_TRUE(reopened->readFromURL(QUrl::fromLocalFile(path)));
    ASSERT_EQ(reopened->countOfWorkspaces(), document.countOfWorkspaces());
    // Compared by index, so a package with the right workspaces in the wrong order fails too.
    for (qsizetype i = 0; i < document.countOfWorkspaces(); ++i)
        EXPECT_EQ(withoutOrdinal(reopened->objectInWorkspacesAtIndex(i)->properties()),
                  withoutOrdinal(document.objectInWorkspacesAtIndex(i)->properties()))
            << document.objectInWorkspacesAtIndex(i)->name().toStdString();
    reopened->close();
}

}  // namespace

// A save in place writes afresh only the workspaces whose saved form changed
// since the last save; the others keep their entry files (same inode).
TEST_F(DocumentSaving, SaveInPlaceRewritesOnlyChangedWorkspaces)
{
    useWorkspaces({"A", "B", "C"});
    for (const auto& workspace : document->workspaces())
        for (int i = 0; i < 2; ++i)
            addLayer(*workspace, workspace->name() + QString::number(i));
    // Kept by pointer because later rows change the effect and its processor directly, past the
    // layer and the workspace that hold them. Those changes must still reach the saved form of B.
    auto effect = Effect::effect();
    ASSERT_TRUE(effect->setSettings({{"class", "QBLFaderAudioProcessor"}}));
    document->workspaceWithName("B")->objectInLayersAtIndex(1)->insertEffects({effect}, IndexSet(0));
    endTurn();
    QTemporaryDir dir;
    const QString path = dir.path() + "/Parts.sonavel";
    ASSERT_FALSE(save(*document, path, SaveOperation::SaveAs));
    // Looks up by name on each call, so the rows stay right after a workspace has moved, and the
    // steps after the revert reach the rebuilt layers instead of the old ones.
    auto workspace = [&](const char* name) { return document->workspaceWithName(name); };
    auto layer = [&](const char* name, int i) { return workspace(name)->objectInLayersAtIndex(i); };

    // Rows build on each other, and the last column lists the workspaces whose files must be new.
    // Moving the destination touches B and C because an earlier row had flagged a layer of B.
    // Moving C to the front turns the order A, B, C into C, A, B, which gives all three a new
    // ordinal. Undoing to an older state rewrites B, because the comparison is with the last save.
    const struct {
        const char* what;
        std::function<void()> change;
        QStringList rewritten;
    } cases[] = {
        {"nothing", [] {}, {}},
        {"undoable change", [&] { layer("B", 0)->setLevel(0.5f); }, {"B"}},
        {"undone back to the saved state", [&] { workspace("B")->undoManager()->undo(); }, {"B"}},
        {"change with registration disabled",
         [&] {
             // With registration off the change leaves no undo step. A save that found changed
             // workspaces through the undo history would miss this one and link the old entry.
             workspace("C")->undoManager()->disableUndoRegistration();
             layer("C", 1)->setName("quiet");
             workspace("C")->undoManager()->enableUndoRegistration();
         },
         {"C"}},
        {"level dragged with undo suspended",
         [&] {
             // Changes a value while undo is suspended, the way a drag does. The workspace must
             // count as changed even so.
             layer("A", 0)->setSuspendUndo(true);
             layer("A", 0)->setLevel(0.75f);
             layer("A", 0)->setSuspendUndo(false);
         },
         {"A"}},
        {"current layer", [&] { workspace("A")->setCurrentLayer(layer("A", 1)); }, {"A"}},
        {"layer flag set directly", [&] { layer("B", 1)->setDestination(true); }, {"B"}},
        {"layer expanded", [&] { layer("A", 1)->setExpanded(true); }, {"A"}},
        {"master layer expanded", [&] { workspace("C")->masterLayer()->setExpanded(true); }, {"C"}},
        {"arrangement renamed", [&] { layer("B", 0)->arrangement()->setName("takes"); }, {"B"}},
        {"destination moved", [&] { document->setDestinationLayer(layer("C", 0)); }, {"B", "C"}},
        {"effect editor moved", [&] { effect->editorWindowDidMove({40, 30}); }, {"B"}},
        {"processor settings set directly", [&] { effect->processor()->setSettings({{"identifier", "direct"}}); }, {"B"}},
        {"effect settings",
         [&] { effect->setSettings({{"identifier", "through the effect"}, {"editorWindowTopLeft", "{7, 8}"}}); },
         {"B"}},
        {"current workspace", [&] { document->setCurrentWorkspace(workspace("C")); }, {"A", "C"}},
        {"order", [&] { document->moveWorkspace(workspace("C"), 0); }, {"A", "B", "C"}},
        {"change naming no workspace", [&] { document->updateChangeCount(); }, {"A", "B", "C"}},
        {"document setting", [&] { document->setTimeFormat(3); }, {}},
        {"workspace renamed", [&] { workspace("A")->setName("D"); }, {"D"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken afresh for each row, so a row is compared with the save just before it and not
        // with the first one.
        const auto before = workspaceEntries(path);
        c.change();
        endTurn();
        ASSERT_FALSE(save(*document, path));
        const auto after = workspaceEntries(path);
        ASSERT_EQ(after.size(), 3);
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            // Name and inode must both match. For the renamed workspace there is no earlier entry
            // "D", so the lookup gives an empty pair and the entry counts as rewritten.
            const bool kept = before.value(it.key()) == it.value();
            EXPECT_EQ(kept, !c.rewritten.contains(it.key())) << it.key().toStdString();
        }
        // Keeping a file is right only if it still says what the model says. This catches a change
        // that was missed, even where a row's expectation would have allowed the link.
        expectReopensEqual(*document, path);
    }

    // An entry changed on disk since is written afresh, as the model has it.
    const auto entries = workspaceEntries(path);
    {
        // Truncating writes into the existing file, so name and inode stay the same and only the
        // content changes. The save has to notice that by something other than the inode before it
        // decides to link.
        QFile file(path + "/workspaces/" + entries.value("B").first);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(KeyedArchive::archive(QVariantMap{{"name", "B"}, {"ordinal", 2}}));
    }
    ASSERT_FALSE(save(*document, path));
    EXPECT_NE(workspaceEntries(path).value("B").first, entries.value("B").first);
    EXPECT_EQ(workspaceEntries(path).value("C"), entries.value("C"));
    expectReopensEqual(*document, path);

    // Saved elsewhere: whole and equal; the new package is the one linked from then on.
    const QString other = dir.path() + "/Elsewhere.sonavel";
    // Writes a copy without moving the document to it. The SaveAs to the same path afterwards is
    // what makes it the document's own package.
    ASSERT_FALSE(save(*document, other, SaveOperation::SaveTo));
    expectReopensEqual(*document, other);
    ASSERT_FALSE(save(*document, other, SaveOperation::SaveAs));
    expectReopensEqual(*document, other);
    const auto moved = workspaceEntries(other);
    layer("C", 0)->setLevel(0.25f);
    endTurn();
    // B keeps the entry it had in the new package and C gets a new one, so linking now works from
    // the new package and not from the one the document was first saved to.
    ASSERT_FALSE(save(*document, other));
    EXPECT_EQ(workspaceEntries(other).value("B"), moved.value("B"));
    EXPECT_NE(workspaceEntries(other).value("C"), moved.value("C"));
    expectReopensEqual(*document, other);

    // A revert reads everything afresh; what reads back as it stands is
    // linked again, the rest written afresh.
    layer("D", 0)->setLevel(0.125f);
    endTurn();
    // Drops the level change just made to D. The model is rebuilt from the package, so layers held
    // from before this call no longer belong to the document.
    ASSERT_TRUE(document->revertToSaved());
    EXPECT_FALSE(document->isDocumentEdited());
    const auto reverted = workspaceEntries(other);
    layer("C", 1)->setName("after the revert");
    endTurn();
    ASSERT_FALSE(save(*document, other));
    const auto resaved = workspaceEntries(other);
    // D was edited before the revert but reads back as saved, so its entry is linked again. C is
    // changed after the revert and must not be.
    EXPECT_EQ(resaved.value("D"), reverted.value("D"));
    EXPECT_EQ(resaved.value("B"), reverted.value("B"));
    EXPECT_NE(resaved.value("C"), reverted.value("C"));
    expectReopensEqual(*document, other);
}

// A changed workspace's unchanged layers are copied from the entry the last
// save wrote: every kind of change to a layer still reaches the file.
TEST_F(DocumentSaving, EveryChangeOfALayerReachesTheFileItsNeighboursAreCopiedInto)
{
    // Stays valid because no row in this test replaces or removes the workspace itself.
    Workspace& w = current();
    // Five layers with three edits in each channel give every changed layer unchanged neighbours
    // on at least one side, so a copy that started or ended at the wrong place would damage one of
    // them.
    for (int l = 0; l < 5; ++l) {
        auto layer = addLayer(w, "L" + QString::number(l));
        for (qsizetype c = 0; c < layer->countOfChannels(); ++c)
            layer->objectInChannelsAtIndex(c)->insertEdits({DocumentTest::makeEdit(1.0 + l, 2.0), DocumentTest::makeEdit(4.0, 1.0), DocumentTest::makeEdit(8.0, 0.5)},
                                 IndexSet(IndexSet::Range{0, 3}));
    }
    auto effect = Effect::effect();
    ASSERT_TRUE(effect->setSettings({{"class", "QBLFaderAudioProcessor"}}));
    auto automation = Automation::automation();
    automation->setParameterKey("scalar");
    effect->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
    w.objectInLayersAtIndex(2)->insertEffects({effect}, IndexSet(0));
    auto label = Label::labelOfType("marker");
    label->setLocation(3.0);
    w.objectInLayersAtIndex(2)->insertLabels({label}, IndexSet(0));
    endTurn();
    QTemporaryDir dir;
    const QString path = dir.path() + "/Layers.sonavel";
    ASSERT_FALSE(save(*document, path, SaveOperation::SaveAs));
    auto layer = [&](qsizetype i) { return w.objectInLayersAtIndex(i); };
    // The second edit of the first channel, looked up anew on each call because rows add and
    // remove layers, channels and edits. On layer 2 it starts at 4.0, the value a later row moves
    // it back to.
    auto edit = [&](qsizetype l) { return layer(l)->objectInChannelsAtIndex(0)->documentEdits().value(1); };
    // Each row continues from the one before. The channel added at index 2 follows the two a layer
    // starts with, and once layer 1 is removed four are left, so the row for the last layer works
    // on index 3.
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"an edit moved", [&] { edit(2)->setLocation(5.5); }},
        {"an edit moved back", [&] { edit(2)->setLocation(4.0); }},
        {"an edit added", [&] { layer(1)->objectInChannelsAtIndex(0)->insertEdits({DocumentTest::makeEdit(20.0, 1.0)}, IndexSet(3)); }},
        {"an edit removed", [&] { layer(1)->objectInChannelsAtIndex(0)->removeEditsAtIndexes(IndexSet(0)); }},
        {"an effect added", [&] {
             auto more = Effect::effect();
             ASSERT_TRUE(more->setSettings({{"class", "QBLFaderAudioProcessor"}}));
             layer(3)->insertEffects({more}, IndexSet(0));
         }},
        {"effect settings", [&] { effect->setSettings({{"identifier", "changed"}}); }},
        {"effect renamed", [&] { effect->setName("Fade"); }},
        {"automation moved", [&] { automation->setLocation(2.5); }},
        {"automation range", [&] { automation->setMinimum(0.25f); }},
        {"a label moved", [&] { label->setLocation(6.0); }},
        {"a label added", [&] { layer(0)->insertLabels({Label::labelOfType("marker")}, IndexSet(0)); }},
        {"a layer renamed", [&] { layer(2)->setName("renamed"); }},
        {"a layer's level", [&] { layer(4)->setLevel(0.5f); }},
        {"a channel added", [&] { layer(2)->insertChannels({Channel::channel()}, IndexSet(2)); }},
        {"a channel removed", [&] { layer(2)->removeChannelsAtIndexes(IndexSet(0)); }},
        {"a layer removed", [&] { w.removeLayersAtIndexes(IndexSet(1)); }},
        {"the last layer's edit", [&] { edit(w.countOfLayers() - 1)->setLength(0.75); }},
        {"undone", [&] { w.undoManager()->undo(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QVariantMap before = w.properties();
        c.change();
        endTurn();
        // Guards the row itself: if the change did not alter the saved form, a successful reopen
        // would prove nothing.
        ASSERT_NE(w.properties(), before);
        ASSERT_FALSE(save(*document, path));
        expectReopensEqual(*document, path);
    }
}

// An opened package's entries are linked at the next save while they read
// back exactly as the model stands: one replaced on disk since, or one the
// reader had to normalise, is written afresh.
TEST_F(DocumentSaving, OpenedPackageLinksEntriesThatReadBackUnchanged)
{
    // A and B stay untouched and must be linked. D is altered before the document is read and C
    // after it, which covers both ways an entry can stop matching what was read.
    useWorkspaces({"A", "B", "C", "D"});
    for (const auto& workspace : document->workspaces())
        addLayer(*workspace, workspace->name());
    endTurn();
    QTemporaryDir dir;
    const QString path = dir.path() + "/Opened.sonavel";
    ASSERT_FALSE(save(*document, path, SaveOperation::SaveAs));
    const QString folder = path + "/workspaces/";
    auto entries = workspaceEntries(path);
    // D's channel count is of a type the reader passes over.
    {
        // The file name is kept and only one value changes, from a number to text. The reader
        // ignores it, so the model's form of D no longer equals the entry's.
        QVariantMap form = KeyedArchive::unarchiveFile(folder + entries.value("D").first).toMap();
        form.insert("numberOfChannels", "two");
        ASSERT_TRUE(QFile::remove(folder + entries.value("D").first));
        ASSERT_TRUE(KeyedArchive::archiveFile(form, folder + entries.value("D").first));
        entries = workspaceEntries(path);
    }

    auto opened = Document::document();
    ASSERT_TRUE(opened->readFromURL(QUrl::fromLocalFile(path)));
    opened->setFileURL(QUrl::fromLocalFile(path));
    // C replaced by a copy of itself after the read: another file.
    const QString c = folder + entries.value("C").first;
    // The content is decoded and encoded again, so the new file says the same as the old. Being
    // another file than the one read is enough for it to be written afresh.
    const QByteArray bytes = KeyedArchive::archive(KeyedArchive::unarchiveFile(c));
    ASSERT_TRUE(QFile::remove(c));
    {
        QFile file(c);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    entries = workspaceEntries(path);
    ASSERT_FALSE(save(*opened, path));
    const auto saved = workspaceEntries(path);
    EXPECT_EQ(saved.value("A"), entries.value("A"));
    EXPECT_EQ(saved.value("B"), entries.value("B"));
    // Compares names and leaves out the inodes, since a file system may give the number of a
    // removed file to the next one created.
    EXPECT_NE(saved.value("C").first, entries.value("C").first);
    EXPECT_NE(saved.value("D").first, entries.value("D").first);
    expectReopensEqual(*opened, path);
    opened->close();
}

// The platform's archiver writes binary property lists: a package whose
// every list is binary opens as its XML original, and saves as XML.
TEST_F(DocumentSaving, APackageOfBinaryPropertyListsOpensAsItsXmlOriginal)
{
    useWorkspaces({"Intro", "Outro"});
    for (const auto& workspace : document->workspaces()) {
        // The two added characters are outside ASCII, and binary property lists store such strings
        // in another form than plain ASCII ones. Both forms are therefore read in this test.
        auto layer = addLayer(*workspace, workspace->name() + QString::fromUtf8(" \u00e9\u4e2d"));
        auto label = Label::labelOfType("region");
        label->setLocation(1.25);
        label->setLength(0.5);
        layer->insertLabels({label}, IndexSet(0));
        auto effect = Effect::effect();
        ASSERT_TRUE(effect->setSettings({{"class", "QBLFaderAudioProcessor"}}));
        layer->insertEffects({effect}, IndexSet(0));
    }
    document->insertAssets({makeAsset("kick"), makeAsset("snare")}, IndexSet{0, 1});
    document->setTimeFormat(4);
    endTurn();
    QTemporaryDir dir;
    const QString xml = dir.path() + "/Xml.sonavel", binary = dir.path() + "/Binary.sonavel";
    ASSERT_FALSE(save(*document, xml, SaveOperation::SaveAs));
    // Both packages come from one save, so a difference found below can come only from the list
    // format.
    ASSERT_EQ(runTool(QStandardPaths::findExecutable("cp"), {"-a", xml, binary}), 0);
    QStringList lists;
    for (QDirIterator it(binary, {"*.plist"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString list = it.next();
        ASSERT_EQ(runTool(QStandardPaths::findExecutable("plistutil"), {"-i", list, "-o", list, "-f", "bin"}), 0) << list.toStdString();
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The first eight bytes mark a binary property list. The check makes sure that the
        // conversion took place and that the test does not read XML twice.
        EXPECT_EQ(file.read(8), "bplist00") << list.toStdString();
        lists.append(list.mid(binary.size() + 1));
    }
    lists.sort();
    EXPECT_EQ(lists.size(), 6) << lists.join(' ').toStdString();   // version, document, assets twice, two workspaces
    EXPECT_TRUE(lists.contains("assets/assets.plist") && lists.contains("version.plist")) << lists.join(' ').toStdString();

    // The comparison is with the XML package as read back, not with the model that was saved. Both
    // sides went through the reader, so the ordinals can be compared as well.
    auto original = Document::document();
    ASSERT_TRUE(original->readFromURL(QUrl::fromLocalFile(xml)));
    auto opened = Document::document();
    PlatformError error;
    ASSERT_TRUE(opened->readFromURL(QUrl::fromLocalFile(binary), &error)) << error.localizedDescription().toStdString();
    EXPECT_FALSE(opened->isDocumentEdited());
    EXPECT_EQ(opened->properties(), original->properties());
    ASSERT_EQ(opened->countOfWorkspaces(), 2);
    for (qsizetype i = 0; i < 2; ++i)
        EXPECT_EQ(opened->objectInWorkspacesAtIndex(i)->properties(), original->objectInWorkspacesAtIndex(i)->properties());
    ASSERT_EQ(opened->countOfAssets(), 2);
    for (qsizetype i = 0; i < 2; ++i)
        EXPECT_EQ(opened->objectInAssetsAtIndex(i)->properties(), original->objectInAssetsAtIndex(i)->properties());

    // Saved in place, the document's own list is XML again; all reopen equal.
    opened->setFileURL(QUrl::fromLocalFile(binary));
    // Changes the document's own list, so the check below looks at a list this save had reason to
    // write.
    opened->setTimeFormat(2);
    original->setTimeFormat(2);
    endTurn();
    ASSERT_FALSE(save(*opened, binary));
    QFile saved(binary + "/document.plist");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.read(5) == "<?xml");
    expectReopensEqual(*original, binary);
    opened->close();
    original->close();
}

// An opened layer may keep the arrangement it read in place of one it
// builds, but only where both are written alike: an edit's location read as
// an integer still links its entry, yet is written back as the real the
// model holds.
TEST_F(DocumentSaving, OpenedLayersWriteTheirArrangementAsTheModelHasIt)
{
    auto layer = addLayer(current(), "A");
    auto edit = Edit::edit();
    edit->setLocation(2);
    edit->setLength(1);
    layer->arrangement()->documentChannels().first()->insertEdits({edit}, IndexSet(0));
    addLayer(current(), "B");
    endTurn();
    QTemporaryDir dir;
    const QString path = dir.path() + "/Opened.sonavel";
    ASSERT_FALSE(save(*document, path, SaveOperation::SaveAs));
    const QString entry = path + "/workspaces/" + workspaceEntries(path).first().first;
    // Follows the nested saved form to the first edit of the first channel of the first layer. The
    // result keeps its type, which is what this test is about: 2 as an integer and 2.0 as a real
    // are equal in value but written differently.
    const auto location = [](const QVariantMap& workspace) {
        return workspace["layers"].toList()[0].toMap()["arrangement"].toMap()["channels"].toList()[0].toMap()["edits"]
            .toList()[0].toMap()["location"];
    };
    {
        QVariantMap form = KeyedArchive::unarchiveFile(entry).toMap();
        // Confirms that a real was written in the first place, so turning it into an integer below
        // does change the file.
        ASSERT_EQ(location(form).typeId(), QMetaType::Double);
        QVariantList layers = form["layers"].toList();
        QVariantMap a = layers[0].toMap(), arrangement = a["arrangement"].toMap();
        QVariantList channels = arrangement["channels"].toList();
        QVariantMap channel = channels[0].toMap();
        QVariantList edits = channel["edits"].toList();
        QVariantMap e = edits[0].toMap();
        // Each level was copied out of the one above, so the changed value has to be put back from
        // the inside outwards. Leaving out one of the assignments below would lose the change
        // without any error.
        e["location"] = qint64(2);
        edits[0] = e, channel["edits"] = edits, channels[0] = channel, arrangement["channels"] = channels;
        a["arrangement"] = arrangement, layers[0] = a, form["layers"] = layers;
        ASSERT_TRUE(QFile::remove(entry));
        ASSERT_TRUE(KeyedArchive::archiveFile(form, entry));
    }
    const auto before = workspaceEntries(path);

    auto opened = Document::document();
    ASSERT_TRUE(opened->readFromURL(QUrl::fromLocalFile(path)));
    opened->setFileURL(QUrl::fromLocalFile(path));
    ASSERT_FALSE(save(*opened, path));
    // The integer alone is no reason to write the entry again: nothing in the model differs from
    // what was read, so name and inode stay.
    EXPECT_EQ(workspaceEntries(path), before);
    // Another layer changes: the workspace is written afresh, A from its saved arrangement.
    opened->currentWorkspace()->objectInLayersAtIndex(1)->setLevel(0.5f);
    endTurn();
    ASSERT_FALSE(save(*opened, path));
    const auto after = workspaceEntries(path);
    ASSERT_NE(after.first().first, before.first().first);
    EXPECT_EQ(location(KeyedArchive::unarchiveFile(path + "/workspaces/" + after.first().first).toMap()).typeId(),
              QMetaType::Double);
    expectReopensEqual(*opened, path);
    opened->close();
}

namespace {

// Gives access to the map inside the variant without copying it, so nested values can be changed
// in place. The variant must really hold a map: the cast does not check, and any other content
// would be misread.
QVariantMap& asMap(QVariant& v)
{
    return *static_cast<QVariantMap*>(v.data());
}
QVariantList& asList(QVariant& v)
{
    return *static_cast<QVariantList*>(v.data());
}
QVariantMap& channel(QVariantMap& arrangement)
{
    // The subscript on a map inserts an empty value for a missing key, and the cast cannot cope
    // with that. The arrangement must therefore have its "channels" list with at least one channel
    // in it.
    return asMap(asList(arrangement["channels"])[0]);
}
QVariantList& edits(QVariantMap& arrangement)
{
    return asList(channel(arrangement)["edits"]);
}
// The reference points into the arrangement passed in and holds only until the edit list is
// changed, so the rows below use it within a single expression.
QVariantMap& edit(QVariantMap& arrangement, int i)
{
    return asMap(edits(arrangement)[i]);
}

}  // namespace

// Inside the arrangement too, an entry the reader had to normalise (a key
// dropped, a value passed over or missing, an entry that is not an object)
// is written afresh at the next save; the untouched one stays linked.
TEST_F(DocumentSaving, OpenedArrangementsNormalisedOnReadAreWrittenAfresh)
{
    auto layer = addLayer(current(), "A");
    for (int i = 0; i < 2; ++i) {
        auto edit = Edit::edit();
        edit->setLocation(2 * i);
        edit->setLength(1);
        edit->setAssetKey("A.00");
        layer->arrangement()->documentChannels().first()->insertEdits({edit}, IndexSet(i));
    }
    endTurn();
    QTemporaryDir dir;
    const QString path = dir.path() + "/Normalised.sonavel";
    ASSERT_FALSE(save(*document, path, SaveOperation::SaveAs));
    // Decoded once and used as the start of every row, so a row's damage does not carry over into
    // the next.
    const QVariantMap original =
        KeyedArchive::unarchiveFile(path + "/workspaces/" + workspaceEntries(path).first().first).toMap();

    using Arrangement = QVariantMap;
    // The first row changes nothing and is the control: it goes through the same removal and
    // rewriting of the entry, so the other rows fail to link because of their content and not
    // because the file was replaced.
    const struct {
        const char* what;
        std::function<void(Arrangement&)> change;
    } cases[] = {
        {"unchanged", [](Arrangement&) {}},
        {"edit key unknown to edits", [](Arrangement& a) { edit(a, 1)["unknown"] = 1; }},
        {"edit key missing", [](Arrangement& a) { edit(a, 0).remove("gain"); }},
        {"edit value of the wrong type", [](Arrangement& a) { edit(a, 1)["reversed"] = QVariantList{1}; }},
        {"edit that is not an object", [](Arrangement& a) { edits(a).append("edit"); }},
        {"channel key unknown to channels", [](Arrangement& a) { channel(a)["unknown"] = 1; }},
        {"channel without edits", [](Arrangement& a) { channel(a).remove("edits"); }},
        {"arrangement key unknown to arrangements", [](Arrangement& a) { a["unknown"] = 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Looked up in each round, because the save in the round before may have written the entry
        // under a new name.
        const QString entry = path + "/workspaces/" + workspaceEntries(path).first().first;
        QVariantMap form = original;
        QVariantList layers = form["layers"].toList();
        QVariantMap a = layers[0].toMap();
        Arrangement arrangement = a["arrangement"].toMap();
        c.change(arrangement);
        a["arrangement"] = arrangement, layers[0] = a, form["layers"] = layers;
        ASSERT_TRUE(QFile::remove(entry));
        ASSERT_TRUE(KeyedArchive::archiveFile(form, entry));
        const auto before = workspaceEntries(path);

        auto opened = Document::document();
        ASSERT_TRUE(opened->readFromURL(QUrl::fromLocalFile(path)));
        opened->setFileURL(QUrl::fromLocalFile(path));
        ASSERT_FALSE(save(*opened, path));
        const auto after = workspaceEntries(path);
        // Comparing as a string view looks at the characters; comparing the two pointers would
        // not. The entry must be kept for the control row and replaced for all the others.
        EXPECT_EQ(after.first() == before.first(), std::string_view(c.what) == "unchanged");
        expectReopensEqual(*opened, path);
        opened->close();
    }
}

// ---- what a package holds is what opens

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty result as an empty file, so callers
    // compare with content they know is not empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void putFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// `frames` 32-bit float samples counting up from `first`.
QByteArray samplesFrom(float first, int frames)
{
    // The bytes are left unset because the loop writes each of them. With steps of 1/65536, 4800
    // frames span about 0.073, so files starting at 0, 1, 2 and so on share no value. The steps
    // are exact in a float at this size, which allows the bytes to be compared.
    QByteArray bytes(frames * int(sizeof(float)), Qt::Uninitialized);
    auto* samples = reinterpret_cast<float*>(bytes.data());
    for (int i = 0; i < frames; ++i)
        samples[i] = first + float(i) / 65536.0f;
    return bytes;
}

// Sample files written into the package's asset folder and registered, as
// an import leaves them.
QStringList registerSamples(Document& document, const QString& package, int count)
{
    QStringList keys;
    for (int i = 0; i < count; ++i) {
        // The files are named S0.00, S1.00 and so on, and the reader side asks for samples under
        // those same names, so the count given to both helpers must match.
        const QString path = QString("%1/assets/S%2.00").arg(package).arg(i);
        putFile(path, samplesFrom(float(i), 4800));
        QString key;
        EXPECT_TRUE(document.assetController()->addAssetAtURL(QUrl::fromLocalFile(path), 48000, 32, true, 0, &key));
        keys.append(key);
    }
    return keys;
}

// The reopened package plays each key's samples as they were written.
void expectSamples(const QString& package, int count)
{
    auto reopened = Document::document();
    ASSERT_TRUE(reopened->readFromURL(QUrl::fromLocalFile(package)));
    for (int i = 0; i < count; ++i) {
        const QByteArray expected = samplesFrom(float(i), 4800);
        QByteArray read(expected.size(), '\0');
        // A tenth of a second at 48000 samples per second is 4800 frames, exactly the size of the
        // buffer.
        EXPECT_TRUE(reopened->assetController()->getAudio(reinterpret_cast<float*>(read.data()), {0, 0.1},
                                                          QString("S%1.00").arg(i)));
        EXPECT_EQ(read, expected) << i;
    }
    reopened->close();
}

QStringList listing(const QString& folder)
{
    // Lists every file and folder below the given one, hidden ones included, with the first eight
    // bytes in hex: a file "notes.txt" holding "notes" gives "/notes.txt:6e6f746573". Changes
    // further into a file are not seen.
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(it.next().mid(folder.size()) + ':' + QString::fromLatin1(fileBytes(it.filePath()).toHex().left(16)));
    // The iterator promises no order, so two listings can be compared only once they are sorted.
    names.sort();
    return names;
}

}  // namespace

// Far above any fixed entry limit the reader used to have: what is saved opens.
TEST_F(DocumentSaving, AVeryLargeWorkspaceSavesAndReopensEqual)
{
    // Sixty layers with two channels of 1000 edits are 120000 edits. Leaving undo off while the
    // layers are inserted keeps that bulk out of the history.
    current().undoManager()->disableUndoRegistration();
    QList<LayerPtr> layers;
    for (int l = 0; l < 60; ++l) {
        auto layer = DocumentTest::makeLayer(2, QString("Layer %1").arg(l));
        for (const auto& channel : layer->arrangement()->documentChannels()) {
            QList<EditPtr> lane;
            for (int e = 0; e < 1000; ++e) {
                // Edits start two apart and last 1.5, so they never overlap, and the small offset
                // per layer makes every layer's numbers differ. The seven asset keys per layer
                // repeat along the channel.
                auto edit = DocumentTest::makeEdit(e * 2.0 + l * 0.001, 1.5, e * 0.25);
                edit->setAssetKey(QString("%1.%2").arg(l).arg(e % 7));
                lane.append(edit);
            }
            channel->insertEdits(lane, IndexSet(IndexSet::Range{0, 1000}));
        }
        layers.append(layer);
    }
    current().insertLayers(layers, IndexSet(IndexSet::Range{0, 60}));
    current().undoManager()->enableUndoRegistration();

    QTemporaryDir dir;
    const QString path = dir.path() + "/Large.sonavel";
    std::optional<PlatformError> failure;
    bool finished = false;
    // Calls the document directly because the helper used elsewhere gives up after a minute.
    document->saveToURL(QUrl::fromLocalFile(path), SaveOperation::SaveAs, [&](const PlatformError* error) {
        finished = true;
        if (error)
            failure = *error;
    });
    document->waitForSaves();   // longer than the pump's patience
    // The wait above ends with the writing, but the completion is delivered through the event
    // loop, so the pump is still needed for the callback to run.
    pumpUntil([&] { return finished; });
    ASSERT_TRUE(finished);
    ASSERT_FALSE(failure) << failure->localizedDescription().toStdString();
    const QStringList entries = QDir(path + "/workspaces").entryList(QDir::Files);
    ASSERT_EQ(entries.size(), 1);
    // Makes sure that the entry is larger than 256 MiB, or 268435456 bytes, so that the test keeps
    // its point if the written form ever gets more compact.
    EXPECT_GT(QFileInfo(path + "/workspaces/" + entries.first()).size(), qint64(256) << 20);

    auto reopened = Document::document();
    PlatformError error;
    ASSERT_TRUE(reopened->readFromURL(QUrl::fromLocalFile(path), &error)) << error.localizedDescription().toStdString();
    ASSERT_EQ(reopened->countOfWorkspaces(), 1);
    EXPECT_EQ(withoutOrdinal(reopened->currentWorkspace()->properties()), withoutOrdinal(current().properties()));
    reopened->close();
}

// A workspace entry that cannot be read fails the open, naming it; the
// rest opens, and saves keep the entry's bytes as they are.
TEST_F(DocumentSaving, AnUnreadableWorkspaceFailsTheOpenAndSavesKeepIt)
{
    useWorkspaces({"A", "B"});
    QTemporaryDir dir;
    const QString path = dir.path() + "/Damaged.sonavel";
    ASSERT_FALSE(save(*document, path, SaveOperation::SaveAs));
    const QString damaged = workspaceEntries(path).value("B").first;
    const QString entry = path + "/workspaces/" + damaged;
    // Cutting 40 bytes off the end leaves an archive that starts correctly but is incomplete. The
    // bytes are kept to show later that no save altered them.
    const QByteArray bytes = fileBytes(entry).chopped(40);
    putFile(entry, bytes);

    auto opened = Document::document();
    PlatformError error;
    // The call reports failure and still leaves a usable document behind: it holds workspace A and
    // knows its package, which is why it can be saved below.
    EXPECT_FALSE(opened->readFromURL(QUrl::fromLocalFile(path), &error));
    EXPECT_EQ(error.userInfo.value("NSFilePath").toString(), entry);
    EXPECT_TRUE(error.userInfo.value("NSLocalizedFailureReason").toString().contains("workspaces/" + damaged));
    EXPECT_EQ(opened->fileURL(), QUrl::fromLocalFile(path));
    ASSERT_EQ(opened->countOfWorkspaces(), 1);
    EXPECT_EQ(opened->objectInWorkspacesAtIndex(0)->name(), "A");

    opened->objectInWorkspacesAtIndex(0)->setName("A2");
    endTurn();
    ASSERT_FALSE(save(*opened, path));
    // The second save starts from the package the first one wrote. The damaged entry must
    // therefore be carried over again, not just once from the package that was opened.
    ASSERT_FALSE(save(*opened, path));
    EXPECT_EQ(fileBytes(entry), bytes);
    const QString other = dir.path() + "/Moved.sonavel";
    // Saving elsewhere has to take the entry along as well, and the save after it has to keep it
    // there. Otherwise moving a document would lose the workspace for good.
    ASSERT_FALSE(save(*opened, other, SaveOperation::SaveAs));
    ASSERT_FALSE(save(*opened, other));
    EXPECT_EQ(fileBytes(other + "/workspaces/" + damaged), bytes);
    auto again = Document::document();
    EXPECT_FALSE(again->readFromURL(QUrl::fromLocalFile(other), &error));
    // The error names the copy in the new package, so the entry is reported from where it now
    // lies.
    EXPECT_EQ(error.userInfo.value("NSFilePath").toString(), other + "/workspaces/" + damaged);
    EXPECT_EQ(again->objectInWorkspacesAtIndex(0)->name(), "A2");
    again->close();
    opened->close();
}

// A FIFO, a link to a device or a folder in place of a file of the package:
// the open fails at once with an error naming it, instead of waiting for a
// writer or reading without end.
TEST_F(DocumentSaving, SpecialFilesInAPackageFailTheOpenAtOnce)
{
    QTemporaryDir dir;
    int n = 0;
    // The name ending in a slash stands for the single entry in that folder, whose file name is
    // known only after the save. Four places with three kinds each give twelve packages.
    for (const char* name : {"document.plist", "assets.plist", "assets/assets.plist", "workspaces/"}) {
        for (const char* kind : {"fifo", "device", "folder"}) {
            SCOPED_TRACE(std::string(name) + " as " + kind);
            const QString path = QString("%1/P%2.sonavel").arg(dir.path()).arg(++n);
            // Each case gets its own package, and SaveTo writes it without tying the document to a
            // package that is about to be damaged.
            ASSERT_FALSE(save(*document, path, SaveOperation::SaveTo));
            QString entry = path + '/' + name;
            if (entry.endsWith('/'))
                entry += QDir(entry).entryList(QDir::Files).value(0);
            ASSERT_TRUE(QFile::remove(entry));
            const QByteArray native = QFile::encodeName(entry);
            // Opening a FIFO for reading normally blocks until a writer comes, and "/dev/zero"
            // never reaches an end. A reader has to look at the kind of file before it reads.
            if (!std::strcmp(kind, "fifo"))
                ASSERT_EQ(::mkfifo(native.constData(), 0644), 0);
            else if (!std::strcmp(kind, "device"))
                ASSERT_EQ(::symlink("/dev/zero", native.constData()), 0);
            else
                ASSERT_TRUE(QDir().mkdir(entry));
            auto opened = Document::document();
            PlatformError error;
            // A reader that waited would hang the test here instead of failing it.
            EXPECT_FALSE(opened->readFromURL(QUrl::fromLocalFile(path), &error));
            EXPECT_EQ(error.userInfo.value("NSFilePath").toString(), entry);
            opened->close();
        }
    }
}

// Registrations while the package is saved again and again: every key
// registered stays in the saved index, whatever save it fell into.
TEST_F(DocumentSaving, AssetsRegisteredDuringSavesStayInTheIndex)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/Index.sonavel";
    ASSERT_FALSE(save(*document, path, SaveOperation::SaveAs));
    const auto controller = document->assetController();
    // Guards the list of keys, which the job appends to while the main thread copies it. Stop and
    // failures are atomics and need no lock.
    std::mutex lock;
    QStringList registered;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread job([&] {
        const QByteArray samples = samplesFrom(0, 64);
        for (int i = 0; !stop; ++i) {
            // Created by path, which may lead into the old tree as it goes: tried again.
            const QString file = QString("%1/assets/T%2.00").arg(path).arg(i);
            // By the clock: a save held up mid-swap on a busy machine outlasts a count of tries.
            int fd = -1;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while ((fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644)) < 0
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            // A write that stores fewer bytes than asked counts as a failure too. The job stops at
            // its first failure, and the main loop sees the counter and stops as well.
            if (fd < 0 || ::write(fd, samples.constData(), size_t(samples.size())) != samples.size()) {
                ++failures;
                break;
            }
            ::close(fd);
            QString key;
            if (!controller->addAssetAtURL(QUrl::fromLocalFile(file), 48000, 32, true, 0, &key)) {
                ++failures;
                break;
            }
            // A key enters the list only after its registration has returned, so the index must
            // contain everything the list holds.
            std::lock_guard guard(lock);
            registered.append(key);
        }
    });
    auto expectIndexed = [&] {
        QStringList keys;
        {
            // The keys are copied before the index is read. The other way round, a key registered
            // between the two steps would look as if it were missing.
            std::lock_guard guard(lock);
            keys = registered;
        }
        QSet<QString> indexed;
        for (const QVariant& item : KeyedArchive::unarchiveFile(path + "/assets/assets.plist").toList())
            indexed.insert(item.toMap().value("key").toString());
        for (const QString& key : keys)
            if (!indexed.contains(key))
                return testing::AssertionFailure() << key.toStdString() << " is not in the index";
        return testing::AssertionSuccess();
    };
    for (int round = 0; round < 40 && !failures; ++round) {
        current().setName(QString("round %1").arg(round));
        endTurn();
        ASSERT_FALSE(save(*document, path));
        // The job keeps registering between the end of the save and this check, so a key can be
        // expected here that came too late for the save itself.
        ASSERT_TRUE(expectIndexed()) << "after save " << round;
    }
    stop = true;
    // After the join nothing else touches the list, so it is read without the lock from here on.
    job.join();
    document->waitForSaves();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(expectIndexed());
    EXPECT_GT(registered.size(), 0);
    auto reopened = Document::document();
    ASSERT_TRUE(reopened->readFromURL(QUrl::fromLocalFile(path)));
    for (const QString& key : std::as_const(registered))
        EXPECT_TRUE(reopened->assetController()->assetKeys().contains(key)) << key.toStdString();
    reopened->close();
}

// A package whose "assets" and "renders" are links to folders elsewhere, on
// this file system and on another: a save in place takes their files into
// the package and leaves the folders as they were.
TEST_F(DocumentSaving, LinkedFoldersAreTakenInAndLeftAsTheyWere)
{
    QTemporaryDir dir;
    // On a shared memory file system neither a hard link nor a plain rename can reach the package,
    // so the files have to be copied. Where that folder does not exist, a second temporary folder
    // stands in and the test still runs.
    QTemporaryDir shm(QDir("/dev/shm").exists() ? "/dev/shm/sonavel-linked-XXXXXX" : QDir::tempPath() + "/linked-XXXXXX");
    for (const QString& outsideRoot : {dir.path(), shm.path()}) {
        SCOPED_TRACE(outsideRoot.toStdString());
        auto linked = Document::document();
        const QString path = dir.path() + "/Linked.sonavel";
        // Both rounds use the same path, so the package of the first has to go before the second
        // saves a new document there.
        QDir(path).removeRecursively();
        ASSERT_FALSE(save(*linked, path, SaveOperation::SaveAs));
        registerSamples(*linked, path, 3);
        QDir().mkpath(path + "/renders/mixes");
        putFile(path + "/renders/mixes/mix.wav", "render");
        QStringList before;
        for (const char* name : {"assets", "renders"}) {
            const QString outside = outsideRoot + "/outside-" + name;
            QDir(outside).removeRecursively();
            PlatformError error;
            // Moves the real folder out and puts a link in its place, so the package still looks
            // complete to anyone who follows links. The listing taken afterwards is what the
            // outside folder must still show at the end.
            ASSERT_TRUE(FileManager::moveItem(path + '/' + name, outside, &error)) << error.localizedDescription().toStdString();
            ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(path + '/' + name).constData()), 0);
            before.append(listing(outside));
        }
        linked->currentWorkspace()->setName("saved through the links");
        endTurn();
        ASSERT_FALSE(save(*linked, path));
        linked->waitForSaves();
        // The first save turns the links into real folders, and the second works on the package in
        // that state. The outside folders must be untouched after both.
        ASSERT_FALSE(save(*linked, path));
        linked->waitForSaves();
        QStringList after;
        for (const char* name : {"assets", "renders"}) {
            after.append(listing(outsideRoot + "/outside-" + name));
            // Checks the package's side: the names must now be folders of its own. Together with
            // the unchanged listings this rules out both writing through the link and moving the
            // files in.
            EXPECT_FALSE(QFileInfo(path + '/' + name).isSymLink()) << name;
        }
        EXPECT_EQ(after, before);
        EXPECT_EQ(fileBytes(path + "/renders/mixes/mix.wav"), "render");
        linked->close();
        // Run after the document is closed, so the samples have to come from the package alone.
        expectSamples(path, 3);
    }
}

// A document read from a package is that package's: saving it there keeps
// its samples. So does a save that knows no source at all.
TEST_F(DocumentSaving, AReadDocumentSavesOverItsPackageKeepingItsSamples)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/Read.sonavel";
    // Saved before any samples exist, because registering them writes into the package's asset
    // folder.
    ASSERT_FALSE(save(*document, path, SaveOperation::SaveAs));
    registerSamples(*document, path, 4);
    // Saved with them: closing unsaved would take files never saved.
    ASSERT_FALSE(save(*document, path));
    document->close();

    auto opened = Document::document();
    ASSERT_TRUE(opened->readFromURL(QUrl::fromLocalFile(path)));
    EXPECT_EQ(opened->fileURL(), QUrl::fromLocalFile(path));
    opened->currentWorkspace()->setName("changed");
    endTurn();
    ASSERT_FALSE(save(*opened, path));
    opened->waitForSaves();
    expectSamples(path, 4);
    // Writes the snapshot directly over the package with an empty source, past the document's own
    // save path. The samples already lying at the target must survive that too.
    ASSERT_TRUE(DocumentPackage::write(opened->snapshot(), {}, path));
    expectSamples(path, 4);
    opened->close();
}

// Only a document package opens: any other folder is refused by name and
// keeps every file; a save keeps what others put into the package.
TEST_F(DocumentSaving, OnlyPackagesOpenAndSavesKeepFilesTheyDidNotWrite)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/Notes";
    QDir().mkpath(folder + "/sub");
    putFile(folder + "/notes.txt", "notes");
    putFile(folder + "/sub/data.txt", "data");
    // Recorded with contents, so the later comparison shows a file that was added, removed or
    // changed by one of the refused opens.
    const QStringList before = listing(folder);
    auto& controller = DocumentController::shared();
    controller.setDocumentFactory([] { return Document::document(); });
    PlatformError error;
    EXPECT_FALSE(controller.openDocument(QUrl::fromLocalFile(folder), &error));
    EXPECT_TRUE(error.localizedDescription().contains("Notes")) << error.localizedDescription().toStdString();
    // A refused open must not leave a half-made document registered under that URL.
    EXPECT_FALSE(controller.documentForURL(QUrl::fromLocalFile(folder)));
    // A damaged "document.plist" makes no document either.
    putFile(folder + "/document.plist", "not an archive");
    // Having a file of the right name is not enough; it has to be readable as an archive.
    EXPECT_FALSE(controller.openDocument(QUrl::fromLocalFile(folder)));
    QFile::remove(folder + "/document.plist");
    controller.setDocumentFactory({});
    auto stray = Document::document();
    EXPECT_FALSE(stray->readFromURL(QUrl::fromLocalFile(folder)));
    stray->close();
    EXPECT_EQ(listing(folder), before);

    const QString path = dir.path() + "/Kept.sonavel";
    ASSERT_FALSE(save(*document, path, SaveOperation::SaveAs));
    // Three kinds of foreign files are added: one at the top, one two folders down and one hidden,
    // since a copy could miss each of them for a different reason.
    QDir().mkpath(path + "/sub/deeper");
    putFile(path + "/notes.txt", "notes");
    putFile(path + "/sub/deeper/data.txt", "data");
    putFile(path + "/.hidden", "hidden");
    current().setName("changed");
    endTurn();
    ASSERT_FALSE(save(*document, path));
    document->waitForSaves();
    const QString other = dir.path() + "/Elsewhere.sonavel";
    // The save in place has already kept the files once. This one goes to a new path and must
    // bring them along from the old package.
    ASSERT_FALSE(save(*document, other, SaveOperation::SaveAs));
    for (const QString& package : {path, other}) {
        EXPECT_EQ(fileBytes(package + "/notes.txt"), "notes") << package.toStdString();
        EXPECT_EQ(fileBytes(package + "/sub/deeper/data.txt"), "data") << package.toStdString();
        EXPECT_EQ(fileBytes(package + "/.hidden"), "hidden") << package.toStdString();
    }
    expectReopensEqual(*document, other);
}

// An autosave nobody waits for tells the window when it fails, once, and
// the log names the value that could not be written, every time.
TEST_F(DocumentSaving, AFailedAutosaveIsShownOnceAndLogged)
{
    // Stands in for the application's window and collects the errors it is asked to show.
    struct Interface : DocumentUserInterface {
        QList<PlatformError> errors;
        int runModalAlert(const QString&, const QString&, const QStringList&) override { return -1; }
        void presentError(const PlatformError& error) override { errors.append(error); }
    };
    auto ui = std::make_shared<Interface>();
    DocumentBase::setUserInterface(ui);
    // The message handler must be a plain function pointer, so the lambda cannot capture anything.
    // A static list can be used without a capture, and it is cleared because it would keep its
    // contents if the test ran again in the same process.
    static QStringList s_warnings;
    s_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg && text.contains("could not be saved"))
            s_warnings.append(text);
    });
    auto asset = Asset::asset();
    // A QPoint has no form in a property list, so each autosave of this asset must fail.
    asset->setDetail("position", QPoint(1, 2));
    document->insertAssets({asset}, IndexSet(0));
    document->setAutosaveDelay(1);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // Each rename is a new change, which sets off another autosave. Waiting for that attempt's
        // warning keeps the two attempts from running together into one.
        current().setName(QString("attempt %1").arg(attempt));
        EXPECT_TRUE(waitUntil([&] { return s_warnings.size() == attempt; }));
    }
    // Both hooks apply to the whole process and are put back before the checks, so a failing check
    // that leaves the test cannot leave them in place for later tests.
    qInstallMessageHandler(previous);
    DocumentBase::setUserInterface(nullptr);
    ASSERT_EQ(ui->errors.size(), 1);
    EXPECT_EQ(ui->errors.first().code, 3851);
    ASSERT_EQ(s_warnings.size(), 2);
    // The path leads to the value in the asset list: asset 0, its details, the key "position".
    // With the type named as well, the log is enough to find what could not be written.
    EXPECT_TRUE(s_warnings.first().contains("0/details/position")) << s_warnings.first().toStdString();
    EXPECT_TRUE(s_warnings.first().contains("QPoint")) << s_warnings.first().toStdString();
    EXPECT_TRUE(document->autosavedContentsFileURL().isEmpty());
}
