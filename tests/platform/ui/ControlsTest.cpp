// The text label, the plain coloured view and scroll bars drawn in bands.
#include "platform/ui/BandedStyle.h"
#include "platform/ui/QBLLabel.h"
#include "platform/ui/SonavelView.h"
#include "tests/support/UiTestSupport.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
    // Set back to 0 by the test before each case.
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False lets the event go on to the widget, which still has to paint itself.
        return false;
    }
};

// DrawChildren without DrawWindowBackground leaves the white fill as the ground, so a widget that
// draws nothing gives a purely white image.
QImage render(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

}  // namespace

TEST(QBLLabelTest, StartsWithItsDefaults)
{
    QBLLabel label;
    EXPECT_TRUE(label.text().isNull());
    EXPECT_EQ(label.textColor(), QColor(Qt::black));
    EXPECT_FALSE(label.shadowColor().isValid());
    EXPECT_EQ(label.shadowOffset(), QSizeF(0, -1));
    EXPECT_EQ(label.textAlignment(), Qt::AlignLeft);
    EXPECT_EQ(label.lineBreakMode(), QBLLabel::LineBreakMode::TruncatingTail);
}

// The cases share one label and run in order, each starting from what the ones before it left.
// "equal colour" passes black because the default has not been changed yet, so moving a case can
// turn its expectation round.
TEST(QBLLabelTest, SettersRepaintOnlyOnARealChange)
{
    QBLLabel label;
    label.resize(120, 20);
    label.setText(QStringLiteral("Level"));
    // Gives the "equal shadow" case below a colour to match.
    label.setShadowColor(Qt::gray);
    label.show();
    processEvents();
    PaintCounter counter;
    // Installed after the first paint has been processed, so that showing the label is not
    // counted.
    label.installEventFilter(&counter);
    const QFont bold = [] {
        QFont f = QApplication::font();
        f.setBold(true);
        return f;
    }();
    struct Case {
        const char* name;
        std::function<void()> set;
        bool repaints;
    } cases[] = {
        {"equal text", [&] { label.setText(QStringLiteral("Level")); }, false},
        {"other text", [&] { label.setText(QStringLiteral("Gain")); }, true},
        {"no font keeps the font", [&] { label.setFont(std::nullopt); }, false},
        {"equal font", [&] { label.setFont(label.font()); }, false},
        {"other font", [&] { label.setFont(bold); }, true},
        {"equal colour", [&] { label.setTextColor(Qt::black); }, false},
        {"other colour", [&] { label.setTextColor(Qt::red); }, true},
        {"equal shadow", [&] { label.setShadowColor(Qt::gray); }, false},
        {"equal offset", [&] { label.setShadowOffset(QSizeF(0, -1)); }, false},
        {"other offset", [&] { label.setShadowOffset(QSizeF(1, -1)); }, true},
        {"equal alignment", [&] { label.setTextAlignment(Qt::AlignLeft); }, false},
        {"other alignment", [&] { label.setTextAlignment(Qt::AlignRight); }, true},
        {"equal line break", [&] { label.setLineBreakMode(QBLLabel::LineBreakMode::TruncatingTail); }, false},
        {"other line break", [&] { label.setLineBreakMode(QBLLabel::LineBreakMode::Clipping); }, true},
        {"equal frame", [&] { label.setFrame(label.geometry()); }, false},
        {"other size", [&] { label.setFrame(QRect(label.pos(), QSize(140, 20))); }, true},
    };
    for (const Case& c : cases) {
        counter.paints = 0;
        c.set();
        // A repaint is only scheduled by the setter; the paint event comes while events are
        // processed.
        processEvents();
        // Asks whether there was any paint, not how many, since one change may bring several
        // events.
        EXPECT_EQ(counter.paints > 0, c.repaints) << c.name;
    }
    // No case after "other font" may have altered the font.
    EXPECT_EQ(label.font(), bold);
}

TEST(QBLLabelTest, DrawsTheShadowOnePointBelowAndNothingWhenEmpty)
{
    QBLLabel label;
    label.resize(80, 24);
    label.setTextColor(QColor(0, 0, 255));
    // Empty text: nothing drawn even with a shadow.
    label.setShadowColor(QColor(255, 0, 0));
    const QImage empty = render(label);
    QImage white(empty.size(), empty.format());
    white.fill(Qt::white);
    EXPECT_EQ(empty, white);

    label.setText(QStringLiteral("Shadow"));
    // An invalid colour means no shadow, so this image holds the text alone.
    label.setShadowColor(QColor());
    const QImage text = render(label);
    // The shadow alone (the text transparent) is the text one row lower.
    label.setTextColor(Qt::transparent);
    label.setShadowColor(QColor(0, 0, 255));
    const QImage shadow = render(label);
    // Guards the comparison below, which two blank images would also pass.
    EXPECT_NE(text, white);
    // The default offset of (0, -1) counts upwards, so the shadow falls one row lower. Of the 24
    // rows, rows 1 to 23 of the shadow must equal rows 0 to 22 of the text.
    EXPECT_EQ(shadow.copy(0, 1, shadow.width(), shadow.height() - 1), text.copy(0, 0, text.width(), text.height() - 1));
    QFont large = QApplication::font();
    large.setPointSize(16);
    label.setFont(large);
    label.resize(110, 28);
    label.setTextColor(QColor(40, 40, 40));
    label.setShadowColor(QColor(255, 140, 0));
    const QImage shadowed = render(label);
    EXPECT_TRUE(compareWithReference(shadowed, QStringLiteral("label-shadow")));
}

