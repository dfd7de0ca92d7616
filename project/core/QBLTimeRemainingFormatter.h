#pragma once
// Seconds left as a rounded phrase ("about 20 seconds"), for job progress.

#include <QString>
#include <QVariant>

class QBLTimeRemainingFormatter {
public:
    // A null value counts as 0 (still calculating).
    QString stringForObjectValue(const QVariant& value) const;
};
