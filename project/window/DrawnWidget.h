#pragma once
// A layer host whose root layer draws with a function: the small strips of
// the window (tab bars, title strips, splitters, the footer) draw in y-up
// points through Painter and take their drags as tracking sessions.

#include "platform/ui/LayerHostWidget.h"

#include <functional>

class Painter;

class DrawnWidget : public LayerHostWidget {
    Q_OBJECT
public:
    explicit DrawnWidget(QWidget* parent = nullptr);
    ~DrawnWidget() override;

    void setDrawing(std::function<void(Painter&, const QRectF& bounds)> draw);
    // Draws again at the next commit.
    void setNeedsDisplay();
    // The root layer's bounds (the widget's rectangle, y-up).
    QRectF bounds() const;

protected:
    // Drawings take their colours from the palette: a new one draws again.
    void changeEvent(QEvent* event) override;

private:
    std::function<void(Painter&, const QRectF&)> m_draw;
};
