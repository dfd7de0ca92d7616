// The library and automation rows in the program's document window: key
// texts of label entries and shapes following their commands, which names
// can be edited, the automation's name and its undo, the popover button's
// toggling and hover, and the fields making room for the button.

#include "platform/foundation/UndoManager.h"
#include "platform/ui/Popover.h"
#include "platform/ui/PopoverButton.h"
#include "project/document/Automation.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/Shape.h"
#include "project/document/Workspace.h"
#include "project/popovers/AutomationPopoverContent.h"
#include "project/popovers/LabelOptionsPopoverContents.h"
#include "project/shell/EffectsCollection.h"
#include "project/shell/KeyEquivalents.h"
#include "project/shell/libraries/LibraryCellViews.h"
#include "project/shell/libraries/LibraryPopoverContents.h"

#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "LibraryRowsTestSupport.h"

namespace {

using KeyEquivalents::CommandFlag;
using KeyEquivalents::OptionFlag;

// An invalid QVariant, as from entry("marker", {}), leaves the "commands" key out of the map
// altogether, which is a different case from a list that is empty or holds the wrong types.
QVariantMap entry(const QString& type, const QVariant& commands)
{
    QVariantMap map{{"type", type}};
    if (commands.isValid())
        map.insert(QStringLiteral("commands"), commands);
    return map;
}

// The abbreviation is what the row prints before the colon: "Head" with a key gives "Head:"
// followed by the key's display string.
QVariantMap command(const QString& identifier, const QString& abbreviation)
{
    return {{"identifier", identifier}, {"abbreviation", abbreviation}};
}

// Null when the shape library is empty, so each caller asserts on it before reading the title or
// the command identifier.
std::shared_ptr<Shape> firstShape()
{
    const auto shapes = Shape::library();
    return shapes.isEmpty() ? nullptr : shapes.first();
}

// Built-in is set to the opposite of custom, so a collection made here is exactly one of the two.
EffectsCollectionPtr collection(const QString& name, bool custom)
{
    auto made = std::make_shared<EffectsCollection>();
    made->setName(name);
    made->setCustom(custom);
    made->setBuiltIn(!custom);
    return made;
}

struct RowsFixture {
    // Rows and popovers read at rest; outlives the rows, which may still fade.
    const ScopedDurations instant{true};

    // Without a window the host stays null, so a test asserts on window before it touches host.
    RowsFixture()
    {
        window = frontWindow();
        if (!window)
            return;
        window->resize(900, 700);
        window->show();
        host = std::make_unique<RowHost>(*window);
    }
    ~RowsFixture()
    {
        // A shown popover has one of the host's rows as its delegate, so it is closed while those
        // rows still stand, and only then does the host go. After a failed start the window is
        // null and resetting the empty host does nothing.
        if (window && window->popover()->isShown())
            window->popover()->close();
        host.reset();
        // The pointer off every row.
        QCursor::setPos(0, 0);
    }
    // Only moves the cursor; the tests call mouseEntered or mouseExited themselves afterwards. The
    // order matters, because a row compares the call with where the pointer really is. Null sends
    // the pointer to the screen's origin.
    void pointAt(QWidget* row)
    {
        QCursor::setPos(row ? row->mapToGlobal(row->rect().center()) : QPoint(0, 0));
    }

    WindowController* window = nullptr;
    std::unique_ptr<RowHost> host;
};

}  // namespace

