// The preferences window and the panes that write plain defaults: which
// item each stored value selects, and exactly which key and type a choice
// writes; the colour names; the file-name schemes.

#include "platform/ui/ViewController.h"
#include "project/files/QBLAudioFilenameSchemes.h"
#include "project/shell/ApplicationDefaults.h"
#include "project/shell/interface/ApplicationDelegate.h"
#include "project/shell/interface/QBLApplication.h"
#include "project/shell/preferences/ColorsPreferencesPane.h"
#include "project/shell/preferences/DocumentPreferencesPane.h"
#include "project/shell/preferences/GeneralPreferencesPane.h"
#include "project/shell/preferences/PreferencesWindowController.h"
#include "project/shell/preferences/QBLSchemesPreferencesPane.h"
#include "project/shell/preferences/UpdatesPreferencesPane.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QToolBar>

#include <gtest/gtest.h>

#include "PreferencesTestSupport.h"
#include "tests/support/OwnXvfb.h"

namespace {

// Drives real preference panes against the process-wide UserDefaults in both directions: a stored
// value must pick an item, and a user's action must write one key. Defaults are set before a pane
// is made, because the tests expect it to show what was stored by then. A DefaultsRecorder over
// the list below is created just before the action, so a stray write to another listed key shows
// up as a second entry. Tests remove the keys they set, since later ones read the same store. The
// window tests go through the application delegate, and the placement test runs in a child process
// under its own window manager.
const QStringList kWatched = {"openEffectsEditorInPopover", "levelsOfUndo", "preRollLength", "postRollLength",
                              "analyzeWithAnalogSimulation", "addNewAssetToNewLayer", "contentAreaScrollbarVisible",
                              "QBLAudioArrangement_editAntiClick", "QBLAudioArrangement_editAntiClick_fadeType",
                              "QBLAudioArrangement_editAntiClick_fadeLength", "layerArrangeSpacingBefore",
                              "layerArrangeSpacingAfter", "smartEditFadeType", "workspaceDisplayLength",
                              "releaseChannel", "colorTitles"};

// The static class name goes through the same factory as any other controller, and the cast gives
// null if that factory returns something else. view() is called for its effect, before the tests
// reach for the pane's controls.
template <class Pane>
std::shared_ptr<Pane> makePane()
{
    auto pane = std::dynamic_pointer_cast<Pane>(ViewController::create(Pane::staticClassName()));
    if (pane)
        pane->view();
    return pane;
}

// One row is a full round trip. The item's data need not equal the stored value: the "fade length
// 1 ms" row stores 0.001, expects item 1 to be selected, picks item 5 and expects 0.005 to be
// written.
struct PopupCase {
    const char* name;
    QString paneClass;
    QString key;
    QVariant stored;    // set before the pane is made; invalid: none stored
    QVariant selected;  // the item's data; invalid: no item selected
    QVariant choose;    // the item the user then picks, by data
    QVariant written;   // what that writes, with its type
};

// The table test holds its panes as plain ViewControllers, so the concrete type is recovered here
// before the key is matched. A key asked of the wrong pane gives null, which the caller asserts
// against. The updates pane answers with its one popup whatever the key.
QComboBox* popupOf(ViewController& pane, const QString& key)
{
    if (auto* general = dynamic_cast<GeneralPreferencesPane*>(&pane)) {
        if (key == "levelsOfUndo") return general->levelsOfUndoPopup;
        if (key == "preRollLength") return general->preRollLengthPopup;
        if (key == "postRollLength") return general->postRollLengthPopup;
        if (key == "QBLAudioArrangement_editAntiClick_fadeType") return general->antiClickFadeTypePopup;
        if (key == "QBLAudioArrangement_editAntiClick_fadeLength") return general->antiClickFadeLengthPopup;
    }
    if (auto* document = dynamic_cast<DocumentPreferencesPane*>(&pane)) {
        if (key == "layerArrangeSpacingBefore") return document->layerSpacingBeforePopup;
        if (key == "layerArrangeSpacingAfter") return document->layerSpacingAfterPopup;
        if (key == "smartEditFadeType") return document->editFadeTypePopup;
        if (key == "workspaceDisplayLength") return document->workspaceDisplayLengthPopup;
    }
    if (auto* updates = dynamic_cast<UpdatesPreferencesPane*>(&pane))
        return updates->releaseChannelPopup;
    return nullptr;
}

// Imitates a user's pick. The data must match an item already in the popup.
void choose(QComboBox& popup, const QVariant& data)
{
    const int index = popup.findData(data);
    // A failed ASSERT returns from this helper only: the failure is recorded, but the calling test
    // goes on.
    ASSERT_GE(index, 0) << data.toString().toStdString();
    popup.setCurrentIndex(index);
    // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so it has to be
    // emitted by hand for handlers of that signal to run.
    emit popup.activated(index);
}

}  // namespace

