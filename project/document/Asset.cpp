#include "project/document/Asset.h"

#include "platform/foundation/IndexSet.h"
#include "platform/foundation/Operation.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Label.h"
#include "project/document/ModelValues.h"

QBL_REGISTER_CLASS(Asset, ScriptableObject);

namespace {
const QString kName = QStringLiteral("name");
const QString kArrangement = QStringLiteral("arrangement");
const QString kLabels = QStringLiteral("labels");
const QString kMetadata = QStringLiteral("metadata");
const QString kDetails = QStringLiteral("details");
const QString kIncludeLabels = QStringLiteral("includeLabels");
const QString kIncludeMetadata = QStringLiteral("includeMetadata");
} // namespace

Asset::Asset()
    : m_name(QBLLocalizedString(QStringLiteral("Asset_defaultName"))), m_arrangement(Arrangement::arrangement())
{
}

Asset::~Asset()
{
    // The arrangement may outlive its asset (a layer can take it over).
    if (m_arrangement && !m_arrangement->layer())
        m_arrangement->setAsset(nullptr);
}

std::shared_ptr<Asset> Asset::asset()
{
    auto asset = std::make_shared<Asset>();
    asset->m_arrangement->setAsset(asset);
    return asset;
}

void Asset::setDocument(const std::shared_ptr<ScriptableObject>& document)
{
    m_document = document;
    if (!document) {
        if (const auto job = m_operation.lock())
            job->cancel();
    }
}

std::shared_ptr<QBLAudioArrangementAssetController> Asset::assetController() const
{
    const auto document = m_document.lock();
    auto* owner = dynamic_cast<WorkspaceDocument*>(document.get());
    return owner ? owner->assetController() : nullptr;
}

void Asset::setName(const QString& name)
{
    if (name == m_name && name.isNull() == m_name.isNull())
        return;
    m_name = name;
    emit nameChanged();
}

void Asset::setDetail(const QString& key, const QVariant& value)
{
    if (value.isValid())
        m_details.insert(key, value);
    else
        m_details.remove(key);
}

void Asset::setIncludeLabels(bool include)
{
    if (include == m_includeLabels)
        return;
    m_includeLabels = include;
    emit includeLabelsChanged();
}

void Asset::setIncludeMetadata(bool include)
{
    if (include == m_includeMetadata)
        return;
    m_includeMetadata = include;
    emit includeMetadataChanged();
}

void Asset::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    emit selectedChanged();
}

double Asset::length() const
{
    return m_arrangement->range().length;
}

double Asset::sampleRate() const
{
    const auto controller = m_arrangement->assetController();
    for (const auto& channel : m_arrangement->documentChannels()) {
        const auto edits = channel->documentEdits();
        if (edits.isEmpty())
            continue;
        const auto asset = controller ? controller->assetForKey(edits.first()->assetKey()) : nullptr;
        return asset ? asset->sampleRate() : 0;
    }
    return 0;
}

QList<ChannelPtr> Asset::channelsAtIndexes(const IndexSet& indexes) const
{
    QList<ChannelPtr> result;
    for (const auto& channel : m_arrangement->channelsAtIndexes(indexes))
        if (auto c = std::dynamic_pointer_cast<Channel>(channel))
            result.append(c);
    return result;
}

qsizetype Asset::indexOfObjectInChannels(const QBLAudioArrangementChannel* channel) const
{
    return m_arrangement->indexOfObjectInChannels(channel);
}

void Asset::insertChannels(const QList<ChannelPtr>& channels, const IndexSet& indexes)
{
    if (channels.size() != indexes.count())
        return;
    const auto self = std::static_pointer_cast<Asset>(shared_from_this());
    if (m_arrangement->asset() != self && !m_arrangement->layer())
        m_arrangement->setAsset(self);
    QList<std::shared_ptr<QBLAudioArrangementChannel>> list;
    for (const auto& channel : channels) {
        channel->setLayer(nullptr);
        channel->setAsset(self);
        list.append(channel);
    }
    m_arrangement->insertChannels(list, indexes);
}

void Asset::removeChannelsAtIndexes(const IndexSet& indexes)
{
    const auto removed = channelsAtIndexes(indexes);
    m_arrangement->removeChannelsAtIndexes(indexes);
    for (const auto& channel : removed)
        channel->setAsset(nullptr);
}

bool Asset::isEqual(const Asset& other) const
{
    if (m_name != other.m_name || m_name.isNull() != other.m_name.isNull() ||
        m_includeLabels != other.m_includeLabels || m_includeMetadata != other.m_includeMetadata ||
        m_metadata != other.m_metadata || m_labels.size() != other.m_labels.size())
        return false;
    for (qsizetype i = 0; i < m_labels.size(); ++i)
        if (!m_labels[i]->isEqual(*other.m_labels[i]))
            return false;
    // The saved forms: the channels' and edits' own fields count too.
    return m_arrangement->properties() == other.m_arrangement->properties();
}

QVariantMap Asset::properties() const
{
    QVariantList labels;
    for (const auto& label : m_labels)
        labels.append(label->properties());
    QVariantMap p{{kArrangement, m_arrangement->properties()},
                  {kLabels, labels},
                  {kMetadata, m_metadata},
                  {kDetails, m_details},
                  {kIncludeLabels, m_includeLabels},
                  {kIncludeMetadata, m_includeMetadata}};
    if (!m_name.isNull())
        p.insert(kName, m_name);
    return p;
}

void Asset::setProperties(const QVariantMap& p)
{
    QString s;
    bool b = false;
    if (ModelValues::string(p.value(kName), &s))
        setName(s);
    if (const QVariant v = p.value(kArrangement); v.typeId() == QMetaType::QVariantMap) {
        if (!m_arrangement->layer() && !m_arrangement->asset())
            m_arrangement->setAsset(std::static_pointer_cast<Asset>(shared_from_this()));
        m_arrangement->setProperties(v.toMap());
    }
    if (const QVariant v = p.value(kLabels); v.typeId() == QMetaType::QVariantList) {
        QList<std::shared_ptr<Label>> labels;
        for (const QVariant& entry : v.toList()) {
            if (entry.typeId() != QMetaType::QVariantMap)
                continue;
            auto label = std::make_shared<Label>();
            label->setProperties(entry.toMap());
            labels.append(label);
        }
        m_labels = labels;
    }
    if (const QVariant v = p.value(kMetadata); v.typeId() == QMetaType::QVariantMap)
        m_metadata = v.toMap();
    if (const QVariant v = p.value(kDetails); v.typeId() == QMetaType::QVariantMap)
        m_details = v.toMap();
    if (ModelValues::flag(p.value(kIncludeLabels), &b))
        setIncludeLabels(b);
    if (ModelValues::flag(p.value(kIncludeMetadata), &b))
        setIncludeMetadata(b);
}

ScriptSpecifierRef Asset::objectSpecifier() const
{
    const auto document = m_document.lock();
    if (!document)
        return nullptr;
    const ScriptSpecifierRef container = document->objectSpecifier();
    const qsizetype index = document->scriptingIndexOf(QStringLiteral("assets"), this);
    if (!container || index < 0)
        return nullptr;
    return ScriptSpecifier::index(container, QStringLiteral("assets"), {}, index + 1);
}
