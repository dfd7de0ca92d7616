#pragma once
// The views every TimelineBar's footer shares: the zoom orientation button,
// and the hosts' following of their screen's scale.

#include "platform/ui/LayerHostWidget.h"

#include <QPointer>

class ShapeLayer;
class TimelineBar;

// Sets the contents scale of `host`'s root's direct sublayers on each change
// of its screen's scale.
void followContentsScale(LayerHostWidget& host);

// The button that switches the zoom slider between time and amplitude: two
// triangles pointing left and right, or up and down while the slider zooms
// vertically; a click turns the slider.
class TimelineZoomOrientation : public LayerHostWidget {
    Q_OBJECT
public:
    explicit TimelineZoomOrientation(QWidget* parent = nullptr);
    TimelineBar* timelineBar() const { return m_bar; }
    // Follows the bar's zoomSliderVertical; the same bar again does nothing.
    void setTimelineBar(TimelineBar* bar);
    // Turns the arrows to the bar's orientation.
    void update();
    const std::shared_ptr<ShapeLayer>& arrows() const { return m_arrows; }

protected:
    void mouseDown(const MouseEvent& event) override;
    void changeEvent(QEvent* event) override;

private:
    QPointer<TimelineBar> m_bar;
    QMetaObject::Connection m_observation;
    std::shared_ptr<ShapeLayer> m_arrows;
};
