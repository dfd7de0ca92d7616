// The layer popover through the shared popover: the opening and closing
// protocol every content follows, its controls for a master, a first and
// another layer, the level drag as one undo step, and how it looks.
#include "PopoverTestSupport.h"

#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Sheets.h"
#include "project/core/QBLTimeFormatter.h"
#include "project/shell/ApplicationDefaults.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/popovers/LayerPopoverContent.h"
#include "project/window/FrameView.h"
#include "tests/support/ScopedDefaults.h"
#include "tests/support/UiTestSupport.h"

#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Gives the tests a window with three opener rows, for the master layer, the first layer and the
// second, all showing LayerPopoverContent in the window's one popover. Clicking a row's button
// opens, replaces or closes it, and the row's two callbacks hand the model to the content and take
// it away again. Tests then drive the controls with real key and mouse events and check the layer,
// the undo stack and the content's observations. The undo stack is shared by whatever a test does,
// so several tests check that it is empty again after each undo.
struct LayerPopoverTest : ::testing::Test {
    WindowFixture f;
    std::shared_ptr<Workspace> workspace;
    LayerPtr first, second;
    QWidget* list = nullptr;
    // The master layer's, the first layer's and the second layer's rows.
    TestOpenerRow* rows[3] = {};

    void SetUp() override
    {
        // Registers the application's default values, among them the colour titles that a test
        // below reads and renames.
        ApplicationDefaults::registerDefaults();
        workspace = f.document->currentWorkspace();
        first = Layer::layer();
        first->setName(QStringLiteral("Drums"));
        second = Layer::layer();
        second->setName(QStringLiteral("Voice"));
        // The second layer gets values that can be told apart in each control: menu items 1 and 2,
        // and two different spacings.
        second->setLayeringType(QStringLiteral("subtract"));
        second->setColorIndex(2);
        second->setPreSpacing(1.5);
        second->setPostSpacing(0.25);
        // The layers arrive without an undo record, so canUndo() is false at the start and a test
        // can count its own steps from there.
        undo().disableUndoRegistration();
        workspace->insertLayers({first, second}, IndexSet(IndexSet::Range{0, 2}));
        undo().enableUndoRegistration();
        // The texts expected below, such as 1.50 and 0.25, are in this format.
        f.document->setTimeFormat(QBLTimeFormatter::Seconds);
        f.window->activateWindow();
        // Makes the window active for Qt without waiting for the window system. Focus and key
        // events in the tests depend on an active window.
        QApplication::setActiveWindow(f.window.get());

        list = new QWidget(f.window->contentView());
        list->setGeometry(40, 60, 200, 80);
        const LayerPtr layers[3] = {workspace->masterLayer(), first, second};
        for (int i = 0; i < 3; ++i) {
            // A copy for this pass of the loop. The callback below captures it by value, so each
            // row keeps handing out its own layer.
            LayerPtr layer = layers[i];
            rows[i] = new TestOpenerRow(
                list, QStringLiteral("LayerPopoverContent"),
                [this, layer](ViewController& content) {
                    auto& c = static_cast<LayerPopoverContent&>(content);
                    c.setDocument(f.document);
                    c.setWorkspace(workspace);
                    // The layer is set last and cleared first, so the content has its document and
                    // workspace whenever it has a layer.
                    c.setLayer(layer);
                },
                [](ViewController& content) {
                    auto& c = static_cast<LayerPopoverContent&>(content);
                    c.setLayer(nullptr);
                    c.setWorkspace(nullptr);
                    c.setDocument(nullptr);
                });
            // Rows 22 high at steps of 24 start at 0, 24 and 48, and the last ends at 70, inside
            // the list's 80.
            rows[i]->setGeometry(0, i * 24, 200, 22);
        }
        list->show();
        processEvents();
    }

