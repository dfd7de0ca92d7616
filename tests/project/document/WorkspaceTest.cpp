/*
 * Exercises a Workspace through its public calls: selection, display values, layers, metadata,
 * records, length, scripting specifiers, undo, copying and teardown. A test typically builds a
 * WorkspaceFixture, adds layers and edits, changes them and reads the workspace back. The
 * selection range and the length are derived from edits, so several tests change an edit and
 * expect the workspace to follow without being told; two compare that result with a full
 * recomputation. Where undo is tested, endTurn() closes the step before undo() is called, so the
 * order of those calls decides what one undo takes back.
 */
#include "DocumentTestSupport.h"

#include "project/core/QBLLocalizedString.h"
#include "project/document/Label.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace DocumentTest;

TEST(Workspace, NewWorkspaceHoldsMasterLayerMetadataAndDisplayDefaults)
{
    WorkspaceFixture f;
    auto& w = *f.workspace;
    EXPECT_EQ(w.currentLayer(), w.masterLayer());
    EXPECT_EQ(w.masterLayer()->workspace(), f.workspace);
    EXPECT_EQ(w.countOfMetadata(), QBLMetadataItem::metadataKeyTable().size());
    EXPECT_GT(w.countOfMetadata(), 0);
    EXPECT_EQ(w.objectInMetadataAtIndex(0)->workspace(), f.workspace);
    EXPECT_EQ(w.waveformDisplayLength(), 3.0);
    EXPECT_EQ(w.waveformDisplayScalar(), 1.0f);
    EXPECT_EQ(w.length(), 0.0);
    // Building the defaults, the master layer and the metadata must not leave an undo step behind.
    EXPECT_FALSE(f.undo().canUndo());
}

TEST(Workspace, InitialDisplayLengthIsClampedFromTheDefault)
{
    // The accepted range is 1/192000 to 360000 seconds. Zero, a negative number and text that is
    // no number all end at the lower bound.
    for (const auto& [value, expected] : std::vector<std::pair<QVariant, double>>{
             {1e9, 360000.0}, {0.0, 1.0 / 192000}, {-4.0, 1.0 / 192000}, {QStringLiteral("x"), 1.0 / 192000}}) {
        // The default has to be in place before the workspace is made, since the length is checked
        // straight after creation.
        DefaultsScope scope({{"workspaceDisplayLength", value}});
        EXPECT_EQ(Workspace::workspace()->waveformDisplayLength(), expected) << value.toString().toStdString();
    }
}

// One request made on a workspace whose selection is {2, 3}. Ranges are location and length, so
// that selection runs from 2 to 5. The three flags are the locks before the request, the "After"
// fields the locks it leaves behind.
struct SelectionCase {
    const char* name;
    bool startLocked, endLocked, smartLock;
    _NSDoubleRange request;
    _NSDoubleRange expected;
    bool startLockedAfter, endLockedAfter, smartLockAfter;
};

