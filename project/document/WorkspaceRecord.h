#pragma once
// The analysis, render and burn records of a workspace. Their classes come
// later and register under these names; until one does, a record keeps its
// saved dictionary as it was read.

#include "platform/scripting/ScriptableObject.h"
#include "project/document/UndoRecording.h"

#include <QDateTime>
#include <QSet>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class Operation;
class ScriptCommand;
class UndoManager;
class Workspace;

// Records name their recorder UndoRecorder::record: record() is the maker.
class WorkspaceRecord : public ScriptableObject, public UndoRecorder<WorkspaceRecord> {
    Q_OBJECT
public:
    QBL_CLASS(WorkspaceRecord)
    enum class Kind { Analysis, Render, Burn };
    WorkspaceRecord() = default;
    // A record of the class registered as "Analysis", "Render" or "Burn",
    // else a verbatim record.
    static std::shared_ptr<WorkspaceRecord> record(Kind kind);

    // Starting a job that reports into a record. The document cannot link
    // the jobs, so the jobs library installs one maker per kind; the
    // workspace's, layer's and effect's handlers call it, append the
    // record, then queue `operation` on the document or call `start`.
    struct JobRequest {
        // The workspace, layer or effect the job reads.
        std::shared_ptr<ScriptableObject> source;
        // The instruction dictionary ("scriptCommand" included when a
        // script waits; renders carry the command in `command` only).
        QVariantMap instructions;
        // The record's own values, by the record's setter names: "name",
        // "analysisDescription", "date" (QDateTime), "rangeLocation" and
        // "rangeLength" (seconds), "sampleRate", "withAnalogSimulation"
        // (analyses); "name" (renders); "startDate" (burns).
        QVariantMap fields;
        // The suspended command the record resumes once; none without a script.
        std::shared_ptr<ScriptCommand> command;
    };
    struct Job {
        std::shared_ptr<WorkspaceRecord> record;
        // Queued on the document's queue when set; else `start` runs.
        std::shared_ptr<Operation> operation;
        std::function<void()> start;
    };
    // A maker gives no record when it cannot make the job.
    using JobMaker = std::function<Job(const JobRequest&)>;
    // Gives back the maker it replaces.
    static JobMaker setJobMaker(Kind kind, JobMaker maker);
    static JobMaker jobMaker(Kind kind);

    std::shared_ptr<Workspace> workspace() const { return m_workspace.lock(); }
    // The workspace's; none outside one.
    UndoManager* undoManager() const;
    // A render or burn losing its workspace cancels its job; an analysis is
    // first detached from its job (`setOperation(nullptr)`).
    virtual void setWorkspace(const std::shared_ptr<Workspace>& workspace) { m_workspace = workspace; }
    virtual void detachOperation() {}

    // The stems (UUIDs) of the files the record holds in the package's
    // "renders" folder, a job's under way included: what a save carries.
    virtual QSet<QString> renderStems() const;

    virtual QVariantMap properties() const { return m_properties; }
    virtual void setProperties(const QVariantMap& properties) { m_properties = properties; }

    // A record of a scripted kind is an element of its workspace, indexed
    // among the records of its kind ("analyses", "renders", "burns").
    ScriptSpecifierRef objectSpecifier() const override;
    std::shared_ptr<ScriptableObject> scriptingContainer() const override;
    QString scriptingContainerKey() const override;

protected:
    explicit WorkspaceRecord(Kind scriptedKind) : m_scriptedKind(scriptedKind) {}

private:
    std::weak_ptr<Workspace> m_workspace;
    QVariantMap m_properties;
    // None for a verbatim record, which scripts never reach.
    std::optional<Kind> m_scriptedKind;
};

using WorkspaceRecordPtr = std::shared_ptr<WorkspaceRecord>;
