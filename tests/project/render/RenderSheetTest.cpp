// The render sheet on a document window: stepping through its panes, what
// each pane stores and gives, and a render run from the sheet's own script.

#include "platform/foundation/UserDefaults.h"
#include "platform/scripting/Script.h"
#include "platform/ui/UiClock.h"
#include "project/document/Document.h"
#include "project/document/JobScripts.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/files/QBLAudioFilenameSchemes.h"
#include "project/jobs/Render.h"
#include "project/render/RenderContentPane.h"
#include "project/render/RenderFormatPane.h"
#include "project/render/RenderLinearPCMPanes.h"
#include "project/render/RenderPanel.h"
#include "project/render/RenderSampleRatePane.h"
#include "project/render/RenderScript.h"
#include "project/shell/interface/Action.h"
#include "project/window/FrameView.h"
#include "tests/project/render/RenderSettingsTestSupport.h"
#include "tests/project/document_commands/TextsApplication.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestProcess.h"
#include "tests/support/UiTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QListWidget>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace CommandsTest;

namespace {

// Drives the real render panel on a fixture window and checks its controls, the instructions it
// gathers, its script and what lands in UserDefaults. Each test builds a Sheet, which opens the
// panel, steps it with next() and previous(), sets widgets directly, and calls the pane's
// itemChanged or paneWillAppear itself where a handler has to run. UserDefaults and the panel's
// hooks are shared by the whole process, so a test either starts from forgotten settings or writes
// its own before the sheet opens. With zeroDurations on, a slide has ended when next() returns;
// the tests that watch a slide turn it off and move a FakeClock.
struct Sheet {
    WindowFixture window;
    std::shared_ptr<RenderPanel> panel;
    explicit Sheet(bool zeroDurations = true, bool forget = true) : window(zeroDurations)
    {
        // Forgetting has to precede open(): panes read their stored settings as the sheet comes
        // up, so clearing them later would leave the old values in the controls. A test passes
        // false to keep what it has just stored.
        if (forget)
            forgetRenderSettings();
        open();
    }
    ~Sheet()
    {
        // A test may have cancelled the sheet already, or the cast in open() may have given null.
        // Cancelling here, in the destructor body, closes a sheet still shown while the window
        // member is alive.
        if (panel && panel->sheet()->isVisible())
            panel->cancel();
    }
    void open()
    {
        // The cast gives null when no sheet was begun or it is of another class, which is what the
        // tests' ASSERT_TRUE on panel catches.
        panel = std::dynamic_pointer_cast<RenderPanel>(window.window->beginRenderSheet(window.document->currentWorkspace()));
    }
    // These casts are unchecked, so the key has to name a pane of exactly the class cast to.
    RenderFormatPane& formats() { return *static_cast<RenderFormatPane*>(panel->pane("RenderFormatPane")); }
    RenderContentPane& content() { return *static_cast<RenderContentPane*>(panel->pane("RenderContentPane")); }
    RenderSampleRatePane& rate() { return *static_cast<RenderSampleRatePane*>(panel->pane("RenderSampleRatePane")); }
    // The key is that of a format row, such as "aiff", not a class name, and T must be the class
    // of that row's options pane.
    template <class T>
    T& details(const char* key) { return *static_cast<T*>(formats().detailsPane(key)); }
    // The left edge of a pane in the content view's coordinates; it is negative once the pane has
    // slid out to the left.
    double x(std::size_t pane) { return panel->contentView()->frame(panel->panes()[pane]->view()).x(); }
    // Finds the row by the key in its user data, so the tests don't depend on row positions; an
    // unknown key changes nothing. A changed check state makes the list emit its itemChanged
    // signal, as a click on the box does.
    void tick(const char* key, bool on)
    {
        QListWidget* table = formats().table();
        for (int i = 0; i < table->count(); ++i)
            if (table->item(i)->data(Qt::UserRole) == key)
                table->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    // Gives the format terms in the order the instructions list them, which is the order of
    // ticking and not that of the rows: AIFF unticked, WAVE ticked, then AIFF ticked again reads
    // WAV, AIFF.
    QStringList formatTerms()
    {
        QStringList terms;
        for (const QVariant& entry : panel->instructions().value("formats").toList())
            terms << entry.toMap().value("format").toString();
        return terms;
    }
};

void choose(QComboBox* popup, const QVariant& data, RenderLinearPCMPane& pane)
{
    // findData gives -1 for a value that no item carries, which would clear the popup, so the data
    // must be one the pane offers. The handler is then called by hand, because setting an index
    // from code does not emit the signal for a user's choice.
    popup->setCurrentIndex(popup->findData(data));
    pane.itemChanged(popup);
}

}  // namespace

TEST(RenderSheet, StepsThroughItsPanesWithTheButtonsOfEach)
{
    Sheet s;
    ASSERT_TRUE(s.panel);
    ASSERT_EQ(s.panel->panes().size(), 5u);
    EXPECT_TRUE(s.panel->sheet()->isVisible());
    const double width = RenderPanel::Width;
    // A pane already passed rests at -paneWidth, its right edge on the content view's left border,
    // and a pane still to come rests at the full width, just beyond the right border.
    const double paneWidth = width - 2 * RenderPanel::PaneX;
    EXPECT_EQ(s.x(0), 20);
    EXPECT_EQ(s.x(1), width);
    EXPECT_FALSE(s.panel->previousButton()->isEnabled());
    EXPECT_TRUE(s.panel->nextButton()->isEnabled());
    EXPECT_EQ(s.panel->nextButton()->text(), "Next");
    EXPECT_TRUE(s.panel->createCustomActionButton()->isHidden());

    s.panel->next();
    EXPECT_EQ(s.panel->currentPaneIndex(), 1u);
    EXPECT_EQ(s.x(0), -paneWidth);
    EXPECT_EQ(s.x(1), 20);
    // First use: AIFF alone is ticked, selected and shown.
    EXPECT_EQ(s.formats().chosenKeys(), QStringList{"aiff"});
    EXPECT_EQ(s.formats().currentDetailsPaneKey(), "aiff");
    EXPECT_TRUE(s.panel->nextButton()->isEnabled());
    // With the only ticked format gone nothing is left to render, so Next is disabled until
    // another row is ticked.
    s.tick("aiff", false);
    EXPECT_FALSE(s.panel->nextButton()->isEnabled());
    s.tick("wave", true);
    EXPECT_EQ(s.formats().currentDetailsPaneKey(), "wave");
    // Ticking AIFF again puts it behind WAVE and makes it the selected row, which the two checks
    // below rely on.
    s.tick("aiff", true);
    EXPECT_TRUE(s.panel->nextButton()->isEnabled());
    EXPECT_EQ(s.formatTerms(), QStringList({"WAV", "AIFF"}));
    // Unticking leaves the selection where it is.
    s.tick("wave", false);
    EXPECT_EQ(s.formats().currentDetailsPaneKey(), "aiff");
    s.tick("wave", true);

    s.panel->next();
    EXPECT_EQ(s.panel->currentPaneIndex(), 2u);
    EXPECT_EQ(s.x(1), -paneWidth);
    EXPECT_EQ(s.x(2), 20);
    EXPECT_EQ(s.panel->nextButton()->text(), "Next");
    EXPECT_TRUE(s.panel->createCustomActionButton()->isHidden());
    // Two steps go from pane 2 to pane 4, the last of the five, where Next turns into Render and
    // the custom action button appears.
    s.panel->next();
    s.panel->next();
    EXPECT_EQ(s.panel->currentPaneIndex(), 4u);
    EXPECT_EQ(s.x(4), 20);
    EXPECT_EQ(s.panel->nextButton()->text(), "Render");
    EXPECT_FALSE(s.panel->createCustomActionButton()->isHidden());
    EXPECT_EQ(s.panel->createCustomActionButtonAlpha(), 1.0);
    EXPECT_TRUE(s.panel->previousButton()->isEnabled());

    s.panel->previous();
    // Going back sends the last pane out to the right, where it came from, and not to the left.
    EXPECT_EQ(s.x(4), width);
    EXPECT_EQ(s.x(3), 20);
    EXPECT_TRUE(s.panel->createCustomActionButton()->isHidden());
    EXPECT_EQ(s.panel->createCustomActionButtonAlpha(), 0.0);
    EXPECT_EQ(s.panel->nextButton()->text(), "Next");
    while (s.panel->currentPaneIndex() > 0)
        s.panel->previous();
    EXPECT_FALSE(s.panel->previousButton()->isEnabled());
}

// Tab and Shift+Tab on each pane cycle through that pane's controls and the
// sheet's buttons: every control shown is reached, and the focus is always
// on one the user sees.
TEST(RenderSheet, TabReachesEveryShownControlOfThePaneAndNoHiddenOne)
{
    Sheet s;
    ASSERT_TRUE(s.panel);
    QDialog* sheet = s.panel->sheet();
    ASSERT_TRUE(sheet->isVisible());
    sheet->activateWindow();
    // Without an active window QApplication::focusWidget() is null and the key presses below would
    // have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    // The widget that stands for a focused one (a spin box for its field).
    const auto owner = [sheet](QWidget* focused) {
        QWidget* shown = focused;
        // Climbs from the focused widget towards the sheet. Each parent whose focus proxy is the
        // widget found so far, or contains it, takes its place, so an inner field ends up as the
        // outermost control that hands its focus to it. A null focus stays null.
        for (QWidget* p = focused ? focused->parentWidget() : nullptr; p && p != sheet; p = p->parentWidget())
            if (p->focusProxy() && (p->focusProxy() == shown || p->focusProxy()->isAncestorOf(shown)))
                shown = p;
        return shown;
    };
    // Describes a widget for the failure messages by its class and its text, or by its accessible
    // name when it has no text.
    const auto name = [](QWidget* w) {
        if (!w)
            return std::string("nothing");
        QString text = w->property("text").toString();
        if (text.isEmpty())
            text = w->accessibleName();
        return std::string(w->metaObject()->className()) + " \"" + text.toStdString() + "\"";
    };
    for (std::size_t pane = 0; pane < s.panel->panes().size(); ++pane) {
        SCOPED_TRACE(s.panel->panes()[pane]->className().toStdString());
        while (s.panel->currentPaneIndex() < pane)
            s.panel->next();
        // Lets pending layout and show events run before the controls of the new pane are
        // collected.
        QCoreApplication::processEvents();
        std::set<QWidget*> expected;
        // Expected are the shown, enabled widgets that accept Tab and stand for themselves. Those
        // with a focus proxy, or represented by a parent, are left out, so that a compound control
        // counts once.
        for (QWidget* w : sheet->findChildren<QWidget*>())
            if (w->isVisibleTo(sheet) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()
                && owner(w) == w)
                expected.insert(w);
        ASSERT_FALSE(expected.empty());
        // Gives the first key press a known start on every pane. The Shift+Tab round then begins
        // wherever the Tab round ended.
        s.panel->cancelButton()->setFocus(Qt::OtherFocusReason);
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
            std::set<QWidget*> reached;
            // One press more than there are controls: with 6 expected, 7 presses go once round the
            // cycle and one step on. A focus that gets stuck on a control therefore leaves others
            // unreached.
            for (std::size_t press = 0; press < expected.size() + 1; ++press) {
                QWidget* before = QApplication::focusWidget();
                ASSERT_TRUE(before);
                QTest::keyClick(before, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
                QWidget* focused = QApplication::focusWidget();
                ASSERT_TRUE(focused && sheet->isAncestorOf(focused)) << "after " << name(before);
                EXPECT_TRUE(focused->isVisible()) << name(focused) << " after " << name(before);
                // isVisible() remains true for a widget that has merely been moved out of its
                // parent's area, as the panes to the left and right are. Its centre therefore has
                // to lie inside the sheet as well.
                const QRect inSheet(focused->mapTo(sheet, QPoint(0, 0)), focused->size());
                EXPECT_TRUE(sheet->rect().contains(inSheet.center())) << name(focused) << " lies outside the sheet";
                reached.insert(owner(focused));
            }
            // The set is new for each key, so every control has to be reached in both directions.
            for (QWidget* w : expected)
                EXPECT_TRUE(reached.count(w)) << name(w) << " is never reached by " << (key == Qt::Key_Tab ? "Tab" : "Shift+Tab");
        }
    }
    s.panel->cancel();
}

TEST(RenderSheet, SlidesOverAQuarterSecondAndReportsTheEnd)
{
    // Real durations are kept here, so next() only starts the slide and the pane is still at 20
    // until the clock moves.
    Sheet s(false);
    FakeClock clock;
    s.panel->next();
    EXPECT_EQ(s.x(0), 20);
    clock.advance(RenderPanel::SlideDuration / 2);
    const double paneWidth = RenderPanel::Width - 2 * RenderPanel::PaneX;
    // Mid-way (steps come at 60 Hz, so within a step of the middle), eased.
    const double step = (paneWidth + 20) * 0.1;
    EXPECT_NEAR(s.x(0), 20 + (-paneWidth - 20) / 2, step);
    EXPECT_NEAR(s.x(1), RenderPanel::Width + (20 - RenderPanel::Width) / 2, step);
    // Scales the incoming pane's shift to the outgoing pane's distance. Agreement within one unit
    // shows that both panes follow the same eased progress and don't drift apart.
    EXPECT_NEAR(s.x(0) - 20, (s.x(1) - RenderPanel::Width) * (paneWidth + 20) / (RenderPanel::Width - 20), 1);
    // Half the duration has passed already, so another whole one is more than enough; both panes
    // must then rest exactly on their end positions.
    clock.advance(RenderPanel::SlideDuration);
    EXPECT_EQ(s.x(0), -paneWidth);
    EXPECT_EQ(s.x(1), 20);
}

TEST(RenderSheet, CancelRunsNothingAndTheCustomActionHoldsTheScript)
{
    Sheet s;
    int finished = 0;
    QList<std::shared_ptr<Action>> added;
    RenderPanel::hooks().scriptFinished = [&](const ScriptError&) { ++finished; };
    RenderPanel::hooks().addCustomActions = [&](const QList<std::shared_ptr<Action>>& actions) { added += actions; };
    // The hooks are global and their lambdas refer to this test's locals. The guard is declared
    // after those locals, so it clears the hooks before they go, also when an ASSERT returns
    // early.
    const auto restore = qScopeGuard([] { RenderPanel::hooks() = {}; });

    s.panel->createCustomAction();  // only on the last pane
    EXPECT_TRUE(added.isEmpty());
    // Stops on the last pane; one more next() would press Render.
    while (s.panel->currentPaneIndex() + 1 < s.panel->panes().size())
        s.panel->next();
    s.panel->createCustomAction();
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0]->script(), s.panel->script());
    EXPECT_TRUE(added[0]->script().startsWith("set aWorkspace to current workspace of front document\n"));
    // QUuid::fromString gives a null id for malformed text, so this checks that the action's key
    // is a well-formed UUID.
    EXPECT_FALSE(QUuid::fromString(added[0]->key()).isNull());
    EXPECT_TRUE(s.panel->sheet()->isVisible());

    s.panel->cancel();
    EXPECT_FALSE(s.panel->sheet()->isVisible());
    EXPECT_FALSE(s.panel->workspace());
    // Lets queued events run first, so that a script end reported late would still be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 0);
}

