// The streaming archive writer against the tree-building one it replaced:
// the same bytes, the same errors, and archives that read back as the value.
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"

#include "tests/platform/foundation/PropertyListTestSupport.h"
#include "tests/platform/foundation/TreeKeyedArchiver.h"

#include <QFile>
#include <QPoint>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

namespace {

std::string describe(const PlatformError& error)
{
    return QStringLiteral("%1 %2").arg(error.code).arg(error.userInfo.value("NSDebugDescription").toString()).toStdString();
}

// Archives v every way and demands the same outcome; returns the bytes.
QByteArray expectSameArchive(const QVariant& v, const char* what)
{
    PlatformError expectedError;
    PlatformError error;
    const QByteArray expected = treearchiver::archive(v, &expectedError);
    const QByteArray bytes = KeyedArchive::archive(v, &error);
    EXPECT_EQ(bytes, expected) << what;
    EXPECT_EQ(error.isNull(), expectedError.isNull()) << what << ": " << describe(error);
    EXPECT_EQ(describe(error), describe(expectedError)) << what;

    // In pieces: the same text, and a refused value before any of it.
    QByteArray pieces;
    PlatformError piecesError;
    const bool ok = KeyedArchive::archiveTo(
        v, [&](const char* data, qsizetype size) { return pieces.append(data, size), true; }, &piecesError);
    EXPECT_EQ(ok, !bytes.isEmpty()) << what;
    EXPECT_EQ(pieces, bytes) << what;
    EXPECT_EQ(describe(piecesError), describe(expectedError)) << what;
    return bytes;
}

QVariant nested(int levels, const QVariant& innermost)
{
    QVariant v = innermost;
    for (int i = 0; i < levels; ++i)
        v = QVariantList{v};
    return v;
}

QDateTime utc(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, QTimeZone::utc());
}

struct Case {
    const char* what;
    QVariant value;
    // 0: archives and reads back as the value; -1: archives, but reads back
    // in other types (ints, floats, string lists, hashes); else the error.
    int error = 0;
};

std::vector<Case> cases()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const QString word = QStringLiteral("shared");
    QByteArray bytes;
    for (int i = 0; i < 1000; ++i)
        bytes.append(char(i * 7));
    return {
        {"nil root", QVariant()},
        {"empty dictionary", QVariantMap{}},
        {"empty array", QVariantList{}},
        {"empty string", QString()},
        {"empty data", QByteArray()},
        {"empty containers inside",
         QVariantMap{{"", QVariantList{}}, {"m", QVariantMap{}}, {"s", QString("")}, {"d", QByteArray()}}},
        {"shared strings",
         QVariantMap{{"shared", word},
                     {"list", QVariantList{word, word, QStringLiteral("list"), QStringLiteral("$null")}},
                     {"$null", QStringLiteral("NSDictionary")},
                     {"NSObject", QVariantMap{{"shared", QStringLiteral("NSArray")}, {"list", QStringLiteral("$class")}}}}},
        {"escapes and unicode",
         QVariantList{QStringLiteral("a&b<c>d\"e'f"), QStringLiteral("cr\r lf\n crlf\r\n tab\t"), QStringLiteral("]]>"),
                      QStringLiteral("\u00e9\u00df\u65e5\u672c\uFFFD\uE000"), QString::fromUcs4(U"\U0001F3B5 \U0010FFFF"),
                      QStringLiteral("  spaces  ")}},
        {"escaped keys", QVariantMap{{"<&>", 1}, {"\r", 2}, {"\u00e9", 3}}, -1},
        {"reals", QVariantList{0.0, -0.0, 0.1, -1.5, 1e300, 5e-324, 1.0 / 3, 1e21, 123456789.0, nan, inf, -inf}},
        {"integers",
         QVariantList{qint64(0), qint64(-1), std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(),
                      std::numeric_limits<quint64>::max(), quint64(std::numeric_limits<qint64>::max()) + 1}},
        {"other number types",
         QVariantList{int(-3), uint(4000000000u), QVariant::fromValue<short>(-7), QVariant::fromValue<uchar>(200),
                      QVariant::fromValue<signed char>(-100), quint64(5), float(0.1f), QVariant::fromValue(-9L),
                      QVariant::fromValue(9UL), true, false}, -1},
        {"dates",
         QVariantList{utc(978307200000), utc(978307200001), utc(-5000000000000), utc(0), utc(1700000000999),
                      QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc()),
                      QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc())}},
        {"date in another zone", QDateTime(QDate(2020, 6, 1), QTime(12, 0), QTimeZone(3600 * 5))},
        {"data of every line length",
         QVariantList{bytes.left(1), bytes.left(2), bytes.left(3), bytes.left(44), bytes.left(45), bytes.left(46),
                      bytes.left(90), bytes}},
        {"string list and hash",
         QVariantMap{{"list", QStringList{"b", "a", "b"}}, {"hash", QVariantHash{{"z", 1}, {"a", QStringList{}}, {"m", 2.5}}}},
         -1},
        {"deepest nesting", nested(511, qint64(1))},
        {"deepest dictionary", nested(511, QVariantMap{})},
        {"too deep", nested(512, qint64(1)), 3851},
        {"key too deep", nested(511, QVariantMap{{"k", 1}}), 3851},
        {"control character", QVariantList{QStringLiteral("ok"), QStringLiteral("bell\a")}, 3851},
        {"control character in a key", QVariantMap{{QStringLiteral("k\x01"), 1}}, 3851},
        {"unpaired surrogate", QString(QChar(0xD800)), 3851},
        {"noncharacter", QVariantMap{{"k", QString(QChar(0xFFFE))}}, 3851},
        {"the first of two bad strings", QVariantList{QStringLiteral("\x02"), QStringLiteral("\x01")}, 3851},
        {"wrong type", QVariantMap{{"url", QUrl("file:///tmp")}}, 3851},
        {"wrong type after a bad string", QVariantList{QStringLiteral("\x01"), QPoint(1, 2)}, 3851},
        {"invalid value inside", QVariantList{1, QVariant()}, 3851},
        {"invalid date", QDateTime(), 3851},
        {"date out of range", QDateTime(QDate(40000000, 1, 1), QTime(0, 0), QTimeZone::utc()), 3851},
    };
}

