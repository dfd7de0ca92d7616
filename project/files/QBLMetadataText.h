#pragma once
// Metadata values as the text that file fields carry.

#include <QString>
#include <QVariant>

namespace QBLMetadataText {

// Whether a value is a number; booleans count, as 0 and 1.
bool isNumber(const QVariant& value);
// A date, a date and time (in local time) or a time in `pattern`; a string
// as it stands (a Wave64 file's dates are read as text); null for anything
// else.
QString dateText(const QVariant& value, const QString& pattern);

}  // namespace QBLMetadataText