TEST(RenderSheet, StoredSettingsComeBackAndOddOnesReadClean)
{
    {
        // The inner scope closes this sheet before the next one opens, so the second can only know
        // the choices from what was stored.
        Sheet s;
        auto& aiff = s.details<RenderLinearPCMPane>("aiff");
        choose(aiff.bitDepthPopup(), 24, aiff);
        s.tick("wave", true);
    }
    {
        Sheet s(true, false);
        EXPECT_EQ(s.formatTerms(), QStringList({"AIFF", "WAV"}));
        // AIFF is entry 0 because it was ticked by default before WAVE was added; the stored order
        // survives reopening.
        EXPECT_EQ(s.panel->instructions().value("formats").toList().value(0).toMap().value("bitDepth"), 24);
    }
    // A coded format's stored options reach its entry although its row was
    // never selected: the sheet shows the first chosen row's options.
    {
        forgetRenderSettings();
        // Both values have to be stored after the forgetting and before the sheet opens. The list
        // names mp3 first, yet the AIFF options are shown, since the first chosen row of the table
        // counts there and not the stored order.
        UserDefaults::standard().setValue("RenderFormatPane_instructions",
                                          QVariantMap{{"formats", QVariantList{"mp3", "aiff"}}});
        UserDefaults::standard().setValue("RenderMP3Pane_instructions", QVariantMap{{"bitrate", 320}});
        Sheet s(true, false);
        EXPECT_EQ(s.formats().currentDetailsPaneKey(), "aiff");
        const QVariantList entries = s.panel->instructions().value("formats").toList();
        const auto mp3 = std::find_if(entries.begin(), entries.end(),
                                      [](const QVariant& e) { return e.toMap().value("format") == "MP3"; });
        ASSERT_NE(mp3, entries.end());
        EXPECT_EQ(mp3->toMap().value("bitrate"), 320);
        UserDefaults::standard().removeValue("RenderMP3Pane_instructions");
    }
    // Each case gives the stored values, then the keys that should remain chosen and the AIFF bit
    // depth that should result. Of "nope", "wave", "wave", 5 and "aiff" only "wave" and "aiff"
    // remain, once each and in order. A value that is no list chooses nothing. The text "24" still
    // reads as 24, while 12 matches no popup item and gives the default of 16.
    const struct {
        const char* name;
        QVariant formats;
        QVariant aiff;
        QStringList keys;
        int depth;
    } cases[] = {
        {"unknown and repeated keys", QVariantMap{{"formats", QVariantList{"nope", "wave", "wave", 5, "aiff"}}}, QVariant(),
         {"wave", "aiff"}, 16},
        {"not a dictionary", QVariant("aiff"), QVariant("garbage"), {}, 16},
        {"a list of the wrong type", QVariantMap{{"formats", "aiff"}}, QVariantMap{{"bitDepth", "24"}}, {}, 24},
        {"a depth no item has", QVariantMap{{"formats", QVariantList{"aiff"}}}, QVariantMap{{"bitDepth", 12}}, {"aiff"}, 16},
    };
    for (const auto& c : cases) {
        forgetRenderSettings();
        UserDefaults::standard().setValue("RenderFormatPane_instructions", c.formats);
        // An invalid QVariant means that nothing is stored for the AIFF pane, which is different
        // from storing a value it cannot read.
        if (c.aiff.isValid())
            UserDefaults::standard().setValue("RenderAIFFPane_instructions", c.aiff);
        Sheet s(true, false);
        EXPECT_EQ(s.formats().chosenKeys(), c.keys) << c.name;
        // A sheet whose stored formats all drop out must not let the user go on.
        EXPECT_EQ(s.formats().canContinue(), !c.keys.isEmpty()) << c.name;
        EXPECT_EQ(s.details<RenderLinearPCMPane>("aiff").instructions().value("bitDepth"), c.depth) << c.name;
    }
}

