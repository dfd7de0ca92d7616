#include "platform/ui/PaletteColors.h"

#include <algorithm>

namespace PaletteColors {

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

namespace {

QColor mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

}  // namespace

QColor glyph(const QPalette& palette)
{
    return mix(palette.color(QPalette::ButtonText), palette.color(QPalette::Button), 0.23);
}

QColor level(const QPalette& palette, double lightLevel, double alpha)
{
    double v = lightLevel;
    if (isDark(palette)) {
        // Mirrored about the middle and lifted a little: the light style's
        // near-white surfaces become near the dark window colour, its dark
        // text a light grey.
        const double window = palette.color(QPalette::Window).valueF();
        v = std::clamp(window * 0.6 + (1 - lightLevel) * 0.85, 0.0, 1.0);
    }
    return QColor::fromRgbF(float(v), float(v), float(v), float(alpha));
}

}  // namespace PaletteColors
