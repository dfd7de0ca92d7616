#pragma once
// Colours of the drawn controls (toolbar glyphs, the workspaces strip, the
// icon tab bars), taken from the widget's palette so that they read in a
// light and a dark style alike. The levels the light style was drawn with
// stay exactly as they were there.

#include <QColor>
#include <QPalette>

#include <initializer_list>

namespace PaletteColors {

// A palette whose window colour is dark.
bool isDark(const QPalette& palette);
// Glyphs on buttons and strips: the button text colour, softened a quarter
// of the way towards the button colour (the light style's dark grey).
QColor glyph(const QPalette& palette);
// A grey surface given by its level in the light style (0 black, 1 white):
// that grey there; in a dark style the level mirrored, so what was lighter
// is darker and the order of surfaces and text keeps its contrast.
QColor level(const QPalette& palette, double lightLevel, double alpha = 1);
// The contrast ratio of two opaque colours by their relative luminance, 1
// (alike) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);
// `ink` softened towards `ground` as far as keeps `ratio` between them (ink
// itself when even it falls short).
QColor softenedInk(const QColor& ground, const QColor& ink, double ratio = 4.5);
// `designed` moved towards `strong` (the palette's full text colour) only as
// far as it needs to keep `ratio` against every one of `grounds`.
QColor readableInk(const QColor& designed, const QColor& strong, std::initializer_list<QColor> grounds,
                   double ratio = 4.5);

}  // namespace PaletteColors
