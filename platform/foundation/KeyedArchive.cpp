#include "platform/foundation/KeyedArchive.h"

#include "platform/foundation/PropertyList.h"

#include <QDateTime>
#include <QHash>

#include <cmath>
#include <vector>

namespace {

const char* const readCorruptText = "The data couldn't be read because it isn't in the correct format.";
const char* const writeInvalidText = "The data couldn't be written because it isn't in the correct format.";
const char* const debugDescriptionKey = "NSDebugDescription";
const char* const uidKey = "CF$UID";
constexpr qint64 archiveVersion = 100000;
// 2001-01-01T00:00:00Z, the archiver's reference date, in Unix milliseconds.
constexpr qint64 referenceDateMSecs = 978307200000;
// About 31 million years either side: far beyond any real date, well inside
// what QDateTime and a 64-bit millisecond count hold.
constexpr double maximumTimeInterval = 1e15;

bool fail(PlatformError* error, qint64 code, const char* text, const QString& detail)
{
    if (error) {
        *error = PlatformError::cocoa(code, QString::fromUtf8(text));
        if (!detail.isEmpty())
            error->userInfo.insert(debugDescriptionKey, detail);
    }
    return false;
}

bool corrupt(PlatformError* error, const QString& detail)
{
    return fail(error, CocoaErrorCode::coderReadCorrupt, readCorruptText, detail);
}

QVariant uid(qint64 index)
{
    return QVariantMap{{uidKey, index}};
}

// The archive's own keys, made once: the encoder names them for every object.
struct ArchiveKeys {
    const QString uid = QString::fromLatin1(uidKey);
    const QString classRef = QStringLiteral("$class");
    const QString keys = QStringLiteral("NS.keys");
    const QString objects = QStringLiteral("NS.objects");
    const QString time = QStringLiteral("NS.time");
};

const ArchiveKeys& archiveKeys()
{
    static const ArchiveKeys keys;
    return keys;
}

QVariant classEntry(const QString& name)
{
    return QVariantMap{{"$classname", name}, {"$classes", QStringList{name, QStringLiteral("NSObject")}}};
}

// ---------------------------------------------------------------- encoding

class Encoder {
public:
    explicit Encoder(PlatformError* error) : error(error) {}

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
    const QVariant& reference(qint64 index)
    {
        if (size_t(index) >= references.size())
            references.resize(std::max(size_t(index) + 1, references.size() * 2));
        QVariant& made = references[size_t(index)];
        if (!made.isValid())
            made = QVariantMap{{names.uid, index}};
        return made;
    }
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

bool Encoder::encodeDictionary(const QVariantMap& map, int depth, qint64* index)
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
    objects[*index] = std::move(object);
    return true;
}

bool Encoder::encode(const QVariant& v, int depth, qint64* index)
{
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
        const double time = double(dt.toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0;
        if (std::fabs(time) > maximumTimeInterval)
            return invalid(QStringLiteral("Date out of range"));
        *index = append(QVariant());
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
        const QVariantHash hash = v.toHash();
        QVariantMap map;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return encodeDictionary(map, depth, index);
    }
    default:
        return invalid(QStringLiteral("Value of type %1 has no property-list type")
                           .arg(QString::fromLatin1(v.isValid() ? v.typeName() : "invalid")));
    }
}

// ---------------------------------------------------------------- decoding

// What a value costs once every shared object is written out in full: its
// objects (keys included) and the characters and bytes of its strings and data.
struct Expansion {
    qint64 objects = 0;
    qint64 bytes = 0;
};

// Shared objects decode once and stay shared in memory, but writing the value
// back (or walking it) repeats them at every use, so an archive whose arrays
// name the next array twice would grow by 2^depth. Sharing may add at most this
// much to what the archive spells out.
constexpr qint64 sharedObjectsAllowance = qint64(1) << 16;
constexpr qint64 sharedBytesAllowance = qint64(1) << 26;

class Decoder {
public:
    Decoder(const QVariantList& objects, PlatformError* error);

    bool decode(const QVariant& reference, int depth, bool nilAllowed, QVariant* result, Expansion* total);

private:
    enum class State : char { New, InProgress, Done };
    const QVariantList& objects;
    std::vector<State> state;
    std::vector<QVariant> cache;
    std::vector<Expansion> expansion;  // of each decoded object
    Expansion limit;
    PlatformError* error;

