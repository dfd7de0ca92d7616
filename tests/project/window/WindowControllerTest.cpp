/*
 * Drives a document's window from outside and checks where its areas end up, what it stores as its
 * layout and how it answers commands. The tests build a WindowFixture and act on it through layout
 * maps, action names or mouse and key events, then compare frames or stored values. Frames are in
 * content-view points with y going up: sources, content and details lie side by side across 1200
 * points, under a strip of workspaces 24 points high. A layout belongs to a workspace, so
 * switching workspaces, saving and autosaving have to carry it along. Shared objects that a test
 * replaces or observes are put back before it ends.
 */
#include "WindowTestSupport.h"

#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Sheets.h"
#include "platform/ui/Popover.h"
#include "project/document/DocumentController.h"
#include "project/document/Workspace.h"
#include "project/panes/RendersPane.h"
#include "project/shell/ApplicationScripting.h"
#include "project/window/Bar.h"
#include "project/window/ContentArea.h"
#include "project/window/DetailsArea.h"
#include "project/window/DrawnWidget.h"
#include "project/window/FrameView.h"
#include "project/window/Panes.h"
#include "project/window/SourcesArea.h"
#include "project/window/TabBar.h"
#include "tests/support/UiTestSupport.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UndoManager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>
#include <QDialog>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QWidget* sourcesView(WindowFixture& f) { return f.window->sourcesArea()->view(); }
QWidget* detailsView(WindowFixture& f) { return f.window->detailsArea()->view(); }
QWidget* contentView(WindowFixture& f) { return f.window->contentArea()->view(); }

// Drags a splitter to content-view x positions (y-up points in the
// splitter's own coordinates follow the splitter as it moves).
void dragSplitter(WindowFixture& f, DrawnWidget* splitter, const std::vector<double>& xs)
{
    // Reads the splitter's frame anew for each point, since the previous drag event may have moved
    // it. With the splitter at 247, content x 400 becomes local x 153.
    auto local = [&](double x) { return QPointF(x - frameIn(*f.window, splitter).x(), 100); };
    // With an empty `xs` only this press and the release are sent, which makes a still click.
    splitter->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, QPointF(2, 100)));
    for (double x : xs)
        splitter->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDragged, local(x)));
    splitter->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, QPointF(2, 100)));
}

void installScripting()
{
    // Installs once per process, however many tests ask for it.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    ApplicationScripting::install([] { return std::static_pointer_cast<DocumentBase>(Document::document()); }, nullptr,
                                  nullptr);
}

// Stands in for the user. It calls the completion inside present(), so a command's outcome can be
// checked as soon as performAction returns. As used below, 1000 agrees to close and 1001 cancels.
struct AnsweringPresenter : AlertPresenter {
    int answer = 1000;
    int asked = 0;
    void present(const Alert&, QWidget*, std::function<void(int)> completion) override
    {
        ++asked;
        completion(answer);
    }
};

}  // namespace