// Trees of every type, strings drawn often from a small pool so that
// sharing (also between keys and values) is common.
class Generator {
public:
    explicit Generator(unsigned seed) : random(seed) {}

    QVariant value(int depth)
    {
        const int kind = pick(depth > 6 ? 7 : 10);
        switch (kind) {
        case 0: return pick(2) == 1;
        case 1: return qint64(random()) >> pick(64);
        case 2: return pick(4) ? std::uniform_real_distribution<double>(-1e6, 1e6)(random)
                               : std::bit_cast<double>(quint64(random()));
        case 3: return QVariant(quint64(std::numeric_limits<qint64>::max()) + 1 + quint64(pick(1000)));
        case 4:
        case 5: return string();
        case 6: {
            if (pick(3) == 0)
                return utc((qint64(random()) % (qint64(1) << 48)) - (qint64(1) << 47));
            QByteArray data(pick(200), Qt::Uninitialized);
            for (char& c : data)
                c = char(random());
            return data;
        }
        case 7:
        case 8: {
            QVariantList list;
            for (int n = pick(8); n > 0; --n)
                list.append(value(depth + 1));
            return list;
        }
        default: {
            QVariantMap map;
            for (int n = pick(8); n > 0; --n)
                map.insert(string(), value(depth + 1));
            return map;
        }
        }
    }

private:
    std::mt19937_64 random;

    int pick(int n) { return int(random() % unsigned(n)); }
    QString string()
    {
        static const QStringList pool{"name", "location", "length", "A.1", "", "$null", "NSArray", "\u00e9t\u00e9",
                                      "a<b>&c", "line\r\nbreak"};
        if (pick(3))
            return pool[pick(int(pool.size()))];
        QString s;
        for (int n = pick(12); n > 0; --n) {
            const char32_t c = std::array<char32_t, 8>{U'x', U' ', U'&', U'\t', U'\u00fc', U'\u4e2d', U'\U0001F600',
                                                        char32_t(0x20 + pick(0x5f))}[size_t(pick(8))];
            s += QString::fromUcs4(&c, 1);
        }
        return s;
    }
};

} // namespace

