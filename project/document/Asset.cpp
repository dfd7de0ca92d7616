/*
 * Holds a document's piece of audio: an arrangement of channels with labels, metadata and details,
 * and a weak link to the job that fills it. A job's result comes in through setOperation, which
 * observes the job, and adoptFinishedJob, which runs on the main thread and takes over the
 * channels or records the error. The same state is saved and loaded as a dictionary. Scripts can
 * add an asset to a workspace or a layer, and several assets can be merged into one, either as
 * listed or in groups found from their file names. Much of this calls shared_from_this(), so an
 * asset must be owned by a shared_ptr.
 */
#include "project/document/Asset.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/IndexSet.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Operation.h"
#include "platform/scripting/ScriptCommand.h"
#include "platform/services/UserNotifications.h"
#include "project/core/QBLAudioChannelManager.h"
#include "project/document/AssetJob.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/ReadDamage.h"
#include "project/document/ModelValues.h"
#include "project/document/Workspace.h"
#include "platform/scripting/ScriptingEnvironment.h"
#include "project/files/QBLAudioFilenameSchemes.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Label.h"
#include "project/document/ModelValues.h"

QBL_REGISTER_CLASS(Asset, ScriptableObject);

namespace {
// The constant exists to run the registration during static initialization. A receiver that is not
// an Asset yields an empty value.
const bool s_addHandler = [] {
    ScriptHandlers::shared().registerHandler(Asset::staticClassName(), QStringLiteral("add"), [](ScriptCommand& command) {
        const auto asset = std::dynamic_pointer_cast<Asset>(command.receiver());
        return asset ? asset->handleAddScriptCommand(command) : ScriptValue();
    });
    return true;
}();
} // namespace

namespace {
const QString kName = QStringLiteral("name");
const QString kArrangement = QStringLiteral("arrangement");
const QString kLabels = QStringLiteral("labels");
const QString kMetadata = QStringLiteral("metadata");
const QString kDetails = QStringLiteral("details");
const QString kIncludeLabels = QStringLiteral("includeLabels");
const QString kIncludeMetadata = QStringLiteral("includeMetadata");
} // namespace

// The arrangement gets no asset yet, because shared_from_this() cannot work inside a constructor.
// asset() sets it at once; for an Asset made directly, setProperties() and insertChannels() do so
// later.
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
    // An asset taken out of its document cancels its job but keeps it attached, so when the job's
    // finish arrives adoptFinishedJob can still answer a waiting script command.
    if (!document) {
        if (const auto job = m_operation.lock())
            job->cancel();
    }
}

void Asset::setOperation(const std::shared_ptr<Operation>& operation)
{
    // Locked before m_operation is overwritten, since the old job is needed both to take off the
    // observer and to see whether anything changed. Setting the same job again thus replaces its
    // observer instead of adding a second one, and emits no signal.
    const auto old = m_operation.lock();
    if (old && m_operationObserver)
        old->removeFinishedObserver(m_operationObserver);
    m_operationObserver = 0;
    m_operation = operation;
    const bool changed = old != operation;
    auto job = std::dynamic_pointer_cast<AssetJob>(operation);
    // An operation that is not an AssetJob is kept but not observed, so nothing is adopted from
    // it.
    if (!job) {
        if (changed)
            emit operationChanged();
        return;
    }
    // The job finishes on its own thread while the model is the main
    // thread's: the adoption hops there, holding the job until it has run
    // but not the asset, which may be gone by then.
    const std::weak_ptr<Asset> weakSelf = std::static_pointer_cast<Asset>(shared_from_this());
    // Weak because the job keeps this observer: a strong pointer captured here would let the job
    // keep itself alive.
    const std::weak_ptr<AssetJob> weakJob = job;
    m_operationObserver = job->addFinishedObserver([weakSelf, weakJob] {
        auto finished = weakJob.lock();
        if (!finished)
            return;
        dispatchToMainThread([weakSelf, finished] {
            if (const auto asset = weakSelf.lock())
                asset->adoptFinishedJob(finished);
        });
    });
    if (changed)
        emit operationChanged();
}