// Each row gets a new pane, so the selection comes from the stored value and not from the row
// before.
TEST(PreferencesPanes, PopupsSelectTheStoredValueAndWriteOneKeyOfItsType)
{
    const QString general = "GeneralPreferencesPane", document = "DocumentPreferencesPane", updates = "UpdatesPreferencesPane";
    // Unknown values must leave the popup empty and not fall to a near item: 0.0015 lies between
    // the 1 ms and 2 ms marks and selects nothing. Whole-number popups do drop a fraction, as 2.5
    // selects item 2. Rows with an empty stored value check what is shown when the key has been
    // removed.
    const std::vector<PopupCase> cases = {
        {"undo levels", general, "levelsOfUndo", "500", "500", "disabled", "disabled"},
        {"undo unknown", general, "levelsOfUndo", "7", {}, "10", "10"},
        {"pre-roll read as integer", general, "preRollLength", 2.5, qint64(2), qint64(5), qint64(5)},
        {"post-roll no item", general, "postRollLength", qint64(7), {}, qint64(0), qint64(0)},
        {"fade type", general, "QBLAudioArrangement_editAntiClick_fadeType", "bogus", {}, "easeIn", "easeIn"},
        {"fade length 1 ms", general, "QBLAudioArrangement_editAntiClick_fadeLength", 0.001, qint64(1), qint64(5), 0.005},
        {"fade length between items", general, "QBLAudioArrangement_editAntiClick_fadeLength", 0.0015, {}, qint64(1), 0.001},
        {"spacing before", document, "layerArrangeSpacingBefore", 2.0, qint64(2), qint64(10), qint64(10)},
        {"spacing after registered", document, "layerArrangeSpacingAfter", {}, qint64(2), qint64(0), qint64(0)},
        {"edit fade type", document, "smartEditFadeType", "power", "power", "-3dB", "-3dB"},
        {"display length", document, "workspaceDisplayLength", 3.0, qint64(3), qint64(60), qint64(60)},
        {"channel default", updates, "releaseChannel", {}, "stable", "beta", "beta"},
        {"channel unknown", updates, "releaseChannel", "nightly", {}, "stable", "stable"},
    };
    UserDefaults& defaults = UserDefaults::standard();
    for (const PopupCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An invalid QVariant means the key must be absent, so it is removed and not written as an
        // empty value. The "spacing after registered" row then still expects 2, which can come
        // only from a default.
        if (c.stored.isValid())
            defaults.setValue(c.key, c.stored);
        else
            defaults.removeValue(c.key);
        auto pane = std::dynamic_pointer_cast<ViewController>(ViewController::create(c.paneClass));
        ASSERT_TRUE(pane);
        pane->view();
        QComboBox* popup = popupOf(*pane, c.key);
        ASSERT_NE(popup, nullptr);
        // An invalid selection cannot be compared through currentData alone; index -1 is how
        // QComboBox says that no item is current.
        if (c.selected.isValid())
            EXPECT_EQ(popup->currentData(), c.selected);
        else
            EXPECT_EQ(popup->currentIndex(), -1);
        // Starts after the pane has loaded, so only what the choice itself writes is judged.
        DefaultsRecorder recorder(kWatched);
        choose(*popup, c.choose);
        // The map has one entry per key, so this proves that no other watched key changed, but not
        // how often this one was written. It is an ASSERT because the value read next means
        // nothing if the wrong key was written.
        ASSERT_EQ(recorder.changes.keys(), QStringList{c.key});
        const QVariant written = defaults.value(c.key);
        // QVariant compares numbers across types, so an integer 5 equals a double 5.0. The type is
        // therefore checked apart from the value.
        EXPECT_EQ(written.typeId(), c.written.typeId());
        EXPECT_EQ(written, c.written);
        defaults.removeValue(c.key);
    }
}