TEST(Workspace, SelectionRangeFollowsLocksAndSmartLock)
{
    // {1, 4} runs from 1 to 5 and keeps the old end, so an end lock lets it through and a start
    // lock refuses it. {2, 4} runs from 2 to 6 and keeps the start, so it is the other way round.
    // Smart lock turns itself into a lock on the side that stayed put; when both sides move, as
    // with {3, 5}, it goes off without locking either.
    const SelectionCase cases[] = {
        {"start locked, end moves", true, false, false, {2, 5}, {2, 5}, true, false, false},
        {"start locked, start moves", true, false, false, {1, 3}, {2, 3}, true, false, false},
        {"start locked, both move", true, false, false, {1, 4}, {2, 3}, true, false, false},
        {"end locked, start moves", false, true, false, {1, 4}, {1, 4}, false, true, false},
        {"end locked, end moves", false, true, false, {2, 4}, {2, 3}, false, true, false},
        {"smart lock, end moves", false, false, true, {2, 4}, {2, 4}, true, false, false},
        {"smart lock, start moves", false, false, true, {1, 4}, {1, 4}, false, true, false},
        {"smart lock, both move", false, false, true, {3, 5}, {3, 5}, false, false, false},
        {"negative parts clamp", false, false, false, {-1, -1}, {0, 0}, false, false, false},
    };
    for (const auto& c : cases) {
        WorkspaceFixture f;
        auto& w = *f.workspace;
        // The starting range goes in before the locks, which could otherwise refuse it.
        w.setSelectionRange({2, 3});
        w.setSelectionRangeStartLocked(c.startLocked);
        w.setSelectionRangeEndLocked(c.endLocked);
        w.setSelectionRangeSmartLockEnabled(c.smartLock);
        w.setSelectionRange(c.request);
        EXPECT_EQ(w.selectionRange(), c.expected) << c.name;
        EXPECT_EQ(w.isSelectionRangeStartLocked(), c.startLockedAfter) << c.name;
        EXPECT_EQ(w.isSelectionRangeEndLocked(), c.endLockedAfter) << c.name;
        EXPECT_EQ(w.isSelectionRangeSmartLockEnabled(), c.smartLockAfter) << c.name;
    }
    // After smart lock locked the start, moving the start is refused.
    WorkspaceFixture f;
    f.workspace->setSelectionRange({2, 3});
    f.workspace->setSelectionRangeSmartLockEnabled(true);
    f.workspace->setSelectionRange({2, 4});
    // {1, 5} ends at 6, as {2, 4} does, so only the start would move, and that is the locked side.
    f.workspace->setSelectionRange({1, 5});
    EXPECT_EQ(f.workspace->selectionRange(), (_NSDoubleRange{2, 4}));
    // Locks and smart lock exclude each other.
    f.workspace->setSelectionRangeSmartLockEnabled(true);
    EXPECT_FALSE(f.workspace->isSelectionRangeStartLocked());
    f.workspace->setSelectionRangeStartLocked(true);
    EXPECT_FALSE(f.workspace->isSelectionRangeSmartLockEnabled());
}

TEST(Workspace, UnchangedSelectionSendsNothing)
{
    WorkspaceFixture f;
    int notices = 0;
    QObject::connect(f.workspace.get(), &Workspace::selectionRangeChanged, [&] { ++notices; });
    // The negative parts clamp to {0, 0}, which a new workspace already has. The comparison must
    // therefore come after the clamping, or a notice would go out.
    f.workspace->setSelectionRange({-1, -1});
    EXPECT_EQ(notices, 0);
}

TEST(Workspace, SelectedEditsSetTheSelection)
{
    WorkspaceFixture f;
    auto layer = f.addLayer(2);
    f.workspace->setCurrentLayer(layer);
    // a covers 1 to 2 and b covers 4 to 6, so together they span {1, 5}.
    auto a = makeEdit(1, 1), b = makeEdit(4, 2);
    layer->objectInChannelsAtIndex(0)->insertObjectInEditsAtIndex(a, 0);
    layer->objectInChannelsAtIndex(1)->insertObjectInEditsAtIndex(b, 0);
    f.workspace->setSelectionRange({0, 1});
    // Selecting edits overrides a manual lock: the range still jumps from start 0 to start 1, and
    // the lock is gone afterwards.
    f.workspace->setSelectionRangeStartLocked(true);
    a->setSelected(true);
    b->setSelected(true);
    EXPECT_EQ(f.workspace->selectionRange(), (_NSDoubleRange{1, 5}));
    EXPECT_FALSE(f.workspace->isSelectionRangeStartLocked());
    EXPECT_EQ(layer->selectionRangeChannelIndexes(), (IndexSet{0, 1}));
    EXPECT_TRUE(f.workspace->hasSelectedEdits());
    // Moving a selected edit moves the selection with it.
    b->setLocation(5);
    EXPECT_TRUE(a->isSelected());
    EXPECT_TRUE(b->isSelected());
    EXPECT_EQ(f.workspace->selectionRange(), (_NSDoubleRange{1, 6}));
    // Each deselection re-derives the range from what is still selected;
    // the last one leaves it as it was.
    a->setSelected(false);
    EXPECT_EQ(f.workspace->selectionRange(), (_NSDoubleRange{5, 2}));
    b->setSelected(false);
    EXPECT_EQ(f.workspace->selectionRange(), (_NSDoubleRange{5, 2}));
    EXPECT_TRUE(f.workspace->hasSelectedEdits());
    // Setting a range deselects the current layer's edits first.
    a->setSelected(true);
    f.workspace->setSelectionRange({0, 0.5});
    EXPECT_FALSE(a->isSelected());
    EXPECT_EQ(f.workspace->selectionRange(), (_NSDoubleRange{0, 0.5}));
    EXPECT_FALSE(f.workspace->hasSelectedEdits());
}

