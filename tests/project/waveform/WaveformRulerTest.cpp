// The model-free rulers and read-out backing: ticks, labels and grid lines
// probed in their pixels, and reference images of the level and time formats.

#include "platform/ui/Painter.h"
#include "project/core/QBLBitDepthFormatter.h"
#include "project/waveform/layers/HorizontalRulerLayer.h"
#include "project/waveform/layers/LocationTextLayer.h"
#include "project/waveform/layers/VerticalRulerLayer.h"
#include "tests/support/UiTestSupport.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// The layer and its parts (the rulers' strips) drawn and composited.
QImage render(GraphicsLayer& layer, double scale = 1)
{
    layer.setContentsScale(scale);
    layer.setNeedsDisplay();
    std::vector<QRectF> damage;
    layer.commit(damage);
    return layer.renderImage(scale);
}

int alpha(const QImage& image, int x, int row) { return qAlpha(image.pixel(x, row)); }

// The first and last image rows (y down) inked in column x; {-1, -1} for none.
std::pair<int, int> inkedRows(const QImage& image, int x, int fromRow = 0, int toRow = -1)
{
    std::pair<int, int> rows{-1, -1};
    for (int r = fromRow; r < (toRow < 0 ? image.height() : toRow); ++r)
        if (alpha(image, x, r) > 0) {
            if (rows.first < 0)
                rows.first = r;
            rows.second = r;
        }
    return rows;
}

// Whether anything is inked in the columns [x0, x1) between rows [r0, r1).
bool inked(const QImage& image, int x0, int x1, int r0, int r1)
{
    for (int x = std::max(0, x0); x < std::min(image.width(), x1); ++x)
        for (int r = std::max(0, r0); r < std::min(image.height(), r1); ++r)
            if (alpha(image, x, r) > 0)
                return true;
    return false;
}

// A time ruler 300 x 40 points over 0...300 s: one second per point, so a
// line at t lands in column floor(t); the tick strip's base B is y 16, image
// row 24.
std::shared_ptr<HorizontalRulerLayer> timeRuler(QList<GridLine> grid, bool ruler = true, bool lines = true)
{
    auto layer = std::make_shared<HorizontalRulerLayer>();
    layer->setBounds(QRectF(0, 0, 300, 40));
    layer->setRange({0, 300});
    layer->setGrid(grid);
    layer->setShowRuler(ruler);
    layer->setShowGrid(lines);
    return layer;
}

double labelWidth(const QString& text)
{
    return Painter::fontMetrics(HorizontalRulerLayer::smallSystemFont()).horizontalAdvance(text);
}

}  // namespace

TEST(WaveformRuler, TicksLabelsAndGridLinesOfTheTimeRuler)
{
    // Major ticks 8 points up from B (rows 16-23), minor 4 (rows 20-23); grid
    // lines from B - 1 down to the bottom (rows 25-39), for major lines only.
    const double w = labelWidth(QStringLiteral("10"));
    const int skipped = 10 + int(std::floor(2 + w + 8));  // on the first label's end + 8: left out
    const int kept = skipped + 1;
    auto layer = timeRuler({{10, true, "10"}, {50, false, "50"}, {double(skipped), true, "S"}, {150, true, ""},
                            {200, true, "200"}});
    const QImage image = render(*layer);
    EXPECT_EQ(inkedRows(image, 10, 0, 24), std::make_pair(16, 23));
    EXPECT_EQ(inkedRows(image, 50, 0, 24), std::make_pair(20, 23));
    EXPECT_EQ(inkedRows(image, 10, 24), std::make_pair(25, 39));
    EXPECT_EQ(inkedRows(image, 50, 24), std::make_pair(-1, -1));  // minor: no grid line
    EXPECT_EQ(inkedRows(image, skipped, 0, 24), std::make_pair(16, 23));
    // Labels sit above the ticks, 2 points right of them.
    EXPECT_TRUE(inked(image, 12, 12 + int(w), 0, 16));
    EXPECT_FALSE(inked(image, skipped + 2, skipped + 8, 0, 16)) << "a label within 8 points of the last one";
    EXPECT_FALSE(inked(image, 152, 170, 0, 16)) << "an empty label";
    EXPECT_TRUE(inked(image, 202, 202 + int(labelWidth("200")), 0, 16));

    auto next = timeRuler({{10, true, "10"}, {double(kept), true, "K"}});
    EXPECT_TRUE(inked(render(*next), kept + 2, kept + 2 + int(labelWidth("K")), 0, 16)) << "9 points on: drawn";
}

