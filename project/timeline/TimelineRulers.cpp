/*
 * Draws a bar's time and level rulers by pulling the bar's current state at each draw. Following a
 * bar only connects its switch signals to a redraw request; the values themselves are read when
 * the draw comes, handed to the base class's setters, and then drawn by the base. A missing bar or
 * workspace is drawn with empty or zero values instead of those of the last draw.
 */
#include "project/timeline/TimelineRulers.h"

#include "platform/ui/Painter.h"
#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/timeline/TimelineBar.h"

#include <QPainterPath>

// ---- time ruler

TimelineBar* TimelineHorizontalRuler::timelineBar() const { return m_bar.data(); }

void TimelineHorizontalRuler::followBar(TimelineBar* bar)
{
    // The old connections go first: otherwise a former bar would still ask for redraws, and
    // following the same bar twice would connect it twice. No redraw is requested here for the
    // change of bar itself.
    m_barObservations.clear();
    m_bar = bar;
    if (bar)
        for (auto signal : {&TimelineBar::showRulerChanged, &TimelineBar::showGridChanged})
            m_barObservations.connect(bar, signal, [this] { setNeedsDisplay(); });
}

void TimelineHorizontalRuler::setStripColor(const QColor& color)
{
    m_stripColor = color;
    setNeedsDisplay();
}

void TimelineHorizontalRuler::drawInContext(Painter& painter)
{
    const TimelineBar* bar = m_bar.data();
    const auto ws = bar ? bar->timelineWorkspace() : nullptr;
    // A workspace without a grid and no workspace at all both give an empty list, which replaces
    // the lines of the previous draw.
    setGrid(ws ? ws->grid().value_or(QList<GridLine>()) : QList<GridLine>());
    setRange(ws ? _NSDoubleRange{ws->waveformDisplayLocation(), ws->waveformDisplayLength()} : _NSDoubleRange{0, 0});
    setShowRuler(bar && bar->showRuler());
    setShowGrid(bar && bar->showGrid());
    HorizontalRulerLayer::drawInContext(painter);
}

void TimelineHorizontalRuler::drawStrip(Painter& painter)
{
    // Filled before the base draws its own strip, so that this colour lies underneath.
    painter.fillRect(stripRect(), m_stripColor);
    HorizontalRulerLayer::drawStrip(painter);
}

// ---- level ruler

TimelineBar* TimelineVerticalRuler::timelineBar() const { return m_bar.data(); }

void TimelineVerticalRuler::followBar(TimelineBar* bar)
{
    m_barObservations.clear();
    m_bar = bar;
    if (bar)
        for (auto signal : {&TimelineBar::showRulerChanged, &TimelineBar::showGridChanged, &TimelineBar::rectifiedChanged})
            m_barObservations.connect(bar, signal, [this] { setNeedsDisplay(); });
}

void TimelineVerticalRuler::drawInContext(Painter& painter)
{
    const TimelineBar* bar = m_bar.data();
    const auto ws = bar ? bar->timelineWorkspace() : nullptr;
    // The layer is asked of the bar only once a workspace is there; without a layer or arrangement
    // the list of abbreviations stays empty.
    const auto layer = ws ? bar->timelineLayer() : nullptr;
    QStringList abbreviations;
    if (const auto arrangement = layer ? layer->arrangement() : nullptr)
        for (const auto& channel : arrangement->documentChannels())
            abbreviations << channel->abbreviation();
    setChannelAbbreviations(abbreviations);
    setZeroOffset(ws ? ws->waveformDisplayZeroOffset() : 0);
    setScalar(ws ? ws->waveformDisplayScalar() : 0);
    setShowRuler(bar && bar->showRuler());
    setShowGrid(bar && bar->showGrid());
    setRectified(bar && bar->rectified());

    VerticalRulerLayer::drawInContext(painter);
}

void TimelineVerticalRuler::drawStrip(Painter& painter)
{
    const QRectF b = bounds();
    const auto [bottom, top] = stripGradient();
    painter.save();
    // The clip, not the gradient, sets what shows: with a height of 200 it runs from y 25 to
    // 174.5, while the gradient spans 0 to 200, so its colour at the lower edge is already an
    // eighth of the way to the top one.
    painter.clipToRect(QRectF(0, 25, 14, b.height() - 50.5));
    QPainterPath strip;
    strip.addRect(QRectF(0, 0, 14, b.height()));
    painter.fillLinearGradient(strip, QPointF(0, 0), QPointF(0, b.height()), {bottom, top});
    // Lifts the clip before the base draws, which may reach outside it.
    painter.restore();
    VerticalRulerLayer::drawStrip(painter);
}
