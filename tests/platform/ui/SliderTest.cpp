// The slider with a floating value tip: delegate messages, the tip's size
// and place while dragging, and its drawing.
#include "platform/ui/QBLSlider.h"
#include "tests/support/UiTestSupport.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Keeps the slider's messages as text in the order they arrive, so a test can compare a whole drag
// with one list. Values go through QString::arg, which writes 25.0 as "25".
struct RecordingDelegate final : QBLSliderDelegate {
    QStringList log;
    bool givesTips = true;
    // A "%1" here is replaced by the slider's value at each request; text without it is shown
    // unchanged.
    QString tip = QStringLiteral("%1");
    void sliderWillBeginMoving(QBLSlider* slider) override { log << QStringLiteral("begin %1").arg(slider->doubleValue()); }
    void sliderMoved(QBLSlider* slider) override { log << QStringLiteral("moved %1").arg(slider->doubleValue()); }
    void sliderDidEndMoving(QBLSlider*) override { log << QStringLiteral("end"); }
    std::optional<QString> tipTextForSlider(QBLSlider* slider) override
    {
        // An empty optional declines the tip, which is a different answer from giving an empty
        // string.
        if (!givesTips)
            return std::nullopt;
        // QString::arg prints a warning when the string has no place marker, so fixed text skips
        // it.
        return tip.contains(QLatin1String("%1")) ? tip.arg(slider->doubleValue()) : tip;
    }
};

// The point is in the widget's own coordinates. The buttons are those held after the event, so a
// release passes NoButton while a press and a move pass LeftButton.
void send(QWidget* widget, QEvent::Type type, QPoint point, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(point), QPointF(widget->mapToGlobal(point)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    // sendEvent delivers before it returns, so callers can check the slider on the next line, and
    // the event can live on the stack.
    QApplication::sendEvent(widget, &event);
}

struct SliderWindow {
    QWidget window;
    // The window is the parent and deletes the slider. It must stay declared above this member,
    // whose initializer takes its address.
    QBLSlider* slider = new QBLSlider(Qt::Horizontal, &window);
    SliderWindow()
    {
        window.setGeometry(100, 300, 240, 60);
        slider->setGeometry(20, 20, 200, 24);
        slider->setMinValue(0);
        slider->setMaxValue(100);
        window.show();
        // An ASSERT cannot be used in a constructor because it returns from the function, so a
        // window that is not exposed is reported and the test runs on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Worked out afresh at each call, so it follows the value. A test that needs a fixed starting
    // point keeps the result in a local.
    QPoint knobCentre() const { return slider->knobRect().center(); }
};

// The tip stands on the knob's top edge, centred over it.
void expectTipOnKnob(const QBLSlider& slider)
{
    // This leaves the helper but not the calling test, and keeps the lines below from using a null
    // window.
    ASSERT_TRUE(slider.tipWindow());
    const QRect tip = slider.tipWindow()->geometry();
    const QRect knob = slider.knobRect();
    const QPoint knobTop = slider.mapToGlobal(knob.topLeft());
    // y plus height is the first row below the tip. A tip at y 100 and 20 high fills rows 100 to
    // 119, so the knob has to start at row 120, with neither gap nor overlap.
    EXPECT_EQ(tip.y() + tip.height(), knobTop.y());
    // Both rectangles lie on whole pixels, so an odd width over an even one cannot be centred
    // exactly; the tolerance takes up that half pixel.
    EXPECT_NEAR(tip.x() + tip.width() / 2.0, knobTop.x() + knob.width() / 2.0, 1.0);
}

}  // namespace

TEST(SliderTest, DragShowsTheTipOverTheKnobUntilRelease)
{
    SliderWindow w;
    RecordingDelegate delegate;
    w.slider->setDelegate(&delegate);
    w.slider->setUsesTip(true);
    w.slider->setDoubleValue(25);

    // Saved before the drag because the knob moves away from it; the later points are offsets from
    // here.
    const QPoint press = w.knobCentre();
    send(w.slider, QEvent::MouseButtonPress, press, Qt::LeftButton);
    ASSERT_TRUE(w.slider->tipWindow());
    EXPECT_TRUE(w.slider->tipWindow()->isVisible());
    EXPECT_EQ(w.slider->tipWindow()->string(), "25");
    expectTipOnKnob(*w.slider);

    send(w.slider, QEvent::MouseMove, press + QPoint(60, 0), Qt::LeftButton);
    const double moved = w.slider->doubleValue();
    // The knob travels less than the slider's 200 px, so 60 px is worth more than 30 of the
    // range's 100 and takes the value from 25 past 55.
    EXPECT_GT(moved, 50);
    w.slider->repaint();  // the tip follows the knob's redraw
    // QString::number and QString::arg both default to six significant digits, so the tip, the log
    // and the expected texts round a fractional value alike.
    EXPECT_EQ(w.slider->tipWindow()->string(), QString::number(moved));
    expectTipOnKnob(*w.slider);

    send(w.slider, QEvent::MouseButtonRelease, press + QPoint(60, 0), Qt::NoButton);
    EXPECT_FALSE(w.slider->tipWindow());
    // Setting the value to 25 in code leaves no entry, and neither does the press on the knob: one
    // move gives one "moved".
    EXPECT_EQ(delegate.log, QStringList({"begin 25", QStringLiteral("moved %1").arg(moved), "end"}));
}

TEST(SliderTest, TracksWithoutATipWhenOffOrNotGiven)
{
    const struct {
        bool usesTip;
        // A tip needs both the slider's switch and a text from the delegate. The pair with both
        // true is left to the test above.
        bool givesTips;
    } cases[] = {{false, true}, {true, false}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "usesTip " << c.usesTip << " givesTips " << c.givesTips);
        SliderWindow w;
        RecordingDelegate delegate;
        delegate.givesTips = c.givesTips;
        w.slider->setDelegate(&delegate);
        w.slider->setUsesTip(c.usesTip);
        const QPoint press = w.knobCentre();
        send(w.slider, QEvent::MouseButtonPress, press, Qt::LeftButton);
        EXPECT_FALSE(w.slider->tipWindow());
        send(w.slider, QEvent::MouseMove, press + QPoint(10, 0), Qt::LeftButton);
        send(w.slider, QEvent::MouseButtonRelease, press + QPoint(10, 0), Qt::NoButton);
        EXPECT_EQ(delegate.log.size(), 3);
        // value() gives an empty string past the end of the list, so a message that did not come
        // fails the check instead of stopping the program.
        EXPECT_TRUE(delegate.log.value(1).startsWith("moved"));
        EXPECT_EQ(delegate.log.value(2), "end");
    }
}

