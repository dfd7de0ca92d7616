/*
 * Builds a PQ sheet, the table of a disc's tracks and indexes, from a workspace's labels and
 * renders it as HTML or RTF. Track and index labels are gathered from the layers, sorted by time
 * and turned into rows, with a pregap row where a gap precedes a track; workspace metadata then
 * fills the heading fields. Times become whole CD frames, 75 to the second, before lengths are
 * taken or gaps judged, so the rows agree with each other. Empty cells stay unset until rendering,
 * where each format fills them in its own way.
 */
#include "project/document/PQSheet.h"

#include "project/core/QBLTimeFormatter.h"
#include "project/core/QBLTimeLine.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/RtfWriter.h"
#include "project/document/Workspace.h"

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// CD frames of a label position or end.
qint64 frames(double seconds)
{
    // Rounds to the nearest frame: 2.01 seconds is 150.75 and becomes 151.
    return QBLTimeLine::saturated<qint64>(std::round(75.0 * seconds));
}

QString cdTime(qint64 frameCount)
{
    QBLTimeFormatter formatter;
    formatter.setFormat(QBLTimeFormatter::HoursMinutesSecondsCDFrames);
    return formatter.stringForObjectValue(double(frameCount) / 75.0);
}

// With the 2-second pregap before the first track.
QString discTime(qint64 frameCount)
{
    // 150 frames are 2 seconds at 75 per second. A track at 0 therefore shows as 2 seconds, and a
    // start of -150 shows as zero.
    return cdTime(frameCount + 150);
}

