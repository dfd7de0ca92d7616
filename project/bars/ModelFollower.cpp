/*
 * Keeps a tree of observations in step with a tree of model objects that grows and shrinks. Each
 * followed list has a mirror: reset fills it when following begins, and apply turns a change
 * signal into removed and inserted objects, which are then released or observed. The begin methods
 * work downwards from workspace to layer, channel and label; the end methods walk the same mirrors
 * to find what to release, so a mirror is emptied after its objects are let go. Observations are
 * filed under an address, mostly that of the object concerned, and removeAll with that address
 * ends them together.
 */
#include "project/bars/ModelFollower.h"

#include "project/document/Arrangement.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"

#include <algorithm>

namespace {

// A layer without an arrangement counts as one with no channels, so its mirror is simply empty.
QList<std::shared_ptr<Channel>> modelFollowerChannelsOf(const Layer& layer)
{
    const auto arrangement = layer.arrangement();
    return arrangement ? arrangement->documentChannels() : QList<std::shared_ptr<Channel>>();
}

}  // namespace

// `changed` must be callable: it is called without a test, unlike the public callbacks. The key
// strings are held as pointers, so they must outlive the follower, as string literals do.
ModelFollower::ModelFollower(Keys keys, std::function<void()> changed) : m_keys(std::move(keys)), m_changed(std::move(changed)) {}

ModelFollower::~ModelFollower() = default;

// Both reset and apply on m_layers take their list from here, so the two agree on whether the
// master layer belongs. Appending it last leaves the workspace's own layers at their indexes.
// Without `layers`, `masterLayer` has no effect.
QList<std::shared_ptr<Layer>> ModelFollower::layersOf(const Workspace& workspace) const
{
    if (!m_keys.layers)
        return {};
    QList<std::shared_ptr<Layer>> layers = workspace.layers();
    if (m_keys.masterLayer)
        if (const auto master = workspace.masterLayer())
            layers.append(master);
    return layers;
}

void ModelFollower::setDocument(const std::shared_ptr<Document>& document)
{
    // expired() matters when null is passed after the document has died: lock() is null too and
    // would count as the same document, yet the observations and mirrors left from it still have
    // to be cleared.
    if (document == m_document.lock() && !m_document.expired())
        return;
    // Comes before the clearing below, as it walks m_layers to empty m_channels, m_edits and
    // m_labels; clearing the observations alone would leave their entries behind.
    endObservingCurrentWorkspace();
    m_observations.clear();
    m_workspaces.clear();
    m_document = document;
    if (!document)
        return;
    // A plain pointer goes into the lambda, since a captured shared_ptr would keep the document
    // alive through its own observation.
    Document* d = document.get();
    m_workspaces.reset(d->workspaces());
    for (const auto& ws : m_workspaces.objects())
        beginObservingWorkspace(ws);
    if (const auto ws = d->currentWorkspace())
        beginObservingCurrentWorkspace(ws);
    m_observations.connect(d, &Document::workspacesChanged, [this, d](const ToManyChange& change) {
        const auto delta = m_workspaces.apply(change, d->workspaces());
        for (const auto& ws : delta.removed) {
            // The deeper observations are filed under m_layers rather than the workspace, so
            // removeAll on the workspace would not end them.
            if (m_currentWorkspace.lock() == ws)
                endObservingCurrentWorkspace();
            m_observations.removeAll(ws.get());
        }
        for (const auto& ws : delta.inserted) {
            beginObservingWorkspace(ws);
            // One that arrives already current is followed at once rather than at its next
            // currentChanged.
            if (ws->isCurrent())
                beginObservingCurrentWorkspace(ws);
        }
        if (currentChanged)
            currentChanged();
        m_changed();
    });
}

// Watches "current" on a workspace whether or not it is the current one, as that is how a later
// switch is noticed. In a switch the two signals may come in either order: if the new workspace's
// comes first, following it ends the old one, and the old one's signal then finds that it is no
// longer the followed workspace and ends nothing.
void ModelFollower::beginObservingWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    std::weak_ptr<Workspace> weak = workspace;
    m_observations.connect(workspace.get(), &Workspace::currentChanged, [this, weak] {
        if (const auto ws = weak.lock()) {
            if (ws->isCurrent())
                beginObservingCurrentWorkspace(ws);
            else if (m_currentWorkspace.lock() == ws)
                endObservingCurrentWorkspace();
        }
        if (currentChanged)
            currentChanged();
        m_changed();
    });
}