TEST(WindowController, ANewWindowHasTheDefaultArrangement)
{
    WindowFixture f;
    WindowController& w = *f.window;
    EXPECT_EQ(w.contentView()->boundsSize(), QSizeF(1200, 800));
    EXPECT_FALSE(w.isWorkspacesAreaCollapsed());
    // With y going up, the strip fills the top: 776 + 24 = 800. The areas below it share the
    // width: 250 + 730 + 220 = 1200.
    EXPECT_EQ(frameIn(w, w.workspacesAreaView()), QRectF(0, 776, 1200, 24));
    EXPECT_EQ(frameIn(w, sourcesView(f)), QRectF(0, 0, 250, 776));
    EXPECT_EQ(frameIn(w, detailsView(f)), QRectF(980, 0, 220, 776));
    EXPECT_EQ(frameIn(w, contentView(f)), QRectF(250, 0, 730, 776));
    // The splitters lie across the edges they move: this one starts 3 points left of the edge at
    // 250, the other 2 points left of the edge at 980.
    EXPECT_EQ(frameIn(w, w.sourcesContentResizeView()).x(), 247);
    EXPECT_EQ(frameIn(w, w.contentDetailsResizeView()).x(), 978);
    EXPECT_EQ(w.detailsArea()->currentPaneIdentifier(), QStringLiteral("labels"));
    EXPECT_TRUE(w.detailsArea()->tabBar()->itemForIdentifier(QStringLiteral("labels"))->isSelected());
    EXPECT_FALSE(w.detailsArea()->paneForIdentifier(QStringLiteral("labels"))->isHidden());
    EXPECT_TRUE(w.detailsArea()->paneForIdentifier(QStringLiteral("metadata"))->isHidden());

    const QVariantMap layout = w.layout();
    const QVariantMap expected{
        {"sourcesAreaWidth", 250.0},
        {"sourcesAreaIsCollapsed", false},
        {"detailsAreaWidth", 220.0},
        {"detailsAreaIsCollapsed", false},
        {"libraryPaneHeight", 370.0},
        {"libraryPane", "asset"},
        {"detailsPane", "labels"},
        {"labelsPaneLayerIndex", -3},
        {"labelsPaneSortKey", "location"},
        {"labelsPaneTypes", QStringList{"chapter", "cue", "event", "index", "loop", "marker", "note", "region", "slice",
                                        "sync", "take", "track"}},
        // The panes library's own panes bring their keys.
        {"metadataPaneFormat", ""},
        {"rendersPaneSortKey", "name"},
        {"rendersPaneFormats", RendersPane::allFormats()},
    };
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        ASSERT_TRUE(layout.contains(it.key()));
        const QVariant actual = layout.value(it.key());
        if (it->typeId() == QMetaType::QStringList) {
            QStringList got;
            for (const QVariant& v : actual.toList())
                got.append(v.toString());
            QStringList want = it->toStringList();
            // Only the expected list is sorted here, so the window must itself store its lists in
            // sorted order.
            want.sort();
            EXPECT_EQ(got, want);
        } else if (it->typeId() == QMetaType::QString) {
            EXPECT_EQ(actual.toString(), it->toString());
        } else {
            EXPECT_EQ(actual.toDouble(), it->toDouble());
        }
    }
    // The bars are a list of maps whose order matters, so they are checked apart from the table
    // above. They are the one extra key in the size check below, which catches keys nobody
    // expects.
    QStringList order;
    for (const QVariant& bar : layout.value("contentAreaBars").toList())
        order.append(bar.toMap().value("class").toString());
    EXPECT_EQ(order, ContentArea::defaultOrder());
    EXPECT_EQ(layout.size(), expected.size() + 1);
    EXPECT_EQ(WindowController::defaultLayout(), f.document->currentWorkspace()->layout());
}

