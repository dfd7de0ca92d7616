/*
 * Tests the document's scripting at two levels. The first tests look up classes, commands and
 * handlers in the dictionary and perform commands directly on a channel. The others run script
 * text through ScriptRig, which joins a workspace fixture, the dictionary and a small application
 * object, and then compare the script's results with the model objects themselves. Undo is part of
 * many checks: endTurn closes the changes made so far into one undo step, so where it is called
 * decides what a single undo takes back.
 */
#include "DocumentTestSupport.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/PropertyList.h"
#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptCommand.h"
#include "platform/scripting/ScriptingEnvironment.h"
#include "project/document/DocumentScripting.h"
#include "project/document/Effect.h"
#include "project/document/EffectParameter.h"
#include "project/document/Label.h"
#include "project/processors/CrossfeedAudioProcessor.h"
#include "project/processors/InvertPhaseAudioProcessor.h"
#include "project/processors/QBLFaderAudioProcessor.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace DocumentTest;

TEST(Scripting, DictionaryNamesRegisteredClassesAndChannelCommandsHaveHandlers)
{
    const auto dictionary = DocumentScripting::dictionary();
    ASSERT_TRUE(dictionary);
    // Element kinds that only sort a base class's objects name no class;
    // the render and analysis records are the jobs library's, which is not
    // linked here (its tests check them).
    for (const auto& cls : dictionary->classes())
        if (!cls.className.isEmpty() && cls.className != QLatin1String("Render") && cls.className != QLatin1String("Burn")
            && !cls.className.startsWith(QLatin1String("Analysis"))) {
            EXPECT_TRUE(ClassRegistry::shared().contains(cls.className)) << cls.className.toStdString();
        }
    // The keys of respondsTo are command terms. Each must be a command of the dictionary, and for
    // Channel there must also be a handler registered under the class name and that same term.
    for (const auto& cls : dictionary->classes())
        for (auto it = cls.respondsTo.begin(); it != cls.respondsTo.end(); ++it) {
            EXPECT_TRUE(dictionary->command(it.key())) << it.key().toStdString();
            if (cls.className == QLatin1String("Channel")) {
                EXPECT_TRUE(ScriptHandlers::shared().handler(cls.className, it.key())) << it.key().toStdString();
            }
        }
}

TEST(Scripting, ChannelHandlersRunOnTheirReceiverAndReportArgumentErrors)
{
    const auto dictionary = DocumentScripting::dictionary();
    ASSERT_TRUE(dictionary);
    WorkspaceFixture f;
    auto layer = f.addLayer(1);
    auto channel = layer->objectInChannelsAtIndex(0);
    // The edits cover 0 to 2 and 3 to 5, so the channel's range is 0 to 5 with a gap between them.
    channel->insertEdits({makeEdit(0, 2), makeEdit(3, 2)}, IndexSet(IndexSet::Range{0, 2}));
    // Ends the step that inserted the edits; otherwise the undo below would take them away
    // together with the deletion.
    endTurn();
    ScriptApplication application(QStringLiteral("Sonavel"), dictionary, f.document, &ScriptHandlers::shared());
    // Configures a command with the channel as its receiver and performs it without parsing any
    // script text. The command is returned because errors are reported on it and not thrown.
    auto run = [&](const char* term, QHash<QString, ScriptValue> arguments) {
        auto command = std::make_shared<ScriptCommand>();
        command->configure(dictionary->command(QString::fromLatin1(term)), &application, channel, {}, std::move(arguments));
        command->performDefaultImplementation();
        return command;
    };
    // The arguments are left out on purpose, and the handler has to report that as error 1301.
    auto failed = run("location of zero cross", {});
    EXPECT_EQ(failed->scriptErrorNumber(), 1301);
    run("delete audio from", {{"from", ScriptValue::real(1)}, {"to", ScriptValue::real(2)}});
    // Deleting from 1 to 2 also closes the hole: the later audio moves one second earlier, so the
    // end goes from 5 to 4. Had the hole stayed open, the range would still end at 5.
    EXPECT_EQ(channel->range(), (_NSDoubleRange{0, 4}));
    endTurn();
    f.undo().undo();
    EXPECT_EQ(channel->range(), (_NSDoubleRange{0, 5}));

    // Properties and elements by key.
    QVariant value;
    f.workspace->setCurrentLayer(layer);
    // The return value tells whether the key was found; the object itself arrives through the
    // pointer.
    ASSERT_TRUE(f.workspace->scriptingValue(QStringLiteral("currentLayer"), &value));
    EXPECT_EQ(value.value<ScriptableObjectPtr>(), layer);
    EXPECT_EQ(layer->scriptingCount(QStringLiteral("channels")), 1);
    EXPECT_EQ(channel->scriptingCount(QStringLiteral("edits")), 2);
    EXPECT_TRUE(f.workspace->setScriptingValue(QStringLiteral("selectionRangeEnd"), 4.0));
    EXPECT_EQ(f.workspace->selectionRange().end(), 4.0);
}

