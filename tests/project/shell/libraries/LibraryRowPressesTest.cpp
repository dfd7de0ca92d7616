// Presses on the rows of the window's own libraries as a user makes them, in
// the middle of a row's name: a drag starts there and its drop lands on the
// layers pane or the waveform; a double-click there opens the row.

#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DragBridge.h"
#include "platform/ui/OutlineView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/PopoverButton.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/panes/AssetLibrary.h"
#include "project/panes/EffectLibrary.h"
#include "project/panes/LabelLibrary.h"
#include "project/panes/LayersPane.h"
#include "project/panes/LayersTableCells.h"
#include "project/panes/LibraryPane.h"
#include "project/panes/ShapeLibrary.h"
#include "project/processors/InvertPhaseAudioProcessor.h"
#include "project/shell/EffectsCollection.h"
#include "project/shell/libraries/LibraryCellViews.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/ContentArea.h"
#include "project/window/SourcesArea.h"
#include "tests/support/TestProcess.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

#include "LibraryRowsTestSupport.h"

namespace {

// The first row with a name field, made if need be; -1 when none.
int firstNamedRow(RowTableView& table)
{
    for (int row = 0; row < table.numberOfRows(); ++row)
        if (QWidget* view = table.viewAtRow(row, true); view && view->findChild<QLineEdit*>())
            return row;
    return -1;
}

QLineEdit* nameField(RowTableView& table, int row)
{
    QWidget* view = table.viewAtRow(row, true);
    return view ? view->findChild<QLineEdit*>() : nullptr;
}

// A press in the middle of the row's name moved past the drag distance:
// whether the library's drag wrote the drag pasteboard. (The offscreen
// platform ends a drag at once, so the drop is delivered by dropOn.)
bool dragFromName(RowTableView& table, int row)
{
    QLineEdit* name = nameField(table, row);
    if (!name)
        return false;
    const qint64 before = Pasteboard::drag()->clearContents();
    const QPoint middle = name->rect().center();
    QTest::mousePress(name, Qt::LeftButton, {}, middle);
    QTest::mouseMove(name, middle + QPoint(QApplication::startDragDistance() + 10, 4));
    QTest::mouseRelease(name, Qt::LeftButton, {}, middle + QPoint(QApplication::startDragDistance() + 10, 4));
    return Pasteboard::drag()->changeCount() != before && Pasteboard::drag()->itemCount() > 0;
}

// What the drag wrote, dropped on `target` at `point` as Qt delivers it.
bool dropOn(QWidget* target, QPoint point)
{
    std::unique_ptr<QMimeData> data(DragBridge::mimeDataForDragPasteboard());
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(point, actions, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(point, actions, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(point, actions, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

struct LibraryWindow {
    WindowController* window = nullptr;
    std::shared_ptr<Document> document;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();
    std::shared_ptr<Layer> layer;
    LibraryPane* libraries = nullptr;
    QList<std::shared_ptr<Layer>> layersBefore;

    LibraryWindow()
    {
        window = frontWindow();
        if (!window)
            return;
        window->resize(1100, 760);
        window->show();
        document = window->document();
        workspace = document->currentWorkspace();
        QString key;
        assets->addAssetData(QByteArray(int(sizeof(float)) * 8000 * 10, 0), 8000, &key);
        layersBefore = workspace->layers();
        workspace->undoManager()->disableUndoRegistration();
        layer = Layer::layer();
        layer->arrangement()->setAssetController(assets);
        // Stereo: the first effect of the libraries (the crossfeed) cannot
        // start on one channel, and its alert would outlive the test.
        layer->insertChannels({Channel::channel(), Channel::channel()}, IndexSet(IndexSet::Range{0, 2}));
        for (qsizetype channel = 0; channel < 2; ++channel) {
            auto edit = Edit::edit();
            edit->setAssetKey(key);
            edit->setLength(10);
            layer->objectInChannelsAtIndex(channel)->insertEdits({edit}, IndexSet(0));
        }
        workspace->insertLayers({layer}, IndexSet(IndexSet::Index(workspace->countOfLayers())));
        workspace->undoManager()->enableUndoRegistration();
        workspace->setCurrentLayer(layer);
        workspace->setWaveformDisplayLength(10);
        workspace->setWaveformDisplayLocation(0);
        workspace->setSelectionRange({1, 2});
        libraries = dynamic_cast<LibraryPane*>(window->sourcesArea()->libraryPane());
        QCoreApplication::processEvents();
    }
    ~LibraryWindow()
    {
        if (!layer)
            return;
        // The window is shared by the tests: it goes back as it was.
        workspace->undoManager()->disableUndoRegistration();
        for (qsizetype i = workspace->countOfLayers() - 1; i >= 0; --i)
            if (!layersBefore.contains(workspace->layers().at(i)))
                workspace->removeLayersAtIndexes(IndexSet(IndexSet::Index(i)));
        for (const auto& asset : std::as_const(added))
            if (const qsizetype index = document->indexOfObjectInAssets(asset.get()); index >= 0)
                document->removeAssetsAtIndexes(IndexSet(IndexSet::Index(index)));
        workspace->undoManager()->enableUndoRegistration();
        Pasteboard::drag()->clearContents();
        // An alert left open would take the shared window's input from the
        // tests after: it fails the test that opened it, and goes.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* alert = qobject_cast<QMessageBox*>(top); alert && alert->isVisible()) {
                ADD_FAILURE() << "an alert was left open: " << alert->text().toStdString();
                alert->done(QMessageBox::Cancel);
            }
    }
    RowTableView* show(const QString& identifier)
    {
        libraries->setCurrentLibraryIdentifier(identifier);
        QCoreApplication::processEvents();
        LibraryController* library = libraries->libraryForIdentifier(identifier);
        if (auto* assets = dynamic_cast<AssetLibrary*>(library))
            return assets->table();
        if (auto* effects = dynamic_cast<EffectLibrary*>(library))
            return effects->table();
        if (auto* shapes = dynamic_cast<ShapeLibrary*>(library))
            return shapes->table();
        if (auto* labels = dynamic_cast<LabelLibrary*>(library))
            return labels->table();
        return nullptr;
    }
    // The middle of the layer's row in the layers pane's outline viewport.
    std::pair<QWidget*, QPoint> layerRow()
    {
        auto* pane = dynamic_cast<LayersPane*>(window->sourcesArea()->layersPane());
        OutlineView* outline = pane ? pane->table() : nullptr;
        if (!outline)
            return {};
        const int row = outline->rowForItem(layer.get());
        return {outline->viewport(), outline->rectOfRow(row).center()};
    }
    std::shared_ptr<Asset> addAsset(const QString& name)
    {
        auto asset = Asset::asset();
        asset->setName(name);
        auto channel = Channel::channel();
        auto edit = Edit::edit();
        QString key;
        assets->addAssetData(QByteArray(int(sizeof(float)) * 8000, 0), 8000, &key);
        edit->setAssetKey(key);
        edit->setLength(1);
        channel->insertEdits({edit}, IndexSet(0));
        asset->insertChannels({channel}, IndexSet(0));
        document->insertAssets({asset}, IndexSet(IndexSet::Index(document->countOfAssets())));
        added.append(asset);
        return asset;
    }
    QList<std::shared_ptr<Asset>> added;
    std::pair<QWidget*, QPoint> waveformAt(double seconds)
    {
        auto* bar = dynamic_cast<WaveformBar*>(window->contentArea()->barForClassName(QStringLiteral("WaveformBar")));
        WaveformWaveformView* view = bar ? bar->waveformView() : nullptr;
        if (!view)
            return {};
        const QPointF point(15 + bar->positionForLocation(seconds), view->height() / 2.0);
        return {view, view->widgetPointFromLayer(point).toPoint()};
    }
};

}  // namespace

TEST(LibraryRowPresses, ADragFromTheMiddleOfANameDrops)
{
    LibraryWindow w;
    ASSERT_TRUE(w.libraries);
    enum class Target { LayerRow, Waveform };
    struct Case {
        const char* library;
        Target target;
        std::function<qsizetype()> count;
    };
    const Case cases[] = {
        {"effect", Target::LayerRow, [&] { return w.layer->countOfEffects(); }},
        {"shape", Target::LayerRow, [&] { return w.layer->countOfEffects(); }},
        {"shape", Target::Waveform, [&] { return w.layer->countOfEffects(); }},
        {"label", Target::Waveform, [&] { return w.layer->countOfLabels(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.library) + " target " + std::to_string(int(c.target)));
        RowTableView* table = w.show(QString::fromLatin1(c.library));
        ASSERT_TRUE(table);
        const int row = firstNamedRow(*table);
        ASSERT_GE(row, 0);
        ASSERT_TRUE(dragFromName(*table, row)) << "the press on the name starts the row's drag";
        const auto [target, point] = c.target == Target::Waveform ? w.waveformAt(5) : w.layerRow();
        ASSERT_TRUE(target);
        const qsizetype before = c.count();
        EXPECT_TRUE(dropOn(target, point));
        EXPECT_EQ(c.count(), before + 1);
    }
}

// A press that brings the window back (from another window or program)
// arrives before the window is active: Qt makes the field the window's focus
// widget then, and the activation focuses it. Such a press drags the row,
// as in an active window; a name being edited when the window was left
// goes on being edited.
TEST(LibraryRowPresses, APressThatActivatesTheWindowDragsTheRow)
{
    LibraryWindow w;
    ASSERT_TRUE(w.libraries);
    // Its rate comes from the document's audio, so it can be dragged.
    w.addAsset(QStringLiteral("Take"))->arrangement()->setAssetController(w.assets);
    RowTableView* table = w.show(QStringLiteral("asset"));
    ASSERT_TRUE(table);
    const int row = firstNamedRow(*table);
    ASSERT_GE(row, 0);
    QLineEdit* name = nameField(*table, row);
    QWidget* window = w.window->window();
    QWidget other;
    other.resize(200, 100);
    other.show();
    const auto activate = [](QWidget* target) {
        target->activateWindow();
        return QTest::qWaitForWindowActive(target);
    };
    const QPoint middle = name->rect().center();
    const QPoint away = middle + QPoint(QApplication::startDragDistance() + 10, 4);

    ASSERT_TRUE(activate(&other));
    const qint64 before = Pasteboard::drag()->clearContents();
    QTest::mousePress(name, Qt::LeftButton, {}, middle);
    ASSERT_TRUE(activate(window));
    QTest::mouseMove(name, away);
    QTest::mouseRelease(name, Qt::LeftButton, {}, away);
    EXPECT_NE(Pasteboard::drag()->changeCount(), before) << "the press dragged the row";
    EXPECT_FALSE(name->hasFocus()) << "and left its name unedited";

    // Edit the name (a click on a selected row's name), leave the window,
    // and come back by a press on the name.
    table->selectRowIndexes(IndexSet(row), false);
    QTest::mouseClick(name, Qt::LeftButton, {}, middle);
    QTRY_VERIFY(name->hasFocus());
    ASSERT_TRUE(activate(&other));
    QTest::mousePress(name, Qt::LeftButton, {}, middle);
    ASSERT_TRUE(activate(window));
    QTest::mouseRelease(name, Qt::LeftButton, {}, middle);
    EXPECT_TRUE(name->hasFocus()) << "the edit goes on";
    table->setFocus();
}

TEST(LibraryRowPresses, ADoubleClickOnANameOpensTheRow)
{
    LibraryWindow w;
    ASSERT_TRUE(w.libraries);
    RowTableView* table = w.show(QStringLiteral("label"));
    ASSERT_TRUE(table);
    const int row = firstNamedRow(*table);
    ASSERT_GE(row, 0);
    QLineEdit* name = nameField(*table, row);
    QTest::mouseDClick(name, Qt::LeftButton, {}, name->rect().center());
    // QTest leaves the button down after a double click; later tests' moves would drag.
    QTest::mouseRelease(name, Qt::LeftButton, {}, name->rect().center());
    QCoreApplication::processEvents();
    EXPECT_EQ(w.layer->countOfLabels(), 1) << "the label library adds its label to the current layer";
    EXPECT_FALSE(name->hasFocus());
}

TEST(LibraryRowPresses, ARightClickOnANameIsTheRowsNotTheFields)
{
    LibraryWindow w;
    ASSERT_TRUE(w.libraries);
    w.addAsset(QStringLiteral("Take"));
    RowTableView* table = w.show(QStringLiteral("asset"));
    ASSERT_TRUE(table);
    const int row = firstNamedRow(*table);
    ASSERT_GE(row, 0);
    QLineEdit* name = nameField(*table, row);
    const QPoint at = name->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, name->mapToGlobal(at));
    QApplication::sendEvent(name, &event);
    QWidget* popup = QApplication::activePopupWidget();
    EXPECT_FALSE(popup) << "the asset rows have no menu of their own, and the field's Undo/Cut/Copy is not theirs";
    if (popup)
        popup->close();
}

// An effect dropped on a collapsed layer's row shows its row at once: the
// pane paints it in its place under the layer, with no other repaint.
TEST(LibraryRowPresses, AnEffectDroppedOnACollapsedLayerShowsAtOnce)
{
    LibraryWindow w;
    ASSERT_TRUE(w.libraries);
    auto* pane = dynamic_cast<LayersPane*>(w.window->sourcesArea()->layersPane());
    ASSERT_TRUE(pane);
    OutlineView* outline = pane->table();
    outline->collapseItem(w.layer.get());
    RowTableView* table = w.show(QStringLiteral("effect"));
    ASSERT_TRUE(table);
    QCoreApplication::processEvents();
    ASSERT_FALSE(outline->isItemExpanded(w.layer.get()));
    const int row = firstNamedRow(*table);
    ASSERT_GE(row, 0);
    ASSERT_TRUE(dragFromName(*table, row));
    const auto [target, point] = w.layerRow();
    ASSERT_TRUE(target);
    // What the pane paints from the drop on.
    struct PaintWatch : QObject {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } watch;
    QCoreApplication::processEvents();
    outline->viewport()->installEventFilter(&watch);
    const qsizetype before = w.layer->countOfEffects();
    ASSERT_TRUE(dropOn(target, point));
    ASSERT_EQ(w.layer->countOfEffects(), before + 1);
    const auto effect = w.layer->effects().last();
    QCoreApplication::processEvents();
    outline->viewport()->removeEventFilter(&watch);
    EXPECT_TRUE(outline->isItemExpanded(w.layer.get()));
    const int effectRow = outline->rowForItem(effect.get());
    ASSERT_GE(effectRow, 0) << "the effect has a row";
    EXPECT_EQ(effectRow, outline->rowForItem(w.layer.get()) + int(before) + 1);
    const QRect shown = outline->rectOfRow(effectRow);
    ASSERT_TRUE(outline->viewport()->rect().contains(shown));
    if (QWidget* view = outline->viewAtRow(effectRow, false); view && view->isVisible())
        EXPECT_EQ(view->geometry(), shown) << "its row's widget stands in its place";
    else
        EXPECT_TRUE((QRegion(shown) - watch.painted).isEmpty()) << "the pane painted the row";
}

// A double-click in the middle of a row's name, as the window system
// delivers it: press, release, press and double-click, release.
static void doubleClickThroughWindow(QWidget* widget, QPoint at)
{
    QWidget* top = widget->window();
    // Timestamps far from zero, as a window system's are.
    QTest::lastMouseTimestamp += 100000;
    QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, at));
    QCoreApplication::processEvents();
}

TEST(LibraryRowPresses, ADoubleClickInTheMiddleOfANameAsDeliveredOpensTheRow)
{
    LibraryWindow w;
    ASSERT_TRUE(w.libraries);
    RowTableView* table = w.show(QStringLiteral("label"));
    ASSERT_TRUE(table);
    table->deselectAll();
    const int row = firstNamedRow(*table);
    ASSERT_GE(row, 0);
    QLineEdit* name = nameField(*table, row);
    doubleClickThroughWindow(name, name->rect().center());
    EXPECT_EQ(w.layer->countOfLabels(), 1) << "the label library adds its label to the current layer";
    EXPECT_FALSE(name->hasFocus());
}

// An effect's editor window closed with Escape opens again with one click
// on the row's button, made as a user makes it: the pointer comes back from
// the editor window onto the button and clicks at once, before the button
// has faded in.
TEST(LibraryRowPresses, AnEditorClosedWithEscapeOpensAgainWithOneClick)
{
    LibraryWindow w;
    ASSERT_TRUE(w.libraries);
    // Fades take their time here; the window is the other tests' again after.
    const ScopedDurations running(false);
    struct Restore {
        ~Restore() { UserDefaults::standard().removeValue(QStringLiteral("openEffectsEditorInPopover")); }
    } restore;
    UserDefaults::standard().setValue(QStringLiteral("openEffectsEditorInPopover"), false);
    auto effect = Effect::effect();
    effect->setProcessor(QBLAudioProcessor::create<InvertPhaseAudioProcessor>());
    w.layer->insertEffects({effect}, IndexSet(0));
    QCoreApplication::processEvents();
    auto* pane = dynamic_cast<LayersPane*>(w.window->sourcesArea()->layersPane());
    ASSERT_TRUE(pane);
    OutlineView* outline = pane->table();
    outline->expandItem(w.layer.get());
    QCoreApplication::processEvents();
    QWidget* row = outline->viewAtRow(outline->rowForItem(effect.get()), true);
    ASSERT_TRUE(row);
    auto* cell = dynamic_cast<LayersTableCellView*>(row);
    if (!cell)
        cell = row->findChild<LayersTableCellView*>();
    ASSERT_TRUE(cell);
    QWidget* top = w.window->window();
    top->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(top));
    PopoverButton* button = cell->popoverButton();
    const QPoint onButton = button->mapTo(top, button->rect().center());
    // The pointer as the window system moves it: the cursor (which the rows
    // read) and the move, which Qt turns into leave and enter. Like a window
    // system's batch of events, moves and clicks return to the event loop
    // only when the test asks.
    const auto movePointer = [](QWidget* window, QPoint at) {
        QCursor::setPos(window->mapToGlobal(at));
        qt_handleMouseEvent(window->windowHandle(), at, window->mapToGlobal(at), Qt::NoButton, Qt::NoButton, QEvent::MouseMove,
                            {}, ++QTest::lastMouseTimestamp);
    };
    const auto click = [](QWidget* window, QPoint at) {
        const QPointF global = window->mapToGlobal(QPointF(at));
        QTest::lastMouseTimestamp += 1000;
        qt_handleMouseEvent(window->windowHandle(), at, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {},
                            ++QTest::lastMouseTimestamp);
        qt_handleMouseEvent(window->windowHandle(), at, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, {},
                            ++QTest::lastMouseTimestamp);
        QTest::lastMouseTimestamp += 1000;
    };
    const auto panelShown = [&] {
        const auto panel = LayersPane::editorPanel(*effect);
        return panel && panel->window()->isVisible();
    };

