/*
 * Turns a sample value into text in the scale held by m_format. Decibels, percent and decimal show
 * the magnitude and drop the sign; the integer scales keep it through roundedScale().
 */
#include "project/core/QBLBitDepthFormatter.h"

#include "platform/foundation/CocoaFormat.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounded to nearest, halves away from zero, in a range where the integer
// conversion is defined (values far beyond full scale are meaningless anyway).
qint64 roundedScale(double v, double fullScale)
{
    // The clamp also brings infinities into qint64 range; the caller has already returned for NaN.
    const double x = std::clamp(v * fullScale, -1.0e15, 1.0e15);
    return qint64(std::round(x));
}

}  // namespace

QString QBLBitDepthFormatter::stringForObjectValue(const QVariant& value) const
{
    if (!value.isValid() || value.isNull())
        return QString();
    const double v = double(value.toFloat());
    if (std::isnan(v))
        return QStringLiteral("");
    const double a = std::abs(v);
    switch (m_format) {
    case Decibels:
        // log10(0) is minus infinity, so the infinity sign is written directly.
        if (v == 0)
            return cocoaFormat(m_showUnits ? QStringLiteral("-%C dB") : QStringLiteral("-%C"), QChar(0x221E));
        return cocoaFormat(m_showUnits ? QStringLiteral("%.2f dB") : QStringLiteral("%.2f"), 20 * std::log10(a));
    case Percent:
        return cocoaFormat(m_showUnits ? QStringLiteral("%.0f%%") : QStringLiteral("%.0f"), std::round(a * 100));
    case Decimal:
        return cocoaFormat(QStringLiteral("%.2f"), a);
    case Signed8Bit:
        return cocoaFormat(QStringLiteral("%d"), roundedScale(v, 127));
    case Hexadecimal16Bit:
        // The cast yields two's complement: -1.0 scales to -32767 and shows as 8001.
        return cocoaFormat(QStringLiteral("%04X"), uint(quint16(roundedScale(v, 32767))));
    case Hexadecimal24Bit:
        // Masks to 24 bits: -1.0 shows as 800001.
        return cocoaFormat(QStringLiteral("%06X"), uint(quint64(roundedScale(v, 8388607)) & 0xFFFFFFu));
    default:
        return QStringLiteral("");
    }
}