TEST(PreferencesPanes, SwitchesAndRadiosWriteBooleansOfTheirKeys)
{
    UserDefaults& defaults = UserDefaults::standard();
    // Both values are stored first to give known starting states. With true stored, button 1 is
    // the checked radio, so the later click on button 0 is a real change; clicking a radio that is
    // already checked would change nothing.
    defaults.setValue("openEffectsEditorInPopover", true);
    defaults.setValue("contentAreaScrollbarVisible", false);
    auto pane = makePane<GeneralPreferencesPane>();
    EXPECT_EQ(pane->openEffectsAsMatrix->checkedId(), 1);
    EXPECT_FALSE(pane->contentAreaScrollbarEnabledButton->isChecked());
    // The last entry is a radio button of a group, the others are independent switches; the loop
    // below expects different results from the two kinds.
    const std::vector<std::pair<QAbstractButton*, QString>> switches = {
        {pane->analogSimulationButton, "analyzeWithAnalogSimulation"},
        {pane->addNewAssetToNewLayerButton, "addNewAssetToNewLayer"},
        {pane->contentAreaScrollbarEnabledButton, "contentAreaScrollbarVisible"},
        {pane->antiClickEnabledButton, "QBLAudioArrangement_editAntiClick"},
        {pane->openEffectsAsMatrix->button(0), "openEffectsEditorInPopover"},
    };
    for (const auto& [button, key] : switches) {
        SCOPED_TRACE(key.toStdString());
        // Read through boolForKey, so a switch with no stored value still has a definite state to
        // be flipped.
        const bool before = defaults.boolForKey(key);
        DefaultsRecorder recorder(kWatched);
        button->click();
        ASSERT_EQ(recorder.changes.keys(), QStringList{key});
        EXPECT_EQ(defaults.value(key).typeId(), QMetaType::Bool);
        // A radio button writes the value it stands for and does not flip the old one: button 0
        // means false.
        if (key == "openEffectsEditorInPopover")
            EXPECT_FALSE(defaults.boolForKey(key));
        else
            EXPECT_EQ(defaults.boolForKey(key), !before);
        defaults.removeValue(key);
    }
}

// The feed address is made of the stored host and a file name picked by the channel. It is read
// once with no channel stored and once after the pane has written "beta".
TEST(PreferencesPanes, BetaChannelGivesTheBetaFeed)
{
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setValue("updateFeedHost", "https://updates.example");
    defaults.removeValue("releaseChannel");
    EXPECT_EQ(ApplicationDefaults::feedURLString(defaults), "https://updates.example/sufeed.rss");
    auto pane = makePane<UpdatesPreferencesPane>();
    choose(*pane->releaseChannelPopup, "beta");
    // Asked of the application's delegate and not of ApplicationDefaults as above, so the pane's
    // choice is shown to reach the running application.
    EXPECT_EQ(QBLApplication::instance()->delegate()->feedURLString(), "https://updates.example/sufeed-beta.rss");
    defaults.removeValue("releaseChannel");
    defaults.removeValue("updateFeedHost");
}