TEST(KeyedArchiveWriter, ARefusedValueIsNamedByItsKeyPath)
{
    // A dictionary small and large (its keys walked apart), an array small
    // and large enough to be encoded on several threads.
    QVariantList many;
    for (int i = 0; i < 5000; ++i)
        many.append(QVariantMap{{"n", i}});
    many[4321] = QVariantMap{{"n", QUrl("file:///tmp/a.wav")}};
    QVariantMap wide;
    for (int i = 0; i < 100; ++i)
        wide.insert(QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0')), i);
    wide.insert("k050", QVariantList{1, QPoint(1, 2)});
    const struct {
        QVariant value;
        QStringList path;
    } cases[] = {
        {QVariantList{QVariantMap{{"name", "x"}, {"details", QVariantMap{{"URL", QUrl("file:///a")}}}}},
         {"0", "details", "URL"}},
        {QVariantMap{{"assets", many}}, {"assets", "4321", "n"}},
        {wide, {"k050", "1"}},
        {QUrl("file:///a"), {}},
    };
    for (const auto& c : cases) {
        PlatformError archived, listed;
        KeyedArchive::archive(c.value, &archived);
        PropertyList::write(c.value, &listed);
        EXPECT_EQ(archived.code, 3851);
        EXPECT_EQ(listed.code, 3851);
        EXPECT_EQ(archived.userInfo.value(PlatformErrorKeyPathKey).toStringList(), c.path);
        EXPECT_EQ(listed.userInfo.value(PlatformErrorKeyPathKey).toStringList(), c.path);
        EXPECT_TRUE(archived.debugDescription().contains("QUrl") || archived.debugDescription().contains("QPoint"))
            << qPrintable(archived.debugDescription());
        if (!c.path.isEmpty()) {
            EXPECT_TRUE(archived.debugDescription().contains(c.path.join('/'))) << qPrintable(archived.debugDescription());
        }
    }
}

TEST(KeyedArchiveWriter, WritesWhatTheTreeWriterWrote)
{
    for (const Case& c : cases()) {
        const QByteArray bytes = expectSameArchive(c.value, c.what);
        PlatformError error;
        if (c.error > 0) {
            EXPECT_TRUE(bytes.isEmpty()) << c.what;
            KeyedArchive::archive(c.value, &error);
            EXPECT_EQ(error.code, c.error) << c.what;
            continue;
        }
        const QVariant back = KeyedArchive::unarchive(bytes, &error);
        ASSERT_TRUE(error.isNull()) << c.what << ": " << describe(error);
        if (c.error == 0) {
            EXPECT_TRUE(sameTree(back, c.value)) << c.what;
        }
        EXPECT_EQ(KeyedArchive::archive(back), bytes) << c.what;
    }
}

TEST(KeyedArchiveWriter, RandomTreesMatchTheTreeWriterAndReadBack)
{
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        Generator generator(seed);
        const QVariant value = generator.value(0);
        const QByteArray bytes = expectSameArchive(value, "random tree");
        PlatformError error;
        ASSERT_TRUE(sameTree(KeyedArchive::unarchive(bytes, &error), value)) << describe(error);

        // One value no property list can hold, somewhere in a copy, fails
        // both writers alike.
        QVariantList spoiled{value, QStringLiteral("bad \x1f string"), QVariantMap{{"url", QUrl("x:y")}}};
        if (seed % 2)
            spoiled.removeLast();
        expectSameArchive(spoiled, "spoiled tree");
    }
}

// Large arrays near the root are written from items numbered apart on
// several threads: the same text, and the first item's fault is the one reported.
TEST(KeyedArchiveWriter, WideArraysNearTheRootMatchTheTreeWriter)
{
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        Generator generator(seed);
        QVariantList wide;
        // Some wider than the writer's runs, so a run holds several items.
        const int n = seed % 10 == 0 ? 300 + int(seed) : 8 + int(seed % 30);
        for (int i = 0; i < n; ++i)
            wide.append(i % 7 == 3 ? QVariant(QStringLiteral("location")) : generator.value(2));
        wide.append(QVariantMap{{"when", utc(1700000000000)}, {"location", wide.first()}});
        const QVariantMap root{{"name", QStringLiteral("W")}, {"layers", wide}, {"ordinal", qint64(seed)}};
        expectSameArchive(root, "wide");
        expectSameArchive(QVariantList{QVariantMap{{"layers", wide}}, wide}, "wide at depth 2");

        QVariantList spoiled = wide;
        spoiled[qsizetype(seed) % n] = QVariantList{QStringLiteral("bad \x1f string")};
        spoiled[n - 1] = seed % 2 ? QVariant(QStringLiteral("also \x01 bad")) : QVariant(QVariantMap{{"url", QUrl("x:y")}});
        if (seed % 5 == 0)
            spoiled[1] = nested(509, qint64(1));
        expectSameArchive(QVariantMap{{"layers", spoiled}}, "spoiled wide");
    }
}

