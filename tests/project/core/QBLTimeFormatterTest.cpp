/*
 * Checks how QBLTimeFormatter writes seconds as text in its numbered formats and reads such text
 * back. The helpers text() and parse() build a fresh formatter for each call, so no settings carry
 * over from one check to the next. Tables cover single results, a loop over codes and values
 * covers the round trip, and separate tests cover drop-frame counting, missing settings and
 * refused text.
 */
#include "project/core/QBLTimeFormatter.h"

#include "project/core/QBLLocalizedString.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// At 120 beats a minute and 4 beats to a bar, a beat lasts 0.5 s and a bar 2 s; the bar and beat
// results below rest on this.
QBLTimeFormatter formatter(uint64_t code, bool position = false)
{
    QBLTimeFormatter f;
    f.setFormat(code);
    f.setIsPosition(position);
    f.setSampleRate(44100);
    f.setTempo(120);
    f.setMeterNumerator(4);
    return f;
}

QString text(uint64_t code, double seconds, bool position = false)
{
    return formatter(code, position).stringForObjectValue(seconds);
}

// Seconds for the text, or NaN when it does not parse.
double parse(uint64_t code, const QString& s, bool position = false)
{
    QVariant v;
    if (!formatter(code, position).getObjectValue(&v, s))
        return NAN;
    return v.toDouble();
}

QString L(const char* key) { return QBLLocalizedString(QString::fromLatin1(key)); }

}  // namespace

TEST(QBLTimeFormatter, FormatsEveryCode)
{
    struct Case {
        uint64_t code;
        double seconds;
        const char* expected;
    };
    // Digits beyond the last place are cut, not rounded: 65.257 becomes 65.25, and half a second
    // at 75 frames is 37.5, shown as 37. In code 9, 2.25 s is one bar of 2 s, no full beat, and
    // 0.25 / 0.5 * 480 = 240 ticks. In code 18 a unit is 28 samples, so 44100 / 28 = 1575. A
    // negative time keeps its sign even when its digits are zero.
    const Case cases[] = {
        {0, 1.5, "66150"},
        {1, 65.25, "65250"},
        {2, 65.257, "65.25"},
        {3, 65.25, "1:05.25"},
        {4, 3661.5, "1:01:01:15"},
        {5, 61, "0:01:01;00"},
        {5, 60, "0:00:59;28"},
        {6, 3661.5, "1:01:01:12"},
        {7, 3661.5, "1:01:01:12"},
        {8, 65.25, "0:01:05.25"},
        {9, 2.25, "1|0|240"},
        {10, 1.23456, "1234.5"},
        {11, 1.23456, "1.234"},
        {12, 65.25, "1:05"},
        {12, -0.5, "-0:00"},
        {13, 65.25, "1:05.250"},
        {14, 65.25, "0:01:05"},
        {15, 3661.5, "1:01:01.500"},
        {16, 2.25, "1|0|480"},
        {17, 2.5, "00:02.37"},
        {18, 1.0, "1575;00"},
        {19, 3661.5, "01:01:01.37"},
        {20, 65.25, "1:05.2"},
        {21, 3661.25, "1:01:01.2"},
        {23, 65, "0:00:51;28"},
        {24, 65, ""},
        {3, -65.25, "-1:05.25"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(c.code, c.seconds), QString::fromUtf8(c.expected)) << "code " << c.code << " at " << c.seconds;
    }
    // A position counts bars and beats from 1, a duration from 0; the ticks start at 0 in both.
    EXPECT_EQ(text(9, 2.25, true), "2|1|240");
    EXPECT_EQ(text(9, 0, true), "1|1|000");
}

TEST(QBLTimeFormatter, MissingRateTempoAndNull)
{
    QBLTimeFormatter f;
    EXPECT_EQ(f.stringForObjectValue(1.0), "");  // code 0 without a rate
    EXPECT_TRUE(f.stringForObjectValue(QVariant()).isNull());
    f.setFormat(9);
    // Without a tempo and a meter there are no bars to count, so a placeholder is written and
    // reading fails with its own message.
    EXPECT_EQ(f.stringForObjectValue(2.0), "--");
    QString description;
    QVariant v;
    EXPECT_FALSE(f.getObjectValue(&v, "1|1|000", &description));
    EXPECT_EQ(description, L("QBLTimeFormatter_noTempoOrTimeSignature"));
    f.setTempo(120);
    f.setMeterNumerator(4);
    EXPECT_FALSE(f.getObjectValue(&v, "1|1", &description));
    EXPECT_EQ(description, L("QBLTimeFormatter_barsBeatsBadFormat"));
    EXPECT_FALSE(f.getObjectValue(&v, "1|x|000", &description));

    // A sample count cannot become seconds without a rate.
    QBLTimeFormatter samples;
    EXPECT_FALSE(samples.getObjectValue(&v, "44100"));
    samples.setFormat(18);
    EXPECT_FALSE(samples.getObjectValue(&v, "10;00"));
}