TEST(LibraryRows, LabelEntryKeyTexts)
{
    RowsFixture f;
    ASSERT_TRUE(f.window);
    // Declared after the fixture and so destroyed before it: the shortcuts go back while the
    // window and the rows are still there.
    ShortcutsScope shortcuts;
    QBLCommand* head = shortcuts.command(QStringLiteral("addMarkerAtPlaybackHead"));
    QBLCommand* start = shortcuts.command(QStringLiteral("addMarkerAtSelectionStart"));
    QBLCommand* end = shortcuts.command(QStringLiteral("addMarkerAtSelectionEnd"));
    ASSERT_TRUE(head && start && end);
    // Cleared only after the look-ups above, which save the keys to restore. Code 0 with no
    // modifiers means no shortcut, so keys the program already had cannot slip into the expected
    // texts.
    for (QBLCommand* c : {head, start, end}) {
        c->setKeyEquivalentCode(0);
        c->setKeyEquivalentModifiers(0);
    }
    const QVariantList three{command("addMarkerAtPlaybackHead", "Head"), command("addMarkerAtSelectionStart", "Start"),
                             command("addMarkerAtSelectionEnd", "End")};
    struct Case {
        const char* name;
        QVariantMap entry;
        std::function<void()> keys;
        QString text;
    };
    // Expected texts come from the program's own formatting, so the test does not depend on how
    // modifiers are written. Mind that s is the start command's text, though its key is 'j'.
    const QString h = QBLCommand::displayStringForKeyCode('h', CommandFlag | OptionFlag);
    const QString s = QBLCommand::displayStringForKeyCode('j', CommandFlag | OptionFlag);
    // The cases run in this order and share the commands' state. The second one sets the keys of
    // head and start, and the third relies on them with an empty keys function, so moving it ahead
    // would leave it with no text. The end command stays without a key and is left out of the
    // text; the parts that remain are joined by two spaces.
    const std::vector<Case> cases = {
        {"no key equivalents", entry("marker", three), [] {}, QString()},
        {"two of three", entry("marker", three),
         [&] {
             head->setKeyEquivalentCode('h');
             head->setKeyEquivalentModifiers(CommandFlag | OptionFlag);
             start->setKeyEquivalentCode('j');
             start->setKeyEquivalentModifiers(CommandFlag | OptionFlag);
         },
         "Head:" + h + "  Start:" + s},
        {"order of the entry", entry("marker", QVariantList{three[1], three[0]}), [] {}, "Start:" + s + "  Head:" + h},
        {"without commands", entry("marker", {}), [] {}, QString()},
        {"commands not a list", entry("marker", "addMarkerAtPlaybackHead"), [] {}, QString()},
        {"elements not dictionaries", entry("marker", QVariantList{"addMarkerAtPlaybackHead", 3}), [] {}, QString()},
        {"a command the program lacks", entry("marker", QVariantList{command("noSuchCommand", "X")}), [] {}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.keys();
        // Each case starts from an empty list, so its row is at index 0.
        f.host->rows.clear();
        f.host->add("labelCell", [e = c.entry](QWidget* view) {
            if (auto* row = dynamic_cast<LibraryRow*>(view))
                row->setLabelDescription(e);
        });
        f.host->reload();
        auto* row = f.host->row<LabelLibraryCellView>(0);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->keyEquivalentText()->text(), c.text);
        // The same text must come from the function that needs no row, so the cell and the command
        // look-up cannot drift apart.
        EXPECT_EQ(LibraryCommands::keyEquivalentText(c.entry), c.text);
        // The title follows from the type alone: it is "Markers" even where the commands are
        // absent or malformed.
        EXPECT_EQ(row->textField()->text(), QStringLiteral("Markers"));
        EXPECT_FALSE(row->image().isNull());
    }
}

