#pragma once
// The analysis, render and burn records of a workspace. Their classes come
// later and register under these names; until one does, a record keeps its
// saved dictionary as it was read.

#include "platform/scripting/ScriptableObject.h"

#include <QVariantMap>

#include <memory>

class Workspace;

class WorkspaceRecord : public ScriptableObject {
    Q_OBJECT
public:
    QBL_CLASS(WorkspaceRecord)
    enum class Kind { Analysis, Render, Burn };
    // A record of the class registered as "Analysis", "Render" or "Burn",
    // else a verbatim record.
    static std::shared_ptr<WorkspaceRecord> record(Kind kind);

    std::shared_ptr<Workspace> workspace() const { return m_workspace.lock(); }
    // A render or burn losing its workspace cancels its job; an analysis is
    // first detached from its job (`setOperation(nullptr)`).
    virtual void setWorkspace(const std::shared_ptr<Workspace>& workspace) { m_workspace = workspace; }
    virtual void detachOperation() {}

    virtual QVariantMap properties() const { return m_properties; }
    virtual void setProperties(const QVariantMap& properties) { m_properties = properties; }

private:
    std::weak_ptr<Workspace> m_workspace;
    QVariantMap m_properties;
};

using WorkspaceRecordPtr = std::shared_ptr<WorkspaceRecord>;