TEST(QBLTimeFormatter, WordsForHoursAndMinutes)
{
    const QString minutes = L("QBLTimeFormatter_textDescription_minutes");
    // Seconds are cut off, so 59 s is 0 minutes. Zero minutes are left out after a full hour, and
    // a minus sign stands only before the first number.
    EXPECT_EQ(text(22, 59), "0 " + minutes);
    EXPECT_EQ(text(22, 60), "1 " + L("QBLTimeFormatter_textDescription_minute"));
    EXPECT_EQ(text(22, 3600), "1 " + L("QBLTimeFormatter_textDescription_hour"));
    EXPECT_EQ(text(22, 7320), "2 " + L("QBLTimeFormatter_textDescription_hours") + " "
                                  + L("QBLTimeFormatter_textDescription_and") + " 2 " + minutes);
    EXPECT_EQ(text(22, -3660), "-1 " + L("QBLTimeFormatter_textDescription_hour") + " "
                                   + L("QBLTimeFormatter_textDescription_and") + " 1 "
                                   + L("QBLTimeFormatter_textDescription_minute"));
    EXPECT_EQ(text(22, 7320), "2 hours and 2 minutes");  // the texts are compiled in
    EXPECT_TRUE(std::isnan(parse(22, "1 hour")));
}

// What a formatter writes, it reads back as a time that writes the same text.
TEST(QBLTimeFormatter, TextRoundTripsInEveryParsableCode)
{
    const double values[] = {0, 0.5, 2.4933, 65.25, 3599.99, 3661.5, 12345.678, 86399.9, -1.75, -30.5, -3661.5};
    for (uint64_t code = 0; code <= 21; ++code) {
        // Words can be written but not read back.
        if (code == QBLTimeFormatter::Words)
            continue;
        for (bool position : {false, true}) {
            for (double s : values) {
                const QString first = text(code, s, position);
                const double back = parse(code, first, position);
                ASSERT_FALSE(std::isnan(back)) << "code " << code << ": " << first.toStdString();
                // The texts are compared, not the seconds, because writing cuts digits: in code
                // 12, 2.4933 becomes "0:02" and reads back as 2.0. A value read back a hair below
                // a whole unit must still give the same text, not the unit before.
                EXPECT_EQ(text(code, back, position), first) << "code " << code << " at " << s;
            }
        }
    }
}

// Code 23 counts frames on a 30-frame base without dropping any, while its
// reader removes the drop-frame correction: from the first minute on, its
// text reads back shifted. It is the one code whose text does not round-trip.
TEST(QBLTimeFormatter, TwentyThreeNineSevenSixDoesNotRoundTrip)
{
    EXPECT_EQ(text(23, 30), "0:00:23;29");
    EXPECT_EQ(text(23, parse(23, "0:00:23;29")), "0:00:23;29");  // within the first minute

    const QString shown = text(23, 3661.5);
    EXPECT_EQ(shown, "0:48:46;08");
    const double back = parse(23, shown);
    // The text stands for 48 * 1800 + 46 * 30 + 8 = 87788 frames. The reader takes off 2 for each
    // of the 48 minutes except 10, 20, 30 and 40, 88 in all, and so lands at 87700 frames, almost
    // 4 seconds early.
    EXPECT_DOUBLE_EQ(back, (46 * 30 + 48 * 1800 + 8 - 2 * (48 - 4)) / 23.976);
    EXPECT_NE(text(23, back), shown);
}

TEST(QBLTimeFormatter, DropFrameAndCDFrames)
{
    // Drop-frame: frames 0 and 1 of each minute but every tenth are skipped.
    EXPECT_DOUBLE_EQ(parse(5, "0:01:01;00"), 1828 / 29.97);
    EXPECT_EQ(text(5, 1799 / 29.97), "0:00:59;29");
    EXPECT_EQ(text(5, 1800 / 29.97), "0:01:00;02");
    // Ten minutes hold 10 * 1800 - 9 * 2 = 17982 frames, because nine of the ten minutes skip two
    // numbers. An hour is six times that, 107892, which is exactly 3600 * 29.97.
    EXPECT_EQ(text(5, 17982 / 29.97), "0:10:00;00");  // tenth minute keeps its frames
    EXPECT_EQ(text(5, 17981 / 29.97), "0:09:59;29");
    EXPECT_EQ(text(5, 3600.0), "1:00:00;00");
    EXPECT_EQ(text(5, parse(5, "0:10:00;00")), "0:10:00;00");

    // CD frames: 75 a second; the digits after the point are frames.
    EXPECT_DOUBLE_EQ(parse(17, "00:02.37"), 2 + 37.0 / 75);
    // The digits are padded on the right as in a decimal fraction, so ".5" means 50 frames, not 5.
    EXPECT_DOUBLE_EQ(parse(17, "00:00.5"), 50.0 / 75);
    EXPECT_EQ(text(17, 2 + 74.0 / 75), "00:02.74");
    EXPECT_EQ(text(17, 3.0), "00:03.00");
    EXPECT_EQ(text(19, 3600 + 74.0 / 75), "01:00:00.74");
    EXPECT_DOUBLE_EQ(parse(19, "01:00:00.74"), 3600 + 74.0 / 75);
    EXPECT_DOUBLE_EQ(parse(17, "-01:00.00"), -60.0);
}

