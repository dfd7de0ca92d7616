#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"

#include "tests/platform/foundation/PropertyListTestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <sys/stat.h>

namespace {

QVariant uid(qint64 index)
{
    return QVariantMap{{"CF$UID", index}};
}

QVariantMap classEntry(const QString& name, const QStringList& supers = {"NSObject"})
{
    QVariantList classes{name};
    for (const QString& s : supers)
        classes.append(s);
    return {{"$classname", name}, {"$classes", classes}};
}

QByteArray archiveOf(const QVariantList& objects, const QVariant& root = uid(1))
{
    return PropertyList::write(QVariantMap{{"$archiver", "NSKeyedArchiver"},
                                           {"$version", qint64(100000)},
                                           {"$top", QVariantMap{{"root", root}}},
                                           {"$objects", objects}});
}

QVariantMap arrayObject(const QVariantList& items, qint64 classIndex)
{
    return {{"NS.objects", items}, {"$class", uid(classIndex)}};
}

QVariant nestedTree()
{
    return QVariantMap{
        {"name", QStringLiteral("Layer \u00e9")},
        {"gain", -6.5},
        {"muted", false},
        {"count", qint64(-12)},
        {"huge", std::numeric_limits<quint64>::max()},
        {"blob", QByteArray("\x00\x01\xff", 3)},
        {"created", QDateTime(QDate(2023, 4, 5), QTime(6, 7, 8, 901), QTimeZone::utc())},
        {"old", QDateTime(QDate(1950, 1, 1), QTime(0, 0), QTimeZone::utc())},
        {"empty", QVariantMap{}},
        {"edits", QVariantList{
                      QVariantMap{{"name", QStringLiteral("Layer \u00e9")}, {"ranges", QVariantList{qint64(1), 2.5}}},
                      QVariantList{},
                      QVariantList{QVariant(QVariantList{QStringLiteral("name")})},
                  }},
    };
}

} // namespace

TEST(KeyedArchive, NestedTreeRoundTrips)
{
    const QVariant tree = nestedTree();
    PlatformError error;
    const QByteArray bytes = KeyedArchive::archive(tree, &error);
    ASSERT_FALSE(bytes.isEmpty()) << error.userInfo.value("NSDebugDescription").toString().toStdString();
    const QVariant back = KeyedArchive::unarchive(bytes, &error);
    ASSERT_TRUE(error.isNull()) << error.userInfo.value("NSDebugDescription").toString().toStdString();
    EXPECT_TRUE(sameTree(tree, back));
    EXPECT_EQ(KeyedArchive::archive(back), bytes);

    // The archiver's nil root.
    EXPECT_FALSE(KeyedArchive::unarchive(KeyedArchive::archive(QVariant()), &error).isValid());
    EXPECT_TRUE(error.isNull());
}

TEST(KeyedArchive, KeepsTheKeyedArchiverStructure)
{
    const QVariantMap tree{{"a", QStringLiteral("x")},
                           {"b", QStringLiteral("x")},
                           {"c", QVariantList{qint64(7)}},
                           {"d", QDateTime(QDate(2001, 1, 2), QTime(0, 0), QTimeZone::utc())}};
    const QVariantMap top = PropertyList::read(KeyedArchive::archive(tree)).toMap();
    EXPECT_EQ(top["$archiver"], "NSKeyedArchiver");
    EXPECT_EQ(top["$version"], qint64(100000));
    EXPECT_EQ(top["$top"], QVariant(QVariantMap{{"root", uid(1)}}));

    // $null, dictionary, "a", "b", "x" (shared by both keys), "c"'s array,
    // 7, NSArray, "d"'s date, NSDate, NSDictionary.
    const QVariantList objects = top["$objects"].toList();
    const QVariantList expected{
        "$null",
        QVariantMap{{"NS.keys", QVariantList{uid(2), uid(3), uid(4), uid(5)}},
                    {"NS.objects", QVariantList{uid(6), uid(6), uid(7), uid(10)}},
                    {"$class", uid(12)}},
        "a", "b", "c", "d", "x",
        arrayObject({uid(8)}, 9),
        qint64(7),
        classEntry("NSArray"),
        QVariantMap{{"NS.time", 86400.0}, {"$class", uid(11)}},
        classEntry("NSDate"),
        classEntry("NSDictionary"),
    };
    EXPECT_TRUE(sameTree(objects, expected)) << PropertyList::write(objects).toStdString();
}

