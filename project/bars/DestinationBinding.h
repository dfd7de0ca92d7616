#pragma once
// The observation the destination bar and its satellites share: a
// document's workspaces, the layers of every workspace (the destination may
// be in any of them), and optionally each layer's channels. Subclasses add
// their own keys in the hooks; every observed object has its own scope, so
// a workspace or layer that leaves takes exactly its observations along.

#include "platform/foundation/ObservationSet.h"

#include <map>
#include <memory>

class Channel;
class Document;
class Layer;
class Workspace;

class DestinationBinding {
public:
    virtual ~DestinationBinding();

    // Ends every observation of the document bound before, then observes
    // `document` (none: nothing).
    void bindDocument(const std::shared_ptr<Document>& document);
    std::shared_ptr<Document> boundDocument() const { return m_document.lock(); }
    std::size_t observationCount() const { return m_observations.count(); }

protected:
    ObservationSet& observations() { return m_observations; }
    virtual void observeDocumentKeys(Document&) {}
    virtual void observeWorkspaceKeys(Workspace&) {}
    virtual void observeLayerKeys(Layer&) {}
    virtual void observeChannelKeys(Channel&) {}
    virtual bool observesChannels() const { return false; }
    // A workspace joined the document, before it is observed.
    virtual void workspaceInserted(Workspace&) {}
    // A layer is no longer observed (left its workspace, or unbound).
    virtual void layerReleased(const Layer&) {}
    // The to-many changes, after the observations followed them.
    virtual void workspacesChanged() {}
    virtual void layersChanged(Workspace&, bool inserted) { (void)inserted; }
    virtual void channelsChanged(Layer&) {}
    // The end of every notification followed here or through observe().
    virtual void modelChanged() {}
    template <class Sender, class Signal>
    void observe(const Sender* sender, Signal signal)
    {
        m_observations.connect(sender, signal, [this] { modelChanged(); });
    }

private:
    void beginObservingWorkspace(const std::shared_ptr<Workspace>& workspace);
    void endObservingWorkspace(const Workspace& workspace);
    void beginObservingLayer(const std::shared_ptr<Layer>& layer);
    void endObservingLayer(const Layer& layer);

    std::weak_ptr<Document> m_document;
    ObservationSet m_observations;
    ToManyMirror<Workspace> m_workspaces;
    std::map<const Workspace*, ToManyMirror<Layer>> m_layers;
    std::map<const Layer*, ToManyMirror<Channel>> m_channels;
};