TEST(WindowController, SideAreasHideAndShowWhereTheyFit)
{
    struct Case {
        double otherEdge;  // details x when showing sources; content x when showing details
        double shownWidth; // 0: no room, the area stays hidden
    };
    // Sources ask for their stored 400 points, but the content keeps at least 340 and sources need
    // at least 250. At 1000 there is room for 660, so they get 400; at 640 only 300 is left; at
    // 580 it would be 240, too little to show them.
    const Case cases[] = {{1000, 400}, {640, 300}, {580, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.otherEdge);
        WindowFixture f;
        WindowController& w = *f.window;
        // A width from a layout is taken as given: the first case gives details 1200 - 1000 = 200
        // points, less than the 220 at which a drag stops.
        w.setLayout({{"sourcesAreaWidth", 400}, {"sourcesAreaIsCollapsed", false}, {"detailsAreaWidth", 1200 - c.otherEdge},
                     {"detailsAreaIsCollapsed", false}});
        w.setSourcesAreaCollapsed(true);
        EXPECT_TRUE(w.isSourcesAreaCollapsed());
        // A hidden area keeps its width and moves out by all of it, so showing it again can start
        // from the old size.
        EXPECT_EQ(frameIn(w, sourcesView(f)), QRectF(-400, 0, 400, 776));
        EXPECT_EQ(frameIn(w, contentView(f)).x(), 0);
        // Cleared after the hiding, so the checks below see only what the showing does: a refused
        // one must leave the document unedited.
        f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
        w.setSourcesAreaCollapsed(false);
        if (c.shownWidth == 0) {
            EXPECT_TRUE(w.isSourcesAreaCollapsed());
            EXPECT_EQ(frameIn(w, sourcesView(f)).x(), -400);
            EXPECT_FALSE(f.document->isDocumentEdited());
            continue;
        }
        EXPECT_FALSE(w.isSourcesAreaCollapsed());
        EXPECT_TRUE(f.document->isDocumentEdited());
        EXPECT_EQ(frameIn(w, sourcesView(f)), QRectF(0, 0, c.shownWidth, 776));
        EXPECT_EQ(frameIn(w, contentView(f)), QRectF(c.shownWidth, 0, c.otherEdge - c.shownWidth, 776));
        EXPECT_EQ(frameIn(w, w.sourcesContentResizeView()).x(), c.shownWidth - 3);
    }
    // The same sums from the other side, with 220 as the least width for details: 1200 - 250 - 340
    // = 610 is enough for 400, 1200 - 560 - 340 leaves 300, and 1200 - 650 - 340 = 210 is too
    // little.
    const Case detailsCases[] = {{250, 400}, {560, 300}, {650, 0}};
    for (const Case& c : detailsCases) {
        SCOPED_TRACE(c.otherEdge);
        WindowFixture f;
        WindowController& w = *f.window;
        w.setLayout({{"sourcesAreaWidth", c.otherEdge}, {"detailsAreaWidth", 400}, {"detailsAreaIsCollapsed", false}});
        w.setDetailsAreaCollapsed(true);
        // Hidden details wait just past the right edge with their width unchanged.
        EXPECT_EQ(frameIn(w, detailsView(f)), QRectF(1200, 0, 400, 776));
        EXPECT_EQ(frameIn(w, contentView(f)).right(), 1200);
        w.setDetailsAreaCollapsed(false);
        EXPECT_EQ(w.isDetailsAreaCollapsed(), c.shownWidth == 0);
        if (c.shownWidth != 0) {
            EXPECT_EQ(frameIn(w, detailsView(f)), QRectF(1200 - c.shownWidth, 0, c.shownWidth, 776));
            EXPECT_EQ(frameIn(w, contentView(f)).right(), 1200 - c.shownWidth);
            EXPECT_EQ(frameIn(w, w.contentDetailsResizeView()).x(), 1200 - c.shownWidth - 2);
        }
    }
}

TEST(WindowController, TheStripHidesAndShowsOnlyWhenItMust)
{
    WindowFixture f;
    WindowController& w = *f.window;
    f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    // A call that changes nothing must not mark the document as edited.
    w.setWorkspacesAreaCollapsed(false);  // already shown
    EXPECT_FALSE(f.document->isDocumentEdited());
    int told = 0;
    QObject::connect(&w, &WindowController::workspacesAreaCollapsedChanged, [&] { ++told; });
    w.setWorkspacesAreaCollapsed(true);
    EXPECT_EQ(told, 1);
    // The strip moves up, just above the 800-point view, and the three areas grow into its 24
    // points.
    EXPECT_EQ(frameIn(w, w.workspacesAreaView()).y(), 800);
    for (QWidget* v : {sourcesView(f), detailsView(f), contentView(f)})
        EXPECT_EQ(frameIn(w, v).height(), 800);
    EXPECT_TRUE(f.document->isDocumentEdited());
    EXPECT_FALSE(w.isWorkspacesAreaExpanded());
}