// Works in two passes. The switch applies what depends on the job's kind, whatever the outcome;
// the branches after it handle a cancelled, failed or successful job. Each branch resumes the
// script command if there is one, so the waiting script gets an answer in every case.
void Asset::adoptFinishedJob(const std::shared_ptr<AssetJob>& job)
{
    // Another job took the asset over meanwhile.
    if (m_operation.lock() != job)
        return;
    const AssetJob::Kind kind = job->kind();
    setDetail(QStringLiteral("date"), QDateTime::currentDateTime());
    switch (kind) {
    case AssetJob::Kind::Import:
        // A valid URL wins over an asset name. It is stored as text, in the form sourceURL() reads
        // back.
        if (job->sourceURL().isValid())
            setDetail(QStringLiteral("URL"), storedURL(job->sourceURL()));
        else if (!job->sourceAssetName().isNull())
            setDetail(QStringLiteral("asset"), job->sourceAssetName());
        break;
    case AssetJob::Kind::Generate:
        m_labels.clear();
        m_metadata = QVariantMap{};
        setIncludeLabels(false);
        setIncludeMetadata(false);
        break;
    case AssetJob::Kind::Process:
        m_labels.clear();
        m_metadata = QVariantMap{};
        setIncludeLabels(false);
        setIncludeMetadata(false);
        break;
    case AssetJob::Kind::Flatten: {
        // A flatten's labels are taken here, while an import's wait for the success branch below.
        // The flag follows the list: no labels, no includeLabels.
        QList<std::shared_ptr<Label>> labels;
        for (const QVariantMap& properties : job->labels())
            labels.append(Label::labelWithProperties(properties));
        m_labels = labels;
        m_metadata = QVariantMap{};
        setIncludeLabels(!labels.isEmpty());
        setIncludeMetadata(false);
        break;
    }
    }

    // The row is picked by int(kind) and the column by failure, so the rows must stay in the order
    // of AssetJob::Kind's values, and a new kind needs a row here.
    static const char* const titles[][2] = {
        {"Asset_importNotification_success_title", "Asset_importNotification_fail_title"},
        {"Asset_generateNotification_success_title", "Asset_generateNotification_fail_title"},
        {"Asset_processNotification_success_title", "Asset_processNotification_fail_title"},
        {"Asset_flattenNotification_success_title", "Asset_flattenNotification_fail_title"},
    };
    const auto command = job->scriptCommand();
    const QBLErrorRef error = job->error();
    bool notify = true;
    QString informativeText;
    // Tested before the error, so a cancelled job that also carries an error counts as cancelled:
    // the channels stay and no notification is sent.
    if (job->isCancelled()) {
        notify = false;
        if (command) {
            command->setScriptErrorNumber(1280);
            command->setScriptErrorString(QStringLiteral("The user cancelled the operation."));
            command->resumeExecution();
        }
    } else if (error) {
        // Goes through the asset's own method rather than the arrangement's, so that the removed
        // channels also lose their pointer to this asset.
        if (countOfChannels() > 0)
            removeChannelsAtIndexes(IndexSet(IndexSet::Range{0, countOfChannels()}));
        if (kind == AssetJob::Kind::Import) {
            m_labels.clear();
            m_metadata = QVariantMap{};
        }
        informativeText = error->localizedDescription();
        setDetail(QStringLiteral("errorDescription"), informativeText);
        if (command) {
            command->setScriptErrorNumber(1201);
            command->setScriptErrorString(informativeText);
            command->resumeExecution();
        }
    } else {
        // A temporary arrangement turns the job's dictionary into Channel objects, which then move
        // to this asset's arrangement.
        auto arrangement = Arrangement::arrangement();
        arrangement->setProperties(job->arrangement());
        QList<ChannelPtr> channels = arrangement->documentChannels();
        if (!channels.isEmpty()) {
            // Taken out first, so that no channel sits in two arrangements. The list above keeps
            // them alive in between.
            arrangement->removeChannelsAtIndexes(IndexSet(IndexSet::Range{0, channels.size()}));
            insertChannels(channels, IndexSet(IndexSet::Range{0, channels.size()}));
        }
        if (kind == AssetJob::Kind::Import) {
            QList<std::shared_ptr<Label>> labels;
            for (const QVariantMap& properties : job->labels())
                labels.append(Label::labelWithProperties(properties));
            m_labels = labels;
            m_metadata = job->metadata();
            // The flags are only switched on here: an import without labels or metadata leaves
            // them as they were.
            if (!labels.isEmpty())
                setIncludeLabels(true);
            if (!m_metadata.isEmpty())
                setIncludeMetadata(true);
        }
        if (command)
            command->resumeExecution(ScriptValue::object(shared_from_this()));
    }
    // Detaches the job once its results are in; a further delivery of the same job would then stop
    // at the check at the top. The caller still holds the job, so it can be read below.
    setOperation(nullptr);
    if (notify) {
        const char* key = titles[int(kind)][error ? 1 : 0];
        UserNotifications::deliver({QBLLocalizedString(QString::fromLatin1(key)), m_name, informativeText});
    }
    // A desktop may show no notifications, and the library only greys the
    // row: a file that could not be read is told in the document's window.
    if (error && kind == AssetJob::Kind::Import && !job->isCancelled())
        if (const auto document = std::dynamic_pointer_cast<DocumentBase>(m_document.lock())) {
            PlatformError failure;
            failure.domain = QStringLiteral("AssetErrorDomain");
            failure.code = 1201;
            failure.userInfo.insert(QString::fromLatin1(PlatformErrorDescriptionKey),
                                    cocoaFormat(QBLLocalizedString(QStringLiteral("Asset_importFailed_message")), m_name));
            failure.userInfo.insert(QStringLiteral("NSLocalizedFailureReason"), informativeText);
            document->presentError(failure);
        }
}

