#pragma once
// The PQ sheet of a workspace (the track and index list of a CD master):
// rows built from the track and index labels on the disc's time line (a
// 2-second pregap first, CD frames of 1/75 s), written as HTML from the
// "PQSheet_template.html" resource or as RTF from the same rows. Every
// value from the model is escaped for the format it goes into.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Label;
class Workspace;

namespace PQSheet {

struct Row {
    QString rowClass;  // "light" or "dark"
    // Nine cells; none is an empty cell.
    QList<std::optional<QString>> cells;
};

struct Sheet {
    QString performer, title, masteringID, upc, userText;
    QString generationDate;
    QString totalTime;
    QList<Row> rows;
};

// Labels of type "track" and "index" (sorted by location by the caller or
// not); none when there is no track.
std::optional<Sheet> sheet(const QList<std::shared_ptr<Label>>& tracks, const QList<std::shared_ptr<Label>>& indexes);
// The workspace's labels (layers in order, then the master layer) and
// metadata; none without track labels.
std::optional<Sheet> sheetForWorkspace(const Workspace& workspace, const QDateTime& now);
// "Long date, short time" in the current locale.
QString generationDate(const QDateTime& now);

QString htmlRows(const QList<Row>& rows);
QString html(const QString& htmlTemplate, const Sheet& sheet);
QString rtf(const Sheet& sheet);
// The compiled-in template.
QString htmlTemplate();

}  // namespace PQSheet