TEST(WindowController, SplittersStopAtTheMinimumsAndReleasesDecide)
{
    WindowFixture f;
    WindowController& w = *f.window;
    DrawnWidget* sources = w.sourcesContentResizeView();
    DrawnWidget* details = w.contentDetailsResizeView();
    // Within one drag the area first widens, then stops at its minimum of 250 when the mouse goes
    // on to 100.
    dragSplitter(f, sources, {400, 100});
    EXPECT_EQ(frameIn(w, sourcesView(f)).width(), 250);
    dragSplitter(f, sources, {500, 1100});
    // Here the content's minimum stops the drag. Details begin at 980, so sources can reach 980 -
    // 340 = 640 at most.
    EXPECT_EQ(frameIn(w, contentView(f)).width(), 340);
    EXPECT_EQ(frameIn(w, sourcesView(f)).width(), 640);
    EXPECT_EQ(frameIn(w, sources).x(), 637);
    // Widths are kept in whole points: 300.4 becomes 300.
    dragSplitter(f, sources, {300.4});
    EXPECT_EQ(frameIn(w, sourcesView(f)).width(), 300);
    dragSplitter(f, details, {200});
    EXPECT_EQ(frameIn(w, contentView(f)).width(), 340);
    // Sources end at 300 and the content keeps 340, so details can begin no further left than 640,
    // which leaves them 560 points.
    EXPECT_EQ(frameIn(w, detailsView(f)), QRectF(640, 0, 560, 776));
    dragSplitter(f, details, {1190});
    // A drag to 1190 would leave 10 points; details stop at 220, which puts their edge at 1200 -
    // 220 = 980.
    EXPECT_EQ(frameIn(w, detailsView(f)), QRectF(980, 0, 220, 776));
    EXPECT_EQ(frameIn(w, contentView(f)).right(), 980);

    // A still click on a hidden area's splitter keeps it hidden, and marks
    // the document; a drag shows it at least at its minimum width.
    struct Case {
        bool sourcesSide;
        std::vector<double> xs;
        bool staysHidden;
    };
    // The two drags end where the area would be far too narrow, 40 points for sources and 20 for
    // details, so the widths checked below, 250 and 220, come from the minimums.
    const Case cases[] = {{true, {}, true}, {true, {40}, false}, {false, {}, true}, {false, {1180}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sourcesSide);
        w.setSourcesAreaCollapsed(true);
        w.setDetailsAreaCollapsed(true);
        // Both areas are hidden first and the mark cleared after that, so the edited state below
        // comes from the mouse alone.
        f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
        dragSplitter(f, c.sourcesSide ? sources : details, c.xs);
        EXPECT_TRUE(f.document->isDocumentEdited());
        if (c.sourcesSide) {
            EXPECT_EQ(w.isSourcesAreaCollapsed(), c.staysHidden);
            EXPECT_EQ(frameIn(w, sourcesView(f)).x() < 0, c.staysHidden);
            if (!c.staysHidden) {
                EXPECT_EQ(frameIn(w, sourcesView(f)).width(), 250);
            }
        } else {
            EXPECT_EQ(w.isDetailsAreaCollapsed(), c.staysHidden);
            EXPECT_EQ(frameIn(w, detailsView(f)).x() >= 1200, c.staysHidden);
            if (!c.staysHidden) {
                EXPECT_EQ(frameIn(w, detailsView(f)).width(), 220);
            }
        }
        w.setSourcesAreaCollapsed(false);
        w.setDetailsAreaCollapsed(false);
    }
}

