/*
 * Drives the editor of hosted audio units as a user would and checks what reaches the processor,
 * the widgets and the preset folder. A test makes a processor, gets its editor from editorOf,
 * builds the view and then works its sliders, fields, menus or panels, so a change is followed
 * from control to parameter and back. Alerts and file panels are answered in code by objects
 * installed as the shared presenter. That presenter, the component registry and the poll timer
 * belong to the whole process, so what a test changes there has to be put back. Closed windows are
 * deleted later, through posted events.
 */
#include "platform/audiounits/AudioComponent.h"
#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/audiounits/AudioUnitParameterListener.h"
#include "platform/audiounits/Lv2Units.h"
#include "platform/foundation/FourCharCode.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FilePanel.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Popover.h"
#include "project/processors/APLAudioUnitUserPresetGroup.h"
#include "project/processors/APLParametricEQAudioProcessor.h"
#include "project/processors/editors/APLAudioUnitEditor.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

// Before any test searches the component list (the scan runs once).
const bool lv2PathSet = [] {
    // This runs as a static initialiser, ahead of main. The last argument, 1, replaces a value
    // already in the environment, so the search path of the machine does not decide which plug-ins
    // the tests find.
    setenv("LV2_PATH", SONAVEL_TEST_LV2_DIR, 1);
    return true;
}();

void processEventsOnce()
{
    QCoreApplication::processEvents();
}

// Answers an alert before present returns, so the code under test has finished its reaction by the
// next line of the test. The answer can be changed between two alerts. It is installed by address:
// set the shared presenter back to nullptr before this object goes out of scope.
struct RecordingPresenter : AlertPresenter {
    QStringList messages;
    int answer = NSAlertFirstButtonReturn;
    void present(const Alert& alert, QWidget*, std::function<void(int)> completion) override
    {
        messages << alert.messageText;
        completion(answer);
    }
};

// The user preset folders of the editors made while it lives are under a
// temporary data folder.
struct TemporaryDataHome {
    QTemporaryDir dir;
    // As a member initialiser this reads the old value before the constructor body overwrites it.
    QByteArray saved = qgetenv("XDG_DATA_HOME");
    TemporaryDataHome() { qputenv("XDG_DATA_HOME", dir.path().toUtf8()); }
    ~TemporaryDataHome()
    {
        // A null array means the variable was not set at all, while an empty one means it was set
        // to nothing. The two are restored differently.
        if (saved.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", saved);
    }
};

// Deferred deletes are sent by hand because processEvents alone does not deliver them when no
// event loop is running. Without this a closed panel would still exist when a test checks that it
// is gone.
void dropClosedWindows()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Reads the titles from the submenu and not from the folder, so a test also sees whether the menu
// was brought up to date after a save or a rename. Without a User entry the list is empty.
QStringList userMenuTitles(APLAudioUnitEditor& editor)
{
    QStringList titles;
    for (QAction* action : editor.presetsMenu()->actions()) {
        if (action->text() == "User")
            for (QAction* item : action->menu()->actions())
                titles << item->text();
    }
    return titles;
}

// Sends the press straight to the widget, which therefore needs neither focus nor an active
// window, and returns once it has been handled. No release follows.
void pressKey(QWidget* widget, int key, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
}

// The name matters to the tests: the panel that holds the editor is expected to take "EQ" as its
// title.
std::shared_ptr<APLParametricEQAudioProcessor> equalizer()
{
    auto eq = QBLAudioProcessor::create<APLParametricEQAudioProcessor>();
    eq->setName("EQ");
    eq->setManufacturer("Sonavel");
    return eq;
}

// Gives null when the processor's editor is of another class, so callers assert the result before
// they use it.
std::shared_ptr<APLAudioUnitEditor> editorOf(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    return std::dynamic_pointer_cast<APLAudioUnitEditor>(QBLAudioProcessorEditor::editorForProcessor(processor));
}

}  // namespace

