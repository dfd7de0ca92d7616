/*
 * Keeps a set of signal connections in step with a document, its workspaces, and the layers and
 * channels of the current workspace. Mirrors of the lists turn a change notification into the
 * objects removed and inserted, and those are then unhooked or hooked one by one. Connections are
 * grouped by observed object, so dropping an object's scope also drops what a subclass hook
 * connected there. The current workspace has at most one set of model connections: beginning with
 * another ends the old one first.
 */
#include "project/waveform/WaveformModelBinding.h"

#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"

namespace {

QList<std::shared_ptr<Channel>> channelsOf(const Layer& layer)
{
    const auto arrangement = layer.arrangement();
    return arrangement ? arrangement->documentChannels() : QList<std::shared_ptr<Channel>>();
}

// The master layer can be current too.
QList<std::shared_ptr<Layer>> allLayers(const Workspace& workspace)
{
    QList<std::shared_ptr<Layer>> layers = workspace.layers();
    // The master goes last, so the other layers keep their positions in the list.
    if (const auto master = workspace.masterLayer())
        layers.append(master);
    return layers;
}

}  // namespace

WaveformModelBinding::~WaveformModelBinding() = default;

void WaveformModelBinding::bindDocument(const std::shared_ptr<Document>& document)
{
    if (const auto old = m_document.lock()) {
        // The current workspace goes first, while m_layers still lists the layers to unhook.
        if (const auto ws = m_currentWorkspace.lock())
            endObservingCurrentWorkspace(*ws);
        for (const auto& ws : m_workspaces.objects())
            endObservingWorkspace(ws.get());
    }
    // Runs even if the old document is already gone, and also drops connections outside the
    // workspace scopes, such as those a subclass made in observeDocumentKeys.
    m_workspaceObservations.clear();
    m_modelObservations.clear();
    m_workspaces.clear();
    m_layers.clear();
    m_channels.clear();
    m_currentWorkspace.reset();
    m_document = document;
    if (!document)
        return;
    Document* d = document.get();
    // The mirror needs its starting contents before the connection below, because apply works out
    // removals and insertions against them.
    m_workspaces.reset(document->workspaces());
    for (const auto& ws : document->workspaces())
        beginObservingWorkspace(ws);
    if (const auto ws = document->currentWorkspace())
        beginObservingCurrentWorkspace(ws);
    m_workspaceObservations.connect(d, &Document::workspacesChanged, [this, d](const ToManyChange& change) {
        const auto delta = m_workspaces.apply(change, d->workspaces());
        for (const auto& ws : delta.removed) {
            if (m_currentWorkspace.lock() == ws)
                endObservingCurrentWorkspace(*ws);
            endObservingWorkspace(ws.get());
        }
        for (const auto& ws : delta.inserted) {
            workspaceInserted(*ws);
            beginObservingWorkspace(ws);
            // A workspace that arrives already current may never send currentChanged, so its state
            // is read here.
            if (ws->isCurrent())
                beginObservingCurrentWorkspace(ws);
        }
        modelChanged();
    });
    observeDocumentKeys(*d);
}

void WaveformModelBinding::beginObservingWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    std::weak_ptr<Workspace> weak = workspace;
    // Works whichever of two workspaces reports first. Going from A to B, if B reports first,
    // beginning with B ends A, and A's later report no longer matches m_currentWorkspace. If A
    // reports first, A is ended and B then begins. The weak pointer keeps the connection from
    // owning the workspace.
    m_workspaceObservations.connect(workspace.get(), &Workspace::currentChanged, [this, weak] {
        if (const auto ws = weak.lock()) {
            if (ws->isCurrent())
                beginObservingCurrentWorkspace(ws);
            else if (m_currentWorkspace.lock() == ws)
                endObservingCurrentWorkspace(*ws);
        }
        modelChanged();
    });
}

void WaveformModelBinding::endObservingWorkspace(const Workspace* workspace)
{
    m_workspaceObservations.removeAll(workspace);
}

void WaveformModelBinding::beginObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    if (const auto old = m_currentWorkspace.lock()) {
        // Beginning again with the same workspace would connect everything twice and double the
        // notifications.
        if (old == workspace)
            return;
        endObservingCurrentWorkspace(*old);
    }
    m_currentWorkspace = workspace;
    Workspace* ws = workspace.get();
    m_layers.reset(allLayers(*ws));
    for (const auto& layer : m_layers.objects())
        beginObservingLayer(layer);
    m_modelObservations.connect(ws, &Workspace::layersChanged, [this, ws](const ToManyChange& change) {
        const auto delta = m_layers.apply(change, allLayers(*ws));
        for (const auto& layer : delta.removed) {
            endObservingLayer(*layer);
            m_channels.erase(layer.get());
        }
        for (const auto& layer : delta.inserted)
            beginObservingLayer(layer);
        modelChanged();
    });
    observeCurrentWorkspaceKeys(*ws);
}

void WaveformModelBinding::endObservingCurrentWorkspace(const Workspace& workspace)
{
    // A call for a workspace that is not the current one must leave the current one's connections
    // alone.
    if (m_currentWorkspace.lock().get() != &workspace)
        return;
    m_modelObservations.removeAll(&workspace);
    // Metadata items have scopes of their own, which removing the workspace's scope does not
    // reach.
    for (const auto& item : workspace.metadata())
        m_modelObservations.removeAll(item.get());
    for (const auto& layer : m_layers.objects())
        endObservingLayer(*layer);
    m_layers.clear();
    m_channels.clear();
    m_currentWorkspace.reset();
}

void WaveformModelBinding::beginObservingLayer(const std::shared_ptr<Layer>& layer)
{
    Layer* l = layer.get();
    // When channels are not followed, m_channels gets no entry for the layer and endObservingLayer
    // finds nothing to undo.
    if (observesChannels()) {
        m_channels[l].reset(channelsOf(*l));
        for (const auto& channel : m_channels[l].objects())
            beginObservingChannel(channel);
        if (const auto arrangement = l->arrangement())
            m_modelObservations.scope(l).connect(
                arrangement.get(), &QBLAudioArrangement::channelsChanged, [this, l](const ToManyChange& change) {
                    const auto delta = m_channels[l].apply(change, channelsOf(*l));
                    for (const auto& channel : delta.removed)
                        endObservingChannel(*channel);
                    for (const auto& channel : delta.inserted)
                        beginObservingChannel(channel);
                    layerChanged(*l);
                    modelChanged();
                });
    }
    m_modelObservations.connect(l, &Layer::currentChanged, [this, l] {
        layerChanged(*l);
        modelChanged();
    });
    observeLayerKeys(*l);
}

void WaveformModelBinding::endObservingLayer(const Layer& layer)
{
    m_modelObservations.removeAll(&layer);
    // Looked up with find, since operator[] would insert an empty mirror for a layer whose
    // channels are not followed.
    if (const auto it = m_channels.find(&layer); it != m_channels.end()) {
        for (const auto& channel : it->second.objects())
            endObservingChannel(*channel);
        m_channels.erase(it);
    }
}

// Makes no connection itself; what there is to observe on a channel comes from the subclass hook,
// and endObservingChannel drops it by scope.
void WaveformModelBinding::beginObservingChannel(const std::shared_ptr<Channel>& channel)
{
    observeChannelKeys(*channel);
}

void WaveformModelBinding::endObservingChannel(const Channel& channel) { m_modelObservations.removeAll(&channel); }