TEST(Workspace, ASelectionAfterALayerSwitchTakesThatLayersSelectedEdits)
{
    WorkspaceFixture f;
    auto first = f.addLayer(1), second = f.addLayer(2);
    f.workspace->setCurrentLayer(first);
    auto a = makeEdit(1, 1), b = makeEdit(10, 2), c = makeEdit(20, 1);
    first->objectInChannelsAtIndex(0)->insertObjectInEditsAtIndex(a, 0);
    second->objectInChannelsAtIndex(0)->insertObjectInEditsAtIndex(b, 0);
    second->objectInChannelsAtIndex(1)->insertObjectInEditsAtIndex(c, 0);
    a->setSelected(true);
    // Selected while its layer was not current.
    b->setSelected(true);
    EXPECT_EQ(f.workspace->selectionRange(), (_NSDoubleRange{1, 1}));
    f.workspace->setCurrentLayer(second);
    // b covers 10 to 12 and c covers 20 to 21, which gives {10, 11}. b counts although it was
    // selected before the switch.
    c->setSelected(true);
    EXPECT_EQ(f.workspace->selectionRange(), (_NSDoubleRange{10, 11}));
    EXPECT_EQ(second->selectionRangeChannelIndexes(), (IndexSet{0, 1}));
    // And back: the first layer's edit alone.
    f.workspace->setCurrentLayer(first);
    // Deselected first so that the next call is a real change, whatever state the two layer
    // switches left behind.
    a->setSelected(false);
    a->setSelected(true);
    EXPECT_EQ(f.workspace->selectionRange(), (_NSDoubleRange{1, 1}));
}

TEST(Workspace, DisplayValuesClampQuantizeAndHold)
{
    WorkspaceFixture f;
    auto& w = *f.workspace;
    w.setWaveformDisplayLength(0);
    EXPECT_EQ(w.waveformDisplayLength(), 1.0 / 192000);
    w.setWaveformDisplayLength(1e6);
    EXPECT_EQ(w.waveformDisplayLength(), 360000.0);
    // Headless (no view width): nothing to quantize to, the value is kept.
    w.setWaveformDisplayLength(10);
    w.setWaveformDisplayLocation(1.2345);
    EXPECT_EQ(w.waveformDisplayLocation(), 1.2345);
    // At 10 seconds over 1000 points a step is 0.01 s, so setting the width rounds the location
    // already held, 1.2345, to 1.23.
    w.setWaveformDisplayViewWidth(1000);
    EXPECT_NEAR(w.waveformDisplayLocation(), 1.23, 1e-12);
    w.setWaveformDisplayLocation(-3);
    EXPECT_EQ(w.waveformDisplayLocation(), 0.0);
    w.setSuspendWaveformDisplayLocationQuantizing(true);
    w.setWaveformDisplayLocation(1.2345);
    EXPECT_EQ(w.waveformDisplayLocation(), 1.2345);

    // At scalar 1 an offset of 0.5 is refused and stays 0; at scalar 2 the same value is accepted.
    // Going back to scalar 1 must therefore also pull the offset to 0, as checked below.
    w.setWaveformDisplayZeroOffset(0.5f);
    EXPECT_EQ(w.waveformDisplayZeroOffset(), 0.0f);
    w.setWaveformDisplayScalar(2);
    w.setWaveformDisplayZeroOffset(0.5f);
    EXPECT_EQ(w.waveformDisplayZeroOffset(), 0.5f);
    w.setWaveformDisplayScalar(0);
    EXPECT_EQ(w.waveformDisplayScalar(), 1.0f);
    EXPECT_EQ(w.waveformDisplayZeroOffset(), 0.0f);
    // The scalar is held between 1 and 128, and the offset of -5 stops at -1.
    w.setWaveformDisplayScalar(1000);
    EXPECT_EQ(w.waveformDisplayScalar(), 128.0f);
    w.setWaveformDisplayZeroOffset(-5);
    EXPECT_EQ(w.waveformDisplayZeroOffset(), -1.0f);

    // Taken as a baseline because the setters above may already have marked the document.
    const int changes = f.document->changes;
    // While held, location, length, scalar and zero offset ignore their setters, but the view
    // width is still accepted. Quantizing is still suspended from above, so the new width does not
    // round the held location.
    w.setWaveformDisplayHold(true);
    w.setWaveformDisplayLocation(7);
    w.setWaveformDisplayLength(7);
    w.setWaveformDisplayScalar(7);
    w.setWaveformDisplayZeroOffset(0.25f);
    w.setWaveformDisplayViewWidth(500);
    EXPECT_EQ(w.waveformDisplayLocation(), 1.2345);
    EXPECT_EQ(w.waveformDisplayLength(), 10.0);
    EXPECT_EQ(w.waveformDisplayScalar(), 128.0f);
    EXPECT_EQ(w.waveformDisplayZeroOffset(), -1.0f);
    EXPECT_EQ(w.waveformDisplayViewWidth(), 500.0);
    EXPECT_EQ(f.document->changes, changes);
    EXPECT_FALSE(f.undo().canUndo());
}

