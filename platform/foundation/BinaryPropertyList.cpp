/*
 * Turns the bytes of a binary property list into either a QVariant or the flat tables of a Tree.
 * Both read() functions work in two passes over one Parser: check() verifies the trailer and walks
 * every object the top one reaches, then build() or entry() walks the same objects again to make
 * the result. The second pass tests no bounds and ignores the results of header() and scalar(), so
 * it may run only after check() has returned true. The passes share the decoded strings, data and
 * dates, which the first one stores and the second one looks up.
 */
#include "platform/foundation/BinaryPropertyList.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/PropertyListTree.h"
#include "platform/foundation/PropertyListWriting.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

// The form: "bplist00", the objects, a table of their offsets, and a
// 32-byte trailer (5 unused bytes, the sort version, the size of an offset,
// the size of a reference, then the object count, the top object and the
// table's offset as 8-byte numbers). Each object starts with a marker byte:
// its type in the high nibble, a size or count in the low one (15: a count
// follows as an integer object). Every number is big-endian.

namespace binarypropertylist {

namespace {

constexpr char magic[] = "bplist00";
constexpr quint64 headerSize = 8;
constexpr quint64 trailerSize = 32;
// Seconds from 1970 to 2001, where the form's dates start.
constexpr double referenceEpoch = 978307200.0;
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z, the dates XML can spell.
constexpr double earliestDate = -62135596800.0;
constexpr double latestDate = 253402300799.0;

// An object that several references name is read once but stands in each
// place: a list whose arrays name the next one twice would grow by 2^depth
// wherever the value is walked or written. What a list expands to, counted
// in values plus one per 64 bytes of text and data, may be at most a few
// times its own size.
constexpr quint64 expansionPerByte = 4;
// Keeps small lists with heavy sharing readable: a list of 100 bytes may expand to 400 + 1048576
// values.
constexpr quint64 expansionAllowance = quint64(1) << 20;
constexpr quint64 payloadUnit = 64;

// The set types 0xB and 0xC have no name here because header() refuses them.
enum Type : quint8 { Singleton = 0x0, Int = 0x1, Real = 0x2, Date = 0x3, Data = 0x4, Ascii = 0x5, Utf16 = 0x6, Uid = 0x8,
                     Array = 0xA, Dict = 0xD };

const char* const readCorruptText = "The data couldn't be read because it isn't in the correct format.";

// The constant false lets callers write "return fail(...)". A null error is allowed and drops the
// reason; otherwise the general text is the same for every failure and the detail goes into
// userInfo.
bool fail(PlatformError* error, const QString& detail)
{
    if (error) {
        *error = PlatformError::cocoa(CocoaErrorCode::propertyListReadCorrupt, QString::fromUtf8(readCorruptText));
        error->userInfo.insert(QStringLiteral("NSDebugDescription"), detail);
    }
    return false;
}

// The bytes 0x01 0x02 give 1 << 8 | 2 = 258.
quint64 bigEndian(const uchar* p, quint64 n)
{
    quint64 v = 0;
    for (quint64 i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// Holds bare pointers to the caller's bytes and error, so both must outlive the parser and the
// bytes must not change meanwhile.
class Parser {
public:
    Parser(const QByteArray& data, PlatformError* error)
        : d(reinterpret_cast<const uchar*>(data.constData())), size(quint64(data.size())), error(error)
    {
    }

    // The trailer, the table and every object the top one reaches.
    bool check();
    // Needs a check() that returned true: top is 0 before it, and build() reports no errors.
    QVariant value() { return build(top); }
    void fill(propertylisttree::Tree* tree);

private:
    // Where an object's contents lie, as header() found them. A dictionary's count is its pairs,
    // so 2 * count references follow start: first all the keys, then all the values in the same
    // order.
    struct Object {
        quint8 type = 0;
        quint8 info = 0;
        quint64 start = 0;  // after the marker and count
        quint64 count = 0;  // bytes, UTF-16 units or entries
    };
    // InProgress marks the objects on the path from the top to the current one, so meeting one
    // again means a cycle; Done means the mark's other fields are final.
    enum class State : quint8 { New, InProgress, Done };
    // Kept small: a hostile table may list an object for every byte.
    struct Mark {
        // 32 bits are enough because a container's sum is held to expansionLimit, which stays
        // below Tree::inlineUid.
        quint32 expansion = 0;
        quint16 height = 0;  // levels of values, 1 for a scalar
        State state = State::New;
        // Lets an object already visited as a value be accepted or refused as a key without
        // reading it again.
        bool isString = false;
    };

    const uchar* d;
    quint64 size;
    PlatformError* error;
    quint64 offsetSize = 0, referenceSize = 0, objectCount = 0, top = 0, tableOffset = 0;
    quint64 expansionLimit = 0;
    std::vector<Mark> marks;
    // Strings, data and dates, decoded once however many references name them.
    std::unordered_map<quint64, QVariant> decoded;
    // Filling a tree: the entries of the containers still open, and each
    // key object's index among the tree's keys.
    propertylisttree::Tree* tree = nullptr;
    // One stack serves all nested entry() calls: each notes its base on the way in and has taken
    // its own entries off again by the time it returns.
    std::vector<quint32> pending;
    std::unordered_map<quint64, quint32> keyOfObject;
    QHash<QString, quint32> keyOfText;
    // Index of "CF$UID" among the tree's keys, npos until a key with that text or a UID object
    // turns up.
    quint32 uidKey = propertylisttree::Tree::npos;

    bool corrupt(const QString& detail) { return fail(error, detail); }
    bool header(quint64 index, Object* object);
    // Has no bounds test of its own: header() has made sure that all of the container's references
    // lie before the offset table. The object number it returns is compared with objectCount in
    // visit().
    quint64 reference(const Object& container, quint64 i) const
    {
        return bigEndian(d + container.start + i * referenceSize, referenceSize);
    }
    bool visit(quint64 index, int depth, bool isKey);
    bool scalar(quint64 index, const Object& object, QVariant* result);
    QVariant scalarValue(quint64 index, const Object& object)
    {
        // Only strings, data and dates are found here; numbers, booleans and UIDs are cheap enough
        // to decode each time. The result of scalar() can be ignored because visit() has already
        // decoded the same object without failure.
        const auto it = decoded.find(index);
        if (it != decoded.end())
            return it->second;
        QVariant v;
        scalar(index, object, &v);
        return v;
    }
    QVariant build(quint64 index);
    quint32 entry(quint64 index);
    quint32 key(quint64 index);
    quint32 addNode(const propertylisttree::Node& node)
    {
        tree->nodes.push_back(node);
        return quint32(tree->nodes.size() - 1);
    }
    // Moves the pending entries from base on into the tree's children and adds the node that owns
    // them.
    quint32 addContainer(propertylisttree::Node::Kind kind, size_t base, quint32 count);
};

// The order of the tests matters: each one makes the arithmetic of the next valid, such as the
// subtraction of the trailer's size and the division by offsetSize.
bool Parser::check()
{
    // At least 8 + 1 + 32 = 41 bytes, so that size - trailerSize cannot wrap around below.
    if (size < headerSize + 1 + trailerSize)
        return corrupt(QStringLiteral("Too short for a binary property list"));
    // Compares the two version digits too, which isBinary() does not, so "bplist01" gets this far
    // and is refused with its version named.
    if (std::memcmp(d, magic, headerSize) != 0)
        return corrupt(QStringLiteral("Binary property list version \"%1\" is not supported")
                           .arg(QString::fromLatin1(reinterpret_cast<const char*>(d) + 6, 2)));
    const uchar* trailer = d + size - trailerSize;
    offsetSize = trailer[6];
    referenceSize = trailer[7];
    objectCount = bigEndian(trailer + 8, 8);
    top = bigEndian(trailer + 16, 8);
    tableOffset = bigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || referenceSize < 1 || referenceSize > 8)
        return corrupt(QStringLiteral("Offsets of %1 bytes or references of %2 bytes").arg(offsetSize).arg(referenceSize));
    if (tableOffset <= headerSize || tableOffset > size - trailerSize)
        return corrupt(QStringLiteral("The offset table lies outside the list"));
    // Divides instead of multiplying, since the product could wrap: 2^61 objects with offsets of 8
    // bytes would come to 0 bytes.
    if (objectCount < 1 || objectCount > (size - trailerSize - tableOffset) / offsetSize)
        return corrupt(QStringLiteral("The offset table does not hold %1 objects").arg(objectCount));
    if (top >= objectCount)
        return corrupt(QStringLiteral("The top object %1 is not in the table").arg(top));
    // Each size must reach what it has to name: the writer picks them so.
    if (referenceSize < 8 && (objectCount - 1) >> (8 * referenceSize))
        return corrupt(QStringLiteral("References of %1 bytes cannot name %2 objects").arg(referenceSize).arg(objectCount));
    // One-byte offsets allow a table at 256 at most, as the last object byte is then at 255.
    // Eight-byte sizes skip the test because a shift by 64 bits is undefined.
    if (offsetSize < 8 && (tableOffset - 1) >> (8 * offsetSize))
        return corrupt(QStringLiteral("Offsets of %1 bytes cannot reach the offset table").arg(offsetSize));
    // The second bound keeps node indexes below the inlineUid bit, which entry() uses to tell a
    // UID number from an index.
    expansionLimit = std::min<quint64>(size * expansionPerByte + expansionAllowance, propertylisttree::Tree::inlineUid - 1);
    // The table test above has bounded objectCount by the size of the data, so a made-up count
    // cannot ask for more marks than there are bytes.
    marks.resize(size_t(objectCount));
    if (!visit(top, 0, false))
        return false;
    return true;
}

// Reads the marker and any separate count of one object and makes sure its contents end before the
// offset table; code that reads from start for count entries relies on this. The index must be
// below objectCount, which check() tests for the top object and visit() for the others.
bool Parser::header(quint64 index, Object* object)
{
    const quint64 offset = bigEndian(d + tableOffset + index * offsetSize, offsetSize);
    if (offset < headerSize || offset >= tableOffset)
        return corrupt(QStringLiteral("Object %1 lies outside the object table").arg(index));
    const auto truncated = [&] { return corrupt(QStringLiteral("Object %1 runs past the object table").arg(index)); };
    quint64 p = offset;
    const uchar marker = d[p++];
    object->type = marker >> 4;
    object->info = marker & 0xF;
    object->count = object->info;
    quint64 unit = 1;
    switch (object->type) {
    case Singleton:
        // Only false (8) and true (9) are accepted; scalar() tells them apart by this nibble.
        if (object->info != 0x8 && object->info != 0x9)
            return corrupt(QStringLiteral("Object %1 (marker 0x%2) has no property-list type").arg(index).arg(marker, 2, 16, QLatin1Char('0')));
        object->count = 0;
        break;
    case Int:
        if (object->info > 4)
            return corrupt(QStringLiteral("Integer object %1 of %2 bytes").arg(index).arg(quint64(1) << object->info));
        object->count = quint64(1) << object->info;
        break;
    case Real:
        if (object->info != 2 && object->info != 3)
            return corrupt(QStringLiteral("Real object %1 of %2 bytes").arg(index).arg(quint64(1) << object->info));
        object->count = quint64(1) << object->info;
        break;
    case Date:
        if (object->info != 3)
            return corrupt(QStringLiteral("Date object %1 is not an 8-byte real").arg(index));
        object->count = 8;
        break;
    case Uid:
        // The nibble is the length less one: 0 means one byte, 3 means four.
        object->count = quint64(object->info) + 1;
        break;
    case Data:
    case Ascii:
    case Utf16:
    case Array:
    case Dict:
        // The bytes 0x5F 0x10 0x14 start an ASCII string of 20 characters: nibble 15, then an
        // integer marker for one byte, then 0x14 = 20. Its text starts at the fourth byte.
        if (object->info == 0xF) {
            if (p >= tableOffset)
                return truncated();
            const uchar countMarker = d[p++];
            if (countMarker >> 4 != Int || (countMarker & 0xF) > 3)
                return corrupt(QStringLiteral("Object %1 has a malformed count").arg(index));
            const quint64 n = quint64(1) << (countMarker & 0xF);
            if (n > tableOffset - p)
                return truncated();
            object->count = bigEndian(d + p, n);
            p += n;
        }
        unit = object->type == Utf16 ? 2 : object->type == Array ? referenceSize : object->type == Dict ? 2 * referenceSize : 1;
        // Dividing the room left avoids the overflow that a huge count times unit could cause.
        // With two-byte references a dictionary pair takes 4 bytes, so 10 bytes of room hold 2
        // pairs.
        if (object->count > (tableOffset - p) / unit)
            return truncated();
        object->start = p;
        return true;
    case 0xB:
    case 0xC:
        return corrupt(QStringLiteral("Object %1 is a set, which has no property-list type").arg(index));
    default:
        return corrupt(QStringLiteral("Object %1 has the unknown marker 0x%2").arg(index).arg(marker, 2, 16, QLatin1Char('0')));
    }
    if (object->count > tableOffset - p)
        return truncated();
    object->start = p;
    return true;
}

// Decodes a value that is not a container; false (with the reason) where
// it is out of range or could not be written back.
bool Parser::scalar(quint64 index, const Object& o, QVariant* result)
{
    const uchar* p = d + o.start;
    switch (o.type) {
    case Singleton:
        *result = o.info == 0x9;
        return true;
    case Int: {
        // Shorter integers are unsigned and those of 8 bytes signed: a single 0xFF is 255, while
        // eight of them are -1.
        if (o.count < 8) {
            *result = qint64(bigEndian(p, o.count));
            return true;
        }
        if (o.count == 8) {
            *result = qint64(bigEndian(p, 8));
            return true;
        }
        // 16 bytes: what 64 bits hold, signed or unsigned, as the XML reader takes it.
        const quint64 high = bigEndian(p, 8), low = bigEndian(p + 8, 8);
        // A zero upper half leaves an unsigned number, kept as quint64 only from 2^63 up. An upper
        // half of all ones needs the top bit of the lower half set too, or the value would lie
        // below the qint64 range.
        if (high == 0)
            *result = low > quint64(std::numeric_limits<qint64>::max()) ? QVariant(low) : QVariant(qint64(low));
        else if (high == ~quint64(0) && qint64(low) < 0)
            *result = qint64(low);
        else
            return corrupt(QStringLiteral("Integer object %1 does not fit 64 bits").arg(index));
        return true;
    }
    case Real: {
        const quint64 bits = bigEndian(p, o.count);
        if (o.count == 4) {
            float f;
            const auto b32 = quint32(bits);
            std::memcpy(&f, &b32, sizeof f);
            *result = double(f);
        } else {
            double v;
            std::memcpy(&v, &bits, sizeof v);
            *result = v;
        }
        return true;
    }
    case Date: {
        const quint64 bits = bigEndian(p, 8);
        double seconds;
        std::memcpy(&seconds, &bits, sizeof seconds);
        // Rounds down to whole seconds, before 2001 as well: -0.5 becomes -1, one second before
        // the reference date.
        const double since1970 = std::floor(seconds) + referenceEpoch;
        // Written as a negated range so that NaN, for which every comparison is false, is refused
        // too, before the conversion to qint64.
        if (!(since1970 >= earliestDate && since1970 <= latestDate))
            return corrupt(QStringLiteral("Date object %1 lies outside the years 1 to 9999").arg(index));
        *result = QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC).addSecs(qint64(since1970));
        return true;
    }
    case Data:
        *result = QByteArray(reinterpret_cast<const char*>(p), qsizetype(o.count));
        return true;
    case Ascii:
    case Utf16: {
        QString s;
        if (o.type == Ascii) {
            for (quint64 i = 0; i < o.count; ++i)
                if (p[i] >= 0x80)
                    return corrupt(QStringLiteral("String object %1 is not ASCII").arg(index));
            s = QString::fromLatin1(reinterpret_cast<const char*>(p), qsizetype(o.count));
        } else {
            s.resize(qsizetype(o.count));
            for (quint64 i = 0; i < o.count; ++i)
                s[qsizetype(i)] = QChar(char16_t(p[2 * i] << 8 | p[2 * i + 1]));
        }
        // An empty answer means the string can be spelled in XML; otherwise the answer is the
        // reason that goes into the error.
        const QString unfit = propertylistwriting::unfitForXml(s);
        if (!unfit.isEmpty())
            return corrupt(QStringLiteral("String object %1: %2").arg(index).arg(unfit));
        *result = s;
        return true;
    }
    case Uid: {
        const quint64 n = bigEndian(p, o.count);
        if (n > quint64(std::numeric_limits<qint64>::max()))
            return corrupt(QStringLiteral("UID object %1 does not fit 63 bits").arg(index));
        *result = qint64(n);
        return true;
    }
    default:
        return false;
    }
}

// Checks an object and all it reaches, depth first, with depth the number of containers around it.
// Each object is examined once; further references to it use its mark, so the work follows the
// references in the file and not the expanded size.
bool Parser::visit(quint64 index, int depth, bool isKey)
{
    // This reference stays valid through the recursion because marks gets its full size in check()
    // and is not resized afterwards.
    Mark& mark = marks[size_t(index)];
    const auto deeper = [&] {
        return corrupt(QStringLiteral("Nesting deeper than %1 levels").arg(PropertyList::maximumDepth));
    };
    const auto notAKey = [&] { return corrupt(QStringLiteral("Dictionary key %1 is not a string").arg(index)); };
    switch (mark.state) {
    case State::Done:
        if (isKey)
            return mark.isString || notAKey();
        // A shared object may stand deeper here than where it was first visited. One of height 2
        // inside 3 containers reaches level 5, so its stored height is enough to decide without
        // walking it again.
        return depth + mark.height <= PropertyList::maximumDepth || deeper();
    case State::InProgress:
        return corrupt(QStringLiteral("Object %1 contains itself").arg(index));
    case State::New:
        break;
    }
    // Tested before the object is read, so the recursion itself stays bounded on a deeply nested
    // list.
    if (!isKey && depth >= PropertyList::maximumDepth)
        return deeper();
    Object o;
    if (!header(index, &o))
        return false;
    const bool isString = o.type == Ascii || o.type == Utf16;
    if (isKey && !isString)
        return notAKey();
    mark.state = State::InProgress;
    quint64 expansion = 1;
    // A UID stands for a dictionary holding its number.
    int height = o.type == Uid ? 2 : 1;
    if (o.type == Array || o.type == Dict) {
        const quint64 references = o.type == Dict ? 2 * o.count : o.count;
        for (quint64 i = 0; i < references; ++i) {
            const quint64 child = reference(o, i);
            if (child >= objectCount)
                return corrupt(QStringLiteral("Object %1 names object %2 of %3").arg(index).arg(child).arg(objectCount));
            // The first half of a dictionary's references are its keys: with 3 pairs, 0 to 2 are
            // keys and 3 to 5 their values.
            const bool childIsKey = o.type == Dict && i < o.count;
            if (!visit(child, depth + 1, childIsKey))
                return false;
            const Mark& childMark = marks[size_t(child)];
            // Adds the child's full expansion for every reference to it, even when its mark was
            // already done. A number counts 1, an array naming it twice 1 + 1 + 1 = 3, and an
            // array naming that one twice 7.
            expansion += childMark.expansion;
            if (!childIsKey)
                height = std::max(height, 1 + childMark.height);
            // Tested after each child so that the sum stops growing soon after it passes the
            // limit.
            if (expansion > expansionLimit)
                return corrupt(QStringLiteral("The property list expands to more than %1 values").arg(expansionLimit));
        }
    } else {
        QVariant v;
        if (!scalar(index, o, &v))
            return false;
        // Strings must be stored here: build() and key() take dictionary keys straight from
        // decoded. A string of 200 characters counts 1 + 200 / 64 = 4.
        if (o.type == Data || isString || o.type == Date) {
            expansion += o.count / payloadUnit;
            decoded.emplace(index, std::move(v));
        }
    }
    if (depth + height > PropertyList::maximumDepth)
        return deeper();
    mark = {quint32(expansion), quint16(height), State::Done, isString};
    return true;
}

// Builds the value anew for each reference, which the expansion limit keeps affordable. Recursion
// needs no guard, since visit() has ruled out cycles and excess depth.
QVariant Parser::build(quint64 index)
{
    Object o;
    header(index, &o);
    switch (o.type) {
    case Array: {
        QVariantList list;
        list.reserve(qsizetype(o.count));
        for (quint64 i = 0; i < o.count; ++i)
            list.append(build(reference(o, i)));
        return list;
    }
    case Dict: {
        QVariantMap map;
        // If two keys have the same text, the later pair replaces the earlier one.
        for (quint64 i = 0; i < o.count; ++i)
            map.insert(decoded[reference(o, i)].toString(), build(reference(o, o.count + i)));
        return map;
    }
    case Uid:
        // Takes the same shape as the XML spelling of a UID, a dictionary with one number; visit()
        // counts its height as 2 for this reason.
        return QVariantMap{{QStringLiteral("CF$UID"), scalarValue(index, o)}};
    default:
        return scalarValue(index, o);
    }
}

// ---- the same reading into flat tables

quint32 Parser::key(quint64 index)
{
    // Looks up by object number first and by text second, so different objects with the same text
    // still share one index in the tree's keys.
    const auto known = keyOfObject.find(index);
    if (known != keyOfObject.end())
        return known->second;
    const QString text = decoded[index].toString();
    auto it = keyOfText.constFind(text);
    if (it == keyOfText.constEnd()) {
        it = keyOfText.insert(text, quint32(tree->keys.size()));
        tree->keys.push_back(text);
        if (text == QLatin1String("CF$UID"))
            uidKey = *it;
    }
    keyOfObject.emplace(index, *it);
    return *it;
}

// Nested containers have already moved their entries out of pending, so what remains from base on
// belongs to this one and ends up contiguous. With pending [a, b, c] and base 1, b and c move and
// a stays for the enclosing container.
quint32 Parser::addContainer(propertylisttree::Node::Kind kind, size_t base, quint32 count)
{
    propertylisttree::Node node;
    node.kind = kind;
    node.count = count;
    // Must be read before the insertion, as it is the index where the first child will land.
    node.first = quint32(tree->children.size());
    tree->children.insert(tree->children.end(), pending.begin() + qsizetype(base), pending.end());
    pending.resize(base);
    return addNode(node);
}

// Each reference gets nodes of its own, as the XML spelling would: the
// archive reader counts references by node.
quint32 Parser::entry(quint64 index)
{
    using propertylisttree::Node;
    using propertylisttree::Tree;
    Object o;
    header(index, &o);
    Node node;
    switch (o.type) {
    case Array: {
        const size_t base = pending.size();
        for (quint64 i = 0; i < o.count; ++i) {
            const quint32 item = entry(reference(o, i));
            pending.push_back(item);
        }
        return addContainer(Node::Array, base, quint32(o.count));
    }
    case Dict: {
        const size_t base = pending.size();
        for (quint64 i = 0; i < o.count; ++i) {
            // The file keeps keys and values in separate halves; the tree wants them in turn, so a
            // dictionary of count n takes 2n children.
            const quint32 k = key(reference(o, i));
            const quint32 item = entry(reference(o, o.count + i));
            pending.push_back(k);
            pending.push_back(item);
        }
        // {"CF$UID": integer} is a reference, as the XML reader takes it.
        if (o.count == 1 && pending[base] == uidKey && !(pending[base + 1] & Tree::inlineUid)
            && tree->nodes[pending[base + 1]].kind == Node::Integer) {
            // The integer's own node becomes the UID and stands in for the dictionary, which gets
            // no node. The inlineUid bit had to be ruled out first, because an entry with that bit
            // is not an index into nodes.
            const quint32 number = pending[base + 1];
            tree->nodes[number].kind = Node::Uid;
            pending.resize(base);
            return number;
        }
        return addContainer(Node::Dictionary, base, quint32(o.count));
    }
    case Uid: {
        // Adds the key although no dictionary in the list spells it, and records it in keyOfText
        // so that a later "CF$UID" key gets the same index.
        if (uidKey == Tree::npos) {
            uidKey = quint32(tree->keys.size());
            tree->keys.push_back(QStringLiteral("CF$UID"));
            keyOfText.insert(tree->keys.back(), uidKey);
        }
        const qint64 n = scalarValue(index, o).toLongLong();
        // Small numbers travel in the entry itself and need no node: 5 is returned as 5 |
        // inlineUid. Larger ones would collide with that bit and get a node.
        if (n < qint64(Tree::inlineUid))
            return quint32(n) | Tree::inlineUid;
        node.kind = Node::Uid;
        node.integer = n;
        return addNode(node);
    }
    default:
        break;
    }
    const QVariant v = scalarValue(index, o);
    node = tree->scalarNode(v);
    return addNode(node);
}

// For one tree per parser, after a successful check(): the key tables remember indexes into this
// tree's keys, which would be wrong for another.
void Parser::fill(propertylisttree::Tree* into)
{
    tree = into;
    tree->root = entry(top);
}

} // namespace

// Looks at the first six bytes only, so lists of other versions count as binary and get their
// error from check().
bool isBinary(QByteArrayView data)
{
    return data.startsWith("bplist");
}

// A failure gives an invalid QVariant, with the reason in error unless that is null.
QVariant read(const QByteArray& data, PlatformError* error)
{
    Parser parser(data, error);
    if (!parser.check())
        return {};
    return parser.value();
}

// The tree is emptied before the check, so after a failure it holds nothing of its former contents
// and nothing of the new list.
bool read(const QByteArray& data, propertylisttree::Tree* tree, PlatformError* error)
{
    *tree = propertylisttree::Tree();
    Parser parser(data, error);
    if (!parser.check())
        return false;
    parser.fill(tree);
    return true;
}

} // namespace binarypropertylist
