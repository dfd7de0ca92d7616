/*
 * Keeps one rendering of a workspace: its instructions, history and file names, and the job now
 * working on it. setOperation() marks the record busy and watches the job; the job's end hops from
 * its own thread to the main thread and reaches jobEnded(), which stores the outcome, answers a
 * waiting script and clears the operation. Saving to a folder takes the same path with another
 * job. The record holds one operation and one script command at a time. During static
 * initialization the code also registers the maker of render jobs and the script handlers.
 */
#include "project/jobs/Render.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/UndoManager.h"
#include "platform/scripting/ScriptCommand.h"
#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptValue.h"
#include "platform/scripting/ScriptingEnvironment.h"
#include "platform/services/UserNotifications.h"
#include "project/core/QBLFileNames.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/DocumentPackage.h"
#include "project/document/JobStarting.h"
#include "project/document/OfflineJobs.h"
#include "project/document/Workspace.h"
#include "project/jobs/RenderOperation.h"
#include "project/jobs/RenderSaveOperation.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <cmath>

QBL_REGISTER_CLASS(Render, WorkspaceRecord);

namespace {

// Guards s_sender, which setSender() can swap while another caller fetches it.
std::mutex s_senderLock;
std::shared_ptr<RenderSender> s_sender;

// Hands out a shared copy, so the lock is released before the sender is called, and a sender
// swapped out meanwhile lives until that call is over.
std::shared_ptr<RenderSender> installedSender()
{
    std::lock_guard lock(s_senderLock);
    return s_sender;
}

QString renderText(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

double now()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Accepts number types and bools only: the text "44100" is refused although QVariant could convert
// it. Infinity and NaN are refused too, but *out has been written by then, so callers must not use
// it after false.
bool renderNumber(const QVariant& value, double* out)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        *out = value.toDouble();
        return std::isfinite(*out);
    default:
        return false;
    }
}

// A whole number of the instructions; 0 when absent or not one.
quint32 unsignedValue(const QVariantMap& map, const char* key)
{
    double n = 0;
    if (!renderNumber(map.value(QString::fromLatin1(key)), &n) || n < 0 || n > 4294967295.0)
        return 0;
    // The range check has to come before this, since converting a double that does not fit into
    // quint32 is undefined. A fraction is cut off: 24.9 gives 24, while -1 and 4294967296 give 0.
    return quint32(n);
}

double renderDoubleValue(const QVariantMap& map, const char* key)
{
    double n = 0;
    return renderNumber(map.value(QString::fromLatin1(key)), &n) ? n : 0;
}

QString stringValue(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QString::fromLatin1(key));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

// Used where a job was cancelled without an error of its own, and for a script still waiting when
// the record is destroyed.
QString cancelledText()
{
    return QBLCocoaError::errorWithCode(3072, renderText("Render_action_rendering"))->localizedDescription();
}

// The workspace's and the document's handlers start renders through this
// maker: the document cannot link the jobs.
[[maybe_unused]] const auto renderInstalledMaker = WorkspaceRecord::setJobMaker(
    WorkspaceRecord::Kind::Render, [](const WorkspaceRecord::JobRequest& request) {
        const auto workspace = std::dynamic_pointer_cast<Workspace>(request.source);
        const auto job = RenderJob::make();
        // Both are checked before anything is prepared, so an empty Job means that no record was
        // made either.
        if (!workspace || !job)
            return WorkspaceRecord::Job{};
        job->prepare(workspace, request.instructions);
        auto record = Render::render();
        if (const QVariant name = request.fields.value(QStringLiteral("name")); name.typeId() == QMetaType::QString)
            record->setName(name.toString());
        record->setInstructions(request.instructions);
        record->setScriptCommand(request.command);
        // The history's first line names the workspace, before the handler
        // appends the record.
        record->setWorkspace(workspace);
        record->setOperation(job);
        return WorkspaceRecord::Job{record, job, {}};
    });