// An archive that takes unchanged items of its root's arrays from the last
// one writes exactly the text of a fresh archive, whatever changed: a value,
// a number's type, the sharing of strings between items, their count and
// order, the keys before them.
TEST(KeyedArchiveWriter, ReusedItemsWriteTheTextOfAFreshArchive)
{
    const auto layer = [](int n, const QString& asset, int edits) {
        QVariantList lane;
        for (int e = 0; e < edits; ++e)
            lane.append(QVariantMap{{"assetKey", QStringLiteral("A.%1").arg(e % 5)}, {"location", e * 2.0}, {"length", 1.5}});
        return QVariantMap{{"name", QStringLiteral("L%1").arg(n)}, {"level", 1.0f}, {"source", asset},
                           {"arrangement", QVariantMap{{"edits", lane}, {"when", utc(1700000000000 + n)}}}};
    };
    QVariantList layers;
    for (int n = 0; n < 12; ++n)
        layers.append(layer(n, QStringLiteral("S%1").arg(n % 4), 6));
    QVariantMap root{{"current", true}, {"layers", layers}, {"tags", QVariantList{QStringLiteral("x"), 1}},
                     {"records", QVariantList{QVariantMap{{"k", 1}}, QVariantMap{{"k", 2}}}}, {"name", QStringLiteral("W")}};
    const auto edit = [&](int l, const std::function<void(QVariantMap&)>& change) {
        QVariantList list = root.value("layers").toList();
        QVariantMap map = list[l].toMap();
        change(map);
        list[l] = map;
        root.insert("layers", list);
    };
    const auto setLocation = [](const QVariant& location) {
        return [location](QVariantMap& layer) {
            QVariantMap arrangement = layer.value("arrangement").toMap();
            QVariantList lane = arrangement.value("edits").toList();
            QVariantMap first = lane[1].toMap();
            first.insert("location", location);
            lane[1] = first;
            arrangement.insert("edits", lane);
            layer.insert("arrangement", arrangement);
        };
    };
    // How much of the text is taken from the last archive: none, renumbered
    // or as it was.
    enum Taken { None, Renumbered, Copied };
    struct Step {
        const char* what;
        std::function<void()> change;
        Taken taken;
    };
    const std::vector<Step> steps{
        {"first", [] {}, None},
        {"unchanged", [] {}, Copied},
        {"a value", [&] { edit(5, setLocation(7.0)); }, Copied},
        {"a double for an integer", [&] { edit(5, setLocation(qint64(7))); }, Copied},
        {"negative zero", [&] { edit(6, setLocation(-0.0)); }, Copied},
        {"zero", [&] { edit(6, setLocation(0.0)); }, Copied},
        {"a float for a double", [&] { edit(2, [](QVariantMap& l) { l.insert("level", 1.0); }); }, Copied},
        {"a string shared with later layers", [&] { edit(0, [](QVariantMap& l) { l.insert("source", QStringLiteral("S3")); }); }, Renumbered},
        {"another edit", [&] { edit(3, [](QVariantMap& l) {
             QVariantMap a = l.value("arrangement").toMap();
             QVariantList lane = a.value("edits").toList();
             lane.append(QVariantMap{{"assetKey", QStringLiteral("B")}, {"location", 99.0}});
             a.insert("edits", lane);
             l.insert("arrangement", a);
         }); }, Renumbered},
        {"a layer removed", [&] { QVariantList l = root.value("layers").toList(); l.removeAt(4); root.insert("layers", l); }, Renumbered},
        {"a layer inserted", [&] { QVariantList l = root.value("layers").toList(); l.insert(1, layer(40, "S9", 2)); root.insert("layers", l); }, Renumbered},
        {"a key before the layers", [&] { root.insert("colour", QStringLiteral("blue")); }, Renumbered},
        {"the last layer", [&] { edit(11, setLocation(3.5)); }, Copied},
        {"records", [&] { root.insert("records", QVariantList{QVariantMap{{"k", 3}}, QVariantMap{{"k", 2}}}); }, Copied},
        {"equal layers", [&] {
             QVariantList same;
             for (int n = 0; n < 12; ++n)
                 same.append(layer(0, "S", 6));
             root.insert("layers", same);
         }, None},
        {"the first of equal layers", [&] { edit(0, setLocation(1.5)); }, Copied},
    };
    KeyedArchive::Reuse reuse;
    QByteArray previous;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        QByteArray text;
        qint64 copied = 0;
        std::atomic<qint64> read{0};
        reuse.copy = [&](qint64 offset, qint64 size) {
            if (offset < 0 || offset + size > previous.size())
                return false;
            copied += size;
            return text.append(previous.constData() + offset, size), true;
        };
        reuse.read = [&](qint64 offset, qint64 size, char* into) {
            if (offset < 0 || offset + size > previous.size())
                return false;
            read += size;
            return std::memcpy(into, previous.constData() + offset, size_t(size)), true;
        };
        PlatformError error;
        ASSERT_TRUE(KeyedArchive::archiveTo(root, [&](const char* data, qsizetype size) { return text.append(data, size), true; },
                                            &error, &reuse));
        ASSERT_EQ(text, KeyedArchive::archive(root));
        ASSERT_TRUE(reuse.written);
        if (step.taken == Copied) {
            EXPECT_GT(copied, text.size() * 3 / 4);
        } else if (step.taken == Renumbered) {
            EXPECT_GT(copied + read, text.size() / 2);
        }
        EXPECT_EQ(KeyedArchive::unarchive(text), QVariant(root));
        previous = text;
        reuse.previous = reuse.written;
    }
}

