// The shape, label and effect libraries in a document window's library
// pane: what they list under which headers, their searches and filters,
// what their drags write, the label double-click, and the effects
// collections made, renamed and deleted in a real effects database.

#include "tests/project/window/WindowTestSupport.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/DragBridge.h"
#include "platform/ui/FirstWindow.h"
#include "platform/ui/Panel.h"
#include "platform/ui/PopoverButton.h"
#include "platform/ui/Popover.h"
#include "project/core/QBLError.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Channel.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Shape.h"
#include "project/document/Workspace.h"
#include "project/panes/EffectLibrary.h"
#include "project/panes/LabelLibrary.h"
#include "project/panes/LayersPane.h"
#include "project/panes/LayersTableCells.h"
#include "project/panes/LibraryPane.h"
#include "project/panes/ShapeLibrary.h"
#include "project/shell/EffectsDatabase.h"
#include "project/window/DetailsArea.h"
#include "project/window/Panes.h"
#include "project/window/SourcesArea.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestProcess.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Plug-ins come from the test bundle only, never the system's.
const bool s_plugins = [] {
    // Runs during static initialisation, so the path is in place before a test starts an effects
    // database. The last argument of 1 replaces a value inherited from the environment.
    setenv("LV2_PATH", SONAVEL_TEST_LV2_DIR, 1);
    return true;
}();

// Adds the library pane and the current workspace to the window and document that WindowFixture
// supplies. The pane is a borrowed pointer into the window, and is null if the window's library
// pane is of another class; library() uses it without a check.
struct LibrariesFixture : WindowFixture {
    LibraryPane* pane = nullptr;
    std::shared_ptr<Workspace> workspace;

    LibrariesFixture()
    {
        pane = dynamic_cast<LibraryPane*>(window->sourcesArea()->libraryPane());
        workspace = document->currentWorkspace();
    }
    // Brings the library with this identifier to the front and returns it as a T. The result is
    // null when the controller is of another class, which is why callers assert on it before going
    // on.
    template <class T>
    T* library(const QString& identifier)
    {
        auto* library = dynamic_cast<T*>(pane->libraryForIdentifier(identifier));
        pane->setCurrentLibraryIdentifier(identifier);
        // The pane gets a definite size and the pending events run, so that the table can lay out
        // its rows before a test reads their views or drag pictures.
        pane->view()->resize(300, 700);
        QCoreApplication::processEvents();
        return library;
    }
};

std::shared_ptr<Shape> makeShape(const QString& title, const QString& group)
{
    auto shape = Shape::shape();
    shape->setTitle(title);
    shape->setGroup(group);
    return shape;
}

// Installs a shape list for one test and puts back the one before.
struct ShapesGuard {
    QList<std::shared_ptr<Shape>> shapes;
    std::function<QList<std::shared_ptr<Shape>>()> previous;
    explicit ShapesGuard(QList<std::shared_ptr<Shape>> list) : shapes(std::move(list))
    {
        // setLibrary takes a function that supplies the shapes and hands back the one it replaces.
        // The lambda reads this object's own list, so the guard must stay where it was made and
        // outlive whatever still asks for shapes.
        previous = Shape::setLibrary([this] { return shapes; });
    }
    ~ShapesGuard() { Shape::setLibrary(previous); }
};

// Turns rows into one string each, so that order, grouping and content can be compared in a single
// expectation. A header "Ramps" reads "# Ramps"; other rows give the shape's title, the
// collection's name or, failing both, the type in the label's description.
QStringList rowTexts(const QList<LibraryItemPtr>& rows)
{
    QStringList texts;
    for (const auto& row : rows) {
        if (row->isHeader())
            texts.append(QStringLiteral("# ") + row->header);
        else if (row->shape)
            texts.append(row->shape->title());
        else if (row->collection)
            texts.append(row->collection->name());
        else
            texts.append(row->description.value(QStringLiteral("type")).toString());
    }
    return texts;
}

// Finds a command-line tool on the search path; the result is empty when it is not installed.
QString tool(const char* name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

}  // namespace

// ---- shapes

// While the program starts, the window builds the library it shows; the
// others are built into the pane once the window is on the screen. One asked
// for before goes into the pane when it is made, and one its taker put
// elsewhere stays there.
TEST(LibraryPane, BuildsTheLibrariesNotShownOnceTheWindowIs)
{
    // The launch has to begin before the fixture makes its window, since the window builds only
    // the shown library's view while a launch is under way.
    FirstWindow::beginLaunch();
    LibrariesFixture f;
    const QString current = f.pane->currentLibraryIdentifier();
    ASSERT_EQ(current, QStringLiteral("asset"));
    for (const QString& identifier : LibraryPane::identifiers())
        EXPECT_EQ(f.pane->libraryForIdentifier(identifier)->isViewLoaded(), identifier == current)
            << identifier.toStdString();
    // Asking for a view builds it even during the launch. It lands in the pane, but hidden,
    // because "shape" is not the current library.
    QWidget* asked = f.pane->libraryForIdentifier(QStringLiteral("shape"))->view();
    EXPECT_EQ(asked->parentWidget(), f.pane->view());
    EXPECT_TRUE(asked->isHidden());
    QWidget elsewhere;
    QWidget* taken = f.pane->libraryForIdentifier(QStringLiteral("label"))->view();
    // Moves the label library's view out of the pane before the remaining views are built, to see
    // that the later pass does not pull it back.
    taken->setParent(&elsewhere);
    f.window->show();
    // Ends the launch once the window is shown. The building happens from the event loop, so the
    // test waits for isLaunching() to turn false before it looks at the views.
    FirstWindow::loopStarted();
    ASSERT_TRUE(waitUntil([] { return !FirstWindow::isLaunching(); }));
    for (const QString& identifier : LibraryPane::identifiers()) {
        LibraryController* library = f.pane->libraryForIdentifier(identifier);
        ASSERT_TRUE(library->isViewLoaded()) << identifier.toStdString();
        EXPECT_EQ(library->view()->parentWidget(), identifier == QStringLiteral("label") ? &elsewhere : f.pane->view())
            << identifier.toStdString();
        // The label view is left out here: it lies in another parent, so whether it is hidden says
        // nothing about the pane.
        if (identifier != QStringLiteral("label")) {
            EXPECT_EQ(library->view()->isHidden(), identifier != current) << identifier.toStdString();
        }
    }
    // `elsewhere` is destroyed before the fixture and would delete its children with it. Detaching
    // the view first keeps it from being deleted while its controller still exists.
    taken->setParent(nullptr);
}

