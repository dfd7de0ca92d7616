/*
 * Flattens a QVariant into the numbered object table of a keyed archive. archive calls
 * encodeArchive, which runs one Encoder over the root; encode appends entries, recursing through
 * lists and dictionaries, and hands back the value's index. Containers then name their children by
 * index in CF$UID dictionaries. The order of appends fixes the indices, so moving one changes the
 * output. An Encoder's tables belong to a single archive.
 */
#pragma once
// The keyed-archive writer as it first was: the archive's whole tree built as
// QVariants, then written by PropertyList::write. Slow, but plainly right:
// the streaming writer must give exactly its bytes and errors.

#include "platform/foundation/PlatformError.h"
#include "platform/foundation/PropertyList.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QVariant>

#include <cmath>
#include <limits>
#include <vector>

namespace treearchiver {

inline const char* const writeInvalidText = "The data couldn't be written because it isn't in the correct format.";
constexpr qint64 archiveVersion = 100000;
// 2001-01-01 00:00 UTC in milliseconds since 1970, the zero point of the dates written here.
constexpr qint64 referenceDateMSecs = 978307200000;
constexpr double maximumTimeInterval = 1e15;

// Returns false in every case, so that a caller can report and leave in one statement. A null
// error just drops the report.
inline bool fail(PlatformError* error, qint64 code, const char* text, const QString& detail)
{
    if (error) {
        *error = PlatformError::cocoa(code, QString::fromUtf8(text));
        if (!detail.isEmpty())
            error->userInfo.insert("NSDebugDescription", detail);
    }
    return false;
}

struct ArchiveKeys {
    const QString uid = QStringLiteral("CF$UID");
    const QString classRef = QStringLiteral("$class");
    const QString keys = QStringLiteral("NS.keys");
    const QString objects = QStringLiteral("NS.objects");
    const QString time = QStringLiteral("NS.time");
};

inline const ArchiveKeys& archiveKeys()
{
    static const ArchiveKeys keys;
    return keys;
}

inline QVariant classEntry(const QString& name)
{
    return QVariantMap{{"$classname", name}, {"$classes", QStringList{name, QStringLiteral("NSObject")}}};
}

class Encoder {
public:
    explicit Encoder(PlatformError* error) : error(error) {}

    // Entry 0 is taken by $null from the start, so the first real object gets index 1 and index 0
    // can stand for no value.
    QVariantList objects{QStringLiteral("$null")};
    bool encode(const QVariant& v, int depth, qint64* index);

private:
    PlatformError* error;
    const ArchiveKeys& names = archiveKeys();
    QHash<QString, qint64> strings;
    QHash<QString, qint64> classes;
    // References made so far, by object: keys and classes are named again
    // and again, and each reference is a dictionary of its own.
    std::vector<QVariant> references;