TEST(KeyedArchiveWriter, StopsWhenTheSinkRefuses)
{
    QVariantList big;
    for (int i = 0; i < 20000; ++i)
        big.append(QVariantMap{{"index", i}, {"name", QStringLiteral("item %1").arg(i)}});
    int calls = 0;
    qsizetype total = 0;
    PlatformError error;
    EXPECT_FALSE(KeyedArchive::archiveTo(
        big, [&](const char*, qsizetype size) { return total += size, ++calls < 2; }, &error));
    EXPECT_EQ(calls, 2);
    EXPECT_LT(total, KeyedArchive::archive(big).size());
    EXPECT_TRUE(error.isNull());
}

// A large archive goes out in whole megabytes but for the last piece, the
// same text, through a buffer reused from one archive to the next; a string
// longer than a piece grows it for once.
TEST(KeyedArchiveWriter, LargeArchivesGoOutInWholeMegabytes)
{
    QVariantList big;
    for (int i = 0; i < 4000; ++i)
        big.append(QVariantMap{{"index", i}, {"name", QStringLiteral("item %1").arg(i)}, {"at", i * 0.25}});
    const QVariantList withLongString{big, QString(300000, u'&'), big};
    for (const QVariantList& value : {big, withLongString}) {
        QByteArray pieces;
        std::vector<qsizetype> sizes;
        ASSERT_TRUE(KeyedArchive::archiveTo(value, [&](const char* data, qsizetype size) {
            sizes.push_back(size);
            return pieces.append(data, size), true;
        }));
        EXPECT_EQ(pieces, KeyedArchive::archive(value));
        ASSERT_GT(sizes.size(), 2u);
        for (size_t i = 0; i + 1 < sizes.size(); ++i)
            EXPECT_EQ(sizes[i] % (1 << 20), 0) << i;
    }
}

TEST(KeyedArchiveWriter, LeavesTheErrorAloneOnSuccessAndWritesFiles)
{
    PlatformError error;
    EXPECT_FALSE(KeyedArchive::archive(QVariantMap{{"a", 1}}, &error).isEmpty());
    EXPECT_TRUE(error.isNull());
    // A failed write says why and leaves no file behind.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("bad.plist");
    EXPECT_FALSE(KeyedArchive::archiveFile(QVariantList{QStringLiteral("\x01")}, path, &error));
    EXPECT_EQ(error.code, 3851);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(KeyedArchive::archiveFile(QVariantList{1}, dir.filePath("missing/folder/x.plist"), &error));
    EXPECT_EQ(error.code, ENOENT);
}
