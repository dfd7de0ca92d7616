#pragma once
// The font of text that must line up in columns (clocks, scripts, logs).
// The desktop's monospace family is taken when every printable ASCII glyph
// of it has one advance; some desktops name one that does not (a proportional
// fallback font, or a family fontconfig resolves elsewhere), and then the
// first family in a fixed list that does is taken instead.

#include <QFont>

// The desktop's fixed font, or a fallback family with its size and style.
QFont fixedPitchFont();
// `preferred` if its glyphs share one advance, else the first fallback family
// that does (with preferred's size and style); preferred itself when none does.
QFont fixedPitchFont(const QFont& preferred);
// Whether every printable ASCII glyph of `font` has the same advance.
bool hasOneAdvance(const QFont& font);
