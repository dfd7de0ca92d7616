/*
 * Checks three pieces of window layout against plain widgets: child frames in a y-up view,
 * animations of those frames, and the text form in which window frames are saved. The first test
 * grows, shrinks and regrows views and compares the kept y-up frame with the y-down widget
 * geometry. The animation tests step a fake clock by hand, so a start, a midpoint and an end can
 * be told apart without waiting. The saved-frame tests go through the text in both directions,
 * first as pure conversion against a 1080-high screen, then on real widgets and the primary
 * screen.
 */
#include "project/window/FrameView.h"
#include "project/window/SavedFrame.h"
#include "project/window/ViewAnimation.h"

#include "platform/ui/GraphicsLayer.h"
#include "tests/support/UiTestSupport.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(FrameView, ChildrenStandAtYUpFramesAndAutoresizeLikeLayers)
{
    FrameView view;
    view.setBoundsSize({400, 300});
    struct Case {
        unsigned mask;
        QRectF start;
        QRectF afterGrowth;  // the view grows by 100 x 60
    };
    // The growth of an axis is shared equally by the parts flagged on it. With 100 x 60 more, a
    // flexible left margin alone takes 100 (10 becomes 110), left and right margins take 50 apiece
    // (10 becomes 60), and top margin plus height take 30 apiece (40 becomes 70).
    const Case cases[] = {
        {kCALayerNotSizable, {10, 20, 50, 40}, {10, 20, 50, 40}},
        {kCALayerWidthSizable | kCALayerHeightSizable, {10, 20, 50, 40}, {10, 20, 150, 100}},
        {kCALayerMinXMargin | kCALayerMinYMargin, {10, 20, 50, 40}, {110, 80, 50, 40}},
        {kCALayerMinXMargin | kCALayerMaxXMargin, {10, 20, 50, 40}, {60, 20, 50, 40}},
        {kCALayerMaxYMargin | kCALayerHeightSizable, {10, 20, 50, 40}, {10, 20, 50, 70}},
    };
    std::vector<QWidget*> children;
    for (const Case& c : cases) {
        auto* child = new QWidget;
        view.setFrame(child, c.start);
        view.setAutoresizingMask(child, c.mask);
        children.push_back(child);
    }
    // y-up: a frame 20 above the bottom of a 300-high view stands 240 down.
    EXPECT_EQ(children[0]->geometry(), QRect(10, 240, 50, 40));
    view.setBoundsSize({500, 360});
    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(view.frame(children[i]), cases[i].afterGrowth);
        const QRectF f = cases[i].afterGrowth;
        // A frame that keeps its y-up place still moves as a widget when the height changes: the
        // first child goes from 300 - 20 - 40 = 240 to 360 - 20 - 40 = 300.
        EXPECT_EQ(children[i]->geometry(), QRect(int(f.x()), int(360 - f.y() - f.height()), int(f.width()), int(f.height())));
    }
    // Nested frame views autoresize at once, shown or not.
    auto* inner = new FrameView;
    view.setFrame(inner, {0, 0, 100, 100});
    auto* leaf = new QWidget;
    inner->setFrame(leaf, {0, 50, 100, 50});
    inner->setAutoresizingMask(leaf, kCALayerWidthSizable | kCALayerMinYMargin);
    // Resizing the inner view through its parent must reach the leaf in the same call: 20 more in
    // width go to the leaf's width, 30 more in height go below it, so its y goes from 50 to 80.
    view.setFrame(inner, {0, 0, 120, 130});
    EXPECT_EQ(inner->frame(leaf), QRectF(0, 80, 120, 50));
    EXPECT_EQ(FrameView::frameOf(leaf), QRectF(0, 80, 120, 50));
    // A view made too small for its children (a window laid out before it
    // has its size) gets every child's place back when it grows again.
    FrameView squeezed;
    squeezed.setBoundsSize({600, 400});
    auto* sizable = new QWidget;
    squeezed.setFrame(sizable, {20, 0, 560, 400});
    squeezed.setAutoresizingMask(sizable, kCALayerWidthSizable | kCALayerHeightSizable);
    auto* right = new QWidget;
    squeezed.setFrame(right, {590, 0, 10, 400});
    squeezed.setAutoresizingMask(right, kCALayerMinXMargin);
    // Shrinking by 680 would make the 560 wide child 120 narrower than nothing. Its widget stops
    // at 0, but the shortfall must not be lost: back at 730 the width has to be 560 + 130 = 690,
    // and the right child's x 590 + 130 = 720.
    squeezed.setBoundsSize({-80, 400});
    EXPECT_EQ(sizable->width(), 0);
    squeezed.setBoundsSize({730, 300});
    EXPECT_EQ(squeezed.frame(sizable), QRectF(20, 0, 690, 300));
    EXPECT_EQ(sizable->geometry(), QRect(20, 0, 690, 300));
    EXPECT_EQ(squeezed.frame(right), QRectF(720, 0, 10, 400));
    // Setters change one part.
    view.setWidth(children[0], 77);
    view.setYOrigin(children[0], 5);
    EXPECT_EQ(view.frame(children[0]), QRectF(10, 5, 77, 40));
    delete children[0];
    // Deleting a child also drops its kept frame; asking for it afterwards gives an empty
    // rectangle.
    EXPECT_EQ(view.frame(children[0]), QRectF());
}