TEST(WindowController, WorkspacesKeepTheirOwnArrangement)
{
    WindowFixture f;
    WindowController& w = *f.window;
    const auto first = f.document->currentWorkspace();
    // A second workspace, made current: it starts with the defaults.
    auto second = Workspace::workspace();
    f.document->insertWorkspaces({second}, IndexSet(1));
    f.document->setCurrentWorkspace(second);
    EXPECT_EQ(frameIn(w, sourcesView(f)).width(), 250);
    w.setLayout({{"sourcesAreaWidth", 320}, {"detailsAreaWidth", 260}, {"detailsAreaIsCollapsed", true}});
    w.detailsArea()->setCurrentPaneIdentifier(QStringLiteral("renders"));
    w.sourcesArea()->setCurrentLibraryIdentifier(QStringLiteral("effect"));
    Bar* loop = w.contentArea()->barForClassName(QStringLiteral("LoopBar"));
    loop->setExpanded(true);
    // Kept as the reference for the checks that follow: after switching away and back, and after
    // reopening the saved package.
    const QVariantMap secondLayout = w.layout();

    // Switching puts the second workspace's arrangement away and brings back the first one's,
    // which the changes above must not have touched.
    f.document->setCurrentWorkspace(first);
    EXPECT_EQ(w.layout(), WindowController::defaultLayout());
    EXPECT_EQ(w.detailsArea()->currentPaneIdentifier(), QStringLiteral("labels"));
    EXPECT_FALSE(w.isDetailsAreaCollapsed());
    f.document->setCurrentWorkspace(second);
    EXPECT_EQ(w.layout(), secondLayout);
    EXPECT_EQ(frameIn(w, sourcesView(f)).width(), 320);
    EXPECT_EQ(frameIn(w, detailsView(f)).x(), 1200);
    EXPECT_TRUE(w.detailsArea()->tabBar()->itemForIdentifier(QStringLiteral("renders"))->isSelected());

    // Through a saved package and back.
    QTemporaryDir folder;
    const QUrl url = QUrl::fromLocalFile(folder.path() + QStringLiteral("/Two.sonavel"));
    bool saved = false;
    f.document->saveToURL(url, DocumentBase::SaveOperation::SaveAs, [&](const PlatformError* error) { saved = !error; });
    // The completion may still be waiting in the event loop when the save thread is done. Without
    // running the events, `saved` could be read too early.
    f.document->waitForSaves();
    QCoreApplication::processEvents();
    ASSERT_TRUE(saved);
    PlatformError error;
    auto reopened = std::dynamic_pointer_cast<Document>(DocumentController::shared().openDocument(url, &error));
    ASSERT_TRUE(reopened);
    auto window = std::shared_ptr<WindowController>(new WindowController);
    reopened->addWindowController(window);
    // The second workspace was current when the package was saved, so the new window opens with
    // its arrangement.
    EXPECT_EQ(window->layout(), secondLayout);
    reopened->setCurrentWorkspace(reopened->objectInWorkspacesAtIndex(0));
    EXPECT_EQ(window->layout(), WindowController::defaultLayout());
    // The fixture closes only its own document, so this one is closed here.
    reopened->close();
}