namespace {

// The application object of the script tests: its workspaces are the
// fixture's one workspace.
class ScriptingTestRoot : public ScriptableObject {
public:
    QBL_CLASS(ScriptingTestRoot)
    WorkspacePtr workspace;
    bool isScriptingRoot() const override { return true; }
    QString scriptingApplicationName() const override { return QStringLiteral("Sonavel"); }
    qsizetype scriptingCount(const QString& key) const override
    {
        // Only "workspaces" is answered here; other keys go on to the base class.
        return key == QLatin1String("workspaces") ? 1 : ScriptableObject::scriptingCount(key);
    }
    std::shared_ptr<ScriptableObject> scriptingObjectAt(const QString& key, qsizetype index) const override
    {
        // Indexes count from 0 here while scripts count from 1, so "workspace 1" asks for index 0.
        // Any other index gives null.
        if (key == QLatin1String("workspaces"))
            return index == 0 ? workspace : nullptr;
        return ScriptableObject::scriptingObjectAt(key, index);
    }
};

}  // namespace

// ScriptRig puts this same name into its dictionary as the className of the application class, so
// the two have to be changed together.
QBL_REGISTER_CLASS(ScriptingTestRoot, ScriptableObject);

namespace {

// Runs scripts against the model dictionary plus an application class whose
// only elements are workspaces.
struct ScriptRig {
    // Members are destroyed in reverse order, so the environment and the root, which refer to the
    // fixture's workspace, go before the fixture does.
    WorkspaceFixture f;
    std::shared_ptr<ScriptingTestRoot> root = std::make_shared<ScriptingTestRoot>();
    ScriptingEnvironment environment;

    ScriptRig()
    {
        // The dictionary is read from its property list again, since the application class has to
        // be added before the dictionary is built.
        QFile file(QString::fromLatin1(DocumentScripting::DictionaryPath));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QVariantMap plist = PropertyList::read(file.readAll()).toMap();
        // toList returns a copy, so the extended list has to be put back into the plist below, or
        // the added class would be lost.
        QVariantList classes = plist.value("classes").toList();
        classes.append(QVariantMap{{"className", "ScriptingTestRoot"},
                                   {"term", "application"},
                                   {"plural", "applications"},
                                   {"elements", QVariantList{QVariantMap{{"class", "workspace"}, {"key", "workspaces"}}}},
                                   {"properties", QVariantList{}}});
        plist.insert("classes", classes);
        std::shared_ptr<const ScriptDictionary> dictionary = ScriptDictionary::fromPropertyList(plist);
        EXPECT_TRUE(dictionary);
        root->workspace = f.workspace;
        environment.setApplication(
            std::make_shared<ScriptApplication>(QStringLiteral("Sonavel"), dictionary, root, &ScriptHandlers::shared()));
    }
    // Executes the text and returns its result. Without an error pointer, any script error fails
    // the test.
    ScriptValue run(const QString& text, ScriptError* error = nullptr)
    {
        Script::Options options;
        options.environment = &environment;
        Script script(text, options);
        ScriptError local;
        const ScriptValue result = script.execute(&local);
        // When the caller passes a pointer, the number is compared with itself and always matches,
        // so such a caller must check the error on its own.
        EXPECT_EQ(local.number, error ? local.number : 0) << text.toStdString() << " " << local.message.toStdString();
        if (error)
            *error = local;
        return result;
    }
};

}  // namespace