    UndoManager& undo() { return *workspace->undoManager(); }
    Popover& popover() { return *f.window->popover(); }
    // Null when the popover is closed or shows another kind of content, so a test can check for
    // closed through the result.
    std::shared_ptr<LayerPopoverContent> shown()
    {
        return popover().isShown() ? std::dynamic_pointer_cast<LayerPopoverContent>(popover().contentViewController())
                                   : nullptr;
    }
    // Clicks the row's button, which is a toggle: on the row whose popover is already open this
    // closes it and returns null.
    std::shared_ptr<LayerPopoverContent> open(int row)
    {
        rows[row]->popoverButton()->click();
        return shown();
    }
    // A drag of the level slider from its knob through `steps` moves to the
    // value `to`, one event-loop turn per move; released unless told not to.
    void dragLevel(LayerPopoverContent& content, double to, int steps, bool release = true)
    {
        QBLSlider* slider = content.levelSlider();
        const QPoint start = slider->knobRect().center();
        const double span = slider->maxValue() - slider->minValue();
        // The knob stays inside the slider, so its centre can travel the slider's width less one
        // knob width.
        const int travel = slider->width() - slider->knobRect().width();
        // With a slider 120 wide, a knob 20 wide and a range of 0 to 2, the value 0.5 lands at 10
        // + 0.5 / 2 × 100 = 35. The minimum is not subtracted from the value, so the range has to
        // start at zero.
        const int endX = slider->knobRect().width() / 2 + int(std::lround(to / span * travel));
        sendMouse(slider, QEvent::MouseButtonPress, start, Qt::LeftButton);
        for (int i = 1; i <= steps; ++i) {
            // Multiplying before dividing keeps the whole-number steps even, and the last one,
            // with i equal to steps, lands exactly on endX.
            const int x = start.x() + (endX - start.x()) * i / steps;
            sendMouse(slider, QEvent::MouseMove, QPoint(x, start.y()), Qt::LeftButton);
            // A turn per move gives each one the chance to become an undo step of its own, which
            // is what the drag has to prevent.
            processEvents();
        }
        if (release)
            sendMouse(slider, QEvent::MouseButtonRelease, QPoint(endX, start.y()), Qt::NoButton);
    }
};

}  // namespace

TEST_F(LayerPopoverTest, OpensTogglesReplacesAndClosesCommittingTheFieldBeingTyped)
{
    // The same row twice: open, then closed with its model cleared.
    auto content = open(2);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->layer(), second);
    EXPECT_GT(content->observations().count(), 0u);
    // The second click on the same row closes the popover, so there is no content to return. The
    // pointer kept from before still allows the checks on the closed content below.
    EXPECT_FALSE(open(2));
    EXPECT_EQ(rows[2]->closes, 1);
    EXPECT_FALSE(content->layer());
    EXPECT_FALSE(content->workspace());
    EXPECT_FALSE(content->document());
    // No observations left means that later changes to the document or the layer cannot reach the
    // closed content.
    EXPECT_EQ(content->observations().count(), 0u);

    // Another row replaces at once; the old one hears the close once. The
    // content is shown again, with the new layer in every control.
    content = open(0);
    ASSERT_TRUE(content);
    // The master layer disables the slider. Replacing it with the second layer must enable it
    // again, so a state left over from the last layer would show up below.
    EXPECT_FALSE(content->levelSlider()->isEnabled());
    auto replacing = open(2);
    ASSERT_TRUE(replacing);
    EXPECT_EQ(rows[0]->closes, 1);
    EXPECT_EQ(replacing->layer(), second);
    EXPECT_EQ(replacing->nameText()->text(), "Voice");
    EXPECT_TRUE(replacing->levelSlider()->isEnabled());
    EXPECT_FALSE(replacing->nameText()->isReadOnly());
    EXPECT_TRUE(replacing->layeringTypePopup()->isEnabled());
    EXPECT_EQ(popover().delegate(), rows[2]);

    // Escape while a time is typed stores it, then closes.
    QTest::keyClicks(replacing->preSpacingText(), QString());
    replacing->preSpacingText()->setFocus();
    // Selects the old time so that the typed characters replace it and are not added to it.
    replacing->preSpacingText()->selectAll();
    QTest::keyClicks(replacing->preSpacingText(), QStringLiteral("4.75"));
    QTest::keyClick(replacing->preSpacingText(), Qt::Key_Escape);
    EXPECT_DOUBLE_EQ(second->preSpacing(), 4.75);
    EXPECT_FALSE(popover().isShown());
    EXPECT_EQ(replacing->observations().count(), 0u);

    // The Close button likewise.
    content = open(2);
    content->postSpacingText()->setFocus();
    content->postSpacingText()->selectAll();
    QTest::keyClicks(content->postSpacingText(), QStringLiteral("2.5"));
    // click() does not move the focus, so the field is still being edited when the popover closes,
    // and closing has to commit it.
    content->closeButton()->click();
    EXPECT_DOUBLE_EQ(second->postSpacing(), 2.5);
    EXPECT_FALSE(popover().isShown());
    EXPECT_EQ(content->observations().count(), 0u);

    // A sheet on the window takes the popover down.
    content = open(1);
    auto* sheet = new QDialog;
    beginSheet(f.window.get(), sheet, [sheet](int) { sheet->deleteLater(); });
    // Checked before the event loop runs again: the popover has to be gone by the time
    // beginSheet() returns.
    EXPECT_FALSE(popover().isShown());
    EXPECT_FALSE(content->layer());
    EXPECT_EQ(content->observations().count(), 0u);
    // Ends the sheet, whose completion handler deletes the dialog.
    sheet->done(0);
}

