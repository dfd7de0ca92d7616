#include "project/jobs/FlattenOperation.h"

#include "platform/foundation/MainThread.h"
#include "platform/scripting/ScriptableObject.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioWriterAudioProcessor.h"
#include "project/core/QBLAudioChannelManager.h"
#include "project/core/QBLAudioChannelSet.h"
#include "project/core/QBLAudioStream.h"
#include "project/document/Channel.h"
#include "project/document/DocumentModel.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/files/QBLAudioFileContent.h"
#include "project/jobs/AssetSampleFiles.h"
#include "project/jobs/JobGraph.h"

#include <QScopeGuard>
#include <QUuid>

#include <cmath>

QBL_REGISTER_CLASS(FlattenOperation, AssetJob);

namespace {

bool finiteNumber(const QVariantMap& map, const QString& key, double* value)
{
    const QVariant v = map.value(key);
    bool ok = false;
    if (!v.isValid() || v.typeId() == QMetaType::QString)
        return false;
    *value = v.toDouble(&ok);
    return ok && std::isfinite(*value);
}

}  // namespace

FlattenOperation::~FlattenOperation() = default;

float FlattenOperation::progress() const
{
    std::lock_guard lock(m_graphLock);
    return m_writer ? m_writer->progress() : 0.0f;
}

std::shared_ptr<JobGraph> FlattenOperation::graph() const
{
    std::lock_guard lock(m_graphLock);
    return m_graph;
}

void FlattenOperation::prepare()
{
    QBLErrorRef failure;
    if (!prepareGraph(&failure) && !failure)
        failure = FlattenOperationError::errorWithCode(UnknownSource);
    m_prepareError = failure;
    m_prepared = true;
    if (failure) {
        std::lock_guard lock(m_graphLock);
        m_writer.reset();
        m_graph.reset();
    }
}