// The seven names live in one array under one key, so changing one field must store all seven
// again with the other six untouched.
TEST(PreferencesPanes, ColourNamesAreWrittenWholeOnlyOnAChangeAndFollowed)
{
    UserDefaults& defaults = UserDefaults::standard();
    defaults.removeValue("colorTitles");
    // Read with nothing stored, so these are the defaults that the fields must show and the base
    // for the expected arrays below.
    const QVariantList registered = defaults.arrayForKey("colorTitles");
    // Must stop the test on failure, because fixed indexes up to 5 are used from here on.
    ASSERT_EQ(registered.size(), 7);
    auto pane = makePane<ColorsPreferencesPane>();
    ASSERT_EQ(pane->titleTexts.size(), 7);
    EXPECT_EQ(pane->titleTexts[3]->text(), registered[3].toString());
    // The swatches take the delegate's fixed colours.
    const ApplicationDelegate* delegate = QBLApplication::instance()->delegate();
    // Valid indexes run from 0 to 6; index 7 is the first one past the end and must give an
    // invalid colour, not wrap round.
    EXPECT_EQ(delegate->numberOfColors(), 7);
    EXPECT_FALSE(delegate->colorAtIndex(7).isValid());
    EXPECT_EQ(pane->swatchViews[1]->color(), delegate->colorAtIndex(1));

    DefaultsRecorder recorder(kWatched);
    // A line edit also sends editingFinished when it merely loses focus. Without a change in the
    // text nothing may be stored, or the defaults would be frozen into the user's settings.
    emit pane->titleTexts[2]->editingFinished();
    EXPECT_TRUE(recorder.changes.isEmpty());
    // setText does not send editingFinished, so the signal is emitted separately, as leaving the
    // field would do.
    pane->titleTexts[2]->setText("Amber");
    emit pane->titleTexts[2]->editingFinished();
    ASSERT_EQ(recorder.changes.keys(), QStringList{"colorTitles"});
    QVariantList expected = registered;
    expected[2] = "Amber";
    EXPECT_EQ(defaults.arrayForKey("colorTitles"), expected);

    // A change from elsewhere, on another thread, reaches the fields.
    auto other = makePane<ColorsPreferencesPane>();
    // The array still carries "Amber" at index 2, so only index 5 differs from what is stored.
    expected[5] = "Violet";
    // The lambda refers to locals of this test; the wait below joins the thread before they change
    // or go away. QThread::create hands ownership to the caller, hence the delete after the join.
    QThread* writer = QThread::create([&] { defaults.setValue("colorTitles", expected); });
    writer->start();
    writer->wait();
    delete writer;
    // The write came from another thread, so the fields need not have changed when wait returns;
    // the condition is polled until both panes show the name.
    EXPECT_TRUE(waitUntil([&] { return pane->titleTexts[5]->text() == "Violet" && other->titleTexts[5]->text() == "Violet"; }));
    // Repeated one by one, so that a timeout above also tells which pane was left behind.
    EXPECT_EQ(pane->titleTexts[5]->text(), "Violet");
    EXPECT_EQ(other->titleTexts[5]->text(), "Violet");
    defaults.removeValue("colorTitles");
}