void ModelFollower::beginObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    // Keeps a repeated signal from tearing down and rebuilding the same observations.
    if (m_currentWorkspace.lock() == workspace)
        return;
    endObservingCurrentWorkspace();
    m_currentWorkspace = workspace;
    Workspace* ws = workspace.get();
    // The workspace's own scope also holds its "current"; its keys go in
    // the scope of its layer list so that they end with it.
    ObservationScope& scope = m_observations.scope(&m_layers);
    for (const char* key : m_keys.workspace)
        scope.observeKey(ws, key, m_changed);
    if (!m_keys.layers)
        return;
    m_layers.reset(layersOf(*ws));
    for (const auto& layer : m_layers.objects())
        beginObservingLayer(layer);
    scope.connect(ws, &Workspace::layersChanged, [this, ws](const ToManyChange& change) {
        const auto delta = m_layers.apply(change, layersOf(*ws));
        // Leaving layers are released first, so that one listed as both removed and inserted would
        // still end up observed.
        for (const auto& layer : delta.removed)
            endObservingLayer(*layer);
        for (const auto& layer : delta.inserted)
            beginObservingLayer(layer);
        if (currentChanged)
            currentChanged();
        if (layersCameOrWent)
            layersCameOrWent();
        m_changed();
    });
}

// Does nothing much when no workspace is followed, as the mirror is then empty. The workspace's
// own currentChanged connection stays, so that it can be followed again when it next becomes
// current.
void ModelFollower::endObservingCurrentWorkspace()
{
    m_observations.removeAll(&m_layers);
    for (const auto& layer : m_layers.objects())
        endObservingLayer(*layer);
    m_layers.clear();
    m_currentWorkspace.reset();
}

void ModelFollower::beginObservingLayer(const std::shared_ptr<Layer>& layer)
{
    Layer* l = layer.get();
    ObservationScope& scope = m_observations.scope(l);
    for (const char* key : m_keys.layer) {
        // Compared by content, as equal literals need not share an address. "current" is handled
        // apart because currentChanged has to be told before m_changed.
        if (qstrcmp(key, "current") == 0)
            scope.connect(l, &Layer::currentChanged, [this] {
                if (currentChanged)
                    currentChanged();
                m_changed();
            });
        else
            scope.observeKey(l, key, m_changed);
    }
    if (m_keys.channels) {
        ToManyMirror<Channel>& channels = m_channels[l];
        channels.reset(modelFollowerChannelsOf(*l));
        for (const auto& channel : channels.objects())
            beginObservingChannel(channel);
        // Filed in the layer's scope though the arrangement is the sender, so that
        // endObservingLayer ends it together with the layer's keys.
        if (const auto arrangement = l->arrangement())
            scope.connect(arrangement.get(), &QBLAudioArrangement::channelsChanged, [this, l](const ToManyChange& change) {
                const auto delta = m_channels[l].apply(change, modelFollowerChannelsOf(*l));
                for (const auto& channel : delta.removed)
                    endObservingChannel(*channel);
                for (const auto& channel : delta.inserted)
                    beginObservingChannel(channel);
                m_changed();
            });
    }
    if (m_keys.labels) {
        auto& labels = m_labels[l];
        labels.reset(l->labelList());
        // The layer tells every change to these keys of its labels: one
        // connection, not one per key per label of 100,000.
        const bool throughLayer = std::all_of(m_keys.label.begin(), m_keys.label.end(), [](const char* key) {
            return qstrcmp(key, "type") == 0 || qstrcmp(key, "location") == 0 || qstrcmp(key, "length") == 0;
        });
        m_labelsThroughLayers = throughLayer;
        // With label keys {"type", "length"} one connection to the layer serves; {"type", "name"}
        // has a key outside the three, so the labels are observed one by one. With no label keys
        // all_of is true and neither is set up, but labels coming and going are still followed
        // below.
        if (throughLayer && !m_keys.label.isEmpty())
            scope.connect(l, &Layer::labelChanged, [this](Label* label, const char* changed) {
                // The signal may report a key that is not followed here: with just "location"
                // asked for, a "length" change stops without a call. The pointer passed on is the
                // one from m_keys, as in beginObservingLabel.
                const auto key = std::find_if(m_keys.label.begin(), m_keys.label.end(),
                                              [changed](const char* k) { return qstrcmp(k, changed) == 0; });
                if (key == m_keys.label.end())
                    return;
                if (labelChanged)
                    labelChanged(*label, *key);
                m_changed();
            });
        else if (!throughLayer)
            for (const auto& label : labels.objects())
                beginObservingLabel(label);
        scope.connect(l, &Layer::labelsChanged, [this, l](const ToManyChange& change) {
            const auto delta = m_labels[l].apply(change, l->labelList());
            for (const auto& label : delta.removed)
                m_observations.removeAll(label.get());
            if (!m_labelsThroughLayers)
                for (const auto& label : delta.inserted)
                    beginObservingLabel(label);
            // The callbacks are skipped for an empty list, while m_changed is called for any
            // labelsChanged.
            if (labelsRemoved && !delta.removed.isEmpty())
                labelsRemoved(*l, delta.removed);
            if (labelsInserted && !delta.inserted.isEmpty())
                labelsInserted(*l, delta.inserted);
            m_changed();
        });
    }
}