    bool corrupt(const QString& detail) { return ::corrupt(error, detail); }
    bool reference(const QVariant& v, qint64* index);
    bool object(qint64 index, int depth, QVariant* result, Expansion* own);
    bool references(const QVariantMap& object, const char* key, QVariantList* result);
    bool add(Expansion* total, const Expansion& part);
};

qint64 payloadSize(const QVariant& v)
{
    if (v.typeId() == QMetaType::QString)
        return v.toString().size();
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray().size();
    return 0;
}

Decoder::Decoder(const QVariantList& objects, PlatformError* error)
    : objects(objects), state(objects.size(), State::New), cache(objects.size()), expansion(objects.size()),
      error(error)
{
    // What the archive spells out: one object per reference (and the root),
    // the text and data of each entry once.
    limit = {sharedObjectsAllowance + 1, sharedBytesAllowance};
    for (const QVariant& entry : objects) {
        limit.bytes += payloadSize(entry);
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap map = entry.toMap();
        for (const char* key : {"NS.keys", "NS.objects"}) {
            const QVariant list = map.value(QLatin1String(key));
            if (list.typeId() == QMetaType::QVariantList)
                limit.objects += list.toList().size();
        }
        limit.bytes += payloadSize(map.value(QStringLiteral("NS.string"))) + payloadSize(map.value(QStringLiteral("NS.data")));
    }
}

bool Decoder::add(Expansion* total, const Expansion& part)
{
    total->objects += part.objects;
    total->bytes += part.bytes;
    if (total->objects > limit.objects)
        return corrupt(QStringLiteral("The archive expands to more than %1 objects").arg(limit.objects));
    if (total->bytes > limit.bytes)
        return corrupt(QStringLiteral("The archive expands to more than %1 characters and bytes of strings and data")
                           .arg(limit.bytes));
    return true;
}

bool isAllowedClass(const QString& name)
{
    static const QStringList allowed{"NSDictionary", "NSMutableDictionary", "NSArray", "NSMutableArray",
                                      "NSString",     "NSMutableString",     "NSData",  "NSMutableData",
                                      "NSDate",       "NSObject"};
    return allowed.contains(name);
}

bool isInteger(const QVariant& v)
{
    return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::ULongLong;
}

// A UID is written as {"CF$UID": integer} and must name an entry of $objects.
bool Decoder::reference(const QVariant& v, qint64* index)
{
    if (v.typeId() != QMetaType::QVariantMap)
        return corrupt(QStringLiteral("Expected an object reference"));
    const QVariantMap map = v.toMap();
    const QVariant number = map.value(uidKey);
    if (map.size() != 1 || !isInteger(number))
        return corrupt(QStringLiteral("Malformed object reference"));
    if (number.typeId() == QMetaType::ULongLong || number.toLongLong() < 0 || number.toLongLong() >= objects.size())
        return corrupt(QStringLiteral("Object reference %1 out of range").arg(number.toString()));
    *index = number.toLongLong();
    return true;
}

bool Decoder::references(const QVariantMap& object, const char* key, QVariantList* result)
{
    const QVariant v = object.value(QLatin1String(key));
    if (v.typeId() != QMetaType::QVariantList)
        return corrupt(QStringLiteral("Missing or malformed \"%1\"").arg(QLatin1String(key)));
    *result = v.toList();
    return true;
}

// Adds the decoded value's expansion to *total.
bool Decoder::decode(const QVariant& ref, int depth, bool nilAllowed, QVariant* result, Expansion* total)
{
    qint64 index = 0;
    if (!reference(ref, &index))
        return false;
    if (index == 0) {
        if (!nilAllowed)
            return corrupt(QStringLiteral("nil inside a collection"));
        *result = QVariant();
        return true;
    }
    switch (state[index]) {
    case State::Done:
        *result = cache[index];
        return add(total, expansion[index]);
    case State::InProgress:
        return corrupt(QStringLiteral("Object %1 contains itself").arg(index));
    case State::New:
        break;
    }
    if (depth >= PropertyList::maximumDepth)
        return corrupt(QStringLiteral("Nesting deeper than %1 levels").arg(PropertyList::maximumDepth));
    state[index] = State::InProgress;
    Expansion own{1, 0};
    if (!object(index, depth, result, &own))
        return false;
    state[index] = State::Done;
    cache[index] = *result;
    expansion[index] = own;
    return add(total, own);
}