// Puts two editors of one processor in the two kinds of container. In a panel the bar is shown and
// the view is 40 taller than its content; in a popover the bar is hidden and the view is 80
// taller. The poll timer is followed through both lives.
TEST(APLAudioUnitEditor, WindowAddsTheBarAndPopoverTwiceItsHeight)
{
    auto eq = equalizer();
    // The application's effect editor is registered here too.
    ASSERT_EQ(eq->editorClass(), "EffectAudioUnitEditor");

    // Only an editor on screen polls for changes made while nothing plays.
    EXPECT_FALSE(AudioUnitParameterListener::isPollTimerRunning());
    auto inWindow = editorOf(eq);
    ASSERT_TRUE(inWindow);
    EXPECT_FALSE(AudioUnitParameterListener::isPollTimerRunning());
    auto panel = std::make_shared<Panel>();
    // Setting the container is what starts the polling: the timer is checked before the panel has
    // taken the editor as its content or come to the front.
    inWindow->setContainer(panel);
    EXPECT_TRUE(AudioUnitParameterListener::isPollTimerRunning());
    panel->setContentViewController(inWindow);
    panel->setContentSize(QSizeF(inWindow->view()->size()));
    panel->orderFront();
    // Measured once the panel has its size, so both heights in the comparison come from the same
    // layout.
    const int content = inWindow->contentView()->height();
    EXPECT_EQ(inWindow->view()->height(), content + 40);
    EXPECT_FALSE(inWindow->barView()->isHidden());
    EXPECT_EQ(panel->title(), "EQ");

    auto inPopover = editorOf(eq);
    ASSERT_TRUE(inPopover);
    auto window = std::make_shared<QWidget>();
    window->resize(800, 600);
    window->show();
    auto popover = std::make_shared<Popover>();
    inPopover->setContainer(popover);
    popover->setContentViewController(inPopover);
    ASSERT_TRUE(inPopover->view());
    ASSERT_TRUE(inPopover->contentView());
    EXPECT_EQ(inPopover->view()->height(), inPopover->contentView()->height() + 80);
    EXPECT_TRUE(inPopover->barView()->isHidden());
    inWindow->close();
    // The editors share one timer. Closing the first leaves it running for the popover, and
    // closing the last one stops it.
    EXPECT_TRUE(AudioUnitParameterListener::isPollTimerRunning());
    inPopover->close();
    EXPECT_FALSE(AudioUnitParameterListener::isPollTimerRunning());
    // The closed containers are let go on the next pass of the loop.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A unit that cannot be had opens an editor saying why in place of its
// parameters (the part a popover shows too); once a scan lists it and the
// unit is bound, the same editor shows its parameters.
TEST(APLAudioUnitEditor, AnUnavailableUnitSaysWhyUntilItComes)
{
    const auto eq = equalizer();
    // The description of a unit that does exist is looked up here so that the component registered
    // late can hand out real instances of it.
    const AudioComponentDescription built = eq->audioUnit()->componentDescription();
    const AudioComponent existing = AudioComponentFindNext(nullptr, &built);
    ASSERT_TRUE(existing);
    auto& registry = AudioComponentRegistry::shared();
    // An empty job is enough to put the registry into its scanning state, in which a processor
    // whose component is not listed waits instead of failing.
    registry.startInBackground([] {});
    AudioComponent late = nullptr;
    // A failed ASSERT returns from the test at once, so the clean-up sits in a guard. It holds
    // "late" by reference and thus sees the value assigned further down; while that is still null
    // there is nothing to withdraw.
    const auto ended = qScopeGuard([&] {
        registry.backgroundScanEnded();
        if (late)
            registry.withdrawComponent(late);
    });
    // Type, subtype and manufacturer identify the unit; the flags and their mask stay 0. No
    // component with this subtype is registered until later in the test.
    const AudioComponentDescription named{kAudioUnitType_Effect, QBLFourCharCode("late"), QBLFourCharCode("Sonv"), 0, 0};
    auto processor = QBLAudioProcessor::create<APLAudioUnitAudioProcessor>();
    ASSERT_TRUE(processor->setSettings({{"componentType", int32_t(named.componentType)},
                                        {"componentSubType", int32_t(named.componentSubType)},
                                        {"componentManufacturer", int32_t(named.componentManufacturer)},
                                        {"name", "Late EQ"},
                                        {"manufacturer", "Sonavel"}}));
    // The settings were accepted although the unit is not there yet: the processor keeps the names
    // and codes and waits.
    ASSERT_TRUE(processor->isWaitingForScan());
    const auto editor = editorOf(processor);
    ASSERT_TRUE(editor);
    const QString why = "“Late EQ” cannot be used because it is waiting for the plug-in scan to list it.";
    // Looks the labels up afresh on each call, since the content may be rebuilt in between.
    // isVisibleTo asks whether a label would show if the view did, which works here although the
    // panel is never brought to the front.
    const auto saysWhy = [&] {
        const QList<QLabel*> labels = editor->contentView()->findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(),
                           [&](const QLabel* label) { return label->isVisibleTo(editor->view()) && label->text() == why; });
    };
    auto panel = std::make_shared<Panel>();
    editor->setContainer(panel);
    panel->setContentViewController(editor);
    EXPECT_TRUE(saysWhy());
    EXPECT_TRUE(editor->shownParameters().isEmpty());
    EXPECT_FALSE(editor->presetsMenu()->parentWidget()->isEnabled());

    // The factory opens the equalizer's own component, so the late unit has the same parameters
    // and their number can be compared with that of eq.
    late = registry.registerComponent(named, "Sonavel: Late EQ", 1, [existing] {
        std::unique_ptr<AudioUnitInstance> unit;
        AudioComponentInstanceNew(existing, &unit);
        return unit;
    });
    ASSERT_TRUE(late);
    // Only the processor is told to bind. The editor has to notice by itself, and to have replaced
    // the message by the time this call returns.
    ASSERT_TRUE(processor->bindNamedComponent());
    EXPECT_FALSE(saysWhy());
    EXPECT_EQ(editor->shownParameters().size(), eq->parameterKeys().size());
    EXPECT_TRUE(editor->presetsMenu()->parentWidget()->isEnabled());
    editor->close();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Checks both directions: slider to unit, then unit to slider and field. The view is built first,
// so that the controls exist when they are looked up.
TEST(APLAudioUnitEditor, SlidersSetTheirParametersAndFollowTheUnit)
{
    auto eq = equalizer();
    auto editor = editorOf(eq);
    editor->view();
    QBLSlider* gain = editor->sliderForParameter(2);  // -20...20 dB
    ASSERT_TRUE(gain);
    // Three quarters of the travel is -20 + 0.75 × 40 = 10 dB.
    gain->setValue(QBLSlider::steps * 3 / 4);
    EXPECT_FLOAT_EQ(eq->gain(), 10.0f);
    eq->setGain(-20);  // on the main thread: the slider follows at once
    EXPECT_EQ(gain->doubleValue(), -20);
    EXPECT_EQ(editor->fieldForParameter(2)->text(), "-20.00 dB");
    // The unit starts enabled, so one click switches it off.
    editor->enabledButton()->click();
    EXPECT_FALSE(eq->isEnabled());
}

TEST(APLAudioUnitEditor, ATypedValueIsSetAndTheFrequencyTravelsLogarithmically)
{
    auto eq = equalizer();
    auto editor = editorOf(eq);
    QWidget* view = editor->view();
    view->show();
    QDoubleSpinBox* frequency = editor->fieldForParameter(0);  // 20...22050 Hz
    ASSERT_TRUE(frequency);
    // Two values in turn show that a second entry replaces the first. selectAll marks the number
    // but not the " Hz" suffix, so the typed digits take the number's place, and Return commits
    // them.
    for (const double typed : {100.0, 50.0}) {
        frequency->setFocus();
        frequency->selectAll();
        QTest::keyClicks(frequency, QString::number(typed));
        QTest::keyClick(frequency, Qt::Key_Return);
        EXPECT_FLOAT_EQ(eq->valueForParameter(0, 0, 0), float(typed));
    }
    EXPECT_EQ(frequency->text(), "50.0 Hz");
    // Half way along the slider is the geometric middle of the range.
    editor->sliderForParameter(0)->setValue(QBLSlider::steps / 2);
    // The root of 20 × 22050 = 441000 is about 664 Hz; a linear slider would give 11035 Hz here.
    // The tolerance allows for the slider moving in whole steps.
    EXPECT_NEAR(eq->valueForParameter(0, 0, 0), std::sqrt(20.0 * 22050.0), 1);
}

// Uses a test plug-in with one port of each kind and checks that each gets a fitting control: a
// combo box, a check box, or a slider with a field.
TEST(APLAudioUnitEditor, TheGenericViewFollowsThePortsOrderAndKinds)
{
    auto processor = QBLAudioProcessor::create<APLAudioUnitAudioProcessor>();
    // The subtype is worked out from the plug-in's URI. With the type and manufacturer it finds
    // the component in the list.
    ASSERT_TRUE(processor->setComponent(kAudioUnitType_Effect, Lv2Units::subtypeForURI("urn:sonavel:test-controls"),
                                        Lv2Units::kManufacturer));
    auto editor = editorOf(processor);
    ASSERT_TRUE(editor);
    editor->view();
    // Mode (a choice), Frequency (logarithmic), Bypass (a switch), Steps
    // (whole numbers), Amount (plain): the plug-in's order, not the names'.
    EXPECT_EQ(editor->shownParameters(), (QList<AudioUnitParameterID>{4, 5, 6, 7, 8}));
    auto* mode = qobject_cast<QComboBox*>(editor->controlForParameter(4));
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->count(), 3);
    EXPECT_EQ(mode->currentText(), "Hard");
    // For this port the entry at index 2 also has the value 2, so the index and the expected
    // parameter value agree.
    mode->setCurrentIndex(2);
    EXPECT_EQ(processor->valueForParameter(4, 0, 0), 2.0f);

    auto* bypass = qobject_cast<QCheckBox*>(editor->controlForParameter(6));
    ASSERT_TRUE(bypass);
    EXPECT_FALSE(bypass->isChecked());
    bypass->click();
    EXPECT_EQ(processor->valueForParameter(6, 0, 0), 1.0f);

    QBLSlider* steps = editor->sliderForParameter(7);  // 1...16
    ASSERT_TRUE(steps);
    steps->setValue(QBLSlider::steps / 3);  // 6 exactly would be 1 + 15 / 3
    EXPECT_EQ(processor->valueForParameter(7, 0, 0), 6.0f);
    // A position slightly past 6 still gives 6, as the value is rounded to a whole number before
    // it is set. The field accordingly shows no decimals.
    steps->setValue(QBLSlider::steps / 3 + 100);
    EXPECT_EQ(processor->valueForParameter(7, 0, 0), 6.0f);
    EXPECT_EQ(editor->fieldForParameter(7)->text(), "6");

    QBLSlider* frequency = editor->sliderForParameter(5);  // 20...20000 Hz
    frequency->setValue(QBLSlider::steps / 3);
    // One third of a logarithmic travel over 20 to 20000 is 20 × 1000^(1/3) = 200 Hz, where a
    // linear one would give 6680 Hz.
    EXPECT_NEAR(processor->valueForParameter(5, 0, 0), 200, 0.5);
    EXPECT_EQ(editor->fieldForParameter(5)->suffix(), " Hz");
    EXPECT_TRUE(editor->sliderForParameter(8));
}

