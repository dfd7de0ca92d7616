/*
 * Checks three formatters that turn a number into display text: a gain into decibels, a sample
 * value into one of several scales, and a number of seconds left into a rounded phrase. The
 * decibel formatter is also tested in the other direction, from text to gain. Much of the checking
 * concerns input with no ordinary answer, such as null, NaN, zero and huge values.
 */
#include "project/core/QBLBitDepthFormatter.h"
#include "project/core/QBLDecibelFormatter.h"
#include "project/core/QBLTimeRemainingFormatter.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLLocalizedString.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

TEST(QBLDecibelFormatter, FormatsGainAsDecibels)
{
    QBLDecibelFormatter f;
    EXPECT_EQ(f.stringForObjectValue(1.0), "+0.0 dB");
    EXPECT_EQ(f.stringForObjectValue(0.5), "-6.0 dB");
    EXPECT_EQ(f.stringForObjectValue(0.0), QString::fromUtf8("-∞ dB"));
    EXPECT_EQ(f.stringForObjectValue(QVariant()), QString::fromUtf8("-∞ dB"));
    // A negative gain has no logarithm and gives empty text, while null is treated like a gain of
    // 0.
    EXPECT_EQ(f.stringForObjectValue(-0.5), "");
    EXPECT_EQ(f.stringForObjectValue(NAN), "");
    f.setShowUnits(false);
    EXPECT_EQ(f.stringForObjectValue(2.0), "+6.0");
}

TEST(QBLDecibelFormatter, ReadsDecibelsBackAndRefusesOtherText)
{
    QBLDecibelFormatter f;
    QVariant v;
    ASSERT_TRUE(f.getObjectValue(&v, QString::fromUtf8("-∞ dB")));
    EXPECT_EQ(v.toDouble(), 0.0);
    ASSERT_TRUE(f.getObjectValue(&v, ""));
    EXPECT_EQ(v.toDouble(), 0.0);
    ASSERT_TRUE(f.getObjectValue(&v, "+6"));
    EXPECT_NEAR(v.toDouble(), 1.995, 0.001);
    ASSERT_TRUE(f.getObjectValue(&v, "-6.0 dB"));
    EXPECT_NEAR(v.toDouble(), 0.501, 0.001);
    // What it writes, it reads.
    ASSERT_TRUE(f.getObjectValue(&v, f.stringForObjectValue(0.25)));
    // 0.25 is -12.04 dB, written as "-12.0 dB" and read back as about 0.2512, hence the tolerance.
    EXPECT_NEAR(v.toDouble(), 0.25, 0.005);  // one decimal of a dB

    for (const char* text : {"abc", "dB", "+", "-", ",5", "loud"}) {
        // The 42 is a marker: refused text must leave the caller's value as it was.
        v = QVariant(42);
        EXPECT_FALSE(f.getObjectValue(&v, text)) << text;
        EXPECT_EQ(v.toInt(), 42);
    }
}

TEST(QBLBitDepthFormatter, Scales)
{
    struct Case {
        uint64_t format;
        double value;
        bool units;
        const char* expected;
    };
    // Formats 10 and 11 ignore the sign of the sample, while 12 to 15 keep it. 14 and 15 write
    // hexadecimal two's complement: C000 is -16384 in 16 bits, and -1.0 gives 8001, which is
    // -32767, not 8000. Format 9 is not supported and gives empty text.
    const Case cases[] = {
        {10, 0.0, true, "-∞ dB"},
        {10, 0.0, false, "-∞"},
        {10, 0.5, true, "-6.02 dB"},
        {10, -0.5, false, "-6.02"},
        {11, 0.5, true, "50%"},
        {11, -0.5, false, "50"},
        {12, -0.25, true, "0.25"},
        {13, 0.5, true, "64"},
        {13, -0.5, true, "-64"},
        {14, 0.5, true, "4000"},
        {14, -0.5, true, "C000"},
        {14, -1.0, true, "8001"},
        {15, 0.5, true, "400000"},
        {15, -1.0, true, "800001"},
        {9, 0.5, true, ""},
    };
    for (const Case& c : cases) {
        QBLBitDepthFormatter f;
        f.setFormat(c.format);
        f.setShowUnits(c.units);
        EXPECT_EQ(f.stringForObjectValue(c.value), QString::fromUtf8(c.expected)) << c.format << " " << c.value;
    }
    QBLBitDepthFormatter f;
    EXPECT_EQ(f.format(), 10u);
    EXPECT_TRUE(f.showUnits());
    // A null QString compares equal to "", so only isNull() can tell the two apart.
    EXPECT_TRUE(f.stringForObjectValue(QVariant()).isNull());
    EXPECT_EQ(f.stringForObjectValue(NAN), "");
    f.setFormat(14);
    EXPECT_FALSE(f.stringForObjectValue(1e30).isEmpty());  // far beyond full scale: defined, not a crash
}

TEST(QBLTimeRemainingFormatter, RoundedPhrases)
{
    const auto L = [](const char* key) { return QBLLocalizedString(QString::fromLatin1(key)); };
    QBLTimeRemainingFormatter f;
    EXPECT_EQ(f.stringForObjectValue(0.0), L("QBLTimeRemainingFormatter_calculating"));
    EXPECT_EQ(f.stringForObjectValue(QVariant()), L("QBLTimeRemainingFormatter_calculating"));
    EXPECT_EQ(f.stringForObjectValue(DBL_MAX), L("QBLTimeRemainingFormatter_calculating"));
    EXPECT_EQ(f.stringForObjectValue(double(FLT_MAX)), L("QBLTimeRemainingFormatter_calculating"));
    EXPECT_EQ(f.stringForObjectValue(NAN), L("QBLTimeRemainingFormatter_calculating"));
    EXPECT_EQ(f.stringForObjectValue(0.5), L("QBLTimeRemainingFormatter_lessThanASecond"));
    // The phrases switch at fixed limits: 2.5 still counts as one second, but 3.0 already as five.
    // 100 seconds is 1.67 minutes and is shown as 2, and 55 minutes already becomes an hour.
    EXPECT_EQ(f.stringForObjectValue(2.5), L("QBLTimeRemainingFormatter_about1Second"));
    EXPECT_EQ(f.stringForObjectValue(3.0), L("QBLTimeRemainingFormatter_about5Seconds"));
    EXPECT_EQ(f.stringForObjectValue(89.9), L("QBLTimeRemainingFormatter_about1Minute"));
    EXPECT_EQ(f.stringForObjectValue(100.0), cocoaFormat(L("QBLTimeRemainingFormatter_minutes"), 2.0));
    EXPECT_EQ(f.stringForObjectValue(3300.0), L("QBLTimeRemainingFormatter_about1Hour"));
    EXPECT_EQ(f.stringForObjectValue(7200.0), cocoaFormat(L("QBLTimeRemainingFormatter_hours"), 2.0));
}
