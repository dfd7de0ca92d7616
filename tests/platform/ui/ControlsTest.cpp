// The text label and the plain coloured view.
#include "platform/ui/QBLLabel.h"
#include "platform/ui/SonavelView.h"
#include "tests/support/UiTestSupport.h"

#include <QApplication>
#include <QEvent>
#include <QImage>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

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

TEST(QBLLabelTest, SettersRepaintOnlyOnARealChange)
{
    QBLLabel label;
    label.resize(120, 20);
    label.setText(QStringLiteral("Level"));
    label.setShadowColor(Qt::gray);
    label.show();
    processEvents();
    PaintCounter counter;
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
        processEvents();
        EXPECT_EQ(counter.paints > 0, c.repaints) << c.name;
    }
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
    label.setShadowColor(QColor());
    const QImage text = render(label);
    // The shadow alone (the text transparent) is the text one row lower.
    label.setTextColor(Qt::transparent);
    label.setShadowColor(QColor(0, 0, 255));
    const QImage shadow = render(label);
    EXPECT_NE(text, white);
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
    const QColor ownBorder = own->borderColor();
    view.setRootLayer(own);
    EXPECT_EQ(own->backgroundColor(), QColor(Qt::green));
    EXPECT_EQ(own->borderColor(), ownBorder);
    EXPECT_EQ(own->borderWidth(), 0);
    EXPECT_EQ(view.fillColor(), QColor(Qt::yellow));
    // Clearing the fill clears the layer's.
    view.setFillColor(QColor());
    EXPECT_FALSE(own->backgroundColor().isValid());
}
