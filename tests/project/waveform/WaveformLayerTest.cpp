// Pixel probes of the waveform drawing on a 100 x 100 point layer: which
// device rows each style colours for a two-channel buffer at +-0.5.

#include "project/arrangement/QBLWaveformBuffer.h"
#include "project/waveform/layers/WaveformLayer.h"

#include <QImage>
#include <QPainter>
#include <QPen>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

std::shared_ptr<QBLWaveformBuffer> buffer(qsizetype frames, std::vector<float> levels = {0.5f, 0.5f})
{
    auto b = QBLWaveformBuffer::withChannels(levels.size(), uint64_t(std::max<qsizetype>(frames, 1)));
    b->setFrames(uint64_t(frames));
    for (std::size_t c = 0; c < levels.size(); ++c)
        for (qsizetype x = 0; x < frames; ++x) {
            b->positiveValuesForChannel(c)[x] = levels[c];
            b->negativeValuesForChannel(c)[x] = -levels[c];
        }
    return b;
}

std::shared_ptr<WaveformLayer> layer(const QString& style, bool rectified, std::shared_ptr<QBLWaveformBuffer> b)
{
    auto l = WaveformLayer::layer();
    l->setBounds(QRectF(0, 0, 100, 100));
    l->setWaveformStyle(style);
    l->setRectified(rectified);
    l->setColor(Qt::black);
    l->setWaveformBuffer(std::move(b));
    return l;
}

// The layer drawn at `scale` pixels per point.
QImage render(GraphicsLayer& layer, double scale = 1)
{
    layer.setContentsScale(scale);
    layer.displayIfNeeded();
    return layer.renderImage(scale);
}

// The alpha of device row `row` (y down) in column `column` of `image`.
int alphaAt(const QImage& image, int column, int row) { return qAlpha(image.pixel(column, row)); }

struct Probe {
    int row;
    int alpha;  // 0 ... 255
};

void expectRows(const QImage& image, int column, const std::vector<Probe>& probes, const std::string& what)
{
    for (const Probe& p : probes)
        EXPECT_LE(std::abs(alphaAt(image, column, p.row) - p.alpha), 2)
            << what << ": row " << p.row << " has alpha " << alphaAt(image, column, p.row);
}

}  // namespace

// The alpha each device row of a column should have when the column covers
// `spans` (y-up points, disjoint) on a layer `height` points high.
std::vector<int> expectedColumn(const std::vector<std::pair<double, double>>& spans, double height, double scale)
{
    std::vector<int> alphas;
    for (int row = 0; row < int(height * scale); ++row) {
        const double top = height - row / scale, bottom = height - (row + 1) / scale;
        double covered = 0;
        for (const auto& [lo, hi] : spans)
            covered += std::max(0.0, std::min(hi, top) - std::max(lo, bottom));
        alphas.push_back(int(std::lround(255 * std::min(1.0, covered * scale))));
    }
    return alphas;
}

TEST(WaveformLayer, EveryStyleEndsItsColumnsOnTheRowsOfItsLanes)
{
    // What column 50 covers, in y-up points. Plain: h = 25; lane 0's zero
    // line at y 75.5, its +-0.5 at 88 and 63; lane 1's at 25.5, 38 and 13.
    // Rectified: h = 50; bases at 50.5 and 0.5, magnitude 0.5 at 75.5 and
    // 25.5, each lane clipped to its half. Lines are one point wide.
    struct Case {
        const char* style;
        bool rectified;
        std::vector<std::pair<double, double>> spans;
    };
    const Case cases[] = {
        {"solid", false, {{63, 88}, {13, 38}}},
        {"line", false, {{75, 76}, {25, 26}}},
        {"outline", false, {{87.5, 88.5}, {62.5, 63.5}, {37.5, 38.5}, {12.5, 13.5}}},
        {"filled", false, {{62.5, 88.5}, {12.5, 38.5}}},
        {"solid", true, {{50, 75.5}, {0, 25.5}}},
        {"line", true, {{75, 76}, {25, 26}}},
        {"outline", true, {{75, 76}, {25, 26}}},
        {"filled", true, {{50, 76}, {0, 26}}},
        {"dotted", false, {}},
    };
    for (const Case& c : cases)
        for (const double scale : {1.0, 2.0}) {
            const std::string what = std::string(c.style) + (c.rectified ? " rectified" : " plain") + " at "
                                     + std::to_string(int(scale)) + "x";
            const QImage image = render(*layer(QString::fromLatin1(c.style), c.rectified, buffer(100)), scale);
            const std::vector<int> expected = expectedColumn(c.spans, 100, scale);
            for (int row = 0; row < int(expected.size()); ++row)
                EXPECT_LE(std::abs(alphaAt(image, int(50 * scale), row) - expected[std::size_t(row)]), 2)
                    << what << ": row " << row << " has alpha " << alphaAt(image, int(50 * scale), row);
        }
}

