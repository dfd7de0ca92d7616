// Commit, display, damage and compositing of a hosted layer tree, and the
// animations' presentation values.
#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/LayerHostWidget.h"
#include "platform/ui/Painter.h"
#include "platform/ui/TextLayer.h"
#include "tests/support/UiDemoScene.h"
#include "tests/support/UiTestSupport.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

namespace {

// Records when it lays out and draws.
class LoggingLayer final : public GraphicsLayer {
public:
    explicit LoggingLayer(QStringList& log) : m_log(log) {}
    void layoutSublayers() override { m_log << QStringLiteral("layout"); }
    void drawInContext(Painter& painter) override
    {
        m_log << QStringLiteral("draw");
        painter.fillRect(bounds(), Qt::blue);
    }

private:
    QStringList& m_log;
};

struct HostedTest : ::testing::Test {
    FakeClock clock;
    LayerHostWidget host;
    void show(int w, int h)
    {
        host.resize(w, h);
        host.show();
        processEvents();
    }
    QImage grab() { return host.grab().toImage(); }
};

} // namespace

TEST_F(HostedTest, LayersAreDrawnYUpFlippedOnceByTheHost)
{
    show(200, 100);
    auto red = GraphicsLayer::layer();
    red->setFrame(QRectF(10, 10, 50, 20));
    red->setBackgroundColor(Qt::red);
    host.rootLayer()->addSublayer(red);
    processEvents();
    const QImage image = grab();
    EXPECT_EQ(image.pixelColor(20, 80), QColor(Qt::red));
    EXPECT_NE(image.pixelColor(20, 60), QColor(Qt::red));  // above the layer
    EXPECT_NE(image.pixelColor(20, 95), QColor(Qt::red));  // below it
    EXPECT_EQ(host.widgetRectFromLayer(red->frame()), QRectF(10, 70, 50, 20));
    EXPECT_EQ(host.layerPointFromWidget(QPointF(20, 80), red.get()), QPointF(10, 10));
}

TEST_F(HostedTest, SeveralSetNeedsDisplayGiveOneDrawAfterLayout)
{
    show(100, 100);
    QStringList log;
    auto layer = std::make_shared<LoggingLayer>(log);
    layer->setFrame(QRectF(0, 0, 10, 10));
    host.rootLayer()->addSublayer(layer);
    processEvents();
    log.clear();
    layer->setNeedsDisplay();
    layer->setNeedsDisplay();
    layer->setNeedsLayout();  // asked for after display, still runs first
    layer->setNeedsDisplay();
    EXPECT_TRUE(log.isEmpty());  // nothing before the commit
    processEvents();
    EXPECT_EQ(log, QStringList({"layout", "draw"}));
    processEvents();
    EXPECT_EQ(log.size(), 2);
}

namespace {

// Fills its bounds with its colour; its look is its key.
class KeyedLayer final : public GraphicsLayer {
public:
    KeyedLayer(int& draws, QString key, QColor color) : m_draws(draws), m_key(std::move(key)), m_color(color) {}
    void setLook(QString key, QColor color)
    {
        m_key = std::move(key);
        m_color = color;
        setNeedsDisplay();
    }
    void drawInContext(Painter& painter) override
    {
        ++m_draws;
        painter.fillRect(bounds(), m_color);
    }

protected:
    QString drawingKey() const override { return m_key; }

private:
    int& m_draws;
    QString m_key;
    QColor m_color;
};

} // namespace

// Layers of one look and size draw once between them; a layer whose look
// or size changes shows that look's drawing.
TEST_F(HostedTest, LayersOfOneLookShareOneDrawing)
{
    show(200, 100);
    // Drawings of a look outlive its layers (the process keeps them for the
    // next layer of that look): looks of this run's own.
    static int run = 0;
    const QString blue = QStringLiteral("DisplayTest blue %1").arg(++run);
    const QString red = QStringLiteral("DisplayTest red %1").arg(run);
    int draws = 0;
    std::vector<std::shared_ptr<KeyedLayer>> layers;
    const auto add = [&](QRectF frame, const QString& key, QColor color) {
        layers.push_back(std::make_shared<KeyedLayer>(draws, key, color));
        layers.back()->setNeedsDisplayOnBoundsChange(true);
        layers.back()->setFrame(frame);
        layers.back()->setNeedsDisplay();
        host.rootLayer()->addSublayer(layers.back());
    };
    for (int i = 0; i < 4; ++i)
        add(QRectF(10 + 40 * i, 10, 30, 20), blue, Qt::blue);
    add(QRectF(10, 50, 30, 20), red, Qt::red);
    processEvents();
    EXPECT_EQ(draws, 2);
    QImage image = grab();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(image.pixelColor(20 + 40 * i, 80), QColor(Qt::blue)) << i;
    EXPECT_EQ(image.pixelColor(20, 40), QColor(Qt::red));

    // Another look already drawn at this size: no drawing.
    layers[1]->setLook(red, Qt::red);
    // Another size: its own drawing.
    layers[2]->setFrame(QRectF(90, 10, 20, 20));
    processEvents();
    EXPECT_EQ(draws, 3);
    image = grab();
    EXPECT_EQ(image.pixelColor(60, 80), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(100, 80), QColor(Qt::blue));
    EXPECT_NE(image.pixelColor(115, 80), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(140, 80), QColor(Qt::blue));
}

TEST_F(HostedTest, LayoutThatResizesADrawingLayerRedrawsItInTheSameCommit)
{
    show(100, 100);
    QStringList log;
    auto child = std::make_shared<LoggingLayer>(log);
    child->setNeedsDisplayOnBoundsChange(true);
    struct Manager final : LayerDelegate {
        GraphicsLayer* child;
        void layoutSublayersOfLayer(GraphicsLayer& layer) override { child->setFrame(layer.bounds().adjusted(5, 5, -5, -5)); }
    } manager;
    manager.child = child.get();
    auto parent = GraphicsLayer::layer();
    parent->setDelegate(&manager);
    parent->addSublayer(child);
    host.rootLayer()->addSublayer(parent);
    parent->setFrame(QRectF(0, 0, 40, 40));
    processEvents();
    EXPECT_EQ(child->frame(), QRectF(5, 5, 30, 30));
    EXPECT_EQ(log.count(QStringLiteral("draw")), 1);
    EXPECT_EQ(grab().pixelColor(20, 80), QColor(Qt::blue));
}

// A layer that sizes itself while laying out (an edit box following the view) lays its sublayers out from the new
// size in that run: its own resize asks for no second run, while a size set from outside still does.
TEST_F(HostedTest, ALayerThatSizesItselfInItsLayoutIsLaidOutOncePerCommit)
{
    show(100, 100);
    struct SelfSizing final : GraphicsLayer {
        int runs = 0;
        double width = 40;
        std::shared_ptr<GraphicsLayer> child = GraphicsLayer::layer();
        void layoutSublayers() override
        {
            ++runs;
            setFrame(QRectF(0, 0, width, 20));
            child->setFrame(bounds().adjusted(2, 2, -2, -2));
        }
    };
    auto box = std::make_shared<SelfSizing>();
    box->addSublayer(box->child);
    host.rootLayer()->addSublayer(box);
    box->setNeedsLayout();
    processEvents();
    EXPECT_EQ(box->runs, 1);
    EXPECT_EQ(box->child->frame(), QRectF(2, 2, 36, 16));
    box->width = 60;
    box->setNeedsLayout();
    processEvents();
    EXPECT_EQ(box->runs, 2);
    EXPECT_EQ(box->child->frame(), QRectF(2, 2, 56, 16));
    box->setFrame(QRectF(0, 0, 10, 10));
    processEvents();
    EXPECT_EQ(box->runs, 3);
    EXPECT_EQ(box->frame(), QRectF(0, 0, 60, 20));
    EXPECT_EQ(box->child->frame(), QRectF(2, 2, 56, 16));
}

