#include "platform/foundation/PropertyList.h"

#include "tests/platform/foundation/PropertyListTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

QVariant everyType()
{
    QByteArray bytes;
    for (int i = 0; i < 300; ++i)
        bytes.append(char(i * 7));
    return QVariantMap{
        {"bool", QVariantList{true, false}},
        {"integer", QVariantList{qint64(0), qint64(-1), std::numeric_limits<qint64>::min(),
                                 std::numeric_limits<qint64>::max(), std::numeric_limits<quint64>::max()}},
        {"real", QVariantList{0.1, -2.5, 1e300, 5e-324, 3.0, 1.0 / 3.0, -0.0, std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}},
        {"string", QVariantList{QString(), QStringLiteral("<a & b> \"q\" 'p'"), QStringLiteral("tab\tcr\rlf\ncrlf\r\n"),
                                QString::fromUtf8("\u00e9\u4e2d\U0001F600"), QStringLiteral("  padded  ")}},
        {"date", QVariantList{utc(2001, 1, 1, 0, 0, 0), utc(1969, 12, 31, 23, 59, 59), utc(9999, 12, 31, 23, 59, 59),
                              utc(2, 3, 4, 5, 6, 7)}},
        {"data", QVariantList{QByteArray(), QByteArray("x"), bytes}},
        {"nested", QVariantMap{{"", QVariantList{QVariantList{}, QVariantMap{}}},
                               {"k<&>", QVariantMap{{"deeper", QVariantList{QVariantMap{{"z", qint64(1)}}}}}}}},
    };
}

PlatformError readError(const QByteArray& xml)
{
    PlatformError error;
    const QVariant value = PropertyList::read(xml, &error);
    EXPECT_FALSE(value.isValid());
    return error;
}

QByteArray nested(const char* open, const char* close, int depth)
{
    QByteArray xml = "<plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i)
        xml += open;
    for (int i = 0; i < depth; ++i)
        xml += close;
    return xml + "</plist>";
}

} // namespace

TEST(PropertyList, EveryTypeRoundTripsByteStably)
{
    const QVariant tree = everyType();
    PlatformError error;
    const QByteArray first = PropertyList::write(tree, &error);
    ASSERT_FALSE(first.isEmpty()) << error.userInfo.value("NSDebugDescription").toString().toStdString();
    const QVariant back = PropertyList::read(first, &error);
    ASSERT_TRUE(error.isNull()) << error.userInfo.value("NSDebugDescription").toString().toStdString();
    EXPECT_TRUE(sameTree(tree, back));
    EXPECT_EQ(PropertyList::write(back), first);
    EXPECT_EQ(PropertyList::write(tree), first);

    // Dates come back in UTC; quint64 beyond qint64 keeps its unsigned type.
    EXPECT_EQ(back.toMap()["date"].toList()[0].toDateTime().timeSpec(), Qt::UTC);
    EXPECT_EQ(back.toMap()["integer"].toList()[4].typeId(), QMetaType::ULongLong);
}

TEST(PropertyList, WritesApplesLayout)
{
    QByteArray bytes;
    for (int i = 0; i < 60; ++i)
        bytes.append(char(i));
    const QVariantMap tree{
        {"a", QVariantList{}},
        {"b", QVariantMap{}},
        {"c", bytes},
        {"d", 1.5},
        {"e", QStringLiteral("x<&>")},
        {"f", true},
        {"g", -3},
        {"h", utc(2001, 1, 1, 0, 0, 0)},
        {"i", QStringList{"s"}},
        {"j", std::numeric_limits<double>::infinity()},
        {"k", QVariantMap{{"n", QByteArray("abc")}}},
        {"l", uint(7)},
    };
    const QByteArray expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                "<plist version=\"1.0\">\n"
                                "<dict>\n"
                                "\t<key>a</key>\n\t<array/>\n"
                                "\t<key>b</key>\n\t<dict/>\n"
                                "\t<key>c</key>\n\t<data>\n"
                                "\tAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEy\n"
                                "\tMzQ1Njc4OTo7\n"
                                "\t</data>\n"
                                "\t<key>d</key>\n\t<real>1.5</real>\n"
                                "\t<key>e</key>\n\t<string>x&lt;&amp;&gt;</string>\n"
                                "\t<key>f</key>\n\t<true/>\n"
                                "\t<key>g</key>\n\t<integer>-3</integer>\n"
                                "\t<key>h</key>\n\t<date>2001-01-01T00:00:00Z</date>\n"
                                "\t<key>i</key>\n\t<array>\n\t\t<string>s</string>\n\t</array>\n"
                                "\t<key>j</key>\n\t<real>+infinity</real>\n"
                                "\t<key>k</key>\n\t<dict>\n\t\t<key>n</key>\n\t\t<data>\n\t\tYWJj\n\t\t</data>\n\t</dict>\n"
                                "\t<key>l</key>\n\t<integer>7</integer>\n"
                                "</dict>\n"
                                "</plist>\n";
    EXPECT_EQ(PropertyList::write(tree), expected);
}

