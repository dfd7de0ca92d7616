// Popovers as in-window overlays: the opener protocol (a second click
// closes, another opener replaces), Escape, sheets, positioning.
#include "platform/ui/Popover.h"
#include "platform/ui/Sheets.h"
#include "platform/ui/ViewController.h"
#include "tests/support/UiTestSupport.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// Content whose answer to Escape a test can switch: cancelOperation returns handlesEscape, so true
// keeps the popover open and false lets it close. The label shows the name handed in.
class Content final : public ViewController {
public:
    explicit Content(QString name) : m_name(std::move(name)) {}
    bool handlesEscape = false;
    bool cancelOperation() override { return handlesEscape; }

protected:
    QWidget* loadView() override { return new QLabel(m_name); }

private:
    QString m_name;
};

// A field to type in.
class TypedContent final : public ViewController {
public:
    // Null until loadView has run. The view owns it as its child, so the pointer is good as long
    // as the view lives.
    QLineEdit* field = nullptr;

protected:
    QWidget* loadView() override
    {
        auto* view = new QWidget;
        field = new QLineEdit(view);
        field->setGeometry(4, 4, 100, 22);
        return view;
    }
};

// Counts the times the window draws it.
class PaintCounter final : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    // Draws nothing itself; the count is all a test needs to tell whether this area was painted
    // again.
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// Follows the protocol every opener of the shared popover follows.
struct Opener final : PopoverDelegate {
    Popover* popover = nullptr;
    QWidget* button = nullptr;
    int clicks = 0;
    int willClose = 0;
    // Shared with the popover, so the opener still holds its content after another opener has
    // replaced it, and a test can look at what became of its view.
    std::shared_ptr<Content> content;

    void click()
    {
        ++clicks;
        // Being shown is not enough: the popover is shared, and the delegate tells whose it is at
        // the moment. When it belongs to another opener, the click goes on to replace it.
        if (popover->isShown() && popover->delegate() == this) {
            popover->performClose(nullptr);
            return;
        }
        // Without animation the close takes effect within the call, so the check below sees its
        // result and the new content does not go into a popover still on its way out. Animation is
        // switched on again before showing.
        popover->setAnimates(false);
        popover->close();
        popover->setAnimates(true);
        // The popover may still be up after close; then the click gives up and leaves content and
        // delegate as they are.
        if (popover->isShown())
            return;
        content = std::make_shared<Content>(button->objectName());
        popover->setContentViewController(content);
        popover->setContentSize(QSizeF(120, 80));
        // Comes after the close above. Set any earlier, this opener would be told of the close
        // meant for the previous one, and popoverWillClose would clear the delegate again.
        popover->setDelegate(this);
        popover->showRelativeTo(QRectF(button->rect()), button, Popover::BottomEdge);
    }
    void popoverWillClose(Popover& p) override
    {
        ++willClose;
        // Letting go here makes the next click open the popover afresh rather than count as a
        // second click, and leaves the place free for another opener.
        p.setDelegate(nullptr);
    }
};

// One window with two openers sharing one popover. The buttons stand at x 100 and 300, both from y
// 100 to 119, and the document fills the window from y 200 down. The window is declared before the
// popover and so outlives it.
struct PopoverTest : ::testing::Test {
    QWidget window;
    Popover popover;
    Opener first, second;
    QWidget* document = nullptr;

    void SetUp() override
    {
        window.resize(600, 400);
        for (auto [opener, name, x] : {std::tuple{&first, "first", 100}, std::tuple{&second, "second", 300}}) {
            auto* button = new QPushButton(QString::fromLatin1(name), &window);
            button->setObjectName(QString::fromLatin1(name));
            button->setGeometry(x, 100, 40, 20);
            opener->popover = &popover;
            opener->button = button;
            // Copies the pointer into the lambda, because the names bound by the loop are gone
            // when the button is clicked.
            QObject::connect(button, &QPushButton::clicked, [opener = opener] { opener->click(); });
        }
        document = new QWidget(&window);
        document->setGeometry(0, 200, 600, 200);
        // The window has to be shown before a test clicks, since clickAt needs the native window
        // behind windowHandle.
        window.show();
        processEvents();
    }
    // Through the window system, as a user's click arrives.
    void clickAt(QPoint p)
    {
        // Sent to the window rather than to a widget, so Qt finds the receiver by position and a
        // popover lying over a button can take the click or let it through.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, p);
        processEvents();
    }
    void click(const Opener& o) { clickAt(o.button->geometry().center()); }
};

} // namespace

