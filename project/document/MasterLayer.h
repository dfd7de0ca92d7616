#pragma once
// The workspace's master layer: effects, labels and the layer-wide flags,
// but no arrangement, no channels and no chain of its own. Its name, colour
// and destination flag are fixed; its range is the whole workspace and its
// rate the one the output is driven at.

#include "project/document/Layer.h"

#include <functional>

class QBLAudioStream;
class WorkspaceDocument;

class MasterLayer : public Layer {
    Q_OBJECT
    // Read only here: the range is the workspace's.
    Q_PROPERTY(double location READ location)
    Q_PROPERTY(double length READ length)
public:
    QBL_CLASS(MasterLayer)
    MasterLayer();
    static std::shared_ptr<MasterLayer> masterLayer();

    // Fixed: the setters do nothing, so the layer's properties write the
    // fixed values and its setProperties passes over them.
    QString name() const override;
    void setName(const QString&) override {}
    void setDestination(bool) override {}
    quint64 colorIndex() const override { return 0; }
    void setColorIndex(quint64) override {}

    // The rate of the document's playback stream at its "routerToOutput"
    // connection; 0 while there is no document or stream.
    double sampleRate() const override;
    // {0, the workspace's length}.
    double location() const override { return 0; }
    double length() const override;

    ScriptSpecifierRef objectSpecifier() const override;
    // Scripts reach it as the workspace's "masterLayer" property.
    std::shared_ptr<ScriptableObject> scriptingContainer() const override;
    QString scriptingContainerKey() const override { return QStringLiteral("masterLayer"); }

    // How a document's playback stream is found; installed by the document
    // class (no lookup: no stream).
    using StreamLookup = std::function<std::shared_ptr<QBLAudioStream>(const WorkspaceDocument&)>;
    // Gives back the lookup it replaced.
    static StreamLookup setStreamLookup(StreamLookup lookup);
};

using MasterLayerPtr = std::shared_ptr<MasterLayer>;
