#pragma once
// Translucent top-level windows (tips, popovers in their own window) show
// black where they are transparent unless something composites them over
// what lies below. Without that they get a shape mask instead, as the
// toolkit's own tool tips do.

class QPainterPath;
class QWidget;

// Whether the window system blends translucent windows: always on Wayland,
// on X11 only while a compositing manager runs; never offscreen.
bool windowSystemComposites();

// Masks `window` to `shape` (its own coordinates) when nothing composites;
// clears the mask otherwise.
void shapeTranslucentWindow(QWidget* window, const QPainterPath& shape);
