// The running program's document window used as a user does: a selection
// handle's double-click, the labels pane's context menu and in-place rename,
// and the layers pane after a workspace switch, all through real mouse and
// key events on the window's own views.

#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLTimeFormatter.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/jobs/Analysis.h"
#include "project/panes/LabelsPane.h"
#include "project/panes/LayersPane.h"
#include "project/popovers/SelectionRangePopoverContent.h"
#include "project/waveform/WaveformBar.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/ContentArea.h"
#include "project/window/DetailsArea.h"
#include "project/window/SourcesArea.h"
#include "project/window/WorkspacesArea.h"
#include "project/window/WindowController.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/UndoManager.h"
#include "platform/ui/Popover.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "../interface/ShellTestSupport.h"

namespace {

// An untitled document of the running program with one mono layer of ten
// seconds, shown 0-10 s; closed at the end.
struct OpenDocument {
    std::shared_ptr<Document> document;
    WindowController* window = nullptr;
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();
    std::shared_ptr<Layer> layer;

    OpenDocument()
    {
        launchOnce();
        document = std::dynamic_pointer_cast<Document>(QBLApplication::instance()->delegate()->openUntitledDocument());
        if (!document)
            return;
        window = dynamic_cast<WindowController*>(document->windowControllers().first().get());
        layer = addLayer(*document->currentWorkspace(), QStringLiteral("Voice"));
        workspace()->setWaveformDisplayLength(10);
        workspace()->setWaveformDisplayLocation(0);
        window->activateWindow();
        processEventsFor(0);
    }
    ~OpenDocument()
    {
        if (document)
            document->close();
        processEventsFor(0);
    }
    std::shared_ptr<Workspace> workspace() const { return document->currentWorkspace(); }
    std::shared_ptr<Layer> addLayer(Workspace& into, const QString& name)
    {
        QString key;
        assets->addAssetData(QByteArray(int(sizeof(float)) * 8000 * 10, 0), 8000, &key);
        auto made = Layer::layer();
        made->setName(name);
        // Arrangements hold their asset controller weakly.
        made->arrangement()->setAssetController(assets);
        made->insertChannels({Channel::channel()}, IndexSet(0));
        auto edit = Edit::edit();
        edit->setAssetKey(key);
        edit->setLength(10);
        made->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
        into.insertLayers({made}, IndexSet(IndexSet::Index(into.countOfLayers())));
        into.setCurrentLayer(made);
        return made;
    }
    LabelsPane* labelsPane() const
    {
        return dynamic_cast<LabelsPane*>(window->detailsArea()->paneForIdentifier(QStringLiteral("labels")));
    }
};

// The menu a right-click opens, read while it runs and then closed.
struct MenuWatch {
    QRect geometry;
    QStringList titles;
    bool shown = false;

    // Watches for the menu `action` opens (a menu that runs its own loop or
    // one that pops up and returns).
    void run(const std::function<void()>& action)
    {
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { read(); });
        timer.start();
        action();
        read();
    }

private:
    void read()
    {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        shown = true;
        geometry = menu->geometry();
        for (QAction* item : menu->actions())
            if (!item->isSeparator())
                titles.append(item->text());
        menu->close();
    }
};

// Two clicks in quick succession, timed as a window system times them.
void doubleClick(QWidget* widget, QPoint at)
{
    ulong time = ulong(QTest::lastMouseTimestamp) + 2000;
    QTest::lastMouseTimestamp = int(time + 1000);
    const std::pair<QEvent::Type, Qt::MouseButtons> steps[] = {{QEvent::MouseButtonPress, Qt::LeftButton},
                                                               {QEvent::MouseButtonRelease, Qt::NoButton},
                                                               {QEvent::MouseButtonDblClick, Qt::LeftButton},
                                                               {QEvent::MouseButtonRelease, Qt::NoButton}};
    for (const auto& [type, buttons] : steps) {
        QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        event.setTimestamp(time += 30);
        QSpontaneKeyEvent::setSpontaneous(&event);
        QApplication::instance()->notify(widget, &event);
    }
}

void rightClick(QWidget* widget, QPoint at)
{
    QTest::mouseClick(widget, Qt::RightButton, {}, at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::sendEvent(widget, &event);
}

}  // namespace