TEST(PropertyList, ReadsAHandMadeAppleFile)
{
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<!-- made by hand -->
<plist version="1.0">
<dict>
	<key>CFBundleName</key>
	<string>Sonavel &amp; Co &#x263A;</string>
	<key>Count</key>
	<integer> 42 </integer>
	<key>Big</key>
	<integer>18446744073709551615</integer>
	<key>Negative</key>
	<integer>-9223372036854775808</integer>
	<key>Gain</key>
	<real>-6.02</real>
	<key>Huge</key>
	<real>1e+20</real>
	<key>Inf</key>
	<real>-infinity</real>
	<key>Enabled</key>
	<false/>
	<key>Created</key>
	<date>2021-06-15T12:30:45Z</date>
	<key>Blob</key>
	<data>
	AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEy
	MzQ1Njc4OTo7
	</data>
	<key>Items</key>
	<array>
		<dict>
			<key>name</key>
			<string><![CDATA[a<b]]></string>
		</dict>
		<array/>
		<string></string>
	</array>
</dict>
</plist>
)";
    PlatformError error;
    const QVariantMap map = PropertyList::read(xml, &error).toMap();
    ASSERT_TRUE(error.isNull()) << error.userInfo.value("NSDebugDescription").toString().toStdString();
    QByteArray blob;
    for (int i = 0; i < 60; ++i)
        blob.append(char(i));
    const QVariantMap expected{
        {"CFBundleName", QString::fromUtf8("Sonavel & Co \u263A")},
        {"Count", qint64(42)},
        {"Big", std::numeric_limits<quint64>::max()},
        {"Negative", std::numeric_limits<qint64>::min()},
        {"Gain", -6.02},
        {"Huge", 1e20},
        {"Inf", -std::numeric_limits<double>::infinity()},
        {"Enabled", false},
        {"Created", utc(2021, 6, 15, 12, 30, 45)},
        {"Blob", blob},
        {"Items", QVariantList{QVariantMap{{"name", QStringLiteral("a<b")}}, QVariantList{}, QString()}},
    };
    EXPECT_TRUE(sameTree(map, expected)) << PropertyList::write(map).toStdString();
}

TEST(PropertyList, RefusesValuesWithoutAPropertyListType)
{
    QVariant deep = QVariantList{};
    for (int i = 0; i < PropertyList::maximumDepth; ++i)
        deep = QVariantList{deep};
    const QVariant cases[] = {
        QVariant(),
        QVariant::fromValue(nullptr),
        QUrl("file:///tmp"),
        QVariantList{1, QVariant()},
        QVariantMap{{"date", QDate(2020, 1, 1)}},
        QStringLiteral("control \x01 character"),
        QString(QChar(0xD800)),
        QVariantMap{{QStringLiteral("key\x02"), 1}},
        QDateTime(),
        deep,
    };
    for (const QVariant& value : cases) {
        PlatformError error;
        EXPECT_TRUE(PropertyList::write(value, &error).isEmpty()) << value.typeName();
        EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
        EXPECT_EQ(error.code, 3851) << value.typeName();
    }
}

