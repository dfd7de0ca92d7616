/*
 * Feeds short in-memory documents to QBLXMLParser and checks the variant it returns together with
 * the error it reports. Element lists set before the parse steer how a tag is stored: as a map, as
 * a list, or not at all. parse() turns the text into a QByteArray and passes the error slot
 * through, null where a test doesn't look at errors. A parser may read several documents in a row,
 * so leftovers of a failed read are checked too.
 */
#include "project/files/QBLXMLParser.h"

#include <gtest/gtest.h>

namespace {

QVariant parse(QBLXMLParser& parser, const char* text, QBLErrorRef* error = nullptr)
{
    return parser.objectForData(QByteArray(text), error);
}

}  // namespace

TEST(XMLParser, DictionaryElementsNestAndUnlistedRootStoresNothing)
{
    QBLXMLParser parser;
    parser.setDictionaryElements({"A"});
    parser.setMakeKeysLowercase(true);
    // R is in no list, so its tag adds no level and A lands at the top of the result. The line
    // breaks around A leave no entry.
    const QVariant root = parse(parser, "<R>\n <A><B>x</B></A>\n</R>");
    EXPECT_EQ(root, QVariant(QVariantMap{{"a", QVariantMap{{"b", "x"}}}}));
    EXPECT_EQ(parser.rootClass(), QBLXMLParser::RootClass::Dictionary);
}

TEST(XMLParser, ListsIgnoredElementsAndContainers)
{
    QBLXMLParser parser;
    parser.setArrayElements({"L"});
    parser.setIgnoredElements({"R"});
    parser.setIgnoredContainers({"S"});
    parser.setRootClass(QBLXMLParser::RootClass::Dictionary);
    const QVariant root = parse(parser,
                                "<R><L><I>1</I><I>2</I><I> </I><I>3</I></L>"
                                "<S><T>hidden</T></S><U> kept &amp; &lt;ok&gt; </U><W>  </W><D>a</D><D>b</D></R>");
    const QVariantMap map = root.toMap();
    EXPECT_EQ(map.value("L"), QVariant(QVariantList{"1", "2", "3"}));
    EXPECT_FALSE(map.contains("T"));
    EXPECT_EQ(map.value("U"), "kept & <ok>");
    EXPECT_FALSE(map.contains("W"));
    EXPECT_EQ(map.value("D"), "b");
    EXPECT_FALSE(map.contains("R"));
}

TEST(XMLParser, EmptyOrIgnoredDocumentGivesNothing)
{
    QBLXMLParser parser;
    parser.setIgnoredElements({"R"});
    EXPECT_FALSE(parse(parser, "<R></R>").isValid());
    QBLErrorRef error;
    EXPECT_FALSE(parse(parser, "", &error).isValid());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLXMLParserErrorDomain");
}

TEST(XMLParser, MalformedDocumentKeepsWhatWasReadAndTheParserIsReusable)
{
    QBLXMLParser parser;
    parser.setDictionaryElements({"A"});
    parser.setIgnoredContainers({"S"});
    QBLErrorRef error;
    // The closing tag of A arrives while S, an ignored container, is still open. X and Y were
    // stored before that point and must survive.
    const QVariant partial = parse(parser, "<R><X>1</X><A><Y>2</Y><S>oops</A></R>", &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLXMLParserErrorDomain");
    EXPECT_EQ(partial.toMap().value("X"), "1");
    EXPECT_EQ(partial.toMap().value("A").toMap().value("Y"), "2");
    // No ignore depth or open container leaks into the next document.
    error.reset();
    const QVariant next = parse(parser, "<R><Z>3</Z></R>", &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(next, QVariant(QVariantMap{{"Z", "3"}}));
}

TEST(XMLParser, HostileDocumentsAreRefused)
{
    QBLXMLParser parser;
    const char* bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
        "<r><t>&b;</t></r>";
    const char* external = "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r><t>x</t></r>";
    const char* undeclared = "<r><t>&xxe;</t></r>";
    const char* declared = "<!DOCTYPE r [<!ENTITY e \"aaaa\">]><r><t>&e;</t></r>";
    const char* parameter = "<!DOCTYPE r [<!ENTITY % p \"aaaa\">]><r><t>x</t></r>";
    for (const char* text : {bomb, external, undeclared, declared, parameter}) {
        QBLErrorRef error;
        const QVariant result = parse(parser, text, &error);
        EXPECT_TRUE(error) << text;
        // Expanded in full, b would give eight times ten letters, so four in a row are enough to
        // show an expansion.
        EXPECT_FALSE(result.toMap().value("t").toString().contains("aaaa")) << text;
    }
    QByteArray deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    QBLErrorRef error;
    parser.objectForData(deep, &error);
    ASSERT_TRUE(error);
    // None of the 100000 elements is closed, so an error alone would prove little; the code tells
    // which one it was.
    EXPECT_EQ(error->code(), 512);
}

TEST(XMLParser, DocumentTypesWithoutEntitiesAreRead)
{
    QBLXMLParser parser;
    for (const char* text : {"<!DOCTYPE BWFXML><BWFXML><PROJECT>Song</PROJECT></BWFXML>",
                             "<?xml version=\"1.0\"?>\n<!DOCTYPE BWFXML>\n<BWFXML><PROJECT>Song</PROJECT></BWFXML>",
                             "<!DOCTYPE BWFXML [<!ELEMENT BWFXML ANY>]><BWFXML><PROJECT>Song</PROJECT></BWFXML>"}) {
        QBLErrorRef error;
        EXPECT_EQ(parse(parser, text, &error), QVariant(QVariantMap{{"PROJECT", "Song"}})) << text;
        EXPECT_FALSE(error) << text;
    }
}
