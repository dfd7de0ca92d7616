#pragma once
// A layer of a workspace, as far as the workspace, its channels, edits and
// labels need it: a name, the arrangement with its channels (undoable
// insertion and removal), the channel selection, the current and destination
// flags, the layering type and the owner link (layer -> workspace) that every
// undo lookup of its contents walks. The processing chain and the effects
// come with the layer's own model; until then the saved keys this class does
// not read are kept and written back unchanged.

#include "platform/foundation/IndexSet.h"
#include "platform/foundation/Observation.h"
#include "platform/scripting/ScriptableObject.h"
#include "project/document/Arrangement.h"

#include <QVariantMap>

#include <memory>

class Label;
class UndoManager;
class Workspace;

class Layer : public ScriptableObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool current READ isCurrent WRITE setCurrent NOTIFY currentChanged)
    Q_PROPERTY(bool destination READ isDestination WRITE setDestination NOTIFY destinationChanged)
    Q_PROPERTY(QString layeringType READ layeringType WRITE setLayeringType NOTIFY layeringTypeChanged)
public:
    QBL_CLASS(Layer)
    Layer();
    ~Layer() override;
    static std::shared_ptr<Layer> layer();
    // Independent, from this one's properties; neither current nor destination.
    std::shared_ptr<Layer> copy() const;
    std::shared_ptr<ScriptableObject> scriptingCopy() const override { return copy(); }

    std::shared_ptr<Workspace> workspace() const { return m_workspace.lock(); }
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);
    UndoManager* undoManager() const;

    QString name() const { return m_name; }
    void setName(const QString& name);
    bool isCurrent() const { return m_current; }
    // Clearing it deselects the layer's edits.
    void setCurrent(bool current);
    bool isDestination() const { return m_destination; }
    void setDestination(bool destination);
    QString layeringType() const { return m_layeringType; }
    // "add", "subtract" or "ring"; undoable.
    void setLayeringType(const QString& type);

    // None for the master layer.
    ArrangementPtr arrangement() const { return m_arrangement; }

    // channels (to-many, forwarded to the arrangement)
    qsizetype countOfChannels() const;
    ChannelPtr objectInChannelsAtIndex(qsizetype index) const;
    qsizetype indexOfObjectInChannels(const QBLAudioArrangementChannel* channel) const;
    void insertChannels(const QList<ChannelPtr>& channels, const IndexSet& indexes);
    void removeChannelsAtIndexes(const IndexSet& indexes);

    IndexSet selectionRangeChannelIndexes() const { return m_selectionRangeChannelIndexes; }
    void setSelectionRangeChannelIndexes(const IndexSet& indexes);

    // labels (to-many, undoable)
    QList<std::shared_ptr<Label>> labels() const { return m_labels; }
    qsizetype countOfLabels() const { return m_labels.size(); }
    std::shared_ptr<Label> objectInLabelsAtIndex(qsizetype index) const;
    qsizetype indexOfObjectInLabels(const Label* label) const;
    void insertLabels(const QList<std::shared_ptr<Label>>& labels, const IndexSet& indexes);
    void removeLabelsAtIndexes(const IndexSet& indexes);

    QVariantMap properties() const;
    void setProperties(const QVariantMap& properties);

    ScriptSpecifierRef objectSpecifier() const override;

signals:
    void nameChanged();
    void currentChanged();
    void destinationChanged();
    void layeringTypeChanged();
    void selectionRangeChannelIndexesChanged();
    void labelsChanged(const ToManyChange& change);

protected:
    explicit Layer(bool withArrangement);

private:
    std::shared_ptr<Layer> self() const;
    template <class F>
    void record(F&& undo);
    void adoptArrangement();

    std::weak_ptr<Workspace> m_workspace;
    QString m_name;
    bool m_current = false;
    bool m_destination = false;
    QString m_layeringType = QStringLiteral("add");
    ArrangementPtr m_arrangement;
    IndexSet m_selectionRangeChannelIndexes;
    QList<std::shared_ptr<Label>> m_labels;
    QVariantMap m_otherProperties;  // keys read by the layer's full model
};

// The workspace's master layer: effects only, no arrangement.
class MasterLayer : public Layer {
    Q_OBJECT
public:
    QBL_CLASS(MasterLayer)
    MasterLayer();
    static std::shared_ptr<MasterLayer> masterLayer() { return std::make_shared<MasterLayer>(); }
    ScriptSpecifierRef objectSpecifier() const override;
};

using LayerPtr = std::shared_ptr<Layer>;
