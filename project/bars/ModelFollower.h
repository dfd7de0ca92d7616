#pragma once
// Follows a document's current workspace down to the keys one view draws
// from: the document's workspaces and their "current", the current
// workspace's keys, and, as asked, its layers (the master layer too), their
// channels, the channels' edits and the layers' labels, each with its keys.
// Objects entering a followed to-many key are observed, leaving ones
// released. Every notification ends in `changed`. The document is held
// weakly: ending the observation of a document needs only the follower.

#include "platform/foundation/ObservationSet.h"

#include <QList>

#include <functional>
#include <map>
#include <memory>

class Channel;
class Document;
class Edit;
class Label;
class Layer;
class Workspace;

class ModelFollower {
public:
    struct Keys {
        QList<const char*> workspace = {};
        bool layers = false;
        bool masterLayer = false;
        QList<const char*> layer = {};
        bool channels = false;
        QList<const char*> channel = {};
        bool edits = false;
        QList<const char*> edit = {};
        bool labels = false;
        QList<const char*> label = {};
    };

    ModelFollower(Keys keys, std::function<void()> changed);
    ~ModelFollower();
    ModelFollower(const ModelFollower&) = delete;
    ModelFollower& operator=(const ModelFollower&) = delete;

    // Ends every observation of the document followed before, then follows
    // `document` (none: nothing).
    void setDocument(const std::shared_ptr<Document>& document);
    std::shared_ptr<Document> document() const { return m_document.lock(); }
    std::shared_ptr<Workspace> currentWorkspace() const { return m_currentWorkspace.lock(); }
    // The followed layers in workspace order, the master layer last.
    const QList<std::shared_ptr<Layer>>& layers() const { return m_layers.objects(); }

    // Labels that joined a followed layer (before `changed`).
    std::function<void(Layer&, const QList<std::shared_ptr<Label>>&)> labelsInserted;
    // Labels that left one (before `changed`).
    std::function<void(Layer&, const QList<std::shared_ptr<Label>>&)> labelsRemoved;
    // The current workspace or one of its layers' "current" changed, or the
    // layers came or went (before `changed`).
    std::function<void()> currentChanged;
    // The followed layers came or went, nothing else (before `changed`).
    std::function<void()> layersCameOrWent;
    // A key of a label changed (before `changed`).
    std::function<void(Label&, const char* key)> labelChanged;

    std::size_t observationCount() const { return m_observations.count(); }

private:
    void beginObservingWorkspace(const std::shared_ptr<Workspace>& workspace);
    void beginObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace);
    void endObservingCurrentWorkspace();
    void beginObservingLayer(const std::shared_ptr<Layer>& layer);
    void endObservingLayer(Layer& layer);
    void beginObservingChannel(const std::shared_ptr<Channel>& channel);
    void endObservingChannel(Channel& channel);
    void beginObservingLabel(const std::shared_ptr<Label>& label);
    QList<std::shared_ptr<Layer>> layersOf(const Workspace& workspace) const;

    Keys m_keys;
    std::function<void()> m_changed;
    std::weak_ptr<Document> m_document;
    std::weak_ptr<Workspace> m_currentWorkspace;
    ObservationSet m_observations;
    ToManyMirror<Workspace> m_workspaces;
    ToManyMirror<Layer> m_layers;
    std::map<const Layer*, ToManyMirror<Channel>> m_channels;
    std::map<const Channel*, ToManyMirror<Edit>> m_edits;
    std::map<const Layer*, ToManyBlockMirror<Label>> m_labels;
    // Label keys followed through each layer's signal, not label by label.
    bool m_labelsThroughLayers = false;
};
