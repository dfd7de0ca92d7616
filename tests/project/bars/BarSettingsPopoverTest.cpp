// The bars' settings popovers opened from their titles' gears in a document
// window: each is as large as its controls ask, beside its gear.

#include "tests/project/window/WindowTestSupport.h"

#include "platform/ui/Popover.h"
#include "project/window/Bar.h"
#include "project/window/BarTitle.h"
#include "project/window/ContentArea.h"
#include "project/window/PopoverContent.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

TEST(BarSettingsPopover, EachIsSizedToItsContentBesideTheGear)
{
    WindowFixture f;
    f.window->resize(1200, 900);
    QCoreApplication::processEvents();
    for (const char* name : {"OverviewBar", "SmartEditsBar", "ChannelsBar"}) {
        SCOPED_TRACE(name);
        Bar* bar = f.window->contentArea()->barForClassName(QString::fromLatin1(name));
        ASSERT_TRUE(bar);
        bar->setExpanded(true);
        QCoreApplication::processEvents();
        BarTitle* title = bar->title();
        const QRectF gear = title->settingsButton().frame();
        pressDragRelease(*title, gear.center(), {});
        Popover* popover = f.window->popover();
        ASSERT_TRUE(popover->isShown());
        QWidget* content = popover->contentViewController()->view();
        ASSERT_TRUE(content);
        // No larger than the controls with the layout's margins.
        const QSize wanted = content->sizeHint();
        EXPECT_LE(content->width(), wanted.width());
        EXPECT_LE(content->height(), wanted.height());
        EXPECT_GE(content->width(), content->minimumSizeHint().width());
        EXPECT_GE(content->height(), content->minimumSizeHint().height());
        const QSize frame = popover->frameWidget()->size();
        EXPECT_LE(frame.width() - content->width(), 2 * 6 + 1);
        EXPECT_LE(frame.height() - content->height(), 2 * 6 + 1);
        // Beside the gear (on its right, or its left where the window ends),
        // never over it.
        const QRectF gearInTitle = title->widgetRectFromLayer(gear);
        const QRect gearOnScreen(title->mapToGlobal(gearInTitle.topLeft().toPoint()), gearInTitle.size().toSize());
        const QRect shown(popover->frameWidget()->mapToGlobal(QPoint()), frame);
        EXPECT_FALSE(shown.intersects(gearOnScreen));
        popover->close();
        QCoreApplication::processEvents();
    }
}