TEST_F(LayerPopoverTest, ReturnInAnUnchangedTimeFieldRecordsNothing)
{
    auto content = open(2);
    ASSERT_TRUE(content);
    processEvents();
    // Counted after the pending events have run, so work left over from opening is not mistaken
    // for a change made by Return.
    const quint64 changes = undo().changeCount();
    for (TimeField* field : {content->preSpacingText(), content->postSpacingText()}) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
    }
    content->closeButton()->click();
    // Compared after Return in both fields and after the Close button, since closing commits a
    // field as well.
    EXPECT_EQ(undo().changeCount(), changes);
    EXPECT_FALSE(undo().canUndo());
    EXPECT_DOUBLE_EQ(second->preSpacing(), 1.5);
}

TEST_F(LayerPopoverTest, ALevelDragIsOneUndoStepAndClosingMidDragEndsIt)
{
    auto content = open(2);
    ASSERT_TRUE(content);
    ASSERT_FLOAT_EQ(second->level(), 1.0f);
    dragLevel(*content, 0.5, 20);
    // The knob moves by whole pixels, so the value reached is close to 0.5 but need not equal it.
    EXPECT_NEAR(second->level(), 0.5, 0.01);
    EXPECT_FALSE(second->suspendUndo());
    processEvents();
    // One undo has to go back to the level before the press, not to the last of the 20 moves. That
    // nothing is left to undo proves the drag was a single step.
    undo().undo();
    EXPECT_FLOAT_EQ(second->level(), 1.0f);
    EXPECT_FALSE(undo().canUndo());

    // Closed in the middle of a drag: the layer records undo again.
    content = open(1);
    // The popover is still open on row 2, where another click would close it. Going through row 1
    // makes the next click open row 2 again.
    content = open(2);
    ASSERT_TRUE(content);
    // Fetched while the popover is open, because the release that comes late is sent to this
    // slider after the close. The content pointer keeps it alive.
    QBLSlider* slider = content->levelSlider();
    dragLevel(*content, 1.5, 10, false);
    EXPECT_TRUE(second->suspendUndo());
    popover().close();
    EXPECT_FALSE(second->suspendUndo());
    // A release that arrives after the close must leave undo recording on.
    sendMouse(slider, QEvent::MouseButtonRelease, slider->knobRect().center(), Qt::NoButton);
    EXPECT_FALSE(second->suspendUndo());
    // The level reached by the broken-off drag stays. The change to 0.25 is then a step of its
    // own, and undoing it leads back to this value and not to 1.0.
    const float dragged = second->level();
    second->setLevel(0.25f);
    processEvents();
    undo().undo();
    EXPECT_FLOAT_EQ(second->level(), dragged);
}