// Scale points of a port that takes other values too label the values they
// name, beside the field; the port stays a slider.
TEST(APLAudioUnitEditor, LabelsOfSomeValuesAreShownBesideTheValue)
{
    auto processor = QBLAudioProcessor::create<APLAudioUnitAudioProcessor>();
    ASSERT_TRUE(processor->setComponent(kAudioUnitType_Effect, Lv2Units::subtypeForURI("urn:sonavel:test-probe"),
                                        Lv2Units::kManufacturer));
    auto editor = editorOf(processor);
    ASSERT_TRUE(editor);
    editor->view();
    ASSERT_TRUE(editor->sliderForParameter(3));
    // The label names the current value if the port has a name for it: it starts at "None" and
    // must change together with the field.
    QLabel* label = editor->valueLabelForParameter(3);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "None");
    editor->fieldForParameter(3)->setValue(1);
    EXPECT_EQ(label->text(), "NaN");
    // The value 3 has no name, so the label stays but is empty. Parameter 2, checked below, has no
    // label at all.
    editor->fieldForParameter(3)->setValue(3);
    EXPECT_EQ(label->text(), "");
    EXPECT_FALSE(editor->valueLabelForParameter(2));
}

TEST(APLAudioUnitEditor, TheViewIsAsWideAsItsBar)
{
    auto eq = equalizer();
    auto editor = std::dynamic_pointer_cast<APLAudioUnitEditor>(QBLAudioProcessorEditor::editorForProcessor(eq));
    auto panel = std::make_shared<Panel>();
    editor->setContainer(panel);
    panel->setContentViewController(editor);
    panel->setContentSize(QSizeF(editor->view()->size()));
    panel->orderFront();
    // Lets the layout run first; before that the widths and positions of the buttons would not be
    // the final ones.
    processEventsOnce();
    EXPECT_GE(editor->view()->width(), editor->barView()->sizeHint().width());
    // Each button must be at least as wide as it asks to be, so its text is not cut off, and must
    // lie wholly inside the bar. The trace names the button that fails.
    for (QAbstractButton* button : editor->barView()->findChildren<QAbstractButton*>()) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_LE(button->sizeHint().width(), button->width());
        EXPECT_TRUE(editor->barView()->rect().contains(button->geometry()));
    }
    editor->close();
    dropClosedWindows();
}