TEST(SliderTest, TipWidthFollowsItsText)
{
    SliderWindow w;
    RecordingDelegate delegate;
    w.slider->setDelegate(&delegate);
    w.slider->setUsesTip(true);
    w.slider->setDoubleValue(50);
    const QFont font = QBLSliderTipView::defaultAttributes().font;
    for (const QString& text : {QStringLiteral("5"), QStringLiteral("a much longer tip than the knob")}) {
        SCOPED_TRACE(text.toStdString());
        delegate.tip = text;
        send(w.slider, QEvent::MouseButtonPress, w.knobCentre(), Qt::LeftButton);
        ASSERT_TRUE(w.slider->tipWindow());
        const QSizeF size = QFontMetricsF(font).size(Qt::TextSingleLine, text);
        // The text's width plus 14, at least 22, rounded up: a text 5 wide gives 22, one 100.3
        // wide gives 115. The height below has no such minimum.
        EXPECT_EQ(w.slider->tipWindow()->width(), int(std::ceil(std::max(22.0, size.width() + 14))));
        EXPECT_EQ(w.slider->tipWindow()->height(), int(std::ceil(size.height() + 14)));
        expectTipOnKnob(*w.slider);
        // Ends this drag so that the next press asks the delegate again and gets the new text.
        send(w.slider, QEvent::MouseButtonRelease, w.knobCentre(), Qt::NoButton);
    }
    EXPECT_EQ(w.slider->tipWindow(), nullptr);
}

TEST(SliderTest, PressBesideTheKnobMovesItThereAndDrags)
{
    SliderWindow w;
    RecordingDelegate delegate;
    w.slider->setDelegate(&delegate);
    w.slider->setDoubleValue(0);
    // Three quarters along the 200 px slider, at x 150, far from the knob at the left end.
    const QPoint press(w.slider->width() * 3 / 4, w.slider->height() / 2);
    send(w.slider, QEvent::MouseButtonPress, press, Qt::LeftButton);
    EXPECT_TRUE(w.slider->isSliderDown());
    EXPECT_NEAR(w.slider->knobRect().center().x(), press.x(), 2);
    const double atPress = w.slider->doubleValue();
    // The knob's own width shortens its travel, so the value is not exactly 75. With a knob 20 px
    // wide it would be (150 - 10) / 180, about 78.
    EXPECT_NEAR(atPress, 75, 5);
    // Past the end the knob stops at the maximum, still dragged.
    send(w.slider, QEvent::MouseMove, QPoint(w.slider->width() + 50, press.y()), Qt::LeftButton);
    EXPECT_EQ(w.slider->doubleValue(), 100);
    send(w.slider, QEvent::MouseButtonRelease, press, Qt::NoButton);
    EXPECT_FALSE(w.slider->isSliderDown());
    // The begin message comes before the knob jumps to the pointer, so it still carries the old
    // value.
    EXPECT_EQ(delegate.log.value(0), "begin 0");
    EXPECT_EQ(delegate.log.last(), "end");
}

TEST(SliderTest, HidingTheSliderEndsTheDrag)
{
    SliderWindow w;
    RecordingDelegate delegate;
    w.slider->setDelegate(&delegate);
    w.slider->setUsesTip(true);
    send(w.slider, QEvent::MouseButtonPress, w.knobCentre(), Qt::LeftButton);
    ASSERT_TRUE(w.slider->tipWindow());
    // Hides the parent, which hides the slider with it. No release is sent, so the end message
    // below has to come from the hiding.
    w.window.hide();
    EXPECT_FALSE(w.slider->tipWindow());
    EXPECT_EQ(delegate.log.last(), "end");
}

