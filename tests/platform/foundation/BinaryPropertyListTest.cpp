/*
 * Checks the reading of binary property lists against lists converted by two other tools and
 * against lists assembled byte by byte. The builders turn numbered objects into a complete list,
 * and a callback can spoil its header, offset table or trailer. Nearly all of the input goes
 * through readAllWays(), which reads it as one value, into tables, and into tables in pieces, so
 * that the three readings can be held against each other. Good lists must give the same tree as
 * their XML, and corrupt ones the same error text from each reader. Keyed archives are checked on
 * top of the same bytes.
 */
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"

#include "tests/platform/foundation/PropertyListTestSupport.h"
#include "tests/platform/foundation/PropertyListTreeSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

namespace {

// Binary lists built by hand: each object its marker and payload, then its
// references, spelt in the list's reference size.
struct Object {
    QByteArray head;
    // Positions in the list handed to bplist(), kept as numbers because their width in bytes is
    // known only when the layout is.
    QList<quint64> references = {};
};

struct Layout {
    QByteArray magic = "bplist00";
    int referenceSize = 2;
    int offsetSize = 0;  // 0: the smallest that reaches the table
    quint64 top = 0;
    // Unset, these take the true values. A count or table offset set here changes the trailer
    // alone, while the table stays where it was written; offsets replaces the entries of the table
    // itself.
    std::optional<quint64> count, tableOffset;
    std::optional<QList<quint64>> offsets;
};

// Filled from the last byte backwards: 300 in two bytes is 01 2C. A value too large for n loses
// its high bytes, and an n above 8 gives leading zeros, which lets the spoilt layouts ask for any
// size.
QByteArray bigEndian(quint64 v, int n)
{
    QByteArray bytes(n, '\0');
    for (int i = n; i-- > 0; v >>= 8)
        bytes[i] = char(v & 0xFF);
    return bytes;
}

// The list as a writer lays it out, after `change` spoils the layout.
QByteArray bplist(const QList<Object>& objects, const std::function<void(Layout&)>& change = {})
{
    Layout layout;
    if (change)
        change(layout);
    QByteArray out = layout.magic;
    QList<quint64> offsets;
    for (const Object& o : objects) {
        // Offsets count from the first byte of the magic, so the first object lies at 8.
        offsets.append(quint64(out.size()));
        out += o.head;
        for (quint64 r : o.references)
            out += bigEndian(r, layout.referenceSize);
    }
    const quint64 table = quint64(out.size());
    int offsetSize = layout.offsetSize;
    // The table lies behind the objects, so a size that can hold its offset can hold theirs. A
    // table at 17 needs one byte, one at 2702 needs two. Stopping at 8 also keeps the shift below
    // 64 bits, beyond which it would be undefined.
    if (offsetSize == 0)
        for (offsetSize = 1; offsetSize < 8 && table >> (8 * offsetSize);)
            ++offsetSize;
    for (quint64 offset : layout.offsets.value_or(offsets))
        out += bigEndian(offset, offsetSize);
    // The trailer is always 32 bytes: six zeros, the two sizes of one byte each, then object
    // count, top object and table offset in eight bytes each.
    out += QByteArray(6, '\0');
    out += char(offsetSize);
    out += char(layout.referenceSize);
    out += bigEndian(layout.count.value_or(quint64(objects.size())), 8);
    out += bigEndian(layout.top, 8);
    out += bigEndian(layout.tableOffset.value_or(table), 8);
    return out;
}

// The type goes in the high four bits and the count in the low four, where 15 means that the count
// follows as an integer object. Three items in an array give A3; twenty give AF, then 13 for an
// eight-byte integer, then the count. A count of 15 therefore already needs the long form.
QByteArray marker(int type, quint64 count)
{
    if (count < 15)
        return QByteArray(1, char(type << 4 | int(count)));
    return QByteArray(1, char(type << 4 | 0xF)) + char(0x13) + bigEndian(count, 8);
}

Object ascii(const QByteArray& s) { return {marker(0x5, quint64(s.size())) + s}; }
// Always nine bytes, whatever the value, which is what the offsets worked out in the tests rely
// on. A negative number keeps its two's complement bits.
Object integer(qint64 v) { return {QByteArray(1, char(0x13)) + bigEndian(quint64(v), 8)}; }
Object array(const QList<quint64>& items) { return {marker(0xA, quint64(items.size())), items}; }
// The count is the number of entries, not of references: the keys come first, then as many values
// in the same order. Both lists must be of equal length.
Object dict(const QList<quint64>& keys, const QList<quint64>& values)
{
    return {marker(0xD, quint64(keys.size())), keys + values};
}
// For heads that marker() would not produce. Nothing is checked, and any references have to be
// spelt within the bytes.
Object raw(const QByteArray& bytes) { return {bytes}; }
// Bytes spelt in hex ("83 80 00"), embedded zeros included.
Object hex(const char* text) { return {QByteArray::fromHex(text)}; }

// Arrays, each but the last holding the next: `depth` levels.
QList<Object> chain(int depth, const Object& innermost)
{
    // Object i names object i + 1, and the innermost counts as a level: a depth of 3 is two arrays
    // and the innermost.
    QList<Object> objects;
    for (int i = 0; i + 1 < depth; ++i)
        objects.append(array({quint64(i + 1)}));
    objects.append(innermost);
    return objects;
}

struct Readings {
    treereading::Reading whole, tree, pieces;
};

// The list read as a value, into tables, and into tables through a small window.
Readings readAllWays(const QByteArray& data)
{
    Readings r;
    PlatformError error;
    r.whole.value = PropertyList::read(data, &error);
    // Success is taken from the error and not from the value, so a reader that returned a value
    // together with an error would still count as having refused.
    r.whole.read = error.isNull();
    r.whole.code = error.code;
    r.whole.detail = error.userInfo.value(QStringLiteral("NSDebugDescription")).toString();
    r.tree = treereading::whole(data);
    // Both sizes follow from the length of the data, 16 to 63 and 1 to 5, so different lists are
    // cut at different places while each one is cut the same way on every run. A list of 50 bytes
    // gets 18 and 1.
    r.pieces = treereading::inPieces(data, 16 + data.size() % 48, 1 + data.size() % 5);
    return r;
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

// The values two other writers (libplist's plistutil, python's plistlib) put in binary lists.
QVariant sample()
{
    // Seven is odd, so the first 256 bytes already take each byte value once. The length of 300
    // needs a count of more than one byte.
    QByteArray bytes;
    for (int i = 0; i < 300; ++i)
        bytes.append(char(i * 7));
    // Chosen for the edges of each type: both ends of the signed range and the top of the unsigned
    // one, the smallest double and negative zero, dates before 1970 and at the start of 2001,
    // empty strings, data and containers, a string too long for the marker's own count, and a
    // character that takes two UTF-16 units.
    return QVariantMap{
        {"bool", QVariantList{true, false}},
        {"integer", QVariantList{qint64(0), qint64(200), qint64(70000), qint64(-1), std::numeric_limits<qint64>::min(),
                                 std::numeric_limits<qint64>::max(), std::numeric_limits<quint64>::max()}},
        {"real", QVariantList{0.1, -2.5, 1e300, 5e-324, 3.0, -0.0}},
        {"string", QVariantList{QString(), QStringLiteral("<a & b> \"q\""), QStringLiteral("tab\tcr\rlf\n"),
                                QString::fromUtf8("\u00e9\u4e2d\U0001F600"), QString(40, u'x')}},
        {"date", QVariantList{utc(2001, 1, 1, 0, 0, 0), utc(1969, 12, 31, 23, 59, 59), utc(2024, 5, 1, 12, 0, 0)}},
        {"data", QVariantList{QByteArray(), QByteArray("x"), bytes}},
        {"nested", QVariantMap{{"", QVariantList{QVariantList{}, QVariantMap{}}},
                               {"k<&>", QVariantMap{{"deeper", QVariantList{QVariantMap{{"z", qint64(1)}}}}}}}},
        {"shared", QVariantList{"same", "same", "same"}},
    };
}

QByteArray converted(const QString& tool, const QByteArray& xml, const QTemporaryDir& dir)
{
    const QString in = dir.filePath("in.plist"), out = dir.filePath("out.plist");
    EXPECT_TRUE(writeFile(in, xml));
    // Several tests convert twice in one directory. Without this, a tool that failed to write
    // would leave the earlier result to be read as its own.
    QFile::remove(out);
    int exitCode = -1;
    if (tool == "plistutil") {
        exitCode = runTool(QStandardPaths::findExecutable("plistutil"), {"-i", in, "-o", out, "-f", "bin"});
    } else {
        // plistlib would write a dictionary whose single key is CF$UID as an ordinary dictionary,
        // so the script first turns each of them, however deep, into a UID.
        runToolForOutput("/usr/bin/python3",
                         {"-c",
                          "import plistlib, sys\n"
                          "def uids(v):\n"
                          "    if isinstance(v, dict):\n"
                          "        if list(v) == ['CF$UID']: return plistlib.UID(v['CF$UID'])\n"
                          "        return {k: uids(x) for k, x in v.items()}\n"
                          "    return [uids(x) for x in v] if isinstance(v, list) else v\n"
                          "v = uids(plistlib.load(open(sys.argv[1], 'rb')))\n"
                          "open(sys.argv[2], 'wb').write(plistlib.dumps(v, fmt=plistlib.FMT_BINARY))\n",
                          in, out},
                         &exitCode);
    }
    EXPECT_EQ(exitCode, 0) << tool.toStdString();
    QFile file(out);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

} // namespace

// The XML of sample() is both the input of the tools and the text the value must give when written
// again. The truncations tried are the lengths 0, 5, 10 and so on below the full size.
TEST(BinaryPropertyList, ReadsWhatOtherWritersWriteAsTheXmlOriginal)
{
    QTemporaryDir dir;
    const QByteArray xml = PropertyList::write(sample());
    ASSERT_FALSE(xml.isEmpty());
    for (const QString tool : {"plistutil", "plistlib"}) {
        const QByteArray binary = converted(tool, xml, dir);
        ASSERT_TRUE(binary.startsWith("bplist00")) << tool.toStdString();
        const Readings r = readAllWays(binary);
        EXPECT_TRUE(r.whole.read) << tool.toStdString() << " " << r.whole.detail.toStdString();
        EXPECT_TRUE(sameTree(r.whole.value, sample())) << tool.toStdString();
        EXPECT_TRUE(r.tree.read && sameTree(r.tree.value, sample())) << tool.toStdString();
        EXPECT_TRUE(r.pieces.read && sameTree(r.pieces.value, sample())) << tool.toStdString();
        // Written back, it is the XML original to the byte.
        EXPECT_EQ(PropertyList::write(r.whole.value), xml) << tool.toStdString();

        // Every truncation is refused as corrupt.
        for (qsizetype cut = 0; cut < binary.size(); cut += 5)
            EXPECT_EQ(readAllWays(binary.left(cut)).whole.code, 3840) << tool.toStdString() << " " << cut;
    }
}

// The archiver's references are UIDs of their own in the binary form.
TEST(BinaryPropertyList, KeyedArchivesReadFromBytesAndFiles)
{
    QTemporaryDir dir;
    const QVariantMap value{{"name", "Song"},
                            {"edits", QVariantList{QVariantMap{{"location", 1.5}}, QVariantMap{{"location", 2.5}}}},
                            {"when", utc(2024, 5, 1, 12, 0, 0)},
                            {"samples", QByteArray("\1\2\3")}};
    // plistlib's references are UIDs of their own, plistutil's the XML's dictionaries.
    for (const QString tool : {"plistlib", "plistutil"}) {
        const QByteArray binary = converted(tool, KeyedArchive::archive(value), dir);
        ASSERT_TRUE(binary.startsWith("bplist00"));
        // Counts the key's spelling in the bytes. With real UIDs it does not occur; plistutil
        // keeps the dictionaries but stores their common key as a single shared string.
        EXPECT_EQ(binary.count("CF$UID"), tool == "plistutil" ? 1 : 0);
        PlatformError error;
        EXPECT_TRUE(sameTree(KeyedArchive::unarchive(binary, &error), value))
            << tool.toStdString() << " " << error.userInfo.value("NSDebugDescription").toString().toStdString();
        const QString path = dir.filePath("archive.plist");
        ASSERT_TRUE(writeFile(path, binary));
        EXPECT_TRUE(sameTree(KeyedArchive::unarchiveFile(path), value)) << tool.toStdString();
        EXPECT_TRUE(sameTree(KeyedArchive::unarchiveRegularFile(path, &error, 1 << 20), value)) << tool.toStdString();
        // Read as a plain list, without the archive layer, the binary form must still match the
        // XML archive, so a UID has to come out as the CF$UID dictionary.
        EXPECT_TRUE(sameTree(PropertyList::readFile(path), PropertyList::read(KeyedArchive::archive(value)))) << tool.toStdString();
    }
}

TEST(BinaryPropertyList, RefusesCorruptAndHostileInput)
{
    const QList<Object> one{integer(1)};
    // The header's 8 bytes and the integer's 9 put the table at 17. It is one byte long, so the
    // trailer starts at 18 and the offset 19 tried below falls inside it.
    const quint64 tableOfOne = 8 + 9;
    // The objects take 3 + 299 * 9 bytes, which puts the table at 2702. One-byte offsets cannot
    // reach that, as one-byte references cannot name 300 objects.
    QList<Object> wide;  // 300 objects: a reference needs two bytes
    wide.append(array({1}));
    for (int i = 1; i < 300; ++i)
        wide.append(integer(i));
    // Forty arrays, each naming the next twice: 2^40 values once expanded.
    QList<Object> doubling;
    // Only 41 levels deep and 41 objects long, so the refusal has to come from counting what the
    // list expands to and not from its depth or size.
    for (int i = 0; i < 40; ++i)
        doubling.append(array({quint64(i + 1), quint64(i + 1)}));
    doubling.append(ascii("leaf"));
    // Five hundred levels named straight from the top (fine), then again
    // through twenty arrays (too deep).
    QList<Object> sharedDeep{array({1, 501})};
    for (const Object& o : chain(500, array({}))) {
        sharedDeep.append(o);
        // The top array takes place 0, so the chain's objects move up by one and their references
        // with them.
        for (quint64& r : sharedDeep.last().references)
            ++r;
    }
    for (int i = 0; i < 20; ++i)
        sharedDeep.append(array({i + 1 < 20 ? quint64(sharedDeep.size() + 1) : 1}));

    struct Case {
        const char* what;
        QByteArray data;
        const char* reason;  // a piece of the error's detail
    };
    // A few of the bytes traced: AF 51 01 gives a string where the count should be an integer; the
    // integer past 64 bits has 1 in its upper half, which is 2^64; the date past 9999 is the
    // double 2^49 in seconds, millions of years on. A UID is too deep one object earlier than a
    // scalar, because it reads as a dictionary with an integer inside it.
    const Case cases[] = {
        {"header only", "bplist00", "Too short"},
        {"short", "bplist00\xd1\x01\x02", "Too short"},
        {"other version", bplist(one, [](Layout& l) { l.magic = "bplist15"; }), "\"15\" is not supported"},
        {"offset size 16", bplist(one, [](Layout& l) { l.offsetSize = 16; }), "Offsets of 16 bytes"},
        {"reference size 9", bplist(one, [](Layout& l) { l.referenceSize = 9; }), "references of 9 bytes"},
        {"no objects", bplist(one, [](Layout& l) { l.count = 0; }), "does not hold 0 objects"},
        {"more objects than the table", bplist(one, [](Layout& l) { l.count = 2; }), "does not hold 2 objects"},
        {"object count overflowing", bplist(one, [](Layout& l) { l.count = quint64(1) << 62; }), "does not hold"},
        {"top past the objects", bplist(one, [](Layout& l) { l.top = 1; }), "top object 1"},
        {"table in the header", bplist(one, [](Layout& l) { l.tableOffset = 4; }), "offset table lies outside"},
        {"table in the trailer", bplist(one, [&](Layout& l) { l.tableOffset = tableOfOne + 2; }), "offset table lies outside"},
        {"table past the end", bplist(one, [](Layout& l) { l.tableOffset = ~quint64(0); }), "offset table lies outside"},
        {"references too narrow", bplist(wide, [](Layout& l) { l.referenceSize = 1; }), "cannot name 300 objects"},
        {"offsets too narrow", bplist(wide, [](Layout& l) { l.offsetSize = 1; }), "cannot reach the offset table"},
        {"offset in the header", bplist(one, [](Layout& l) { l.offsets = QList<quint64>{3}; }), "outside the object table"},
        {"offset in the table", bplist(one, [&](Layout& l) { l.offsets = QList<quint64>{tableOfOne}; }), "outside the object table"},
        {"count past the table", bplist({raw(marker(0xA, quint64(1) << 62))}), "runs past"},
        {"count of all bits", bplist({hex("af 13 ff ff ff ff ff ff ff ff")}), "runs past"},
        {"count not an integer", bplist({hex("af 51 01")}), "malformed count"},
        {"count cut short", bplist({hex("af")}), "runs past"},
        {"data past the table", bplist({hex("45 78 79")}), "runs past"},
        {"reference out of range", bplist({array({1})}), "names object 1 of 1"},
        {"array holding itself", bplist({array({0})}), "contains itself"},
        {"arrays holding each other", bplist({array({1}), dict({2}, {0}), ascii("k")}), "contains itself"},
        {"too deep", bplist(chain(PropertyList::maximumDepth + 1, array({}))), "Nesting deeper"},
        {"too deep by a scalar", bplist(chain(PropertyList::maximumDepth + 1, integer(1))), "Nesting deeper"},
        {"too deep by a uid", bplist(chain(PropertyList::maximumDepth, hex("80 01"))), "Nesting deeper"},
        {"too deep where shared", bplist(sharedDeep), "Nesting deeper"},
        {"expanding without bound", bplist(doubling), "expands to more than"},
        {"key not a string", bplist({dict({1}, {1}), integer(1)}), "is not a string"},
        {"set", bplist({hex("c1 00 01"), integer(1)}), "is a set"},
        {"ordered set", bplist({hex("b0")}), "is a set"},
        {"null", bplist({hex("00")}), "no property-list type"},
        {"fill", bplist({hex("0f")}), "no property-list type"},
        {"unknown marker", bplist({hex("90")}), "unknown marker 0x90"},
        {"integer of 32 bytes", bplist({raw("\x15" + QByteArray(32, '\0'))}), "of 32 bytes"},
        {"integer past 64 bits", bplist({raw("\x14" + bigEndian(1, 8) + bigEndian(0, 8))}), "does not fit 64 bits"},
        {"real of 2 bytes", bplist({hex("21 00 00")}), "Real object 0 of 2 bytes"},
        {"date not a double", bplist({hex("32 00 00 00 00")}), "not an 8-byte real"},
        {"date not a number", bplist({hex("33 7f f8 00 00 00 00 00 00")}), "outside the years"},
        {"date past 9999", bplist({hex("33 43 00 00 00 00 00 00 00")}), "outside the years"},
        {"ascii not ascii", bplist({hex("52 c3 a9")}), "is not ASCII"},
        {"ascii control character", bplist({hex("51 01")}), "U+0001"},
        {"utf-16 unpaired surrogate", bplist({hex("61 d8 00")}), "unpaired surrogate"},
        {"utf-16 noncharacter", bplist({hex("61 ff fe")}), "U+fffe"},
        {"utf-16 odd bytes past the table", bplist({hex("62 00 41 00")}), "runs past"},
        {"uid past 63 bits", bplist({raw("\x87" + QByteArray(8, '\xFF'))}), "does not fit 63 bits"},
    };
    // The time covers the whole table of cases, so expanding the doubling list before refusing it
    // could not pass.
    QElapsedTimer timer;
    timer.start();
    for (const Case& c : cases) {
        const Readings r = readAllWays(c.data);
        EXPECT_FALSE(r.whole.read) << c.what;
        // A refusal must not hand back the part that was read before the fault.
        EXPECT_FALSE(r.whole.value.isValid()) << c.what;
        EXPECT_EQ(r.whole.code, 3840) << c.what;
        EXPECT_TRUE(r.whole.detail.contains(QLatin1String(c.reason))) << c.what << ": " << r.whole.detail.toStdString();
        // The tables refuse it with the same words, whole or in pieces.
        EXPECT_FALSE(r.tree.read) << c.what;
        EXPECT_EQ(r.tree.detail, r.whole.detail) << c.what;
        EXPECT_EQ(r.pieces.detail, r.whole.detail) << c.what;
        PlatformError error;
        EXPECT_FALSE(KeyedArchive::unarchive(c.data, &error).isValid()) << c.what;
        // The archive reader reports the same fault under a code of its own, not the 3840 of the
        // list reader.
        EXPECT_EQ(error.code, 4864) << c.what;
    }
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST(BinaryPropertyList, LimitsLeaveWhatTheXmlReaderTakes)
{
    // Nesting up to the limit, and an object shared at two depths.
    const Readings deep = readAllWays(bplist(chain(PropertyList::maximumDepth, array({}))));
    // Exactly at the limit, where the cases above are one level over it; together they pin the
    // boundary from both sides.
    EXPECT_TRUE(deep.whole.read && deep.tree.read && deep.pieces.read) << deep.whole.detail.toStdString();
    QList<Object> shared = chain(PropertyList::maximumDepth - 1, integer(7));
    // The integer at the end of the chain is now also named by the top array, so it is reached at
    // the second level and at the last. Being met again is no cycle and must not be refused as
    // one.
    shared[0].references.append(quint64(shared.size() - 1));
    // The count is part of the head and does not follow the references, so it has to go from 1 to
    // 2 by hand or the added reference would not belong to the array.
    shared[0].head = marker(0xA, 2);
    EXPECT_TRUE(readAllWays(bplist(shared)).whole.read);

    // A key and a value named by every entry: the sharing a writer's
    // uniquing gives expands no further than the XML would spell it.
    QList<Object> objects{array({}), ascii("location"), integer(3)};
    QList<quint64> entries;
    for (int i = 0; i < 2000; ++i) {
        entries.append(quint64(objects.size()));
        objects.append(dict({1}, {2}));
    }
    objects[0] = array(entries);
    const Readings r = readAllWays(bplist(objects));
    ASSERT_TRUE(r.whole.read) << r.whole.detail.toStdString();
    EXPECT_EQ(r.whole.value.toList().size(), 2000);
    EXPECT_EQ(r.whole.value.toList().last(), QVariant(QVariantMap{{"location", qint64(3)}}));
    EXPECT_TRUE(sameTree(r.tree.value, r.whole.value) && sameTree(r.pieces.value, r.whole.value));

    // A UID is the dictionary it stands for in both readings; in the tables,
    // a reference node.
    const QByteArray uid = bplist({array({1, 2}), hex("80 05"), hex("83 80 00 00 00")});
    const QVariant expected = QVariantList{QVariantMap{{"CF$UID", qint64(5)}}, QVariantMap{{"CF$UID", qint64(1) << 31}}};
    EXPECT_TRUE(sameTree(PropertyList::read(uid), expected)) << PropertyList::write(PropertyList::read(uid)).toStdString();
    EXPECT_TRUE(sameTree(treereading::whole(uid).value, expected)) << PropertyList::write(treereading::whole(uid).value).toStdString();
}
