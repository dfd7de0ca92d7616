#include "platform/ui/FixedPitchFont.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>

#include <array>

namespace {

// Families that ship with one advance, most common on Linux desktops first.
constexpr std::array kFallbacks = {"DejaVu Sans Mono", "Liberation Mono", "Noto Mono", "Nimbus Mono PS",
                                   "Courier New", "FreeMono"};

}  // namespace

bool hasOneAdvance(const QFont& font)
{
    // Advances, not QFontInfo::fixedPitch(): fontconfig marks families with
    // any wider glyph (combining marks, symbols) as not monospaced, though
    // every character a clock or script shows lines up.
    const QFontMetricsF metrics(font);
    const qreal advance = metrics.horizontalAdvance(QLatin1Char('0'));
    if (advance <= 0)
        return false;
    for (char c = ' '; c <= '~'; ++c)
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(c)), advance))
            return false;
    return true;
}

QFont fixedPitchFont(const QFont& preferred)
{
    if (hasOneAdvance(preferred))
        return preferred;
    for (const char* family : kFallbacks) {
        QFont font = preferred;
        font.setFamilies({QString::fromLatin1(family)});
        // A family the machine lacks resolves to some other one.
        if (QFontInfo(font).family() != QLatin1String(family))
            continue;
        if (hasOneAdvance(font))
            return font;
    }
    return preferred;
}

QFont fixedPitchFont()
{
    return fixedPitchFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}
