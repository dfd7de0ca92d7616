/*
 * Drives Effect through its settings dictionary, processor, automations, notices and editor, using
 * real processors and a fake editor. effectOfClass loads a "class" entry so that the effect makes
 * its own processor, and EffectFixture puts such an effect on a layer so that undo and the
 * document's change count take part. Setup inserts are not recorded, and endTurn closes one undo
 * step before the next undo. Notices go through the shared NotificationCenter, so the tests also
 * post some from strangers to show that the effect filters them.
 */
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "project/arrangement/QBLValueMap.h"
#include "project/core/QBLAudioConnection.h"
#include "project/document/Effect.h"
#include "project/document/EffectParameter.h"
#include "project/processors/InvertPhaseAudioProcessor.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "tests/project/document/DocumentTestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <thread>

using namespace DocumentTest;

namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one. If the class is refused, the failure is reported here and the caller
// still gets the effect.
EffectPtr effectOfClass(const char* className)
{
    auto effect = Effect::effect();
    EXPECT_TRUE(effect->setSettings({{QStringLiteral("class"), QString::fromLatin1(className)}}));
    return effect;
}

// An effect on a layer of a workspace whose document counts changes.
struct EffectFixture : WorkspaceFixture {
    // Made with 2, which gives channel indexes 0 and 1: the channel-name test renames index 1 and
    // expects an empty name for index 2.
    LayerPtr layer = addLayer(2);
    EffectPtr effect;
    explicit EffectFixture(const char* className = "QBLFaderAudioProcessor")
        : effect(effectOfClass(className))
    {
        // The insertion stays out of the undo stack, so a test's first undo reverts the test's own
        // change and not the placing of the effect.
        undo().disableUndoRegistration();
        layer->insertEffects({effect}, IndexSet(0));
        undo().enableUndoRegistration();
    }
};

// An editor that posts its close notice as the processor editors do.
struct FakeEditor : EffectEditor {
    // Only its address matters: the close notice carries it and noticeObject() returns it, which
    // lets an effect tell its own editor's notice from another's.
    QObject identity;
    bool window = true;
    std::shared_ptr<EditedEffect> effect;
    int closes = 0;
    // Kept so that tests can see attaching hand over the effect and closing hand over null.
    void setEffect(const std::shared_ptr<EditedEffect>& e) override { effect = e; }
    void setProcessor(const std::shared_ptr<QBLAudioProcessor>&) override {}
    void close() override
    {
        ++closes;
        // The sender is null, so a receiver can tell whose notice it is only by the "editor"
        // entry.
        NotificationCenter::defaultCenter().post(Effect::editorWillCloseNotification, nullptr,
                                                 {{QStringLiteral("editor"), QVariant::fromValue(&identity)}});
    }
    bool isInWindow() const override { return window; }
    const QObject* noticeObject() const override { return &identity; }
};

