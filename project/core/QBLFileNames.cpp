/*
 * Tests or rewrites a name so that it can stand as one path component: the first function only
 * answers, the second always returns a usable name.
 */
#include "project/core/QBLFileNames.h"

namespace QBLExtension {

bool isSingleName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString exportedFilenameComponent(const QString& name)
{
    QString clean = name.startsWith(QLatin1Char('.')) ? name.mid(1) : name;
    for (QChar& c : clean)
        if (c == QLatin1Char(':') || c == QLatin1Char('/') || c == QChar(0))
            c = QLatin1Char('-');
    // Checked after the rewriting, since dropping the dot turns "." into "" and ".." into ".".
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return QStringLiteral("Untitled");
    return clean;
}

}  // namespace QBLExtension
