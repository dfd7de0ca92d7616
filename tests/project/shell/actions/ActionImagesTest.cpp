// Reference images of the action library (headers, a hovered row), each
// sheet, and both popovers (a custom script coloured, and one that does
// not compile).

#include "platform/ui/Sheets.h"
#include "project/shell/actions/ActionPopoverContent.h"
#include "project/shell/actions/ActionSheets.h"

#include <QCursor>
#include <QDialog>
#include <QPalette>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>

#include <optional>

#include "tests/support/EventLoopWait.h"
#include "tests/support/ScopedPalette.h"

#include "ActionTestSupport.h"

namespace {

// Draws library views, sheets and popovers without a person at the screen and compares them with
// stored pictures, or saves pictures of the live window on request. shot() borrows a view, grabs
// it inside a temporary frame and hands it back without a parent. The reference test moves the
// library's own view out of the window's pane and back again, while sheets and popovers are made
// by ViewController::create and go through shot(). The second test uses the front window as it
// stands and lets time pass before its grabs, so that timed changes have settled.
QImage shot(QWidget* view)
{
    QWidget frame;
    // The frame counts as shown, so layout and polishing take place, but no window appears on the
    // screen.
    frame.setAttribute(Qt::WA_DontShowOnScreen);
    view->setParent(&frame);
    view->adjustSize();
    frame.resize(view->size());
    frame.show();
    processEvents();
    const QImage image = view->grab().toImage();
    // A QWidget deletes its children, so the view has to leave before the frame goes out of scope.
    // The custom popover's view is passed here twice and must outlive the first call.
    view->setParent(nullptr);
    return image;
}

}  // namespace

TEST(ActionImages, LibrarySheetsAndPopovers)
{
    ActionsScope scope;
    WindowController* window = frontWindow();
    ASSERT_TRUE(window);
    auto* pane = dynamic_cast<LibraryPane*>(window->sourcesArea()->libraryPane());
    ASSERT_TRUE(pane);
    auto* library = dynamic_cast<ActionLibrary*>(pane->libraryForIdentifier(QStringLiteral("action")));
    ASSERT_TRUE(library);
    // The library belongs to the window, so a group or search text left by an earlier test could
    // still narrow the rows.
    library->setGroupKey(QStringLiteral("all"));
    library->searchField()->clear();
    const auto mine = ActionsScope::add(QStringLiteral("Louder Intro"));
    ActionsScope::setFavorites({QStringLiteral("normalize")});
    QWidget* view = library->view();
    QWidget* parent = view->parentWidget();
    // The library's view goes back to its pane as it was (placed and shown
    // by the pane, not by a layout), whatever this test meets.
    const QRect placed = view->geometry();
    const bool hidden = view->isHidden();
    QWidget frame;
    // Declared after the frame, the guard runs before the frame is destroyed, also when a failed
    // ASSERT returns early; otherwise the frame would delete the pane's view. The hidden state
    // comes last because setParent() itself hides a widget.
    const auto putBack = qScopeGuard([&] {
        view->setParent(parent);
        view->setGeometry(placed);
        view->setHidden(hidden);
    });
    view->setParent(&frame);
    // A fixed size, since the picture is compared with a stored one and must not depend on the
    // window's layout.
    view->setGeometry(0, 0, 260, 420);
    frame.resize(260, 420);
    frame.show();
    library->updateWithAnimation(false);
    processEvents();
    // Headers and favourites shift the row numbers, so the row is looked up by its action.
    int row = -1;
    for (int i = 0; i < library->displayedRows().size(); ++i)
        if (library->displayedRows()[i]->action == mine)
            row = i;
    auto* cell = dynamic_cast<ActionLibraryCellView*>(library->table()->viewAtRow(row, true));
    ASSERT_TRUE(cell);
    QCursor::setPos(cell->mapToGlobal(cell->rect().center()));
    // The hover is entered by a direct call, without waiting for the window system to report the
    // pointer.
    cell->mouseEntered();
    processEvents();
    // The rows only: the search field's clear button fades on a clock.
    EXPECT_TRUE(compareWithReference(library->table()->grab().toImage(), QStringLiteral("action-library")));
    // The cell stays with the library after the test, so the hover is ended before the view goes
    // back.
    cell->setMouseIn(false);
    QCursor::setPos(0, 0);

    for (const char* name : {"ChangeGainActionViewController", "NormalizeActionViewController", "TrimActionViewController",
                             "InsertSilenceActionViewController", "AddLabelsAtBeatsActionViewController",
                             "AddMarkerAtFirstAndLastThresholdActionViewController", "SpeedPitchActionViewController"}) {
        // Values stored by an earlier run, for example under "TrimActionViewController_settings",
        // must be gone before the sheet is made, or they could show in its picture.
        UserDefaults::standard().removeValue(QString::fromLatin1(name) + "_settings");
        // One name serves both to create the controller and to find its reference picture.
        auto sheet = ViewController::create(QString::fromLatin1(name));
        ASSERT_TRUE(sheet) << name;
        EXPECT_TRUE(compareWithReference(shot(sheet->view()), QString::fromLatin1(name)));
    }

    auto factory = std::dynamic_pointer_cast<ActionPopoverContent>(ViewController::create("FactoryActionPopoverContent"));
    factory->setAction(ActionsScope::factory(QStringLiteral("normalize")));
    EXPECT_TRUE(compareWithReference(shot(factory->view()), QStringLiteral("FactoryActionPopoverContent")));
    // The script has a comment, commands and a number, to give the colouring different kinds of
    // text.
    mine->setScript(QStringLiteral("-- louder\nset gain of every edit of first channel of current layer of "
                                   "current workspace of front document to 2.0\nbeep"));
    auto custom = std::dynamic_pointer_cast<CustomActionPopoverContent>(ViewController::create("CustomActionPopoverContent"));
    custom->setAction(mine);
    EXPECT_TRUE(compareWithReference(shot(custom->view()), QStringLiteral("CustomActionPopoverContent-coloured")));
    // The open parenthesis keeps this from compiling. The popover already has the action, so
    // update() is enough to show the new script.
    mine->setScript(QStringLiteral("set gain to (2 +"));
    custom->update();
    EXPECT_TRUE(compareWithReference(shot(custom->view()), QStringLiteral("CustomActionPopoverContent-plain")));
}

