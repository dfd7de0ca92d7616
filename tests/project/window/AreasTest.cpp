/*
 * Checks the window's side columns and their tab bar by sending mouse events to real widgets and
 * comparing frames, selections, layouts and pixels. The area tests take their column from a
 * WindowFixture, whose document shows through its edited flag whether a gesture counted as a
 * change. The TabBar tests fill a bar of their own through item() and read it back through
 * selected(). Steps within a test share one window or bar, so later expectations depend on what
 * earlier gestures left behind.
 */
#include "WindowTestSupport.h"

#include "project/window/DetailsArea.h"
#include "project/window/DrawnWidget.h"
#include "project/window/FrameView.h"
#include "project/window/Panes.h"
#include "project/window/SourcesArea.h"
#include "project/window/TabBar.h"
#include "project/window/TabIcons.h"
#include "project/core/QBLLocalizedString.h"
#include "tests/support/UiTestSupport.h"

#include <QApplication>
#include <QMainWindow>

#include <gtest/gtest.h>

namespace {

// The identifier fills both image names and is also what selected() reports.
std::shared_ptr<TabBarItem> item(const QString& identifier)
{
    auto i = TabBarItem::item();
    i->identifier = identifier;
    i->normalImage = TabIcons::image(QStringLiteral("DetailsArea_%1_normal").arg(identifier));
    i->selectedImage = TabIcons::image(QStringLiteral("DetailsArea_%1_selected").arg(identifier));
    return i;
}

// Lists the selected tabs in bar order, whatever order they were selected in, so a press on two
// tabs at once has one expected list.
QStringList selected(const TabBar& bar)
{
    QStringList result;
    for (const auto& i : bar.items())
        if (i->isSelected())
            result.append(i->identifier);
    return result;
}

}  // namespace

TEST(SourcesArea, TheDividerStopsAtBothMinimumsAndMarksTheDocument)
{
    WindowFixture f;
    SourcesArea& area = *f.window->sourcesArea();
    FrameView* view = area.areaView();
    QWidget* library = area.libraryPane()->view();
    QWidget* layers = area.layersPane()->view();
    DrawnWidget* footer = area.footer();
    const double height = view->boundsSize().height();  // 776
    // The area counts y upwards, so the library lies at the bottom, the 22-high footer on top of
    // it and the layers pane takes the rest: 370 + 22 + 384 = 776.
    EXPECT_EQ(view->frame(library), QRectF(0, 0, 249, 370));
    EXPECT_EQ(view->frame(footer), QRectF(0, 370, 249, 22));
    EXPECT_EQ(view->frame(layers), QRectF(0, 392, 249, height - 392));

    // Footer points: the handle is its right 22 x 22; y-up in the footer.
    auto dragTo = [&](double areaY) {
        const QPointF handle(240, 11);
        footer->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, handle));
        // The pointer's height is given in the area but the event wants footer coordinates, and
        // the footer stands where the previous case left it: in the third case it is at 654, so
        // 310 becomes -344.
        footer->dispatchMouseEvent(
            mouseEvent(MouseEvent::Type::LeftMouseDragged, QPointF(240, areaY - view->frame(footer).y())));
        // Released at another height than the last drag; the checks still expect the dragged
        // position, so the release itself must not move the divider.
        footer->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, QPointF(240, 0)));
    };
    struct Case {
        double pointerY;
        double libraryHeight;
    };
    // The footer's bottom goes to the pointer less 10 and is then limited. 20 gives 10, raised to
    // the library's minimum of 150; 766 gives 756, lowered to 776 - 100 - 22 = 654 so that the
    // layers pane keeps 100; 310 gives 300 with no limit in the way.
    const Case cases[] = {
        {20, 150},                   // down past the library's minimum
        {height - 10, height - 122}, // up past the layers pane's minimum
        {310, 300},                  // the grab point (11 - 1 above the footer's bottom) stays under the pointer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointerY);
        // Cleared before each drag, or the mark from the previous case would satisfy the check
        // below.
        f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
        dragTo(c.pointerY);
        EXPECT_EQ(view->frame(library).height(), c.libraryHeight);
        EXPECT_EQ(view->frame(footer).y(), c.libraryHeight);
        EXPECT_EQ(view->frame(layers).y(), c.libraryHeight + 22);
        EXPECT_EQ(view->frame(layers).y() + view->frame(layers).height(), height);
        EXPECT_TRUE(f.document->isDocumentEdited());
    }
    EXPECT_EQ(f.window->layout().value("libraryPaneHeight").toDouble(), 300);

    // A press outside the handle takes nothing and marks nothing.
    f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    footer->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, QPointF(100, 11)));
    EXPECT_FALSE(footer->isTracking());
    footer->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, QPointF(100, 11)));
    EXPECT_FALSE(f.document->isDocumentEdited());

    // A still click on the handle still marks the document.
    footer->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, QPointF(240, 11)));
    footer->dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, QPointF(240, 11)));
    EXPECT_TRUE(f.document->isDocumentEdited());

    // A shorter window keeps the layers pane 100 high; the library gives way.
    f.window->contentView()->setBoundsSize({1200, 400});
    // The area is 24 lower than the content view: 400 - 24 = 376. The layers pane starts at 376 -
    // 100 = 276, the footer at 276 - 22 = 254, and the library shrinks from 300 to 254.
    EXPECT_EQ(view->boundsSize().height(), 376);
    EXPECT_EQ(view->frame(layers), QRectF(0, 276, 249, 100));
    EXPECT_EQ(view->frame(footer).y(), 254);
    EXPECT_EQ(view->frame(library).height(), 254);
}

