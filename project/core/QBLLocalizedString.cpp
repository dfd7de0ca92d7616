/*
 * Looks a key up in two string tables in turn, taking a result equal to the key as a miss.
 */
#include "project/core/QBLLocalizedString.h"

#include "platform/foundation/StringsTable.h"

QString QBLLocalizedString(const QString& key)
{
    if (key.isNull())
        return {};
    if (key.isEmpty())
        return QStringLiteral("");
    const QString text = StringsTable::lookup(QStringLiteral("qblcore"), key);
    if (text != key)
        return text;
    return StringsTable::lookup(QString::fromLatin1(StringsTable::mainTable), key);
}