TEST(Workspace, UndoLevelsFollowTheDefault)
{
    WorkspaceFixture f;
    // Disabled twice, so a single matching enable might not be enough. Applying the default has to
    // leave registration enabled whatever the nesting depth.
    f.undo().disableUndoRegistration();
    f.undo().disableUndoRegistration();
    {
        // Set while the workspace exists: the undo manager must follow a change of the default,
        // given here as text. Leaving the scope brings the earlier default back, which is why
        // registration is on again at the end.
        DefaultsScope scope({{"levelsOfUndo", QStringLiteral("50")}});
        EXPECT_TRUE(f.undo().isUndoRegistrationEnabled());
        EXPECT_EQ(f.undo().levelsOfUndo(), 50);
    }
    {
        DefaultsScope scope({{"levelsOfUndo", QStringLiteral("disabled")}});
        EXPECT_FALSE(f.undo().isUndoRegistrationEnabled());
        EXPECT_EQ(f.undo().levelsOfUndo(), 0);
    }
    EXPECT_TRUE(f.undo().isUndoRegistrationEnabled());
}

TEST(Workspace, FirstLayerIsAlwaysAdded)
{
    // Inserted at index 0 the layer becomes first and its type turns to "add"; at index 1 it keeps
    // "subtract".
    for (const auto& [index, expected] : {std::pair{0, "add"}, std::pair{1, "subtract"}}) {
        WorkspaceFixture f;
        f.addLayer(1);
        auto layer = makeLayer(1);
        layer->setLayeringType(QStringLiteral("subtract"));
        f.workspace->insertLayers({layer}, IndexSet(index));
        EXPECT_EQ(layer->layeringType(), QString::fromLatin1(expected));
        endTurn();
        // One undo takes back both the insertion and the type change, so the layer has its own
        // type again even though it is outside the workspace.
        f.undo().undo();
        EXPECT_EQ(layer->layeringType(), QStringLiteral("subtract"));
        EXPECT_EQ(f.workspace->countOfLayers(), 1);
        EXPECT_EQ(f.workspace->objectInLayersAtIndex(1), nullptr);
    }
}

