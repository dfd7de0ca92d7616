// The action library in the program's document window: its rows for the
// buckets, search words and group keys, adding, deleting and renaming,
// the Delete key, row hover, shortcuts changed elsewhere, and long names.

#include "platform/scripting/ScriptThreading.h"
#include "platform/ui/ElidingTextField.h"
#include "platform/ui/PopoverButton.h"
#include "project/document/Workspace.h"
#include "project/shell/KeyEquivalents.h"
#include "tests/support/EventLoopWait.h"

#include <QComboBox>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <thread>

#include "ActionTestSupport.h"

namespace {

// Drives the action library in the front document window by direct calls and by Qt events, then
// checks its rows, selection, files and alerts. Each test builds a LibraryFixture, which brings
// the window's library to a known state and leaves the library pointer null if a part is not
// found; hence the ASSERT on it at the start of the tests. The helpers translate between actions
// and table rows, because headers, sorting and searching move the row numbers. Window and document
// outlive a test, so the tests that change hover, a shortcut or the workspace's name put them
// back.
struct LibraryFixture {
    LibraryFixture()
    {
        window = frontWindow();
        if (!window)
            return;
        window->resize(900, 700);
        window->show();
        pane = dynamic_cast<LibraryPane*>(window->sourcesArea()->libraryPane());
        if (!pane)
            return;
        pane->setCurrentLibraryIdentifier(QStringLiteral("action"));
        library = dynamic_cast<ActionLibrary*>(pane->libraryForIdentifier(QStringLiteral("action")));
        if (library) {
            // The group and search text may be left over from an earlier test and would hide rows.
            library->setGroupKey(QStringLiteral("all"));
            library->searchField()->clear();
            // Much taller than the window, to leave the list room without scrolling when a test
            // asks for the cell of a lower row.
            library->table()->resize(300, 2000);
            library->updateWithAnimation(false);
        }
        processEvents();
    }
    // Headers as "# Title", actions by name.
    QStringList rows() const
    {
        QStringList lines;
        for (const auto& row : library->displayedRows())
            lines << (row->isHeader() ? QStringLiteral("# ") + row->header : row->action->name());
        return lines;
    }
    // Expects action rows in the selection: it reads the action of a row without asking whether
    // the row is a header.
    QStringList selectedNames() const
    {
        QStringList names;
        for (const auto index : library->table()->selectedRowIndexes())
            names << library->displayedRows()[qsizetype(index)]->action->name();
        return names;
    }
    // Compares the action itself, not its name, and counts headers as rows: with "# Custom
    // Actions" in row 0, the first custom action is in row 1. Gives -1 for an action that the
    // group or search hides.
    int rowOf(const ActionPtr& action) const
    {
        for (int i = 0; i < library->displayedRows().size(); ++i)
            if (library->displayedRows()[i]->action == action)
                return i;
        return -1;
    }
    // The actions must be listed at the moment, as the -1 of rowOf() is not a row that can be
    // selected.
    void select(const QList<ActionPtr>& actions)
    {
        IndexSet rows;
        for (const auto& action : actions)
            rows.addIndex(IndexSet::Index(rowOf(action)));
        library->table()->selectRowIndexes(rows, false);
    }
    // Null if the row's view is not an action cell, so callers check the result before they use
    // it.
    ActionLibraryCellView* cellOf(const ActionPtr& action)
    {
        return dynamic_cast<ActionLibraryCellView*>(library->table()->viewAtRow(rowOf(action), true));
    }

    // Built before the constructor's body runs and destroyed after the fixture's other members, so
    // it is in force for as long as the library is used here.
    ActionsScope scope;
    // The window, pane and library are borrowed from the running program; the fixture does not
    // delete them.
    WindowController* window = nullptr;
    LibraryPane* pane = nullptr;
    ActionLibrary* library = nullptr;
};

}  // namespace