// Erases the map entries as well as the observations. Their keys are plain addresses, so an entry
// left behind could be taken for that of a new layer at the same address. find is used because
// operator[] would create an empty entry for a layer that has none.
void ModelFollower::endObservingLayer(Layer& layer)
{
    m_observations.removeAll(&layer);
    if (const auto it = m_channels.find(&layer); it != m_channels.end()) {
        for (const auto& channel : it->second.objects())
            endObservingChannel(*channel);
        m_channels.erase(it);
    }
    if (const auto it = m_labels.find(&layer); it != m_labels.end()) {
        for (const auto& label : it->second.objects())
            m_observations.removeAll(label.get());
        m_labels.erase(it);
    }
}

void ModelFollower::beginObservingChannel(const std::shared_ptr<Channel>& channel)
{
    Channel* c = channel.get();
    ObservationScope& scope = m_observations.scope(c);
    for (const char* key : m_keys.channel)
        scope.observeKey(c, key, m_changed);
    if (!m_keys.edits)
        return;
    ToManyMirror<Edit>& edits = m_edits[c];
    edits.reset(c->documentEdits());
    // Edits are filed under their own addresses, not in the channel's scope, so that a single edit
    // can be released when it leaves. This is why endObservingChannel has to walk the mirror.
    for (const auto& edit : edits.objects())
        for (const char* key : m_keys.edit)
            m_observations.observeKey(edit.get(), key, m_changed);
    scope.connect(c, &QBLAudioArrangementChannel::editsChanged, [this, c](const ToManyChange& change) {
        const auto delta = m_edits[c].apply(change, c->documentEdits());
        for (const auto& edit : delta.removed)
            m_observations.removeAll(edit.get());
        for (const auto& edit : delta.inserted)
            for (const char* key : m_keys.edit)
                m_observations.observeKey(edit.get(), key, m_changed);
        m_changed();
    });
}

void ModelFollower::endObservingChannel(Channel& channel)
{
    m_observations.removeAll(&channel);
    if (const auto it = m_edits.find(&channel); it != m_edits.end()) {
        for (const auto& edit : it->second.objects())
            m_observations.removeAll(edit.get());
        m_edits.erase(it);
    }
}

// The label-by-label way, for when a followed key is not among the three that the layer reports.
// The label is captured as a plain pointer; the observation ends through removeAll when the label
// leaves its layer or the layer is released.
void ModelFollower::beginObservingLabel(const std::shared_ptr<Label>& label)
{
    Label* l = label.get();
    for (const char* key : m_keys.label)
        m_observations.observeKey(l, key, [this, l, key] {
            if (labelChanged)
                labelChanged(*l, key);
            m_changed();
        });
}