TEST(APLAudioUnitEditor, PresetsMenuInItsOrderAndABadFileAlerts)
{
    auto eq = equalizer();
    auto editor = editorOf(eq);
    editor->view();
    QStringList titles;
    // A plain separator is noted as "-", while one that carries a text is noted by that text, so
    // headings and gaps can be told apart in the comparison.
    for (QAction* action : editor->presetsMenu()->actions())
        titles << (action->isSeparator() && action->text().isEmpty() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles, (QStringList{"Presets", "Load…", "Save…", "Manage…", "-", "Factory", "System", "User"}));
    // Counted from 0, entry 5 is "Factory" in the order checked above. A unit without factory
    // presets still has a submenu, with the single entry "None".
    QMenu* factory = editor->presetsMenu()->actions()[5]->menu();
    ASSERT_TRUE(factory);
    ASSERT_EQ(factory->actions().size(), 1);
    EXPECT_EQ(factory->actions()[0]->text(), "None");

    RecordingPresenter presenter;
    AlertPresenter::setShared(&presenter);
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.aupreset");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("garbage");
    file.close();
    // A gain other than the default shows afterwards that a failed load leaves the parameters as
    // they were.
    eq->setGain(3);
    EXPECT_FALSE(editor->loadPresetFromURL(QUrl::fromLocalFile(path)));
    AlertPresenter::setShared(nullptr);
    EXPECT_EQ(presenter.messages, QStringList{"The preset could not be loaded"});
    EXPECT_FLOAT_EQ(eq->gain(), 3.0f);
}