TEST(ActionLibrary, RowsFollowBucketsSearchAndGroupKey)
{
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    // The factory groups sorted by raw name: edit, labels, level, process, workspace.
    const QStringList factory{"# Edit", "Insert Silence", "Trim Silence",
                              "# Labels", "Add Labels at Beats", "Add Markers at First and Last Threshold",
                              "# Level", "Change Gain", "Normalize",
                              "# Process", "Change Speed and Pitch",
                              "# Workspace", "Mono Workspace", "New Workspace", "Reset Ruler Offset", "Stereo Workspace"};
    EXPECT_EQ(f.rows(), factory) << "no favourites nor custom actions: the first factory header leads";

    const auto mine = ActionsScope::add(QStringLiteral("Mine"));
    // One key is given twice and "nothing" belongs to no action. The rows expected below have
    // "Mine" once and no row for the unknown key.
    ActionsScope::setFavorites({mine->key(), QStringLiteral("normalize"), mine->key(), QStringLiteral("nothing")});
    processEvents();
    // The first case moves Normalize to the favourites, so the filter drops exactly that line from
    // the factory list and keeps "# Level" for Change Gain. The search "gain" finds Normalize
    // through its description, as neither its name nor its group Level has the word. Blanks in the
    // search text count: "gain " is not trimmed to "gain".
    struct Case {
        const char* what;
        QString group;
        QString search;
        QStringList rows;
    } cases[] = {
        {"a custom favourite once, under the favourites", "all", "",
         QStringList{"# Favorites", "Mine", "Normalize"} + QStringList(factory).filter(QRegularExpression("^(?!Normalize$)"))},
        {"favourites only", "favorites", "", {"# Favorites", "Mine", "Normalize"}},
        {"custom: the custom favourite", "custom", "", {"# Favorites", "Mine"}},
        {"a factory group with its favourites", "level", "", {"# Favorites", "Normalize", "# Level", "Change Gain"}},
        {"one word over name, group and description", "all", "gain", {"# Favorites", "Normalize", "# Level", "Change Gain"}},
        {"two words in one field", "all", "change gain", {"# Level", "Change Gain"}},
        {"case and accents ignored", "all", "SPÉED", {"# Process", "Change Speed and Pitch"}},
        {"a doubled blank lists none", "all", "change  gain", {}},
        {"a trailing blank lists none", "all", "gain ", {}},
    };
    for (const Case& c : cases) {
        // Group and search text are both set for every case, so nothing carries over from the one
        // before. The rows are read straight away, without a call to updateWithAnimation().
        f.library->setGroupKey(c.group);
        f.library->searchField()->setText(c.search);
        EXPECT_EQ(f.rows(), c.rows) << c.what;
        EXPECT_EQ(f.library->groupPopup()->currentData().toString(), c.group) << c.what;
    }
    f.library->searchField()->clear();
    f.library->setGroupKey(QStringLiteral("all"));
    // Headers are made anew at every refresh; action rows stay the same objects.
    const auto before = f.library->displayedRows();
    f.library->updateWithAnimation(true);
    EXPECT_NE(before.first(), f.library->displayedRows().first());
    // Row 0 is the favourites header and row 1 is "Mine", so this compares an action row with
    // itself across the refresh.
    EXPECT_EQ(before[1], f.library->displayedRows()[1]);
}

TEST(ActionLibrary, AddingListsAndSelectsUnlessAnotherGroupIsShown)
{
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    // Starts from another library to show that add() brings the action library back to the front.
    f.pane->setCurrentLibraryIdentifier(QStringLiteral("asset"));
    f.library->add();
    EXPECT_EQ(f.pane->currentLibraryIdentifier(), "action");
    EXPECT_EQ(f.rows().mid(0, 2), (QStringList{"# Custom Actions", "New Action"}));
    EXPECT_EQ(f.selectedNames(), QStringList{"New Action"});

    // A new custom action does not belong to the group Level. add() keeps the group as it is, so
    // the action is not listed and nothing ends up selected.
    f.library->setGroupKey(QStringLiteral("level"));
    f.library->add();
    EXPECT_EQ(f.rows(), (QStringList{"# Level", "Change Gain", "Normalize"}));
    EXPECT_TRUE(f.library->table()->selectedRowIndexes().isEmpty());
}