TEST(KeyedArchive, ReadsAnArchiveInApplesForm)
{
    // Mutable classes, as the archiver writes them for mutable collections.
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>$archiver</key>
	<string>NSKeyedArchiver</string>
	<key>$objects</key>
	<array>
		<string>$null</string>
		<dict>
			<key>$class</key>
			<dict><key>CF$UID</key><integer>12</integer></dict>
			<key>NS.keys</key>
			<array>
				<dict><key>CF$UID</key><integer>2</integer></dict>
				<dict><key>CF$UID</key><integer>3</integer></dict>
				<dict><key>CF$UID</key><integer>4</integer></dict>
				<dict><key>CF$UID</key><integer>5</integer></dict>
			</array>
			<key>NS.objects</key>
			<array>
				<dict><key>CF$UID</key><integer>6</integer></dict>
				<dict><key>CF$UID</key><integer>8</integer></dict>
				<dict><key>CF$UID</key><integer>10</integer></dict>
				<dict><key>CF$UID</key><integer>13</integer></dict>
			</array>
		</dict>
		<string>name</string>
		<string>when</string>
		<string>blob</string>
		<string>list</string>
		<dict>
			<key>$class</key>
			<dict><key>CF$UID</key><integer>7</integer></dict>
			<key>NS.string</key>
			<string>A</string>
		</dict>
		<dict>
			<key>$classes</key>
			<array><string>NSMutableString</string><string>NSString</string><string>NSObject</string></array>
			<key>$classname</key>
			<string>NSMutableString</string>
		</dict>
		<dict>
			<key>$class</key>
			<dict><key>CF$UID</key><integer>9</integer></dict>
			<key>NS.time</key>
			<real>86400.5</real>
		</dict>
		<dict>
			<key>$classes</key>
			<array><string>NSDate</string><string>NSObject</string></array>
			<key>$classname</key>
			<string>NSDate</string>
		</dict>
		<dict>
			<key>$class</key>
			<dict><key>CF$UID</key><integer>11</integer></dict>
			<key>NS.data</key>
			<data>AQI=</data>
		</dict>
		<dict>
			<key>$classes</key>
			<array><string>NSMutableData</string><string>NSData</string><string>NSObject</string></array>
			<key>$classname</key>
			<string>NSMutableData</string>
		</dict>
		<dict>
			<key>$classes</key>
			<array><string>NSMutableDictionary</string><string>NSDictionary</string><string>NSObject</string></array>
			<key>$classname</key>
			<string>NSMutableDictionary</string>
		</dict>
		<dict>
			<key>$class</key>
			<dict><key>CF$UID</key><integer>17</integer></dict>
			<key>NS.objects</key>
			<array>
				<dict><key>CF$UID</key><integer>14</integer></dict>
				<dict><key>CF$UID</key><integer>15</integer></dict>
				<dict><key>CF$UID</key><integer>16</integer></dict>
				<dict><key>CF$UID</key><integer>2</integer></dict>
			</array>
		</dict>
		<integer>1</integer>
		<real>2.5</real>
		<true/>
		<dict>
			<key>$classes</key>
			<array><string>NSMutableArray</string><string>NSArray</string><string>NSObject</string></array>
			<key>$classname</key>
			<string>NSMutableArray</string>
		</dict>
	</array>
	<key>$top</key>
	<dict>
		<key>root</key>
		<dict><key>CF$UID</key><integer>1</integer></dict>
	</dict>
	<key>$version</key>
	<integer>100000</integer>
</dict>
</plist>
)";
    PlatformError error;
    const QVariant value = KeyedArchive::unarchive(xml, &error);
    ASSERT_TRUE(error.isNull()) << error.userInfo.value("NSDebugDescription").toString().toStdString();
    const QVariantMap expected{
        {"name", QStringLiteral("A")},
        {"when", QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 500), QTimeZone::utc())},
        {"blob", QByteArray("\x01\x02")},
        {"list", QVariantList{qint64(1), 2.5, true, QStringLiteral("name")}},
    };
    EXPECT_TRUE(sameTree(value, expected)) << PropertyList::write(value).toStdString();
}

