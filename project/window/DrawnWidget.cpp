/*
 * Lets a widget draw through a replaceable function: the root layer keeps a pointer to m_draw, so
 * setDrawing() swaps the function and asks for a redraw without touching the layer, and an empty
 * function draws nothing.
 */
#include "project/window/DrawnWidget.h"

#include "platform/ui/Painter.h"

#include <QEvent>

namespace {

class DrawingLayer final : public GraphicsLayer {
public:
    std::function<void(Painter&, const QRectF&)>* draw = nullptr;
    void drawInContext(Painter& painter) override
    {
        if (draw && *draw)
            (*draw)(painter, bounds());
    }
};

} // namespace

DrawnWidget::DrawnWidget(QWidget* parent) : LayerHostWidget(parent)
{
    auto root = std::make_shared<DrawingLayer>();
    root->draw = &m_draw;
    root->setNeedsDisplayOnBoundsChange(true);
    setRootLayer(root);
}

DrawnWidget::~DrawnWidget()
{
    // m_draw is destroyed before the base class is, and the shared layer may live longer still, so
    // its pointer is cut first.
    if (auto* root = dynamic_cast<DrawingLayer*>(rootLayer().get()))
        root->draw = nullptr;
}

void DrawnWidget::setDrawing(std::function<void(Painter&, const QRectF&)> draw)
{
    m_draw = std::move(draw);
    setNeedsDisplay();
}

void DrawnWidget::setNeedsDisplay() { rootLayer()->setNeedsDisplay(); }

QRectF DrawnWidget::bounds() const { return rootLayer()->bounds(); }

void DrawnWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        setNeedsDisplay();
    LayerHostWidget::changeEvent(event);
}