// Samples the painted pixels in the middle column, 3 rows from either edge. For the green channel,
// 0.4 of the way from 40 to 255 is 40 + 86 = 126, so a margin of 40 leaves room for sampling a
// little inside both ends.
TEST(PreferencesPanes, SwatchPaintsItsGradientTopLighter)
{
    ColorsPreferencesPaneSwatchView swatch;
    swatch.resize(60, 30);
    swatch.setColor(QColor(200, 40, 40));
    QImage image(swatch.size(), QImage::Format_ARGB32);
    // The image starts uninitialised; clearing it is what makes an unpainted corner read as alpha
    // 0.
    image.fill(Qt::transparent);
    // Leaves out DrawWindowBackground, which is on by default and would fill the corners with the
    // widget's background.
    swatch.render(&image, {}, {}, QWidget::DrawChildren);
    const QColor top = image.pixelColor(30, 3);
    const QColor bottom = image.pixelColor(30, 27);
    // The lighter end, 0.4 towards white, is at the top.
    EXPECT_GT(top.green(), bottom.green() + 40);
    // The lighter end has red at 200 + 0.4 x 55 = 222, outside the tolerance of 12, so this also
    // tells the two ends apart.
    EXPECT_NEAR(bottom.red(), 200, 12);
    // Outside the rounded corner nothing is drawn.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

// Follows one controller through its life: first opening, a switch from the toolbar, a direct
// presentation, then closing and opening again. The steps depend on each other, as each starts
// from the pane the last one left.
TEST(PreferencesWindow, FirstShowsGeneralThenKeepsTheLastPane)
{
    PreferencesWindowController::install();
    ApplicationDelegate* delegate = QBLApplication::instance()->delegate();
    ASSERT_TRUE(QBLApplication::instance()->sendAction("openPreferences:", {}));
    auto* controller = dynamic_cast<PreferencesWindowController*>(delegate->preferencesWindowController());
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->currentIdentifier(), "general");
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(controller->window()->windowTitle(), "General");
    const QStringList items = controller->itemIdentifiers();
    EXPECT_EQ(items.first(), "general");
    EXPECT_TRUE(items.contains("accounts"));
    EXPECT_TRUE(items.contains("commands"));
    // Collects every checked item and not just the first, so two items checked at once fail the
    // comparison.
    const auto checked = [&] {
        QStringList on;
        for (QAction* action : controller->toolbar()->actions())
            if (action->isChecked())
                on << action->objectName();
        return on;
    };
    EXPECT_EQ(checked(), QStringList{"general"});

    // Taken before the switch; a QPointer turns null when its widget is destroyed, which is how
    // the test sees that the old pane's view is gone and not just hidden.
    QPointer<QWidget> generalView = controller->currentPane()->view();
    // Triggers the toolbar's own action, so the click path is covered; the later panes are
    // presented by a direct call.
    for (QAction* action : controller->toolbar()->actions())
        if (action->objectName() == "colors")
            action->trigger();
    EXPECT_EQ(controller->currentIdentifier(), "colors");
    EXPECT_EQ(checked(), QStringList{"colors"});
    EXPECT_EQ(controller->window()->windowTitle(), "Colours");
    EXPECT_TRUE(generalView.isNull());
    EXPECT_EQ(controller->window()->centralWidget(), controller->currentPane()->view());

    // Each presentation is a fresh pane reading the defaults again.
    UserDefaults::standard().setValue("releaseChannel", "beta");
    controller->presentPane("updates");
    auto* updates = dynamic_cast<UpdatesPreferencesPane*>(controller->currentPane());
    ASSERT_NE(updates, nullptr);
    EXPECT_EQ(updates->releaseChannelPopup->currentData(), "beta");
    UserDefaults::standard().removeValue("releaseChannel");

    // Closing only hides the window's content from the user: the same controller must come back,
    // still on "updates" and not on "general".
    controller->window()->close();
    delegate->openPreferences();
    EXPECT_EQ(delegate->preferencesWindowController(), controller);
    EXPECT_EQ(controller->currentIdentifier(), "updates");
    EXPECT_TRUE(controller->window()->isVisible());
    // The delegate keeps its controller: a run again in this process starts
    // where a first one does.
    controller->presentPane("general");
    controller->window()->close();
}

// The window is too narrow for the application's menus: it has no menu bar
// of its own, and the menu's keys still reach it (Ctrl+W closes it).
TEST(PreferencesWindow, HasNoMenuBarAndTheMenuKeysStillWork)
{
    PreferencesWindowController::install();
    ASSERT_TRUE(QBLApplication::instance()->sendAction("openPreferences:", {}));
    auto* controller =
        dynamic_cast<PreferencesWindowController*>(QBLApplication::instance()->delegate()->preferencesWindowController());
    ASSERT_NE(controller, nullptr);
    QMainWindow* window = controller->window();
    ASSERT_TRUE(window->isVisible());
    // menuWidget is used because QMainWindow::menuBar would create an empty menu bar when there is
    // none, and so spoil the check.
    EXPECT_EQ(window->menuWidget(), nullptr);
    EXPECT_TRUE(window->findChildren<QMenuBar*>().isEmpty());
    // The keys come from the command tree the program loads at launch.
    if (QBLApplication::instance()->commandHierarchy().commands().isEmpty())
        QBLApplication::instance()->loadDefaultCommands({});
    // Shortcuts are matched against the active window, so the window is activated before the key
    // is sent.
    window->activateWindow();
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
}

