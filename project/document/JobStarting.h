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
class QBLAudioArrangementAssetController;
class ScriptCommand;
class ScriptableObject;
class Workspace;

namespace JobStarting {

QString missingJobText(const QString& className);
// The suspended command an instruction dictionary carries; none without one.
std::shared_ptr<ScriptCommand> commandIn(const QVariantMap& instructions);
// A model object as an instruction value ("source", "layer").
QVariant objectValue(const ScriptableObject& object);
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

// An analysis record's request: its range and analog flag from the
// instructions, its name, description and rate from the source.
WorkspaceRecord::JobRequest analysisRequest(const ScriptableObject& source, const QVariantMap& instructions,
                                            const QString& name, const QString& description, double sampleRate);
// An analysis started without a command to refuse: the command the
// instructions carry (if any) ends once, at once without a result when
// there is no request (an empty range), with 1201 when no job can be made
// or the workspace is in no document, else when the record resumes it.
// Without a command a refusal is logged.
void startAnalysis(const std::shared_ptr<Workspace>& workspace, const std::shared_ptr<ScriptCommand>& command,
                   const std::optional<WorkspaceRecord::JobRequest>& request, const QString& notInDocument);
// A command's analysis: refused before the command is suspended.
void startAnalysis(ScriptCommand& command, const std::shared_ptr<Workspace>& workspace,
                   const WorkspaceRecord::JobRequest& request, const QString& notInDocument);

// An asset job made by name, or the refusal's text.
std::shared_ptr<AssetJob> makeAssetJob(const char* className, Document* document, QString* refusal);
// The job's new asset, named, appended to the document; the job queued.
void startAssetJob(Document& document, const std::shared_ptr<AssetJob>& job, const QString& assetName);
// A command's asset job: refused (1201) before any suspension when it
// cannot be made; else the command waits for the new asset, which reads
// through `controller` (the document's when none).
void startAssetJob(ScriptCommand& command, Document* document, const char* className, QVariantMap instructions,
                   const std::shared_ptr<QBLAudioArrangementAssetController>& controller, const QString& assetName);

}  // namespace JobStarting
