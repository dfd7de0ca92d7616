/*
 * Turns the text of a cue sheet into album metadata, label dictionaries and a list of index times
 * in one forward pass. A line is recognised by its first three characters, and its value is the
 * text from a fixed column on. The pass carries the open track, the track before it and the number
 * last read from a TRACK line, so the order of lines decides where a value or a time lands. Labels
 * stay document objects until the end and only then become dictionaries. A line that does not fit
 * is skipped, so parsing has no failure result.
 */
#include "project/jobs/CueSheet.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Label.h"

#include <QDir>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The leading number of a text as C's strtod and strtoll read it (0 when
// there is none), so "05", " 3" and "2x" read as numbers do in a sheet.
double doubleValue(const QString& text)
{
    const QByteArray latin = text.trimmed().toLatin1();
    char* end = nullptr;
    // strtod also reads "inf" and "nan" and overflows to infinity; all of these become 0, so
    // callers only do arithmetic on finite values.
    const double value = std::strtod(latin.constData(), &end);
    return std::isfinite(value) ? value : 0;
}

// A number too large for 64 bits stops at the nearest limit instead of wrapping, and a fraction is
// cut off: "7.9" reads as 7.
qint64 integerValue(const QString& text)
{
    const QByteArray latin = text.trimmed().toLatin1();
    return std::strtoll(latin.constData(), nullptr, 10);
}

// Strips the whole run of quotes at each end and leaves inner ones. The second loop stops at
// `first`, so a text made only of quotes gives an empty string, not a negative length.
QString unquoted(const QString& text)
{
    qsizetype first = 0, last = text.size();
    while (first < last && text[first] == QLatin1Char('"'))
        ++first;
    while (last > first && text[last - 1] == QLatin1Char('"'))
        --last;
    return text.mid(first, last - first);
}

// Minutes, then seconds as a decimal number, or whole seconds and CD frames.
bool parseTime(const QString& text, double* seconds)
{
    // "03:15:37" has three fields and gives 180 + 15 + 37/75, about 195.49 seconds; "3:15.5" has
    // two and gives 195.5. Any other count fails and leaves `*seconds` as it was.
    const QStringList fields = text.split(QLatin1Char(':'));
    if (fields.size() != 2 && fields.size() != 3)
        return false;
    // Far beyond any disc, and a bound on the arithmetic.
    const double minutes = double(std::clamp<qint64>(integerValue(fields[0]), -1000000, 1000000));
    double value = minutes * 60;
    if (fields.size() == 2)
        value += doubleValue(fields[1]);
    else
        value += double(integerValue(fields[1]) % 1000000) + double(integerValue(fields[2]) % 1000000) / 75.0;
    if (!std::isfinite(value))
        return false;
    *seconds = std::max(0.0, value);
    return true;
}

}  // namespace

// A dictionary without a location reads as starting at 0, so its length becomes the end itself. A
// location of 10 with an end of 4 gives length 0.
void CueSheet::setEnd(QVariantMap& label, double end)
{
    const double location = label.value(QStringLiteral("location")).toDouble();
    label.insert(QStringLiteral("length"), std::max(0.0, end - location));
}

// Returns the later entry of the offending pair: times 0, 200, 150 give 2. Equal neighbours pass,
// and tracks are not told apart.
qsizetype CueSheet::firstBackwardsIndex() const
{
    for (qsizetype i = 1; i < indexes.size(); ++i)
        if (indexes[i].time < indexes[i - 1].time)
            return i;
    return -1;
}

