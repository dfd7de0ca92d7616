/*
 * Builds the ground layer behind a waveform view and picks colours for the ground, rulers and
 * read-outs from a palette. One test of the palette, dark or light, decides between the two sets
 * of colours. The colours are worked out on each call and not kept, so they follow a palette
 * change only when called again.
 */
#include "project/timeline/TimelineLayerTree.h"

#include "project/waveform/layers/HorizontalRulerLayer.h"
#include "project/waveform/layers/LocationTextLayer.h"
#include "project/waveform/layers/VerticalRulerLayer.h"

namespace timelinetree {

std::shared_ptr<GraphicsLayer> addGround(GraphicsLayer& view)
{
    const QRectF b = view.bounds();
    // In a view of 300 by 150 this gives (14, 24, 272, 102) around waveformArea's (15, 25, 270,
    // 100), which leaves the one-point border outside the waveforms.
    auto ground = fixed<GraphicsLayer>(view, QRectF(14, 24, b.width() - 28, b.height() - 48), Both);
    ground->setCornerRadius(3);
    ground->setBorderWidth(1);
    return ground;
}

// Judged by the window colour alone; a lightness of exactly 0.5 counts as light.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

void colorGroundAndRulers(const QPalette& palette, GraphicsLayer& ground, HorizontalRulerLayer& time,
                          VerticalRulerLayer& level)
{
    const bool dark = isDark(palette);
    ground.setBackgroundColor(dark ? palette.color(QPalette::Base) : QColor(Qt::white));
    ground.setBorderColor(dark ? white(0.1) : white(0.69));
    for (GraphicsLayer* ruler : {static_cast<GraphicsLayer*>(&time), static_cast<GraphicsLayer*>(&level)})
        ruler->setNeedsDisplay();
    time.setRulerLineColor(dark ? white(0.45) : white(0.69));
    time.setRulerTextColor(dark ? white(0.62) : white(0.63));
    level.setRulerLineColor(dark ? white(0.45) : white(0.69));
    level.setRulerTextColor(dark ? white(0.62) : white(0.63));
}

void colorReadOuts(const QPalette& palette, std::initializer_list<LocationTextLayer*> texts)
{
    const bool dark = isDark(palette);
    for (LocationTextLayer* text : texts) {
        text->setBackingColor(dark ? palette.color(QPalette::Window) : white(0.86));
        text->setForegroundColor(dark ? palette.color(QPalette::WindowText) : white(0.33));
    }
}

}  // namespace timelinetree