// The details area likewise: the pane shown is made with the window, the
// others once it is on the screen; one asked for before is placed in the
// area and follows the window's document when it is made.
TEST(DetailsArea, BuildsThePanesNotShownOnceTheWindowIs)
{
    // As with the libraries, the launch has to begin before the window is made.
    FirstWindow::beginLaunch();
    LibrariesFixture f;
    DetailsArea* area = f.window->detailsArea();
    const QString current = area->currentPaneIdentifier();
    ASSERT_FALSE(current.isEmpty());
    for (const QString& identifier : DetailsArea::identifiers())
        EXPECT_EQ(area->paneForIdentifier(identifier)->isViewLoaded(), identifier == current) << identifier.toStdString();
    // Picks a pane that is certainly not the current one: "metadata", or "renders" when "metadata"
    // is what the area shows.
    const QString asked = current == QStringLiteral("metadata") ? QStringLiteral("renders") : QStringLiteral("metadata");
    DetailsPane* early = area->paneForIdentifier(asked);
    QWidget* view = early->view();
    EXPECT_EQ(view->parentWidget(), area->view());
    EXPECT_TRUE(view->isHidden());
    // A pane built early must already know its area, not only after the rest have been built.
    EXPECT_EQ(early->detailsArea(), area);
    f.window->show();
    FirstWindow::loopStarted();
    ASSERT_TRUE(waitUntil([] { return !FirstWindow::isLaunching(); }));
    for (const QString& identifier : DetailsArea::identifiers()) {
        DetailsPane* pane = area->paneForIdentifier(identifier);
        ASSERT_TRUE(pane->isViewLoaded()) << identifier.toStdString();
        EXPECT_EQ(pane->view()->parentWidget(), area->view()) << identifier.toStdString();
        EXPECT_EQ(pane->view()->isHidden(), identifier != current) << identifier.toStdString();
        EXPECT_EQ(pane->detailsArea(), area) << identifier.toStdString();
    }
}

// Six shapes make five runs of equal group, so eleven rows in all. "Fades Smooth" gets two headers
// because "Ramp Up" stands between its shapes: the list keeps the given order and does not gather
// a group from several places.
TEST(ShapeLibrary, HeadersPerRunSearchWordsAndDrags)
{
    ShapesGuard guard({makeShape("Fade In", "Fades Smooth"), makeShape("Fade Out", "Fades Smooth"),
                       makeShape("Ramp Up", "Ramps"), makeShape("Fast Fade", "Fades Smooth"),
                       makeShape("Fade Long", "Smooth"), makeShape("Smooth Curve", "Curves")});
    // Made after the guard, so the window is gone before the shape list it reads from is put back.
    LibrariesFixture f;
    auto* library = f.library<ShapeLibrary>("shape");
    ASSERT_TRUE(library);
    library->searchField()->clear();
    library->updateWithAnimation(false);
    EXPECT_EQ(rowTexts(library->displayedRows()),
              (QStringList{"# Fades Smooth", "Fade In", "Fade Out", "# Ramps", "Ramp Up", "# Fades Smooth", "Fast Fade",
                           "# Smooth", "Fade Long", "# Curves", "Smooth Curve"}));
    // Keeps the header itself, not its text, so that later checks can tell a reused header from a
    // new one with the same words.
    const LibraryItemPtr firstHeader = library->displayedRows().first();

    // Both words in the group keep a group's shapes; "Fade Long" has one in
    // its title and the other in its group, "Smooth Curve" one in its title.
    library->searchField()->setText("smooth fade");
    // With "Ramp Up" filtered out, the two runs of "Fades Smooth" become neighbours and share one
    // header. All the words must be found in the same text, the title or the group, not spread
    // over both.
    EXPECT_EQ(rowTexts(library->displayedRows()),
              (QStringList{"# Fades Smooth", "Fade In", "Fade Out", "Fast Fade"}));
    EXPECT_EQ(library->displayedRows().first(), firstHeader) << "the same shape opens the group: the same header";
    // The words may come in another order than in the title: "out fade" finds "Fade Out". That
    // shape now opens the run in place of "Fade In", so the header is a new object although it
    // reads the same.
    library->searchField()->setText("out fade");
    EXPECT_EQ(rowTexts(library->displayedRows()), (QStringList{"# Fades Smooth", "Fade Out"}));
    EXPECT_NE(library->displayedRows().first(), firstHeader) << "another shape opens the group";
    // Two spaces split the text into "fade", an empty word and "out". The empty one fails for each
    // shape, so no row is left and no header either.
    library->searchField()->setText("fade  out");
    EXPECT_TRUE(library->displayedRows().isEmpty()) << "an empty word matches nothing";
    library->searchField()->clear();
    EXPECT_EQ(library->displayedRows().size(), 11);

    // Headers cannot be selected or dragged; shapes drag as shapes.
    RowTableView* table = library->table();
    // Row 0 is the first header; the table must drop it from the selection even when it is asked
    // for by index.
    table->selectRowIndexes(IndexSet(0), false);
    EXPECT_TRUE(table->selectedRowIndexes().isEmpty());
    auto pasteboard = Pasteboard::withUniqueName();
    // One header among the rows refuses the whole drag, although row 1 is a shape that could be
    // written alone.
    EXPECT_FALSE(library->writeRows(IndexSet{0, 1}, *pasteboard));
    // Rows 1 and 6 are "Fade In" and "Fast Fade", from the two separate runs of the same group.
    ASSERT_TRUE(library->writeRows(IndexSet{1, 6}, *pasteboard));
    const auto shapes = pasteboard->readObjects<Shape>();
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0]->title(), QStringLiteral("Fade In"));
    EXPECT_EQ(shapes[1]->title(), QStringLiteral("Fast Fade"));
    pasteboard->releaseGlobally();

    // The drag picture ends where the longest dragged name ends.
    const auto rightEdge = [&](int row) {
        // The second argument has the table make the row's view if it has none yet. The check on
        // the field's width makes sure the name is not cut short, as a clipped field would give a
        // misleading edge.
        auto* cell = dynamic_cast<LibraryRow*>(table->viewAtRow(row, true));
        EXPECT_TRUE(cell);
        QLineEdit* field = cell->textField();
        EXPECT_GE(field->width(), QFontMetricsF(field->font()).horizontalAdvance(field->text()))
            << field->text().toStdString() << " row " << table->viewAtRow(row)->width() << " x " << field->x();
        // QRect::right() is the left edge plus the width minus one, so one is added to get the
        // width a picture needs to hold the field.
        return field->geometry().right() + 1;
    };
    const int shortEdge = rightEdge(4);   // "Ramp Up"
    const int longEdge = rightEdge(10);   // "Smooth Curve"
    EXPECT_LT(shortEdge, longEdge);
    const auto imageWidth = [&](const IndexSet& rows) {
        const QPixmap image = table->dragImageForRows(rows);
        // A pixmap's width counts device pixels. Dividing by its ratio gives the units that widget
        // geometry uses: 240 pixels at a ratio of 2 are 120.
        return int(std::lround(image.width() / image.devicePixelRatio()));
    };
    EXPECT_EQ(imageWidth(IndexSet(4)), shortEdge);
    // With two rows in the drag the picture is as wide as the longer name needs, not as wide as
    // the first row's.
    EXPECT_EQ(imageWidth(IndexSet{4, 10}), longEdge);
}

// ---- labels

