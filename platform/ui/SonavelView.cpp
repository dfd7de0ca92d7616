/*
 * Remembers a view's fill and border settings and hands each on to the root layer if there is one.
 */
#include "platform/ui/SonavelView.h"

namespace Sonavel {

View::View(QWidget* parent) : LayerHostWidget(parent) {}

void View::setFillColor(const QColor& color)
{
    // Stored first, so the value is kept even without a root layer.
    m_fillColor = color;
    if (const auto& layer = rootLayer())
        layer->setBackgroundColor(color);
}

void View::setBorderWidth(double width)
{
    m_borderWidth = width;
    if (const auto& layer = rootLayer())
        layer->setBorderWidth(width);
}

void View::setBorderColor(const QColor& color)
{
    m_borderColor = color;
    if (const auto& layer = rootLayer())
        layer->setBorderColor(color);
}

}  // namespace Sonavel
