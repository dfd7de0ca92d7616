// Reference images of the action library (headers, a hovered row), each
// sheet, and both popovers (a custom script coloured, and one that does
// not compile).

#include "platform/ui/Sheets.h"
#include "project/shell/actions/ActionPopoverContent.h"
#include "project/shell/actions/ActionSheets.h"

#include <QCursor>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "ActionTestSupport.h"

namespace {

QImage shot(QWidget* view)
{
    QWidget frame;
    frame.setAttribute(Qt::WA_DontShowOnScreen);
    view->setParent(&frame);
    view->adjustSize();
    frame.resize(view->size());
    frame.show();
    processEvents();
    const QImage image = view->grab().toImage();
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
    library->setGroupKey(QStringLiteral("all"));
    library->searchField()->clear();
    const auto mine = ActionsScope::add(QStringLiteral("Louder Intro"));
    ActionsScope::setFavorites({QStringLiteral("normalize")});
    QWidget* view = library->view();
    QWidget* parent = view->parentWidget();
    QWidget frame;
    view->setParent(&frame);
    view->setGeometry(0, 0, 260, 420);
    frame.resize(260, 420);
    frame.show();
    library->updateWithAnimation(false);
    processEvents();
    int row = -1;
    for (int i = 0; i < library->displayedRows().size(); ++i)
        if (library->displayedRows()[i]->action == mine)
            row = i;
    auto* cell = dynamic_cast<ActionLibraryCellView*>(library->table()->viewAtRow(row, true));
    ASSERT_TRUE(cell);
    QCursor::setPos(cell->mapToGlobal(cell->rect().center()));
    cell->mouseEntered();
    processEvents();
    // The rows only: the search field's clear button fades on a clock.
    EXPECT_TRUE(compareWithReference(library->table()->grab().toImage(), QStringLiteral("action-library")));
    cell->setMouseIn(false);
    view->setParent(parent);
    QCursor::setPos(0, 0);

    for (const char* name : {"ChangeGainActionViewController", "NormalizeActionViewController", "TrimActionViewController",
                             "InsertSilenceActionViewController", "AddLabelsAtBeatsActionViewController",
                             "AddMarkerAtFirstAndLastThresholdActionViewController", "SpeedPitchActionViewController"}) {
        UserDefaults::standard().removeValue(QString::fromLatin1(name) + "_settings");
        auto sheet = ViewController::create(QString::fromLatin1(name));
        ASSERT_TRUE(sheet) << name;
        EXPECT_TRUE(compareWithReference(shot(sheet->view()), QString::fromLatin1(name)));
    }

    auto factory = std::dynamic_pointer_cast<ActionPopoverContent>(ViewController::create("FactoryActionPopoverContent"));
    factory->setAction(ActionsScope::factory(QStringLiteral("normalize")));
    EXPECT_TRUE(compareWithReference(shot(factory->view()), QStringLiteral("FactoryActionPopoverContent")));
    mine->setScript(QStringLiteral("-- louder\nset gain of every edit of first channel of current layer of "
                                   "current workspace of front document to 2.0\nbeep"));
    auto custom = std::dynamic_pointer_cast<CustomActionPopoverContent>(ViewController::create("CustomActionPopoverContent"));
    custom->setAction(mine);
    EXPECT_TRUE(compareWithReference(shot(custom->view()), QStringLiteral("CustomActionPopoverContent-coloured")));
    mine->setScript(QStringLiteral("set gain to (2 +"));
    custom->update();
    EXPECT_TRUE(compareWithReference(shot(custom->view()), QStringLiteral("CustomActionPopoverContent-plain")));
}
