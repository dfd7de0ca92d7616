#pragma once
// The document's arrangement: the core arrangement with a name and a weak
// owner, a layer or an asset, which it hands to every channel. Channels
// loaded from dictionaries are always Channels.

#include "project/arrangement/QBLAudioArrangement.h"
#include "project/document/Channel.h"

#include <QVariantMap>

#include <memory>
#include <mutex>

class Layer;
class Pasteboard;

class Arrangement : public QBLAudioArrangement {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
public:
    QBL_CLASS(Arrangement)
    static std::shared_ptr<Arrangement> arrangement() { return std::make_shared<Arrangement>(); }
    std::shared_ptr<Arrangement> copy() const;
    std::shared_ptr<ScriptableObject> scriptingCopy() const override { return copy(); }
    QString channelClassName() const override { return Channel::staticClassName(); }

    // Its own controller; else the one of its layer's workspace's document;
    // else the asset's; none otherwise.
    std::shared_ptr<QBLAudioArrangementAssetController> assetController() const;

    std::shared_ptr<Layer> layer() const;
    void setLayer(const std::shared_ptr<Layer>& layer);
    std::shared_ptr<ScriptableObject> asset() const;
    void setAsset(const std::shared_ptr<ScriptableObject>& asset);
    QString name() const { return m_name; }
    void setName(const QString& name);

    std::shared_ptr<Channel> channelAt(qsizetype index) const { return std::dynamic_pointer_cast<Channel>(objectInChannelsAtIndex(index)); }
    QList<std::shared_ptr<Channel>> documentChannels() const;
    // Every edit of every channel, channel by channel.
    QList<std::shared_ptr<Edit>> documentEdits() const;

    // The core comparison plus the name.
    bool isEqual(const QBLAudioArrangement& other) const override;
    QString description() const override;
    QVariantMap properties() const override;
    // Compares properties() with `saved` without building it (kept in step
    // with properties()).
    void matchSavedForm(const QVariantMap& saved, savedform::Match& match) const;
    // Rebuilds the channels, hands them this arrangement's owner, then "name".
    void setProperties(const QVariantMap& properties) override;

    // Pasteboard (ModelPasteboard.cpp): the keyed archive of the saved form.
    static constexpr const char* pasteboardType = "com.kestrelle.sonavel.arrangement";
    static QStringList readableTypesForPasteboard(const Pasteboard& pasteboard);
    QStringList writableTypesForPasteboard(const Pasteboard& pasteboard) const;
    QByteArray pasteboardPropertyListForType(const QString& type) const;
    // A new arrangement, filled from the content type; empty for another type.
    static std::shared_ptr<Arrangement> objectWithPasteboardPropertyList(const QByteArray& data, const QString& type,
                                                                         const Pasteboard& pasteboard,
                                                                         const std::shared_ptr<const void>& source);

signals:
    void nameChanged();

private:
    mutable std::mutex m_ownerLock;  // render threads ask for the controller
    std::weak_ptr<Layer> m_layer;
    std::weak_ptr<ScriptableObject> m_asset;
    QString m_name;
};

using ArrangementPtr = std::shared_ptr<Arrangement>;
