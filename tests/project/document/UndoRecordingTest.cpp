/*
 * Checks that changing a document object, whether by property name or through a reference to its
 * core base class, records undo steps and marks the workspace as changed. Model builds a fresh
 * workspace whose construction leaves nothing to undo, and the tests read their before and after
 * states from it. Two tests are table driven: they snapshot state, make the change, call
 * endTurn(), undo once and compare with the snapshot. The endTurn() call matters because changes
 * made in one turn are undone together. The remaining tests cover edits outside a document,
 * refused insertions and range removal.
 */
#include "DocumentTestSupport.h"

#include "project/document/Automation.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"

#include <gtest/gtest.h>

#include <functional>

using namespace DocumentTest;

namespace {

// One object of every model class in a workspace, placed without an undo
// step: a layer with two channels, an edit, a label with a metadata item, an
// effect with an automation and its map's points, and the workspace's
// metadata.
struct Model : WorkspaceFixture {
    // Members initialise in declaration order, so layer has to stay above channel, which is read
    // out of it. The workspace comes from the WorkspaceFixture base and therefore already exists
    // here.
    LayerPtr layer = addLayer(2);
    ChannelPtr channel = layer->objectInChannelsAtIndex(0);
    EditPtr edit = makeEdit(1, 2);
    LabelPtr label = Label::labelOfType(QStringLiteral("marker"));
    EffectPtr effect = Effect::effect();
    AutomationPtr automation = Automation::automation();
    std::shared_ptr<LabelMetadataItem> labelItem = LabelMetadataItem::itemWithValue(QStringLiteral("Verse"), QStringLiteral("name"));
    Model()
    {
        // The settings go in while the effect is still outside the workspace. EXPECT is used
        // because the ASSERT macros return from the enclosing function, which a constructor does
        // not allow.
        EXPECT_TRUE(effect->setSettings({{QStringLiteral("class"), QStringLiteral("QBLFaderAudioProcessor")}}));
        // The calls up to enableUndoRegistration() would otherwise leave steps behind, and the
        // tests that expect canUndo() to be false after one undo would fail.
        undo().disableUndoRegistration();
        channel->insertObjectInEditsAtIndex(edit, 0);
        layer->insertLabels({label}, IndexSet(0));
        layer->insertEffects({effect}, IndexSet(0));
        effect->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
        // The map must hold at least one point once construction ends, because object() looks up
        // control point 0 whichever name it is asked for.
        automation->setShape(QStringLiteral("linear"));
        label->insertObjectInMetadataAtIndex(labelItem, 0);
        workspace->objectInMetadataAtIndex(0)->setValue(QStringLiteral("Album"));
        undo().enableUndoRegistration();
        // Ends the construction turn, so that a test's first change does not share a turn with the
        // setup.
        endTurn();
    }
    // Returns a plain pointer to an object the Model keeps alive, so it must not be used after the
    // Model is gone.
    QObject* object(const QString& name) const
    {
        // A class newly named in the property table needs an entry here too: value() gives null
        // for an unknown name, and the test uses the pointer without checking it.
        const QHash<QString, QObject*> objects{{"Workspace", workspace.get()}, {"Layer", layer.get()},
                                               {"Channel", channel.get()},     {"Edit", edit.get()},
                                               {"Label", label.get()},         {"Effect", effect.get()},
                                               {"Automation", automation.get()},
                                               {"ValueMap", automation->valueMap().get()},
                                               {"ControlPoint", automation->valueMap()->objectInControlPointsAtIndex(0).get()},
                                               {"MetadataItem", workspace->objectInMetadataAtIndex(0).get()},
                                               {"LabelMetadataItem", labelItem.get()}};
        return objects.value(name);
    }
};

}  // namespace