TEST(RenderSheet, TheLinearPCMPanesFollowTheirRules)
{
    Sheet s;
    auto& aiff = s.details<RenderLinearPCMPane>("aiff");
    // The whole map is compared, so a key that should not be there fails the test as much as a
    // missing one.
    EXPECT_EQ(aiff.instructions(), QVariantMap({{"format", "AIFF"}, {"bitDepth", 16}}));
    EXPECT_FALSE(aiff.floatingPointButton()->isEnabled());
    choose(aiff.bitDepthPopup(), 32, aiff);
    EXPECT_TRUE(aiff.floatingPointButton()->isEnabled());
    // setChecked alone doesn't run the pane's handler, so it is called by hand as choose() does
    // for popups.
    aiff.floatingPointButton()->setChecked(true);
    aiff.itemChanged(aiff.floatingPointButton());
    EXPECT_EQ(aiff.instructions().value("isFloatingPoint"), 1);
    EXPECT_TRUE(s.panel->script().contains(" bit depth 32 floating point true"));
    // The button was on at 32 bits. Going back to 16 must disable it and also drop isFloatingPoint
    // from the instructions, or the script would ask for 16-bit floating point.
    choose(aiff.bitDepthPopup(), 16, aiff);
    EXPECT_FALSE(aiff.floatingPointButton()->isEnabled());
    EXPECT_FALSE(aiff.instructions().contains("isFloatingPoint"));

    // The scheme menu: interleaved first, then each enabled scheme.
    qsizetype enabled = 0;
    for (const auto& scheme : QBLAudioFilenameSchemes::sharedInstance().schemes())
        enabled += scheme->enabled() ? 1 : 0;
    ASSERT_GT(enabled, 0);
    EXPECT_EQ(aiff.schemePopup()->count(), 1 + enabled);
    // Index 1 is the first enabled scheme, as index 0 is the interleaved entry; the item's data is
    // the expression passed on to the render.
    aiff.schemePopup()->setCurrentIndex(1);
    aiff.itemChanged(aiff.schemePopup());
    EXPECT_EQ(aiff.instructions().value("schemeExpression"), aiff.schemePopup()->itemData(1));
    // No track label: the cue sheet is off whatever is stored.
    UserDefaults::standard().setValue("RenderAIFFPane_instructions", QVariantMap{{"bitDepth", 16}, {"includeCueSheet", 1}});
    // Makes the pane read its stored settings again. The stored 1 for the cue sheet must not come
    // through while its button is disabled.
    aiff.paneWillAppear();
    EXPECT_FALSE(aiff.includeCueSheetButton()->isEnabled());
    EXPECT_FALSE(aiff.instructions().contains("includeCueSheet"));

    auto& wave = s.details<RenderLinearPCMPane>("wave");
    EXPECT_EQ(wave.instructions(), QVariantMap({{"format", "WAV"}, {"bitDepth", 16}, {"encoding", "PCM"}}));
    auto& caf = s.details<RenderLinearPCMPane>("caf");
    // AAC swaps the bit depth for a bitrate and turns to the second tab. Back on PCM the bitrate
    // has to disappear again and the bit depth return at 16, so that each encoding gives only its
    // own options.
    choose(caf.encodingPopup(), "AAC", caf);
    EXPECT_EQ(caf.tabView()->currentIndex(), 1);
    EXPECT_EQ(caf.instructions(), QVariantMap({{"format", "CAF"}, {"encoding", "AAC"}, {"bitrate", 256}}));
    choose(caf.encodingPopup(), "PCM", caf);
    EXPECT_EQ(caf.instructions(), QVariantMap({{"format", "CAF"}, {"encoding", "PCM"}, {"bitDepth", 16}}));
    EXPECT_EQ(s.details<RenderLinearPCMPane>("au").instructions(), QVariantMap({{"format", "AU"}, {"bitDepth", 16}}));
    EXPECT_EQ(s.details<RenderLinearPCMPane>("w64").instructions(), QVariantMap({{"format", "W64"}, {"bitDepth", 16}}));
    EXPECT_EQ(s.details<RenderLinearPCMPane>("sdi").instructions(), QVariantMap({{"format", "SDI"}, {"bitDepth", 16}}));
}