TEST(WaveformLayer, AFlatSolidColumnFillsTheDeviceRowOfItsValueAtEveryScale)
{
    // A constant +0.25 in lane 0: every column from 81.75 to 81.75 (the zero
    // line at 75.5, h = 25).
    for (const double scale : {1.0, 2.0, 3.0}) {
        auto b = buffer(100, {0.25f, 0.25f});
        for (qsizetype x = 0; x < 100; ++x)
            b->negativeValuesForChannel(0)[x] = 0.25f;
        const QImage image = render(*layer("solid", false, b), scale);
        const int valueRow = int(std::floor((100 - 81.75) * scale));
        int inked = 0;
        for (int row = 0; row < int(50 * scale); ++row)  // lane 0
            if (alphaAt(image, int(50 * scale), row) > 0) {
                ++inked;
                EXPECT_EQ(row, valueRow) << scale << "x";
                EXPECT_EQ(alphaAt(image, int(50 * scale), row), 255) << scale << "x";
            }
        EXPECT_EQ(inked, 1) << scale << "x";
    }
}

TEST(WaveformLayer, ZeroLinesScaleAndOffset)
{
    // Channel 1 silent: only its zero line (grey at half alpha) is drawn.
    auto l = layer("solid", false, buffer(100, {0.5f, 0}));
    l->setZeros(true);
    QImage image = render(*l, 1);
    expectRows(image, 50, {{24, 255}, {73, 0}, {74, 128}, {75, 0}, {62, 0}, {87, 0}}, "silent lane");
    EXPECT_NEAR(qGray(qUnpremultiply(image.pixel(50, 74))), 128, 2);

    // At scale 1 the offset changes nothing; at 4 with 0.5 the bottom lane's
    // zero line rises 1.5 h (37.5 points, to the row at y 62.5).
    auto zeros = layer("solid", false, buffer(100, {0, 0}));
    zeros->setZeros(true);
    zeros->setZeroOffset(0.5f);
    expectRows(render(*zeros, 1), 50, {{24, 128}, {74, 128}}, "offset at scale 1");
    zeros->setVerticalScale(4);
    expectRows(render(*zeros, 1), 50, {{24, 0}, {36, 0}, {37, 128}, {38, 0}, {74, 0}}, "offset at scale 4");
    EXPECT_EQ(WaveformLayer::baseline(1, 2, 100, false, 4, 0.5f), 62.5);
    // Rectified ignores a positive offset and drops with a negative one.
    EXPECT_EQ(WaveformLayer::baseline(0, 2, 100, true, 4, 0.5f), 50.5);
    EXPECT_EQ(WaveformLayer::baseline(0, 2, 100, true, 4, -0.5f), -24.5);
}