TEST(LibraryRows, ChangedShortcutsShowWithoutReload)
{
    RowsFixture f;
    ASSERT_TRUE(f.window);
    ShortcutsScope shortcuts;
    const auto shape = firstShape();
    ASSERT_TRUE(shape);
    QBLCommand* shapeCommand = shortcuts.command(shape->commandIdentifier());
    QBLCommand* head = shortcuts.command(QStringLiteral("addMarkerAtPlaybackHead"));
    ASSERT_TRUE(shapeCommand && head);
    for (QBLCommand* c : {shapeCommand, head}) {
        c->setKeyEquivalentCode(0);
        c->setKeyEquivalentModifiers(0);
    }
    const QVariantMap marker = entry("marker", QVariantList{command("addMarkerAtPlaybackHead", "Head")});
    f.host->add("labelCell", [marker](QWidget* view) { dynamic_cast<LibraryRow*>(view)->setLabelDescription(marker); });
    f.host->add("shapeCell", [shape](QWidget* view) { dynamic_cast<LibraryRow*>(view)->setShape(shape); });
    f.host->reload();
    auto* label = f.host->row<LabelLibraryCellView>(0);
    auto* shapeRow = f.host->row<ShapeLibraryCellView>(1);
    ASSERT_TRUE(label && shapeRow);
    EXPECT_EQ(label->keyEquivalentText()->text(), QString());
    EXPECT_EQ(shapeRow->keyEquivalentText()->text(), QString());
    EXPECT_EQ(shapeRow->textField()->text(), shape->title());
    // The entry names a single command, so the row watches one.
    EXPECT_EQ(label->observedCommandCount(), 1);

    // From here on nothing reloads the table or runs the event loop, so the new texts can only
    // come from the rows following their commands, at once and within the setters.
    head->setKeyEquivalentCode('h');
    head->setKeyEquivalentModifiers(CommandFlag | OptionFlag);
    shapeCommand->setKeyEquivalentCode('y');
    shapeCommand->setKeyEquivalentModifiers(CommandFlag | OptionFlag);
    EXPECT_EQ(label->keyEquivalentText()->text(), "Head:" + head->displayString());
    EXPECT_EQ(shapeRow->keyEquivalentText()->text(), shapeCommand->displayString());
    // Two empty strings would satisfy the comparison above; this makes sure a shortcut is really
    // shown.
    EXPECT_FALSE(shapeRow->keyEquivalentText()->text().isEmpty());
    // The key alone, then the modifiers alone.
    head->setKeyEquivalentCode('g');
    shapeCommand->setKeyEquivalentCode('u');
    EXPECT_EQ(label->keyEquivalentText()->text(), "Head:" + QBLCommand::displayStringForKeyCode('g', CommandFlag | OptionFlag));
    EXPECT_EQ(shapeRow->keyEquivalentText()->text(), QBLCommand::displayStringForKeyCode('u', CommandFlag | OptionFlag));
    head->setKeyEquivalentModifiers(CommandFlag);
    shapeCommand->setKeyEquivalentModifiers(CommandFlag);
    EXPECT_EQ(label->keyEquivalentText()->text(), "Head:" + QBLCommand::displayStringForKeyCode('g', CommandFlag));
    EXPECT_EQ(shapeRow->keyEquivalentText()->text(), QBLCommand::displayStringForKeyCode('u', CommandFlag));

    // An equal entry keeps its observations; another drops them.
    label->setLabelDescription(QVariantMap(marker));
    EXPECT_EQ(label->observedCommandCount(), 1);
    // This entry has no commands, so the row stops watching the head command, and the key change
    // that follows must leave its text empty.
    label->setLabelDescription(entry("region", {}));
    EXPECT_EQ(label->observedCommandCount(), 0);
    head->setKeyEquivalentCode('k');
    EXPECT_EQ(label->keyEquivalentText()->text(), QString());
    EXPECT_EQ(label->textField()->text(), QStringLiteral("Regions"));
}