TEST(WaveformRuler, ARangeOfNoLengthPutsEveryLineAtTheLeftEdgeWithoutGridLines)
{
    auto layer = timeRuler({{10, true, "10"}, {120, true, "120"}, {0, true, "0"}});
    layer->setRange({5, 0});
    const QImage image = render(*layer);
    EXPECT_EQ(inkedRows(image, 0, 0, 24), std::make_pair(16, 23));
    EXPECT_EQ(inkedRows(image, 0, 24), std::make_pair(-1, -1));
    EXPECT_TRUE(inked(image, 2, 2 + int(labelWidth("10")), 0, 16)) << "the first label";
    EXPECT_FALSE(inked(image, 1, 300, 16, 40)) << "nothing but the one column below the labels";

    auto neither = timeRuler({{10, true, "10"}}, false, false);
    EXPECT_FALSE(render(*neither).isNull() ? false : inked(render(*neither), 0, 300, 0, 40));
}

namespace {

// An amplitude ruler of one lane 131 points high: H = 80.5, u = 40.25, the
// zero line at y 65.25 (scale 1); a line at y n + 0.5 fills image row 130 - n.
std::shared_ptr<VerticalRulerLayer> amplitudeRuler(bool ruler, bool lines, double scalar = 1, double offset = 0)
{
    auto layer = std::make_shared<VerticalRulerLayer>();
    layer->setBounds(QRectF(0, 0, 200, 131));
    layer->setChannelAbbreviations({QStringLiteral("L")});
    layer->setShowRuler(ruler);
    layer->setShowGrid(lines);
    layer->setScalar(scalar);
    layer->setZeroOffset(offset);
    return layer;
}

// The image row of a one-point line at y, on a layer `height` points high.
int rowOf(double y, double height) { return int(height - y); }

}  // namespace

TEST(WaveformRuler, LevelMarksGridLinesAndTheZeroLine)
{
    // Grid lines without the ruler: no ticks, no text, lines across at
    // trunc(z - h) + 0.5, alpha min(0.25, h / 2u). 0 dB: y 25.5; -12 dB
    // (h 10.11): y 55.5 at alpha 0.126. The upper 0 dB line (y 105.5) lies
    // outside the lane.
    auto lines = amplitudeRuler(false, true);
    const QImage image = render(*lines);
    EXPECT_FALSE(inked(image, 0, 15, 0, image.height()));
    EXPECT_NEAR(alpha(image, 100, rowOf(25.5, 131)), 64, 2);
    EXPECT_NEAR(alpha(image, 100, rowOf(55.5, 131)), 32, 2);
    EXPECT_NEAR(alpha(image, 100, rowOf(75.5, 131)), 32, 2) << "-12 dB above the zero line";
    EXPECT_EQ(alpha(image, 100, rowOf(105.5, 131)), 0);

    // With the ruler: ticks from x 8 to 14, 0 dB at full alpha; no grid.
    auto ticks = amplitudeRuler(true, false);
    const QImage withTicks = render(*ticks);
    EXPECT_EQ(alpha(withTicks, 10, rowOf(25.5, 131)), 255);
    EXPECT_EQ(alpha(withTicks, 7, rowOf(25.5, 131)), 0);
    EXPECT_FALSE(inked(withTicks, 15, 200, 0, withTicks.height())) << "no grid lines";

    // Scale 1 keeps the zero line in the middle whatever the offset holds;
    // scale 2 moves it by (scale - 1) x offset x u.
    EXPECT_EQ(amplitudeRuler(true, true, 1, 0.5)->zeroLine(0), 65.25);
    EXPECT_EQ(amplitudeRuler(true, true, 2, 0.5)->zeroLine(0), 65.25 + 0.5 * 40.25);
    auto rectified = amplitudeRuler(true, true, 2, 0.5);
    rectified->setRectified(true);
    EXPECT_EQ(rectified->zeroLine(0), 25) << "rectified: the lane's bottom, a positive offset ignored";
    rectified->setZeroOffset(-0.5);
    EXPECT_EQ(rectified->zeroLine(0), 25 - 0.5 * 80.5);
}

