/*
 * Builds one fixed picture from layers under a root the caller supplies: a title, an arrow, a
 * striped bar, a red line and an animated padlock. Two small layer classes draw their own content,
 * while the other layers are set up through properties alone. Coordinates run y-up. The bar, line
 * and padlock are also handed back, so a caller can reach them without searching the tree.
 */
#include "tests/support/UiDemoScene.h"

#include "platform/ui/GradientLayer.h"
#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/Painter.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextLayer.h"

#include <QPainterPath>

#include <cmath>

namespace {

// Cuts a bar into 1-point stripes with 1-point gaps.
class StripeMaskLayer final : public GraphicsLayer {
public:
    void drawInContext(Painter& painter) override
    {
        // Built once, at the first draw. A tile is 16 high and the mask 22, so tiles repeat
        // vertically; no seam shows because the stripe fills the tile's height.
        static const Pattern stripes(QSizeF(2, 16), [](Painter& p) { p.fillRect(QRectF(0, 0, 1, 16), Qt::black); });
        QPainterPath area;
        area.addRect(bounds());
        painter.fillPath(area, stripes, QPointF(0, 0));
    }
};

class PadlockLayer final : public GraphicsLayer {
public:
    void drawInContext(Painter& painter) override
    {
        const QRectF b = bounds();
        const QColor ink(40, 40, 40);
        // In the 14 by 20 frame used below, the body takes the lower 11 points and the shackle's
        // legs start on its upper edge.
        painter.fillRect(QRectF(b.left(), b.top(), b.width(), b.height() * 0.55), ink);
        QPainterPath shackle;
        const double w = b.width(), top = b.top() + b.height() * 0.55;
        shackle.moveTo(b.left() + w * 0.2, top);
        shackle.lineTo(b.left() + w * 0.2, top + b.height() * 0.2);
        // Over the top, left to right: clockwise in y-up points.
        arcTo(shackle, QRectF(b.left() + w * 0.2, b.bottom() - w * 0.6 - 1, w * 0.6, w * 0.6), 180, -180);
        shackle.lineTo(b.left() + w * 0.8, top);
        // The arc peaks 1 point below the upper edge, half the line width, so the stroke stays
        // within the bounds.
        painter.strokePath(shackle, ink, 2);
    }
};

} // namespace

UiDemoScene buildUiDemoScene(GraphicsLayer& root)
{
    UiDemoScene scene;
    root.setBackgroundColor(QColor::fromRgbF(0.92f, 0.92f, 0.92f));

    auto title = TextLayer::layer();
    title->setFrame(QRectF(10, 122, 300, 26));
    title->setFont(QFont(QStringLiteral("DejaVu Sans")));
    title->setFontSize(16);
    title->setForegroundColor(QColor(30, 30, 30));
    title->setString(QStringLiteral("Sonavel layers"));
    root.addSublayer(title);

    // An arrow drawn pointing right, turned a quarter turn to point up.
    auto arrow = ShapeLayer::layer();
    arrow->setBounds(QRectF(0, 0, 40, 20));
    arrow->setPosition(QPointF(40, 70));
    QPainterPath path;
    // Symmetric about y = 10, the middle of the 20-high bounds, with the tip at x = 40.
    path.moveTo(0, 6);
    path.lineTo(24, 6);
    path.lineTo(24, 0);
    path.lineTo(40, 10);
    path.lineTo(24, 20);
    path.lineTo(24, 14);
    path.lineTo(0, 14);
    path.closeSubpath();
    arrow->setPath(path);
    arrow->setFillColor(QColor(20, 90, 240));
    arrow->setStrokeColor(Qt::black);
    arrow->setTransform(QTransform().rotateRadians(M_PI / 2));
    root.addSublayer(arrow);

    // A meter-like bar: a gradient cut into stripes by a mask, in a frame.
    scene.bar = GraphicsLayer::layer();
    scene.bar->setFrame(QRectF(80, 56, 180, 28));
    scene.bar->setBorderColor(QColor(84, 84, 84));
    scene.bar->setBorderWidth(1);
    scene.bar->setCornerRadius(2);
    root.addSublayer(scene.bar);
    auto gradient = GradientLayer::layer();
    gradient->setFrame(QRectF(3, 3, 174, 22));
    gradient->setColors({Qt::green, Qt::yellow, Qt::red});
    // Yellow falls at 0.9 * 174, about 157, but the mask ends at 130, so the red end stays hidden.
    gradient->setLocations({0, 0.9, 1});
    gradient->setStartPoint(QPointF(0, 0.5));
    gradient->setEndPoint(QPointF(1, 0.5));
    auto stripes = std::make_shared<StripeMaskLayer>();
    stripes->setFrame(QRectF(0, 0, 130, 22));
    stripes->setNeedsDisplay();
    gradient->setMask(stripes);
    scene.bar->addSublayer(gradient);

    scene.playhead = GraphicsLayer::layer();
    // Crosses the bar at its middle, 80 + 180 / 2 = 170, and reaches 16 points past it above and
    // below.
    scene.playhead->setFrame(QRectF(170, 40, 1, 60));
    scene.playhead->setBackgroundColor(Qt::red);
    root.addSublayer(scene.playhead);

    scene.padlock = std::make_shared<PadlockLayer>();
    scene.padlock->setFrame(QRectF(280, 60, 14, 20));
    scene.padlock->setNeedsDisplay();
    LayerAnimation pulse;
    pulse.fromValue = 1;
    pulse.toValue = 0;
    pulse.duration = 0.5;
    // Each direction takes 0.5, so the value is back at 1 after 1.
    pulse.autoreverses = true;
    pulse.repeatCount = LayerAnimation::repeatForever;
    scene.padlock->addAnimation(pulse, QStringLiteral("pulse"));
    root.addSublayer(scene.padlock);
    return scene;
}