bool Decoder::object(qint64 index, int depth, QVariant* result, Expansion* own)
{
    const QVariant& entry = objects[index];
    switch (entry.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDateTime:
        // Strings, numbers and data stand in $objects as they are.
        *result = entry;
        return add(own, {0, payloadSize(entry)});
    case QMetaType::QVariantMap:
        break;
    default:
        return corrupt(QStringLiteral("Object %1 is not an archived object").arg(index));
    }

    const QVariantMap map = entry.toMap();
    if (!map.contains(QStringLiteral("$class")))
        return corrupt(QStringLiteral("Object %1 has no class").arg(index));
    qint64 classIndex = 0;
    if (!reference(map.value(QStringLiteral("$class")), &classIndex))
        return false;
    const QVariantMap classEntry = objects[classIndex].toMap();
    const QVariant nameVariant = classEntry.value(QStringLiteral("$classname"));
    const QVariant chainVariant = classEntry.value(QStringLiteral("$classes"));
    if (objects[classIndex].typeId() != QMetaType::QVariantMap || nameVariant.typeId() != QMetaType::QString
        || chainVariant.typeId() != QMetaType::QVariantList)
        return corrupt(QStringLiteral("Object %1 has a malformed class entry").arg(index));
    const QString className = nameVariant.toString();
    // The class chain may name nothing beyond the property-list classes either.
    for (const QVariant& name : chainVariant.toList())
        if (name.typeId() != QMetaType::QString || !isAllowedClass(name.toString()))
            return corrupt(QStringLiteral("Class \"%1\" is not allowed in an archive of property-list values")
                               .arg(name.toString().left(100)));

    if (className == u"NSDictionary" || className == u"NSMutableDictionary") {
        QVariantList keys;
        QVariantList values;
        if (!references(map, "NS.keys", &keys) || !references(map, "NS.objects", &values))
            return false;
        if (keys.size() != values.size())
            return corrupt(QStringLiteral("Dictionary %1 has %2 keys for %3 values").arg(index).arg(keys.size()).arg(values.size()));
        QVariantMap dictionary;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            QVariant key;
            QVariant value;
            if (!decode(keys[i], depth + 1, false, &key, own) || !decode(values[i], depth + 1, false, &value, own))
                return false;
            if (key.typeId() != QMetaType::QString)
                return corrupt(QStringLiteral("Dictionary %1 has a key that is not a string").arg(index));
            dictionary.insert(key.toString(), value);
        }
        *result = dictionary;
        return true;
    }
    if (className == u"NSArray" || className == u"NSMutableArray") {
        QVariantList items;
        if (!references(map, "NS.objects", &items))
            return false;
        QVariantList array;
        array.reserve(items.size());
        for (const QVariant& item : std::as_const(items)) {
            QVariant value;
            if (!decode(item, depth + 1, false, &value, own))
                return false;
            array.append(value);
        }
        *result = array;
        return true;
    }
    if (className == u"NSString" || className == u"NSMutableString") {
        const QVariant s = map.value(QStringLiteral("NS.string"));
        if (s.typeId() != QMetaType::QString)
            return corrupt(QStringLiteral("String %1 has no \"NS.string\"").arg(index));
        *result = s;
        return add(own, {0, payloadSize(s)});
    }
    if (className == u"NSData" || className == u"NSMutableData") {
        const QVariant d = map.value(QStringLiteral("NS.data"));
        if (d.typeId() != QMetaType::QByteArray)
            return corrupt(QStringLiteral("Data %1 has no \"NS.data\"").arg(index));
        *result = d;
        return add(own, {0, payloadSize(d)});
    }
    if (className == u"NSDate") {
        const QVariant t = map.value(QStringLiteral("NS.time"));
        if (t.typeId() != QMetaType::Double && !isInteger(t))
            return corrupt(QStringLiteral("Date %1 has no \"NS.time\"").arg(index));
        const double seconds = t.toDouble();
        if (!std::isfinite(seconds) || std::fabs(seconds) > maximumTimeInterval)
            return corrupt(QStringLiteral("Date %1 is out of range").arg(index));
        *result = QDateTime::fromMSecsSinceEpoch(referenceDateMSecs + std::llround(seconds * 1000.0), Qt::UTC);
        return true;
    }
    return corrupt(QStringLiteral("Class \"%1\" is not allowed in an archive of property-list values").arg(className.left(100)));
}