CueSheet CueSheet::parse(const QByteArray& bytes, const QString& folder)
{
    CueSheet sheet;
    const QString text = QString::fromUtf8(bytes);
    // CRLF sheets split here too, as trimming each line removes the CR. Text without any LF comes
    // out as one line and is split again at CR.
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() == 1)
        lines = text.split(QLatin1Char('\r'));
    // Labels without a layer: their keyed values change without undo.
    std::vector<LabelPtr> labels;
    LabelPtr track, previous;
    qint64 trackNumber = 0;
    // `lineNumber` counts blank and skipped lines too, so an index's line matches the sheet as a
    // text editor shows it.
    qint64 lineNumber = 0, trackLabel = 0;
    // A column past the end of the line: the line says nothing.
    auto from = [](const QString& line, qsizetype column, QString* rest) {
        if (line.size() <= column)
            return false;
        *rest = line.mid(column);
        return true;
    };
    // Album values before the first track, the track's after it.
    auto setValue = [&](const QString& trackKey, const QString& albumKey, const QString& value) {
        if (track)
            track->setValueForUndefinedKey(value, trackKey);
        else
            sheet.metadata.insert(albumKey, value);
    };
    for (const QString& raw : std::as_const(lines)) {
        ++lineNumber;
        const QString line = raw.trimmed();
        // The match is case-sensitive, and lines with another prefix, such as REM, fall through
        // every branch.
        const QString prefix = line.left(3);
        QString rest;
        if (prefix == QLatin1String("CAT")) {
            // The columns used below are each the length of the keyword and one space: 8 for
            // "CATALOG ", 6 for "TITLE ".
            if (from(line, 8, &rest))
                sheet.metadata.insert(QStringLiteral("ean/upc"), rest);
        } else if (prefix == QLatin1String("FIL")) {
            // FILE "a.wav" WAVE splits into three pieces with the name in the middle. A name
            // without quotes gives a single piece and is ignored.
            const QStringList pieces = line.split(QLatin1Char('"'));
            if (pieces.size() == 3 && !pieces[1].isEmpty())
                sheet.audioURL = QUrl::fromLocalFile(QDir(folder).absoluteFilePath(pieces[1]));
        } else if (prefix == QLatin1String("TIT")) {
            if (from(line, 6, &rest))
                setValue(QStringLiteral("name"), QStringLiteral("title"), unquoted(rest));
        } else if (prefix == QLatin1String("PER")) {
            if (from(line, 10, &rest))
                setValue(QStringLiteral("performer"), QStringLiteral("performers"), unquoted(rest));
        } else if (prefix == QLatin1String("SON")) {
            if (from(line, 11, &rest))
                setValue(QStringLiteral("songwriter"), QStringLiteral("songwriter"), unquoted(rest));
        } else if (prefix == QLatin1String("TRA")) {
            // Must come before `track` is replaced: the INDEX lines of the new track set the end
            // of this one.
            previous = track;
            track = Label::labelOfType(QStringLiteral("track"));
            // This default is in place first, so a later TITLE line replaces it under the same
            // key. It counts the TRACK lines, not the numbers written on them.
            track->setValueForUndefinedKey(
                cocoaFormat(QStringLiteral("%@ %.2ld"), QBLLocalizedString(QStringLiteral("ImportOperation_track")),
                            qint64(++trackNumber)),
                QStringLiteral("name"));
            labels.push_back(track);
            // Index labels share the list, so this is kept here rather than taken from the list's
            // end: track, track, index leaves it at 1.
            sheet.currentTrack = qsizetype(labels.size()) - 1;
            trackLabel = integerValue(line.mid(6));
        } else if (prefix == QLatin1String("ISR")) {
            if (track && from(line, 5, &rest))
                track->setValueForUndefinedKey(unquoted(rest), QStringLiteral("isrc"));
        } else if (prefix == QLatin1String("FLA")) {
            if (track && line.contains(QLatin1String("PRE")))
                track->setValueForUndefinedKey(true, QStringLiteral("preEmphasis"));
            if (track && line.contains(QLatin1String("SCMS")))
                track->setValueForUndefinedKey(true, QStringLiteral("scms"));
        } else if (prefix == QLatin1String("IND")) {
            double time = 0;
            if (!from(line, 9, &rest) || !parseTime(rest, &time))
                continue;
            const qint64 number = integerValue(line.mid(6, 2));
            sheet.indexes.append({lineNumber, trackLabel, number, time});
            if (number == 1) {
                // Index 1 ends the previous track only if index 0 has not. With track 1 at 0 and
                // track 2 having index 0 at 200 and index 1 at 202, track 1 ends at 200 and track
                // 2 starts at 202, the gap belonging to neither.
                if (previous && previous->length() == 0)
                    previous->setEnd(time);
                if (track)
                    track->setLocation(time);
            } else if (number == 0) {
                if (previous)
                    previous->setEnd(time);
            } else {
                auto index = Label::labelOfType(QStringLiteral("index"));
                index->setLocation(time);
                labels.push_back(index);
            }
        }
    }
    // Taken only now because a track's end is set while the next track is being read. The last
    // track has no successor and so gets no end here.
    for (const LabelPtr& label : labels)
        sheet.labels.append(label->properties());
    return sheet;
}