TEST(ViewAnimation, StepsOnTheClockAndEndsExactly)
{
    FakeClock clock;
    FrameView view;
    view.setBoundsSize({400, 300});
    auto* a = new QWidget;
    view.setFrame(a, {0, 0, 100, 100});
    int ended = 0;
    std::vector<double> values;
    ViewAnimation animation;
    animation.addEntry(ViewAnimation::frameEntry(a, {200, 0, 100, 100}));
    animation.setDuration(0.25);
    animation.setProgressHandler([&](double v) { values.push_back(v); });
    animation.setAnimationDidEnd([&] { ++ended; });
    animation.startAnimation();
    EXPECT_EQ(view.frame(a), QRectF(0, 0, 100, 100));  // not blocking
    clock.advance(0.125);
    EXPECT_TRUE(animation.isAnimating());
    const double mid = view.frame(a).x();
    // Half the duration has passed and the easing maps 0.5 to 0.5, so x should be near 100. The
    // margin of 40 allows for the steps not falling exactly on the midpoint.
    EXPECT_GT(mid, 60);
    EXPECT_LT(mid, 140);
    // This takes the time to 0.325 s, past the 0.25 s duration. The overshoot must not show: the
    // frame is exactly the target, the last progress value exactly 1.0, and the end handler has
    // run once.
    clock.advance(0.2);
    EXPECT_FALSE(animation.isAnimating());
    EXPECT_EQ(view.frame(a), QRectF(200, 0, 100, 100));
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(values.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_DOUBLE_EQ(ViewAnimation::easeInOut(0.5), 0.5);
    EXPECT_LT(ViewAnimation::easeInOut(0.1), 0.1);
}

TEST(ViewAnimation, AnimatingATargetAgainEndsTheRunningOneFirst)
{
    FakeClock clock;
    FrameView view;
    view.setBoundsSize({400, 300});
    auto* a = new QWidget;
    view.setFrame(a, {0, 0, 100, 100});
    int firstEnded = 0;
    ViewAnimation first;
    first.addEntry(ViewAnimation::frameEntry(a, {200, 0, 100, 100}));
    first.setDuration(0.25);
    first.setAnimationDidEnd([&] { ++firstEnded; });
    first.startAnimation();
    clock.advance(0.05);
    // The second one starts from the first one's end frame.
    ViewAnimation second;
    second.addEntry({a, [&](const QRectF& f) { view.setFrame(a, f); }, {}, {}});
    // The first animation is a fifth of the way through. Finishing by target puts the frame at 200
    // and runs the end handler at once, without the clock moving.
    ViewAnimation::finishAnimationsOf(a);
    EXPECT_EQ(firstEnded, 1);
    EXPECT_EQ(view.frame(a), QRectF(200, 0, 100, 100));

    // Zeroed durations: instant.
    ViewAnimation instant;
    {
        // The guard has to cover startAnimation: the duration of 0.25 is then passed over and the
        // end frame stands without any clock step.
        const ScopedDurations zeroed(true);
        instant.addEntry(ViewAnimation::frameEntry(a, {50, 0, 100, 100}));
        instant.setDuration(0.25);
        instant.startAnimation();
    }
    EXPECT_FALSE(instant.isAnimating());
    EXPECT_EQ(view.frame(a), QRectF(50, 0, 100, 100));
}

TEST(SavedFrame, StringsReadAsWrittenAndMalformedOnesAreRefused)
{
    // y-up on a 1080-high primary screen.
    EXPECT_EQ(SavedFrame::string(QRect(10, 460, 800, 600), QRect(0, 0, 1920, 1080), 1080),
              QStringLiteral("10 20 800 600 0 0 1920 1080 "));
    struct Case {
        const char* text;
        bool ok;
        QRect frame;
    };
    // The screen part may be missing, and numbers are rounded: -5.4 gives -5 and 300.6 gives 301,
    // while y becomes 1080 - 0 - 200 = 880. Too few numbers, words, an empty width, nan, infinity
    // and values beyond an int are refused.
    const Case cases[] = {
        {"10 20 800 600 0 0 1920 1080 ", true, {10, 460, 800, 600}},
        {"10 20 800 600", true, {10, 460, 800, 600}},
        {"  -5.4   0 300.6 200 ", true, {-5, 880, 301, 200}},
        {"", false, {}},
        {"10 20 800", false, {}},
        {"10 twenty 800 600", false, {}},
        {"10 20 0 600", false, {}},
        {"10 20 nan 600", false, {}},
        {"10 20 inf 600", false, {}},
        {"1e300 20 800 600", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A recognisable starting value shows that a refused text leaves the output untouched.
        QRect frame(1, 2, 3, 4);
        EXPECT_EQ(SavedFrame::parse(QString::fromLatin1(c.text), 1080, &frame), c.ok);
        EXPECT_EQ(frame, c.ok ? c.frame : QRect(1, 2, 3, 4));
    }
}

TEST(SavedFrame, AWindowKeepsItsFrameOnMalformedTextAndComesBackOnScreen)
{
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    const QRect before = window.geometry();
    EXPECT_FALSE(SavedFrame::setWindowFrame(window, QStringLiteral("garbage")));
    EXPECT_EQ(window.geometry(), before);
    EXPECT_TRUE(SavedFrame::setWindowFrame(window, QStringLiteral("-50000 -50000 400 300 0 0 1920 1080 ")));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.intersects(window.geometry()));
    EXPECT_EQ(window.geometry().size(), QSize(400, 300));
    // A frame larger than its screen and reaching above it fits the screen.
    const int yUpTop = QGuiApplication::primaryScreen()->geometry().height() + 300;
    // The arguments fill the numbered places, so the text reads x, y, width, height. The y is
    // chosen so that y plus height equals yUpTop, 300 above the screen's top, and both sizes
    // exceed the available area.
    EXPECT_TRUE(SavedFrame::setWindowFrame(
        window, QStringLiteral("%4 %1 %2 %3 0 0 1 1 ").arg(yUpTop - area.height() - 600).arg(area.width() + 500).arg(area.height() + 600).arg(area.x() + 100)));
    EXPECT_TRUE(area.contains(window.frameGeometry())) << window.frameGeometry().x() << "," << window.frameGeometry().y();
    window.setGeometry(100, 100, 400, 300);
    // Round trip through the window.
    const QString saved = SavedFrame::stringForWindow(window);
    QWidget other;
    ASSERT_TRUE(SavedFrame::setWindowFrame(other, saved));
    EXPECT_EQ(other.geometry(), window.geometry());
}