TEST(DocumentWindowUse, TheSelectionHandleOpensItsPopoverOnTheWindowsDocument)
{
    OpenDocument d;
    ASSERT_TRUE(d.window);
    d.document->setTimeFormat(QBLTimeFormatter::Samples);
    d.workspace()->setSelectionRange({2, 4});
    auto* bar = dynamic_cast<WaveformBar*>(d.window->contentArea()->barForClassName(QStringLiteral("WaveformBar")));
    ASSERT_TRUE(bar);
    WaveformWaveformView* view = bar->waveformView();
    processEventsFor(0);
    view->commit();

    // The end handle's head, in the view's y-up points, as a user sees it.
    const QPointF head(std::floor(bar->positionForLocation(6)) + 22, 15);
    const QPoint at = view->widgetPointFromLayer(head).toPoint();
    doubleClick(view, at);
    processEventsFor(0);
    Popover* popover = d.window->popover();
    ASSERT_TRUE(popover->isShown());
    auto* content = dynamic_cast<SelectionRangePopoverContent*>(popover->contentViewController().get());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->locationText()->text(), "16000");
    EXPECT_EQ(content->lengthText()->text(), "32000");
    EXPECT_EQ(content->endText()->text(), "48000");

    // A typed end moves the selection, registering no more than one step.
    UndoManager* undo = d.workspace()->undoManager();
    const bool couldUndo = undo->canUndo();
    TimeField* end = content->endText();
    QTest::mouseClick(end, Qt::LeftButton);
    end->selectAll();
    QTest::keyClicks(end, QStringLiteral("56000"));
    QTest::keyClick(end, Qt::Key_Return);
    processEventsFor(0);
    EXPECT_DOUBLE_EQ(d.workspace()->selectionRange().location, 2);
    EXPECT_DOUBLE_EQ(d.workspace()->selectionRange().length, 5);
    if (undo->canUndo() && !couldUndo) {
        undo->undo();
        EXPECT_DOUBLE_EQ(d.workspace()->selectionRange().length, 4) << "one step takes the whole change back";
        undo->redo();
    }

    // Analyze: the current layer over the selection.
    QMenu* menu = content->analyzeButton()->menu();
    emit menu->aboutToShow();
    ASSERT_TRUE(content->analyzeItem()->isEnabled());
    content->analyzeItem()->trigger();
    const auto records = d.workspace()->records(WorkspaceRecord::Kind::Analysis);
    ASSERT_EQ(records.size(), 1);
    const auto analysis = std::dynamic_pointer_cast<Analysis>(records[0]);
    ASSERT_TRUE(analysis);
    EXPECT_DOUBLE_EQ(analysis->location(), 2);
    EXPECT_DOUBLE_EQ(analysis->length(), 5);
    EXPECT_TRUE(waitUntil([&] { return !analysis->operation(); }));
    content->close();
    processEventsFor(0);
    EXPECT_FALSE(content->document()) << "the close lets the document go";
}