// Each saved property set the way scripts and bindings set it (through the
// meta-object, which reaches the edit's setters through the core class):
// one undo step, undone to the old value, and the workspace marked changed.
TEST(UndoRecording, EverySavedPropertyRecordsOneStepAndMarksItsWorkspace)
{
    struct Case {
        const char* object;
        const char* key;
        QVariant value;
    };
    // Each value has to differ from what Model starts with, or the check that the property changed
    // fails. The edit is made at 1, for example, so 3.0 works as its new location where 1.0 would
    // not.
    const Case cases[] = {
        {"Workspace", "name", QStringLiteral("renamed")},
        {"Workspace", "numberOfChannels", quint64(4)},
        {"Workspace", "rulerGridOffset", 0.25},
        {"Layer", "name", QStringLiteral("renamed")},
        {"Layer", "layeringType", QStringLiteral("mix")},
        {"Layer", "enabled", false},
        {"Layer", "level", 0.5f},
        {"Layer", "colorIndex", quint64(3)},
        {"Layer", "preSpacing", 1.5},
        {"Layer", "postSpacing", 2.5},
        {"Channel", "enabled", false},
        {"Channel", "name", QStringLiteral("Left")},
        {"Channel", "abbreviation", QStringLiteral("L")},
        {"Channel", "outputChannelIndexes", QVariantList{1}},
        {"Edit", "assetKey", QStringLiteral("key")},
        {"Edit", "location", 3.0},
        {"Edit", "length", 5.0},
        {"Edit", "assetStart", 0.5},
        {"Edit", "startFadeType", QStringLiteral("sine")},
        {"Edit", "endFadeType", QStringLiteral("sine")},
        {"Edit", "startFadeLength", 0.25},
        {"Edit", "endFadeLength", 0.25},
        {"Edit", "enabled", false},
        {"Edit", "gain", 0.5f},
        {"Edit", "phaseInverted", true},
        {"Edit", "reversed", true},
        {"Edit", "name", QStringLiteral("renamed")},
        {"Edit", "locked", true},
        {"Edit", "colorIndex", qint64(2)},
        {"Label", "type", QStringLiteral("region")},
        {"Label", "location", 4.0},
        {"Label", "length", 2.0},
        {"Effect", "name", QStringLiteral("renamed")},
        {"Effect", "enabled", false},
        {"Automation", "name", QStringLiteral("renamed")},
        {"Automation", "enabled", false},
        {"Automation", "location", 2.0},
        {"Automation", "length", 3.0},
        {"Automation", "minimum", 0.5f},
        {"Automation", "maximum", 0.75f},
        {"Automation", "parameterKey", QStringLiteral("scalar")},
        {"ValueMap", "type", QStringLiteral("cubic")},
        {"ControlPoint", "point", QPointF(0, 0.5)},
        {"MetadataItem", "value", QStringLiteral("renamed")},
        {"LabelMetadataItem", "value", QStringLiteral("Chorus")},
    };
    for (const Case& c : cases) {
        const QString what = QStringLiteral("%1.%2").arg(QLatin1String(c.object), QLatin1String(c.key));
        // A new Model per row keeps one row's change and undo step from reaching the next, so the
        // rows can stand in any order.
        Model m;
        QObject* object = m.object(QLatin1String(c.object));
        const QVariant before = object->property(c.key);
        // QObject::property() returns an invalid variant for an undeclared name, so a misspelt key
        // stops the test here.
        ASSERT_TRUE(before.isValid()) << qPrintable(what);
        const quint64 generation = m.workspace->changeGeneration();
        // Taken after setup, so only the difference counts and not the absolute number.
        const quint64 registered = m.undo().changeCount();

        // For an undeclared name setProperty() would add a dynamic property and return false, so a
        // true result shows that a declared property accepted the value.
        ASSERT_TRUE(object->setProperty(c.key, c.value)) << qPrintable(what);
        EXPECT_NE(object->property(c.key), before) << qPrintable(what);
        // Counts registrations rather than steps. A setter that registered twice in one turn would
        // still undo in one go, and only this check would notice.
        EXPECT_EQ(m.undo().changeCount(), registered + 1) << qPrintable(what) << ": not one registration";
        // Only growth is required, so a setter may raise the generation by more than one.
        EXPECT_GT(m.workspace->changeGeneration(), generation) << qPrintable(what);
        endTurn();
        ASSERT_TRUE(m.undo().canUndo()) << qPrintable(what);
        m.undo().undo();
        EXPECT_EQ(object->property(c.key), before) << qPrintable(what);
    }
}