TEST(QBLTimeFormatter, ParsesTypedText)
{
    EXPECT_DOUBLE_EQ(parse(2, "1.5.3"), 1.0);  // reads 1:5.3
    // One full bar, no full beat and half a beat: 2 + 0 + 0.25 s. The same time as a duration is
    // "1|0|240".
    EXPECT_DOUBLE_EQ(parse(9, "2|1|240", true), 2.25);
    EXPECT_DOUBLE_EQ(parse(9, "1|0|240"), 2.25);
    EXPECT_DOUBLE_EQ(parse(8, "1:30"), 90.0);     // two fields: minutes and seconds
    EXPECT_DOUBLE_EQ(parse(8, "45.5"), 45.5);
    EXPECT_DOUBLE_EQ(parse(4, "15"), 0.5);        // frames alone
    EXPECT_DOUBLE_EQ(parse(4, "1:15"), 1.5);
    EXPECT_DOUBLE_EQ(parse(18, "1575"), 1.0);
    EXPECT_DOUBLE_EQ(parse(1, " 1500"), 1.5);
    // A minus sign before a zero field still makes the time negative.
    EXPECT_DOUBLE_EQ(parse(3, "-0:30.50"), -30.5);
    EXPECT_DOUBLE_EQ(parse(8, "-0:30"), -30.0);
    EXPECT_DOUBLE_EQ(parse(4, "-0:00:01:15"), -1.5);
    EXPECT_DOUBLE_EQ(parse(9, "-0|1|000"), -0.5);
}

TEST(QBLTimeFormatter, RefusesTextThatIsNotATime)
{
    const char* garbage[] = {"abc", "", "-", ":", "x:30", "..", "|", "- 1"};
    // Fields of clock-like texts must each be a number; the single-number
    // codes read the number a text begins with.
    const char* badFields[] = {"1:x", "1::30", "1:"};
    for (uint64_t code = 0; code <= 23; ++code) {
        if (code == 9 || code == 16)
            continue;
        for (const char* g : garbage)
            EXPECT_TRUE(std::isnan(parse(code, g))) << "code " << code << " accepted \"" << g << '"';
        // These codes read one leading number, so "1:x" would be accepted as 1.
        if (code == 0 || code == 1 || code == 2 || code == 10 || code == 11)
            continue;
        for (const char* g : badFields)
            EXPECT_TRUE(std::isnan(parse(code, g))) << "code " << code << " accepted \"" << g << '"';
    }
    EXPECT_TRUE(std::isnan(parse(9, "a|b|c")));
    EXPECT_TRUE(std::isnan(parse(24, "1")));
    // Numbers do not follow the locale.
    EXPECT_TRUE(std::isnan(parse(2, ",5")));
}

TEST(QBLTimeFormatter, PartialTextUnitsAndNilValues)
{
    QBLTimeFormatter f;
    EXPECT_FALSE(f.isPartialStringValid("1a"));
    // Only the characters are checked while typing: this text mixes separators of different
    // formats and still passes. Empty text passes too, so a field can be cleared.
    EXPECT_TRUE(f.isPartialStringValid("-1:02;03|4"));
    EXPECT_TRUE(f.isPartialStringValid(""));

    EXPECT_DOUBLE_EQ(formatter(0).unitLength(), 1 / 44100.0);
    // The unit uses the exact rate 30000/1001, whereas the reader divides by 29.97. The two differ
    // slightly, more than EXPECT_DOUBLE_EQ allows, so one cannot replace the other here; code 23
    // likewise has 24000/1001 and 23.976.
    EXPECT_DOUBLE_EQ(formatter(5).unitLength(), 1001.0 / 30000);
    EXPECT_DOUBLE_EQ(formatter(9).unitLength(), 60.0 / 120 / 480);
    EXPECT_DOUBLE_EQ(formatter(16).unitLength(), 60.0 / 120 / 960);
    EXPECT_DOUBLE_EQ(formatter(18).unitLength(), 28 / 44100.0);
    EXPECT_DOUBLE_EQ(formatter(23).unitLength(), 1001.0 / 24000);
    // An unknown code falls back to a unit of one second.
    EXPECT_DOUBLE_EQ(formatter(99).unitLength(), 1.0);

    QBLTimeFormatter g = formatter(9, true);
    // A nil value resets a known key to 0 or false; an unknown key is reported by returning false.
    EXPECT_TRUE(g.setNilValueForKey("tempo"));
    EXPECT_TRUE(g.setNilValueForKey("isPosition"));
    EXPECT_EQ(g.tempo(), 0.0);
    EXPECT_FALSE(g.isPosition());
    EXPECT_FALSE(g.setNilValueForKey("noSuchKey"));
}