TEST(LabelLibrary, DescriptionsNameTwelveTypesAndCommandsOfTheCommandTree)
{
    // Python's plistlib reads the two resource files here, so the check does not rest on the
    // program's own property list reader.
    const QString python = tool("python3");
    ASSERT_FALSE(python.isEmpty());
    // Collects each identifier in the command tree by walking its nested items, then checks that
    // there are twelve label entries, that each has the five required keys and at least one
    // command, and that each command exists in the tree. A failed assert ends the script with a
    // nonzero status. On success it prints the types in file order.
    const QString script = QStringLiteral(
        "import plistlib,sys\n"
        "entries=plistlib.load(open(sys.argv[1],'rb'))\n"
        "ids=set()\n"
        "def walk(items):\n"
        "  for i in items:\n"
        "    if 'identifier' in i: ids.add(i['identifier'])\n"
        "    walk(i.get('items',[]))\n"
        "walk(plistlib.load(open(sys.argv[2],'rb')))\n"
        "keys={'type','group','keywords','description','commands'}\n"
        "assert len(entries)==12, len(entries)\n"
        "for e in entries:\n"
        "  assert keys<=set(e), e\n"
        "  assert e['commands'], e\n"
        "  for c in e['commands']: assert c['identifier'] in ids, c\n"
        "print(' '.join(e['type'] for e in entries))\n");
    // Starts at -1 so that a run which reports no exit status cannot pass for one that ended with
    // 0.
    int status = -1;
    const QByteArray out = runToolForOutput(
        python, {"-c", script, SONAVEL_SOURCE_DIR "/project/resources/LabelLibrary.plist",
                 SONAVEL_SOURCE_DIR "/project/resources/commands.plist"},
        &status);
    EXPECT_EQ(status, 0);
    // Compares the order as well as the names: allTypes() must follow the order of the entries in
    // the file.
    EXPECT_EQ(QString::fromUtf8(out).trimmed(), LabelLibrary::allTypes().join(' '));
}

namespace {

// Takes the stored types away when the test ends, whichever way it ends, so that later tests read
// the default. It removes the value and does not restore an earlier one.
struct TypesGuard {
    ~TypesGuard() { UserDefaults::standard().removeValue(LabelLibrary::typesKey); }
};

}  // namespace

TEST(LabelLibrary, ShownTypesSearchAndBadStoredValues)
{
    TypesGuard guard;
    // Cleared before the window is made, so that the library starts with the default types and not
    // with a list some earlier run stored.
    UserDefaults::standard().removeValue(LabelLibrary::typesKey);
    LibrariesFixture f;
    auto* library = f.library<LabelLibrary>("label");
    ASSERT_TRUE(library);
    QStringList types;
    int headers = 0;
    for (const auto& row : library->displayedRows()) {
        if (row->isHeader())
            ++headers;
        else
            types.append(row->description.value("type").toString());
    }
    EXPECT_EQ(types, LabelLibrary::allTypes());
    // Twelve types under five headers make the seventeen rows that the last check of this test
    // waits for.
    EXPECT_EQ(headers, 5);
    EXPECT_TRUE(library->displayedRows().first()->isHeader());
    RowTableView* table = library->table();
    EXPECT_EQ(library->heightOfRow(*table, 0), 19);
    EXPECT_EQ(library->heightOfRow(*table, 1), 21);

    // Every refresh makes new headers; entries keep their identity.
    const LibraryItemPtr header = library->displayedRows()[0];
    // Row 0 is the header "Points" and row 1 the marker, so "slice" is row 2 here and moves up to
    // row 1 once the marker is hidden.
    const LibraryItemPtr slice = library->displayedRows()[2];
    // allTypes() begins with the marker, so mid(1) leaves the other eleven types.
    QVariantList withoutMarker;
    for (const QString& type : LabelLibrary::allTypes().mid(1))
        withoutMarker.append(type);
    UserDefaults::standard().setValue(LabelLibrary::typesKey, withoutMarker);
    // Eleven types and five headers make 16 rows; "Points" keeps its header because "slice" is
    // still under it. The test waits, as it does not count on the list being renewed inside
    // setValue().
    ASSERT_TRUE(waitUntil([&] { return library->displayedRows().size() == 16; }));
    EXPECT_EQ(rowTexts(library->displayedRows()).mid(0, 2), (QStringList{"# Points", "slice"}));
    EXPECT_NE(library->displayedRows()[0], header);
    EXPECT_EQ(library->displayedRows()[1], slice);

    // A search ignores the shown types.
    library->searchField()->setText("mar");
    // The marker is not among the stored types at this point, so this row can only come from the
    // full list.
    EXPECT_EQ(rowTexts(library->displayedRows()), (QStringList{"# Points", "marker"}));
    // Neither "track" nor "index" contains "cd", so the match has to come from other text in their
    // entries.
    library->searchField()->setText("cd disc");
    EXPECT_EQ(rowTexts(library->displayedRows()), (QStringList{"# Discs", "track", "index"}));
    library->searchField()->clear();

    // A stored value that is not a list of strings reads as the default.
    for (const QVariant& bad : {QVariant("marker"), QVariant(QVariantList{1, 2}), QVariant(7)}) {
        // A plain string, a list of numbers and a number are each stored in turn. The first has to
        // bring the list back from 16 rows to 17; the others must leave it there.
        UserDefaults::standard().setValue(LabelLibrary::typesKey, bad);
        EXPECT_EQ(LabelLibrary::shownTypes(), LabelLibrary::allTypes());
        ASSERT_TRUE(waitUntil([&] { return library->displayedRows().size() == 17; }));
    }
}

TEST(LabelLibrary, DoubleClickAddsTheLabelAtTheSelection)
{
    LibrariesFixture f;
    auto* library = f.library<LabelLibrary>("label");
    ASSERT_TRUE(library);
    auto layer = Layer::layer();
    f.workspace->insertLayers({layer}, IndexSet(0));
    f.workspace->setCurrentLayer(layer);
    auto first = Label::labelOfType("region");
    // The first region takes the name the layer proposes, so that the next proposal has to avoid
    // it and ends in " 2".
    first->setValueForUndefinedKey(layer->nameForNewLabelOfType("region"), "name");
    first->setLength(1);
    layer->insertLabels({first}, IndexSet(0));
    auto* undo = f.workspace->undoManager();
    QCoreApplication::processEvents();
    // Closes the undo group that holds the set-up. Otherwise the undo further down could take back
    // the layer and the first label together with the new one.
    undo->endUndoGrouping();
    const auto rowOf = [&](const QString& type) {
        const auto& rows = library->displayedRows();
        for (int i = 0; i < int(rows.size()); ++i)
            if (rows[i]->description.value("type") == type)
                return i;
        // Headers have no type in their description, so they are not matched. A type that is not
        // listed gives -1, a row for which a double-click does nothing.
        return -1;
    };

    // The range is a location and a length: a region put on it starts at 10 and is 2.5 long.
    f.workspace->setSelectionRange({10, 2.5});
    // Asked for before the double-click, because once the new label is in the layer the proposal
    // moves on to the next name.
    const QString name = layer->nameForNewLabelOfType("region");
    library->doubleClick(rowOf("region"));
    ASSERT_EQ(layer->countOfLabels(), 2);
    const auto region = layer->labels().last();
    EXPECT_EQ(region->type(), QStringLiteral("region"));
    EXPECT_DOUBLE_EQ(region->location(), 10);
    EXPECT_DOUBLE_EQ(region->length(), 2.5);
    EXPECT_EQ(region->valueForUndefinedKey("name").toString(), name);
    EXPECT_TRUE(name.endsWith(" 2"));
    QCoreApplication::processEvents();
    // Ends the group that the double-click opened, so that the single undo() below covers just
    // what the double-click did.
    undo->endUndoGrouping();
    undo->undo();
    EXPECT_EQ(layer->countOfLabels(), 1) << "one undo step";

    // No selection: no range label; a point label at the insertion point.
    f.workspace->setSelectionRange({7, 0});
    // An empty selection gives a range label no length, so "loop" is refused and the count stays
    // at 1. The marker needs only a position and is placed at 7 with length 0.
    library->doubleClick(rowOf("loop"));
    EXPECT_EQ(layer->countOfLabels(), 1);
    library->doubleClick(rowOf("marker"));
    ASSERT_EQ(layer->countOfLabels(), 2);
    EXPECT_EQ(layer->labels().last()->type(), QStringLiteral("marker"));
    EXPECT_DOUBLE_EQ(layer->labels().last()->location(), 7);
    EXPECT_DOUBLE_EQ(layer->labels().last()->length(), 0);

    // A header, or no row, adds nothing.
    library->doubleClick(0);
    // Row 0 is a header and -1 stands for a click below the rows; both must be ignored without an
    // error.
    library->doubleClick(-1);
    EXPECT_EQ(layer->countOfLabels(), 2);
}