[[maybe_unused]] const bool s_handlers = [] {
    ScriptHandlers& handlers = ScriptHandlers::shared();
    const QString render = Render::staticClassName();
    // The stored closure outlives this initializer, so it captures the handler by value; the
    // references are used only while registering. A receiver that is not a Render is passed over.
    // The empty value returned here is not the result of a save: that comes when resume()
    // continues the suspended command.
    const auto on = [&handlers, &render](const char* term, void (Render::*handler)(ScriptCommand&)) {
        handlers.registerHandler(render, QString::fromLatin1(term), [handler](ScriptCommand& command) {
            if (const auto r = std::dynamic_pointer_cast<Render>(command.receiver()))
                ((*r).*handler)(command);
            return ScriptValue();
        });
    };
    on("save", &Render::handleSaveScriptCommand);
    on("send to soundcloud", &Render::handleSendToSoundCloudScriptCommand);
    on("send to dropbox", &Render::handleSendToDropboxScriptCommand);
    // Scripts reach a workspace's renders; deleting one leaves its files to the next save.
    ScriptableObject::registerToMany(
        Workspace::staticClassName(), QStringLiteral("renders"),
        {[](const ScriptableObject& o) { return static_cast<const Workspace&>(o).countOfRecords(WorkspaceRecord::Kind::Render); },
         [](const ScriptableObject& o, qsizetype i) -> std::shared_ptr<ScriptableObject> {
             // QList::value() gives a null pointer for an index out of range, so a stale index
             // from a script yields no object.
             return static_cast<const Workspace&>(o).records(WorkspaceRecord::Kind::Render).value(i);
         },
         {},
         [](ScriptableObject& o, qsizetype i) {
             // Looked up again by index and cast; an index without a Render answers false and
             // deletes nothing.
             const auto record =
                 std::dynamic_pointer_cast<Render>(static_cast<Workspace&>(o).records(WorkspaceRecord::Kind::Render).value(i));
             if (!record)
                 return false;
             record->deleteRender();
             return true;
         }});
    return true;
}();

}  // namespace

Render::~Render()
{
    // The job may be gone already, as the record holds it weakly. If it still runs it is not
    // cancelled here, only kept from reporting to this record.
    if (const auto job = m_operation.lock(); job && m_operationObserver)
        job->removeFinishedObserver(m_operationObserver);
    // A script still waiting would otherwise wait for its whole timeout.
    if (m_scriptCommand) {
        m_scriptCommand->setScriptErrorNumber(1205);
        m_scriptCommand->setScriptErrorString(cancelledText());
        m_scriptCommand->resumeExecution();
    }
}

// ---- values

void Render::setName(const QString& name)
{
    // Qt treats a null and an empty string as equal, so isNull() is compared as well: going from
    // no name to an empty name still counts as a change.
    if (name == m_name && name.isNull() == m_name.isNull())
        return;
    // The undo step holds the record strongly and calls setName() again, which records the
    // opposite step and emits the signal in its turn. This needs the record to be owned by a
    // shared_ptr.
    UndoRecorder::record([&] {
        return [self = std::static_pointer_cast<Render>(shared_from_this()), old = m_name] { self->setName(old); };
    });
    m_name = name;
    emit nameChanged();
}

QString Render::format() const
{
    return stringValue(m_instructions, "format");
}

double Render::sampleRate() const
{
    return renderDoubleValue(m_instructions, "sampleRate");
}

quint32 Render::bitDepth() const
{
    return unsignedValue(m_instructions, "bitDepth");
}

bool Render::isFloatingPoint() const
{
    return m_instructions.value(QStringLiteral("isFloatingPoint")).toBool();
}

quint32 Render::bitrate() const
{
    return unsignedValue(m_instructions, "bitrate");
}

double Render::start() const
{
    return renderDoubleValue(m_instructions, "start");
}

double Render::end() const
{
    return renderDoubleValue(m_instructions, "end");
}

QString Render::converterName() const
{
    return stringValue(m_instructions, "converter");
}

