#pragma once
// The pieces every TimelineBar's layer tree is built from: fixed layers
// placed with their autoresizing, the waveform area's frame, the ground
// and shadow around it, and the colours the ground, rulers and read-outs
// take from the palette.

#include "platform/ui/GraphicsLayer.h"

#include <QColor>
#include <QPalette>
#include <QRectF>

#include <initializer_list>
#include <memory>

class HorizontalRulerLayer;
class LocationTextLayer;
class VerticalRulerLayer;

namespace timelinetree {

constexpr unsigned Both = kCALayerWidthSizable | kCALayerHeightSizable;

inline QColor white(double level, double alpha = 1)
{
    return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

// A new T at `frame` in `parent`.
template <class T>
std::shared_ptr<T> fixed(GraphicsLayer& parent, const QRectF& frame, unsigned mask)
{
    auto layer = std::make_shared<T>();
    layer->setFrame(frame);
    layer->setAutoresizingMask(mask);
    parent.addSublayer(layer);
    return layer;
}

// Where the waveforms are drawn in a waveform view of `bounds`.
inline QRectF waveformArea(const QRectF& bounds) { return QRectF(15, 25, bounds.width() - 30, bounds.height() - 50); }

// The ground under the waveform area, one point larger all round.
std::shared_ptr<GraphicsLayer> addGround(GraphicsLayer& view);

// The time ruler over the waveform area and the level ruler at its left.
template <class TimeRuler, class LevelRuler>
void addRulers(GraphicsLayer& view, std::shared_ptr<TimeRuler>& time, std::shared_ptr<LevelRuler>& level)
{
    const QRectF b = view.bounds();
    time = fixed<TimeRuler>(view, QRectF(15, 25, b.width() - 30, b.height() - 25), Both);
    level = fixed<LevelRuler>(view, QRectF(0, 0, b.width() - 15, b.height()), Both);
}

// The shadow frame over the waveform area.
template <class T>
std::shared_ptr<T> addInnerShadow(GraphicsLayer& view)
{
    auto shadow = fixed<T>(view, waveformArea(view.bounds()), Both);
    shadow->setCornerRadius(2);
    shadow->setBorderColor(white(0, 0.12));
    shadow->setBorderWidth(1.25);
    return shadow;
}

bool isDark(const QPalette& palette);
// White under the waveforms, on a dark palette the palette's own ground;
// the rulers' lines and texts, which are then redrawn.
void colorGroundAndRulers(const QPalette& palette, GraphicsLayer& ground, HorizontalRulerLayer& time,
                          VerticalRulerLayer& level);
// Light grey backings, or the palette's window on a dark one.
void colorReadOuts(const QPalette& palette, std::initializer_list<LocationTextLayer*> texts);

}  // namespace timelinetree