QVariant decodeArchive(const QVariant& plist, PlatformError* error)
{
    if (plist.typeId() != QMetaType::QVariantMap) {
        corrupt(error, QStringLiteral("Not a keyed archive"));
        return {};
    }
    const QVariantMap top = plist.toMap();
    if (top.value(QStringLiteral("$archiver")).typeId() != QMetaType::QString
        || top.value(QStringLiteral("$archiver")).toString() != u"NSKeyedArchiver"
        || !isInteger(top.value(QStringLiteral("$version")))
        || top.value(QStringLiteral("$version")).toLongLong() != archiveVersion) {
        corrupt(error, QStringLiteral("Not a keyed archive of version %1").arg(archiveVersion));
        return {};
    }
    const QVariant objectsVariant = top.value(QStringLiteral("$objects"));
    const QVariantList objects = objectsVariant.toList();
    if (objectsVariant.typeId() != QMetaType::QVariantList || objects.isEmpty()
        || objects.first().typeId() != QMetaType::QString || objects.first().toString() != u"$null") {
        corrupt(error, QStringLiteral("Malformed \"$objects\""));
        return {};
    }
    const QVariant topVariant = top.value(QStringLiteral("$top"));
    if (topVariant.typeId() != QMetaType::QVariantMap || !topVariant.toMap().contains(QStringLiteral("root"))) {
        corrupt(error, QStringLiteral("Missing \"$top\" root"));
        return {};
    }
    Decoder decoder(objects, error);
    QVariant result;
    Expansion total;
    if (!decoder.decode(topVariant.toMap().value(QStringLiteral("root")), 0, true, &result, &total))
        return {};
    return result;
}

QVariant encodeArchive(const QVariant& root, PlatformError* error, bool* ok)
{
    Encoder encoder(error);
    qint64 rootIndex = 0;
    *ok = !root.isValid() || encoder.encode(root, 0, &rootIndex);
    if (!*ok)
        return {};
    return QVariantMap{{"$archiver", QStringLiteral("NSKeyedArchiver")},
                       {"$version", archiveVersion},
                       {"$top", QVariantMap{{"root", uid(rootIndex)}}},
                       {"$objects", encoder.objects}};
}

// A property list that does not parse is a corrupt archive, not a corrupt
// property list; file-system errors keep their errno.
void asArchiveError(PlatformError* error, const PlatformError& plistError)
{
    if (!error)
        return;
    if (plistError.code == CocoaErrorCode::propertyListReadCorrupt) {
        fail(error, CocoaErrorCode::coderReadCorrupt, readCorruptText,
             plistError.userInfo.value(debugDescriptionKey).toString());
    } else {
        *error = plistError;
    }
}

} // namespace

QByteArray KeyedArchive::archive(const QVariant& root, PlatformError* error)
{
    bool ok = false;
    const QVariant tree = encodeArchive(root, error, &ok);
    return ok ? PropertyList::write(tree, error) : QByteArray();
}

QVariant KeyedArchive::unarchive(const QByteArray& data, PlatformError* error)
{
    PlatformError plistError;
    const QVariant plist = PropertyList::read(data, &plistError);
    if (!plistError.isNull()) {
        asArchiveError(error, plistError);
        return {};
    }
    return decodeArchive(plist, error);
}

bool KeyedArchive::archiveFile(const QVariant& root, const QString& path, PlatformError* error)
{
    bool ok = false;
    const QVariant tree = encodeArchive(root, error, &ok);
    return ok && PropertyList::writeFile(tree, path, error);
}

QVariant KeyedArchive::unarchiveFile(const QString& path, PlatformError* error)
{
    PlatformError plistError;
    const QVariant plist = PropertyList::readFile(path, &plistError);
    if (!plistError.isNull()) {
        asArchiveError(error, plistError);
        return {};
    }
    return decodeArchive(plist, error);
}