TEST(RenderSheet, TheContentPaneOffersWhatTheWorkspaceHas)
{
    Sheet s;
    auto& content = s.content();
    auto* model = qobject_cast<QStandardItemModel*>(content.contentPopup()->model());
    // Stores "regions" for a workspace that has none. The pane falls back to "workspace" in its
    // popup and instructions but leaves the stored choice alone, so it can return once there are
    // regions. As retainTail is 0, the tail values stay out of the instructions.
    UserDefaults::standard().setValue("RenderContentPane_instructions", QVariantMap{{"content", "regions"}, {"retainTail", 0},
                                                                                   {"maximumTailLength", 10}, {"minimumTailLevel", -80}});
    content.paneWillAppear();
    EXPECT_EQ(content.contentPopup()->currentData(), "workspace");
    EXPECT_FALSE(model->item(1)->isEnabled());  // no selection
    EXPECT_FALSE(model->item(2)->isEnabled());
    EXPECT_EQ(UserDefaults::standard().dictionaryForKey("RenderContentPane_instructions").value("content"), "regions");
    EXPECT_EQ(content.instructions(), QVariantMap({{"content", "workspace"}}));

    // A region label on the master layer is enough.
    auto label = std::make_shared<Label>();
    label->setType("region");
    const auto workspace = s.window.document->currentWorkspace();
    workspace->masterLayer()->insertLabels({label}, IndexSet(0));
    content.paneWillAppear();
    EXPECT_TRUE(model->item(2)->isEnabled());
    // The stored choice was kept during the fallback and is taken up again by itself.
    EXPECT_EQ(content.contentPopup()->currentData(), "regions");

    content.retainTailButton()->setChecked(true);
    // A length of 0 and one of 3600 pass while -1 and 3601 are refused; levels of -120 and 0 pass
    // while 1 is refused. Text that is no number, or reads as infinite or not a number, stops the
    // pane too.
    const struct {
        const char* length;
        const char* level;
        bool canContinue;
    } tails[] = {{"10", "-80", true},   {"0", "0", true},    {"3600", "-120", true}, {"3601", "-80", false},
                 {"-1", "-80", false},  {"inf", "-80", false}, {"10", "1", false},    {"10", "nan", false},
                 {"ten", "-80", false}, {"1e9", "-80", false}};
    for (const auto& t : tails) {
        content.maximumTailLengthText()->setText(t.length);
        content.minimumTailLevelText()->setText(t.level);
        EXPECT_EQ(content.canContinue(), t.canContinue) << t.length << " " << t.level;
    }
    content.maximumTailLengthText()->setText("12.5");
    content.minimumTailLevelText()->setText("-60");
    // Reads the typed fields into the pane's settings; 12.5 then appears in the script with six
    // decimals, as 12.500000.
    content.itemChanged();
    EXPECT_EQ(content.instructions(), QVariantMap({{"content", "regions"}, {"retainTail", true},
                                                   {"maximumTailLength", 12.5}, {"minimumTailLevel", -60.0}}));
    EXPECT_TRUE(s.panel->script().contains(" retain tail true maximum tail length 12.500000 minimum tail level -60.000000"));
}