TEST(ActionLibrary, DeletingAsksAndStopsAtFactoryActions)
{
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    const auto a = ActionsScope::add(QStringLiteral("A"));
    const auto b = ActionsScope::add(QStringLiteral("B"));
    const auto gain = ActionsScope::factory(QStringLiteral("changeGain"));
    ASSERT_TRUE(gain);
    // The path is taken now, so that the file can be looked for after the action is deleted.
    const QString file = a->URL().toLocalFile();
    {
        // The alerts object lives for one block, so its count covers that block's deletion alone.
        TestAlerts alerts(1);  // Cancel
        f.select({a, b});
        f.library->deleteSelection();
        EXPECT_EQ(alerts.alerts.size(), 1);
        EXPECT_EQ(f.rowOf(a), 1);
        EXPECT_TRUE(QFile::exists(file));
    }
    {
        TestAlerts alerts(0);
        // The alert would be answered with 0, the same answer that deletes in the last block, so A
        // can stay listed only because the question was not asked.
        f.select({a, gain});
        f.library->deleteSelection();
        EXPECT_TRUE(alerts.alerts.isEmpty()) << "a factory action in the selection stops without a word";
        EXPECT_EQ(f.rowOf(a), 1);
        // The Delete item is enabled all the same.
        EXPECT_TRUE(f.library->validateAction(QStringLiteral("delete:"), {}).enabled);
        // With a factory action alone the item is disabled, while the mixed selection above kept
        // it enabled.
        f.select({gain});
        EXPECT_FALSE(f.library->validateAction(QStringLiteral("delete:"), {}).enabled);
    }
    {
        TestAlerts alerts(0);
        f.select({a, b});
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        // True means the library has used the key; for the plain letter below it answers false.
        EXPECT_TRUE(f.library->keyPressed(*f.library->table(), &key));
        EXPECT_EQ(alerts.alerts.size(), 1);
        EXPECT_EQ(alerts.alerts.first().messageText, "Delete the selected actions?");
        EXPECT_FALSE(f.rows().contains("# Custom Actions")) << "the last custom action takes its header along";
        EXPECT_FALSE(QFile::exists(file));
        QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        EXPECT_FALSE(f.library->keyPressed(*f.library->table(), &other));
    }
}

TEST(ActionLibrary, RenamingResortsAndSelects)
{
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    ActionsScope::add(QStringLiteral("Beta"));
    const auto zed = ActionsScope::add(QStringLiteral("Zed"));
    auto* cell = f.cellOf(zed);
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->textField()->isReadOnly());
    cell->textField()->setText(QStringLiteral("Alpha"));
    // QLineEdit::setText() clears the modified flag and does not emit editingFinished(). To look
    // like a user's edit, the flag is set after the text and the signal is emitted by hand.
    cell->textField()->setModified(true);
    emit cell->textField()->editingFinished();
    EXPECT_EQ(zed->name(), "Alpha");
    // Zed stood after Beta; as Alpha it moves ahead of it, and the selection has to follow the
    // action to its new row.
    EXPECT_EQ(f.rows().mid(0, 3), (QStringList{"# Custom Actions", "Alpha", "Beta"}));
    EXPECT_EQ(f.selectedNames(), QStringList{"Alpha"});
    auto* factoryCell = f.cellOf(ActionsScope::factory(QStringLiteral("trim")));
    ASSERT_TRUE(factoryCell);
    EXPECT_TRUE(factoryCell->textField()->isReadOnly());
}

TEST(ActionLibrary, HoverShortensTheNameAndShortcutsFollowTheCommand)
{
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    const auto trim = ActionsScope::factory(QStringLiteral("trim"));
    auto* cell = f.cellOf(trim);
    ASSERT_TRUE(cell);
    // A fixed width, since the checks below compare widths of the name field measured before and
    // after each change.
    cell->resize(300, int(ActionLibrary::RowHeight));
    // The pointer starts and ends away from the row: the row is kept for
    // the next test, and one left over it would start hovered.
    const auto pointerAway = [cell] {
        QCursor::setPos(cell->mapToGlobal(QPoint(cell->width() + 50, -50)));
        cell->mouseExited();
    };
    pointerAway();
    ASSERT_FALSE(cell->mouseIn());
    // The widest the name gets: no hover and no shortcut take room from it.
    const int wide = cell->textField()->width();
    const QString before = cell->keyEquivalentText()->text();

    const auto command = trim->actionCommand();
    // Changed on the command and not through the library, and the cell must follow without a
    // refresh of the list.
    command->setKeyEquivalentModifiers(KeyEquivalents::CommandFlag);
    command->setKeyEquivalentCode(u'j');
    EXPECT_NE(cell->keyEquivalentText()->text(), before);
    EXPECT_EQ(cell->keyEquivalentText()->text(), command->displayString());
    const int keyWidth = cell->keyEquivalentText()->width();
    // The shortcut's field is its text width rounded up, plus 4: a text 20.3 wide gives 21 + 4 =
    // 25.
    EXPECT_EQ(keyWidth, int(std::ceil(QFontMetricsF(ActionLibraryCellView::smallFont())
                                          .horizontalAdvance(command->displayString()))) + 4);
    const int withKey = cell->textField()->width();
    // The difference below holds only if the cell had no shortcut to begin with.
    ASSERT_TRUE(before.isEmpty());
    // By the sum above an empty shortcut still takes 4, so only the text's share is lost to the
    // name: with a field 25 wide the name gets 21 narrower.
    EXPECT_EQ(wide - withKey, keyWidth - 4);

    QCursor::setPos(cell->mapToGlobal(cell->rect().center()));
    cell->mouseEntered();
    EXPECT_TRUE(cell->mouseIn());
    // On hover the name gives up the button's width and a gap of 4, so a button 16 wide costs it
    // 20.
    EXPECT_EQ(withKey - cell->textField()->width(), cell->popoverButton()->width() + 4);
    EXPECT_EQ(cell->popoverButtonAlpha(), 1.0);
    // The factory action and its command are still there for later tests, so the shortcut is
    // cleared again.
    command->setKeyEquivalentCode(0);
    command->setKeyEquivalentModifiers(0);
    pointerAway();
}

