/*
 * Classifies metadata values by their stored type and formats dates and times for file fields.
 */
#include "project/files/QBLMetadataText.h"

#include <QDateTime>

namespace QBLMetadataText {

bool isNumber(const QVariant& value)
{
    // The stored type decides, not the content: the string "12" is not a number.
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

QString dateText(const QVariant& value, const QString& pattern)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        // Converting to local time comes first and can move the value to a neighbouring day.
        return value.toDateTime().toLocalTime().toString(pattern);
    case QMetaType::QDate:
        return value.toDate().toString(pattern);
    case QMetaType::QTime:
        return value.toTime().toString(pattern);
    case QMetaType::QString:
        return value.toString();
    default:
        return {};
    }
}

}  // namespace QBLMetadataText