TEST(LabelLibrary, DragsCarryTheFirstRowsTypeAndPart)
{
    LibrariesFixture f;
    auto* library = f.library<LabelLibrary>("label");
    ASSERT_TRUE(library);
    const auto rowOf = [&](const QString& type) {
        const auto& rows = library->displayedRows();
        for (int i = 0; i < int(rows.size()); ++i)
            if (rows[i]->description.value("type") == type)
                return IndexSet::Index(i);
        // Falls back to row 0, a header. writeRows() refuses a drag that starts with one, so a
        // type that is not listed fails in `write` and does not pass unnoticed.
        return IndexSet::Index(0);
    };
    const QString type = QString::fromLatin1(LabelLibrary::labelDescriptionType);
    auto board = Pasteboard::withUniqueName();
    QTemporaryDir dir;
    QStringList files;
    const auto write = [&](const IndexSet& rows, Qt::KeyboardModifiers modifiers) {
        // An ASSERT in a lambda leaves only the lambda. If one fails, no file is added and the
        // list compared at the end comes out too short.
        ASSERT_TRUE(library->writeRows(rows, *board, modifiers));
        ASSERT_EQ(board->itemCount(), 1);
        // Files are named by their count, 0.plist, 1.plist and so on, and are closed when the
        // lambda returns, so their content is on disk before Python opens them.
        QFile file(dir.filePath(QString::number(files.size()) + ".plist"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(board->dataForType(0, type));
        files.append(file.fileName());
    };
    write(IndexSet(rowOf("loop")), Qt::NoModifier);
    write(IndexSet(rowOf("loop")), Qt::AltModifier);
    // A loop has a start and an end, and the Alt key picks the end. A cue has just its location,
    // so Alt makes no difference to it.
    write(IndexSet(rowOf("cue")), Qt::AltModifier);
    // Three rows still make one pasteboard item. The marker is the topmost of them, so it is the
    // one described.
    write(IndexSet{rowOf("marker"), rowOf("loop"), rowOf("event")}, Qt::NoModifier);
    EXPECT_FALSE(library->writeRows(IndexSet{0, rowOf("marker")}, *board, Qt::NoModifier)) << "a header first";
    board->releaseGlobally();

    int status = -1;
    // Prints type and part of each file in the order they were written, one line per drag.
    const QByteArray out = runToolForOutput(
        tool("python3"),
        QStringList{"-c", "import plistlib,sys\nfor p in sys.argv[1:]:\n  d=plistlib.load(open(p,'rb'))\n"
                          "  print(d['type'], d['part'])\n"} + files,
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts),
              (QStringList{"loop start", "loop end", "cue location", "marker location"}));
}

// The same button opens the popover and closes it again. Both changes are waited for, as showing
// and hiding may take some turns of the event loop.
TEST(LabelLibrary, OptionsButtonOpensAndClosesItsPopover)
{
    LibrariesFixture f;
    auto* library = f.library<LabelLibrary>("label");
    ASSERT_TRUE(library);
    f.pane->setCurrentLibraryIdentifier("label");
    Popover* popover = library->sharedPopover();
    ASSERT_TRUE(popover);
    library->displayOptionsButton()->click();
    ASSERT_TRUE(waitUntil([&] { return popover->isShown(); }));
    // The class is checked by name through the meta-object, so its declaration need not be visible
    // to this test.
    EXPECT_TRUE(popover->contentViewController()->inherits("LabelLibraryDisplayOptionsPopoverContent"));
    library->displayOptionsButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !popover->isShown(); }));
}

// ---- effects

namespace {

// Gives the effect library a real database in a temporary folder. Changes go through the database
// object, and sql() then looks at what reached the file, so a test can compare memory and disk.
struct EffectsFixture : LibrariesFixture {
    // Declared before the database, so it is destroyed after it: the folder is not removed while
    // the database object still exists.
    QTemporaryDir folder;
    std::unique_ptr<EffectsDatabase> database;
    EffectLibrary* library = nullptr;

    EffectsFixture()
    {
        database = std::make_unique<EffectsDatabase>(QUrl::fromLocalFile(folder.path()));
        QBLErrorRef error;
        EXPECT_TRUE(database->startup(&error)) << (error ? error->localizedDescription().toStdString() : "");
        library = library_();
        if (library)
            library->setDatabase(database.get());
    }
    // Runs before the members are destroyed. The database goes before the window in the base
    // class, so without this the library would be left holding a pointer to a deleted database.
    ~EffectsFixture()
    {
        if (library)
            library->setDatabase(nullptr);
    }
    // The member `library` hides the base class's template of the same name, hence the qualified
    // call and the odd name.
    EffectLibrary* library_() { return LibrariesFixture::library<EffectLibrary>("effect"); }
    // Runs the statement with the sqlite3 tool on the database file, in a process of its own, so
    // the answer shows what has been written and not what the objects in memory hold. A NULL
    // column prints as nothing, so it comes back as an empty string.
    QString sql(const QString& statement)
    {
        int status = -1;
        const QByteArray out =
            runToolForOutput(tool("sqlite3"), {folder.filePath("effects.db"), statement}, &status);
        EXPECT_EQ(status, 0) << statement.toStdString();
        return QString::fromUtf8(out).trimmed();
    }
    // Gives the first collection with exactly this name, or null. Tests use the null to show that
    // a collection is gone or was never made.
    EffectsCollectionPtr named(const QString& name) const
    {
        for (const auto& collection : database->effectsCollections())
            if (collection->name() == name)
                return collection;
        return nullptr;
    }
    // A collection only in memory, with effects of these makers.
    EffectsCollectionPtr add(const QString& name, const QStringList& makers, bool missing = false)
    {
        // One effect is made per maker, in the given order, so the first maker listed is the
        // collection's first manufacturer. An empty list gives a collection without effects, and
        // `missing` applies to all of its effects.
        auto collection = std::make_shared<EffectsCollection>();
        collection->setName(name);
        QList<EffectsCollectionEffectPtr> effects;
        for (const QString& maker : makers) {
            auto effect = std::make_shared<EffectsCollectionEffect>();
            effect->setTitle(name);
            effect->setManufacturer(maker);
            effect->setMissing(missing);
            effects.append(effect);
        }
        collection->insertEffects(effects, IndexSet(IndexSet::Range{0, effects.size()}));
        // Inserting at the current count appends the collection. The library hears of it from the
        // database, so nothing here refreshes the list.
        database->insertEffectsCollections({collection}, IndexSet(database->countOfEffectsCollections()));
        return collection;
    }
    // Reads the names from the displayed rows and not from the database, so filters, order and
    // headers all show in the result.
    QStringList names() const
    {
        QStringList list;
        for (const auto& row : library->displayedRows())
            list.append(row->isHeader() ? "# " + row->header : row->collection->name());
        return list;
    }
};

// Takes the place of the shared alert presenter while it lives. It answers with `answer` and
// counts the questions in `asked`, so a test can tell a declined question from one that was never
// put. The destructor leaves no shared presenter set.
struct AnsweringPresenter : AlertPresenter {
    int answer = NSAlertFirstButtonReturn;
    int asked = 0;
    AnsweringPresenter() { AlertPresenter::setShared(this); }
    ~AnsweringPresenter() override { AlertPresenter::setShared(nullptr); }
    void present(const Alert&, QWidget*, std::function<void(int)> completion) override
    {
        ++asked;
        // Answers before present() returns, so whatever the caller does on the answer is finished
        // by the next line of the test.
        completion(answer);
    }
};

}  // namespace