QString twoDigits(qint64 n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// Keeps a missing value apart from an empty string: in HTML the first becomes a non-breaking
// space, the second an empty cell.
std::optional<QString> textValue(const Label& label, const char* key)
{
    const QVariant value = label.valueForKey(QString::fromLatin1(key));
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

QString className(qint64 trackNumber)
{
    // Chosen by track, not by row: a track's index rows and the pregap before it share its class.
    return trackNumber % 2 == 1 ? QStringLiteral("light") : QStringLiteral("dark");
}

using Cells = QList<std::optional<QString>>;

// Rows have nine cells in the order of the headings in rtf; a new column has to be added to each
// kind of row and to those headings.
PQSheet::Row pregapRow(const QString& rowClass, std::optional<QString> number, qint64 start, qint64 length)
{
    return {rowClass, Cells{std::move(number), QStringLiteral("00"), QStringLiteral("pregap"), discTime(start),
                            cdTime(length), std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
}

void sortByLocation(QList<std::shared_ptr<Label>>& labels)
{
    // Stable, so labels at the same location keep the order in which they were given.
    std::stable_sort(labels.begin(), labels.end(),
                     [](const auto& a, const auto& b) { return a->location() < b->location(); });
}

QString rtfEscaped(const QString& text)
{
    return RtfWriter::escaped(text);
}

}  // namespace

namespace PQSheet {

std::optional<Sheet> sheet(const QList<std::shared_ptr<Label>>& trackLabels, const QList<std::shared_ptr<Label>>& indexLabels)
{
    QList<std::shared_ptr<Label>> tracks = trackLabels, indexes = indexLabels;
    // Nulls go first because the sort dereferences each label; a list of nothing but nulls then
    // counts as having no tracks.
    tracks.removeAll(nullptr);
    indexes.removeAll(nullptr);
    if (tracks.isEmpty())
        return std::nullopt;
    sortByLocation(tracks);
    sortByLocation(indexes);
    qint64 total = 0;
    // The latest end counts, which need not be the last track's: tracks from 0 to 10 and from 4 to
    // 6 seconds give 750 frames.
    for (const auto& track : tracks)
        total = std::max(total, frames(track->location() + track->length()));

    Sheet sheet;
    sheet.totalTime = discTime(total);
    sheet.rows.append(pregapRow(QStringLiteral("light"), twoDigits(1), -150, 150));
    // True when a pregap row has already shown the coming track's number; the track row then
    // leaves its number cell unset.
    bool pregapBefore = true;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const Label& track = *tracks[i];
        const qint64 k = i + 1;
        const QString rowClass = className(k);
        const qint64 s = frames(track.location()), e = frames(track.location() + track.length());
        const QVariant scms = track.valueForKey(QStringLiteral("scms"));
        sheet.rows.append({rowClass, Cells{pregapBefore ? std::nullopt : std::optional<QString>(twoDigits(k)),
                                           QStringLiteral("01"), QStringLiteral("track"), discTime(s), cdTime(e - s),
                                           textValue(track, "name"), textValue(track, "isrc"),
                                           scms.toBool() ? QStringLiteral("YES") : QStringLiteral("NO"),
                                           textValue(track, "userText")}});
        // Index 01 is the track's own start, so index labels count from 02, afresh for each track.
        qint64 number = 2;
        for (const auto& index : indexes) {
            const qint64 x = frames(index->location());
            // Strict at both ends: a label on the first frame would repeat index 01, and one on
            // the end frame is already outside the track.
            if (s < x && x < e)
                sheet.rows.append({rowClass, Cells{std::nullopt, twoDigits(number++), QStringLiteral("index"), discTime(x),
                                                   std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}});
        }
        pregapBefore = false;
        if (i + 1 < tracks.size()) {
            const qint64 next = frames(tracks[i + 1]->location());
            // Touching or overlapping tracks get no pregap row, nor does a gap that vanishes in
            // rounding. With e = 750 and next = 900 the row lasts 150 frames and carries the next
            // track's number.
            if (next > e) {
                sheet.rows.append(pregapRow(className(k + 1), twoDigits(k + 1), e, next - e));
                pregapBefore = true;
            }
        }
    }
    // AA is the CD's lead-out. Its start is the total time, which already includes the 2-second
    // offset.
    sheet.rows.append({className(tracks.size() + 1),
                       Cells{QStringLiteral("AA"), QStringLiteral("01"), QStringLiteral("end"), sheet.totalTime,
                             std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}});
    return sheet;
}

std::optional<Sheet> sheetForWorkspace(const Workspace& workspace, const QDateTime& now)
{
    QList<std::shared_ptr<Label>> tracks, indexes;
    // A copy, so appending the master layer leaves the workspace's own list unchanged.
    QList<LayerPtr> layers = workspace.layers();
    if (const auto master = workspace.masterLayer())
        layers.append(master);
    for (const auto& layer : layers)
        for (const auto& label : layer->labels()) {
            if (label->type() == QLatin1String("track"))
                tracks.append(label);
            else if (label->type() == QLatin1String("index"))
                indexes.append(label);
        }
    auto result = sheet(tracks, indexes);
    if (!result)
        return std::nullopt;
    const auto metadata = [&](const char* key) {
        const QVariant value = workspace.metadataValueForKey(QString::fromLatin1(key));
        return value.isValid() && !value.isNull() ? value.toString() : QString();
    };
    result->performer = metadata("performers");
    result->title = metadata("title");
    result->masteringID = metadata("masterID");
    result->upc = metadata("ean/upc");
    result->userText = metadata("ddpUserText");
    result->generationDate = generationDate(now);
    return result;
}

QString generationDate(const QDateTime& now)
{
    const QLocale locale;
    return locale.toString(now.date(), QLocale::LongFormat) + QLatin1Char(' ') + locale.toString(now.time(), QLocale::ShortFormat);
}

QString htmlRows(const QList<Row>& rows)
{
    QString out;
    for (const Row& row : rows) {
        out += QStringLiteral("<tr class=") + row.rowClass + QLatin1Char('>');
        for (const auto& cell : row.cells)
            out += QStringLiteral("<td class=entry>") + (cell ? cell->toHtmlEscaped() : QStringLiteral("&nbsp;")) +
                   QStringLiteral("</td>");
        out += QStringLiteral("</tr>\n");
    }
    return out;
}

QString html(const QString& htmlTemplate, const Sheet& sheet)
{
    QString out = htmlTemplate;
    // Escaping turns < into an entity, so a performer or title that contains the text of a marker
    // is not matched by the replacements that follow.
    out.replace(QStringLiteral("<generation_date>"), sheet.generationDate.toHtmlEscaped());
    out.replace(QStringLiteral("<performer>"), sheet.performer.toHtmlEscaped());
    out.replace(QStringLiteral("<cd_title>"), sheet.title.toHtmlEscaped());
    out.replace(QStringLiteral("<mastering_id>"), sheet.masteringID.toHtmlEscaped());
    out.replace(QStringLiteral("<upc>"), sheet.upc.toHtmlEscaped());
    out.replace(QStringLiteral("<user_text>"), sheet.userText.toHtmlEscaped());
    out.replace(QStringLiteral("<total_time>"), sheet.totalTime);
    // Last: the rows hold escaped model text that must not be searched again.
    out.replace(QStringLiteral("<pq_entries>"), htmlRows(sheet.rows));
    return out;
}

QString rtf(const Sheet& sheet)
{
    QString out = QStringLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss Helvetica;}}\n\\f0\\fs20\n");
    out += QStringLiteral("{\\b\\fs28 PQ Sheet}\\par\n");
    const std::pair<const char*, const QString*> fields[] = {
        {"Generated", &sheet.generationDate}, {"Performer", &sheet.performer}, {"Title", &sheet.title},
        {"Mastering ID", &sheet.masteringID}, {"UPC/EAN", &sheet.upc},         {"User text", &sheet.userText},
        {"Total time", &sheet.totalTime}};
    for (const auto& [label, value] : fields)
        out += QStringLiteral("{\\b ") + QLatin1String(label) + QStringLiteral(":} ") + rtfEscaped(*value) +
               QStringLiteral("\\par\n");
    out += QStringLiteral("\\par\n");
    const QStringList headings{QStringLiteral("Track"), QStringLiteral("Index"), QStringLiteral("Type"),
                               QStringLiteral("Start"), QStringLiteral("Length"), QStringLiteral("Name"),
                               QStringLiteral("ISRC"),  QStringLiteral("SCMS"),  QStringLiteral("User Text")};
    const auto rowText = [](const QStringList& cells, bool bold) {
        QString row = QStringLiteral("\\trowd\\trgaph60");
        // Each cellx is a right edge measured from the left of the row, not a width, so the values
        // grow: 1100, 2200, up to 9900 for nine cells.
        for (qsizetype i = 0; i < cells.size(); ++i)
            row += QStringLiteral("\\cellx%1").arg((i + 1) * 1100);
        row += QLatin1Char('\n');
        for (const QString& cell : cells)
            row += QStringLiteral("\\pard\\intbl ") + (bold ? QStringLiteral("{\\b ") : QStringLiteral("{")) +
                   rtfEscaped(cell) + QStringLiteral("}\\cell\n");
        return row + QStringLiteral("\\row\n");
    };
    out += rowText(headings, true);
    for (const Row& row : sheet.rows) {
        QStringList cells;
        // An unset cell is still added as empty text, since the row needs one cell for each edge
        // declared.
        for (const auto& cell : row.cells)
            cells.append(cell.value_or(QString()));
        out += rowText(cells, false);
    }
    return out + QStringLiteral("\\pard\\par\n}\n");
}

QString htmlTemplate()
{
    QFile file(QStringLiteral(":/resources/PQSheet_template.html"));
    // Without the template the result is empty, and html then returns an empty string as well,
    // having no markers to replace.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

}  // namespace PQSheet