TEST(Scripting, LayersAndTheMasterLayerByTheirTerms)
{
    ScriptRig rig;
    auto layer = rig.f.addLayer(2);
    // The edit runs from 1 to 4. The master layer's range starts at 0 whatever the first edit's
    // location, which is why its length is expected to be 4 and not 3.
    layer->objectInChannelsAtIndex(0)->insertEdits({makeEdit(1, 3)}, IndexSet(0));
    endTurn();

    rig.run("set level of layer 1 of workspace 1 to 0.5");
    rig.run("set enabled of layer 1 of workspace 1 to false");
    EXPECT_EQ(layer->level(), 0.5f);
    EXPECT_FALSE(layer->isEnabled());
    EXPECT_EQ(rig.run("count channels of layer 1 of workspace 1").toInteger(), 2);
    endTurn();
    rig.f.undo().undo();  // both sets of this turn undo together
    EXPECT_TRUE(layer->isEnabled());
    EXPECT_EQ(layer->level(), 1.0f);

    // The master layer: its own range, a fixed name, the workspace's key.
    EXPECT_EQ(rig.run("length of master layer of workspace 1").toReal(), 4.0);
    EXPECT_EQ(rig.run("location of master layer of workspace 1").toReal(), 0.0);
    const QString name = rig.f.workspace->masterLayer()->name();
    // This run must end without an error and yet leave the name as it was: setting a master
    // layer's name is ignored, not refused.
    rig.run("set name of master layer of workspace 1 to \"Bus\"");
    EXPECT_EQ(rig.f.workspace->masterLayer()->name(), name);
    rig.run("set level of master layer of workspace 1 to 0.25");
    EXPECT_EQ(rig.f.workspace->masterLayer()->level(), 0.25f);
    rig.f.workspace->masterLayer()->insertLabels({Label::labelOfType(QStringLiteral("marker"))}, IndexSet(0));
    EXPECT_EQ(rig.run("count labels of master layer of workspace 1").toInteger(), 1);

    // Read-only and unknown terms fail as errors, not crashes.
    ScriptError error;
    // In contrast to the name, setting the length has to be reported as an error. Only a nonzero
    // number is required, not a particular one.
    rig.run("set length of master layer of workspace 1 to 3", &error);
    EXPECT_NE(error.number, 0);
    rig.run("set level of layer 3 of workspace 1 to 1", &error);
    // -1719 is AppleScript's number for an invalid index; the workspace has one layer and the
    // script asks for the third.
    EXPECT_EQ(error.number, -1719);
}

TEST(Scripting, EffectsParametersAndAutomationsByTheirTerms)
{
    ScriptRig rig;
    auto layer = rig.f.addLayer(1);
    auto effect = Effect::effect();
    effect->setProcessor(QBLAudioProcessor::create<QBLFaderAudioProcessor>());
    effect->setName(QStringLiteral("Fade"));
    layer->insertEffects({effect}, IndexSet(0));
    auto masterEffect = Effect::effect();
    masterEffect->setProcessor(QBLAudioProcessor::create<InvertPhaseAudioProcessor>());
    rig.f.workspace->masterLayer()->insertEffects({masterEffect}, IndexSet(0));
    endTurn();

    EXPECT_EQ(rig.run("name of effect 1 of layer 1 of workspace 1").toText(), QStringLiteral("Fade"));
    EXPECT_EQ(rig.run("count effects of master layer of workspace 1").toInteger(), 1);
    const QString scalar = effect->objectInParametersAtIndex(0)->name();
    EXPECT_EQ(rig.run("name of parameter 1 of effect 1 of layer 1 of workspace 1").toText(), scalar);
    // Only the absence of an error is checked, because a fader gives scripts no value to read
    // back, as ParameterValuesComeFromProcessorsThatKeepThem shows.
    rig.run("set value of parameter 1 of effect 1 of layer 1 of workspace 1 to 0.5");
    rig.run("set enabled of effect 1 of master layer of workspace 1 to false");
    EXPECT_FALSE(masterEffect->isEnabled());

    auto automation = Automation::automation();
    automation->setParameterKey(effect->parameterKeys().value(0));
    automation->setLocation(1);
    automation->setLength(2);
    effect->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
    endTurn();
    // Location 1 plus length 2 gives 3, so one expression checks both properties.
    EXPECT_EQ(rig.run("(location of automation 1 of effect 1 of layer 1 of workspace 1) + "
                      "(length of automation 1 of effect 1 of layer 1 of workspace 1)")
                  .toReal(),
              3.0);
    rig.run("delete automation 1 of effect 1 of layer 1 of workspace 1");
    EXPECT_EQ(effect->countOfAutomations(), 0);
    // Keeps the two deletions in separate undo steps. They come back in reverse order: the first
    // undo restores the effect, the second its automation.
    endTurn();
    rig.run("delete effect 1 of layer 1 of workspace 1");
    EXPECT_EQ(layer->countOfEffects(), 0);
    endTurn();
    rig.f.undo().undo();
    EXPECT_EQ(layer->countOfEffects(), 1);
    rig.f.undo().undo();
    EXPECT_EQ(effect->countOfAutomations(), 1);
}