TEST(SliderTest, WithoutCompositingTheTipWindowIsShapedToItsBox)
{
    // Nothing composites offscreen: transparent corners would show black.
    SliderWindow w;
    RecordingDelegate delegate;
    w.slider->setDelegate(&delegate);
    w.slider->setUsesTip(true);
    send(w.slider, QEvent::MouseButtonPress, w.knobCentre(), Qt::LeftButton);
    ASSERT_TRUE(w.slider->tipWindow());
    const QRegion mask = w.slider->tipWindow()->mask();
    const QSize size = w.slider->tipWindow()->size();
    // A widget without a mask returns an empty region, which would pass the corner checks below
    // without proving anything.
    ASSERT_FALSE(mask.isEmpty());
    EXPECT_TRUE(mask.contains(QPoint(size.width() / 2, size.height() / 3)));
    EXPECT_TRUE(mask.contains(QPoint(size.width() / 2, size.height() - 2)));  // the pointer
    for (const QPoint corner : {QPoint(0, 0), QPoint(size.width() - 1, 0), QPoint(0, size.height() - 1),
                                QPoint(size.width() - 1, size.height() - 1)})
        EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
    send(w.slider, QEvent::MouseButtonRelease, w.knobCentre(), Qt::NoButton);
}

TEST(SliderTest, ValuesClampAndKeepWhatWasSet)
{
    QBLSlider slider;
    slider.setMinValue(-6);
    slider.setMaxValue(6);
    slider.setDoubleValue(1.2345);
    EXPECT_EQ(slider.doubleValue(), 1.2345);
    // The exact number is kept beside the integer position: 1.2345 lies 7.2345 / 12 of the way
    // along, and only the position is rounded to a step.
    EXPECT_EQ(slider.value(), std::lround((1.2345 + 6) / 12 * QBLSlider::steps));
    slider.setDoubleValue(9);
    EXPECT_EQ(slider.doubleValue(), 6);
    EXPECT_EQ(slider.value(), QBLSlider::steps);
    slider.setValue(QBLSlider::steps / 4);  // as a key press or drag would
    // A quarter of the range from -6 to 6 is -6 + 3. This value is computed from the step, hence
    // the comparison that allows for rounding.
    EXPECT_DOUBLE_EQ(slider.doubleValue(), -3);
    // The value is -3 at this point, below the new minimum, so it is raised to 0.
    slider.setMinValue(0);  // the value follows a narrowed range
    EXPECT_EQ(slider.doubleValue(), 0);
}

TEST(SliderTest, TipDrawsABoxPointingDown)
{
    QBLSliderTipView tip;
    tip.setString(QStringLiteral("-3.5dB"));
    const QSizeF text = QFontMetricsF(tip.attributes().font).size(Qt::TextSingleLine, tip.string());
    tip.resize(int(std::ceil(text.width() + 14)), int(std::ceil(text.height() + 14)));
    QImage image(tip.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    // DrawChildren without DrawWindowBackground leaves out the widget's background, so pixels the
    // tip does not paint stay white for the checks below.
    tip.render(&image, {}, {}, QWidget::DrawChildren);
    const int w = image.width(), h = image.height();
    const QRgb fill = QColor::fromRgbF(0.98f, 0.95f, 0.65f).rgb();
    // The body's fill, its outline, and the pointer down to the bottom edge
    // in the middle while the bottom corners stay clear.
    EXPECT_EQ(image.pixel(4, h / 2 - 4), fill);
    // White has a lightness of 255, so a dark pixel in the top row must be the outline.
    EXPECT_LT(image.pixelColor(w / 2, 0).lightness(), 160);
    EXPECT_LT(image.pixelColor(w / 2, h - 2).lightness(), 200);
    EXPECT_EQ(image.pixel(1, h - 2), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(w - 2, h - 2), qRgb(255, 255, 255));
    EXPECT_TRUE(compareWithReference(image, QStringLiteral("slider-tip")));
}

// Fusion's pixmap cache must not change a slider's look between paints: the
// first paint once drew the tick marks in the groove's colour.
TEST(SliderTest, TickMarksLookAlikeAtTheFirstPaintAndLater)
{
    for (const auto ticks : {QSlider::TicksBelow, QSlider::TicksAbove, QSlider::TicksBothSides}) {
        // Cleared for each tick position, or pixmaps left by an earlier case or test would make
        // the first paint a later one.
        QPixmapCache::clear();
        QBLSlider slider(Qt::Horizontal);
        slider.resize(221, 24);
        slider.setTickPosition(ticks);
        slider.setTickInterval(QBLSlider::steps / 8);
        slider.setDoubleValue(0.6);
        const QImage first = slider.grab().toImage();
        // The second grab can use what the first put into the cache; the two must agree pixel for
        // pixel.
        EXPECT_EQ(first, slider.grab().toImage()) << ticks;
    }
}