TEST(PropertyList, RefusesCorruptAndHostileInput)
{
    const QByteArray header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    const QByteArray apple = "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";
    const QByteArray laughs = "<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaaaaaaaa\">"
                              "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                              "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                              "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                              "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
                              "<plist><string>&e;</string></plist>";
    const QByteArray cases[] = {
        "",
        "   ",
        "garbage",
        QByteArray("\0\xff\xfe\x01", 4),
        "bplist00\xd1\x01\x02",
        "{ a = b; }",
        header + "</plist>",
        header + "<string>x</string><string>y</string></plist>",
        header + "<string>x</string></plist><string/>",
        header + "<string>x</string></plist>trailing",
        header + "<unknown/></plist>",
        header + "<dict><key>a</key></dict></plist>",
        header + "<dict><string>a</string><string>b</string></dict></plist>",
        header + "<array>text<true/></array></plist>",
        header + "<true>yes</true></plist>",
        header + "<string><b/></string></plist>",
        header + "<integer>1.5</integer></plist>",
        header + "<integer></integer></plist>",
        header + "<integer>18446744073709551616</integer></plist>",
        header + "<integer>-9223372036854775809</integer></plist>",
        header + "<real>abc</real></plist>",
        header + "<real>1e999</real></plist>",
        header + "<date>2021-06-15 12:30:45</date></plist>",
        header + "<date>2021-02-30T00:00:00Z</date></plist>",
        header + "<data>!!!!</data></plist>",
        header + "<string>\x01</string></plist>",
        header + "<string>&#1;</string></plist>",
        // Decodes to an unpaired surrogate, which could never be written back.
        "<?xml version=\"1.0\" encoding=\"UTF-7\"?><plist><string>+2AA-</string></plist>",
        header + "<dict><key>a</key><string>unterminated",
        laughs,
        "<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><plist><string>&x;</string></plist>",
        apple + "<plist><string>&undeclared;</string></plist>",
        nested("<array>", "</array>", PropertyList::maximumDepth + 1),
        nested("<dict><key>k</key>", "</dict>", PropertyList::maximumDepth + 1),
        nested("<array>", "", 200000),
    };
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray& xml : cases) {
        const PlatformError error = readError(xml);
        EXPECT_EQ(error.domain, "NSCocoaErrorDomain") << xml.left(120).toStdString();
        EXPECT_EQ(error.code, 3840) << xml.left(120).toStdString();
    }
    EXPECT_LT(timer.elapsed(), 5000);

    // Nesting up to the limit is fine.
    EXPECT_TRUE(PropertyList::read(nested("<array>", "</array>", PropertyList::maximumDepth)).isValid());

    // Every truncation of a valid list is refused, none crashes.
    const QByteArray whole = PropertyList::write(everyType());
    const qsizetype end = whole.lastIndexOf("</plist>") + 8;
    for (qsizetype cut = 0; cut < end; cut += 7)
        EXPECT_EQ(readError(whole.left(cut)).code, 3840) << cut;
}

TEST(PropertyList, FilesAreWrittenAtomicallyAndReportErrno)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("list.plist");
    const QVariant tree = everyType();
    PlatformError error;
    ASSERT_TRUE(PropertyList::writeFile(tree, path, &error)) << error.localizedDescription().toStdString();
    EXPECT_TRUE(sameTree(PropertyList::readFile(path, &error), tree));
    EXPECT_TRUE(error.isNull());

    // A refused value leaves the file as it was.
    EXPECT_FALSE(PropertyList::writeFile(QVariantList{QVariant()}, path, &error));
    EXPECT_EQ(error.code, 3851);
    EXPECT_TRUE(sameTree(PropertyList::readFile(path), tree));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"list.plist"});

    error = {};
    EXPECT_FALSE(PropertyList::readFile(dir.filePath("missing.plist"), &error).isValid());
    EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(error.userInfo.value("NSFilePath").toString(), dir.filePath("missing.plist"));

    error = {};
    EXPECT_FALSE(PropertyList::writeFile(tree, dir.filePath("no/such/folder.plist"), &error));
    EXPECT_EQ(error.code, ENOENT);

    error = {};
    EXPECT_FALSE(PropertyList::readFile(dir.path(), &error).isValid());
    EXPECT_EQ(error.code, EISDIR);

    QFile corrupt(dir.filePath("corrupt.plist"));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("<plist><dict>");
    corrupt.close();
    EXPECT_FALSE(PropertyList::readFile(corrupt.fileName(), &error).isValid());
    EXPECT_EQ(error.code, 3840);
}