// A waveform silent in view holds no image for its zero lines alone: they
// are flat parts on the rows their strokes cover, giving the pixels of the
// stroked lines. One that draws a lane keeps them in its drawing, under
// its strokes.
TEST(WaveformLayer, ASilentWaveformPlacesItsZeroLinesAsPartsOfTheSamePixels)
{
    for (const double height : {100.0, 57.0, 31.5, 4.0})
        for (const int lanes : {1, 2, 3})
            for (const auto& [scale, offset] : {std::pair(1.0f, 0.0f), std::pair(3.0f, 0.4f), std::pair(2.0f, -0.3f)})
                for (const bool rectified : {false, true})
                    for (const double pixels : {1.0, 2.0}) {
                        if (pixels * height != std::trunc(pixels * height))
                            continue;
                        SCOPED_TRACE(testing::Message() << height << " points, " << lanes << " lanes, scale " << scale
                                                        << ", rectified " << rectified << ", " << pixels << "x");
                        auto l = layer("solid", rectified, buffer(100, std::vector<float>(std::size_t(lanes), 0.0f)));
                        l->setBounds(QRectF(0, 0, 100, height));
                        l->setZeros(true);
                        l->setVerticalScale(scale);
                        l->setZeroOffset(offset);
                        const QImage image = render(*l, pixels);
                        if (height > 10) {
                            EXPECT_FALSE(l->hasDrawnContents());
                        }

                        QImage stroked(image.size(), QImage::Format_ARGB32_Premultiplied);
                        stroked.fill(Qt::transparent);
                        QPainter p(&stroked);
                        p.setRenderHint(QPainter::Antialiasing);
                        p.setTransform(QTransform(pixels, 0, 0, -pixels, 0, height * pixels));
                        QPen pen(QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.5f), 1);
                        pen.setCapStyle(Qt::FlatCap);
                        p.setPen(pen);
                        QVector<QLineF> lines;
                        for (int i = 0; i < lanes; ++i) {
                            const double y = WaveformLayer::baseline(i, lanes, height, rectified, scale, offset);
                            lines.append(QLineF(0, y, 100, y));
                        }
                        p.drawLines(lines);
                        p.end();
                        int differing = 0;
                        for (int y = 0; y < image.height(); ++y)
                            differing += std::memcmp(image.constScanLine(y), stroked.constScanLine(y),
                                                     std::size_t(image.bytesPerLine())) != 0;
                        EXPECT_EQ(differing, 0) << "rows differ";
                    }

    auto sounding = layer("solid", false, buffer(100, {0.5f, 0}));
    sounding->setZeros(true);
    render(*sounding);
    EXPECT_TRUE(sounding->hasDrawnContents());
    EXPECT_TRUE(sounding->zeroLineParts().empty());
    sounding->setWaveformBuffer(buffer(100, {0, 0}));
    render(*sounding);
    EXPECT_FALSE(sounding->hasDrawnContents());
    EXPECT_EQ(sounding->zeroLineParts().size(), 2u);
    EXPECT_EQ(sounding->hitTest(sounding->transformToSuperlayer().map(QPointF(50, 74.5))), sounding.get()) << "a press on a zero line goes to the waveform";
}

TEST(WaveformLayer, FillStaysOpaqueAndShortBuffersDrawWhatTheyHave)
{
    auto l = WaveformLayer::layer();
    EXPECT_EQ(l->color(), QColor::fromRgbF(0.15f, 0.15f, 0.5f, 1.0f));
    EXPECT_EQ(l->waveformStyle(), "solid");
    l->setColor(QColor::fromRgbF(0.2f, 0.4f, 0.8f, 0.25f));
    EXPECT_EQ(l->fillColor().alphaF(), 1.0f);
    const QColor hsv = l->color().toHsv();
    EXPECT_NEAR(l->fillColor().hsvSaturationF(), hsv.hsvSaturationF() - 0.25, 0.01);
    EXPECT_NEAR(l->fillColor().valueF(), 1.0, 0.01);  // 0.8 + 0.25, held at 1

    for (const char* style : {"solid", "line", "outline", "filled"}) {
        // One column has no closing point: its bar (solid, filled) is all a
        // style can draw; none draws nothing at all.
        const QImage one = render(*layer(style, false, buffer(1)), 1);
        const bool bar = std::string(style) == "solid" || std::string(style) == "filled";
        EXPECT_EQ(alphaAt(one, 0, 20) > 0, bar) << style;
        EXPECT_EQ(alphaAt(one, 2, 24), 0) << style;
        auto empty = layer(style, false, buffer(0));
        const QImage none = render(*empty, 1);
        EXPECT_EQ(alphaAt(none, 0, 24), 0) << style;
        // A buffer without channels draws nothing either.
        auto noChannels = layer(style, false, QBLWaveformBuffer::withChannels(0, 10));
        EXPECT_EQ(alphaAt(render(*noChannels, 1), 0, 24), 0) << style;
    }
}