TEST(DetailsArea, PanesFollowTheTabsAndTheLayout)
{
    WindowFixture f;
    DetailsArea& area = *f.window->detailsArea();
    TabBar& tabs = *area.tabBar();
    EXPECT_EQ(area.areaView()->frame(&tabs), QRectF(0, 776 - 28, 220, 28));
    // Clicking the shown pane's tab changes nothing but marks the document.
    f.document->updateChangeCount(DocumentBase::ChangeKind::Cleared);
    const QPointF labels = tabs.items()[0]->frame.center();
    pressDragRelease(tabs, labels, {});
    EXPECT_EQ(area.currentPaneIdentifier(), QStringLiteral("labels"));
    EXPECT_TRUE(f.document->isDocumentEdited());
    pressDragRelease(tabs, tabs.items()[3]->frame.center(), {});
    EXPECT_EQ(area.currentPaneIdentifier(), QStringLiteral("renders"));
    EXPECT_FALSE(area.paneForIdentifier(QStringLiteral("renders"))->isHidden());
    EXPECT_TRUE(area.paneForIdentifier(QStringLiteral("labels"))->isHidden());
    // An unknown identifier hides the pane and selects no tab; a layout
    // without the key keeps the pane; layouts give the panes their keys.
    area.setLayout({{"detailsPane", "nothing"}});
    EXPECT_TRUE(selected(tabs).isEmpty());
    for (const QString& id : DetailsArea::identifiers())
        EXPECT_TRUE(area.paneForIdentifier(id)->isHidden());
    // The first layout gives the sort key as a number and the second leaves out detailsPane, so
    // the checks below cover both a value of the wrong type and a missing key.
    area.setLayout({{"detailsPane", "metadata"}, {"labelsPaneSortKey", 7}});
    area.setLayout({{"labelsPaneTypes", QVariantList{"marker", "cue"}}});
    EXPECT_EQ(area.currentPaneIdentifier(), QStringLiteral("metadata"));
    const QVariantMap layout = area.layout();
    EXPECT_EQ(layout.value("labelsPaneSortKey").toString(), QStringLiteral("location"));  // a number is no sort key
    EXPECT_EQ(layout.value("labelsPaneTypes").toList(), (QVariantList{"cue", "marker"}));
    EXPECT_EQ(area.paneForIdentifier(QString()), nullptr);
}

TEST(DetailsArea, TheColumnAndTabsAreGreyWhileAnotherWindowIsInFront)
{
    WindowFixture f;
    QApplication::setActiveWindow(f.window.get());
    DetailsArea& area = *f.window->detailsArea();
    area.paneForIdentifier(QStringLiteral("labels"))->setHidden(true);  // show the column itself
    // Takes one pixel from the column and one from the tab bar at x 5, left of the centred tabs,
    // so that no icon or highlight colours the result. The tab bar is committed first so that the
    // grab has its current look.
    auto sample = [&] {
        const QImage column = area.areaView()->grab().toImage();
        f.window->detailsArea()->tabBar()->commit();
        const QImage tabs = area.tabBar()->grab().toImage();
        return std::pair{column.pixelColor(100, 300), tabs.pixelColor(5, 14)};
    };
    const auto front = sample();
    EXPECT_GT(front.first.blue(), front.first.red());  // tinted
    QMainWindow other;
    other.show();
    QApplication::setActiveWindow(&other);
    processEvents();
    const auto behind = sample();
    EXPECT_EQ(behind.first.red(), behind.first.blue());  // grey
    EXPECT_GT(behind.second.lightness(), front.second.lightness());
    QApplication::setActiveWindow(f.window.get());
    processEvents();
    const auto again = sample();
    // Exact equality, so nothing of the grey look may remain once the window is in front again.
    EXPECT_EQ(again.first, front.first);
    EXPECT_EQ(again.second, front.second);
}