TEST(Workspace, RemovingTheCurrentLayerPicksTheNextAndUndoRestoresIt)
{
    struct Case {
        IndexSet removed;
        int currentBefore;
        int currentAfter;  // -1: the master layer
    };
    // With four layers and layer 2 current, removing it makes the old layer 3 current, now at
    // index 2. Removing the last layer falls back to the new last one, also index 2. Removing the
    // whole range leaves the master layer.
    for (const Case& c : {Case{IndexSet(2), 2, 2}, Case{IndexSet(3), 3, 2},
                          Case{IndexSet(IndexSet::Range{0, 4}), 1, -1}}) {
        WorkspaceFixture f;
        QList<LayerPtr> layers;
        for (int i = 0; i < 4; ++i)
            layers.append(f.addLayer(1, QString::number(i)));
        f.workspace->setCurrentLayer(layers[c.currentBefore]);
        f.workspace->removeLayersAtIndexes(c.removed);
        const LayerPtr expected = c.currentAfter < 0 ? f.workspace->masterLayer()
                                                     : f.workspace->objectInLayersAtIndex(c.currentAfter);
        EXPECT_EQ(f.workspace->currentLayer(), expected);
        for (const auto i : c.removed)
            EXPECT_EQ(layers[i]->workspace(), nullptr);
        endTurn();
        // A single undo must restore the layers, their order, their link to the workspace and the
        // current layer together.
        f.undo().undo();
        EXPECT_EQ(f.workspace->layers(), layers);
        EXPECT_EQ(f.workspace->currentLayer(), layers[c.currentBefore]);
        EXPECT_EQ(layers[0]->workspace(), f.workspace);
    }
}

TEST(Workspace, MovedLayersUndoToTheirPlaces)
{
    WorkspaceFixture f;
    QList<LayerPtr> layers;
    for (int i = 0; i < 3; ++i)
        layers.append(f.addLayer(1, QString::number(i)));
    layers[2]->setLayeringType(QStringLiteral("ring"));
    // Closes the step holding the "ring" change. Without it the undo below could take that back
    // together with the move.
    endTurn();
    // The moved layer becomes first and so turns to "add". Undo has to restore its type as well as
    // its position.
    f.workspace->moveLayers({layers[2]}, IndexSet(0));
    EXPECT_EQ(f.workspace->layers(), (QList<LayerPtr>{layers[2], layers[0], layers[1]}));
    EXPECT_EQ(layers[2]->layeringType(), QStringLiteral("add"));
    endTurn();
    f.undo().undo();
    EXPECT_EQ(f.workspace->layers(), layers);
    EXPECT_EQ(layers[2]->layeringType(), QStringLiteral("ring"));
}

TEST(Workspace, NamesForNewAndDuplicatedLayers)
{
    // The texts are looked up and not spelled out, so the test holds in whatever language is
    // active.
    const QString prefix = QBLLocalizedString(QStringLiteral("Workspace_newLayerPrefix"));
    const QString suffix = QBLLocalizedString(QStringLiteral("Workspace_duplicateSuffix"));
    WorkspaceFixture f;
    f.addLayer(0, prefix + " 1");
    EXPECT_EQ(f.workspace->nameForNewLayer(), prefix + " 2");
    f.addLayer(0, prefix + " 3");
    // With " 1" and " 3" present no numbered name is offered, and the general name for a new layer
    // is used.
    EXPECT_EQ(f.workspace->nameForNewLayer(), QBLLocalizedString(QStringLiteral("Layer_newLayer")));

    f.addLayer(0, "Base " + suffix);
    f.addLayer(0, "Base " + suffix + " 1");
    auto two = f.addLayer(0, "Base " + suffix + " 2");
    // The suffix and number are cut from the name before counting on, so a copy of a copy becomes
    // "Base" with 3 and does not gain a second suffix.
    EXPECT_EQ(f.workspace->nameForDuplicateOfLayer(*two), "Base " + suffix + " 3");
    // A name that starts with the suffix is taken whole.
    auto odd = makeLayer(0, suffix + "x");
    EXPECT_EQ(f.workspace->nameForDuplicateOfLayer(*odd), suffix + "x " + suffix);
}