bool FlattenOperation::prepareGraph(QBLErrorRef* error)
{
    const QVariantMap instructions = this->instructions();
    const auto source = instructions.value(QStringLiteral("source")).value<ScriptableObjectPtr>();
    // The source: what is tapped, in which workspace.
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Layer> sourceLayer;  // none for the master layer
    qsizetype effectIndex = -1;
    QList<std::shared_ptr<Label>> labels;
    bool tapOnMaster = false;
    if (auto effect = std::dynamic_pointer_cast<Effect>(source)) {
        const auto layer = effect->layer();
        effectIndex = layer ? layer->indexOfObjectInEffects(effect.get()) : -1;
        if (!layer || effectIndex < 0)
            return QBLFail<FlattenOperationError>(error, UnknownSource);
        workspace = layer->workspace();
        labels = layer->labels();
        if (std::dynamic_pointer_cast<MasterLayer>(layer))
            tapOnMaster = true;
        else
            sourceLayer = layer;
    } else if (auto master = std::dynamic_pointer_cast<MasterLayer>(source)) {
        workspace = master->workspace();
        tapOnMaster = true;
    } else if (auto layer = std::dynamic_pointer_cast<Layer>(source)) {
        workspace = layer->workspace();
        labels = layer->labels();
        sourceLayer = layer;
    } else if (auto whole = std::dynamic_pointer_cast<Workspace>(source)) {
        workspace = whole;
        tapOnMaster = true;
    }
    if (!workspace)
        return QBLFail<FlattenOperationError>(error, UnknownSource);
    if (tapOnMaster && effectIndex < 0) {
        labels.clear();
        for (const auto& layer : workspace->layers())
            labels.append(layer->labels());
        labels.append(workspace->masterLayer()->labels());
    }
    qsizetype layerIndex = -1;
    if (sourceLayer) {
        layerIndex = workspace->indexOfObjectInLayers(sourceLayer.get());
        if (layerIndex < 0)
            return QBLFail<FlattenOperationError>(error, UnknownSource);
    }

    double start = 0, end = 0;
    if (!finiteNumber(instructions, QStringLiteral("start"), &start) ||
        !finiteNumber(instructions, QStringLiteral("end"), &end) || start < 0 || !(start < end))
        return QBLFail<FlattenOperationError>(error, BadRange);

    // Rate and width of the result.
    double rate = 0;
    uint64_t channels = 0;
    m_channels.clear();
    if (tapOnMaster) {
        if (!finiteNumber(instructions, QStringLiteral("sampleRate"), &rate) || !(rate > 0))
            rate = workspace->masterLayer()->sampleRate();
        channels = JobGraph::channelCount(*workspace);
        const auto set = QBLAudioChannelManager::manager().setForNumberOfChannels(channels);
        for (uint64_t c = 0; c < channels; ++c) {
            QString name, abbreviation;
            if (set && qsizetype(c) < set->countOfDescriptions()) {
                name = set->objectInDescriptionsAtIndex(qsizetype(c)).name();
                abbreviation = set->objectInDescriptionsAtIndex(qsizetype(c)).abbreviation();
            }
            m_channels.append({name, abbreviation, channels == 1 ? QVariantList{0, 1} : QVariantList{qulonglong(c)}});
        }
    } else {
        rate = sourceLayer->sampleRate();
        channels = uint64_t(std::max<qsizetype>(sourceLayer->countOfChannels(), 0));
        for (uint64_t c = 0; c < channels; ++c) {
            const auto channel = sourceLayer->objectInChannelsAtIndex(qsizetype(c));
            m_channels.append({channel->name(), channel->abbreviation(), channel->outputChannelIndexes()});
        }
    }
    if (!std::isfinite(rate) || !(rate > 0))
        return QBLFail<FlattenOperationError>(error, NoSampleRate);
    if (channels < 1 || channels > QBLAudioFileContent::maximumChannels)
        return QBLFail<FlattenOperationError>(error, BadChannelCount);
    if (!assetController()) {
        const auto document = workspace->document();
        setAssetController(document ? document->assetController() : nullptr);
    }
    if (!assetController())
        return QBLFail<FlattenOperationError>(error, NoAssetFolder);

    QList<QVariantMap> shifted;
    for (const auto& label : labels) {
        QVariantMap properties = label->properties();
        properties.insert(QStringLiteral("location"), label->location() - start);
        shifted.append(properties);
    }
    setLabels(shifted);
    setSampleRate(rate);
    m_rate = rate;
    m_length = end - start;

    auto graph = std::make_shared<JobGraph>(JobGraph::streamWithResource(QStringLiteral("FlattenStream.plist"), error));
    if (!graph->stream())
        return false;
    {
        std::lock_guard lock(m_graphLock);
        m_graph = graph;
    }
    auto writer = std::dynamic_pointer_cast<QBLAudioWriterAudioProcessor>(
        graph->stream()->processorWithIdentifier(QStringLiteral("writer")));
    const auto writerInput = graph->stream()->connectionWithIdentifier(QStringLiteral("writerInput"));
    if (!writer || !writerInput)
        return QBLFail<JobGraphError>(error, JobGraph::MissingNode);
    if (!graph->snapshot(*workspace, error))
        return false;
    JobGraph::Options options;
    options.offlineMasterEffects = true;
    const auto mixEnd = graph->assemble(channels, options, error);
    if (!mixEnd)
        return false;
    std::shared_ptr<QBLAudioOutputBus> tap;
    if (sourceLayer) {
        const auto& copy = graph->layers().at(layerIndex);
        tap = graph->tapOfLayer(copy.get(), effectIndex >= 0 ? effectIndex : copy->effects().size() - 1);
    } else if (effectIndex >= 0) {
        tap = graph->tapOfLayer(nullptr, effectIndex);
    } else {
        tap = mixEnd;
    }
    if (!tap)
        return QBLFail<JobGraphError>(error, JobGraph::MissingNode);
    graph->connect(tap, writerInput);

    writer->setOperation(weak_from_this());
    writer->setWaveformClasses(AssetSampleFiles::summaryClasses());
    writer->setBaseFilename(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    writer->setSampleRate(rate);
    writer->setNumberOfChannels(channels);
    writer->setRetainTail(instructions.value(QStringLiteral("retainTail")).toBool());
    writer->setMaximumTailLength(instructions.value(QStringLiteral("maximumTailLength")).toDouble());
    writer->setMinimumTailLevel(std::pow(10.0f, instructions.value(QStringLiteral("minimumTailLevel")).toFloat() / 20.0f));
    writer->setRenderFrames(256);
    writer->setRange({start, end - start});
    std::lock_guard lock(m_graphLock);
    m_writer = writer;
    return true;
}

void FlattenOperation::main()
{
    // The graph goes to the main thread once the locals that share it are
    // gone, so its last reference never drops here.
    const auto release = qScopeGuard([this] { releaseGraph(); });
    // The model is read only on the main thread: an unprepared job has
    // nothing to render.
    if (!m_prepared)
        return setError(FlattenOperationError::errorWithCode(NotPrepared));
    if (m_prepareError) {
        setError(m_prepareError);
        return;
    }
    std::shared_ptr<JobGraph> graph;
    std::shared_ptr<QBLAudioWriterAudioProcessor> writer;
    {
        std::lock_guard lock(m_graphLock);
        graph = m_graph;
        writer = m_writer;
    }
    if (!graph || !writer)
        return;
    const auto controller = assetController();
    // The folder as it is now: a save may have moved the package.
    writer->setBaseDirectory(controller->assetDirectory());
    auto& stream = *graph->stream();
    QBLErrorRef failure;
    const bool written = stream.initialize(&failure) && stream.start(&failure);
    stream.stop();
    QStringList keys;
    if (written && !isCancelled()
        && JobGraph::registerSampleFiles(*controller, writer->resultURLs(), uint64_t(m_channels.size()), m_rate, &keys,
                                         &failure)) {
        QVariantList channels;
        for (qsizetype c = 0; c < m_channels.size(); ++c)
            channels.append(AssetSampleFiles::channelProperties(keys[c], m_length, m_channels[c][0].toString(),
                                                                m_channels[c][1].toString(), m_channels[c][2].toList()));
        setArrangement({{QStringLiteral("channels"), channels}});
        setError(nullptr);
    } else {
        // A cancelled run is no error; its files go either way.
        if (written && isCancelled())
            JobGraph::deleteSampleFiles(writer->resultURLs());
        setError(isCancelled() ? nullptr : failure);
    }
    stream.uninitialize();
}

void FlattenOperation::releaseGraph()
{
    std::shared_ptr<JobGraph> graph;
    {
        std::lock_guard lock(m_graphLock);
        m_writer.reset();
        graph = std::move(m_graph);
    }
    if (graph)
        dispatchToMainThread([graph = std::move(graph)]() mutable { graph.reset(); });
}
