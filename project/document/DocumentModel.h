#pragma once
// What the model classes share: the document and window services they reach
// through abstract classes (the document class comes later and tests fake
// it), the user defaults they read, and the undo lookup helpers.

#include <QString>
#include <QVariantMap>

#include <cmath>
#include <memory>

class Automation;
class Layer;
class QBLAudioArrangementAssetController;
class ScriptSpecifier;
class UndoManager;
class Workspace;

// The document as a workspace sees it.
class WorkspaceDocument {
public:
    virtual ~WorkspaceDocument() = default;
    // Marks the document edited (the change-done kind).
    virtual void updateChangeCount() = 0;
    // Marks the document edited by a change of that workspace alone.
    virtual void workspaceDidChange(const Workspace& workspace)
    {
        (void)workspace;
        updateChangeCount();
    }
    // The document's asset controller; none when it has none.
    virtual std::shared_ptr<QBLAudioArrangementAssetController> assetController() = 0;
    // The live layout of the document's first window; empty without one.
    virtual QVariantMap windowLayout() const { return {}; }
    // The workspace's position in the document, -1 when it is not there.
    virtual qsizetype indexOfObjectInWorkspaces(const Workspace* workspace) const = 0;
    // The time format code of the document's rulers and texts.
    virtual quint64 timeFormat() const { return 15; }
    // Readies the playback of layers about to join the workspace. False,
    // the user told why, when they cannot play for want of memory or
    // threads: the workspace then leaves them out, as it was.
    virtual bool prepareLayersForPlayback(const Workspace& workspace, const QList<std::shared_ptr<Layer>>& layers)
    {
        (void)workspace;
        (void)layers;
        return true;
    }
};

// Something that supplies an asset controller to the arrangements it owns
// (an asset reaches its document's).
class AssetControllerOwner {
public:
    virtual ~AssetControllerOwner() = default;
    virtual std::shared_ptr<QBLAudioArrangementAssetController> assetController() const = 0;
};

// The effect that holds automations, as they see it: its layer (for undo) and
// their place in it (for specifiers).
class AutomationHolder {
public:
    virtual ~AutomationHolder() = default;
    virtual std::shared_ptr<Layer> automationLayer() const = 0;
    virtual qsizetype indexOfObjectInAutomations(const Automation* automation) const = 0;
    virtual std::shared_ptr<const ScriptSpecifier> automationContainerSpecifier() const = 0;
};

namespace DocumentModel {

// Registers, once, the defaults the model reads: "smartEditFadeType",
// "colorTitles", "workspaceDisplayLength" and "levelsOfUndo".
void registerDefaults();

inline bool isFiniteNumber(double v) { return std::isfinite(v); }

}  // namespace DocumentModel