TEST(DocumentWindowUse, LabelRowsShowTheirMenuAtThePointerAndRenameWithReturn)
{
    OpenDocument d;
    ASSERT_TRUE(d.window);
    auto label = Label::labelWithProperties({{"type", "region"}, {"location", 1.0}, {"length", 2.0}});
    label->setValueForUndefinedKey(QStringLiteral("Intro"), QStringLiteral("name"));
    d.layer->insertLabels({label}, IndexSet(0));
    LabelsPane* pane = d.labelsPane();
    ASSERT_TRUE(pane);
    d.window->detailsArea()->setCurrentPaneIdentifier(QStringLiteral("labels"));
    RowTableView* table = pane->table();
    processEventsFor(0);
    ASSERT_TRUE(table->isVisible());
    ASSERT_EQ(table->numberOfRows(), 1);
    auto* row = dynamic_cast<LabelsPaneTableCellView*>(table->viewAtRow(0, true));
    ASSERT_TRUE(row);
    QLineEdit* name = row->textField();
    // The row near the screen's top left, so that the menu fits below it.
    d.window->move(d.window->pos() - row->mapToGlobal(QPoint(0, 0)) + QPoint(60, 60));
    processEventsFor(0);

    // A right-click beside the name and one on it: the pane's commands,
    // where the pointer is.
    const QRect nameFrame = name->geometry();
    const struct {
        const char* where;
        QWidget* widget;
        QPoint at;
    } clicks[] = {
        {"beside the name", row, QPoint(nameFrame.right() + 4, row->height() - 3)},
        {"on the name", name, QPoint(8, name->height() / 2)},
    };
    for (const auto& click : clicks) {
        const QPoint global = click.widget->mapToGlobal(click.at);
        MenuWatch menu;
        menu.run([&] { rightClick(click.widget, click.at); });
        ASSERT_TRUE(menu.shown) << click.where;
        // A menu that would leave the screen opens up or left of the pointer.
        const QRect m = menu.geometry;
        EXPECT_LE(std::min(std::abs(m.left() - global.x()), std::abs(m.right() + 1 - global.x())), 4) << click.where;
        EXPECT_LE(std::min(std::abs(m.top() - global.y()), std::abs(m.bottom() + 1 - global.y())), 4) << click.where;
        EXPECT_TRUE(menu.titles.contains(QStringLiteral("Lock"))) << click.where << menu.titles.join(',').toStdString();
    }

    // Rename: a click on the selected row's name begins editing once no
    // double-click followed; Return commits and gives the list the focus, so
    // the undo key reaches the document.
    // The closed menus may leave no window active, as a window manager
    // would not; a user clicks into the window.
    d.window->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.window->window()));
    table->selectRowIndexes(IndexSet(0), false);
    QTest::mouseClick(name, Qt::LeftButton, {}, QPoint(8, name->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return name->hasFocus(); }));
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Verse"));
    QTest::keyClick(name, Qt::Key_Return);
    processEventsFor(0);
    EXPECT_EQ(label->valueForUndefinedKey(QStringLiteral("name")).toString(), "Verse");
    EXPECT_FALSE(name->hasFocus());
    EXPECT_TRUE(table->hasFocus());
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    QTest::keyClick(focus, Qt::Key_Z, Qt::ControlModifier);
    processEventsFor(0);
    EXPECT_EQ(label->valueForUndefinedKey(QStringLiteral("name")).toString(), "Intro");
}

TEST(DocumentWindowUse, SwitchingWorkspaceSelectsTheCurrentLayersRow)
{
    OpenDocument d;
    ASSERT_TRUE(d.window);
    const auto first = d.workspace();
    d.addLayer(*first, QStringLiteral("Bass"));
    first->setCurrentLayer(d.layer);
    auto second = Workspace::workspace();
    d.document->insertWorkspaces({second}, IndexSet(1));
    d.addLayer(*second, QStringLiteral("Drums"));
    const auto keys = d.addLayer(*second, QStringLiteral("Keys"));
    const auto strings = d.addLayer(*second, QStringLiteral("Strings"));
    second->setCurrentLayer(keys);
    auto* pane = dynamic_cast<LayersPane*>(d.window->sourcesArea()->layersPane());
    ASSERT_TRUE(pane);
    LayersTable* table = pane->table();
    processEventsFor(0);
    EXPECT_EQ(table->selectedItems(), QList<QObject*>{d.layer.get()});

    // Through the workspaces strip: a click on the tab, there and back.
    auto* strip = static_cast<WorkspacesArea*>(d.window->workspacesArea().get());
    auto clickTab = [&](const std::shared_ptr<Workspace>& workspace) {
        for (const auto& tab : strip->tabs())
            if (tab->workspace() == workspace) {
                const QPointF center = tab->frame().center();
                QTest::mouseClick(strip->areaView(), Qt::LeftButton, {},
                                  strip->areaView()->widgetPointFromLayer(center, tab->superlayer()).toPoint());
            }
        processEventsFor(0);
    };
    clickTab(second);
    ASSERT_EQ(d.document->currentWorkspace(), second);
    EXPECT_EQ(second->currentLayer(), keys) << "the switch changes no current layer";
    EXPECT_EQ(table->selectedItems(), QList<QObject*>{keys.get()});
    clickTab(first);
    ASSERT_EQ(d.document->currentWorkspace(), first);
    EXPECT_EQ(first->currentLayer(), d.layer);
    EXPECT_EQ(table->selectedItems(), QList<QObject*>{d.layer.get()});
    (void)strings;
}