TEST_F(PopoverTest, ItsOpenersSecondClickClosesIt)
{
    click(first);
    ASSERT_TRUE(popover.isShown());
    EXPECT_EQ(popover.delegate(), &first);
    EXPECT_EQ(popover.positioningWindow(), &window);
    EXPECT_FALSE(popover.frameWidget()->isWindow());  // an overlay, not a pop-up window
    // QRect::bottom is the last row inside the rectangle, hence the 1. The button ends at row 119,
    // so the first free row is 120, and a gap of 4 puts the frame at 124.
    EXPECT_EQ(popover.frameWidget()->geometry().top(), first.button->geometry().bottom() + 1 + 4);
    click(first);
    EXPECT_EQ(first.clicks, 2);
    EXPECT_FALSE(popover.isShown());
    EXPECT_FALSE(popover.frameWidget()->isVisible());
    // Told once for the whole open and close, although performClose ran inside the opener's own
    // click.
    EXPECT_EQ(first.willClose, 1);
}

TEST_F(PopoverTest, AnotherOpenerReplacesItAtOnce)
{
    click(first);
    // The popover is shown but its delegate is the first opener, so this click takes the replacing
    // path: the first is told and lets go, then the second moves in.
    click(second);
    EXPECT_TRUE(popover.isShown());
    EXPECT_EQ(popover.delegate(), &second);
    EXPECT_EQ(first.willClose, 1);
    EXPECT_EQ(second.willClose, 0);
    EXPECT_EQ(popover.contentViewController(), second.content);
    EXPECT_EQ(second.content->view()->parentWidget(), popover.frameWidget());
    // The replaced content's view is handed back without a parent, so it no longer hangs on the
    // frame that now holds the second one's view.
    EXPECT_EQ(first.content->view()->parentWidget(), nullptr);
}

TEST_F(PopoverTest, EscapeClosesItUnlessTheContentHandlesIt)
{
    click(first);
    // The same key is pressed twice with different answers from the content, which shows that the
    // answer is asked for at the key press and not remembered from opening.
    first.content->handlesEscape = true;
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(popover.isShown());
    first.content->handlesEscape = false;
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(first.willClose, 1);
}

TEST_F(PopoverTest, ASheetOnTheWindowClosesIt)
{
    // The closing is wired up here, through the window's announcer. With the popover as context
    // object, Qt drops the connection when the popover is destroyed.
    QObject::connect(SheetAnnouncer::forWindow(&window), &SheetAnnouncer::willBeginSheet, &popover,
                     [this] { popover.performClose(&window); });
    click(first);
    QDialog sheet;
    // Returns with the sheet still up, so the checks below see the popover closed by the
    // announcement and not by the sheet's end.
    beginSheet(&window, &sheet, {});
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(first.willClose, 1);
    endSheet(&sheet, 0);
}

TEST_F(PopoverTest, StaysOpenOnClicksElsewhereAndSeveralMayBeOpen)
{
    click(first);
    // Clear of the popover: centred on x 120 with a frame of 132 by 92, it covers x 54 to 185 and
    // y 124 to 215.
    clickAt(QPoint(300, 300));  // the document
    EXPECT_TRUE(popover.isShown());

    // A read-out popover over the second button lets its clicks through.
    Popover readout;
    readout.setContentViewController(std::make_shared<Content>(QStringLiteral("readout")));
    readout.setContentSize(QSizeF(60, 50));
    readout.setPassesMouseEvents(true);
    const QPoint centre = second.button->geometry().center();
    // A one-pixel rectangle 30 above the button's centre (319, 109) has its lower edge at y 80.
    // With the gap of 4 the 62 high frame starts at 84 and so covers the button.
    readout.showRelativeTo(QRectF(centre - QPoint(0, 30), QSize(1, 1)), &window, Popover::BottomEdge);
    ASSERT_TRUE(readout.frameWidget()->geometry().contains(centre));
    clickAt(centre);
    // The click reached the button through the readout, and the second opener took the shared
    // popover over from the first, while the readout, a separate popover, stayed.
    EXPECT_EQ(second.clicks, 1);
    EXPECT_TRUE(readout.isShown());
    EXPECT_TRUE(popover.isShown());  // now the second opener's
    EXPECT_EQ(popover.delegate(), &second);
}