// Arrangement::assetController() ends up here when the arrangement has no controller of its own
// and no layer. Null without a document, or with one that is not a WorkspaceDocument.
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
    // An invalid value deletes the entry, so callers clear a detail by setting an empty QVariant.
    if (value.isValid())
        m_details.insert(key, value);
    else
        m_details.remove(key);
}

QString Asset::storedURL(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded);
}

// Reads three stored forms: a QUrl, a plain path and a full URL as text. Text starting with "/" is
// taken as a path, so a "#" in a file name stays part of the name instead of starting a fragment.
// A relative text such as "take1.wav" gives an empty URL.
QUrl Asset::sourceURL() const
{
    const QVariant stored = m_details.value(QStringLiteral("URL"));
    if (stored.typeId() == QMetaType::QUrl)
        return stored.toUrl();
    if (stored.typeId() != QMetaType::QString)
        return {};
    const QString text = stored.toString();
    if (text.startsWith(QLatin1Char('/')))
        return QUrl::fromLocalFile(text);
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.isRelative() ? url : QUrl();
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

// The rate comes from the first edit of the first channel that has edits; later channels are not
// asked even if that edit's audio is not found. 0 stands for no edits, no controller or an unknown
// key.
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
    // The lists are matched one to one, so a differing count inserts nothing, and the caller is
    // not told.
    if (channels.size() != indexes.count())
        return;
    const auto self = std::static_pointer_cast<Asset>(shared_from_this());
    // An arrangement that a layer has taken over keeps that owner; otherwise this asset claims it
    // before the channels go in.
    if (m_arrangement->asset() != self && !m_arrangement->layer())
        m_arrangement->setAsset(self);
    QList<std::shared_ptr<QBLAudioArrangementChannel>> list;
    for (const auto& channel : channels) {
        // A channel may come from a layer, and that tie is cleared so that this asset is its one
        // owner.
        channel->setLayer(nullptr);
        channel->setAsset(self);
        list.append(channel);
    }
    m_arrangement->insertChannels(list, indexes);
}

void Asset::removeChannelsAtIndexes(const IndexSet& indexes)
{
    // Collected before the removal, because the indexes name other channels afterwards: with
    // channel 0 of three removed, the old channel 1 answers to 0.
    const auto removed = channelsAtIndexes(indexes);
    m_arrangement->removeChannelsAtIndexes(indexes);
    for (const auto& channel : removed)
        channel->setAsset(nullptr);
}