TEST(LibraryRows, OnlyCustomCollectionNamesAreEditable)
{
    RowsFixture f;
    ASSERT_TRUE(f.window);
    const auto builtIn = collection("Crossfeed", false);
    const auto custom = collection("My Chain", true);
    int renames = 0;
    // The order of the list fixes the row numbers: the built-in collection is row 0, the custom
    // one row 1.
    for (const auto& c : {builtIn, custom})
        f.host->add("effectCell", [c, &renames](QWidget* view) {
            auto* row = dynamic_cast<LibraryRow*>(view);
            row->setCollection(c);
            // The library's rename, as the effect library does it.
            row->titleChanged = [row, c, &renames] {
                // The row only reports the edit; the name changes here, in the callback. Counting
                // the calls shows whether an edit was committed once, twice or not at all.
                ++renames;
                c->setName(row->textField()->text());
            };
        });
    f.host->reload();
    auto* builtInRow = f.host->row<EffectLibraryCellView>(0);
    auto* customRow = f.host->row<EffectLibraryCellView>(1);
    ASSERT_TRUE(builtInRow && customRow);
    EXPECT_EQ(builtInRow->textField()->text(), QStringLiteral("Crossfeed"));
    EXPECT_TRUE(builtInRow->textField()->isReadOnly());
    // Read-only alone would still let the field take the focus, so the focus policy is checked as
    // well.
    EXPECT_EQ(builtInRow->textField()->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(customRow->textField()->isReadOnly());

    customRow->textField()->setFocus();
    // With the old name selected, typing replaces it; otherwise the new text would be added to "My
    // Chain".
    customRow->textField()->selectAll();
    QTest::keyClicks(customRow->textField(), QStringLiteral("Warm Chain"));
    QTest::keyClick(customRow->textField(), Qt::Key_Return);
    EXPECT_EQ(renames, 1);
    EXPECT_EQ(custom->name(), QStringLiteral("Warm Chain"));
    // A name set elsewhere shows at once.
    custom->setName(QStringLiteral("Bright Chain"));
    EXPECT_EQ(customRow->textField()->text(), QStringLiteral("Bright Chain"));
    // An aborted edit renames nothing.
    customRow->textField()->setFocus();
    // Nothing is selected on purpose here: whatever the field holds after the keystroke, aborting
    // must bring back the collection's name without calling titleChanged.
    QTest::keyClicks(customRow->textField(), QStringLiteral("x"));
    customRow->abortEditing();
    EXPECT_EQ(renames, 1);
    EXPECT_EQ(customRow->textField()->text(), QStringLiteral("Bright Chain"));
}

TEST(LibraryRows, AutomationNameShowsNilAndRenamesUndoably)
{
    RowsFixture f;
    ASSERT_TRUE(f.window);
    const auto document = std::dynamic_pointer_cast<Document>(DocumentController::shared().orderedDocuments().value(0));
    ASSERT_TRUE(document);
    const auto workspace = document->currentWorkspace();
    ASSERT_TRUE(workspace);
    auto layer = Layer::layer();
    // Building the layer, its effect and the automation must leave no undo steps. Together with
    // removeAllActions below, which also drops what was there before, this makes the rename the
    // only thing that undo can take back.
    workspace->undoManager()->disableUndoRegistration();
    // An index equal to the count appends the layer after the existing ones.
    workspace->insertLayers({layer}, IndexSet(workspace->countOfLayers()));
    const auto shape = firstShape();
    ASSERT_TRUE(shape);
    const auto fader = shape->fadeEffect(0, 1);
    ASSERT_TRUE(fader);
    layer->insertEffects({fader}, IndexSet(0));
    auto automation = Automation::automation();
    // The automation hangs from an effect of a layer in the workspace, and the rename is later
    // looked for in that workspace's undo manager.
    fader->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(fader->countOfAutomations()));
    // A null name is what the row has to show as "<nil name>".
    automation->setName(QString());
    workspace->undoManager()->enableUndoRegistration();
    workspace->undoManager()->removeAllActions();

    // The cell is handed a plain pointer; the copy of the shared pointer in the lambda helps keep
    // the automation alive while the row description exists.
    f.host->add("AutomationCell", [automation](QWidget* view) {
        dynamic_cast<OutlineCell*>(view)->setObjectValue(automation.get());
    });
    f.host->reload();
    auto* row = f.host->row<LayersTableAutomationCellView>(0);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->textField()->text(), QStringLiteral("<nil name>"));
    EXPECT_EQ(row->imageName(), QStringLiteral("automation"));

    row->textField()->setFocus();
    row->textField()->selectAll();
    QTest::keyClicks(row->textField(), QStringLiteral("Swell"));
    QTest::keyClick(row->textField(), Qt::Key_Return);
    EXPECT_EQ(automation->name(), QStringLiteral("Swell"));
    // The edit is ended and pending events are run before the undo, so the text read afterwards is
    // the row's answer to the model and not one still being edited.
    row->textField()->clearFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(workspace->undoManager()->canUndo());
    workspace->undoManager()->undo();
    EXPECT_TRUE(automation->name().isEmpty());
    EXPECT_EQ(row->textField()->text(), QStringLiteral("<nil name>"));

    // Given the same automation again, it still follows it.
    row->setObjectValue(automation.get());
    automation->setName(QStringLiteral("Fade"));
    EXPECT_EQ(row->textField()->text(), QStringLiteral("Fade"));
    // Emptying the table first makes the removed row drop its pointer to the automation, before
    // the layer that holds it leaves the workspace.
    f.host->rows.clear();
    f.host->reload();
    // The document is shared with other tests, so the layer is taken out again, and without an
    // undo step that could bring it back.
    workspace->undoManager()->disableUndoRegistration();
    workspace->removeLayersAtIndexes(IndexSet(workspace->indexOfObjectInLayers(layer.get())));
    workspace->undoManager()->enableUndoRegistration();
}

