/*
 * Tracks which workspace of a document is current and tells its owner through hooks. setDocument
 * drops everything tied to the old document, mirrors the new one's workspaces and observes each of
 * them. Later changes to the list or to a workspace's current state then start or end the owner's
 * interest in it.
 */
#include "project/panes/CurrentWorkspaceFollower.h"

#include "project/document/Document.h"
#include "project/document/Workspace.h"

CurrentWorkspaceFollower::CurrentWorkspaceFollower(WorkspaceHook becameCurrent, WorkspaceHook stoppedBeingCurrent,
                                                   std::function<void()> switched)
    : m_becameCurrent(std::move(becameCurrent))
    , m_stoppedBeingCurrent(std::move(stoppedBeingCurrent))
    , m_switched(std::move(switched))
{
}

CurrentWorkspaceFollower::CurrentWorkspaceFollower(WorkspaceRecord::Kind kind, std::function<void()> recordsChanged,
                                                   std::function<void()> switched)
    : m_switched(std::move(switched))
{
    m_becameCurrent = [this, kind, recordsChanged = std::move(recordsChanged)](const std::shared_ptr<Workspace>& workspace) {
        // Removing first keeps one connection per workspace, even if the hook runs twice for it.
        m_records.removeAll(workspace.get());
        m_records.connect(workspace.get(), &Workspace::recordsChanged,
                          [kind, recordsChanged](WorkspaceRecord::Kind changed, const ToManyChange&) {
                              if (changed == kind)
                                  recordsChanged();
                          });
    };
    // Touches only the given workspace, so it does not matter whether the old or the new current
    // workspace reports first.
    m_stoppedBeingCurrent = [this](const std::shared_ptr<Workspace>& workspace) { m_records.removeAll(workspace.get()); };
}

std::shared_ptr<Workspace> CurrentWorkspaceFollower::currentWorkspace() const
{
    const auto document = this->document();
    return document ? document->currentWorkspace() : nullptr;
}

void CurrentWorkspaceFollower::setDocument(const std::shared_ptr<Document>& document)
{
    m_records.clear();
    m_observations.clear();
    m_workspaces.clear();
    m_document = document;
    if (!document)
        return;
    // The mirror is filled before connecting, so that the first change has an earlier list to be
    // compared with.
    m_workspaces.reset(document->workspaces());
    // A weak pointer, so that the connection does not keep the document alive.
    std::weak_ptr<Document> weak = document;
    m_observations.connect(document.get(), &Document::workspacesChanged, [this, weak](const ToManyChange& change) {
        const auto document = weak.lock();
        if (!document)
            return;
        const auto delta = m_workspaces.apply(change, document->workspaces());
        // The stop hook runs for every removed workspace, current or not, so it must accept one
        // that was not being observed.
        for (const auto& workspace : delta.removed) {
            m_observations.removeAll(workspace.get());
            m_stoppedBeingCurrent(workspace);
        }
        for (const auto& workspace : delta.inserted)
            observeWorkspace(workspace);
    });
    for (const auto& workspace : document->workspaces())
        observeWorkspace(workspace);
    if (const auto current = document->currentWorkspace())
        m_becameCurrent(current);
}

void CurrentWorkspaceFollower::observeWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    std::weak_ptr<Workspace> weak = workspace;
    m_observations.connect(workspace.get(), &Workspace::currentChanged, [this, weak] {
        if (const auto workspace = weak.lock())
            workspaceCurrentChanged(workspace);
    });
}

void CurrentWorkspaceFollower::workspaceCurrentChanged(const std::shared_ptr<Workspace>& workspace)
{
    // Only the workspace that becomes current causes a refresh; one that stops being current just
    // ends its observation.
    if (!workspace->isCurrent()) {
        m_stoppedBeingCurrent(workspace);
        return;
    }
    m_becameCurrent(workspace);
    m_switched();
}