// Goes through the same saves from a panel and from a popover. What differs is how the save panel
// blocks: window-modal over a panel, application-modal from a popover.
TEST(APLAudioUnitEditor, SavePanelWritesASafeNameAndReplacesOnlyWhenAsked)
{
    struct Case {
        const char* name;
        bool inPanel;
        Qt::WindowModality modality;
    };
    for (const Case& c : {Case{"panel", true, Qt::WindowModal}, Case{"popover", false, Qt::ApplicationModal}}) {
        SCOPED_TRACE(c.name);
        // Made before the editor, because the editor's preset folder is taken from the environment
        // while this object lives. Declared first, it is also destroyed after the editor.
        TemporaryDataHome home;
        auto eq = equalizer();
        auto editor = editorOf(eq);
        auto window = std::make_shared<QWidget>();
        std::shared_ptr<Panel> panel;
        std::shared_ptr<Popover> popover;
        if (c.inPanel) {
            panel = std::make_shared<Panel>();
            editor->setContainer(panel);
            panel->setContentViewController(editor);
            panel->orderFront();
        } else {
            window->show();
            popover = std::make_shared<Popover>();
            editor->setContainer(popover);
            popover->setContentViewController(editor);
            popover->showRelativeTo(QRectF(10, 10, 20, 20), window.get(), Popover::BottomEdge);
        }
        // On the screen, as when a user saves: a sheet over a window not
        // painted yet waits for that paint.
        QCoreApplication::processEvents();
        // A negative number marks a user preset. Its name is the one the save panel must propose.
        const AUPreset present{-1, "Warm"};
        eq->audioUnit()->setProperty(kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &present,
                                     sizeof present);

        editor->savePreset();
        ASSERT_TRUE(editor->savePresetPanel());
        EXPECT_TRUE(editor->savePresetPanel()->isVisible());
        EXPECT_EQ(editor->savePresetPanel()->windowModality(), c.modality);
        EXPECT_EQ(editor->savePresetText()->text(), "Warm");
        // The field is labelled (the label's buddy, so its mnemonic reaches it).
        bool labelled = false;
        // One label that has the field as its buddy and a text is enough; the others may belong to
        // anything.
        for (const QLabel* label : editor->savePresetPanel()->findChildren<QLabel*>())
            labelled |= label->buddy() == editor->savePresetText() && !label->text().isEmpty();
        EXPECT_TRUE(labelled);
        // A slash would be read as a folder separator, so the name is expected to become "a_b"
        // both in the file name and in the menu.
        editor->savePresetText()->setText("a/b");
        eq->setGain(6);
        // 1 confirms the panel and 0, used further down, cancels it.
        editor->closeSavePresetPanel(1);
        const QString file = QDir(editor->userPresets()->url().toLocalFile()).filePath("a_b.aupreset");
        ASSERT_TRUE(QFile::exists(file));
        EXPECT_TRUE(file.startsWith(home.dir.path()));
        EXPECT_EQ(userMenuTitles(*editor), QStringList{"a_b"});
        dropClosedWindows();
        EXPECT_FALSE(editor->savePresetPanel());

        QFile saved(file);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        // The bytes of the first save, made with a gain of 6. The gain is then changed to -6, so a
        // file written again must differ from them.
        const QByteArray before = saved.readAll();
        saved.close();
        RecordingPresenter presenter;
        AlertPresenter::setShared(&presenter);
        eq->setGain(-6);
        editor->savePreset();
        // Saving has made "a_b" the present preset, so that is now the proposed name, and
        // confirming it unchanged meets the existing file.
        EXPECT_EQ(editor->savePresetText()->text(), "a_b");
        presenter.answer = NSAlertSecondButtonReturn;  // cancel: the panel stays, the file is kept
        editor->closeSavePresetPanel(1);
        dropClosedWindows();
        ASSERT_TRUE(editor->savePresetPanel());
        EXPECT_TRUE(editor->savePresetPanel()->isVisible());
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), before);
        saved.close();
        presenter.answer = NSAlertFirstButtonReturn;  // replace
        editor->closeSavePresetPanel(1);
        AlertPresenter::setShared(nullptr);
        // One question for the attempt that was turned down and one for the attempt that was
        // accepted.
        EXPECT_EQ(presenter.messages.size(), 2);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_NE(saved.readAll(), before);
        saved.close();
        dropClosedWindows();
        EXPECT_FALSE(editor->savePresetPanel());

        // A cancelled panel writes nothing.
        editor->savePreset();
        editor->savePresetText()->setText("other");
        editor->closeSavePresetPanel(0);
        dropClosedWindows();
        EXPECT_FALSE(editor->savePresetPanel());
        EXPECT_EQ(userMenuTitles(*editor), QStringList{"a_b"});
        editor->close();
        dropClosedWindows();
    }
}

