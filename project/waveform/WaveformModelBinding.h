#pragma once
// The observation the bar's rulers and read-outs share: a document's
// workspaces and their "current", the current workspace, its layers with
// "current" and their channels. Subclasses add their own keys in the hooks
// and hear every notification through modelChanged, after any work the
// binding does itself (following insertions, removals and the current
// workspace). One scope per observed object.

#include "platform/foundation/ObservationSet.h"

#include <QList>

#include <map>
#include <memory>

class Channel;
class Document;
class Layer;
class Workspace;

class WaveformModelBinding {
public:
    virtual ~WaveformModelBinding();

    // Ends every observation of the document bound before, then begins
    // observing `document` (none: observes nothing).
    void bindDocument(const std::shared_ptr<Document>& document);
    std::shared_ptr<Document> boundDocument() const { return m_document.lock(); }

    void beginObservingWorkspace(const std::shared_ptr<Workspace>& workspace);
    void endObservingWorkspace(const Workspace* workspace);
    void beginObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace);
    void endObservingCurrentWorkspace(const Workspace& workspace);
    void beginObservingLayer(const std::shared_ptr<Layer>& layer);
    void endObservingLayer(const Layer& layer);
    void beginObservingChannel(const std::shared_ptr<Channel>& channel);
    void endObservingChannel(const Channel& channel);

    std::size_t observationCount() const { return m_workspaceObservations.count() + m_modelObservations.count(); }

protected:
    // The current workspace and everything in it; a hook observing an object
    // connects in that object's scope (items of the workspace's metadata in
    // their own).
    ObservationSet& modelObservations() { return m_modelObservations; }
    // Keys of each object beyond those the binding follows.
    virtual void observeDocumentKeys(Document&) {}
    virtual void observeCurrentWorkspaceKeys(Workspace&) {}
    virtual void observeLayerKeys(Layer&) {}
    virtual void observeChannelKeys(Channel&) {}
    // Whether the layers' channels are followed.
    virtual bool observesChannels() const { return false; }
    // A layer became current or not, or its channels changed (before
    // modelChanged).
    virtual void layerChanged(Layer&) {}
    // A workspace joined the document (before it is observed).
    virtual void workspaceInserted(Workspace&) {}
    // The end of every notification.
    virtual void modelChanged() = 0;
    // A connection whose notification ends with modelChanged.
    template <class Sender, class Signal>
    void observe(const Sender* sender, Signal signal)
    {
        m_modelObservations.connect(sender, signal, [this] { modelChanged(); });
    }

private:
    std::weak_ptr<Document> m_document;
    ObservationSet m_workspaceObservations;  // the document and its workspaces' "current"
    ObservationSet m_modelObservations;
    ToManyMirror<Workspace> m_workspaces;
    std::weak_ptr<Workspace> m_currentWorkspace;
    ToManyMirror<Layer> m_layers;
    std::map<const Layer*, ToManyMirror<Channel>> m_channels;
};
