/*
 * Turns strings and numbers into AppleScript source text, each function working from its argument
 * alone.
 */
#include "platform/scripting/ScriptQuoting.h"

#include <cmath>
#include <cstdio>

QString appleScriptQuoted(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

std::optional<QString> appleScriptNumber(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // The longest finite double needs 317 characters: a sign, 309 digits, a point and six
    // decimals.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    QString text = QString::fromLatin1(buffer);
    text.replace(QLatin1Char(','), QLatin1Char('.'));  // in case a locale leaked into printf
    return text;
}