// Edits presets through the table and checks the files behind it after each step, so that the
// table and the folder cannot drift apart unseen.
TEST(APLAudioUnitEditor, ManagePanelRenamesWithinTheFolderAndDeletesOnlyOnDeleteOrBackspace)
{
    TemporaryDataHome home;
    auto eq = equalizer();
    auto editor = editorOf(eq);
    const QDir folder(editor->userPresets()->url().toLocalFile());
    ASSERT_TRUE(folder.mkpath("sub"));
    // Empty files will do, as the table goes by file name. Four are made but three rows are
    // expected, because the one in "sub" is not listed.
    for (const QString name : {"one.aupreset", "two.aupreset", "three.aupreset", "sub/deep.aupreset"}) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    editor->view();
    editor->manageUserPresets();
    QTableWidget* table = editor->manageTable();
    ASSERT_TRUE(table);
    EXPECT_EQ(editor->managePanel()->windowModality(), Qt::ApplicationModal);  // no panel to sheet on
    ASSERT_EQ(table->rowCount(), 3);  // the folder's own presets
    // Finds the row anew for each use, since renaming and deleting can move the rows. -1 means the
    // name is not in the table.
    auto rowOf = [&](const QString& name) {
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, 0)->text() == name)
                return row;
        return -1;
    };

    RecordingPresenter presenter;
    AlertPresenter::setShared(&presenter);
    // A typed path stays a name: refused with an alert, nothing moves out.
    table->item(rowOf("one"), 0)->setText("../escaped");
    // Setting the text of a cell starts the rename as if it had been typed, and the alert has been
    // answered when setText returns.
    EXPECT_EQ(presenter.messages.size(), 1);
    EXPECT_TRUE(folder.exists("one.aupreset"));
    EXPECT_FALSE(QFile::exists(folder.filePath("../escaped.aupreset")));
    // Finding the row as "one" again relies on the refused edit having put the old name back into
    // the cell.
    table->item(rowOf("one"), 0)->setText("uno");
    EXPECT_TRUE(folder.exists("uno.aupreset"));
    EXPECT_FALSE(folder.exists("one.aupreset"));
    EXPECT_NE(rowOf("uno"), -1);
    EXPECT_TRUE(userMenuTitles(*editor).contains("uno"));
    AlertPresenter::setShared(nullptr);

    table->selectRow(rowOf("two"));
    for (const auto& [key, text] : {std::pair{int(Qt::Key_A), QString("a")}, std::pair{int(Qt::Key_Space), QString(" ")},
                                    std::pair{int(Qt::Key_Down), QString()}}) {
        // The row is selected again before each key, because a letter or an arrow can move the
        // selection and the next key would then be tried on another row.
        table->selectRow(rowOf("two"));
        pressKey(table, key, text);
    }
    EXPECT_TRUE(folder.exists("two.aupreset"));
    table->selectRow(rowOf("two"));
    pressKey(table, Qt::Key_Delete);
    EXPECT_FALSE(folder.exists("two.aupreset"));
    // The selection must not pass to the neighbouring row, or a second press would delete a preset
    // the user did not choose.
    EXPECT_TRUE(table->selectedItems().isEmpty());
    pressKey(table, Qt::Key_Backspace);  // nothing selected: nothing goes
    EXPECT_EQ(table->rowCount(), 2);
    table->selectRow(rowOf("three"));
    pressKey(table, Qt::Key_Backspace);
    EXPECT_FALSE(folder.exists("three.aupreset"));
    EXPECT_TRUE(folder.exists("sub/deep.aupreset"));
    EXPECT_EQ(table->rowCount(), 1);
    // The remove button does the same for the selected row only.
    ASSERT_TRUE(editor->removeButton());
    // After the deletion nothing is selected, so the button is off until a row is chosen.
    EXPECT_FALSE(editor->removeButton()->isEnabled());
    table->selectRow(rowOf("uno"));
    ASSERT_TRUE(editor->removeButton()->isEnabled());
    editor->removeButton()->click();
    EXPECT_FALSE(folder.exists("uno.aupreset"));
    EXPECT_EQ(table->rowCount(), 0);

    editor->closeManagePanel(0);
    dropClosedWindows();
    EXPECT_FALSE(editor->managePanel());
}