// A caller holding the core class reaches the same undoable setters.
TEST(UndoRecording, EditThroughTheCoreClassRecords)
{
    Model m;
    const QVariantMap before = m.edit->properties();
    QBLAudioArrangementEdit& core = *m.edit;
    // All four setters run in one turn, so the single undo below has to bring every property back
    // at once.
    core.setLocation(7);
    core.setEnd(9);
    core.setGain(0.25f);
    core.setStartFadeType(QStringLiteral("sine"));
    endTurn();
    ASSERT_TRUE(m.undo().canUndo());
    m.undo().undo();
    EXPECT_EQ(m.edit->properties(), before);
    // Shows that the four changes made one step and that building the Model left none beneath it.
    EXPECT_FALSE(m.undo().canUndo());

    // Outside a document, as the render and engine paths hold edits, the
    // same calls have no manager to record on and change only the edit.
    auto loose = Edit::edit();
    QBLAudioArrangementEdit& free = *loose;
    free.setLocation(3);
    EXPECT_EQ(loose->location(), 3.0);
    EXPECT_EQ(loose->undoManager(), nullptr);
}

// Each model class that extends a core class records whichever of the two
// classes its caller holds: the core's setters reached through a core
// reference make one undo step, mark the workspace and undo whole.
TEST(UndoRecording, SettersThroughTheCoreClassRecord)
{
    // state is called before the change, after it and after the undo, so it must cover whatever
    // change touches. change receives the Model by mutable reference because it is built anew for
    // each case.
    struct Case {
        const char* what;
        std::function<void(Model&)> change;
        std::function<QVariantMap(const Model&)> state;
    };
    // Also serves the ValueMap cases, which works because a change to the map shows up in the
    // automation's properties.
    const auto automation = [](const Model& m) { return m.automation->properties(); };
    // The explicit reference return type is needed, since a deduced one would drop the reference.
    // A const Model still gives a mutable automation because constness stops at the shared
    // pointer.
    const auto core = [](const Model& m) -> QBLMappedAudioAutomation& { return *m.automation; };
    const auto channel = [](const Model& m) { return m.channel->properties(); };
    // Lists the properties of each edit in lane order, so an undo that restored the right number
    // of edits with wrong contents or order would still fail.
    const auto lane = [](const Model& m) {
        QVariantMap state = m.channel->properties();
        QVariantList edits;
        for (const auto& edit : m.channel->edits())
            edits.append(edit->properties());
        state.insert(QStringLiteral("edits"), edits);
        return state;
    };
    const auto coreChannel = [](Model& m) -> QBLAudioArrangementChannel& { return *m.channel; };
    // The lambdas capture the helpers above by reference, so those must outlive the table. Model's
    // lane starts with one edit, so Range{1, 2}, a start and a count, puts the two new edits at
    // indexes 1 and 2, behind it.
    const Case cases[] = {
        {"Automation.location", [&](Model& m) { core(m).setLocation(2); }, automation},
        {"Automation.length", [&](Model& m) { core(m).setLength(3); }, automation},
        {"Automation.start", [&](Model& m) { core(m).setStart(-1); }, automation},
        {"Automation.end", [&](Model& m) { core(m).setEnd(4); }, automation},
        {"Automation.minimum", [&](Model& m) { core(m).setMinimum(0.5f); }, automation},
        {"Automation.maximum", [&](Model& m) { core(m).setMaximum(0.75f); }, automation},
        {"Automation.enabled", [&](Model& m) { core(m).setEnabled(false); }, automation},
        {"Automation.parameterKey", [&](Model& m) { core(m).setParameterKey(QStringLiteral("scalar")); }, automation},
        {"ValueMap.type", [](Model& m) { m.automation->valueMap()->setType(QStringLiteral("cubic")); }, automation},
        {"ValueMap.controlPoints",
         [](Model& m) {
             // Binding to the core map type makes the insertion go through the core's declaration.
             // The new point takes index 0 and moves the existing ones up.
             QBLValueMap& map = *m.automation->valueMap();
             map.insertObjectInControlPointsAtIndex(std::make_shared<ControlPoint>(), 0);
         },
         automation},
        {"ValueMap.countOfControlPoints", [](Model& m) { m.automation->valueMap()->setCountOfControlPoints(5); }, automation},
        {"Channel.enabled", [](Model& m) { static_cast<QBLAudioArrangementChannel&>(*m.channel).setEnabled(false); },
         channel},
        {"Channel.removeRange",
         [](Model& m) { static_cast<QBLAudioArrangementChannel&>(*m.channel).removeRange({1.5, 0.5}); }, channel},
        {"Channel.insertEdits",
         [&](Model& m) { coreChannel(m).insertEdits({makeEdit(4, 1), makeEdit(6, 1)}, IndexSet(IndexSet::Range{1, 2})); },
         lane},
        {"Channel.insertObjectInEditsAtIndex", [&](Model& m) { coreChannel(m).insertObjectInEditsAtIndex(makeEdit(4, 1), 0); },
         lane},
        {"Channel.removeEditsAtIndexes", [&](Model& m) { coreChannel(m).removeEditsAtIndexes(IndexSet(0)); }, lane},
        {"Channel.removeObjectFromEditsAtIndex", [&](Model& m) { coreChannel(m).removeObjectFromEditsAtIndex(0); }, lane},
        {"Label.start",
         [](Model& m) {
             QBLAudioLabel& label = *m.label;
             // The end is set first so that there is a limit for the start to meet: with the end
             // at 2, asking for 3 leaves the location at 2. Both calls fall in one turn and undo
             // together.
             label.setEnd(2);
             label.setStart(3);
             EXPECT_EQ(m.label->location(), 2.0) << "a start past the end is held to it";
         },
         [](const Model& m) { return m.label->properties(); }},
    };
    for (const Case& c : cases) {
        Model m;
        const QVariantMap before = c.state(m);
        const quint64 generation = m.workspace->changeGeneration();
        c.change(m);
        EXPECT_NE(c.state(m), before) << c.what;
        EXPECT_GT(m.workspace->changeGeneration(), generation) << c.what;
        endTurn();
        ASSERT_TRUE(m.undo().canUndo()) << c.what;
        m.undo().undo();
        EXPECT_EQ(c.state(m), before) << c.what;
        // Cases that call several setters or touch several edits must also fit in one step, so
        // nothing may remain after the single undo.
        EXPECT_FALSE(m.undo().canUndo()) << c.what << ": more than one step";
    }
}