// Joins name, format, converter and whole sample rate with single spaces, an empty part leaving
// its space behind: "Mix", "mp3", no converter, 44100 and bitrate 320 give "Mix mp3  44100 320".
// Bitrate and bit depth are added only when the instructions hold them, so an absent one does not
// show up as 0.
QString Render::keywords() const
{
    QString k = m_name + QLatin1Char(' ') + format() + QLatin1Char(' ') + converterName() + QLatin1Char(' ')
              + QString::number(qint64(sampleRate()));
    if (m_instructions.contains(QStringLiteral("bitrate")))
        k += QLatin1Char(' ') + QString::number(bitrate());
    if (m_instructions.contains(QStringLiteral("bitDepth")))
        k += QLatin1Char(' ') + QString::number(bitDepth());
    return k;
}

// ---- files

QList<QUrl> Render::renderURLs() const
{
    const auto workspace = this->workspace();
    const auto* document = workspace ? dynamic_cast<const DocumentBase*>(workspace->document().get()) : nullptr;
    // Without a workspace, a document or a package URL there is no folder to look in, and the list
    // is empty whatever names are stored.
    const QUrl package = document ? document->packageURL() : QUrl();
    if (package.isEmpty())
        return {};
    // Taken from where the document is now, so a moved package still finds them.
    const QDir renders(QDir(package.toLocalFile()).filePath(QStringLiteral("renders")));
    QList<QUrl> urls;
    // QDir::filePath() returns an absolute name unchanged, so the result stays inside the folder
    // only because the stored names are bare file names. jobEnded() and setProperties() both see
    // to that.
    for (const QString& name : renderFilenames())
        urls.append(QUrl::fromLocalFile(renders.filePath(name)));
    return urls;
}

QStringList Render::filenames() const
{
    QStringList names;
    for (QString name : renderFilenames()) {
        // Puts the present name in place of the stem the files were written with: stem "a1b2" and
        // name "Mix" turn "a1b2-01.wav" into "Mix-01.wav". An empty stem must be skipped, because
        // QString::replace() would match it between all characters.
        if (!m_filename.isEmpty())
            name.replace(m_filename, m_name);
        names.append(name);
    }
    return names;
}

QString Render::exportedName(const QUrl& renderURL) const
{
    const QString name = QFileInfo(renderURL.toLocalFile()).fileName();
    // Without the stem in it there is nothing to exchange, so the file keeps its own name, passed
    // through exportedFilenameComponent().
    if (m_filename.isEmpty() || !name.contains(m_filename))
        return QBLExtension::exportedFilenameComponent(name);
    QString exported = name;
    // Unlike filenames(), which inserts the name as it is, this result becomes a file name in the
    // user's folder. The name is therefore converted before it goes in, and the whole is converted
    // again if it still is not a single name.
    exported.replace(m_filename, QBLExtension::exportedFilenameComponent(m_name));
    return QBLExtension::isSingleName(exported) ? exported : QBLExtension::exportedFilenameComponent(exported);
}

// ---- busy state and jobs

void Render::setBusy(bool busy)
{
    // Setting the same state twice must neither restart the clock nor emit the signal. A job that
    // replaces another while busy thus counts on from the first one's start.
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy)
        m_busyStart = now();
    else
        m_lastBusyLength = now() - m_busyStart;
    emit busyChanged();
}

float Render::progress() const
{
    if (const auto job = m_operation.lock())
        return job->progress();
    // With no job left, the stored value is read. Relaxed order is enough, since no other data is
    // read on the strength of it.
    return m_progress.load(std::memory_order_relaxed);
}

void Render::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    WorkspaceRecord::setWorkspace(workspace);
    // A record taken out of its workspace has no use for its job. cancel() only asks: if the
    // record still lives when the job ends, jobEnded() runs as usual and takes the cancelled path.
    if (!workspace)
        if (const auto job = m_operation.lock())
            job->cancel();
}

