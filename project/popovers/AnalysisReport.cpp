/*
 * Turns an analysis into an HTML report and exports it as a property list, plain text, rich text
 * or a mail attachment. html fills resource templates with values formatted for the document; the
 * text, rich text and mail exports all start from that HTML, while the property list comes
 * straight from the analysis' properties. exportAs either hands over to email or runs a save
 * panel, whose callback produces the bytes and writes them. The mail composer is shared state,
 * reached only under its lock.
 */
#include "project/popovers/AnalysisReport.h"

#include "platform/foundation/PlatformError.h"
#include "platform/foundation/PropertyList.h"
#include "platform/scripting/ForeignApplications.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FilePanel.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/MetadataItem.h"
#include "project/document/RtfWriter.h"
#include "project/document/Workspace.h"
#include "project/jobs/Analysis.h"
#include "project/jobs/RenderSharing.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSaveFile>
#include <QStandardPaths>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

QString analysisReportText(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// A template cut at its placeholders once: literal, name, literal, name, …,
// literal. Filling walks the pieces, so an inserted value is never searched.
class Template {
public:
    // Cuts "a %x1% b" into the literals "a " and " b" and the name "x1". A resource that cannot be
    // opened counts as empty text, which leaves a single empty literal, so that filling it adds
    // nothing.
    explicit Template(const QString& name)
    {
        QFile file(QStringLiteral(":/resources/AnalysisPopoverContent_%1.html").arg(name));
        const QString source = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        qsizetype from = 0, literalStart = 0;
        while (true) {
            const qsizetype open = source.indexOf(u'%', from);
            if (open < 0)
                break;
            const qsizetype close = source.indexOf(u'%', open + 1);
            if (close < 0)
                break;
            // A name has at least one character, all of them ASCII letters or digits.
            // isLetterOrNumber also accepts other scripts, which the test against 0x80 excludes.
            bool isName = close > open + 1;
            for (qsizetype i = open + 1; i < close && isName; ++i)
                isName = source[i].isLetterOrNumber() && source[i].unicode() < 0x80;
            // In "50% of %peak%" the first pair encloses " of ", which is no name. The scan goes
            // on from the second percent sign and finds "peak"; literalStart has not moved, so
            // "50% of " stays whole in the literal.
            if (!isName) {
                // A lone percent sign: the second one may open a placeholder.
                from = close;
                continue;
            }
            m_literals.append(source.mid(literalStart, open - literalStart));
            m_names.append(source.mid(open + 1, close - open - 1));
            literalStart = from = close + 1;
        }
        // Appended even when empty, so that there is one literal more than there are names.
        m_literals.append(source.mid(literalStart));
    }

    // Appends the filled template; a name `value` does not know stays as it was.
    template <class Lookup>
    void fill(QString& out, Lookup&& value) const
    {
        for (qsizetype i = 0; i < m_names.size(); ++i) {
            out += m_literals[i];
            // A null result means an unknown name, which is written back between its percent
            // signs; a known but empty value writes nothing.
            if (const QString* v = value(m_names[i]))
                out += *v;
            else
                out += QLatin1Char('%') + m_names[i] + QLatin1Char('%');
        }
        out += m_literals.last();
    }

private:
    // Holds one entry more than m_names: literal i comes before name i, and the last one ends the
    // text.
    QStringList m_literals;
    QStringList m_names;
};

struct Value {
    // Does not own its characters. The names set in this code are string literals, which last for
    // the whole run.
    QLatin1StringView name;
    QString text;
};

// A small table of placeholder values, searched in order.
class Values {
public:
    // Replaces the text of a name that is already present, so one table can be filled again for
    // each item of a list.
    void set(QLatin1StringView name, QString text)
    {
        for (Value& v : m_values)
            if (v.name == name) {
                v.text = std::move(text);
                return;
            }
        m_values.push_back({name, std::move(text)});
    }
    // The pointer leads into the table and holds only until the next set or the end of the table.
    // fill copies the text at once.
    const QString* find(const QString& name) const
    {
        for (const Value& v : m_values)
            if (name == v.name)
                return &v.text;
        return nullptr;
    }

private:
    std::vector<Value> m_values;
};

// asprintf ignores the user's locale, so the decimal separator is a point everywhere. A "%%" in
// the format prints one percent sign.
QString formatted(const char* format, double value)
{
    return QString::asprintf(format, value);
}

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// Empty until setMailComposer stores something. Hold composerLock while reading or changing the
// slot.
std::shared_ptr<MailComposer>& composerSlot()
{
    static std::shared_ptr<MailComposer> composer;
    return composer;
}

std::mutex& composerLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

namespace AnalysisReport {

// Without a workspace, or with a document of another class, the formatters keep the settings they
// were created with, apart from the sample rate.
Formatters formattersFor(const Analysis& analysis)
{
    Formatters formatters;
    formatters.time.setSampleRate(analysis.sampleRate());
    const auto workspace = analysis.workspace();
    const auto document = workspace ? std::dynamic_pointer_cast<Document>(workspace->document()) : nullptr;
    if (document) {
        formatters.time.setFormat(document->timeFormat());
        formatters.depth.setFormat(document->depthFormat());
    }
    if (workspace) {
        const auto tempo = workspace->objectInMetadataForKey(QStringLiteral("tempo"));
        const auto meter = workspace->objectInMetadataForKey(QStringLiteral("meterNumerator"));
        formatters.time.setTempo(tempo ? tempo->value().toDouble() : 0);
        // Clamped before the cast to unsigned: -1 would otherwise become 18446744073709551615. A
        // missing item gives 0, as it does for the tempo.
        formatters.time.setMeterNumerator(quint64(std::max<qint64>(0, meter ? meter->value().toLongLong() : 0)));
    }
    return formatters;
}

QString html(const Analysis& analysis)
{
    return html(analysis, formattersFor(analysis));
}

QString html(const Analysis& analysis, const Formatters& formatters)
{
    // T and D escape what the formatters return, because the results go straight into HTML.
    const auto T = [&](double seconds) { return escaped(formatters.time.stringForObjectValue(seconds)); };
    const auto D = [&](double value) { return escaped(formatters.depth.stringForObjectValue(double(value))); };

    QString out;
    {
        const Template header(QStringLiteral("header"));
        Values values;
        values.set(QLatin1StringView("description"), escaped(analysis.analysisDescription()));
        values.set(QLatin1StringView("start"), T(analysis.location()));
        // A range that starts at 2.5 s and is 4 s long ends at 6.5 s.
        values.set(QLatin1StringView("end"), T(analysis.location() + analysis.length()));
        values.set(QLatin1StringView("sampleRate"), formatted("%.0f", analysis.sampleRate()));
        values.set(QLatin1StringView("analogSimulation"),
                   escaped(analysisReportText(analysis.withAnalogSimulation() ? "AnalysisPopoverContent_analogSimulation_enabled"
                                                                : "AnalysisPopoverContent_analogSimulation_disabled")));
        const QDateTime date = analysis.date().toLocalTime();
        const QLocale locale;
        // An invalid date leaves both fields empty instead of showing their placeholders.
        values.set(QLatin1StringView("date"), date.isValid() ? escaped(locale.toString(date.date(), QStringLiteral("d MMM yyyy"))) : QString());
        values.set(QLatin1StringView("time"), date.isValid() ? escaped(locale.toString(date.time(), QStringLiteral("HH:mm:ss"))) : QString());
        header.fill(out, [&](const QString& name) { return values.find(name); });
    }
    // While the analysis runs, no measured values are shown: the report stops after the header and
    // a notice. The notice is filled with a lookup that knows no name, so a placeholder in it
    // would stay visible. Both returns add the closing tags, so the templates should not.
    if (analysis.operation()) {
        Template(QStringLiteral("analyzing")).fill(out, [](const QString&) -> const QString* { return nullptr; });
        return out + QStringLiteral("</body></html>");
    }
    {
        const Template all(QStringLiteral("allChannels"));
        Values values;
        values.set(QLatin1StringView("peak"), D(analysis.peak()));
        values.set(QLatin1StringView("rms"), D(analysis.rms()));
        values.set(QLatin1StringView("average"), D(analysis.average()));
        // The value is a fraction and is shown as a percentage: 0.5 becomes "50.000%".
        values.set(QLatin1StringView("peakToPeak"), formatted("%.3f%%", double(analysis.peakToPeak()) * 100));
        values.set(QLatin1StringView("dcOffset"), formatted("%.3f%%", double(analysis.dcOffset()) * 100));
        // Defined here for two channels only. It is printed without the factor 100 used above: 1.5
        // becomes "1.50%".
        values.set(QLatin1StringView("difference"), analysis.countOfChannels() == 2
                                                        ? formatted("%.2f%%", double(analysis.difference()))
                                                        : QStringLiteral("n/a"));
        values.set(QLatin1StringView("crestFactor"), formatted("%.2f", double(analysis.crestFactor())));
        values.set(QLatin1StringView("formFactor"), formatted("%.2f", double(analysis.formFactor())));
        values.set(QLatin1StringView("lu"), formatted("%.2f", double(analysis.lu())));
        values.set(QLatin1StringView("lufs"), formatted("%.2f", double(analysis.lufs())));
        values.set(QLatin1StringView("totalClipEvents"), QString::number(analysis.totalClipEvents()));
        all.fill(out, [&](const QString& name) { return values.find(name); });
    }
    // Read and cut once, ahead of the loop, then filled again for every channel.
    const Template channelTemplate(QStringLiteral("channel"));
    const Template locationValue(QStringLiteral("locationValueTemplate"));
    const Template clipEvents(QStringLiteral("clipEventsTemplate"));
    const Template clipEvent(QStringLiteral("clipEventTemplate"));
    for (qsizetype c = 0; c < analysis.countOfChannels(); ++c) {
        const auto channel = analysis.objectInChannelsAtIndex(c);
        // A missing channel is skipped, but c goes on counting, so channelIndex remains the
        // channel's zero-based position.
        if (!channel)
            continue;
        // The channel's own values reach placeholders inside the element
        // templates too.
        Values channelValues;
        channelValues.set(QLatin1StringView("rms"), D(channel->rms()));
        channelValues.set(QLatin1StringView("average"), D(channel->average()));
        channelValues.set(QLatin1StringView("peakToPeak"), formatted("%.3f%%", double(channel->peakToPeak()) * 100));
        channelValues.set(QLatin1StringView("dcOffset"), formatted("%.3f%%", double(channel->dcOffset()) * 100));
        channelValues.set(QLatin1StringView("crestFactor"), formatted("%.2f", double(channel->crestFactor())));
        channelValues.set(QLatin1StringView("formFactor"), formatted("%.2f", double(channel->formFactor())));
        channelValues.set(QLatin1StringView("totalClipEvents"), QString::number(channel->totalClipEvents()));
        const QString channelIndex = QString::number(c);

        // A copy of the channel's values with empty texts for the item fields. Without these, a
        // field that was never set would appear in the report as its raw placeholder.
        Values element = channelValues;
        element.set(QLatin1StringView("channelIndex"), channelIndex);
        element.set(QLatin1StringView("location"), {});
        element.set(QLatin1StringView("locationInSeconds"), {});
        element.set(QLatin1StringView("value"), {});
        element.set(QLatin1StringView("length"), {});
        element.set(QLatin1StringView("lengthInSeconds"), {});
        // Refers to element itself, so each fill sees the values set just before it.
        const auto elementLookup = [&](const QString& name) { return element.find(name); };

        // Returns the filled rows of one list joined together, or an empty text if the list has no
        // items.
        const auto list = [&](AnalysisChannel::List which) {
            QString items;
            for (qsizetype i = 0; i < channel->countOf(which); ++i) {
                const auto item = channel->objectIn(which, i);
                if (!item)
                    continue;
                element.set(QLatin1StringView("location"), T(item->location()));
                // The plain number of seconds with ten decimals, beside the location in the
                // document's time format.
                element.set(QLatin1StringView("locationInSeconds"), formatted("%.10f", item->location()));
                element.set(QLatin1StringView("value"), D(item->value()));
                locationValue.fill(items, elementLookup);
            }
            return items;
        };
        Values values = channelValues;
        // Title and abbreviation are free text and may contain characters such as < or &, so they
        // are escaped.
        values.set(QLatin1StringView("name"), escaped(channel->title()));
        values.set(QLatin1StringView("abbreviation"), escaped(channel->abbreviation()));
        // The lists are finished HTML and go in as they are; escaping them again would show their
        // tags as text.
        values.set(QLatin1StringView("positiveMaximums"), list(AnalysisChannel::PositiveMaximums));
        values.set(QLatin1StringView("negativeMaximums"), list(AnalysisChannel::NegativeMaximums));
        values.set(QLatin1StringView("peaks"), list(AnalysisChannel::Peaks));
        QString clips;
        // Without clip events the text stays empty, so the channel shows no clip section at all.
        if (channel->totalClipEvents() != 0) {
            QString events;
            for (qsizetype i = 0; i < channel->countOf(AnalysisChannel::ClipEvents); ++i) {
                const auto event = channel->objectIn(AnalysisChannel::ClipEvents, i);
                if (!event)
                    continue;
                element.set(QLatin1StringView("location"), T(event->location()));
                element.set(QLatin1StringView("locationInSeconds"), formatted("%.10f", event->location()));
                // Converts seconds to microseconds: 0.0000227 becomes "22.7 µs".
                element.set(QLatin1StringView("length"), formatted("%.1f µs", event->length() * 1000000));
                element.set(QLatin1StringView("lengthInSeconds"), formatted("%.10f", event->length()));
                clipEvent.fill(events, elementLookup);
            }
            // The rows are nested twice: they fill clipEvents in the wrapper template, and the
            // result fills clipEventsList in the channel template.
            Values wrapper = channelValues;
            wrapper.set(QLatin1StringView("clipEvents"), events);
            clipEvents.fill(clips, [&](const QString& name) { return wrapper.find(name); });
        }
        values.set(QLatin1StringView("clipEventsList"), clips);
        channelTemplate.fill(out, [&](const QString& name) { return values.find(name); });
    }
    return out + QStringLiteral("</body></html>");
}

bool isOwnResource(const QUrl& url)
{
    return url.scheme() == QLatin1String("qrc") || (url.scheme().isEmpty() && url.path().startsWith(QLatin1String(":/")));
}

namespace {

class ReportDocument : public QTextDocument {
public:
    // setHtml is called in the constructor's body, where the override of loadResource below
    // already applies.
    explicit ReportDocument(const QString& html) { setHtml(html); }

protected:
    QVariant loadResource(int type, const QUrl& name) override
    {
        return isOwnResource(name) ? QTextDocument::loadResource(type, name) : QVariant();
    }
};

}  // namespace

QString plainText(const QString& html)
{
    return ReportDocument(html).toPlainText();
}

QString richText(const QString& html)
{
    return RtfWriter::document(ReportDocument(html));
}

// The popover's menu pairs its titles with this list by position, so the order matters.
// fileExtension, exportBytes and exportAs compare against the same strings.
QStringList exportKinds()
{
    return {QStringLiteral("propertyList"), QStringLiteral("text"), QStringLiteral("richText"), QStringLiteral("email")};
}

QString fileExtension(const QString& kind)
{
    if (kind == QLatin1String("propertyList"))
        return QStringLiteral("plist");
    if (kind == QLatin1String("text"))
        return QStringLiteral("txt");
    if (kind == QLatin1String("richText"))
        return QStringLiteral("rtf");
    // "email" has no extension, nor has an unknown kind; exportAs stops at an empty one.
    return {};
}

bool writeFile(const QString& path, const QByteArray& bytes, QString* reason)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        // The error text is taken before the writing is cancelled.
        if (reason)
            *reason = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

// Only the property list can set ok to false, by yielding no bytes. The pointer may be null.
QByteArray exportBytes(const QString& kind, const Analysis& analysis, bool* ok)
{
    if (ok)
        *ok = true;
    if (kind == QLatin1String("propertyList")) {
        PlatformError error;
        const QByteArray bytes = PropertyList::write(analysis.properties(), &error);
        if (ok)
            *ok = !bytes.isEmpty();
        return bytes;
    }
    if (kind == QLatin1String("text"))
        return plainText(html(analysis)).toUtf8();
    if (kind == QLatin1String("richText"))
        return richText(html(analysis)).toUtf8();
    return {};
}

namespace {

void alert(const QString& message, const QString& reason, QWidget* window)
{
    Alert a;
    a.style = Alert::Style::Warning;
    a.messageText = message;
    a.informativeText = reason;
    AlertPresenter::shared().present(a, window, [](int) {});
}

// A name usable as a file name.
QString fileBaseName(const QString& name)
{
    // "../A:B" becomes "..-A-B" and then "-A-B". Leading dots are removed because they would make
    // a hidden file. A name of nothing but dots or spaces ends up blank and is replaced by the
    // localized one.
    QString base = name;
    base.replace(u'/', u'-');
    base.replace(u':', u'-');
    base.remove(QChar(0));
    while (base.startsWith(u'.'))
        base.remove(0, 1);
    return base.trimmed().isEmpty() ? QBLLocalizedString(QStringLiteral("AnalysisPopoverContent_untitled")) : base;
}

}  // namespace

void exportAs(const QString& kind, const std::shared_ptr<Analysis>& analysis, QWidget* window)
{
    if (!analysis || analysis->operation())
        return;
    // Mail needs no save panel, so it is dealt with before the file extension is looked up.
    if (kind == QLatin1String("email")) {
        QString reason;
        if (!email(*analysis, &reason))
            alert(analysisReportText("AnalysisPopoverContent_emailFailed"), reason, window);
        return;
    }
    const QString extension = fileExtension(kind);
    if (extension.isEmpty())
        return;
    FilePanelRequest request;
    request.mode = FilePanelRequest::Mode::Save;
    request.nameFieldValue = fileBaseName(analysis->name()) + QLatin1Char('.') + extension;
    request.allowedFileTypes = {extension};
    // The window may close while the panel is open; the guarded pointer is then null. The analysis
    // is captured as a shared pointer and stays alive until the callback has run.
    QPointer<QWidget> owner(window);
    FilePanel::shared().run(request, window, [kind, analysis, owner, extension](int response, const QList<QUrl>& urls) {
        if (response != NSModalResponseOK || urls.isEmpty())
            return;
        QString path = urls.first().toLocalFile();
        // Adds the extension only if the chosen name has none: "Mix" becomes "Mix.plist", while
        // "Mix.txt" stays.
        if (QFileInfo(path).suffix().isEmpty())
            path += QLatin1Char('.') + extension;
        QString reason;
        bool ok = false;
        const QByteArray bytes = exportBytes(kind, *analysis, &ok);
        if (!ok)
            reason = analysisReportText("AnalysisPopoverContent_notWritable");
        // If the bytes could not be made, writeFile is not called and the target is left
        // untouched. Otherwise writeFile supplies the reason.
        if (!ok || !writeFile(path, bytes, &reason))
            alert(analysisReportText("AnalysisPopoverContent_exportFailed"), reason, owner);
    });
}

bool email(const Analysis& analysis, QString* reason)
{
    const QString folder = RenderSharing::newPrivateFolder();
    // The report is the user's own: the folder is theirs alone too.
    if (folder.isEmpty()
        || !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        if (reason)
            *reason = analysisReportText("AnalysisPopoverContent_emailFailed");
        return false;
    }
    const QString path = QDir(folder).filePath(fileBaseName(analysis.name()) + QStringLiteral(".html"));
    if (!writeFile(path, html(analysis).toUtf8(), reason))
        return false;
    // The lock covers only the copying of the pointer. compose runs without it, so a slow mail
    // program does not block setMailComposer, and the copy keeps the composer alive meanwhile.
    std::shared_ptr<MailComposer> composer;
    {
        const std::lock_guard guard(composerLock());
        composer = composerSlot();
    }
    if (!composer)
        composer = std::make_shared<XdgEmailComposer>();
    return composer->compose(analysis.name(), {path}, reason);
}

bool isMailAvailable()
{
    {
        // A composer that has been set counts as available without a search for the program. The
        // inner block releases the lock before the search path is examined.
        const std::lock_guard guard(composerLock());
        if (composerSlot())
            return true;
    }
    return !QStandardPaths::findExecutable(QStringLiteral("xdg-email")).isEmpty();
}

// Passing nullptr brings back the default, since email creates an XdgEmailComposer when the slot
// is empty.
void setMailComposer(std::shared_ptr<MailComposer> composer)
{
    const std::lock_guard guard(composerLock());
    composerSlot() = std::move(composer);
}

}  // namespace AnalysisReport