TEST(KeyedArchive, RefusesForeignClassesAndMalformedArchives)
{
    const QVariantMap dictClass = classEntry("NSDictionary");
    struct Case {
        const char* what;
        QByteArray data;
    };
    const Case cases[] = {
        {"NSURL", archiveOf({"$null", QVariantMap{{"NS.relative", uid(3)}, {"$class", uid(2)}}, classEntry("NSURL"),
                             "file:///etc/passwd"})},
        {"evil subclass of a dictionary",
         archiveOf({"$null", QVariantMap{{"NS.keys", QVariantList{}}, {"NS.objects", QVariantList{}}, {"$class", uid(2)}},
                    classEntry("MyEvilClass", {"NSDictionary", "NSObject"})})},
        {"foreign class in the chain",
         archiveOf({"$null", arrayObject({}, 2), classEntry("NSArray", {"MyEvilClass", "NSObject"})})},
        {"root out of range", archiveOf({"$null", "x"}, uid(2))},
        {"root far out of range", archiveOf({"$null", "x"}, uid(std::numeric_limits<qint64>::max()))},
        {"negative reference", archiveOf({"$null", "x"}, uid(-1))},
        {"element out of range", archiveOf({"$null", arrayObject({uid(99)}, 2), classEntry("NSArray")})},
        {"reference as string", archiveOf({"$null", "x"}, QVariantMap{{"CF$UID", "1"}})},
        {"reference with extra key", archiveOf({"$null", "x"}, QVariantMap{{"CF$UID", 1}, {"more", 2}})},
        {"bare integer as reference", archiveOf({"$null", arrayObject({qint64(1)}, 2), classEntry("NSArray")})},
        {"array contains itself", archiveOf({"$null", arrayObject({uid(1)}, 2), classEntry("NSArray")})},
        {"indirect cycle",
         archiveOf({"$null", QVariantMap{{"NS.keys", QVariantList{uid(3)}}, {"NS.objects", QVariantList{uid(4)}}, {"$class", uid(2)}},
                    dictClass, "k", arrayObject({uid(1)}, 5), classEntry("NSArray")})},
        {"class is $null", archiveOf({"$null", arrayObject({}, 0)})},
        {"class is an object", archiveOf({"$null", arrayObject({}, 1)})},
        {"class entry as value", archiveOf({"$null", classEntry("NSArray")})},
        {"class entry without name", archiveOf({"$null", arrayObject({}, 2), QVariantMap{{"$classes", QStringList{"NSArray"}}}})},
        {"class entry without chain", archiveOf({"$null", arrayObject({}, 2), QVariantMap{{"$classname", "NSArray"}}})},
        {"keys and objects differ",
         archiveOf({"$null", QVariantMap{{"NS.keys", QVariantList{uid(3)}}, {"NS.objects", QVariantList{}}, {"$class", uid(2)}},
                    dictClass, "k"})},
        {"key not a string",
         archiveOf({"$null", QVariantMap{{"NS.keys", QVariantList{uid(3)}}, {"NS.objects", QVariantList{uid(3)}}, {"$class", uid(2)}},
                    dictClass, qint64(5)})},
        {"nil in an array", archiveOf({"$null", arrayObject({uid(0)}, 2), classEntry("NSArray")})},
        {"missing NS.objects", archiveOf({"$null", QVariantMap{{"$class", uid(2)}}, classEntry("NSArray")})},
        {"date without time", archiveOf({"$null", QVariantMap{{"$class", uid(2)}}, classEntry("NSDate")})},
        {"date not finite",
         archiveOf({"$null", QVariantMap{{"NS.time", std::numeric_limits<double>::infinity()}, {"$class", uid(2)}},
                    classEntry("NSDate")})},
        {"date too far", archiveOf({"$null", QVariantMap{{"NS.time", 1e300}, {"$class", uid(2)}}, classEntry("NSDate")})},
        {"inline array", archiveOf({"$null", QVariantList{"a"}})},
        {"first object not $null", archiveOf({"null", "x"})},
        {"no objects", archiveOf({})},
        {"missing $top", PropertyList::write(QVariantMap{{"$archiver", "NSKeyedArchiver"}, {"$version", qint64(100000)},
                                                         {"$objects", QVariantList{"$null"}}})},
        {"other archiver", PropertyList::write(QVariantMap{{"$archiver", "Other"}, {"$version", qint64(100000)},
                                                           {"$top", QVariantMap{{"root", uid(0)}}},
                                                           {"$objects", QVariantList{"$null"}}})},
        {"other version", PropertyList::write(QVariantMap{{"$archiver", "NSKeyedArchiver"}, {"$version", qint64(5)},
                                                          {"$top", QVariantMap{{"root", uid(0)}}},
                                                          {"$objects", QVariantList{"$null"}}})},
        {"plain property list", PropertyList::write(QVariantList{1, 2})},
        {"not a property list", "garbage"},
        {"binary archive", "bplist00\xd4\x01\x02\x03"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.data.isEmpty()) << c.what;
        PlatformError error;
        EXPECT_FALSE(KeyedArchive::unarchive(c.data, &error).isValid()) << c.what;
        EXPECT_EQ(error.domain, "NSCocoaErrorDomain") << c.what;
        EXPECT_EQ(error.code, 4864) << c.what;
    }
}

