/*
 * Mirrors a document's tree of workspaces, layers and channels, and keeps signal connections in
 * step with it. bindDocument walks the tree once; after that, a to-many signal updates its mirror,
 * and the resulting delta tells which objects to stop and start observing. Handlers work in a
 * fixed order: mirror, removed objects, inserted objects, the specific hook, then modelChanged, so
 * hooks see the new state already observed.
 */
#include "project/bars/DestinationBinding.h"

#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/MetadataItem.h"
#include "project/document/Workspace.h"

namespace {

// A layer without an arrangement counts as having no channels.
QList<std::shared_ptr<Channel>> channelsOf(const Layer& layer)
{
    const auto arrangement = layer.arrangement();
    return arrangement ? arrangement->documentChannels() : QList<std::shared_ptr<Channel>>();
}

}  // namespace

DestinationBinding::~DestinationBinding() = default;

// The old workspaces are released one by one before the mirrors are cleared, because
// endObservingWorkspace needs m_layers to find the layers and report them through layerReleased.
// Binding calls no modelChanged, so the caller has to refresh its own state afterwards.
void DestinationBinding::bindDocument(const std::shared_ptr<Document>& document)
{
    for (const auto& ws : m_workspaces.objects())
        endObservingWorkspace(*ws);
    m_observations.clear();
    m_workspaces.clear();
    m_layers.clear();
    m_channels.clear();
    // Set before the walk, so that the observe hooks can already use boundDocument().
    m_document = document;
    if (!document)
        return;
    Document* d = document.get();
    m_workspaces.reset(d->workspaces());
    for (const auto& ws : m_workspaces.objects())
        beginObservingWorkspace(ws);
    m_observations.connect(d, &Document::workspacesChanged, [this, d](const ToManyChange& change) {
        const auto delta = m_workspaces.apply(change, d->workspaces());
        // Removal goes first: if an object were in both lists, it would end up observed.
        for (const auto& ws : delta.removed)
            endObservingWorkspace(*ws);
        for (const auto& ws : delta.inserted) {
            workspaceInserted(*ws);
            beginObservingWorkspace(ws);
        }
        workspacesChanged();
        modelChanged();
    });
    observeDocumentKeys(*d);
}

void DestinationBinding::beginObservingWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    Workspace* ws = workspace.get();
    ToManyMirror<Layer>& layers = m_layers[ws];
    layers.reset(ws->layers());
    for (const auto& layer : layers.objects())
        beginObservingLayer(layer);
    m_observations.connect(ws, &Workspace::layersChanged, [this, ws](const ToManyChange& change) {
        const auto delta = m_layers[ws].apply(change, ws->layers());
        for (const auto& layer : delta.removed)
            endObservingLayer(*layer);
        for (const auto& layer : delta.inserted)
            beginObservingLayer(layer);
        layersChanged(*ws, !delta.inserted.isEmpty());
        modelChanged();
    });
    observeWorkspaceKeys(*ws);
}

void DestinationBinding::endObservingWorkspace(const Workspace& workspace)
{
    m_observations.removeAll(&workspace);
    // Metadata items have scopes of their own, which removing the workspace's scope does not
    // reach.
    for (const auto& item : workspace.metadata())
        m_observations.removeAll(item.get());
    if (const auto it = m_layers.find(&workspace); it != m_layers.end()) {
        for (const auto& layer : it->second.objects())
            endObservingLayer(*layer);
        m_layers.erase(it);
    }
}

void DestinationBinding::beginObservingLayer(const std::shared_ptr<Layer>& layer)
{
    Layer* l = layer.get();
    observeLayerKeys(*l);
    // Without channel observation the layer gets no entry in m_channels, and endObservingLayer
    // then finds nothing to erase.
    if (!observesChannels())
        return;
    ToManyMirror<Channel>& channels = m_channels[l];
    channels.reset(channelsOf(*l));
    for (const auto& channel : channels.objects())
        observeChannelKeys(*channel);
    // Connected in the layer's scope although the sender is the arrangement, so removeAll for the
    // layer ends this observation too.
    if (const auto arrangement = l->arrangement())
        m_observations.scope(l).connect(arrangement.get(), &QBLAudioArrangement::channelsChanged,
                                        [this, l](const ToManyChange& change) {
                                            const auto delta = m_channels[l].apply(change, channelsOf(*l));
                                            for (const auto& channel : delta.removed)
                                                m_observations.removeAll(channel.get());
                                            for (const auto& channel : delta.inserted)
                                                observeChannelKeys(*channel);
                                            channelsChanged(*l);
                                            modelChanged();
                                        });
}

void DestinationBinding::endObservingLayer(const Layer& layer)
{
    m_observations.removeAll(&layer);
    if (const auto it = m_channels.find(&layer); it != m_channels.end()) {
        for (const auto& channel : it->second.objects())
            m_observations.removeAll(channel.get());
        m_channels.erase(it);
    }
    // Called last, when the layer's observations and channel mirror are gone.
    layerReleased(layer);
}
