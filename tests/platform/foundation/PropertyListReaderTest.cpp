// The byte-level XML reader against the QXmlStreamReader one it replaced:
// edge inputs and damaged lists must be accepted or refused alike, and what
// is accepted must read as the same tree.

#include "platform/foundation/PropertyList.h"

#include "tests/platform/foundation/PropertyListTestSupport.h"
#include "tests/platform/foundation/PropertyListTreeSupport.h"
#include "tests/platform/foundation/XmlStreamPropertyListReader.h"

#include <QStringDecoder>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// Whether the bytes end in the middle of a UTF-8 sequence.
bool endsInsideACharacter(const QByteArray& xml)
{
    for (int back = 1; back <= 3 && back <= xml.size(); ++back) {
        const uchar c = uchar(xml[xml.size() - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back;
    }
    return false;
}

// The tables read in pieces through small windows are those read from the
// whole text, or the error is the same to its line.
void expectSameInPieces(const QByteArray& xml)
{
    const auto expected = treereading::whole(xml);
    for (const qint64 window : {16, 45}) {
        const auto actual = treereading::inPieces(xml, window);
        const std::string shown = xml.left(400).toPercentEncoding(" <>/=\"!?-[]").toStdString();
        ASSERT_EQ(expected.read, actual.read) << window << " " << shown << "\n" << actual.detail.toStdString();
        EXPECT_EQ(expected.code, actual.code) << shown;
        EXPECT_EQ(expected.detail, actual.detail) << shown;
        EXPECT_TRUE(sameTree(expected.value, actual.value)) << shown;
    }
}

// Both readers agree: the same verdict, and an equal tree when accepted.
void expectSameReading(const QByteArray& xml)
{
    expectSameInPieces(xml);
    PlatformError oldError, newError;
    const QVariant expected = xmlstream::read(xml, &oldError);
    const QVariant actual = PropertyList::read(xml, &newError);
    // The old reader let a cut-off character after the list pass, and
    // control characters inside a tag's attribute names.
    if (expected.isValid() && endsInsideACharacter(xml)) {
        EXPECT_FALSE(actual.isValid());
        return;
    }
    const bool hasControls
        = std::any_of(xml.begin(), xml.end(), [](char c) { return uchar(c) < 0x20 && c != '\t' && c != '\n' && c != '\r'; });
    if (expected.isValid() && !actual.isValid() && hasControls)
        return;
    const std::string shown = xml.left(400).toPercentEncoding(" <>/=\"!?-[]").toStdString();
    ASSERT_EQ(expected.isValid(), actual.isValid())
        << shown << "\nold: " << oldError.userInfo.value("NSDebugDescription").toString().toStdString()
        << "\nnew: " << newError.userInfo.value("NSDebugDescription").toString().toStdString();
    if (expected.isValid()) {
        EXPECT_TRUE(sameTree(expected, actual)) << shown;
    } else {
        EXPECT_EQ(newError.domain, "NSCocoaErrorDomain") << shown;
        EXPECT_EQ(newError.code, 3840) << shown;
    }
}

QString randomString(std::mt19937& random)
{
    static const char16_t pieces[] = u"ab <&>\"'\r\n\t]]>\u00e9\u4e2d\u00a0 ";
    QString s;
    const int length = int(random() % 12);
    for (int i = 0; i < length; ++i) {
        if (random() % 12 == 0)
            s += QString::fromUtf8("\U0001F600");
        else
            s += QChar(pieces[random() % (std::size(pieces) - 1)]);
    }
    return s;
}

QVariant randomTree(std::mt19937& random, int depth)
{
    switch (random() % (depth > 3 ? 7 : 9)) {
    case 0: return bool(random() % 2);
    case 1: return qint64(random()) - qint64(random()) * 65536;
    case 2: return std::ldexp(double(random()) - 2e9, int(random() % 80) - 40);
    case 3: return randomString(random);
    case 4: return QDateTime(QDate(1 + int(random() % 9999), 1 + int(random() % 12), 1 + int(random() % 28)),
                             QTime(int(random() % 24), int(random() % 60), int(random() % 60)), QTimeZone::utc());
    case 5: return randomString(random).toUtf8();
    case 6: return std::numeric_limits<quint64>::max() - random() % 1000;
    case 7: {
        QVariantList list;
        for (int i = int(random() % 4); i > 0; --i)
            list.append(randomTree(random, depth + 1));
        return list;
    }
    default: {
        QVariantMap map;
        for (int i = int(random() % 4); i > 0; --i)
            map.insert(randomString(random), randomTree(random, depth + 1));
        return map;
    }
    }
}

} // namespace

TEST(PropertyListReader, ReadsEdgeInputsAsBefore)
{
    const QByteArray cases[] = {
        // Prolog and epilog
        "<true/>", " <true/>\n", "\n<?xml version=\"1.0\"?><true/>", "<?xml version='1.0'?><true/>",
        "<?xml version=\"1.1\"?><true/>", "<?xml encoding=\"UTF-8\"?><true/>",
        "<?xml version=\"1.0\" standalone=\"maybe\"?><true/>", "<?xml version=\"1.0\" foo=\"yes\"?><true/>",
        "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><true/>", "<?XML version=\"1.0\"?><true/>",
        "<?xmlfoo bar?><true/>", "<?foo?><true/>", "<? foo?><true/>", "\xEF\xBB\xBF<true/>",
        "<true/>\n<!-- c -->\n<?pi?>\n", "<true/>&#32;", "<true/><![CDATA[]]>", "<true/><", "<true/></true>",
        "<true/><!DOCTYPE plist>", "<![CDATA[x]]><true/>",
        // Comments
        "<!-- a -- b --><true/>", "<!-- a ---><true/>", "<!----><true/>", "<!---><true/>", "<!-- \x01 --><true/>",
        // DOCTYPE
        "<!DOCTYPE plist SYSTEM \"a[b\"><true/>", "<!DOCTYPE plist PUBLIC \"x\"><true/>",
        "<!DOCTYPE plist PUBLIC \"x{\" \"y\"><true/>", "<!DOCTYPE plist><true/>",
        "<!DOCTYPE  plist  SYSTEM  'x'  ><true/>", "<!DOCTYPE plist SYSTEM \"x\"y><true/>", "<!DOCTYPE><true/>",
        "<!doctype plist><true/>", "<!DOCTYPE plist []><true/>", "<!DOCTYPE plist SYSTEM \"a>[b\"><true/>",
        "<!DOCTYPE )plist><true/>", "<!DOCTYPE @plist><true/>", "<!DOCTYPE \x01plist><true/>", "<!DOCTYPE plist:><true/>", "<!DOCTYPE a:b:c><true/>", "<!DOCTYPE p:list><true/>",
        "<!DOCTYPE plist SYSTEM \"a<b\"><true/>", "<!DOCTYPE plist SYSTEM \"a&b\"><true/>",
        QByteArray("<!DOCTYPE plist PUBLIC \"a\0\" \"b\"><true/>", 39),
        // Processing instructions
        "<?foo \x01?><true/>", "<?x:y?><true/>", "<?x\xEF\xBB\xBFml a?><true/>", "<?xm?x ?><true/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8=\"?><true/>", "<?xml version=\"1.0\" encoding=\"\"?><true/>",
        // UTF-8, split or malformed sequences, characters XML cannot carry
        "<string>\xC3\x28</string>", "<string>\xC3</string>", "<string>\xE4\xB8</string>",
        "<string>\xF0\x9F\x98</string>", "<string>\xED\xA0\x80</string>", "<string>\xC0\x80</string>",
        "<string>\xEF\xBF\xBE</string>", "<string>\xF4\x90\x80\x80</string>", "<string>\xE4\xB8\xAD\xF0\x9F\x98\x80</string>",
        QByteArray("<string>a\0b</string>", 19), "<str\xC3\xA9ng>a</str\xC3\xA9ng>",
        // References
        "<string>&#xFFFE;</string>", "<string>&#xD800;</string>", "<string>&#x110000;</string>",
        "<string>&#0;</string>", "<string>&#9;&#13;&#x10FFFF;</string>", "<string>&#x;</string>",
        "<string>&#;</string>", "<string>&#65</string>", "<string>&#X41;</string>", "<string>&#0000065;</string>",
        "<string>&#99999999999999999999;</string>", "<string>&amp</string>", "<string>&AMP;</string>",
        "<string>& </string>", "<string>&lt;&gt;&amp;&quot;&apos;</string>", "<string>&amp;", "<string>&",
        // Text
        "<string>\xEF\xBB\xBFup</string>", "<string>\xEF\xBB\xBF\xEF\xBB\xBF</string>",
        "<dict><key>\xEF\xBB\xBF</key><true/></dict>", "<integer>\xEF\xBB\xBF" "1</integer>",
        "<string>a]]>b</string>", "<string>a]]b]</string>", "<string>a\rb\r\nc\r</string>",
        "<string><![CDATA[a\r\nb]]]></string>", "<string><![CDATA[&amp;<x>]]></string>",
        "<string>a<!--c-->b<?p?>c</string>", "<string>a<b/></string>", "<string><![CDATA[x]]</string>",
        // Tags and attributes
        "<string attr=\"x\">a</string>", "<string attr=\"x\" attr=\"y\">a</string>",
        "<string attr=\"a<b\">a</string>", "<string attr=\"a&undef;b\">a</string>",
        "<string attr='a&amp;b'>a</string>", "<string attr=a>a</string>", "<string attr=\"a\"b=\"c\">a</string>",
        "<string foo:attr=\"a\">a</string>", "<string xml:lang=\"en\">a</string>", "<string xmlns:foo=\"\">a</string>",
        "<string>a</string >", "<string>a</ string>", "<string>a</strin>", "<STRING>a</STRING>", "<string/ >",
        "<string />", "<1string>a</1string>", "<string\x01>a</string>", "<string \xEF\xBF\xBF" "a=\"1\">x</string>",
        "<string a\xEF\xBF\xBF=\"1\">x</string>",
        // Structure
        "<plist><true/></plist>", "<plist></plist>", "<plist/>", "<plist><plist><true/></plist></plist>",
        "<array>&#32;<true/></array>", "<array><![CDATA[]]><true/></array>", "<array>\xC2\xA0<true/></array>",
        "<array><key>a</key></array>", "<dict><key>a</key><!--c--><true/></dict>",
        "<dict><key>a</key><true/><key>a</key><false/></dict>", "<dict><key>b</key><true/><key>a</key><false/></dict>",
        "<dict><key/><true/></dict>",
        // Values
        "<true>\xC2\xA0</true>", "<true>&#160;</true>", "<false><!--x--></false>", "<true>x</true>",
        "<integer>\xC2\xA0" "42</integer>", "<integer>&#32;42\n</integer>", "<integer>+42</integer>",
        "<integer>++42</integer>", "<integer>-0</integer>", "<integer>0x10</integer>", "<integer>007</integer>",
        "<integer>9223372036854775808</integer>", "<integer>-9223372036854775809</integer>",
        "<integer>99999999999999999999999999</integer>", "<integer>\xC3\xA9</integer>",
        "<real>1e309</real>", "<real>-1e309</real>", "<real>-0</real>", "<real>NaN</real>", "<real>nan(123)</real>",
        "<real>.5</real>", "<real>5.</real>", "<real>1e</real>", "<real>0x1p3</real>", "<real>INF</real>",
        "<real>-Infinity</real>", "<real>1e-400</real>", "<real>4.9e-324</real>", "<real>+-1</real>",
        "<date>2021-06-15T12:30:45Z</date>", "<date>0000-01-01T00:00:00Z</date>",
        "<date>2021-06-15T24:00:00Z</date>", "<date> 2021-06-15T12:30:45Z </date>",
        "<date>2021-06-15T12:30:45</date>", "<date>2021-06-15T12:30:45+01:00</date>",
        "<data>YWI</data>", "<data>Y W I =</data>", "<data>YWJj\n====</data>", "<data>=</data>", "<data>Y</data>",
        "<data>YWJ-</data>", "<data>\xC2\xA0YWJj</data>", "<data>&#89;WJj</data>", "<data/>",
        // Encodings other than UTF-8
        "<?xml version=\"1.0\" encoding=\"utf8\"?><true/>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><string>\xE9\xFF</string>",
        "<?xml version=\"1.0\" encoding=\"latin1\"?>\n<dict><key>\xE9</key><string>x\r\n</string></dict>",
        "<?xml version=\"1.0\" encoding=\"bogus\"?><true/>", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><true/>",
        QByteArray("\xFF\xFE<\0t\0r\0u\0e\0/\0>\0", 16), QByteArray("\xFE\xFF\0<\0t\0r\0u\0e\0/\0>", 16),
        QByteArray("<\0s\0t\0r\0i\0n\0g\0>\0\xE9\0</\0s\0t\0r\0i\0n\0g\0>\0", 36),
        QByteArray("<\0s\0t\0r\0i\0n\0g\0>\0\x00\xD8</\0s\0t\0r\0i\0n\0g\0>\0", 36),
        "<?xml version=\"1.0\" encoding=\"UTF-7\"?><plist><string>+2AA-</string></plist>",
        "<?xml version=\"1.0\" encoding=\"UTF-7\"?><plist><string>+2D3eAA-</string></plist>",
    };
    for (const QByteArray& xml : cases)
        expectSameReading(xml);
}

// Nesting up to the limit reads; a level more is refused, in arrays,
// dictionaries and mixed.
TEST(PropertyListReader, NestingAtTheLimit)
{
    for (const int depth : {PropertyList::maximumDepth, PropertyList::maximumDepth + 1}) {
        for (const auto& [open, close] : {std::pair{"<array>", "</array>"}, std::pair{"<dict><key>k</key>", "</dict>"},
                                          std::pair{"<array><dict><key></key>", "</dict></array>"}}) {
            QByteArray xml = "<plist>";
            for (int i = 0; i < depth; ++i)
                xml += open;
            xml += "<true/>";
            for (int i = 0; i < depth; ++i)
                xml += close;
            expectSameReading(xml + "</plist>");
        }
    }
}

// Random lists, written and then damaged: deleted, repeated and inserted
// pieces, including split characters and stray markup.
TEST(PropertyListReader, ReadsDamagedListsAsBefore)
{
    static const char* const pieces[] = {
        "<", ">", "/", "&", ";", "&#x41;", "&#13;", "&amp", "]]>", "]]", "<!--", "-->", "<![CDATA[", "\r", "\r\n",
        "\xC3", "\xA9", "\xF0\x9F", "\x98\x80", "\xEF\xBF\xBF", "" /* a NUL */, "<?pi ?>",
        "<key>k</key>", "<dict>", "</dict>", "<array>", "</array>", "<true/>", "<string>", "</string>", " ", "'",
        "\"", "=", "/>", " a=\"b\"", "<!DOCTYPE plist>", "<?xml version=\"1.0\"?>", "<plist>", "</plist>", "-",
        "e", "+", "0", ".", "Z", "=", "\t",
    };
    std::mt19937 random(20240611);
    int compared = 0;
    for (int round = 0; round < 1000; ++round) {
        const QVariant tree = randomTree(random, 0);
        const QByteArray whole = PropertyList::write(tree);
        ASSERT_FALSE(whole.isEmpty());
        expectSameReading(whole);
        ASSERT_TRUE(sameTree(PropertyList::read(whole), tree)) << whole.toStdString();
        for (int variant = 0; variant < 8; ++variant) {
            QByteArray xml = whole;
            for (int edits = 1 + int(random() % 3); edits > 0; --edits) {
                const qsizetype at = qsizetype(random() % (xml.size() + 1));
                switch (random() % 4) {
                case 0: xml.remove(at, qsizetype(random() % 6)); break;
                case 1: xml.insert(at, xml.mid(qsizetype(random() % (xml.size() + 1)), qsizetype(random() % 12))); break;
                case 2: xml.truncate(at); break;
                default: {
                    const char* piece = pieces[random() % std::size(pieces)];
                    xml.insert(at, *piece ? QByteArray(piece) : QByteArray(1, '\0'));
                }
                }
            }
            // Namespaces: prefixed names are refused even where declared.
            // Damaged encoding names may name one of ICU's decoders, whose
            // errors the old reader overlooked.
            if (xml.contains("xmlns") || (xml.contains("encoding") && !xml.contains("encoding=\"UTF-8\"")))
                continue;
            expectSameReading(xml);
            ++compared;
            if (HasFatalFailure())
                return;
        }
    }
    EXPECT_GT(compared, 7000);
}

// Strings the writer escapes or refuses, one character at a time.
TEST(PropertyList, WriterEscapesOrRefusesEachCharacter)
{
    const struct {
        QString text;
        const char* written; // nullptr: refused
    } cases[] = {
        {QStringLiteral("a&b<c>d\re\tf\ng\"h'"), "a&amp;b&lt;c&gt;d&#13;e\tf\ng\"h'"},
        {QString::fromUtf8("\u00e9\u07ff\u0800\ud7ff\ue000\ufffd\U00010000\U0010FFFF"),
         "\xC3\xA9\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {QString(QChar(0xFFFE)), nullptr},
        {QString(QChar(0xFFFF)), nullptr},
        {QStringLiteral("a") + QChar(0xD83D), nullptr},
        {QString(QChar(0xDE00)) + QStringLiteral("a"), nullptr},
        {QString(QChar(0x7F)), "\x7F"},
        {QString(QChar(0x1F)), nullptr},
        {QString(QChar(0)), nullptr},
    };
    for (const auto& c : cases) {
        PlatformError error;
        const QByteArray xml = PropertyList::write(c.text, &error);
        if (!c.written) {
            EXPECT_TRUE(xml.isEmpty()) << c.text.toStdString();
            EXPECT_EQ(error.code, 3851);
            continue;
        }
        EXPECT_TRUE(xml.contains(QByteArray("<string>") + c.written + "</string>")) << xml.toStdString();
        EXPECT_EQ(PropertyList::read(xml).toString(), c.text);
    }
}