TEST(Scripting, LayersArrangeOneAfterAnotherByLocationLengthAndSpacing)
{
    ScriptRig rig;
    auto first = rig.f.addLayer(1);
    auto second = rig.f.addLayer(1);
    // The first layer covers 3 to 5 and the second 0 to 4, so they overlap and sit in the wrong
    // order until the script arranges them.
    first->objectInChannelsAtIndex(0)->insertEdits({makeEdit(3, 2)}, IndexSet(0));
    second->objectInChannelsAtIndex(0)->insertEdits({makeEdit(0, 4)}, IndexSet(0));
    endTurn();
    EXPECT_EQ(rig.run("location of layer 1 of workspace 1").toReal(), 3.0);
    EXPECT_EQ(rig.run("length of layer 1 of workspace 1").toReal(), 2.0);
    rig.run("set pre spacing of layer 1 of workspace 1 to 0.5");
    rig.run("set post spacing of layer 1 of workspace 1 to 1");
    EXPECT_EQ(first->preSpacing(), 0.5);
    EXPECT_EQ(rig.run("post spacing of layer 1 of workspace 1").toReal(), 1.0);
    endTurn();

    // The layers pane's arrange script.
    rig.run("tell workspace 1\n"
            "set cursor to 0\n"
            "repeat with aLayer in every layer\n"
            "set cursor to cursor + (pre spacing of aLayer)\n"
            "set location of aLayer to cursor\n"
            "set cursor to cursor + (length of aLayer) + (post spacing of aLayer)\n"
            "end repeat\n"
            "end tell");
    EXPECT_EQ(first->location(), 0.5);
    EXPECT_EQ(second->location(), 0.5 + 2 + 1 + second->preSpacing());
    endTurn();
    // The script moved both layers within one turn, so a single undo puts both back. The spacings
    // were set in an earlier turn and need the next undo.
    rig.f.undo().undo();
    EXPECT_EQ(first->location(), 3.0);
    EXPECT_EQ(second->location(), 0.0);
    rig.f.undo().undo();
    EXPECT_EQ(first->preSpacing(), 0.0);

    ScriptError error;
    // A layer's length can be read but not set: the script must fail and the length stay at 2.
    rig.run("set length of layer 1 of workspace 1 to 3", &error);
    EXPECT_NE(error.number, 0);
    EXPECT_EQ(first->length(), 2.0);
}

TEST(Scripting, TheCurrentLayerAndLayersByNameResolveWithoutAnIndexFirst)
{
    ScriptRig rig;
    auto layer = rig.f.addLayer(2, QStringLiteral("Vox"));
    auto effect = Effect::effect();
    effect->setProcessor(QBLAudioProcessor::create<InvertPhaseAudioProcessor>());
    effect->setName(QStringLiteral("Flip"));
    layer->insertEffects({effect}, IndexSet(0));
    rig.f.workspace->setCurrentLayer(layer);
    endTurn();
    EXPECT_EQ(rig.run("name of current layer of workspace 1").toText(), QStringLiteral("Vox"));
    EXPECT_EQ(rig.run("count channels of current layer of workspace 1").toInteger(), 2);
    EXPECT_EQ(rig.run("name of effect 1 of layer \"Vox\" of workspace 1").toText(), QStringLiteral("Flip"));

    // An effect reached in one layer is found again after moving to another;
    // a layer that left the workspace is gone.
    auto other = rig.f.addLayer(1, QStringLiteral("Keys"));
    // The same effect object moves to the other layer, so a lookup that still relied on its former
    // place would not find it under "Keys".
    layer->removeEffectsAtIndexes(IndexSet(0));
    other->insertEffects({effect}, IndexSet(0));
    EXPECT_EQ(rig.run("name of effect 1 of layer \"Keys\" of workspace 1").toText(), QStringLiteral("Flip"));
    ScriptError error;
    // x refers to the layer itself, not to its position. If it stood for "layer 1", it would give
    // the name of "Keys", which moves up once "Vox" is deleted. Instead the script must fail with
    // -1728, AppleScript's number for an object that cannot be found.
    rig.run("set x to current layer of workspace 1\n"
            "delete layer 1 of workspace 1\n"
            "name of x",
            &error);
    EXPECT_EQ(error.number, -1728);
}

