/*
 * Converts between seconds and text by one format code. For clock times, timecode and bars,
 * stringForObjectValue turns the magnitude into a whole count of the format's smallest unit,
 * divides it into fields and puts the sign in front. getObjectValue evens out the separators,
 * reads the fields and adds them up again. Field order and unit sizes are written out in both
 * directions, so a change to a format has to be made in both, and in unitLength if its step
 * changes. Sample rate, tempo and meter must be set beforehand for the formats that depend on
 * them.
 */
#include "project/core/QBLTimeFormatter.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLNumberText.h"

#include <QStringList>

#include <cmath>

namespace {

// floor() of a count of units computed from seconds. Text read back gives
// seconds such as 2 + 37/75, whose product with 75 lands a hair below the
// whole number; without the tolerance the same text would show one unit less.
double unitFloor(double x)
{
    // The relative part grows with the count, as a double's rounding error does; the absolute part
    // covers counts near zero. Both are added for negative values too, so -1.5 still floors to -2.
    return std::floor(x + (std::abs(x) * 1e-12 + 1e-9));
}

// Whole numbers for the field arithmetic, kept in a range where the
// conversion is defined.
qint64 whole(double x)
{
    // The limit lies below the qint64 maximum of about 9.2e18, which leaves headroom for the frame
    // numbers that drop-frame timecode adds later. The comparisons are negated so that NaN, which
    // fails any comparison, takes the first return instead of reaching the cast.
    constexpr double limit = 4.0e18;
    if (!(x < limit))
        return qint64(limit);
    if (!(x > -limit))
        return -qint64(limit);
    return qint64(x);
}

QString localized(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// The rate turns seconds into a frame count, and the base says how many frame numbers make up one
// shown second. They differ for 29.97 and 23.976, whose seconds fields therefore run slightly
// slower than the clock.
struct TimecodeRate {
    double rate;
    qint64 base;
    bool dropFrame;
    const char* separator;
};

bool timecodeRate(uint64_t code, TimecodeRate* r)
{
    switch (code) {
    case QBLTimeFormatter::Timecode30: *r = {30, 30, false, ":"}; return true;
    case QBLTimeFormatter::Timecode2997Drop: *r = {29.97, 30, true, ";"}; return true;
    case QBLTimeFormatter::Timecode25: *r = {25, 25, false, ":"}; return true;
    case QBLTimeFormatter::Timecode24: *r = {24, 24, false, ":"}; return true;
    // 23.976 frames a second counted on a 30-frame base, not renumbered.
    case QBLTimeFormatter::Timecode23976: *r = {23.976, 30, false, ";"}; return true;
    default: return false;
    }
}

QString words(const QString& sign, double a)
{
    // Seconds are dropped, not rounded: 59 gives 0 minutes and 3719 gives 1 hour and 1 minute.
    const qint64 n = whole(std::floor(a));
    if (n < 3600) {
        const qint64 minutes = n / 60;
        return cocoaFormat(QStringLiteral("%@%@ %@"), sign, QString::number(minutes),
                           localized(minutes == 1 ? "QBLTimeFormatter_textDescription_minute"
                                                  : "QBLTimeFormatter_textDescription_minutes"));
    }
    const qint64 hours = n / 3600;
    const qint64 minutes = (n % 3600) / 60;
    // Below 7200 the hour count is exactly 1 here, since times under 3600 have already returned.
    const QString hourWord =
        localized(n < 7200 ? "QBLTimeFormatter_textDescription_hour" : "QBLTimeFormatter_textDescription_hours");
    if (minutes == 0)
        return cocoaFormat(QStringLiteral("%@%@ %@"), sign, QString::number(hours), hourWord);
    return cocoaFormat(QStringLiteral("%@%@ %@ %@ %@ %@"), sign, QString::number(hours), hourWord,
                       localized("QBLTimeFormatter_textDescription_and"), QString::number(minutes),
                       localized(minutes == 1 ? "QBLTimeFormatter_textDescription_minute"
                                              : "QBLTimeFormatter_textDescription_minutes"));
}

}  // namespace

QString QBLTimeFormatter::stringForObjectValue(const QVariant& value) const
{
    if (!value.isValid() || value.isNull())
        return QString();
    bool ok = false;
    const double s = value.toDouble(&ok);
    if (!ok || !std::isfinite(s))
        return QStringLiteral("");
    const double a = std::abs(s);
    const QString sign = s < 0 ? QStringLiteral("-") : QStringLiteral("");

    switch (m_format) {
    case Samples:
        if (m_sampleRate == 0)
            return QStringLiteral("");
        // Rounded by the format to the nearest sample, where the time formats below cut down to
        // the unit reached.
        return cocoaFormat(QStringLiteral("%.0f"), s * m_sampleRate);
    case Milliseconds:
        // The signed value is floored in this and the next three formats, so -1.5 ms shows as -2.
        // The clock formats floor the magnitude and add the sign afterwards.
        return cocoaFormat(QStringLiteral("%.0f"), unitFloor(s * 1000));
    case Seconds:
        return cocoaFormat(QStringLiteral("%.2f"), unitFloor(s * 100) / 100);
    case MillisecondsTenths:
        return cocoaFormat(QStringLiteral("%.1f"), unitFloor(s * 10000) / 10);
    case SecondsMilliseconds:
        return cocoaFormat(QStringLiteral("%.3f"), unitFloor(s * 1000) / 1000);
    case MinutesSecondsHundredths: {
        // The count is in hundredths, 6000 to a minute: 62.3 seconds gives 6230, so 1 minute and a
        // rest of 230, shown as 1:02.30. The other clock formats work the same way with their own
        // unit.
        const qint64 n = whole(unitFloor(a * 100)), r = n % 6000;
        return cocoaFormat(QStringLiteral("%@%qi:%02qi.%02qi"), sign, n / 6000, r / 100, r % 100);
    }
    case HoursMinutesSecondsHundredths: {
        const qint64 n = whole(unitFloor(a * 100)), h = n % 360000, r = h % 6000;
        return cocoaFormat(QStringLiteral("%@%qi:%02qi:%02qi.%02qi"), sign, n / 360000, h / 6000, r / 100, r % 100);
    }
    case MinutesSeconds: {
        const qint64 n = whole(unitFloor(a));
        return cocoaFormat(QStringLiteral("%@%qi:%02qi"), sign, n / 60, n % 60);
    }
    case HoursMinutesSeconds: {
        const qint64 n = whole(unitFloor(a)), h = n % 3600;
        return cocoaFormat(QStringLiteral("%@%qi:%02qi:%02qi"), sign, n / 3600, h / 60, h % 60);
    }
    case MinutesSecondsMilliseconds: {
        const qint64 n = whole(unitFloor(a * 1000)), r = n % 60000;
        return cocoaFormat(QStringLiteral("%@%qi:%02qi.%03qi"), sign, n / 60000, r / 1000, r % 1000);
    }
    case HoursMinutesSecondsMilliseconds: {
        const qint64 n = whole(unitFloor(a * 1000)), h = n % 3600000, r = h % 60000;
        return cocoaFormat(QStringLiteral("%@%qi:%02qi:%02qi.%03qi"), sign, n / 3600000, h / 60000, r / 1000,
                           r % 1000);
    }
    case MinutesSecondsTenths: {
        const qint64 n = whole(unitFloor(a * 10)), r = n % 600;
        return cocoaFormat(QStringLiteral("%@%qi:%02qi.%qi"), sign, n / 600, r / 10, r % 10);
    }
    case HoursMinutesSecondsTenths: {
        const qint64 n = whole(unitFloor(a * 10)), h = n % 36000, r = h % 600;
        return cocoaFormat(QStringLiteral("%@%qi:%02qi:%02qi.%qi"), sign, n / 36000, h / 600, r / 10, r % 10);
    }
    case MinutesSecondsCDFrames: {
        // There are 75 frames to a second and so 4500 to a minute. 2 + 37/75 seconds is 187
        // frames, shown as 00:02.37; the digits after the point are frames, not hundredths.
        const qint64 n = whole(unitFloor(a * 75)), r = n % 4500;
        return cocoaFormat(QStringLiteral("%@%02qi:%02qi.%02qi"), sign, n / 4500, r / 75, r % 75);
    }
    case HoursMinutesSecondsCDFrames: {
        const qint64 n = whole(unitFloor(a * 75)), h = n % 270000, r = h % 4500;
        return cocoaFormat(QStringLiteral("%@%02qi:%02qi:%02qi.%02qi"), sign, n / 270000, h / 4500, r / 75, r % 75);
    }
    case Blocks28: {
        // Rounding finds the nearest sample, which is then split into blocks of 28: sample 100 is
        // 3;16.
        const qint64 n = whole(std::round(a * m_sampleRate));
        return cocoaFormat(QStringLiteral("%@%qi;%02qi"), sign, n / 28, n % 28);
    }
    case Timecode30:
    case Timecode2997Drop:
    case Timecode25:
    case Timecode24:
    case Timecode23976: {
        TimecodeRate tc;
        // The case labels above are the codes timecodeRate knows, so its result needs no check and
        // tc is filled.
        timecodeRate(m_format, &tc);
        qint64 n = whole(unitFloor(a * tc.rate));
        // Drop-frame skips two frame numbers at each minute except every tenth, so ten minutes
        // hold 17982 frames but span 18000 numbers. Frame 1799 stays 0:00:59;29, frame 1800
        // becomes 1802, shown as 0:01:00;02, and frame 17982 becomes 18000, shown as 0:10:00;00.
        // The - 2 allows for the first minute of each ten, which keeps its full 1800 frames; for a
        // remainder of 0 or 1 the division truncates to 0.
        if (tc.dropFrame)
            n = n + 18 * (n / 17982) + 2 * ((n % 17982 - 2) / 1798);
        const qint64 b = tc.base;
        // Hours take whatever is left and do not wrap at 24.
        const qint64 hours = n / (3600 * b), h = n % (3600 * b), m = h % (60 * b);
        return cocoaFormat(QStringLiteral("%@%qi:%02qi:%02qi%@%02qi"), sign, hours, h / (60 * b), m / b,
                           QString::fromLatin1(tc.separator), m % b);
    }
    case BarsBeats480:
    case BarsBeats960: {
        if (m_tempo == 0 || m_meterNumerator == 0)
            return QStringLiteral("--");
        const qint64 t = m_format == BarsBeats480 ? 480 : 960;
        const qint64 meter = qint64(m_meterNumerator);
        // At tempo 120, meter 4 and 480 ticks a beat, 3 seconds is 2880 ticks. A bar is 1920,
        // which leaves 960, or two beats: 1|2|000 as a length and 2|3|000 as a position.
        const qint64 ticks = whole(unitFloor(double(t) * a * m_tempo / 60));
        qint64 bars = ticks / (meter * t);
        const qint64 rest = ticks % (meter * t);
        qint64 beats = rest / t;
        if (m_isPosition) {
            ++bars;
            ++beats;
            if (beats > meter) {
                beats = 1;
                ++bars;
            }
        }
        return cocoaFormat(QStringLiteral("%@%qi|%qi|%03qi"), sign, bars, beats, rest % t);
    }
    case Words:
        return words(sign, a);
    default:
        return QStringLiteral("");
    }
}

bool QBLTimeFormatter::getObjectValue(QVariant* value, const QString& string, QString* errorDescription) const
{
    // Every point but the last, and every semicolon, separates fields.
    QString text = string;
    // The last point is kept as the decimal point, so 1.02.30 becomes 1:02.30. With no point at
    // all the index is -1 and the loop does not run.
    const qsizetype lastPoint = text.lastIndexOf(u'.');
    for (qsizetype i = 0; i < lastPoint; ++i) {
        if (text[i] == u'.')
            text[i] = u':';
    }
    text.replace(u';', u':');

    // A leading minus sign makes the whole time negative; the fields are its
    // magnitude. (Reading the sign from the first field's value would lose it
    // when that field is 0, as in -0:30.)
    const bool negative = QBLHasMinusSign(text);
    const double sign = negative ? -1.0 : 1.0;

    double result = 0;
    // All successful paths end here, so *value stays untouched on failure. A null value pointer
    // merely tests whether the text can be read.
    const auto done = [&](double seconds) {
        if (value)
            *value = QVariant(seconds);
        return true;
    };

    switch (m_format) {
    case Samples:
    case Milliseconds:
    case Seconds:
    case MillisecondsTenths:
    case SecondsMilliseconds: {
        // The sign worked out above is not applied to these single numbers; the value is taken as
        // QBLReadDecimal gives it.
        if (!QBLReadDecimal(text, &result))
            return false;
        if (m_format == Samples) {
            if (m_sampleRate == 0)
                return false;
            return done(result / m_sampleRate);
        }
        if (m_format == Milliseconds || m_format == MillisecondsTenths)
            return done(result / 1000);
        return done(result);
    }
    case Words:
        return false;
    default:
        break;
    }

    if (m_format == BarsBeats480 || m_format == BarsBeats960) {
        if (m_tempo == 0 || m_meterNumerator == 0) {
            // Bars and beats are the formats that fill errorDescription; a failure in the others
            // leaves it as it was.
            if (errorDescription)
                *errorDescription = localized("QBLTimeFormatter_noTempoOrTimeSignature");
            return false;
        }
        const QStringList parts = text.split(u'|');
        int64_t bars = 0, beats = 0;
        double ticks = 0;
        // All three fields are required, unlike in the clock formats, where leading fields may be
        // left out.
        if (parts.size() != 3 || !QBLReadInteger(parts[0], &bars) || !QBLReadInteger(parts[1], &beats)
            || !QBLReadDecimal(parts[2], &ticks)) {
            if (errorDescription)
                *errorDescription = localized("QBLTimeFormatter_barsBeatsBadFormat");
            return false;
        }
        // The magnitude has to be taken before the count from 1 is undone: -2|1|000 as a position
        // means one whole bar back, but subtracting first would turn -2 into -3 and give three.
        bars = std::abs(bars);
        if (m_isPosition) {
            --bars;
            --beats;
        }
        const double t = m_format == BarsBeats480 ? 480 : 960;
        // Seconds per beat. At tempo 120 this is 0.5, so position 2|3|000 in a meter of 4 gives 2
        // * 0.5 + 4 * 0.5 * 1 = 3 seconds.
        const double g = 60 / m_tempo;
        return done(sign * (ticks * g / t + double(beats) * g + double(m_meterNumerator) * g * double(bars)));
    }

    if (m_format > Timecode23976)
        return false;

    // Clock-like formats: fields between colons, whole numbers but for the
    // last, which may have a fraction. Every field must be a number.
    const QStringList parts = text.split(u':');
    const qsizetype n = parts.size();
    // split() returns at least one part even for empty text, so field[0] and from(1) exist below.
    std::vector<double> field(size_t(n), 0.0);
    for (qsizetype i = 0; i < n; ++i) {
        if (i + 1 < n) {
            int64_t v = 0;
            if (!QBLReadInteger(parts[i], &v))
                return false;
            field[size_t(i)] = double(v);
        } else if (!QBLReadDecimal(parts[i], &field[size_t(i)])) {
            return false;
        }
    }
    // The sign has already been taken from the text. Left negative, -1:30 would add up as -(-60 +
    // 30) = 30 instead of -90.
    field[0] = std::abs(field[0]);
    // Counts from the end, where from(1) is the last field. The index must not exceed n, hence the
    // checks on n before each use of a higher one.
    const auto from = [&](qsizetype indexFromEnd) { return field[size_t(n - indexFromEnd)]; };

    switch (m_format) {
    case MinutesSecondsHundredths:
    case MinutesSeconds:
    case MinutesSecondsMilliseconds:
    case MinutesSecondsTenths: {
        const double minutes = n >= 2 ? field[0] : 0;
        return done(sign * (from(1) + minutes * 60));
    }
    case HoursMinutesSecondsHundredths:
    case HoursMinutesSeconds:
    case HoursMinutesSecondsMilliseconds:
    case HoursMinutesSecondsTenths: {
        // Missing leading fields count as 0, so 5:30 is 5 minutes 30 seconds, 330 in all, even in
        // a format with hours.
        const double hours = n >= 3 ? field[0] : 0;
        const double minutes = n >= 2 ? from(2) : 0;
        return done(sign * (from(1) + minutes * 60 + hours * 3600));
    }
    case Timecode30:
    case Timecode2997Drop:
    case Timecode25:
    case Timecode24:
    case Timecode23976: {
        // Fields are filled from the right: a lone number is frames, and 10:05 is 10 seconds and 5
        // frames, which at 25 frames a second gives 255 / 25 = 10.2 seconds.
        double hours = 0, minutes = 0, seconds = 0;
        if (n >= 4) {
            hours = field[0];
            minutes = from(3);
            seconds = from(2);
        } else if (n == 3) {
            minutes = field[0];
            seconds = field[1];
        } else if (n == 2) {
            seconds = field[0];
        }
        const double frames = from(1);
        if (m_format == Timecode2997Drop || m_format == Timecode23976) {
            const qint64 totalMinutes = whole(hours) * 60 + whole(minutes);
            // For drop-frame this undoes the skipped numbers, two for each minute that is not a
            // tenth. 0:10:00;00 gives 18000 - 2 * (10 - 1) = 17982 frames, and 17982 / 29.97 is
            // 600 seconds.
            const double count = seconds * 30 + minutes * 1800 + frames
                - 2.0 * double(totalMinutes - totalMinutes / 10) + hours * 108000;
            return done(sign * count / (m_format == Timecode2997Drop ? 29.97 : 23.976));
        }
        // What remains is 30, 25 and 24, where rate and base are equal, so the base both joins the
        // fields and turns frames into seconds.
        TimecodeRate tc;
        timecodeRate(m_format, &tc);
        const double b = double(tc.base);
        return done(sign * (seconds * b + minutes * 60 * b + frames + hours * 3600 * b) / b);
    }
    case MinutesSecondsCDFrames:
    case HoursMinutesSecondsCDFrames: {
        const double hours = n >= 3 ? field[0] : 0;
        double minutes = n >= 2 ? from(2) : 0;
        const double last = from(1);
        const double seconds = std::trunc(last);
        // The frames were read as a decimal fraction, so 37 frames arrive as 0.37. Dividing by
        // 0.75 turns hundredths into 75ths: 0.37 / 0.75 = 37/75 of a second.
        const double frameSeconds = (last - seconds) / 0.75;
        // A minus on the minutes, in text not negative as a whole, takes minutes and seconds off
        // the hours: 1:-01:10.00 gives 3600 - 70 = 3530. It needs an hours field, since with two
        // fields the minutes are field[0], already made positive.
        if (!negative && minutes < 0)
            return done(hours * 3600 - (seconds + frameSeconds + std::abs(minutes) * 60));
        minutes = std::abs(minutes);
        return done(sign * (hours * 3600 + seconds + frameSeconds + minutes * 60));
    }
    case Blocks28: {
        if (m_sampleRate == 0)
            return false;
        // The semicolon has become a colon by now, so 3;16 arrives as two fields and gives 3 * 28
        // + 16 = 100 samples. A lone number counts as blocks.
        const double blocks = field[0];
        const double samples = n >= 2 ? field[1] : 0;
        return done(sign * (blocks * 28 + samples) / m_sampleRate);
    }
    default:
        return false;
    }
}

bool QBLTimeFormatter::isPartialStringValid(const QString& partialString, QString*, QString*) const
{
    // Checks characters but not their order, so text still being typed, such as a single minus
    // sign or nothing at all, passes; getObjectValue judges the finished text.
    static const QString allowed = QStringLiteral("0123456789.:;|-");
    for (QChar c : partialString) {
        if (!allowed.contains(c))
            return false;
    }
    return true;
}

double QBLTimeFormatter::unitLength() const
{
    // Steps that depend on the sample rate or tempo are infinite while that property is 0, so it
    // has to be set first. At tempo 120, a 480th of a beat is 60 / 120 / 480, about 0.00104
    // seconds.
    switch (m_format) {
    case Samples: return 1 / m_sampleRate;
    case Milliseconds: return 0.001;
    case Seconds: return 0.01;
    case MinutesSecondsHundredths: return 0.01;
    case Timecode30: return 1.0 / 30;
    case Timecode2997Drop: return 1001.0 / 30000;
    case Timecode25: return 1.0 / 25;
    case Timecode24: return 1.0 / 24;
    case HoursMinutesSecondsHundredths: return 0.01;
    case BarsBeats480: return 60 / m_tempo / 480;
    case MillisecondsTenths: return 0.0001;
    case SecondsMilliseconds: return 0.001;
    case MinutesSeconds: return 1;
    case MinutesSecondsMilliseconds: return 0.001;
    case HoursMinutesSeconds: return 1;
    case HoursMinutesSecondsMilliseconds: return 0.001;
    case BarsBeats960: return 60 / m_tempo / 960;
    case MinutesSecondsCDFrames: return 1.0 / 75;
    // The step is a whole block, not one sample.
    case Blocks28: return 28 / m_sampleRate;
    case HoursMinutesSecondsCDFrames: return 1.0 / 75;
    case MinutesSecondsTenths: return 0.1;
    case HoursMinutesSecondsTenths: return 0.1;
    case Words: return 1;
    case Timecode23976: return 1001.0 / 24000;
    default: return 1;
    }
}

bool QBLTimeFormatter::setNilValueForKey(const QString& key)
{
    // Keys must match exactly, including case, and a new property needs its own branch here. Zero
    // is also each field's initial value, so a cleared format becomes Samples.
    if (key == QLatin1String("format"))
        m_format = 0;
    else if (key == QLatin1String("isPosition"))
        m_isPosition = false;
    else if (key == QLatin1String("sampleRate"))
        m_sampleRate = 0;
    else if (key == QLatin1String("tempo"))
        m_tempo = 0;
    else if (key == QLatin1String("meterNumerator"))
        m_meterNumerator = 0;
    else
        return false;
    return true;
}
