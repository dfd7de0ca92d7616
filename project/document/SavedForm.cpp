/*
 * Walks saved variant trees for two purposes: telling whether two values would be written the same
 * way, and gathering the asset keys they hold. writtenAlike() first sorts both values into a kind
 * of writing, then compares within that kind, calling itself for the members of lists and maps.
 */
#include "project/document/SavedForm.h"

namespace savedform {

namespace {

enum class Written { Other, Integer, Real, List };

// Widths do not matter: an Int and a ULongLong are one kind, as are Float and Double. A bool falls
// under Other, so true is not alike with 1.
Written writtenAs(int type)
{
    switch (type) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: return Written::Integer;
    case QMetaType::Float:
    case QMetaType::Double: return Written::Real;
    case QMetaType::QVariantList:
    case QMetaType::QStringList: return Written::List;
    default: return Written::Other;
    }
}

// Unsigned types are never negative here, even where toLongLong() would wrap them below zero.
bool isNegative(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong: return v.toLongLong() < 0;
    default: return false;
    }
}

} // namespace

bool writtenAlike(const QVariant& a, const QVariant& b)
{
    const Written kind = writtenAs(a.typeId());
    if (kind != writtenAs(b.typeId()))
        return false;
    switch (kind) {
    case Written::Integer:
        // Converted to unsigned, -1 would equal 18446744073709551615, so negatives are compared as
        // signed, and just with each other.
        if (isNegative(a) || isNegative(b))
            return isNegative(a) && isNegative(b) && a.toLongLong() == b.toLongLong();
        return a.toULongLong() == b.toULongLong();
    case Written::Real: return a.toDouble() == b.toDouble();
    case Written::List: {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!writtenAlike(x[i], y[i]))
                return false;
        return true;
    }
    case Written::Other: break;
    }
    // Outside the number and list kinds the types must match exactly, before any converting
    // equality can apply.
    if (a.typeId() != b.typeId())
        return false;
    if (a.typeId() == QMetaType::QVariantMap) {
        const auto& x = *static_cast<const QVariantMap*>(a.constData());
        const auto& y = *static_cast<const QVariantMap*>(b.constData());
        if (x.size() != y.size())
            return false;
        // QMap iterates in key order and the sizes are equal, so both iterators meet the same keys
        // and j cannot run past its end.
        for (auto i = x.cbegin(), j = y.cbegin(); i != x.cend(); ++i, ++j)
            if (i.key() != j.key() || !writtenAlike(i.value(), j.value()))
                return false;
        return true;
    }
    return a == b;
}

namespace {

void collectAssetKeys(const QVariant& value, QSet<QString>& keys, int depth)
{
    // Bounds the recursion: values nested more than 512 levels down are ignored.
    if (depth > 512)
        return;
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // Something other than a string under this key is searched like any other value.
            if (it.key() == QLatin1String("assetKey") && it->typeId() == QMetaType::QString)
                keys.insert(it->toString());
            else
                collectAssetKeys(*it, keys, depth + 1);
        }
    } else if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant& item : value.toList())
            collectAssetKeys(item, keys, depth + 1);
    }
}

}  // namespace

// Adds to the set without clearing it, so keys of several forms can be gathered in one.
void collectAssetKeys(const QVariant& value, QSet<QString>& keys)
{
    collectAssetKeys(value, keys, 0);
}

} // namespace savedform