TEST(WaveformRuler, ALevelWithinOnePointOfTheLastDrawnMarkIsSkippedWhole)
{
    // u = 10.25: -24 and -30 dB lie within a point of -18 dB and are skipped;
    // -36 dB (0.16 points) is drawn, both its lines on the row at y 35.5
    // (alpha 2 each), where the skipped two would add about 8 + 4.
    auto layer = std::make_shared<VerticalRulerLayer>();
    layer->setBounds(QRectF(0, 0, 200, 71));
    layer->setChannelAbbreviations({QStringLiteral("L")});
    layer->setShowGrid(true);
    layer->setScalar(1);
    const QImage image = render(*layer);
    EXPECT_NEAR(alpha(image, 100, rowOf(35.5, 71)), 4, 1);
}

namespace {

// The level ruler's grid as a drawing of the whole ruler strokes it: each
// lane's lines, a point wide, clipped to the lane.
QImage strokedLevelGrid(const VerticalRulerLayer& ruler, double scale)
{
    const QRectF b = ruler.bounds();
    QImage image(QSize(int(std::ceil(b.width() * scale - 1e-6)), int(std::ceil(b.height() * scale - 1e-6))),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter qp(&image);
    qp.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    qp.setTransform(QTransform(scale, 0, 0, -scale, 0, b.height() * scale));
    Painter painter(qp, scale);
    const int n = int(ruler.channelAbbreviations().size());
    const int perLane = ruler.rectified() ? 1 : 2;
    const double h = b.height() - 50.5, u = h / (perLane * n);
    for (int i = 0; i < n; ++i) {
        const double z = ruler.zeroLine(i);
        painter.save();
        painter.clipToRect(QRectF(0, 25 + h - (perLane * i + perLane) * u, b.width(), perLane * u));
        double previous = FLT_MAX;
        for (int d = 0; d >= -60; d -= 6) {
            const float g = std::pow(10.0f, float(d) / 20.0f);
            const double distance = float(double(g) * u * ruler.scalar());
            if (std::abs(previous - distance) < 1)
                continue;
            QPainterPath lines;
            for (const double y : {std::trunc(z - distance) + 0.5, std::trunc(z + distance) + 0.5}) {
                lines.moveTo(15, y);
                lines.lineTo(14 + b.width(), y);
            }
            QColor color = ruler.gridColor();
            color.setAlphaF(float(std::min(0.25, distance / (2 * u))));
            painter.strokePath(lines, color, 1);
            previous = distance;
        }
        painter.restore();
    }
    return image;
}

}  // namespace

// The rulers hold no image of their area, which is mostly empty: the strip
// of ticks and labels is drawn into a part of its own size, and each grid
// line is a flat part on the very pixels its stroke covered.
TEST(WaveformRuler, GridLinesAreFlatPartsOnTheRowsTheirStrokesCover)
{
    auto time = timeRuler({{10, true, "10"}, {50, false, "50"}, {150, true, "150"}, {290, true, ""}});
    render(*time);
    EXPECT_FALSE(time->hasDrawnContents());
    EXPECT_EQ(time->strip().drawnPixelSize(), QSize(300, 24));
    ASSERT_EQ(time->gridLines().size(), 3u);
    EXPECT_EQ(time->gridLines()[1]->frame(), QRectF(150, 0, 1, 15));
    EXPECT_FALSE(time->gridLines()[1]->hasDrawnContents());
    auto level = amplitudeRuler(true, true);
    render(*level, 2);
    EXPECT_FALSE(level->hasDrawnContents());
    EXPECT_EQ(level->strip().drawnPixelSize(), QSize(30, 262));
    EXPECT_FALSE(level->gridLines().empty());
    // Hits go to the ruler, not its parts.
    EXPECT_EQ(time->hitTest(time->transformToSuperlayer().map(QPointF(150.5, 5))), time.get());
    EXPECT_EQ(level->hitTest(level->transformToSuperlayer().map(QPointF(5, 65))), level.get());

    // Heights that put lane edges on and between rows, one lane or two,
    // plain and rectified, scaled and offset, at one and two pixels a point.
    for (const double height : {60.0, 71.0, 97.0, 131.0, 150.5, 203.0, 264.0, 317.0, 360.5}) {
        for (const int lanes : {1, 2})
            for (const bool rectified : {false, true})
                for (const auto& [scalar, offset] : {std::pair(1.0, 0.0), std::pair(2.5, 0.3), std::pair(3.0, -0.4)})
                    for (const double scale : {1.0, 2.0}) {
                        if (scale * height != std::trunc(scale * height))
                            continue;  // the lines' strokes would not fall on whole rows
                        SCOPED_TRACE(testing::Message() << height << " points, " << lanes << " lanes, rectified "
                                                        << rectified << ", scalar " << scalar << ", scale " << scale);
                        auto ruler = std::make_shared<VerticalRulerLayer>();
                        ruler->setBounds(QRectF(0, 0, 120, height));
                        ruler->setChannelAbbreviations(lanes == 1 ? QStringList{"L"} : QStringList{"L", "R"});
                        ruler->setShowGrid(true);
                        ruler->setRectified(rectified);
                        ruler->setScalar(scalar);
                        ruler->setZeroOffset(offset);
                        const QImage image = render(*ruler, scale);
                        const QImage stroked = strokedLevelGrid(*ruler, scale);
                        ASSERT_EQ(image.size(), stroked.size());
                        int differing = 0;
                        for (int y = 0; y < image.height(); ++y)
                            differing += std::memcmp(image.constScanLine(y), stroked.constScanLine(y),
                                                     std::size_t(image.bytesPerLine())) != 0;
                        EXPECT_EQ(differing, 0) << "rows differ";
                    }
    }
}

TEST(WaveformRuler, ChangingTheFormatRelabelsAtOnce)
{
    VerticalRulerLayer layer;
    EXPECT_EQ(layer.rulerTextFormat(), 10u);
    layer.setRulerTextFormat(QBLBitDepthFormatter::Percent);
    EXPECT_EQ(layer.rulerTextFormat(), 11u);
}

TEST(WaveformRuler, ReferenceImagesOfLevelAndTimeFormats)
{
    for (const quint64 format : {10, 11, 14}) {
        VerticalRulerLayer layer;
        layer.setBounds(QRectF(0, 0, 60, 360.5));
        layer.setChannelAbbreviations({QStringLiteral("L"), QStringLiteral("R")});
        layer.setShowRuler(true);
        layer.setShowGrid(true);
        layer.setScalar(1);
        layer.setRulerTextFormat(format);
        EXPECT_TRUE(compareWithReference(render(layer, 2), QStringLiteral("ruler-levels-%1").arg(format), 2));
    }
    struct Case {
        const char* name;
        quint64 format;
    };
    for (const Case& c : {Case{"samples", QBLTimeFormatter::Samples}, Case{"seconds", QBLTimeFormatter::Seconds},
                          Case{"bars", QBLTimeFormatter::BarsBeats480}}) {
        QBLTimeFormatter formatter;
        formatter.setFormat(c.format);
        formatter.setSampleRate(48000);
        formatter.setTempo(120);
        formatter.setMeterNumerator(4);
        formatter.setIsPosition(true);
        QList<GridLine> grid;
        for (int i = 0; i <= 16; ++i)
            grid.append({i * 0.5, i % 2 == 0, i % 2 == 0 ? formatter.stringForObjectValue(QVariant(i * 0.5)) : QString()});
        auto layer = timeRuler(grid);
        layer->setRange({0, 8});
        EXPECT_TRUE(compareWithReference(render(*layer, 2), QStringLiteral("ruler-time-%1").arg(c.name), 2));
    }
}

TEST(WaveformRuler, AReadOutBacksItsTextAsWideAsItsLongestText)
{
    LocationTextLayer text;
    text.setString(QStringLiteral("X: 1"));
    const QImage image = render(text);
    const int backing = int(std::floor(text.maximumWidth()));
    EXPECT_EQ(image.pixel(backing - 1, 6), QColor::fromRgbF(0.86f, 0.86f, 0.86f).rgba());
    EXPECT_EQ(alpha(image, backing + 1, 6), 0);
    text.setString(QString());
    EXPECT_FALSE(inked(render(text), 0, 100, 0, 12));
}
