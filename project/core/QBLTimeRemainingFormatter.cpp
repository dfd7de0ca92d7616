/*
 * Picks a localized phrase for the seconds left by testing ever larger ranges, from under a second
 * up to hours. Each range starts where the one before it ends, so moving one bound means moving
 * its neighbour too.
 */
#include "project/core/QBLTimeRemainingFormatter.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLLocalizedString.h"

#include <cfloat>
#include <cmath>

QString QBLTimeRemainingFormatter::stringForObjectValue(const QVariant& value) const
{
    // A value that does not convert to a number also gives 0 and so reads as still calculating.
    const double s = value.isValid() ? value.toDouble() : 0.0;
    const auto text = [](const char* key) { return QBLLocalizedString(QString::fromLatin1(key)); };
    // Estimators report "unknown" as 0, the largest double or float; an
    // estimate that is not a finite number is no better.
    if (s == 0 || s == DBL_MAX || s == double(FLT_MAX) || !std::isfinite(s))
        return text("QBLTimeRemainingFormatter_calculating");
    if (s > 0 && s < 1)
        return text("QBLTimeRemainingFormatter_lessThanASecond");
    if (s >= 1 && s < 3)
        return text("QBLTimeRemainingFormatter_about1Second");
    if (s >= 3 && s < 7)
        return text("QBLTimeRemainingFormatter_about5Seconds");
    if (s >= 7 && s < 15)
        return text("QBLTimeRemainingFormatter_about10Seconds");
    if (s >= 15 && s < 25)
        return text("QBLTimeRemainingFormatter_about20Seconds");
    if (s >= 25 && s < 45)
        return text("QBLTimeRemainingFormatter_about30Seconds");
    if (s >= 45 && s < 90)
        return text("QBLTimeRemainingFormatter_about1Minute");
    // Adding half a minute before truncating rounds to the nearest minute: 90 gives 2 and 3299
    // gives 55.
    if (s >= 90 && s < 3300)
        return cocoaFormat(text("QBLTimeRemainingFormatter_minutes"), std::trunc((s + 30) / 60));
    if (s >= 3300 && s < 5400)
        return text("QBLTimeRemainingFormatter_about1Hour");
    // Rounded likewise by half an hour: 5400 gives 2, 9000 gives 3.
    return cocoaFormat(text("QBLTimeRemainingFormatter_hours"), std::trunc((s + 1800) / 3600));
}