TEST_F(LayerPopoverTest, ControlsOfTheMasterTheFirstAndAnotherLayer)
{
    struct Case {
        int row;
        bool nameEditable, colorEnabled, layeringEnabled, levelEnabled;
        int layeringItem;
    };
    // The second layer's type is "subtract", item 1.
    for (const Case& c : {Case{0, false, false, false, false, 0}, Case{1, true, true, false, true, 0},
                          Case{2, true, true, true, true, 1}}) {
        SCOPED_TRACE(c.row);
        // The first layer is given ring, which is item 2, yet its case expects item 0: its
        // disabled menu shows the first item whatever type is stored.
        workspace->objectInLayersAtIndex(0)->setLayeringType(QStringLiteral("ring"));
        auto content = open(c.row);
        ASSERT_TRUE(content);
        EXPECT_EQ(!content->nameText()->isReadOnly(), c.nameEditable);
        EXPECT_EQ(content->colorPopup()->isEnabled(), c.colorEnabled);
        EXPECT_EQ(content->layeringTypePopup()->isEnabled(), c.layeringEnabled);
        EXPECT_EQ(content->levelSlider()->isEnabled(), c.levelEnabled);
        EXPECT_EQ(content->layeringTypePopup()->currentIndex(), c.layeringItem);
        content->close();
    }

    // The controls show the layer and follow it.
    auto content = open(2);
    EXPECT_EQ(content->nameText()->text(), "Voice");
    EXPECT_EQ(content->colorPopup()->currentIndex(), 2);
    EXPECT_EQ(content->preSpacingText()->text(), "1.50");
    EXPECT_EQ(content->postSpacingText()->text(), "0.25");
    EXPECT_TRUE(content->enabledButton()->isChecked());
    // Changed on the layer directly, so the controls can follow only by observing it.
    second->setEnabled(false);
    second->setName(QStringLiteral("Choir"));
    second->setPreSpacing(3);
    EXPECT_FALSE(content->enabledButton()->isChecked());
    EXPECT_EQ(content->nameText()->text(), "Choir");
    EXPECT_EQ(content->preSpacingText()->text(), "3.00");
    // A new time format shows at once.
    f.document->setTimeFormat(QBLTimeFormatter::Milliseconds);
    // The expected text comes from a separate formatter. The check after it makes sure that the
    // new format really reads differently.
    QBLTimeFormatter milliseconds;
    milliseconds.setFormat(QBLTimeFormatter::Milliseconds);
    EXPECT_EQ(content->preSpacingText()->text(), milliseconds.stringForObjectValue(3.0));
    EXPECT_NE(content->preSpacingText()->text(), "3.00");

    // Moving it to the front disables its layering.
    workspace->moveLayers({second}, IndexSet(0));
    // The second layer now stands where the first one stood, and gets the same disabled menu as
    // row 1 did above.
    EXPECT_FALSE(content->layeringTypePopup()->isEnabled());

    // A colour renamed in the preferences is renamed in the open menu.
    const QVariantList titles = UserDefaults::standard().arrayForKey(QStringLiteral("colorTitles"));
    ASSERT_GT(titles.size(), 2);
    QVariantList renamed = titles;
    renamed[2] = QStringLiteral("Sea Green");
    ScopedDefaults defaults;
    defaults.set(QStringLiteral("colorTitles"), renamed);
    EXPECT_EQ(content->colorPopup()->itemText(2), "Sea Green");
    // The selection has to survive the change of titles: item 2 stays current under its new name.
    EXPECT_EQ(content->colorPopup()->currentIndex(), 2);
}

TEST(LayerPopoverContent, LevelTips)
{
    // The tip is 20 × log10(level) with one decimal: 0.5 gives -6.02, shown as -6.0, and 2 gives
    // 6.02. Level 0 has no finite value and shows the infinity sign.
    for (const auto& [level, tip] : std::initializer_list<std::pair<double, const char*>>{
             {0.0, "-∞ dB"}, {1.0, "0.0 dB"}, {0.5, "-6.0 dB"}, {2.0, "6.0 dB"}})
        EXPECT_EQ(LayerPopoverContent::levelTip(level), QString::fromUtf8(tip)) << level;
}