TEST(TabBar, ItemsAreCentredAndPressesFollowThePointer)
{
    TabBar bar;
    bar.resize(300, 28);
    bar.show();
    for (const QString& id : DetailsArea::identifiers())
        bar.addItem(item(id));
    QList<double> starts;
    for (const auto& i : bar.items()) {
        starts.append(i->frame.x());
        EXPECT_EQ(i->frame.width(), 40);
        EXPECT_EQ(i->frame.y(), 1);
        EXPECT_EQ(i->frame.height(), 26);
    }
    // The tabs are 40 wide but start 39 apart, so neighbours share one column: metadata covers 92
    // to 131 and analysis begins at 131. The five span 53 to 249 of the 300 points.
    EXPECT_EQ(starts, (QList<double>{53, 92, 131, 170, 209}));
    int actions = 0;
    QStringList atAction;
    // Notes the selection at the moment the action runs; comparing it with the final one shows
    // that the bar updates the tabs before it calls the action.
    bar.setAction([&](TabBar& b) {
        ++actions;
        atAction = selected(b);
    });
    bar.setSelected(true, bar.items()[0]);
    struct Case {
        double press;
        std::vector<double> drags;
        QStringList during;  // after the last drag
        QStringList after;
        // Also tells whether the press hit a tab: the bar is clicking between press and release
        // exactly when an action will follow.
        int actions;
    };
    // A drag beyond either end takes the nearest tab, so 500 gives the last and -50 the first. At
    // 131 both metadata and analysis contain the pointer and both are selected. The press at 20
    // lies before the first tab at 53, so the drag over renders at 200 is ignored.
    const Case cases[] = {
        {140, {500}, {"burns"}, {"burns"}, 1},
        {140, {-50}, {"labels"}, {"labels"}, 1},
        {100, {150}, {"analysis"}, {"analysis"}, 1},
        {131, {131}, {"metadata", "analysis"}, {"metadata", "analysis"}, 1},  // the shared column
        {20, {200}, {"labels"}, {"labels"}, 0},  // a press on no tab changes nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press);
        for (const auto& i : bar.items())
            bar.setSelected(i->identifier == QLatin1String("labels"), i);
        // Reset after the setSelected calls, so only what the mouse events cause is counted.
        actions = 0;
        bar.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, QPointF(c.press, 14)));
        for (double x : c.drags)
            bar.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDragged, QPointF(x, 14)));
        EXPECT_EQ(selected(bar), c.during);
        EXPECT_EQ(bar.isClicking(), c.actions == 1);
        bar.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, QPointF(c.drags.back(), 14)));
        EXPECT_FALSE(bar.isClicking());
        EXPECT_EQ(actions, c.actions);
        EXPECT_EQ(selected(bar), c.after);
        // Without an action atAction still holds the list of an earlier case.
        if (c.actions) {
            EXPECT_EQ(atAction, c.after);
        }
    }
    EXPECT_EQ(bar.stringForToolTip(bar.items()[1]->toolTipTag), QStringLiteral("Metadata"));
    EXPECT_EQ(bar.stringForToolTip(99), QString(""));
}

TEST(TabBar, ThePressedIconIsDrawnDarker)
{
    TabBar bar;
    bar.resize(300, 28);
    bar.show();
    for (const QString& id : DetailsArea::identifiers())
        bar.addItem(item(id));
    // Selected beforehand so that the press leaves the selection as it is; otherwise the highlight
    // would change too and count as pixels outside the icon.
    bar.setSelected(true, bar.items()[2]);
    bar.commit();
    const QImage normal = bar.grab().toImage();
    bar.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseDown, bar.items()[2]->frame.center()));
    bar.commit();
    const QImage pressed = bar.grab().toImage();
    bar.dispatchMouseEvent(mouseEvent(MouseEvent::Type::LeftMouseUp, bar.items()[2]->frame.center()));
    bar.commit();
    const QImage released = bar.grab().toImage();
    EXPECT_TRUE(compareWithReference(pressed, QStringLiteral("window-tab-bar-pressed")));
    // Only icon pixels darken; the highlight around them stays.
    int darker = 0, changedOutsideIcon = 0;
    // The 20 x 20 icon sits in the middle of the 40 x 26 tab: 10 in from its left at 131 gives x
    // 141 to 161, and y runs from 4 to 24.
    const QRect icon = QRectF(bar.items()[2]->frame.x() + 10, 4, 20, 20).toAlignedRect();
    for (int y = 0; y < normal.height(); ++y)
        for (int x = 0; x < normal.width(); ++x) {
            const QColor a = normal.pixelColor(x, y), b = pressed.pixelColor(x, y);
            if (a == b)
                continue;
            if (!icon.contains(x, y))
                ++changedOutsideIcon;
            else if (b.lightness() < a.lightness())
                ++darker;
        }
    EXPECT_GT(darker, 20);
    EXPECT_EQ(changedOutsideIcon, 0);
    EXPECT_EQ(released, normal);
}