TEST(Workspace, MetadataValuesByKeyAndUndo)
{
    WorkspaceFixture f;
    auto& w = *f.workspace;
    w.setMetadataValue(QStringLiteral("  Song \n"), QStringLiteral("title"));
    EXPECT_EQ(w.metadataValueForKey(QStringLiteral("title")), QVariant(QStringLiteral("Song")));
    endTurn();
    // Neither call changes anything: the value is equal, and an invalid QVariant does not clear
    // the title. The single undo below must therefore reach back to the first assignment and leave
    // nothing more to undo.
    w.setMetadataValue(QStringLiteral("Song"), QStringLiteral("title"));
    w.setMetadataValue(QVariant(), QStringLiteral("title"));
    endTurn();
    EXPECT_EQ(w.metadataValueForKey(QStringLiteral("title")), QVariant(QStringLiteral("Song")));
    f.undo().undo();
    EXPECT_FALSE(w.metadataValueForKey(QStringLiteral("title")).isValid());
    EXPECT_FALSE(f.undo().canUndo());

    // Unknown keys reach metadata; keys nobody has read nil and write nothing.
    QVariant value;
    EXPECT_TRUE(w.setScriptingValue(QStringLiteral("title"), QStringLiteral("Other")));
    EXPECT_TRUE(w.scriptingValue(QStringLiteral("title"), &value));
    EXPECT_EQ(value, QVariant(QStringLiteral("Other")));
    // `value` still holds "Other" from the read above, so the call must overwrite it with an
    // invalid value and still return true.
    EXPECT_TRUE(w.scriptingValue(QStringLiteral("noSuchKey"), &value));
    EXPECT_FALSE(value.isValid());
    EXPECT_TRUE(w.setScriptingValue(QStringLiteral("noSuchKey"), 3));
    EXPECT_TRUE(w.scriptingValue(QStringLiteral("name"), &value));
    EXPECT_EQ(value, QVariant(w.name()));
}

TEST(Workspace, RecordsMarkTheDocumentWithoutUndoAndLoadVerbatim)
{
    WorkspaceFixture f;
    auto render = WorkspaceRecord::record(WorkspaceRecord::Kind::Render);
    const QVariantMap saved{{"name", "r"}, {"nested", QVariantList{1, "two"}}};
    // Filled in before the record is inserted, so the one document change counted below belongs to
    // the insertion alone.
    render->setProperties(saved);
    f.workspace->insertRecords(WorkspaceRecord::Kind::Render, {render}, IndexSet(0));
    EXPECT_EQ(f.document->changes, 1);
    EXPECT_FALSE(f.undo().canUndo());
    EXPECT_EQ(render->workspace(), f.workspace);
    EXPECT_EQ(f.workspace->properties().value("renders"), QVariant(QVariantList{saved}));
    f.workspace->removeRecordsAtIndexes(WorkspaceRecord::Kind::Render, IndexSet(0));
    EXPECT_EQ(render->workspace(), nullptr);
    EXPECT_EQ(f.document->changes, 2);
}

TEST(Workspace, PropertiesReplaceLayersOnlyWhenPresent)
{
    WorkspaceFixture f;
    f.addLayer(1, "kept");
    f.workspace->setProperties({{"name", "renamed"}});
    EXPECT_EQ(f.workspace->countOfLayers(), 1);
    // An empty list counts as present and removes the layers, whereas the call above, without the
    // key, kept them. The scalar given as text leaves the value at 1.
    f.workspace->setProperties({{"layers", QVariantList{}}, {"waveformDisplayScalar", "wrong type"}});
    EXPECT_EQ(f.workspace->countOfLayers(), 0);
    EXPECT_EQ(f.workspace->waveformDisplayScalar(), 1.0f);
}

TEST(Workspace, LengthFollowsEditsOfEveryLayer)
{
    WorkspaceFixture f;
    auto a = f.addLayer(2);
    f.addLayer(1);
    EXPECT_EQ(f.workspace->length(), 0.0);
    // The edit ends at 5 + 2.5 = 7.5, and at 6 once its length is 1. The later one ends at 9 + 1 =
    // 10, so removing its channel drops the length back to 6.
    auto edit = makeEdit(5, 2.5);
    a->objectInChannelsAtIndex(1)->insertObjectInEditsAtIndex(edit, 0);
    EXPECT_EQ(f.workspace->length(), 7.5);
    edit->setLength(1);
    EXPECT_EQ(f.workspace->length(), 6.0);
    // A channel added later is watched too.
    auto channel = Channel::channel();
    a->insertChannels({channel}, IndexSet(2));
    channel->insertObjectInEditsAtIndex(makeEdit(9, 1), 0);
    EXPECT_EQ(f.workspace->length(), 10.0);
    a->removeChannelsAtIndexes(IndexSet(2));
    EXPECT_EQ(f.workspace->length(), 6.0);
    f.workspace->removeLayersAtIndexes(IndexSet(0));
    EXPECT_EQ(f.workspace->length(), 0.0);
    // A removed layer is no longer watched.
    edit->setLength(100);
    EXPECT_EQ(f.workspace->length(), 0.0);
}

