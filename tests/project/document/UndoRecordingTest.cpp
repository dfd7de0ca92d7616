#include "DocumentTestSupport.h"

#include "project/document/Automation.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"

#include <gtest/gtest.h>

using namespace DocumentTest;

namespace {

// One object of every model class in a workspace, placed without an undo
// step: a layer with two channels, an edit, a label, an effect with an
// automation.
struct Model : WorkspaceFixture {
    LayerPtr layer = addLayer(2);
    ChannelPtr channel = layer->objectInChannelsAtIndex(0);
    EditPtr edit = makeEdit(1, 2);
    LabelPtr label = Label::labelOfType(QStringLiteral("marker"));
    EffectPtr effect = Effect::effect();
    AutomationPtr automation = Automation::automation();
    Model()
    {
        EXPECT_TRUE(effect->setSettings({{QStringLiteral("class"), QStringLiteral("QBLFaderAudioProcessor")}}));
        undo().disableUndoRegistration();
        channel->insertObjectInEditsAtIndex(edit, 0);
        layer->insertLabels({label}, IndexSet(0));
        layer->insertEffects({effect}, IndexSet(0));
        effect->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
        undo().enableUndoRegistration();
        endTurn();
    }
    QObject* object(const QString& name) const
    {
        const QHash<QString, QObject*> objects{{"Workspace", workspace.get()}, {"Layer", layer.get()},
                                               {"Channel", channel.get()},     {"Edit", edit.get()},
                                               {"Label", label.get()},         {"Effect", effect.get()},
                                               {"Automation", automation.get()}};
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
    };
    for (const Case& c : cases) {
        const QString what = QStringLiteral("%1.%2").arg(QLatin1String(c.object), QLatin1String(c.key));
        Model m;
        QObject* object = m.object(QLatin1String(c.object));
        const QVariant before = object->property(c.key);
        ASSERT_TRUE(before.isValid()) << qPrintable(what);
        const quint64 generation = m.workspace->changeGeneration();
        const quint64 registered = m.undo().changeCount();

        ASSERT_TRUE(object->setProperty(c.key, c.value)) << qPrintable(what);
        EXPECT_NE(object->property(c.key), before) << qPrintable(what);
        EXPECT_EQ(m.undo().changeCount(), registered + 1) << qPrintable(what) << ": not one registration";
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
    core.setLocation(7);
    core.setEnd(9);
    core.setGain(0.25f);
    core.setStartFadeType(QStringLiteral("sine"));
    endTurn();
    ASSERT_TRUE(m.undo().canUndo());
    m.undo().undo();
    EXPECT_EQ(m.edit->properties(), before);
    EXPECT_FALSE(m.undo().canUndo());

    // Outside a document, as the render and engine paths hold edits, the
    // same calls have no manager to record on and change only the edit.
    auto loose = Edit::edit();
    QBLAudioArrangementEdit& free = *loose;
    free.setLocation(3);
    EXPECT_EQ(loose->location(), 3.0);
    EXPECT_EQ(loose->undoManager(), nullptr);
}

// A range edit records the lane whole: one step, not one per edit it cuts.
TEST(UndoRecording, RangeEditRecordsTheLaneOnce)
{
    Model m;
    const QVariantMap before = m.edit->properties();
    m.channel->removeRange({1.5, 0.5});
    endTurn();
    ASSERT_TRUE(m.undo().canUndo());
    m.undo().undo();
    EXPECT_FALSE(m.undo().canUndo());
    ASSERT_EQ(m.channel->countOfEdits(), 1);
    EXPECT_EQ(m.edit->properties(), before);
}