// An opaque host paints its margins in its ground's colour at every size, growing and shrinking, and follows the
// palette; it is rendered alone, so nothing else fills for it.
TEST(OpaqueHost, PaintsItsMarginsInItsGroundsColourAcrossResizes)
{
    FakeClock clock;
    QWidget window;
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(200, 10, 200));
    window.setPalette(palette);
    window.resize(300, 200);
    auto* host = new LayerHostWidget(&window);
    host->setOpaqueOverGround(true);
    struct Inset final : GraphicsLayer {
        void drawInContext(Painter& painter) override { painter.fillRect(bounds(), Qt::blue); }
    };
    auto inset = std::make_shared<Inset>();
    inset->setFrame(QRectF(10, 10, 80, 80));
    inset->setAutoresizingMask(kCALayerWidthSizable | kCALayerHeightSizable);
    inset->setNeedsDisplayOnBoundsChange(true);
    host->rootLayer()->addSublayer(inset);
    host->resize(100, 100);
    window.show();
    processEvents();
    const auto rendered = [&] {
        QImage image(host->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::green);
        host->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    for (const QSize size : {QSize(100, 100), QSize(160, 120), QSize(150, 110), QSize(90, 70), QSize(94, 72)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        host->resize(size);
        processEvents();
        const QImage image = rendered();
        const int w = size.width(), h = size.height();
        const QColor ground(200, 10, 200);
        for (const QPoint margin : {QPoint(2, 2), QPoint(w - 3, h - 3), QPoint(w - 9, h / 2), QPoint(8, h / 2)})
            EXPECT_EQ(image.pixelColor(margin), ground) << margin.x() << "," << margin.y();
        for (const QPoint inside : {QPoint(w / 2, h / 2), QPoint(w - 11, h / 2), QPoint(w / 2, h - 11)})
            EXPECT_EQ(image.pixelColor(inside), QColor(Qt::blue)) << inside.x() << "," << inside.y();
    }
    palette.setColor(QPalette::Window, QColor(10, 200, 10));
    window.setPalette(palette);
    processEvents();
    EXPECT_EQ(rendered().pixelColor(2, 2), QColor(10, 200, 10));
}

TEST_F(HostedTest, AMovingPlayheadDamagesOnlyItsOldAndNewStrips)
{
    show(400, 100);
    for (int i = 0; i < 20; ++i) {
        auto box = GraphicsLayer::layer();
        box->setFrame(QRectF(i * 20, 10, 15, 80));
        box->setBackgroundColor(Qt::gray);
        host.rootLayer()->addSublayer(box);
    }
    auto playhead = GraphicsLayer::layer();
    playhead->setFrame(QRectF(100, 0, 1, 100));
    playhead->setBackgroundColor(Qt::red);
    host.rootLayer()->addSublayer(playhead);
    processEvents();
    playhead->setPosition(playhead->position() + QPointF(50, 0));
    host.commit();
    EXPECT_EQ(host.lastDamage(), QRegion(99, 0, 3, 100) + QRegion(149, 0, 3, 100));
    // A colour change damages the layer's own rectangle only.
    playhead->setBackgroundColor(Qt::green);
    host.commit();
    EXPECT_EQ(host.lastDamage(), QRegion(149, 0, 3, 100));
    processEvents();
    EXPECT_EQ(grab().pixelColor(150, 50), QColor(Qt::green));
    EXPECT_EQ(grab().pixelColor(100, 50), QColor(Qt::gray));
}

TEST_F(HostedTest, AFlatBandDamagesOnlyWhatItsEdgesSweep)
{
    show(400, 100);
    auto band = GraphicsLayer::layer();
    band->setFrame(QRectF(100, 0, 50, 100));
    band->setBackgroundColor(QColor(0, 0, 255, 128));
    host.rootLayer()->addSublayer(band);
    processEvents();
    // Widened: the strip between the old and the new right edge.
    band->setFrame(QRectF(100, 0, 60, 100));
    host.commit();
    EXPECT_EQ(host.lastDamage(), QRegion(149, 0, 12, 100));
    processEvents();
    // Moved by less than its width: both edges' strips.
    band->setPosition(band->position() + QPointF(-20, 0));
    host.commit();
    EXPECT_EQ(host.lastDamage(), QRegion(79, 0, 22, 100) + QRegion(139, 0, 22, 100));
    processEvents();
    const QImage image = grab();
    EXPECT_EQ(image.pixelColor(85, 50), image.pixelColor(135, 50));
    EXPECT_NE(image.pixelColor(145, 50), image.pixelColor(135, 50)) << "uncovered";
    // Not one flat fill (a border, a drawing, a new colour): all of both rectangles.
    const std::vector<std::function<void()>> changes{
        [&] { band->setBorderWidth(1); },
        [&] { band->setCornerRadius(4); },
        [&] { band->setBackgroundColor(Qt::red); },
        [&] { band->setOpacity(0.5); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        band->setFrame(QRectF(80, 0, 60, 100));
        processEvents();
        changes[i]();
        band->setFrame(QRectF(80, 0, 70, 100));
        host.commit();
        EXPECT_EQ(host.lastDamage(), QRegion(79, 0, 72, 100)) << i;
        processEvents();
        band->setBorderWidth(0);
        band->setCornerRadius(0);
        band->setBackgroundColor(QColor(0, 0, 255, 128));
        band->setOpacity(1);
    }
}

TEST_F(HostedTest, APartialDisplayDrawsAndDamagesOnlyItsRectangle)
{
    show(200, 100);
    struct Filled final : GraphicsLayer {
        QColor color = Qt::blue;
        int draws = 0;
        void drawInContext(Painter& painter) override
        {
            ++draws;
            painter.fillRect(bounds(), color);
        }
    };
    auto layer = std::make_shared<Filled>();
    layer->setFrame(QRectF(20, 10, 100, 80));
    host.rootLayer()->addSublayer(layer);
    layer->setNeedsDisplay();
    processEvents();
    layer->color = Qt::red;
    layer->setNeedsDisplayInRect(QRectF(10, 20, 5, 30));
    layer->setNeedsDisplayInRect(QRectF(30, 20, 5, 30));
    host.commit();
    EXPECT_EQ(layer->draws, 2) << "one draw for both rectangles";
    EXPECT_EQ(host.lastDamage(), QRegion(29, 39, 27, 32));  // a pixel more each side, as every damage
    processEvents();
    const QImage image = grab();
    EXPECT_EQ(image.pixelColor(32, 60), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(52, 60), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(60, 60), QColor(Qt::blue)) << "kept outside the rectangles' union";
    EXPECT_EQ(image.pixelColor(32, 75), QColor(Qt::blue));
    // A whole display asked for as well: all of it.
    layer->color = Qt::green;
    layer->setNeedsDisplay();
    layer->setNeedsDisplayInRect(QRectF(0, 0, 5, 5));
    host.commit();
    EXPECT_EQ(host.lastDamage().boundingRect(), QRect(19, 9, 102, 82));
    processEvents();
    EXPECT_EQ(grab().pixelColor(100, 50), QColor(Qt::green));
}

TEST_F(HostedTest, RemovedLayersDamageWhereTheyWere)
{
    show(200, 100);
    auto layer = GraphicsLayer::layer();
    layer->setFrame(QRectF(10, 10, 20, 20));
    host.rootLayer()->addSublayer(layer);
    processEvents();
    layer->removeFromSuperlayer();
    host.commit();
    EXPECT_EQ(host.lastDamage(), QRegion(9, 69, 22, 22));
}

TEST_F(HostedTest, ExplicitAnimationsChangeOnlyPresentationValues)
{
    auto layer = GraphicsLayer::layer();
    LayerAnimation pulse;
    pulse.fromValue = 1;
    pulse.toValue = 0;
    pulse.duration = 0.5;
    pulse.autoreverses = true;
    pulse.repeatCount = LayerAnimation::repeatForever;
    layer->addAnimation(pulse, QStringLiteral("pulse"));
    const std::pair<double, double> expected[] = {{0, 1}, {0.25, 0.5}, {0.5, 0}, {0.75, 0.5}, {1.0, 1}, {10.25, 0.5}};
    for (const auto& [time, opacity] : expected)
        EXPECT_NEAR(layer->presentationOpacity(time), opacity, 1e-9) << time;
    EXPECT_EQ(layer->opacity(), 1);
    {
        const ScopedDurations instant(true);
        EXPECT_EQ(layer->presentationOpacity(0.25), 1);
    }
    layer->removeAnimationForKey(QStringLiteral("pulse"));
    EXPECT_EQ(layer->presentationOpacity(0.25), 1);
}

TEST_F(HostedTest, OpacityTransitionsOnlyWhenAskedFor)
{
    show(100, 100);
    auto plain = GraphicsLayer::layer();
    auto fading = GraphicsLayer::layer();
    fading->setAnimatesOpacity(true);
    for (const auto& l : {plain, fading}) {
        l->setFrame(QRectF(0, 0, 10, 10));
        host.rootLayer()->addSublayer(l);
    }
    processEvents();
    plain->setOpacity(0);
    fading->setOpacity(0);
    EXPECT_EQ(plain->presentationOpacity(), 0);
    EXPECT_EQ(fading->presentationOpacity(), 1);
    processEvents();
    clock.advance(0.125);
    EXPECT_NEAR(fading->presentationOpacity(), 0.5, 1e-9);
    clock.advance(0.2);
    processEvents();
    EXPECT_EQ(fading->presentationOpacity(), 0);
    EXPECT_EQ(fading->animationForKey(QStringLiteral("opacity")), nullptr);  // ended and removed

    const ScopedDurations instant(true);
    fading->setOpacity(1);
    EXPECT_EQ(fading->presentationOpacity(), 1);
}

TEST_F(HostedTest, AnimatingLayersAreRedrawnOnTheClock)
{
    show(kUiDemoWidth, kUiDemoHeight);
    const UiDemoScene scene = buildUiDemoScene(*host.rootLayer());
    processEvents();
    const QRect padlock = host.widgetRectFromLayer(scene.padlock->frame()).toAlignedRect();
    clock.advance(1.0 / 60);
    processEvents();
    EXPECT_TRUE(host.lastDamage().contains(padlock.center()));
    EXPECT_FALSE(host.lastDamage().intersects(host.widgetRectFromLayer(scene.bar->frame()).toAlignedRect()));
}

TEST_F(HostedTest, DemoViewMatchesItsReference)
{
    show(kUiDemoWidth, kUiDemoHeight);
    buildUiDemoScene(*host.rootLayer());
    processEvents();
    clock.advance(0.25);  // the padlock half way through its pulse
    EXPECT_TRUE(compareWithReference(grab(), QStringLiteral("demo")));
}

TEST(Painter, PatternStrokeStartsItsCellsAtThePhase)
{
    // A 4 x 4 cell, black in its lower left quarter only.
    const Pattern pattern(QSizeF(4, 4), [](Painter& p) { p.fillRect(QRectF(0, 0, 2, 2), Qt::black); });
    for (const double phase : {0.0, 2.0}) {
        QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter qp(&image);
        qp.setTransform(QTransform(1, 0, 0, -1, 0, 8));  // y-up
        Painter painter(qp);
        QPainterPath all;
        all.addRect(0, 0, 8, 8);
        painter.fillPath(all, pattern, QPointF(phase, phase));
        qp.end();
        SCOPED_TRACE(phase);
        // y-up (0.5, 0.5) is the pixel at row 7.
        EXPECT_EQ(image.pixelColor(0, 7), phase == 0 ? QColor(Qt::black) : QColor(Qt::white));
        EXPECT_EQ(image.pixelColor(2, 5), phase == 0 ? QColor(Qt::white) : QColor(Qt::black));
    }
}

TEST(Painter, TextAndImagesComeOutUpright)
{
    QImage source(2, 2, QImage::Format_ARGB32_Premultiplied);
    source.fill(Qt::white);
    source.setPixelColor(0, 0, Qt::red);  // top left
    QImage image(2, 2, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter qp(&image);
    qp.setTransform(QTransform(1, 0, 0, -1, 0, 2));
    Painter painter(qp);
    painter.drawImage(QRectF(0, 0, 2, 2), source);
    qp.end();
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::red));

    // Text: the ascent lies above the baseline in y-up points.
    QImage text(60, 40, QImage::Format_ARGB32_Premultiplied);
    text.fill(Qt::white);
    QPainter tp(&text);
    tp.setTransform(QTransform(1, 0, 0, -1, 0, 40));
    Painter tpainter(tp);
    tpainter.drawText(QPointF(2, 10), QStringLiteral("T"), QFont(QStringLiteral("DejaVu Sans"), 20), Qt::black);
    tp.end();
    int inkAbove = 0, inkBelow = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            if (qGray(text.pixel(x, y)) < 128)
                (y < 30 ? inkAbove : inkBelow)++;
    EXPECT_GT(inkAbove, 20);
    EXPECT_EQ(inkBelow, 0);
    // The T's bar is at the top: the top rows of the ink are wide.
    int firstRow = -1;
    for (int y = 0; y < 40 && firstRow < 0; ++y)
        for (int x = 0; x < 60; ++x)
            if (qGray(text.pixel(x, y)) < 128) {
                firstRow = y;
                break;
            }
    int width = 0;
    for (int x = 0; x < 60; ++x)
        width += qGray(text.pixel(x, firstRow + 1)) < 128;
    EXPECT_GT(width, 8);
}

TEST(LayerTreeDump, ShowsTheTreeAndWhatIsSet)
{
    auto root = GraphicsLayer::layer();
    root->setFrame(QRectF(0, 0, 100, 50));
    auto child = GraphicsLayer::layer();
    child->setFrame(QRectF(10, 10, 20, 5));
    child->setBackgroundColor(Qt::red);
    child->setOpacity(0.5);
    child->setMask(GraphicsLayer::layer());
    root->addSublayer(child);
    auto hidden = GraphicsLayer::layer();
    hidden->setHidden(true);
    child->addSublayer(hidden);
    EXPECT_EQ(dumpLayerTree(*root), QStringLiteral("GraphicsLayer {0, 0, 100, 50}\n"
                                                   "  GraphicsLayer {10, 10, 20, 5} opacity=0.5 background=#ffff0000 mask\n"
                                                   "    GraphicsLayer {0, 0, 0, 0} hidden\n"));
}

namespace {

struct MoveCounter final : GraphicsLayer {
    std::vector<bool> attached;
    void didMoveToSuperlayer() override { attached.push_back(superlayer() != nullptr); }
};

std::shared_ptr<GraphicsLayer> square(QRectF frame, QColor color)
{
    auto l = GraphicsLayer::layer();
    l->setFrame(frame);
    l->setBackgroundColor(color);
    return l;
}

} // namespace

TEST(LayerRendering, SubtreesRenderInTheirOwnCoordinatesWithEffects)
{
    // A subtree rendered on its own (drag images), at twice the scale.
    auto container = GraphicsLayer::layer();
    container->setFrame(QRectF(100, 100, 20, 20));
    auto child = std::make_shared<MoveCounter>();
    child->setFrame(QRectF(5, 5, 10, 10));
    child->setBackgroundColor(Qt::red);
    container->addSublayer(child);
    const QImage image = container->renderImage(2);
    EXPECT_EQ(image.size(), QSize(40, 40));
    EXPECT_EQ(image.pixelColor(15, 25), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(5, 5).alpha(), 0);
    child->removeFromSuperlayer();
    EXPECT_EQ(child->attached, (std::vector<bool>{true, false}));

    // False colour: dark parts take colour 0, light parts colour 1.
    auto tinted = GraphicsLayer::layer();
    tinted->setFrame(QRectF(0, 0, 20, 10));
    tinted->addSublayer(square({0, 0, 10, 10}, Qt::black));
    tinted->addSublayer(square({10, 0, 10, 10}, Qt::white));
    tinted->setFalseColor(FalseColor{QColor(10, 95, 242), QColor(255, 255, 255)});
    const QImage colours = tinted->renderImage(1);
    EXPECT_EQ(colours.pixelColor(5, 5), QColor(10, 95, 242));
    EXPECT_EQ(colours.pixelColor(15, 5), QColor(Qt::white));

    // A mask's alpha cuts the layer and its sublayers.
    auto masked = square({0, 0, 20, 10}, Qt::blue);
    masked->setMask(square({0, 0, 10, 10}, Qt::black));
    const QImage cut = masked->renderImage(1);
    EXPECT_EQ(cut.pixelColor(5, 5), QColor(Qt::blue));
    EXPECT_EQ(cut.pixelColor(15, 5).alpha(), 0);

    // A shadow falls below (y-up offset 0, -3) a layer inside a larger one.
    auto backdrop = square({0, 0, 40, 40}, Qt::white);
    auto casting = square({10, 20, 20, 10}, Qt::white);
    casting->setShadowOpacity(1);
    casting->setShadowRadius(1);
    backdrop->addSublayer(casting);
    const QImage shadowed = backdrop->renderImage(1);
    EXPECT_LT(qGray(shadowed.pixel(20, 21)), 200);   // just below the caster
    EXPECT_EQ(qGray(shadowed.pixel(20, 8)), 255);    // well above it
    EXPECT_EQ(qGray(shadowed.pixel(20, 15)), 255);   // the caster itself
}

TEST_F(HostedTest, ATreeRenderedOnItsOwnMatchesTheHostsComposite)
{
    // Siblings after one placed away from the origin, a drawn layer, a
    // border and a clipping layer with a sublayer of its own.
    show(120, 80);
    GraphicsLayer& root = *host.rootLayer();
    root.setBackgroundColor(Qt::white);
    root.addSublayer(square({10, 10, 20, 15}, Qt::red));
    QStringList log;
    auto drawn = std::make_shared<LoggingLayer>(log);
    drawn->setFrame(QRectF(40, 5, 20, 20));
    drawn->setNeedsDisplay();
    root.addSublayer(drawn);
    auto framed = square({65, 30, 30, 30}, Qt::yellow);
    framed->setBorderWidth(2);
    framed->setBorderColor(Qt::black);
    root.addSublayer(framed);
    auto clipping = square({15, 40, 30, 30}, Qt::green);
    clipping->setMasksToBounds(true);
    clipping->addSublayer(square({20, 20, 20, 20}, Qt::magenta));
    root.addSublayer(clipping);
    processEvents();
    const QImage composite = grab().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage rendered = root.renderImage(host.contentsScale());
    ASSERT_EQ(rendered.size(), composite.size());
    int differing = 0;
    for (int y = 0; y < rendered.height(); ++y)
        for (int x = 0; x < rendered.width(); ++x)
            differing += rendered.pixel(x, y) != composite.pixel(x, y);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(rendered.pixelColor(int(50 * host.contentsScale()), int(65 * host.contentsScale())), QColor(Qt::blue));
}

// A hidden layer is passed over by commits while nothing in it changes;
// shown again after its superlayer moved and its own sublayer changed, it
// and what it holds are drawn where they now are.
TEST_F(HostedTest, AHiddenLayerShownAgainIsDrawnWhereItNowIs)
{
    show(120, 80);
    GraphicsLayer& root = *host.rootLayer();
    root.setBackgroundColor(Qt::white);
    auto container = square({5, 5, 60, 50}, QColor(220, 220, 255));
    auto hidden = square({5, 5, 30, 30}, Qt::red);
    auto inside = square({4, 4, 10, 10}, Qt::green);
    hidden->addSublayer(inside);
    container->addSublayer(hidden);
    root.addSublayer(container);
    processEvents();
    hidden->setHidden(true);
    processEvents();
    container->setFrame(QRectF(40, 20, 70, 55));
    processEvents();
    inside->setPosition(QPointF(20, 15));
    processEvents();
    container->setFrame(QRectF(45, 22, 70, 55));
    processEvents();
    hidden->setHidden(false);
    processEvents();
    const QImage composite = grab().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(composite, root.renderImage(host.contentsScale()));
    const double s = host.contentsScale();
    EXPECT_EQ(composite.pixelColor(int(72 * s), int(80 * s - 42 * s)), QColor(Qt::green));
}

// Counts the compositor's placings of its drawing (each composite of it).
class PlacedLayer final : public GraphicsLayer {
public:
    void drawInContext(Painter& painter) override { painter.fillRect(bounds(), QColor(0, 0, 200, 120)); }
    QRectF drawingBounds() const override
    {
        ++placed;
        return bounds();
    }
    mutable int placed = 0;
};

// A line that keeps its backdrop, shown and hidden, is composited with what
// lies above it over the pixels kept under it, and the layers under it are
// not composited again; whatever else changes with it (under it, a move, a
// group around it), the window shows the whole tree composited.
TEST_F(HostedTest, ALayerKeepingItsBackdropBlinksOverThePixelsUnderIt)
{
    show(120, 80);
    GraphicsLayer& root = *host.rootLayer();
    root.setBackgroundColor(Qt::white);
    auto lane = square({10, 10, 100, 60}, QColor(220, 220, 255));
    lane->setCornerRadius(3);
    lane->setMasksToBounds(true);
    auto under = std::make_shared<PlacedLayer>();
    under->setFrame(QRectF(0, 0, 100, 60));
    under->setNeedsDisplay();
    lane->addSublayer(under);
    auto line = square({1, 0, 1, 60}, Qt::black);  // across the lane's rounded corners
    line->setKeepsBackdrop(true);
    lane->addSublayer(line);
    for (int i = 0; i < 4; ++i)  // alike siblings over it, composited as one run
        lane->addSublayer(square({0, 20, 30, 8}, QColor(255, 0, 0, 60)));
    root.addSublayer(lane);
    root.addSublayer(square({5, 40, 20, 10}, QColor(0, 160, 0, 128)));
    const auto composited = [&] {
        processEvents();
        return grab().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    const QImage first = composited();
    EXPECT_EQ(first, root.renderImage(host.contentsScale()));
    for (const double opacity : {0.0, 1.0, 0.0, 0.5, 1.0}) {
        const int placed = under->placed;
        line->setOpacity(opacity);
        const QImage shown = composited();
        EXPECT_EQ(under->placed, placed) << opacity;
        EXPECT_EQ(shown, root.renderImage(host.contentsScale())) << opacity;
    }
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"under it in the same commit", [&] { under->setOpacity(under->opacity() == 1 ? 0.4 : 1); }},
        {"moved", [&] { line->setPosition(line->position() + QPointF(7, 0)); }},
        {"in a group", [&] { lane->setShadowOpacity(0.5); }},
    };
    for (const auto& [what, change] : changes) {
        line->setOpacity(0);
        change();
        const QImage hidden = composited();
        EXPECT_EQ(hidden, root.renderImage(host.contentsScale())) << what;
        line->setOpacity(1);
        const QImage shown = composited();
        EXPECT_EQ(shown, root.renderImage(host.contentsScale())) << what;
    }
}