TEST(EffectLibrary, FiltersSortsAndHidesUnusableCollections)
{
    EffectsFixture f;
    ASSERT_TRUE(f.library);
    // The number of built-in collections is read from the file, so the test holds when one is
    // added or dropped.
    const auto builtIns = f.sql("SELECT COUNT(*) FROM t_collection WHERE isBuiltIn = 1").toInt();
    ASSERT_GT(builtIns, 0);
    ASSERT_TRUE(f.named("Test Gain Delay")) << "the LV2 test plug-in";
    // Two collections cannot be used and must not be listed: one whose only effect is missing and
    // one with no effects at all. The other two differ in case and number to test the order.
    f.add("Broken", {"Quillon"}, true);
    f.add("Empty", {});
    f.add("reverb 10", {"Quillon"});
    f.add("Reverb 2", {"Quillon", "Sonavel"});
    QStringList names = f.names();
    EXPECT_FALSE(names.contains("Broken"));
    EXPECT_FALSE(names.contains("Empty"));
    // Names sort without regard to case and with digits read as numbers, so 2 comes before 10. A
    // plain text comparison would put "10" first, because '1' is less than '2'.
    EXPECT_LT(names.indexOf("Reverb 2"), names.indexOf("reverb 10"));

    using Kind = EffectLibraryFilter::Kind;
    f.named("reverb 10")->setFavorite(true);
    f.library->setFilter({Kind::Favorite, {}});
    EXPECT_EQ(f.names(), (QStringList{"reverb 10"}));
    f.library->setFilter({Kind::Used, {}});
    EXPECT_TRUE(f.names().isEmpty());
    // The filter is not set again here: the change of date alone has to bring the collection into
    // the list, and clearing the date is its undoing.
    f.named("Reverb 2")->setLastUsed(QDateTime::currentDateTimeUtc());
    EXPECT_EQ(f.names(), (QStringList{"Reverb 2"})) << "a use shows at once";
    f.named("Reverb 2")->setLastUsed({});
    // Collections put in by add() are not marked as custom, so nothing passes this filter.
    f.library->setFilter({Kind::Custom, {}});
    EXPECT_TRUE(f.names().isEmpty());
    f.library->setFilter({Kind::BuiltIn, {}});
    EXPECT_EQ(f.names().size(), builtIns);
    f.library->setFilter({Kind::ThirdParty, {}});
    names = f.names();
    EXPECT_TRUE(names.contains("Test Gain Delay"));
    EXPECT_TRUE(names.contains("reverb 10"));
    // "Reverb 2" has a Quillon effect first and a Sonavel one second. The one Sonavel effect is
    // enough to keep the whole collection out.
    EXPECT_FALSE(names.contains("Reverb 2")) << "a Sonavel effect";
    EXPECT_FALSE(names.contains("Crossfeed")) << "built in";
    f.library->setFilter({Kind::NonVendor, {}});
    names = f.names();
    EXPECT_TRUE(names.contains("Test Gain Delay"));
    EXPECT_TRUE(names.contains("reverb 10"));
    EXPECT_FALSE(names.contains("Reverb 2"));
    EXPECT_FALSE(names.contains("Crossfeed"));
    // "Broken" is by Quillon as well but stays out: a filter does not bring back a collection
    // whose effects are missing.
    f.library->setFilter({Kind::Manufacturer, "Quillon"});
    EXPECT_EQ(f.names(), (QStringList{"Reverb 2", "reverb 10"}));
    EXPECT_LE(f.library->filterPopup()->width(), EffectLibrary::filterPopupMaximumWidth);

    // A new category gets its item; once emptied, its filter falls back to all.
    const EffectLibraryFilter reverb{Kind::Category, "reverb"};
    EXPECT_FALSE(f.library->filters().contains(reverb));
    f.named("reverb 10")->setCategory("reverb");
    // The item has to be there as soon as the category is set, since the next line chooses it.
    ASSERT_TRUE(f.library->filters().contains(reverb));
    f.library->setFilter(reverb);
    EXPECT_EQ(f.names(), (QStringList{"reverb 10"}));
    f.named("reverb 10")->setCategory({});
    EXPECT_FALSE(f.library->filters().contains(reverb));
    // A default-constructed filter is the one for all collections, so this and the popup's text
    // must agree after the chosen category has vanished.
    EXPECT_EQ(f.library->filter(), EffectLibraryFilter{});
    EXPECT_EQ(f.library->filterPopup()->currentText(), QBLLocalizedString("EffectLibrary_filter_all"));

    // Manufacturer groups: a header per run of the first manufacturer,
    // kept while the same collection opens the run.
    f.library->setSortKey("manufacturer");
    names = f.names();
    const auto header = [&](const QString& maker) { return names.indexOf("# " + maker); };
    ASSERT_GE(header("Quillon"), 0);
    // "Reverb 2" has two makers but appears once, under its first. Within the run the order is
    // again by name.
    EXPECT_EQ(names.mid(header("Quillon"), 3), (QStringList{"# Quillon", "Reverb 2", "reverb 10"}));
    EXPECT_EQ(names.count("# Sonavel"), 1);
    const auto& rows = f.library->displayedRows();
    // A copy of the shared pointer, so the header can be compared with the one in the list that
    // the search produces.
    const LibraryItemPtr quillon = rows[header("Quillon")];
    EXPECT_TRUE(f.library->isGroupRow(*f.library->table(), int(header("Quillon"))));
    // The text is found inside a word. "Reverb 2" still opens the Quillon run, so its header must
    // be the same object as before, now in row 0.
    f.library->searchField()->setText("verb");
    EXPECT_EQ(f.names(), (QStringList{"# Quillon", "Reverb 2", "reverb 10"}));
    EXPECT_EQ(f.library->displayedRows().first(), quillon);
    f.library->searchField()->clear();

    // Last used: most recent first, never used last.
    f.library->setSortKey("lastUsed");
    // The two dates lie a minute apart, so the order does not depend on how finely the clock
    // counts. They are set after the sort key, so each change also has to move its row.
    f.named("reverb 10")->setLastUsed(QDateTime::currentDateTimeUtc().addSecs(-60));
    f.named("Crossfeed")->setLastUsed(QDateTime::currentDateTimeUtc());
    EXPECT_EQ(f.names().mid(0, 2), (QStringList{"Crossfeed", "reverb 10"}));
}

