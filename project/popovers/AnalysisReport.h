#pragma once
// The report of one analysis: HTML filled from the seven
// ":/resources/AnalysisPopoverContent_*.html" templates (each read once per
// report, each placeholder filled in one pass, every text value escaped),
// and its exports: the record's property list, plain text, RTF and a mail
// with the report attached. Every file is written whole or not at all, and
// a failure is told in an alert.

#include "project/core/QBLBitDepthFormatter.h"
#include "project/core/QBLTimeFormatter.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class Analysis;
class MailComposer;
class QUrl;
class QWidget;

namespace AnalysisReport {

// The formatters a report is built with: T() and D().
struct Formatters {
    QBLTimeFormatter time;
    QBLBitDepthFormatter depth;
};
// The analysis's rate, its document's time and depth formats and its
// workspace's tempo and meter (defaults for a record without them).
Formatters formattersFor(const Analysis& analysis);

// The whole report, ending with "</body></html>". A running analysis
// gives the header and the running notice.
QString html(const Analysis& analysis, const Formatters& formatters);
QString html(const Analysis& analysis);

// Whether a report may load the resource: only our own (":/…", "qrc:"),
// never files or the network.
bool isOwnResource(const QUrl& url);
QString plainText(const QString& html);
QString richText(const QString& html);

// The export kinds, as the menu items carry them.
QStringList exportKinds();  // "propertyList", "text", "richText", "email"
// Writes through QSaveFile; false with the reason when nothing was written
// (an old file at the path is left as it was).
bool writeFile(const QString& path, const QByteArray& bytes, QString* reason);
// The bytes an export writes (empty for "email"); *ok false when the
// record cannot be written in that form (a text a property list cannot
// hold).
QByteArray exportBytes(const QString& kind, const Analysis& analysis, bool* ok = nullptr);
// The save panel's extension of a kind.
QString fileExtension(const QString& kind);
// The file panel, then the write; an alert on the window on failure.
void exportAs(const QString& kind, const std::shared_ptr<Analysis>& analysis, QWidget* window);
// The report as "<name>.html" in a new private folder (0700), handed to
// the mail composer with the name as subject; false with the reason.
bool email(const Analysis& analysis, QString* reason);

// Whether mail can be composed (xdg-email on PATH, or a composer given).
bool isMailAvailable();
// The composer for mail; nullptr restores xdg-email.
void setMailComposer(std::shared_ptr<MailComposer> composer);

}  // namespace AnalysisReport