TEST(Workspace, LengthAndSelectionFollowARipple)
{
    // A lane's ripple tells its moves once: the length and the selection
    // taken from the selected edits still end where a full walk puts them.
    WorkspaceFixture f;
    auto layer = f.addLayer(2);
    f.workspace->setCurrentLayer(layer);
    const auto lane = layer->objectInChannelsAtIndex(0);
    QList<EditPtr> edits;
    for (const double t : {0.0, 2.0, 4.0}) {
        edits.append(makeEdit(t, 1));
        lane->insertObjectInEditsAtIndex(edits.last(), lane->countOfEdits());
    }
    layer->objectInChannelsAtIndex(1)->insertObjectInEditsAtIndex(makeEdit(1, 1), 0);
    edits[1]->setSelected(true);
    edits[2]->setSelected(true);
    // The cases build on each other. Deleting 1 s at 0.5 trims the first edit to 0.5 s and moves
    // the selected ones to 1 and 3, ending at 4. Inserting 2 s at 0.25 splits that first edit and
    // moves them to 3 and 5, ending at 6. Deleting the 0.25 s piece at index 0 pulls everything
    // after it in that lane back by 0.25.
    const struct {
        const char* name;
        std::function<void()> change;
        double length;
        _NSDoubleRange selection;
    } cases[] = {
        {"delete", [&] { lane->deleteRange({0.5, 1}); }, 4, {1, 3}},
        {"insert", [&] { lane->insertRange({0.25, 2}); }, 6, {3, 3}},
        {"delete edit", [&] { lane->deleteEditsAtIndexes(IndexSet(0)); }, 5.75, {2.75, 3}},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(f.workspace->length(), c.length) << c.name;
        EXPECT_EQ(f.workspace->selectionRange(), c.selection) << c.name;
        // Recomputes both from scratch. The values must not move, or following the ripple has
        // drifted from the real state.
        f.workspace->updateLength();
        f.workspace->updateSelectedEditSelectionRange();
        EXPECT_EQ(f.workspace->length(), c.length) << c.name;
        EXPECT_EQ(f.workspace->selectionRange(), c.selection) << c.name;
    }
}

TEST(Workspace, SpecifiersNameObjectsByIndexUnderTheirOwners)
{
    // Canonical specifiers carry keys; the dictionary adds its terms for display.
    WorkspaceFixture f;
    f.addLayer(1);
    auto layer = f.addLayer(2);
    auto edit = makeEdit(0, 1);
    layer->objectInChannelsAtIndex(1)->insertObjectInEditsAtIndex(edit, 0);
    auto label = Label::labelOfType(QStringLiteral("marker"));
    layer->insertLabels({label}, IndexSet(0));
    // Specifiers count from 1 and read from the object outwards to the document, so the layer at
    // index 1 is "layers 2". The master layer is named as a property, without an index.
    EXPECT_EQ(f.workspace->objectSpecifier()->text(), QStringLiteral("workspaces 1 of documents 1"));
    EXPECT_EQ(layer->objectSpecifier()->text(), QStringLiteral("layers 2 of workspaces 1 of documents 1"));
    EXPECT_EQ(layer->objectInChannelsAtIndex(1)->objectSpecifier()->text(),
              QStringLiteral("channels 2 of layers 2 of workspaces 1 of documents 1"));
    EXPECT_EQ(label->objectSpecifier()->text(), QStringLiteral("labels 1 of layers 2 of workspaces 1 of documents 1"));
    // Asserted, because the next line dereferences the pointer.
    ASSERT_TRUE(edit->objectSpecifier());
    EXPECT_EQ(edit->objectSpecifier()->text(), QStringLiteral("edits 1 of channels 2 of layers 2 of workspaces 1 of documents 1"));
    EXPECT_EQ(f.workspace->masterLayer()->objectSpecifier()->text(), QStringLiteral("masterLayer of workspaces 1 of documents 1"));
    EXPECT_EQ(f.workspace->objectInMetadataAtIndex(2)->objectSpecifier()->text(),
              QStringLiteral("metadata 3 of workspaces 1 of documents 1"));
}