TEST(KeyedArchive, BoundsDeepAndSharedStructures)
{
    // A chain deeper than the nesting limit is refused, not followed.
    QVariantList chain{"$null"};
    const int length = 5000;
    for (int i = 1; i <= length; ++i)
        chain.append(arrayObject(i < length ? QVariantList{uid(i + 1)} : QVariantList{}, length + 1));
    chain.append(classEntry("NSArray"));
    PlatformError error;
    EXPECT_FALSE(KeyedArchive::unarchive(archiveOf(chain), &error).isValid());
    EXPECT_EQ(error.code, 4864);

    // Every level names the next one twice. Decoding each object once keeps
    // reading linear, but the value would double per level when written back
    // (2^22 objects for a 7 KB file): a few levels are fine, many are refused
    // before anything is built.
    auto doubling = [](int levels) {
        QVariantList shared{"$null"};
        for (int i = 1; i <= levels; ++i)
            shared.append(arrayObject(i < levels ? QVariantList{uid(i + 1), uid(i + 1)} : QVariantList{}, levels + 1));
        shared.append(classEntry("NSArray"));
        return archiveOf(shared);
    };
    for (int levels : {22, 60}) {
        SCOPED_TRACE(levels);
        QElapsedTimer timer;
        timer.start();
        error = {};
        EXPECT_FALSE(KeyedArchive::unarchive(doubling(levels), &error).isValid());
        EXPECT_LT(timer.elapsed(), 5000);
        EXPECT_EQ(error.code, 4864);
        EXPECT_TRUE(error.userInfo.value("NSDebugDescription").toString().contains("expands to more than"));
    }
    error = {};
    const QVariant value = KeyedArchive::unarchive(doubling(12), &error);
    ASSERT_EQ(value.toList().size(), 2) << error.userInfo.value("NSDebugDescription").toString().toStdString();
    const QByteArray written = KeyedArchive::archive(value, &error);
    EXPECT_TRUE(sameTree(KeyedArchive::unarchive(written, &error), value));
    EXPECT_TRUE(error.isNull());

    // One long string named many times expands the same way.
    const QString megabyte(1 << 20, QChar(u'x'));
    error = {};
    EXPECT_FALSE(KeyedArchive::unarchive(archiveOf({"$null", arrayObject(QVariantList(100, uid(2)), 3), megabyte,
                                                    classEntry("NSArray")}),
                                         &error).isValid());
    EXPECT_EQ(error.code, 4864);
    // Each use the archive spells out counts on its own: our own archives,
    // which share equal strings, always read back.
    const QVariantList uses(70000, QStringLiteral("Verse"));
    error = {};
    EXPECT_EQ(KeyedArchive::unarchive(KeyedArchive::archive(uses), &error), uses);
    EXPECT_TRUE(error.isNull());
}

TEST(KeyedArchive, SharedObjectReachedThroughEverySpellingOfAReference)
{
    // A string named twice: once the common way, once spelt otherwise (with
    // a comment, left to the general reading; with its key repeated, where
    // the last one counts).
    struct Spelling {
        const char* before;
        const char* after;
    };
    for (const Spelling& spelling : {Spelling{"", "<!-- -->"}, Spelling{"<integer>0</integer><key>CF$UID</key>", ""}}) {
        QByteArray text = archiveOf({"$null", arrayObject({uid(3), uid(3)}, 2), classEntry("NSArray"), "shared"});
        const QByteArray item = "<integer>3</integer>";
        const qsizetype at = text.lastIndexOf(item);
        ASSERT_GT(at, text.indexOf(item));
        text.insert(at + item.size(), spelling.after);
        text.insert(at, spelling.before);
        PlatformError error;
        EXPECT_EQ(KeyedArchive::unarchive(text, &error), QVariantList(2, QStringLiteral("shared"))) << text.toStdString();
        EXPECT_TRUE(error.isNull()) << error.userInfo.value("NSDebugDescription").toString().toStdString();
    }
}

