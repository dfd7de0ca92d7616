#pragma once
// Typed reads of values from property dictionaries and script arguments:
// a value of the wrong type is no value.

#include <QVariant>
#include <QVariantMap>

namespace ModelValues {

inline bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Long: case QMetaType::ULong:
    case QMetaType::Short: case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}
// Numbers and booleans.
inline bool number(const QVariant& v, double* out)
{
    if (isNumber(v) || v.typeId() == QMetaType::Bool) {
        *out = v.toDouble();
        return true;
    }
    return false;
}
// A finite number (or boolean); anything else is no value.
inline bool finite(const QVariant& v, double* out)
{
    double d = 0;
    if (!number(v, &d) || !(d == d) || d - d != 0)
        return false;
    *out = d;
    return true;
}
inline bool flag(const QVariant& v, bool* out)
{
    if (isNumber(v) || v.typeId() == QMetaType::Bool) {
        *out = v.toBool();
        return true;
    }
    return false;
}
inline bool string(const QVariant& v, QString* out)
{
    if (v.typeId() == QMetaType::QString) {
        *out = v.toString();
        return true;
    }
    return false;
}

// Finds a map's keys asked for in ascending order in one walk over it: a
// key the walk stands on costs one test of equal strings instead of a
// search from the root (a large document reads and checks every edit's map
// this way). Keys in any other order are still found, only slower.
class SortedLookup {
public:
    explicit SortedLookup(const QVariantMap& map) : m_map(map), m_next(map.cbegin()) {}
    const QVariant* find(const QString& key)
    {
        if (m_next != m_map.cend() && m_next.key() == key)
            return &*m_next++;
        auto it = m_map.lowerBound(key);
        m_next = it;
        if (it == m_map.cend() || it.key() != key)
            return nullptr;
        ++m_next;
        return &*it;
    }

private:
    const QVariantMap& m_map;
    QVariantMap::const_iterator m_next;
};

}  // namespace ModelValues
