#include "project/document/JobStarting.h"

#include "platform/scripting/ScriptCommand.h"
#include "project/document/Asset.h"
#include "project/document/Document.h"
#include "project/document/OfflineJobs.h"
#include "project/document/Workspace.h"

namespace JobStarting {

QString missingJobText(const QString& className)
{
    return QStringLiteral("The job \u201c%1\u201d is not available.").arg(className);
}

void refuse(ScriptCommand& command, int number, const QString& text)
{
    command.setScriptErrorNumber(number);
    command.setScriptErrorString(text);
}

Document* document(const Workspace* workspace)
{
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
    if (!job.record || (!job.operation && !job.start)) {
        *refusal = missingJobText(recordJobName(kind));
        return std::nullopt;
    }
    return job;
}

void startRecordJob(Workspace& workspace, WorkspaceRecord::Kind kind, const WorkspaceRecord::Job& job)
{
    workspace.insertRecords(kind, {job.record}, IndexSet(workspace.countOfRecords(kind)));
    if (job.operation) {
        if (Document* d = document(&workspace))
            d->addOperation(job.operation);
        return;
    }
    job.start();
}

std::shared_ptr<AssetJob> makeAssetJob(const char* className, Document* document, QString* refusal)
{
    const QString name = QString::fromLatin1(className);
    auto job = document ? AssetJob::make(name) : nullptr;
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
    asset->setOperation(job);
    document.insertAssets({asset}, IndexSet(document.countOfAssets()));
    document.addOperation(job);
}

}  // namespace JobStarting