TEST(LibraryRows, ButtonTogglesAndAnotherRowReplaces)
{
    RowsFixture f;
    ASSERT_TRUE(f.window);
    const auto shape = firstShape();
    ASSERT_TRUE(shape);
    const auto a = collection("Crossfeed", false);
    const auto b = collection("Mine", true);
    f.host->add("effectCell", [a](QWidget* view) { dynamic_cast<LibraryRow*>(view)->setCollection(a); });
    f.host->add("effectCell", [b](QWidget* view) { dynamic_cast<LibraryRow*>(view)->setCollection(b); });
    f.host->add("shapeCell", [shape](QWidget* view) { dynamic_cast<LibraryRow*>(view)->setShape(shape); });
    const QVariantMap marker = entry("marker", {});
    f.host->add("labelCell", [marker](QWidget* view) { dynamic_cast<LibraryRow*>(view)->setLabelDescription(marker); });
    f.host->reload();
    auto* first = f.host->row<EffectLibraryCellView>(0);
    auto* second = f.host->row<EffectLibraryCellView>(1);
    auto* shapeRow = f.host->row<ShapeLibraryCellView>(2);
    auto* labelRow = f.host->row<LabelLibraryCellView>(3);
    ASSERT_TRUE(first && second && shapeRow && labelRow);
    // The rows all open their contents in this one popover of the window, which is why a second
    // row's button replaces the first row's content.
    Popover* popover = f.window->popover();

    f.pointAt(first);
    first->mouseEntered();
    first->popoverButton()->click();
    ASSERT_TRUE(popover->isShown());
    // Holding the content by shared pointer lets the test read it after the popover has closed or
    // moved on to another row.
    auto content = std::dynamic_pointer_cast<EffectLibraryPopoverContent>(popover->contentViewController());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->collection(), a);
    // The cast gives the address of the row's PopoverDelegate part, the same type of pointer that
    // the popover hands out.
    EXPECT_EQ(popover->delegate(), static_cast<PopoverDelegate*>(first));
    EXPECT_EQ(popover->shownEdge(), int(Popover::RightEdge));
    first->popoverButton()->click();
    EXPECT_FALSE(popover->isShown());
    // Closing gave the content no collection.
    EXPECT_EQ(content->collection(), nullptr);

    first->popoverButton()->click();
    ASSERT_TRUE(popover->isShown());
    // Another row's button replaces it at once; the first row's content
    // lets go of its collection.
    f.pointAt(second);
    // The pointer has already moved to the second row, so the first accepts the exit. Its button
    // can then go once its popover is replaced, as the alpha of 0 below shows.
    first->mouseExited();
    second->mouseEntered();
    second->popoverButton()->click();
    ASSERT_TRUE(popover->isShown());
    auto replaced = std::dynamic_pointer_cast<EffectLibraryPopoverContent>(popover->contentViewController());
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->collection(), b);
    EXPECT_EQ(popover->delegate(), static_cast<PopoverDelegate*>(second));
    EXPECT_EQ(first->popoverButtonAlpha(), 0.0);

    // The shape and label rows open their own contents.
    shapeRow->openPopover();
    auto shapeContent = std::dynamic_pointer_cast<ShapePopoverContent>(popover->contentViewController());
    ASSERT_TRUE(shapeContent);
    EXPECT_EQ(shapeContent->shape(), shape);
    labelRow->openPopover();
    auto labelContent = std::dynamic_pointer_cast<LabelDescriptionPopoverContent>(popover->contentViewController());
    ASSERT_TRUE(labelContent);
    EXPECT_EQ(labelContent->labelDescription(), marker);
    // Opening the label's content released the shape held by the one before it.
    EXPECT_EQ(shapeContent->shape(), nullptr);

    // Closed with the pointer elsewhere: the row's button goes.
    f.pointAt(nullptr);
    // While its popover is open, the row keeps its button even with the pointer away; closing is
    // what takes it down.
    EXPECT_EQ(labelRow->popoverButtonAlpha(), 1.0);
    popover->performClose(nullptr);
    EXPECT_FALSE(popover->isShown());
    EXPECT_TRUE(labelContent->labelDescription().isEmpty());
    EXPECT_EQ(labelRow->popoverButtonAlpha(), 0.0);
    EXPECT_FALSE(labelRow->mouseIn());
}

