#pragma once
// The playback conductor's landmarks that follow the model: the end of
// content, the selection's start and end (each optionally post-rolled) and
// one landmark per loop label of the current workspace, which jumps from the
// label's end back to its start unless the label's "skip" metadata is true.
// Which stop and jump flags are on for a start is the transport's business;
// these classes keep locations (and a loop's jump flag) up to date as the
// model and the defaults change. Main thread; the render thread reads the
// atomic fields only.
//
// Every group of observations lives in one PlaybackObservations object, so
// ending an observation is dropping the object that beginning made.

#include "platform/foundation/ObservationSet.h"
#include "project/core/QBLConductorLandmark.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

class Document;
class Label;
class Layer;
class QBLAudioLabelMetadataItem;
class QBLConductorAudioProcessor;
class Workspace;

// The landmarks' scopes of observation.
using PlaybackObservations = ObservationScope;

// What a landmark reads of the playback stream that holds it.
class LandmarkStream {
public:
    virtual ~LandmarkStream() = default;
    // None while the stream has no document.
    virtual std::shared_ptr<Document> document() const = 0;
};

// A landmark that follows the current workspace of the workspaces it is
// shown. Bound to a stream it is shown its document's workspaces as they
// come and go; otherwise the owner hands it each workspace
// (beginObservingWorkspace) and the current one. Either way it follows
// "current" of each by itself.
class Landmark : public QBLConductorLandmark {
public:
    using QBLConductorLandmark::QBLConductorLandmark;
    ~Landmark() override;

    // Ends what the old stream's document showed, keeps the stream weakly,
    // follows the new one's workspaces and current workspace, then moves.
    // Called again for the same stream, it rebinds only when the stream's
    // document has changed since; the stream passes none when it loses its
    // document.
    void setStream(const std::shared_ptr<LandmarkStream>& stream);
    std::shared_ptr<LandmarkStream> stream() const { return m_stream.lock(); }

    // Follows the workspace's "current": becoming current begins observing
    // it as the current workspace, leaving it ends that.
    void beginObservingWorkspace(const std::shared_ptr<Workspace>& workspace);
    void endObservingWorkspace(const std::shared_ptr<Workspace>& workspace);
    // What the subclass follows of the current workspace, then updateLocation.
    void beginObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace);
    // Only for the workspace being observed as current.
    void endObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace);
    // Ends every observation.
    void endObservingAll();

    // None when no workspace is current.
    std::shared_ptr<Workspace> currentWorkspace() const { return m_current.lock(); }
    // Recomputes location and jump location from the current workspace.
    virtual void updateLocation() {}

protected:
    // Adds the subclass's observations of the current workspace to `scope`.
    virtual void observeCurrentWorkspace(Workspace& workspace, PlaybackObservations& scope);

private:
    struct ObservedWorkspace {
        std::weak_ptr<Workspace> workspace;
        std::unique_ptr<PlaybackObservations> scope;
    };
    void currentDidChange(const std::shared_ptr<Workspace>& workspace);
    void workspacesDidChange(const std::shared_ptr<Document>& document);

    std::map<const Workspace*, ObservedWorkspace> m_workspaces;
    std::weak_ptr<Workspace> m_current;
    std::unique_ptr<PlaybackObservations> m_currentObservations;
    std::weak_ptr<LandmarkStream> m_stream;
    std::weak_ptr<Document> m_document;
    std::unique_ptr<PlaybackObservations> m_documentObservations;
};

// Stands at the current workspace's length.
class EndContentLandmark : public Landmark {
public:
    using Landmark::Landmark;
    void updateLocation() override;

protected:
    void observeCurrentWorkspace(Workspace& workspace, PlaybackObservations& scope) override;
};

// A selection edge, moved on by the default "postRollLength" while its
// post-roll is on.
class SelectionLandmark : public Landmark {
public:
    explicit SelectionLandmark(Key key);
    ~SelectionLandmark() override;
    bool postRoll() const { return m_postRoll; }
    // Moves the landmark at once.
    void setPostRoll(bool postRoll);

protected:
    void observeCurrentWorkspace(Workspace& workspace, PlaybackObservations& scope) override;
    double postRollLength() const;

private:
    bool m_postRoll = false;
    PlaybackObservations m_defaults;
};

// At the selection's start (post-rolled), jumping to its end.
class SelectionStartLandmark : public SelectionLandmark {
public:
    using SelectionLandmark::SelectionLandmark;
    void updateLocation() override;
};

// At the selection's end (post-rolled), jumping to its start.
class SelectionEndLandmark : public SelectionLandmark {
public:
    using SelectionLandmark::SelectionLandmark;
    void updateLocation() override;
};

// At a loop label's end, jumping back to its start unless the label's
// "skip" value is true. Follows the label's location, length and metadata.
class LoopLandmark : public QBLConductorLandmark {
public:
    explicit LoopLandmark(Key key);
    ~LoopLandmark() override;
    std::shared_ptr<Label> loop() const { return m_loop; }
    void setLoop(const std::shared_ptr<Label>& label);
    void updateLocation();
    void updateJump();

private:
    void observeMetadataItems();

    std::shared_ptr<Label> m_loop;
    PlaybackObservations m_labelObservations;
    PlaybackObservations m_itemObservations;
};

// The loop landmarks of one workspace's loop labels (its layers' and its
// master layer's), kept in a conductor directly before the end-content
// landmark in the order they were made. The stream shows it the current
// workspace; a workspace that stops being current takes its loops along.
class PlaybackLoopLandmarks {
public:
    PlaybackLoopLandmarks(std::shared_ptr<QBLConductorAudioProcessor> conductor,
                          std::shared_ptr<QBLConductorLandmark> endContentLandmark);
    ~PlaybackLoopLandmarks();
    PlaybackLoopLandmarks(const PlaybackLoopLandmarks&) = delete;
    PlaybackLoopLandmarks& operator=(const PlaybackLoopLandmarks&) = delete;

    // Ends every observation of the old workspace (its loop landmarks go)
    // and begins those of the new one.
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);

    void beginObservingLabel(const std::shared_ptr<Label>& label);
    void endObservingLabel(const std::shared_ptr<Label>& label);
    void addLandmarkForLoopLabel(const std::shared_ptr<Label>& label);
    void removeLandmarkForLoopLabel(const Label& label);

private:
    struct ObservedLayer {
        QPointer<Layer> layer;
        ToManyBlockMirror<Label> labels;
        std::unique_ptr<PlaybackObservations> scope;
    };
    void beginObservingLayer(const std::shared_ptr<Layer>& layer);
    void endObservingLayer(ObservedLayer& observed);
    void labelsDidChange(ObservedLayer& observed);
    void typeDidChange(const std::shared_ptr<Label>& label);

    std::shared_ptr<QBLConductorAudioProcessor> m_conductor;
    std::shared_ptr<QBLConductorLandmark> m_endContent;
    std::shared_ptr<Workspace> m_workspace;
    PlaybackObservations m_workspaceObservations;
    std::vector<std::unique_ptr<ObservedLayer>> m_layers;  // the master layer first
    std::unordered_set<const Label*> m_labels;  // the observed labels of every layer
};
