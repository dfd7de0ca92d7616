#pragma once
// The time and level rulers of a TimelineBar: the model-free rulers with
// what every bar's draws the same way. Each draw copies the bar's values
// (its workspace's span, grid, scale and offset, its layer's channels, the
// ruler and grid switches) into the base's properties first; the bar's
// switches ask for a redraw. Which model changes also ask for one is the
// subclass's binding.

#include "platform/foundation/ObservationSet.h"
#include "project/waveform/layers/HorizontalRulerLayer.h"
#include "project/waveform/layers/VerticalRulerLayer.h"

#include <QPointer>

#include <utility>

class TimelineBar;

class TimelineHorizontalRuler : public HorizontalRulerLayer {
public:
    TimelineBar* timelineBar() const;
    // The strip behind the ticks (the bar sets a darker one on a dark
    // palette).
    QColor stripColor() const { return m_stripColor; }
    void setStripColor(const QColor& color);
    void drawInContext(Painter& painter) override;

protected:
    explicit TimelineHorizontalRuler(const QColor& stripColor) : m_stripColor(stripColor) {}
    void drawStrip(Painter& painter) override;
    // Redraws on `bar`'s ruler and grid switches (none: follows nothing).
    void followBar(TimelineBar* bar);
    virtual QRectF stripRect() const = 0;

private:
    QPointer<TimelineBar> m_bar;
    ObservationScope m_barObservations;
    QColor m_stripColor;
};

class TimelineVerticalRuler : public VerticalRulerLayer {
public:
    TimelineBar* timelineBar() const;
    void drawInContext(Painter& painter) override;

protected:
    // Redraws on `bar`'s ruler, grid and rectified switches (none: follows
    // nothing).
    void followBar(TimelineBar* bar);
    void drawStrip(Painter& painter) override;
    // The 14-point strip at the left edge: bottom and top of its gradient.
    virtual std::pair<QColor, QColor> stripGradient() const = 0;

private:
    QPointer<TimelineBar> m_bar;
    ObservationScope m_barObservations;
};