TEST(EffectLibrary, DragsMarkUseAndDropsMakeCollections)
{
    EffectsFixture f;
    ASSERT_TRUE(f.library);
    AnsweringPresenter presenter;
    const auto dynamics = f.named("Dynamics Processor");
    const auto limiter = f.named("Peak Limiter");
    ASSERT_TRUE(dynamics && limiter);
    const auto rowOf = [&](const EffectsCollectionPtr& collection) {
        const auto& rows = f.library->displayedRows();
        for (int i = 0; i < int(rows.size()); ++i)
            if (rows[i]->collection == collection)
                return IndexSet::Index(i);
        // A collection that is not displayed gives -1 converted to an index; the check on the
        // dropped collection's row compares with the same value.
        return IndexSet::Index(-1);
    };

    // A drag writes each effect's settings and marks the collections used.
    auto board = Pasteboard::withUniqueName();
    ASSERT_TRUE(f.library->writeRows(IndexSet{rowOf(dynamics), rowOf(limiter)}, *board));
    // The date is checked in the file and, below, in the object, as the drag has to update both.
    EXPECT_FALSE(f.sql(QStringLiteral("SELECT lastUsed FROM t_collection WHERE collectionID = %1")
                           .arg(dynamics->collectionID()))
                     .isEmpty());
    EXPECT_TRUE(dynamics->lastUsed().isValid());
    // Each of the two collections holds one effect, which makes two items. A third item, at index
    // 2, carries the channel configurations, one for each effect.
    ASSERT_EQ(board->itemCount(), 3);
    const auto configurations = PropertyList::read(
        board->dataForType(2, "com.kestrelle.sonavel.effects.channelConfigurations")).toMap();
    EXPECT_EQ(configurations.value("channelConfigurations").toList().size(), 2);
    auto effects = board->readObjects<Effect>();
    board->releaseGlobally();
    ASSERT_EQ(effects.size(), 2u);
    const QVariantMap stored = dynamics->effects().first()->settings();
    // Only the keys that say which processor it is are compared, not the whole of the settings.
    for (const char* key : {"class", "componentSubType", "componentManufacturer"})
        EXPECT_EQ(effects[0]->settings().value(key), stored.value(key)) << key;

    // Effects dragged from a layer drop in as one custom collection.
    auto layer = Layer::layer();
    f.workspace->insertLayers({layer}, IndexSet(0));
    // The names are changed before the effects are written, because the new collection takes its
    // name from them, joined with a plus sign.
    effects[0]->setName("Compressor");
    effects[1]->setName("Limiter");
    layer->insertEffects({effects[0], effects[1]}, IndexSet{0, 1});
    ASSERT_TRUE(Pasteboard::drag()->writeObjects(std::vector<std::shared_ptr<Effect>>{effects[0], effects[1]}));
    // Refers to the drag pasteboard and not to a copy of its content. The same DropInfo therefore
    // serves for the later drops, after other things have been written there.
    DropInfo info{Pasteboard::drag(), nullptr, DragOperation::Every, {}};
    EXPECT_EQ(f.library->validateDrop(info), DragOperation::Copy);
    ASSERT_TRUE(f.library->acceptDrop(info));
    const auto made = f.named("Compressor+Limiter");
    ASSERT_TRUE(made);
    const IndexSet::Index row = rowOf(made);
    ASSERT_NE(row, IndexSet::Index(-1));
    // The drop also selects the new row.
    EXPECT_EQ(f.library->table()->selectedRowIndexes(), IndexSet(row));
    // Each effect of a collection has its own row in t_setting, so two effects give 2.
    EXPECT_EQ(f.sql(QStringLiteral("SELECT COUNT(*) FROM t_setting WHERE collectionID = %1").arg(made->collectionID())),
              "2");
    EXPECT_EQ(f.sql("SELECT isCustom FROM t_collection WHERE name = 'Compressor+Limiter'"), "1");

    // Our own rows are refused; an effect without a processor adds no row.
    ASSERT_TRUE(f.library->writeRows(IndexSet(row), *Pasteboard::drag()));
    EXPECT_EQ(f.library->validateDrop(info), DragOperation::None);
    // This effect was never given settings, so there is nothing to make a processor from.
    auto bare = Effect::effect();
    bare->setName("Bare");
    layer->insertEffects({bare}, IndexSet(2));
    ASSERT_TRUE(Pasteboard::drag()->writeObjects(std::vector<std::shared_ptr<Effect>>{bare}));
    // Both row counts go into one string, such as "12/15". Comparing it afterwards shows that the
    // failed drop left neither a collection nor a setting behind.
    const QString before = f.sql("SELECT COUNT(*) FROM t_collection") + "/" + f.sql("SELECT COUNT(*) FROM t_setting");
    int alerts = 0;
    QBLError::setAlertHook([&alerts](const QBLError&) { ++alerts; });
    // The drop still counts as accepted; the failure is reported by the single alert and not by
    // the return value.
    EXPECT_TRUE(f.library->acceptDrop(info));
    // Taken away at once, because the hook refers to the local counter.
    QBLError::setAlertHook({});
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(f.sql("SELECT COUNT(*) FROM t_collection") + "/" + f.sql("SELECT COUNT(*) FROM t_setting"), before);
    EXPECT_FALSE(f.named("Bare"));
    // The drag pasteboard is shared, so it is emptied to keep these effects from turning up in
    // another test.
    Pasteboard::drag()->clearContents();
}