// Swaps the watched job, or ends the busy state when given null. Only a weak pointer is kept, so
// someone else must own the job while it runs.
void Render::setOperation(const std::shared_ptr<Operation>& operation)
{
    // A replaced job must no longer report here. jobEnded() compares the job as well, for a hop
    // that was already under way.
    if (const auto old = m_operation.lock(); old && m_operationObserver)
        old->removeFinishedObserver(m_operationObserver);
    m_operationObserver = 0;
    m_operation = operation;
    if (!operation) {
        // Must come before the history line, because setBusy(false) works out the m_lastBusyLength
        // that the line prints.
        setBusy(false);
        addLineToHistory(cocoaFormat(renderText("Render_history_endedOperation"), m_lastBusyLength));
        return;
    }
    setBusy(true);
    // Only a render job sets the creation date and writes the line about its beginning; for a
    // save, saveTo() writes its own line.
    if (std::dynamic_pointer_cast<RenderJob>(operation)) {
        const auto workspace = this->workspace();
        addLineToHistory(cocoaFormat(renderText("Render_history_beganRendering"), workspace ? workspace->name() : QString()));
        m_creationDate = QDateTime::currentDateTime();
    }
    // The job ends on its own thread; the record and the script belong to
    // the main thread. The hop holds the job until it has run, not the
    // record, which may be gone by then.
    const std::weak_ptr<Render> weakSelf = std::static_pointer_cast<Render>(shared_from_this());
    // A strong pointer here would make the job own itself through its own observer, and it would
    // never be freed.
    const std::weak_ptr<Operation> weakJob = operation;
    m_operationObserver = operation->addFinishedObserver([weakSelf, weakJob] {
        auto finished = weakJob.lock();
        if (!finished)
            return;
        dispatchToMainThread([weakSelf, finished] {
            if (const auto render = weakSelf.lock())
                render->jobEnded(finished);
        });
    });
}

// Answers the waiting script, if there is one. A null failure means success and hands the script
// this Render as the result; any other text becomes error 1205.
void Render::resume(const QString& failure)
{
    // The command is taken out of the member before it is resumed, so it can be answered only
    // once, even if resuming leads back here.
    const auto command = std::exchange(m_scriptCommand, nullptr);
    if (!command)
        return;
    if (failure.isNull()) {
        command->resumeExecution(ScriptValue::object(shared_from_this()));
        return;
    }
    command->setScriptErrorNumber(1205);
    command->setScriptErrorString(failure);
    command->resumeExecution();
}

// Runs on the main thread after a render or save job has ended, and finishes with
// setOperation(nullptr), which ends the busy state. The outcome is stored before that call.
void Render::jobEnded(const std::shared_ptr<Operation>& job)
{
    // The hop may arrive late, when the operation was already cleared or replaced; such an end
    // must not touch the state of the newer job.
    if (m_operation.lock() != job)
        return;
    const bool cancelled = job->isCancelled();
    const auto subtitle = QStringLiteral("\u201c%1\u201d").arg(m_name);
    if (const auto render = std::dynamic_pointer_cast<RenderJob>(job)) {
        const QBLErrorRef error = render->error();
        // A job cancelled before it ran has neither files nor an error.
        const QString failure = error ? error->localizedDescription() : cancelled ? cancelledText() : QString();
        // What the files lack is told with them, never passed over.
        const auto operation = std::dynamic_pointer_cast<RenderOperation>(render);
        // Asked for only on success and only of a RenderOperation; other render jobs have no such
        // list and give none.
        const QStringList leftOut = failure.isNull() && operation ? operation->leftOutEffects() : QStringList();
        // Whoever cancelled a rendering needs no notification about it, but the script and the
        // history are still told below.
        if (!cancelled)
            UserNotifications::deliver({renderText(failure.isNull() ? "Render_notification_renderSuccess_title"
                                                              : "Render_notification_renderFail_title"),
                                        subtitle, failure.isNull() ? leftOut.join(QLatin1Char(' ')) : failure});
        if (!failure.isNull()) {
            resume(failure);
            addLineToHistory(cocoaFormat(renderText("Render_history_error"), failure));
            m_success = false;
        } else {
            // Until now only the running job knew this stem, and renderStems() took it from there.
            // It has to be stored before setOperation(nullptr) lets go of the job.
            m_filename = render->filename();
            QStringList names;
            for (const QUrl& url : render->resultURLs())
                names.append(QFileInfo(url.toLocalFile()).fileName());
            m_renderFilenames = names;
            m_success = true;
            for (const QString& note : leftOut)
                addLineToHistory(cocoaFormat(renderText("Render_history_warning"), note));
            // The audio stands; only the sheet is missing.
            if (const QBLErrorRef sheet = render->cueSheetError())
                addLineToHistory(cocoaFormat(renderText("Render_history_error"), sheet->localizedDescription()));
            // Called after the file names and m_success are set, so a script that gets this Render
            // back sees the finished state.
            resume({});
        }
    } else if (const auto save = std::dynamic_pointer_cast<RenderSaveOperation>(job)) {
        // A save leaves m_success and the stored file names alone, since they describe the
        // rendering and not its copies.
        const QBLErrorRef error = save->error();
        const QString failure = error ? error->localizedDescription() : cancelled ? cancelledText() : QString();
        UserNotifications::deliver({renderText(failure.isNull() ? "Render_notification_saveSuccess_title"
                                                          : "Render_notification_saveFail_title"),
                                    subtitle, failure});
        resume(failure);
        if (!failure.isNull())
            addLineToHistory(cocoaFormat(renderText("Render_history_error"), failure));
    }
    m_scriptCommand.reset();
    setOperation(nullptr);
}