// Writes the window with the action library, a custom action's popover and
// a sheet as pictures into SONAVEL_ACTIONS_SHOTS, for a person to look at
// (SONAVEL_ACTIONS_DARK=1: a dark palette).
TEST(ActionShots, WindowPopoverAndSheet)
{
    const QString dir = qEnvironmentVariable("SONAVEL_ACTIONS_SHOTS");
    if (dir.isEmpty())
        GTEST_SKIP() << "SONAVEL_ACTIONS_SHOTS not set";
    ActionsScope scope;
    WindowController* window = frontWindow();
    ASSERT_TRUE(window);
    const bool dark = qEnvironmentVariable("SONAVEL_ACTIONS_DARK") == QLatin1String("1");
    // Outlives the if block below, so the dark palette holds until the test ends; it stays empty
    // for a light run.
    std::optional<ScopedPalette> darkPalette;
    if (dark) {
        QPalette palette;
        for (const auto& [role, grey] : std::initializer_list<std::pair<QPalette::ColorRole, int>>{
                 {QPalette::Window, 50}, {QPalette::WindowText, 235}, {QPalette::Base, 35}, {QPalette::Text, 235},
                 {QPalette::Button, 58}, {QPalette::ButtonText, 235}, {QPalette::Mid, 90}})
            palette.setColor(role, QColor(grey, grey, grey));
        palette.setColor(QPalette::Highlight, QColor(47, 101, 202));
        darkPalette.emplace(palette);
    }
    window->resize(1000, 700);
    window->show();
    auto* pane = dynamic_cast<LibraryPane*>(window->sourcesArea()->libraryPane());
    ASSERT_TRUE(pane);
    pane->setCurrentLibraryIdentifier(QStringLiteral("action"));
    auto* library = dynamic_cast<ActionLibrary*>(pane->libraryForIdentifier(QStringLiteral("action")));
    ASSERT_TRUE(library);
    const auto mine = ActionsScope::add(QStringLiteral("Louder Intro"),
                                        QStringLiteral("-- louder\nset gain of every edit of first channel of current layer "
                                                       "of current workspace of front document to 2.0"));
    ActionsScope::setFavorites({QStringLiteral("normalize")});
    processEventsFor(300);
    // Gives "light-1" by default and "dark-2" for a dark run with QT_SCALE_FACTOR=2, so runs with
    // different looks do not overwrite each other's pictures.
    const QString suffix = QStringLiteral("%1-%2").arg(dark ? "dark" : "light").arg(qEnvironmentVariable("QT_SCALE_FACTOR", "1"));
    window->grab().save(dir + QStringLiteral("/window-%1.png").arg(suffix));
    int row = -1;
    for (int i = 0; i < library->displayedRows().size(); ++i)
        if (library->displayedRows()[i]->action == mine)
            row = i;
    auto* cell = dynamic_cast<ActionLibraryCellView*>(library->table()->viewAtRow(row, true));
    ASSERT_TRUE(cell);
    cell->openPopover();
    processEventsFor(500);
    window->grab().save(dir + QStringLiteral("/popover-%1.png").arg(suffix));
    if (Popover* popover = window->popover())
        if (QWidget* frame = popover->frameWidget())
            frame->grab().save(dir + QStringLiteral("/popover-content-%1.png").arg(suffix));
    window->popover()->close();
    processEventsFor(300);
    QDialog* sheet = nullptr;
    // run() does not hand back its sheet, so the dialog is caught from the announcer. The
    // connection has to exist before run() and goes right after it, as the lambda writes to a
    // local variable.
    const auto connection = QObject::connect(SheetAnnouncer::forWindow(window), &SheetAnnouncer::willBeginSheet,
                                             [&sheet](QDialog* dialog) { sheet = dialog; });
    ActionsScope::factory(QStringLiteral("speedPitch"))->run();
    QObject::disconnect(connection);
    ASSERT_TRUE(sheet);
    processEventsFor(500);
    sheet->grab().save(dir + QStringLiteral("/sheet-%1.png").arg(suffix));
    // Ends the sheet so that the shared window is not left with it open.
    endSheet(sheet, 0);
    processEventsFor(100);
}
