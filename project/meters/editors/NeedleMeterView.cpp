/*
 * Draws the scale of a needle meter and lays out its labels. Each arc passes its size and colour
 * on to its line and ticks, and takes the size from the editor, so the editor must have measured
 * the meter before these layers lay out or draw. The contents scale travels separately, from the
 * host view down through the layers.
 */
#include "project/meters/editors/NeedleMeterView.h"

#include "platform/ui/Painter.h"
#include "project/meters/editors/NeedleMeterAudioProcessorEditor.h"

#include <QPainterPath>
#include <QPen>

#include <cmath>

NeedleMeterView::NeedleMeterView(QWidget* parent) : LayerHostWidget(parent)
{
    connect(this, &LayerHostWidget::contentsScaleChanged, this, [this] { applyContentsScale(); });
}

void NeedleMeterView::applyContentsScale()
{
    // Goes two levels deep, which is as far as the tree reaches; a layer nested deeper would keep
    // its old scale.
    for (const auto& layer : rootLayer()->sublayers()) {
        layer->setContentsScale(contentsScale());
        for (const auto& sublayer : layer->sublayers())  // the arcs' lines, the ticks' labels
            sublayer->setContentsScale(contentsScale());
    }
}

namespace {

// Draws the arc's line about the middle of its bounds, clockwise from start
// to end: a start below the end runs the long way round.
class NeedleMeterArcLayer : public GraphicsLayer {
public:
    explicit NeedleMeterArcLayer(NeedleMeterArc* arc) : m_arc(arc) { setNeedsDisplayOnBoundsChange(true); }
    void drawInContext(Painter& painter) override
    {
        const double width = m_arc->widthScalar * m_arc->size();
        const QRectF b = bounds();
        // The bounds were grown by one line width in all, which is taken off again: at size 300
        // and a line of 6 they are 306 wide and the radius is 150.
        const double radius = (b.width() - width) / 2;
        if (radius <= 0 || width <= 0)
            return;
        // From 135 to 45 degrees the sweep is -90. From 45 to 135 it is +90, which becomes -270.
        double sweep = m_arc->endRadians - m_arc->startRadians;  // clockwise: negative
        if (sweep > 0)
            sweep -= 2 * M_PI;
        QPainterPath path;
        const QRectF circle(b.center().x() - radius, b.center().y() - radius, 2 * radius, 2 * radius);
        const double start = m_arc->startRadians * 180 / M_PI;
        const QPointF first(b.center().x() + radius * std::cos(m_arc->startRadians),
                            b.center().y() + radius * std::sin(m_arc->startRadians));
        path.moveTo(first);
        arcTo(path, circle, start, sweep * 180 / M_PI);
        painter.setAntialiasing(true);
        QPen pen(m_arc->color, width);
        // Flat ends stop exactly at the start and end angles; other caps would run half a line
        // width past them.
        pen.setCapStyle(Qt::FlatCap);
        painter.strokePath(path, pen);
    }

private:
    NeedleMeterArc* m_arc;
};

}  // namespace

NeedleMeterArc::NeedleMeterArc()
{
    m_line = std::make_shared<NeedleMeterArcLayer>(this);
    addSublayer(m_line);
}

double NeedleMeterArc::size() const
{
    // Without an editor the size is 0, so the line's width is 0 and nothing is drawn.
    return editor ? editor->size() : 0;
}

void NeedleMeterArc::layoutSublayers()
{
    const double grow = widthScalar * size() / 2;
    m_line->setFrame(bounds().adjusted(-grow, -grow, grow, grow));
    // Asked for explicitly, because angles or colour can change while the bounds stay the same.
    m_line->setNeedsDisplay();
}

NeedleMeterTick::NeedleMeterTick()
{
    setNeedsDisplayOnBoundsChange(true);
    m_label = NeedleMeterLabel::label();
    m_sublabel = NeedleMeterLabel::label();
    for (const auto& label : {m_label, m_sublabel}) {
        label->setAlignmentMode(TextLayer::Alignment::Center);
        addSublayer(label);
    }
}

void NeedleMeterTick::drawInContext(Painter& painter)
{
    if (!arc)
        return;
    const QRectF b = bounds();
    // Halved because only half of the layer's extra height lies on this side of the pivot. At size
    // 300 and a lengthScalar of 0.1 the mark is 15 long, from radius 150 to 165.
    const double length = arc->size() * lengthScalar / 2;
    painter.fillRect(QRectF(b.left(), b.bottom() - length, b.width(), length), arc->color);
}

void NeedleMeterTick::layoutSublayers()
{
    if (!arc)
        return;
    const double size = arc->size();
    const QRectF b = bounds();  // y-up: bottom() is the outer end
    auto place = [&](NeedleMeterLabel& label, bool outside) {
        // The font size comes first, since the metrics below measure the text with it.
        label.setFontSize(label.scalar * size);
        label.setForegroundColor(arc->color);
        const QFontMetricsF metrics = Painter::fontMetrics(label.drawingFont());
        const double w = metrics.horizontalAdvance(label.string());
        const double h = metrics.height();
        // The title starts where the mark ends, outside the layer's own bounds. The subtitle's
        // upper edge meets the inner edge of the arc's line: with the mark ending at 165, 15 long,
        // and a line of 6, that is 165 - 15 - 3 = 147 from the pivot.
        const double y = outside ? b.bottom()
                                 : b.bottom() - size * lengthScalar / 2 - size * arc->widthScalar / 2 - h;
        label.setFrame(QRectF(b.center().x() - w / 2, y, w, h));
    };
    place(*m_label, true);
    place(*m_sublabel, false);
}
