#pragma once
// Parts of a layer's drawing placed as layers of their own, so that a
// drawing that is mostly empty (grid lines, zero lines across the view)
// holds no image of the view's size: a line is a flat colour over its
// rectangle, composited where it lies, and what is dense (a ruler's strip
// of ticks and labels) is drawn by its owner into an image of the strip
// alone. Hits go to the owner, never to a part.

#include "platform/ui/GraphicsLayer.h"

#include <QColor>
#include <QRectF>

#include <functional>
#include <memory>
#include <vector>

class DrawingPartLayer : public GraphicsLayer {
public:
    DrawingPartLayer() = default;
    // Drawn by `draw` in the owner's coordinates (see place).
    explicit DrawingPartLayer(std::function<void(Painter&)> draw) : m_draw(std::move(draw)) {}
    void drawInContext(Painter& painter) override
    {
        if (m_draw)
            m_draw(painter);
    }
    GraphicsLayer* hitTest(QPointF) override { return nullptr; }
    // Puts the part at `rect` of its owner with the owner's coordinates as
    // its own, so that its drawing lands on the pixels the owner's would.
    void place(const QRectF& rect)
    {
        if (bounds() != rect)
            setBounds(rect);
        if (frame() != rect)
            setFrame(rect);
    }

private:
    std::function<void(Painter&)> m_draw;
};

// A flat line of a drawing: its rectangle in the owner's points and colour.
struct FlatLine {
    QRectF rect;
    QColor color;
};

// Makes `parts` (sublayers of `owner`) show `lines`, reusing those it has
// and dropping the rest.
inline void placeFlatLines(GraphicsLayer& owner, std::vector<std::shared_ptr<DrawingPartLayer>>& parts,
                           const std::vector<FlatLine>& lines)
{
    while (parts.size() > lines.size()) {
        parts.back()->removeFromSuperlayer();
        parts.pop_back();
    }
    while (parts.size() < lines.size()) {
        parts.push_back(std::make_shared<DrawingPartLayer>());
        owner.addSublayer(parts.back());
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        parts[i]->place(lines[i].rect);
        parts[i]->setBackgroundColor(lines[i].color);
    }
}