// Runs the main loop until `done` or a bound, so a missing hop fails rather than hangs.
void spinUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    // After 20 seconds the loop ends without reporting anything; the expectations that follow the
    // call are what fail then.
    while (!done() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

// Reads the defaults first, then loads a filled-in dictionary and sends the result through
// settings() and through copy() to show that neither loses a key.
TEST(Effect, SettingsCarryTheOwnKeysAndReadBackEqual)
{
    const auto effect = effectOfClass("QBLFaderAudioProcessor");
    const QVariantMap settings = effect->settings();
    EXPECT_EQ(settings.value(QStringLiteral("class")).toString(), QStringLiteral("QBLFaderAudioProcessor"));
    EXPECT_EQ(settings.value(QStringLiteral("editorWindowTopLeft")).toString(), QBLValueMap::stringFromPoint({0, 0}));
    EXPECT_EQ(settings.value(QStringLiteral("editorWindowOpen")), QVariant(false));
    EXPECT_EQ(settings.value(QStringLiteral("expanded")), QVariant(false));
    // An effect without a name leaves the key out instead of writing an empty string, so readers
    // of saved settings must accept its absence.
    EXPECT_FALSE(settings.contains(QStringLiteral("effectName")));

    // Built on the saved dictionary because the blank effect below has no processor yet and needs
    // the "class" entry to make one.
    QVariantMap placed = settings;
    placed.insert(QStringLiteral("effectName"), QStringLiteral("Fade in"));
    placed.insert(QStringLiteral("expanded"), true);
    placed.insert(QStringLiteral("editorWindowOpen"), true);
    // A fraction and a negative coordinate, so that parsing that dropped the sign or rounded to
    // whole points would show.
    placed.insert(QStringLiteral("editorWindowTopLeft"), QStringLiteral("{120.5, -40}"));
    const auto again = Effect::effect();
    ASSERT_TRUE(again->setSettings(placed));
    EXPECT_EQ(again->name(), QStringLiteral("Fade in"));
    EXPECT_TRUE(again->isExpanded());
    EXPECT_TRUE(again->isEditorWindowOpen());
    EXPECT_EQ(again->editorWindowTopLeft(), QPointF(120.5, -40));
    const auto third = Effect::effect();
    ASSERT_TRUE(third->setSettings(again->settings()));
    EXPECT_EQ(third->settings(), again->settings());
    const auto copy = again->copy();
    ASSERT_TRUE(copy);
    // Equal settings would also hold if both effects shared one processor. The copy needs its own,
    // or a change to one effect would reach the other.
    EXPECT_NE(copy->processor(), again->processor());
    EXPECT_EQ(copy->settings(), again->settings());
}

TEST(Effect, SettingsGoToTheProcessorThereIsElseOnlyToARegisteredProcessorClass)
{
    // An existing processor takes the dictionary whatever its "class" says.
    const auto effect = effectOfClass("QBLFaderAudioProcessor");
    const auto fader = effect->processor();
    ASSERT_TRUE(effect->setSettings({{QStringLiteral("class"), QStringLiteral("InvertPhaseAudioProcessor")},
                                     {QStringLiteral("enabled"), false},
                                     {QStringLiteral("effectName"), QStringLiteral("Gain")}}));
    // Still the same object although "class" named another one; the switch and the name below show
    // that the rest of the dictionary was applied to it.
    EXPECT_EQ(effect->processor(), fader);
    EXPECT_FALSE(effect->isEnabled());
    EXPECT_EQ(effect->name(), QStringLiteral("Gain"));

    // Without one, only a registered processor class is made; a refusal
    // applies none of the effect's own keys.
    const QVariant refused[] = {QVariant(), QStringLiteral("NoSuchProcessor"), QStringLiteral("Layer"),
                                QStringLiteral("QBLAudioProcessorEditor"), QVariant(7)};
    // The invalid QVariant stands for a dictionary with no "class" key at all; the others are an
    // unknown name, two names that are refused as processors, and a value that is not a string.
    for (const QVariant& className : refused) {
        SCOPED_TRACE(className.toString().toStdString());
        const auto blank = Effect::effect();
        QVariantMap settings{{QStringLiteral("effectName"), QStringLiteral("X")}, {QStringLiteral("expanded"), true}};
        if (className.isValid())
            settings.insert(QStringLiteral("class"), className);
        QBLErrorRef error;
        EXPECT_FALSE(blank->setSettings(settings, &error));
        EXPECT_TRUE(error);
        EXPECT_FALSE(blank->processor());
        // Checks for null rather than empty: a name that had been set and then blanked on refusal
        // would be empty but not null.
        EXPECT_TRUE(blank->name().isNull());
        EXPECT_FALSE(blank->isExpanded());
    }
    // Without a processor copy() gives null, so callers have to check its result.
    EXPECT_FALSE(Effect::effect()->copy());
}

TEST(Effect, ProcessorWiresTheConnectionAndBuildsParametersInKeyOrder)
{
    const auto effect = Effect::effect();
    auto fader = QBLAudioProcessor::create<QBLFaderAudioProcessor>();
    effect->setProcessor(fader);
    EXPECT_EQ(effect->connection()->inputBus(), fader->inputBuses().at(0));
    // The link has two ends, and both are checked here and again after the processor is taken
    // away.
    EXPECT_EQ(fader->inputBuses().at(0)->connection(), effect->connection());
    ASSERT_EQ(effect->countOfParameters(), fader->parameterKeys().size());
    // With no parameters the loop below would compare nothing and still pass.
    ASSERT_GT(effect->countOfParameters(), 0);
    for (qsizetype i = 0; i < effect->countOfParameters(); ++i) {
        const auto parameter = effect->objectInParametersAtIndex(i);
        EXPECT_EQ(parameter->key(), fader->parameterKeys()[i]);
        EXPECT_EQ(parameter->name(),
                  fader->descriptionOfParameterWithKey(parameter->key()).value(QStringLiteral("name")).toString());
        EXPECT_EQ(parameter->effect(), effect);
    }
    EXPECT_TRUE(effect->isFade());
    EXPECT_TRUE(effect->isAutomatable());

    // The same processor again rebuilds nothing; none detaches the
    // connection but keeps the parameters.
    const auto first = effect->objectInParametersAtIndex(0);
    // The parameter object itself is compared, not its key: a rebuilt list would hold equal keys
    // in new objects, and anyone holding the old ones would be cut off.
    effect->setProcessor(fader);
    EXPECT_EQ(effect->objectInParametersAtIndex(0), first);
    effect->setProcessor(nullptr);
    EXPECT_EQ(effect->connection()->inputBus(), nullptr);
    // The processor outlives its place in the effect, since the test still holds it, so its bus
    // must let go of the connection too.
    EXPECT_EQ(fader->inputBuses().at(0)->connection(), nullptr);
    EXPECT_EQ(effect->objectInParametersAtIndex(0), first);

    // The contrast to the fader: a processor without parameters, which is neither a fade nor
    // automatable.
    const auto invert = effectOfClass("InvertPhaseAudioProcessor");
    EXPECT_FALSE(invert->isFade());
    EXPECT_FALSE(invert->isAutomatable());
    EXPECT_EQ(invert->countOfParameters(), 0);
}

// A table covers the plain change, undo and redo cycle; what follows checks that objects keep
// their identity and that unchanged values leave no undo step.
TEST(Effect, SettersAndAutomationsUndoAndRedoOnTheLayersWorkspace)
{
    struct Case {
        const char* name;
        std::function<void(Effect&)> change;
        std::function<QVariant(const Effect&)> read;
    };
    const Case cases[] = {
        {"name", [](Effect& e) { e.setName(QStringLiteral("Fade")); }, [](const Effect& e) { return QVariant(e.name()); }},
        {"enabled", [](Effect& e) { e.setEnabled(false); }, [](const Effect& e) { return QVariant(e.isEnabled()); }},
        {"insert automation",
         [](Effect& e) {
             auto automation = Automation::automation();
             automation->setParameterKey(QStringLiteral("scalar"));
             e.insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
         },
         [](const Effect& e) { return QVariant(e.countOfAutomations()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so that its undo stack holds only that case's change.
        EffectFixture f;
        const QVariant before = c.read(*f.effect);
        c.change(*f.effect);
        const QVariant after = c.read(*f.effect);
        // If the change did nothing, the undo and redo checks below would pass without proving
        // anything.
        ASSERT_NE(before, after);
        endTurn();
        f.undo().undo();
        EXPECT_EQ(c.read(*f.effect), before);
        f.undo().redo();
        EXPECT_EQ(c.read(*f.effect), after);
    }

    // Removal gives back the same automation, pointed at the effect again.
    EffectFixture f;
    auto automation = Automation::automation();
    automation->setParameterKey(QStringLiteral("scalar"));
    f.effect->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
    EXPECT_EQ(automation->effect(), f.effect);
    // Inserting sets more than the back pointer: the automation also reports the effect's
    // processor.
    EXPECT_EQ(automation->processor(), f.effect->processor());
    endTurn();
    f.effect->removeAutomationsAtIndexes(IndexSet(0));
    EXPECT_EQ(f.effect->countOfAutomations(), 0);
    // Removal clears the back pointer, although the test keeps the automation alive.
    EXPECT_FALSE(automation->effect());
    endTurn();
    f.undo().undo();
    // Compares pointers, so undo has to put the removed object back and not an equal new one.
    EXPECT_EQ(f.effect->objectInAutomationsAtIndex(0), automation);
    EXPECT_EQ(automation->effect(), f.effect);

    // Setting the value there is records nothing.
    f.undo().removeAllActions();
    f.effect->setEnabled(true);
    f.effect->setName(f.effect->name());
    endTurn();
    EXPECT_FALSE(f.undo().canUndo());
}

// The notice is posted on a worker while the change count belongs to the main thread, so the
// effect has to hop between them and also ignore processors that are not its own.
TEST(Effect, AParameterNoticeFromAWorkerMarksTheDocumentOnceOnTheMainThread)
{
    struct ThreadDocument : FakeDocument {
        // Atomic because a wrong call would come from the worker while the main thread may read
        // the counter.
        std::atomic<int> offMain{0};
        void updateChangeCount() override
        {
            if (!isMainThread())
                ++offMain;
            // Still passes the call on, so `changes` counts as it does in the plain fake.
            FakeDocument::updateChangeCount();
        }
    };
    EffectFixture f;
    auto document = std::make_shared<ThreadDocument>();
    f.workspace->setDocument(document);
    // A fader that belongs to no effect. Its notice is posted first, so if it were not filtered
    // out the count would reach 2.
    const auto other = QBLAudioProcessor::create<QBLFaderAudioProcessor>();
    std::thread worker([&] {
        NotificationCenter::defaultCenter().post(Effect::parameterDidChangeNotification, other.get(),
                                                 {{QStringLiteral("parameterKey"), QStringLiteral("scalar")}});
        NotificationCenter::defaultCenter().post(Effect::parameterDidChangeNotification, f.effect->processor().get(),
                                                 {{QStringLiteral("parameterKey"), QStringLiteral("scalar")}});
    });
    // The main loop does not run during the join, so a post that waited for the main thread would
    // hang here.
    worker.join();
    spinUntil([&] { return document->changes > 0; });
    // One more pass gives a surplus mark the chance to arrive before the count is compared with
    // exactly 1.
    QCoreApplication::processEvents();
    EXPECT_EQ(document->changes, 1);
    EXPECT_EQ(document->offMain.load(), 0);

    // Once the processor is replaced its notices no longer count.
    const auto old = f.effect->processor();
    f.effect->setProcessor(QBLAudioProcessor::create<QBLFaderAudioProcessor>());
    NotificationCenter::defaultCenter().post(Effect::parameterDidChangeNotification, old.get(), {});
    QCoreApplication::processEvents();
    // The count staying at 1 also shows that replacing the processor does not itself mark the
    // document.
    EXPECT_EQ(document->changes, 1);
}

TEST(Effect, EditorClosesByWindowOrPopoverAndIgnoresOtherEditors)
{
    struct Case {
        bool window;
        // Document marks expected from opening: the open state of a window is saved in the
        // settings, that of a popover is not, so only a window counts, once on opening and once on
        // closing.
        int changesOnOpen;
        int changesOnClose;
    };
    for (const Case c : {Case{true, 1, 1}, Case{false, 0, 0}}) {
        SCOPED_TRACE(c.window ? "window" : "popover");
        EffectFixture f;
        auto editor = std::make_shared<FakeEditor>();
        editor->window = c.window;
        f.effect->attachEditor(editor);
        EXPECT_EQ(editor->effect, f.effect);
        EXPECT_EQ(f.effect->isEditorWindowOpen(), c.window);
        EXPECT_EQ(f.document->changes, c.changesOnOpen);

        // Another editor's close changes nothing here.
        FakeEditor stranger;
        // Its notice goes through the same center under the same name and differs only in the
        // "editor" entry.
        stranger.close();
        EXPECT_EQ(f.effect->isEditorWindowOpen(), c.window);
        EXPECT_EQ(f.document->changes, c.changesOnOpen);

        f.effect->closeEditor();
        // Exactly one close: the notice that close() posts must not make the effect close the
        // editor again.
        EXPECT_EQ(editor->closes, 1);
        EXPECT_EQ(editor->effect, nullptr);
        EXPECT_FALSE(f.effect->isEditorWindowOpen());
        EXPECT_EQ(f.document->changes, c.changesOnOpen + c.changesOnClose);
        EXPECT_EQ(f.effect->editor(), editor);  // kept for the next opening
    }

    // Removing the effect from its layer closes its editor and clears its tap.
    EffectFixture f;
    auto editor = std::make_shared<FakeEditor>();
    f.effect->attachEditor(editor);
    // The tap is switched on first, so that finding it off after the removal means something.
    f.effect->setTap(true);
    f.layer->removeEffectsAtIndexes(IndexSet(0));
    EXPECT_EQ(editor->closes, 1);
    EXPECT_FALSE(f.effect->tap());
    EXPECT_FALSE(f.effect->layer());

    // A window moved to where it is marks nothing.
    EffectFixture g;
    // The position starts at {0, 0}, so this move is no change.
    g.effect->editorWindowDidMove({0, 0});
    EXPECT_EQ(g.document->changes, 0);
    g.effect->editorWindowDidMove({10, 20});
    EXPECT_EQ(g.document->changes, 1);
    EXPECT_EQ(g.effect->settings().value(QStringLiteral("editorWindowTopLeft")).toString(),
              QBLValueMap::stringFromPoint({10, 20}));
}

TEST(Effect, SpecifiersAndChannelNamesFollowTheLayer)
{
    EffectFixture f;
    f.layer->objectInChannelsAtIndex(1)->setName(QStringLiteral("Right"));
    EXPECT_EQ(f.effect->layerChannelName(1), QStringLiteral("Right"));
    // Index 2 lies past the layer's two channels and gives an empty string, not a failure.
    EXPECT_EQ(f.effect->layerChannelName(2), QString());
    ASSERT_TRUE(f.effect->objectSpecifier());
    ASSERT_TRUE(f.effect->objectInParametersAtIndex(0)->objectSpecifier());
    const auto loose = effectOfClass("QBLFaderAudioProcessor");
    loose->setLayer(f.layer);  // points at the layer, but is not in its list
    EXPECT_FALSE(loose->objectSpecifier());
    // A parameter's specifier depends on its effect's: the effect is missing from the layer's
    // list, so neither has one.
    EXPECT_FALSE(loose->objectInParametersAtIndex(0)->objectSpecifier());
}

// What the hosted unit's editor reaches through the effect.
TEST(Effect, EditorsSeeTheTapTheOnSwitchAndTheWorkspaceSelection)
{
    EffectFixture f;
    // Used through the interface an editor sees, while the checks read the effect itself to show
    // that both sides agree.
    EditedEffect& edited = *f.effect;
    int calls = 0;
    auto token = edited.observeTapped([&] { ++calls; });
    edited.setTapped(true);
    EXPECT_TRUE(f.effect->tap());
    EXPECT_TRUE(edited.isTapped());
    // Setting the value already there does not call the observer, so the count stays at 1.
    edited.setTapped(true);
    EXPECT_EQ(calls, 1);
    // Dropping the token ends the observation; the change after it goes uncounted.
    token.reset();
    edited.setTapped(false);
    EXPECT_EQ(calls, 1);

    // The on switch goes through the undoable setter and tells its observers.
    int switched = 0;
    auto switchToken = edited.observeEffectEnabled([&] { ++switched; });
    EXPECT_EQ(edited.effectEnabled(), std::optional<bool>(true));
    edited.setEffectEnabled(false);
    EXPECT_FALSE(f.effect->isEnabled());
    endTurn();
    f.undo().undo();
    EXPECT_EQ(edited.effectEnabled(), std::optional<bool>(true));
    // One call for switching off and one for the undo that switches it on again.
    EXPECT_EQ(switched, 2);

    f.workspace->setSelectionRange({1.5, 2.0});
    const auto range = edited.workspaceSelectionRange();
    ASSERT_TRUE(range);
    EXPECT_DOUBLE_EQ(range->first, 1.5);
    EXPECT_DOUBLE_EQ(range->second, 2.0);
    // An effect on no layer has no workspace to ask, so the optional comes back empty.
    EXPECT_FALSE(effectOfClass("QBLFaderAudioProcessor")->workspaceSelectionRange());
}