TEST(EffectLibrary, RenameInPlaceAndDelete)
{
    EffectsFixture f;
    ASSERT_TRUE(f.library);
    AnsweringPresenter presenter;
    auto layer = Layer::layer();
    f.workspace->insertLayers({layer}, IndexSet(0));
    auto effect = Effect::effect();
    // The settings of a built-in effect give this one a processor. Without them the database would
    // refuse to make a collection from it.
    ASSERT_TRUE(effect->setSettings(f.named("Crossfeed")->effects().first()->settings()));
    effect->setName("Mine");
    ASSERT_TRUE(f.database->addCustomEffectsCollectionFromEffects({effect}));
    const auto mine = f.named("Mine");
    ASSERT_TRUE(mine);
    RowTableView* table = f.library->table();
    // Looked up anew at each use, since a rename can move the row.
    const auto rowOf = [&](const QString& name) { return int(f.names().indexOf(name)); };

    // An emptied name restores the old one; a new one is stored.
    auto* cell = dynamic_cast<LibraryRow*>(table->viewAtRow(rowOf("Mine"), true));
    ASSERT_TRUE(cell);
    // The name can be edited because the collection is a custom one.
    EXPECT_FALSE(cell->textField()->isReadOnly());
    cell->textField()->setText("");
    // Stands for the end of an edit: the library takes the field's text from the row's view and
    // decides whether to keep it.
    f.library->titleChanged(table->viewAtRow(rowOf("Mine")));
    EXPECT_EQ(mine->name(), QStringLiteral("Mine"));
    EXPECT_EQ(cell->textField()->text(), QStringLiteral("Mine"));
    cell->textField()->setText("Yours");
    // The collection is still called "Mine" here. Only the field's text has changed, so the row
    // has to be looked up by the old name.
    f.library->titleChanged(table->viewAtRow(rowOf("Mine")));
    EXPECT_EQ(mine->name(), QStringLiteral("Yours"));
    EXPECT_EQ(f.sql(QStringLiteral("SELECT name FROM t_collection WHERE collectionID = %1").arg(mine->collectionID())),
              "Yours");
    // The renamed row may have a new place in the sorted list, and the selection must be there.
    EXPECT_EQ(table->selectedRowIndexes(), IndexSet(IndexSet::Index(rowOf("Yours"))));

    // Delete: nothing asked without a selection or with a built-in in it.
    table->deselectAll();
    EXPECT_FALSE(f.library->validateAction("delete:", {}).enabled);
    // The action is performed although it is disabled, to show that it checks for itself and does
    // not rely on the menu.
    f.library->performAction("delete:", {});
    // One built-in collection in the selection blocks the deletion of the custom one too; the
    // library does not delete just the part it could.
    table->selectRowIndexes(IndexSet{IndexSet::Index(rowOf("Crossfeed")), IndexSet::Index(rowOf("Yours"))}, false);
    EXPECT_FALSE(f.library->validateAction("delete:", {}).enabled);
    f.library->performAction("delete:", {});
    EXPECT_EQ(presenter.asked, 0);
    table->selectRowIndexes(IndexSet(IndexSet::Index(rowOf("Yours"))), false);
    EXPECT_TRUE(f.library->validateAction("delete:", {}).enabled);
    // The second button declines: the question has been asked once, and the collection is still
    // there.
    presenter.answer = NSAlertSecondButtonReturn;
    f.library->performAction("delete:", {});
    EXPECT_EQ(presenter.asked, 1);
    EXPECT_TRUE(f.named("Yours"));
    presenter.answer = NSAlertFirstButtonReturn;
    f.library->performAction("delete:", {});
    EXPECT_FALSE(f.named("Yours"));
    EXPECT_FALSE(f.names().contains("Yours"));
    // `mine` keeps the deleted collection's object alive, so its ID can still be used to show that
    // its settings went with it.
    EXPECT_EQ(f.sql(QStringLiteral("SELECT COUNT(*) FROM t_setting WHERE collectionID = %1").arg(mine->collectionID())),
              "0");
    EXPECT_EQ(f.sql("SELECT COUNT(*) FROM t_collection WHERE name = 'Yours'"), "0");
}

// ---- rows

TEST(LibraryRows, GroupRowDrawsItsBandAndText)
{
    // Runs with light text on a dark base and with dark text on a light one. The palette is set by
    // hand, so the result does not depend on the system's appearance.
    for (const bool dark : {false, true}) {
        LibraryGroupRow row;
        QPalette palette = row.palette();
        if (dark) {
            palette.setColor(QPalette::Base, QColor(30, 30, 30));
            palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
        } else {
            palette.setColor(QPalette::Base, Qt::white);
            palette.setColor(QPalette::WindowText, Qt::black);
        }
        row.setPalette(palette);
        row.resize(200, 19);
        // Broad letters with thick stems give pixels that the text covers fully. Thin strokes
        // would be mixed with the band by smoothing and not reach the text colour.
        row.setText("MMMM");
        const QImage image = row.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Allows a difference of 2 in each channel for rounding while drawing: 230 matches 228 but
        // not 227.
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2
                   && std::abs(a.blue() - b.blue()) <= 2;
        };
        const QColor band = LibraryGroupRow::backgroundColor(palette);
        EXPECT_NE(band, palette.color(QPalette::Base)) << "a band a shade off the list";
        // A point near the right end and the top edge, away from the text, so it shows only the
        // band.
        EXPECT_TRUE(near(image.pixelColor(190, 2), band)) << dark;
        // The text's strongest pixel is the text colour.
        QColor strongest = band;
        int contrast = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < 60; ++x) {
                const QColor c = image.pixelColor(x, y);
                // The distance in lightness is taken without its sign, so the same search finds
                // light text on a dark band and dark text on a light one. It starts from the band
                // itself with a contrast of 0.
                const int d = std::abs(c.lightness() - band.lightness());
                if (d > contrast) {
                    contrast = d;
                    strongest = c;
                }
            }
        EXPECT_TRUE(near(strongest, palette.color(QPalette::WindowText)))
            << dark << " " << strongest.name().toStdString();
    }
}