TEST_F(LayerPopoverTest, EachControlWritesItsOwnPropertyAsOneUndoStep)
{
    auto content = open(2);
    ASSERT_TRUE(content);
    // The changed function is asked twice, true after act and false after the undo, so it has to
    // compare with the value that act writes.
    struct Step {
        const char* name;
        std::function<void()> act;
        std::function<bool()> changed;
    };
    const std::vector<Step> steps{
        {"enabled", [&] { content->enabledButton()->click(); }, [&] { return !second->isEnabled(); }},
        {"name",
         [&] {
             content->nameText()->setFocus();
             content->nameText()->selectAll();
             QTest::keyClicks(content->nameText(), QStringLiteral("Lead"));
             QTest::keyClick(content->nameText(), Qt::Key_Return);
         },
         [&] { return second->name() == "Lead"; }},
        {"color",
         [&] {
             content->colorPopup()->setCurrentIndex(4);
             // setCurrentIndex() does not send activated(), which Qt keeps for a user's choice, so
             // the test sends it itself.
             emit content->colorPopup()->activated(4);
         },
         [&] { return second->colorIndex() == 4; }},
        {"layering",
         [&] {
             content->layeringTypePopup()->setCurrentIndex(2);
             emit content->layeringTypePopup()->activated(2);
         },
         [&] { return second->layeringType() == "ring"; }},
        {"postSpacing",
         [&] {
             content->postSpacingText()->setFocus();
             content->postSpacingText()->selectAll();
             QTest::keyClicks(content->postSpacingText(), QStringLiteral("0.5"));
             QTest::keyClick(content->postSpacingText(), Qt::Key_Return);
         },
         [&] { return second->postSpacing() == 0.5; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_TRUE(step.changed());
        // Finishes the turn, so that the undo step is complete before it is undone.
        processEvents();
        undo().undo();
        EXPECT_FALSE(step.changed());
        // An empty stack shows that the control recorded one step and no more. Each step also
        // leaves the layer as it was for the next.
        EXPECT_FALSE(undo().canUndo());
    }
    // Unreadable text writes nothing.
    content->postSpacingText()->setFocus();
    content->postSpacingText()->selectAll();
    content->postSpacingText()->setText(QStringLiteral(":::"));
    // setText() clears the modified flag of a QLineEdit. Setting it again makes the text count as
    // typed, or Return would pass over it as unchanged and the parsing would go untested.
    content->postSpacingText()->setModified(true);
    QTest::keyClick(content->postSpacingText(), Qt::Key_Return);
    EXPECT_DOUBLE_EQ(second->postSpacing(), 0.25);
    EXPECT_FALSE(undo().canUndo());
}

TEST_F(LayerPopoverTest, ALayerThatLeftItsWorkspaceKeepsItsControlsAndCommandsDoNothing)
{
    auto content = open(2);
    ASSERT_TRUE(content);
    // Index 1 is the second layer, the one shown. The fixture's own pointer keeps it alive outside
    // the workspace.
    workspace->removeLayersAtIndexes(IndexSet(1));
    ASSERT_FALSE(second->workspace());
    EXPECT_EQ(content->nameText()->text(), "Voice");
    // Taken after the removal, so it is the number that the three commands must leave unchanged.
    const qsizetype assets = workspace->countOfLayers();
    content->flattenButton()->click();
    content->analyzeButton()->click();
    content->analyzeSelectionButton()->click();
    EXPECT_EQ(workspace->countOfLayers(), assets);
    EXPECT_TRUE(popover().isShown());
}

TEST_F(LayerPopoverTest, LooksAsDesignedAndFlipsLeftAtTheWindowsRightEdge)
{
    auto content = open(2);
    ASSERT_TRUE(content);
    EXPECT_EQ(popover().shownEdge(), int(Popover::RightEdge));
    EXPECT_TRUE(compareWithReference(popover().frameWidget()->grab().toImage(), QStringLiteral("layer-popover-content")));
    content->close();

    // A row against the window's right edge: no room on the right.
    QWidget* contentView = f.window->contentView();
    // The list now ends exactly at the content view's right edge, which leaves the popover no room
    // on its preferred side.
    list->setGeometry(contentView->width() - 200, 60, 200, 80);
    content = open(1);
    ASSERT_TRUE(content);
    EXPECT_EQ(popover().shownEdge(), int(Popover::LeftEdge));
    // The frame may sit in the window's central widget: both in the window.
    QWidget* frameWidget = popover().frameWidget();
    const QRect frame(frameWidget->mapTo(f.window.get(), QPoint()), frameWidget->size());
    const QRect button(rows[1]->popoverButton()->mapTo(f.window.get(), QPoint(0, 0)),
                       rows[1]->popoverButton()->size());
    EXPECT_LE(frame.right(), button.left());
    // QRect::center() rounds down to whole points, so two rectangles centred on the same line can
    // differ by one when one height is odd and the other even.
    EXPECT_LE(std::abs(frame.center().y() - button.center().y()), 1);
    // The popover alone: what lies around it is the window's, which other
    // parts draw.
    EXPECT_TRUE(compareWithReference(popover().frameWidget()->grab().toImage(), QStringLiteral("layer-popover-flipped")));
}