TEST(KeyedArchive, RefusesValuesWithoutAPropertyListTypeAndUsesFiles)
{
    PlatformError error;
    EXPECT_TRUE(KeyedArchive::archive(QVariantMap{{"url", QUrl("file:///tmp")}}, &error).isEmpty());
    EXPECT_EQ(error.code, 3851);
    EXPECT_TRUE(KeyedArchive::archive(QVariantList{QVariant()}, &error).isEmpty());
    EXPECT_EQ(error.code, 3851);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("document.plist");
    error = {};
    ASSERT_TRUE(KeyedArchive::archiveFile(nestedTree(), path, &error)) << error.localizedDescription().toStdString();
    EXPECT_TRUE(sameTree(KeyedArchive::unarchiveFile(path, &error), nestedTree()));
    EXPECT_TRUE(error.isNull());

    // Read in pieces by the rule for package files.
    struct stat opened {};
    EXPECT_TRUE(sameTree(KeyedArchive::unarchiveRegularFile(path, &error, FileManager::maximumReadSize, true, &opened),
                         nestedTree()));
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(opened.st_size, QFileInfo(path).size());
    EXPECT_FALSE(KeyedArchive::unarchiveRegularFile(path, &error, opened.st_size - 1).isValid());
    EXPECT_EQ(error.code, EFBIG);
    ASSERT_TRUE(QFile::link(path, dir.filePath("link.plist")));
    EXPECT_FALSE(KeyedArchive::unarchiveRegularFile(dir.filePath("link.plist"), &error, FileManager::maximumReadSize, true).isValid());
    EXPECT_EQ(error.code, ELOOP);

    EXPECT_FALSE(KeyedArchive::unarchiveFile(dir.filePath("missing.plist"), &error).isValid());
    EXPECT_EQ(error.code, ENOENT);
    ASSERT_TRUE(PropertyList::writeFile(QVariantList{1}, path));
    EXPECT_FALSE(KeyedArchive::unarchiveFile(path, &error).isValid());
    EXPECT_EQ(error.code, 4864);
    EXPECT_FALSE(KeyedArchive::unarchiveRegularFile(path, &error).isValid());
    EXPECT_EQ(error.code, 4864);
}

// A reference read in one step where it has the usual spelling, through the
// general reader otherwise: every spelling XML allows means the same index,
// and one that is no reference stays refused.
TEST(KeyedArchive, ReadsEverySpellingOfAReference)
{
    const auto archive = [](const QByteArray& reference) {
        return "<plist version=\"1.0\"><dict><key>$archiver</key><string>NSKeyedArchiver</string>"
               "<key>$version</key><integer>100000</integer><key>$top</key><dict><key>root</key>"
               "<dict><key>CF$UID</key><integer>1</integer></dict></dict><key>$objects</key><array>"
               "<string>$null</string><dict><key>$class</key><dict><key>CF$UID</key><integer>3</integer></dict>"
               "<key>NS.objects</key><array>"
               + reference
               + "</array></dict><string>two</string><dict><key>$classname</key><string>NSArray</string>"
                 "<key>$classes</key><array><string>NSArray</string></array></dict></array></dict></plist>";
    };
    const QByteArray same[] = {
        "<dict><key>CF$UID</key><integer>2</integer></dict>",
        "<dict>\r\n\t<key>CF$UID</key>\n <integer>2</integer>\n</dict>",
        "<dict><key>CF$UID</key><integer> +2 </integer></dict>",
        "<dict><key>CF$UID</key><integer>0000000000000000000002</integer></dict>",
        "<dict><!-- x --><key>CF$UID</key><integer>2</integer></dict>",
        "<dict><key>CF$UID</key><integer>2<!-- x --></integer></dict>",
        "<dict ><key>CF&#36;UID</key><integer>2</integer></dict >",
        "<dict><key>CF$UID</key><integer>5</integer><key>CF$UID</key><integer>2</integer></dict>",
    };
    for (const QByteArray& reference : same) {
        PlatformError error;
        EXPECT_EQ(KeyedArchive::unarchive(archive(reference), &error), QVariant(QVariantList{"two"}))
            << reference.toStdString() << " " << error.userInfo.value("NSDebugDescription").toString().toStdString();
    }
    const QByteArray refused[] = {
        "<dict><key>CF$UID</key><integer>-2</integer></dict>",
        "<dict><key>CF$UID</key><integer>9223372036854775808</integer></dict>",
        "<dict><key>CF$UID</key><integer>2</integer><key>x</key><integer>2</integer></dict>",
        "<dict><key>CF$UID</key><string>2</string></dict>",
        "<dict><key>CF$UID</key><integer>2</integer></dict",
        "<dict><key>CF$UID</key><integer>2</integer>",
    };
    for (const QByteArray& reference : refused) {
        PlatformError error;
        EXPECT_FALSE(KeyedArchive::unarchive(archive(reference), &error).isValid()) << reference.toStdString();
        EXPECT_EQ(error.code, 4864) << reference.toStdString();
    }
}