// The details, the selection and the document do not count. The label order does, as labels are
// compared place by place. The saved forms are built last, once the cheaper checks have passed.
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
    // Why its audio could not be read is found again at each read.
    QVariantMap details = m_details;
    details.remove(ReadDamage::assetFailureKey);
    // These keys are written even when their values are empty, so loading them into a filled asset
    // clears what it had. A null name is left out and leaves the target's name alone.
    QVariantMap p{{kArrangement, m_arrangement->properties()},
                  {kLabels, labels},
                  {kMetadata, m_metadata},
                  {kDetails, details},
                  {kIncludeLabels, m_includeLabels},
                  {kIncludeMetadata, m_includeMetadata}};
    if (!m_name.isNull())
        p.insert(kName, m_name);
    return p;
}

// Each key is applied by itself. A missing key gives an invalid QVariant, which fails the type
// check just as a wrong type does, and the current value stays.
void Asset::setProperties(const QVariantMap& p)
{
    QString s;
    bool b = false;
    if (ModelValues::string(p.value(kName), &s))
        setName(s);
    if (const QVariant v = p.value(kArrangement); v.typeId() == QMetaType::QVariantMap) {
        // Must come before the load below, which hands the arrangement's current owner to the
        // channels it creates.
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
    if (const QVariant v = p.value(kDetails); v.typeId() == QMetaType::QVariantMap) {
        m_details = v.toMap();
        // Dropped on reading as well as on writing, so a dictionary that holds the key does not
        // bring in a finding from an earlier read.
        m_details.remove(ReadDamage::assetFailureKey);
    }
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
    // Null unless the document lists this asset. The specifier counts from 1, so the asset at
    // position 0 becomes number 1.
    const qsizetype index = document->scriptingIndexOf(QStringLiteral("assets"), this);
    if (!container || index < 0)
        return nullptr;
    return ScriptSpecifier::index(container, QStringLiteral("assets"), {}, index + 1);
}

// "at" has two meanings: with a workspace as "to" it is the index of the new layer, with a layer
// it is the location inside it. The reply is the layer in both cases. A master layer or any other
// target gets an empty value and no error number.
ScriptValue Asset::handleAddScriptCommand(ScriptCommand& command)
{
    const QVariantMap arguments = command.evaluatedArguments();
    const auto target = arguments.value(QStringLiteral("to")).value<ScriptableObjectPtr>();
    const QVariant at = arguments.value(QStringLiteral("at"));
    const auto self = std::static_pointer_cast<Asset>(shared_from_this());
    if (auto workspace = std::dynamic_pointer_cast<Workspace>(target)) {
        // Without "at" the layer goes to the end. An "at" that is not a finite number becomes -1
        // and so fails the range check. With 3 layers, 0 to 3 are accepted.
        double index = double(workspace->countOfLayers());
        if (at.isValid() && (!ModelValues::number(at, &index) || !std::isfinite(index)))
            index = -1;
        // An unsigned index: anything negative is past the end too.
        if (index < 0 || index > double(workspace->countOfLayers())) {
            command.setScriptErrorNumber(1203);
            command.setScriptErrorString(QStringLiteral("The assets could not be added to the workspace; the 'at' "
                                                        "parameter points to an invalid location."));
            return {};
        }
        // Converted only after the range check, because casting a double that does not fit an
        // integer is undefined. A fraction is cut off: 1.7 inserts at 1.
        const qsizetype position = qsizetype(index);
        workspace->insertAssets({self}, IndexSet(position));
        return ScriptValue::object(workspace->objectInLayersAtIndex(position));
    }
    auto layer = std::dynamic_pointer_cast<Layer>(target);
    if (!layer || std::dynamic_pointer_cast<MasterLayer>(layer))
        return {};
    double location = 0;
    // Unlike the workspace index, a missing or unusable location is no error and means 0.
    if (!ModelValues::number(at, &location) || !std::isfinite(location))
        location = 0;
    // A layer whose rate is 0 takes an asset of any rate. Otherwise the rates must be exactly
    // equal.
    if (layer->sampleRate() != 0 && layer->sampleRate() != sampleRate()) {
        command.setScriptErrorNumber(1201);
        command.setScriptErrorString(
            QStringLiteral("The asset \u201c%1\u201d cannot be added to the layer; it has a mismatched sample rate.")
                .arg(m_name));
        return {};
    }
    // Asks about the larger count, not the sum: a layer of 2 channels given an asset of 6 must
    // support 6, and given an asset of 1 it must support 2.
    if (!layer->supportsNumberOfChannels(uint64_t(std::max(layer->countOfChannels(), countOfChannels())))) {
        command.setScriptErrorNumber(1202);
        command.setScriptErrorString(QStringLiteral("The assets could not be added to the layer; the layer cannot "
                                                    "currently support the asset's number of channels."));
        return {};
    }
    layer->addAsset(self, location);
    return ScriptValue::object(layer);
}

// ---- merging

bool Asset::canMergeAssets(const QList<std::shared_ptr<Asset>>& assets, QBLErrorRef* error)
{
    const QString action = QBLLocalizedString(QStringLiteral("AssetError_action_confirmingMerge"));
    // The first asset is checked here because its document and rate are read before the loop that
    // checks the others.
    if (assets.size() < 2 || !assets.first())
        return QBLFail<AssetError>(error, 1200, action);
    const auto document = assets.first()->document();
    const double rate = assets.first()->sampleRate();
    for (const auto& asset : assets) {
        if (!asset)
            return QBLFail<AssetError>(error, 1200, action);
        // The error codes tell the cases apart: 1200 for fewer than two assets or a null one, 1201
        // for differing rates, 1202 for different documents. Assets that all lack a document match
        // each other and pass.
        if (asset->sampleRate() != rate)
            return QBLFail<AssetError>(error, 1201, action);
        if (asset->document() != document)
            return QBLFail<AssetError>(error, 1202, action);
    }
    return true;
}

// Does not check the assets itself; call canMergeAssets first. The result has copies of the
// channels in the order of the assets, and the sources stay as they are, in their document too.
std::shared_ptr<Asset> Asset::mergeAssets(const QList<std::shared_ptr<Asset>>& assets)
{
    auto merged = Asset::asset();
    QList<ChannelPtr> channels;
    QList<std::shared_ptr<Label>> labels;
    QVariantMap metadata;
    bool includeLabels = false, includeMetadata = false;
    for (const auto& asset : assets) {
        if (!asset)
            continue;
        for (const auto& channel : asset->arrangement()->documentChannels())
            channels.append(channel->copy());
        // Copies: a label belongs to one owner.
        for (const auto& label : asset->labels())
            labels.append(Label::labelWithProperties(label->properties()));
        // On a key that several assets have, the last asset's value wins: titles "A" and then "B"
        // leave "B".
        metadata.insert(asset->metadata());
        includeLabels = includeLabels || asset->includeLabels();
        includeMetadata = includeMetadata || asset->includeMetadata();
    }
    if (!channels.isEmpty())
        merged->insertChannels(channels, IndexSet(IndexSet::Range{0, channels.size()}));
    merged->setLabels(labels);
    merged->setMetadata(metadata);
    merged->setIncludeLabels(includeLabels);
    merged->setIncludeMetadata(includeMetadata);
    merged->setDetail(QStringLiteral("date"), QDateTime::currentDateTime());
    const auto first = assets.isEmpty() || !assets.first() ? nullptr : assets.first()->document();
    // Added at the end of the first asset's document, after the fields above are set. Without a
    // Document the merged asset is just returned, and the caller is its one owner.
    if (auto* document = dynamic_cast<Document*>(first.get()))
        document->insertObjectInAssetsAtIndex(merged, document->countOfAssets());
    return merged;
}

QList<std::shared_ptr<Asset>> Asset::smartMergeAssets(const QList<std::shared_ptr<Asset>>& assets)
{
    return smartMergeAssets(assets, QBLAudioFilenameSchemes::sharedInstance());
}

// Takes the asset at i, gathers those from there on whose file names share its name under the same
// scheme, and merges them if their abbreviations form a known channel set. An asset passed through
// moves i on; a merge takes its members out of the queue and leaves i. With A and B as a group,
// the queue A, X, B gives the merged asset, then X.
QList<std::shared_ptr<Asset>> Asset::smartMergeAssets(const QList<std::shared_ptr<Asset>>& assets,
                                                      const QBLAudioFilenameSchemes& schemes)
{
    auto filename = [](const std::shared_ptr<Asset>& asset) {
        const QUrl url = asset ? asset->sourceURL() : QUrl();
        return url.isValid() ? url.fileName() : QString();
    };
    QList<std::shared_ptr<Asset>> queue = assets;
    QList<std::shared_ptr<Asset>> result;
    qsizetype i = 0;
    while (i < queue.size()) {
        const auto asset = queue[i];
        const QString name = filename(asset);
        const auto scheme = name.isEmpty() ? nullptr : schemes.schemeForFilename(name);
        const auto parsed = scheme ? scheme->parseFilename(name) : std::nullopt;
        // Also the way out for a null asset or one without a valid source URL, whose file name is
        // empty.
        if (!parsed) {
            result.append(asset);
            ++i;
            continue;
        }
        QHash<QString, std::shared_ptr<Asset>> byAbbreviation;
        QStringList abbreviations;
        for (qsizetype j = i; j < queue.size(); ++j) {
            const auto other = scheme->parseFilename(filename(queue[j]));
            if (!other || other->value(QStringLiteral("name")) != parsed->value(QStringLiteral("name")))
                continue;
            const QString abbreviation = other->value(QStringLiteral("abbreviation")).toString().toLower();
            // Lower case on both sides makes "L" and "l" the same channel. On a repeat the
            // abbreviation is listed once and the later asset takes the place; the earlier one
            // stays in the queue and gets its own turn.
            if (!byAbbreviation.contains(abbreviation))
                abbreviations.append(abbreviation);
            byAbbreviation.insert(abbreviation, queue[j]);
        }
        const auto set = QBLAudioChannelManager::manager().setForChannelAbbreviations(abbreviations);
        // Put in the order of the set's descriptions, not of the queue, because the channels are
        // named by position below. Files found as right, left are merged as left, right when the
        // set describes them so. The contains() check keeps an asset from being added twice if a
        // set repeats an abbreviation.
        QList<std::shared_ptr<Asset>> ordered;
        if (set) {
            for (const auto& description : set->descriptions())
                if (const auto member = byAbbreviation.value(description.abbreviation().toLower()))
                    if (!ordered.contains(member))
                        ordered.append(member);
        }
        // A group that cannot be merged (one asset, mixed rates or
        // documents) passes through like an asset of no group.
        if (!set || !canMergeAssets(ordered)) {
            result.append(asset);
            ++i;
            continue;
        }
        const auto merged = mergeAssets(ordered);
        // mergeAssets has already put the asset in the document under its default name, so this is
        // a rename there.
        merged->setName(scheme->filenameForName(parsed->value(QStringLiteral("name")).toString(), QStringLiteral("*"),
                                                parsed->value(QStringLiteral("extension")).toString()));
        for (qsizetype k = 0; k < merged->countOfChannels(); ++k) {
            const auto channel = merged->objectInChannelsAtIndex(k);
            // Channels past the set's descriptions keep their own names.
            if (k < set->countOfDescriptions()) {
                channel->setName(set->descriptions().at(k).name());
                channel->setAbbreviation(set->descriptions().at(k).abbreviation());
            }
            // Channel k is sent to output k alone: the third channel gets the list [2].
            channel->setOutputChannelIndexes(QVariantList{qulonglong(k)});
        }
        // The members can go now that the merged asset has its own copies. canMergeAssets has made
        // sure that they share the first one's document, so one removal covers them.
        if (auto* document = dynamic_cast<Document*>(ordered.first()->document().get()))
            document->removeAssetsAtIndexes(document->indexesOfObjectsInAssets(ordered));
        // i stays where it is: the assets behind the removed members move up, and the loop goes on
        // with whatever is now at i.
        for (const auto& member : ordered)
            queue.removeAll(member);
        result.append(merged);
    }
    return result;
}