TEST(Workspace, SelectionFollowsEditsLikeAFullWalkThroughRandomChanges)
{
    WorkspaceFixture f;
    auto layer = f.addLayer(3);
    auto other = f.addLayer(1);
    f.workspace->setCurrentLayer(layer);
    QList<EditPtr> edits;
    // Runs parallel to `edits`: lanes[k] is the channel edits[k] started in. It is needed because
    // an edit that has been taken out must find its way back to the same lane.
    QList<ChannelPtr> lanes;
    for (int c = 0; c < 3; ++c)
        for (int e = 0; e < 6; ++e) {
            auto edit = makeEdit(e * 1.5 + c * 0.1, 1);
            layer->objectInChannelsAtIndex(c)->insertObjectInEditsAtIndex(edit, e);
            edits.append(edit);
            lanes.append(layer->objectInChannelsAtIndex(c));
        }
    // Inside the others' span, so that they hold the length.
    auto stranger = makeEdit(2, 1);
    other->objectInChannelsAtIndex(0)->insertObjectInEditsAtIndex(stranger, 0);
    // A fixed seed gives the same sequence on each run, so the step number in a failure message
    // can be reproduced.
    std::mt19937 random(7);
    for (int step = 0; step < 400; ++step) {
        const qsizetype k = qsizetype(random() % edits.size());
        const auto& edit = edits[k];
        const auto& lane = lanes[k];
        switch (random() % 6) {
        case 0: case 1: edit->setSelected(!edit->isSelected()); break;
        case 2: edit->setLocation(double(random() % 200) / 10); break;
        case 3: edit->setLength(double(random() % 50) / 10); break;
        case 4: stranger->setSelected(!stranger->isSelected()); break;
        case 5:
            // Taken out (perhaps the edit that held the length, perhaps
            // selected) or put back. The lists' changes leave the selection
            // range alone: a selection on the other layer applies what the
            // workspace kept of them.
            if (random() % 2)
                edit->setSelected(false);
            // An edit that was taken out stays in `edits`, so later steps may select, move or
            // resize it while it is in no lane. It goes back in at the end of the lane, whatever
            // its location.
            if (const qsizetype at = lane->edits().indexOf(edit); at >= 0)
                lane->removeObjectFromEditsAtIndex(at);
            else
                lane->insertObjectInEditsAtIndex(edit, lane->countOfEdits());
            stranger->setSelected(!stranger->isSelected());
            break;
        }
        // The incrementally kept values are copied before the two update calls recompute them from
        // the edits. Checking after each step pins a difference to the change that caused it.
        const _NSDoubleRange range = f.workspace->selectionRange();
        const IndexSet channels = layer->selectionRangeChannelIndexes();
        const double length = f.workspace->length();
        f.workspace->updateSelectedEditSelectionRange();
        f.workspace->updateLength();
        ASSERT_EQ(f.workspace->selectionRange(), range) << step;
        ASSERT_EQ(layer->selectionRangeChannelIndexes(), channels) << step;
        ASSERT_EQ(f.workspace->length(), length) << step;
    }
}

TEST(Workspace, CopyAndTearDown)
{
    // Declared outside the block so that the layer outlives its workspace and can be examined
    // afterwards.
    LayerPtr layer;
    std::weak_ptr<Workspace> gone;
    {
        WorkspaceFixture f;
        layer = f.addLayer(1, QStringLiteral("kept"));
        // Set before copying, so that the copy's false shows the flag is not carried over.
        f.workspace->setCurrent(true);
        f.workspace->setCurrentLayer(layer);
        auto copy = f.workspace->copy();
        EXPECT_FALSE(copy->isCurrent());
        EXPECT_EQ(copy->countOfLayers(), 1);
        EXPECT_NE(copy->objectInLayersAtIndex(0), layer);
        EXPECT_EQ(copy->objectInLayersAtIndex(0)->name(), QStringLiteral("kept"));
        EXPECT_EQ(copy->document(), nullptr);
        gone = f.workspace;
    }
    // The test still holds the layer, so the workspace can only be gone if the layer does not own
    // it in return. The layer must also lose its link and its current state.
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(layer->workspace(), nullptr);
    EXPECT_FALSE(layer->isCurrent());
}