namespace {

// The menu item of the main menu with this title, its menu validated.
QAction* menuItem(const QString& title)
{
    std::function<QAction*(QMenu*)> find = [&](QMenu* menu) -> QAction* {
        QBLApplication::instance()->validateMenu(*menu);
        for (QAction* item : menu->actions()) {
            if (item->text() == title)
                return item;
            if (item->menu())
                if (QAction* found = find(item->menu()))
                    return found;
        }
        return nullptr;
    };
    for (QMenu* menu : QBLApplication::instance()->mainMenu())
        if (QAction* found = find(menu))
            return found;
    return nullptr;
}

}  // namespace

// A pencil stroke taken back with Ctrl+Z leaves nothing once the tool
// changes: the layer's edits as before, no drawn asset, no file written.
TEST(DocumentWindowUse, AnUndonePencilStrokeLeavesNothingWhenTheToolChanges)
{
    OpenDocument d;
    ASSERT_TRUE(d.window);
    // An asset folder with its empty index, where a drawing would be written.
    QTemporaryDir folder;
    ASSERT_TRUE(KeyedArchive::archiveFile(QVariantList{}, folder.filePath(QStringLiteral("assets.plist"))));
    ASSERT_TRUE(d.assets->setAssetDirectory(QUrl::fromLocalFile(folder.path())));
    const QStringList files = QDir(folder.path()).entryList(QDir::Files);
    auto* bar = dynamic_cast<WaveformBar*>(d.window->contentArea()->barForClassName(QStringLiteral("WaveformBar")));
    ASSERT_TRUE(bar);
    WaveformWaveformView* view = bar->waveformView();
    ASSERT_TRUE(view);
    // Fewer samples than points, as the pencil needs.
    d.workspace()->setWaveformDisplayLength(0.04);
    d.workspace()->setWaveformDisplayLocation(1);
    processEventsFor(0);
    const auto channel = d.layer->objectInChannelsAtIndex(0);
    const auto lane = [&] {
        QStringList edits;
        for (qsizetype i = 0; i < channel->countOfEdits(); ++i)
            edits << QStringLiteral("%1+%2 %3").arg(channel->editAt(i)->location()).arg(channel->editAt(i)->length())
                         .arg(channel->editAt(i)->assetKey());
        return edits;
    };
    const QStringList before = lane();
    const qsizetype assets = d.document->countOfAssets();

    // The tool menu acts on the waveform bar the keys reach.
    view->setFocus(Qt::OtherFocusReason);
    processEventsFor(0);
    QAction* pencil = menuItem(QStringLiteral("Pencil"));
    ASSERT_TRUE(pencil);
    ASSERT_TRUE(pencil->isEnabled());
    pencil->trigger();
    processEventsFor(0);
    ASSERT_TRUE(bar->isPencilEditing());
    // A stroke above the zero line, in the middle of the view.
    const auto point = [&](double seconds) {
        const QPointF layer(15 + bar->positionForLocation(seconds), view->height() / 2.0 + 20);
        return view->widgetPointFromLayer(layer).toPoint();
    };
    QTest::mousePress(view, Qt::LeftButton, {}, point(1.01));
    QTest::mouseMove(view, point(1.02));
    QTest::mouseRelease(view, Qt::LeftButton, {}, point(1.02));
    processEventsFor(0);
    ASSERT_TRUE(bar->pencilDrawingChanged()) << "the stroke drew";
    view->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    processEventsFor(0);
    EXPECT_FALSE(bar->pencilDrawingChanged()) << "Ctrl+Z took the stroke back";

    QAction* select = menuItem(QStringLiteral("Select"));
    ASSERT_TRUE(select && select->isEnabled());
    select->trigger();
    processEventsFor(0);
    EXPECT_EQ(bar->cursorMode(), QStringLiteral("normal"));
    EXPECT_FALSE(bar->isPencilEditing());
    EXPECT_EQ(lane(), before);
    EXPECT_EQ(d.document->countOfAssets(), assets) << "no drawn asset";
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), files) << "no file written";
}
