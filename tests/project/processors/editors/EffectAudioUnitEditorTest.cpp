/*
 * Checks the effect editor against a recording effect, which notes what it is asked to do and
 * notifies observers as a model would. The editor shows the tap and enabled state of the effect it
 * is given, sends clicks back to it, and holds on to its observations for as long as the effect is
 * set. Replacing or clearing the effect, or closing the window, must end them.
 */
#include "platform/ui/Panel.h"
#include "project/processors/APLParametricEQAudioProcessor.h"
#include "project/processors/EditedEffect.h"
#include "project/processors/editors/EffectAudioUnitEditor.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// An effect as the editor sees it: a tap flag with observers, recorded
// actions and an optional selection.
struct FakeEffect : EditedEffect {
    QString layerChannelName(uint64_t) const override { return {}; }
    bool isTapped() const override { return tapped; }
    // Stores the value before calling the observers, so they read the new state. They run before
    // this returns, and those whose token has been dropped are skipped.
    void setTapped(bool value) override
    {
        tapped = value;
        for (const auto& observer : observers)
            if (auto callback = observer.lock())
                (*callback)();
    }
    // The returned token is the sole owner of the callback; the list keeps a weak reference.
    // Dropping the token therefore ends the observation, with no separate call to remove it.
    std::shared_ptr<void> observeTapped(std::function<void()> changed) override
    {
        auto callback = std::make_shared<std::function<void()>>(std::move(changed));
        observers.push_back(callback);
        return callback;
    }
    // Expired entries stay in the list, so its size would also count observations that have ended.
    int liveObservers() const
    {
        int n = 0;
        for (const auto& observer : observers)
            n += observer.expired() ? 0 : 1;
        return n;
    }
    std::optional<bool> effectEnabled() const override { return enabled; }
    // Counts the calls, including those made directly by a test, so a click that reached the
    // effect twice would show.
    void setEffectEnabled(bool value) override
    {
        ++enabledSets;
        enabled = value;
        if (auto callback = enabledObserver.lock())
            (*callback)();
    }
    // Holds one observer at a time: a later one takes the place of the one before.
    std::shared_ptr<void> observeEffectEnabled(std::function<void()> changed) override
    {
        auto callback = std::make_shared<std::function<void()>>(std::move(changed));
        enabledObserver = callback;
        return callback;
    }
    void flattenEffect() override { ++flattens; }
    void analyzeEffect(const QVariantMap& instructions) override { analyses << instructions; }
    std::optional<std::pair<double, double>> workspaceSelectionRange() const override { return selection; }

    bool tapped = false;
    // While this is empty the effect has no enabled value of its own to show.
    std::optional<bool> enabled;
    int enabledSets = 0;
    std::weak_ptr<std::function<void()>> enabledObserver;
    std::vector<std::weak_ptr<std::function<void()>>> observers;
    int flattens = 0;
    QList<QVariantMap> analyses;
    std::optional<std::pair<double, double>> selection;
};

// Null when the processor's editor is not of this class.
std::shared_ptr<EffectAudioUnitEditor> editorOf(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    return std::dynamic_pointer_cast<EffectAudioUnitEditor>(QBLAudioProcessorEditor::editorForProcessor(processor));
}

}  // namespace

TEST(EffectAudioUnitEditor, IsTheHostedUnitsEditorAndFollowsTheEffectsTap)
{
    auto eq = QBLAudioProcessor::create<APLParametricEQAudioProcessor>();
    EXPECT_EQ(eq->editorClass(), "EffectAudioUnitEditor");
    auto editor = editorOf(eq);
    ASSERT_TRUE(editor);

    auto effect = std::make_shared<FakeEffect>();
    effect->tapped = true;
    // The effect arrives while there is no switch to set yet, so building the view has to read its
    // state.
    editor->setEffect(effect);  // before the view exists
    ASSERT_TRUE(editor->view());
    EXPECT_TRUE(editor->tapButton()->isChecked());

    effect->setTapped(false);  // the model changes: the switch follows
    EXPECT_FALSE(editor->tapButton()->isChecked());
    editor->tapButton()->click();  // the switch changes: the model follows
    EXPECT_TRUE(effect->tapped);

    // Another effect: the first one's observation ends.
    auto other = std::make_shared<FakeEffect>();
    // The old token must be released as the new effect is taken up. The switch then shows the new
    // effect's state, which is off, although the first effect had just been tapped.
    editor->setEffect(other);
    EXPECT_EQ(effect->liveObservers(), 0);
    EXPECT_EQ(other->liveObservers(), 1);
    EXPECT_FALSE(editor->tapButton()->isChecked());
}

TEST(EffectAudioUnitEditor, TheOnSwitchShowsAndSetsTheEffectsEnabledValue)
{
    auto eq = QBLAudioProcessor::create<APLParametricEQAudioProcessor>();
    auto editor = editorOf(eq);
    ASSERT_TRUE(editor->view());
    auto effect = std::make_shared<FakeEffect>();
    // The effect is off while the unit itself is enabled, so the two can be told apart by what the
    // switch shows.
    effect->enabled = false;
    editor->setEffect(effect);
    EXPECT_FALSE(editor->enabledButton()->isChecked());  // the effect's, though the unit runs
    editor->enabledButton()->click();
    EXPECT_EQ(effect->enabledSets, 1);  // through the effect, which records the undo
    EXPECT_EQ(effect->enabled, true);
    EXPECT_TRUE(eq->isEnabled());  // not switched behind the effect's back
    effect->setEffectEnabled(false);  // an undo: the switch follows
    EXPECT_FALSE(editor->enabledButton()->isChecked());
    // Taking the effect away must release the token, after which the weak reference has expired.
    editor->setEffect(nullptr);
    EXPECT_TRUE(effect->enabledObserver.expired());
}

TEST(EffectAudioUnitEditor, ActionsReachTheEffectAndClosingForgetsIt)
{
    auto eq = QBLAudioProcessor::create<APLParametricEQAudioProcessor>();
    auto editor = editorOf(eq);
    ASSERT_TRUE(editor);
    auto panel = std::make_shared<Panel>();
    editor->setContainer(panel);
    panel->setContentViewController(editor);
    panel->orderFront();
    auto effect = std::make_shared<FakeEffect>();
    editor->setEffect(effect);

    editor->flattenButton()->click();
    EXPECT_EQ(effect->flattens, 1);
    editor->analyzeButton()->click();
    editor->analyzeSelectionButton()->click();  // no workspace: nothing
    // The pair is a start and a length, while the analysis takes a start and an end: 1.5 and 2.0
    // become 1.5 to 3.5.
    effect->selection = std::make_pair(1.5, 2.0);
    editor->analyzeSelectionButton()->click();
    // Two of the three clicks led to an analysis. The one for the whole effect passes an empty
    // map, and the click without a selection passed nothing on.
    ASSERT_EQ(effect->analyses.size(), 2);
    EXPECT_TRUE(effect->analyses[0].isEmpty());
    EXPECT_EQ(effect->analyses[1], (QVariantMap{{"start", 1.5}, {"end", 3.5}}));

    // The panel is closed here and not the editor, so the closing has to reach the editor through
    // its container.
    panel->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(editor->effect());
    EXPECT_EQ(effect->liveObservers(), 0);
}
