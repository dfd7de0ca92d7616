#pragma once
// Reading window layouts from stored dictionaries: a value of the wrong
// type, or a number that is not finite (or beyond 1e7, far off any screen),
// counts as absent. Sets are stored
// as sorted string arrays (keyed archives have no sets).

#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace LayoutValues {

std::optional<double> number(const QVariantMap& layout, const QString& key);
std::optional<bool> boolean(const QVariantMap& layout, const QString& key);
std::optional<QString> string(const QVariantMap& layout, const QString& key);
// An array of strings only; any other element makes the value absent.
std::optional<QStringList> stringSet(const QVariantMap& layout, const QString& key);
QVariantList sortedSet(QStringList values);

}  // namespace LayoutValues