    // Opened from the button, with the pointer over the row for a while.
    movePointer(top, QPoint(onButton.x(), 2));
    movePointer(top, onButton);
    QTest::qWait(300);
    click(top, onButton);
    QCoreApplication::processEvents();
    ASSERT_TRUE(panelShown());
    QWidget* editorWindow = LayersPane::editorPanel(*effect)->window();

    // Into the editor window, Escape there, and straight back to the button.
    editorWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(editorWindow));
    movePointer(editorWindow, editorWindow->rect().center());
    QTest::qWait(300);
    QTest::keyClick(editorWindow->windowHandle(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    ASSERT_FALSE(panelShown()) << "Escape closes the editor window";
    movePointer(top, onButton);
    click(top, onButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(panelShown()) << "the first click opens it again";
    effect->closeEditor();
}

// A plug-in this host cannot run is in the effect library, greyed with its
// reason, and does not drag; a hostable one beside it drags onto a layer.
// The plug-ins are scanned once a run: the test runs itself again with a
// plug-in path of a bundle it writes and the test bundle.
// The editor's window is let go of on the event loop's next pass; a program
// ending before that pass freed it after the application's widgets and
// crashed on the way out.
TEST(LibraryRowPresses, AProgramEndingAsAnEditorClosesEndsCleanly)
{
    int code = -1;
    const QByteArray out = runToolForOutput(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=LibraryRowPresses.AnEditorClosedWithEscapeOpensAgainWithOneClick")}, &code, {},
        true);
    EXPECT_EQ(code, 0) << out.constData();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
}

TEST(LibraryRowPresses, APlugInThatCannotRunIsGreyedWithItsReasonAndDoesNotDrag)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString bundle = folder.filePath(QStringLiteral("stand-in.lv2"));
    ASSERT_TRUE(QDir().mkpath(bundle));
    QFile manifest(bundle + QStringLiteral("/manifest.ttl"));
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    manifest.write(QStringLiteral(R"(@prefix doap: <http://usefulinc.com/ns/doap#> .
@prefix foaf: <http://xmlns.com/foaf/0.1/> .
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
<urn:sonavel:stand-in>
    a lv2:Plugin ;
    lv2:binary <%1> ;
    doap:name "Stand-in Needs Feature" ;
    doap:maintainer [ foaf:name "Sonavel Tests" ] ;
    lv2:requiredFeature <urn:sonavel:stand-in-feature> ;
    lv2:port [ a lv2:AudioPort , lv2:InputPort ; lv2:index 0 ; lv2:symbol "in" ; lv2:name "In" ] ,
             [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 1 ; lv2:symbol "out" ; lv2:name "Out" ] .
)")
                       .arg(QUrl::fromLocalFile(SONAVEL_TEST_LV2_DIR "/sonavel-test.lv2/sonavel_test_lv2.so").toString())
                       .toUtf8());
    manifest.close();
    int code = -1;
    const QByteArray out = runToolForOutput(
        QStringLiteral("/usr/bin/env"),
        {QStringLiteral("SONAVEL_TEST_LV2_PATH=%1:%2").arg(folder.path(), QStringLiteral(SONAVEL_TEST_LV2_DIR)),
         QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=LibraryRowPressesChild.*")},
        &code, {}, true);
    EXPECT_EQ(code, 0) << out.constData();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
}

// Runs only in the child the test above starts.
TEST(LibraryRowPressesChild, UnusablePlugIn)
{
    if (qEnvironmentVariableIsEmpty("SONAVEL_TEST_LV2_PATH"))
        GTEST_SKIP();
    LibraryWindow w;
    ASSERT_TRUE(w.libraries);
    RowTableView* table = w.show(QStringLiteral("effect"));
    ASSERT_TRUE(table);
    auto* library = dynamic_cast<EffectLibrary*>(w.libraries->libraryForIdentifier(QStringLiteral("effect")));
    ASSERT_TRUE(library);
    const auto rowNamed = [&](const QString& name) {
        library->searchField()->setText(name);
        QCoreApplication::processEvents();
        const auto& rows = library->displayedRows();
        for (int i = 0; i < int(rows.size()); ++i)
            if (rows[i]->collection && rows[i]->collection->name() == name)
                return i;
        return -1;
    };
    // The scan runs in the background once the window is shown.
    ASSERT_TRUE(waitUntil([&] { return rowNamed(QStringLiteral("Stand-in Needs Feature")) >= 0; }));
    const int row = rowNamed(QStringLiteral("Stand-in Needs Feature"));
    auto* cell = dynamic_cast<EffectLibraryCellView*>(table->viewAtRow(row, true));
    ASSERT_TRUE(cell);
    const QString reason = QStringLiteral(
        "cannot be used: it requires the feature urn:sonavel:stand-in-feature, which this host does not offer");
    EXPECT_FALSE(cell->reasonText()->isHidden());
    EXPECT_EQ(cell->reasonText()->toolTip(), reason);
    // After the name, as much as fits.
    const QString shown = cell->reasonText()->text();
    EXPECT_TRUE(shown == reason || (shown.endsWith(QChar(0x2026)) && reason.startsWith(shown.chopped(1).trimmed())))
        << shown.toStdString();
    EXPECT_EQ(cell->toolTip(), QStringLiteral("Stand-in Needs Feature ") + reason);
    EXPECT_GT(cell->reasonText()->geometry().left(), cell->textField()->geometry().right()) << "after the name";
    EXPECT_LT(cell->textField()->palette().color(QPalette::Text).alphaF(), 0.6) << "greyed";
    EXPECT_FALSE(cell->popoverButton()->isEnabled());

    const auto [target, point] = w.layerRow();
    ASSERT_TRUE(target);
    const qsizetype before = w.layer->countOfEffects();
    EXPECT_FALSE(dragFromName(*table, row));
    EXPECT_FALSE(dropOn(target, point));
    EXPECT_EQ(w.layer->countOfEffects(), before);

    // A hostable plug-in of the same path: black, and added by its drag.
    const int hostable = rowNamed(QStringLiteral("Test Delay"));
    ASSERT_GE(hostable, 0);
    auto* plain = dynamic_cast<EffectLibraryCellView*>(table->viewAtRow(hostable, true));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->reasonText()->isHidden());
    EXPECT_EQ(plain->textField()->palette().color(QPalette::Text).alphaF(), 1.0);
    ASSERT_TRUE(dragFromName(*table, hostable));
    ASSERT_TRUE(dropOn(target, point));
    ASSERT_EQ(w.layer->countOfEffects(), before + 1);
    EXPECT_EQ(w.layer->effects().last()->processor()->settings().value("name").toString(), "Test Delay");
    library->searchField()->clear();
}