TEST(Scripting, ParameterValuesComeFromProcessorsThatKeepThem)
{
    ScriptRig rig;
    auto layer = rig.f.addLayer(2);
    auto crossfeed = Effect::effect();
    crossfeed->setProcessor(QBLAudioProcessor::create<CrossfeedAudioProcessor>());
    auto fade = Effect::effect();
    fade->setProcessor(QBLAudioProcessor::create<QBLFaderAudioProcessor>());
    layer->insertEffects({crossfeed, fade}, IndexSet(IndexSet::Range{0, 2}));
    endTurn();
    // Adding 1 turns the list index into a script index. indexOf gives -1 for an absent key, which
    // becomes 0 here and is caught by the assertions below.
    const qsizetype balance = crossfeed->parameterKeys().indexOf(QStringLiteral("balance")) + 1;
    const qsizetype type = crossfeed->parameterKeys().indexOf(QStringLiteral("crossfeedType")) + 1;
    ASSERT_GT(balance, 0);
    ASSERT_GT(type, 0);
    const QString parameter = QStringLiteral("parameter %1 of effect 1 of layer 1 of workspace 1");
    rig.run(QStringLiteral("set value of %1 to -0.25").arg(parameter.arg(balance)));
    EXPECT_EQ(rig.run(QStringLiteral("value of %1").arg(parameter.arg(balance))).toReal(), -0.25);
    // Compared with the model's own value instead of a fixed number; type - 1 goes back from the
    // script index to the list index.
    EXPECT_EQ(rig.run(QStringLiteral("value of %1").arg(parameter.arg(type))).toInteger(),
              crossfeed->objectInParametersAtIndex(type - 1)->value().toLongLong());
    // The fader's level goes through its scalar and automations only.
    EXPECT_TRUE(rig.run("value of parameter 1 of effect 2 of layer 1 of workspace 1").isMissing());
}

// Scripts wrap several changes in an undo group of their workspace; "end
// undo grouping" is a command, also inside the blocks it closes a group in.
TEST(Scripting, UndoGroupingCommandsMakeOneStepAcrossTurns)
{
    ScriptRig rig;
    auto layer = rig.f.addLayer(1);
    // Ends the turn that added the layer before the group is opened.
    endTurn();
    rig.run("begin undo grouping workspace 1");
    rig.run("set level of layer 1 of workspace 1 to 0.5");
    // The group must survive the end of a turn, so that the level set before it and the enabled
    // flag set after it become one step.
    endTurn();
    // The error is raised after the layer is disabled, so the change is already made when the
    // handler closes the group. The command is thus run from within an "if" inside an "on error"
    // block.
    rig.run("try\n"
            "\tset enabled of layer 1 of workspace 1 to false\n"
            "\terror \"stop\" number 42\n"
            "on error errorMessage number errorNumber\n"
            "\tif errorNumber is 42 then\n"
            "\t\tend undo grouping workspace 1\n"
            "\tend if\n"
            "end try");
    // Level 0 means that the group opened by the first script was really closed; the undo below
    // then takes back the changes of both turns at once.
    EXPECT_EQ(rig.f.undo().groupingLevel(), 0);
    rig.f.undo().undo();
    EXPECT_EQ(layer->level(), 1.0f);
    EXPECT_TRUE(layer->isEnabled());
    // The group was the only step, so nothing is left after undoing it, not even one for adding
    // the layer.
    EXPECT_FALSE(rig.f.undo().canUndo());
}