// Under a window manager the window opens, and stays with each pane, whole
// on its screen: with a window taking the screen's upper half, openbox puts
// it below that, partly off the screen. Run by the test below.
TEST(PreferencesWindow, StandsWholeOnItsScreen)
{
    // The variable is set by the test that starts this one in a child process; an ordinary run
    // skips here.
    if (!qEnvironmentVariableIsSet("SONAVEL_TEST_WINDOW_MANAGER"))
        GTEST_SKIP() << "placement is the window manager's";
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget upperHalf;
    upperHalf.setWindowTitle(QStringLiteral("Upper half"));
    upperHalf.setGeometry(area.left(), area.top(), area.width(), area.height() / 2);
    upperHalf.show();
    // Frame and geometry are equal until a window manager adds its decoration. Waiting for them to
    // differ makes sure that the upper half is taken before the preferences window is placed.
    ASSERT_TRUE(waitUntil([&] { return upperHalf.frameGeometry() != upperHalf.geometry(); }, 5000));

    PreferencesWindowController::install();
    ASSERT_TRUE(QBLApplication::instance()->sendAction("openPreferences:", {}));
    auto* controller =
        dynamic_cast<PreferencesWindowController*>(QBLApplication::instance()->delegate()->preferencesWindowController());
    ASSERT_NE(controller, nullptr);
    QMainWindow* window = controller->window();
    // Demands a decorated window whose top edge is not above the usable area. It must then lie
    // wholly inside, unless its frame is taller than the area: a frame 600 high on an area 540
    // high cannot fit, so its top edge alone decides.
    const auto whole = [&] {
        const QRect frame = window->frameGeometry();
        return frame != window->geometry() && frame.top() >= area.top()
               && (area.contains(frame) || frame.height() > area.height());
    };
    // Panes may differ in size, so the window must stand right after every switch and not only
    // when first opened.
    for (const QString& identifier : controller->itemIdentifiers()) {
        SCOPED_TRACE(identifier.toStdString());
        controller->presentPane(identifier);
        EXPECT_TRUE(waitUntil(whole, 5000)) << window->frameGeometry().y() << "+" << window->frameGeometry().height()
                                            << " on " << area.y() << "+" << area.height();
    }
    controller->presentPane("general");
    window->close();
}

