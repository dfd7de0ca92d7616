/*
 * Reads typed values out of a stored dictionary and builds the lists that go back in. The readers
 * find the key, check the variant's type before converting, and return nullopt for a missing key
 * or a misfit. boolean falls back on number, and stringSet reads what sortedSet builds.
 */
#include "project/window/LayoutValues.h"

#include <QMetaType>

#include <cmath>

namespace LayoutValues {

namespace {

bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<double> number(const QVariantMap& layout, const QString& key)
{
    const auto it = layout.constFind(key);
    if (it == layout.cend() || !isNumber(*it))
        return std::nullopt;
    const double value = it->toDouble();
    // Far beyond any screen counts as not finite: sums of such sizes would
    // overflow, and single precision would make them infinite.
    if (!std::isfinite(value) || std::abs(value) > 1e7)
        return std::nullopt;
    return value;
}

std::optional<bool> boolean(const QVariantMap& layout, const QString& key)
{
    const auto it = layout.constFind(key);
    if (it == layout.cend())
        return std::nullopt;
    // A stored 0 gives false and 1 or 0.5 true; text such as "true" gives nullopt.
    if (it->typeId() == QMetaType::Bool)
        return it->toBool();
    // Archives write booleans as numbers.
    if (const auto n = number(layout, key))
        return *n != 0;
    return std::nullopt;
}

std::optional<QString> string(const QVariantMap& layout, const QString& key)
{
    const auto it = layout.constFind(key);
    if (it == layout.cend() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

std::optional<QStringList> stringSet(const QVariantMap& layout, const QString& key)
{
    const auto it = layout.constFind(key);
    if (it == layout.cend())
        return std::nullopt;
    if (it->typeId() == QMetaType::QStringList)
        return it->toStringList();
    if (it->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    // An empty list yields an empty set, which differs from nullopt for a missing key.
    QStringList result;
    for (const QVariant& v : it->toList()) {
        if (v.typeId() != QMetaType::QString)
            return std::nullopt;
        result.append(v.toString());
    }
    return result;
}

QVariantList sortedSet(QStringList values)
{
    // sort compares case-sensitively by character code, so b, B, b becomes B, b; equal sets give
    // equal lists.
    values.removeDuplicates();
    values.sort();
    QVariantList result;
    for (const QString& v : values)
        result.append(v);
    return result;
}

}  // namespace LayoutValues
