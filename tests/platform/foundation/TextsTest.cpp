/*
 * Checks two text helpers: cocoaFormat, fed a table of printf-like formats with their arguments,
 * and StringsTable, fed a small strings source and then a named table. The tests share no fixture,
 * but the last one leaves an entry behind in the static table testTable.
 */
#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/StringsTable.h"
#include "tests/support/ScopedLocale.h"

#include <gtest/gtest.h>

TEST(CocoaFormat, FillsEverySpecifier)
{
    struct Case {
        const char* format;
        QVariantList args;
        const char* expected;
    };
    // The tie in %.0f of 2.5 goes to the even 2, and %2$@ picks the second argument whatever its
    // place in the text. A missing argument prints (null), and a lone % at the end stays.
    const Case cases[] = {
        {"%@ and %@", {QString("a"), 3}, "a and 3"},
        {"%d|%i|%ld|%lu|%qi|%lld", {-1, 2, qint64(-3), quint64(4), qint64(1) << 40, 6}, "-1|2|-3|4|1099511627776|6"},
        {"%f|%.2f|%.0f|%5.1f", {1.5, 2.345, 2.5, 3.14159}, "1.500000|2.35|2|  3.1"},
        {"%02d:%02d", {5, 7}, "05:07"},
        {"%C%C", {0x41, 0x263A}, "A\u263A"},
        {"100%% %@", {QString("done")}, "100% done"},
        {"%2$@ %1$@", {QString("world"), QString("hello")}, "hello world"},
        {"%x %X %u", {255, 255, 7}, "ff FF 7"},
        {"%-4d|", {7}, "7   |"},
        {"%@", {}, "(null)"},
        {"trailing %", {}, "trailing %"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cocoaFormat(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.expected)) << c.format;
}

TEST(CocoaFormat, NumbersIgnoreTheLocale)
{
    const ScopedLocale german{QLocale(QLocale::German)};
    EXPECT_EQ(cocoaFormat(QStringLiteral("%.1f"), 0.5), "0.5");
}

TEST(StringsTable, ParsesTheStringsFormAndFallsBackToTheKey)
{
    const auto t = StringsTable::parse(QString::fromUtf8(
        "/* comment */\n\"a\" = \"A \\\"quoted\\\"\\n\";\n// line comment\n\"b\"=\"\\U263A\";\nbroken;\n\"c\";"));
    EXPECT_EQ(t.value("a"), "A \"quoted\"\n");
    EXPECT_EQ(t.value("b"), QString(QChar(0x263A)));
    EXPECT_EQ(t.value("c"), "c");
    // Looked up before the insert below, so the key itself must come back.
    EXPECT_EQ(StringsTable::lookup("testTable", "missing"), "missing");
    StringsTable::insert("testTable", "k", "v");
    EXPECT_EQ(StringsTable::lookup("testTable", "k"), "v");
}
