/*
 * Names an arrangement, ties it weakly to a layer or an asset, and saves and loads it as a
 * dictionary. Loading replaces the channels and gives the new ones the current owner before they
 * are inserted. The owner pointers are read and written under one lock, and the asset controller
 * is looked up through them. properties(), setProperties() and matchSavedForm() share one set of
 * keys, so a new saved field has to be added to the three together.
 */
#include "project/document/Arrangement.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/UndoManager.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/DocumentModel.h"
#include "project/document/Layer.h"
#include "project/document/ModelValues.h"
#include "project/document/ReadDamage.h"
#include "project/document/SavedForm.h"
#include "project/document/Workspace.h"

QBL_REGISTER_CLASS(Arrangement, QBLAudioArrangement);

std::shared_ptr<Arrangement> Arrangement::copy() const
{
    // Goes through the saved form, so the copy gets new Channel objects rather than shared ones,
    // and it starts with no layer or asset.
    auto result = std::make_shared<Arrangement>();
    result->setProperties(properties());
    return result;
}

std::shared_ptr<QBLAudioArrangementAssetController> Arrangement::assetController() const
{
    if (auto own = QBLAudioArrangement::assetController())
        return own;
    std::shared_ptr<Layer> layer;
    std::shared_ptr<ScriptableObject> asset;
    {
        // Both owners are locked into local pointers here and used after the lock is released.
        // They stay alive during the lookup, and m_ownerLock is not held while other objects are
        // called.
        std::lock_guard lock(m_ownerLock);
        layer = m_layer.lock();
        asset = m_asset.lock();
    }
    // A layer settles the answer: if it has no workspace or document the result is null, and the
    // asset is not tried.
    if (layer) {
        const auto workspace = layer->workspace();
        const auto document = workspace ? workspace->document() : nullptr;
        return document ? document->assetController() : nullptr;
    }
    if (const auto* owner = dynamic_cast<const AssetControllerOwner*>(asset.get()))
        return owner->assetController();
    return nullptr;
}

std::shared_ptr<Layer> Arrangement::layer() const
{
    std::lock_guard lock(m_ownerLock);
    return m_layer.lock();
}

void Arrangement::setLayer(const std::shared_ptr<Layer>& layer)
{
    {
        std::lock_guard lock(m_ownerLock);
        m_layer = layer;
    }
    for (const auto& channel : documentChannels())
        channel->setLayer(layer);
}

std::shared_ptr<ScriptableObject> Arrangement::asset() const
{
    std::lock_guard lock(m_ownerLock);
    return m_asset.lock();
}

void Arrangement::setAsset(const std::shared_ptr<ScriptableObject>& asset)
{
    {
        std::lock_guard lock(m_ownerLock);
        m_asset = asset;
    }
    // Reaches the channels present now. Asset::insertChannels sets the owner itself on those it
    // adds later.
    for (const auto& channel : documentChannels())
        channel->setAsset(asset);
}

void Arrangement::setName(const QString& name)
{
    // Qt's == treats a null and an empty string as equal, but properties() writes "name" only when
    // it is not null, so going from one to the other is a change too.
    if (name == m_name && name.isNull() == m_name.isNull())
        return;
    m_name = name;
    // Saved with the layer but not undoable: the layer's workspace must
    // still write it at the next save.
    if (const auto layer = this->layer())
        if (UndoManager* manager = layer->undoManager())
            manager->noteChange();
    emit nameChanged();
}

QList<std::shared_ptr<Channel>> Arrangement::documentChannels() const
{
    // Channels of another class are dropped, so an index into this list can differ from one into
    // channels().
    QList<std::shared_ptr<Channel>> result;
    for (const auto& channel : channels())
        if (auto c = std::dynamic_pointer_cast<Channel>(channel))
            result.append(c);
    return result;
}

QList<std::shared_ptr<Edit>> Arrangement::documentEdits() const
{
    QList<std::shared_ptr<Edit>> result;
    for (const auto& channel : documentChannels())
        result.append(channel->documentEdits());
    return result;
}

bool Arrangement::isEqual(const QBLAudioArrangement& other) const
{
    const auto* arrangement = dynamic_cast<const Arrangement*>(&other);
    return arrangement && arrangement->m_name == m_name && QBLAudioArrangement::isEqual(other);
}

QString Arrangement::description() const
{
    return QStringLiteral("%1 name=%2").arg(QBLAudioArrangement::description(), m_name);
}

QVariantMap Arrangement::properties() const
{
    QVariantList channels;
    for (const auto& channel : documentChannels())
        channels.append(channel->properties());
    QVariantMap p{{QStringLiteral("channels"), channels}};
    if (!waveformClassName().isNull())
        p.insert(QStringLiteral("waveformClassName"), waveformClassName());
    if (!m_name.isNull())
        p.insert(QStringLiteral("name"), m_name);
    return p;
}

void Arrangement::matchSavedForm(const QVariantMap& saved, savedform::Match& match) const
{
    savedform::Entries entries(saved, match);
    entries.nested(QStringLiteral("channels"), [&](const QVariant& list, savedform::Match& m) {
        const auto channels = documentChannels();
        savedform::listOfMaps(list, channels.size(), m, [&](qsizetype i, const QVariantMap& channel, savedform::Match& cm) {
            channels[i]->matchSavedForm(channel, cm);
        });
    });
    if (!waveformClassName().isNull())
        entries(QStringLiteral("waveformClassName"), QVariant(waveformClassName()));
    if (!m_name.isNull())
        entries(QStringLiteral("name"), QVariant(m_name));
    entries.finish();
}

// A key that is missing or of the wrong type leaves its part as it was, while an empty "channels"
// list removes the channels.
void Arrangement::setProperties(const QVariantMap& p)
{
    const auto channels = p.constFind(QStringLiteral("channels"));
    if (channels != p.constEnd() && channels->typeId() == QMetaType::QVariantList) {
        if (countOfChannels() > 0)
            removeChannelsAtIndexes(IndexSet(IndexSet::Range{0, countOfChannels()}));
        QList<std::shared_ptr<QBLAudioArrangementChannel>> loaded;
        const QVariantList saved = channels->toList();
        for (qsizetype i = 0; i < saved.size(); ++i) {
            const QVariant& value = saved[i];
            // Entries that are not dictionaries are skipped and the rest close up. The damage item
            // still gets the place in the saved list: with entry 1 skipped, the next one is passed
            // as 2, though it becomes channel 1.
            if (value.typeId() != QMetaType::QVariantMap)
                continue;
            const ReadDamage::Item item("ReadDamage_channel", i);
            auto channel = std::make_shared<Channel>();
            channel->setProperties(value.toMap());
            loaded.append(channel);
        }
        // The asset is asked for only without a layer, so a loaded channel gets one owner at most,
        // and has it before insertChannels() runs.
        const auto layer = this->layer();
        const auto asset = layer ? nullptr : this->asset();
        for (const auto& channel : loaded) {
            auto c = std::static_pointer_cast<Channel>(channel);
            c->setLayer(layer);
            c->setAsset(asset);
        }
        if (!loaded.isEmpty())
            insertChannels(loaded, IndexSet(IndexSet::Range{0, loaded.size()}));
    }
    QString s;
    if (auto it = p.constFind(QStringLiteral("waveformClassName")); it != p.constEnd() && ModelValues::string(*it, &s))
        setWaveformClassName(s);
    if (auto it = p.constFind(QStringLiteral("name")); it != p.constEnd() && ModelValues::string(*it, &s))
        setName(s);
}