// Appends one stamped line ending in a line feed, so lines can simply be joined. Each line also
// marks the workspace as changed; without a workspace only the text grows.
void Render::addLineToHistory(const QString& line)
{
    const QString stamp = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    m_history += stamp + QStringLiteral(": ") + line + QLatin1Char('\n');
    emit historyChanged();
    if (const auto workspace = this->workspace())
        workspace->markChanged();
}

// ---- saving, deleting

bool Render::saveTo(const QUrl& folder)
{
    const auto workspace = this->workspace();
    Document* document = JobStarting::document(workspace.get());
    if (!document)
        return false;
    const QDir target(folder.toLocalFile());
    // All names are checked before the job is made, so refusing one file leaves every existing
    // file in the folder untouched.
    for (const QUrl& url : renderURLs()) {
        const QString name = exportedName(url);
        // exists() follows links and is false for a link whose target is gone, so the link itself
        // is tested too; it also occupies the name.
        if (!QFileInfo::exists(target.filePath(name)) && !QFileInfo(target.filePath(name)).isSymLink())
            continue;
        DocumentUserInterface* ui = DocumentBase::userInterface();
        // A name like ".wav" has an empty base name, and the alert would then name nothing; the
        // full name is shown instead.
        const QString stem = QFileInfo(name).completeBaseName().isEmpty() ? name : QFileInfo(name).completeBaseName();
        // Answer 0 is the first button, replace. Without a user interface the answer is -1 and
        // counts as a refusal.
        const int answer = ui ? ui->runModalAlert(cocoaFormat(renderText("Render_saveTo_fileExists_title"), stem),
                                                  renderText("Render_saveTo_fileExists_message"),
                                                  {renderText("Render_saveTo_fileExists_replace"),
                                                   renderText("Render_saveTo_fileExists_cancel")})
                              : -1;
        // Without an answer nothing is replaced.
        if (answer != 0)
            return false;
    }
    // The job is handed to the document because this record keeps only a weak pointer to it, and
    // the local one ends with this method.
    auto job = std::make_shared<RenderSaveOperation>(*this, folder);
    document->addOperation(job);
    setOperation(job);
    addLineToHistory(cocoaFormat(renderText("Render_history_saveTo"), folder.toLocalFile()));
    return true;
}

void Render::deleteRender()
{
    if (const auto workspace = this->workspace()) {
        // The local list holds its own references, so this object outlives its removal from the
        // workspace. The search is by identity, as the record does not know its index.
        const auto records = workspace->records(Kind::Render);
        for (qsizetype i = 0; i < records.size(); ++i)
            if (records[i].get() == this) {
                workspace->removeRecordsAtIndexes(Kind::Render, IndexSet(i));
                break;
            }
    }
}

// ---- script commands