// Background actions run on the script threads while actions are added,
// renamed and removed, favourites change on another thread and the library
// refreshes (the thread sanitizer's case).
TEST(ActionLibrary, BackgroundRunsWhileTheListChanges)
{
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    const auto workspace = frontDocument()->currentWorkspace();
    // The scripts below rename this workspace, so its name is kept to be put back at the end.
    const QString name = workspace->name();
    QList<ActionPtr> running;
    for (int i = 0; i < 4; ++i) {
        // Fifty reads make a run last a while, so that it overlaps the changes to the list; the
        // rename at the end leaves a trace that the script ran through.
        const auto action = ActionsScope::add(QStringLiteral("Runner %1").arg(i),
                                              QStringLiteral("repeat 50 times\nget name of workspace 1 of document 1\nend repeat\n"
                                                             "set name of workspace 1 of document 1 to \"ran\""));
        action->setBackground(true);
        running.append(action);
    }
    // The thread reads the list of runners by reference. That holds because the list is complete
    // before the thread starts, is not changed while it runs, and outlives the join. The index
    // goes 0, 1, 2, 3, 0 and so on over the four runners.
    std::thread favourites([&running] {
        for (int i = 0; i < 50; ++i)
            ActionsScope::setFavorites({running[i % running.size()]->key()});
    });
    for (int round = 0; round < 10; ++round) {
        for (const auto& action : std::as_const(running))
            action->run();
        const auto added = ActionsScope::add(QStringLiteral("Added %1").arg(round));
        added->setName(QStringLiteral("Renamed %1").arg(round));
        // Odd rounds search for "Re" and even rounds clear the field, so the rows are rebuilt
        // while scripts run and names change.
        f.library->searchField()->setText(round % 2 ? QStringLiteral("Re") : QString());
        // Removes the action through the application and not through deleteSelection(), which
        // would ask first.
        applicationDelegate().removeCustomActions({added});
        // Lets work queued for this thread run in each round, among the changes and not just after
        // the last one.
        processEvents();
    }
    favourites.join();
    // Every run ends here: one left running renames the workspace in a later
    // test, and queues that test's own background actions behind it.
    EXPECT_TRUE(waitUntil([] { return ScriptThreadPool::shared().isIdle(); }, 60000));
    // The scripts all write the same text, so the order in which they finish does not matter.
    EXPECT_EQ(workspace->name(), QLatin1String("ran"));
    // The last round is odd, so the search text is still "Re", the start of this name, and was not
    // chosen to hide it: the row must be gone because the action was removed.
    EXPECT_FALSE(f.rows().contains("Renamed 9"));
    workspace->setName(name);
}

