/*
 * Turns a linear gain factor into decibel text and back, with silence written as minus infinity
 * because zero has no logarithm.
 */
#include "project/core/QBLDecibelFormatter.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLNumberText.h"

#include <cmath>

QString QBLDecibelFormatter::stringForObjectValue(const QVariant& value) const
{
    const float v = value.isValid() ? value.toFloat() : 0.0f;
    const QString units = m_showUnits ? QStringLiteral(" dB") : QStringLiteral("");
    // Negative and NaN factors have no decibel value and give an empty text, even when units are
    // shown.
    if (std::isnan(v) || v < 0)
        return QStringLiteral("");
    if (v == 0)
        return cocoaFormat(QStringLiteral("-\u221E%@"), units);
    // A factor of 2 gives +6.0 and 0.5 gives -6.0.
    return cocoaFormat(QStringLiteral("%+.1f%@"), 20 * std::log10(double(v)), units);
}

bool QBLDecibelFormatter::getObjectValue(QVariant* value, const QString& string, QString*) const
{
    const QString trimmed = string.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QStringLiteral("-\u221E"))) {
        if (value)
            *value = QVariant(0);
        return true;
    }
    double decibels = 0;
    if (!QBLReadDecimal(trimmed, &decibels))
        return false;
    // -20 gives 0.1; with a null pointer the call only checks the text.
    if (value)
        *value = QVariant(float(std::pow(10.0, decibels / 20)));
    return true;
}