// A document's channel holds only the document's edits: one of the core
// class alone is refused whole, with the rest of its insertion.
TEST(UndoRecording, ACoreEditIsRefusedByADocumentsChannel)
{
    Model m;
    QBLAudioArrangementChannel& core = *m.channel;
    core.insertObjectInEditsAtIndex(QBLAudioArrangementEdit::edit(), 0);
    // The batch pairs an acceptable edit with a core one. Accepting just the first would raise the
    // count to 2, so the count of 1 below, Model's own edit, shows that neither went in.
    core.insertEdits({makeEdit(4, 1), QBLAudioArrangementEdit::edit()}, IndexSet(IndexSet::Range{0, 2}));
    endTurn();
    EXPECT_EQ(m.channel->countOfEdits(), 1);
    // A refused insertion must not leave an empty step that the user would have to undo.
    EXPECT_FALSE(m.undo().canUndo());
}

// A range edit records the lane whole: one step, not one per edit it cuts.
TEST(UndoRecording, RangeEditRecordsTheLaneOnce)
{
    Model m;
    const QVariantMap before = m.edit->properties();
    // The range starts at 1.5 and is 0.5 long, so it takes 1.5 to 2 out of the middle of an edit
    // that runs from 1 to 3.
    m.channel->removeRange({1.5, 0.5});
    endTurn();
    ASSERT_TRUE(m.undo().canUndo());
    m.undo().undo();
    EXPECT_FALSE(m.undo().canUndo());
    ASSERT_EQ(m.channel->countOfEdits(), 1);
    // m.edit is the object that was in the lane before the cut, so its own properties must return
    // as well as the number of edits.
    EXPECT_EQ(m.edit->properties(), before);
}
