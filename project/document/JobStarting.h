#pragma once
// What the workspace, layer and effect handlers share when they start a
// job: making it by name or through a record's maker, refusing before any
// suspension, and queueing it on the document.

#include "project/document/AssetJob.h"
#include "project/document/WorkspaceRecord.h"

#include <QString>

#include <memory>
#include <optional>

class Asset;
class Document;
class ScriptCommand;
class Workspace;

namespace JobStarting {

QString missingJobText(const QString& className);
void refuse(ScriptCommand& command, int number, const QString& text);
Document* document(const Workspace* workspace);
// Job names of the record kinds, for refusals.
QString recordJobName(WorkspaceRecord::Kind kind);

// The record and its job, or the refusal's text.
std::optional<WorkspaceRecord::Job> makeRecordJob(WorkspaceRecord::Kind kind, const WorkspaceRecord::JobRequest& request,
                                                  QString* refusal);
// Appends the record, then queues the operation on the workspace's
// document or calls start.
void startRecordJob(Workspace& workspace, WorkspaceRecord::Kind kind, const WorkspaceRecord::Job& job);

// An asset job made by name, or the refusal's text.
std::shared_ptr<AssetJob> makeAssetJob(const char* className, Document* document, QString* refusal);
// The job's new asset, named, appended to the document; the job queued.
void startAssetJob(Document& document, const std::shared_ptr<AssetJob>& job, const QString& assetName);

}  // namespace JobStarting