namespace {

// Where `widget` can be seen in `window`: its own rectangle, or, inside a
// scroll area, the scroll area's view when its scrolling reaches all of the
// widget; empty when it does not.
QRect reachableRect(QWidget* widget, QWidget* window)
{
    // Climbs towards the window and stops at the nearest scroll area whose page holds the widget.
    // `window` must be an ancestor of the widget, or its position could not be mapped.
    for (QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(up);
        // A scroll area's own scroll bars and viewport lie inside the area but not inside its
        // page. For them the climb goes on, and they are judged by their own rectangle.
        if (!area || !area->widget() || !area->widget()->isAncestorOf(widget))
            continue;
        // The position is taken within the page, so it does not depend on how far the area is
        // scrolled at the moment.
        const QRect inPage(widget->mapTo(area->widget(), QPoint(0, 0)), widget->size());
        const QSize viewport = area->viewport()->size();
        // The part of the page that scrolling can reach is the viewport plus the furthest scroll
        // in each direction. With a viewport 300 high and a maximum of 200, rows 0 to 499 can be
        // reached; a widget at 480 that is 40 high ends too low and gives an empty rectangle.
        const QRect scrollable(QPoint(0, 0), viewport + QSize(area->horizontalScrollBar()->maximum(),
                                                              area->verticalScrollBar()->maximum()));
        if (!scrollable.contains(inPage))
            return {};
        // The widget itself may be scrolled out of view, so the viewport's rectangle stands for
        // it; the caller then checks that this lies inside the window.
        return QRect(area->viewport()->mapTo(window, QPoint(0, 0)), viewport);
    }
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

}  // namespace

// Every built-in effect dragged from the library onto a layer opens, by its
// row's button, an editor window that shows all of the editor: each control
// lies inside the window or can be scrolled into it, at scale 1 and
// (test_panes_2x) at scale 2. Each of them lays out its controls, so every
// window can be resized and maximised.
TEST(EffectEditors, EveryBuiltInEffectsEditorOpensWhole)
{
    EffectsFixture f;
    ASSERT_TRUE(f.library);
    auto* layers = dynamic_cast<LayersPane*>(f.window->sourcesArea()->layersPane());
    ASSERT_TRUE(layers);
    auto layer = Layer::layer();
    QList<std::shared_ptr<Channel>> channels{Channel::channel(), Channel::channel()};
    layer->insertChannels(channels, IndexSet{0, 1});
    f.workspace->insertLayers({layer}, IndexSet(0));
    int opened = 0;
    int resizable = 0;
    const auto& rows = f.library->displayedRows();
    for (int row = 0; row < int(rows.size()); ++row) {
        const auto collection = rows[row]->collection;
        // Headers have no collection. Collections with more than one effect are passed over, since
        // each pass looks at the editor of one effect.
        if (!collection || collection->effects().size() != 1)
            continue;
        const QString maker = collection->effects().first()->manufacturer();
        // Keeps the built-in collections and Sonavel's own; an effect that is neither, such as the
        // LV2 test plug-in, is left out.
        if (!collection->isBuiltIn() && maker != "Sonavel")
            continue;
        SCOPED_TRACE(collection->name().toStdString());
        ASSERT_TRUE(f.library->writeRows(IndexSet(IndexSet::Index(row)), *Pasteboard::drag()));
        DropInfo info{Pasteboard::drag(), nullptr, DragOperation::Every, {}};
        // The effect is dropped on the layer as a whole, with -1 in place of a position among its
        // rows. It is added at the end, which is why the effect is then read with last().
        ASSERT_NE(layers->validateDrop(*layers->table(), info, layer.get(), -1), DragOperation::None);
        ASSERT_TRUE(layers->acceptDrop(*layers->table(), info, layer.get(), -1));
        const auto effect = layer->effects().last();
        // Lets the layers table take in the new effect before its row is looked up.
        QCoreApplication::processEvents();
        const int at = layers->table()->rowForItem(effect.get());
        ASSERT_GE(at, 0);
        // The effect's cell may lie inside the row's view or be that view itself, so both are
        // tried.
        QWidget* view = layers->table()->viewAtRow(at, true);
        auto* cell = view ? view->findChild<LayersTableEffectCellView*>() : nullptr;
        if (!cell)
            cell = dynamic_cast<LayersTableEffectCellView*>(view);
        ASSERT_TRUE(cell);
        cell->popoverButton()->click();
        // The panel is found through the effect, after the click has opened it.
        const auto panel = LayersPane::editorPanel(*effect);
        ASSERT_TRUE(panel);
        QWidget* window = panel->window();
        ASSERT_TRUE(window->isVisible());
        QCoreApplication::processEvents();
        const QRect inside = window->rect();
        const auto content = panel->contentViewController();
        ASSERT_TRUE(content);
        // findChildren() does not return the view it starts from, so the view is put in front by
        // hand.
        QList<QWidget*> shown = content->view()->findChildren<QWidget*>();
        shown.prepend(content->view());
        for (QWidget* widget : shown) {
            // Hidden widgets take no room, and a widget that is a window of its own need not lie
            // inside this one.
            if (!widget->isVisibleTo(window) || widget->isWindow())
                continue;
            const QRect rect = reachableRect(widget, window);
            EXPECT_TRUE(!rect.isEmpty() && inside.contains(rect)) << widget->metaObject()->className() << " "
                                               << widget->objectName().toStdString() << " at " << rect.x() << ","
                                               << rect.y() << " " << rect.width() << "x" << rect.height()
                                               << " in a window of " << inside.width() << "x" << inside.height();
        }
        // An editor that lays out its controls opens in a window that can
        // grow, be maximised, and be made smaller only down to what the
        // controls need; its view and controls follow the window.
        QWidget* editorView = content->view();
        // A view whose smallest and largest sizes are equal is fixed, even if it has a layout.
        // Only a view that can change size should get a resizable panel and a maximise button.
        const bool laysOut = editorView->layout() && editorView->minimumSize() != editorView->maximumSize();
        EXPECT_EQ(panel->isResizable(), laysOut);
        EXPECT_EQ(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint), laysOut);
        if (panel->isResizable()) {
            ++resizable;
            EXPECT_GE(window->minimumWidth(), editorView->minimumSizeHint().width());
            EXPECT_GE(window->minimumHeight(), editorView->minimumSizeHint().height());
            const auto controls = [&] {
                // The rectangle around all visible controls, in window coordinates. If it is the
                // same after a resize, the layout has not followed the window.
                QRect united;
                for (QWidget* widget : editorView->findChildren<QWidget*>())
                    if (widget->isVisibleTo(window) && !widget->isWindow())
                        united |= QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
                return united;
            };
            const auto reachable = [&] {
                // The same test as in the loop above, but as a yes or no, so that waitUntil() can
                // repeat it until the layout has settled.
                for (QWidget* widget : editorView->findChildren<QWidget*>())
                    if (widget->isVisibleTo(window) && !widget->isWindow()) {
                        const QRect rect = reachableRect(widget, window);
                        if (rect.isEmpty() || !window->rect().contains(rect))
                            return false;
                    }
                return true;
            };
            const QSize before = window->size();
            const QRect laidOut = controls();
            // Grows a window of 400 by 300 to 560 by 420, but no further than its largest size.
            // The next check stops the test if that leaves no room to grow, as the comparisons
            // after it would mean nothing.
            const QSize wider = (before + QSize(160, 120)).boundedTo(window->maximumSize());
            ASSERT_NE(wider, before) << "a window that cannot grow";
            window->resize(wider);
            // A resize may take effect only as events are handled, so it is waited for and not
            // read straight away.
            EXPECT_TRUE(waitUntil([&] { return window->size() == wider && editorView->size() != laidOut.size(); }));
            EXPECT_EQ(window->size(), wider);
            EXPECT_TRUE(editorView->width() > before.width() - 1 || editorView->height() > before.height() - 1);
            EXPECT_NE(controls(), laidOut) << "the controls stay where the smaller window put them";
            EXPECT_TRUE(waitUntil(reachable));
            // Maximised, the window takes the screen.
            const QRect screen = window->screen()->availableGeometry();
            // Only the maximised flag is added and the other window states stay as they are. The
            // frame is part of the size compared, since the screen's available area has to hold
            // the title bar too.
            window->setWindowState(window->windowState() | Qt::WindowMaximized);
            EXPECT_TRUE(waitUntil([&] { return window->frameGeometry().size() == screen.size(); }))
                << window->width() << "x" << window->height() << " on " << screen.width() << "x" << screen.height();
            EXPECT_TRUE(waitUntil(reachable));
            // Made as small as it goes, nothing is cut either.
            window->setWindowState(window->windowState() & ~Qt::WindowMaximized);
            // Done after the maximised state is taken off, so that the window has a size of its
            // own to change.
            window->resize(window->minimumSize());
            EXPECT_TRUE(waitUntil([&] { return window->size() == window->minimumSize(); }));
            EXPECT_TRUE(waitUntil(reachable)) << window->width() << "x" << window->height();
        }
        // Closes this editor before the next one opens, so each is measured with its own window.
        effect->closeEditor();
        ++opened;
    }
    Pasteboard::drag()->clearContents();
    // The seven utilities and the three built-in units.
    EXPECT_GE(opened, 10);
    // Each editor opened has to be resizable, so one with a fixed size fails here even if all its
    // controls can be seen.
    EXPECT_EQ(resizable, opened);
}
