#pragma once
// What the details panes that list something of the current workspace (its
// analyses, renders, burns or metadata) share in following their window's
// document: the document's workspaces as they come and go, and which of them
// is current. The pane observes the current workspace itself; the follower
// tells it when a workspace becomes current (the document's current one too,
// when the document is set) and when one stops being current or leaves the
// document.

#include "platform/foundation/ObservationSet.h"
#include "project/document/WorkspaceRecord.h"

#include <functional>
#include <memory>

class Document;
class Workspace;

class CurrentWorkspaceFollower {
public:
    using WorkspaceHook = std::function<void(const std::shared_ptr<Workspace>&)>;

    // `becameCurrent` starts observing a workspace, `stoppedBeingCurrent`
    // ends that; `switched` runs after `becameCurrent` for a workspace that
    // became current while followed (not for the one current when the
    // document is set), so that the pane refreshes.
    CurrentWorkspaceFollower(WorkspaceHook becameCurrent, WorkspaceHook stoppedBeingCurrent,
                             std::function<void()> switched);
    // For a pane that lists the current workspace's records of one kind: the
    // follower observes them itself and calls `recordsChanged` when they change.
    CurrentWorkspaceFollower(WorkspaceRecord::Kind kind, std::function<void()> recordsChanged,
                             std::function<void()> switched);
    // The hooks and connections hold `this`.
    CurrentWorkspaceFollower(const CurrentWorkspaceFollower&) = delete;
    CurrentWorkspaceFollower& operator=(const CurrentWorkspaceFollower&) = delete;

    // Ends every observation of the old document, then follows `document`
    // (none: nothing).
    void setDocument(const std::shared_ptr<Document>& document);
    std::shared_ptr<Document> document() const { return m_document.lock(); }
    std::shared_ptr<Workspace> currentWorkspace() const;

private:
    void observeWorkspace(const std::shared_ptr<Workspace>& workspace);
    void workspaceCurrentChanged(const std::shared_ptr<Workspace>& workspace);

    WorkspaceHook m_becameCurrent;
    WorkspaceHook m_stoppedBeingCurrent;
    std::function<void()> m_switched;
    ObservationSet m_observations;  // the document and its workspaces
    ObservationSet m_records;       // the current workspace's, in the records form
    std::weak_ptr<Document> m_document;
    ToManyMirror<Workspace> m_workspaces;
};
