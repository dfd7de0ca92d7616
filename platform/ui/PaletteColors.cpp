/*
 * Works out greys and ink colours from a palette and from colours handed in, keeping no state
 * between calls. The two ink functions walk between a pair of colours in sixteenths through mix
 * and measure each step with contrastRatio: one gives contrast away while enough is left, the
 * other gains it until there is enough.
 */
#include "platform/ui/PaletteColors.h"

#include <algorithm>
#include <cmath>

namespace PaletteColors {

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

namespace {

// Straight interpolation per channel, `a` at t = 0 and `b` at 1; alpha is not carried over, so the
// result is opaque.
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
        // With a window value of 0.2, level 0.9 gives 0.12 + 0.085 = 0.205 and level 0.1 gives
        // 0.12 + 0.765 = 0.885.
        v = std::clamp(window * 0.6 + (1 - lightLevel) * 0.85, 0.0, 1.0);
    }
    return QColor::fromRgbF(float(v), float(v), float(v), float(alpha));
}

namespace {

double luminance(const QColor& colour)
{
    // Undoes the sRGB transfer curve, as the weights below hold for linear light only.
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    // Lighter over darker, so the argument order does not matter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor softenedInk(const QColor& ground, const QColor& ink, double ratio)
{
    // Contrast falls as the ink nears the ground: the furthest step that
    // keeps the ratio, in sixteenths.
    QColor best = ink;
    for (int step = 1; step < 16; ++step) {
        const QColor mixed = mix(ink, ground, step / 16.0);
        if (contrastRatio(ground, mixed) < ratio)
            break;
        best = mixed;
    }
    return best;
}

QColor readableInk(const QColor& designed, const QColor& strong, std::initializer_list<QColor> grounds, double ratio)
{
    const auto reads = [&](const QColor& ink) {
        for (const QColor& ground : grounds)
            if (contrastRatio(ground, ink) < ratio)
                return false;
        return true;
    };
    for (int step = 0; step < 16; ++step) {
        const QColor mixed = mix(designed, strong, step / 16.0);
        if (reads(mixed))
            return mixed;
    }
    // Returned even if it misses the ratio itself.
    return strong;
}

}  // namespace PaletteColors