void Render::handleSaveScriptCommand(ScriptCommand& command)
{
    const QVariantMap arguments = command.evaluatedArguments();
    // "File" is taken when it is a URL value; otherwise "URL" is read as text. With neither, the
    // folder stays empty and is refused by the next check.
    QUrl folder;
    if (const QVariant file = arguments.value(QStringLiteral("File")); file.typeId() == QMetaType::QUrl)
        folder = file.toUrl();
    else if (const QVariant url = arguments.value(QStringLiteral("URL")); url.typeId() == QMetaType::QString)
        folder = QUrl(url.toString());
    if (!folder.isLocalFile() || !QFileInfo(folder.toLocalFile()).isDir()) {
        command.setScriptErrorNumber(1201);
        command.setScriptErrorString(QStringLiteral("The rendering can only be saved to an existing directory."));
        return;
    }
    // Refused because m_scriptCommand and m_operation have room for one each; a second save would
    // push out the first, whose script would go unanswered.
    if (m_operation.lock()) {
        command.setScriptErrorNumber(1201);
        command.setScriptErrorString(QStringLiteral("The rendering is busy."));
        return;
    }
    // Suspended and stored before the job starts, so that resume() finds the command when the job
    // ends. The script waits until then.
    command.suspendExecution();
    m_scriptCommand = command.shared_from_this();
    if (!saveTo(folder)) {
        // The user kept the old files: the script learns it was cancelled.
        m_scriptCommand.reset();
        command.setScriptErrorNumber(ScriptErrorNumber::userCancelled);
        command.setScriptErrorString(QStringLiteral("User canceled."));
        command.resumeExecution();
    }
}

void Render::handleSendToSoundCloudScriptCommand(ScriptCommand& command)
{
    const QVariantMap arguments = command.evaluatedArguments();
    const QVariant title = arguments.value(QStringLiteral("title"));
    // The title is the one argument without a default. The check uses the type, so a number is
    // refused as well.
    if (title.typeId() != QMetaType::QString) {
        command.setScriptErrorNumber(ScriptErrorNumber::missingParameter);
        command.setScriptErrorString(QStringLiteral("Some parameter is missing for send to soundcloud: title."));
        return;
    }
    // Any value that is present is converted to bool; the default applies only when the key is
    // absent. textOr below is stricter and also falls back when the value is not text.
    const auto flag = [&](const char* key, bool absent) {
        const QVariant v = arguments.value(QString::fromLatin1(key));
        return v.isValid() ? v.toBool() : absent;
    };
    const auto textOr = [&](const char* key, const QString& absent) {
        const QVariant v = arguments.value(QString::fromLatin1(key));
        return v.typeId() == QMetaType::QString ? v.toString() : absent;
    };
    const QString yes = QStringLiteral("true"), no = QStringLiteral("false");
    // Flags go out as the texts "true" and "false". With a title alone the track is public,
    // downloadable and streamable, with "original" as type and license. The command is not
    // suspended, so the script goes on without waiting for the upload.
    sendToSoundCloudWithInstructions({
        {QStringLiteral("track[title]"), title.toString()},
        {QStringLiteral("track[sharing]"), flag("private", false) ? QStringLiteral("private") : QStringLiteral("public")},
        {QStringLiteral("track[downloadable]"), flag("downloadable", true) ? yes : no},
        {QStringLiteral("track[streamable]"), flag("streamable", true) ? yes : no},
        {QStringLiteral("track[track_type]"), textOr("trackType", QStringLiteral("original"))},
        {QStringLiteral("track[license]"), textOr("license", QStringLiteral("original"))},
    });
}

void Render::handleSendToDropboxScriptCommand(ScriptCommand& command)
{
    (void)command;
    sendToDropbox();
}

void Render::sendToSoundCloudWithInstructions(const QVariantMap& fields)
{
    // The sender gets a shared pointer and can keep the record alive while it works. With no
    // sender installed, the only trace is a failure line in the history.
    if (const auto s = installedSender())
        return s->sendToSoundCloud(std::static_pointer_cast<Render>(shared_from_this()), fields);
    addLineToHistory(cocoaFormat(renderText("Render_history_endedSendToSoundCloud_fail"), renderText("Render_sendUnavailable")));
}

