/*
 * Starts analysis records and asset jobs on behalf of workspaces, layers and effects. Each start
 * first makes the job and finds a usable document; only then does it suspend a command, change the
 * model and queue the work, so a refusal leaves the model as it was. Analyses pass from a request
 * through `makeRecordJob` to `startRecordJob`, asset jobs through `makeAssetJob` to the plain
 * `startAssetJob`. The waiting command travels with the job, in the request or in the
 * instructions.
 */
#include "project/document/JobStarting.h"

#include "platform/scripting/ScriptCommand.h"
#include "project/document/Asset.h"
#include "project/document/Document.h"
#include "project/document/OfflineJobs.h"
#include "project/document/Workspace.h"

#include <QDateTime>
#include <QDebug>

namespace JobStarting {

namespace {

// The key under which `startAssetJob` stores the command and `commandIn` finds it again; both must
// use the same one.
const QString kScriptCommand = QStringLiteral("scriptCommand");

}  // namespace

QString missingJobText(const QString& className)
{
    return QStringLiteral("The job \u201c%1\u201d is not available.").arg(className);
}

std::shared_ptr<ScriptCommand> commandIn(const QVariantMap& instructions)
{
    const QVariant value = instructions.value(kScriptCommand);
    return value.canConvert<std::shared_ptr<ScriptCommand>>() ? value.value<std::shared_ptr<ScriptCommand>>() : nullptr;
}

QVariant objectValue(const ScriptableObject& object)
{
    // The value type holds a non-const pointer, hence the cast. The object must already be owned
    // by a shared pointer, or shared_from_this throws.
    return QVariant::fromValue<ScriptableObjectPtr>(std::const_pointer_cast<ScriptableObject>(object.shared_from_this()));
}

void refuse(ScriptCommand& command, int number, const QString& text)
{
    // Only marks the command as failed; it does not resume it, so it suits a command that has not
    // been suspended.
    command.setScriptErrorNumber(number);
    command.setScriptErrorString(text);
}

Document* document(const Workspace* workspace)
{
    // A closed document, or one without an operation queue, counts as none. The result is a bare
    // pointer and `owner` ends with this call, so use it at once and do not store it.
    const auto owner = workspace ? workspace->document() : nullptr;
    auto* d = dynamic_cast<Document*>(owner.get());
    return d && !d->isClosed() && d->operationQueue() ? d : nullptr;
}

QString recordJobName(WorkspaceRecord::Kind kind)
{
    switch (kind) {
    case WorkspaceRecord::Kind::Analysis: return QStringLiteral("AnalyzeOperation");
    case WorkspaceRecord::Kind::Render: return QStringLiteral("RenderOperation");
    case WorkspaceRecord::Kind::Burn: return QStringLiteral("Burn");
    }
    return {};
}

std::optional<WorkspaceRecord::Job> makeRecordJob(WorkspaceRecord::Kind kind, const WorkspaceRecord::JobRequest& request,
                                                  QString* refusal)
{
    const auto maker = WorkspaceRecord::jobMaker(kind);
    WorkspaceRecord::Job job;
    if (maker)
        job = maker(request);
    // A job needs its record and something to run, either an operation or a start function. A kind
    // without a maker leaves `job` empty and ends here too. `refusal` is written only on failure,
    // so it must not be null.
    if (!job.record || (!job.operation && !job.start)) {
        *refusal = missingJobText(recordJobName(kind));
        return std::nullopt;
    }
    return job;
}

void startRecordJob(Workspace& workspace, WorkspaceRecord::Kind kind, const WorkspaceRecord::Job& job)
{
    // The count is the index after the last record: with 3 records the new one goes to index 3. It
    // is in the workspace before its work is queued or started.
    workspace.insertRecords(kind, {job.record}, IndexSet(workspace.countOfRecords(kind)));
    if (job.operation) {
        // `startAnalysis` checks the document beforehand; without one the record would be inserted
        // but its operation never queued.
        if (Document* d = document(&workspace))
            d->addOperation(job.operation);
        return;
    }
    job.start();
}

WorkspaceRecord::JobRequest analysisRequest(const ScriptableObject& source, const QVariantMap& instructions,
                                            const QString& name, const QString& description, double sampleRate)
{
    // A missing bound reads as 0. The record stores a length, not an end: start 2.5 and end 10
    // give location 2.5 and length 7.5.
    const double start = instructions.value(QStringLiteral("start")).toDouble();
    const double end = instructions.value(QStringLiteral("end")).toDouble();
    WorkspaceRecord::JobRequest request;
    request.source = std::const_pointer_cast<ScriptableObject>(source.shared_from_this());
    request.instructions = instructions;
    request.command = commandIn(instructions);
    request.fields = {{QStringLiteral("name"), name},
                      {QStringLiteral("analysisDescription"), description},
                      {QStringLiteral("date"), QDateTime::currentDateTime()},
                      {QStringLiteral("rangeLocation"), start},
                      {QStringLiteral("rangeLength"), end - start},
                      {QStringLiteral("sampleRate"), sampleRate},
                      {QStringLiteral("withAnalogSimulation"), instructions.value(QStringLiteral("analogSimulation"))}};
    return request;
}

void startAnalysis(const std::shared_ptr<Workspace>& workspace, const std::shared_ptr<ScriptCommand>& command,
                   const std::optional<WorkspaceRecord::JobRequest>& request, const QString& notInDocument)
{
    if (!request) {
        // Nothing to analyze: a waiting command ends without a result.
        if (command && command->isSuspended())
            command->resumeExecution();
        return;
    }
    QString refusal;
    const auto job = makeRecordJob(WorkspaceRecord::Kind::Analysis, *request, &refusal);
    // The job is tried first, so when both checks fail the text is the job's refusal;
    // `notInDocument` is used only when a job was made.
    if (!job || !document(workspace.get())) {
        // The command may be suspended already, so it has to be ended, not just marked as `refuse`
        // would do.
        if (command)
            Document::endCommand(command, 1201, job ? notInDocument : refusal);
        else
            qWarning().noquote() << (job ? notInDocument : refusal);
        return;
    }
    startRecordJob(*workspace, WorkspaceRecord::Kind::Analysis, *job);
}

void startAnalysis(ScriptCommand& command, const std::shared_ptr<Workspace>& workspace,
                   const WorkspaceRecord::JobRequest& request, const QString& notInDocument)
{
    if (!document(workspace.get()))
        return refuse(command, 1201, notInDocument);
    QString refusal;
    const auto job = makeRecordJob(WorkspaceRecord::Kind::Analysis, request, &refusal);
    if (!job)
        return refuse(command, 1201, refusal);
    // Suspended before the start, so that a job which finishes at once finds a command that is
    // already waiting.
    command.suspendExecution();
    startRecordJob(*workspace, WorkspaceRecord::Kind::Analysis, *job);
}

std::shared_ptr<AssetJob> makeAssetJob(const char* className, Document* document, QString* refusal)
{
    const QString name = QString::fromLatin1(className);
    auto job = document ? AssetJob::make(name) : nullptr;
    // Without a document no job is even tried, and the text names that cause instead of a missing
    // job.
    if (!job)
        *refusal = document ? missingJobText(name) : QStringLiteral("The workspace is not in a document.");
    return job;
}

void startAssetJob(Document& document, const std::shared_ptr<AssetJob>& job, const QString& assetName)
{
    auto asset = Asset::asset();
    asset->setName(assetName);
    // Jobs that read the model take it here, on the main thread.
    if (auto* prepared = dynamic_cast<PreparedAssetJob*>(job.get()))
        prepared->prepare();
    // The asset gets its job before it enters the document, and the job is queued last, so it
    // cannot run before its asset is in place.
    asset->setOperation(job);
    document.insertAssets({asset}, IndexSet(document.countOfAssets()));
    document.addOperation(job);
}

void startAssetJob(ScriptCommand& command, Document* document, const char* className, QVariantMap instructions,
                   const std::shared_ptr<QBLAudioArrangementAssetController>& controller, const QString& assetName)
{
    QString refusal;
    const auto job = makeAssetJob(className, document, &refusal);
    if (!job)
        return refuse(command, 1201, refusal);
    // `instructions` is this function's own copy, so the caller's map stays as it was. A command
    // already stored under the key is replaced.
    instructions.insert(kScriptCommand, AssetJob::scriptCommandValue(command.shared_from_this()));
    command.suspendExecution();
    job->setInstructions(instructions);
    job->setAssetController(controller ? controller : document->assetController());
    startAssetJob(*document, job, assetName);
}

}  // namespace JobStarting