TEST(WindowController, MenuTitlesAndEnabling)
{
    WindowFixture f;
    WindowController& w = *f.window;
    // Sources and the loop bar are hidden beforehand, so the table below sees both Show and Hide
    // titles.
    w.setSourcesAreaCollapsed(true);
    w.contentArea()->barForClassName(QStringLiteral("LoopBar"))->setExpanded(false);
    struct Case {
        const char* action;
        QVariant represented;
        bool enabled;
        const char* title;  // none: the title is left alone
    };
    // The fixture's one workspace can't be closed. A bar name that nothing knows stays enabled,
    // and its title shows the text key built from the name, as no text is found for it.
    const Case cases[] = {
        {"closeWorkspace:", {}, false, nullptr},
        {"toggleWorkspaces:", {}, true, "Hide Workspaces"},
        {"toggleSources:", {}, true, "Show Sources"},
        {"toggleDetails:", {}, true, "Hide Details"},
        {"toggleContentBar:", "WaveformBar", true, "Hide Waveform"},
        {"toggleContentBar:", "LoopBar", true, "Show Loop"},
        {"toggleContentBar:", "NoSuchBar", true, "Commands_viewMenu_showNoSuchBar"},
        {"showDetailsPane:", "metadata", true, nullptr},
        {"addNewWorkspace:", {}, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        ASSERT_TRUE(w.respondsToAction(QString::fromLatin1(c.action)));
        ActionSender sender;
        sender.representedObject = c.represented;
        const ActionValidation v = w.validateAction(QString::fromLatin1(c.action), sender);
        EXPECT_EQ(v.enabled, c.enabled);
        // Checks that there is no title too, since a title for a command that should keep its own
        // would replace the menu's text.
        EXPECT_EQ(v.title.has_value(), c.title != nullptr);
        if (c.title) {
            EXPECT_EQ(*v.title, QString::fromUtf8(c.title));
        }
    }
    // The View menu's pane and library commands show a hidden side first.
    ActionSender sender;
    sender.representedObject = QStringLiteral("shape");
    w.performAction(QStringLiteral("showLibraryPane:"), sender);
    EXPECT_FALSE(w.isSourcesAreaCollapsed());
    EXPECT_EQ(w.layout().value("libraryPane").toString(), QStringLiteral("shape"));
    w.setDetailsAreaCollapsed(true);
    sender.representedObject = QStringLiteral("burns");
    w.performAction(QStringLiteral("showDetailsPane:"), sender);
    EXPECT_FALSE(w.isDetailsAreaCollapsed());
    EXPECT_EQ(w.detailsArea()->currentPaneIdentifier(), QStringLiteral("burns"));
    sender.representedObject = QStringLiteral("OverviewBar");
    w.performAction(QStringLiteral("toggleContentBar:"), sender);
    EXPECT_FALSE(w.contentArea()->barForClassName(QStringLiteral("OverviewBar"))->isExpanded());

    // The library and pane on screen are checked; none on a hidden side.
    auto on = [&w](const char* action, const char* identifier) {
        // Gives back the optional itself, so a command without any check mark differs from one
        // that is unchecked.
        ActionSender shown;
        shown.representedObject = QString::fromLatin1(identifier);
        return w.validateAction(QString::fromLatin1(action), shown).on;
    };
    EXPECT_EQ(on("showLibraryPane:", "shape"), std::optional(true));
    EXPECT_EQ(on("showLibraryPane:", "effects"), std::optional(false));
    EXPECT_EQ(on("showDetailsPane:", "burns"), std::optional(true));
    EXPECT_EQ(on("showDetailsPane:", "metadata"), std::optional(false));
    w.setSourcesAreaCollapsed(true);
    w.setDetailsAreaCollapsed(true);
    // The shape library is still the chosen one; it loses its check mark only because its side is
    // hidden.
    EXPECT_EQ(on("showLibraryPane:", "shape"), std::optional(false));
    EXPECT_EQ(on("showDetailsPane:", "burns"), std::optional(false));
}

TEST(WindowController, WorkspaceCommandsAddDuplicateAndClose)
{
    installScripting();
    WindowFixture f;
    WindowController& w = *f.window;
    // Hidden so that adding a workspace below can be seen to bring the strip back.
    w.setWorkspacesAreaCollapsed(true);
    f.document->currentWorkspace()->setName(QStringLiteral("Say \"hi\" \\ end"));
    // Another document in front: the text names this window's document by place.
    auto other = Document::document();
    DocumentController::shared().addDocument(other);
    // The last word of a duplicate's name is taken from the document itself, so the check doesn't
    // depend on the language: " copy" in the pattern becomes a placeholder, which is filled with
    // the last word that nameForDuplicateOfWorkspace gives.
    EXPECT_EQ(w.duplicateWorkspaceScript(),
              QStringLiteral("duplicate current workspace of document 2 with properties {name:\"Say \\\"hi\\\" \\\\ end copy\"} to document 2\n")
                  .replace(QStringLiteral(" copy"), QStringLiteral(" ") + QStringLiteral("%1"))
                  .arg(f.document->nameForDuplicateOfWorkspace(*f.document->currentWorkspace()).section(' ', -1)));
    w.performAction(QStringLiteral("addNewWorkspace:"), {});
    ASSERT_EQ(f.document->countOfWorkspaces(), 2);
    // The other document is in front, yet the command must act on the document of the window that
    // received it.
    EXPECT_EQ(other->countOfWorkspaces(), 1);
    EXPECT_EQ(f.document->currentWorkspace(), f.document->objectInWorkspacesAtIndex(1));
    // Named as it was made: nothing to undo.
    EXPECT_FALSE(f.document->currentWorkspace()->name().isEmpty());
    EXPECT_FALSE(f.document->currentWorkspace()->undoManager()->canUndo());
    EXPECT_FALSE(w.isWorkspacesAreaCollapsed());
    w.performAction(QStringLiteral("duplicateWorkspace:"), {});
    ASSERT_EQ(f.document->countOfWorkspaces(), 3);
    EXPECT_EQ(f.document->currentWorkspace(), f.document->objectInWorkspacesAtIndex(2));

    // Untouched: closed unasked. Changed: asked; Cancel keeps it.
    AnsweringPresenter presenter;
    // The shared presenter is a plain pointer to a local, so it is set back to null before the
    // test ends.
    AlertPresenter::setShared(&presenter);
    w.performAction(QStringLiteral("addNewWorkspace:"), {});
    ASSERT_EQ(f.document->countOfWorkspaces(), 4);
    // Holding the workspace keeps its address valid for the lookup after it has left the document.
    const auto untouched = f.document->currentWorkspace();
    w.performAction(QStringLiteral("closeWorkspace:"), {});
    EXPECT_EQ(presenter.asked, 0);
    ASSERT_EQ(f.document->countOfWorkspaces(), 3);
    EXPECT_EQ(f.document->indexOfObjectInWorkspaces(untouched.get()), -1);
    const auto current = f.document->currentWorkspace();
    // An undoable change is what makes closing ask first; the assertion after it makes sure there
    // is one.
    current->setNumberOfChannels(3);
    ASSERT_TRUE(current->undoManager()->canUndo());
    presenter.answer = 1001;
    w.performAction(QStringLiteral("closeWorkspace:"), {});
    EXPECT_EQ(presenter.asked, 1);
    EXPECT_EQ(f.document->countOfWorkspaces(), 3);
    presenter.answer = 1000;
    w.performAction(QStringLiteral("closeWorkspace:"), {});
    EXPECT_EQ(presenter.asked, 2);
    EXPECT_EQ(f.document->countOfWorkspaces(), 2);
    EXPECT_EQ(f.document->indexOfObjectInWorkspaces(current.get()), -1);
    AlertPresenter::setShared(nullptr);
    other->close();
}

TEST(WindowController, SheetsClosePopoversAndTheWindowTellsItsDocument)
{
    WindowFixture f;
    WindowController& w = *f.window;
    ASSERT_NE(w.popover(), nullptr);
    auto content = std::make_shared<ViewController>();
    w.popover()->setContentViewController(content);
    w.popover()->showRelativeTo(QRectF(10, 10, 20, 20), w.contentView(), Popover::BottomEdge);
    ASSERT_TRUE(w.popover()->isShown());
    auto* sheet = new QDialog;
    beginSheet(&w, sheet, [](int) {});
    EXPECT_FALSE(w.popover()->isShown());
    endSheet(sheet, 0);
    delete sheet;

    // [*] is Qt's placeholder for the mark of a modified window, and windowTitle() returns it
    // unreplaced.
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Untitled[*]"));
    // Saving an unedited document under a name changes no edited state; the
    // title must still follow the new name.
    f.document->setFileURL(QUrl::fromLocalFile(QStringLiteral("/tmp/Named.sonavel")));
    processEvents();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Named[*]"));
    f.document->updateChangeCount(DocumentBase::ChangeKind::Done);
    EXPECT_TRUE(w.isWindowModified());
    const QByteArray png = w.windowImage();
    // Each PNG file begins with the byte 0x89 and the letters PNG. The P is no hex digit, so it
    // ends the escape.
    EXPECT_TRUE(png.startsWith("\x89PNG"));
}

TEST(WindowController, ReferenceImagesOfTheWindow)
{
    WindowFixture f;
    WindowController& w = *f.window;
    // Active and inactive windows can be drawn differently, so the window is made active before it
    // is compared with stored pictures.
    QApplication::setActiveWindow(&w);
    processEvents();
    auto shot = [&] {
        // Commits each layer host's pending changes first, so that the grab shows the state just
        // set.
        for (LayerHostWidget* host : w.findChildren<LayerHostWidget*>())
            host->commit();
        return w.contentView()->grab().toImage();
    };
    EXPECT_TRUE(compareWithReference(shot(), QStringLiteral("window-default")));
    w.setSourcesAreaCollapsed(true);
    w.setDetailsAreaCollapsed(true);
    EXPECT_TRUE(compareWithReference(shot(), QStringLiteral("window-sides-collapsed")));
}

TEST(WindowController, ModifierChangesArePostedAndClosingWaitsForFullScreen)
{
    WindowFixture f;
    WindowController& w = *f.window;
    QApplication::setActiveWindow(&w);
    w.setFocus();
    processEvents();
    std::vector<std::pair<int, bool>> posted;
    auto token = NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("flagsChanged"), nullptr, [&](const Notification& n) {
            // The notification carries the key event itself, which may be gone after the call, so
            // the key and the direction are copied out at once.
            const auto* key = static_cast<const QKeyEvent*>(n.object);
            posted.emplace_back(key->key(), key->type() == QEvent::KeyPress);
        });
    QTest::keyPress(&w, Qt::Key_Alt);
    // An ordinary key pressed while Alt is down must not be posted: only the two Alt changes are
    // expected.
    QTest::keyClick(&w, Qt::Key_A);
    QTest::keyRelease(&w, Qt::Key_Alt);
    // The observer writes to a local vector, so it has to go before the test ends.
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(posted, (std::vector<std::pair<int, bool>>{{Qt::Key_Alt, true}, {Qt::Key_Alt, false}}));

    w.performAction(QStringLiteral("toggleFullScreen:"), {});
    // Whether going full screen is animated depends on the platform. Where it isn't, there is
    // nothing to wait for and the check is left out.
    if (w.isAnimatingFullScreen()) {
        w.close();
        EXPECT_TRUE(w.isVisible());
    }
}