// A border is blended from kept strips along its edges: whatever the
// layer's size, scale, place on the pixel grid, pen or ground, the pixels
// are those of its outline stroked whole and blended.
TEST(LayerRendering, ABorderKeptAsStripsGivesTheStrokedOutlinesPixels)
{
    struct Case {
        const char* what;
        double ratio, scale;  // the device's pixels per point; the layer's scale on it
        QPointF at;           // where the layer lies, in points
        double radius, width;
        QColor color;
    };
    const Case cases[] = {
        {"square corners, one pixel", 1, 1, {3, 2}, 0, 1, Qt::black},
        {"rounded, on half pixels", 1, 1, {3.5, 2.5}, 6, 2, QColor(20, 40, 200, 140)},
        {"the waveform ground's look", 1, 1, {14, 24}, 3, 1, QColor(176, 176, 176)},
        {"a hairline at a quarter", 1, 1, {2.25, 4.75}, 0, 0.5, Qt::red},
        {"double density", 2, 1, {3.5, 2.25}, 4, 1, QColor(0, 0, 0, 200)},
        {"scaled at double density", 2, 0.75, {4, 2.5}, 9.5, 1.5, Qt::blue},
    };
    // Long and short ways, a fraction of a point off the grid, and one too
    // small for strips.
    const QSizeF sizes[] = {{900, 300}, {640.5, 420.25}, {301, 901}, {30, 12}};
    for (const Case& c : cases) {
        for (const QSizeF size : sizes) {
            SCOPED_TRACE(testing::Message() << c.what << " at " << size.width() << "x" << size.height());
            GraphicsLayer layer;
            layer.setBounds(QRectF(QPointF(), size));
            layer.setBorderWidth(c.width);
            layer.setBorderColor(c.color);
            layer.setCornerRadius(c.radius);
            const QSizeF points = (size + QSizeF(10, 10)) * c.scale;
            const QTransform toDevice(c.scale, 0, 0, -c.scale, c.at.x() * c.scale, points.height() - c.at.y() * c.scale);
            const auto canvas = [&] {
                QImage image((points * c.ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(c.ratio);
                image.fill(QColor(250, 240, 200));
                return image;
            };
            QImage kept = canvas(), stroked = canvas();
            {
                QPainter p(&kept);
                p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
                p.setTransform(toDevice);
                Painter painter(p, c.scale * c.ratio);
                layer.renderInContext(painter);
            }
            // Stroked on its own from a whole point by its corner, then
            // blended there: as a drawing of the layer is, so the rounding
            // of the blend and of the outline's points is the same.
            const QRectF area = toDevice.mapRect(layer.bounds());
            const QPoint origin(int(std::floor(area.left())) - 1, int(std::floor(area.top())) - 1);
            QImage outline(stroked.size(), QImage::Format_ARGB32_Premultiplied);
            outline.setDevicePixelRatio(c.ratio);
            outline.fill(Qt::transparent);
            {
                QPainter p(&outline);
                p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
                p.setTransform(toDevice * QTransform::fromTranslate(-origin.x(), -origin.y()));
                QPen pen(c.color, c.width);
                pen.setJoinStyle(Qt::MiterJoin);
                QPainterPath path;
                const QRectF inside = layer.bounds().adjusted(c.width / 2, c.width / 2, -c.width / 2, -c.width / 2);
                const double radius = std::max(0.0, c.radius - c.width / 2);
                if (radius > 0) {
                    // Corners of the radius as given (at most half the
                    // side), whatever the size.
                    const double w = 2 * std::min(radius, inside.width() / 2);
                    const double h = 2 * std::min(radius, inside.height() / 2);
                    path.arcMoveTo(inside.x(), inside.y(), w, h, 180);
                    path.arcTo(inside.x(), inside.y(), w, h, 180, -90);
                    path.arcTo(inside.right() - w, inside.y(), w, h, 90, -90);
                    path.arcTo(inside.right() - w, inside.bottom() - h, w, h, 0, -90);
                    path.arcTo(inside.x(), inside.bottom() - h, w, h, 270, -90);
                    path.closeSubpath();
                } else {
                    path.addRect(inside);
                }
                p.strokePath(path, pen);
            }
            QPainter(&stroked).drawImage(QPointF(origin), outline);
            int differing = 0;
            QPoint first(-1, -1);
            for (int y = 0; y < kept.height(); ++y)
                for (int x = 0; x < kept.width(); ++x)
                    if (kept.pixel(x, y) != stroked.pixel(x, y) && differing++ == 0)
                        first = QPoint(x, y);
            EXPECT_EQ(differing, 0) << "first at " << first.x() << "," << first.y();
        }
    }
}

TEST(LayerRendering, AShadowFollowsEachChangeToWhatCastsIt)
{
    // Rendered once, changed, rendered again: the same as a tree built changed.
    auto scene = [] {
        auto backdrop = square({0, 0, 40, 40}, Qt::white);
        auto casting = square({10, 20, 20, 10}, Qt::white);
        casting->setShadowOpacity(1);
        casting->setShadowRadius(1);
        backdrop->addSublayer(casting);
        return std::pair{backdrop, casting};
    };
    const std::pair<const char*, void (*)(GraphicsLayer&)> changes[] = {
        {"colour", [](GraphicsLayer& l) { l.setShadowColor(Qt::red); }},
        {"opacity", [](GraphicsLayer& l) { l.setShadowOpacity(0.4); }},
        {"radius", [](GraphicsLayer& l) { l.setShadowRadius(4); }},
        {"content", [](GraphicsLayer& l) { l.setBackgroundColor(QColor(255, 255, 255, 90)); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        auto [reused, reusedCaster] = scene();
        const QImage before = reused->renderImage(1);
        EXPECT_EQ(reused->renderImage(1), before);
        change(*reusedCaster);
        auto [fresh, freshCaster] = scene();
        change(*freshCaster);
        const QImage after = reused->renderImage(1);
        EXPECT_NE(after, before);
        EXPECT_EQ(after, fresh->renderImage(1));
    }
}

// A bar's title strip is shadowed window wide, each row one alpha: its
// shadow comes out the same all along it. Checked against strips with one
// pixel changed at one end, whose shadows are blurred whole and must agree
// away from that pixel.
TEST(LayerRendering, AStripsShadowIsTheSameAllAlongIt)
{
    QImage plain(150, 9, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x)
            plain.setPixel(x, y, qPremultiply(qRgba(90, 140, 200, 30 + 25 * y)));
    const auto render = [](const QImage& strip, double radius, double scale) {
        auto backdrop = square({0, 0, 170, 40}, QColor(250, 240, 230));
        auto casting = GraphicsLayer::layer();
        casting->setFrame(QRectF(10, 16, strip.width(), strip.height()));
        casting->setContents(strip);
        casting->setShadowOpacity(1);
        casting->setShadowRadius(radius);
        casting->setShadowOffset(QPointF(0, -2));
        backdrop->addSublayer(casting);
        return backdrop->renderImage(scale);
    };
    for (const double scale : {1.0, 2.0})
        for (const double radius : {0.7, 1.0, 4.0, 7.0}) {
            SCOPED_TRACE(testing::Message() << "radius " << radius << " at " << scale);
            const QImage whole = render(plain, radius, scale);
            for (const int end : {0, plain.width() - 1}) {
                QImage changed = plain.copy();
                changed.setPixel(end, 4, qPremultiply(qRgba(90, 140, 200, 7)));
                const QImage other = render(changed, radius, scale);
                ASSERT_EQ(other.size(), whole.size());
                // Device columns of the changed pixel, and the blur's reach.
                const double at = (10 + end) * scale, reach = 2 * radius * scale + 8;
                int differing = 0;
                for (int y = 0; y < whole.height(); ++y)
                    for (int x = 0; x < whole.width(); ++x)
                        if (std::abs(x - at) > reach)
                            differing += whole.pixel(x, y) != other.pixel(x, y);
                EXPECT_EQ(differing, 0) << "changed at " << end;
            }
        }
}

// Thousands of boxes of one look lie one on another: of a run of siblings
// that draw alike only the first few hundred are blended, which must give
// the very pixels of blending every one. The faint fills take the longest
// to stop changing (an alpha of 3 moves a channel by one level a blend),
// translucent images, borders, rounded corners and sublayers ride along,
// runs overlap one another in part, and a shadowed layer, alike in all
// else, breaks a run. Each case stacks many of one kind and then many of
// another that differs in one respect: a run that took them for alike
// would leave the second kind out. Past its first few, a run is drawn only
// where it still changes pixels, clipped to them.
TEST(LayerRendering, RunsOfSiblingsThatDrawAlikeGiveThePixelsOfDrawingEachOne)
{
    QImage ramp(24, 6, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < ramp.height(); ++y)
        for (int x = 0; x < ramp.width(); ++x) {
            const int a = std::min(255, 1 + x * 11 + y);
            ramp.setPixel(x, y, qPremultiply(qRgba(200, 60 + 20 * y, 30, a)));
        }
    QImage other = ramp.copy();
    other.setPixel(3, 3, qPremultiply(qRgba(10, 10, 10, 9)));
    struct Kind {
        QRectF frame;
        QColor fill;
        double opacity = 1, radius = 0, border = 0;
        QImage contents;
        QColor sublayerFill;
        bool shadow = false;
        QImage sublayerContents;  // at (3, 1), a pixel a point
        double contentsScale = 0;   // the layer's own, when set
    };
    const auto make = [](const Kind& k) {
        auto l = GraphicsLayer::layer();
        l->setFrame(k.frame);
        l->setBackgroundColor(k.fill);
        l->setOpacity(k.opacity);
        l->setCornerRadius(k.radius);
        if (k.border > 0) {
            l->setBorderWidth(k.border);
            l->setBorderColor(QColor(0, 0, 90, 40));
        }
        if (!k.contents.isNull())
            l->setContents(k.contents);
        if (k.sublayerFill.isValid())
            l->addSublayer(square({2.5, 1, 9, 4}, k.sublayerFill));
        if (k.shadow) {
            l->setShadowOpacity(0.5);
            l->setShadowRadius(1);
        }
        if (k.contentsScale > 0)
            l->setContentsScale(k.contentsScale);
        if (!k.sublayerContents.isNull()) {
            auto part = GraphicsLayer::layer();
            part->setFrame(QRectF(QPointF(3, 1), k.sublayerContents.size()));
            part->setContents(k.sublayerContents);
            l->addSublayer(part);
        }
        return l;
    };
    const Kind faint{{3, 4, 40, 22}, QColor(40, 90, 200, 3), 1, 5, 0, {}, {}, false, {}};
    const Kind image{{20.5, 10, 24, 6}, QColor(120, 30, 60, 3), 0.3, 0, 1, ramp, QColor(0, 160, 0, 5), false, {}};
    // Images alone, one for one at scale 1 (and, with twice the pixels, at
    // scale 2), over the clipping layer's rounded corners: composited as
    // one where their rows repeat their pixels (a bar, fainter at its
    // ends), blended one by one where they do not (noisy).
    QImage bar(24, 6, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < bar.height(); ++y)
        for (int x = 0; x < bar.width(); ++x) {
            const int a = (x == 0 || x == bar.width() - 1 ? 1 : 3) + 9 * y;
            bar.setPixel(x, y, qPremultiply(qRgba(200, 60 + 20 * y, 30, a)));
        }
    QImage otherBar = bar.copy();
    otherBar.setPixel(7, 3, qPremultiply(qRgba(10, 10, 10, 9)));
    QImage dot(4, 3, QImage::Format_ARGB32_Premultiplied);
    dot.fill(qPremultiply(qRgba(250, 20, 120, 40)));
    const Kind strip{{0, 0, 24, 6}, QColor(), 0.3, 0, 0, bar, QColor(), false, dot};
    const Kind sharp{{0, 0, 24, 6}, QColor(), 0.3, 0, 0, bar.scaled(48, 12), QColor(), false, QImage(), 2};
    const Kind noisy{{0, 0, 24, 6}, QColor(), 0.3, 0, 0, ramp, QColor(), false, dot};
    const auto changed = [](Kind k, auto change) {
        change(k);
        return k;
    };
    const std::pair<const char*, std::vector<std::pair<Kind, int>>> cases[] = {
        {"faint and image runs overlapping", {{faint, 600}, {image, 400}, {changed(faint, [](Kind& k) { k.frame.translate(9, 5); }), 300}}},
        {"opacity", {{faint, 300}, {changed(faint, [](Kind& k) { k.opacity = 0.9; }), 300}}},
        {"place", {{faint, 300}, {changed(faint, [](Kind& k) { k.frame.translate(0.5, 0); }), 300}}},
        {"fill", {{faint, 300}, {changed(faint, [](Kind& k) { k.fill = QColor(40, 90, 201, 3); }), 300}}},
        {"corners", {{faint, 300}, {changed(faint, [](Kind& k) { k.radius = 4; }), 300}}},
        {"image", {{image, 300}, {changed(image, [&](Kind& k) { k.contents = other; }), 300}}},
        {"border", {{image, 300}, {changed(image, [](Kind& k) { k.border = 2; }), 300}}},
        {"sublayer", {{image, 300}, {changed(image, [](Kind& k) { k.sublayerFill = QColor(0, 161, 0, 5); }), 300}}},
        {"shadow", {{faint, 200}, {changed(faint, [](Kind& k) { k.shadow = true; }), 1}, {faint, 300}}},
        {"images alone at corners",
         {{strip, 400}, {changed(strip, [](Kind& k) { k.frame.moveTopRight({56, 27}); }), 300}, {sharp, 300},
          {changed(sharp, [](Kind& k) { k.frame.moveTopRight({56, 27}); }), 300}}},
        {"images alone, opacity", {{strip, 300}, {changed(strip, [](Kind& k) { k.opacity = 0.9; }), 300}}},
        {"images alone, image", {{strip, 300}, {changed(strip, [&](Kind& k) { k.contents = otherBar; }), 300}}},
        {"images alone, sublayer",
         {{strip, 300}, {changed(strip, [&](Kind& k) { k.sublayerContents = dot.copy(0, 0, 3, 3); }), 300}}},
        {"noisy images alone", {{noisy, 300}, {changed(noisy, [&](Kind& k) { k.contents = other; }), 300}}},
    };
    const int kept = GraphicsLayer::compositedRepeats();
    for (const auto& [what, runs] : cases) {
        bool fewerShow = false;
        for (const bool ground : {false, true})
            // Drawn at a scale, or composited as a window at a pixel ratio
            // (whose clip to the window's repaint takes part).
            for (const auto& [scale, ratio] : {std::pair(1.0, 1.0), std::pair(2.0, 1.0), std::pair(1.0, 2.0)}) {
                SCOPED_TRACE(testing::Message() << what << (ground ? " over a ground" : "") << " at " << scale
                                                << " x " << ratio);
                auto root = GraphicsLayer::layer();
                root->setFrame(QRectF(0, 0, 60, 32));
                // Over a ground, inside a layer that clips to rounded corners.
                GraphicsLayer* under = root.get();
                if (ground) {
                    root->setBackgroundColor(QColor(250, 240, 220));
                    auto clipping = GraphicsLayer::layer();
                    clipping->setFrame(QRectF(1, 2, 56, 27));
                    clipping->setCornerRadius(6);
                    clipping->setMasksToBounds(true);
                    root->addSublayer(clipping);
                    under = clipping.get();
                }
                for (const auto& [kind, count] : runs)
                    for (int i = 0; i < count; ++i)
                        under->addSublayer(make(kind));
                std::vector<QRectF> damage;
                root->commit(damage);
                const auto draw = [&, scale = scale, ratio = ratio] {
                    if (ratio == 1)
                        return root->renderImage(scale);
                    QImage image(int(60 * ratio), int(32 * ratio), QImage::Format_ARGB32_Premultiplied);
                    image.setDevicePixelRatio(ratio);
                    image.fill(Qt::transparent);
                    QPainter p(&image);
                    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
                    const QRectF clip(0, 1, 60, 30);
                    p.setClipRect(clip);
                    root->composite(p, QTransform(1, 0, 0, -1, 0, 32), clip, 0);
                    return image;
                };
                GraphicsLayer::setCompositedRepeats(0);
                const QImage every = draw();
                GraphicsLayer::setCompositedRepeats(kept);
                EXPECT_EQ(draw(), every);
                GraphicsLayer::setCompositedRepeats(64);
                fewerShow |= draw() != every;
                GraphicsLayer::setCompositedRepeats(kept);
            }
        // The fixture needs the long runs: fewer blends would show.
        EXPECT_TRUE(fewerShow) << what;
    }
}

// Whether a run's later sibling draws as its first is answered again
// without a look while neither has changed since the last: a change deep in
// either, or in one's place, visibility or drawing, is looked at again, and
// a layout that moved nothing keeps the answer. Half-clear boxes settle the
// run within a few dozen blends, after which a box taken for alike in error
// is not drawn, and a box drawn shows through those over it.
TEST(LayerRendering, AlikeSiblingsAreLookedAtAgainWhenEitherChanges)
{
    constexpr int kBoxes = 60;
    const auto build = [] {
        auto root = GraphicsLayer::layer();
        root->setFrame(QRectF(0, 0, 60, 32));
        root->setBackgroundColor(QColor(250, 240, 220));
        for (int i = 0; i < kBoxes; ++i) {
            auto box = square({3, 4, 40, 22}, QColor(40, 90, 200, 128));
            box->addSublayer(square({2.5, 1, 9, 4}, QColor(0, 160, 0, 128)));
            root->addSublayer(box);
        }
        return root;
    };
    const auto commit = [](GraphicsLayer& root) {
        std::vector<QRectF> damage;
        root.commit(damage);
    };
    const auto sub = [](GraphicsLayer& root, int box) { return root.sublayers()[std::size_t(box)]->sublayers()[0]; };
    const std::pair<const char*, std::function<void(GraphicsLayer&)>> changes[] = {
        {"a later box's sublayer fill", [&](GraphicsLayer& r) { sub(r, 30)->setBackgroundColor(QColor(255, 0, 0, 128)); }},
        {"the first box's sublayer fill", [&](GraphicsLayer& r) { sub(r, 0)->setBackgroundColor(QColor(255, 0, 0, 128)); }},
        {"a later box's sublayer moved", [&](GraphicsLayer& r) { sub(r, 40)->setPosition(QPointF(20, 12)); }},
        {"a later box hidden", [](GraphicsLayer& r) { r.sublayers()[45]->setHidden(true); }},
        {"a later box's fill", [](GraphicsLayer& r) { r.sublayers()[50]->setBackgroundColor(QColor(250, 200, 0, 128)); }},
        {"a later box laid out in place", [&](GraphicsLayer& r) { sub(r, 30)->setNeedsLayout(); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        auto reused = build();
        commit(*reused);
        const QImage before = reused->renderImage(1);
        EXPECT_EQ(reused->renderImage(1), before);  // answered as before
        auto fresh = build();
        change(*fresh);
        commit(*fresh);
        const QImage changed = fresh->renderImage(1);
        change(*reused);
        EXPECT_EQ(reused->renderImage(1), changed) << "before the commit";
        commit(*reused);
        EXPECT_EQ(reused->renderImage(1), changed);
    }
}

namespace {

// Premultiplied pixels of every kind: opaque, clear and translucent.
QImage noise(int width, int height, unsigned seed)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int pick = int(seed >> 16);
            const int a = pick % 5 == 0 ? 255 : pick % 5 == 1 ? 0 : (pick >> 3) % 256;
            image.setPixel(x, y, qRgba((pick >> 2) % (a + 1), (pick >> 5) % (a + 1), (pick >> 8) % (a + 1), a));
        }
    return image;
}

}  // namespace

TEST(Painter, ImagesBlendedWithoutThePainterGiveItsPixels)
{
    // Strips taller than the engine blends on one thread (an odd count of
    // rows), and a wider image (a few pixels past a multiple of four).
    const QImage tall = noise(3, 131, 1), wide = noise(43, 9, 2), line = noise(2, 131, 7), thread = noise(1, 40, 8);
    struct Case {
        const char* what;
        const QImage* image;
        QRect source;
        QPointF at;  // y-up points, in the painter's transform
        QRect clip;  // points
    };
    const Case cases[] = {
        {"whole points", &tall, tall.rect(), {5, 3}, {0, 0, 60, 70}},
        {"a line", &line, line.rect(), {7, 2}, {0, 0, 60, 70}},
        {"a line clipped to an odd row", &line, line.rect(), {7.5, 2}, {0, 9, 60, 31}},
        {"one column", &thread, thread.rect(), {30, 1}, {0, 0, 60, 70}},
        {"half a point off", &tall, tall.rect(), {5.5, 3.25}, {0, 0, 60, 70}},
        {"clipped through", &tall, tall.rect(), {5, -20}, {6, 10, 30, 25}},
        {"part of the image", &wide, {7, 2, 20, 5}, {12, 40}, {0, 0, 60, 70}},
        {"partly past the edge", &wide, wide.rect(), {-10, 65}, {0, 0, 60, 70}},
        {"outside the clip", &wide, wide.rect(), {2, 2}, {40, 40, 10, 10}},
    };
    for (const double ratio : {1.0, 2.0})
        for (const double opacity : {1.0, 0.3, 0.5, 0.999, 0.01, 0.0})
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << c.what << " at " << ratio << ", opacity " << opacity);
                QImage ground = noise(int(60 * ratio), int(70 * ratio), 3);
                ground.setDevicePixelRatio(ratio);
                QImage byPainter = ground.copy(), direct = ground.copy();
                const QTransform yUp(1, 0, 0, -1, 0, 70);
                const QRectF rect(c.at, QSizeF(c.source.size()) / ratio);
                {
                    QPainter p(&byPainter);
                    p.setClipRect(c.clip);
                    p.setTransform(yUp);
                    p.setOpacity(opacity);
                    drawImageUpright(p, rect, *c.image, c.source);
                }
                {
                    // Painted as the compositor does: the painter open on it.
                    QPainter p(&direct);
                    const QRect pixels(c.clip.topLeft() * int(ratio), c.clip.size() * int(ratio));
                    ASSERT_TRUE(blendImageUpright(direct, pixels, yUp, opacity, rect, *c.image, c.source));
                }
                EXPECT_EQ(direct, byPainter);
            }
    // Where it would not give the painter's pixels it draws nothing.
    QImage ground(60, 70, QImage::Format_ARGB32_Premultiplied);
    ground.fill(Qt::white);
    const QImage unpremultiplied = tall.convertToFormat(QImage::Format_ARGB32);
    QImage fractional = ground.copy();
    fractional.setDevicePixelRatio(1.5);
    const QTransform yUp(1, 0, 0, -1, 0, 70);
    EXPECT_FALSE(blendImageUpright(ground, ground.rect(), yUp, 1, {5, 3, 3, 131}, unpremultiplied, tall.rect()));
    EXPECT_FALSE(blendImageUpright(ground, ground.rect(), QTransform(yUp).scale(2, 2), 1, {5, 3, 3, 131}, tall, tall.rect()));
    EXPECT_FALSE(blendImageUpright(fractional, ground.rect(), yUp, 1, {5, 3, 2, 87.5}, tall, tall.rect()));
    EXPECT_FALSE(blendImageUpright(ground, ground.rect(), yUp, 1, {5, 3, 6, 131}, tall, tall.rect()));
    EXPECT_EQ(ground.pixel(6, 30), qRgb(255, 255, 255));
}

TEST(LayerRendering, ThinImagesBlendedDirectlyGiveThePaintersPixels)
{
    // Thin images (a label's line and head) in the places the compositor
    // clips in its own ways: a repaint's rectangle, a rounded clip, a run
    // of alike siblings drawn through clips, a group with a shadow.
    const QImage line = noise(2, 60, 4), head = noise(30, 8, 5), wide = noise(300, 4, 6);
    const auto imageLayer = [](const QImage& image, QPointF at, double opacity) {
        auto l = GraphicsLayer::layer();
        l->setFrame(QRectF(at, QSizeF(image.size())));
        l->setContents(image);
        l->setOpacity(opacity);
        return l;
    };
    auto root = GraphicsLayer::layer();
    root->setFrame(QRectF(0, 0, 80, 64));
    root->setBackgroundColor(QColor(240, 235, 220));
    for (int i = 0; i < 12; ++i)
        root->addSublayer(imageLayer(i % 3 ? line : head, QPointF(3 + 6 * i + (i % 4 == 1 ? 0.5 : 0), 2),
                                     i % 2 ? 0.3 : 1));
    for (int i = 0; i < 40; ++i)  // alike: past the first few, drawn clipped to what still changes
        root->addSublayer(imageLayer(line, QPointF(70, 1), 0.2));
    auto rounded = GraphicsLayer::layer();
    rounded->setFrame(QRectF(10, 20, 30, 30));
    rounded->setCornerRadius(9);
    rounded->setMasksToBounds(true);
    rounded->addSublayer(imageLayer(line, QPointF(1, -10), 1));
    rounded->addSublayer(imageLayer(head, QPointF(-5, 25), 0.6));
    root->addSublayer(rounded);
    auto shadowed = imageLayer(head, QPointF(40, 30), 1);
    shadowed->setShadowOpacity(0.7);
    shadowed->setShadowRadius(2);
    shadowed->addSublayer(imageLayer(line, QPointF(4, -20), 0.5));
    root->addSublayer(shadowed);
    root->addSublayer(imageLayer(wide, QPointF(-100, 50), 0.8));
    std::vector<QRectF> damage;
    root->commit(damage);
    const QTransform outerToWidget(1, 0, 0, -1, 0, 64);
    for (const double ratio : {1.0, 2.0})
        for (const QRectF& clip : {QRectF(0, 0, 80, 64), QRectF(4, 7, 37, 30), QRectF(69, 0, 2, 64)}) {
            SCOPED_TRACE(testing::Message() << "at " << ratio << " within " << clip.x() << ", " << clip.y());
            const auto composite = [&](bool direct) {
                GraphicsLayer::setDirectBlends(direct);
                QImage image(int(80 * ratio), int(64 * ratio), QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(ratio);
                image.fill(Qt::transparent);
                QPainter p(&image);
                p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
                p.setClipRect(clip);
                root->composite(p, outerToWidget, clip, 0);
                return image;
            };
            const QImage byPainter = composite(false);
            EXPECT_EQ(composite(true), byPainter);
        }
    GraphicsLayer::setDirectBlends(true);
}

TEST(LayerRendering, AMaskOfManyAlikeSublayersTakesEachOne)
{
    // A run of faint alike squares in a mask: the mask's own pixels tell
    // when the run stops changing them, not the masked group's.
    auto masked = GraphicsLayer::layer();
    masked->setFrame(QRectF(0, 0, 30, 20));
    masked->setBackgroundColor(QColor(20, 90, 160));
    auto mask = GraphicsLayer::layer();
    mask->setFrame(QRectF(0, 0, 30, 20));
    for (int i = 0; i < 200; ++i)
        mask->addSublayer(square({4, 3, 20, 12}, QColor(0, 0, 0, 3)));
    masked->setMask(mask);
    auto root = GraphicsLayer::layer();
    root->setFrame(QRectF(0, 0, 30, 20));
    root->addSublayer(masked);
    const int kept = GraphicsLayer::compositedRepeats();
    GraphicsLayer::setCompositedRepeats(0);
    const QImage every = root->renderImage(1);
    GraphicsLayer::setCompositedRepeats(kept);
    EXPECT_EQ(root->renderImage(1), every);
    EXPECT_GT(qAlpha(every.pixel(10, 10)), 200);
}

TEST(Painter, ArcsSweepAsTheYUpAxesTurn)
{
    // From the left point of a circle about (5, 5): clockwise passes over the
    // top (y = 10 in y-up points), counter-clockwise under the bottom.
    for (const auto& [sweep, middleY] : {std::pair{-180.0, 10.0}, std::pair{180.0, 0.0}}) {
        QPainterPath path;
        path.moveTo(0, 5);
        arcTo(path, QRectF(0, 0, 10, 10), 180, sweep);
        SCOPED_TRACE(sweep);
        EXPECT_NEAR(path.pointAtPercent(0.5).x(), 5, 1e-6);
        EXPECT_NEAR(path.pointAtPercent(0.5).y(), middleY, 1e-6);
        EXPECT_NEAR(path.currentPosition().x(), 10, 1e-6);
    }
}

namespace {

// A host on a screen of two pixels per point.
class DoubleDensityHost final : public LayerHostWidget {
protected:
    int metric(PaintDeviceMetric metric) const override
    {
        if (metric == PdmDevicePixelRatio)
            return 2;
        if (metric == PdmDevicePixelRatioScaled)
            return int(2 * devicePixelRatioFScale());
        return LayerHostWidget::metric(metric);
    }
};

} // namespace

TEST(HostScale, LayersDrawAtTheHostsRatioUnlessTheySetTheirOwn)
{
    DoubleDensityHost host;
    host.resize(200, 100);
    host.show();
    processEvents();
    ASSERT_EQ(host.contentsScale(), 2);
    auto text = TextLayer::layer();
    text->setFrame(QRectF(10, 10, 120, 30));
    text->setString(QStringLiteral("Sharp"));
    auto own = TextLayer::layer();
    own->setFrame(QRectF(10, 50, 120, 30));
    own->setString(QStringLiteral("Set"));
    own->setContentsScale(1);
    host.rootLayer()->addSublayer(text);
    host.rootLayer()->addSublayer(own);
    processEvents();
    EXPECT_EQ(text->contentsScale(), 2);
    EXPECT_EQ(text->drawnPixelSize(), QSize(240, 60));
    EXPECT_EQ(own->drawnPixelSize(), QSize(120, 30));
}

TEST_F(HostedTest, TheAnimationClockPausesWhileTheHostIsHidden)
{
    show(100, 100);
    auto layer = GraphicsLayer::layer();
    layer->setFrame(QRectF(0, 0, 10, 10));
    LayerAnimation pulse;
    pulse.duration = 0.5;
    pulse.repeatCount = LayerAnimation::repeatForever;
    layer->addAnimation(pulse, QStringLiteral("pulse"));
    host.rootLayer()->addSublayer(layer);
    processEvents();
    EXPECT_EQ(clock.activeTimerCount(), 1u);
    host.hide();
    processEvents();
    EXPECT_EQ(clock.activeTimerCount(), 0u);
    clock.advance(1);
    host.show();
    processEvents();
    EXPECT_EQ(clock.activeTimerCount(), 1u);
}