TEST(LibraryRows, FieldsMakeRoomForTheButton)
{
    RowsFixture f;
    ASSERT_TRUE(f.window);
    ShortcutsScope shortcuts;
    const auto shape = firstShape();
    ASSERT_TRUE(shape);
    QBLCommand* shapeCommand = shortcuts.command(shape->commandIdentifier());
    QBLCommand* head = shortcuts.command(QStringLiteral("addMarkerAtPlaybackHead"));
    ASSERT_TRUE(shapeCommand && head);
    // Both commands get a key so that the key texts are not empty: the shape row's geometry below
    // depends on the width of its key text.
    shapeCommand->setKeyEquivalentCode('y');
    shapeCommand->setKeyEquivalentModifiers(CommandFlag | OptionFlag);
    head->setKeyEquivalentCode('h');
    head->setKeyEquivalentModifiers(CommandFlag | OptionFlag);
    const QVariantMap marker = entry("marker", QVariantList{command("addMarkerAtPlaybackHead", "Head")});
    const auto effects = collection("Crossfeed", false);
    const auto document = std::dynamic_pointer_cast<Document>(DocumentController::shared().orderedDocuments().value(0));
    auto automation = Automation::automation();
    automation->setName(QStringLiteral("Gain"));
    f.host->add("labelCell", [marker](QWidget* view) { dynamic_cast<LibraryRow*>(view)->setLabelDescription(marker); });
    f.host->add("effectCell", [effects](QWidget* view) { dynamic_cast<LibraryRow*>(view)->setCollection(effects); });
    f.host->add("shapeCell", [shape](QWidget* view) { dynamic_cast<LibraryRow*>(view)->setShape(shape); });
    f.host->add("AutomationCell",
                [automation](QWidget* view) { dynamic_cast<OutlineCell*>(view)->setObjectValue(automation.get()); });
    f.host->reload();
    auto* label = f.host->row<LabelLibraryCellView>(0);
    auto* effect = f.host->row<EffectLibraryCellView>(1);
    auto* shapeRow = f.host->row<ShapeLibraryCellView>(2);
    auto* automationRow = f.host->row<LayersTableAutomationCellView>(3);
    ASSERT_TRUE(label && effect && shapeRow && automationRow);

    for (PopoverRowView* row : std::initializer_list<PopoverRowView*>{label, effect, shapeRow, automationRow}) {
        SCOPED_TRACE(row->metaObject()->className());
        const QRect button = row->popoverButton()->geometry();
        // QRect::right() is x + width - 1, hence the + 1. A button at 300 that is 20 wide has
        // right() 319 and ends at 320.
        EXPECT_EQ(button.right() + 1, row->width() - PopoverRowView::ButtonMargin);
        // The widget's geometry with the pointer in the row and the button shown, and with the
        // pointer out and the button hidden.
        struct Expect {
            QWidget* widget;
            QRect in;
            QRect out;
        };
        std::vector<Expect> expected;
        // The sum bx + bw is the button's right edge, up to which fields may grow while it is
        // hidden. The examples below take bx as 300 and bw as 20.
        const int bx = button.x(), bw = button.width(), h = row->height();
        if (row == label) {
            // The key text keeps its origin and ends 4 left of the button.
            const int x = label->keyEquivalentText()->x();
            EXPECT_GT(x, label->textField()->geometry().right());
            // From an x of 100 the text is 196 wide beside the button, ending at 296, and 220 wide
            // without it, ending at 320.
            expected.push_back({label->keyEquivalentText(), QRect(x, 0, bx - 4 - x, h), QRect(x, 0, bx + bw - x, h)});
        } else if (row == effect) {
            // The name starts at 6 and ends 6 before the button: 288 wide, up to 294. With the
            // button hidden it is 314 wide, up to 320.
            expected.push_back({effect->textField(), QRect(6, 0, bx - 6 - 6, h), QRect(6, 0, bx + bw - 6, h)});
        } else if (row == shapeRow) {
            // The key text keeps its width and moves, while the name beside it changes width and
            // keeps its origin.
            const int kw = shapeRow->keyEquivalentText()->width();
            const int fx = shapeRow->textField()->x();
            expected.push_back({shapeRow->keyEquivalentText(), QRect(bx - 4 - kw, 0, kw, h), QRect(bx + bw - kw, 0, kw, h)});
            // The name ends 8 before the key text. With kw 40 and fx 26 the key text starts at 256
            // and the name is 222 wide, ending at 248; without the button they are at 280 and 246
            // wide, ending at 272.
            expected.push_back({shapeRow->textField(), QRect(fx, 0, bx - 4 - kw - 8 - fx, h), QRect(fx, 0, bx + bw - kw - 8 - fx, h)});
        } else {
            const int fx = automationRow->textField()->x();
            // Unlike the other rows, this one keeps a gap of 6 at the right in both states, ending
            // at 294 or 314, and leaves one pixel free above and below.
            expected.push_back({automationRow->textField(), QRect(fx, 1, bx - 6 - fx, h - 2), QRect(fx, 1, bx + bw - 6 - fx, h - 2)});
        }
        // Moving the pointer away before the exit call puts the row in its resting state, whatever
        // came before.
        f.pointAt(nullptr);
        row->mouseExited();
        EXPECT_EQ(row->popoverButtonAlpha(), 0.0);
        for (const Expect& e : expected)
            EXPECT_EQ(e.widget->geometry(), e.out);
        // Entering with the pointer outside the row changes nothing.
        row->mouseEntered();
        EXPECT_FALSE(row->mouseIn());
        f.pointAt(row);
        row->mouseEntered();
        EXPECT_TRUE(row->mouseIn());
        EXPECT_EQ(row->popoverButtonAlpha(), 1.0);
        for (const Expect& e : expected)
            EXPECT_EQ(e.widget->geometry(), e.in);
        // Leaving while the pointer is still inside keeps it.
        row->mouseExited();
        EXPECT_TRUE(row->mouseIn());
        // The same exit call as above now takes effect, because the pointer has left; the row is
        // at rest before the next one is tried.
        f.pointAt(nullptr);
        row->mouseExited();
    }
    (void)document;
}