void Render::sendToDropbox()
{
    if (const auto s = installedSender())
        return s->sendToDropbox(std::static_pointer_cast<Render>(shared_from_this()));
    addLineToHistory(cocoaFormat(renderText("Render_history_endedSendToDropbox_fail"), renderText("Render_sendUnavailable")));
}

// The previous sender is handed back through the parameter, so a caller can reinstall it later,
// and it is not destroyed while the lock is held.
std::shared_ptr<RenderSender> Render::setSender(std::shared_ptr<RenderSender> sender)
{
    std::lock_guard lock(s_senderLock);
    std::swap(s_sender, sender);
    return sender;
}

// ---- saved form, scripting

QSet<QString> Render::renderStems() const
{
    // Gathers the stems from three places, the set dropping duplicates: the stored file names,
    // m_filename, and a render job still at work. The last is needed because its stem is stored
    // only when it ends.
    QSet<QString> stems;
    for (const QString& name : renderFilenames())
        if (const QString stem = DocumentPackage::renderStem(name); !stem.isEmpty())
            stems.insert(stem);
    if (!m_filename.isEmpty())
        stems.insert(m_filename);
    if (const auto job = std::dynamic_pointer_cast<RenderJob>(m_operation.lock()))
        stems.insert(job->filename());
    return stems;
}

// The counterpart of setProperties(). Keys without a value (no valid date, a null filename, no
// list of files) are left out, so reading them back leaves those members as they are. Busy state,
// job and waiting script are not part of it.
QVariantMap Render::properties() const
{
    QVariantMap p;
    p.insert(QStringLiteral("name"), m_name);
    if (m_creationDate.isValid())
        p.insert(QStringLiteral("creationDate"), m_creationDate);
    p.insert(QStringLiteral("instructions"), m_instructions);
    p.insert(QStringLiteral("history"), m_history);
    p.insert(QStringLiteral("success"), m_success);
    if (!m_filename.isNull())
        p.insert(QStringLiteral("filename"), m_filename);
    if (m_renderFilenames)
        p.insert(QStringLiteral("renderFilenames"), *m_renderFilenames);
    return p;
}

void Render::setProperties(const QVariantMap& properties)
{
    // A key counts only if its value has exactly the expected type; otherwise the member keeps its
    // present value, and no conversion is tried.
    const auto find = [&](const char* key, QMetaType::Type type) -> std::optional<QVariant> {
        const auto it = properties.constFind(QString::fromLatin1(key));
        if (it == properties.cend() || it->typeId() != type)
            return std::nullopt;
        return *it;
    };
    if (const auto v = find("name", QMetaType::QString))
        setName(v->toString());
    if (const auto v = find("creationDate", QMetaType::QDateTime))
        m_creationDate = v->toDateTime();
    if (const auto v = find("instructions", QMetaType::QVariantMap))
        m_instructions = v->toMap();
    if (const auto v = find("history", QMetaType::QString)) {
        m_history = v->toString();
        emit historyChanged();
    }
    // Any number type or a bool will do: 1 and true both mean success, 0 and false do not. An
    // absent key gives an invalid value, which renderNumber() refuses, so m_success stays.
    if (double n = 0; renderNumber(properties.value(QStringLiteral("success")), &n))
        m_success = n != 0;
    if (const auto v = find("filename", QMetaType::QString))
        m_filename = v->toString();
    const auto it = properties.constFind(QStringLiteral("renderFilenames"));
    // Names are accepted from a string list or from a list of variants. A list whose names are all
    // refused still replaces the old one, with an empty list.
    if (it != properties.cend() && (it->typeId() == QMetaType::QVariantList || it->typeId() == QMetaType::QStringList)) {
        // The names come from the document: only names inside the renders
        // folder are kept, so neither delete nor save reaches elsewhere.
        QStringList names;
        for (const QVariant& item : it->toList()) {
            const QString name = item.typeId() == QMetaType::QString ? item.toString() : QString();
            if (QBLExtension::isSingleName(name))
                names.append(name);
            else
                qWarning().noquote() << "A rendering's file name is not a single name and is ignored:" << name;
        }
        m_renderFilenames = names;
    }
}