// Runs this same test program again on a private X server with openbox, with a filter that lets
// only the placement test through. The display server lives in a local, so it outlasts the child.
TEST(WindowManager, ThePreferencesWindowStandsWholeOnItsScreenUnderOpenbox)
{
    if (const QString missing = OwnXvfb::missing(OwnXvfb::WindowManager::Openbox); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    OwnXvfb server(OwnXvfb::WindowManager::Openbox);
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb or openbox did not start";
    QProcessEnvironment environment = server.environment();
    environment.insert(QStringLiteral("SONAVEL_TEST_WINDOW_MANAGER"), QStringLiteral("openbox"));
    // A factor of 2 halves the screen as measured in Qt's logical pixels, which makes it harder
    // for the panes to fit.
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    QProcess child;
    child.setProcessEnvironment(environment);
    // Both output streams are read as one, so the failure messages below show the child's whole
    // report.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PreferencesWindow.StandsWholeOnItsScreen")});
    ASSERT_TRUE(child.waitForStarted());
    // Allows the child up to 120000 ms, as it waits for every pane in turn.
    ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The exit code is 0 for a skipped test as well. A skip is reported as 0 tests passed, so this
    // line proves that the placement test really ran.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

// The schemes are a process-wide list, so the test measures its length first and brings it back to
// that length at the end. A new scheme is appended, which puts it at index builtIn.
TEST(SchemesPane, AddEditsTheNewExpressionAndLockedSchemesStayPut)
{
    QBLAudioFilenameSchemes& schemes = QBLAudioFilenameSchemes::sharedInstance();
    const qsizetype builtIn = schemes.countOfSchemes();
    ASSERT_GT(builtIn, 0);
    ASSERT_TRUE(schemes.objectInSchemesAtIndex(0)->locked());
    auto pane = makePane<QBLSchemesPreferencesPane>();
    // The view is put into a shown window, so that the table can open a real cell editor further
    // down.
    QWidget window;
    pane->view()->setParent(&window);
    window.show();
    QAbstractItemModel* model = pane->table->model();
    EXPECT_FALSE(pane->removeButton->isEnabled());

    // A locked scheme: no remove, no editing, but its switch works.
    pane->table->selectRow(0);
    EXPECT_FALSE(pane->removeButton->isEnabled());
    EXPECT_FALSE(model->flags(model->index(0, QBLSchemesPreferencesPane::ExpressionColumn)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model->data(model->index(0, QBLSchemesPreferencesPane::LockedColumn), Qt::DecorationRole).isValid());
    EXPECT_TRUE(model->setData(model->index(0, QBLSchemesPreferencesPane::EnabledColumn), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(schemes.objectInSchemesAtIndex(0)->enabled());
    // Switched back on, because the scheme is shared with whatever runs later in this process.
    model->setData(model->index(0, QBLSchemesPreferencesPane::EnabledColumn), Qt::Checked, Qt::CheckStateRole);

    pane->addButton->click();
    ASSERT_EQ(schemes.countOfSchemes(), builtIn + 1);
    EXPECT_EQ(schemes.objectInSchemesAtIndex(builtIn)->expression(), "./ext/");
    EXPECT_EQ(pane->table->currentIndex().column(), 1);
    EXPECT_TRUE(pane->removeButton->isEnabled());
    // Item views parent their cell editors to the viewport, so finding a line edit there shows
    // that adding went straight into editing.
    auto* editor = pane->table->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    // The whole default text is selected, so the first key typed replaces it.
    EXPECT_EQ(editor->selectedText(), "./ext/");

    // Removing while editing drops the edit: nothing is saved to the scheme.
    const auto added = schemes.objectInSchemesAtIndex(builtIn);
    editor->setText("_edited./ext/");
    pane->removeButton->click();
    EXPECT_EQ(added->expression(), "./ext/");
    EXPECT_EQ(schemes.countOfSchemes(), builtIn);
    EXPECT_TRUE(pane->table->selectionModel()->selectedRows().isEmpty());
    EXPECT_FALSE(pane->removeButton->isEnabled());
}

TEST(SchemesPane, RefusesExpressionsThatLeaveTheFolder)
{
    // A "/" is fine only as part of a known pair such as /abbr/ or /ext/. One left over, as in
    // "/sub.wav" or the unclosed "/abbr", is refused, and so is a null character. ".." without a
    // slash stays a plain piece of a name, and an empty expression is accepted.
    const std::vector<std::pair<QString, bool>> cases = {
        {"_/abbr/./ext/", true}, {"./ext/", true}, {"", true}, {"/../x", false}, {"/sub.wav", false},
        {"..", true}, {QString(QChar(0)) + ".wav", false}, {"/abbr", false},
    };
    for (const auto& [expression, acceptable] : cases)
        EXPECT_EQ(QBLSchemesPreferencesPane::isAcceptableExpression(expression), acceptable) << expression.toStdString();
    QBLAudioFilenameSchemes& schemes = QBLAudioFilenameSchemes::sharedInstance();
    auto pane = makePane<QBLSchemesPreferencesPane>();
    pane->add();
    // The new scheme is the last one; after the removal at the end the count must equal this index
    // again.
    const qsizetype last = schemes.countOfSchemes() - 1;
    QAbstractItemModel* model = pane->table->model();
    const QModelIndex expression = model->index(int(last), QBLSchemesPreferencesPane::ExpressionColumn);
    // Goes through the model as a cell editor does: a refusal returns false and leaves the old
    // expression in place.
    EXPECT_FALSE(model->setData(expression, "/../../x./ext/", Qt::EditRole));
    EXPECT_EQ(schemes.objectInSchemesAtIndex(last)->expression(), "./ext/");
    // The refusal says why, with the name the scheme would make.
    EXPECT_FALSE(pane->refusalLabel->isHidden());
    // The example puts the expression after "Sample" and turns /ext/ into wav, while "/../" is no
    // known pair and stays as written, slashes included.
    EXPECT_EQ(pane->refusalLabel->text(),
              "Not changed: this scheme names a file like “Sample/../../x.wav”, and a “/” would put it in another folder.");
    // An accepted expression must also take away the message left by the refusal before it.
    EXPECT_TRUE(model->setData(expression, "-/abbr/./ext/", Qt::EditRole));
    EXPECT_EQ(schemes.objectInSchemesAtIndex(last)->expression(), "-/abbr/./ext/");
    EXPECT_TRUE(pane->refusalLabel->isHidden());
    pane->remove();
    EXPECT_EQ(schemes.countOfSchemes(), last);
}