// For the thread sanitizer: autosaves run on their save thread while the
// main thread switches workspaces and animates areas and bars; the last one,
// taken with everything at rest, holds each workspace's arrangement.
TEST(WindowController, AutosavesDuringWorkspaceSwitchesAndAnimations)
{
    // Made before the window, so animations run on fake time from the start, and destroyed after
    // it.
    FakeClock clock;
    WindowFixture f(false);
    WindowController& w = *f.window;
    f.document->insertWorkspaces({Workspace::workspace(), Workspace::workspace()}, IndexSet(IndexSet::Range{1, 2}));
    const auto workspaces = f.document->workspaces();
    int failures = 0;
    bool saving = false;
    const auto autosave = [&] {
        // Set before the call, so a completion that comes at once isn't overwritten. While it is
        // true, the loop below starts no further autosave.
        saving = true;
        f.document->autosave([&](const PlatformError* error) {
            failures += error != nullptr;
            saving = false;
        });
    };
    // The workspace changes in steps of 3, sources in steps of 2 and details in steps of 4, so the
    // combinations repeat after 12 turns and 24 go through them twice.
    for (int turn = 0; turn < 24; ++turn) {
        f.document->setCurrentWorkspace(workspaces[turn % 3]);
        w.setSourcesAreaCollapsed(turn % 2);
        w.setDetailsAreaCollapsed(turn % 4 < 2);
        w.contentArea()->barForClassName(QStringLiteral("LoopBar"))->setExpanded(turn % 3 == 0);
        if (!saving)
            autosave();
        clock.advance(0.05);  // animations half way
        processEvents();
    }
    f.document->waitForSaves();
    processEvents();
    // Ends the animations that are still running. The autosave that follows then stores final
    // widths and states, not ones from half way.
    clock.advance(5);
    autosave();
    f.document->waitForSaves();
    processEvents();
    EXPECT_FALSE(saving);
    EXPECT_EQ(failures, 0);

    QList<QVariantMap> layouts;
    for (const auto& workspace : workspaces)
        layouts.append(workspace->isCurrent() ? w.layout() : workspace->layout());
    auto read = Document::document();
    PlatformError error;
    // Reads the autosaved file into a separate document without a window, so the layouts compared
    // below come from the file alone.
    ASSERT_TRUE(read->readFromURL(f.document->autosavedContentsFileURL(), &error));
    ASSERT_EQ(read->countOfWorkspaces(), 3);
    for (qsizetype i = 0; i < 3; ++i)
        EXPECT_EQ(read->objectInWorkspacesAtIndex(i)->layout(), layouts[i]) << i;
}