    qint64 append(const QVariant& v)
    {
        objects.append(v);
        return objects.size() - 1;
    }
    // The result points into the vector, which a later call may resize, so callers copy it at once
    // into a list or map.
    const QVariant& reference(qint64 index)
    {
        // Grows at least twofold: index 5 with 4 slots gives max(6, 8) = 8. Slots in between stay
        // invalid until their own index is asked for.
        if (size_t(index) >= references.size())
            references.resize(std::max(size_t(index) + 1, references.size() * 2));
        QVariant& made = references[size_t(index)];
        if (!made.isValid())
            made = QVariantMap{{names.uid, index}};
        return made;
    }
    // A class entry is appended at its first use, which callers put after the object's own entry
    // and any children; later objects share it.
    qint64 classIndex(const QString& name)
    {
        auto it = classes.constFind(name);
        if (it != classes.cend())
            return *it;
        const qint64 index = append(classEntry(name));
        classes.insert(name, index);
        return index;
    }
    bool invalid(const QString& detail)
    {
        return fail(error, CocoaErrorCode::propertyListWriteInvalid, writeInvalidText, detail);
    }
    bool encodeDictionary(const QVariantMap& map, int depth, qint64* index);
};

// As the root, {"a": 1} gives entry 1 for the dictionary, 2 for "a", 3 for the number and 4 for
// the class. With "a" as the value too, both references name entry 2, because equal strings are
// shared.
inline bool Encoder::encodeDictionary(const QVariantMap& map, int depth, qint64* index)
{
    // The object's own entry comes first; its keys, then its values follow,
    // then (once) its class, in the archiver's order.
    *index = append(QVariant());
    QVariantList keys;
    QVariantList values;
    keys.reserve(map.size());
    values.reserve(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        qint64 key = 0;
        if (!encode(it.key(), depth + 1, &key))
            return false;
        keys.append(reference(key));
    }
    for (const QVariant& value : map) {
        qint64 item = 0;
        if (!encode(value, depth + 1, &item))
            return false;
        values.append(reference(item));
    }
    static const QString dictionaryClass = QStringLiteral("NSDictionary");
    QVariantMap object;
    object.insert(names.keys, keys);
    object.insert(names.objects, values);
    object.insert(names.classRef, reference(classIndex(dictionaryClass)));
    // Filled in by index, not through a kept reference, since the appends in between may have
    // moved the list's storage.
    objects[*index] = std::move(object);
    return true;
}

inline bool Encoder::encode(const QVariant& v, int depth, qint64* index)
{
    // The root is at depth 0, so the deepest accepted value is at maximumDepth - 1; dictionary
    // keys count as a level too.
    if (depth >= PropertyList::maximumDepth)
        return invalid(QStringLiteral("Nesting deeper than %1 levels").arg(PropertyList::maximumDepth));
    switch (v.typeId()) {
    case QMetaType::Bool:
        *index = append(v.toBool());
        return true;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        *index = append(v.toLongLong());
        return true;
    // Unsigned values that fit are stored as qint64, like the signed ones; those above 2^63 - 1
    // stay quint64.
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        *index = v.toULongLong() > quint64(std::numeric_limits<qint64>::max()) ? append(v.toULongLong())
                                                                               : append(v.toLongLong());
        return true;
    case QMetaType::Float:
    case QMetaType::Double:
        *index = append(v.toDouble());
        return true;
    case QMetaType::QByteArray:
        *index = append(v.toByteArray());
        return true;
    case QMetaType::QString: {
        const QString& s = *static_cast<const QString*>(v.constData());
        auto it = strings.constFind(s);
        if (it != strings.cend()) {
            *index = *it;
        } else {
            *index = append(s);
            strings.insert(s, *index);
        }
        return true;
    }
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        if (!dt.isValid())
            return invalid(QStringLiteral("Invalid date"));
        // Seconds from the reference date: 978307201500 ms gives 1.5. Earlier dates come out
        // negative, hence the fabs in the range check.
        const double time = double(dt.toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0;
        if (std::fabs(time) > maximumTimeInterval)
            return invalid(QStringLiteral("Date out of range"));
        *index = append(QVariant());
        // The right side runs first, as C++17 orders assignments, so classIndex may append before
        // objects[*index] is looked up.
        objects[*index] = QVariantMap{{names.time, time}, {names.classRef, reference(classIndex(QStringLiteral("NSDate")))}};
        return true;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        *index = append(QVariant());
        const QVariantList list = v.toList();
        QVariantList items;
        items.reserve(list.size());
        for (const QVariant& item : list) {
            qint64 child = 0;
            if (!encode(item, depth + 1, &child))
                return false;
            items.append(reference(child));
        }
        static const QString arrayClass = QStringLiteral("NSArray");
        objects[*index] = QVariantMap{{names.objects, items}, {names.classRef, reference(classIndex(arrayClass))}};
        return true;
    }
    case QMetaType::QVariantMap:
        return encodeDictionary(*static_cast<const QVariantMap*>(v.constData()), depth, index);
    case QMetaType::QVariantHash: {
        // Copied into a map for its sorted keys, because a hash's order may differ between runs
        // and would change the indices.
        const QVariantHash hash = v.toHash();
        QVariantMap map;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return encodeDictionary(map, depth, index);
    }
    default:
        // An invalid variant inside a container ends here too; only an invalid root is let
        // through, by encodeArchive.
        return invalid(QStringLiteral("Value of type %1 has no property-list type")
                           .arg(QString::fromLatin1(v.isValid() ? v.typeName() : "invalid")));
    }
}

inline QVariant encodeArchive(const QVariant& root, PlatformError* error, bool* ok)
{
    Encoder encoder(error);
    // Stays 0 for an invalid root, so $top then points at the $null entry without any encoding.
    qint64 rootIndex = 0;
    *ok = !root.isValid() || encoder.encode(root, 0, &rootIndex);
    if (!*ok)
        return {};
    return QVariantMap{{"$archiver", QStringLiteral("NSKeyedArchiver")},
                       {"$version", archiveVersion},
                       {"$top", QVariantMap{{"root", QVariantMap{{"CF$UID", rootIndex}}}}},
                       {"$objects", encoder.objects}};
}

inline QByteArray archive(const QVariant& root, PlatformError* error = nullptr)
{
    bool ok = false;
    const QVariant tree = encodeArchive(root, error, &ok);
    return ok ? PropertyList::write(tree, error) : QByteArray();
}

} // namespace treearchiver