TEST(APLAudioUnitEditor, LoadAsksForOnePresetFileAndNamesThePresentPresetAfterIt)
{
    // Keeps the request for checking and answers before run returns. An empty choice counts as
    // cancelling.
    struct ChoosingPanel : FilePanel {
        FilePanelRequest request;
        QList<QUrl> choice;
        void run(const FilePanelRequest& r, QWidget*, std::function<void(int, const QList<QUrl>&)> done) override
        {
            request = r;
            done(choice.isEmpty() ? NSModalResponseCancel : NSModalResponseOK, choice);
        }
    };
    TemporaryDataHome home;
    auto eq = equalizer();
    auto editor = editorOf(eq);
    editor->view();
    eq->setGain(9);
    QTemporaryDir dir;
    // The file is written with a gain of 9 and the gain then goes back to 0, so a load that worked
    // can be told from one that did nothing.
    ASSERT_EQ(APLAudioUnitPresets::savePreset(*eq, QUrl::fromLocalFile(dir.path()), "Bright", false),
              APLAudioUnitPresets::SaveResult::Saved);
    eq->setGain(0);

    ChoosingPanel chooser;
    FilePanel::setShared(&chooser);
    editor->loadPreset();  // cancelled
    EXPECT_FLOAT_EQ(eq->gain(), 0.0f);
    chooser.choice = {QUrl::fromLocalFile(dir.filePath("Bright.aupreset"))};
    editor->loadPreset();
    FilePanel::setShared(nullptr);
    EXPECT_EQ(chooser.request.mode, FilePanelRequest::Mode::Open);
    EXPECT_EQ(chooser.request.allowedFileTypes, QStringList{"aupreset"});
    EXPECT_FALSE(chooser.request.allowsMultipleSelection);
    EXPECT_FLOAT_EQ(eq->gain(), 9.0f);
    // The controls have to follow a loaded preset too, not just the unit.
    EXPECT_EQ(editor->sliderForParameter(2)->doubleValue(), 9.0);
    editor->savePreset();  // the next save proposes the loaded name
    EXPECT_EQ(editor->savePresetText()->text(), "Bright");
    editor->closeSavePresetPanel(0);
    dropClosedWindows();
}