TEST_F(PopoverTest, FollowsItsPositioningRectangleAndFlipsWithoutRoom)
{
    popover.setContentViewController(std::make_shared<Content>(QStringLiteral("c")));
    popover.setContentSize(QSizeF(100, 50));  // the frame adds 6 on each side
    popover.showRelativeTo(QRectF(200, 10, 20, 20), document, Popover::BottomEdge);
    // The document starts at y 200, so the rectangle ends at 230 in the window and the frame
    // begins at 234. Its centre is x 210, less half of 112 gives 154.
    EXPECT_EQ(popover.frameWidget()->geometry(), QRect(154, 234, 112, 62));
    EXPECT_EQ(popover.shownEdge(), Popover::BottomEdge);
    popover.setPositioningRect(QRectF(300, 150, 20, 20));  // too low for the bottom edge
    // Below, the frame would start at 374 and end at 436, past the window's 400. Above, it starts
    // at 350 - 4 - 62 = 284.
    EXPECT_EQ(popover.frameWidget()->geometry(), QRect(254, 284, 112, 62));
    EXPECT_EQ(popover.shownEdge(), Popover::TopEdge);
    popover.showRelativeTo(QRectF(0, 10, 20, 20), document, Popover::LeftEdge);  // no room on the left
    EXPECT_EQ(popover.shownEdge(), Popover::RightEdge);
    // The rectangle ends at x 20, and the gap of 4 follows.
    EXPECT_EQ(popover.frameWidget()->geometry().left(), 24);
    // The window growing moves it with the document.
    document->move(0, 150);
    // No events are processed in between, so the frame has to follow within the move. The
    // rectangle's middle lies 20 below the document's top and half the frame's height is 31, which
    // gives 139.
    EXPECT_EQ(popover.frameWidget()->geometry().top(), 150 + 20 - 31);
}

TEST_F(PopoverTest, ContentTooLargeForTheWindowGoesIntoAToolWindow)
{
    popover.setContentViewController(std::make_shared<Content>(QStringLiteral("big")));
    // Wider than the window's 600, so no edge could take it. The size set later brings the same
    // popover back into the window without showing it again.
    popover.setContentSize(QSizeF(800, 300));
    popover.showRelativeTo(QRectF(first.button->rect()), first.button, Popover::BottomEdge);
    EXPECT_TRUE(popover.isInToolWindow());
    EXPECT_TRUE(popover.frameWidget()->isWindow());
    popover.setContentSize(QSizeF(100, 50));
    EXPECT_FALSE(popover.isInToolWindow());
    EXPECT_FALSE(popover.frameWidget()->isWindow());
    // A size no screen can hold has to be cut down, not taken as given.
    popover.setContentSize(QSizeF(1e6, 1e6));
    EXPECT_LT(popover.contentSize().width(), 1e6);
}

TEST_F(PopoverTest, TakesTheFocusWhenItOpensNotWhenPlacedAgain)
{
    auto* field = new QLineEdit(&window);
    field->setGeometry(400, 300, 100, 20);
    field->show();
    window.activateWindow();
    // A widget has the keyboard focus only in the active window, so the focus checks below mean
    // nothing before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    click(first);
    EXPECT_TRUE(popover.frameWidget()->hasFocus());
    field->setFocus();
    // Three ways of placing an open popover again: the window's resize, a new rectangle, and a
    // second show on the same button. None may take the focus from the field.
    window.resize(620, 420);
    popover.setPositioningRect(QRectF(first.button->rect()).translated(2, 0));
    popover.showRelativeTo(QRectF(first.button->rect()), first.button, Popover::BottomEdge);
    processEvents();
    EXPECT_TRUE(field->hasFocus());
}