TEST(SonavelViewTest, ColoursGoToTheRootLayerSetThen)
{
    Sonavel::View view;
    view.setFillColor(Qt::yellow);
    view.setBorderColor(Qt::blue);
    view.setBorderWidth(2);
    EXPECT_EQ(view.rootLayer()->backgroundColor(), QColor(Qt::yellow));
    EXPECT_EQ(view.rootLayer()->borderColor(), QColor(Qt::blue));
    EXPECT_EQ(view.rootLayer()->borderWidth(), 2);

    // A root layer set later keeps its own colours.
    auto own = GraphicsLayer::layer();
    own->setBackgroundColor(Qt::green);
    // Read before the layer is handed over, so the check does not depend on what a new layer's
    // border colour is.
    const QColor ownBorder = own->borderColor();
    view.setRootLayer(own);
    EXPECT_EQ(own->backgroundColor(), QColor(Qt::green));
    EXPECT_EQ(own->borderColor(), ownBorder);
    // The view's width of 2 was not carried over to the new layer.
    EXPECT_EQ(own->borderWidth(), 0);
    // The view still reports its own fill although its layer is green: the two agree again only
    // when a setter is next called, as below.
    EXPECT_EQ(view.fillColor(), QColor(Qt::yellow));
    // Clearing the fill clears the layer's.
    view.setFillColor(QColor());
    EXPECT_FALSE(own->backgroundColor().isValid());
}

// Draws the same scroll bar option with the application's style and with the banded one, and
// requires the images to be equal pixel for pixel.
TEST(BandedStyleTest, ATallScrollBarDrawnInBandsGivesQtsPixels)
{
    // Pressed, hovered or not, at whole and fractional device pixels a
    // point: banding must not show.
    QScrollBar bar(Qt::Vertical);
    bar.resize(15, 700);
    struct Case {
        double ratio;
        QStyle::SubControl active;
        bool sunken;
        QPointF shift;  // where the widget lies, off the device grid or not
    };
    for (const Case c : {Case{1, QStyle::SC_None, false, {}}, Case{1.5, QStyle::SC_ScrollBarSlider, false, {}},
                         Case{1, QStyle::SC_ScrollBarSlider, true, {}}, Case{2, QStyle::SC_ScrollBarAddLine, true, {}},
                         Case{1.25, QStyle::SC_None, false, {}}, Case{1.5, QStyle::SC_None, false, {1, 3}}}) {
        QStyleOptionSlider option;
        option.initFrom(&bar);
        option.rect = QRect(0, 0, 15, 700);
        option.orientation = Qt::Vertical;
        option.state |= QStyle::State_Enabled;
        option.minimum = 0;
        option.maximum = 1000;
        option.pageStep = 130;
        // About a third of the way down, which leaves empty track on both sides of the slider.
        option.sliderPosition = option.sliderValue = 333;
        option.subControls = QStyle::SC_All;
        option.activeSubControls = c.active;
        // The active part is either pressed or hovered; with no active part neither state is set.
        if (c.active != QStyle::SC_None)
            option.state |= c.sunken ? QStyle::State_Sunken : QStyle::State_MouseOver;
        const auto draw = [&](QStyle* style) {
            // A little larger than the bar's 15 x 700, so that the shift of (1, 3) still fits: it
            // reaches 16 across and 703 down.
            QImage image(QSize(17, 704) * c.ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(c.ratio);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.translate(c.shift);
            // Set after the translation, so the clip moves with the bar.
            painter.setClipRect(option.rect);  // as a widget's painter is
            style->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, &bar);
            return image;
        };
        const QImage plain = draw(QApplication::style());
        EXPECT_EQ(draw(bandedStyle()), plain) << c.ratio << " " << c.active;
        // The slider lies across a band's edge, and shows.
        const QRect slider =
            QApplication::style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
        // Compares which block of 64 device rows each end falls in: rows 190 and 200, for
        // instance, give 2 and 3. If both ends shared a block, no band edge would cut the slider
        // and the test would miss that case.
        EXPECT_NE(int(slider.top() * c.ratio) / 64, int(slider.bottom() * c.ratio) / 64);
        // Column 7 is sampled at the slider's centre and at 650, on the empty track below it. If
        // they were the same colour, a slider drawn wrongly could go unnoticed.
        EXPECT_NE(plain.pixel(7, int((slider.center().y() + c.shift.y()) * c.ratio)),
                  plain.pixel(7, int((650 + c.shift.y()) * c.ratio)));
    }
}