// In the pane at its least width a name too long for its row ends in an
// ellipsis inside the row, the whole name its tooltip; while a custom name is
// edited in place the field shows all of it.
TEST(ActionLibrary, LongNamesEndInAnEllipsisButWhileEdited)
{
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    // The least width the pane can take is the hardest case for a long name.
    f.window->setLayout({{QStringLiteral("sourcesAreaWidth"), SourcesArea::minimumWidth()}});
    // The layout is redone at once and not when Qt next gets to it, so the cells are measured at
    // the new width.
    f.library->view()->layout()->invalidate();
    f.library->view()->layout()->activate();
    processEvents();
    // The fixture made the table 300 wide, so this checks that it did not grow when the pane was
    // narrowed.
    ASSERT_LE(f.library->table()->width(), 300);
    const QString longName = QStringLiteral("Normalize Every Channel Then Fade In and Out Over Two Seconds");
    // A short and a long custom name and a factory name, so that the check covers editable and
    // read-only fields.
    const struct {
        ActionPtr action;
        bool elided;
    } cases[] = {{ActionsScope::add(QStringLiteral("Short")), false},
                 {ActionsScope::add(longName), true},
                 {ActionsScope::factory(QStringLiteral("trim")), false}};
    for (const auto& [action, elided] : cases) {
        SCOPED_TRACE(action->name().toStdString());
        auto* cell = f.cellOf(action);
        ASSERT_TRUE(cell);
        auto* field = dynamic_cast<ElidingTextField*>(cell->textField());
        ASSERT_TRUE(field);
        // The field's geometry is in the cell's coordinates and the text's rectangle in the
        // field's own, so each is checked against its own container.
        EXPECT_TRUE(cell->rect().contains(field->geometry()));
        EXPECT_TRUE(field->rect().contains(field->textRect()));
        EXPECT_LE(field->fontMetrics().horizontalAdvance(field->shownText()), field->textRect().width());
        // The field keeps the whole name and shortens just what it shows; a cut text() could be
        // taken for a new name when editing ends.
        EXPECT_EQ(field->text(), action->name());
        EXPECT_EQ(field->toolTip(), action->name());
        EXPECT_EQ(field->shownText().endsWith(QChar(0x2026)), elided) << field->shownText().toStdString();
        EXPECT_EQ(field->shownText() == action->name(), !elided);
    }

    // Editing in place, as a user begins it: a click on the selected row's name.
    auto* cell = f.cellOf(cases[1].action);
    auto* field = dynamic_cast<ElidingTextField*>(cell->textField());
    // A widget gets the keyboard focus only in an active window, so the edit cannot begin before
    // this.
    f.window->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.window->window()));
    // The row is selected before the click, because it is a click on an already selected row's
    // name that begins the edit.
    f.select({cases[1].action});
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(8, field->height() / 2));
    // The focus is waited for, so the check does not depend on the edit beginning within the click
    // itself.
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    EXPECT_EQ(field->shownText(), longName);
    // Return ends the edit with the name unchanged, so the ellipsis must come back.
    QTest::keyClick(field, Qt::Key_Return);
    processEvents();
    EXPECT_FALSE(field->hasFocus());
    EXPECT_TRUE(field->shownText().endsWith(QChar(0x2026)));
}

// A double-click in the middle of a custom action's name, as the window
// system delivers it (press, release, press and double-click, release, with
// a window system's timestamps), runs the action, whether or not its row was
// selected, and leaves the name unedited.
TEST(ActionLibrary, ADoubleClickOnTheNameRunsTheAction)
{
    LibraryFixture f;
    ASSERT_TRUE(f.library);
    const auto document = frontDocument();
    ASSERT_TRUE(document);
    const QString before = document->currentWorkspace()->name();
    const auto action = ActionsScope::add(QStringLiteral("Namer"), QStringLiteral("set name of workspace 1 of document 1 to \"ran\""));
    action->setBackground(false);
    f.window->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.window->window()));
    for (const bool selected : {false, true}) {
        SCOPED_TRACE(selected ? "selected row" : "unselected row");
        // The first pass leaves the name "ran"; without this the second would succeed before its
        // double-click did anything.
        document->currentWorkspace()->setName(before);
        if (selected)
            f.select({action});
        else
            f.library->table()->deselectAll();
        // Looked up in every pass, after the selection has changed, so that no cell from the pass
        // before is used.
        auto* cell = f.cellOf(action);
        ASSERT_TRUE(cell);
        QLineEdit* field = cell->textField();
        QWidget* top = field->window();
        // Moves the clock well past the double-click interval, so that the first press cannot be
        // joined with an earlier click.
        QTest::lastMouseTimestamp += 100000;
        // Sent to the window and not to the field, so Qt itself finds the widget under the
        // pointer. The field's centre is therefore given in the top window's coordinates.
        QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {}, field->mapTo(top, field->rect().center()));
        EXPECT_TRUE(waitUntil([&] { return document->currentWorkspace()->name() == "ran"; }, 2000));
        // An edit could still begin once the double-click interval is over, so the focus is
        // checked after that time and not as soon as the action has run.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        EXPECT_FALSE(field->hasFocus()) << "the double-click began no edit";
    }
    // Puts the workspace's own name back for the tests that follow.
    document->currentWorkspace()->setName(before);
}