TEST(RenderSheet, TheSampleRatePaneBoundsTheRateAndLinksItsQualityControls)
{
    Sheet s;
    auto& rate = s.rate();
    // The sheet is still on its first pane, so the rate pane is told by hand that it appears.
    rate.paneWillAppear();
    // No layers: the proposed rate is 0, which cannot be rendered.
    EXPECT_EQ(rate.sampleRate(), 0.0);
    EXPECT_EQ(rate.convertableTabView()->currentIndex(), 0);
    EXPECT_FALSE(rate.canContinue());
    // Both bounds, 8000 and 1536000, are accepted themselves, and 7999 is just below the lower
    // one.
    for (const auto& [text, ok] : std::vector<std::pair<const char*, bool>>{
             {"48000", true}, {"8000", true}, {"1536000", true}, {"7999", false}, {"1e9", false}, {"inf", false}, {"x", false}}) {
        rate.sampleRateText()->setCurrentText(text);
        EXPECT_EQ(rate.canContinue(), ok) << text;
    }
    // Typing into the editable popup must not add items, so the count holds after all the texts
    // tried above.
    EXPECT_EQ(rate.sampleRateText()->count(), 11);
    UserDefaults::standard().setValue("RenderSampleRatePane_instructions", QVariantMap{{"converter", "Tellvane SRC"}, {"srcQuality", 0.6}});
    rate.paneWillAppear();
    // 0.6 lies below the step at 0.625 and so still gives index 1.
    EXPECT_EQ(rate.tellVaneQualityPopup()->currentIndex(), 1);
    EXPECT_EQ(rate.converterManufacturerTabView()->currentIndex(), 1);
    // The popup drives the slider: index 2 sets 0.75, the third of four quarter steps.
    rate.tellVaneQualityPopup()->setCurrentIndex(2);
    rate.itemChanged(rate.tellVaneQualityPopup());
    EXPECT_DOUBLE_EQ(rate.appleQualitySlider()->doubleValue(), 0.75);
    // Index i stands for (i + 1) / 4 and the nearest one wins, a tie going up: 0.375 lies midway
    // between 0.25 and 0.5 and gives 1. The ends are held at 0 and 3.
    for (const auto& [quality, index] : std::vector<std::pair<double, int>>{{0.0, 0}, {0.375, 1}, {0.625, 2}, {0.875, 3}, {1.0, 3}})
        EXPECT_EQ(RenderSampleRatePane::qualityIndex(quality), index) << quality;
    // Presets move the sliders and store nothing by themselves.
    ASSERT_GT(rate.presetsPopup()->count(), 1);
    // Taken before the preset is applied, so the comparison below shows that choosing one wrote
    // nothing.
    const QVariantMap before = UserDefaults::standard().dictionaryForKey("RenderSampleRatePane_instructions");
    rate.presetsPopup()->setCurrentIndex(1);
    rate.didSelectPreset();
    EXPECT_EQ(rate.filterSteepnessSlider()->doubleValue(),
              rate.presetsPopup()->itemData(1).toMap().value("filterSteepness").toDouble());
    EXPECT_EQ(UserDefaults::standard().dictionaryForKey("RenderSampleRatePane_instructions"), before);
    // Each slider has its own tip: the steepness is cut to a whole number, the cutoff scaling
    // keeps its decimals, and the Apple quality slider has none.
    EXPECT_EQ(rate.tipTextForSlider(rate.filterSteepnessSlider()), QString::number(qint64(rate.filterSteepnessSlider()->doubleValue())));
    rate.cutoffScalingSlider()->setDoubleValue(0.95);
    EXPECT_EQ(rate.tipTextForSlider(rate.cutoffScalingSlider()), "0.95");
    EXPECT_EQ(rate.tipTextForSlider(rate.appleQualitySlider()), std::nullopt);
}

TEST(RenderSheet, LooksAsItsReferenceImagesOnEachPaneAndMidSlide)
{
    // Durations stay on so that the half-way image can be taken. After it, the clock runs a full
    // duration, which lets the slide finish before the next image.
    Sheet s(false);
    FakeClock clock;
    QDialog* sheet = s.panel->sheet();
    EXPECT_TRUE(compareWithReference(sheet->grab().toImage(), "render-sheet-content"));
    s.panel->next();
    clock.advance(RenderPanel::SlideDuration / 2);
    EXPECT_TRUE(compareWithReference(sheet->grab().toImage(), "render-sheet-sliding"));
    clock.advance(RenderPanel::SlideDuration);
    s.tick("wave", true);
    EXPECT_TRUE(compareWithReference(sheet->grab().toImage(), "render-sheet-formats"));
    s.panel->next();
    clock.advance(RenderPanel::SlideDuration);
    // An empty document proposes a rate of 0; a typed rate gives the image a usable value.
    s.rate().sampleRateText()->setCurrentText("48000");
    s.rate().itemChanged(s.rate().sampleRateText());
    EXPECT_TRUE(compareWithReference(sheet->grab().toImage(), "render-sheet-rate"));
}