// Closing hands the focus back rather than to the next widget of the chain.
TEST_F(PopoverTest, ClosingGivesTheFocusBackToWhereItWas)
{
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    click(second);
    ASSERT_TRUE(popover.frameWidget()->hasFocus());
    popover.performClose(nullptr);
    processEvents();
    // The mouse click had given the button the focus before the popover opened, so that is where
    // it returns.
    EXPECT_TRUE(second.button->hasFocus());

    second.button->clearFocus();
    // Called directly, since a mouse click would focus the button and the popover would no longer
    // open with nothing focused.
    first.click();
    ASSERT_TRUE(popover.frameWidget()->hasFocus());
    popover.performClose(nullptr);
    processEvents();
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

// The window's pixels under a popover closed before the window drew it are
// still right; once drawn, closing draws what lay under it again.
TEST_F(PopoverTest, ClosingRepaintsUnderItOnlyOnceTheWindowDrewIt)
{
    auto* under = new PaintCounter(&window);
    // Starts just below the buttons, so they stay clickable, and lies under the popover, which
    // covers rows 124 to 215.
    under->setGeometry(0, 125, 600, 275);
    under->show();
    processEvents();
    const int before = under->paints;
    // Not through clickAt, which processes events and would let the window draw the popover before
    // it is closed.
    first.click();
    popover.performClose(nullptr);
    processEvents();
    EXPECT_EQ(under->paints, before);

    first.click();
    // Here the window does get to draw the popover, so its pixels replace those of the widget
    // below and closing must bring them back.
    processEvents();
    const int drawn = under->paints;
    popover.performClose(nullptr);
    processEvents();
    EXPECT_GT(under->paints, drawn);
}

TEST_F(PopoverTest, ReadsAsFloatingInBothPalettesAndKeepsClearOfTheWindowsEdge)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QPalette palette;
        palette.setColor(QPalette::Window, dark ? QColor(50, 50, 50) : QColor(236, 236, 236));
        window.setPalette(palette);
        popover.setContentViewController(std::make_shared<Content>(QString()));
        popover.setContentSize(QSizeF(100, 40));
        popover.showRelativeTo(QRectF(590, 10, 5, 5), document, Popover::BottomEdge);  // against the right edge
        const QRect frame = popover.frameWidget()->geometry();
        // Centred on x 592.5 the 112 wide frame would reach past the window. It is pushed back to
        // leave 8 free, so its last column is 591.
        EXPECT_EQ(frame.right(), window.width() - 1 - 8);
        // Grabbed with a margin of 8 around the frame: (2, 2) is bare window, row 8 is the frame's
        // top line, and the middle is its fill.
        const QImage image = window.grab(frame.adjusted(-8, -8, 8, 8)).toImage();
        const int windowLevel = image.pixelColor(2, 2).lightness();
        const int fill = image.pixelColor(image.width() / 2, image.height() / 2).lightness();
        const int edge = image.pixelColor(image.width() / 2, 8).lightness();
        // Signed on purpose: the fill must be the lighter one in both palettes. The edge may
        // differ either way, so its distances below are absolute.
        EXPECT_GE(fill - windowLevel, 8);  // raised above the window
        EXPECT_GE(std::abs(edge - fill), 40);
        EXPECT_GE(std::abs(edge - windowLevel), 30);
        EXPECT_TRUE(compareWithReference(image, dark ? QStringLiteral("popover-dark") : QStringLiteral("popover-light")));
        popover.close();
    }
}

// In a main window the overlay lives in the central widget while it fits
// there, so opening and closing it leaves the window's layout (and its
// toolbars) alone; it sits where it would in the window, and over the
// toolbar it is the window's again, keeping the focus of a field typed in.
TEST(PopoverInMainWindow, OpensAndClosesWithoutLayingOutTheWindowAgain)
{
    QMainWindow window;
    window.addToolBar(QStringLiteral("Tools"))->addAction(QStringLiteral("Tool"));
    auto* central = new QWidget;
    window.setCentralWidget(central);
    auto* button = new QPushButton(QStringLiteral("open"), central);
    button->setGeometry(100, 150, 40, 20);
    window.resize(600, 400);
    window.show();
    processEvents();

    struct LayoutRequests : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // Adds one for a layout request and nothing for other events; returning false lets
            // them all go on to the window.
            count += event->type() == QEvent::LayoutRequest;
            return false;
        }
    } requests;
    // Installed after the first show has settled, so the window's initial layout is not counted.
    window.installEventFilter(&requests);
    Popover popover;
    auto content = std::make_shared<TypedContent>();
    popover.setContentViewController(content);
    popover.setContentSize(QSizeF(120, 80));
    for (int n = 0; n < 3; ++n) {
        popover.showRelativeTo(QRectF(button->rect()), button, Popover::BottomEdge);
        processEvents();
        QWidget* frame = popover.frameWidget();
        // Compared in window coordinates, because the frame's own position depends on which parent
        // it has at the moment.
        EXPECT_EQ(frame->mapTo(&window, QPoint()).y(), button->mapTo(&window, QPoint()).y() + 20 + 4);
        popover.close();
        processEvents();
    }
    EXPECT_EQ(requests.count, 0);

    // Moved up against the toolbar: no longer within the central widget.
    popover.showRelativeTo(QRectF(button->rect()), button, Popover::BottomEdge);
    processEvents();
    content->field->setFocus();
    processEvents();
    ASSERT_TRUE(content->field->hasFocus());
    button->move(100, 0);
    // The rectangle now ends 20 above the central widget's top, so with the gap the frame would
    // start 16 above it and has to move to the window.
    popover.setPositioningRect(QRectF(button->rect().translated(0, -40)));
    processEvents();
    EXPECT_EQ(popover.frameWidget()->parentWidget(), &window);
    // Changing a widget's parent normally costs it the focus, so the move has to give it back to
    // the field.
    EXPECT_TRUE(content->field->hasFocus());
    popover.close();
}
